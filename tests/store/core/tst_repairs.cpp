/*
 * Checks that opening a library puts back missing task and calendar rows exactly as a set of plain
 * SQL statements would. Each data row damages a freshly written library through a raw connection,
 * the file is copied, the plain statements repair the copy, and opening the library with the store
 * must leave the original with the same rows. The file passes from one connection to the next,
 * each in its own block, so one is finished before the next starts. A second test runs the store's
 * own writes and expects the block_checks table to stay empty.
 */
#include "clockedlibrary.h"
#include "libraryfixtures.h"

#include "document/ids.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "store/sync/syncitems.h"
#include "tests/testmain.h"

#include <QFile>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

namespace tst_repairs {

using namespace velm;
using velm::testing::ClockedLibrary;
using velm::testing::RawConnection;

namespace {

const QString time0 = QStringLiteral("2025-06-01T12:00:00.000Z");

// The id of a block or link by its short name ("a1"): a lowercase UUID ending in the name's hex.
QString uid(const QString &name)
{
    // "a1" is 6131 in hex, padded to 000000006131, so the id ends in that group. Names of up to
    // six characters fit the twelve digits; padding does not shorten a longer one.
    return QStringLiteral("018f0000-0000-7000-8000-") + QString::fromLatin1(name.toLatin1().toHex()).rightJustified(12, u'0');
}

// A document of a paragraph, the given task blocks (task id = block id) and calendar blocks.
QString documentWith(const QStringList &blocks, const QStringList &links)
{
    // The leading paragraph lets each later block start with a comma, and keeps the content
    // non-empty when both lists are empty.
    QString content = QStringLiteral("{\"type\":\"paragraph\"}");
    for (const QString &block : blocks)
        content += QStringLiteral(",{\"type\":\"task\",\"attrs\":{\"taskId\":\"%1\",\"blockId\":\"%1\"}}").arg(uid(block));
    for (const QString &link : links)
        content += QStringLiteral(",{\"type\":\"calendarEvent\",\"attrs\":{\"linkId\":\"%1\"}}").arg(uid(link));
    return QStringLiteral("{\"type\":\"doc\",\"content\":[%1]}").arg(content);
}

store::PreparedNote prepared(const QString &json)
{
    QString error;
    // The helper returns a value, so a refused document ends the whole run through qFatal instead
    // of failing a single test.
    const auto note = store::prepareNoteJson(QJsonDocument::fromJson(json.toUtf8()).object(), &error);
    if (!note)
        qFatal("test document refused: %s", qPrintable(error));
    return *note;
}

// Each row becomes one string with its columns joined by '|', and the list is sorted, so two
// databases compare equal whatever order they return rows in. A failed query is recorded as a test
// failure and yields an empty list.
QStringList rows(RawConnection &raw, const QString &sql)
{
    QStringList out;
    QSqlQuery query(raw.db());
    if (!query.exec(sql))
        QTest::qFail(qPrintable(sql), __FILE__, __LINE__);
    while (query.next()) {
        QStringList row;
        for (int i = 0; i < query.record().count(); ++i)
            row << query.value(i).toString();
        out << row.join(u'|');
    }
    out.sort();
    return out;
}

// The repairs as their plain statements do them: every stored document that shows blocks of the
// kind while its note has no rows of it.
void plainRepair(RawConnection &raw)
{
    for (const bool tasks : {true, false}) {
        QSqlQuery query(raw.db());
        // The LIKE pattern only picks candidates by their raw text. NOT IN works on whole notes: a
        // note that still has one row of the kind is passed over, even if others are gone.
        QVERIFY(query.exec(
            tasks ? QStringLiteral("SELECT note_id, document_json FROM note_documents WHERE document_json LIKE "
                                   "'%\"type\":\"task\"%' AND note_id NOT IN (SELECT note_id FROM task_blocks)")
                  : QStringLiteral("SELECT note_id, document_json FROM note_documents WHERE document_json LIKE "
                                   "'%\"type\":\"calendarEvent\"%' AND note_id NOT IN (SELECT note_id FROM "
                                   "calendar_blocks)")));
        // The matches are read to the end before anything is inserted, because the inserts go into
        // the table that the query's NOT IN looks at.
        std::vector<std::pair<QString, QString>> found;
        while (query.next())
            found.emplace_back(query.value(0).toString(), query.value(1).toString());
        for (const auto &[noteId, json] : found) {
            // Text that matched the pattern may still not parse as a document; such a note gets no
            // rows.
            const auto note = store::documentFromJson(json.toUtf8());
            if (!note)
                continue;
            if (tasks) {
                for (const store::TaskBlockRef &task : note->tasks)
                    raw.run(QStringLiteral("INSERT OR IGNORE INTO task_blocks (note_id, block_id, task_id, "
                                           "position) VALUES (?, ?, ?, ?)"),
                            {noteId, task.blockId, task.taskId, task.position});
            } else {
                for (const QString &link : note->calendarLinkIds)
                    raw.run(QStringLiteral("INSERT OR IGNORE INTO calendar_blocks (note_id, link_id) VALUES (?, ?)"),
                            {noteId, link});
            }
        }
    }
}

const QString blockRows = QStringLiteral("SELECT note_id, block_id, task_id, position FROM task_blocks");
const QString linkRows = QStringLiteral("SELECT note_id, link_id FROM calendar_blocks");

// The notes of every library here: A with two task blocks and a calendar block, B with one task
// block, C with none, all written by the store.
struct Library3 {
    QString a, b, c;
};

// The store assigns the note ids, so the tests take them from here instead of using fixed ones.
Library3 writeNotes(store::Library &library)
{
    Library3 ids;
    ids.a = library.createNote({}, QStringLiteral("A"), prepared(documentWith({"a1", "a2"}, {"la"}))).id;
    ids.b = library.createNote({}, QStringLiteral("B"), prepared(documentWith({"b1"}, {}))).id;
    ids.c = library.createNote({}, QStringLiteral("C"), prepared(documentWith({}, {}))).id;
    return ids;
}

} // namespace

class RepairsTest : public QObject {
    Q_OBJECT

private slots:
    // Rows lost or documents written behind the store's back, as another program or an older
    // version leaves them: opening repairs exactly what the plain statements repair.
    void matchesThePlainStatements_data()
    {
        QTest::addColumn<QStringList>("damage"); // statements of another program; %A %B %C are note ids
        QTest::addColumn<int>("olderVersion");   // 0: a current library
        // Guards the case itself: without it, a damage statement that changed nothing would still
        // let both repairs agree.
        QTest::addColumn<bool>("repairs");       // whether the plain statements find anything

        QTest::newRow("nothing missing") << QStringList{} << 0 << false;
        QTest::newRow("task rows deleted")
            << QStringList{"DELETE FROM task_blocks WHERE note_id = '%A'"} << 0 << true;
        QTest::newRow("calendar rows deleted")
            << QStringList{"DELETE FROM calendar_blocks WHERE note_id = '%A'"} << 0 << true;
        // Note A keeps its a1 row, so NOT IN leaves it out and a2 stays missing on both sides.
        QTest::newRow("one of two task rows deleted, so none is missing")
            << QStringList{"DELETE FROM task_blocks WHERE note_id = '%A' AND block_id = '" + uid("a2") + "'"} << 0
            << false;
        // B's document still shows b1 but B has no task rows, so its row is written again, while
        // the moved one stays with C.
        QTest::newRow("task rows moved to another note")
            << QStringList{"UPDATE task_blocks SET note_id = '%C' WHERE note_id = '%B'"} << 0 << true;
        // C starts with no rows of either kind, so both passes have something to add. Here arg
        // fills only %1; %C is left for the test body to replace.
        QTest::newRow("document rewritten")
            << QStringList{QStringLiteral("UPDATE note_documents SET document_json = '%1' WHERE note_id = '%C'")
                               .arg(documentWith({"c1"}, {"lc"}))}
            << 0 << true;
        // The note is inserted before its document, and takes its notebook from the default one in
        // the library.
        QTest::newRow("note added")
            << QStringList{"INSERT INTO notes (id, notebook_id, title, snippet, document_schema_version, "
                           "created_at, updated_at) SELECT 'added', id, 'D', '', 19, '" + time0 + "', '" + time0 +
                               "' FROM notebooks WHERE is_default = 1",
                           QStringLiteral("INSERT INTO note_documents (note_id, document_json, updated_at) VALUES "
                                          "('added', '%1', '%2')")
                               .arg(documentWith({"d1"}, {"ld"}), time0)}
            << 0 << true;
        // Both type strings are in the text, so both passes select the note, yet no row comes out
        // of it.
        QTest::newRow("unreadable document")
            << QStringList{"UPDATE note_documents SET document_json = '{\"type\":\"doc\",\"content\":[{\"type\":"
                           "\"task\",\"attrs\":{\"taskId\":7}},{\"type\":\"calendarEvent\",\"content\":5}]}' "
                           "WHERE note_id = '%C'"}
            << 0 << false;
        // The plain statements never look at deleted_at, so a note in the Trash gets its rows back
        // like any other.
        QTest::newRow("note in the Trash")
            << QStringList{"UPDATE notes SET deleted_at = '" + time0 + "' WHERE id = '%B'",
                           "DELETE FROM task_blocks WHERE note_id = '%B'"}
            << 0 << true;
        QTest::newRow("older version without rows")
            << QStringList{"DELETE FROM task_blocks", "DELETE FROM calendar_blocks"} << 24 << true;
        QTest::newRow("older version, rows in place") << QStringList{} << 24 << false;
        QTest::newRow("much older version without rows")
            << QStringList{"DELETE FROM task_blocks WHERE note_id = '%B'"} << 21 << true;
    }

    void matchesThePlainStatements()
    {
        QFETCH(QStringList, damage);
        QFETCH(int, olderVersion);
        QFETCH(bool, repairs);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        Library3 ids;
        {
            auto library = store::Library::open(path);
            ids = writeNotes(*library);
        }
        QStringList damaged;
        {
            RawConnection raw(path);
            // Shows that writing the notes left no checks behind, so whatever opening finds later
            // comes from the damage below.
            QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM block_checks")).toInt(), 0);
            // The loop takes a copy of each statement because replace edits the string in place.
            for (QString statement : damage)
                raw.run(statement.replace(u"%A"_qs, ids.a).replace(u"%B"_qs, ids.b).replace(u"%C"_qs, ids.c));
            if (olderVersion)
                velm::testing::undoSchemaSteps(raw, olderVersion);
            // Taken after the schema steps are undone, so a change they make to the rows is not
            // mistaken for a repair. Task rows come first and link rows second, each sorted on its
            // own, as in the lists compared with it.
            damaged = rows(raw, blockRows) + rows(raw, linkRows);
        }

        const QString plainPath = dir.filePath(QStringLiteral("plain.sqlite3"));
        // Only the database file itself is copied, so the connections above must be closed by now;
        // SQLite folds a remaining write-ahead log into the file when the last one closes.
        QVERIFY(QFile::copy(path, plainPath));
        QStringList expected;
        {
            RawConnection raw(plainPath);
            plainRepair(raw);
            expected = rows(raw, blockRows) + rows(raw, linkRows);
        }
        // With A's task rows deleted, the plain repair adds a1 and a2, the lists differ and
        // repairs must be true; with only a2 deleted they are equal and it must be false.
        QCOMPARE(expected != damaged, repairs);

        {
            // Opening is the step under test. The checks must also be used up by it, or the next
            // open would find them again.
            auto library = store::Library::open(path);
            QCOMPARE(store::queryValue(library->database(), QStringLiteral("SELECT count(*) FROM block_checks"))
                         .toInt(),
                     0);
        }
        RawConnection raw(path);
        QCOMPARE(rows(raw, blockRows) + rows(raw, linkRows), expected);
    }

    // The store's own writes keep the rows in step, so they leave nothing for the next open to read.
    void writesLeaveNothingToCheck()
    {
        ClockedLibrary fx;
        store::Library &library = fx.library();
        const Library3 ids = writeNotes(library);
        // C goes from no blocks to one of each kind, and the next call swaps B's task block for a
        // calendar block, so rows have to be both added and removed.
        library.saveNote(ids.c, QStringLiteral("C2"), prepared(documentWith({"c1"}, {"lc"})));
        library.saveFromEditor(ids.b, std::nullopt, prepared(documentWith({}, {"lb"})), 0);
        library.importNote({}, QStringLiteral("Imported"), prepared(documentWith({"i1"}, {})), 0, 0, false, {},
                           {});
        const QString received = ids::newId();
        QVERIFY(library.applyRemoteItem(store::SyncItem{
            sync::Kind::note, received,
            ClockedLibrary::notePayload(received, QStringLiteral("Received"),
                                        QJsonDocument::fromJson(documentWith({"r1"}, {"lr"}).toUtf8()).object(),
                                        time0, time0),
            {}}));
        // A has rows of both kinds when it is trashed and then deleted for good, which covers
        // removal as well.
        library.trashNote(ids.a);
        library.deleteNoteForever(ids.a);
        // The condition "1" is true for every row, so this counts the whole table.
        QCOMPARE(fx.count(QStringLiteral("block_checks"), QStringLiteral("1")), 0);
        // An empty check table alone would not show that the received note's row was written, so
        // r1 is counted too.
        QCOMPARE(fx.count(QStringLiteral("task_blocks"), QStringLiteral("note_id = ?"), {received}), 1);
    }
};

VELM_TEST_MAIN(RepairsTest)

#include "tst_repairs.moc"

} // namespace tst_repairs
