// The main window's Agenda dock: Ctrl+Shift+G shows and hides it, the choice comes back at the
// next start, the note editor asks the window's calendar for its event cards, and new meeting
// notes go to the notebook selected in the sidebar.

#include "apps/windows/mainwindow.h"
#include "calendar/providers/adapters.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/agendapanel.h"
#include "calendar/window/calendarwindow.h"
#include "editor/core/noteeditor.h"
#include "notes/sidebartree.h"
#include "sidebarfixture.h"
#include "store/core/library.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QAction>
#include <QDockWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>

namespace tst_agendadock {

using namespace velm;
using velm::app::MainWindow;

namespace {

// Counts the calendar's fetches and the threads they ran on; every fetch finds one calendar.
struct FetchProbe {
    // Guards the list below, since the hook may run on the calendar's worker thread while the test
    // polls from its own.
    std::mutex mutex;
    // One entry for each adapter made, duplicates kept, so the length is the count and the names
    // can still be reduced to distinct ones.
    QStringList threads;

    // Answers without any network: one calendar and an empty event page, which lets a refresh run
    // through to its end.
    struct NoEvents : calendar::Adapter {
        explicit NoEvents(const QString &id) : connectionId(id) {}
        QString connectionId;
        calendar::Provider provider() const override { return calendar::Provider::google; }
        bool supportsIncrementalSync() const override { return false; }
        std::vector<calendar::CalendarInfo> calendars() override
        {
            return {calendar::CalendarInfo(connectionId, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt)};
        }
        calendar::EventPage events(const QString &, const calendar::TimeWindow &, const std::optional<QString> &,
                                   const std::optional<QString> &) override
        {
            return {};
        }
    };

    std::function<std::shared_ptr<calendar::Adapter>(const calendar::Connection &)> hook()
    {
        // The lambda keeps a bare pointer to the probe, so the probe must outlive the window that
        // holds the hook. The test declares it before the window, and locals are destroyed in
        // reverse order.
        return [this](const calendar::Connection &connection) -> std::shared_ptr<calendar::Adapter> {
            std::lock_guard lock(mutex);
            threads.append(QThread::currentThread()->objectName());
            return std::make_shared<NoEvents>(connection.id);
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(threads.size());
    }
    QStringList threadNames()
    {
        std::lock_guard lock(mutex);
        // Duplicates are removed from a copy, which leaves the record and therefore count() as
        // they were.
        QStringList names = threads;
        names.removeDuplicates();
        return names;
    }
};

} // namespace

// The tests share one library on disk, but each builds its own window on the stack. What one test
// adds to the library is still there for the next, whereas the settings are emptied in between.
class TestAgendaDock : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;

    const QString agendaKey = QStringLiteral("calendar/agenda");

    // Gives null when the window has no dock of that object name.
    static QDockWidget *dock(MainWindow &window) { return window.findChild<QDockWidget *>(QStringLiteral("agenda")); }
    static QAction *showAgendaAction(MainWindow &window)
    {
        // Matches the full menu text, mnemonic ampersand included, so renaming the menu entry
        // stops the test program at qFatal instead of returning null.
        for (QAction *action : window.findChildren<QAction *>()) {
            if (action->text() == QStringLiteral("Show &Agenda"))
                return action;
        }
        qFatal("no Show Agenda action");
    }

private slots:
    void initTestCase()
    {
        app::testbed::keepSettingsIn(dir);
        library = store::Library::open(dir.filePath("velmora.sqlite3"));
    }
    // Qt Test calls this before each test function and each data row, so no stored choice leaks
    // from one to the next.
    void init() { QSettings().clear(); }
    void cleanupTestCase() { library.reset(); }

    void theShortcutShowsAndHidesTheDock()
    {
        MainWindow window(*library);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(dock(window));
        QVERIFY(!dock(window)->isVisible());
        // The comparison is exact: the dock may be closed but not moved or floated.
        QCOMPARE(dock(window)->features(), QDockWidget::DockWidgetClosable);
        QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(dock(window)->isVisible());
        QCOMPARE(QSettings().value(QStringLiteral("calendar/agenda")).toBool(), true);
        QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!dock(window)->isVisible());
        QCOMPARE(QSettings().value(QStringLiteral("calendar/agenda")).toBool(), false);
    }

    void theCalendarKeyGivesOneWindow()
    {
        MainWindow window(*library);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier);
        // The pointers are kept so that the comparison after the second key press shows it is the
        // same window, not just one window again.
        QList<app::CalendarWindow *> made = window.findChildren<app::CalendarWindow *>();
        QCOMPARE(made.size(), 1);
        QTRY_VERIFY(made.first()->isVisible());
        made.first()->resize(830, 620);
        made.first()->close();
        // Closing only hides the window. The pointer stays valid and is used again below.
        QVERIFY(!made.first()->isVisible());
        // The calendar window was in front, so the main window is activated before it gets the
        // shortcut again.
        window.activateWindow();
        QTest::keyClick(&window, Qt::Key_9, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window.findChildren<app::CalendarWindow *>(), made);
        QVERIFY(made.first()->isVisible());
        // A window made again after the first went restores the size it was closed with.
        delete made.first();
        QWidget *again = window.calendarWindow();
        QVERIFY(again);
        QCOMPARE(again->size(), QSize(830, 620));
    }

    void theDockComesBackAtStart_data()
    {
        // A QVariant column can say "no value at all", which a bool could not: the last row leaves
        // it invalid.
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("shown");
        QTest::newRow("open") << QVariant(true) << true;
        QTest::newRow("closed") << QVariant(false) << false;
        QTest::newRow("never chosen") << QVariant() << false;
    }

    void theDockComesBackAtStart()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, shown);
        // The choice is written by a real window that is gone before the second one is made. With
        // an invalid value this block is skipped and the key stays absent, which is a different
        // state from a stored false.
        if (stored.isValid()) {
            MainWindow first(*library);
            first.show();
            first.showAgenda(stored.toBool());
        }
        QCOMPARE(QSettings().contains(agendaKey), stored.isValid());
        MainWindow window(*library);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Building and showing the window never opens the dock, even with true stored. That waits
        // for restoreAgenda().
        QVERIFY(!dock(window)->isVisible());
        window.restoreAgenda();
        QCOMPARE(dock(window)->isVisible(), shown);
        QCOMPARE(showAgendaAction(window)->isChecked(), shown);
        // Restoring must not itself record a choice: in the "never chosen" row the key is still
        // absent afterwards.
        QCOMPARE(QSettings().contains(agendaKey), stored.isValid());
    }

    void theCloseButtonIsRemembered()
    {
        QSettings().setValue(agendaKey, true);
        MainWindow window(*library);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.restoreAgenda();
        QVERIFY(dock(window)->isVisible());
        // This is the object name Qt gives the close button in a dock's own title bar.
        auto *closeButton = dock(window)->findChild<QAbstractButton *>(QStringLiteral("qt_dockwidget_closebutton"));
        QVERIFY(closeButton);
        QVERIFY(closeButton->isVisible());
        QTest::mouseClick(closeButton, Qt::LeftButton);
        // The button closes the dock without going through the action, so the action's check mark
        // and the stored value both have to follow the dock.
        QVERIFY(!dock(window)->isVisible());
        QVERIFY(!showAgendaAction(window)->isChecked());
        QCOMPARE(QSettings().value(agendaKey).toBool(), false);
        // The keyboard brings it back, and the next start shows it again.
        QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(dock(window)->isVisible());
        QVERIFY(showAgendaAction(window)->isChecked());
        QCOMPARE(QSettings().value(agendaKey).toBool(), true);
    }

    void minimisingLeavesTheChoice_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("open") << true;
        QTest::newRow("closed") << false;
    }

    void minimisingLeavesTheChoice()
    {
        QFETCH(bool, open);
        QSettings().setValue(agendaKey, open);
        MainWindow window(*library);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.restoreAgenda();
        window.showMinimized();
        QTRY_VERIFY(window.isMinimized());
        // Gives late events from minimising time to arrive, so that a setting written a moment
        // afterwards would still be caught by the next check.
        QTest::qWait(50);
        // A dock that disappears along with its minimised window was not closed by the user, so
        // neither the setting nor the check mark may change.
        QCOMPARE(QSettings().value(agendaKey).toBool(), open);
        QCOMPARE(showAgendaAction(window)->isChecked(), open);
        window.showNormal();
        QTRY_VERIFY(!window.isMinimized());
        QCOMPARE(dock(window)->isVisible(), open);
        QCOMPARE(showAgendaAction(window)->isChecked(), open);
        QCOMPARE(QSettings().value(agendaKey).toBool(), open);
    }

    void nothingIsFetchedBeforeTheStartIsDone()
    {
        calendar::Connection connection;
        connection.provider = calendar::Provider::google;
        connection.account = QStringLiteral("a@example.com");
        connection.id = calendar::connectionId(connection.provider, connection.account);
        // Saved before the window is built, because the window's calendar is expected to know the
        // account from the start.
        library->saveCalendarConnection(connection);
        FetchProbe probe;
        MainWindow window(*library);
        window.calendar()->setAdapterHook(probe.hook());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window knows the account but has no thread to fetch with and no timer running.
        QCOMPARE(window.calendar()->connections().size(), 1);
        QTest::qWait(100);
        QVERIFY(!window.calendar()->hasWorkerThread());
        QVERIFY(!window.calendar()->refreshTimerActive());
        QCOMPARE(probe.count(), 0);

        // The database path is handed over and the agenda restored before a worker thread and a
        // running timer are expected. The sync service itself may be null here.
        window.setSyncService(nullptr, dir.filePath("velmora.sqlite3"));
        window.restoreAgenda();
        QVERIFY(window.calendar()->hasWorkerThread());
        QVERIFY(window.calendar()->refreshTimerActive());
        QTRY_VERIFY(probe.count() > 0);
        // Waits for the refresh to finish before the thread names are read and the connection is
        // removed.
        QTRY_VERIFY(!window.calendar()->refreshing());
        // One distinct name means every adapter was made on the worker thread and none on the
        // thread that runs the windows.
        QCOMPARE(probe.threadNames(), QStringList{QStringLiteral("Velmora calendar")});
        // The library is shared, so the account is taken out again for the tests that follow.
        library->removeCalendarConnection(connection.id, true);
    }

    void theEditorAsksTheWindowsCalendar()
    {
        MainWindow window(*library);
        auto *editor = window.findChild<editor::NoteEditor *>();
        QVERIFY(editor);
        // The calendar is cast to its EventProvider base first: a base class can sit at another
        // address than the whole object, and plain void pointers would then differ.
        QCOMPARE(static_cast<void *>(editor->eventProvider()),
                 static_cast<void *>(static_cast<editor::EventProvider *>(window.calendar())));
    }

    void meetingNotesGoToTheSelectedNotebook()
    {
        const QString notebook = library->createNotebook(QStringLiteral("Meetings"), QString()).id;
        MainWindow window(*library);
        window.show();
        auto *tree = window.findChild<app::SidebarTree *>();
        QTreeWidgetItem *row = app::rowOf(tree, QStringLiteral("notebook"), notebook);
        QVERIFY(row);
        tree->setCurrentItem(row);
        QCOMPARE(window.agenda()->notebookProvider(), notebook);
        // The "all" row is no notebook, so the provider falls back to an empty id rather than
        // keeping the previous one.
        tree->setCurrentItem(app::rowOf(tree, QStringLiteral("all")));
        QCOMPARE(window.agenda()->notebookProvider(), QString());
    }
};

VELM_TEST_MAIN(TestAgendaDock)

#include "tst_agendadock.moc"

} // namespace tst_agendadock
