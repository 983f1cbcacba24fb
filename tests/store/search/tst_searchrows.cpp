/*
 * Builds small libraries with NoteFixture, changes their notes, and reads the notes_fts table back
 * with plain SQL to check what reindexNote writes there. Each test makes its own fixture, so no
 * rows carry over between tests. Where a test adds tasks or edits tables directly, it does so
 * before the reindexNote call that has to pick the change up. The two helpers at the top look a
 * row up by note id, one for its text and one for the number of rows.
 */
#include "notefixture.h"

#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_searchrows {

using namespace velm::store;
using velm::testing::FixtureNote;
using velm::testing::NoteFixture;

namespace {

struct Row {
    QString title, headings, tags, files, body, tasks;
};

std::optional<Row> searchRow(Library &library, const QString &noteId)
{
    // The rowid of notes_fts equals notes.seq, so the join leads from the text id to the row. The
    // indexes into r below follow the order of this SELECT list, so the two must change together.
    const auto rows =
        queryRows(library.database(),
                  QStringLiteral("SELECT f.title, f.headings, f.tags, f.files, f.body, f.tasks FROM "
                                 "notes_fts f JOIN notes n ON n.seq = f.rowid WHERE n.id = ?"),
                  {noteId});
    // No row and several rows both give nullopt, so QVERIFY(row) in the tests demands exactly one
    // row.
    if (rows.size() != 1)
        return std::nullopt;
    const auto &r = rows.front();
    return Row{r[0].toString(), r[1].toString(), r[2].toString(),
               r[3].toString(), r[4].toString(), r[5].toString()};
}

int rowCount(Library &library, const QString &noteId)
{
    // Tells apart the cases that searchRow folds into nullopt. For an unknown id the subquery is
    // NULL, which equals no rowid, so the count is 0.
    return queryValue(
               library.database(),
               QStringLiteral(
                   "SELECT count(*) FROM notes_fts WHERE rowid = (SELECT seq FROM notes WHERE id = ?)"),
               {noteId})
        .toInt();
}

} // namespace

class TestSearchRows : public QObject {
    Q_OBJECT
private slots:
    void columns();
    void tagsAndPlace_data();
    void tagsAndPlace();
    void unreadableDocument();
    void rewriteKeepsOneRow();
    void missingNoteChangesNothing();
    void databaseFailureIsReported();
};

void TestSearchRows::columns()
{
    NoteFixture fixture;
    const QString work = fixture.tag("Work");
    fixture.resource("r1", "image", "photo.png");
    FixtureNote note;
    note.title = "Trip plan";
    note.tagIds = {work};
    // Headings of two levels stand around a paragraph and an image, so that the headings column
    // has to collect across the document and keep its order.
    note.document = QJsonDocument::fromJson(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Packing"}]},
        {"type":"paragraph","content":[{"type":"text","text":"Bring boots"}]},
        {"type":"image","attrs":{"resourceId":"r1","alt":"Fjord view"}},
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Route"}]}]})")
                        .object();
    const QString id = fixture.note(note);
    fixture.task(id, "Book ferry", false);
    fixture.task(id, "Old errand", true);
    fixture.task(id, "Buy map", false);
    // The tasks were added after the note was made, so the row is rebuilt before it is read.
    fixture.library().reindexNote(id);

    const auto row = searchRow(fixture.library(), id);
    QVERIFY(row);
    QCOMPARE(row->title, QStringLiteral("Trip plan"));
    QCOMPARE(row->headings, QStringLiteral("Packing\nRoute"));
    QCOMPARE(row->tags, QStringLiteral("Work"));
    // The image has alt text as well as the filename photo.png. An exact comparison means that
    // only the alt text may appear here.
    QCOMPARE(row->files, QStringLiteral("Fjord view"));
    QVERIFY(row->body.contains(QStringLiteral("Bring boots")));
    // The order of the tasks is left open, so the lines are sorted first. Comparing the whole list
    // also proves that "Old errand", the task created with true, is left out.
    QStringList tasks = row->tasks.split(u'\n');
    tasks.sort();
    QCOMPARE(tasks, (QStringList{"Book ferry", "Buy map"}));
}

void TestSearchRows::tagsAndPlace_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QStringList>("lines");

    // The place goes on a line of its own after the tags, giving "Work\nOslo". The latitude must
    // not show up.
    QTest::newRow("tag and place") << QStringList{"Work"} << R"({"place":"Oslo","latitude":59.9})"
                                   << QStringList{"Work", "Oslo"};
    QTest::newRow("place only") << QStringList() << R"({"place":"Bergen"})" << QStringList{"Bergen"};
    QTest::newRow("null location") << QStringList{"Work"} << QString() << QStringList{"Work"};
    // This row and the two after it hold a location without a usable place: an empty text, a
    // number and an array. The result must be "Work" with no trailing line break.
    QTest::newRow("empty place") << QStringList{"Work"} << R"({"place":""})" << QStringList{"Work"};
    QTest::newRow("place not text") << QStringList{"Work"} << R"({"place":7})" << QStringList{"Work"};
    QTest::newRow("location not an object") << QStringList{"Work"} << R"(["Oslo"])" << QStringList{"Work"};
    QTest::newRow("nothing") << QStringList() << QString() << QStringList();
}

void TestSearchRows::tagsAndPlace()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, location);
    QFETCH(QStringList, lines);
    NoteFixture fixture;
    FixtureNote note;
    note.title = "n";
    for (const QString &name : tags)
        note.tagIds.append(fixture.tag(name));
    note.location = location;
    const QString id = fixture.note(note);
    // There is no reindexNote call here, so the row must already stand once fixture.note()
    // returns.
    const auto row = searchRow(fixture.library(), id);
    QVERIFY(row);
    QCOMPARE(row->tags, lines.join(u'\n'));
    QVERIFY(row->tasks.isEmpty());
}

void TestSearchRows::unreadableDocument()
{
    NoteFixture fixture;
    const QString work = fixture.tag("Work");
    FixtureNote note;
    note.title = "Broken";
    note.body = "Some body";
    note.tagIds = {work};
    const QString id = fixture.note(note);
    fixture.task(id, "Still findable", false);
    // Writes the document straight into its table, so the unknown node type "blink" is first met
    // when the row is rebuilt.
    execute(fixture.library().database(),
            QStringLiteral("UPDATE note_documents SET document_json = ? WHERE note_id = ?"),
            {QStringLiteral(R"({"type":"doc","content":[{"type":"blink"}]})"), id});
    fixture.library().reindexNote(id);

    const auto row = searchRow(fixture.library(), id);
    QVERIFY(row);
    QCOMPARE(row->title, QStringLiteral("Broken"));
    QCOMPARE(row->tags, QStringLiteral("Work"));
    QCOMPARE(row->tasks, QStringLiteral("Still findable"));
    // The columns taken from the document go blank, while title, tags and tasks must survive, so
    // the note can still be found by those.
    QVERIFY(row->headings.isEmpty() && row->files.isEmpty() && row->body.isEmpty());
}

void TestSearchRows::rewriteKeepsOneRow()
{
    NoteFixture fixture;
    FixtureNote note;
    note.title = "Before";
    const QString id = fixture.note(note);
    execute(fixture.library().database(), QStringLiteral("UPDATE notes SET title = 'After' WHERE id = ?"),
            {id});
    fixture.library().reindexNote(id);
    fixture.library().reindexNote(id);
    // QCOMPARE leaves the test on failure, so the dereference below is not reached after a missing
    // or doubled row.
    QCOMPARE(rowCount(fixture.library(), id), 1);
    QCOMPARE(searchRow(fixture.library(), id)->title, QStringLiteral("After"));
    // Asks the index itself, since a stale entry for the old title could still match although the
    // stored title reads "After".
    const auto found = queryRows(fixture.library().database(),
                                 QStringLiteral("SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?"),
                                 {QStringLiteral("\"before\"")});
    QVERIFY(found.empty());
}

void TestSearchRows::missingNoteChangesNothing()
{
    NoteFixture fixture;
    FixtureNote note;
    note.title = "Kept";
    const QString id = fixture.note(note);
    // Counting the whole table also catches a row added for the unknown id, which a lookup by the
    // real note's id would miss.
    const int before =
        queryValue(fixture.library().database(), QStringLiteral("SELECT count(*) FROM notes_fts")).toInt();
    fixture.library().reindexNote(QStringLiteral("no-such-note"));
    // A note whose document row is gone keeps the row it had.
    execute(fixture.library().database(), QStringLiteral("DELETE FROM note_documents WHERE note_id = ?"),
            {id});
    fixture.library().reindexNote(id);
    QCOMPARE(
        queryValue(fixture.library().database(), QStringLiteral("SELECT count(*) FROM notes_fts")).toInt(),
        before);
    QCOMPARE(searchRow(fixture.library(), id)->title, QStringLiteral("Kept"));
}

void TestSearchRows::databaseFailureIsReported()
{
    NoteFixture fixture;
    FixtureNote note;
    note.title = "x";
    const QString id = fixture.note(note);
    // With the table gone, the SQL inside reindexNote has to fail, and the failure must arrive as
    // a StoreError with the databaseFailure code.
    execute(fixture.library().database(), QStringLiteral("DROP TABLE notes_fts"));
    try {
        fixture.library().reindexNote(id);
        QFAIL("reindexNote succeeded without its table");
    } catch (const StoreError &error) {
        QCOMPARE(error.code(), StoreError::databaseFailure);
    }
}

VELM_TEST_GUILESS_MAIN(TestSearchRows)

#include "tst_searchrows.moc"

} // namespace tst_searchrows
