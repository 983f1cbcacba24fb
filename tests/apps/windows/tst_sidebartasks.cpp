// The sidebar's Tasks row counts the tasks of the Today list and follows task changes.
#include "apps/windows/mainwindow.h"
#include "document/ids.h"
#include "document/zones.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "tasks/center/taskcenter.h"
#include "tasks/taskcommand.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QTreeWidgetItemIterator>
#include <QTest>

namespace velm::app {

// The cases read the count from the sidebar row's own text, so they compare what a user sees and
// not a number held by the task center. Once the window exists, a task completed through the task
// center shows in the row at once, while one written straight to the library or through a second
// connection is followed by notifyChanged() before the count is read.
class TestSidebarTasks : public testbed::WindowTestCase {
    Q_OBJECT

    QString countShown()
    {
        // A missing tree or row comes back as a bracketed text. It equals neither a number nor the
        // empty string, so it fails the comparison and names the reason instead of passing as "no
        // count".
        auto *tree = window->findChild<SidebarTree *>(QStringLiteral("sidebar"));
        if (!tree)
            return QStringLiteral("(no sidebar)");
        // The row is known by the key in column 0's data, not by its visible title; the count is
        // the text of column 1.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole + 1).toString() == QLatin1String("tasks"))
                return (*it)->text(1);
        return QStringLiteral("(no row)");
    }

    // Writes the task straight to the library, past the task center. -2 makes it due two days ago,
    // 0 today, and nullopt leaves it without a due date.
    payload::Task storedTask(const QString &noteId, const QString &title, std::optional<qint64> daysFromToday)
    {
        payload::Task task(noteId, ids::newId(), title, QDateTime::currentMSecsSinceEpoch());
        if (daysFromToday) {
            const QString zone = tasks::systemZoneId();
            // Today is worked out in the same zone the due date is given, so an offset of 0 lands
            // on the current day there.
            const tasks::LocalDate today = tasks::localDayAt(QDateTime::currentMSecsSinceEpoch(), tasks::timeZone(zone));
            task.due = tasks::TaskDate::forDay(tasks::addDays(today, *daysFromToday), zone);
        }
        library->runTaskCommand(tasks::TaskCommand::create(task), QString());
        return task;
    }

private slots:
    void emptyLibraryShowsNoCount()
    {
        window = std::make_unique<MainWindow>(*library);
        // No tasks means an empty text, not "0".
        QCOMPARE(countShown(), QString());
    }

    void countsTodayAndFollowsChanges()
    {
        const QString note = library->createNote(QString(), QStringLiteral("Plans")).id;
        // Two of these four count: the one two days late and the one due today. The one due in 7
        // days and the one without a date stay out.
        storedTask(note, QStringLiteral("Late"), -2);
        const payload::Task today = storedTask(note, QStringLiteral("Today"), 0);
        storedTask(note, QStringLiteral("Next week"), 7);
        storedTask(note, QStringLiteral("Someday"), std::nullopt);
        window = std::make_unique<MainWindow>(*library);
        // The tasks are read in short steps after the window is made.
        QTRY_COMPARE(countShown(), QStringLiteral("2"));

        auto *center = window->findChild<TaskCenter *>();
        QVERIFY(center);
        QVERIFY(center->execute(tasks::TaskCommand::complete(today.id), true));
        // Compared without waiting: the row must already be right when execute() returns.
        QCOMPARE(countShown(), QStringLiteral("1"));
        storedTask(note, QStringLiteral("Also today"), 0);
        center->notifyChanged();
        QCOMPARE(countShown(), QStringLiteral("2"));
    }

    // Past the tasks counted at once the count is made on a worker; a second connection completing
    // a task while it counts, a tick through the task center and another second-connection change
    // are each counted, with only the changed tasks counted again.
    void largeLibraryCountFollowsChangesFromBothConnections()
    {
        const QString note = library->createNote(QString(), QStringLiteral("Plans")).id;
        const QString zone = tasks::systemZoneId();
        const tasks::LocalDate today = tasks::localDayAt(QDateTime::currentMSecsSinceEpoch(), tasks::timeZone(zone));
        QList<payload::Task> list;
        QStringList dueToday;
        for (int i = 0; i < TaskCenter::mostCountedAtOnce + 100; ++i) {
            payload::Task task(note, ids::newId(), QStringLiteral("Task %1").arg(i), QDateTime::currentMSecsSinceEpoch());
            // Tasks 0, 3, 6 and so on are due today and the others in a week, so of ten tasks four
            // would count.
            task.due = tasks::TaskDate::forDay(tasks::addDays(today, i % 3 == 0 ? 0 : 7), zone);
            if (i % 3 == 0)
                dueToday.append(task.id);
            list.append(task);
        }
        library->importTasks(list, {}, {});
        const qsizetype count = dueToday.size();
        window = std::make_unique<MainWindow>(*library);
        auto *center = window->findChild<TaskCenter *>();
        QVERIFY(center);
        // Opened on the same database file, so its writes don't pass through the window's own
        // library object.
        std::unique_ptr<store::Library> other = store::Library::open(library->database().databaseName());
        QTRY_VERIFY(center->taskTable().isFilled());
        other->runTaskCommand(tasks::TaskCommand::complete(dueToday.at(0)), QString());
        center->notifyChanged();
        // This comparison waits, because the worker's count may still be on its way; the later
        // ones expect the new number immediately.
        QTRY_COMPARE(countShown(), QString::number(count - 1));

        QVERIFY(center->execute(tasks::TaskCommand::complete(dueToday.at(1)), true));
        QCOMPARE(countShown(), QString::number(count - 2));
        other->runTaskCommand(tasks::TaskCommand::complete(dueToday.at(2)), QString());
        center->notifyChanged();
        QCOMPARE(countShown(), QString::number(count - 3));
        // A result arriving late could put an older number back, so the count is read again after
        // a pause.
        QTest::qWait(100);
        QCOMPARE(countShown(), QString::number(count - 3));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSidebarTasks)
#include "tst_sidebartasks.moc"
