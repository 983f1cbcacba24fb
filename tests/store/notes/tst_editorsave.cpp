/*
 * Tests what the store does when an editor saves a note that was changed from elsewhere while it
 * was open. The tests put a note into a chosen state, call saveFromEditor or writeNoteDocument,
 * and compare both the returned result and the stored rows. Three columns make up that state: the
 * outside version, whether a received change is still pending, and the base both sides started
 * from. Depending on them a save goes through plainly, is merged, or keeps the received text as a
 * conflict. failureOf catches what the store throws, and a code of -1 stands for no failure.
 */
#include "clockedlibrary.h"
#include "storefailure.h"

#include "store/notes/preparation.h"
#include "store/core/statements.h"

#include "document/json.h"
#include "tests/testmain.h"

#include <QJsonObject>
#include <QTest>

namespace tst_editorsave {

using namespace velm::store;
using velm::testing::ClockedLibrary;
using velm::testing::failureOf;

namespace {

// Everything an editor save may touch, to show a refused save changed nothing.
QList<QVariant> snapshot(ClockedLibrary &fx, const QString &noteId)
{
    // The columns of all rows go into one flat list, times included, so two snapshots are equal
    // only when every value is. sync_conflicts is not read here and needs its own check.
    QList<QVariant> out;
    for (const char *sql :
         {"SELECT * FROM notes WHERE id = ?", "SELECT * FROM note_documents WHERE note_id = ?",
          "SELECT * FROM note_revisions WHERE note_id = ? ORDER BY number"})
        for (const auto &row : queryRows(fx->database(), QString::fromLatin1(sql), {noteId}))
            out += row;
    return out;
}

QString baseJson(const QString &title, const QString &body)
{
    // The form that outside_base holds: the title and document from which both the editor and the
    // other side started.
    QJsonObject base;
    base.insert(QStringLiteral("title"), title);
    base.insert(QStringLiteral("document"), ClockedLibrary::documentOf(body));
    return QString::fromUtf8(velm::json::compact(base));
}

// A note "Plan" that the editor opened with the text "first"; then, unless pending is false, a
// version from elsewhere replaced its text with "received" and is waiting for the editor.
struct OpenNote {
    QString id;
};

OpenNote openNote(ClockedLibrary &fx, bool pending, int storedVersion, const QString &base)
{
    const QString id =
        fx->createNote(QString(), QStringLiteral("Plan"), ClockedLibrary::prepared(QStringLiteral("first")))
            .id;
    // saveNoteContent gets no title, so only the text changes and the note is still called "Plan".
    if (pending) {
        fx->saveNoteContent(id, std::nullopt, ClockedLibrary::prepared(QStringLiteral("received")), false);
        // The marks are set after the save, so they hold exactly the given values whatever the
        // save did to them. An empty base becomes NULL, the case in which there is nothing to
        // merge against.
        fx.run(
            QStringLiteral(
                "UPDATE notes SET outside_version = ?, outside_pending = 1, outside_base = ? WHERE id = ?"),
            {storedVersion, base.isEmpty() ? QVariant() : QVariant(base), id});
    } else {
        // Nothing is pending here, so the note keeps the text "first" and the base argument goes
        // unused.
        fx.run(QStringLiteral("UPDATE notes SET outside_version = ? WHERE id = ?"), {storedVersion, id});
    }
    return {id};
}

// Null means that the editor gave no title, which is not the same as giving an empty one.
std::optional<QString> optionalText(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

} // namespace

// Qt Test runs the private slots, and a slot ending in _data fills the table for the slot named
// before the suffix. Each test makes its own ClockedLibrary, so none depends on what another left
// behind.
class EditorSaveTest : public QObject {
    Q_OBJECT

private slots:
    void savesAgainstOutsideChanges_data();
    void savesAgainstOutsideChanges();
    void savesInARowStayPlain();
    void writingADocument_data();
    void writingADocument();
    void unknownNote();
    void failedSaveKeepsNoConflict();
    void overlappingSaves_data();
    void overlappingSaves();
};

void EditorSaveTest::savesAgainstOutsideChanges_data()
{
    QTest::addColumn<bool>("pending");
    QTest::addColumn<int>("storedVersion");
    QTest::addColumn<bool>("withBase");
    // The outside version the editor last saw. With a change pending, 0 against a stored 2 means
    // the editor has not seen the received text, while 2 against 2 means that it has.
    QTest::addColumn<int>("editorVersion");
    QTest::addColumn<QVariant>("title");  // null: not given
    QTest::addColumn<QVariant>("body");   // null: not given
    // "unchanged", "current", "keepPending", "conflict", "merged", "mergedConflict" (merged, with
    // overlaps: the received version is kept as a conflict too)
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("storedTitle");
    QTest::addColumn<QString>("storedBody");

    const QVariant none;
    QTest::newRow("nothing given") << true << 2 << true << 0 << none << none << "unchanged"
                                   << "Plan"
                                   << "received";
    // The editor's version 1 is behind the stored 3, yet this is a plain save: without a pending
    // change there is nothing to merge.
    QTest::newRow("no change pending")
        << false << 3 << false << 1 << QVariant("Mine") << QVariant("typed") << "current"
        << "Mine"
        << "typed";
    QTest::newRow("editor already on the outside version")
        << true << 2 << true << 2 << QVariant("Mine") << QVariant("typed") << "current"
        << "Mine"
        << "typed";
    // The editor arrived at the received text by itself, so nothing can be lost and the pending
    // change is settled.
    QTest::newRow("document equal to the received one")
        << true << 2 << true << 0 << none << QVariant("received") << "current"
        << "Plan"
        << "received";
    QTest::newRow("equal document, unchanged title")
        << true << 2 << true << 0 << QVariant("Plan") << QVariant("received") << "current"
        << "Plan"
        << "received";
    // An unchanged title says nothing about the document, so the received text goes on waiting for
    // the editor.
    QTest::newRow("only the unchanged title")
        << true << 2 << true << 0 << QVariant("Plan") << none << "keepPending"
        << "Plan"
        << "received";
    // "received" is no longer the paragraph "first" but one in its place: the editor's edit of
    // "first" stands beside it.
    QTest::newRow("changed document")
        << true << 2 << true << 0 << QVariant("Plan") << QVariant("first typed") << "merged"
        << "Plan"
        << "received\nfirst typed";
    // Each side changed a different part: the title comes from the editor and the text from the
    // received version.
    QTest::newRow("changed title only") << true << 2 << true << 0 << QVariant("Mine") << none << "merged"
                                        << "Mine"
                                        << "received";
    // Without a base it can't be told who changed what. The editor's text is stored and the
    // received one is kept as a conflict.
    QTest::newRow("no base to merge against")
        << true << 2 << false << 0 << none << QVariant("first typed") << "conflict"
        << "Plan"
        << "first typed";
}

void EditorSaveTest::savesAgainstOutsideChanges()
{
    QFETCH(bool, pending);
    QFETCH(int, storedVersion);
    QFETCH(bool, withBase);
    QFETCH(int, editorVersion);
    QFETCH(QVariant, title);
    QFETCH(QVariant, body);
    QFETCH(QString, outcome);
    QFETCH(QString, storedTitle);
    QFETCH(QString, storedBody);

    ClockedLibrary fx;
    const QString base = withBase ? baseJson(QStringLiteral("Plan"), QStringLiteral("first")) : QString();
    const OpenNote note = openNote(fx, pending, storedVersion, base);
    const QList<QVariant> before = snapshot(fx, note.id);
    const QVariant baseBefore =
        fx.value(QStringLiteral("SELECT outside_base FROM notes WHERE id = ?"), {note.id});
    // Moves the clock on, so a save that should change nothing but writes a new time shows up in
    // the snapshot.
    fx.now += 60000;

    // Stays empty when the editor gives no document, as in the rows that save only a title or
    // nothing.
    std::optional<PreparedNote> prepared;
    if (!body.isNull())
        prepared = ClockedLibrary::prepared(body.toString());
    EditorSave result;
    const auto failure = failureOf(
        [&] { result = fx->saveFromEditor(note.id, optionalText(title), prepared, editorVersion); });

    // Comes first because result is only filled when the save did not throw.
    QCOMPARE(failure.code, -1);
    // The received version ("Plan", "received") is kept whole whenever the editor's replaces it.
    const bool merged = outcome.startsWith(u"merged");
    const bool conflict = outcome == u"conflict" || outcome == u"mergedConflict";
    QCOMPARE(result.conflictKept, conflict);
    const auto conflicts = fx->conflicts();
    QCOMPARE(conflicts.size(), size_t(conflict ? 1 : 0));
    if (conflict) {
        QCOMPARE(conflicts.front().itemId, note.id);
        QCOMPARE(conflicts.front().title, std::optional<QString>(QStringLiteral("Plan")));
        // The library is new, so the one conflict needs no WHERE. json_extract returns an object
        // as compact JSON text, so the keys must also stand in the same order as in documentJson.
        QCOMPARE(fx.value(QStringLiteral("SELECT json_extract(payload, '$.document') FROM sync_conflicts"))
                     .toString(),
                 QString::fromUtf8(ClockedLibrary::prepared(QStringLiteral("received")).documentJson));
        // The received text is kept a second time, in the note's own history, under the reason
        // 'conflict'.
        QCOMPARE(
            fx.value(QStringLiteral("SELECT document_json FROM note_revisions WHERE note_id = ? AND reason = "
                                    "'conflict'"),
                     {note.id})
                .toString(),
            QString::fromUtf8(ClockedLibrary::prepared(QStringLiteral("received")).documentJson));
    }
    QCOMPARE(result.summary.title, storedTitle);
    QCOMPARE(fx.value(QStringLiteral("SELECT title FROM notes WHERE id = ?"), {note.id}).toString(),
             storedTitle);
    // The expected body goes through the same preparation as the saved one, so the two can be
    // compared as JSON text.
    QCOMPARE(fx.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {note.id})
                 .toString(),
             QString::fromUtf8(ClockedLibrary::prepared(storedBody).documentJson));
    QCOMPARE(result.merged.has_value(), merged);

    const int pendingAfter =
        fx.value(QStringLiteral("SELECT outside_pending FROM notes WHERE id = ?"), {note.id}).toInt();
    const QVariant baseAfter =
        fx.value(QStringLiteral("SELECT outside_base FROM notes WHERE id = ?"), {note.id});
    if (merged) {
        // The editor is told what it now shows; later saves merge against what it saved.
        QCOMPARE(result.outsideVersion, std::nullopt);
        // The version comes back inside the merged part and the change stays pending, because the
        // editor has yet to take over the merged text.
        QCOMPARE(result.merged->outsideVersion, storedVersion);
        QCOMPARE(pendingAfter, 1);
        QVERIFY(baseAfter != baseBefore);
    } else if (outcome == u"current" || conflict) {
        // The editor's own text is now the stored one, so it is told the current outside version,
        // nothing is pending and the base is dropped.
        QCOMPARE(result.outsideVersion, std::optional<int>(storedVersion));
        QCOMPARE(pendingAfter, 0);
        QVERIFY(baseAfter.isNull());
    } else {
        // Left are "unchanged" and "keepPending": the editor gets no new version, and the pending
        // mark and the base stay as they were.
        QCOMPARE(result.outsideVersion, std::nullopt);
        QCOMPARE(pendingAfter, pending ? 1 : 0);
        QCOMPARE(baseAfter, baseBefore);
    }
    // Only a save that gave nothing must leave every column alone, times and revisions included.
    if (outcome == u"unchanged")
        QCOMPARE(snapshot(fx, note.id), before);
    // Holds for every outcome: an editor's save does not change the outside version itself.
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_version FROM notes WHERE id = ?"), {note.id}).toInt(),
             storedVersion);
}

void EditorSaveTest::overlappingSaves_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("kept");
    // Both sides replaced "monday". The note ends with "tuesday", so "friday" would be lost and
    // the received version is kept.
    QTest::newRow("one word typed over on both sides")
        << "we meet on monday" << "we meet on tuesday" << "we meet on friday" << "we meet on tuesday" << true;
    // The other side only removed "monday". Every word of "we meet on" is still in the stored
    // text, so there is nothing to keep.
    QTest::newRow("typed over here, deleted there")
        << "we meet on monday" << "we meet on tuesday" << "we meet on" << "we meet on tuesday" << false;
    // The sides changed different words of one paragraph, L-6 to L-9 here and 4207 to 790065
    // there, so both changes fit into the result.
    QTest::newRow("the same paragraph typed over apart")
        << "L-6 paragraph 0 4207" << "L-9 paragraph 0 4207" << "L-6 paragraph 0 790065"
        << "L-9 paragraph 0 790065" << false;
    // Both sides changed the same two words. The editor's stand, and "R-9" and "790065" are
    // missing from the note, so the received version is kept.
    QTest::newRow("every word typed over on both sides")
        << "L-6 paragraph 0 4207" << "L-9 paragraph 0 803799" << "R-9 paragraph 0 790065"
        << "L-9 paragraph 0 803799" << true;
}

// The editor's words stand where both sides changed one stretch, and the received version is
// kept whole beside them when it holds a word the note now lacks.
void EditorSaveTest::overlappingSaves()
{
    QFETCH(QString, base);
    QFETCH(QString, editor);
    QFETCH(QString, received);
    QFETCH(QString, stored);
    QFETCH(bool, kept);
    ClockedLibrary fx;
    const QString id = fx->createNote(QString(), QStringLiteral("Plan"), ClockedLibrary::prepared(base)).id;
    // Does the same as openNote with a pending change, which can't be used here because its texts
    // are fixed. The base must be the text from before this save.
    fx->saveNoteContent(id, std::nullopt, ClockedLibrary::prepared(received), false);
    fx.run(QStringLiteral("UPDATE notes SET outside_version = 1, outside_pending = 1, outside_base = ? WHERE id = ?"),
           {baseJson(QStringLiteral("Plan"), base), id});

    // The editor says 0 while the note is at outside version 1, so the received text counts as
    // unseen.
    const EditorSave result = fx->saveFromEditor(id, QStringLiteral("Plan"), ClockedLibrary::prepared(editor), 0);
    QVERIFY(result.merged);
    QCOMPARE(result.conflictKept, kept);
    QCOMPARE(fx.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {id}).toString(),
             QString::fromUtf8(ClockedLibrary::prepared(stored).documentJson));
    // The document handed back to the editor has to be the stored one, or its next save would
    // start from something else.
    QCOMPARE(result.merged->document.toJson(), ClockedLibrary::prepared(stored).document.toJson());
    const auto conflicts = fx->conflicts();
    QCOMPARE(conflicts.size(), size_t(kept ? 1 : 0));
    if (kept)
        QCOMPARE(fx.value(QStringLiteral("SELECT json_extract(payload, '$.document') FROM sync_conflicts")).toString(),
                 QString::fromUtf8(ClockedLibrary::prepared(received).documentJson));
}

void EditorSaveTest::savesInARowStayPlain()
{
    ClockedLibrary fx;
    const OpenNote note = openNote(fx, false, 0, QString());
    // Both saves send version 0, the number that the first one returned. The second must not take
    // the first for a change from elsewhere.
    for (const QString &text : {QStringLiteral("one"), QStringLiteral("one two")}) {
        fx.now += 1000;
        const EditorSave result =
            fx->saveFromEditor(note.id, QStringLiteral("Plan"), ClockedLibrary::prepared(text), 0);
        QCOMPARE(result.outsideVersion, std::optional<int>(0));
        QCOMPARE(result.summary.snippet, text);
        // With nothing received there is nothing to merge later, so no base is remembered.
        QVERIFY(fx.value(QStringLiteral("SELECT outside_base FROM notes WHERE id = ?"), {note.id}).isNull());
    }
}

void EditorSaveTest::writingADocument_data()
{
    QTest::addColumn<QVariant>("readAt"); // the outside version the writer read, or null
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("pendingAfter");
    QTest::addColumn<QString>("storedBody");

    // What arrived meanwhile is merged with the rewrite and stays pending for the editor: both
    // replaced the paragraph "first", so both new paragraphs stand, one after the other.
    QTest::newRow("read before the change arrived") << QVariant(0) << true << 1 << "rewritten\nreceived";
    // The writer read version 2, the received text itself, so its rewrite simply replaces that and
    // settles the pending change.
    QTest::newRow("read after it arrived") << QVariant(2) << true << 0 << "rewritten";
    // Without a version the store can't tell what the writer had read: the text is written as it
    // is, with no merge, and the change stays pending for the editor.
    QTest::newRow("read nothing") << QVariant() << true << 1 << "rewritten";
}

void EditorSaveTest::writingADocument()
{
    QFETCH(QVariant, readAt);
    QFETCH(bool, stored);
    QFETCH(int, pendingAfter);
    QFETCH(QString, storedBody);

    ClockedLibrary fx;
    const OpenNote note = openNote(fx, true, 2, baseJson(QStringLiteral("Plan"), QStringLiteral("first")));
    // The version starts out as not given and is only filled in for rows that have one.
    NoteDocumentWrite write{note.id, ClockedLibrary::prepared(QStringLiteral("rewritten")), std::nullopt};
    if (!readAt.isNull())
        write.outsideVersion = readAt.toLongLong();
    const auto failure = failureOf([&] { fx->writeNoteDocument(write); });
    QCOMPARE(failure.code == -1, stored);
    const QString json =
        fx.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {note.id})
            .toString();
    QCOMPARE(json == QString::fromUtf8(ClockedLibrary::prepared(storedBody).documentJson), stored);
    QCOMPARE(fx.value(QStringLiteral("SELECT outside_pending FROM notes WHERE id = ?"), {note.id}).toInt(),
             pendingAfter);
    // No row keeps a conflict, not even the last one, where the rewrite takes the place of the
    // received text without a merge.
    QCOMPARE(fx->conflicts().size(), size_t(0));
}

void EditorSaveTest::unknownNote()
{
    ClockedLibrary fx;
    // The id has the form of a real one, so what is tested is the missing row. The save gives a
    // title and no document.
    const auto failure = failureOf([&] {
        fx->saveFromEditor(QStringLiteral("018f0000-0000-7000-8000-00000000beef"), QStringLiteral("x"),
                           std::nullopt, 0);
    });
    QCOMPARE(failure.code, StoreError::notFound);
    QCOMPARE(failure.message, QStringLiteral("No such note."));
}

void EditorSaveTest::failedSaveKeepsNoConflict()
{
    ClockedLibrary fx;
    const OpenNote note = openNote(fx, true, 2, baseJson(QStringLiteral("Plan"), QStringLiteral("first")));
    // A Paper Note refuses a text document only after the conflict would have been kept.
    fx.run(QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"), {note.id});
    // Taken after body_kind is changed, since that update alters the notes row as well.
    const QList<QVariant> before = snapshot(fx, note.id);
    fx.now += 60000;
    const auto failure = failureOf([&] {
        fx->saveFromEditor(note.id, QStringLiteral("Plan"), ClockedLibrary::prepared(QStringLiteral("typed")),
                           0);
    });
    QCOMPARE(failure.code, StoreError::invalidContent);
    // Nothing half-done: the received version, the pending state and the history stand, and no
    // conflict was kept for a save that did not happen.
    QCOMPARE(snapshot(fx, note.id), before);
    // Checked on its own because snapshot does not read this table; the condition 1 matches every
    // row.
    QCOMPARE(fx.count(QStringLiteral("sync_conflicts"), QStringLiteral("1")), 0);
}

// A class with Q_OBJECT in a source file needs its generated code included after the class, inside
// the same namespace, as is done below.
VELM_TEST_GUILESS_MAIN(EditorSaveTest)

#include "tst_editorsave.moc"

} // namespace tst_editorsave
