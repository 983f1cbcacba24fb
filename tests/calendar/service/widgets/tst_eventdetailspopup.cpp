// The event details popup: which lines and buttons an event gets (local, connected, removed,
// cancelled, another zone, meeting links, linked notes) and that each action speaks before the
// popup goes.

#include "calendarfixture.h"

#include "calendar/service/widgets/eventdetailspopup.h"
#include "store/core/library.h"
#include "tests/testmain.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace tst_eventdetailspopup {

using namespace velm;
using testing::berlinTime;
using testing::CalendarFixture;

namespace {

// Returns the text of every label, shown or not, so it also works on a popup that was never
// opened.
QStringList labels(const QWidget &popup)
{
    QStringList out;
    for (const QLabel *label : popup.findChildren<QLabel *>())
        out.append(label->text());
    return out;
}

// Linked notes appear as buttons with their title, so this list holds them next to the actions.
QStringList buttons(const QWidget &popup)
{
    QStringList out;
    for (const QPushButton *button : popup.findChildren<QPushButton *>())
        out.append(button->text());
    return out;
}

} // namespace

// Each test makes an event through the fixture, hands it to a popup and checks its labels and
// buttons. A popup deletes itself after an action, so tests that click create it with new and
// watch it through a QPointer, which turns null on deletion. Tests that only look keep it on the
// stack.
class TestEventDetailsPopup : public QObject {
    Q_OBJECT

private slots:
    void linesAndActions_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("calendarLine");
        QTest::addColumn<bool>("editable");
        QTest::newRow("live local") << true << false << false << QString() << "Velmora calendar" << true;
        QTest::newRow("deleted local") << true << true << false << "Deleted" << "Velmora calendar" << false;
        QTest::newRow("connected") << false << false << false << QString() << "Work · Read-only" << false;
        QTest::newRow("gone from its calendar") << false << true << false << "No longer in the calendar"
                                                << "Work · Read-only" << false;
        // An event can be both cancelled and removed; only "Canceled" is shown then.
        QTest::newRow("cancelled and removed") << false << true << true << "Canceled" << "Work · Read-only" << false;
        // Cancelling doesn't lock a local event, which can still be edited and deleted. Removal
        // does.
        QTest::newRow("cancelled local") << true << false << true << "Canceled" << "Velmora calendar" << true;
    }
    void linesAndActions()
    {
        QFETCH(bool, local);
        QFETCH(bool, removed);
        QFETCH(bool, cancelled);
        QFETCH(QString, state);
        QFETCH(QString, calendarLine);
        QFETCH(bool, editable);
        CalendarFixture f;
        // The fetched event needs an account first, whose calendar gives the "Work" line; the
        // local one needs none.
        calendar::Event event = local ? f.addLocal(QStringLiteral("Standup"), berlinTime(9, 0))
                                      : f.addFetched(f.addAccount(), QStringLiteral("Standup"), berlinTime(9, 0), 1800000);
        // Only the copy in hand is changed and not the stored event, so the popup must take its
        // lines from the event it is given.
        if (removed)
            event.removedAt = testing::fixtureNoon();
        if (cancelled)
            event.status = calendar::EventStatus::cancelled;
        app::EventDetailsPopup popup(&f.service(), event);
        const QStringList shown = labels(popup);
        // Checks all three state texts in every row, so a second one beside the expected one fails
        // too. An empty state matches none of them.
        for (const QString &text : {QStringLiteral("Deleted"), QStringLiteral("No longer in the calendar"),
                                    QStringLiteral("Canceled")})
            QCOMPARE(shown.contains(text), text == state);
        QVERIFY2(shown.contains(calendarLine), qPrintable(shown.join(u'|')));
        QCOMPARE(testing::buttonWithText(popup, QStringLiteral("Edit…")) != nullptr, editable && !removed);
        QCOMPARE(testing::buttonWithText(popup, QStringLiteral("Delete")) != nullptr, editable && !removed);
        // Notes can be created and linked in every row, also for events that are deleted,
        // cancelled or read-only.
        QVERIFY(testing::buttonWithText(popup, QStringLiteral("Create Note")));
        QVERIFY(testing::buttonWithText(popup, QStringLiteral("Link Note…")));
    }

    void otherZoneLine_data()
    {
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("line");
        QTest::newRow("Tokyo") << false << "Asia/Tokyo" << "Set in Asia/Tokyo";
        // The zone equals the one the fixture's times are given in, so naming it would tell the
        // user nothing.
        QTest::newRow("own zone") << false << "Europe/Berlin" << QString();
        QTest::newRow("no zone") << false << QString() << QString();
        QTest::newRow("all day") << true << "Asia/Tokyo" << QString();
    }
    void otherZoneLine()
    {
        QFETCH(bool, allDay);
        QFETCH(QString, zone);
        QFETCH(QString, line);
        CalendarFixture f;
        calendar::Event event = f.addFetched(f.addAccount(), QStringLiteral("Call"), berlinTime(9, 0), 3600000);
        // Replaces the fetched time altogether. An all-day event is made of days alone and carries
        // no zone, so no zone line may appear for it; an empty zone becomes an absent one.
        event.time = allDay ? calendar::EventTime::forDays(testing::fixtureDay(), tasks::addDays(testing::fixtureDay(), 1))
                            : calendar::EventTime::timed(berlinTime(9, 0), berlinTime(10, 0),
                                                         zone.isEmpty() ? std::nullopt : std::optional<QString>(zone));
        app::EventDetailsPopup popup(&f.service(), event);
        bool found = false;
        // Searches by the beginning of the line, so a line naming the wrong zone is also noticed
        // where none is expected.
        for (const QString &text : labels(popup))
            found = found || text.startsWith(QStringLiteral("Set in "));
        QCOMPARE(found, !line.isEmpty());
        if (!line.isEmpty())
            QVERIFY(labels(popup).contains(line));
    }

    void joinOnlyForUnchangedSafeLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("join");
        // Only the web link gets a Join button; for the two other schemes the button is left out
        // altogether and not merely disabled.
        QTest::newRow("https") << "https://meet.example.com/abc" << true;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
    }
    void joinOnlyForUnchangedSafeLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, join);
        CalendarFixture f;
        QStringList opened;
        // Catches the link instead of opening a browser. It is set before the popup exists and
        // outlives it, and so does the list it writes to.
        f.service().setUrlOpener([&](const QString &url) { opened.append(url); });
        calendar::Event event = f.addFetched(f.addAccount(), QStringLiteral("Call"), berlinTime(9, 0), 3600000, link);
        auto *popup = new app::EventDetailsPopup(&f.service(), event);
        QPointer<app::EventDetailsPopup> guard(popup);
        popup->show();
        QPushButton *joinButton = testing::buttonWithText(*popup, QStringLiteral("Join Meeting"));
        QCOMPARE(joinButton != nullptr, join);
        // Without a Join button nothing makes the popup close itself, so the test has to delete
        // it.
        if (!joinButton) {
            delete popup;
            return;
        }
        QTest::mouseClick(joinButton, Qt::LeftButton);
        // Exactly one link was opened, and its text is the one the event came with.
        QCOMPARE(opened, QStringList{link});
        // The popup isn't necessarily gone when the click returns, so the check is repeated while
        // the event loop runs.
        QTRY_VERIFY(!guard);
    }

    void linkedNotesHeading_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("heading");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << "Linked note";
        QTest::newRow("two") << 2 << "Linked notes";
    }
    void linkedNotesHeading()
    {
        QFETCH(int, notes);
        QFETCH(QString, heading);
        CalendarFixture f;
        const calendar::Event event = f.addLocal(QStringLiteral("Review"), berlinTime(15, 0));
        QStringList ids;
        for (int i = 0; i < notes; ++i) {
            // The first note has no title, so its button must read "Untitled"; the second becomes
            // "Minutes 1".
            ids.append(f.addNote(i == 0 ? QString() : QStringLiteral("Minutes %1").arg(i)));
            // The links are made before the popup is built, which reads them for its list of
            // notes.
            f.service().linkNote(event.key, ids.last());
        }
        auto *popup = new app::EventDetailsPopup(&f.service(), event);
        QPointer<app::EventDetailsPopup> guard(popup);
        popup->show();
        const QStringList shown = labels(*popup);
        // The list compares whole texts, so "Linked notes" doesn't count as "Linked note" and each
        // heading is checked on its own.
        QCOMPARE(shown.contains(QStringLiteral("Linked note")), heading == u"Linked note");
        QCOMPARE(shown.contains(QStringLiteral("Linked notes")), heading == u"Linked notes");
        // With no linked note there is no button to click, and the popup stays until it is deleted
        // here.
        if (notes == 0) {
            delete popup;
            return;
        }
        QVERIFY(buttons(*popup).contains(QStringLiteral("Untitled")));
        QSignalSpy open(popup, &app::EventDetailsPopup::openNoteRequested);
        bool aliveAtSignal = false;
        // Records the popup's state while the signal is being delivered. Receivers may still use
        // the popup at that moment, so it must not close or go before it has spoken.
        connect(popup, &app::EventDetailsPopup::openNoteRequested, this, [&] { aliveAtSignal = guard && guard->isVisible(); });
        QTest::mouseClick(testing::buttonWithText(*popup, QStringLiteral("Untitled")), Qt::LeftButton);
        QCOMPARE(open.size(), 1);
        // The signal carries the id of the note whose button was clicked, here the untitled first
        // one.
        QCOMPARE(open.at(0).at(0).toString(), ids.first());
        QVERIFY(aliveAtSignal);
        QTRY_VERIFY(!guard);
    }

    void actionsCarryTheEvent_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("create") << "Create Note";
        QTest::newRow("link") << "Link Note…";
        QTest::newRow("edit") << "Edit…";
        QTest::newRow("delete") << "Delete";
    }
    void actionsCarryTheEvent()
    {
        QFETCH(QString, text);
        CalendarFixture f;
        // The title holds an ampersand and markup, and the label must show both exactly as typed.
        const calendar::Event event = f.addLocal(QStringLiteral("Plan & <b>do</b>"), berlinTime(15, 0));
        auto *popup = new app::EventDetailsPopup(&f.service(), event);
        QPointer<app::EventDetailsPopup> guard(popup);
        popup->show();
        QVERIFY(labels(*popup).contains(QStringLiteral("Plan & <b>do</b>")));
        // A label that isn't set to plain text passes only if it has no "<", so no text from an
        // event can be taken for markup.
        for (const QLabel *label : popup->findChildren<QLabel *>())
            QVERIFY(label->textFormat() == Qt::PlainText || !label->text().contains(u'<'));
        QList<calendar::Event> got;
        // All four signals have the same signature and fill one list, so its size shows that a
        // click sends exactly one of them.
        for (auto signal : {&app::EventDetailsPopup::createNoteRequested, &app::EventDetailsPopup::linkNoteRequested,
                            &app::EventDetailsPopup::editRequested, &app::EventDetailsPopup::deleteRequested})
            connect(popup, signal, this, [&](const calendar::Event &e) { got.append(e); });
        QTest::mouseClick(testing::buttonWithText(*popup, text), Qt::LeftButton);
        QCOMPARE(got.size(), 1);
        // The event is compared by its key, which is what a receiver needs to find it again.
        QCOMPARE(got.first().key, event.key);
        QTRY_VERIFY(!guard);
    }
};

VELM_TEST_MAIN(TestEventDetailsPopup)

#include "tst_eventdetailspopup.moc"

} // namespace tst_eventdetailspopup
