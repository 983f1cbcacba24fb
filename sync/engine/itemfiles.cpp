/*
 * Turns synced items and the repository descriptor into JSON bytes and back, and maps an item's
 * kind and id to its path and back. For writing, the payload's JSON and hash are made first, then
 * writeItem builds the other fields and splices those bytes in. For reading, the bytes are parsed
 * under a shared nesting limit and checked before a record is filled; a failed check returns
 * nothing. An undefined payload stands for a deleted item on both sides. No state is kept between
 * calls, but readers take the current clock when a time can't be read.
 */
#include "sync/engine/itemfiles.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace velm::sync {

namespace {

// Bracket nesting a reader accepts in a repository file.
constexpr int maxNesting = 192;
// readDescriptor refuses a file with a higher number than this, so raising it shuts out programs
// still built with the lower one.
constexpr int descriptorVersion = 1;
constexpr int itemVersion = 1;

// Lets a reader set the message and return nothing in one statement. The caller may pass a null
// error, and on success the string is left as it was.
std::optional<ItemEnvelope> refuse(QString *error, const char *text)
{
    if (error)
        *error = QString::fromLatin1(text);
    return std::nullopt;
}

std::optional<RepositoryDescriptor> refuseDescriptor(int *reason, int value)
{
    if (reason)
        *reason = value;
    return std::nullopt;
}

// 64 ASCII hexadecimal digits, in lower case, as the library names its stored files; nothing
// for anything else.
std::optional<QString> blobName(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() != 64)
        return std::nullopt;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex)
            return std::nullopt;
    }
    // Folding the case makes names that differ only in A-F and a-f refer to the same stored file.
    return text.toLower();
}

// A whole number as int, held to int's range so that a huge value still reads as huge.
int clampedInt(const QJsonValue &value)
{
    // A value that gives no whole number counts as 0. 5000000000 becomes 2147483647, where a bare
    // cast would wrap to 705032704 and look like an ordinary number.
    const qint64 number = json::toInt64(value).value_or(0);
    return int(std::clamp<qint64>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

qint64 timeOr(const QJsonValue &value, qint64 fallback)
{
    if (!value.isString())
        return fallback;
    return time::parseIsoUtc(value.toString()).value_or(fallback);
}

} // namespace

ItemEnvelope ItemEnvelope::make(Kind kind, const QString &id, const QJsonValue &payload,
                                const QStringList &blobs, const QString &device, const QString &deviceName,
                                qint64 writtenAt, std::optional<int> documentSchema)
{
    // A deleted note keeps its schema unset, so writeItem leaves the member out.
    if (!documentSchema && kind == Kind::note && !payload.isUndefined())
        documentSchema = currentDocumentSchema;
    return ItemEnvelope{kind, id, payload, blobs, device, deviceName, writtenAt, documentSchema};
}

CompactPayload compactPayload(const QJsonValue &payload)
{
    // JSON null doesn't take this branch: it is a real payload, with its own text and hash.
    if (payload.isUndefined())
        return CompactPayload{QByteArray(), QStringLiteral("deleted")};
    CompactPayload compact{json::compact(payload), QString()};
    compact.hash = compactPayloadHash(compact.json);
    return compact;
}

QString itemPath(Kind kind, const QString &id)
{
    return QStringLiteral("items/") + kindName(kind) + u'/' + id + QStringLiteral(".json");
}

std::optional<std::pair<Kind, QString>> parseItemPath(QStringView path)
{
    const QList<QStringView> parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() != 3 || parts.at(0) != u"items")
        return std::nullopt;
    const std::optional<Kind> kind = kindFromName(parts.at(1));
    if (!kind)
        return std::nullopt;
    const QStringView file = parts.at(2);
    if (!file.endsWith(u".json"))
        return std::nullopt;
    // The 5 is the length of ".json".
    const QString id = file.chopped(5).toString();
    if (!ids::isUuid(id))
        return std::nullopt;
    return std::make_pair(*kind, id);
}

QByteArray writeItem(const ItemEnvelope &envelope)
{
    return writeItem(envelope, compactPayload(envelope.payload));
}

QByteArray writeItem(const ItemEnvelope &envelope, const CompactPayload &payload)
{
    // Deletion is decided by the envelope, while the text and hash come from the second argument,
    // so the two must describe the same payload. An empty json beside a defined payload would
    // leave nothing after "payload": and the file would not parse.
    const bool deleted = envelope.payload.isUndefined();
    QJsonObject file;
    if (!envelope.blobs.isEmpty())
        file.insert(QStringLiteral("blobs"), QJsonArray::fromStringList(envelope.blobs));
    file.insert(QStringLiteral("deleted"), deleted);
    file.insert(QStringLiteral("device"), envelope.device);
    file.insert(QStringLiteral("deviceName"), envelope.deviceName);
    if (envelope.documentSchema)
        file.insert(QStringLiteral("documentSchema"), *envelope.documentSchema);
    file.insert(QStringLiteral("format"), QStringLiteral("velmora-item"));
    file.insert(QStringLiteral("hash"), payload.hash);
    file.insert(QStringLiteral("id"), envelope.id);
    file.insert(QStringLiteral("kind"), kindName(envelope.kind));
    // The payload goes in as the bytes already made: a null stands in its place, and the writer's
    // sorted keys put it just before "version", whose value and the time after it can't hold that
    // text, so the last match is the member itself.
    if (!deleted)
        file.insert(QStringLiteral("payload"), QJsonValue(QJsonValue::Null));
    file.insert(QStringLiteral("version"), itemVersion);
    file.insert(QStringLiteral("writtenAt"), time::isoUtc(envelope.writtenAt));
    QByteArray bytes = json::compact(file);
    if (!deleted) {
        // This text must match the compact output exactly. A new key sorting between "payload" and
        // "version", or a change to how either is written, breaks the search.
        static constexpr QByteArrayView member = "\"payload\":null,\"version\":";
        // sizeof counts the closing zero byte, hence the minus 1: the name, its quotes and the
        // colon take 10 bytes. The 4 bytes of null after them are replaced, so {"a":1} yields
        // "payload":{"a":1},"version":1.
        static constexpr qsizetype nameLength = qsizetype(sizeof("\"payload\":") - 1);
        const qsizetype at = bytes.lastIndexOf(member);
        Q_ASSERT(at >= 0);
        bytes.replace(at + nameLength, 4, payload.json);
    }
    return bytes;
}

std::optional<ItemEnvelope> readItem(const QByteArray &bytes, Kind expectedKind, const QString &expectedId,
                                     QString *error)
{
    const std::optional<QJsonValue> parsed = json::parse(bytes, maxNesting);
    if (!parsed || !parsed->isObject())
        return refuse(error, "item: not JSON");
    const QJsonObject file = parsed->toObject();

    const auto isText = [&](const char *key, const QString &expected) {
        const QJsonValue value = file.value(QLatin1String(key));
        return value.isString() && value.toString() == expected;
    };
    // The kind and id inside the file must equal those the caller asked for, so a file copied to
    // another item's path is refused.
    if (!isText("format", QStringLiteral("velmora-item")) || !isText("kind", kindName(expectedKind)) ||
        !isText("id", expectedId))
        return refuse(error, "item: not this item's file");

    QJsonValue payload(QJsonValue::Undefined);
    const QJsonValue deleted = file.value(QLatin1String("deleted"));
    // Only a JSON true marks a deletion; a missing member or the string "true" still requires a
    // payload.
    if (!(deleted.isBool() && deleted.toBool())) {
        // Looking up a missing key gives undefined, which would pass for a deletion. Testing for
        // the key first keeps a damaged file from reading as a deleted item, while an explicit
        // null is kept as a payload.
        if (!file.contains(QLatin1String("payload")))
            return refuse(error, "item: no payload");
        payload = file.value(QLatin1String("payload"));
    }

    QStringList blobs;
    // A missing or non-array member gives an empty list, and a malformed name is skipped without
    // refusing the item.
    for (const QJsonValue &element : file.value(QLatin1String("blobs")).toArray()) {
        if (const std::optional<QString> name = blobName(element))
            blobs.append(*name);
    }

    const QJsonValue hash = file.value(QLatin1String("hash"));
    // The hash is recomputed from the parsed payload, not from the file's bytes. The comparison is
    // made only when the file carries a string hash.
    if (hash.isString() && hash.toString() != itemHash(payload))
        return refuse(error, "item hash");

    ItemEnvelope envelope;
    envelope.kind = expectedKind;
    envelope.id = expectedId;
    envelope.payload = payload;
    envelope.blobs = blobs;
    envelope.device = file.value(QLatin1String("device")).toString();
    envelope.deviceName = file.value(QLatin1String("deviceName")).toString();
    // With the clock as fallback, reading the same bytes twice can give different times.
    envelope.writtenAt = timeOr(file.value(QLatin1String("writtenAt")), QDateTime::currentMSecsSinceEpoch());
    envelope.documentSchema = clampedInt(file.value(QLatin1String("documentSchema")));
    return envelope;
}

QByteArray writeDescriptor(const RepositoryDescriptor &descriptor)
{
    const QJsonObject file{
        {QStringLiteral("createdAt"), time::isoUtc(descriptor.createdAt)},
        {QStringLiteral("documentSchema"), descriptor.documentSchema},
        {QStringLiteral("format"), QStringLiteral("velmora-sync")},
        {QStringLiteral("libraryId"), descriptor.libraryId},
        {QStringLiteral("version"), descriptorVersion},
    };
    return json::pretty(file);
}

std::optional<RepositoryDescriptor> readDescriptor(const QByteArray &bytes, int supportedSchema, int *reason)
{
    const std::optional<QJsonValue> parsed = json::parse(bytes, maxNesting);
    if (!parsed || !parsed->isObject())
        return refuseDescriptor(reason, 0);
    const QJsonObject file = parsed->toObject();
    const QJsonValue format = file.value(QLatin1String("format"));
    const QJsonValue libraryId = file.value(QLatin1String("libraryId"));
    if (!format.isString() || format.toString() != QLatin1String("velmora-sync") || !libraryId.isString())
        return refuseDescriptor(reason, 0);

    // Kept in 64 bits for the comparison below, so a huge schema is still seen as too new.
    const qint64 schema = json::toInt64(file.value(QLatin1String("documentSchema"))).value_or(0);
    const std::optional<qint64> version = json::toInt64(file.value(QLatin1String("version")));
    // With supportedSchema 19, a file saying 19 is read and one saying 20 gives reason 1. A
    // missing version passes.
    if (schema > supportedSchema || (version && *version > descriptorVersion))
        return refuseDescriptor(reason, 1);

    RepositoryDescriptor descriptor;
    descriptor.libraryId = libraryId.toString();
    descriptor.createdAt =
        timeOr(file.value(QLatin1String("createdAt")), QDateTime::currentMSecsSinceEpoch());
    // The schema is at most supportedSchema here, so clamping can only alter a value below int's
    // range.
    descriptor.documentSchema = clampedInt(file.value(QLatin1String("documentSchema")));
    return descriptor;
}

} // namespace velm::sync
