// Reading notes: whole notes, list rows by scope, query and sort, and backlinks.

#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/notes/notepages.h"
#include "store/notes/notes.h"
#include "store/notes/preparation.h"
#include "store/search/querylanguage.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"

#include "document/json.h"
#include "document/parse.h"

#include <QSqlQuery>

#include <algorithm>
#include <optional>

namespace velm::store {

// Turns scopes, query texts and sort choices into SQL over notes and reads the result into
// NoteSummary and Note values. A list starts in listQuery, which joins the scope's condition with
// the compiled query and adds an order. Library::notes reads that list whole through
// noteSummaries, while noteOrder and noteSummariesAt read the same list as row numbers first and
// summaries later. Tag ids come from a subquery on the QSqlQuery path and from attachTags on the
// NativeRows path, and both end up sorted. Columns are read by position, so the column texts and
// their readers must change together.
const QString noteSummaryColumns = QStringLiteral(
    "n.id, n.title, n.snippet, n.notebook_id, n.created_at, n.updated_at, n.deleted_at, n.is_pinned, "
    "n.cover_resource_id, n.body_kind, (SELECT group_concat(nt.tag_id) FROM note_tags nt WHERE nt.note_id = "
    "n.id) "
    "AS tag_ids");

namespace {


// The values must stand in the order of the ? marks in sql, because they are bound by position.
CompiledQuery condition(const char *sql, QList<QVariant> values = {})
{
    return {QString::fromLatin1(sql), std::move(values)};
}

} // namespace

// The indexes follow noteSummaryColumns. A column added in the middle of that text shifts the
// later ones here.
NoteSummary readNoteSummary(const QSqlQuery &query)
{
    NoteSummary summary;
    summary.id = query.value(0).toString();
    summary.title = query.value(1).toString();
    summary.snippet = query.value(2).toString();
    summary.notebookId = query.value(3).toString();
    summary.createdAt = query.value(4).toString();
    summary.updatedAt = query.value(5).toString();
    summary.deletedAt = query.value(6).toString();
    // A null column converts to 0 and so reads as not pinned.
    summary.pinned = query.value(7).toLongLong() == 1;
    summary.coverResourceId = query.value(8).toString();
    // Anything but "paper" becomes "text", so callers meet just these two kinds.
    summary.bodyKind =
        query.value(9).toString() == u"paper" ? QStringLiteral("paper") : QStringLiteral("text");
    // group_concat gives null for a note without tags, which reads as an empty text and leaves the
    // list empty. It promises no order, hence the sort: two summaries compare equal only when
    // their tag ids stand in the same order.
    const QString tags = query.value(10).toString();
    if (!tags.isEmpty()) {
        summary.tagIds = tags.split(u',', Qt::SkipEmptyParts);
        summary.tagIds.sort(Qt::CaseSensitive);
    }
    return summary;
}

namespace {

// The summary columns without the tag list, which is read apart from the rows: looked up once
// per row it costs more than the rest of a long list together.
const QString summaryColumnsWithoutTags = QStringLiteral(
    "n.id, n.title, n.snippet, n.notebook_id, n.created_at, n.updated_at, n.deleted_at, n.is_pinned, "
    "n.cover_resource_id, n.body_kind");

// Above this many rows one pass over every note-tag pair is cheaper than one look-up per row.
constexpr qsizetype kWholeTagPass = 1000;

// Texts that repeat across a long list (notebook and tag ids) are made once and shared, which
// spares a long list most of its allocations.
class SharedTexts {
public:
    // The same column bytes give the same shared QString. With 5000 notes in 3 notebooks, the
    // notebook ids are made into text 3 times and the other 4997 rows take a reference to one of
    // those.
    QString of(const NativeRows &row, int column)
    {
        const QByteArrayView bytes = row.bytes(column);
        // The look-up key borrows SQLite's bytes; only a new text is copied.
        const auto found = m_texts.constFind(QByteArray::fromRawData(bytes.data(), bytes.size()));
        if (found != m_texts.constEnd())
            return *found;
        const QString text = row.text(column);
        // The key is stored as a copy, because the borrowed bytes belong to the current row and
        // the table outlives it.
        m_texts.insert(bytes.toByteArray(), text);
        return text;
    }

private:
    QHash<QByteArray, QString> m_texts;
};

// Fills all but tagIds, which attachTags adds afterwards. The indexes follow
// summaryColumnsWithoutTags, and the pinned and body kind rules match readNoteSummary, so a note
// reads the same by either path.
void readSummaryColumns(const NativeRows &row, NoteSummary &summary, SharedTexts &shared)
{
    summary.id = row.text(0);
    summary.title = row.text(1);
    summary.snippet = row.text(2);
    summary.notebookId = shared.of(row, 3);
    summary.createdAt = row.text(4);
    summary.updatedAt = row.text(5);
    summary.deletedAt = row.text(6);
    summary.pinned = !row.isNull(7) && row.integer(7) == 1;
    summary.coverResourceId = row.text(8);
    summary.bodyKind = row.bytes(9) == "paper" ? QStringLiteral("paper") : QStringLiteral("text");
}

// Fills each summary's sorted tag ids from note_tags.
void attachTags(const QSqlDatabase &db, QList<NoteSummary> &summaries, SharedTexts &shared)
{
    if (summaries.isEmpty())
        return;
    if (summaries.size() < kWholeTagPass) {
        // Prepared once and rebound for each note, so the statement's text is compiled a single
        // time. No row is read before the first rebind.
        NativeRows tags(db, QStringLiteral("SELECT tag_id FROM note_tags WHERE note_id = ?"), {QString()});
        tags.require();
        for (NoteSummary &summary : summaries) {
            tags.rebind({summary.id});
            while (tags.next())
                summary.tagIds.append(shared.of(tags, 0));
            summary.tagIds.sort(Qt::CaseSensitive);
        }
        return;
    }

    // Maps a note id, as UTF-8 bytes, to its place in summaries. The pass below meets pairs of
    // notes outside the list too, and this is how they are told apart.
    QHash<QByteArray, qsizetype> rowOf;
    rowOf.reserve(summaries.size());
    for (qsizetype i = 0; i < summaries.size(); ++i)
        rowOf.insert(summaries.at(i).id.toUtf8(), i);
    // The order isn't needed for a correct result, as the tags are sorted at the end; it keeps the
    // look-ups down to one per note.
    NativeRows pairs(db, QStringLiteral("SELECT note_id, tag_id FROM note_tags ORDER BY note_id"));
    pairs.require();
    // The pairs come grouped by note, so a note's row is looked up once.
    QByteArray currentNote;
    // Points into summaries, so the list must not grow or shrink during the pass. It is null while
    // the pairs belong to a note outside the list, and those pairs are skipped.
    NoteSummary *current = nullptr;
    while (pairs.next()) {
        const QByteArrayView note = pairs.bytes(0);
        // The null test makes the first pair look its note up, even if its id is empty and would
        // compare equal to the unset currentNote. The id is copied because the view belongs to the
        // current row.
        if (currentNote.isNull() || note != currentNote) {
            currentNote = note.toByteArray();
            const auto found = rowOf.constFind(currentNote);
            current = found == rowOf.constEnd() ? nullptr : &summaries[*found];
        }
        if (current)
            current->tagIds.append(shared.of(pairs, 1));
    }
    for (NoteSummary &summary : summaries)
        if (summary.tagIds.size() > 1)
            summary.tagIds.sort(Qt::CaseSensitive);
}

} // namespace

// where and order go into the statement as they are, so a value to compare with belongs in values,
// bound to a ? mark. Both may use the alias n for notes.
QList<NoteSummary> Library::noteSummaries(const QString &where, const QList<QVariant> &values,
                                          const QString &order) const
{
    const QString tail =
        QStringLiteral(" FROM notes n WHERE ") + where + QStringLiteral(" ORDER BY ") + order;
    // The rows and their tags are read by separate statements, so the snapshot is opened before
    // the first and held until both are done.
    const ReadSnapshot snapshot(m_connection);
    NativeRows rows(m_connection, QStringLiteral("SELECT ") + summaryColumnsWithoutTags + tail, values);
    if (!rows.usable()) {
        // Rarer value types, and statements that fail to prepare, take Qt's path, which also
        // gives a failure its usual text.
        QSqlQuery query =
            runStatement(m_connection, QStringLiteral("SELECT ") + noteSummaryColumns + tail, values);
        // These rows were selected with the tag subquery in noteSummaryColumns, so this path
        // returns without attachTags; calling it would append each tag a second time.
        QList<NoteSummary> summaries;
        while (query.next())
            summaries.append(readNoteSummary(query));
        return summaries;
    }
    QList<NoteSummary> summaries;
    SharedTexts shared;
    // Each row is read straight into its place in the list, which spares a temporary summary and a
    // move.
    while (rows.next())
        readSummaryColumns(rows, summaries.emplaceBack(), shared);
    attachTags(m_connection, summaries, shared);
    return summaries;
}

// Asks for the id alone, so a note in the Trash is found too.
NoteSummary Library::noteSummary(const QString &noteId) const
{
    const auto rows = noteSummaries(QStringLiteral("n.id = ?"), {noteId}, QStringLiteral("n.id"));
    if (rows.isEmpty())
        throw StoreError(StoreError::notFound, noSuchNote);
    return rows.first();
}

// The summary is read first and already throws notFound for a missing note. The checks further
// down cover a note that has a row in notes but none in note_documents.
Note Library::note(const QString &noteId) const
{
    Note note;
    note.summary = noteSummary(noteId);

    // One statement for the rest, read straight from SQLite: a long Paper Note's document is
    // megabytes of text, and the driver's reading of it (to UTF-16, then back to UTF-8 for the
    // parser) cost a tenth of the open.
    NativeRows rows(m_connection,
                    QStringLiteral("SELECT d.document_json, n.revision, n.outside_version, n.location FROM "
                                   "note_documents d JOIN notes n ON n.id = d.note_id WHERE d.note_id = ?"),
                    {noteId});
    QByteArray json;
    QString location;
    if (rows.direct()) {
        if (!rows.next())
            throw StoreError(StoreError::notFound, noSuchNote);
        // The view borrows the current row's memory, so it is copied into json while the row still
        // stands.
        const QByteArrayView stored = rows.bytes(0);
        // Ill-formed bytes keep the driver's reading, replacement characters and all.
        if (stored.isValidUtf8())
            json = stored.toByteArray();
        else
            json = queryValue(m_connection,
                              QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {noteId})
                       .toString()
                       .toUtf8();
        note.revision = rows.integer(1);
        note.outsideVersion = int(rows.integer(2));
        location = rows.text(3);
        // Comes after the last column is read, because stored and the other columns belong to the
        // row that this ends.
        rows.finish();
    } else {
        const QVariant value = queryValue(
            m_connection, QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {noteId});
        if (!value.isValid())
            throw StoreError(StoreError::notFound, noSuchNote);
        json = value.toString().toUtf8();
        note.revision =
            queryValue(m_connection, QStringLiteral("SELECT revision FROM notes WHERE id = ?"), {noteId})
                .toLongLong();
        note.outsideVersion =
            queryValue(m_connection, QStringLiteral("SELECT outside_version FROM notes WHERE id = ?"), {noteId})
                .toInt();
        location =
            queryValue(m_connection, QStringLiteral("SELECT location FROM notes WHERE id = ?"), {noteId})
                .toString();
    }
    // Only the tree is wanted: preparing it as for a save (its compact text again, plain text,
    // headings, references) cost a long Paper Note as much as reading it.
    doc::ParseOptions options;
    options.pageReaders = 0;
    doc::ParseResult parsed = doc::parseBytes(json, options);
    if (!parsed.document)
        throw StoreError(StoreError::invalidContent, QStringLiteral("This note's document can't be read."));
    note.document = std::move(*parsed.document);

    // A location that doesn't parse, or that parses to something other than an object, leaves null
    // just as an empty column does. A bad location thus never keeps the note from opening.
    note.location = QJsonValue(QJsonValue::Null);
    if (!location.isEmpty()) {
        const auto value = velm::json::parse(location.toUtf8(), 192);
        if (value && value->isObject())
            note.location = *value;
    }
    return note;
}

// Leaves document at its default and location null, even when the note has a stored location. A
// caller that needs either one uses note(), or noteLocation() for the place alone.
Note Library::noteWithoutDocument(const QString &noteId) const
{
    Note note;
    note.summary = noteSummary(noteId);
    note.location = QJsonValue(QJsonValue::Null);
    QSqlQuery row =
        runStatement(m_connection, QStringLiteral("SELECT revision, outside_version FROM notes WHERE id = ?"), {noteId});
    if (!row.next())
        throw StoreError(StoreError::notFound, noSuchNote);
    note.revision = row.value(0).toLongLong();
    note.outsideVersion = row.value(1).toInt();
    return note;
}

// The conditions name the alias n, so the statement around them must select from notes n. They are
// chains of AND without an outer OR, which lets listQuery append more with AND. context is a
// function because reading the names takes three queries, and here just a saved search needs them.
CompiledQuery Library::scopeCondition(const Scope &scope, const std::function<QueryContext()> &context) const
{
    switch (scope.kind) {
    case Scope::Kind::all:
        return condition("n.deleted_at IS NULL");
    case Scope::Kind::notebook:
        return condition("n.deleted_at IS NULL AND n.notebook_id = ?", {scope.id});
    case Scope::Kind::stack:
        return condition(
            "n.deleted_at IS NULL AND n.notebook_id IN (SELECT id FROM notebooks WHERE stack_id = ?)",
            {scope.id});
    // Covers the tag and its descendants. With tags A > B > C and scope A, sub grows from A to B
    // to C, so a note tagged only C is listed. UNION drops ids already found, which ends the
    // recursion even if parents form a loop, and EXISTS lists a note once however many of the tags
    // it has.
    case Scope::Kind::tag:
        return condition(
            "n.deleted_at IS NULL AND EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id AND "
            "nt.tag_id IN (WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT t.id FROM tags t JOIN sub "
            "ON t.parent_id = sub.id) SELECT id FROM sub))",
            {scope.id});
    case Scope::Kind::untagged:
        return condition(
            "n.deleted_at IS NULL AND NOT EXISTS (SELECT 1 FROM note_tags nt WHERE nt.note_id = n.id)");
    case Scope::Kind::savedSearch: {
        const QVariant text = queryValue(
            m_connection, QStringLiteral("SELECT query FROM saved_searches WHERE id = ?"), {scope.id});
        // A saved search that isn't there lists nothing, while one whose text gives no tree lists
        // all notes outside the Trash.
        if (!text.isValid())
            return condition("0");
        const auto tree = parseQuery(text.toString());
        if (!tree)
            return condition("n.deleted_at IS NULL");
        CompiledQuery compiled = compileQuery(*tree, context());
        // Put in front, the Trash test adds no value, so the compiled values still match their ?
        // marks.
        compiled.sql.prepend(QStringLiteral("n.deleted_at IS NULL AND "));
        return compiled;
    }
    case Scope::Kind::trash:
        return condition("n.deleted_at IS NOT NULL");
    }
    // Reached when kind holds a number outside the enum, which a cast from an integer can produce.
    return condition("0");
}

namespace {

// The condition and order of a note list, shared by the whole read and the two-step one.
struct ListQuery {
    CompiledQuery where;
    QString order;
};

ListQuery listQuery(const Library &library, const Scope &scope, const QString &queryText, NoteSort sort,
                    bool ascending)
{
    // Filled on first use and shared by the scope and the typed query. A saved search combined
    // with a typed query reads the notebooks, stacks and tags once instead of twice, and a plain
    // scope with no query doesn't read them at all.
    std::optional<QueryContext> cached;
    const auto context = [&]() -> QueryContext {
        if (!cached)
            cached = library.queryContext();
        return *cached;
    };

    ListQuery list;
    list.where = library.scopeCondition(scope, context);
    // The query's text and its values are both appended after the scope's, which keeps marks and
    // values in step. For a notebook scope the first ? is the notebook id and the following ones
    // belong to the query.
    if (const auto tree = parseQuery(queryText)) {
        CompiledQuery compiled = compileQuery(*tree, context());
        list.where.sql += QStringLiteral(" AND ") + compiled.sql;
        list.where.values += compiled.values;
    }

    QString column;
    switch (sort) {
    case NoteSort::created:
        column = QStringLiteral("n.created_at");
        break;
    case NoteSort::title:
        column = QStringLiteral("n.title COLLATE NOCASE");
        break;
    // Takes NoteSort::updated and also numbers outside the enum.
    default:
        column = QStringLiteral("n.updated_at");
        break;
    }
    const QString direction = ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    // Pinned notes lead in both directions. The id settles ties, so notes with equal times or
    // titles have one fixed order, and noteOrder and notes can't disagree about it. Sorted by
    // title ascending this gives "n.is_pinned DESC, n.title COLLATE NOCASE ASC, n.id ASC".
    list.order =
        QStringLiteral("n.is_pinned DESC, ") + column + direction + QStringLiteral(", n.id") + direction;
    return list;
}

} // namespace

QList<NoteSummary> Library::notes(const Scope &scope, const QString &queryText, NoteSort sort,
                                  bool ascending) const
{
    const ListQuery list = listQuery(*this, scope, queryText, sort, ascending);
    return noteSummaries(list.where.sql, list.where.values, list.order);
}

// Builds its statement from the same listQuery as Library::notes, so a change to the scope, query
// or sort rules reaches both.
QList<qint64> noteOrder(const Library &library, const Scope &scope, const QString &queryText, NoteSort sort,
                        bool ascending, qsizetype limit)
{
    const QSqlDatabase &db = library.database();
    const ListQuery list = listQuery(library, scope, queryText, sort, ascending);
    QString sql = QStringLiteral("SELECT n.seq FROM notes n WHERE ") + list.where.sql +
                  QStringLiteral(" ORDER BY ") + list.order;
    // A negative limit means no limit, and 0 gives an empty list. The cut falls after the sort, so
    // the result is the start of the full order.
    if (limit >= 0)
        sql += QStringLiteral(" LIMIT ") + QString::number(limit);
    QList<qint64> order;
    NativeRows rows(db, sql, list.where.values);
    if (!rows.usable()) {
        QSqlQuery query = runStatement(db, sql, list.where.values);
        while (query.next())
            order.append(query.value(0).toLongLong());
        return order;
    }
    while (rows.next())
        order.append(rows.integer(0));
    return order;
}

// Expects distinct row numbers: slotOf keeps one place per number, so for a repeated one only the
// last place is filled.
QList<NoteSummary> noteSummariesAt(const Library &library, const QList<qint64> &rowNumbers)
{
    const QSqlDatabase &db = library.database();
    // Well under SQLite's limit on bound values.
    constexpr qsizetype kChunk = 500;
    QList<NoteSummary> summaries(rowNumbers.size());
    QHash<qint64, qsizetype> slotOf;
    slotOf.reserve(rowNumbers.size());
    // IN returns rows in no promised order, so each row finds its place here. For 7, 3, 9 the
    // table holds 7 at 0, 3 at 1 and 9 at 2, and the row numbered 3 goes to slot 1 whenever it
    // arrives.
    for (qsizetype i = 0; i < rowNumbers.size(); ++i)
        slotOf.insert(rowNumbers.at(i), i);

    // Held over all chunks and the tag pass, which are separate statements.
    const ReadSnapshot snapshot(db);
    SharedTexts shared;
    for (qsizetype start = 0; start < rowNumbers.size(); start += kChunk) {
        // The last chunk takes what is left: 1200 numbers are read as 500, 500 and 200.
        const qsizetype count = std::min(kChunk, rowNumbers.size() - start);
        QString marks;
        marks.reserve(count * 2);
        QList<QVariant> values;
        values.reserve(count);
        for (qsizetype i = 0; i < count; ++i) {
            marks += i ? QStringLiteral(",?") : QStringLiteral("?");
            values.append(rowNumbers.at(start + i));
        }
        // The row number comes last, so that the summary columns keep their places.
        NativeRows rows(db,
                        QStringLiteral("SELECT ") + summaryColumnsWithoutTags +
                            QStringLiteral(", n.seq FROM notes n WHERE n.seq IN (") + marks + u')',
                        values);
        rows.require();
        while (rows.next()) {
            // The ten summary columns take 0 to 9, so the row number is column 10. Adding a
            // summary column moves it.
            const qsizetype slot = slotOf.value(rows.integer(10), -1);
            if (slot >= 0)
                readSummaryColumns(rows, summaries[slot], shared);
        }
    }
    // Runs once after all chunks, so that it weighs the whole count against kWholeTagPass. A
    // single chunk of 500 would never reach the single pass.
    attachTags(db, summaries, shared);
    return summaries;
}

// Looks at the id alone, so a note in the Trash has a number too; whether it is in a list is for
// noteOrder to tell.
qint64 noteRowNumber(const Library &library, const QString &noteId)
{
    const QVariant seq =
        queryValue(library.database(), QStringLiteral("SELECT seq FROM notes WHERE id = ?"), {noteId});
    return seq.isValid() ? seq.toLongLong() : -1;
}

QList<NoteSummary> Library::scopeNotes(const Scope &scope) const
{
    return notes(scope, QString(), NoteSort::updated, false);
}

// A note that links here several times is listed once, because IN tests membership. The second
// noteId keeps a note that links to itself out of its own list. Pinned notes get no precedence
// here.
QList<NoteSummary> Library::backlinks(const QString &noteId) const
{
    return noteSummaries(
        QStringLiteral("n.deleted_at IS NULL AND n.id IN (SELECT source_id FROM note_links WHERE "
                       "target_id = ?) AND n.id <> ?"),
        {noteId, noteId}, QStringLiteral("n.updated_at DESC, n.id"));
}

QueryContext Library::queryContext() const
{
    QueryContext context;
    // parentColumn is a position in the caller's SELECT: the stack of a notebook is column 3 and
    // the parent of a tag is column 2. Stacks have no parent and pass -1, which gives an empty
    // text.
    auto entry = [](const QList<QVariant> &row, int parentColumn) {
        return QueryContext::Entry{row.at(0).toString(), row.at(1).toString(),
                                   parentColumn < 0 ? QString() : row.at(parentColumn).toString()};
    };
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT id, name, is_default, stack_id, created_at, "
                                                "updated_at FROM notebooks ORDER BY is_default "
                                                "DESC, name COLLATE NOCASE, id")))
        context.notebooks.append(entry(row, 3));
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT id, name, created_at, updated_at FROM "
                                                "stacks ORDER BY name COLLATE NOCASE, id")))
        context.stacks.append(entry(row, -1));
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT id, name, parent_id, color FROM tags ORDER "
                                                "BY name COLLATE NOCASE, id")))
        context.tags.append(entry(row, 2));
    return context;
}

} // namespace velm::store
