#pragma once

#include "sync/engine/repository.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

// What the library hands the sync engine about synced items and takes back from it.
namespace velm::store {

struct SyncItemRef {
    sync::Kind kind = sync::Kind::note;
    QString id;
    friend bool operator==(const SyncItemRef &, const SyncItemRef &) = default;
};

// One page of the change queue, in queue order. lastSeq is the position of the last row read,
// or the position asked for when no row was read, so the next page starts after it.
struct SyncChanges {
    std::vector<SyncItemRef> items;
    qint64 lastSeq = 0;
};

// What was last exchanged with a target for one item.
struct SyncedItem {
    QString hash;
    std::optional<QString> remoteRevision;
    friend bool operator==(const SyncedItem &, const SyncedItem &) = default;
};

// One synced item: its payload is undefined (not JSON null) when the item is gone, and files
// names the SHA-256 texts of the stored files it needs (a resource names its own file).
struct SyncItem {
    sync::Kind kind = sync::Kind::note;
    QString id;
    QJsonValue payload = QJsonValue(QJsonValue::Undefined);
    QStringList files;
};

// A note's payload as the library builds it, in two parts: every member but "document", and the
// text its document is stored as (none when the note has no stored document). A note's document is
// most of its payload; whoever knows what that text reads as can spare reading it again.
struct NotePayloadParts {
    QJsonObject rest;
    std::optional<QString> documentJson;
};

// The "document" member a note's stored document text gives its payload: the text as read, or
// null when it doesn't read (or nests too deeply), so that the note still syncs.
QJsonValue storedDocumentValue(QByteArrayView documentJson);

// The hash the sync tables keep for the item: "deleted" when it is gone, else the SHA-256 of
// its canonical JSON.
QString payloadHash(const SyncItem &item);

// The library as the storage pages count it: notes (the Trash included), notebooks, and the files
// still in use with their bytes.
struct LibraryStats {
    int notes = 0;
    int notebooks = 0;
    int files = 0;
    qint64 fileBytes = 0;
    friend bool operator==(const LibraryStats &, const LibraryStats &) = default;
};

// One open conflict: the other version of an item, kept apart. title is the version's title, or
// else its name, when it has either.
struct SyncConflict {
    QString id;
    sync::Kind kind = sync::Kind::note;
    QString itemId;
    std::optional<QString> device;
    QString detectedAt;
    std::optional<QString> title;
    // When the other device last changed the item, as its payload says (ISO-8601 text); with
    // the device's name it tells apart two devices named alike.
    std::optional<QString> changedAt;
};

// A merged note that could not be written as a note; its transaction was rolled back.
class MergeNotStored : public std::runtime_error {
public:
    MergeNotStored() : std::runtime_error("merged note not stored") {}
};

// A member of a received payload as text: present only when it is a JSON string (an empty one
// included).
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);

} // namespace velm::store
