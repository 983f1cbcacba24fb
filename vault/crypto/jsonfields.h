#pragma once

#include "vault/crypto/cryptoerror.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cmath>

// The field readers of vault.json and its slots. vault.json also comes from synced repositories,
// so every field is held to its type and range, and any failure reads as "manifest unreadable".
namespace velm::crypto::jsonfields {

[[noreturn]] inline void unreadable()
{
    throw CryptoError::malformed("manifest unreadable");
}

inline bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

// A finite, non-negative whole number no larger than maximum, and never above 2^53.
inline quint64 wholeNumber(const QJsonValue &value, double maximum)
{
    if (!value.isDouble())
        unreadable();
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < 0 || std::floor(number) != number || number > maximum
        || number > 9007199254740992.0)
        unreadable();
    return quint64(number);
}

// Standard base64 only: Qt's aborting decoder takes the standard alphabet alone, and "=" only as
// the final padding of a text whose length is a multiple of 4.
inline QByteArray strictBase64(const QJsonValue &value)
{
    if (!value.isString())
        unreadable();
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        unreadable();
    return *decoded;
}

} // namespace velm::crypto::jsonfields
