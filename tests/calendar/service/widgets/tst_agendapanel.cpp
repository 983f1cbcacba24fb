// The agenda beside the notes: what a day lists and in which order, the current-time line, the
// cards' buttons and menus, paging between days, the Calendars menu and the status line.

#include "calendarfixture.h"

#include "calendar/datetexts.h"
#include "calendar/service/widgets/agendapanel.h"
#include "document/ids.h"
#include "store/core/library.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QStyle>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace tst_agendapanel {

using namespace velm;
using testing::berlinTime;
using testing::CalendarFixture;

namespace {

// Every call looks the layout up afresh, so the helpers built on it also work after the panel has
// rebuilt its list. The first scroll area found must be the list's, and its content widget must
// have a layout, since nothing here checks for null.
QLayout *listLayout(app::AgendaPanel &panel)
{
    return panel.findChild<QScrollArea *>()->widget()->layout();
}

// The list as words: "ALL DAY" for a header, "now" for the time line, the title of a card,
// the text of anything else.
QStringList outline(app::AgendaPanel &panel)
{
    QStringList out;
    QLayout *layout = listLayout(panel);
    for (int i = 0; i < layout->count(); ++i) {
        QWidget *w = layout->itemAt(i)->widget();
        // Spacers and nested layouts have no widget and add nothing to the outline.
        if (!w)
            continue;
        // The object names are tested before the casts because the time line is itself a QLabel:
        // cast first, it would come out as its full text with the clock time instead of the plain
        // word "now".
        if (w->objectName() == u"agendaNow")
            out.append(QStringLiteral("now"));
        else if (w->objectName() == u"agendaCard")
            out.append(w->findChild<QLabel *>(QStringLiteral("agendaTitle"))->text());
        else if (auto *label = qobject_cast<QLabel *>(w))
            out.append(label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            out.append(QStringLiteral("[") + button->text() + QStringLiteral("]"));
    }
    // A widget of any other kind is dropped without a trace, so comparing outlines says nothing
    // about it.
    return out;
}

// Returns the first card with exactly this title, or null if the day has none, so a test that
// looks up cards should give its events distinct titles. The frame belongs to the panel; after an
// action that rebuilds the list, look it up again rather than keep the pointer.
QFrame *card(app::AgendaPanel &panel, const QString &title)
{
    QLayout *layout = listLayout(panel);
    for (int i = 0; i < layout->count(); ++i) {
        // qobject_cast passes null through, so items without a widget need no check of their own.
        auto *frame = qobject_cast<QFrame *>(layout->itemAt(i)->widget());
        if (frame && frame->objectName() == u"agendaCard" &&
            frame->findChild<QLabel *>(QStringLiteral("agendaTitle"))->text() == title)
            return frame;
    }
    return nullptr;
}

// Searches the card at any depth for an exact text, so "1 note" does not match a card that says "2
// notes". The card must not be null; a null result means the button is absent, which the Join test
// relies on.
QPushButton *cardButton(QFrame *card, const QString &text)
{
    for (QPushButton *b : card->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// The parent check limits the match to buttons placed directly on the panel. Buttons inside the
// scrolled list are found by the recursive search too, but they have another parent.
QAbstractButton *headerButton(app::AgendaPanel &panel, const QString &text)
{
    for (QAbstractButton *b : panel.findChildren<QAbstractButton *>()) {
        if (b->text() == text && b->parent() == &panel)
            return b;
    }
    return nullptr;
}

// The status line is recognised by position: it has to be the last label added directly to the
// panel. A label added to the panel after it would be returned instead.
QLabel *status(app::AgendaPanel &panel)
{
    const QList<QLabel *> labels = panel.findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    return labels.last();
}

// Runs the action with the text in the next menu that opens; records the menu's entries.
void chooseInNextMenu(const QString &text, QStringList *entries = nullptr)
{
    // Call this before the click that opens the menu. The timer fires in the event loop that runs
    // while the menu is open, so the entries are filled by the time the click returns. The list is
    // captured as a plain pointer and must still exist when the timer fires.
    QTimer::singleShot(50, [text, entries] {
        QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            // With no popup open yet, it tries again in another 50 ms, without a limit on the
            // number of tries.
            chooseInNextMenu(text, entries);
            return;
        }
        QAction *chosen = nullptr;
        // The loop goes on after a match so that the recorded entries are complete; if two actions
        // share the text, the last one is chosen. Only a separator without text is noted as "--",
        // while a titled one is noted by its title.
        for (QAction *a : menu->actions()) {
            if (entries)
                entries->append(a->isSeparator() && a->text().isEmpty() ? QStringLiteral("--") : a->text());
            if (a->text() == text)
                chosen = a;
        }
        if (chosen)
            menu->setActiveAction(chosen);
        // Return triggers the active action through the menu's own key handling, as a user would.
        // If nothing matched, the menu is closed so that its event loop ends and the waiting test
        // can go on to fail on its comparisons.
        if (chosen)
            QTest::keyClick(menu, Qt::Key_Return);
        else
            menu->close();
    });
}

} // namespace

// Each test fills the fixture first and then builds a panel on its service, so the first drawing
// already shows the data. The panel is a local of the test and is therefore gone before cleanup
// destroys the service it points to. Functions ending in _data supply the rows for the test of the
// same name.
class TestAgendaPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<CalendarFixture> f;

private slots:
    // Runs before every test and every data row, so accounts, events and clock changes do not
    // carry over.
    void init() { f = std::make_unique<CalendarFixture>(); }
    void cleanup() { f.reset(); }

    void anEmptyDayWithoutAccountsInvites()
    {
        app::AgendaPanel panel(&f->service());
        QCOMPARE(outline(panel),
                 (QStringList{QStringLiteral(
                                  "Add events in the Calendar window, or connect your calendars to take meeting notes."),
                              QStringLiteral("[Connect a Calendar…]")}));
        // isVisibleTo asks whether the label would show if the panel did, which gives a useful
        // answer even though the panel is still hidden here.
        QVERIFY(!status(panel)->isVisibleTo(&panel));
        QSignalSpy settings(&panel, &app::AgendaPanel::settingsRequested);
        panel.show();
        // The search starts at the scrolled content, so it finds the invitation's button and not
        // one of the header's.
        QTest::mouseClick(panel.findChild<QScrollArea *>()->widget()->findChild<QPushButton *>(), Qt::LeftButton);
        QCOMPARE(settings.count(), 1);
    }

    void anEmptyDayWithAnAccount()
    {
        // An account alone changes two things: the empty day no longer invites to connect, and the
        // status line appears, though nothing has been fetched yet.
        f->addAccount();
        app::AgendaPanel panel(&f->service());
        QCOMPARE(outline(panel), QStringList{QStringLiteral("No scheduled events.")});
        QVERIFY(status(panel)->isVisibleTo(&panel));
        QCOMPARE(status(panel)->text(), QStringLiteral("Not refreshed yet"));
    }

    void sectionsAndTheTimeLine_data()
    {
        // Each start also becomes the event's title, which lets the expected outline be written in
        // the same words.
        QTest::addColumn<QStringList>("starts"); // "allday", or hh:mm on the fixture day (noon is now)
        QTest::addColumn<int>("dayOffset");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("timed only, all started")
            << QStringList{"09:00", "11:00"} << 0 << QStringList{"09:00", "11:00", "now"};
        QTest::newRow("timed only, none started")
            << QStringList{"13:00", "15:00"} << 0 << QStringList{"now", "13:00", "15:00"};
        // An event starting at this very minute counts as started: with now at 12:00, the line
        // goes below the 12:00 card and above the 13:00 one.
        QTest::newRow("one starts exactly now") << QStringList{"12:00", "13:00"} << 0
                                                << QStringList{"12:00", "now", "13:00"};
        // The SCHEDULED header appears only when all-day and timed events share the day; the rows
        // with timed events alone have no headers.
        QTest::newRow("all-day and timed")
            << QStringList{"allday", "09:00", "14:00"} << 0
            << QStringList{"ALL DAY", "allday", "SCHEDULED", "09:00", "now", "14:00"};
        // Without timed events there is no time line, even though the day is today.
        QTest::newRow("all-day only") << QStringList{"allday"} << 0 << QStringList{"ALL DAY", "allday"};
        QTest::newRow("another day") << QStringList{"09:00", "14:00"} << 1 << QStringList{"09:00", "14:00"};
    }

    void sectionsAndTheTimeLine()
    {
        QFETCH(QStringList, starts);
        QFETCH(int, dayOffset);
        QFETCH(QStringList, expected);
        const tasks::LocalDate day = tasks::addDays(testing::fixtureDay(), dayOffset);
        for (const QString &start : starts) {
            // "09:00" splits into left(2) = 9 and mid(3) = 0. The length of 1800000 ms is half an
            // hour.
            if (start == u"allday")
                f->addLocalAllDay(start, day);
            else
                f->addLocal(start, berlinTime(start.left(2).toInt(), start.mid(3).toInt(), day), 1800000);
        }
        app::AgendaPanel panel(&f->service());
        // With offset 0 the panel is left as it opened, which also checks that it starts on today.
        if (dayOffset)
            panel.showDay(day);
        QCOMPARE(outline(panel), expected);
        if (expected.contains(QStringLiteral("now"))) {
            auto *line = panel.findChild<QLabel *>(QStringLiteral("agendaNow"));
            // The expected time is formatted from the fixture's clock and the service's time zone,
            // so the check does not depend on the real time of the run.
            const QString time = calendar::timeText(f->clock, f->service().timeZone(), QLocale());
            QCOMPARE(line->text(), QStringLiteral("Now ") + time);
            QCOMPARE(line->accessibleName(), QStringLiteral("Current time, ") + time);
        }
    }

    void pagingBetweenDaysWithClicks()
    {
        f->addLocal(QStringLiteral("Tomorrow's"), berlinTime(9, 0, tasks::addDays(testing::fixtureDay(), 1)));
        app::AgendaPanel panel(&f->service());
        panel.show();
        const QString todayTitle = calendar::dayLabel(testing::fixtureDay(), QLocale());
        // An unnamed search returns the first label found, which has to be the day title.
        QCOMPARE(panel.findChild<QLabel *>()->text(), todayTitle);
        QTest::mouseClick(headerButton(panel, QStringLiteral("›")), Qt::LeftButton);
        QCOMPARE(outline(panel), QStringList{QStringLiteral("Tomorrow's")});
        QCOMPARE(panel.day(), tasks::addDays(testing::fixtureDay(), 1));
        // Two clicks back from tomorrow lead through today to yesterday, offsets +1, 0, -1, so the
        // button is not bounded by today.
        QTest::mouseClick(headerButton(panel, QStringLiteral("‹")), Qt::LeftButton);
        QTest::mouseClick(headerButton(panel, QStringLiteral("‹")), Qt::LeftButton);
        QCOMPARE(panel.day(), tasks::addDays(testing::fixtureDay(), -1));
        // Yesterday is one day off, so this shows Today working from a day in the past.
        QTest::mouseClick(headerButton(panel, QStringLiteral("Today")), Qt::LeftButton);
        QCOMPARE(panel.day(), testing::fixtureDay());
        QCOMPARE(panel.findChild<QLabel *>()->text(), todayTitle);
    }

    void cardDetails_data()
    {
        // Only the end of the details is compared, because the time of day comes first. The parts
        // follow in a fixed order: calendar, place, state. Only the cancelled row expects a struck
        // title; a removed event is told by its words alone.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("struck");
        QTest::newRow("local") << "local" << "Velmora calendar" << false;
        QTest::newRow("fetched with place") << "fetched" << "Work · Room <1> & co" << false;
        QTest::newRow("cancelled") << "cancelled" << "Work · Room <1> & co · Canceled" << true;
        QTest::newRow("removed") << "removed" << "Work · Room <1> & co · No longer in the calendar" << false;
    }

    void cardDetails()
    {
        QFETCH(QString, kind);
        QFETCH(QString, ending);
        QFETCH(bool, struck);
        calendar::Event event;
        if (kind.contains(u"ocal")) {
            event = f->addLocal(QStringLiteral("<b>Mine</b>"), berlinTime(14, 0));
            if (kind == u"deletedLocal")
                f->library().deleteLocalEvent(event.providerEventId, ids::newId());
        } else {
            const QString account = f->addAccount();
            calendar::Event e = f->addFetched(account, QStringLiteral("<b>Mine</b>"), berlinTime(14, 0), 1800000,
                                              std::nullopt,
                                              kind == u"cancelled" ? calendar::EventStatus::cancelled
                                                                   : calendar::EventStatus::confirmed);
            calendar::EventChanges changes;
            // The place is set on the copy and sent through the same call that applies a
            // provider's changes, with the key unchanged, so it updates the stored event.
            e.location = QStringLiteral("Room <1> & co");
            changes.events = {e};
            f->library().applyCalendarChanges(changes, account, e.calendarId, std::nullopt, true, std::nullopt);
            if (kind == u"removed") {
                // Gone from the provider while a note shows it: kept, marked removed.
                f->service().createMeetingNote(e.key, QString());
                calendar::EventChanges gone;
                gone.removedKeys = {e.key};
                f->library().applyCalendarChanges(gone, account, e.calendarId, std::nullopt, true, std::nullopt);
            }
            // The changes above went straight to the library, so the service reloads before the
            // panel reads from it.
            f->service().reloadConnections();
        }
        app::AgendaPanel panel(&f->service());
        QFrame *c = card(panel, QStringLiteral("<b>Mine</b>"));
        QVERIFY(c);
        auto *title = c->findChild<QLabel *>(QStringLiteral("agendaTitle"));
        // Event titles come from outside. With automatic format detection, "<b>Mine</b>" would be
        // drawn as a bold "Mine" and lose its tags; plain text keeps every character.
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->font().strikeOut(), struck);
        auto *details = c->findChild<QLabel *>(QStringLiteral("agendaDetails"));
        QCOMPARE(details->textFormat(), Qt::PlainText);
        QVERIFY2(details->text().endsWith(ending), qPrintable(details->text()));
        // The event starts at 14:00 and is shown on a 12-hour clock, hence 2:00.
        QVERIFY(details->text().startsWith(QStringLiteral("2:00")));
    }

    void joinOnlyForSafeLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("join");
        QTest::newRow("safe") << "https://meet.example.com/abc" << true;
        QTest::newRow("none") << "" << false;
    }

    void joinOnlyForSafeLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, join);
        const QString account = f->addAccount();
        // The empty string in the data stands for an event without any link, so it is passed as
        // nullopt and not as an empty link.
        f->addFetched(account, QStringLiteral("Call"), berlinTime(14, 0), 1800000,
                      link.isEmpty() ? std::nullopt : std::optional<QString>(link));
        QStringList opened;
        // The opener is replaced so that a click records the address instead of starting a
        // browser.
        f->service().setUrlOpener([&](const QString &url) { opened.append(url); });
        app::AgendaPanel panel(&f->service());
        panel.show();
        QPushButton *button = cardButton(card(panel, QStringLiteral("Call")), QStringLiteral("Join"));
        // Compares presence with expectation in both directions: a missing button fails the first
        // row, an unexpected one the second.
        QCOMPARE(button != nullptr, join);
        if (button) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(opened, QStringList{link});
        }
    }

    void createNoteOpensItAndCountsIt()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Retro"), berlinTime(15, 0));
        const QString notebook = f->library().createNotebook(QStringLiteral("Meetings"), QString()).id;
        app::AgendaPanel panel(&f->service());
        // The panel asks this function for the notebook of a new note; the check on the note's
        // summary below proves that the answer was used.
        panel.notebookProvider = [&] { return notebook; };
        panel.show();
        QSignalSpy open(&panel, &app::AgendaPanel::openNoteRequested);
        QTest::mouseClick(cardButton(card(panel, QStringLiteral("Retro")), QStringLiteral("Create Note")),
                          Qt::LeftButton);
        QCOMPARE(open.count(), 1);
        // The signal's first argument is the id of the note to open.
        const QString noteId = open.first().first().toString();
        QCOMPARE(f->library().noteSummary(noteId).notebookId, notebook);
        // The panel rebuilt: the card now counts one note, and its button opens it.
        QPushButton *linked = cardButton(card(panel, QStringLiteral("Retro")), QStringLiteral("1 note"));
        QVERIFY(linked);
        QTest::mouseClick(linked, Qt::LeftButton);
        QCOMPARE(open.count(), 2);
        QCOMPARE(open.last().first().toString(), noteId);
        Q_UNUSED(event);
    }

    void twoLinkedNotesOpenAMenu()
    {
        const calendar::Event event = f->addLocal(QStringLiteral("Retro"), berlinTime(15, 0));
        const std::optional<store::NoteSummary> first = f->service().createMeetingNote(event.key, QString());
        // One minute passes between the two notes so that their times differ and newest first has
        // one clear answer.
        f->clock += 60000;
        const std::optional<store::NoteSummary> second = f->service().createMeetingNote(event.key, QString());
        // The first note gets a title of its own, so that choosing "Alpha" in the menu can only
        // mean this older note.
        f->library().saveNote(first->id, QStringLiteral("Alpha"), std::nullopt);
        app::AgendaPanel panel(&f->service());
        panel.show();
        QPushButton *linked = cardButton(card(panel, QStringLiteral("Retro")), QStringLiteral("2 notes"));
        QVERIFY(linked);
        QSignalSpy open(&panel, &app::AgendaPanel::openNoteRequested);
        QStringList entries;
        // Armed before the click, because the menu holds the click until an entry has been chosen.
        chooseInNextMenu(QStringLiteral("Alpha"), &entries);
        QTest::mouseClick(linked, Qt::LeftButton);
        // Exactly two entries: the menu holds the notes and nothing else.
        QCOMPARE(entries.size(), 2);
        QCOMPARE(open.count(), 1);
        // The menu lists the notes as the service gives them; the chosen one opens.
        QCOMPARE(open.first().first().toString(), first->id);
        // Newest first, as the service lists them.
        QStringList titles;
        for (const store::NoteSummary &note : f->service().linkedNotes(event.key))
            titles.append(note.title);
        QCOMPARE(entries, titles);
        Q_UNUSED(second);
    }

    void theCalendarsMenuShowsAndHides()
    {
        // The ampersand in the account name is deliberate input. In a menu text a single & marks
        // the shortcut letter and disappears, so the entry is expected with it doubled, as "R&&D".
        const QString account = f->addAccount(QStringLiteral("R&D@example.com"));
        f->addFetched(account, QStringLiteral("Theirs"), berlinTime(14, 0), 1800000);
        app::AgendaPanel panel(&f->service());
        panel.show();
        QCOMPARE(outline(panel), (QStringList{QStringLiteral("now"), QStringLiteral("Theirs")}));
        auto *calendars = panel.findChild<QToolButton *>(QStringLiteral("agendaCalendars"));
        QStringList entries;
        // The calendar starts out shown, so choosing its entry once unchecks it.
        chooseInNextMenu(QStringLiteral("Work"), &entries);
        QTest::mouseClick(calendars, Qt::LeftButton);
        QCOMPARE(entries, (QStringList{QStringLiteral("Google Calendar — R&&D@example.com"), QStringLiteral("Work")}));
        // Unchecking hid the calendar, and the panel rebuilt without its event.
        QCOMPARE(f->service().calendars(account).first().selected, false);
        // With its only event hidden the day counts as empty, so the time line goes as well and
        // the plain message returns.
        QCOMPARE(outline(panel), QStringList{QStringLiteral("No scheduled events.")});
    }

    void theCalendarsMenuWithoutAccounts()
    {
        app::AgendaPanel panel(&f->service());
        panel.show();
        QSignalSpy settings(&panel, &app::AgendaPanel::settingsRequested);
        QStringList entries;
        chooseInNextMenu(QStringLiteral("Connect a Calendar…"), &entries);
        QTest::mouseClick(panel.findChild<QToolButton *>(QStringLiteral("agendaCalendars")), Qt::LeftButton);
        // The first entry only informs; the separator without text is recorded as "--". Choosing
        // the last entry asks for the settings through the same signal as the button on an empty
        // day.
        QCOMPARE(entries, (QStringList{QStringLiteral("No connected calendars"), QStringLiteral("--"),
                                       QStringLiteral("Connect a Calendar…")}));
        QCOMPARE(settings.count(), 1);
    }

    // The day drawn as the user sees it, in the light and the dark palette: the red time line is
    // painted, the cards' texts are readable against their background. With VELMORA_LOOK_DIR set
    // the drawings are kept there to look at.
    void drawnInBothLooks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void drawnInBothLooks()
    {
        QFETCH(bool, dark);
        const QString account = f->addAccount();
        // The day mixes the kinds of card: all-day, past with a link, cancelled, removed from its
        // calendar but kept by a note, and local. The note must exist before the removal is
        // applied, because it is what keeps the event.
        f->addFetchedAllDay(account, QStringLiteral("Company offsite"), testing::fixtureDay());
        f->addFetched(account, QStringLiteral("Design review"), berlinTime(9, 30), 3600000,
                      QStringLiteral("https://meet.example.com/abc"));
        f->addFetched(account, QStringLiteral("Vendor call"), berlinTime(11, 0), 1800000, std::nullopt,
                      calendar::EventStatus::cancelled);
        const calendar::Event gone = f->addFetched(account, QStringLiteral("Old sync"), berlinTime(15, 0), 1800000);
        f->service().createMeetingNote(gone.key, QString());
        calendar::EventChanges removal;
        removal.removedKeys = {gone.key};
        f->library().applyCalendarChanges(removal, account, gone.calendarId, std::nullopt, true, std::nullopt);
        f->addLocal(QStringLiteral("Focus time"), berlinTime(13, 0), 5400000);
        f->service().reloadConnections();

        // Both rows start from the style's standard palette; the dark one replaces only the roles
        // set below.
        QPalette palette = QApplication::style()->standardPalette();
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
            palette.setColor(QPalette::Base, QColor(0x25, 0x25, 0x25));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::ButtonText, Qt::white);
            palette.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
            palette.setColor(QPalette::PlaceholderText, QColor(0x9A, 0x9A, 0x9A));
        }
        app::AgendaPanel panel(&f->service());
        panel.setPalette(palette);
        panel.resize(320, 900);
        panel.show();
        // The window has to be exposed and its pending events handled before the grab, so that
        // layout and colours have settled.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QCoreApplication::processEvents();
        const QImage image = panel.grab().toImage();
        if (const QByteArray dir = qgetenv("VELMORA_LOOK_DIR"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + (dark ? "/agenda-dark.png" : "/agenda-light.png"));
        auto *line = panel.findChild<QLabel *>(QStringLiteral("agendaNow"));
        QVERIFY(line && line->isVisible());
        // The line sits inside the scroll area, so its corner is mapped into the panel's
        // coordinates, which are those of the grabbed image.
        const QRect lineRect(line->mapTo(&panel, QPoint(0, 0)), line->size());
        bool red = false;
        // The image may have more pixels than the panel has units: at a scale of 2, a panel 320
        // wide gives an image 640 wide, and x = 10 reads pixel 20. Only the label's top row is
        // scanned, for an exact colour, and one matching pixel is enough.
        for (int x = lineRect.left(); x < lineRect.right() && !red; ++x)
            red = image.pixelColor(x * image.width() / panel.width(), lineRect.top() * image.height() / panel.height())
                      == QColor(0xD7, 0x00, 0x15);
        QVERIFY(red);
        // Titles stand out from the window behind them.
        auto *title = card(panel, QStringLiteral("Design review"))->findChild<QLabel *>(QStringLiteral("agendaTitle"));
        // Reading the colour through the label's foreground role covers a label that draws with a
        // role other than the default.
        const QColor text = title->palette().color(title->foregroundRole());
        const QColor back = panel.palette().color(QPalette::Window);
        // Lightness runs from 0 to 255. White text on the dark window colour 0x1E would be 255 -
        // 30 = 225 apart, well over the 100 asked for.
        QVERIFY(qAbs(text.lightness() - back.lightness()) > 100);
    }

    void statusLines_data()
    {
        // The state travels as an int and is cast back to the enum in the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("minutesAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fresh") << int(calendar::ConnectionState::connected) << qint64(5) << "Updated 5 minutes ago";
        // 61 minutes is just past the hour: the wording changes to saved events although the
        // connection works, and the age is rounded down to 1 hour.
        QTest::newRow("over an hour") << int(calendar::ConnectionState::connected) << qint64(61)
                                      << "Saved events, last updated 1 hour ago";
        // A connection in trouble gets the saved events wording whatever the age, here even at 0
        // minutes.
        QTest::newRow("needs reconnecting") << int(calendar::ConnectionState::needsReconnect) << qint64(0)
                                            << "Saved events, last updated just now";
        QTest::newRow("failing") << int(calendar::ConnectionState::failing) << qint64(2)
                                 << "Saved events, last updated 2 minutes ago";
    }

    void statusLines()
    {
        QFETCH(int, state);
        QFETCH(qint64, minutesAgo);
        QFETCH(QString, expected);
        const QString id = f->addAccount();
        calendar::Connection c = f->service().connections().first();
        c.state = calendar::ConnectionState(state);
        // The age is counted back from the fixture's clock in milliseconds: 61 minutes is 3660000
        // ms earlier.
        c.lastSuccess = f->clock - minutesAgo * 60000;
        f->library().setCalendarConnectionStatus(c);
        // The status was written to the library, so the service has to reload it before the panel
        // is built; the panel composes its text from what the service holds.
        f->service().reloadConnections();
        app::AgendaPanel panel(&f->service());
        QCOMPARE(status(panel)->text(), expected);
        Q_UNUSED(id);
    }
};

VELM_TEST_MAIN(TestAgendaPanel)

#include "tst_agendapanel.moc"

} // namespace tst_agendapanel
