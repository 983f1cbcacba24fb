/*
 * Runs the calls that create, import, save, trash, delete, move, pin and tag notes against a
 * ClockedLibrary built anew in the test, then reads the database to see what they left. In
 * table-driven tests the _data slot lists the cases, and the slot of the same name sets up the
 * note, makes the call inside failureOf and compares the outcome. A code of -1 means the call
 * succeeded; zero or more is a StoreError code. A snapshot taken before the call shows that a
 * refused or needless change left the note's rows as they were. Time comes from the fixture's
 * clock, moved by setNow, so stored times are compared exactly.
 */
#include "clockedlibrary.h"
#include "storefailure.h"

#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "store/notes/readablenote.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_notechanges {

using namespace velm::store;
using velm::testing::ClockedLibrary;
using velm::testing::Failure;
using velm::testing::failureOf;

namespace {

// Both ids are new on every call, so two papers built here never have equal JSON. The saveNote
// case that puts a paper document on a paper note needs that difference to count as a change.
QString paperNoteJson()
{
    return QStringLiteral(R"({"type":"doc","content":[{"type":"paper","attrs":{"id":"%1"},"content":[
        {"type":"paperPage","attrs":{"id":"%2","w":100,"h":100}}]}]})")
        .arg(velm::ids::newId(), velm::ids::newId());
}

// Malformed JSON raises nothing here: fromJson then gives a null document whose object() is empty,
// so a slip in a test literal shows up later as wrong content.
PreparedNote preparedJson(const QString &json)
{
    return ClockedLibrary::prepared(QJsonDocument::fromJson(json.toUtf8()).object());
}

// Everything stored about one note, to show that a refused operation changed nothing.
QList<QVariant> snapshot(ClockedLibrary &fx, const QString &noteId)
{
    // One flat list of values without row boundaries, in query order. A note with no rows left
    // gives an empty list, which deleteForever compares against.
    QList<QVariant> out;
    const QSqlDatabase &db = fx->database();
    // Queries that can give several rows are sorted, because SQLite promises no order otherwise
    // and two snapshots of the same data could differ. The search table is keyed by rowid, hence
    // the join through notes.seq. Tasks, shortcuts and task or calendar blocks are not covered, so
    // tests that touch them count those rows separately.
    for (const char *sql :
         {"SELECT * FROM notes WHERE id = ?", "SELECT * FROM note_documents WHERE note_id = ?",
          "SELECT * FROM note_resources WHERE note_id = ? ORDER BY resource_id",
          "SELECT * FROM note_links WHERE source_id = ? ORDER BY target_id, anchor_id",
          "SELECT * FROM note_tags WHERE note_id = ? ORDER BY tag_id",
          "SELECT * FROM note_revisions WHERE note_id = ? ORDER BY number",
          "SELECT f.title, f.tags, f.body FROM notes_fts f JOIN notes n ON n.seq = f.rowid WHERE "
          "n.id = ?"})
        for (const auto &row : queryRows(db, QString::fromLatin1(sql), {noteId}))
            out += row;
    return out;
}

// The match text is a full-text query, so a prefix such as "title : " limits it to one column. The
// answer is false both when the note has no search row and when the words do not match.
bool findable(ClockedLibrary &fx, const QString &noteId, const QString &match)
{
    return fx.value(QStringLiteral(
                        "SELECT count(*) FROM notes_fts f JOIN notes n ON n.seq = f.rowid WHERE n.id = ? "
                        "AND notes_fts MATCH ?"),
                    {noteId, match})
               .toInt() == 1;
}

// A document that preparation accepts as a tree but the parser refuses as stored text.
velm::doc::Node unreadableDocument(const QString &kind)
{
    using velm::doc::Node;
    // An empty paragraph, used only as the innermost node of the deep tree.
    Node paragraph;
    paragraph.type = QStringLiteral("paragraph");
    Node root;
    root.type = QStringLiteral("doc");
    // Any kind other than "too deep" gets the unknown node, so a misspelt kind in the data table
    // would quietly test the other branch.
    if (kind == u"too deep") {
        Node inner = paragraph;
        // Wraps from the inside out: after the first turn inner is a blockquote holding the
        // paragraph, after the last it is 40 nested blockquotes. With the doc node and the
        // paragraph the tree is 42 levels deep. Should the parser ever accept that depth,
        // saveRejectsUnreadable stops at its own check of the parse result.
        for (int i = 0; i < 40; ++i) {
            Node quote;
            quote.type = QStringLiteral("blockquote");
            quote.content.push_back(inner);
            inner = quote;
        }
        root.content.push_back(inner);
    } else {
        // A node type the parser must not know. Adding a type of this name to the document format
        // would make these cases fail.
        Node unknown;
        unknown.type = QStringLiteral("marquee");
        root.content.push_back(unknown);
    }
    return root;
}

} // namespace

// Holds no fields: each test makes its own fixture, so tests and data rows can run alone or in any
// order. Since Q_OBJECT is used in a .cpp file, the .moc include at the end is needed for the
// class to link.
class TestNoteChanges : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its table by name alone, so renaming a test means renaming its
    // _data slot as well.
    void createNote_data();
    void createNote();
    void createdReferences();
    void blocksFollowTheDocument();
    void importNote_data();
    void importNote();
    void saveNote_data();
    void saveNote();
    void saveRejectsUnreadable_data();
    void saveRejectsUnreadable();
    void saveJoinsCallersTransaction();
    void trashCycle();
    void deleteForever_data();
    void deleteForever();
    void emptyTrashOrphansFiles();
    void moveAndPin_data();
    void moveAndPin();
    void setNoteTags_data();
    void setNoteTags();
    void tagNotes_data();
    void tagNotes();
    void importTaggedAsImportThenTag_data();
    void importTaggedAsImportThenTag();
};

void TestNoteChanges::createNote_data()
{
    QTest::addColumn<QString>("notebook"); // "default", "other" or "missing"
    QTest::addColumn<int>("code");
    QTest::newRow("empty id: default notebook") << "default" << -1;
    QTest::newRow("given notebook") << "other" << -1;
    // Creating a note in an unknown notebook ends in databaseFailure, while importNote answers
    // notFound for the same mistake. Callers that tell the codes apart depend on this difference.
    QTest::newRow("notebook that does not exist") << "missing" << int(StoreError::databaseFailure);
}

void TestNoteChanges::createNote()
{
    QFETCH(QString, notebook);
    QFETCH(int, code);
    ClockedLibrary fx;
    const QString other = fx.notebook("Other");
    // An empty id asks for the default notebook; a freshly made id belongs to no row and so plays
    // the missing one.
    const QString given = notebook == u"default" ? QString()
                          : notebook == u"other" ? other
                                                 : velm::ids::newId();
    // The condition "1" holds for every row, so this counts the whole table.
    const int before = fx.count("notes", "1");

    NoteSummary summary;
    const Failure failure = failureOf([&] { summary = fx->createNote(given, QStringLiteral(" Title ")); });
    QCOMPARE(failure.code, code);
    if (code >= 0) {
        // Both tables are compared with the same number, since a note has one document row. A
        // create that failed halfway would leave one of them larger.
        QCOMPARE(fx.count("notes", "1"), before);
        QCOMPARE(fx.count("note_documents", "1"), before);
        return;
    }
    QCOMPARE(summary.notebookId, given.isEmpty() ? fx->defaultNotebookId() : other);
    // The title is stored with its outer spaces, not trimmed; the search below still finds the
    // word inside it.
    QCOMPARE(summary.title, QStringLiteral(" Title "));
    QCOMPARE(summary.snippet, QString());
    QCOMPARE(summary.bodyKind, QStringLiteral("text"));
    QCOMPARE(summary.createdAt, fx.nowText());
    QCOMPARE(summary.updatedAt, fx.nowText());
    // A new note starts at revision 1. Later tests count on from there, expecting 2 after the
    // first change.
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {summary.id}).toInt(), 1);
    QCOMPARE(fx->note(summary.id).document, velm::doc::emptyDocument());
    QVERIFY(findable(fx, summary.id, QStringLiteral("title : Title")));
}

void TestNoteChanges::createdReferences()
{
    ClockedLibrary fx;
    const QString target = fx->createNote({}, QStringLiteral("Target")).id;
    const QString block = velm::ids::newId();
    // The file is marked orphaned by hand first, so that creating the note has a mark to clear;
    // without it the check for NULL below would prove nothing.
    fx.resource(QStringLiteral("file1"));
    fx.run("UPDATE resources SET orphaned_at = ? WHERE id = 'file1'", {fx.nowText()});
    // Two links go to the same note, one to the whole and one to a block in it. The block id does
    // not exist in the empty target, and the link is expected to be stored all the same.
    const QString json = QStringLiteral(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"whole","marks":[{"type":"link","attrs":{"href":"velmora://note/%1"}}]},
        {"type":"text","text":" block","marks":[{"type":"link","attrs":{"href":"velmora://note/%1#%2"}}]}]},
        {"type":"attachment","attrs":{"resourceId":"file1","filename":"plan.pdf"}}]})")
                             .arg(target, block);
    const QString id = fx->createNote({}, QStringLiteral("Source"), preparedJson(json)).id;

    const auto links =
        queryRows(fx->database(),
                  "SELECT target_id, anchor_id FROM note_links WHERE source_id = ? ORDER BY anchor_id", {id});
    // The anchor is part of what tells links apart, so one source and one target still give two
    // rows. Sorting by anchor puts the empty one first.
    QCOMPARE(links.size(), size_t(2));
    QCOMPARE(links.at(0), (QList<QVariant>{target, QString()}));
    QVERIFY(!links.at(0).at(1).isNull()); // the empty text, never NULL
    QCOMPARE(links.at(1), (QList<QVariant>{target, block}));
    QCOMPARE(fx.count("note_resources", "note_id = ? AND resource_id = 'file1'", {id}), 1);
    // A file used again is no longer orphaned.
    QVERIFY(fx.value("SELECT orphaned_at FROM resources WHERE id = 'file1'").isNull());
    // Backlinks count the linking note once, although it has two link rows.
    QCOMPARE(fx->backlinks(target).size(), 1);
    QVERIFY(findable(fx, id, QStringLiteral("whole")));
}

void TestNoteChanges::blocksFollowTheDocument()
{
    ClockedLibrary fx;
    const QString taskId = velm::ids::newId();
    const QString blockId = velm::ids::newId();
    const QString linkId = velm::ids::newId();
    const QString json = QStringLiteral(R"({"type":"doc","content":[{"type":"paragraph"},
        {"type":"task","attrs":{"taskId":"%1","blockId":"%2"}},
        {"type":"calendarEvent","attrs":{"linkId":"%3"}}]})")
                             .arg(taskId, blockId, linkId);
    // Kept in a variable because the last step saves the very same document again; newly made ids
    // there would not match the existing link.
    const PreparedNote prepared = preparedJson(json);
    const QString id = fx->createNote({}, QStringLiteral("Blocks"), prepared).id;
    fx.run("INSERT INTO calendar_links (id, note_id, external_key, created_at) VALUES (?, ?, 'google/x', ?)",
           {linkId, id, fx.nowText()});
    QCOMPARE(prepared.tasks.size(), 1);
    const auto blocks = queryRows(
        fx->database(), "SELECT block_id, task_id, position FROM task_blocks WHERE note_id = ?", {id});
    QCOMPARE(blocks.size(), size_t(1));
    // The stored position must be the one preparation worked out, so the test compares with that
    // value rather than with a fixed number.
    QCOMPARE(blocks.front(), (QList<QVariant>{blockId, taskId, prepared.tasks.front().position}));
    QCOMPARE(fx.count("calendar_blocks", "note_id = ? AND link_id = ?", {id, linkId}), 1);

    // Saved without them, the note no longer shows the task or the event; the link is let go.
    fx.setNow("2025-06-02T00:00:00.000Z");
    // The clock has just moved on, so deleted_at can only match if it was written by this save.
    // Passing no title leaves the old one in place.
    fx->saveNote(id, std::nullopt, ClockedLibrary::prepared("plain"));
    QCOMPARE(fx.count("task_blocks", "note_id = ?", {id}), 0);
    QCOMPARE(fx.count("calendar_blocks", "note_id = ?", {id}), 0);
    QCOMPARE(fx.value("SELECT deleted_at FROM calendar_links WHERE id = ?", {linkId}).toString(),
             fx.nowText());

    // Shown again, the link comes back to the note.
    fx->saveNote(id, std::nullopt, prepared);
    // The same link row is revived: its id is unchanged and deleted_at goes back to NULL.
    QCOMPARE(fx.count("calendar_blocks", "note_id = ? AND link_id = ?", {id, linkId}), 1);
    QVERIFY(fx.value("SELECT deleted_at FROM calendar_links WHERE id = ?", {linkId}).isNull());
}

void TestNoteChanges::importNote_data()
{
    QTest::addColumn<qint64>("created");
    QTest::addColumn<qint64>("updated");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<QJsonValue>("location");
    QTest::addColumn<QString>("noteId"); // "new", "existing" or empty
    QTest::addColumn<bool>("missingNotebook");
    QTest::addColumn<qint64>("deletedAt"); // 0 for none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    // All times in the table are offsets from this one, in milliseconds, so a row shows at a
    // glance which time comes first.
    const qint64 t = 1700000000000;
    const QJsonValue none(QJsonValue::Null);
    const QJsonObject place{{"place", "Oslo"}, {"latitude", 59.91}, {"longitude", 10.75}};
    // An update time before the creation time is raised to it: created t and updated t - 5000 must
    // give max(t, t - 5000) = t for both.
    QTest::newRow("updated before created")
        << t << t - 5000 << false << none << "" << false << qint64(0) << -1 << "";
    QTest::newRow("later update kept")
        << t << t + 5000 << false << none << "new" << false << qint64(0) << -1 << "";
    QTest::newRow("pinned with a place")
        << t << t << true << QJsonValue(place) << "" << false << qint64(0) << -1 << "";
    // Only a JSON object is kept as a location. An array is no error; the column simply stays
    // NULL, as it does for a null value.
    QTest::newRow("array location ignored")
        << t << t << false << QJsonValue(QJsonArray{1, 2}) << "" << false << qint64(0) << -1 << "";
    // Any value but 0 reaches importNote as a deletion time. 0 is this table's mark for none, so
    // it cannot be used to test a deletion at that time.
    QTest::newRow("arrives in the Trash") << t << t << false << none << "" << false << t + 1 << -1 << "";
    QTest::newRow("id taken") << t << t << false << none << "existing" << false << qint64(0)
                              << int(StoreError::alreadyExists) << "That note is already in the library.";
    QTest::newRow("no such notebook") << t << t << false << none << "" << true << qint64(0)
                                      << int(StoreError::notFound) << "No such notebook.";
}

void TestNoteChanges::importNote()
{
    QFETCH(qint64, created);
    QFETCH(qint64, updated);
    QFETCH(bool, pinned);
    QFETCH(QJsonValue, location);
    QFETCH(QString, noteId);
    QFETCH(bool, missingNotebook);
    QFETCH(qint64, deletedAt);
    QFETCH(int, code);
    QFETCH(QString, message);

    ClockedLibrary fx;
    const QString existing = fx->createNote({}, QStringLiteral("Already here")).id;
    // An empty id leaves the choice to importNote, which is why the later checks go by summary.id.
    const QString id = noteId == u"existing" ? existing : noteId == u"new" ? velm::ids::newId() : QString();
    // Taken for the row that reuses a taken id: the import must be refused without overwriting any
    // part of the note that holds it.
    const QList<QVariant> before = snapshot(fx, existing);
    const int notesBefore = fx.count("notes", "1");

    NoteSummary summary;
    const Failure failure = failureOf([&] {
        summary =
            fx->importNote(missingNotebook ? velm::ids::newId() : QString(), QStringLiteral("Imported"),
                           ClockedLibrary::prepared(QStringLiteral("imported body")), created, updated,
                           pinned, location, id, deletedAt ? std::optional<qint64>(deletedAt) : std::nullopt);
    });
    QCOMPARE(failure.code, code);
    QCOMPARE(failure.message, message);
    if (code >= 0) {
        QCOMPARE(fx.count("notes", "1"), notesBefore);
        QCOMPARE(snapshot(fx, existing), before);
        return;
    }
    if (!id.isEmpty())
        QCOMPARE(summary.id, id);
    QCOMPARE(summary.createdAt, velm::time::isoUtc(created));
    QCOMPARE(summary.updatedAt, velm::time::isoUtc(std::max(created, updated)));
    // The document row carries the time given for the import, not the clock's time at which it
    // ran.
    QCOMPARE(fx.value("SELECT updated_at FROM note_documents WHERE note_id = ?", {summary.id}).toString(),
             summary.updatedAt);
    QCOMPARE(summary.pinned, pinned);
    QCOMPARE(summary.deletedAt, deletedAt ? velm::time::isoUtc(deletedAt) : QString());
    // What arrives with the note is not a change of it.
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {summary.id}).toInt(), 1);
    // Read from the table directly, because NULL and an empty text have to be told apart here.
    const QVariant storedLocation = fx.value("SELECT location FROM notes WHERE id = ?", {summary.id});
    if (location.isObject()) {
        QCOMPARE(storedLocation.toString(), QString::fromUtf8(velm::json::compact(location)));
        // The name of the place is searchable under the tags column, though the note has no tag.
        QVERIFY(findable(fx, summary.id, QStringLiteral("tags : Oslo")));
    } else {
        QVERIFY(storedLocation.isNull());
    }
    // This also runs for the note that arrives in the Trash, so a trashed note keeps its body in
    // the search table.
    QVERIFY(findable(fx, summary.id, QStringLiteral("imported")));
}

void TestNoteChanges::saveNote_data()
{
    QTest::addColumn<bool>("paperNote");
    QTest::addColumn<QString>("title");    // "-" for no title
    QTest::addColumn<QString>("document"); // "none", "same", "text" or "paper"
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("changes");

    // Giving the content a note already has is not a change. The whole snapshot must stay equal,
    // so neither the revision nor updated_at may move.
    QTest::newRow("same title, same document") << false << "Plan"
                                               << "same" << -1 << false;
    QTest::newRow("nothing given") << false << "-"
                                   << "none" << -1 << false;
    // Titles are compared exactly: "Plan " differs from "Plan" by one space, and that is enough
    // for a new revision.
    QTest::newRow("trailing space") << false << "Plan "
                                    << "same" << -1 << true;
    QTest::newRow("title only") << false << "Renamed"
                                << "none" << -1 << true;
    QTest::newRow("document only") << false << "-"
                                   << "text" << -1 << true;
    // The rule on kinds runs one way: a text note may become a paper note, but the next case shows
    // that a paper note refuses a text document.
    QTest::newRow("text note becomes paper") << false << "-"
                                             << "paper" << -1 << true;
    QTest::newRow("paper keeps its pages") << true << "-"
                                           << "text" << int(StoreError::invalidContent) << false;
    QTest::newRow("paper with a paper document") << true << "-"
                                                 << "paper" << -1 << true;
}

void TestNoteChanges::saveNote()
{
    QFETCH(bool, paperNote);
    QFETCH(QString, title);
    QFETCH(QString, document);
    QFETCH(int, code);
    QFETCH(bool, changes);

    ClockedLibrary fx;
    // Created at 08:00 and saved at 08:05, so a time left alone and a time written by the save can
    // be told apart.
    fx.setNow("2025-06-01T08:00:00.000Z");
    const PreparedNote original =
        paperNote ? preparedJson(paperNoteJson()) : ClockedLibrary::prepared(QStringLiteral("first body"));
    const QString id = fx->createNote({}, QStringLiteral("Plan"), original).id;
    const QString createdText = fx.nowText();
    fx.setNow("2025-06-01T08:05:00.000Z");

    // Stays without a value for "none", which tells saveNote to keep the stored document.
    std::optional<PreparedNote> given;
    if (document == u"same")
        given = original;
    else if (document == u"text")
        given = ClockedLibrary::prepared(QStringLiteral("second body"));
    else if (document == u"paper")
        given = preparedJson(paperNoteJson());
    const std::optional<QString> newTitle = title == u"-" ? std::nullopt : std::optional<QString>(title);
    const QList<QVariant> before = snapshot(fx, id);

    NoteSummary summary;
    const Failure failure = failureOf([&] { summary = fx->saveNote(id, newTitle, given); });
    QCOMPARE(failure.code, code);
    // The table has a single kind of refusal, so its message is written here instead of in a
    // column.
    if (code >= 0)
        QCOMPARE(failure.message, QStringLiteral("A Paper Note keeps its pages."));
    // Covers the refused save as well as the saves that succeed with nothing to do; both must
    // leave the rows equal.
    if (!changes) {
        QCOMPARE(snapshot(fx, id), before);
        return;
    }
    // One save is one step, from 1 to 2, whatever it changes.
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt(), 2);
    QCOMPARE(summary.updatedAt, fx.nowText());
    // The document row gets the new time even when only the title was given, so it cannot be read
    // as the time of the last edit to the text.
    QCOMPARE(fx.value("SELECT updated_at FROM note_documents WHERE note_id = ?", {id}).toString(),
             fx.nowText());
    QCOMPARE(summary.title, newTitle.value_or(QStringLiteral("Plan")));
    // The document expected afterwards: the one given if it differs, otherwise the one the note
    // was created with.
    const PreparedNote &expected = given && document != u"same" ? *given : original;
    QCOMPARE(fx.value("SELECT document_json FROM note_documents WHERE note_id = ?", {id}).toString(),
             QString::fromUtf8(expected.documentJson));
    QCOMPARE(summary.bodyKind, expected.bodyKind);
    QCOMPARE(summary.snippet, expected.snippet);
    QCOMPARE(summary.createdAt, createdText);
    // The title is quoted so that the search takes it as a phrase and not as query syntax.
    QVERIFY(findable(fx, id, QStringLiteral("title : \"%1\"").arg(summary.title)));
}

void TestNoteChanges::saveRejectsUnreadable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("operation");
    // Every kind is crossed with every operation, giving six rows with names such as "too deep,
    // save".
    for (const char *kind : {"too deep", "unknown node"})
        for (const char *operation : {"save", "create", "import"})
            QTest::newRow(QByteArray(kind).append(", ").append(operation).constData()) << kind << operation;
}

void TestNoteChanges::saveRejectsUnreadable()
{
    QFETCH(QString, kind);
    QFETCH(QString, operation);
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Kept"), ClockedLibrary::prepared("kept body")).id;
    const QList<QVariant> before = snapshot(fx, id);
    const int notesBefore = fx.count("notes", "1");

    // Preparation itself must accept the tree. It runs outside failureOf, so an exception here
    // would fail the test instead of passing for the expected refusal.
    const PreparedNote bad = prepareNote(unreadableDocument(kind));
    // Parsing the prepared bytes first shows that they really are unreadable, and yields the error
    // text that the store has to pass on word for word.
    const velm::doc::ParseResult parsed = velm::doc::parseBytes(bad.documentJson);
    QVERIFY(!parsed.document);
    QVERIFY(!parsed.error.isEmpty());

    const Failure failure = failureOf([&] {
        if (operation == u"save")
            fx->saveNote(id, QStringLiteral("Changed"), bad);
        else if (operation == u"create")
            fx->createNote({}, QStringLiteral("New"), bad);
        else
            fx->importNote({}, QStringLiteral("New"), bad, fx.now, fx.now, false, QJsonValue(), {});
    });
    QCOMPARE(failure.code, int(StoreError::invalidInput));
    QCOMPARE(failure.message, parsed.error);
    // The count catches a create or import that left a note behind; the snapshot below catches a
    // save that touched the old one.
    QCOMPARE(fx.count("notes", "1"), notesBefore);
    QCOMPARE(snapshot(fx, id), before);
    QCOMPARE(fx->note(id).summary.title, QStringLiteral("Kept"));
}

void TestNoteChanges::saveJoinsCallersTransaction()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Kept"), ClockedLibrary::prepared("kept body")).id;
    const QList<QVariant> before = snapshot(fx, id);
    // Both calls inside succeed, and only then does the caller throw. If saveNote or trashNote
    // committed its own work, the snapshot would show a new title or a deletion time. The error
    // must also pass out of transaction with its code intact.
    const Failure failure = failureOf([&] {
        fx->transaction([&] {
            fx->saveNote(id, QStringLiteral("Changed"), ClockedLibrary::prepared("changed body"));
            fx->trashNote(id);
            throw StoreError(StoreError::invalidInput, QStringLiteral("caller gives up"));
        });
    });
    QCOMPARE(failure.code, int(StoreError::invalidInput));
    QCOMPARE(snapshot(fx, id), before);
}

void TestNoteChanges::trashCycle()
{
    ClockedLibrary fx;
    const QString id = fx->createNote({}, QStringLiteral("Cycle"), ClockedLibrary::prepared("cycle body")).id;
    fx.task(id, QStringLiteral("Call Ann"));
    // Rebuilds the search row so that it holds the task just added; the search check below needs
    // it there before the note is trashed.
    fx->reindexNote(id);
    const QString notebook = fx->noteSummary(id).notebookId;
    QVERIFY(findable(fx, id, QStringLiteral("tasks : Ann")));

    fx.setNow("2025-06-02T09:00:00.000Z");
    const QString trashedAt = fx.nowText();
    fx->trashNote(id);
    NoteSummary trashed = fx->noteSummary(id);
    QCOMPARE(trashed.deletedAt, trashedAt);
    QCOMPARE(trashed.updatedAt, trashedAt);
    QCOMPARE(trashed.notebookId, notebook);
    // Trashing counts as a change, from 1 to 2, and restoring below makes it 3. Rebuilding the
    // search row did not count.
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt(), 2);
    // Records that the task was deleted along with its note; after the restore its deleted_at must
    // be NULL again.
    QCOMPARE(fx.value("SELECT deleted_with FROM tasks WHERE note_id = ?", {id}).toString(),
             QStringLiteral("note"));
    QVERIFY(!findable(fx, id, QStringLiteral("tasks : Ann")));
    QCOMPARE(fx->scopeNotes({Scope::Kind::trash, {}}).size(), 1);

    // Trashing again leaves the row as the first call left it.
    const QList<QVariant> once = snapshot(fx, id);
    // The clock moves a day on so that a second trashing which wrote anything would show up in
    // deleted_at or updated_at.
    fx.setNow("2025-06-03T09:00:00.000Z");
    fx->trashNote(id);
    QCOMPARE(snapshot(fx, id), once);

    fx->restoreNote(id);
    const NoteSummary back = fx->noteSummary(id);
    QCOMPARE(back.deletedAt, QString());
    QCOMPARE(back.updatedAt, fx.nowText());
    QCOMPARE(back.notebookId, notebook);
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt(), 3);
    QVERIFY(fx.value("SELECT deleted_at FROM tasks WHERE note_id = ?", {id}).isNull());
    QVERIFY(findable(fx, id, QStringLiteral("tasks : Ann")));

    // Restoring a live note, and either call on a missing note, change nothing and report nothing.
    const QList<QVariant> live = snapshot(fx, id);
    // The clock stands still since the restore, so a needless write would not show in the times;
    // the revision inside the snapshot is what would give it away.
    fx->restoreNote(id);
    QCOMPARE(snapshot(fx, id), live);
    // These ids belong to no note. The calls stand outside failureOf, so an exception would fail
    // the test.
    fx->trashNote(velm::ids::newId());
    fx->restoreNote(velm::ids::newId());
}

void TestNoteChanges::deleteForever_data()
{
    QTest::addColumn<QString>("state"); // "trashed", "live" or "missing"
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("in the Trash") << "trashed" << -1 << "";
    QTest::newRow("live note") << "live" << int(StoreError::notInTrash)
                               << "Only a note in the Trash is deleted for good.";
    QTest::newRow("missing note") << "missing" << int(StoreError::notFound) << "No such note.";
}

void TestNoteChanges::deleteForever()
{
    QFETCH(QString, state);
    QFETCH(int, code);
    QFETCH(QString, message);
    ClockedLibrary fx;
    const QString id =
        fx->createNote({}, QStringLiteral("Doomed"), ClockedLibrary::prepared("doomed body")).id;
    // The shortcut, the version and the task put rows in other tables, so that the test can see
    // them go with the note, or stay when the call is refused.
    fx->addShortcut(ShortcutKind::note, id);
    fx->addRevision(id, QStringLiteral("manual"));
    fx.task(id, QStringLiteral("Task of the note"));
    // In the "missing" case the note stays live and another id is passed below, which shows that
    // the failed call does not touch a note it was not given.
    if (state == u"trashed")
        fx->trashNote(id);
    const QList<QVariant> before = snapshot(fx, id);

    const Failure failure =
        failureOf([&] { fx->deleteNoteForever(state == u"missing" ? velm::ids::newId() : id); });
    QCOMPARE(failure.code, code);
    QCOMPARE(failure.message, message);
    if (code >= 0) {
        QCOMPARE(snapshot(fx, id), before);
        QCOMPARE(fx.count("shortcuts", "entity_id = ?", {id}), 1);
        return;
    }
    // An empty list means that none of the snapshot's queries found a row, so the document,
    // versions and search row are gone as well as the note.
    QCOMPARE(snapshot(fx, id), QList<QVariant>());
    QCOMPARE(fx.count("shortcuts", "entity_id = ?", {id}), 0);
    QCOMPARE(fx.count("tasks", "note_id = ?", {id}), 0);
    // The whole search table can be expected empty because this was the only note in the library.
    QCOMPARE(fx.count("notes_fts", "1"), 0);
}

void TestNoteChanges::emptyTrashOrphansFiles()
{
    ClockedLibrary fx;
    // The result is the number of notes deleted, and an empty Trash is no error.
    QCOMPARE(fx->emptyTrash(), 0);

    // Builds a prepared note with the given body text followed by one attachment node per resource
    // id.
    auto withFiles = [](const QStringList &resourceIds, const QString &body) {
        QJsonArray content = ClockedLibrary::documentOf(body)["content"].toArray();
        for (const QString &resourceId : resourceIds)
            content.append(
                QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", resourceId}}}});
        return ClockedLibrary::prepared(QJsonObject{{"type", "doc"}, {"content", content}});
    };
    for (const char *file : {"only", "shared", "versioned", "old"})
        fx.resource(QString::fromLatin1(file));

    // The trashed note uses "only", "shared" and "versioned" now, and "old" through a version.
    const QString gone = fx->createNote({}, QStringLiteral("Gone"), withFiles({"old"}, "first")).id;
    // The order matters: the version has to be taken while the document still shows "old". The
    // save after it drops "old" from the current text, leaving the version as its only user.
    fx->addRevision(gone, QStringLiteral("manual"));
    fx->saveNote(gone, std::nullopt, withFiles({"only", "shared", "versioned"}, "second"));
    // A live note uses "shared"; only a version of another live note keeps "versioned".
    fx->createNote({}, QStringLiteral("Live"), withFiles({"shared"}, "live"));
    const QString other = fx->createNote({}, QStringLiteral("Other"), withFiles({"versioned"}, "v1")).id;
    fx->addRevision(other, QStringLiteral("manual"));
    fx->saveNote(other, std::nullopt, ClockedLibrary::prepared("v2 without files"));
    // Checks the setup: exactly one version holds "versioned", the one of the other live note. The
    // trashed note's version holds only "old".
    QCOMPARE(fx.count("revision_resources", "resource_id = 'versioned'"), 1);
    fx->trashNote(gone);
    // Moved after the note was trashed, so the orphan times below must come from emptying the
    // Trash and not from trashing.
    fx.setNow("2025-06-05T10:00:00.000Z");

    QCOMPARE(fx->emptyTrash(), 1);
    QCOMPARE(fx.count("notes", "id = ?", {gone}), 0);
    QCOMPARE(fx.count("note_revisions", "note_id = ?", {gone}), 0);
    // A file is orphaned once no current document and no version uses it. "only" loses its one
    // note and "old" its one version, while "shared" is still in a live document and "versioned"
    // in a live note's version. Orphaned files are marked with a time; their rows remain.
    QCOMPARE(fx.value("SELECT orphaned_at FROM resources WHERE id = 'only'").toString(), fx.nowText());
    QCOMPARE(fx.value("SELECT orphaned_at FROM resources WHERE id = 'old'").toString(), fx.nowText());
    QVERIFY(fx.value("SELECT orphaned_at FROM resources WHERE id = 'shared'").isNull());
    QVERIFY(fx.value("SELECT orphaned_at FROM resources WHERE id = 'versioned'").isNull());
    QCOMPARE(fx->emptyTrash(), 0);
}

void TestNoteChanges::moveAndPin_data()
{
    QTest::addColumn<QString>("operation"); // "move", "move nowhere", "pin", "unpin"
    QTest::addColumn<int>("code");
    QTest::newRow("move") << "move" << -1;
    QTest::newRow("move to a missing notebook") << "move nowhere" << int(StoreError::databaseFailure);
    QTest::newRow("pin") << "pin" << -1;
    QTest::newRow("unpin") << "unpin" << -1;
}

void TestNoteChanges::moveAndPin()
{
    QFETCH(QString, operation);
    QFETCH(int, code);
    ClockedLibrary fx;
    const QString target = fx.notebook("Target");
    const QString id = fx->createNote({}, QStringLiteral("Moving")).id;
    // Unpinning needs a pinned note to change anything. This raises the revision too, which is why
    // the starting revision is read afterwards and not assumed to be 1.
    if (operation == u"unpin")
        fx->setPinned(id, true);
    const int revision = fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt();
    const QList<QVariant> before = snapshot(fx, id);
    fx.setNow("2025-07-01T00:00:00.000Z");

    const Failure failure = failureOf([&] {
        if (operation == u"move")
            fx->moveNote(id, target);
        else if (operation == u"move nowhere")
            fx->moveNote(id, velm::ids::newId());
        else
            fx->setPinned(id, operation == u"pin");
    });
    QCOMPARE(failure.code, code);
    if (code >= 0) {
        QCOMPARE(snapshot(fx, id), before);
        return;
    }
    const NoteSummary after = fx->noteSummary(id);
    QCOMPARE(after.updatedAt, fx.nowText());
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt(), revision + 1);
    // Each operation must leave the other field alone: pinning keeps the default notebook, and
    // moving keeps the note unpinned.
    QCOMPARE(after.notebookId, operation == u"move" ? target : fx->defaultNotebookId());
    QCOMPARE(after.pinned, operation == u"pin");

    // A missing note is no error and changes nothing.
    fx->moveNote(velm::ids::newId(), target);
    fx->setPinned(velm::ids::newId(), true);
}

void TestNoteChanges::setNoteTags_data()
{
    QTest::addColumn<QStringList>("initial"); // tag names
    QTest::addColumn<QStringList>("given");   // tag names; "?" names a tag that does not exist
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("changes");
    // The given list is treated as a set, so neither order nor repeats count as a change.
    QTest::newRow("same tags, other order") << QStringList{"a", "b"} << QStringList{"b", "a"} << -1 << false;
    QTest::newRow("duplicates") << QStringList{"a"} << QStringList{"a", "a"} << -1 << false;
    QTest::newRow("none to none") << QStringList{} << QStringList{} << -1 << false;
    QTest::newRow("swap one") << QStringList{"a", "b"} << QStringList{"b", "c"} << -1 << true;
    QTest::newRow("clear") << QStringList{"a"} << QStringList{} << -1 << true;
    // "c" is a real tag and comes before the missing one. Whatever was done for it, and any
    // removal of "a" and "b", must be undone when the second id fails.
    QTest::newRow("missing tag rolls back")
        << QStringList{"a", "b"} << QStringList{"c", "?"} << int(StoreError::databaseFailure) << false;
}

void TestNoteChanges::setNoteTags()
{
    QFETCH(QStringList, initial);
    QFETCH(QStringList, given);
    QFETCH(int, code);
    QFETCH(bool, changes);
    ClockedLibrary fx;
    // Maps the short names of the table to tag ids. The tags themselves are called "taga", "tagb"
    // and "tagc", which the search check at the end relies on.
    QHash<QString, QString> tags;
    for (const char *name : {"a", "b", "c"})
        tags.insert(QString::fromLatin1(name), fx.tag(QStringLiteral("tag") + QString::fromLatin1(name)));
    tags.insert(QStringLiteral("?"), velm::ids::newId());
    auto idsOf = [&](const QStringList &names) {
        QStringList out;
        for (const QString &name : names)
            out.append(tags.value(name));
        return out;
    };
    const QString id = fx->createNote({}, QStringLiteral("Tagged")).id;
    fx->setNoteTags(id, idsOf(initial));
    // Read after the first tagging, because that already raises the revision when the starting
    // list is not empty.
    const int revision = fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt();
    const QList<QVariant> before = snapshot(fx, id);
    const QString updatedBefore = fx->noteSummary(id).updatedAt;
    fx.setNow("2025-08-01T00:00:00.000Z");

    const Failure failure = failureOf([&] { fx->setNoteTags(id, idsOf(given)); });
    QCOMPARE(failure.code, code);
    if (!changes) {
        QCOMPARE(snapshot(fx, id), before);
        return;
    }
    // The summary gives each tag id once and sorted by id, so the expected list is brought into
    // the same form.
    QStringList expected = idsOf(given);
    expected.removeDuplicates();
    expected.sort();
    const NoteSummary after = fx->noteSummary(id);
    QCOMPARE(after.tagIds, expected);
    // One call is one step: swapping "a" for "c" removes one tag and adds another, yet the
    // revision rises by 1.
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt(), revision + 1);
    QCOMPARE(after.updatedAt, updatedBefore); // tag changes leave updated_at alone
    for (const QString &name : given)
        QVERIFY(findable(fx, id, QStringLiteral("tags : tag%1").arg(name)));
}

void TestNoteChanges::tagNotes_data()
{
    QTest::addColumn<QString>("operation"); // "tag" or "untag"
    QTest::addColumn<bool>("missingTag");
    QTest::addColumn<bool>("missingNote");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("tag three") << "tag" << false << false << -1 << "";
    QTest::newRow("tag with a missing note")
        << "tag" << false << true << int(StoreError::notFound) << "No such note.";
    // All the notes exist in this row, so the refusal can only come from the tag.
    QTest::newRow("tag that does not exist")
        << "tag" << true << false << int(StoreError::notFound) << "No such tag.";
    QTest::newRow("untag three") << "untag" << false << false << -1 << "";
    QTest::newRow("untag with a missing note")
        << "untag" << false << true << int(StoreError::notFound) << "No such note.";
}

void TestNoteChanges::tagNotes()
{
    QFETCH(QString, operation);
    QFETCH(bool, missingTag);
    QFETCH(bool, missingNote);
    QFETCH(int, code);
    QFETCH(QString, message);
    ClockedLibrary fx;
    const QString tag = fx.tag(QStringLiteral("Project"));
    QStringList notes;
    for (const char *title : {"One", "Two", "Three"})
        notes.append(fx->createNote({}, QString::fromLatin1(title)).id);
    // "Two" has the tag already, and one note sits in the Trash: it is tagged like a live one.
    fx->setNoteTags(notes.at(1), {tag});
    fx->trashNote(notes.at(2));
    // Kept per note because the starting points differ: "One" is at revision 1, while tagging
    // "Two" and trashing "Three" have brought each of them to 2.
    QList<int> revisions;
    QList<QList<QVariant>> before;
    for (const QString &id : notes) {
        revisions.append(fx.value("SELECT revision FROM notes WHERE id = ?", {id}).toInt());
        before.append(snapshot(fx, id));
    }
    // With a missing note the list becomes "One", the unknown id, "Two", "Three". "One" comes
    // before the failure, so the test would notice if its tag were kept.
    QStringList given = notes;
    if (missingNote)
        given.insert(1, velm::ids::newId());

    const Failure failure = failureOf([&] {
        if (operation == u"tag")
            fx->tagNotes(missingTag ? velm::ids::newId() : tag, given);
        else
            fx->untagNote(tag, given);
    });
    QCOMPARE(failure.code, code);
    QCOMPARE(failure.message, message);
    for (int i = 0; i < notes.size(); ++i) {
        // A refusal covers the whole list: even the notes that do exist must be unchanged.
        if (code >= 0) {
            QCOMPARE(snapshot(fx, notes.at(i)), before.at(i));
            continue;
        }
        // Only "Two" had the tag before, and a revision rises only where the tag really changes.
        // Tagging therefore adds 1 to "One" and "Three" and 0 to "Two"; untagging adds 1 to "Two"
        // alone.
        const bool hadTag = i == 1;
        const bool hasTag = operation == u"tag";
        QCOMPARE(fx.count("note_tags", "note_id = ? AND tag_id = ?", {notes.at(i), tag}), hasTag ? 1 : 0);
        QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {notes.at(i)}).toInt(),
                 revisions.at(i) + (hadTag != hasTag ? 1 : 0));
        // The search row has to follow in the trashed note as well as in the live ones.
        QCOMPARE(findable(fx, notes.at(i), QStringLiteral("tags : Project")), hasTag);
    }
}

void TestNoteChanges::importTaggedAsImportThenTag_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("one tag") << QStringList{"reading"};
    QTest::newRow("two tags") << QStringList{"web", "reading"};
    QTest::newRow("a tag given twice") << QStringList{"web", "web", "later"};
}

// A note imported with its tags is stored as one imported and then tagged: the same note row
// (revision and times too), tags, search row and pending changes.
void TestNoteChanges::importTaggedAsImportThenTag()
{
    QFETCH(QStringList, names);
    ClockedLibrary fx;
    // Makes each tag once, while tagIds keeps the repeats. {"web", "web", "later"} creates two
    // tags but passes three ids, so both ways of importing have to cope with the duplicate.
    QHash<QString, QString> made;
    QStringList tagIds;
    for (const QString &name : names) {
        if (!made.contains(name))
            made.insert(name, fx.tag(name));
        tagIds.append(made.value(name));
    }
    const QString notebook = fx.notebook(QStringLiteral("Clips"));
    const ReadableNote note =
        checkReadable(ClockedLibrary::prepared(QStringLiteral("Clipped body\nsecond line")));
    // Earlier than the fixture's clock, so a time taken from the clock in one path and from the
    // import in the other would make the two notes differ.
    const qint64 at = fx.now - 60000;
    const QString plain = velm::ids::newId();
    const QString tagged = velm::ids::newId();

    // The longer way: this overload takes the pinned flag and the location but no tags, which are
    // then set in a second call. The other overload below takes the tags directly.
    QCOMPARE(importReadableNote(fx.library(), notebook, QStringLiteral("Article"), note, at, at, false,
                                QJsonValue(QJsonValue::Null), plain),
             plain);
    fx->setNoteTags(plain, tagIds);
    QCOMPARE(
        importReadableNote(fx.library(), notebook, QStringLiteral("Article"), note, at, at, tagged, tagIds),
        tagged);

    // Collects what is stored about a note, leaving out the values that must differ between two
    // notes, so that the lists for both can be compared directly.
    auto stored = [&](const QString &id) {
        QList<QVariant> out;
        const QSqlDatabase &db = fx->database();
        for (const auto &row : queryRows(db, QStringLiteral("SELECT * FROM notes WHERE id = ?"), {id})) {
            // The column names come in table order, the same order as SELECT * uses, so
            // columns.at(i) names row.at(i). A column added to notes later is compared without any
            // change here.
            const QStringList columns = [&] {
                QStringList names;
                for (const auto &column :
                     queryRows(db, QStringLiteral("SELECT name FROM pragma_table_info('notes')")))
                    names.append(column.at(0).toString());
                return names;
            }();
            for (qsizetype i = 0; i < row.size(); ++i) {
                if (columns.at(i) != u"id" && columns.at(i) != u"seq")
                    out.append(row.at(i));
            }
        }
        // The note's own id is left out of these queries, while tag ids are shared by both notes.
        // The count always adds a value, so a note without a search row shows up as 0 instead of
        // just a shorter list. The last query compares which kinds of pending change were
        // recorded.
        for (const char *sql :
             {"SELECT document_json, updated_at FROM note_documents WHERE note_id = ?",
              "SELECT tag_id FROM note_tags WHERE note_id = ? ORDER BY tag_id",
              "SELECT resource_id FROM note_resources WHERE note_id = ? ORDER BY resource_id",
              "SELECT f.title, f.headings, f.tags, f.files, f.body, f.tasks FROM notes_fts f JOIN notes n ON "
              "n.seq = f.rowid WHERE n.id = ?",
              "SELECT count(*) FROM notes_fts f JOIN notes n ON n.seq = f.rowid WHERE n.id = ?",
              "SELECT kind FROM sync_changes WHERE item_id = ? ORDER BY kind"})
            for (const auto &row : queryRows(db, QString::fromLatin1(sql), {id}))
                out += row;
        return out;
    };
    const QList<QVariant> expected = stored(plain);
    // Guards against a comparison of two empty lists, which would pass without proving anything.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(stored(tagged), expected);
    // Importing gives revision 1 and tagging adds 1, however many tags there are. The single call
    // with tags must also end at 2, not at 1.
    QCOMPARE(fx.value("SELECT revision FROM notes WHERE id = ?", {tagged}).toInt(), 2);
    for (const QString &name : names)
        QVERIFY(findable(fx, tagged, QStringLiteral("tags : %1").arg(name)));
}

VELM_TEST_GUILESS_MAIN(TestNoteChanges)

#include "tst_notechanges.moc"

} // namespace tst_notechanges
