// The other version of an item that changed on two devices, kept apart until the user keeps this
// version or uses that one. Rows are never deleted: a settled conflict keeps its time.

#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"

#include "document/ids.h"
#include "document/json.h"
#include "sync/engine/merge.h"

namespace velm::store {

namespace {

// The nesting depth handed to the parser when a stored payload is read back; text that fails to
// parse under it can't be taken as the item's version.
constexpr int conflictDepthLimit = 192;

} // namespace

// Stores the version as an open conflict and, for a note that still exists here, also as a
// revision of that note. useConflictVersion and storeMergedNote call this inside their own
// transactions, so transaction() has to allow nesting.
void Library::recordConflict(const SyncItem &version, const std::optional<QString> &device)
{
    transaction([&] {
        const QString stamp = now();
        // An undefined payload means the item was deleted on that side and is stored as SQL NULL.
        // A JSON null is defined and is stored as text.
        const bool defined = !version.payload.isUndefined();
        execute(m_connection,
                QStringLiteral(
                    "INSERT INTO sync_conflicts (id, kind, item_id, payload, device, detected_at) VALUES "
                    "(?, ?, ?, ?, ?, ?)"),
                {ids::newId(), sync::kindName(version.kind), version.id,
                 defined ? QVariant(QString::fromUtf8(json::compact(version.payload))) : QVariant(),
                 device ? QVariant(*device) : QVariant(), stamp});
        // The conflict row is already written here, so this return and the ones below skip only
        // the revision.
        if (version.kind != sync::Kind::note || !version.payload.isObject() ||
            !rowExists(QStringLiteral("notes"), version.id))
            return;
        const QJsonObject payload = version.payload.toObject();
        if (!payload.contains(QStringLiteral("document")))
            return;
        const std::optional<PreparedNote> prepared =
            prepareNoteJson(payload.value(QStringLiteral("document")));
        if (!prepared)
            return;
        recordRevision(version.id, optionalString(payload, QStringLiteral("title")).value_or(QString()),
                       QString::fromUtf8(prepared->documentJson), prepared->schemaVersion,
                       QStringLiteral("conflict"), stamp, stamp, false);
    });
}

// Lists open conflicts, oldest first. A version that is a deletion has a NULL payload, so
// json_extract yields NULL and both its title and its change time stay unset.
std::vector<SyncConflict> Library::conflicts() const
{
    std::vector<SyncConflict> open;
    for (const auto &row : queryRows(
             m_connection,
             QStringLiteral("SELECT id, kind, item_id, device, detected_at, coalesce(json_extract(payload, "
                            "'$.title'), json_extract(payload, '$.name')), json_extract(payload, '$.updatedAt') "
                            "FROM sync_conflicts WHERE "
                            "resolved_at IS NULL ORDER BY detected_at"))) {
        // A kind name this build doesn't know drops that row from the list instead of failing the
        // whole call.
        const std::optional<sync::Kind> kind = sync::kindFromName(row.at(1).toString());
        if (!kind)
            continue;
        open.push_back(SyncConflict{row.at(0).toString(), *kind, row.at(2).toString(),
                                    optionalColumn(row.at(3)), row.at(4).toString(),
                                    optionalColumn(row.at(5)), optionalColumn(row.at(6))});
    }
    return open;
}

// Returns false for an unknown id or kind, a version that is a deletion, a payload that isn't a
// readable object, a resource whose file isn't here yet, or a payload applyItem refuses. All but
// the last are found before the transaction starts.
bool Library::useConflictVersion(const QString &conflictId)
{
    const auto rows = queryRows(
        m_connection, QStringLiteral("SELECT kind, item_id, payload FROM sync_conflicts WHERE id = ?"),
        {conflictId});
    if (rows.empty())
        return false;
    const std::optional<sync::Kind> kind = sync::kindFromName(rows.front().at(0).toString());
    if (!kind || rows.front().at(2).isNull())
        return false;
    const std::optional<QJsonValue> payload =
        json::parse(rows.front().at(2).toString().toUtf8(), conflictDepthLimit);
    if (!payload || !payload->isObject())
        return false;
    SyncItem version;
    version.kind = *kind;
    version.id = rows.front().at(1).toString();
    version.payload = *payload;
    if (fileMissing(version))
        return false;

    return transaction([&] {
        // Must be read before applyItem, which overwrites the very state that is to be kept.
        const SyncItem current = itemPayloadOf(version.kind, version.id);
        QJsonObject taken = version.payload.toObject();
        // The version taken carries the time it was taken.
        if (taken.contains(QStringLiteral("updatedAt")))
            taken.insert(QStringLiteral("updatedAt"), now());
        version.payload = taken;
        if (!applyItem(version))
            return false;
        // A note keeps the content it replaced as a 'sync' version itself.
        if (!current.payload.isUndefined() && version.kind != sync::Kind::note)
            recordConflict(current, std::nullopt);
        // Comes after recordConflict so that the replaced version is settled as well: it stays in
        // the table but is not listed as open. With two conflicts open for the item, three rows
        // are settled here for an item that isn't a note.
        resolveConflicts(version.kind, version.id);
        return true;
    });
}

// Settles every open conflict of the item at once. Rows already settled are left out, so they keep
// their first resolved_at.
void Library::resolveConflicts(sync::Kind kind, const QString &itemId)
{
    execute(m_connection,
            QStringLiteral(
                "UPDATE sync_conflicts SET resolved_at = ? WHERE kind = ? AND item_id = ? AND resolved_at "
                "IS NULL"),
            {now(), sync::kindName(kind), itemId});
}

// Gives true when the merged note is stored and nullopt when the local note is no longer the one
// that was merged; it never gives false. A merged note that can't be written is reported by
// exception.
std::optional<bool> Library::storeMergedNote(const SyncItem &merged, const QString &expectedHash,
                                             const SyncItem &remote, int overlaps,
                                             const std::optional<QString> &device)
{
    return transaction([&]() -> std::optional<bool> {
        // The hash is taken again inside the transaction, so an edit made while the merge was
        // being worked out is not overwritten. A note deleted meanwhile hashes as "deleted" and is
        // caught the same way.
        if (payloadHash(itemPayloadOf(sync::Kind::note, merged.id)) != expectedHash)
            return std::nullopt;
        // Throws instead of returning, so that the transaction rolls back whatever applyNote had
        // written.
        if (!merged.payload.isObject() || !applyNote(merged.id, merged.payload.toObject()))
            throw MergeNotStored();
        // The other version is kept for what the merge set aside; a copy whose every word the
        // merged note holds would only be noise to settle.
        if (overlaps > 0 && merge::addsToNote(remote.payload, merged.payload))
            recordConflict(remote, device);
        return true;
    });
}

// Call this before the editor's content is saved, since it reads the stored note. No device is
// passed, so the conflict is listed without a name.
void Library::keepReceivedAsConflict(const QString &noteId)
{
    // What the note holds now is the received version: the editor's content replaces it next.
    recordConflict(itemPayloadOf(sync::Kind::note, noteId), std::nullopt);
}

} // namespace velm::store
