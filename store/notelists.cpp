// Reading notes: whole notes, list rows by scope, query and sort, and backlinks.

#include "store/library.h"
#include "store/notes.h"
#include "store/preparation.h"
#include "store/querylanguage.h"
#include "store/statements.h"
#include "store/storeerror.h"

#include "document/json.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace velm::store {

// readNoteSummary and readNatively read these columns by position, 0 for the id up to 10 for the
// tag ids, so a change of order or number has to be made in all three places. The statement must
// call the notes table n. For a note without tags the subselect gives NULL.
const QString noteSummaryColumns = QStringLiteral(
    "n.id, n.title, n.snippet, n.notebook_id, n.created_at, n.updated_at, n.deleted_at, n.is_pinned, "
    "n.cover_resource_id, n.body_kind, (SELECT group_concat(nt.tag_id) FROM note_tags nt WHERE nt.note_id = "
    "n.id) "
    "AS tag_ids");

namespace {

const QString noSuchNote = QStringLiteral("No such note.");

// Pairs a piece of SQL with its values, which must stand in the order of the question marks in the
// text.
CompiledQuery condition(const char *sql, QList<QVariant> values = {})
{
    return {QString::fromLatin1(sql), std::move(values)};
}

} // namespace

// Reads the current row of a query that selected noteSummaryColumns. NULL columns become empty
// texts, so an empty deletedAt means that the note isn't in the trash.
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
    summary.pinned = query.value(7).toLongLong() == 1;
    summary.coverResourceId = query.value(8).toString();
    // Whatever isn't exactly "paper", NULL included, counts as text, so bodyKind has just these
    // two values.
    summary.bodyKind =
        query.value(9).toString() == u"paper" ? QStringLiteral("paper") : QStringLiteral("text");
    const QString tags = query.value(10).toString();
    if (!tags.isEmpty()) {
        // SQLite promises no order for group_concat here, so the ids are sorted to give the same
        // list each time: "b,a" becomes a, b.
        summary.tagIds = tags.split(u',', Qt::SkipEmptyParts);
        summary.tagIds.sort(Qt::CaseSensitive);
    }
    return summary;
}

namespace {

// Gives null when there is no driver or its handle can't be a pointer; readNatively then leaves
// the work to Qt.
sqlite3 *nativeHandle(const QSqlDatabase &db)
{
    // Both the plugin driver and the working-copy driver hand out the connection pointer itself.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || handle.metaType().sizeOf() != int(sizeof(void *)))
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

QString columnString(sqlite3_stmt *statement, int column)
{
    // The order matters: fetching the text may convert the value, and sqlite3_column_bytes then
    // gives the length of the converted text.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    if (!text)
        return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
}

// Binds by position and stops at the first value it can't bind. The statement may then be partly
// bound, so the caller must drop it.
bool bindNative(sqlite3_stmt *statement, const QList<QVariant> &values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        const int index = i + 1;
        int rc = SQLITE_OK;
        switch (value.metaType().id()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(statement, index);
            break;
        case QMetaType::QString: {
            // A null text binds '' as every other statement of the store does.
            const QByteArray utf8 = value.toString().toUtf8();
            // The bytes live only inside this case, so SQLite is told to take its own copy.
            rc = sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            rc = sqlite3_bind_int64(statement, index, value.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        default:
            // Byte arrays and unsigned 64-bit numbers, for example, end here and send the whole
            // statement through Qt.
            return false; // anything rarer goes the general way
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

// The list statement read straight from SQLite: the rows are the same as through QSqlQuery, without
// the driver's per-value variants and UTF-16 copies made inside SQLite. Nothing when this path
// can't be taken or the statement fails; the caller then runs it through Qt, which also gives a
// failure its usual text.
std::optional<QList<NoteSummary>> readNatively(const QSqlDatabase &db, const QString &sql,
                                               const QList<QVariant> &values)
{
    sqlite3 *connection = nativeHandle(db);
    if (!connection)
        return std::nullopt;
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    // Text without any SQL prepares successfully but leaves the statement null, so both are
    // tested.
    if (sqlite3_prepare_v2(connection, text.constData(), int(text.size()), &statement, nullptr) !=
            SQLITE_OK ||
        !statement) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    // Only a reading statement may skip the driver, which guards the working copy's writes.
    if (!sqlite3_stmt_readonly(statement) || !bindNative(statement, values)) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    QList<NoteSummary> summaries;
    int rc;
    // The loop ends on anything but a row, and rc keeps the reason: SQLITE_DONE for the end,
    // another code for a failure.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        NoteSummary &summary = summaries.emplaceBack();
        summary.id = columnString(statement, 0);
        summary.title = columnString(statement, 1);
        summary.snippet = columnString(statement, 2);
        summary.notebookId = columnString(statement, 3);
        summary.createdAt = columnString(statement, 4);
        summary.updatedAt = columnString(statement, 5);
        summary.deletedAt = columnString(statement, 6);
        summary.pinned =
            sqlite3_column_type(statement, 7) != SQLITE_NULL && sqlite3_column_int64(statement, 7) == 1;
        summary.coverResourceId = columnString(statement, 8);
        const auto *kind = reinterpret_cast<const char *>(sqlite3_column_text(statement, 9));
        // The null test comes first because a NULL column gives no text to compare. This must give
        // the same result as readNoteSummary.
        summary.bodyKind =
            kind && qstrcmp(kind, "paper") == 0 ? QStringLiteral("paper") : QStringLiteral("text");
        const QString tags = columnString(statement, 10);
        if (!tags.isEmpty()) {
            summary.tagIds = tags.split(u',', Qt::SkipEmptyParts);
            summary.tagIds.sort(Qt::CaseSensitive);
        }
    }
    sqlite3_finalize(statement);
    // After a failure halfway the rows read so far are dropped, so the caller never takes a
    // partial list for a whole one; it runs the statement again from the start.
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return summaries;
}

} // namespace

// Both where and order become part of the SQL text, so anything a user typed has to come in
// through values. They may refer to the table as n.
QList<NoteSummary> Library::noteSummaries(const QString &where, const QList<QVariant> &values,
                                          const QString &order) const
{
    const QString sql = QStringLiteral("SELECT ") + noteSummaryColumns +
                        QStringLiteral(" FROM notes n WHERE ") + where + QStringLiteral(" ORDER BY ") + order;
    // An empty list is still a result and is returned here; only a missing one leads to the
    // general path below.
    if (auto summaries = readNatively(m_connection, sql, values))
        return std::move(*summaries);

    QSqlQuery query = runStatement(m_connection, sql, values);
    QList<NoteSummary> summaries;
    while (query.next())
        summaries.append(readNoteSummary(query));
    return summaries;
}

// The condition looks at the id alone, so a note in the trash is found too.
NoteSummary Library::noteSummary(const QString &noteId) const
{
    const auto rows = noteSummaries(QStringLiteral("n.id = ?"), {noteId}, QStringLiteral("n.id"));
    if (rows.isEmpty())
        throw StoreError(StoreError::notFound, noSuchNote);
    return rows.first();
}

Note Library::note(const QString &noteId) const
{
    // The summary is read first, so an unknown id is refused before the document is looked for.
    Note note;
    note.summary = noteSummary(noteId);

    const QVariant json = queryValue(
        m_connection, QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {noteId});
    // A note row without a document row is reported in the same way as a missing note.
    if (!json.isValid())
        throw StoreError(StoreError::notFound, noSuchNote);
    // A document that is there but can't be turned into a note's document gets its own code, so
    // callers can tell damage from absence.
    auto prepared = documentFromJson(json.toString().toUtf8());
    if (!prepared)
        throw StoreError(StoreError::invalidContent, QStringLiteral("This note's document can't be read."));
    note.document = std::move(prepared->document);

    note.revision =
        queryValue(m_connection, QStringLiteral("SELECT revision FROM notes WHERE id = ?"), {noteId})
            .toLongLong();
    note.outsideVersion =
        queryValue(m_connection, QStringLiteral("SELECT outside_version FROM notes WHERE id = ?"), {noteId})
            .toInt();

    const QString location =
        queryValue(m_connection, QStringLiteral("SELECT location FROM notes WHERE id = ?"), {noteId})
            .toString();
    // The location stays JSON null unless the column holds a JSON object: NULL, empty text, broken
    // JSON and an array such as [1] all leave it so, and the note still opens.
    note.location = QJsonValue(QJsonValue::Null);
    if (!location.isEmpty()) {
        const auto value = velm::json::parse(location.toUtf8(), 192);
        if (value && value->isObject())
            note.location = *value;
    }
    return note;
}

// Turns a scope into a condition on n. Each one except the trash asks for notes that aren't
// deleted. The context comes as a function because only a saved search needs it, and building it
// reads three tables.
CompiledQuery Library::scopeCondition(const Scope &scope, const std::function<QueryContext()> &context) const
{
    switch (scope.kind) {
    case Scope::Kind::all:
        return condition("n.deleted_at IS NULL");
    case Scope::Kind::notebook:
        return condition("n.deleted_at IS NULL AND n.notebook_id = ?", {scope.id});
    case Scope::Kind::stack:
        // A stack holds notebooks rather than notes, so the notes are found through the notebooks
        // that name it.
        return condition(
            "n.deleted_at IS NULL AND n.notebook_id IN (SELECT id FROM notebooks WHERE stack_id = ?)",
            {scope.id});
    case Scope::Kind::tag:
        // Takes in the tag and everything below it: with B under A and C under B, scope A also
        // finds notes tagged only C. UNION drops ids already found, so the recursion ends even if
        // parents form a circle. EXISTS gives a note once however many of the tags it has.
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
        // A saved search that isn't there matches nothing, whereas one whose text gives no query
        // tree falls back to all notes outside the trash.
        if (!text.isValid())
            return condition("0");
        const auto tree = parseQuery(text.toString());
        if (!tree)
            return condition("n.deleted_at IS NULL");
        CompiledQuery compiled = compileQuery(*tree, context());
        // The added text holds no question mark, so the compiled values still fit their places.
        compiled.sql.prepend(QStringLiteral("n.deleted_at IS NULL AND "));
        return compiled;
    }
    case Scope::Kind::trash:
        return condition("n.deleted_at IS NOT NULL");
    }
    // Reached only by a kind outside the cases above; it selects no notes.
    return condition("0");
}

QList<NoteSummary> Library::notes(const Scope &scope, const QString &queryText, NoteSort sort,
                                  bool ascending) const
{
    // The scope and the query text may both need the context. It is built at first use and then
    // kept, so one call reads those tables at most once, and not at all when neither needs it.
    std::optional<QueryContext> cached;
    const auto context = [&]() -> QueryContext {
        if (!cached)
            cached = queryContext();
        return *cached;
    };

    CompiledQuery where = scopeCondition(scope, context);
    if (const auto tree = parseQuery(queryText)) {
        // The query's values are appended after the scope's because its SQL follows the scope's.
        // Notebook scope "nb1" with a query value "x" binds nb1 first, then x.
        CompiledQuery compiled = compileQuery(*tree, context());
        where.sql += QStringLiteral(" AND ") + compiled.sql;
        where.values += compiled.values;
    }

    QString column;
    switch (sort) {
    case NoteSort::created:
        column = QStringLiteral("n.created_at");
        break;
    case NoteSort::title:
        // NOCASE ignores case for ASCII letters only, so "apple" and "Apple" sort together but "É"
        // and "é" don't.
        column = QStringLiteral("n.title COLLATE NOCASE");
        break;
    default:
        column = QStringLiteral("n.updated_at");
        break;
    }
    const QString direction = ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC");
    // Pinned notes come first in both directions. The id settles ties, so notes with equal times
    // or titles keep a fixed order, and it follows the direction so that ascending is the exact
    // reverse within each group.
    const QString order =
        QStringLiteral("n.is_pinned DESC, ") + column + direction + QStringLiteral(", n.id") + direction;
    return noteSummaries(where.sql, where.values, order);
}

QList<NoteSummary> Library::scopeNotes(const Scope &scope) const
{
    return notes(scope, QString(), NoteSort::updated, false);
}

QList<NoteSummary> Library::backlinks(const QString &noteId) const
{
    // The id is bound twice: once as the link's target and once to leave out a note that links to
    // itself. IN gives a source one row even if it links several times, and sources in the trash
    // are left out.
    return noteSummaries(
        QStringLiteral("n.deleted_at IS NULL AND n.id IN (SELECT source_id FROM note_links WHERE "
                       "target_id = ?) AND n.id <> ?"),
        {noteId, noteId}, QStringLiteral("n.updated_at DESC, n.id"));
}

// Collects the names and parents that compileQuery works with. The lists are ordered, default
// notebook first and then by name with the id for ties, so the same data always gives the same
// sequence.
QueryContext Library::queryContext() const
{
    QueryContext context;
    // Takes the id and name from columns 0 and 1; a negative parentColumn stands for no parent.
    auto entry = [](const QList<QVariant> &row, int parentColumn) {
        return QueryContext::Entry{row.at(0).toString(), row.at(1).toString(),
                                   parentColumn < 0 ? QString() : row.at(parentColumn).toString()};
    };
    // Column 3 is stack_id, so a notebook's parent is its stack; changing the selected columns
    // means changing this index.
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT id, name, is_default, stack_id, created_at, "
                                                "updated_at FROM notebooks ORDER BY is_default "
                                                "DESC, name COLLATE NOCASE, id")))
        context.notebooks.append(entry(row, 3));
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT id, name, created_at, updated_at FROM "
                                                "stacks ORDER BY name COLLATE NOCASE, id")))
        context.stacks.append(entry(row, -1));
    // Here the parent is another tag, from parent_id in column 2.
    for (const auto &row :
         queryRows(m_connection, QStringLiteral("SELECT id, name, parent_id, color FROM tags ORDER "
                                                "BY name COLLATE NOCASE, id")))
        context.tags.append(entry(row, 2));
    return context;
}

} // namespace velm::store
