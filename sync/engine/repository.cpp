/*
 * Ties each kind's number to its written name through one table, so that the list of kinds and the
 * lookups both ways stay in step, and gives payloads the hash that tells whether two copies of an
 * item are equal.
 */
#include "sync/engine/repository.h"

#include "document/json.h"
#include "vault/crypto/primitives.h"

namespace velm::sync {

namespace {

// A name's index is its Kind value, so the order must follow the enum: "note" at index 9 reads as
// Kind::note.
const QLatin1String names[] = {
    QLatin1String("stack"),    QLatin1String("notebook"),  QLatin1String("tag"),
    QLatin1String("resource"), QLatin1String("signature"), QLatin1String("series"),
    QLatin1String("task"),     QLatin1String("reminder"),  QLatin1String("localEvent"),
    QLatin1String("note"),     QLatin1String("eventLink"),
};
constexpr int kindCount = int(std::size(names));

} // namespace

const QList<Kind> &allKinds()
{
    static const QList<Kind> kinds = [] {
        QList<Kind> list;
        for (int value = 0; value < kindCount; ++value)
            list.append(Kind(value));
        return list;
    }();
    return kinds;
}

QString kindName(Kind kind)
{
    const int value = int(kind);
    if (value < 0 || value >= kindCount)
        return QString();
    return names[value];
}

std::optional<Kind> kindFromName(QStringView name)
{
    for (int value = 0; value < kindCount; ++value) {
        if (name == names[value])
            return Kind(value);
    }
    return std::nullopt;
}

QString itemHash(const QJsonValue &payload)
{
    // A word that no 64-digit hash can equal, so a deletion matches only a deletion.
    if (payload.isUndefined())
        return QStringLiteral("deleted");
    return compactPayloadHash(json::compact(payload));
}

QString compactPayloadHash(const QByteArray &compactJson)
{
    return QString::fromLatin1(crypto::sha256(compactJson).toHex());
}

} // namespace velm::sync
