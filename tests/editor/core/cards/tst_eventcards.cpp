// Event cards in a real note editor over a calendar kept in memory: "/event" and Enter under
// real keys, where a picked event's card goes, the chevron and the menu under the mouse, read-only
// notes, unlinking, and every change saved, reloaded and compared with what the editor showed.
#include "editor/core/cards/eventcards.h"

#include "blocknotation.h"
#include "document/blockconversion.h"
#include "editorfixture.h"
#include "reloadcheck.h"
#include "editor/core/cards/eventcardcontent.h"
#include "editor/core/noteeditor.h"
#include "editor/core/signing/signatureediting.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUuid>

namespace tst_eventcards {

using namespace velm;
using editor::EventLookup;
using editor::NoteEditor;

namespace {

// Events in memory by link id; records what the cards asked of it.
class MemoryCalendar : public editor::EventProvider {
public:
    // Tests fill this through add() and then change entries in place with operator[], which would
    // create an empty entry for an id not yet added.
    QHash<QString, EventLookup> events;
    // Counts every request to pick an event, whether or not answerWith is set, so 0 proves the
    // calendar was never asked.
    int picks = 0;
    // When set, a pick answers at once with this link, as the calendar does after its dialog.
    QString answerWith;
    // Links passed to openLink and ids passed to showMenu, in the order of the calls. Tests
    // compare the whole list, so a second call for one click fails too.
    QStringList opened;
    QStringList menus;

    // An id that was not added gives a default EventLookup instead of an error, which is how the
    // tests get a card whose event the calendar does not know.
    EventLookup lookup(const QString &linkId) override { return events.value(linkId, EventLookup{}); }
    // With answerWith set, the card is inserted while the editor is still inside the key press
    // that asked for it. Left empty, the request stays open, and a test can call insertCard itself
    // later. The cast relies on the cards passing their own NoteEditor.
    void insertEvent(QTextEdit *editor) override
    {
        ++picks;
        if (!answerWith.isEmpty())
            static_cast<NoteEditor *>(editor)->eventCards().insertCard(answerWith);
    }
    void openLink(const QString &url) override { opened.append(url); }
    void showMenu(const QString &linkId, QWidget *) override { menus.append(linkId); }

    // Adds a found event that has a location, so its expanded card has one detail line even
    // without a link. An empty link leaves conferenceUrl unset, and with it the Join entries.
    // Adding the same id again replaces the event.
    void add(const QString &linkId, const QString &title, const QString &link = QString())
    {
        EventLookup found;
        found.state = EventLookup::found;
        found.event.title = title;
        found.event.time = calendar::EventTime::timed(1781000000000, 1781003600000);
        found.event.location = QStringLiteral("Room 4");
        if (!link.isEmpty())
            found.event.conferenceUrl = link;
        events.insert(linkId, found);
    }
};

// Notes keep link ids as lowercase UUIDs; a tag names one here.
QString link(const char *tag)
{
    // A version 5 UUID is computed from its input, so link("L1") gives the same id on each call
    // and tests need not keep it in a variable. Different tags give different ids.
    return QUuid::createUuidV5(QUuid(), QByteArray(tag)).toString(QUuid::WithoutBraces);
}

// Counts from 1: attendees(2) is "Person 1" and "Person 2", and a count of 0 gives an empty list.
QStringList attendees(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("Person %1").arg(i);
    return names;
}

// Mouse tests need this before they ask for a card's rectangle, since that depends on the laid-out
// view. A failing QVERIFY in here returns only from this helper: the failure is recorded, but the
// calling test goes on.
void show(NoteEditor &editor)
{
    editor.resize(700, 500);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// Looked up again for each use instead of being kept, because toggling, undo and loading can
// change or replace the card's block.
QTextBlock cardBlock(NoteEditor &editor, const QString &linkId)
{
    return editor.eventCards().findCardBlock(linkId);
}

// Reads the node held in the block's format, so it shows what the document stores and not what the
// view makes of it.
QJsonObject cardNode(NoteEditor &editor, const QString &linkId)
{
    return editor::readBlock(cardBlock(editor, linkId).blockFormat()).node;
}

// A missing node, "attrs" or "collapsed" all read as false, so an expanded card and a removed one
// look alike here. Compare isCardCollapsed(), which also follows a toggle made only in the view of
// a read-only note.
bool storedCollapsed(NoteEditor &editor, const QString &linkId)
{
    return cardNode(editor, linkId).value(QLatin1String("attrs")).toObject().value(QLatin1String("collapsed")).toBool();
}

// A card paragraph in the block notation's JSON: loaded through the note's own document form.
void loadWithCard(NoteEditor &editor, const QString &linkId, bool collapsed, const QString &before = QString())
{
    // Blocks from the notation come first and the card is appended, so the card is the last block
    // of the note.
    blocks::BlockList list;
    if (!before.isEmpty())
        list = blocknotation::blocks(before);
    blocks::Block card;
    card.kind = blocks::BlockKind::node;
    card.node = editor::eventCardNode(linkId, collapsed);
    list.push_back(card);
    editor.loadDocument(blocks::toDocument(list));
    // With the load's own steps gone, a test can tell that one undo takes back exactly its one
    // change. The call is qualified because NoteEditor has a document() of its own that hides the
    // one from QTextEdit.
    editor.QTextEdit::document()->clearUndoRedoStacks();
}

// Clicks the entry named in the next popup menu, with the mouse.
void clickInNextMenu(const QString &choice, QWidget *context)
{
    // Has to be armed before the click that opens the menu. The checks follow directly on that
    // click, so the choice must be made while the menu is still up, from inside its event loop.
    // Should the context widget be destroyed first, the timer never fires.
    QTimer::singleShot(50, context, [choice] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == choice)
                chosen = action;
        // Without a matching entry the menu is closed, so that the test goes on to fail in its
        // comparisons instead of waiting on an open popup.
        if (chosen)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        else
            menu->close();
    });
}

} // namespace

// Qt Test runs each slot once for every row of the "_data" slot of the same name. Editor and
// calendar are local to each run, so no row sees another's notes or counts.
class EventCardsTest : public QObject {
    Q_OBJECT

private slots:
    // In the notation "^" is the cursor and "[...]" a selection. The calendar is asked only when
    // "/event", in any case, is the whole text of a paragraph outside a table, the cursor is at
    // its end and nothing is selected. A heading and a code block don't count as paragraphs, but a
    // paragraph in a bullet item does.
    void slashEventAsksTheCalendar_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asks");
        QTest::newRow("empty paragraph") << ":p:^" << "/Event" << true;
        QTest::newRow("upper case") << ":p:^" << "/EVENT" << true;
        QTest::newRow("after other text") << ":p:x^" << "/event" << false;
        QTest::newRow("heading") << ":h2:^" << "/event" << false;
        QTest::newRow("code block") << ":code:^" << "/event" << false;
        QTest::newRow("table cell") << ":table:^" << "/event" << false;
        // In this row and the next the text is already there and nothing is typed, because typing
        // would replace the selection or move the cursor.
        QTest::newRow("selection") << ":p:[/event]" << "" << false;
        QTest::newRow("before the end") << ":p:/even^t" << "" << false;
        QTest::newRow("bullet item") << "b1:p:^" << "/event" << true;
    }

    void slashEventAsksTheCalendar()
    {
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(bool, asks);
        NoteEditor editor;
        MemoryCalendar calendar;
        editor.setEventProvider(&calendar);
        show(editor);
        blocknotation::load(editor, start);
        QTest::keyClicks(&editor, typed);
        // Taken after the typing and before Enter, so that a difference can only come from Enter.
        const QByteArray before = blocknotation::saved(editor);
        QTest::keyClick(&editor, Qt::Key_Return);
        QCOMPARE(calendar.picks, asks ? 1 : 0);
        // Taken, the key changes nothing: the text stays until a card comes for it. Otherwise
        // the editor's own Enter ran.
        QCOMPARE(blocknotation::saved(editor) == before, asks);
    }

    void noCalendarNoTrigger()
    {
        // Without a provider the trigger text is ordinary text: Enter splits the paragraph,
        // "/event" stays, and the cursor lands in the new empty paragraph.
        NoteEditor editor;
        show(editor);
        blocknotation::load(editor, ":p:^");
        QTest::keyClicks(&editor, "/event");
        QTest::keyClick(&editor, Qt::Key_Return);
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:/event | :p:^"));
        // A card without a calendar still shows, saying so.
        const EventLookup none = editor.eventCards().lookup(link("x"));
        QCOMPARE(editor::eventCardTexts(none).subtitle, QStringLiteral("Not available on this PC or account"));
    }

    void pickedEventReplacesTheTrigger()
    {
        // The whole path in one key press: Enter asks the calendar, the calendar answers at once
        // through insertCard, and the card takes the place of the "/event" paragraph. The
        // paragraph before it must stay as it was.
        NoteEditor editor;
        MemoryCalendar calendar;
        calendar.add(link("L1"), QStringLiteral("Planning"));
        calendar.answerWith = link("L1");
        editor.setEventProvider(&calendar);
        show(editor);
        blocknotation::load(editor, ":p:Intro | :p:^");
        QTest::keyClicks(&editor, "/Event");
        QTest::keyClick(&editor, Qt::Key_Return);
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:Intro | :calendarEvent:[]"));
        QCOMPARE(editor.eventCards().linkIds(), QStringList{link("L1")});
        // A newly inserted card starts with its details open.
        QVERIFY(!storedCollapsed(editor, link("L1")));
        // An empty string means that the note, saved and loaded again, matches what the editor
        // shows.
        QCOMPARE(reloadcheck::differences(editor), QString());
    }

    // A card picked later (the calendar's dialog was left open) goes where the cursor is once the
    // "/event" paragraph changed.
    void changedTriggerIsLeftAlone()
    {
        // With answerWith empty, Enter leaves the request open. Backspace then turns "/event" into
        // "/even", so the paragraph is no longer the one that asked, and the card must go after it
        // instead of replacing what the user wrote.
        NoteEditor editor;
        MemoryCalendar calendar;
        editor.setEventProvider(&calendar);
        show(editor);
        blocknotation::load(editor, ":p:^");
        QTest::keyClicks(&editor, "/event");
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClick(&editor, Qt::Key_Backspace);
        editor.eventCards().insertCard(link("L2"));
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:/even | :calendarEvent:[]"));
        QCOMPARE(reloadcheck::differences(editor), QString());
    }

    // An empty paragraph gives way to the card; one with text is kept whole, and the card follows
    // it. In "a^bc" the cursor stands in the middle, yet the text is not split there.
    void whereACardGoes_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("after");
        QTest::newRow("empty paragraph is replaced") << ":p:a | :p:^" << ":p:a | :calendarEvent:[]";
        QTest::newRow("full paragraph is followed") << ":p:a^bc" << ":p:abc | :calendarEvent:[]";
        // In a list the card joins the item the cursor is in, shown by "b1 +", and does not start
        // a second bullet. The checked item works the same way, but its "x" is not carried over to
        // the card.
        QTest::newRow("bullet item is continued") << "b1:p:one^" << "b1:p:one | b1 +:calendarEvent:[]";
        QTest::newRow("checked item continues unchecked") << "t1 x:p:done^" << "t1 x:p:done | t1 +:calendarEvent:[]";
        QTest::newRow("quote keeps its container") << "q1:p:^" << "q1:calendarEvent:[]";
        // The refused insertion must leave both the table and the cursor in it as they were.
        QTest::newRow("table is refused") << ":table:^" << ":table:^";
    }

    void whereACardGoes()
    {
        QFETCH(QString, start);
        QFETCH(QString, after);
        NoteEditor editor;
        MemoryCalendar calendar;
        editor.setEventProvider(&calendar);
        show(editor);
        blocknotation::load(editor, start);
        // No "/event" is waiting here, and the calendar doesn't know L3. Inserting depends on
        // neither: only the cursor decides the place, and an unknown event still gets a card.
        editor.eventCards().insertCard(link("L3"));
        QCOMPARE(blocknotation::describe(editor), after);
        QCOMPARE(reloadcheck::differences(editor), QString());
    }

    void readOnlyInsertsNothing()
    {
        // Both ways in are tried: a card that arrives directly and a request to pick one. The
        // second must stop before it reaches the calendar, hence the check for 0 picks and not
        // only for an unchanged note.
        NoteEditor editor;
        MemoryCalendar calendar;
        editor.setEventProvider(&calendar);
        blocknotation::load(editor, ":p:^");
        editor.setReadOnly(true);
        editor.eventCards().insertCard(link("L4"));
        editor.eventCards().pickEvent();
        QCOMPARE(calendar.picks, 0);
        QCOMPARE(blocknotation::describe(editor), QStringLiteral(":p:^"));
    }

    // The width is the available one held between 160 and 560, so 100 gives 160, 300 stays 300 and
    // 900 gives 560. The height is 52 for the header; open details add 18 for each line and 4
    // below, so one line makes 52 + 18 + 4 = 74.
    void cardSizes_data()
    {
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<double>("available");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("narrow, expanded") << false << 100.0 << QSizeF(160, 52 + 18 + 4);
        QTest::newRow("between") << false << 300.0 << QSizeF(300, 74);
        QTest::newRow("wide") << false << 900.0 << QSizeF(560, 74);
        QTest::newRow("collapsed") << true << 300.0 << QSizeF(300, 52);
    }

    void cardSizes()
    {
        QFETCH(bool, collapsed);
        QFETCH(double, available);
        QFETCH(QSizeF, size);
        NoteEditor editor;
        MemoryCalendar calendar;
        calendar.add(link("L5"), QStringLiteral("Planning")); // one line: the location
        editor.setEventProvider(&calendar);
        // The size comes from the node, the calendar and the available width alone. No card has to
        // be in the note, and the editor need not be shown.
        QCOMPARE(editor.eventCards().cardSize(editor::eventCardNode(link("L5"), collapsed), available), size);
    }

    // Laid out in the editor, a card without details is 52 px high and keeps its width limits.
    void cardsInTheEditor_data()
    {
        // At 150 the card is wider than the editor itself: the lower limit of 160 wins over
        // fitting in.
        QTest::addColumn<int>("editorWidth");
        QTest::addColumn<double>("width");
        QTest::newRow("narrow editor") << 150 << 160.0;
        QTest::newRow("wide editor") << 1400 << 560.0;
    }

    void cardsInTheEditor()
    {
        QFETCH(int, editorWidth);
        QFETCH(double, width);
        NoteEditor editor;
        MemoryCalendar calendar;
        calendar.add(link("L6"), QStringLiteral("Planning"));
        // Takes away the only detail line. With no lines the extra 4 px go as well, so the open
        // card is 52 high and not 56.
        calendar.events[link("L6")].event.location.reset();
        editor.setEventProvider(&calendar);
        loadWithCard(editor, link("L6"), false, QStringLiteral(":p:a"));
        // Sized here and not through show(), which would force the width to 700 and hide the
        // difference between the rows.
        editor.resize(editorWidth, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QRectF rect = editor.eventCards().cardRect(cardBlock(editor, link("L6")));
        QCOMPARE(rect.size(), QSizeF(width, 52));
    }

    // The chevron, hit within 4 px, opens and closes the details as one undo step.
    void chevronTogglesAsOneStep()
    {
        // Starts from a loaded card with an empty undo stack, which the last undo check depends
        // on.
        NoteEditor editor;
        MemoryCalendar calendar;
        calendar.add(link("L7"), QStringLiteral("Planning"));
        editor.setEventProvider(&calendar);
        loadWithCard(editor, link("L7"), false, QStringLiteral(":p:a"));
        show(editor);
        const QString linkId = link("L7");
        QRectF rect = editor.eventCards().cardRect(cardBlock(editor, linkId));
        QCOMPARE(rect.height(), 52.0 + 18 + 4);
        // The chevron begins 8 px inside the card and is 16 wide, so its right edge is at 24. This
        // point is at 27, outside the drawing but within the 4 px reach.
        const QPoint nearChevron = QPointF(rect.left() + 8 + 16 + 3, rect.top() + 15).toPoint();
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, nearChevron);
        // The press changed the stored node and not only the view, and the header's height alone
        // remains.
        QVERIFY(storedCollapsed(editor, linkId));
        QCOMPARE(editor.eventCards().cardRect(cardBlock(editor, linkId)).height(), 52.0);
        QCOMPARE(reloadcheck::differences(editor), QString());
        editor.undo(); // one step
        QVERIFY(!storedCollapsed(editor, linkId));
        // Nothing is left to undo after one step, so the toggle did not add a second entry, such
        // as one for the new layout.
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());

        // Outside the chevron's reach the press only selects the card.
        rect = editor.eventCards().cardRect(cardBlock(editor, linkId));
        // At 8 + 16 + 30 = 54 the point is 30 px past the chevron's edge, well beyond its reach,
        // and 40 px down it is also below the chevron.
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, QPointF(rect.left() + 8 + 16 + 30, rect.top() + 40).toPoint());
        QVERIFY(!storedCollapsed(editor, linkId));
        // A card takes up one character in its block, so a selected card is a selection from the
        // block's position to the next one.
        QCOMPARE(editor.textCursor().selectionStart(), cardBlock(editor, linkId).position());
        QCOMPARE(editor.textCursor().selectionEnd(), cardBlock(editor, linkId).position() + 1);
    }

    void readOnlyTogglesOnlyTheView()
    {
        // The card is stored closed, and a click in a read-only note opens it for viewing only.
        // The view state and the height change while the saved bytes stay the same.
        NoteEditor editor;
        MemoryCalendar calendar;
        calendar.add(link("L8"), QStringLiteral("Planning"));
        editor.setEventProvider(&calendar);
        loadWithCard(editor, link("L8"), true);
        editor.setReadOnly(true);
        show(editor);
        const QByteArray before = blocknotation::saved(editor);
        const QRectF rect = editor.eventCards().cardRect(cardBlock(editor, link("L8")));
        // 14 px from the left lies inside the chevron, which spans 8 to 24, so this click doesn't
        // depend on the extra reach.
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, QPointF(rect.left() + 14, rect.top() + 13).toPoint());
        QVERIFY(!editor.eventCards().isCardCollapsed(link("L8")));
        QCOMPARE(blocknotation::saved(editor), before);
        QCOMPARE(editor.eventCards().cardRect(cardBlock(editor, link("L8"))).height(), 52.0 + 18 + 4);
        // A new load forgets it.
        loadWithCard(editor, link("L8"), true);
        // The card was open in the view before this load, so reading closed again shows that the
        // stored value counts once more.
        QVERIFY(editor.eventCards().isCardCollapsed(link("L8")));
    }

    // Rows list the entries in order, with "-" for a separator. Joining needs a usable link, notes
    // and details need a found event, and unlinking needs a writable note. The separator appears
    // only between two groups, so a lone "Unlink Event" has none.
    void menuEntries_data()
    {
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("meeting");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QStringList>("entries");
        const QString meet = QStringLiteral("https://meet.example.com/abc");
        QTest::newRow("found with link") << true << meet << false
                                         << QStringList{"Join Meeting", "Linked Notes…", "Hide Details", "-", "Unlink Event"};
        // The space makes the link one that would be rewritten on parsing. The event is still
        // found, and only "Join Meeting" goes away.
        QTest::newRow("rewritten link") << true << "https://meet.example.com/a b" << false
                                        << QStringList{"Linked Notes…", "Hide Details", "-", "Unlink Event"};
        QTest::newRow("read-only") << true << meet << true << QStringList{"Join Meeting", "Linked Notes…", "Hide Details"};
        QTest::newRow("unknown link") << false << "" << false << QStringList{"Unlink Event"};
        // With no entries to offer, the test accepts either a null menu or an empty one: both
        // leave the list of shown entries empty.
        QTest::newRow("unknown link, read-only") << false << "" << true << QStringList{};
    }

    void menuEntries()
    {
        QFETCH(bool, found);
        QFETCH(QString, meeting);
        QFETCH(bool, readOnly);
        QFETCH(QStringList, entries);
        NoteEditor editor;
        MemoryCalendar calendar;
        if (found)
            calendar.add(link("L9"), QStringLiteral("Planning"), meeting);
        editor.setEventProvider(&calendar);
        loadWithCard(editor, link("L9"), false);
        editor.setReadOnly(readOnly);
        // The caller owns the menu here. It is declared after the editor, so it is deleted first
        // and leaves its parent before the editor goes.
        const std::unique_ptr<QMenu> menu(editor.eventCards().cardMenu(link("L9"), &editor));
        QStringList shown;
        if (menu)
            for (QAction *action : menu->actions())
                shown << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(shown, entries);
    }

    // The dots open the menu under the mouse; its entries run through the calendar.
    void menuUnderTheMouse_data()
    {
        // Each row clicks one entry, and all the checks run for all rows, so an entry that also
        // did another one's work would fail.
        QTest::addColumn<QString>("choice");
        QTest::newRow("join") << "Join Meeting";
        QTest::newRow("linked notes") << "Linked Notes…";
        QTest::newRow("hide details") << "Hide Details";
        QTest::newRow("unlink") << "Unlink Event";
    }

    void menuUnderTheMouse()
    {
        QFETCH(QString, choice);
        NoteEditor editor;
        MemoryCalendar calendar;
        const QString meet = QStringLiteral("https://meet.example.com/abc");
        calendar.add(link("M1"), QStringLiteral("Planning"), meet);
        editor.setEventProvider(&calendar);
        loadWithCard(editor, link("M1"), false, QStringLiteral(":p:a"));
        show(editor);
        const QRectF rect = editor.eventCards().cardRect(cardBlock(editor, link("M1")));
        // The dots sit near the right end of the header, so the point is measured from the right
        // edge and holds at any card width.
        const QPoint dots = QPointF(rect.right() - 18, rect.top() + 15).toPoint();
        clickInNextMenu(choice, &editor);
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, dots);
        // The link must arrive exactly as the event holds it, and only for the join row.
        QCOMPARE(calendar.opened, choice == QLatin1String("Join Meeting") ? QStringList{meet} : QStringList{});
        QCOMPARE(calendar.menus, choice == QStringLiteral("Linked Notes…") ? QStringList{link("M1")} : QStringList{});
        // After unlinking there is no node left to read, and the helper then gives false, which is
        // what that row expects.
        QCOMPARE(storedCollapsed(editor, link("M1")), choice == QLatin1String("Hide Details"));
        QCOMPARE(editor.eventCards().linkIds().isEmpty(), choice == QLatin1String("Unlink Event"));
        QCOMPARE(reloadcheck::differences(editor), QString());
    }

    void joinButtonOpensTheLink()
    {
        // The second way to join: a button on the open card, which opens the link with one click
        // and no menu.
        NoteEditor editor;
        MemoryCalendar calendar;
        const QString meet = QStringLiteral("https://meet.example.com/abc");
        calendar.add(link("J1"), QStringLiteral("Planning"), meet);
        editor.setEventProvider(&calendar);
        loadWithCard(editor, link("J1"), false);
        show(editor);
        const QRectF rect = editor.eventCards().cardRect(cardBlock(editor, link("J1")));
        // Recomputes the layout from the card's own rectangle and its detail lines, so the test
        // follows the button if sizes or lines change.
        const auto lines = editor::eventDetailLines(calendar.lookup(link("J1")), false);
        const QRectF join = editor::eventCardLayout(rect, lines).joinButton;
        // An empty rectangle would mean there is no button, and the click below would land
        // somewhere meaningless.
        QVERIFY(!join.isEmpty());
        QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, join.center().toPoint());
        QCOMPARE(calendar.opened, QStringList{meet});
    }

    // The card's whole block goes, not just its content, so no blank line stays between "a" and
    // "b". Only when the card was the sole block is an empty paragraph left, since a text document
    // always has at least one block.
    void unlinking_data()
    {
        QTest::addColumn<QString>("before"); // the card is "#"
        QTest::addColumn<QString>("after");
        QTest::newRow("only card") << "#" << ":p:";
        QTest::newRow("first card") << "# | :p:b" << ":p:b";
        QTest::newRow("after text") << ":p:a | # | :p:b" << ":p:a | :p:b";
    }

    void unlinking()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        NoteEditor editor;
        MemoryCalendar calendar;
        editor.setEventProvider(&calendar);
        blocks::BlockList list;
        // "#" is not part of the block notation, so the parts are turned into blocks one at a
        // time. Each other part stands for a single block, and front() takes it.
        for (const QString &part : before.split(QStringLiteral(" | "))) {
            if (part == QLatin1String("#")) {
                blocks::Block card;
                card.kind = blocks::BlockKind::node;
                card.node = editor::eventCardNode(link("U1"), false);
                list.push_back(card);
            } else {
                list.push_back(blocknotation::blocks(part).front());
            }
        }
        editor.loadDocument(blocks::toDocument(list));
        // The calendar is empty, so unlinking works for an event it doesn't know.
        editor.eventCards().unlinkEvent(link("U1"));
        // Where the cursor ends up is not part of this test, so its mark is taken out before
        // comparing.
        QCOMPARE(blocknotation::describe(editor).remove(u'^'), after);
        QCOMPARE(reloadcheck::differences(editor), QString());
        editor.undo();
        // Undo brings the card back with its link id, so the same event is attached again.
        QCOMPARE(editor.eventCards().linkIds(), QStringList{link("U1")});
    }

    void saveAndReloadKeepCollapsed_data()
    {
        QTest::addColumn<bool>("collapsed");
        QTest::newRow("collapsed") << true;
        QTest::newRow("expanded") << false;
    }

    // Neither editor has a calendar: the state and the id must come from the saved note alone. The
    // stored value and the view are checked separately, as a read-only toggle shows they can
    // differ.
    void saveAndReloadKeepCollapsed()
    {
        QFETCH(bool, collapsed);
        NoteEditor editor;
        loadWithCard(editor, link("S1"), collapsed);
        NoteEditor again;
        again.loadDocument(*editor.document(nullptr));
        QCOMPARE(storedCollapsed(again, link("S1")), collapsed);
        QCOMPARE(again.eventCards().isCardCollapsed(link("S1")), collapsed);
        QCOMPARE(again.cardLinkIds(), QStringList{link("S1")});
    }

    // A calendar attached later re-reads the cards: one that gains lines is laid out again.
    void attachingACalendarRefreshes()
    {
        // Without a calendar the card has no detail lines and is 52 high although it is stored
        // open. The event's location then adds one line, which makes 74.
        NoteEditor editor;
        loadWithCard(editor, link("R1"), false);
        show(editor);
        QCOMPARE(editor.eventCards().cardRect(cardBlock(editor, link("R1"))).height(), 52.0);
        MemoryCalendar calendar;
        calendar.add(link("R1"), QStringLiteral("Planning"));
        editor.setEventProvider(&calendar);
        QApplication::processEvents();
        // Waits, because the new layout may come from a later event. The block's own layout is
        // measured, so a card that only reported the new height would not pass, and "at least"
        // leaves room for spacing around the card.
        QTRY_COMPARE(cardBlock(editor, link("R1")).layout()->boundingRect().height() >= 74.0, true);
    }

    // Cards loading, found, cancelled and expanded, and a placed signature, in a light and a dark
    // editor: the card's surface follows the palette and its title is readable on it. With
    // VELMORA_LOOK_DIR set, the editor's picture is saved there to be looked at.
    void lightAndDark_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void lightAndDark()
    {
        QFETCH(bool, dark);
        QTemporaryDir dir;
        // A transparent picture with a few strokes stands for the signature, so the editor's
        // background shows through in both palettes.
        QImage ink(240, 80, QImage::Format_ARGB32);
        ink.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is saved.
            QPainter painter(&ink);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(20, 40, 120), 3));
            painter.drawLine(QPointF(10, 60), QPointF(80, 15));
            painter.drawLine(QPointF(80, 15), QPointF(120, 65));
            painter.drawLine(QPointF(120, 65), QPointF(220, 20));
        }
        const QString inkPath = dir.filePath(QStringLiteral("sig.png"));
        QVERIFY(ink.save(inkPath));
        editorfixture::FakeResources resources;
        editor::ResourceInfo picture{QStringLiteral("sig"), QStringLiteral("image"), "sig.png", "image/png", inkPath};
        picture.pixelWidth = 240;
        picture.pixelHeight = 80;
        resources.records.insert(picture.id, picture);

        MemoryCalendar calendar;
        calendar.add(link("found"), QStringLiteral("Quarterly planning with the whole team"),
                     QStringLiteral("https://meet.example.com/q3"));
        // This reference points into the hash, and adding another event may move the entries. All
        // changes through it are therefore done before the next add().
        EventLookup &found = calendar.events[link("found")];
        found.calendarName = QStringLiteral("Work");
        found.calendarColor = QStringLiteral("#2E9E5B");
        found.event.organizer = QStringLiteral("Ada Lovelace");
        found.event.attendees = attendees(8);
        found.event.time.timeZone = QStringLiteral("America/New_York");
        found.event.details = QStringLiteral("Agenda first\n\nThen the budget");
        calendar.add(link("cancelled"), QStringLiteral("Offsite"));
        calendar.events[link("cancelled")].event.status = calendar::EventStatus::cancelled;
        EventLookup loading;
        loading.state = EventLookup::loading;
        calendar.events.insert(link("loading"), loading);

        NoteEditor editor;
        editor.setPalette(dark ? editorfixture::darkPalette() : editorfixture::lightPalette());
        editor.setResourceProvider(&resources);
        editor.setEventProvider(&calendar);
        blocks::BlockList list = blocknotation::blocks(QStringLiteral(":p:Meeting notes"));
        // "missing" was never added, so it shows the card of an unknown event; the cancelled one
        // is also the closed one. Only the first pair names its type, which settles it for the
        // others in the list.
        for (const auto &[id, collapsed] : {std::pair{"loading", false}, {"found", false}, {"cancelled", true}, {"missing", false}}) {
            blocks::Block card;
            card.kind = blocks::BlockKind::node;
            card.node = editor::eventCardNode(link(id), collapsed);
            list.push_back(card);
        }
        list.push_back(blocknotation::blocks(QStringLiteral(":p:Signed:")).front());
        editor.loadDocument(blocks::toDocument(list));
        // The signature goes in at the cursor, so the cursor is first moved behind "Signed:", the
        // last paragraph.
        QTextCursor end(editor.QTextEdit::document());
        end.movePosition(QTextCursor::End);
        editor.setTextCursor(end);
        QJsonObject sig{{QStringLiteral("type"), QStringLiteral("image")},
                        {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), QStringLiteral("sig")},
                                                             {QStringLiteral("displayWidth"), 200},
                                                             {QStringLiteral("signature"), true}}}};
        QVERIFY(editor.signatureEditing().insertSignatureImage(sig));
        editor.resize(640, 720);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // A fresh cursor is at the start with nothing selected, so no selection colour gets into
        // the picture that is measured below.
        QTextCursor none(editor.QTextEdit::document());
        editor.setTextCursor(none);
        const QImage shot = editor.viewport()->grab().toImage();
        if (const QByteArray look = qgetenv("VELMORA_LOOK_DIR"); !look.isEmpty())
            shot.save(QString::fromLocal8Bit(look) + (dark ? "/cards-dark.png" : "/cards-light.png"));

        const QRectF rect = editor.eventCards().cardRect(cardBlock(editor, link("found")));
        QVERIFY(!rect.isEmpty());
        // Taken 3 px above the bottom edge, in the middle, where the surface should show without
        // text on it.
        const QColor surface = shot.pixelColor(QPointF(rect.center().x(), rect.bottom() - 3).toPoint());
        QCOMPARE(surface.rgb(), editor.style().codeBackground.rgb());
        // Tests both directions: the surface must be dark in the dark palette and must not be in
        // the light one.
        QCOMPARE(surface.lightnessF() < 0.5, dark);
        // The title's darkest or lightest pixel stands out from the surface.
        const QRect title = QRectF(rect.left() + 30, rect.top() + 5, 120, 18).toRect();
        // The largest difference is used and not the average, because most pixels in the box are
        // surface and the smoothed edges of letters lie in between. The box starts 30 px in, past
        // the chevron that ends at 24.
        double contrast = 0;
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                contrast = std::max(contrast, double(std::abs(shot.pixelColor(x, y).lightnessF() - surface.lightnessF())));
        QVERIFY2(contrast > 0.5, qPrintable(QString::number(contrast)));
    }

    // Hostile texts are drawn as they are, elided, without breaking the painting.
    void paintsEveryState_data()
    {
        // The lookup states as plain numbers: 0 loading, 1 found, 2 unavailable. Only the found
        // rows say anything about the strip's colour.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("color");
        QTest::newRow("loading") << 0 << false << "";
        QTest::newRow("found") << 1 << false << "#2E9E5B";
        QTest::newRow("cancelled, bad colour") << 1 << true << "not a colour";
        QTest::newRow("unavailable") << 2 << false << "";
    }

    void paintsEveryState()
    {
        QFETCH(int, state);
        QFETCH(bool, cancelled);
        QFETCH(QString, color);
        NoteEditor editor;
        MemoryCalendar calendar;
        calendar.add(link("P1"), QString(2000, u'<'), QStringLiteral("https://meet.example.com/x"));
        EventLookup &lookup = calendar.events[link("P1")];
        // Replaces the found state that add() set but keeps the title, link and attendees, so the
        // loading and unavailable cards also have the long texts within reach.
        lookup.state = state;
        lookup.event.attendees = QStringList(20, QStringLiteral("<b>Mallory</b>"));
        if (cancelled)
            lookup.event.status = calendar::EventStatus::cancelled;
        if (!color.isEmpty())
            lookup.calendarColor = color;
        editor.setEventProvider(&calendar);
        QImage image(400, 200, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        const QRectF rect(10, 10, 300, 160);
        const QJsonObject node = editor::eventCardNode(link("P1"), false);
        // Paints straight into the image, with no note loaded and no window shown, so the
        // rectangle is given and not laid out.
        editor.eventCards().paintCard(&painter, rect, node, editor.style());
        painter.end();
        // The strip: the calendar's colour, or the accent for one that doesn't parse.
        const QColor strip = image.pixelColor(12, 90);
        // x = 12 is 2 px inside the card's left edge at 10, and y = 90 is half its height. "not a
        // colour" fails to parse, so the cancelled card must show the accent there.
        if (state == 1)
            QCOMPARE(strip, color == QLatin1String("#2E9E5B") ? QColor(color) : editor.style().accentColor);
        // Nothing drawn outside the card.
        QCOMPARE(image.pixelColor(350, 100), QColor(Qt::white));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the output of moc has to be included after it,
// as done below.
VELM_TEST_MAIN(EventCardsTest)

#include "tst_eventcards.moc"

} // namespace tst_eventcards
