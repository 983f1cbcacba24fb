/*
 * Makes SQLite library files in older table forms and reads them through a connection apart from
 * the store's own. makeOlderLibrary has the store create a current library and close it, opens the
 * file through RawConnection, and lets undoSchemaSteps run the statements of the additions table
 * before it writes its rows. schemaOf turns what a file declares into a map that two files can be
 * compared by. SQL errors in RawConnection go to QTest::qFail, which records the failure and
 * returns, so a helper carries on with its next statement. startChildTest stands apart and only
 * reruns the test program.
 */
#include "libraryfixtures.h"

#include <QCoreApplication>

#include "store/core/library.h"
#include "store/core/schema.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <atomic>

namespace velm::testing {

namespace {

// Qt keeps connections in one table for the whole process, and adding a name twice replaces the
// earlier connection. Counting up gives each RawConnection its own name: raw-test-1, raw-test-2
// and so on.
std::atomic<int> rawCounter{0};

// What each schema version added, newest first; undoing them from the current schema gives the
// older table forms (a column dropped from the end of its table reads as it did before).
struct Addition {
    // Undoing an entry leaves the form of the version before it: entry 31 leads back to 30.
    int version;
    // Run in the listed order, so triggers and views go before the tables they use. Each string is
    // one statement, because Qt's SQLite driver refuses several in one call; a trigger body with
    // its inner semicolons still counts as one.
    QStringList undo;
};

// Keep the entries in falling order of version, since undoSchemaSteps stops at the first one that
// is not above its target. An undo may also create things: entry 31 puts back the full-text table
// over resource_text with its triggers, and needs the closing 'rebuild' because a new
// external-content table starts with an empty index.
const Addition additions[] = {
    {31,
     {QStringLiteral("DROP TRIGGER resource_text_ai"),
      QStringLiteral("DROP TRIGGER resource_text_au"),
      QStringLiteral("DROP TRIGGER resource_text_ad"),
      QStringLiteral("DROP TABLE resource_fts"),
      QStringLiteral("DROP VIEW resource_text_piece_texts"),
      QStringLiteral("DROP TABLE resource_text_pieces"),
      QStringLiteral("DROP TABLE resource_text_retired"),
      QStringLiteral("DROP TABLE resource_text_index"),
      QStringLiteral("CREATE VIRTUAL TABLE resource_fts USING fts5(\n  text,\n  content='resource_text',\n  content_rowid='id',\n  tokenize='unicode61 remove_diacritics 2'\n)"),
      QStringLiteral("CREATE TRIGGER resource_text_ai AFTER INSERT ON resource_text BEGIN\n  INSERT INTO resource_fts (rowid, text) VALUES (new.id, new.text);\nEND"),
      QStringLiteral("CREATE TRIGGER resource_text_ad AFTER DELETE ON resource_text BEGIN\n  INSERT INTO resource_fts (resource_fts, rowid, text) VALUES ('delete', old.id, old.text);\nEND"),
      QStringLiteral("CREATE TRIGGER resource_text_au AFTER UPDATE ON resource_text BEGIN\n  INSERT INTO resource_fts (resource_fts, rowid, text) VALUES ('delete', old.id, old.text);\n  INSERT INTO resource_fts (rowid, text) VALUES (new.id, new.text);\nEND"),
      QStringLiteral("INSERT INTO resource_fts (resource_fts) VALUES ('rebuild')")}},
    {30,
     {QStringLiteral("DROP INDEX resources_id_key"), QStringLiteral("DROP INDEX resources_role_sha256"),
      QStringLiteral("DROP INDEX signature_images_resource"), QStringLiteral("DROP INDEX resources_sha256"),
      QStringLiteral("CREATE INDEX resources_sha256 ON resources(sha256)")}},
    {29,
     {QStringLiteral("CREATE VIRTUAL TABLE note_files_fts USING fts5(text, tokenize='unicode61 remove_diacritics "
                     "2')")}},
    {28,
     {QStringLiteral("DROP TRIGGER signature_images_document_insert"),
      QStringLiteral("DROP TRIGGER signature_images_document_update"),
      QStringLiteral("DROP TRIGGER signature_images_document_delete"),
      QStringLiteral("DROP TABLE signature_images")}},
    {27,
     {QStringLiteral("DROP TRIGGER reminder_delivery_changes_insert"),
      QStringLiteral("DROP TRIGGER reminder_delivery_changes_update"),
      QStringLiteral("DROP TRIGGER reminder_delivery_changes_delete"),
      QStringLiteral("DROP TABLE reminder_delivery_changes")}},
    {26, {QStringLiteral("DROP INDEX calendar_events_span"), QStringLiteral("DROP INDEX local_events_span")}},
    {25,
     {QStringLiteral("DROP TRIGGER block_checks_document_insert"),
      QStringLiteral("DROP TRIGGER block_checks_document_update"),
      QStringLiteral("DROP TRIGGER block_checks_task_blocks_delete"),
      QStringLiteral("DROP TRIGGER block_checks_task_blocks_update"),
      QStringLiteral("DROP TRIGGER block_checks_calendar_blocks_delete"),
      QStringLiteral("DROP TRIGGER block_checks_calendar_blocks_update"),
      QStringLiteral("DROP TABLE block_checks"), QStringLiteral("DROP INDEX reminder_deliveries_fire")}},
    {24, {QStringLiteral("ALTER TABLE notes DROP COLUMN location")}},
    {23,
     {QStringLiteral("DROP TABLE paper_journal"), QStringLiteral("ALTER TABLE notes DROP COLUMN body_kind")}},
    {22,
     {QStringLiteral("ALTER TABLE notes DROP COLUMN outside_base"), QStringLiteral("DROP TABLE sync_bases")}},
    {21, {QStringLiteral("DROP TABLE signatures"), QStringLiteral("ALTER TABLE resources DROP COLUMN role")}},
};

} // namespace

RawConnection::RawConnection(const QString &path, const QString &options)
    : m_name(QStringLiteral("raw-test-%1").arg(++rawCounter))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    // The driver reads the options while it opens the file, so they have to be set before open().
    m_db.setConnectOptions(options);
    if (!m_db.open())
        QTest::qFail(qPrintable(m_db.lastError().text()), __FILE__, __LINE__);
}

RawConnection::~RawConnection()
{
    m_db.close();
    // removeDatabase warns and breaks queries while a handle to the connection still exists, so
    // the member is emptied first. Copies of db() and queries made by a caller must be gone by
    // then too.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

// Returns the first column of the first row. A statement that gives no row returns an invalid
// QVariant just as a failed one does, but only the failure is recorded in the test.
QVariant RawConnection::value(const QString &sql, const QVariantList &values)
{
    QSqlQuery query(m_db);
    if (!query.prepare(sql)) {
        QTest::qFail(qPrintable(query.lastError().text() + QStringLiteral(" in: ") + sql), __FILE__,
                     __LINE__);
        return {};
    }
    // Values fill the ? marks from left to right, and an empty QVariant is bound as NULL.
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (!query.exec()) {
        QTest::qFail(qPrintable(query.lastError().text() + QStringLiteral(" in: ") + sql), __FILE__,
                     __LINE__);
        return {};
    }
    return query.next() ? query.value(0) : QVariant();
}

void RawConnection::run(const QString &sql, const QVariantList &values)
{
    value(sql, values);
}

QMap<QString, QString> schemaOf(RawConnection &connection)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Runs after the white space is reduced, so one optional space on either side is enough:
    // "CREATE TABLE t (a TEXT, b INT)" becomes "CREATE TABLE t(a TEXT,b INT)".
    static const QRegularExpression punctuation(QStringLiteral(" ?([(),]) ?"));
    QMap<QString, QString> schema;
    QSqlQuery query(connection.db());
    // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have NULL as their sql; they stay
    // in the map with an empty text.
    query.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_schema"));
    while (query.next()) {
        QString sql = query.value(2).toString();
        sql.replace(spaces, QStringLiteral(" "));
        sql.replace(punctuation, QStringLiteral("\\1"));
        // A key looks like "table notes". The map sorts by key, so the order in which things were
        // created makes no difference to a comparison.
        schema.insert(query.value(0).toString() + u' ' + query.value(1).toString(), sql.trimmed());
    }
    return schema;
}

// With version 24 the entries 31 down to 25 are undone and the loop stops at 24. With 20 it runs
// through the whole table, whose last entry is 21.
void undoSchemaSteps(RawConnection &raw, int version)
{
    for (const Addition &addition : additions) {
        if (addition.version <= version)
            break;
        for (const QString &statement : addition.undo)
            raw.run(statement);
    }
    raw.run(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

void makeOlderLibrary(const QString &path, int version)
{
    // 20 is the lowest version that can be reached, as the oldest entry undone is 21. QVERIFY
    // returns from this helper only; the calling test goes on.
    QVERIFY(version >= 20 && version < store::kSchemaVersion);
    // The current schema with its default notebook, then the later versions undone.
    store::Library::open(path).reset();
    RawConnection raw(path);
    // The drops and the new version number are committed together, so the file does not stop at a
    // form between two versions.
    QVERIFY(raw.db().transaction());
    undoSchemaSteps(raw, version);
    QVERIFY(raw.db().commit());

    // Rows written in the older table forms.
    const QString notebook =
        raw.value(QStringLiteral("SELECT id FROM notebooks WHERE is_default = 1")).toString();
    const QString time = QStringLiteral("2024-01-02T03:04:05.006Z");
    // Names only columns that remain after every undo step, so the same statement fits each target
    // version; location, body_kind and outside_base are left out for that reason.
    raw.run(QStringLiteral(
                "INSERT INTO notes (id, notebook_id, title, snippet, document_schema_version, created_at, "
                "updated_at) VALUES (?, ?, 'Older note', 'Older text', 19, ?, ?)"),
            {olderNoteId, notebook, time, time});
    raw.run(
        QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) VALUES (?, ?, ?)"),
        {olderNoteId, QStringLiteral("{\"type\":\"doc\"}"), time});
    raw.run(
        QStringLiteral(
            "INSERT INTO tags (id, name, name_key, created_at, updated_at) VALUES (?, 'Old', 'old', ?, ?)"),
        {olderTagId, time, time});
    raw.run(QStringLiteral("INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)"),
            {olderNoteId, olderTagId});
    // Only the row is written here, with no file content beside it. The 64 letters have the length
    // of a SHA-256 in hex.
    raw.run(
        QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, created_at) "
                       "VALUES (?, ?, 'a.txt', 'text/plain', 3, 'file', ?)"),
        {olderResourceId, QString(64, u'a'), time});
}

void startChildTest(QProcess &child, const char *variable, const QString &path)
{
    // setProcessEnvironment replaces the whole environment, so the child's starts as a copy of
    // this process's and gains one variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // start() returns without waiting for the child. Its standard output is not forwarded, so the
    // caller can read it from the process object.
    child.start(QCoreApplication::applicationFilePath(), {});
}

} // namespace velm::testing
