/*
 * Applies received note payloads to a library with applyNote and checks what becomes of the note.
 * Changed content puts the previous text into a revision and marks the note with its outside_
 * columns, which a later save from an editor depends on; pin, notebook, tags, place and times are
 * taken over without that. Further tests cover the Trash, the search index, and payloads that must
 * leave the notes table as it was. The payloads carry fixed times of the sender, while the library
 * runs on a clock the tests can set, so the two sources of time can be told apart.
 */
#include "clockedlibrary.h"
#include "storefailure.h"

#include "document/ids.h"
#include "document/json.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QTest>

namespace tst_receivednotes {

using namespace velm::store;
using velm::sync::Kind;
using velm::testing::ClockedLibrary;
using velm::testing::failureOf;

namespace {

// Creation and update differ by 19 days, so a test notices if one is stored in place of the other.
const QString created = QStringLiteral("2025-05-01T10:00:00.000Z");
const QString updated = QStringLiteral("2025-05-20T10:00:00.000Z");

// Takes the document as any JSON value, so a test can pass null or something that isn't a
// document.
QJsonObject notePayload(const QString &id, const QString &title, const QJsonValue &document)
{
    return ClockedLibrary::notePayload(id, title, document, created, updated);
}

// Wraps plain text into a document first. A QString argument matches this overload exactly, so it
// isn't converted to a JSON string and sent as the document itself.
QJsonObject notePayload(const QString &id, const QString &title, const QString &body)
{
    return notePayload(id, title, ClockedLibrary::documentOf(body));
}

// A note "Plan" with the text "first", as this device has it.
QString localNote(ClockedLibrary &fx)
{
    // Payloads with the title "Plan" and the body "first" therefore count as unchanged content;
    // several tests rely on that to look at the other members alone.
    return fx
        ->createNote(QString(), QStringLiteral("Plan"), ClockedLibrary::prepared(QStringLiteral("first")))
        .id;
}

// Calls applyNote directly, inside a transaction opened here, instead of going through
// applyRemoteItem. The result is true when the note was taken and false when it was left as it
// was.
bool apply(ClockedLibrary &fx, const QString &id, const QJsonObject &payload)
{
    return fx->transaction([&] { return fx->applyNote(id, payload); });
}

QString storedText(const QJsonObject &object)
{
    return QString::fromUtf8(velm::json::compact(object));
}

// The text expected in outside_base: title and document together as compact JSON. It is compared
// as a string, so a different layout would fail as well as different content.
QString baseOf(const QString &title, const QString &body)
{
    return storedText(QJsonObject{{"title", title}, {"document", ClockedLibrary::documentOf(body)}});
}

// Blockquotes inside blockquotes, deeper than the library's reader goes.
QJsonObject tooDeep()
{
    // Takes the first block out of an ordinary document, so the innermost content is valid and
    // only the depth is wrong.
    QJsonObject inner =
        ClockedLibrary::documentOf(QStringLiteral("deep")).value("content").toArray().first().toObject();
    // Wraps the block 120 times: the result is a doc that holds 120 nested blockquotes around one
    // block.
    for (int i = 0; i < 120; ++i)
        inner = QJsonObject{{"type", "blockquote"}, {"content", QJsonArray{inner}}};
    return QJsonObject{{"type", "doc"}, {"content", QJsonArray{inner}}};
}

} // namespace

// The tests that have a partner ending in "_data" run once per row, each time with a new library.
class ReceivedNotesTest : public QObject {
    Q_OBJECT

private slots:
    void contentChanges_data();
    void contentChanges();
    void twoChangesBeforeAnySave();
    void membersTakenOver_data();
    void membersTakenOver();
    void trashState_data();
    void trashState();
    void refused_data();
    void refused();
    void searchFindsWhatArrived_data();
    void searchFindsWhatArrived();
};

// The local note is "Plan" with "first". A row counts as changed when the title or the document
// differs from that.
void ReceivedNotesTest::contentChanges_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("changed");

    QTest::newRow("title only") << "Plan B"
                                << "first" << true;
    QTest::newRow("document only") << "Plan"
                                   << "first\nsecond" << true;
    QTest::newRow("both") << "Plan B"
                          << "other" << true;
    QTest::newRow("identical") << "Plan"
                               << "first" << false;
}

// Applies one payload to an existing note and checks first the content and its traces, then the
// members that are taken over regardless.
void ReceivedNotesTest::contentChanges()
{
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(bool, changed);
    ClockedLibrary fx;
    const QString id = localNote(fx);
    // Read before applying, because afterwards this text should exist only in the revision.
    const QString documentBefore =
        fx.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {id})
            .toString();
    // Moves the clock on after the note was made, so the time written to the document row can't be
    // mistaken for the one from its creation.
    fx.setNow(QStringLiteral("2025-06-02T09:00:00.000Z"));

    QJsonObject payload = notePayload(id, title, body);
    // Sent in the "identical" row too, to show that equal content doesn't stop the rest of the
    // payload from being applied.
    payload.insert(QStringLiteral("isPinned"), true);
    QVERIFY(apply(fx, id, payload));

    QCOMPARE(fx->note(id).summary.title, title);
    // The stored document must equal what the library's own preparation makes of the same text.
    QCOMPARE(fx.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {id})
                 .toString(),
             QString::fromUtf8(ClockedLibrary::prepared(body).documentJson));
    // The revision holds what was replaced, so identical content leaves none.
    QCOMPARE(
        fx.count(QStringLiteral("note_revisions"), QStringLiteral("note_id = ? AND reason = 'sync'"), {id}),
        changed ? 1 : 0);
    // outside_version rises by one with a change of content from outside; a change of the pin
    // alone leaves it at 0.
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_version FROM notes WHERE id = ?"), {id}).toInt(),
             changed ? 1 : 0);
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_pending FROM notes WHERE id = ?"), {id}).toInt(),
             changed ? 1 : 0);
    if (changed) {
        // The base is the content before the change, so a later save can be compared with what the
        // editor had started from.
        QCOMPARE(fx.value(QStringLiteral("SELECT outside_base FROM notes WHERE id = ?"), {id}).toString(),
                 baseOf(QStringLiteral("Plan"), QStringLiteral("first")));
        const auto versions = fx->revisions(id);
        QCOMPARE(
            fx.value(QStringLiteral("SELECT document_json FROM note_revisions WHERE note_id = ? AND reason = "
                                    "'sync'"),
                     {id})
                .toString(),
            documentBefore);
        QVERIFY(!versions.empty());
        // The document row is rewritten only when the document changed; its time moves either way.
        QCOMPARE(fx.value(QStringLiteral("SELECT updated_at FROM note_documents WHERE note_id = ?"), {id})
                     .toString(),
                 fx.nowText());
    }
    // Pin and times are taken over in every case; the times are the sender's.
    QCOMPARE(fx.value(QStringLiteral("SELECT is_pinned FROM notes WHERE id = ?"), {id}).toInt(), 1);
    QCOMPARE(fx.value(QStringLiteral("SELECT created_at FROM notes WHERE id = ?"), {id}).toString(), created);
    QCOMPARE(fx.value(QStringLiteral("SELECT updated_at FROM notes WHERE id = ?"), {id}).toString(), updated);
}

// Two received versions arrive before the editor saves. The editor still builds on the text from
// before the first, so the base has to stay at that text.
void ReceivedNotesTest::twoChangesBeforeAnySave()
{
    ClockedLibrary fx;
    const QString id = localNote(fx);
    QVERIFY(apply(fx, id, notePayload(id, QStringLiteral("Plan"), QStringLiteral("first second"))));
    fx.setNow(QStringLiteral("2025-06-02T09:00:00.000Z"));
    QVERIFY(apply(fx, id, notePayload(id, QStringLiteral("Plan"), QStringLiteral("first third"))));

    // The version counts both changes, 0 to 2, while the base still holds "first" and not "first
    // second".
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_version FROM notes WHERE id = ?"), {id}).toInt(), 2);
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_base FROM notes WHERE id = ?"), {id}).toString(),
             baseOf(QStringLiteral("Plan"), QStringLiteral("first")));
    // Both replaced texts are kept: "first" by the first change and "first second" by the second.
    QCOMPARE(
        fx.count(QStringLiteral("note_revisions"), QStringLiteral("note_id = ? AND reason = 'sync'"), {id}),
        2);
    // An editor that started from "first" and typed where the received text did keeps that text
    // as a conflict.
    const EditorSave save = fx->saveFromEditor(id, QStringLiteral("Plan"),
                                               ClockedLibrary::prepared(QStringLiteral("first typed")), 0);
    QVERIFY(save.conflictKept);
    // The path reads the first text of the first block in the saved payload. It must be "first
    // third", the latest received text, and not the typed one.
    QCOMPARE(
        fx.value(QStringLiteral("SELECT json_extract(payload, '$.document.content[0].content[0].text') FROM "
                                "sync_conflicts WHERE item_id = ?"),
                 {id})
            .toString(),
        QStringLiteral("first third"));
}

// "OTHER", "WORK" and "HOME" are replaced by real ids in the test, since those ids don't exist
// until its library does.
void ReceivedNotesTest::membersTakenOver_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<QString>("notebook"); // "default", "other"
    QTest::addColumn<QStringList>("tags"); // names of tags the note has afterwards
    QTest::addColumn<int>("pinned");
    QTest::addColumn<bool>("located");

    // A notebook that isn't known here doesn't stop the note; it is stored in the default one.
    QTest::newRow("unknown notebook")
        << QJsonObject{{"notebookId", velm::ids::newId()}} << "default" << QStringList{} << 0 << false;
    // The unknown id and the number 5 are skipped, and the known tag among them is still set.
    QTest::newRow("known notebook, known and unknown tags")
        << QJsonObject{{"notebookId", "OTHER"}, {"tagIds", QJsonArray{"WORK", velm::ids::newId(), 5}}}
        << "other" << QStringList{"Work"} << 0 << false;
    // Only the JSON value true pins a note; the number 1 doesn't count.
    QTest::newRow("pinned as a number stays unpinned")
        << QJsonObject{{"isPinned", 1}} << "default" << QStringList{} << 0 << false;
    QTest::newRow("pinned") << QJsonObject{{"isPinned", true}, {"tagIds", QJsonArray{"HOME", "WORK"}}}
                            << "default" << QStringList{"Home", "Work"} << 1 << false;
    QTest::newRow("location") << QJsonObject{{"location",
                                              QJsonObject{{"latitude", 52.5},
                                                          {"longitude", 13.4},
                                                          {"accuracy", 20},
                                                          {"capturedAt", "2025-05-01T10:00:00.000Z"}}}}
                              << "default" << QStringList{} << 0 << true;
}

// The note starts with a tag and a place, so a payload without them has something to clear. Title
// and text equal the local ones, which leaves only the other members to act.
void ReceivedNotesTest::membersTakenOver()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QString, notebook);
    QFETCH(QStringList, tags);
    QFETCH(int, pinned);
    QFETCH(bool, located);
    ClockedLibrary fx;
    const QString other = fx.notebook(QStringLiteral("Other"));
    const QString work = fx.tag(QStringLiteral("Work"));
    const QString home = fx.tag(QStringLiteral("Home"));
    const QString id = localNote(fx);
    // Before: in the default notebook, tagged Home, with a place.
    fx->setNoteTags(id, {home});
    fx.run(QStringLiteral("UPDATE notes SET location = '{\"latitude\":1,\"longitude\":2}' WHERE id = ?"),
           {id});

    QJsonObject payload = notePayload(id, QStringLiteral("Plan"), QStringLiteral("first"));
    for (auto it = changes.begin(); it != changes.end(); ++it)
        payload.insert(it.key(), it.value());
    QJsonArray tagIds;
    // Swaps the two names for ids and passes other values on, the number 5 included. toArray() on
    // an absent member gives an empty array, so the loop is then skipped.
    for (const QJsonValue &tag : payload.value("tagIds").toArray())
        tagIds.append(tag == QJsonValue("WORK")   ? QJsonValue(work)
                      : tag == QJsonValue("HOME") ? QJsonValue(home)
                                                  : tag);
    // Set in every row, so a row without tags sends an empty list, and that must remove the Home
    // tag.
    payload.insert(QStringLiteral("tagIds"), tagIds);
    if (payload.value("notebookId") == QJsonValue("OTHER"))
        payload.insert(QStringLiteral("notebookId"), other);
    QVERIFY(apply(fx, id, payload));

    QCOMPARE(fx.value(QStringLiteral("SELECT notebook_id FROM notes WHERE id = ?"), {id}).toString(),
             notebook == u"other" ? other : fx->defaultNotebookId());
    // The query sorts by name, so the table has to list its expected tags in alphabetical order.
    QStringList names;
    for (const auto &row :
         queryRows(fx->database(),
                   QStringLiteral("SELECT t.name FROM note_tags nt JOIN tags t ON t.id = nt.tag_id "
                                  "WHERE nt.note_id = ? ORDER BY t.name"),
                   {id}))
        names.append(row.at(0).toString());
    QCOMPARE(names, tags);
    QCOMPARE(fx.value(QStringLiteral("SELECT is_pinned FROM notes WHERE id = ?"), {id}).toInt(), pinned);
    // A payload without a place clears the one stored here; the received state replaces the local
    // one and isn't merged with it.
    QCOMPARE(!fx.value(QStringLiteral("SELECT location FROM notes WHERE id = ?"), {id}).isNull(), located);
    // Nothing in the content changed: no version, no outside change.
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_version FROM notes WHERE id = ?"), {id}).toInt(), 0);
    QCOMPARE(fx.count(QStringLiteral("note_revisions"), QStringLiteral("note_id = ?"), {id}), 0);
}

// Whether the note ends up in the Trash follows the received payload alone, whatever its state was
// here.
void ReceivedNotesTest::trashState_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("trashedHere");
    QTest::addColumn<bool>("receivedDeleted");

    QTest::newRow("received deletion moves a live note to the Trash") << true << false << true;
    QTest::newRow("live version restores a note from the Trash") << true << true << false;
    QTest::newRow("new note arriving deleted") << false << false << true;
    QTest::newRow("new live note") << false << false << false;
}

void ReceivedNotesTest::trashState()
{
    QFETCH(bool, exists);
    QFETCH(bool, trashedHere);
    QFETCH(bool, receivedDeleted);
    ClockedLibrary fx;
    QString id = velm::ids::newId();
    if (exists) {
        id = localNote(fx);
        // Gives the note a task before it is trashed, so the test can follow the task both into
        // the Trash and out again.
        fx.task(id, QStringLiteral("Call"));
        if (trashedHere)
            fx->trashNote(id);
    }
    // The sender's time of deletion is what must be stored, not the time of arrival.
    const QString deletedAt = QStringLiteral("2025-05-21T08:00:00.000Z");
    QJsonObject payload = notePayload(id, QStringLiteral("Plan"), QStringLiteral("first"));
    // A live note has no deletedAt member at all, and its absence is what restores a trashed note.
    if (receivedDeleted)
        payload.insert(QStringLiteral("deletedAt"), deletedAt);
    QVERIFY(apply(fx, id, payload));

    // A NULL column is read as a null string variant. An invalid variant would differ from it in
    // type, so this also fails when there is no row for the note.
    QCOMPARE(fx.value(QStringLiteral("SELECT deleted_at FROM notes WHERE id = ?"), {id}),
             receivedDeleted ? QVariant(deletedAt) : QVariant(QMetaType(QMetaType::QString)));
    if (exists)
        // The note's tasks go to the Trash and come back with it.
        QCOMPARE(
            fx.count(QStringLiteral("tasks"), QStringLiteral("note_id = ? AND deleted_at IS NOT NULL"), {id}),
            receivedDeleted ? 1 : 0);
    QCOMPARE(fx.value(QStringLiteral("SELECT created_at FROM notes WHERE id = ?"), {id}).toString(), created);
}

// The rows fall into two groups. A bad time merely keeps the note from being applied; a document
// that can't be read makes applyRemoteItem throw as well.
void ReceivedNotesTest::refused_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<bool>("unreadable"); // refused as unreadable when it comes as an item

    // Without the Z the time doesn't say that it is UTC, so it isn't accepted.
    QTest::newRow("creation time without Z")
        << QJsonObject{{"createdAt", "2025-05-01T10:00:00.000"}} << QStringList{} << false;
    QTest::newRow("no update time") << QJsonObject{} << QStringList{"updatedAt"} << false;
    QTest::newRow("update time a number")
        << QJsonObject{{"updatedAt", 1746093600000.0}} << QStringList{} << false;
    QTest::newRow("no document") << QJsonObject{} << QStringList{"document"} << true;
    QTest::newRow("document null") << QJsonObject{{"document", QJsonValue::Null}} << QStringList{} << true;
    // An object with a type is not enough: the outermost type has to be that of a whole document.
    QTest::newRow("not a document") << QJsonObject{{"document", QJsonObject{{"type", "paragraph"}}}}
                                    << QStringList{} << true;
    // Storing it would leave a note that the library's reader couldn't open, so it is turned down
    // on arrival.
    QTest::newRow("nested too deep to open again")
        << QJsonObject{{"document", tooDeep()}} << QStringList{} << true;
}

// Tries each payload through both entrances, applyNote and applyRemoteItem, for a note that is new
// and for one that exists.
void ReceivedNotesTest::refused()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QStringList, dropped);
    QFETCH(bool, unreadable);
    for (const bool existing : {false, true}) {
        // Made anew inside the loop, so the second pass doesn't see what the first one did.
        ClockedLibrary fx;
        const QString id = existing ? localNote(fx) : velm::ids::newId();
        QJsonObject payload = notePayload(id, QStringLiteral("Received"), QStringLiteral("other"));
        for (auto it = changes.begin(); it != changes.end(); ++it)
            payload.insert(it.key(), it.value());
        for (const QString &key : dropped)
            payload.remove(key);
        // A copy of the whole table, so a change in any column of any note would show.
        const auto before = queryRows(fx->database(), QStringLiteral("SELECT * FROM notes"));

        // Called directly, applyNote just returns false, even for an unreadable document.
        QVERIFY(!apply(fx, id, payload));
        const SyncItem item{Kind::note, id, payload, {}};
        // For an unreadable note the call throws before QVERIFY has anything to judge; for a bad
        // time it returns false and failureOf reports -1.
        const auto failure = failureOf([&] { QVERIFY(!fx->applyRemoteItem(item)); });
        QCOMPARE(failure.code, unreadable ? StoreError::invalidContent : -1);
        if (unreadable)
            QCOMPARE(failure.message, QStringLiteral("note"));
        QCOMPARE(queryRows(fx->database(), QStringLiteral("SELECT * FROM notes")), before);
        // The condition "1" holds for every row, so this counts the revisions of all notes.
        QCOMPARE(fx.count(QStringLiteral("note_revisions"), QStringLiteral("1")), 0);
    }
}

// A received note is found by its words, its title and its tags as they arrived, and no longer by
// the words it lost; the same for a note new here and for one this device had.
void ReceivedNotesTest::searchFindsWhatArrived_data()
{
    QTest::addColumn<bool>("known");
    QTest::newRow("new here") << false;
    QTest::newRow("had here") << true;
}

// Searches for one word each from the text, the title and the tag, and then lets a second version
// arrive to see that the old words are gone.
void ReceivedNotesTest::searchFindsWhatArrived()
{
    QFETCH(bool, known);
    ClockedLibrary fx;
    // The word "Gardening" appears in neither the title nor the text, so a hit on it can only come
    // from the tag.
    const QString tag = fx->createTag(QStringLiteral("Gardening"), QString()).id;
    const QString id = known ? localNote(fx) : velm::ids::newId();
    QJsonObject payload = notePayload(id, QStringLiteral("Allotment"), QStringLiteral("tomatoes and courgettes"));
    payload.insert(QStringLiteral("tagIds"), QJsonArray{tag});
    QVERIFY(apply(fx, id, payload));

    // Returns one id per hit, so comparing with a list of one id also fails if the note is found
    // twice.
    const auto found = [&](const QString &query) {
        QStringList ids;
        for (const SearchHit &hit : fx->search(query, Scope{}, 10))
            ids.append(hit.summary.id);
        return ids;
    };
    QCOMPARE(found(QStringLiteral("courgettes")), QStringList{id});
    QCOMPARE(found(QStringLiteral("allotment")), QStringList{id});
    QCOMPARE(found(QStringLiteral("gardening")), QStringList{id});
    // This matters for the note that was here before: its old text was "first", and the index must
    // have dropped it.
    QVERIFY(found(QStringLiteral("first")).isEmpty());

    // A second arrival replaces the words, once.
    QVERIFY(apply(fx, id, notePayload(id, QStringLiteral("Allotment"), QStringLiteral("beans"))));
    QCOMPARE(found(QStringLiteral("beans")), QStringList{id});
    QVERIFY(found(QStringLiteral("courgettes")).isEmpty());
    // One note means one row in the index: the second arrival has to replace the entry, not add
    // another beside it.
    QCOMPARE(fx.count(QStringLiteral("notes_fts"), QStringLiteral("1")), 1);
}

// As the test class lives in a .cpp file, its moc output is included right after this.
VELM_TEST_GUILESS_MAIN(ReceivedNotesTest)

#include "tst_receivednotes.moc"

} // namespace tst_receivednotes
