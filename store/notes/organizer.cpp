/*
 * Stores the sidebar's shortcuts, saved searches and small key-value settings in SQLite, and works
 * out the note counts and task link details shown to the user. The Library methods run their SQL
 * on the shared m_connection, and those that check before writing, or write several rows, wrap the
 * work in a transaction. Shortcut kinds pass through one table that ties the enum to its stored
 * name and to the database table it points into. The sidebar counts combine plain grouped queries
 * with a single merge pass over notes and their tags, all read inside one snapshot.
 */
#include "store/notes/organizer.h"
#include "store/core/library.h"
#include "store/core/names.h"
#include "store/core/nativerows.h"
#include "store/core/statements.h"

#include "document/ids.h"

#include <QSet>

#include <string>
#include <string_view>

namespace velm::store {

namespace {

// One shortcut kind: name is the text kept in shortcuts.entity_type, and table is where
// addShortcut checks that the target exists.
struct KindInfo {
    ShortcutKind kind;
    const char *name;
    const char *table;
};

// The names are stored data, so changing one orphans the rows already written. 'note' and
// 'saved_search' are also spelled out in the SQL of shortcuts() and deleteSavedSearch(), and must
// stay equal to the names here.
constexpr KindInfo kKinds[] = {
    {ShortcutKind::note, "note", "notes"},
    {ShortcutKind::notebook, "notebook", "notebooks"},
    {ShortcutKind::stack, "stack", "stacks"},
    {ShortcutKind::tag, "tag", "tags"},
    {ShortcutKind::savedSearch, "saved_search", "saved_searches"},
};

// Gives nullptr for an enum value outside the table, for instance one cast from a number, so
// callers test the result before using it.
const KindInfo *kindInfo(ShortcutKind kind)
{
    for (const KindInfo &info : kKinds)
        if (info.kind == kind)
            return &info;
    return nullptr;
}

// Reads by position: the query must select id, name, query, created_at, updated_at in that order.
SavedSearch readSavedSearch(const QList<QVariant> &row)
{
    return SavedSearch{row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString(),
                       row[4].toString()};
}

// Expects the id in the first column and its count in the second. With a GROUP BY query, an id
// without matching rows is absent from the hash instead of being present with 0.
QHash<QString, int> countsById(const QSqlDatabase &db, const QString &sql)
{
    QHash<QString, int> counts;
    for (const QList<QVariant> &row : queryRows(db, sql))
        counts.insert(row[0].toString(), row[1].toInt());
    return counts;
}

// A tag counts the distinct live notes that carry it or any tag below it. Each tag has one
// parent, so the tags "above or equal" to a tag are its parent chain; walking that chain per note
// reads the note-tag pairs once instead of once per level of the tree, which is what makes the
// sidebar slow on large libraries. A chain stops at a tag seen before, so a cycle in stored data
// ends as the recursive query it replaces would. The same pass finds how many live notes carry
// any tag at all, which gives the untagged count.
struct TagPass {
    // Holds only tags with at least one live note; a missing tag means 0.
    QHash<QString, int> counts;
    int taggedLiveNotes = 0;
};

// Works in three steps: load the tag tree as positions, collect the ids of trashed notes, then
// merge the note-tag pairs with the sorted note ids and climb the parent chain for each pair of a
// live note.
TagPass tagPass(const QSqlDatabase &db)
{
    // Tags by position, so that walking a chain costs no text look-ups.
    QList<QString> tagIds;
    // Maps the raw id bytes to a position in tagIds; parentIds and the lists built later share the
    // same positions.
    QHash<QByteArray, int> indexOf;
    QList<QByteArray> parentIds;
    {
        NativeRows tags(db, QStringLiteral("SELECT id, parent_id FROM tags"));
        tags.require();
        while (tags.next()) {
            indexOf.insert(tags.bytes(0).toByteArray(), int(tagIds.size()));
            tagIds.append(tags.text(0));
            parentIds.append(tags.isNull(1) ? QByteArray() : tags.bytes(1).toByteArray());
        }
    }
    // -1 ends a chain. It stands for a top-level tag and also for a parent id that has no row in
    // tags.
    QList<int> parentOf(tagIds.size(), -1);
    for (qsizetype i = 0; i < tagIds.size(); ++i)
        if (!parentIds.at(i).isNull())
            parentOf[i] = indexOf.value(parentIds.at(i), -1);

    // Looking each pair's note up in the notes table costs two index searches per pair. Instead
    // the pairs, which come in note id order, walk along every note id in the same order, and
    // the few notes in the Trash are set apart.
    QSet<QByteArray> trashed;
    {
        NativeRows ids(db, QStringLiteral("SELECT id FROM notes WHERE deleted_at IS NOT NULL"));
        ids.require();
        while (ids.next())
            trashed.insert(ids.bytes(0).toByteArray());
    }
    // The merge below relies on this query and the pairs query both being sorted by note id. With
    // notes a, c, d and pairs for b and c, the cursor passes a and stops at c; b does not match
    // and is not counted, then c matches without the cursor moving back.
    NativeRows noteIds(db, QStringLiteral("SELECT id FROM notes ORDER BY id"));
    noteIds.require();
    bool moreNoteIds = noteIds.next();
    // std::string_view compares chars as unsigned bytes, so its < agrees with SQLite's binary
    // order for non-ASCII bytes too.
    const auto viewOf = [](QByteArrayView bytes) {
        return std::string_view(bytes.data(), size_t(bytes.size()));
    };

    TagPass pass;
    QList<int> counts(tagIds.size(), 0);
    // The number of the note that last reached each tag, so that a note counts once per tag.
    QList<int> reachedBy(tagIds.size(), -1);
    // Starts at -1, the same value that fills reachedBy, and becomes 0 at the first pair, before
    // any chain is walked. From then on -1 in reachedBy can only mean "not reached yet".
    int noteNumber = -1;
    NativeRows pairs(db, QStringLiteral("SELECT note_id, tag_id FROM note_tags ORDER BY note_id"));
    pairs.require();
    // An owned copy of the id, because it is compared with later rows after the pairs cursor has
    // moved on.
    std::string currentNote;
    bool currentLive = false;
    while (pairs.next()) {
        const std::string_view note = viewOf(pairs.bytes(0));
        // Liveness is worked out once per note, at its first pair, and reused for the note's other
        // pairs.
        if (noteNumber < 0 || note != currentNote) {
            currentNote.assign(note);
            ++noteNumber;
            // Both lists are in SQLite's binary order, which is the byte order of their text.
            while (moreNoteIds && viewOf(noteIds.bytes(0)) < note)
                moreNoteIds = noteIds.next();
            // A note is live when its id is in the notes table and not among the trashed ones.
            // fromRawData wraps the bytes without copying, which is enough for a look-up.
            currentLive = moreNoteIds && viewOf(noteIds.bytes(0)) == note &&
                          !trashed.contains(QByteArray::fromRawData(note.data(), qsizetype(note.size())));
            if (currentLive)
                ++pass.taggedLiveNotes;
        }
        if (!currentLive)
            continue;
        const QByteArrayView tag = pairs.bytes(1);
        // Stopping at a tag this note already reached is correct because everything above it was
        // reached in the same earlier walk. Take tags A > B > C and a note carrying C and B: the
        // pair for C adds 1 to C, B and A, and the pair for B stops at once, so each of the three
        // gains 1. An unknown tag id gives -1 and the loop does not run.
        for (int t = indexOf.value(QByteArray::fromRawData(tag.data(), tag.size()), -1);
             t >= 0 && reachedBy[t] != noteNumber; t = parentOf[t]) {
            reachedBy[t] = noteNumber;
            ++counts[t];
        }
    }
    for (qsizetype i = 0; i < tagIds.size(); ++i)
        if (counts[i] > 0)
            pass.counts.insert(tagIds[i], counts[i]);
    return pass;
}

} // namespace

QString shortcutKindName(ShortcutKind kind)
{
    const KindInfo *info = kindInfo(kind);
    return info ? QString::fromLatin1(info->name) : QString();
}

// An unknown name gives nullopt, which lets shortcuts() pass over rows whose kind this code does
// not know.
std::optional<ShortcutKind> shortcutKindFromName(const QString &name)
{
    for (const KindInfo &info : kKinds)
        if (name == QLatin1String(info.name))
            return info.kind;
    return std::nullopt;
}

// The Trash filter applies to notes alone; it also hides a shortcut whose note row no longer
// exists. The id breaks ties between equal positions, so the order is stable.
QList<Shortcut> Library::shortcuts() const
{
    QList<Shortcut> out;
    // Shortcuts to notes in the Trash stay stored, so they show again once the note is restored.
    const auto rows = queryRows(
        m_connection, QStringLiteral("SELECT id, entity_type, entity_id, position FROM shortcuts s "
                                     "WHERE NOT (entity_type = 'note' AND NOT EXISTS (SELECT 1 FROM "
                                     "notes WHERE id = s.entity_id AND deleted_at IS NULL)) "
                                     "ORDER BY position, id"));
    for (const QList<QVariant> &row : rows) {
        const auto kind = shortcutKindFromName(row[1].toString());
        if (!kind)
            continue;
        out.append(Shortcut{row[0].toString(), *kind, row[2].toString(), row[3].toInt()});
    }
    return out;
}

// Adding the same target twice gives back the stored shortcut with its existing id and position.
// The look-up and the insert share a transaction so that they act on the same state.
Shortcut Library::addShortcut(ShortcutKind kind, const QString &entityId)
{
    return transaction([&] {
        const KindInfo *info = kindInfo(kind);
        if (!info || !rowExists(QString::fromLatin1(info->table), entityId))
            throw StoreError(StoreError::notFound, QStringLiteral("Nothing to make a shortcut to."));
        const QString name = QString::fromLatin1(info->name);
        const auto existing = queryRows(
            m_connection,
            QStringLiteral("SELECT id, position FROM shortcuts WHERE entity_type = ? AND entity_id = ?"),
            {name, entityId});
        if (!existing.empty())
            return Shortcut{existing.front()[0].toString(), kind, entityId, existing.front()[1].toInt()};
        const QVariant highest =
            queryValue(m_connection, QStringLiteral("SELECT max(position) FROM shortcuts"));
        // max() over an empty table is NULL, so the first shortcut gets 0. Otherwise the new one
        // goes last: positions 0, 1 and 4 lead to 5, and gaps are left as they are.
        const int position = highest.isNull() || !highest.isValid() ? 0 : highest.toInt() + 1;
        Shortcut shortcut{ids::newId(), kind, entityId, position};
        execute(m_connection,
                QStringLiteral("INSERT INTO shortcuts (id, entity_type, entity_id, position, created_at) "
                               "VALUES (?, ?, ?, ?, ?)"),
                {shortcut.id, name, entityId, position, now()});
        return shortcut;
    });
}

// Removing a shortcut that does not exist is not an error, and the remaining positions are not
// renumbered.
void Library::removeShortcut(ShortcutKind kind, const QString &entityId)
{
    execute(m_connection, QStringLiteral("DELETE FROM shortcuts WHERE entity_type = ? AND entity_id = ?"),
            {shortcutKindName(kind), entityId});
}

// Places the shortcut directly before beforeId, or at the end when beforeId is empty or not found.
// The list includes shortcuts that shortcuts() hides, so those keep their place among the others.
void Library::moveShortcut(const QString &shortcutId, const QString &beforeId)
{
    transaction([&] {
        QStringList order;
        for (const QList<QVariant> &row :
             queryRows(m_connection, QStringLiteral("SELECT id FROM shortcuts ORDER BY position, id")))
            order.append(row[0].toString());
        // Taken out before the target is looked up, so the index found below already fits the
        // shortened list. Naming the shortcut itself as beforeId therefore finds nothing and moves
        // it to the end.
        if (!order.removeOne(shortcutId))
            throw StoreError(StoreError::notFound, QStringLiteral("No such shortcut."));
        const qsizetype at = beforeId.isEmpty() ? -1 : order.indexOf(beforeId);
        if (at < 0)
            order.append(shortcutId);
        else
            order.insert(at, shortcutId);
        // Renumbers the whole list from 0 without gaps: moving c before a in a, b, c stores c = 0,
        // a = 1, b = 2.
        for (qsizetype i = 0; i < order.size(); ++i)
            execute(m_connection, QStringLiteral("UPDATE shortcuts SET position = ? WHERE id = ?"),
                    {int(i), order[i]});
    });
}

QList<SavedSearch> Library::savedSearches() const
{
    QList<SavedSearch> out;
    for (const QList<QVariant> &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT id, name, query, created_at, updated_at FROM saved_searches "
                                  "ORDER BY name COLLATE NOCASE, id")))
        out.append(readSavedSearch(row));
    return out;
}

// Both timestamps come from a single now() call, so a search that was never changed has equal
// created and updated times.
SavedSearch Library::createSavedSearch(const QString &name, const QString &query)
{
    const QString trimmed = checkedName(name, "A saved search needs a name.");
    const QString time = now();
    SavedSearch search{ids::newId(), trimmed, query, time, time};
    execute(
        m_connection,
        QStringLiteral(
            "INSERT INTO saved_searches (id, name, query, created_at, updated_at) VALUES (?, ?, ?, ?, ?)"),
        {search.id, search.name, search.query, time, time});
    return search;
}

// An argument left as nullopt is bound as NULL, and coalesce then keeps the stored column.
// updated_at is set even when neither field is given.
SavedSearch Library::updateSavedSearch(const QString &id, const std::optional<QString> &name,
                                       const std::optional<QString> &query)
{
    QVariant newName;
    if (name) {
        newName = checkedName(*name, "A saved search needs a name.");
    }
    const QVariant newQuery = query ? QVariant(*query) : QVariant();
    return transaction([&] {
        const int changed = execute(
            m_connection,
            QStringLiteral("UPDATE saved_searches SET name = coalesce(?, name), query = coalesce(?, query), "
                           "updated_at = ? WHERE id = ?"),
            {newName, newQuery, now(), id});
        if (changed == 0)
            throw StoreError(StoreError::notFound, QStringLiteral("No such saved search."));
        const auto rows = queryRows(
            m_connection,
            QStringLiteral("SELECT id, name, query, created_at, updated_at FROM saved_searches WHERE id = ?"),
            {id});
        if (rows.empty())
            throw StoreError(StoreError::notFound, QStringLiteral("No such saved search."));
        return readSavedSearch(rows.front());
    });
}

// Deletes the search and its shortcut in one transaction, so the sidebar is not left with a
// shortcut to a search that is gone.
void Library::deleteSavedSearch(const QString &id)
{
    transaction([&] {
        if (execute(m_connection, QStringLiteral("DELETE FROM saved_searches WHERE id = ?"), {id}) == 0)
            throw StoreError(StoreError::notFound, QStringLiteral("No such saved search."));
        execute(m_connection,
                QStringLiteral("DELETE FROM shortcuts WHERE entity_type = 'saved_search' AND entity_id = ?"),
                {id});
    });
}

// A null string means the key is absent or holds NULL; a non-null empty string means an empty
// value is stored. Callers tell them apart with isNull(), not isEmpty().
QString Library::meta(const QString &key) const
{
    const QVariant value =
        queryValue(m_connection, QStringLiteral("SELECT value FROM app_meta WHERE key = ?"), {key});
    if (!value.isValid() || value.isNull())
        return QString();
    // An empty stored value must stay distinguishable from an absent key.
    const QString text = value.toString();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// Mirrors meta(): a null value removes the key, while an empty one is stored.
void Library::setMeta(const QString &key, const QString &value)
{
    if (value.isNull()) {
        execute(m_connection, QStringLiteral("DELETE FROM app_meta WHERE key = ?"), {key});
        return;
    }
    execute(m_connection,
            QStringLiteral("INSERT INTO app_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                           "value = excluded.value"),
            {key, value});
}

// Writes all pairs in one transaction and in list order, so the last value wins for a repeated
// key, and a null value removes its key.
void Library::setMetas(const QList<std::pair<QString, QString>> &pairs)
{
    transaction([&] {
        for (const auto &[key, value] : pairs)
            setMeta(key, value);
    });
}

QList<std::pair<QString, QString>> Library::metaRange(const QString &prefix) const
{
    QList<std::pair<QString, QString>> out;
    // An empty prefix has no last character to raise, so it yields an empty list, not every key.
    if (prefix.isEmpty())
        return out;
    QString bound = prefix;
    // Raising the last character gives the first key past the prefix: "ui." becomes "ui/", and the
    // half-open range then holds the keys that start with "ui.".
    bound.back() = QChar(char16_t(bound.back().unicode() + 1));
    for (const QList<QVariant> &row :
         queryRows(m_connection,
                   QStringLiteral("SELECT key, value FROM app_meta WHERE key >= ? AND key < ? ORDER BY key"),
                   {prefix, bound}))
        out.append({row[0].toString(), row[1].toString()});
    return out;
}

SidebarCounts Library::sidebarCounts() const
{
    // The untagged count subtracts the result of one query from another, so all of them must see
    // the same state of the database.
    const ReadSnapshot snapshot(m_connection);
    SidebarCounts counts;
    counts.live =
        queryValue(m_connection, QStringLiteral("SELECT count(*) FROM notes WHERE deleted_at IS NULL"))
            .toInt();
    counts.trash =
        queryValue(m_connection, QStringLiteral("SELECT count(*) FROM notes WHERE deleted_at IS NOT NULL"))
            .toInt();
    counts.byNotebook = countsById(
        m_connection,
        QStringLiteral(
            "SELECT notebook_id, count(*) FROM notes WHERE deleted_at IS NULL GROUP BY notebook_id"));
    // A stack holds the live notes of its notebooks, which the notebook counts already hold.
    for (const QList<QVariant> &row : queryRows(
             m_connection, QStringLiteral("SELECT id, stack_id FROM notebooks WHERE stack_id IS NOT NULL"))) {
        // Notebooks without live notes are missing from the hash, so a stack with none gets no
        // entry in byStack.
        const auto found = counts.byNotebook.constFind(row[0].toString());
        if (found != counts.byNotebook.constEnd() && *found > 0)
            counts.byStack[row[1].toString()] += *found;
    }
    TagPass pass = tagPass(m_connection);
    counts.byTag = std::move(pass.counts);
    // With 10 live notes of which 7 carry a tag, 3 are untagged. Summing byTag would not work
    // here, since a note can count under several tags.
    counts.untagged = counts.live - pass.taggedLiveNotes;
    return counts;
}

// Gives nullopt both for an unknown task and for a deleted one. Any status other than "completed"
// is reported as not completed.
std::optional<TaskLinkInfo> Library::taskLinkInfo(const QString &taskId) const
{
    const auto rows = queryRows(
        m_connection, QStringLiteral("SELECT title, status FROM tasks WHERE id = ? AND deleted_at IS NULL"),
        {taskId});
    if (rows.empty())
        return std::nullopt;
    return TaskLinkInfo{rows.front()[0].toString(), rows.front()[1].toString() == QLatin1String("completed")};
}

} // namespace velm::store
