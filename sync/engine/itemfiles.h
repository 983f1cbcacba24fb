#pragma once

#include "sync/engine/repository.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <utility>

// The files every device exchanges in a repository: "velm.json", which says which library the
// repository holds, and one item file per synced item under "items/". Pure: bytes in, records out.
namespace velm::sync {

// The schema of note documents this program writes.
inline constexpr int currentDocumentSchema = 19;

// One item as it travels. The payload is undefined when the item is deleted; blobs names the
// attachment files (lowercase hexadecimal SHA-256) it needs.
struct ItemEnvelope {
    Kind kind = Kind::note;
    QString id;
    QJsonValue payload = QJsonValue(QJsonValue::Undefined);
    QStringList blobs;
    QString device;
    QString deviceName;
    qint64 writtenAt = 0;
    std::optional<int> documentSchema;

    // A note with a payload and no schema given gets the program's schema.
    static ItemEnvelope make(Kind kind, const QString &id, const QJsonValue &payload,
                             const QStringList &blobs, const QString &device, const QString &deviceName,
                             qint64 writtenAt, std::optional<int> documentSchema = std::nullopt);
};

struct RepositoryDescriptor {
    QString libraryId;
    qint64 createdAt = 0;
    int documentSchema = 0;
    friend bool operator==(const RepositoryDescriptor &, const RepositoryDescriptor &) = default;
};

// "items/" + kind name + "/" + id + ".json".
QString itemPath(Kind kind, const QString &id);
// The kind and id of an item path (empty parts between slashes ignored, the id a UUID); nothing
// for any other path.
std::optional<std::pair<Kind, QString>> parseItemPath(QStringView path);

// A payload's canonical compact JSON with its item hash (itemHash), made once and handed to
// everything that needs either: the item file, the recorded hash, the merge base. json is empty
// for a deleted item, whose hash is "deleted".
struct CompactPayload {
    QByteArray json;
    QString hash;
};
CompactPayload compactPayload(const QJsonValue &payload);

// Compact canonical JSON: a tombstone when the payload is undefined.
QByteArray writeItem(const ItemEnvelope &envelope);
// The same bytes, from the envelope's payload already made compact and hashed
// (compactPayload(envelope.payload)), so that a push does that work once per item.
QByteArray writeItem(const ItemEnvelope &envelope, const CompactPayload &payload);
// The item file of the expected kind and id; nothing, with one of "item: not JSON", "item: not
// this item's file", "item: no payload" or "item hash" in *error, when the bytes aren't that.
// Never throws.
std::optional<ItemEnvelope> readItem(const QByteArray &bytes, Kind expectedKind, const QString &expectedId,
                                     QString *error = nullptr);

QByteArray writeDescriptor(const RepositoryDescriptor &descriptor);
// Nothing, with *reason 0, for bytes that aren't a descriptor; nothing, with *reason 1, for one
// written by a newer version or needing a schema above supportedSchema.
std::optional<RepositoryDescriptor> readDescriptor(const QByteArray &bytes, int supportedSchema,
                                                   int *reason = nullptr);

} // namespace velm::sync
