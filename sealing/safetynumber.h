#pragma once

#include "sealing/devicelist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// The digits two people read to each other to be sure the device keys each uses for the other are
// the real ones: 30 per account, from its address and its devices' public keys, whatever their
// order; 60 for a pair, in an order both sides reach on their own.
namespace velm::seal {

QString safetyNumberHalf(const QString &account, const std::vector<PublishedSealingKey> &keys);
QString safetyNumber(const QString &accountA, const std::vector<PublishedSealingKey> &keysA,
                     const QString &accountB, const std::vector<PublishedSealingKey> &keysB);
// Pieces of 5 characters, the last one shorter when the length is not a multiple of 5.
QStringList safetyGroups(const QString &text);
// Byte-wise order, unsigned; a proper prefix sorts first.
bool bytesLess(const QByteArray &a, const QByteArray &b);

} // namespace velm::seal
