// The main window's Agenda dock: Ctrl+Shift+G shows and hides it, the choice comes back at the
// next start, the note editor asks the window's calendar for its event cards, and new meeting
// notes go to the notebook selected in the sidebar.

#include "apps/windows/mainwindow.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/agendapanel.h"
#include "calendar/window/calendarwindow.h"
#include "editor/core/noteeditor.h"
#include "notes/sidebartree.h"
#include "sidebarfixture.h"
#include "store/core/library.h"
#include "windowtestbed.h"

#include <QAction>
#include <QDockWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace velm;
using velm::app::MainWindow;

class TestAgendaDock : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;

    static QDockWidget *dock(MainWindow &window) { return window.findChild<QDockWidget *>(QStringLiteral("agenda")); }

private slots:
    void initTestCase()
    {
        app::testbed::keepSettingsIn(dir);
        library = store::Library::open(dir.filePath("velmora.sqlite3"));
    }
    void init() { QSettings().clear(); }
    void cleanupTestCase() { library.reset(); }

    void theShortcutShowsAndHidesTheDock()
    {
        MainWindow window(*library);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(dock(window));
        QVERIFY(!dock(window)->isVisible());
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
        QList<app::CalendarWindow *> made = window.findChildren<app::CalendarWindow *>();
        QCOMPARE(made.size(), 1);
        QTRY_VERIFY(made.first()->isVisible());
        made.first()->resize(830, 620);
        made.first()->close();
        QVERIFY(!made.first()->isVisible());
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
        QTest::addColumn<bool>("wasOpen");
        QTest::newRow("open") << true;
        QTest::newRow("closed") << false;
    }

    void theDockComesBackAtStart()
    {
        QFETCH(bool, wasOpen);
        {
            MainWindow first(*library);
            first.show();
            first.showAgenda(wasOpen);
        }
        MainWindow window(*library);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.restoreAgenda();
        QCOMPARE(dock(window)->isVisible(), wasOpen);
        // Closing it with its close button is remembered as well.
        if (wasOpen) {
            dock(window)->close();
            QCOMPARE(QSettings().value(QStringLiteral("calendar/agenda")).toBool(), false);
        }
    }

    void theEditorAsksTheWindowsCalendar()
    {
        MainWindow window(*library);
        auto *editor = window.findChild<editor::NoteEditor *>();
        QVERIFY(editor);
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
        tree->setCurrentItem(app::rowOf(tree, QStringLiteral("all")));
        QCOMPARE(window.agenda()->notebookProvider(), QString());
    }
};

QTEST_MAIN(TestAgendaDock)
#include "tst_agendadock.moc"
