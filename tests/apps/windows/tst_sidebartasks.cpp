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

class TestSidebarTasks : public testbed::WindowTestCase {
    Q_OBJECT

    QString countShown()
    {
        auto *tree = window->findChild<SidebarTree *>(QStringLiteral("sidebar"));
        if (!tree)
            return QStringLiteral("(no sidebar)");
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole + 1).toString() == QLatin1String("tasks"))
                return (*it)->text(1);
        return QStringLiteral("(no row)");
    }

    payload::Task storedTask(const QString &noteId, const QString &title, std::optional<qint64> daysFromToday)
    {
        payload::Task task(noteId, ids::newId(), title, QDateTime::currentMSecsSinceEpoch());
        if (daysFromToday) {
            const QString zone = tasks::systemZoneId();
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
        QCOMPARE(countShown(), QString());
    }

    void countsTodayAndFollowsChanges()
    {
        const QString note = library->createNote(QString(), QStringLiteral("Plans")).id;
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
        QCOMPARE(countShown(), QStringLiteral("1"));
        storedTask(note, QStringLiteral("Also today"), 0);
        center->notifyChanged();
        QCOMPARE(countShown(), QStringLiteral("2"));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSidebarTasks)
#include "tst_sidebartasks.moc"
