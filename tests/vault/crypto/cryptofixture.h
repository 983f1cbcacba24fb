#pragma once

#include "vault/crypto/cryptoerror.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace velm::testing {

// The test vectors of Debian's python3-cryptography-vectors, read at test time.
QString cryptoVectorPath(const QString &relative);

// One record of a NIST .rsp or RFC vector file: its "Name = value" lines, together with the
// bracketed section values above it ("IVlen", "Taglen"), and "FAIL" when the record says so. A
// record ends where a name it already holds comes again.
using VectorRecord = QMap<QString, QString>;
// Empty when the file cannot be read.
QList<VectorRecord> readVectorFile(const QString &path);

QByteArray hexBytes(const QString &text);

// Runs the call and returns the CryptoError it threw; fails the test when it throws nothing.
struct CaughtError {
    bool thrown = false;
    int kind = -1;
    QString message;
    QString detail;
};
CaughtError catchCryptoError(const std::function<void()> &call);

// Every byte zero.
bool allZero(const unsigned char *bytes, size_t size);

} // namespace velm::testing
