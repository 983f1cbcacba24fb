// The calendar as the event cards' provider: lookups and their cache, inserting a card into an
// editor, linking a closed note, meeting notes, meeting links, the linked-notes menu and the words
// that describe a link.

#include "calendarfixture.h"

#include "calendar/datetexts.h"
#include "calendar/meetingnotes.h"
#include "document/blockconversion.h"
#include "document/ids.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

namespace tst_eventprovider {

using namespace velm;
using testing::berlinTime;
using testing::CalendarFixture;

namespace {

// An editor that holds cards the way the note editor's cards will: one card block per link id
// before its text.
class CardEditor : public QTextEdit, public editor::EventCardHost {
public:
    // Left empty, it stands for an editor without a note; insertEventCard then adds no card and no
    // link.
    QString noteId;
    // Link ids in the order insertCard was called. cardDocument writes them in the same order, so
    // a test can compare this list directly with storedCards.
    QStringList cards;
    // Counted rather than flagged, so a test can tell one refresh from two for the same change.
    int refreshes = 0;
    int pendingCleared = 0;
    // Set only when revealCard finds the card, so an empty string means nothing has been revealed.
    QString revealed;

    QString cardNoteId() const override { return noteId; }
    bool cardsReadOnly() const override { return isReadOnly(); }
    QStringList cardLinkIds() const override { return cards; }
    bool revealCard(const QString &linkId) override
    {
        if (!cards.contains(linkId))
            return false;
        revealed = linkId;
        return true;
    }
    void insertCard(const QString &linkId) override { cards.append(linkId); }
    void refreshCards() override { ++refreshes; }
    void clearPendingEvent() override { ++pendingCleared; }
    // Builds the document a save of this editor would store: one event node per card, then the
    // whole plain text as a single run in one block. The text block is added even when the editor
    // is empty, so the list is never empty.
    std::optional<doc::Node> cardDocument() const override
    {
        blocks::BlockList list;
        for (const QString &id : cards)
            list.push_back(calendar::calendarEventNode(id, false));
        blocks::Block text;
        blocks::Run run;
        run.text = toPlainText();
        text.runs = {run};
        list.push_back(text);
        return blocks::toDocument(list);
    }
};

// The link ids of the event cards a stored note holds, in order.
QStringList storedCards(store::Library &library, const QString &noteId)
{
    // The ids come from the document read back out of the library, not from the editor, so
    // comparing the two shows whether the save really took place.
    QStringList ids;
    for (const blocks::Block &block : blocks::fromDocument(library.note(noteId).document)) {
        // Other nodes are skipped by their type. An event node without a link id would still add
        // an empty string, so a broken card shows up in a comparison instead of vanishing.
        if (block.kind == blocks::BlockKind::node && block.node.value(QStringLiteral("type")).toString() == u"calendarEvent")
            ids.append(block.node.value(QStringLiteral("attrs")).toObject().value(QStringLiteral("linkId")).toString());
    }
    return ids;
}

// Answers the next message box with the button whose text is given; records the box's text.
void answerNextBox(const QString &button, QString *text = nullptr)
{
    // The timer fires inside the event loop that a modal box runs, so this has to be called before
    // the call that opens the box. The text is written at that later moment, so the string it
    // points to must still exist then.
    QTimer::singleShot(0, [button, text] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                if (text)
                    *text = box->text();
                for (QAbstractButton *b : box->buttons()) {
                    if (b->text() == button) {
                        b->click();
                        return;
                    }
                }
                // Without a button of that name the box is still closed, since otherwise its modal
                // loop would go on and the test would hang. The recorded text then tells the test
                // which box it was.
                box->reject();
                return;
            }
        }
        // No box is visible yet, so the search is queued again for the next turn of the event
        // loop.
        answerNextBox(button, text);
    });
}

// What the sqlite3 program prints for a query on the file, one row a line, columns split by "|".
QStringList sqliteRows(const QString &path, const QString &query)
{
    QProcess sqlite;
    // A separate program reads the file, so the answer does not depend on the library's own
    // queries and holds only what has been committed. It opens the file read-only and cannot
    // disturb the test.
    sqlite.start(QStringLiteral("/usr/bin/sqlite3"),
                 {QStringLiteral("-batch"), QStringLiteral("-readonly"), path, query});
    // A start that fails, a timeout, a crash and an SQL error all end the whole test program here.
    // QVERIFY is no use in a function that returns a value, and an empty list would look like a
    // query without rows.
    if (!sqlite.waitForFinished(30000) || sqlite.exitStatus() != QProcess::NormalExit || sqlite.exitCode() != 0)
        qFatal("sqlite3 failed: %s", sqlite.readAllStandardError().constData());
    // Dropping empty parts removes the piece after the last newline, so a query without rows gives
    // an empty list. A row holding just one empty value would be dropped as well.
    return QString::fromUtf8(sqlite.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestEventProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<CalendarFixture> f;
    // Handed to the service by the tests that expect a message box, which needs a parent widget.
    QWidget dialogParent;

private slots:
    // Qt Test runs this before every test function and every data row, so no row sees the events,
    // notes or cached lookups of another.
    void init()
    {
        f = std::make_unique<CalendarFixture>();
    }
    // The fixture is destroyed here and not by the next assignment, because make_unique would
    // build the new one while the old one was still alive.
    void cleanup() { f.reset(); }

    // ---- lookups ----

    void aMissingLinkIsReadOnceUntilTheNextReload()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Standup"), berlinTime(14, 0));
        const QString noteId = f->addNote(QStringLiteral("Notes"));
        const QString linkId = ids::newId();
        // This first lookup is what puts the "missing" answer into the cache; without it the next
        // one would simply read the new link.
        QCOMPARE(f->service().lookup(linkId).state, int(editor::EventLookup::missing));
        // The link arrives through another connection; the cached answer stands until a reload.
        f->openAgain()->addCalendarLink(event.key, noteId, linkId);
        QCOMPARE(f->service().lookup(linkId).state, int(editor::EventLookup::missing));
        f->service().reloadConnections();
        const editor::EventLookup found = f->service().lookup(linkId);
        QCOMPARE(found.state, int(editor::EventLookup::found));
        QCOMPARE(found.event.title, QStringLiteral("Standup"));
    }

    // Being found and being unavailable are separate answers: a deleted, hidden or removed event
    // is still found, so its card can show it, but is marked unavailable. An event that is missing
    // altogether is not marked unavailable.
    void lookupAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<QString>("calendarName");
        QTest::newRow("local event") << "local" << int(editor::EventLookup::found) << false << "Velmora calendar";
        QTest::newRow("deleted local event") << "deletedLocal" << int(editor::EventLookup::found) << true
                                             << "Velmora calendar";
        QTest::newRow("shown calendar") << "fetched" << int(editor::EventLookup::found) << false << "Work";
        QTest::newRow("hidden calendar") << "hidden" << int(editor::EventLookup::found) << true << "Work";
        QTest::newRow("removed, kept as saved") << "removed" << int(editor::EventLookup::found) << true << "";
        QTest::newRow("gone with its account") << "gone" << int(editor::EventLookup::missing) << false << "";
    }

    void lookupAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(int, state);
        QFETCH(bool, unavailable);
        QFETCH(QString, calendarName);
        const QString noteId = f->addNote(QStringLiteral("Notes"));
        calendar::Event event;
        QString account;
        // The first letter is left out so that both "local" and "deletedLocal" match, as the L
        // differs in case. The remaining kinds need an account with a fetched event.
        if (kind.contains(u"ocal")) {
            event = f->addLocal(QStringLiteral("Mine"), berlinTime(15, 0));
        } else {
            account = f->addAccount();
            event = f->addFetched(account, QStringLiteral("Theirs"), berlinTime(15, 0), 1800000);
        }
        const QString linkId = ids::newId();
        f->library().addCalendarLink(event.key, noteId, linkId);
        // The note shows the card, so a removal keeps the event marked removed.
        blocks::BlockList list{calendar::calendarEventNode(linkId, false)};
        f->library().saveNote(noteId, std::nullopt, store::prepareNote(blocks::toDocument(list)));
        // At most one of these four changes applies to a row; "local" and "fetched" go through
        // untouched and show the plain answer.
        if (kind == u"deletedLocal")
            f->library().deleteLocalEvent(event.providerEventId, ids::newId());
        if (kind == u"hidden")
            f->library().setCalendarSelected(account, QStringLiteral("work"), false);
        if (kind == u"removed")
            f->library().removeCalendarConnection(account, false);
        // Only the second argument differs from the "removed" row. With false the event shown in
        // the note is kept and found as unavailable; with true the lookup ends up missing.
        if (kind == u"gone")
            f->library().removeCalendarConnection(account, true);
        // The changes above went straight to the library, so the service has to reload before it
        // is asked.
        f->service().reloadConnections();
        const editor::EventLookup answer = f->service().lookup(linkId);
        QCOMPARE(answer.state, state);
        QCOMPARE(answer.unavailable, unavailable);
        // An absent calendar name is compared as an empty one, which is what the last two rows
        // expect.
        QCOMPARE(answer.calendarName.value_or(QString()), calendarName);
    }

    // ---- inserting a card ----

    void insertingStoresTheCardWithItsLink()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Review"), berlinTime(16, 0));
        const QString noteId = f->addNote(QStringLiteral("Project"));
        CardEditor editor;
        editor.noteId = noteId;
        editor.setPlainText(QStringLiteral("Body"));
        // The spy starts after the event and the note are set up, so its count covers the
        // insertion alone.
        QSignalSpy changed(&f->service(), &app::CalendarService::changed);
        // The card's first paint asks before the link exists.
        f->service().setEventPickerHook([&](QTextEdit *) { return std::optional<calendar::Event>(event); });
        // The whole path runs here: the hook supplies the event in place of a picker, the card
        // goes into the editor, the note and its link are stored, and the change is announced
        // once.
        f->service().insertEvent(&editor);
        QCOMPARE(editor.cards.size(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(editor.refreshes, 1);
        // What the library kept is what the editor shows.
        QCOMPARE(storedCards(f->library(), noteId), editor.cards);
        const QList<store::CalendarLink> links = f->library().calendarLinks(editor.cards);
        QCOMPARE(links.size(), 1);
        QCOMPARE(links.first().eventKey, event.key);
        // A "missing" answer given before the link was stored must not outlast the insertion, or
        // the new card would stay blank until a reload.
        QCOMPARE(f->service().lookup(editor.cards.first()).state, int(editor::EventLookup::found));
    }

    void anEventAlreadyInTheNoteIsRevealed()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Review"), berlinTime(16, 0));
        const QString noteId = f->addNote(QStringLiteral("Project"));
        CardEditor editor;
        editor.noteId = noteId;
        f->service().insertEventCard(event.key, &editor);
        // Document and revision are both noted before the second insertion, so that neither a
        // changed content nor a needless save goes unnoticed.
        const QByteArray before = QJsonDocument(f->library().note(noteId).document.toJson()).toJson();
        const qint64 revision = f->library().note(noteId).revision;
        f->service().insertEventCard(event.key, &editor);
        QCOMPARE(editor.cards.size(), 1);
        QCOMPARE(editor.revealed, editor.cards.first());
        // The count covers both insertions together, so the pending text is cleared for just one
        // of them.
        QCOMPARE(editor.pendingCleared, 1);
        QCOMPARE(f->library().note(noteId).revision, revision);
        QCOMPARE(QJsonDocument(f->library().note(noteId).document.toJson()).toJson(), before);
    }

    void editorsThatTakeNoCard_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("withNote");
        // Each row has a single obstacle: the read-only editor does have a note, and the editor
        // without a note can be written to. A check that is dropped therefore fails its own row.
        QTest::newRow("read-only") << true << true;
        QTest::newRow("no note") << false << false;
    }

    void editorsThatTakeNoCard()
    {
        QFETCH(bool, readOnly);
        QFETCH(bool, withNote);
        const calendar::Event event = f->addLocal(QStringLiteral("Review"), berlinTime(16, 0));
        CardEditor editor;
        editor.noteId = withNote ? f->addNote(QStringLiteral("Project")) : QString();
        editor.setReadOnly(readOnly);
        QSignalSpy changed(&f->service(), &app::CalendarService::changed);
        f->service().insertEventCard(event.key, &editor);
        QVERIFY(editor.cards.isEmpty());
        QCOMPARE(changed.count(), 0);
        // The table is counted directly, because a link stored without a card would not show in
        // the editor.
        QCOMPARE(store::queryValue(f->library().database(), QStringLiteral("SELECT count(*) FROM calendar_links"))
                     .toInt(),
                 0);
    }

    void aFailedStoreSaysSoAndLeavesNothingCachedMissing()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Review"), berlinTime(16, 0));
        CardEditor editor;
        editor.noteId = ids::newId(); // no such note: the write fails
        f->service().setDialogParent(&dialogParent);
        QString shown;
        // This must be set up before the insertion, which does not return until its message box is
        // closed.
        answerNextBox(QStringLiteral("OK"), &shown);
        f->service().insertEventCard(event.key, &editor);
        // Only the start is compared, since the rest is the reason the store gives for the
        // failure.
        QVERIFY2(shown.startsWith(QStringLiteral("Couldn't link the event: ")), qPrintable(shown));
        // The card stays in the editor although its link could not be stored, which is why the
        // lookup that follows answers "missing".
        QCOMPARE(editor.cards.size(), 1);
        // The card asked before the link; the answer is not kept.
        QCOMPARE(f->service().lookup(editor.cards.first()).state, int(editor::EventLookup::missing));
        // The same link id is now stored for a note that exists. After the reload the lookup has
        // to find it, which it could not if the earlier "missing" answer were still held.
        f->openAgain()->addCalendarLink(event.key, f->addNote(QStringLiteral("Other")), editor.cards.first());
        f->service().reloadConnections();
        QCOMPARE(f->service().lookup(editor.cards.first()).state, int(editor::EventLookup::found));
    }

    void noChoiceLeavesTheTypedText()
    {
        CardEditor editor;
        editor.noteId = f->addNote(QStringLiteral("Project"));
        // An empty optional stands for a picker closed without a choice. The service then tells
        // the editor to clear its pending event and inserts nothing.
        f->service().setEventPickerHook([](QTextEdit *) { return std::optional<calendar::Event>(); });
        f->service().insertEvent(&editor);
        QCOMPARE(editor.pendingCleared, 1);
        QVERIFY(editor.cards.isEmpty());
    }

    // ---- linking a closed note ----

    void linkingAClosedNotePutsTheCardFirst()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Planning"), berlinTime(9, 0));
        const QString noteId = f->addNote(QStringLiteral("Ideas"), QStringLiteral("first line"));
        QSignalSpy changed(&f->service(), &app::CalendarService::changed);
        // No note view is attached here, so the service has to change the stored document itself.
        f->service().linkNote(event.key, noteId);
        QCOMPARE(changed.count(), 1);
        const blocks::BlockList list = blocks::fromDocument(f->library().note(noteId).document);
        // Guards the access to the first two blocks below. The card must be placed before the
        // existing text, not replace it.
        QVERIFY(list.size() >= 2);
        QCOMPARE(list.front().node.value(QStringLiteral("type")).toString(), QStringLiteral("calendarEvent"));
        QCOMPARE(list.at(1).runs.value(0).text, QStringLiteral("first line"));
        QCOMPARE(f->library().notesForEvent(event.key), QStringList{noteId});
    }

    void linkingANoteThatShowsTheEventChangesNothing()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Planning"), berlinTime(9, 0));
        const QString noteId = f->addNote(QStringLiteral("Ideas"));
        f->service().linkNote(event.key, noteId);
        const qint64 revision = f->library().note(noteId).revision;
        // Created after the first linking, so that only the repeated one is counted.
        QSignalSpy changed(&f->service(), &app::CalendarService::changed);
        f->service().linkNote(event.key, noteId);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(f->library().note(noteId).revision, revision);
        QCOMPARE(storedCards(f->library(), noteId).size(), 1);
    }

    void theNoteViewSavesFirstAndItsTextIsKept()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Planning"), berlinTime(9, 0));
        const QString noteId = f->addNote(QStringLiteral("Ideas"), QStringLiteral("old"));
        // The view shows another note; its pending save lands through its own connection.
        std::unique_ptr<store::Library> other = f->openAgain();
        QObject context;
        app::AttachedNoteView view;
        view.context = &context;
        // The view reports a note other than the one being linked, so the card has to go in
        // through the library. The view is still asked to save first.
        view.noteId = [] { return QStringLiteral("another"); };
        view.editor = [] { return nullptr; };
        view.version = [] { return 0; };
        int saves = 0;
        // The save replaces "old" with the typed text in the very note being linked. If linkNote
        // read the note before calling this, it would put the card above "old" and the typed text
        // would be lost.
        view.save = [&] {
            ++saves;
            blocks::Block text;
            blocks::Run run;
            run.text = QStringLiteral("typed in the view");
            text.runs = {run};
            other->saveNote(noteId, std::nullopt, store::prepareNote(blocks::toDocument({text})));
        };
        f->service().attachNoteView(view);
        f->service().linkNote(event.key, noteId);
        QCOMPARE(saves, 1);
        const blocks::BlockList list = blocks::fromDocument(f->library().note(noteId).document);
        QCOMPARE(list.front().node.value(QStringLiteral("type")).toString(), QStringLiteral("calendarEvent"));
        QCOMPARE(list.back().runs.value(0).text, QStringLiteral("typed in the view"));
    }

    void theOpenNoteGetsTheCardInItsEditor()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Planning"), berlinTime(9, 0));
        CardEditor editor;
        editor.noteId = f->addNote(QStringLiteral("Open"));
        editor.setPlainText(QStringLiteral("line"));
        QObject context;
        app::AttachedNoteView view;
        view.context = &context;
        // The view's note is the one being linked, so the card must go through the editor. Writing
        // to the library alone would leave the editor showing a note without it.
        view.noteId = [&] { return editor.noteId; };
        view.editor = [&]() -> QTextEdit * { return &editor; };
        view.version = [] { return 0; };
        view.save = [] {};
        f->service().attachNoteView(view);
        f->service().linkNote(event.key, editor.noteId);
        QCOMPARE(editor.cards.size(), 1);
        // This editor's insertCard ignores the cursor, so the position is checked by itself: it
        // has to be at the start for the card to land above the text.
        QCOMPARE(editor.textCursor().position(), 0);
        QCOMPARE(storedCards(f->library(), editor.noteId), editor.cards);
        // Changes of the calendar refresh the attached editor's cards until the view goes.
        const int before = editor.refreshes;
        f->service().reloadConnections();
        QCOMPARE(editor.refreshes, before + 1);
    }

    // ---- meeting notes ----

    void eachFinishedCallMakesItsOwnNote()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Retro"), berlinTime(11, 0));
        const std::optional<store::NoteSummary> first = f->service().createMeetingNote(event.key, QString());
        // The first call has ended by now, so this is a new request and gets a second note, unlike
        // the overlapping calls tested further down.
        const std::optional<store::NoteSummary> second = f->service().createMeetingNote(event.key, QString());
        QVERIFY(first && second);
        QVERIFY(first->id != second->id);
        QCOMPARE(f->library().notesForEvent(event.key).size(), 2);
        QVERIFY(first->title.startsWith(QStringLiteral("Retro")));
    }

    void aMissingEventMakesNoNote()
    {
        f->service().setDialogParent(&dialogParent);
        QString shown;
        answerNextBox(QStringLiteral("OK"), &shown);
        // The key has the form of a local event but ends in a fresh id, so no stored event
        // matches. The call reports this in a box and returns nothing.
        QVERIFY(!f->service().createMeetingNote(QStringLiteral("local/velmora/") + ids::newId(), QString()));
        QVERIFY2(shown.startsWith(QStringLiteral("Couldn't create the note: ")), qPrintable(shown));
    }


    void aCallStillInProgressGetsTheSameNote()
    {
        // A refresh took the event away just before Create Note was pressed: the first call finds
        // nothing and says so. While its message is open the event is back and the button is pressed
        // twice more; both calls belong to the one still in progress and make one note between them.
        f->service().setDialogParent(&dialogParent);
        const QString account = f->addAccount();
        const calendar::Event event = f->addFetched(account, QStringLiteral("Planning"), berlinTime(10, 0), 3600000);
        // Only the stored row goes; the event held in memory is put back from inside the timer
        // below, under the same key.
        store::execute(f->library().database(), QStringLiteral("DELETE FROM calendar_events WHERE key = ?"),
                       {event.key});
        std::optional<store::NoteSummary> second;
        std::optional<store::NoteSummary> third;
        QString shown;
        // Runs in the message box's own event loop, while the outer createMeetingNote has not yet
        // returned. That makes the two calls inside it overlap with the first one.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            calendar::EventChanges changes;
            changes.events = {event};
            f->library().applyCalendarChanges(changes, account, event.calendarId, std::nullopt, true, std::nullopt);
            second = f->service().createMeetingNote(event.key, QString());
            third = f->service().createMeetingNote(event.key, QString());
            // The box is closed only after both calls. Closed earlier, it would let the first call
            // end, and there would be nothing left for them to belong to.
            box->accept();
        });
        // The outer call still returns nothing, even though a note was made while its message was
        // open.
        QVERIFY(!f->service().createMeetingNote(event.key, QString()));
        QVERIFY2(shown.startsWith(QStringLiteral("Couldn't create the note: ")), qPrintable(shown));
        QVERIFY(second && third);
        QCOMPARE(third->id, second->id);
        QCOMPARE(f->library().notesForEvent(event.key), QStringList{second->id});
        QCOMPARE(sqliteRows(f->path, QStringLiteral("SELECT count(*) FROM notes WHERE title LIKE 'Planning%';")),
                 QStringList{QStringLiteral("1")});
        // Once every call has ended, the next press is a new request and makes its own note.
        const std::optional<store::NoteSummary> later = f->service().createMeetingNote(event.key, QString());
        QVERIFY(later && later->id != second->id);
    }

    void linkedNotesAsTheFileHoldsThem()
    {
        const QString account = f->addAccount();
        const calendar::Event shared = f->addFetched(account, QStringLiteral("Standup"), berlinTime(9, 0), 900000);
        const calendar::Event single = f->addLocal(QStringLiteral("Dentist"), berlinTime(15, 0));
        const calendar::Event none = f->addLocal(QStringLiteral("Gym"), berlinTime(18, 0));
        const std::optional<store::NoteSummary> meeting = f->service().createMeetingNote(shared.key, QString());
        QVERIFY(meeting);
        // The shared event gets four notes in all: the meeting note and these three. Trashing the
        // last leaves three, the number expected further down.
        QStringList notes;
        for (const QString &title : {QStringLiteral("Older"), QStringLiteral("Twice"), QStringLiteral("Trashed")}) {
            notes.append(f->addNote(title));
            f->service().linkNote(shared.key, notes.last());
        }
        // Linking a note that already holds the event again leaves it counted once.
        f->service().linkNote(shared.key, notes.at(1));
        f->library().trashNote(notes.at(2));
        QVERIFY(f->service().createMeetingNote(single.key, QString()));
        // A link whose note was deleted for good leaves nothing behind to count.
        const QString gone = f->addNote(QStringLiteral("Gone"));
        f->service().linkNote(single.key, gone);
        f->library().trashNote(gone);
        f->library().deleteNoteForever(gone);

        const QStringList keys{shared.key, single.key, none.key};
        const QHash<QString, int> counts = f->service().linkedNoteCounts(keys);
        // The keys are pasted into the SQL text because the sqlite3 program is given a finished
        // query, so they must not contain a single quote.
        const QString keyList = QStringLiteral("'%1','%2','%3'").arg(shared.key, single.key, none.key);
        QStringList shown;
        for (const QString &key : keys) {
            // An event without notes must be absent from the hash, not present with a zero: the
            // query gives no row for it, so "Gym" would otherwise add a line too many.
            if (counts.contains(key))
                shown.append(key + u'|' + QString::number(counts.value(key)));
        }
        // Brings the lines into the order of the query's ORDER BY, as the keys were listed in no
        // particular order.
        shown.sort();
        QCOMPARE(shown, sqliteRows(f->path, QStringLiteral(
                                       "SELECT l.event_key, count(DISTINCT n.id) FROM calendar_links l "
                                       "JOIN calendar_blocks b ON b.link_id = l.id JOIN notes n ON n.id = b.note_id "
                                       "WHERE n.deleted_at IS NULL AND l.event_key IN (%1) "
                                       "GROUP BY l.event_key ORDER BY l.event_key;").arg(keyList)));
        // A fixed number beside the comparison, so that the service and the query cannot both be
        // wrong in the same way.
        QCOMPARE(counts.value(shared.key), 3);

        QStringList listed;
        for (const store::NoteSummary &note : f->service().linkedNotes(shared.key))
            listed.append(note.id + u'|' + note.title);
        // The service's list is not sorted first, so its order is tested too: latest change first,
        // and the id deciding between equal times.
        QCOMPARE(listed, sqliteRows(f->path, QStringLiteral(
                                        "SELECT n.id, n.title FROM notes n WHERE n.deleted_at IS NULL AND EXISTS "
                                        "(SELECT 1 FROM calendar_blocks b JOIN calendar_links l ON l.id = b.link_id "
                                        "WHERE b.note_id = n.id AND l.event_key = '%1') "
                                        "ORDER BY n.updated_at DESC, n.id;").arg(shared.key)));
        QCOMPARE(listed.size(), 3);
    }

    // ---- links, menu, words ----

    void onlyLinksTheCheckKeepsAsTheyAreOpen_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("plain https") << "https://meet.example.com/abc-def" << true;
        // The space would become %20, so the checked link would differ from the one given. Such a
        // link is refused, not opened in its changed form; the "ä" in the next row would likewise
        // become %C3%A4.
        QTest::newRow("would be percent-encoded") << "https://meet.example.com/a b" << false;
        QTest::newRow("non-ASCII path") << "https://meet.example.com/räum" << false;
        QTest::newRow("http") << "http://meet.example.com/abc" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
    }

    void onlyLinksTheCheckKeepsAsTheyAreOpen()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QStringList seen;
        // Records the link instead of starting a browser, and shows that an accepted link arrives
        // exactly as it was given.
        f->service().setUrlOpener([&](const QString &u) { seen.append(u); });
        f->service().openLink(url);
        QCOMPARE(seen, opened ? QStringList{url} : QStringList{});
    }

    void theMenuListsOtherNotesOnly()
    {
        // In menu text a single "&" marks a shortcut key and is not shown, so the title has to
        // appear in the menu with the sign doubled.
        const calendar::Event event = f->addLocal(QStringLiteral("Sync & plan"), berlinTime(9, 0));
        CardEditor editor;
        editor.noteId = f->addNote(QStringLiteral("Here"));
        f->service().insertEventCard(event.key, &editor);
        QStringList entries;
        // Set up before showMenu, so that it runs while the menu is open. Closing the menu at the
        // end lets showMenu return.
        QTimer::singleShot(0, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible()) {
                    for (QAction *a : menu->actions())
                        entries.append(a->isSeparator() ? QStringLiteral("--")
                                                        : a->text() + (a->isEnabled() ? "" : " (off)"));
                    menu->close();
                }
            }
        });
        f->service().showMenu(editor.cards.first(), &editor);
        // The event's one linked note is the note the card sits in, so it is left out and the
        // placeholder takes its place. Heading and placeholder are disabled, as they lead nowhere.
        QCOMPARE(entries, (QStringList{QStringLiteral("Notes linked to “Sync && plan” (off)"), QStringLiteral("--"),
                                       QStringLiteral("No other notes. (off)")}));
    }

    void describingALink_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // The row holds just the words before and after the time; the time itself depends on
        // locale and time zone and is put between them when the test runs.
        QTest::newRow("titled") << "Standup" << false << "Event: Standup, " << "";
        QTest::newRow("cancelled without title") << "" << true << "Event: Untitled event, " << " (canceled)";
    }

    void describingALink()
    {
        QFETCH(QString, title);
        QFETCH(bool, cancelled);
        QFETCH(QString, start);
        QFETCH(QString, end);
        const QString account = f->addAccount();
        const calendar::Event event =
            f->addFetched(account, title, berlinTime(9, 0), 1800000, std::nullopt,
                          cancelled ? calendar::EventStatus::cancelled : calendar::EventStatus::confirmed);
        const QString linkId = ids::newId();
        f->library().addCalendarLink(event.key, f->addNote(QStringLiteral("N")), linkId);
        const std::optional<QString> text = f->service().describeEventLink(linkId);
        QVERIFY(text);
        // Made with the calendar's own formatter, so this test fixes the words around the time
        // range and not how the range is written.
        const QString time = calendar::timeRangeText(event.time, f->service().timeZone(), QLocale());
        QCOMPARE(*text, start + time + end);
        // An id without a stored link gives no text at all, not a description of an untitled
        // event.
        QVERIFY(!f->service().describeEventLink(ids::newId()));
    }
};

VELM_TEST_MAIN(TestEventProvider)

#include "tst_eventprovider.moc"

} // namespace tst_eventprovider
