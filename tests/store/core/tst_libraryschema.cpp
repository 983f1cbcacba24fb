/*
 * Checks how a library file comes to hold the current SQLite schema: made fresh, brought forward
 * in steps from version 20 on, or turned away unchanged. The tests go through Library::open, while
 * raw connections plant older or conflicting content before the open and inspect the file after
 * it. Each test works on a path of its own; the one shared library is made in initTestCase and
 * serves as the reference that migrated schemas are compared with. The later tests run plain
 * statements on an open library to see its triggers queue changes, its constraints refuse bad rows
 * and its text index follow the stored texts.
 */
#include "libraryfixtures.h"
#include "store/core/library.h"
#include "store/core/schema.h"
#include "store/search/search.h"
#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/statements.h"
#include "store/tasks/deliverychanges.h"
#include "tests/testmain.h"

#include "document/ids.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTest>

namespace tst_libraryschema {

using velm::store::execute;
using velm::store::Library;
using velm::store::queryRows;
using velm::store::queryValue;
using velm::store::StoreError;
using velm::testing::RawConnection;

namespace {

// Takes the first field of each row as text and sorts here, so a query needs no ORDER BY to be
// compared with an expected list. Duplicates are kept, so a name returned twice fails the
// comparison.
QStringList column(const QSqlDatabase &db, const QString &sql)
{
    QStringList values;
    for (const auto &row : queryRows(db, sql))
        values << row.value(0).toString();
    values.sort();
    return values;
}

// Works on a copy, which lets the expected lists stay const and be written in any order that reads
// well.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A file that can't be opened gives empty bytes, just like an empty file, which is why
// currentVersionIsLeftAlone checks its first read for content. Only the main database file is
// read, so the library has to be closed first: in WAL mode recent writes may still sit in the file
// beside it.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives bare file names without the folder, matched by the backup suffix alone. It doesn't look at
// which library a backup belongs to, so a folder may hold only one library.
QStringList backupsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.backup-v*")}, QDir::Files);
}

// 2025-03-04T05:06:07.089Z
qint64 fixedTime()
{
    // Stated in UTC so that the value doesn't move with the machine's time zone. The backup name
    // writes the 89 milliseconds with three digits, so this moment appears there as
    // 20250304T050607089Z.
    return QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 89), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase ahead of the
// rest. A slot ending in _data fills a table first, and its namesake then runs once for each row
// of it, so the two must agree on column names and types.
class TestLibrarySchema : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void newLibraryHasTheSchema();
    void splitsScripts_data();
    void splitsScripts();
    void migrationStepsCreateWhatTheScriptCreates();

    void migratesOlderVersions_data();
    void migratesOlderVersions();
    void currentVersionIsLeftAlone();
    void refusesOtherVersions_data();
    void refusesOtherVersions();
    void failedBackupRunsNoStep();
    void failingStepKeepsEarlierSteps();
    void deliveryRowsOfAnOlderLibraryAreRecordedOnceWritten();
    void signaturesShownInAnOlderLibraryAreKnownAfterMigration();
    void fileTextsOfAnOlderLibraryAreFoundAfterMigration();
    void filesOfAnOlderLibraryAreFoundThroughIndexesAfterMigration();
    void failedCreationLeavesVersionZero();

    void changesReachTheQueue_data();
    void changesReachTheQueue();
    void tableRules_data();
    void tableRules();
    void fileTextSearchMirrorsTheText();
    void fileTextsOfASchema30LibraryAreFoundAfterMigration();

private:
    // Removes the folder with the libraries and backups in it when the test object goes away, so
    // connections to them should be closed by then.
    QTemporaryDir m_dir;
    // Counts the folders handed out by newPath. It is raised before use, so the first folder is
    // lib1, and it never goes back, so no path is given twice.
    int m_files = 0;
    // Each library in a folder of its own, so that its backups can be told apart.
    QString newPath()
    {
        // Only the folder is made here, not the database file. The caller decides what comes first
        // at the path: Library::open on nothing, an older library, or a raw connection that plants
        // a table.
        const QString folder = m_dir.filePath(QStringLiteral("lib%1").arg(++m_files));
        QDir().mkpath(folder);
        return folder + QStringLiteral("/velmora.sqlite3");
    }
    // A library made once at the current version. migratesOlderVersions reads its schema for every
    // starting version, so no test may change this file.
    QString freshPath;
};

// If a check fails in here, Qt Test skips the other tests, so they can rely on the temporary
// folder being there.
void TestLibrarySchema::initTestCase()
{
    QVERIFY(m_dir.isValid());
    freshPath = newPath();
    // Dropping the returned library at once closes it, which leaves a finished file for raw
    // connections to read later.
    Library::open(freshPath).reset();
}

// The lists are compared as wholes, so they catch both a lost object and an extra one. Whoever
// adds a table, index or trigger to the schema has to name it here as well.
void TestLibrarySchema::newLibraryHasTheSchema()
{
    // Holds ordinary and virtual tables together, because the first query below asks for both
    // types. The next two lists pick out parts of this one.
    const QStringList tables{"notebooks",
                             "notes",
                             "note_documents",
                             "resources",
                             "note_resources",
                             "stacks",
                             "tags",
                             "note_tags",
                             "shortcuts",
                             "saved_searches",
                             "note_links",
                             "search_index_pending",
                             "tasks",
                             "task_blocks",
                             "task_activity",
                             "operations",
                             "app_meta",
                             "task_series",
                             "reminders",
                             "reminder_deliveries",
                             "calendar_connections",
                             "calendars",
                             "calendar_events",
                             "calendar_blocks",
                             "revision_resources",
                             "jobs",
                             "resource_text",
                             "resource_text_index",
                             "resource_text_pieces",
                             "resource_text_retired",
                             "resource_fts",
                             "local_events",
                             "calendar_links",
                             "sync_changes",
                             "sync_items",
                             "sync_meta",
                             "sync_conflicts",
                             "note_revisions",
                             "note_topics",
                             "note_topics_fts",
                             "ai_excluded_notebooks",
                             "signatures",
                             "sync_bases",
                             "paper_journal",
                             "block_checks",
                             "reminder_delivery_changes",
                             "signature_images",
                             "notes_fts"};
    const QStringList fullText{"resource_fts", "note_topics_fts", "notes_fts"};
    // Tables that must be stored by their primary key alone. A table of the list above that is
    // neither here nor virtual must have a rowid, since the comparison with wr = 1 is exact.
    const QStringList withoutRowid{
        "note_resources",        "note_tags",           "note_links",   "app_meta",
        "task_blocks",           "reminder_deliveries", "calendars",    "calendar_blocks",
        "revision_resources",    "sync_items",          "sync_meta",    "note_topics",
        "ai_excluded_notebooks", "sync_bases",          "paper_journal", "block_checks",
        "signature_images"};
    // Only indexes with a name of their own. Those SQLite makes itself for primary keys and unique
    // columns start with sqlite_ and are filtered out by the query.
    const QStringList indexes{"notebooks_single_default",
                              "notes_live",
                              "notes_nb_live",
                              "notes_trash",
                              "resources_sha256",
                              "resources_orphaned",
                              "note_resources_resource",
                              "notebooks_stack",
                              "tags_parent",
                              "note_tags_tag",
                              "note_links_target",
                              "tasks_owner_status_due",
                              "tasks_note",
                              "tasks_follow_up",
                              "tasks_series_occurrence",
                              "tasks_next_check",
                              "task_blocks_task",
                              "task_activity_task",
                              "operations_pending",
                              "operations_entity",
                              "tasks_generated_from",
                              "reminders_task",
                              "reminder_deliveries_state",
                              "calendar_events_calendar",
                              "calendar_events_start",
                              "calendar_blocks_link",
                              "revision_resources_resource",
                              "jobs_queued",
                              "jobs_claim",
                              "local_events_start",
                              "calendar_links_event",
                              "calendar_links_local",
                              "sync_conflicts_item",
                              "note_revisions_note",
                              "signatures_resource",
                              "reminder_deliveries_fire",
                              "calendar_events_span",
                              "local_events_span",
                              "resources_id_key",
                              "resources_role_sha256",
                              "signature_images_resource",
                              "resource_text_pieces_text",
                              "resource_text_unindexed"};
    // Not const, because the sync triggers are added by the loop below. Their names follow a
    // pattern, while these follow none that a loop could build.
    QStringList triggers{"resource_text_ai",
                         "resource_text_ad",
                         "resource_text_au",
                         "calendar_links_external_insert",
                         "calendar_links_external_update",
                         "note_topics_note_deleted",
                         "note_topics_kept_out",
                         "block_checks_document_insert",
                         "block_checks_document_update",
                         "block_checks_task_blocks_delete",
                         "block_checks_task_blocks_update",
                         "block_checks_calendar_blocks_delete",
                         "block_checks_calendar_blocks_update",
                         "reminder_delivery_changes_insert",
                         "reminder_delivery_changes_update",
                         "reminder_delivery_changes_delete",
                         "signature_images_document_insert",
                         "signature_images_document_update",
                         "signature_images_document_delete"};
    const QStringList all{"insert", "update", "delete"};
    // Not every table reacts to all three events: note_documents and calendar_links have no delete
    // trigger and note_tags has no update trigger. The entry for note_tags, for instance, yields
    // sync_note_tags_insert and sync_note_tags_delete. Ten tables with three events and three with
    // two make 36 names.
    const QList<std::pair<QString, QStringList>> synced{{"stacks", all},
                                                        {"notebooks", all},
                                                        {"tags", all},
                                                        {"resources", all},
                                                        {"task_series", all},
                                                        {"tasks", all},
                                                        {"reminders", all},
                                                        {"local_events", all},
                                                        {"notes", all},
                                                        {"note_documents", {"insert", "update"}},
                                                        {"note_tags", {"insert", "delete"}},
                                                        {"calendar_links", {"insert", "update"}},
                                                        {"signatures", all}};
    for (const auto &[table, events] : synced)
        for (const QString &event : events)
            triggers << QStringLiteral("sync_%1_%2").arg(table, event);

    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    // SQLite lists the helper tables behind a full-text index with the type 'shadow', so asking
    // for 'table' and 'virtual' leaves them out and the expected list needn't name them.
    QCOMPARE(
        column(db,
               "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type IN ('table', 'virtual') "
               "AND name NOT LIKE 'sqlite_%'"),
        sorted(tables));
    QCOMPARE(column(db, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'virtual'"),
             sorted(fullText));
    // Asks for tables that are not STRICT and expects none, so a new table declared without STRICT
    // fails here by name. Virtual tables can't be strict and are left out by the type.
    QCOMPARE(column(db, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                        "AND name NOT LIKE 'sqlite_%' AND strict = 0"),
             QStringList());
    QCOMPARE(
        column(db, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND wr = 1"),
        sorted(withoutRowid));
    QCOMPARE(column(db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
             sorted(indexes));
    QCOMPARE(column(db, "SELECT name FROM sqlite_schema WHERE type = 'trigger'"), sorted(triggers));

    // The check returns the single row "ok" when it finds nothing; otherwise its first row is a
    // description of the damage, which then shows up in the failed comparison.
    QCOMPARE(queryValue(db, "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    QVERIFY(queryRows(db, "PRAGMA foreign_key_check").empty());
    // Foreign key enforcement belongs to a connection and isn't stored in the file, so it has to
    // be switched on at each open. The WAL mode below, by contrast, is remembered by the file.
    QCOMPARE(queryValue(db, "PRAGMA foreign_keys").toInt(), 1);
    QCOMPARE(queryValue(db, "PRAGMA journal_mode").toString(), QStringLiteral("wal"));

    // Creation also puts one default notebook in the library. The "one default notebook" row of
    // tableRules_data depends on it: the notebook it has refused is the second default.
    const auto notebooks = queryRows(db, "SELECT name, is_default FROM notebooks");
    QCOMPARE(notebooks.size(), size_t(1));
    QCOMPARE(notebooks[0].value(0).toString(), QStringLiteral("My Notebook"));
    QCOMPARE(notebooks[0].value(1).toInt(), 1);
}

// Each row pairs a script with the exact statements it must fall into: trimmed at both ends,
// without the closing semicolon, and otherwise as written except where comments stood.
void TestLibrarySchema::splitsScripts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("statements");

    // A semicolon between BEGIN and END belongs to the trigger. The script has four semicolons but
    // only two statements, cut after END and after SELECT 1.
    QTest::newRow("trigger body keeps its semicolons")
        << "CREATE TRIGGER t AFTER INSERT ON a BEGIN\n  DELETE FROM b;\n  INSERT INTO b VALUES "
           "(1);\nEND;\nSELECT 1;"
        << QStringList{
               "CREATE TRIGGER t AFTER INSERT ON a BEGIN\n  DELETE FROM b;\n  INSERT INTO b VALUES (1);\nEND",
               "SELECT 1"};
    // CASE is closed by END too. If only BEGIN were counted, the END of the CASE would seem to
    // close the trigger, and DELETE FROM c would be cut off as a statement of its own.
    QTest::newRow("case inside a trigger body")
        << "CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET x = CASE WHEN 1 THEN 2 END; DELETE FROM c; "
           "END; "
           "SELECT 2"
        << QStringList{"CREATE TRIGGER t AFTER INSERT ON a BEGIN UPDATE b SET x = CASE WHEN 1 THEN 2 END; "
                       "DELETE FROM c; END",
                       "SELECT 2"};
    // SQLite takes single quotes for strings and double quotes, backticks and square brackets for
    // names. A semicolon inside any of the four must not split, so only the one after the bracket
    // does.
    QTest::newRow("quotes of every kind") << "SELECT 'a;b', \"c;d\", `e;f`, [g;h]; SELECT 2"
                                          << QStringList{"SELECT 'a;b', \"c;d\", `e;f`, [g;h]", "SELECT 2"};
    // Two quotes in a row inside a quoted text stand for one quote character. The semicolons that
    // follow them are still inside, and the pair is handed back doubled, as SQLite needs it.
    QTest::newRow("doubled quote stays inside")
        << "SELECT 'it''s; here', \"x\"\";y\"; SELECT 2"
        << QStringList{"SELECT 'it''s; here', \"x\"\";y\"", "SELECT 2"};
    // The comment goes but its line break stays, so the words before and after it can't grow
    // together. The blank in front of the dashes is kept as well, hence the space before the
    // break.
    QTest::newRow("line comment becomes a line break")
        << "SELECT 1 -- not; here\nFROM t;" << QStringList{"SELECT 1 \nFROM t"};
    // Removing the comment without leaving a space would turn this into SELECT1, which is a name
    // and not a query.
    QTest::newRow("block comment becomes a space")
        << "SELECT/* ; */1; SELECT 2" << QStringList{"SELECT 1", "SELECT 2"};
    // If BEGIN, case or begin counted here, the depth would never come back to zero and the rest
    // of the script would be swallowed into one statement.
    QTest::newRow("words in quotes and comments keep the depth")
        << "SELECT 'BEGIN'; SELECT 2 -- case\n; /* begin */ SELECT 3"
        << QStringList{"SELECT 'BEGIN'", "SELECT 2", "SELECT 3"};
    // Keywords are matched as whole words. Taking the "end" in end_at or ends for END would
    // disturb the depth count.
    QTest::newRow("words that only contain end")
        << "CREATE TABLE e (end_at TEXT, ends TEXT); SELECT 2"
        << QStringList{"CREATE TABLE e (end_at TEXT, ends TEXT)", "SELECT 2"};
    // Keywords count in either case, while the statement comes back with the letters it had.
    QTest::newRow("lower-case keywords")
        << "create trigger t after insert on a begin select 1; end; select 2"
        << QStringList{"create trigger t after insert on a begin select 1; end", "select 2"};
    // Blank pieces and a piece holding just a comment leave nothing after trimming, and nothing is
    // handed on for SQLite to run.
    QTest::newRow("empty statements vanish") << " ; ;\n;-- only a comment\n" << QStringList{};
    // The open quote hides any later semicolon, yet the remainder is still returned as a
    // statement. An unclosed block comment, in the next row, takes the rest of the script with it
    // instead.
    QTest::newRow("unclosed quote runs to the end")
        << "SELECT 1; SELECT 'open; never closed" << QStringList{"SELECT 1", "SELECT 'open; never closed"};
    QTest::newRow("unclosed block comment runs to the end")
        << "SELECT 1 /* ; SELECT 2" << QStringList{"SELECT 1"};
    QTest::newRow("no final semicolon") << "SELECT 1;\n SELECT 2 \n" << QStringList{"SELECT 1", "SELECT 2"};
}

void TestLibrarySchema::splitsScripts()
{
    QFETCH(QString, script);
    QFETCH(QStringList, statements);
    QCOMPARE(velm::store::splitSqlStatements(script), statements);
}

void TestLibrarySchema::migrationStepsCreateWhatTheScriptCreates()
{
    // The steps must leave older libraries exactly as new ones are made; every table, index and
    // trigger a step creates is a statement of the creation script, word for word.
    const QStringList script =
        velm::store::splitSqlStatements(velm::store::builtInText(QStringLiteral(":/schema/schema-v31.sql")));
    // Reads the steps from the same built-in resource text as the script. Text that isn't valid
    // JSON gives an empty object here, and the check of "from" then sees 0 instead of 20.
    const QJsonObject file =
        QJsonDocument::fromJson(velm::store::builtInText(QStringLiteral(":/schema/migrations.json")).toUtf8())
            .object();
    QCOMPARE(file.value("from").toInt(), 20);
    const QJsonArray steps = file.value("migrations").toArray();
    // There is one step for each version from 20 up, so the step at position 0 leads from 20 to
    // 21. A schema version of 31 would need 11 steps; raising the version without adding a step
    // fails here.
    QCOMPARE(steps.size(), velm::store::kSchemaVersion - 20);
    int creates = 0;
    for (const QJsonValue &step : steps) {
        for (const QJsonValue &statement : step.toObject().value("statements").toArray()) {
            const QString sql = statement.toString();
            // toString gives an empty string for a value of any other kind, so a number or object
            // put among the statements is caught before the filter below could skip it.
            QVERIFY2(!sql.isEmpty(), "a step statement is not a string");
            // Only creating statements can be looked up in the creation script. What a step does
            // to tables and rows that are already there has no statement of its own in it.
            if (!sql.startsWith(QStringLiteral("CREATE")))
                continue;
            ++creates;
            // The script was split before, so its statements carry neither comments nor a final
            // semicolon. A statement in the JSON must be written the same way, down to its line
            // breaks and blanks, or the lookup misses it.
            QVERIFY2(script.contains(sql), qPrintable(sql.left(60)));
        }
    }
    // Keeps the loop from passing with nothing compared, for example if the steps held no CREATE
    // statement at all.
    QVERIFY(creates > 0);
}

// The rows run from 20 to one below the current version, so raising the version adds a row by
// itself. The fixture then has to be able to make a library of that additional version.
void TestLibrarySchema::migratesOlderVersions_data()
{
    QTest::addColumn<int>("version");
    for (int version = 20; version < velm::store::kSchemaVersion; ++version)
        QTest::addRow("version %d", version) << version;
}

// Takes an older library through every step still ahead of it, then looks at three things in turn:
// the rows that were there before, the schema against that of a fresh library, and the backup
// against the state before the migration.
void TestLibrarySchema::migratesOlderVersions()
{
    QFETCH(int, version);
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, version);
    // A failed check inside the helper only returns from the helper. Without this the test would
    // go on with a half-made library and report misleading errors.
    if (QTest::currentTestFailed())
        return;
    // Noted before the open, because afterwards the file at this path has the new schema and only
    // the backup can still be compared with the old one.
    QMap<QString, QString> olderSchema;
    {
        // The braces close the raw connection before the library opens the same file.
        RawConnection before(path);
        olderSchema = velm::testing::schemaOf(before);
    }

    // The fixed clock makes the backup's name predictable; the comparison further down spells it
    // out in full.
    auto library = Library::open(path, &fixedTime);
    const QSqlDatabase &db = library->database();
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    QCOMPARE(queryValue(db, "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    // Every note was marked for the repairs once, and the repairs at open have looked at them.
    QCOMPARE(queryValue(db, "SELECT count(*) FROM block_checks").toInt(), 0);
    QVERIFY(queryRows(db, "PRAGMA foreign_key_check").empty());
    // Checks the columns that came with the steps on a note older than they are: location and
    // outside_base stay null and body_kind reads 'text', whichever version the library started
    // from. The lone row also shows the note was neither lost nor doubled.
    const auto note = queryRows(db,
                                "SELECT title, location IS NULL, body_kind, outside_base IS NULL FROM notes "
                                "WHERE id = ?",
                                {velm::testing::olderNoteId});
    QCOMPARE(note.size(), size_t(1));
    QCOMPARE(note[0], (QList<QVariant>{QStringLiteral("Older note"), 1, QStringLiteral("text"), 1}));
    // A resource from before has no role; the step that adds the column leaves it null instead of
    // guessing one.
    QCOMPARE(
        queryValue(db, "SELECT role IS NULL FROM resources WHERE id = ?", {velm::testing::olderResourceId}),
        QVariant(1));
    QCOMPARE(queryValue(db, "SELECT count(*) FROM note_tags").toInt(), 1);
    // Lets go of the library's own connection before the raw ones read the file.
    library.reset();

    {
        RawConnection migrated(path);
        RawConnection fresh(freshPath);
        const auto migratedSchema = velm::testing::schemaOf(migrated);
        const auto freshSchema = velm::testing::schemaOf(fresh);
        // Going object by object makes a failure show the one definition that differs. An object
        // the migration didn't make has an empty value here, and comparing the keys afterwards
        // finds any it left over.
        for (auto it = freshSchema.cbegin(); it != freshSchema.cend(); ++it)
            QCOMPARE(migratedSchema.value(it.key()), it.value());
        QCOMPARE(migratedSchema.keys(), freshSchema.keys());
    }

    // The backup is the library as it was, named after the version and the clock's time.
    const QString backup = path + QStringLiteral(".backup-v%1-20250304T050607089Z").arg(version);
    // One backup for the whole run, however many steps follow: a library from version 20 also
    // leaves just one file, named after 20.
    QCOMPARE(backupsIn(QFileInfo(path).path()), QStringList{QFileInfo(backup).fileName()});
    // Opened for reading only, so that looking at the backup can't alter it.
    RawConnection copy(backup, QStringLiteral("QSQLITE_OPEN_READONLY"));
    QCOMPARE(copy.value("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    QCOMPARE(copy.value("PRAGMA user_version").toInt(), version);
    QCOMPARE(copy.value("SELECT title FROM notes WHERE id = ?", {velm::testing::olderNoteId}).toString(),
             QStringLiteral("Older note"));
    QCOMPARE(velm::testing::schemaOf(copy), olderSchema);
}

// Opening a library that is up to date must be free of side effects: no rewrite of the file, no
// second default notebook and no backup.
void TestLibrarySchema::currentVersionIsLeftAlone()
{
    const QString path = newPath();
    Library::open(path).reset();
    const QByteArray before = fileBytes(path);
    QVERIFY(!before.isEmpty());

    auto library = Library::open(path);
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    QCOMPARE(queryValue(library->database(), "SELECT count(*) FROM notebooks").toInt(), 1);
    // Closed before the bytes are read again, so that anything the second open had written would
    // have reached the main file.
    library.reset();
    QCOMPARE(fileBytes(path), before);
    QVERIFY(backupsIn(QFileInfo(path).path()).isEmpty());
}

// The message depends on the side the version falls on: above the current one it was made by a
// newer program, below 20 there is no step to start from. The rows take the nearest value on each
// side, kSchemaVersion + 1 and 19, and one further away.
void TestLibrarySchema::refusesOtherVersions_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("message");
    QTest::newRow("newer") << velm::store::kSchemaVersion + 1 << "This library was made by a newer Velmora.";
    QTest::newRow("much newer") << 1000 << "This library was made by a newer Velmora.";
    QTest::newRow("older than migrations") << 19 << "This library's schema can't be read.";
    QTest::newRow("first version") << 1 << "This library's schema can't be read.";
}

void TestLibrarySchema::refusesOtherVersions()
{
    QFETCH(int, version);
    QFETCH(QString, message);
    const QString path = newPath();
    Library::open(path).reset();
    {
        RawConnection raw(path);
        raw.run(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }
    const QByteArray before = fileBytes(path);
    // Qt keeps connections in a list by name until they are removed. Comparing the names before
    // and after shows that a refused open doesn't leave its connection behind.
    const QStringList connections = QSqlDatabase::connectionNames();

    try {
        Library::open(path);
        // Reached only if the open didn't throw. QFAIL records the failure and returns, so the
        // handler below isn't involved.
        QFAIL("the library was opened");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::unsupportedSchema);
        QCOMPARE(error.message(), message);
        // The message must be the same through what(), in UTF-8, for callers that catch it only as
        // a standard exception.
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    QCOMPARE(QSqlDatabase::connectionNames(), connections);
    // The refusal has to come before anything is written, so the file is the same byte for byte,
    // and no backup of it is made either.
    QCOMPARE(fileBytes(path), before);
    QVERIFY(backupsIn(QFileInfo(path).path()).isEmpty());
}

// The backup comes before the first step and is a condition for it. If it can't be written, the
// library stays at its version with its old columns.
void TestLibrarySchema::failedBackupRunsNoStep()
{
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, 23);
    // Exactly the name the open will choose: it is built from version 23 and the time fixedTime
    // gives. Changing either one here would leave the way free and the migration would go through.
    QFile occupied(path + QStringLiteral(".backup-v23-20250304T050607089Z"));
    QVERIFY(occupied.open(QIODevice::WriteOnly));
    // The content matters: VACUUM INTO accepts an existing file if it is empty and refuses it only
    // when there is something in it.
    occupied.write("someone else's file");
    occupied.close();

    try {
        Library::open(path, &fixedTime);
        QFAIL("the library was opened");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::databaseFailure);
        // The error ends with the statement as it was prepared, with the placeholder and not the
        // path bound to it.
        QVERIFY2(error.message().endsWith(QStringLiteral(" in: VACUUM INTO ?")), qPrintable(error.message()));
    }
    RawConnection raw(path);
    QCOMPARE(raw.value("PRAGMA user_version").toInt(), 23);
    // The notes table has no location column at version 23, so finding none shows that no later
    // step has touched it.
    QCOMPARE(raw.value("SELECT count(*) FROM pragma_table_info('notes') WHERE name = 'location'").toInt(), 0);
    // The object was closed above and is opened again for reading. A failed backup must not
    // overwrite or delete the file that was in its way.
    QVERIFY(occupied.open(QIODevice::ReadOnly));
    QCOMPARE(occupied.readAll(), QByteArray("someone else's file"));
}

void TestLibrarySchema::deliveryRowsOfAnOlderLibraryAreRecordedOnceWritten()
{
    // Rows of the delivery log from before the change record existed are not in it; the first
    // write or removal after the migration puts their reminder there.
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, 26);
    {
        RawConnection raw(path);
        // Written over a raw connection at version 26, so nothing notes these rows as changes.
        // Both reminders get a row, one to be written again later and one to be removed.
        for (const char *reminder : {"r1", "r2"})
            raw.run("INSERT INTO reminder_deliveries (reminder_id, generation, fire_at, state, updated_at) VALUES "
                    "(?, 1, '2026-05-06T07:08:09.010Z', 'scheduled', '2026-05-06T07:08:09.010Z')",
                    {QString::fromLatin1(reminder)});
    }
    auto library = Library::open(path, &fixedTime);
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    QCOMPARE(library->reminderDeliveries().size(), 2);
    // Zero means the change record is empty. The two rows themselves came through, as the count
    // before shows; the migration just doesn't report them as changes.
    QCOMPARE(velm::store::lastDeliveryChange(*library), 0);

    // 1778051289010 is 2026-05-06T07:08:09.010Z in milliseconds, the fire_at stored above, and the
    // generation is 1 as well. What is new about this delivery of r2 is its state, from scheduled
    // to delivered.
    library->recordReminderDeliveries({{QStringLiteral("r2"), 1, 1778051289010, velm::tasks::DeliveryState::delivered}});
    execute(library->database(), QStringLiteral("DELETE FROM reminder_deliveries WHERE reminder_id = 'r1'"));
    const qint64 last = velm::store::lastDeliveryChange(*library);
    // The reminders come back in the order of their changes, r2 written first and r1 removed after
    // it, and not in the order of their ids. A removed row is still reported, by the id it had.
    QCOMPARE(velm::store::deliveryChangesSince(*library, 0, last, 10), (QStringList{"r2", "r1"}));
}

void TestLibrarySchema::signaturesShownInAnOlderLibraryAreKnownAfterMigration()
{
    // A note written before the library kept its signature pictures still marks its file as a
    // signature once migrated: the step reads the documents there once.
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, 27);
    // 64 characters, the length of a SHA-256 in hex. The first check at the end holds only if the
    // older library's resource carries this hash.
    const QString sha(64, u'a');
    {
        RawConnection raw(path);
        // An image in the document counts as a signature by its "signature" attribute, and names
        // its file by resource id. The library is asked by hash, so the answer has to go from the
        // document to the resource and on to its bytes.
        raw.run("UPDATE note_documents SET document_json = ? WHERE note_id = ?",
                {QStringLiteral("{\"type\":\"doc\",\"content\":[{\"type\":\"image\",\"attrs\":{\"resourceId\":\"%1\","
                                "\"signature\":true}}]}")
                     .arg(velm::testing::olderResourceId),
                 velm::testing::olderNoteId});
        // OR IGNORE lets this pass if the older library already links the note to the resource.
        raw.run("INSERT OR IGNORE INTO note_resources (note_id, resource_id) VALUES (?, ?)",
                {velm::testing::olderNoteId, velm::testing::olderResourceId});
    }
    auto library = Library::open(path, &fixedTime);
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    QVERIFY(velm::store::isSignatureFile(*library, sha));
    // A hash that no file has is answered with no, which shows the check above isn't simply true
    // for everything.
    QVERIFY(!velm::store::isSignatureFile(*library, QString(64, u'b')));
}

void TestLibrarySchema::fileTextsOfAnOlderLibraryAreFoundAfterMigration()
{
    // An older library kept a copy of its file texts for every note; once migrated the copy is
    // gone and the note is still found by its file's words, and only by them.
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, 28);
    {
        RawConnection raw(path);
        // Makes sure the old table is really there at version 28. Without this the count of zero
        // after the migration would prove nothing.
        QCOMPARE(raw.value("SELECT count(*) FROM sqlite_schema WHERE name = 'note_files_fts'").toInt(), 1);
        raw.run("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)",
                {velm::testing::olderNoteId, velm::testing::olderResourceId});
        // Texts are stored by the hash of the bytes and not by resource id. The link inserted
        // above is what leads from such a text to the note.
        raw.run("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, 'text', "
                "'walrus ledger', 1, '2024-01-02T03:04:05.006Z')",
                {QString(64, u'a')});
        // The word "stale" is put only into the note's old copy and not into the stored text.
        // Finding it later would mean that search still reads the copy or that the step carried it
        // over.
        raw.run("INSERT INTO note_files_fts (rowid, text) SELECT seq, 'walrus ledger stale' FROM notes WHERE id = ?",
                {velm::testing::olderNoteId});
    }
    auto library = Library::open(path, &fixedTime);
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    // The trailing % also catches the helper tables SQLite keeps beside a full-text table, so the
    // whole index must be gone and not just its main name.
    QCOMPARE(queryValue(library->database(), "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'note_files_fts%'")
                 .toInt(),
             0);
    const auto found = [&](const QString &query) {
        QStringList ids;
        for (const auto &hit : library->search(query, velm::store::Scope{}, 10))
            ids << hit.summary.id;
        return ids;
    };
    QCOMPARE(found("walrus"), QStringList{velm::testing::olderNoteId});
    QCOMPARE(found("\"walrus ledger\""), QStringList{velm::testing::olderNoteId});
    QCOMPARE(found("stale"), QStringList{});
    // A hit on a file's text also names the file. Calling front() relies on there being a hit,
    // which the searches for the same text before it have shown.
    QCOMPARE(library->search("ledger", velm::store::Scope{}, 10).front().resourceId, velm::testing::olderResourceId);
}

void TestLibrarySchema::filesOfAnOlderLibraryAreFoundThroughIndexesAfterMigration()
{
    // Ids received from elsewhere in upper case and many copies of the same bytes: once migrated,
    // an id in another case is still taken, a signature is still known among the copies, and both
    // checks go through indexes instead of reading every file's row.
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, 29);
    const QString upperId = QStringLiteral("018F0000-0000-7000-8000-0000000000AB");
    const QString copied(64, u'c');
    const QString signature(64, u'd');
    {
        RawConnection raw(path);
        raw.run("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, created_at) VALUES (?, ?, "
                "'a.png', 'image/png', 3, 'image', '2024-01-02T03:04:05.006Z')",
                {upperId, copied});
        // Odd rounds store a copy of one content and even rounds of the other, 20 each. Together
        // with the upper-case id there are 21 rows for the plain picture and 20 for the signature.
        for (int i = 0; i < 40; ++i)
            raw.run("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, created_at) VALUES (?, "
                    "?, 'a.png', 'image/png', 3, 'image', '2024-01-02T03:04:05.006Z')",
                    {velm::ids::newId(), i % 2 ? copied : signature});
        // Just one of the 20 copies, the one with the highest id, is shown as a signature in the
        // note. The check must find that one among its equals and can't settle for the first copy
        // it meets.
        const QString shown =
            raw.value("SELECT id FROM resources WHERE sha256 = ? ORDER BY id DESC LIMIT 1", {signature}).toString();
        raw.run("UPDATE note_documents SET document_json = ? WHERE note_id = ?",
                {QStringLiteral("{\"type\":\"doc\",\"content\":[{\"type\":\"image\",\"attrs\":{\"resourceId\":\"%1\","
                                "\"signature\":true}}]}")
                     .arg(shown),
                 velm::testing::olderNoteId});
        raw.run("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)", {velm::testing::olderNoteId, shown});
    }
    auto library = Library::open(path, &fixedTime);
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    const QSqlDatabase &db = library->database();

    QBuffer bytes;
    bytes.setData("abc");
    try {
        // The bytes are new to the library, so the refusal is about the id alone. It was stored in
        // upper case and is offered in lower case, and the two must count as the same.
        library->addResource(bytes, QStringLiteral("b.png"), QString(), upperId.toLower(), QString());
        QFAIL("an id taken in another case was stored again");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::alreadyExists);
    }
    QVERIFY(velm::store::isSignatureFile(*library, signature));
    QVERIFY(!velm::store::isSignatureFile(*library, copied));

    // Every step of each plan searches an index; none reads a whole table.
    const auto plan = [&](const QString &sql, const QVariantList &values) {
        QStringList steps;
        // A row of EXPLAIN QUERY PLAN holds an id, its parent, an unused number and the
        // description, so field 3 is the readable step.
        for (const auto &row : queryRows(db, QStringLiteral("EXPLAIN QUERY PLAN ") + sql, values))
            steps << row.value(3).toString();
        return steps;
    };
    // SQLite uses an index on an expression only for a query that has the same expression, so the
    // lower(id) here and the one in the index have to change together.
    const QStringList idPlan =
        plan(QStringLiteral("SELECT 1 FROM resources WHERE lower(id) = lower(?)"), {upperId.toLower()});
    QVERIFY2(idPlan.join(u'|').contains(QStringLiteral("USING INDEX resources_id_key")), qPrintable(idPlan.join(u'|')));
    // The condition uses the hash in two places, so with a placeholder for it the same value is
    // bound twice.
    const QStringList signaturePlan =
        plan(QStringLiteral("SELECT ") + velm::store::signatureFileCondition(QStringLiteral("?")), {copied, copied});
    // SEARCH steps must name an index, and SCAN steps are refused. The exception is the constant
    // row, the single made-up row of a SELECT without a table. Other lines, such as those
    // announcing a subquery, read no table themselves and pass.
    for (const QString &step : signaturePlan) {
        if (step.startsWith(QStringLiteral("SEARCH")))
            QVERIFY2(step.contains(QStringLiteral("INDEX")), qPrintable(signaturePlan.join(u'|')));
        else
            QVERIFY2(!step.startsWith(QStringLiteral("SCAN")) || step == QStringLiteral("SCAN CONSTANT ROW"),
                     qPrintable(signaturePlan.join(u'|')));
    }
    // The copies of the bytes are walked in their index only, never row by row, and each is looked
    // up among the signature pictures before any note holding it is.
    const qsizetype copies =
        signaturePlan.indexOf(QStringLiteral("SEARCH r USING COVERING INDEX resources_sha256 (sha256=?)"));
    // indexOf gives -1 when the step isn't found. Both ends are checked before the next line reads
    // the step after it.
    QVERIFY2(copies >= 0 && copies + 1 < signaturePlan.size(), qPrintable(signaturePlan.join(u'|')));
    QCOMPARE(signaturePlan.at(copies + 1),
             QStringLiteral("SEARCH s USING COVERING INDEX signature_images_resource (resource_id=?)"));
    // The other use of the hash goes by the file's role and has an index of its own.
    QVERIFY2(signaturePlan.join(u'|').contains(QStringLiteral("USING INDEX resources_role_sha256")),
             qPrintable(signaturePlan.join(u'|')));
}

void TestLibrarySchema::failingStepKeepsEarlierSteps()
{
    // A table in the way of the step to 23: the steps to 21 and 22 stand, that one is undone whole.
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, 20);
    {
        RawConnection raw(path);
        // Has the name of a table the step creates but a single column x, by which it can be
        // recognised afterwards.
        raw.run("CREATE TABLE paper_journal (x TEXT)");
    }
    const QStringList connections = QSqlDatabase::connectionNames();
    try {
        Library::open(path, &fixedTime);
        QFAIL("the library was opened");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::databaseFailure);
        // Both halves of the error are checked, SQLite's reason and the statement that met it,
        // since together they tell which step got stuck.
        QVERIFY2(error.message().contains(QStringLiteral("paper_journal already exists")),
                 qPrintable(error.message()));
        QVERIFY2(error.message().contains(QStringLiteral(" in: CREATE TABLE paper_journal (")),
                 qPrintable(error.message()));
    }
    QCOMPARE(QSqlDatabase::connectionNames(), connections);
    RawConnection raw(path);
    // The number is raised along with each finished step, so it tells exactly how far the file got
    // and where a later open would go on.
    QCOMPARE(raw.value("PRAGMA user_version").toInt(), 22);
    // Counts the column in the table's description. A table that doesn't exist has no columns and
    // gives 0, so the answer is false for it and no error.
    auto hasColumn = [&](const char *table, const char *name) {
        return raw.value(QStringLiteral("SELECT count(*) FROM pragma_table_info('%1') WHERE name = '%2'")
                             .arg(QLatin1String(table), QLatin1String(name)))
                   .toInt() == 1;
    };
    // The first three columns come from steps that finished and must be there; body_kind belongs
    // to a later one and must not. The planted paper_journal still has its x, so the failed step
    // neither replaced nor removed it.
    QVERIFY(hasColumn("resources", "role"));
    QVERIFY(hasColumn("notes", "outside_base"));
    QVERIFY(hasColumn("sync_bases", "payload"));
    QVERIFY(!hasColumn("notes", "body_kind"));
    QVERIFY(hasColumn("paper_journal", "x"));
    // The backup from before the first step is kept when a later step fails.
    QCOMPARE(backupsIn(QFileInfo(path).path()).size(), 1);
}

void TestLibrarySchema::failedCreationLeavesVersionZero()
{
    const QString path = newPath();
    {
        RawConnection raw(path);
        // A raw connection leaves user_version at 0, so the open takes the file for a new one and
        // runs the creation script, which then meets this table.
        raw.run("CREATE TABLE notebooks (x TEXT)");
    }
    try {
        Library::open(path);
        QFAIL("the library was opened");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::databaseFailure);
        QVERIFY2(error.message().contains(QStringLiteral(" in: CREATE TABLE notebooks (")),
                 qPrintable(error.message()));
    }
    RawConnection raw(path);
    QCOMPARE(raw.value("PRAGMA user_version").toInt(), 0);
    // The one entry left is the planted table. Creation is undone as a whole, so whatever it made
    // before the failure is gone again and the version never leaves 0.
    QCOMPARE(raw.value("SELECT count(*) FROM sqlite_schema").toInt(), 1);
}

void TestLibrarySchema::changesReachTheQueue_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("queued"); // "kind id" of every item the change must put at the end

    // Brings its own SQL quotes, so the templates below insert it bare wherever a time is needed.
    const QString t = "'2025-01-01T00:00:00.000Z'";
    const QString nb =
        QStringLiteral("INSERT INTO notebooks (id, name, created_at, updated_at) VALUES ('nb', 'N', %1, %1)")
            .arg(t);
    const QString note =
        QStringLiteral("INSERT INTO notes (id, notebook_id, document_schema_version, created_at, "
                       "updated_at) VALUES ('n1', 'nb', 19, %1, %1)")
            .arg(t);
    const QString tag = QStringLiteral("INSERT INTO tags (id, name, name_key, created_at, updated_at) "
                                       "VALUES ('t1', 'T', 't', %1, %1)")
                            .arg(t);
    const QString stack =
        QStringLiteral("INSERT INTO stacks (id, name, created_at, updated_at) VALUES ('s1', 'S', %1, %1)")
            .arg(t);
    const QString resource =
        QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                       "created_at) VALUES ('r1', '%2', 'f', 'text/plain', 1, 'file', %1)")
            .arg(t, QString(64, u'0'));
    const QString series =
        QStringLiteral("INSERT INTO task_series (id, rule, anchor_kind, anchor_date, anchor_zone, "
                       "created_at, updated_at) VALUES ('ts1', '{}', 'date', '2025-01-01', 'UTC', %1, %1)")
            .arg(t);
    const QString task = QStringLiteral("INSERT INTO tasks (id, note_id, block_id, created_at, updated_at) "
                                        "VALUES ('k1', 'n1', 'b1', %1, %1)")
                             .arg(t);
    const QString reminder =
        QStringLiteral("INSERT INTO reminders (id, task_id, kind, absolute_at, created_at, "
                       "updated_at) VALUES ('m1', 'k1', 'absolute', %1, %1, %1)")
            .arg(t);
    const QString event =
        QStringLiteral("INSERT INTO local_events (id, title, all_day, start_date, end_date, sort_start, "
                       "created_at, updated_at) VALUES ('e1', 'E', 1, '2025-01-01', '2025-01-02', "
                       "'2025-01-01', %1, %1)")
            .arg(t);
    const QString signature =
        QStringLiteral("INSERT INTO signatures (id, name, resource_id, width, height, created_at, "
                       "updated_at) VALUES ('g1', 'G', 'r1', 10, 10, %1, %1)")
            .arg(t);
    const QString document = QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) "
                                            "VALUES ('n1', '{}', %1)")
                                 .arg(t);
    const QString link =
        QStringLiteral("INSERT INTO calendar_links (id, note_id, local_event_id, created_at) "
                       "VALUES ('l1', 'n1', 'e1', %1)")
            .arg(t);

    // Describes one row of a synced table through its life: setup is what is run before it, insert
    // makes it and update changes it. The delete is built from table and id. The kind is the
    // queue's word for it, which may differ from the table's name, as with task_series and
    // "series".
    struct Family {
        const char *table;
        QString kind;
        QString id;
        QStringList setup;
        QString insert;
        QString update;
    };
    const QList<Family> families{
        {"stacks", "stack", "s1", {}, stack, "UPDATE stacks SET name = 'S2' WHERE id = 's1'"},
        {"notebooks", "notebook", "nb", {}, nb, "UPDATE notebooks SET name = 'N2' WHERE id = 'nb'"},
        {"tags", "tag", "t1", {}, tag, "UPDATE tags SET color = '#AABBCC' WHERE id = 't1'"},
        {"resources", "resource", "r1", {}, resource, "UPDATE resources SET filename = 'g' WHERE id = 'r1'"},
        {"task_series", "series", "ts1", {}, series, "UPDATE task_series SET active = 0 WHERE id = 'ts1'"},
        {"tasks", "task", "k1", {nb, note}, task, "UPDATE tasks SET title = 'x' WHERE id = 'k1'"},
        {"reminders",
         "reminder",
         "m1",
         {nb, note, task},
         reminder,
         "UPDATE reminders SET enabled = 0 WHERE id = 'm1'"},
        {"local_events",
         "localEvent",
         "e1",
         {},
         event,
         "UPDATE local_events SET title = 'F' WHERE id = 'e1'"},
        {"notes", "note", "n1", {nb}, note, "UPDATE notes SET title = 'x' WHERE id = 'n1'"},
        {"signatures",
         "signature",
         "g1",
         {resource},
         signature,
         "UPDATE signatures SET name = 'H' WHERE id = 'g1'"},
    };
    // Gives three rows per table. For update and delete the row's insert moves into the setup, so
    // the item is already queued and has to move to the end: changing or deleting the stack must
    // each put "stack s1" there.
    for (const Family &f : families) {
        const QString item = f.kind + u' ' + f.id;
        QTest::addRow("%s insert", f.table) << f.setup << f.insert << QStringList{item};
        QTest::addRow("%s update", f.table)
            << (f.setup + QStringList{f.insert}) << f.update << QStringList{item};
        QTest::addRow("%s delete", f.table)
            << (f.setup + QStringList{f.insert})
            << QStringLiteral("DELETE FROM %1 WHERE id = '%2'").arg(QLatin1String(f.table), f.id)
            << QStringList{item};
    }
    // A document has no item of its own in the queue. A change to it is a change of its note, and
    // so are the tag links in the rows after it.
    QTest::newRow("note_documents insert") << QStringList{nb, note} << document << QStringList{"note n1"};
    QTest::newRow("note_documents update")
        << QStringList{nb, note, document}
        << "UPDATE note_documents SET document_json = '[]' WHERE note_id = 'n1'" << QStringList{"note n1"};
    QTest::newRow("note_tags insert")
        << QStringList{nb, note, tag} << "INSERT INTO note_tags (note_id, tag_id) VALUES ('n1', 't1')"
        << QStringList{"note n1"};
    QTest::newRow("note_tags delete")
        << QStringList{nb, note, tag, "INSERT INTO note_tags VALUES ('n1', 't1')"}
        << "DELETE FROM note_tags WHERE note_id = 'n1'" << QStringList{"note n1"};
    QTest::newRow("calendar_links insert")
        << QStringList{nb, note, event} << link << QStringList{"eventLink l1"};
    // Links are taken away by setting deleted_at, which the update trigger sees.
    QTest::newRow("calendar_links update")
        << QStringList{nb, note, event, link}
        << "UPDATE calendar_links SET deleted_at = '2025' WHERE id = 'l1'" << QStringList{"eventLink l1"};
    // This link has an external_key in place of a local event. The empty list means that nothing
    // at all may follow the marker.
    QTest::newRow("calendar_links to a provider's event stay off the queue")
        << QStringList{nb, note}
        << QStringLiteral("INSERT INTO calendar_links (id, note_id, external_key, created_at) VALUES ('l2', "
                          "'n1', 'g/1', %1)")
               .arg(t)
        << QStringList{};
    // The rows belonging to the note report the same item, so it is still queued only once. The
    // tag t1 is not part of the note and keeps its earlier place.
    QTest::newRow("deleting a note with its document and tags")
        << QStringList{nb, note, document, tag, "INSERT INTO note_tags VALUES ('n1', 't1')"}
        << "DELETE FROM notes WHERE id = 'n1'" << QStringList{"note n1"};
    // OR REPLACE removes the old row and inserts the new one. Both have the id t1, so a single
    // item is queued.
    QTest::newRow("replacing a row")
        << QStringList{tag}
        << QStringLiteral("INSERT OR REPLACE INTO tags (id, name, name_key, created_at, updated_at) "
                          "VALUES ('t1', 'T2', 't', %1, %1)")
               .arg(t)
        << QStringList{"tag t1"};
    // The new tag t2 takes the unique key 't' from t1, whose row disappears. Both must be queued,
    // and the loss of t1 is noticed only because recursive triggers are on: without them SQLite
    // runs no delete triggers for a replaced row.
    QTest::newRow("replacing another row on a unique key")
        << QStringList{tag}
        << QStringLiteral("INSERT OR REPLACE INTO tags (id, name, name_key, created_at, updated_at) "
                          "VALUES ('t2', 'T', 't', %1, %1)")
               .arg(t)
        << QStringList{"tag t1", "tag t2"};
    // Here the existing row is updated in place, so nothing is removed and the update trigger does
    // the work.
    QTest::newRow("upsert")
        << QStringList{tag}
        << QStringLiteral(
               "INSERT INTO tags (id, name, name_key, created_at, updated_at) "
               "VALUES ('t1', 'T3', 't', %1, %1) ON CONFLICT (id) DO UPDATE SET name = excluded.name")
               .arg(t)
        << QStringList{"tag t1"};
}

void TestLibrarySchema::changesReachTheQueue()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, change);
    QFETCH(QStringList, queued);

    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    // Checked first because the cases with OR REPLACE depend on it. It is a setting of the
    // connection and not of the file.
    QCOMPARE(queryValue(db, "PRAGMA recursive_triggers").toInt(), 1);
    for (const QString &statement : setup)
        execute(db, statement);
    // Something queued after the setup, so a re-queued item visibly moves to the end.
    execute(db, "INSERT INTO stacks (id, name, created_at, updated_at) VALUES ('marker', 'M', '', '')");
    // The highest number now belongs to the marker, so anything the change queues has a greater
    // one.
    const qint64 before = queryValue(db, "SELECT max(seq) FROM sync_changes").toLongLong();

    execute(db, change);

    QStringList moved;
    for (const auto &row :
         queryRows(db, "SELECT kind, item_id FROM sync_changes WHERE seq > ? ORDER BY seq", {before}))
        moved << row.value(0).toString() + u' ' + row.value(1).toString();
    // Sorted by text and no longer by place in the queue, so an expected list with several items
    // has to be written in that order, as "tag t1" before "tag t2".
    moved.sort();
    // Each changed item went to the end of the queue (its earlier place is gone, as the queue
    // holds an item once), and nothing else moved.
    QCOMPARE(moved, queued);
}

// Each row gives two statements that are as alike as possible and differ in the point of the rule,
// with the accepted one showing that nothing else is wrong. Inserts use different ids, so the
// refused one can't fail merely for repeating a key.
void TestLibrarySchema::tableRules_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("accepted");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("reason");

    const QString t = "'2025-01-01T00:00:00.000Z'";
    // The columns and values that matter are filled in per row. No setup creates the note 'n', nor
    // the task 'k' used further down, so the accepted statements also rely on these tables taking
    // an id with nothing behind it.
    const QString taskInsert =
        QStringLiteral("INSERT INTO tasks (id, note_id, block_id, created_at, updated_at, %1) "
                       "VALUES ('%2', 'n', 'b', %3, %3, %4)");
    auto task = [&](const QString &id, const QString &columns, const QString &values) {
        return taskInsert.arg(columns, id, t, values);
    };
    QTest::newRow("date due needs a zone")
        << QStringList{} << task("a", "due_kind, due_date, due_zone", "'date', '2025-01-01', 'UTC'")
        << task("b", "due_kind, due_date, owner_id", "'date', '2025-01-01', 'local'")
        << "CHECK constraint failed";
    QTest::newRow("trashed task says why")
        << QStringList{} << task("a", "deleted_at, deleted_with", "'x', 'user'")
        << task("b", "deleted_at, owner_id", "'x', 'local'") << "CHECK constraint failed";
    // The setup holds series 's' with key 'k'. The same key without a series is accepted, because
    // an occurrence counts only within a series, and the same pair again is refused.
    QTest::newRow("one task per occurrence of a series")
        << QStringList{task("a", "series_id, occurrence_key", "'s', 'k'")}
        << task("b", "series_id, occurrence_key", "NULL, 'k'")
        << task("c", "series_id, occurrence_key", "'s', 'k'") << "UNIQUE constraint failed";
    const QString reminder =
        QStringLiteral("INSERT INTO reminders (id, task_id, kind, absolute_at, offset_minutes, "
                       "created_at, updated_at) VALUES ('%1', 'k', '%2', %3, %4, %5, %5)");
    QTest::newRow("absolute reminder needs its time")
        << QStringList{} << reminder.arg("a", "absolute", t, "NULL", t)
        << reminder.arg("b", "absolute", "NULL", "NULL", t) << "CHECK constraint failed";
    // The same -10 minutes pass for a due_offset reminder and are refused for a next_check one.
    QTest::newRow("only due offsets carry minutes")
        << QStringList{} << reminder.arg("a", "due_offset", "NULL", "-10", t)
        << reminder.arg("b", "next_check", "NULL", "-10", t) << "CHECK constraint failed";
    // The third placeholder takes five values at once, from start_at to time_zone, so each row can
    // fill either the times or the dates and leave the others null.
    const QString event =
        QStringLiteral("INSERT INTO local_events (id, title, all_day, start_at, end_at, start_date, "
                       "end_date, time_zone, sort_start, created_at, updated_at) "
                       "VALUES ('%1', 'E', %2, %3, 's', %4, %4)");
    // Start and end on the same day are refused, so an event lasting one day, January 1st, has to
    // end on the 2nd.
    QTest::newRow("all-day event ends after it starts")
        << QStringList{} << event.arg("a", "1", "NULL, NULL, '2025-01-01', '2025-01-02', NULL", t)
        << event.arg("b", "1", "NULL, NULL, '2025-01-02', '2025-01-02', NULL", t)
        << "CHECK constraint failed";
    QTest::newRow("timed event needs a zone")
        << QStringList{}
        << event.arg("a", "0", "'2025-01-01T10:00:00.000Z', '2025-01-01T11:00:00.000Z', NULL, NULL, 'UTC'", t)
        << event.arg("b", "0", "'2025-01-01T10:00:00.000Z', '2025-01-01T11:00:00.000Z', NULL, NULL, NULL", t)
        << "CHECK constraint failed";
    const QString link =
        QStringLiteral("INSERT INTO calendar_links (id, note_id, external_key, local_event_id, "
                       "created_at) VALUES ('%1', 'n', %2, %3, %4)");
    const QStringList withEvent{event.arg("e", "1", "NULL, NULL, '2025-01-01', '2025-01-02', NULL", t)};
    // With the next row this fixes that a link names exactly one event: a key together with a
    // local event is refused, and so is neither of them.
    QTest::newRow("link names one event, not two")
        << withEvent << link.arg("a", "NULL", "'e'", t) << link.arg("b", "'g/1'", "'e'", t)
        << "CHECK constraint failed";
    QTest::newRow("link names one event, not none")
        << withEvent << link.arg("a", "'g/1'", "NULL", t) << link.arg("b", "NULL", "NULL", t)
        << "CHECK constraint failed";
    QTest::newRow("link to a missing local event")
        << withEvent << link.arg("a", "NULL", "'e'", t) << link.arg("b", "NULL", "'nothing'", t)
        << "FOREIGN KEY constraint failed";
    // The reason is a trigger's own message and not SQLite's. Only this library's form of a local
    // key is refused: 'local/other/e' passes, so starting with 'local/' isn't enough.
    QTest::newRow("provider key in local form")
        << withEvent << link.arg("a", "'local/other/e'", "NULL", t)
        << link.arg("b", "'local/velmora/e'", "NULL", t) << "external_key names a local event";
    // Works on a row that already exists, since updates have a trigger of their own. Moving from
    // one provider key to another stays possible.
    QTest::newRow("provider key changed to local form")
        << (withEvent + QStringList{link.arg("a", "'g/1'", "NULL", t)})
        << "UPDATE calendar_links SET external_key = 'g/2' WHERE id = 'a'"
        << "UPDATE calendar_links SET external_key = 'local/velmora/e' WHERE id = 'a'"
        << "external_key names a local event";
    const QString job = QStringLiteral("INSERT INTO jobs (kind, subject, not_before, created_at, updated_at) "
                                       "VALUES ('%1', 'abc', %2, %2, %2)");
    QTest::newRow("one job per kind and subject")
        << QStringList{job.arg("thumbnail", t)} << job.arg("extract_text", t) << job.arg("thumbnail", t)
        << "UNIQUE constraint failed";
    // The library comes with a default notebook, so the first further one marked as default is
    // already a second and is refused. Notebooks without the mark aren't limited.
    QTest::newRow("one default notebook")
        << QStringList{}
        << QStringLiteral("INSERT INTO notebooks (id, name, is_default, created_at, updated_at) VALUES ('a', "
                          "'A', 0, %1, %1)")
               .arg(t)
        << QStringLiteral("INSERT INTO notebooks (id, name, is_default, created_at, updated_at) VALUES ('b', "
                          "'B', 1, %1, %1)")
               .arg(t)
        << "UNIQUE constraint failed";
    // A STRICT table still converts a value that loses nothing by it, so the text '0' is stored as
    // the number 0. The text 'no' is no number and is refused.
    QTest::newRow("strict columns")
        << QStringList{}
        << QStringLiteral("INSERT INTO notebooks (id, name, is_default, created_at, updated_at) VALUES ('a', "
                          "'A', '0', %1, %1)")
               .arg(t)
        << QStringLiteral("INSERT INTO notebooks (id, name, is_default, created_at, updated_at) VALUES ('b', "
                          "'B', 'no', %1, %1)")
               .arg(t)
        << "cannot store TEXT value in INTEGER column";
}

void TestLibrarySchema::tableRules()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, accepted);
    QFETCH(QString, refused);
    QFETCH(QString, reason);

    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    for (const QString &statement : setup)
        execute(db, statement);
    // execute gives the number of rows touched, so a statement that ran without hitting its row
    // would fail here as well.
    QCOMPARE(execute(db, accepted), 1);
    try {
        execute(db, refused);
        QFAIL("the statement was accepted");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::databaseFailure);
        QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
        // The error must end with the refused statement word for word, which ties it to this one
        // and not to another the library ran.
        QVERIFY(error.message().endsWith(QStringLiteral(" in: ") + refused));
    }
}

void TestLibrarySchema::fileTextSearchMirrorsTheText()
{
    auto library = Library::open(newPath());
    const QSqlDatabase &db = library->database();
    // The texts whose pieces search reads hold the word.
    auto matches = [&](const QString &word) {
        // The index can still hold pieces of earlier texts. Joining on the generation the text is
        // indexed under keeps those out, and DISTINCT names a text once even if several of its
        // pieces match. The quotes make the word plain text for the full-text query.
        QStringList ids;
        for (const auto &row :
             queryRows(db, "SELECT DISTINCT t.text_id FROM resource_fts JOIN resource_text_pieces p ON p.id = "
                           "resource_fts.rowid JOIN resource_text_index t ON t.text_id = p.text_id AND t.indexed = p.generation "
                           "WHERE resource_fts MATCH ? ORDER BY t.text_id",
                       {QStringLiteral("\"%1\"").arg(word)}))
            ids << row.value(0).toString();
        return ids;
    };
    // The row ids are chosen here and not by SQLite, so that the test can tell the texts apart and
    // later use one again.
    const QString insert = "INSERT INTO resource_text (id, sha256, source, text, version, extracted_at) "
                           "VALUES (?, ?, 'text', ?, 1, '')";
    execute(db, insert, {7, "h1", "Crème brûlée recipe"});
    execute(db, insert, {9, "h2", "another recipe"});
    // Accents are folded in the index, so "creme" finds "Crème".
    QCOMPARE(matches("creme"), QStringList{"7"});
    QCOMPARE(matches("recipe"), (QStringList{"7", "9"}));

    // The new words are found and the old ones lost right away, with no indexing run in between,
    // as the text is short.
    execute(db, "UPDATE resource_text SET text = 'plain soup' WHERE id = 7");
    QCOMPARE(matches("creme"), QStringList{});
    QCOMPARE(matches("soup"), QStringList{"7"});

    // The hash h2 is already taken by text 9, so its row gives way to number 11. With text 7
    // rewritten before, nothing is left that holds "recipe".
    execute(db, "INSERT OR REPLACE INTO resource_text (id, sha256, source, text, version, extracted_at) "
                "VALUES (11, 'h2', 'ocr', 'scanned page', 2, '')");
    QCOMPARE(matches("recipe"), QStringList{});
    QCOMPARE(matches("scanned"), QStringList{"11"});

    execute(db, "DELETE FROM resource_text WHERE id = 7");
    QCOMPARE(matches("soup"), QStringList{});
    // The row id comes back for another text: the pieces the earlier one left are not its own.
    execute(db, insert, {7, "h3", "fresh bread"});
    QCOMPARE(matches("soup"), QStringList{});
    QCOMPARE(matches("bread"), QStringList{"7"});

    // The index agrees with the pieces' texts, also before the earlier texts' pieces are out.
    QCOMPARE(queryValue(db, "INSERT INTO resource_fts (resource_fts, rank) VALUES ('integrity-check', 1)"),
             QVariant());
    // The new texts are searchable already; what is still waiting are the pieces of texts that
    // were replaced or deleted.
    QVERIFY(velm::store::fileTextIndexingPending(*library));
    QVERIFY(velm::store::indexFileTexts(*library));
    QVERIFY(!velm::store::fileTextIndexingPending(*library));
    QCOMPARE(queryValue(db, "SELECT count(*) FROM resource_text_retired").toInt(), 0);
    // After the clean-up the texts 7 and 11 remain, each short enough for one piece, and that
    // piece has the generation the text is indexed under. A leftover piece would show up as an
    // extra pair.
    QCOMPARE(sorted(column(db, "SELECT text_id || ':' || generation FROM resource_text_pieces")),
             sorted(column(db, "SELECT text_id || ':' || indexed FROM resource_text_index")));
    // Asks the index directly, without the join that matches uses. Old words that were merely
    // hidden by the generation would be counted here.
    QCOMPARE(queryValue(db, "SELECT count(*) FROM resource_fts WHERE resource_fts MATCH 'soup OR recipe OR creme'")
                 .toInt(),
             0);
    QCOMPARE(queryValue(db, "INSERT INTO resource_fts (resource_fts, rank) VALUES ('integrity-check', 1)"),
             QVariant());
    // Merging is the job thread's, in steps of its own.
    QCOMPARE(queryValue(db, "SELECT v FROM resource_fts_config WHERE k = 'automerge'").toInt(), 0);
}

void TestLibrarySchema::fileTextsOfASchema30LibraryAreFoundAfterMigration()
{
    // A short and a long text of a library whose index held each text whole: the short one is
    // found as soon as the library is open, the long one once the job thread has cut it into
    // pieces, by words of its two ends and by a phrase across each cut.
    const QString path = newPath();
    velm::testing::makeOlderLibrary(path, 30);
    // 9000 different words, w0 to w8999, so that any phrase occurs in just one place. With the two
    // words at the ends the text has 52902 characters, enough for the four pieces demanded further
    // down.
    QStringList words;
    for (int i = 0; i < 9000; ++i)
        words << QStringLiteral("w%1").arg(i);
    const QString longText = QStringLiteral("quokka ") + words.join(u' ') + QStringLiteral(" fjord");
    {
        RawConnection raw(path);
        raw.run("INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)",
                {velm::testing::olderNoteId, velm::testing::olderResourceId});
        // Gives the resource the hash under which the short text is stored next, so that the two
        // belong together.
        raw.run("UPDATE resources SET sha256 = ? WHERE id = ?", {QString(64, u'a'), velm::testing::olderResourceId});
        raw.run("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, 'text', "
                "'walrus ledger', 1, '2024-01-02T03:04:05.006Z')",
                {QString(64, u'a')});
        raw.run("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, 'text', ?, 1, "
                "'2024-01-02T03:04:05.006Z')",
                {QString(64, u'b'), longText});
        raw.run("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, created_at) VALUES "
                "('01900000-0000-7000-8000-00000000000b', ?, 'long.txt', 'text/plain', 1, 'file', "
                "'2024-01-02T03:04:05.006Z')",
                {QString(64, u'b')});
        raw.run("INSERT INTO note_resources (note_id, resource_id) VALUES (?, "
                "'01900000-0000-7000-8000-00000000000b')",
                {velm::testing::olderNoteId});
        // Found before, through the index of whole texts.
        QCOMPARE(raw.value("SELECT count(*) FROM resource_fts WHERE resource_fts MATCH 'walrus OR quokka OR fjord'")
                     .toInt(),
                 2);
    }
    auto library = Library::open(path, &fixedTime);
    QCOMPARE(library->userVersion(), velm::store::kSchemaVersion);
    const auto found = [&](const QString &query) {
        QStringList ids;
        for (const auto &hit : library->search(query, velm::store::Scope{}, 10))
            ids << hit.summary.id;
        return ids;
    };
    QCOMPARE(found("\"walrus ledger\""), QStringList{velm::testing::olderNoteId});
    QCOMPARE(library->search("ledger", velm::store::Scope{}, 10).front().resourceId, velm::testing::olderResourceId);
    // The long text is left waiting by the migration, which keeps the open from having to index
    // it.
    QVERIFY(velm::store::fileTextIndexingPending(*library));

    QVERIFY(velm::store::indexFileTexts(*library));
    QVERIFY(!velm::store::fileTextIndexingPending(*library));
    // The two words stand at opposite ends of the text and so in different pieces. The search must
    // put the pieces of a text together to find both, and still name the note once.
    QCOMPARE(found("quokka fjord"), QStringList{velm::testing::olderNoteId});
    // Cuts the text here again to learn where its pieces end. This has to be the cutting the index
    // uses, or the count and the phrases below would not fit it.
    const auto pieces = velm::store::textPieces(longText);
    QVERIFY(pieces.size() >= 4);
    // The extra one is the single piece of the short text.
    QCOMPARE(queryValue(library->database(), "SELECT count(*) FROM resource_text_pieces").toInt(),
             int(pieces.size()) + 1);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        // Builds a phrase across the cut from the last three words before it and the first one or
        // two after it, one if the rest starts with a blank. A cut after w100 and a blank, for
        // example, gives "w98 w99 w100 w101 w102".
        const QStringList before = longText.left(pieces[i].end).split(u' ', Qt::SkipEmptyParts);
        const QString phrase = u'"' + before.mid(before.size() - 3).join(u' ') + u' ' +
                               longText.mid(pieces[i].end).section(u' ', 0, 1) + u'"';
        QVERIFY2(found(phrase) == QStringList{velm::testing::olderNoteId}, qPrintable(phrase));
    }
    // Both words are in the text but with w6 between them, so a quoted phrase must not match.
    // Pieces make this worth checking, since a search by words alone would find the note.
    QCOMPARE(found("\"w5 w7\""), QStringList{});
    QCOMPARE(queryValue(library->database(),
                        "INSERT INTO resource_fts (resource_fts, rank) VALUES ('integrity-check', 1)"),
             QVariant());
}

VELM_TEST_GUILESS_MAIN(TestLibrarySchema)

#include "tst_libraryschema.moc"

} // namespace tst_libraryschema
