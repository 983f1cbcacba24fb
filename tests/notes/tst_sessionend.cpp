#include "notes/sessionend.h"

#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSessionManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace tst_sessionend {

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

    void commitDataStoresEditedNote_data()
    {
        QTest::addColumn<bool>("storeRefuses");
        QTest::newRow("stored") << false;
        QTest::newRow("store refuses") << true;
    }

    // The session manager asks for the program's data: the edit typed a moment ago is stored at once
    // rather than when the editing pause ends, and a note that can't be stored holds the session up.
    void commitDataStoresEditedNote()
    {
        QFETCH(bool, storeRefuses);
        QTemporaryDir dir;
        auto library = velm::store::Library::open(dir.filePath(QStringLiteral("library.sqlite3")));
        const QJsonObject milk{{"type", "paragraph"},
                               {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Milk"}}}}};
        const QString id =
            library
                ->createNote(QString(), QStringLiteral("Plan"),
                             *velm::store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{milk}}}))
                .id;
        velm::app::ResourceLibrary resources(*library);
        velm::app::NoteView view(*library, &resources);
        view.show();
        view.showNote(id);
        SessionEnd guard;
        guard.save = [&view] { return view.save(); };
        QSignalSpy unsaved(&guard, &SessionEnd::unsaved);

        view.editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(view.editor(), QStringLiteral(" and eggs"));
        QCOMPARE(library->note(id).summary.snippet, QStringLiteral("Milk"));
        if (storeRefuses)
            velm::store::execute(library->database(), QStringLiteral("ALTER TABLE note_documents RENAME TO held"));

        auto *manager = qApp->findChild<QSessionManager *>();
        QVERIFY(manager);
        emit qApp->commitDataRequest(*manager);
        QCOMPARE(unsaved.count(), storeRefuses ? 1 : 0);
        QCOMPARE(sessionEnding(), !storeRefuses);
        if (storeRefuses)
            velm::store::execute(library->database(), QStringLiteral("ALTER TABLE held RENAME TO note_documents"));
        QCOMPARE(library->note(id).summary.snippet,
                 storeRefuses ? QStringLiteral("Milk") : QStringLiteral("Milk and eggs"));
    }

    // Once the session may end, the session manager quits the program: the last save and the final
    // hook run then, the hook once; a plain quit outside a session end runs neither.
    void quitEndsTheSession_data()
    {
        QTest::addColumn<bool>("sessionAsked");
        QTest::newRow("after the session asked") << true;
        QTest::newRow("plain quit") << false;
    }

    void quitEndsTheSession()
    {
        QFETCH(bool, sessionAsked);
        SessionEnd guard;
        int saves = 0;
        int ends = 0;
        guard.save = [&saves] {
            ++saves;
            return true;
        };
        guard.sessionEnded = [&ends] { ++ends; };
        if (sessionAsked)
            emit qApp->commitDataRequest(*qApp->findChild<QSessionManager *>());
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(saves, sessionAsked ? 3 : 0);
        QCOMPARE(ends, sessionAsked ? 1 : 0);
    }
};

VELM_TEST_MAIN(TestSessionEnd)

#include "tst_sessionend.moc"

} // namespace tst_sessionend
