// The High-Risk lock watch and window privacy: when the watch asks for a lock, with a clock of the
// test's own, and what every window and copy looks like once the guards are in.
#include "editor/core/clipboard/appclipboard.h"
#include "highrisk/lockwatch.h"
#include "platform/shellrequests.h"
#include "platform/systemsleep.h"
#include "tests/testmain.h"

#include <QDialog>
#include <QMainWindow>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace tst_lockwatch {

using velm::app::HighRiskLockWatch;
namespace platform = velm::platform;
namespace privacy = velm::app::highriskprivacy;

// The tests move t by hand, so a 300 s limit is reached without waiting in real time. All times
// are in milliseconds.
struct Clock {
    qint64 t = 1'700'000'000'000;
};

// A test here builds its watch, moves its clock or raises a notice, and then reads the recorded
// lockRequested signals. Requests made by checkIdle, a state change or minimising are there as
// soon as the call returns; those from a notice need a turn of the event loop first.
class TestLockWatch : public QObject {
    Q_OBJECT

    std::unique_ptr<HighRiskLockWatch> makeWatch(Clock &clock, QWidget *window = nullptr)
    {
        // The clock and both notice objects are set before watch(), the step that makes the watch
        // start listening. The lambda holds the caller's Clock by reference, so that Clock must
        // outlive the watch; the tests declare it first, so it is destroyed last. The notice
        // objects are fresh ones whose signals a test can emit itself.
        auto watch = std::make_unique<HighRiskLockWatch>();
        watch->now = [&clock] { return clock.t; };
        watch->sessionNotices = std::make_shared<platform::SessionLock>();
        watch->sleepNotices = std::make_shared<platform::SystemSleep>();
        watch->watch(window);
        return watch;
    }

    static QStringList reasons(const QSignalSpy &spy)
    {
        // Takes the first argument of each recorded signal in the order they came. Comparing the
        // whole list therefore checks the number of requests as well as their reasons.
        QStringList list;
        for (const QList<QVariant> &call : spy)
            list << call.at(0).toString();
        return list;
    }

private slots:
    // The idle and away rules at their edges: only the time since the last input, or since the
    // program stopped being in front, counts.
    void rulesAtTheirEdges_data()
    {
        QTest::addColumn<qint64>("sinceInput");
        QTest::addColumn<qint64>("awayFor"); // -1: the program is in front
        QTest::addColumn<QString>("reason");
        QTest::newRow("input 299.999 s ago") << qint64(299999) << qint64(-1) << QString();
        QTest::newRow("input 300 s ago") << qint64(300000) << qint64(-1) << QStringLiteral("idle");
        QTest::newRow("away 59.999 s") << qint64(59999) << qint64(59999) << QString();
        QTest::newRow("away 60 s") << qint64(60000) << qint64(60000) << QStringLiteral("away");
        // Here 400 s have passed since the last input, well over the idle limit, and still no lock
        // is expected: while the program is away only the away time decides, and 30 s is under its
        // 60 s.
        QTest::newRow("away 30 s, input long ago") << qint64(400000) << qint64(30000) << QString();
    }
    void rulesAtTheirEdges()
    {
        QFETCH(qint64, sinceInput);
        QFETCH(qint64, awayFor);
        QFETCH(QString, reason);
        Clock clock;
        auto watch = makeWatch(clock);
        QSignalSpy spy(watch.get(), &HighRiskLockWatch::lockRequested);
        // Moves to the moment of leaving. With 400000 since input and 30000 away, the program is
        // in front for 370 s and then away for 30 s. For -1 the max gives 0, so the whole span
        // passes in front and the second step adds nothing.
        clock.t += sinceInput - std::max<qint64>(awayFor, 0);
        if (awayFor >= 0)
            watch->applicationStateChanged(Qt::ApplicationInactive);
        clock.t += std::max<qint64>(awayFor, 0);
        watch->checkIdle();
        // An empty reason in the row means no request at all, not a request with an empty text.
        QCOMPARE(reasons(spy), reason.isEmpty() ? QStringList() : QStringList{reason});
    }

    // Checked every 15 s: whatever the phase of the checks, the idle lock comes 300 to 315 s after
    // the last input and the away lock 60 to 75 s after the program was left.
    void checksEveryFifteenSeconds_data()
    {
        QTest::addColumn<bool>("away");
        QTest::addColumn<qint64>("phase");
        // The phases cover one 15 s interval from its start to its last millisecond.
        for (qint64 phase : {0, 1, 7500, 14999}) {
            QTest::addRow("idle, first check %lld ms after the input", phase) << false << phase;
            QTest::addRow("away, first check %lld ms after leaving", phase) << true << phase;
        }
    }
    void checksEveryFifteenSeconds()
    {
        QFETCH(bool, away);
        QFETCH(qint64, phase);
        Clock clock;
        auto watch = makeWatch(clock);
        // The phases and the upper limit below are worked out for exactly 15000 ms, so a changed
        // interval has to fail here first.
        QCOMPARE(HighRiskLockWatch::checkInterval, 15000);
        QSignalSpy spy(watch.get(), &HighRiskLockWatch::lockRequested);
        const qint64 start = clock.t;
        if (away)
            watch->applicationStateChanged(Qt::ApplicationInactive);
        clock.t += phase;
        // The 400 s bound ends the loop if the watch never asks. The clock moves on only after a
        // check that asked nothing, so when the loop stops it still stands at the check that made
        // the request.
        while (spy.isEmpty() && clock.t - start < 400000) {
            watch->checkIdle();
            if (spy.isEmpty())
                clock.t += HighRiskLockWatch::checkInterval;
        }
        QCOMPARE(reasons(spy), QStringList{away ? QStringLiteral("away") : QStringLiteral("idle")});
        const qint64 after = clock.t - start;
        const qint64 limit = away ? 60000 : 300000;
        // The latest case is phase 14999. For idle, the check at 299999 is 1 ms too early and the
        // next one, at 314999, asks; for away the same two checks fall at 59999 and 74999. Phase 0
        // hits the limit exactly, at 300000 or 60000.
        QVERIFY2(after >= limit && after < limit + 15000, qPrintable(QString::number(after)));
    }

    // Coming back after a minute or more away locks at once; sooner, the return counts as input.
    void returning_data()
    {
        QTest::addColumn<qint64>("awayFor");
        QTest::addColumn<bool>("locks");
        QTest::newRow("after 59 s") << qint64(59000) << false;
        QTest::newRow("after 60 s") << qint64(60000) << true;
        QTest::newRow("after an hour") << qint64(3600000) << true;
    }
    void returning()
    {
        QFETCH(qint64, awayFor);
        QFETCH(bool, locks);
        Clock clock;
        auto watch = makeWatch(clock);
        QSignalSpy spy(watch.get(), &HighRiskLockWatch::lockRequested);
        // With 250 s before leaving, a return after 59 s comes 309 s after the last input. It must
        // still ask nothing, which shows that the idle rule isn't applied at the return.
        clock.t += 250000;
        watch->applicationStateChanged(Qt::ApplicationInactive);
        clock.t += awayFor;
        // No checkIdle runs in between, so the request has to come from the state change itself.
        watch->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(reasons(spy), locks ? QStringList{QStringLiteral("away")} : QStringList());
        if (!locks) {
            // Back in front: the idle time starts again from the return.
            clock.t += 299000;
            // 299 s after the return is just under the idle limit, though 608 s have passed since
            // the watch began. Without the restart at the return this check would ask for a lock.
            watch->checkIdle();
            QVERIFY(spy.isEmpty());
        }
    }

    // Leaving again while away keeps the first moment the program was left.
    void awayCountsFromTheFirstLeaving()
    {
        Clock clock;
        auto watch = makeWatch(clock);
        QSignalSpy spy(watch.get(), &HighRiskLockWatch::lockRequested);
        watch->applicationStateChanged(Qt::ApplicationInactive);
        clock.t += 40000;
        watch->applicationStateChanged(Qt::ApplicationHidden);
        clock.t += 20000;
        // 40 s and 20 s make exactly 60 s since the first leaving. If the second state change
        // restarted the count, only 20 s would have passed and nothing would be asked.
        watch->checkIdle();
        QCOMPARE(reasons(spy), QStringList{QStringLiteral("away")});
    }

    // Keys, clicks and the wheel are input; moving the mouse is not.
    void whatCountsAsInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("counts");
        QTest::newRow("key") << QStringLiteral("key") << true;
        QTest::newRow("click") << QStringLiteral("click") << true;
        QTest::newRow("wheel") << QStringLiteral("wheel") << true;
        QTest::newRow("mouse move") << QStringLiteral("move") << false;
    }
    void whatCountsAsInput()
    {
        QFETCH(QString, input);
        QFETCH(bool, counts);
        QWidget window;
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Clock clock;
        auto watch = makeWatch(clock, &window);
        QSignalSpy spy(watch.get(), &HighRiskLockWatch::lockRequested);
        // 200 s before the input and 150 s after it make 350 s, over the idle limit, while 150 s
        // alone is under it. So the final check asks for a lock exactly when the input did not
        // count.
        clock.t += 200000;
        if (input == QLatin1String("key")) {
            QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        } else if (input == QLatin1String("click")) {
            QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        } else if (input == QLatin1String("wheel")) {
            QWheelEvent wheel(QPointF(50, 50), window.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            // sendEvent delivers the event before it returns, so the watch has seen it at the old
            // time before the clock moves on.
            QApplication::sendEvent(&window, &wheel);
        } else {
            // Two different points, so at least one of them is a real change of position wherever
            // the pointer was.
            QTest::mouseMove(&window, QPoint(60, 60));
            QTest::mouseMove(&window, QPoint(120, 90));
        }
        clock.t += 150000;
        watch->checkIdle();
        QCOMPARE(spy.isEmpty(), counts);
    }

    // Minimising the watched window asks once; a dialog minimised asks nothing, and nothing after
    // the first request is asked again.
    void minimising()
    {
        QMainWindow window;
        window.show();
        // The dialog is declared after its parent window and so is destroyed first. In the other
        // order the window would delete a child that lives on the stack.
        QDialog dialog(&window);
        dialog.show();
        Clock clock;
        auto watch = makeWatch(clock, &window);
        QSignalSpy spy(watch.get(), &HighRiskLockWatch::lockRequested);
        dialog.setWindowState(Qt::WindowMinimized);
        QVERIFY(spy.isEmpty());
        window.setWindowState(Qt::WindowMinimized);
        QCOMPARE(reasons(spy), QStringList{QStringLiteral("minimized")});
        // A second minimising, 400 s without input and a sleep notice follow, each of them a
        // reason to lock by itself. The count must stay at one through all three.
        window.setWindowState(Qt::WindowNoState);
        window.setWindowState(Qt::WindowMinimized);
        clock.t += 400000;
        watch->checkIdle();
        emit watch->sleepNotices->sleeping();
        // A request from the sleep notice would arrive through the event loop, so the loop has to
        // run before the count means anything.
        QTest::qWait(20);
        QCOMPARE(spy.size(), 1);
    }

    // The session's lock, its being left and sleep ask for a lock from the watch's own turn of the
    // event loop, never inside the notice's call; waking up and a watch not yet watching ask nothing.
    void noticesArePosted_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("reason");
        QTest::newRow("session locked") << QStringLiteral("locked") << QStringLiteral("session");
        QTest::newRow("session left") << QStringLiteral("left") << QStringLiteral("session");
        QTest::newRow("sleep") << QStringLiteral("sleeping") << QStringLiteral("sleep");
        // The empty reason stands for no request: waking up has a signal of its own and must not
        // be taken for going to sleep.
        QTest::newRow("woken up") << QStringLiteral("resumed") << QString();
    }
    void noticesArePosted()
    {
        QFETCH(QString, notice);
        QFETCH(QString, reason);
        Clock clock;
        auto watch = makeWatch(clock);
        QSignalSpy spy(watch.get(), &HighRiskLockWatch::lockRequested);
        if (notice == QLatin1String("locked"))
            emit watch->sessionNotices->locked();
        else if (notice == QLatin1String("left"))
            emit watch->sessionNotices->left();
        else if (notice == QLatin1String("sleeping"))
            emit watch->sleepNotices->sleeping();
        else
            emit watch->sleepNotices->resumed();
        // Nothing may have been asked yet, as the event loop has not run since the emit. The wait
        // that follows lets the posted request through.
        QVERIFY(spy.isEmpty());
        QTest::qWait(20);
        QCOMPARE(reasons(spy), reason.isEmpty() ? QStringList() : QStringList{reason});

        // This watch gets its session notices but watch() is never called on it, so the same
        // signal that locks above must have no effect.
        HighRiskLockWatch idle;
        idle.sessionNotices = std::make_shared<platform::SessionLock>();
        QSignalSpy idleSpy(&idle, &HighRiskLockWatch::lockRequested);
        emit idle.sessionNotices->locked();
        QTest::qWait(20);
        QVERIFY(idleSpy.isEmpty());
    }

    // Every window is titled "Velmora", also after the program gave it a note's title, and is kept
    // out of captures and previews.
    void windowsShowOnlyTheProductName()
    {
        // Shown before install(), so the guards have to reach windows that already exist as well
        // as those shown later.
        QWidget before;
        before.setWindowTitle(QStringLiteral("Shopping list"));
        before.show();
        // Empties the recorded requests, so the ones found below were made from install() onwards.
        platform::clearShellRequests();
        privacy::install();
        QCOMPARE(before.windowTitle(), QStringLiteral("Velmora"));
        QVERIFY(platform::shellRequests().contains(QStringLiteral("excludeFromCapture:%1").arg(before.winId())));
        QVERIFY(platform::shellRequests().contains(QStringLiteral("hideLivePreview:%1").arg(before.winId())));
        // The title is compared directly after this call, with no event loop in between, so the
        // replacement must happen during setWindowTitle itself.
        before.setWindowTitle(QStringLiteral("Diary \u2014 March"));
        QCOMPARE(before.windowTitle(), QStringLiteral("Velmora"));

        QDialog later;
        later.setWindowTitle(QStringLiteral("Export \u201cDiary\u201d"));
        later.show();
        QCOMPARE(later.windowTitle(), QStringLiteral("Velmora"));
        // A widget with a parent is no window of its own, so its title is left as it was set.
        QWidget child(&later);
        child.setWindowTitle(QStringLiteral("inner"));
        QCOMPARE(child.windowTitle(), QStringLiteral("inner"));
    }

    void clipboardRules_data()
    {
        QTest::addColumn<bool>("otherNotes");
        QTest::addColumn<bool>("exports");
        QTest::addColumn<int>("policy");
        QTest::newRow("private notes, exports off") << false << false << 1;
        QTest::newRow("private notes, exports allowed") << false << true << 2;
        // With the other notes open the policy is 2 even though exports are off; the exports
        // switch makes a difference only for the private notes.
        QTest::newRow("other notes") << true << false << 2;
    }
    void clipboardRules()
    {
        QFETCH(bool, otherNotes);
        QFETCH(bool, exports);
        QFETCH(int, policy);
        privacy::apply(otherNotes, exports);
        QCOMPARE(velm::editor::AppClipboard::policy(), policy);
        // The policy is static and shared by the tests of this process, so it is put back to 0 for
        // the next one.
        velm::editor::AppClipboard::setPolicy(0, false);
    }

    void lockDownForgetsTheProgramsCopy()
    {
        velm::editor::AppClipboard::setPolicy(1, false);
        QVERIFY(velm::editor::AppClipboard::setText(QStringLiteral("held inside")));
        // Proves there is a copy to forget. Without this the last check would also pass if setText
        // had stored nothing.
        QVERIFY(velm::editor::AppClipboard::mimeData());
        privacy::lockDown();
        const QMimeData *data = velm::editor::AppClipboard::mimeData();
        // No data object and one without text are both accepted; what matters is that the text is
        // gone.
        QVERIFY(!data || data->text().isEmpty());
        velm::editor::AppClipboard::setPolicy(0, false);
    }

    void jumpListLeftAloneForAnotherDataFolder()
    {
        // The variable belongs to the whole process, so its value is kept and restored at the end.
        // An unset variable reads as empty here and is left unset.
        const QByteArray saved = qgetenv("VELMORA_DATA_DIR");
        platform::clearShellRequests();
        qputenv("VELMORA_DATA_DIR", "/tmp/elsewhere");
        velm::app::clearJumpList();
        QVERIFY(platform::shellRequests().isEmpty());
        qunsetenv("VELMORA_DATA_DIR");
        velm::app::clearJumpList();
        // The same call without the variable makes exactly one request, which shows that the empty
        // list above came from the variable and not from a call that does nothing.
        QCOMPARE(platform::shellRequests(), QStringList{QStringLiteral("removeJumpListEntries:all")});
        if (!saved.isEmpty())
            qputenv("VELMORA_DATA_DIR", saved);
    }
};

} // namespace tst_lockwatch

VELM_TEST_MAIN(tst_lockwatch::TestLockWatch)

#include "tst_lockwatch.moc"
