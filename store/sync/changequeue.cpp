// The library's side of sync: the change queue that the triggers fill, what was exchanged with
// each target, the merge bases of notes and the sync engine's own keys.

#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/values.h"
#include "store/sync/syncedrecords.h"

#include "document/json.h"

namespace velm::store {

namespace {

// An absent text becomes an invalid QVariant instead of an empty text, so that having no remote
// revision stays distinct from having an empty one.
QVariant optionalValue(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

// The rows of each kind that count as synced items, in kind order.
const char *const itemListings[] = {
    "SELECT id FROM stacks",
    "SELECT id FROM notebooks",
    "SELECT id FROM tags",
    "SELECT id FROM resources WHERE orphaned_at IS NULL",
    "SELECT id FROM signatures",
    "SELECT id FROM task_series",
    "SELECT id FROM tasks",
    "SELECT id FROM reminders",
    "SELECT id FROM local_events",
    "SELECT id FROM notes",
    "SELECT id FROM calendar_links WHERE local_event_id IS NOT NULL",
};

// What markSynced and markSyncedItems run for every item, kept compiled for the connection.
QString recordSyncedSql()
{
    // There is one row for each target, kind and item, so a later exchange overwrites the earlier
    // one. That includes the revision: recording without one clears what was there.
    return QStringLiteral("INSERT INTO sync_items (target, kind, item_id, hash, remote_revision, synced_at) "
                          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (target, kind, item_id) DO UPDATE SET "
                          "hash = excluded.hash, remote_revision = excluded.remote_revision, synced_at = "
                          "excluded.synced_at");
}

QString keepBaseSql()
{
    // At most one base is kept per target and item, and the newest replaces it. The hash is stored
    // beside the payload because syncBase accepts a base only while this hash equals the one in
    // sync_items.
    return QStringLiteral("INSERT INTO sync_bases (target, kind, item_id, hash, payload) VALUES (?, ?, ?, ?, ?) "
                          "ON CONFLICT (target, kind, item_id) DO UPDATE SET hash = excluded.hash, payload = "
                          "excluded.payload");
}

QString dropBaseSql()
{
    // The last condition spares a base that already has the hash being recorded. Marking the same
    // version again without its payload therefore doesn't lose a base that is still good; only one
    // of another version goes.
    return QStringLiteral("DELETE FROM sync_bases WHERE target = ? AND kind = ? AND item_id = ? AND hash <> ?");
}

// The metadata keys of a target: its name and a full stop in front.
QString targetKeys(const QString &target)
{
    // The full stop keeps apart targets whose names begin alike: the pattern "a.%" takes the key
    // "a.x" but not "ab.x".
    return target + QStringLiteral(".%");
}

} // namespace

QString payloadHash(const SyncItem &item)
{
    return sync::itemHash(item.payload);
}

// Reads one page of the queue; passing the returned lastSeq back in gives the next. With no rows
// left, lastSeq stays at afterSeq. A page made up of unknown kinds has no items although lastSeq
// moved, so empty items alone don't mean that the end was reached.
SyncChanges Library::changesSince(qint64 afterSeq, int limit) const
{
    SyncChanges changes;
    changes.lastSeq = afterSeq;
    const auto rows = queryRows(
        m_connection,
        QStringLiteral("SELECT seq, kind, item_id FROM sync_changes WHERE seq > ? ORDER BY seq LIMIT ?"),
        {afterSeq, limit});
    changes.items.reserve(rows.size());
    for (const QList<QVariant> &row : rows) {
        changes.lastSeq = row.at(0).toLongLong();
        // A kind this program doesn't know (written by a newer one) is passed over, but the
        // reader's position still moves past it.
        if (const std::optional<sync::Kind> kind = sync::kindFromName(row.at(1).toString()))
            changes.items.push_back({*kind, row.at(2).toString()});
    }
    return changes;
}

qint64 Library::lastChangeSeq() const
{
    // With an empty queue max gives NULL, which coalesce turns into 0.
    return queryValue(m_connection, QStringLiteral("SELECT coalesce(max(seq), 0) FROM sync_changes"))
        .toLongLong();
}

qint64 Library::changeSeq(sync::Kind kind, const QString &itemId) const
{
    return kept(*this, QStringLiteral("SELECT seq FROM sync_changes WHERE kind = ? AND item_id = ?"))
        .value({sync::kindName(kind), itemId})
        .toLongLong();
}

void Library::markChanged(sync::Kind kind, const QString &itemId)
{
    const QString name = sync::kindName(kind);
    transaction([&] {
        // The old row is deleted and a new one inserted so that the table assigns the item a new
        // seq. Updating the row in place would keep the old seq, and a reader whose position is
        // already past it would not see the change. The transaction keeps the item from being left
        // without a row if the insert fails.
        kept(*this, QStringLiteral("DELETE FROM sync_changes WHERE kind = ? AND item_id = ?")).execute({name, itemId});
        kept(*this, QStringLiteral("INSERT INTO sync_changes (kind, item_id) VALUES (?, ?)")).execute({name, itemId});
    });
}

std::vector<SyncItemRef> Library::allSyncItems() const
{
    std::vector<SyncItemRef> items;
    for (const sync::Kind kind : sync::allKinds()) {
        // The kind's number is the index into itemListings, so the table must have an entry for
        // each kind in the order of the enum. A new kind without one would read past its end.
        // Sorting by id makes the order repeatable within a kind.
        for (const QList<QVariant> &row : queryRows(
                 m_connection, QString::fromLatin1(itemListings[int(kind)]) + QStringLiteral(" ORDER BY id")))
            items.push_back({kind, row.at(0).toString()});
    }
    return items;
}

// Records that the target now holds this version of the item. For a note it also looks after the
// merge base, in the same transaction, so that the recorded hash and the base change together.
void Library::markSynced(const QString &target, sync::Kind kind, const QString &itemId,
                         const SyncedItem &synced, const std::optional<SyncItem> &payload)
{
    const QString name = sync::kindName(kind);
    transaction([&] {
        kept(*this, recordSyncedSql()).execute(
            {target, name, itemId, synced.hash, optionalValue(synced.remoteRevision), now()});
        // This leaves only the lambda; the row recorded above still belongs to the transaction.
        // Only notes have merge bases.
        if (kind != sync::Kind::note)
            return;
        // The payload may have been read at another moment than the version that was exchanged, so
        // it is hashed again and kept only if it is that very version. Otherwise a base left from
        // a different version is dropped.
        if (payload && !payload->payload.isUndefined() && payloadHash(*payload) == synced.hash) {
            kept(*this, keepBaseSql())
                .execute({target, name, itemId, synced.hash, QString::fromUtf8(json::compact(payload->payload))});
        } else {
            kept(*this, dropBaseSql()).execute({target, name, itemId, synced.hash});
        }
    });
}

// Does for many items what markSynced does for one, in a single transaction and with one time for
// all. The caller answers for base being the payload whose hash is synced.hash, as nothing here
// hashes it again; an empty base means that there is none to keep.
void markSyncedItems(Library &library, const QString &target, const std::vector<SyncedRecord> &records)
{
    if (records.empty())
        return;
    const QString syncedAt = library.now();
    library.transaction([&] {
        // Looked up once for the whole run. The reference is used again after further calls to
        // kept for the base statements, so it has to stay valid while those are fetched.
        KeptStatement &item = kept(library, recordSyncedSql());
        for (const SyncedRecord &record : records) {
            const QString name = sync::kindName(record.kind);
            item.execute({target, name, record.itemId, record.synced.hash,
                          optionalValue(record.synced.remoteRevision), syncedAt});
            if (record.kind != sync::Kind::note)
                continue;
            if (!record.base.isEmpty())
                kept(library, keepBaseSql())
                    .execute({target, name, record.itemId, record.synced.hash, QString::fromUtf8(record.base)});
            else
                kept(library, dropBaseSql()).execute({target, name, record.itemId, record.synced.hash});
        }
    });
}

// Nothing means that no exchange of this item with the target is on record. A record without a
// remote revision is a different case: the hash is there and only the revision is absent.
std::optional<SyncedItem> Library::syncedItem(const QString &target, sync::Kind kind,
                                              const QString &itemId) const
{
    const auto rows =
        kept(*this, QStringLiteral(
                        "SELECT hash, remote_revision FROM sync_items WHERE target = ? AND kind = ? AND item_id = ?"))
            .rows({target, sync::kindName(kind), itemId});
    if (rows.empty())
        return std::nullopt;
    return SyncedItem{rows.front().at(0).toString(), optionalColumn(rows.front().at(1))};
}

QHash<QString, SyncedItem> Library::syncedItems(const QString &target) const
{
    QHash<QString, SyncedItem> items;
    for (const QList<QVariant> &row : queryRows(
             m_connection,
             QStringLiteral("SELECT kind, item_id, hash, remote_revision FROM sync_items WHERE target = ?"),
             {target}))
        items.insert(row.at(0).toString() + u'/' + row.at(1).toString(),
                     SyncedItem{row.at(2).toString(), optionalColumn(row.at(3))});
    return items;
}

std::optional<QJsonValue> Library::syncBase(const QString &target, sync::Kind kind,
                                            const QString &itemId) const
{
    // A base counts only while it is the version last recorded as exchanged.
    const QVariant text =
        kept(*this,
             QStringLiteral(
                 "SELECT b.payload FROM sync_bases b JOIN sync_items i ON i.target = b.target AND i.kind = "
                 "b.kind AND i.item_id = b.item_id AND i.hash = b.hash WHERE b.target = ? AND b.kind = ? AND "
                 "b.item_id = ?"))
            .value({target, sync::kindName(kind), itemId});
    if (!text.isValid() || text.isNull())
        return std::nullopt;
    // A stored base that doesn't parse gives nothing, so the caller sees the same as when there is
    // no base.
    return json::parse(text.toString().toUtf8(), jsonDepthLimit);
}

std::optional<QString> Library::syncMeta(const QString &key) const
{
    return optionalColumn(kept(*this, QStringLiteral("SELECT value FROM sync_meta WHERE key = ?")).value({key}));
}

// No value removes the key, so that syncMeta reports nothing for it afterwards.
void Library::setSyncMeta(const QString &key, const std::optional<QString> &value)
{
    if (value) {
        // A null QString would bind as an empty text anyway; the empty text is a value.
        kept(*this, QStringLiteral("INSERT INTO sync_meta (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE "
                                   "SET value = excluded.value"))
            .execute({key, *value});
    } else {
        kept(*this, QStringLiteral("DELETE FROM sync_meta WHERE key = ?")).execute({key});
    }
}

void Library::clearSyncTarget(const QString &target)
{
    // Removes what is known about this target: exchanged versions, bases and its metadata. The
    // change queue stays, since its rows name no target and serve all of them.
    transaction([&] {
        execute(m_connection, QStringLiteral("DELETE FROM sync_items WHERE target = ?"), {target});
        execute(m_connection, QStringLiteral("DELETE FROM sync_bases WHERE target = ?"), {target});
        execute(m_connection, QStringLiteral("DELETE FROM sync_meta WHERE key LIKE ?"), {targetKeys(target)});
    });
}

// Gives the records of one target to another name. What the new name had is deleted first in each
// table, because moved rows could otherwise collide with rows for the same item. The two names
// must differ, or those deletes would take the very rows to be moved.
void Library::moveSyncTarget(const QString &from, const QString &to)
{
    // SQLite's substr counts characters, so the cut is counted in code points.
    const qsizetype keep = from.toUcs4().size() + 1;
    transaction([&] {
        execute(m_connection, QStringLiteral("DELETE FROM sync_items WHERE target = ?"), {to});
        execute(m_connection, QStringLiteral("UPDATE sync_items SET target = ? WHERE target = ?"),
                {to, from});
        execute(m_connection, QStringLiteral("DELETE FROM sync_bases WHERE target = ?"), {to});
        execute(m_connection, QStringLiteral("UPDATE sync_bases SET target = ? WHERE target = ?"),
                {to, from});
        execute(m_connection, QStringLiteral("DELETE FROM sync_meta WHERE key LIKE ?"), {targetKeys(to)});
        execute(m_connection,
                QStringLiteral("UPDATE sync_meta SET key = ? || substr(key, ?) WHERE key LIKE ?"),
                {to, qint64(keep), targetKeys(from)});
    });
}

// The hashes and bases stay, so it is still known which versions were exchanged; only the
// revisions and the target's metadata go.
void Library::forgetRemoteRevisions(const QString &target)
{
    transaction([&] {
        execute(m_connection, QStringLiteral("UPDATE sync_items SET remote_revision = NULL WHERE target = ?"),
                {target});
        execute(m_connection, QStringLiteral("DELETE FROM sync_meta WHERE key LIKE ?"), {targetKeys(target)});
    });
}

} // namespace velm::store
