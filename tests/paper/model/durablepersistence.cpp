/*
 * Keeps bases and journals in two SQLite tables and turns each false return from Qt's SQL classes
 * into a std::runtime_error. An object owns one named connection, opened in its constructor, and
 * the methods look it up by that name. Reads go through prepared() and run() directly, while
 * writes do the same inside inTransaction(), where an exception from either helper undoes what the
 * body had written. Documents are stored as compact JSON text and parsed again when a base is
 * loaded.
 */
#include "durablepersistence.h"

#include "document/json.h"
#include "document/parse.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace velm::testing::paperstores {

namespace {

// Numbers the connection names. Qt's addDatabase replaces a connection whose name is already in
// use, so two live objects must not share one.
QAtomicInt connections;

// Callers pass the error of the object that failed: the query for a statement, the database for
// opening, beginning or committing.
[[noreturn]] void fail(const QString &what, const QSqlError &error)
{
    throw std::runtime_error((what + QStringLiteral(": ") + error.text()).toStdString());
}

// Values must be bound before this call. Since it throws on a refused statement, code after it can
// rely on the statement having run.
void run(QSqlQuery &query, const QString &what)
{
    if (!query.exec())
        fail(what, query.lastError());
}

// Returns the statement with no values bound; callers bind them in the order of the question
// marks.
QSqlQuery prepared(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.prepare(sql))
        fail(QStringLiteral("prepare"), query.lastError());
    return query;
}

// Commits when the body returns, rolls back when it throws.
template <typename Body>
auto inTransaction(QSqlDatabase db, const QString &what, Body body)
{
    // Begun outside the try block, since a transaction that did not start leaves nothing to roll
    // back.
    if (!db.transaction())
        fail(what, db.lastError());
    try {
        // A void result cannot be held in a variable, so bodies without one take their own branch.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            if (!db.commit())
                fail(what, db.lastError());
        } else {
            // The result is held until the commit succeeds, so a caller never receives a value for
            // writes that were not kept.
            auto result = body();
            if (!db.commit())
                fail(what, db.lastError());
            return result;
        }
    } catch (...) {
        // A refused commit arrives here too, because fail() throws inside the try block. The
        // exception then goes on to the caller unchanged.
        db.rollback();
        throw;
    }
}

} // namespace

DurablePersistence::DurablePersistence(const QString &path)
    : m_connection(QStringLiteral("durable-paper-%1").arg(connections.fetchAndAddRelaxed(1)))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open())
        fail(QStringLiteral("open"), db.lastError());
    // In WAL mode, FULL makes SQLite sync the log at each commit. IF NOT EXISTS keeps the rows of
    // a file that is opened again, and the journal's key of note and seq is what lets
    // appendJournal() replace an entry.
    for (const char *sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                            "CREATE TABLE IF NOT EXISTS bases (note_id TEXT PRIMARY KEY, document TEXT NOT NULL,"
                            " revision INTEGER NOT NULL)",
                            "CREATE TABLE IF NOT EXISTS journal (note_id TEXT NOT NULL, seq INTEGER NOT NULL,"
                            " op TEXT NOT NULL, PRIMARY KEY (note_id, seq))"}) {
        QSqlQuery query(db);
        if (!query.exec(QString::fromLatin1(sql)))
            fail(QStringLiteral("lay out"), query.lastError());
    }
}

DurablePersistence::~DurablePersistence()
{
    // The handle is a temporary that is gone by the end of this statement. Qt requires that no
    // handle is still in use when removeDatabase runs. The false argument keeps the lookup from
    // opening a closed connection.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

// A second create for the same note breaks the primary key, so it throws and leaves the first base
// as it was.
void DurablePersistence::create(const QString &noteId, const velm::doc::Node &document)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    inTransaction(db, QStringLiteral("create"), [&] {
        QSqlQuery query = prepared(db, QStringLiteral("INSERT INTO bases VALUES (?, ?, 1)"));
        query.addBindValue(noteId);
        query.addBindValue(QString::fromUtf8(velm::json::compact(document.toJson())));
        run(query, QStringLiteral("create"));
    });
}

// Throws both when the note has no row and when its stored text is refused by the parser.
DurablePersistence::Base DurablePersistence::loadBase(const QString &noteId)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query = prepared(db, QStringLiteral("SELECT document, revision FROM bases WHERE note_id = ?"));
    query.addBindValue(noteId);
    run(query, QStringLiteral("loadBase"));
    if (!query.next())
        throw std::runtime_error("loadBase: no such note");
    auto parsed = velm::doc::parseBytes(query.value(0).toString().toUtf8());
    if (!parsed.document)
        throw std::runtime_error(("loadBase: " + parsed.error).toStdString());
    return {std::move(*parsed.document), query.value(1).toInt()};
}

// Entries come back in ascending seq, the order of replay, whatever order they were written in. A
// note without entries gives an empty vector.
std::vector<velm::paper::JournalEntry> DurablePersistence::journal(const QString &noteId)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query = prepared(db, QStringLiteral("SELECT seq, op FROM journal WHERE note_id = ? ORDER BY seq"));
    query.addBindValue(noteId);
    run(query, QStringLiteral("journal"));
    std::vector<velm::paper::JournalEntry> entries;
    while (query.next())
        entries.push_back({query.value(0).toLongLong(), query.value(1).toString()});
    return entries;
}

void DurablePersistence::appendJournal(const QString &noteId, const std::vector<velm::paper::JournalEntry> &entries)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    inTransaction(db, QStringLiteral("appendJournal"), [&] {
        // An entry whose seq is already stored for this note takes the old one's place instead of
        // failing on the key.
        QSqlQuery query = prepared(db, QStringLiteral("INSERT OR REPLACE INTO journal VALUES (?, ?, ?)"));
        for (const auto &entry : entries) {
            // The statement is prepared once and reused, so values are bound by position, each
            // pass overwriting those of the pass before.
            query.bindValue(0, noteId);
            query.bindValue(1, entry.seq);
            query.bindValue(2, entry.opJson);
            run(query, QStringLiteral("appendJournal"));
        }
    });
    // Runs outside the transaction, so an exception from the hook cannot take the entries back. It
    // is also called for an empty list.
    if (afterAppend)
        afterAppend(entries);
}

DurablePersistence::SaveOutcome DurablePersistence::saveBase(const QString &noteId, const velm::doc::Node &document,
                                                             int baseRevision, std::optional<qint64> journalUpTo)
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString text = QString::fromUtf8(velm::json::compact(document.toJson()));
    return inTransaction(db, QStringLiteral("saveBase"), [&] {
        // An UPDATE that matches no row still succeeds in SQL, so this read is what catches an
        // unknown note.
        QSqlQuery read = prepared(db, QStringLiteral("SELECT revision FROM bases WHERE note_id = ?"));
        read.addBindValue(noteId);
        run(read, QStringLiteral("saveBase"));
        if (!read.next())
            throw std::runtime_error("saveBase: no such note");
        // The new revision passes both the stored and the caller's: stored 4 with base 6 gives 7,
        // and so does stored 6 with base 4.
        const int revision = std::max(read.value(0).toInt(), baseRevision) + 1;
        QSqlQuery write = prepared(db, QStringLiteral("UPDATE bases SET document = ?, revision = ? WHERE note_id = ?"));
        write.addBindValue(text);
        write.addBindValue(revision);
        write.addBindValue(noteId);
        run(write, QStringLiteral("saveBase"));
        // The limit is inclusive: with entries 1 to 5 and a limit of 3, entries 4 and 5 stay.
        // Without a limit the journal is left whole.
        if (journalUpTo) {
            QSqlQuery cut = prepared(db, QStringLiteral("DELETE FROM journal WHERE note_id = ? AND seq <= ?"));
            cut.addBindValue(noteId);
            cut.addBindValue(*journalUpTo);
            run(cut, QStringLiteral("saveBase"));
        }
        SaveOutcome outcome;
        outcome.revision = revision;
        return outcome;
    });
}

} // namespace velm::testing::paperstores
