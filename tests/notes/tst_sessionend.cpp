#include "notes/sessionend.h"

#include <QSignalSpy>
#include <QTest>

using velm::app::SessionEnd;
using velm::app::sessionEnding;

class TestSessionEnd : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SessionEnd().sessionEnds(false); }

    void query_data()
    {
        QTest::addColumn<int>("saveHook"); // 0 none, 1 saves, 2 fails
        QTest::addColumn<bool>("hasWindow");
        QTest::addColumn<bool>("mayEnd");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("no save hook") << 0 << true << true << false;
        QTest::newRow("saved") << 1 << true << true << false;
        QTest::newRow("save fails") << 2 << true << false << true;
        QTest::newRow("save fails, no window") << 2 << false << false << false;
    }

    // A failed save refuses the end of the session, brings the window up and clears the flag; otherwise
    // the session may end and the flag stays set until it ends or is cancelled.
    void query()
    {
        QFETCH(int, saveHook);
        QFETCH(bool, hasWindow);
        QFETCH(bool, mayEnd);
        QFETCH(bool, blocked);
        SessionEnd guard;
        if (saveHook)
            guard.save = [saveHook] { return saveHook == 1; };
        if (hasWindow)
            guard.windowId = [] { return WId(42); };
        QSignalSpy unsaved(&guard, &SessionEnd::unsaved);
        QCOMPARE(guard.sessionMayEnd(), mayEnd);
        QCOMPARE(unsaved.count(), mayEnd ? 0 : 1);
        QCOMPARE(sessionEnding(), mayEnd);
        QCOMPARE(guard.isBlocked(), blocked);
    }

    void endRunsFinalHookOnce()
    {
        SessionEnd guard;
        int saves = 0;
        int ends = 0;
        guard.save = [&saves] {
            ++saves;
            return false;
        };
        guard.sessionEnded = [&ends] { ++ends; };
        guard.sessionEnds(true);
        guard.sessionEnds(true);
        QCOMPARE(saves, 2);
        QCOMPARE(ends, 1);
        QVERIFY(sessionEnding());
    }

    void cancelledEndClearsBlock()
    {
        SessionEnd guard;
        guard.save = [] { return false; };
        guard.windowId = [] { return WId(7); };
        QVERIFY(!guard.sessionMayEnd());
        QVERIFY(guard.isBlocked());
        guard.sessionEnds(false);
        QVERIFY(!guard.isBlocked());
        QVERIFY(!sessionEnding());
        // The next question tries again and, once the note is stored, lets the session end.
        guard.save = [] { return true; };
        QVERIFY(guard.sessionMayEnd());
        QVERIFY(!guard.isBlocked());
    }
};

QTEST_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"
