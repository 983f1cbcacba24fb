/*
 * Reads and edits notebooks, stacks and tags through SQL on the library's connection, and holds
 * the rules for the names and colours they are stored with. Input is cleaned first by checkedName,
 * checkTagName or normalizeTagColor; edits with several steps then test the stored rows and write
 * inside one transaction, and a refusal leaves by a thrown StoreError. Tags form a forest linked
 * by parent_id, which tagDepth walks upwards and subtreeHeight downwards so that creating or
 * moving a tag can be held to maxTagDepth. Changes that alter which tag names a note carries end
 * by rewriting that note's search row.
 */
#include "store/notes/notebooks.h"
#include "store/core/library.h"
#include "store/core/names.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "document/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace velm::store {

namespace {

// Column order is part of the contract with readNotebook, which picks values by position;
// stackSelect and tagSelect are tied to readStack and readTag in the same way.
const QString notebookSelect =
    QStringLiteral("SELECT id, name, is_default, stack_id, created_at, updated_at FROM notebooks");
const QString stackSelect = QStringLiteral("SELECT id, name, created_at, updated_at FROM stacks");
const QString tagSelect = QStringLiteral("SELECT id, name, parent_id, color FROM tags");

// Walks up from a parent; a longer chain than this can only be a cycle in stored data.
constexpr int maxAncestorSteps = 10000;

// Being noreturn lets a function with a return value end in this call, as renameNotebook does
// after its loop.
[[noreturn]] void noSuchNotebook()
{
    throw StoreError(StoreError::notFound, QStringLiteral("No such notebook."));
}

[[noreturn]] void noSuchStack()
{
    throw StoreError(StoreError::notFound, QStringLiteral("No such stack."));
}

[[noreturn]] void noSuchTag()
{
    throw StoreError(StoreError::notFound, QStringLiteral("No such tag."));
}

// The 16 in the message is written out, so it has to be changed by hand together with maxTagDepth.
[[noreturn]] void tooDeep()
{
    throw StoreError(StoreError::tagNesting, QStringLiteral("Tags nest at most 16 deep."));
}

// An empty id means "none" in the records but NULL in the tables. Reading goes the other way
// without help, since toString() on a null value gives an empty string.
QVariant nullWhenEmpty(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// Fields are filled in the order the struct declares them, which differs from the select: stack_id
// (row[3]) comes before is_default (row[2]).
Notebook readNotebook(const QList<QVariant> &row)
{
    return Notebook{row[0].toString(),   row[1].toString(), row[3].toString(),
                    row[2].toInt() == 1, row[4].toString(), row[5].toString()};
}

Stack readStack(const QList<QVariant> &row)
{
    return Stack{row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString()};
}

Tag readTag(const QList<QVariant> &row)
{
    return Tag{row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString()};
}

std::optional<Tag> findTag(const QSqlDatabase &db, const QString &tagId)
{
    const auto rows = queryRows(db, tagSelect + QStringLiteral(" WHERE id = ?"), {tagId});
    if (rows.empty())
        return std::nullopt;
    return readTag(rows.front());
}

Tag existingTag(const QSqlDatabase &db, const QString &tagId)
{
    if (auto tag = findTag(db, tagId))
        return *tag;
    noSuchTag();
}

// Gives an empty string both for a top-level tag and for an id without a row, so a caller that
// must tell the two apart has to test for the row itself.
QString parentOf(const QSqlDatabase &db, const QString &tagId)
{
    return queryValue(db, QStringLiteral("SELECT parent_id FROM tags WHERE id = ?"), {tagId}).toString();
}

QStringList noteIdsOfTag(const QSqlDatabase &db, const QString &tagId)
{
    QStringList noteIds;
    for (const auto &row :
         queryRows(db, QStringLiteral("SELECT note_id FROM note_tags WHERE tag_id = ?"), {tagId}))
        noteIds.append(row[0].toString());
    return noteIds;
}

// The number of levels of the subtree under tagId, itself included; stops counting once it is
// taller than any tag may nest, which is all the caller needs to know.
int subtreeHeight(const QSqlDatabase &db, const QString &tagId)
{
    // Goes down breadth first, one level a round. A tag with children and grandchildren counts 1,
    // 2, 3, and the fourth query finds nothing and ends the loop. The result is at most 17, one
    // more than maxTagDepth, which is enough to fail the depth test in moveTag.
    int height = 1;
    QStringList frontier{tagId};
    QSet<QString> seen{tagId};
    while (!frontier.isEmpty() && height <= maxTagDepth) {
        // A whole level is bound as one JSON array that json_each unpacks, so the statement has a
        // single placeholder however many tags the level holds.
        const QByteArray ids =
            QJsonDocument(QJsonArray::fromStringList(frontier)).toJson(QJsonDocument::Compact);
        QStringList next;
        for (const auto &row : queryRows(
                 db,
                 QStringLiteral("SELECT id FROM tags WHERE parent_id IN (SELECT value FROM json_each(?))"),
                 {QString::fromUtf8(ids)})) {
            const QString child = row[0].toString();
            // A tag met before is not followed again, so a cycle in the stored parents adds no
            // further levels.
            if (!seen.contains(child)) {
                seen.insert(child);
                next.append(child);
            }
        }
        if (next.isEmpty())
            break;
        frontier = next;
        ++height;
    }
    return height;
}

} // namespace

// Trimming comes last, so blanks that stand at an end once withoutControls has run are cut too.
QString plainName(const QString &name)
{
    return text::withoutControls(name).trimmed();
}

// The refusal is the whole message of the error, read as UTF-8. A name made only of blanks is
// refused like an empty one.
QString checkedName(const QString &name, const char *refusal)
{
    const QString trimmed = plainName(name);
    if (trimmed.isEmpty())
        throw StoreError(StoreError::invalidInput, QString::fromUtf8(refusal));
    return trimmed;
}

QString checkTagName(const QString &name)
{
    const QString trimmed = plainName(name);
    // The length is counted in code points, not in the UTF-16 units that size() would give: an
    // emoji outside the basic plane counts as 1, not 2.
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char(',')) || trimmed.contains(QLatin1Char('"')) ||
        trimmed.toUcs4().size() > 100)
        throw StoreError(StoreError::invalidInput,
                         QStringLiteral("A tag name has 1–100 characters and no commas or double quotes."));
    return trimmed;
}

QString tagNameKey(const QString &name)
{
    // QString::toLower applies Unicode's full mapping without looking at the locale.
    return name.trimmed()
        .normalized(QString::NormalizationForm_KC)
        .toLower()
        .normalized(QString::NormalizationForm_C);
}

// As an example, " #a3f " is trimmed, loses its "#", becomes "A3F", is doubled to "AA33FF" and
// returned as "#AA33FF". Only one "#" is taken off, so "##a3f" fails at the second one. An empty
// text passes the digit loop and fails the length test.
QString normalizeTagColor(const QString &color)
{
    QString digits = color.trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        // Tested against ASCII ranges because Unicode has further digits and letters that are not
        // hexadecimal digits of a colour.
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return {};
    }
    digits = digits.toUpper();
    if (digits.size() == 3) {
        QString doubled;
        for (const QChar c : digits)
            doubled += QString(2, c);
        digits = doubled;
    }
    if (digits.size() != 6)
        return {};
    return QLatin1Char('#') + digits;
}

// Counts the tag itself and then each ancestor: for a tag two levels below a top-level one it goes
// 1, 2, 3 and stops at the empty parent. On a longer chain it gives up at 17, which still compares
// as greater than maxTagDepth.
int tagDepth(const Library &library, const QString &tagId)
{
    if (tagId.isEmpty())
        return 0;
    int count = 0;
    QString current = tagId;
    QSet<QString> visited;
    while (!visited.contains(current) && count <= maxTagDepth) {
        visited.insert(current);
        ++count;
        current = parentOf(library.database(), current);
        if (current.isEmpty())
            break;
    }
    return count;
}

// The default notebook comes first. The id settles ties between names that differ only in case, so
// the order is the same on each call.
QList<Notebook> Library::notebooks() const
{
    QList<Notebook> list;
    for (const auto &row :
         queryRows(m_connection,
                   notebookSelect + QStringLiteral(" ORDER BY is_default DESC, name COLLATE NOCASE, id")))
        list.append(readNotebook(row));
    return list;
}

Notebook Library::createNotebook(const QString &name, const QString &stackId)
{
    const QString trimmed = checkedName(name, "A notebook needs a name.");
    const QString time = now();
    Notebook notebook{ids::newId(), trimmed, stackId, false, time, time};
    // The returned record is built from the same values that are bound here and is not read back,
    // so a column added to one has to be added to the other.
    execute(m_connection,
            QStringLiteral("INSERT INTO notebooks (id, name, stack_id, is_default, created_at, updated_at) "
                           "VALUES (?, ?, ?, 0, ?, ?)"),
            {notebook.id, notebook.name, nullWhenEmpty(stackId), time, time});
    return notebook;
}

Notebook Library::renameNotebook(const QString &notebookId, const QString &name)
{
    const QString trimmed = checkedName(name, "A notebook needs a name.");
    // No affected row means no such id. Renaming to the name it already has still matches the row,
    // so that succeeds and moves updated_at.
    if (execute(m_connection, QStringLiteral("UPDATE notebooks SET name = ?, updated_at = ? WHERE id = ?"),
                {trimmed, now(), notebookId}) == 0)
        noSuchNotebook();
    for (const Notebook &notebook : notebooks())
        if (notebook.id == notebookId)
            return notebook;
    noSuchNotebook();
}

// An empty stackId takes the notebook out of its stack. A stack that is named must exist, and that
// test shares the transaction with the update.
Notebook Library::setNotebookStack(const QString &notebookId, const QString &stackId)
{
    return transaction([&] {
        if (!stackId.isEmpty() && !rowExists(QStringLiteral("stacks"), stackId))
            noSuchStack();
        if (execute(m_connection,
                    QStringLiteral("UPDATE notebooks SET stack_id = ?, updated_at = ? WHERE id = ?"),
                    {nullWhenEmpty(stackId), now(), notebookId}) == 0)
            noSuchNotebook();
        for (const Notebook &notebook : notebooks())
            if (notebook.id == notebookId)
                return notebook;
        noSuchNotebook();
    });
}

// Trashes the notebook's live notes, moves all its notes to the default notebook, then deletes the
// notebook; returns how many notes were trashed. With 3 live and 2 trashed notes and 3 expected, 3
// are trashed, 5 are moved and 3 is returned; with 2 expected it throws before anything is
// written.
int Library::deleteNotebook(const QString &notebookId, int expectedLiveNotes)
{
    return transaction([&] {
        const QVariant isDefault = queryValue(
            m_connection, QStringLiteral("SELECT is_default FROM notebooks WHERE id = ?"), {notebookId});
        // An invalid value means there is no row, whereas an ordinary notebook gives a valid 0.
        if (!isDefault.isValid())
            noSuchNotebook();
        if (isDefault.toInt() == 1)
            throw StoreError(StoreError::defaultNotebookStays, QStringLiteral("The default notebook stays."));
        const QString defaultId = defaultNotebookId();

        const auto notes = queryRows(
            m_connection,
            QStringLiteral("SELECT id, deleted_at IS NULL FROM notes WHERE notebook_id = ? ORDER BY seq"),
            {notebookId});
        int live = 0;
        for (const auto &row : notes)
            live += row[1].toInt() == 1 ? 1 : 0;
        // The user confirmed a number of notes; a note added or trashed since then must not be
        // swept away (or kept back) without being asked again.
        if (live != expectedLiveNotes)
            throw StoreError(StoreError::changedMeanwhile,
                             QStringLiteral("The notebook's notes changed meanwhile."));

        for (const auto &row : notes) {
            const QString noteId = row[0].toString();
            // Trashed exactly as the Trash command does, so its tasks go with it.
            if (row[1].toInt() == 1)
                trashNote(noteId);
            // Notes already in the Trash move as well: restoreNote leaves notebook_id alone, so a
            // note restored later would otherwise still point to the deleted notebook. A live note
            // gains two revisions here, one from trashNote and one from the move.
            execute(
                m_connection,
                QStringLiteral("UPDATE notes SET notebook_id = ?, updated_at = ?, revision = revision + 1 "
                               "WHERE id = ?"),
                {defaultId, now(), noteId});
        }
        execute(m_connection,
                QStringLiteral("DELETE FROM shortcuts WHERE entity_type = 'notebook' AND entity_id = ?"),
                {notebookId});
        execute(m_connection, QStringLiteral("DELETE FROM notebooks WHERE id = ?"), {notebookId});
        return live;
    });
}

// Leaves out notes in the Trash, so it counts the same notes that deleteNotebook compares with
// expectedLiveNotes.
int Library::notebookNoteCount(const QString &notebookId) const
{
    return queryValue(
               m_connection,
               QStringLiteral("SELECT count(*) FROM notes WHERE notebook_id = ? AND deleted_at IS NULL"),
               {notebookId})
        .toInt();
}

QList<Stack> Library::stacks() const
{
    QList<Stack> list;
    for (const auto &row :
         queryRows(m_connection, stackSelect + QStringLiteral(" ORDER BY name COLLATE NOCASE, id")))
        list.append(readStack(row));
    return list;
}

Stack Library::createStack(const QString &name)
{
    const QString trimmed = checkedName(name, "A stack needs a name.");
    const QString time = now();
    Stack stack{ids::newId(), trimmed, time, time};
    execute(m_connection,
            QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES (?, ?, ?, ?)"),
            {stack.id, stack.name, time, time});
    return stack;
}

Stack Library::renameStack(const QString &stackId, const QString &name)
{
    const QString trimmed = checkedName(name, "A stack needs a name.");
    // Works as renameNotebook does: the number of changed rows tells whether the stack exists, and
    // the record is then read back from the table.
    if (execute(m_connection, QStringLiteral("UPDATE stacks SET name = ?, updated_at = ? WHERE id = ?"),
                {trimmed, now(), stackId}) == 0)
        noSuchStack();
    for (const Stack &stack : stacks())
        if (stack.id == stackId)
            return stack;
    noSuchStack();
}

// The notebooks in the stack survive. They are released before the stack row goes, and their
// updated_at moves because their own record has changed.
void Library::deleteStack(const QString &stackId)
{
    transaction([&] {
        if (!rowExists(QStringLiteral("stacks"), stackId))
            noSuchStack();
        execute(m_connection,
                QStringLiteral("UPDATE notebooks SET stack_id = NULL, updated_at = ? WHERE stack_id = ?"),
                {now(), stackId});
        execute(m_connection,
                QStringLiteral("DELETE FROM shortcuts WHERE entity_type = 'stack' AND entity_id = ?"),
                {stackId});
        execute(m_connection, QStringLiteral("DELETE FROM stacks WHERE id = ?"), {stackId});
    });
}

// A flat list sorted by name; the tree is only in each tag's parentId, and a child may come before
// its parent.
QList<Tag> Library::tags() const
{
    QList<Tag> list;
    for (const auto &row :
         queryRows(m_connection, tagSelect + QStringLiteral(" ORDER BY name COLLATE NOCASE, id")))
        list.append(readTag(row));
    return list;
}

Tag Library::createTag(const QString &name, const QString &parentId)
{
    const QString checked = checkTagName(name);
    return transaction([&] {
        if (!parentId.isEmpty()) {
            if (!queryValue(m_connection, QStringLiteral("SELECT 1 FROM tags WHERE id = ?"), {parentId})
                     .isValid())
                noSuchTag();
            // The new tag would sit one level below its parent: a parent at depth 15 gives 16 and
            // passes, one at 16 gives 17 and is refused.
            if (tagDepth(*this, parentId) + 1 > maxTagDepth)
                tooDeep();
        }
        // The key is looked up among all tags, whatever their parent, so the same name can't be
        // used again in another branch.
        const QString key = tagNameKey(checked);
        if (queryValue(m_connection, QStringLiteral("SELECT id FROM tags WHERE name_key = ?"), {key})
                .isValid())
            throw StoreError(StoreError::alreadyExists,
                             QStringLiteral("There's already a tag with that name."));
        const QString time = now();
        Tag tag{ids::newId(), checked, parentId, QString()};
        execute(m_connection,
                QStringLiteral("INSERT INTO tags (id, name, name_key, parent_id, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?)"),
                {tag.id, tag.name, key, nullWhenEmpty(parentId), time, time});
        return tag;
    });
}

// Finds the tag with this name or makes one at the top level. A tag that is found comes back with
// its stored spelling, parent and colour. createTag opens its own transaction inside this one, so
// the search and the insert belong together.
Tag Library::tagNamed(const QString &name)
{
    const QString checked = checkTagName(name);
    return transaction([&] {
        // Matched by the key of each stored name rather than the key column, so a tag finds its
        // name even in a library whose keys were written by an older rule.
        const QString key = tagNameKey(checked);
        for (const Tag &tag : tags())
            if (tagNameKey(tag.name) == key)
                return tag;
        return createTag(checked, QString());
    });
}

Tag Library::renameTag(const QString &tagId, const QString &name)
{
    const QString checked = checkTagName(name);
    return transaction([&] {
        const QString key = tagNameKey(checked);
        const QVariant holder =
            queryValue(m_connection, QStringLiteral("SELECT id FROM tags WHERE name_key = ?"), {key});
        if (holder.isValid() && holder.toString() != tagId)
            throw StoreError(StoreError::alreadyExists,
                             QStringLiteral("There's already a tag with that name."));
        if (execute(m_connection,
                    QStringLiteral("UPDATE tags SET name = ?, name_key = ?, updated_at = ? WHERE id = ?"),
                    {checked, key, now(), tagId}) == 0)
            noSuchTag();
        // The search rows carry tag names, so every note with this tag is found by the new one.
        for (const QString &noteId : noteIdsOfTag(m_connection, tagId))
            reindexNote(noteId);
        return existingTag(m_connection, tagId);
    });
}

Tag Library::moveTag(const QString &tagId, const QString &parentId)
{
    return transaction([&] {
        if (!rowExists(QStringLiteral("tags"), tagId))
            noSuchTag();
        if (!parentId.isEmpty()) {
            if (!rowExists(QStringLiteral("tags"), parentId))
                noSuchTag();
            // The walk starts at the new parent itself, so putting a tag directly under itself is
            // caught in the first step, and putting it under one of its descendants when the walk
            // reaches it.
            QString current = parentId;
            int steps = 0;
            while (!current.isEmpty()) {
                if (current == tagId || ++steps > maxAncestorSteps)
                    throw StoreError(StoreError::tagNesting, QStringLiteral("A tag can't go inside itself."));
                current = parentOf(m_connection, current);
            }
            // The deepest tag of the moved subtree lands at the parent's depth plus the subtree's
            // height. Height 3 under a parent at depth 13 gives 16 and fits; under one at 14 it
            // gives 17 and is refused. A move to the top level skips this, as it makes nothing
            // deeper.
            if (subtreeHeight(m_connection, tagId) + tagDepth(*this, parentId) > maxTagDepth)
                tooDeep();
        }
        execute(m_connection, QStringLiteral("UPDATE tags SET parent_id = ?, updated_at = ? WHERE id = ?"),
                {nullWhenEmpty(parentId), now(), tagId});
        return existingTag(m_connection, tagId);
    });
}

Tag Library::setTagColor(const QString &tagId, const QString &color)
{
    QString normalized;
    // A blank text clears the colour, while one that isn't blank but can't be read as a colour is
    // refused. Both would look the same after normalizeTagColor, so the blank case is split off
    // first.
    if (!color.trimmed().isEmpty()) {
        normalized = normalizeTagColor(color);
        if (normalized.isEmpty())
            throw StoreError(StoreError::invalidInput, QStringLiteral("A tag color is #RRGGBB."));
    }
    return transaction([&] {
        Tag tag = existingTag(m_connection, tagId);
        // Setting the colour it already has writes nothing, so updated_at stays.
        if (tag.color == normalized)
            return tag;
        execute(m_connection, QStringLiteral("UPDATE tags SET color = ?, updated_at = ? WHERE id = ?"),
                {nullWhenEmpty(normalized), now(), tagId});
        tag.color = normalized;
        return tag;
    });
}

void Library::deleteTag(const QString &tagId)
{
    transaction([&] {
        // Queried as rows, not through parentOf, because a top-level tag and a missing one must be
        // told apart here.
        const auto parent =
            queryRows(m_connection, QStringLiteral("SELECT parent_id FROM tags WHERE id = ?"), {tagId});
        if (parent.empty())
            noSuchTag();
        const QString parentId = parent.front()[0].toString();
        // Collected while the tag still exists, since the reindexing at the end comes after its
        // row is gone.
        const QStringList noteIds = noteIdsOfTag(m_connection, tagId);
        // Finds the notes through note_tags, so it has to run before the tag is deleted. Losing a
        // tag is a change of the note, but its updated_at is left alone.
        execute(m_connection,
                QStringLiteral("UPDATE notes SET revision = revision + 1 WHERE id IN "
                               "(SELECT note_id FROM note_tags WHERE tag_id = ?)"),
                {tagId});
        // Children take the deleted tag's place, so nothing below it grows deeper.
        execute(m_connection,
                QStringLiteral("UPDATE tags SET parent_id = ?, updated_at = ? WHERE parent_id = ?"),
                {nullWhenEmpty(parentId), now(), tagId});
        execute(m_connection,
                QStringLiteral("DELETE FROM shortcuts WHERE entity_type = 'tag' AND entity_id = ?"), {tagId});
        execute(m_connection, QStringLiteral("DELETE FROM tags WHERE id = ?"), {tagId});
        // Done after the delete, so that the rebuilt search rows no longer carry the tag's name.
        for (const QString &noteId : noteIds)
            reindexNote(noteId);
    });
}

} // namespace velm::store
