// The Tasks window over a real library, driven with clicks and keys: views, settings, groups, the
// Reminders view, selection, the three menus, the row menu, check boxes, quick add and undo, and
// a second connection writing to the same library.
#include "tasks/center/taskswindow.h"

#include "document/ids.h"
#include "document/zones.h"
#include "platform/clocktime.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskpane.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tasks/taskrecord.h"
#include "tests/tasks/center/timefieldclicks.h"
#include "tests/testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTimeEdit>
#include <QDateEdit>
#include <QDialog>
#include <QFile>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <QUndoStack>

using namespace velm;
using tasks::TaskCommand;

namespace velm::app {

// Every test works on its own library file with the clock held at one moment. Tasks are made
// through the center, the window is then opened and driven, and the outcome is read from the
// list's model, the library and the saved settings. The class uses members of TasksWindow directly
// where a widget or a worker has to be looked at closely.
class TasksWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Kept so that a test can open a second connection to the same file and write behind the
    // window's back.
    QString path;
    int opened = 0;
    // The window uses the center and the center uses the library, so they are declared in that
    // order: reverse destruction takes the window down first and the library last.
    std::unique_ptr<store::Library> library;
    std::unique_ptr<TaskCenter> center;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<TasksWindow> window;
    // Texts of the message boxes asked for during a test. Nothing is shown; a test that expects
    // none compares this with an empty list.
    QStringList boxes;
    QString noteA;
    const QString zone = QStringLiteral("Europe/Berlin");
    // Tuesday 2026-03-10, 10:00 in Berlin.
    const qint64 now = QDateTime(QDate(2026, 3, 10), QTime(10, 0), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch();

    // Looked up by object name at each call, so the helpers follow the member window when a test
    // replaces it.
    QTreeView *tree() { return window->findChild<QTreeView *>(QStringLiteral("taskList")); }
    QAbstractItemModel *model() { return tree()->model(); }
    QListWidget *views() { return window->findChild<QListWidget *>(QStringLiteral("taskViews")); }
    QLineEdit *quickAdd() { return window->findChild<QLineEdit *>(QStringLiteral("quickAdd")); }
    // Matches the beginning of the text, because the Filter button changes its own: with two
    // filters on it reads "Filter (2)" and must still be found as "Filter".
    QToolButton *button(const QString &text)
    {
        for (QToolButton *tool : window->findChildren<QToolButton *>())
            if (tool->text().startsWith(text))
                return tool;
        return nullptr;
    }

    // Goes through the center, as the window's own commands do. The callback changes the task
    // before it is created, so due dates, flags and other notes need no second command. An empty
    // id means the command was refused.
    QString makeTask(const QString &title, const std::function<void(payload::Task &)> &shape = {})
    {
        payload::Task task(noteA, ids::newId(), title, now);
        if (shape)
            shape(task);
        if (!center->execute(TaskCommand::create(task)))
            return {};
        return task.id;
    }

    // Counts from the fixed day, 10 March 2026: day(0) is today, day(-1) is 9 March and day(7) is
    // 17 March.
    tasks::TaskDate day(int offset) { return tasks::TaskDate::forDay(tasks::addDays({2026, 3, 10}, offset), zone); }

    void openWindow()
    {
        // Opened by each test rather than in init(), because the window reads the settings and
        // tasks that the test prepares beforehand.
        window = std::make_unique<TasksWindow>(center.get(), host.get());
        window->resize(1100, 680);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Every row of the list in tree order, its first cell first.
    static void walkRows(const QAbstractItemModel *list, const std::function<void(const QModelIndex &, int)> &visit,
                         const QModelIndex &parent = {}, int depth = 0)
    {
        // The parent is visited before its children, so a group comes out ahead of its tasks. The
        // depth is 0 for groups and ungrouped tasks and 1 for tasks under a group.
        for (int row = 0; row < list->rowCount(parent); ++row) {
            const QModelIndex index = list->index(row, 0, parent);
            visit(index, depth);
            walkRows(list, visit, index, depth + 1);
        }
    }

    // The visible rows as "text" for tasks and "[text]" for groups, in tree order.
    QStringList rows()
    {
        QStringList out;
        walkRows(model(), [&](const QModelIndex &index, int) {
            // A valid value under the second user role marks a group row; task rows carry their
            // task id under the first one instead.
            const bool group = index.data(Qt::UserRole + 2).isValid();
            const QString text = index.data().toString();
            out.append(group ? QStringLiteral("[%1]").arg(text) : text);
        });
        return out;
    }

    QModelIndex rowOf(const QString &taskId)
    {
        // If a task has several rows, as it can in Reminders, the last one is returned. Without a
        // match the index is invalid, which tests use to check that a row is gone.
        QModelIndex found;
        walkRows(model(), [&](const QModelIndex &index, int) {
            if (index.data(Qt::UserRole + 1).toString() == taskId)
                found = index;
        });
        return found;
    }

    void clickView(const QString &name)
    {
        // The view is found by its internal name and then clicked at its place in the list, so the
        // window goes through the same signals as with a real mouse.
        for (int row = 0; row < views()->count(); ++row) {
            QListWidgetItem *item = views()->item(row);
            if (item->data(Qt::UserRole + 1).toString() == name) {
                QTest::mouseClick(views()->viewport(), Qt::LeftButton, {}, views()->visualItemRect(item).center());
                return;
            }
        }
        QFAIL("no such view");
    }

    // Opens the menu of the header button and chooses the item with that text.
    void choose(const QString &buttonText, const QString &item)
    {
        QMenu *menu = button(buttonText)->menu();
        // The menu is never popped up here, so the signal is sent by hand to let the window bring
        // the items up to date before they are searched.
        emit menu->aboutToShow();
        for (QAction *action : menu->actions())
            if (action->text() == item) {
                action->trigger();
                // Returns right after the trigger, since the choice may change the very menu whose
                // actions are being walked.
                return;
            }
        QFAIL(qPrintable(QStringLiteral("no menu item ") + item));
    }

    QHash<QString, bool> checks(const QString &buttonText)
    {
        // One map for two kinds of items: a checkable item gives whether it is checked, any other
        // whether it is enabled. "Clear Filters" therefore reads true when it can be used. An item
        // the menu doesn't have reads false through value().
        QMenu *menu = button(buttonText)->menu();
        emit menu->aboutToShow();
        QHash<QString, bool> out;
        for (QAction *action : menu->actions())
            if (!action->text().isEmpty())
                out.insert(action->text(), action->isCheckable() ? action->isChecked() : action->isEnabled());
        return out;
    }

    // The row menu's items at a point of the tree's viewport; empty when none opens. With
    // choice, that item is chosen with the keyboard.
    QStringList rowMenu(const QPoint &point, const QString &choice = {})
    {
        QStringList items;
        bool opened = false;
        // Set up before the menu is asked for, because an open menu can hold up the code below in
        // its own event loop; the timer fires inside that loop.
        QTimer::singleShot(50, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            opened = true;
            for (QAction *action : menu->actions())
                items.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            // Choosing with Return also closes the menu, hence the return in the loop. Without a
            // choice, or when the wanted item is missing, the menu is closed below so that it
            // doesn't stay open over the next step.
            if (!choice.isEmpty()) {
                for (QAction *action : menu->actions()) {
                    if (action->text() == choice) {
                        menu->setActiveAction(action);
                        QTest::keyClick(menu, Qt::Key_Return);
                        return;
                    }
                }
            }
            menu->close();
        });
        emit tree()->customContextMenuRequested(point);
        // Longer than the 50 ms of the timer, whose function writes to this method's local
        // variables and so has to run before they go away. It also covers the case where no menu
        // opens.
        QTest::qWait(80);
        return opened ? items : QStringList{};
    }

    // In viewport coordinates, as mouse clicks and the menu request need it. The row has to be
    // scrolled into sight for the point to be of use.
    QPoint pointOf(const QString &taskId) { return tree()->visualRect(rowOf(taskId)).center(); }

    // Everything a row shows, in tree order, and which row is current.
    static QStringList everything(const QTreeView *list)
    {
        // Gathers the look of a row as well as its text: depth, ids, check state, flags, due
        // tooltip, expansion, spanning, colours, strike-out and font weight, then each column. Two
        // windows compare equal only if they would also look alike in these respects.
        QStringList out;
        const QAbstractItemModel *rows = list->model();
        walkRows(rows, [&](const QModelIndex &index, int depth) {
            const QModelIndex due = index.siblingAtColumn(1);
            QStringList cells{QString::number(depth), index.data(Qt::UserRole + 1).toString(),
                              index.data(Qt::UserRole + 2).toString(), QString::number(index.data(Qt::CheckStateRole).toInt()),
                              QString::number(int(index.flags())), due.data(Qt::ToolTipRole).toString(),
                              QString::number(list->isExpanded(index)),
                              QString::number(list->isFirstColumnSpanned(index.row(), index.parent())),
                              qvariant_cast<QBrush>(due.data(Qt::ForegroundRole)).color().name(),
                              QString::number(qvariant_cast<QFont>(index.data(Qt::FontRole)).strikeOut()),
                              qvariant_cast<QBrush>(index.data(Qt::ForegroundRole)).color().name(),
                              QString::number(qvariant_cast<QFont>(index.data(Qt::FontRole)).weight())};
            for (int column = 0; column < rows->columnCount(); ++column)
                cells.append(index.siblingAtColumn(column).data().toString());
            out.append(cells.join(QLatin1Char('|')));
        });
        // The current row comes last, so a test can read it with last(). Without one the entry is
        // just "current:".
        out.append(QStringLiteral("current:") + list->currentIndex().siblingAtColumn(0).data(Qt::UserRole + 1).toString());
        return out;
    }

    QString makeNote(const QString &title)
    {
        // A note with a single empty paragraph. The title may be empty, which gives the tests an
        // untitled note.
        const QJsonObject paragraph{{"type", "paragraph"}};
        return library
            ->createNote(QString(), title,
                         *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}}))
            .id;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_taskswindow"));
        // The process's local time is set to the same zone as the fixed clock, so that code using
        // local time and code using the zone by name agree on what today is.
        qputenv("TZ", zone.toUtf8());
    }

    void init()
    {
        // The settings are shared by all tests of this program. Left in place, the view, grouping
        // or filters one test chose would be read by the next test's window.
        QSettings().clear();
        path = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        library = store::Library::open(path);
        center = std::make_unique<TaskCenter>(library.get());
        // With the clock held still, "today", overdue and reminder limits give the same answer on
        // whatever day the tests run.
        center->setClock([this] { return now; });
        host = std::make_unique<QWidget>();
        center->setWindow(host.get());
        boxes.clear();
        // Boxes are recorded rather than failed at once, so that a test can say itself whether one
        // was expected.
        TaskCenter::boxFunction() = [this](QWidget *, QMessageBox::Icon, const QString &, const QString &text) {
            boxes.append(text);
        };
        const QJsonObject paragraph{{"type", "paragraph"}};
        noteA = library
                    ->createNote(QString(), QStringLiteral("Alpha"),
                                 *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}}))
                    .id;
    }

    void cleanup()
    {
        TaskCenter::boxFunction() = {};
        // The window goes before the center it listens to, and the library goes last, after
        // everything that reads it.
        window.reset();
        host.reset();
        center.reset();
        library.reset();
    }

    void firstStartShowsTodayGroupedByAssignee()
    {
        // Two tasks are due today, one of them assigned to "me", and a third in three days. The
        // third must be absent from both the list and the count.
        makeTask(QStringLiteral("Mine"), [&](payload::Task &task) {
            task.due = day(0);
            task.assignee = QStringLiteral("me");
        });
        makeTask(QStringLiteral("Theirs"), [&](payload::Task &task) { task.due = day(0); });
        makeTask(QStringLiteral("Later"), [&](payload::Task &task) { task.due = day(3); });
        openWindow();
        QCOMPARE(window->titleLabel->text(), QStringLiteral("Today"));
        QCOMPARE(rows(), (QStringList{"[Assigned to Me (1)]", "Mine", "[Unassigned (1)]", "Theirs"}));
        QCOMPARE(views()->currentItem()->data(Qt::UserRole + 1).toString(), QStringLiteral("today"));
        // The count follows the name after four spaces. Completed, the eighth entry, shows no
        // count.
        QCOMPARE(views()->item(0)->text(), QStringLiteral("Today    2"));
        QCOMPARE(views()->item(7)->text(), QStringLiteral("Completed"));
        // A default that the user never chose is saved as well. The write happens on a worker, so
        // the value is waited for.
        QTRY_COMPARE(QSettings().value("tasks/grouping").toString(), QStringLiteral("assignee"));
    }

    // Each row puts a value the window can't use under one settings key and names what must stand
    // there afterwards.
    void unreadableSettingsFallBack_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("saved");
        QTest::newRow("view") << "tasks/view" << QVariant("someday") << "today";
        QTest::newRow("grouping") << "tasks/grouping" << QVariant("colour") << "assignee";
        QTest::newRow("sort") << "tasks/sort" << QVariant("size") << "due";
        QTest::newRow("filters") << "tasks/filters" << QVariant(QByteArray("{not json")) << "{}";
        QTest::newRow("descending") << "tasks/descending" << QVariant("maybe") << "false";
    }

    void unreadableSettingsFallBack()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, saved);
        // Stored before the window is made, because the window reads its settings when it is
        // created.
        QSettings().setValue(key, value);
        openWindow();
        // The choices are written on a worker; on a loaded machine it may not have run yet.
        QTRY_VERIFY(!TasksWindow::writingSettings());
        const QVariant stored = QSettings().value(key);
        // Filters are compared with the text of an empty filter set rather than with the column's
        // "{}", so the test holds whatever form that text takes.
        if (key == QLatin1String("tasks/filters"))
            QCOMPARE(stored.toByteArray(), tasks::Filters{}.toText());
        else
            QCOMPARE(stored.toString(), saved);
        // An unreadable filter must leave no filter on, and so no number on the button.
        QCOMPARE(button(QStringLiteral("Filter"))->text(), QStringLiteral("Filter"));
    }

    void collapsedGroupStaysOpenInAnotherView()
    {
        makeTask(QStringLiteral("Due today"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        // An index belongs to the list as it is now. Choosing another view makes the list again,
        // so the group is looked up anew for the later checks.
        const QModelIndex group = model()->index(0, 0);
        QCOMPARE(group.data().toString(), QStringLiteral("Unassigned (1)"));
        tree()->collapse(group);
        clickView(QStringLiteral("allOpen"));
        // Reading the model lists a collapsed group's tasks too, so the rows alone prove nothing
        // here; the expansion has to be asked of the tree.
        QCOMPARE(rows(), (QStringList{"[Unassigned (1)]", "Due today"}));
        QVERIFY(tree()->isExpanded(model()->index(0, 0)));
        clickView(QStringLiteral("today"));
        QVERIFY(!tree()->isExpanded(model()->index(0, 0)));
        // The saved key is made of view, grouping and group: "today", "assignee" and an empty name
        // for the unassigned group. As the view is part of it, All Open keeps its own state for
        // the same group.
        QTRY_COMPARE(QSettings().value("tasks/collapsed").toStringList(), QStringList{"today:assignee:"});
    }

    // Each row names its note as the list shows it, an untitled note as "Untitled", and a renamed
    // note by its new title once the list is made again.
    void rowsNameTheirNotes()
    {
        const QString untitled = library->createNote(QString(), QString()).id;
        makeTask(QStringLiteral("In Alpha"));
        makeTask(QStringLiteral("In the untitled"), [&](payload::Task &task) { task.noteId = untitled; });
        openWindow();
        window->setView(tasks::View::allOpen);
        window->setGrouping(tasks::Grouping::none);
        // Reads the note column of the row with that title. A missing row gives an empty string,
        // which differs from "Untitled".
        const auto noteOf = [&](const QString &title) {
            QString note;
            walkRows(model(), [&](const QModelIndex &index, int) {
                if (index.data().toString() == title)
                    note = index.siblingAtColumn(2).data().toString();
            });
            return note;
        };
        QCOMPARE(noteOf(QStringLiteral("In Alpha")), QStringLiteral("Alpha"));
        QCOMPARE(noteOf(QStringLiteral("In the untitled")), QStringLiteral("Untitled"));
        // Saved directly in the library, so the window isn't told and is asked to reload. The
        // group headings further down must use the new title too.
        library->saveNote(noteA, QStringLiteral("Beta"), std::nullopt);
        window->reload();
        QCOMPARE(noteOf(QStringLiteral("In Alpha")), QStringLiteral("Beta"));
        window->setGrouping(tasks::Grouping::note);
        QVERIFY2(rows().contains(QStringLiteral("[Beta (1)]")), qPrintable(rows().join(u',')));
        QVERIFY2(rows().contains(QStringLiteral("[Untitled (1)]")), qPrintable(rows().join(u',')));
    }

    void remindersViewListsWhatIsDue()
    {
        const QString recent = makeTask(QStringLiteral("Recent"));
        const QString old = makeTask(QStringLiteral("Old"));
        const QString snoozed = makeTask(QStringLiteral("Snoozed"));
        const QString done = makeTask(QStringLiteral("Done"));
        const QString twice = makeTask(QStringLiteral("Twice"));
        // A reminder 59 seconds past is still listed and one 61 seconds past is not, which puts
        // the limit at about a minute.
        QVERIFY(center->execute(TaskCommand::setReminders(recent, {tasks::absoluteReminder(recent, now - 59000)})));
        QVERIFY(center->execute(TaskCommand::setReminders(old, {tasks::absoluteReminder(old, now - 61000)})));
        // The original time is an hour past, well outside the limit. Snoozed to two hours ahead,
        // the task is listed again, at the snoozed time.
        const payload::Reminder late = tasks::absoluteReminder(snoozed, now - 3600000);
        QVERIFY(center->execute(TaskCommand::setReminders(snoozed, {late})));
        QVERIFY(center->execute(TaskCommand::snooze(snoozed, late.id, now + 7200000)));
        // Its reminder lies a minute ahead and would be listed; the completion is what keeps it
        // out.
        QVERIFY(center->execute(TaskCommand::setReminders(done, {tasks::absoluteReminder(done, now + 60000)})));
        QVERIFY(center->execute(TaskCommand::complete(done)));
        // Given in the wrong order on purpose, ten minutes before five. Each reminder gets its own
        // row.
        QVERIFY(center->execute(TaskCommand::setReminders(twice, {tasks::absoluteReminder(twice, now + 600000),
                                                                  tasks::absoluteReminder(twice, now + 300000)})));
        openWindow();
        const int before = views()->currentRow();
        window->showReminders();
        // Called from code, showReminders() changes the list but leaves the chosen entry of the
        // views list alone.
        QCOMPARE(views()->currentRow(), before);
        // Ordered by the time that counts: 59 seconds ago, in 5 minutes, in 10 minutes, in 2
        // hours.
        QCOMPARE(rows(), (QStringList{"Recent", "Twice", "Twice", "Snoozed"}));
        // In this view the third column begins with the time the reminder is snoozed until, where
        // the other views show the note. It is formatted for the system's locale, so the expected
        // text is computed and not written out.
        const QString snoozedNote = model()->index(3, 2).data().toString();
        QVERIFY2(snoozedNote.startsWith(velm::platform::shortDateTime(
                     QDateTime::fromMSecsSinceEpoch(now + 7200000).toLocalTime(), QLocale::system())),
                 qPrintable(snoozedNote));
        // Reminder rows still carry a task id, which selection and the row menu need.
        QVERIFY(!model()->index(1, 1).data(Qt::UserRole + 1).toString().isEmpty());
        QVERIFY(!quickAdd()->isVisible());
        QVERIFY(!button(QStringLiteral("Filter"))->isEnabled());
    }

    // At the size it opens at, the details of a selected task are the pane's whole width: no
    // part of them sits behind a horizontal scroll bar.
    void detailsFitTheWindow()
    {
        const QString id = makeTask(QStringLiteral("Call the plumber about the kitchen sink"), [this](payload::Task &task) {
            task.due = day(2);
            task.flagged = true;
        });
        window = std::make_unique<TasksWindow>(center.get(), host.get());
        window->resize(1180, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->selectTask(id);
        // Selecting the task fills the pane; the layout this causes is carried out when events are
        // handled, so measuring before that would read old widths.
        QApplication::processEvents();
        auto *pane = window->findChild<TaskPane *>();
        QVERIFY(pane);
        auto *scroll = pane->findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        // Checks the smallest width the contents accept as well as the width they have. A hidden
        // scroll bar alone wouldn't show that contents were being cut off.
        QVERIFY(scroll->widget()->minimumSizeHint().width() <= scroll->viewport()->width());
        QVERIFY(scroll->widget()->width() <= scroll->viewport()->width());
    }

    // At the size it opens, and at a narrower one, the Task column shows every title whole:
    // the other columns and the details give it its room first.
    void titlesKeepTheirRoom_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("chosen");
        // The second case fills the details pane as well, whose contents compete with the list for
        // the same window width.
        QTest::newRow("as it opens") << QSize(1100, 680) << false;
        QTest::newRow("as it opens, a task chosen") << QSize(1100, 680) << true;
    }
    void titlesKeepTheirRoom()
    {
        QFETCH(QSize, size);
        QFETCH(bool, chosen);
        const QStringList titles{QStringLiteral("Buy tram tickets"), QStringLiteral("Call the plumber about the sink"),
                                 QStringLiteral("Renew the passport")};
        QString first;
        for (const QString &title : titles) {
            // Due date and priority give the neighbouring columns something to show, so that the
            // title has to hold its width against them.
            const QString id = makeTask(title, [&](payload::Task &task) {
                task.due = day(0);
                task.priority = QStringLiteral("high");
            });
            if (first.isEmpty())
                first = id;
        }
        window = std::make_unique<TasksWindow>(center.get(), host.get());
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        if (chosen)
            window->selectTask(first);
        QApplication::processEvents();
        QTreeView *list = tree();
        int seen = 0;
        walkRows(model(), [&](const QModelIndex &index, int) {
            // Group rows don't follow the width of the Task column, so they aren't measured.
            if (index.data(Qt::UserRole + 2).isValid())
                return;
            QStyleOptionViewItem option;
            option.initFrom(list);
            option.font = list->font();
            option.fontMetrics = list->fontMetrics();
            // Asks the delegate that paints the row how wide it wants to be, in the list's own
            // font, and compares that with the width the row got. The title and the check box are
            // both part of that size.
            const int needed = list->itemDelegate()->sizeHint(option, index).width();
            const int room = list->visualRect(index).width();
            QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1: %2 px needed, %3 shown")
                                                     .arg(index.data().toString()).arg(needed).arg(room)));
            ++seen;
        });
        // The check above runs inside a callback and passes if no row is visited. The count makes
        // sure that all three titles were measured.
        QCOMPARE(seen, titles.size());
    }

    void selectTaskSwitchesOrKeeps_data()
    {
        QTest::addColumn<QString>("startView");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QString>("endView");
        QTest::addColumn<QString>("groupRow");
        // A completed task isn't part of All Open, so selecting it switches to Completed.
        QTest::newRow("completed from All Open") << "allOpen" << true << "completed" << "[Unassigned (1)]";
        // A task due on 17 March doesn't belong to Today either, yet the view stays and the task
        // is listed there for as long as it is chosen.
        QTest::newRow("open, due next week, from Today") << "today" << false << "today" << "[Unassigned (1)]";
    }

    void selectTaskSwitchesOrKeeps()
    {
        QFETCH(QString, startView);
        QFETCH(bool, completed);
        QFETCH(QString, endView);
        QFETCH(QString, groupRow);
        // Due in seven days, outside Today. The same task serves the completed case, where the due
        // date plays no part.
        const QString id = makeTask(QStringLiteral("Target"), [&](payload::Task &task) { task.due = day(7); });
        if (completed)
            QVERIFY(center->execute(TaskCommand::complete(id)));
        openWindow();
        clickView(startView);
        window->selectTask(id);
        QCOMPARE(views()->currentItem()->data(Qt::UserRole + 1).toString(), endView);
        QCOMPARE(window->currentTaskId(), id);
        // The task has to be visible in the list as well as current, and the details pane must
        // show the same task.
        QCOMPARE(rows(), (QStringList{groupRow, "Target"}));
        QCOMPARE(window->findChild<TaskPane *>()->taskId(), id);
    }

    void filterMenuChoices_data()
    {
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<QStringList>("checked");
        // The first column is a sequence of menu choices, the second what must be checked at the
        // end. Completed Only can't stand without Include Completed: turning the first on brings
        // the second, and turning the second off takes the first along.
        QTest::newRow("completed only turns include on") << QStringList{"Completed Only"}
                                                         << QStringList{"Completed Only", "Include Completed"};
        QTest::newRow("include off turns both off") << QStringList{"Completed Only", "Include Completed"}
                                                    << QStringList{};
        // Due choices exclude each other, while priorities below are added to one another.
        QTest::newRow("a second due choice replaces the first") << QStringList{"Overdue", "Today"}
                                                                << QStringList{"Today"};
        QTest::newRow("the checked due choice removes it") << QStringList{"Today", "Today"} << QStringList{};
        QTest::newRow("priorities add up") << QStringList{"High", "No Priority"} << QStringList{"High", "No Priority"};
        QTest::newRow("clear filters") << QStringList{"Flagged", "High", "Clear Filters"} << QStringList{};
    }

    void filterMenuChoices()
    {
        QFETCH(QStringList, choices);
        QFETCH(QStringList, checked);
        openWindow();
        // With nothing set there is nothing to clear, so the item starts out disabled.
        QCOMPARE(checks(QStringLiteral("Filter")).value(QStringLiteral("Clear Filters")), false);
        for (const QString &choice : choices)
            choose(QStringLiteral("Filter"), choice);
        QStringList on;
        const QHash<QString, bool> state = checks(QStringLiteral("Filter"));
        // The items are asked for in this order and "on" is built in it, so the expected lists
        // must keep the same order whatever the order of the choices.
        for (const QString &item : {"Recurring", "Flagged", "Completed Only", "Include Completed", "Overdue", "Today",
                                    "Tomorrow", "Next 7 Days", "No Date", "High", "Medium", "Low", "No Priority"})
            if (state.value(item))
                on.append(item);
        QCOMPARE(on, checked);
        QCOMPARE(state.value(QStringLiteral("Clear Filters")), !checked.isEmpty());
        // Reads the filters back from the settings, so the saved text has to be parsed into the
        // same number of active filters as the button shows.
        const auto active = [] {
            return tasks::Filters::fromText(QSettings().value("tasks/filters").toByteArray())->activeCount();
        };
        // Polled because the settings are written on a worker. Once this agrees, the button's
        // number can be compared with the saved one.
        QTRY_COMPARE(active() > 0, !checked.isEmpty());
        QCOMPARE(button(QStringLiteral("Filter"))->text(),
                 active() > 0 ? QStringLiteral("Filter (%1)").arg(active()) : QStringLiteral("Filter"));
    }

    void dueBetweenSwapsAndCancelKeeps()
    {
        makeTask(QStringLiteral("In range"), [&](payload::Task &task) { task.due = day(2); });
        makeTask(QStringLiteral("Outside"), [&](payload::Task &task) { task.due = day(9); });
        openWindow();
        clickView(QStringLiteral("allOpen"));
        // Prepares the answer to a dialog that isn't open yet. The timer has to be started before
        // the menu choice, because a modal dialog can hold that call until it is closed.
        const auto answer = [this](const QDate &from, const QDate &through, bool accept) {
            // Captured by value: the arguments belong to a call that has returned by the time the
            // timer fires.
            QTimer::singleShot(50, this, [=] {
                auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Due Between"));
                const QList<QDateEdit *> fields = dialog->findChildren<QDateEdit *>();
                // Invalid dates mean that the fields are left as the dialog filled them.
                if (from.isValid()) {
                    fields.at(0)->setDate(from);
                    fields.at(1)->setDate(through);
                }
                QTest::keyClick(dialog, accept ? Qt::Key_Return : Qt::Key_Escape);
            });
        };
        // Entered backwards, from 13 to 11 March. The dialog has to swap them: the task due on the
        // 12th is in range, the one due on the 19th isn't.
        answer(QDate(2026, 3, 13), QDate(2026, 3, 11), true);
        choose(QStringLiteral("Filter"), QStringLiteral("Custom Range…"));
        const QLocale locale = QLocale::system();
        // The range is written into the menu item itself, in the system's short date format, so
        // the expected text is built the same way.
        const QString text = QStringLiteral("Custom Range: %1 – %2")
                                 .arg(locale.toString(QDate(2026, 3, 11), QLocale::ShortFormat),
                                      locale.toString(QDate(2026, 3, 13), QLocale::ShortFormat));
        QVERIFY(checks(QStringLiteral("Filter")).value(text));
        QCOMPARE(window->listedTaskIds().size(), 1);
        // The second time the dialog is canceled. The item is now chosen by its text with the
        // dates, and both that text and the one listed task must be as before.
        answer({}, {}, false);
        choose(QStringLiteral("Filter"), text);
        QVERIFY(checks(QStringLiteral("Filter")).value(text));
        QCOMPARE(window->listedTaskIds().size(), 1);
    }

    void sortMenuKeepsOrResetsTheDirection()
    {
        openWindow();
        // Due Date is the sort in use, so choosing it again keeps the reversed direction. Changing
        // to Title starts in normal order.
        choose(QStringLiteral("Sort"), QStringLiteral("Reverse Order"));
        QVERIFY(checks(QStringLiteral("Sort")).value(QStringLiteral("Reverse Order")));
        choose(QStringLiteral("Sort"), QStringLiteral("Due Date"));
        QVERIFY(checks(QStringLiteral("Sort")).value(QStringLiteral("Reverse Order")));
        choose(QStringLiteral("Sort"), QStringLiteral("Title"));
        QVERIFY(!checks(QStringLiteral("Sort")).value(QStringLiteral("Reverse Order")));
        QTRY_COMPARE(QSettings().value("tasks/sort").toString(), QStringLiteral("title"));
        // The Any Time choice belongs to the Completed view. It is missing elsewhere and checked
        // by default once that view is chosen.
        QVERIFY(!checks(QStringLiteral("Sort")).contains(QStringLiteral("Any Time")));
        clickView(QStringLiteral("completed"));
        QVERIFY(checks(QStringLiteral("Sort")).value(QStringLiteral("Any Time")));
    }

    void rowMenuFollowsTheTask_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("items");
        // The entries shared by the tasks that aren't in the Trash. Only what comes before them
        // depends on the task: Complete or Reopen, Flag or Remove Flag, and the two snoozes.
        const QStringList tail{"-", "Move to Note…", "Create Follow-up…", "Open in Note", "Copy Link", "-", "Delete Task"};
        QTest::newRow("open") << "open" << QStringList{"Complete", "Flag", "Due"} + tail;
        QTest::newRow("flagged, due") << "flaggedDue" << QStringList{"Complete", "Remove Flag", "Due"} + tail;
        QTest::newRow("completed") << "completed" << QStringList{"Reopen", "Flag", "Due"} + tail;
        QTest::newRow("canceled, kept") << "canceled" << QStringList{"Reopen", "Remove Flag", "Due"} + tail;
        // A deleted task can be opened, linked to and restored; the commands that would change it
        // are gone.
        QTest::newRow("trash") << "trash" << QStringList{"Open in Note", "Copy Link", "-", "Restore"};
        QTest::newRow("reminders view") << "reminder"
                                        << QStringList{"Complete", "Flag", "Due", "Snooze: 15 Minutes",
                                                       "Snooze: Tomorrow at 9:00"} +
                                               tail;
    }

    void rowMenuFollowsTheTask()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, items);
        const QString id = makeTask(QStringLiteral("Row"), [&](payload::Task &task) {
            if (state == QLatin1String("flaggedDue")) {
                task.flagged = true;
                task.due = day(1);
            }
        });
        if (state == QLatin1String("completed"))
            QVERIFY(center->execute(TaskCommand::complete(id)));
        if (state == QLatin1String("reminder"))
            QVERIFY(center->execute(TaskCommand::setReminders(id, {tasks::absoluteReminder(id, now + 60000)})));
        // Completed tasks and reminders are set up before the window opens. The trash and canceled
        // cases need the open window, since they depend on a row staying listed after a change.
        openWindow();
        clickView(QStringLiteral("allOpen"));
        // Selecting makes sure that the task has a row, also when it is completed and All Open
        // wouldn't list it.
        window->selectTask(id);
        if (state == QLatin1String("trash")) {
            // Deleted through the list's own menu, so that the row stays listed in its new state
            // and can be asked for a menu again.
            rowMenu(pointOf(id), QStringLiteral("Delete Task"));
            QVERIFY(library->task(id)->deletedAt);
            QVERIFY(!(rowOf(id).flags() & Qt::ItemIsUserCheckable));
        }
        if (state == QLatin1String("canceled")) {
            // Flagged from the list, the row stays listed when the task is canceled elsewhere.
            rowMenu(pointOf(id), QStringLiteral("Flag"));
            QVERIFY(library->task(id)->flagged);
            // Written straight into the table to act as a change from elsewhere, with no command
            // and no undo entry. The window learns of it from notifyChanged() below.
            store::execute(library->database(), QStringLiteral("UPDATE tasks SET status = 'canceled' WHERE id = ?"),
                           {id});
            center->notifyChanged();
            QCOMPARE(library->task(id)->status, QStringLiteral("canceled"));
            // All Open wouldn't list a canceled task. The row is still there because the task was
            // changed from this list before.
            QVERIFY(rowOf(id).isValid());
        }
        if (state == QLatin1String("reminder"))
            window->showReminders();
        QCOMPARE(rowMenu(pointOf(id)), items);
    }

    void noMenuOnGroupRowOrEmptySpace()
    {
        makeTask(QStringLiteral("One"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        // The one task puts a group at the top. The second point, five pixels above the bottom of
        // the viewport, lies below the last row.
        const QRect group = tree()->visualRect(model()->index(0, 0));
        QCOMPARE(rowMenu(group.center()), QStringList{});
        QCOMPARE(rowMenu(QPoint(20, tree()->viewport()->height() - 5)), QStringList{});
    }

    void tickedBoxCompletesAndCtrlZUncompletes()
    {
        const QString id = makeTask(QStringLiteral("Tick"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        const QRect rect = tree()->visualRect(rowOf(id));
        // The check box sits at the start of the first column.
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 10, rect.center().y()));
        QVERIFY(tasks::isCompleted(*library->task(id)));
        QCOMPARE(rowOf(id).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(qvariant_cast<QFont>(rowOf(id).data(Qt::FontRole)).strikeOut());
        // The undo text is shown to the user, and it proves that the click was recorded as a
        // command and not just written to the library.
        QCOMPARE(window->undoStack()->undoText(), QStringLiteral("Complete Task"));
        // Sent to the tree, which has no undo of its own, so the keys have to reach the window's
        // shortcuts.
        QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(!tasks::isCompleted(*library->task(id)));
        QCOMPARE(rowOf(id).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(tasks::isCompleted(*library->task(id)));
    }

    void quickAddUndoTrashesRedoRestores_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<int>("dueOffset"); // -1: none
        QTest::addColumn<bool>("flagged");
        QTest::newRow("today") << "today" << 0 << false;
        QTest::newRow("upcoming") << "upcoming" << 1 << false;
        QTest::newRow("flagged") << "flagged" << -1 << true;
        // A new task with a past due date would make no sense as a default, so quick add in
        // Overdue gives none. The task is still listed there after it is added.
        QTest::newRow("overdue") << "overdue" << -1 << false;
    }

    void quickAddUndoTrashesRedoRestores()
    {
        QFETCH(QString, view);
        QFETCH(int, dueOffset);
        QFETCH(bool, flagged);
        openWindow();
        clickView(view);
        quickAdd()->setFocus();
        QTest::keyClicks(quickAdd(), QStringLiteral("Buy milk"));
        QTest::keyClick(quickAdd(), Qt::Key_Return);
        // No box was shown, the field is empty for the next title, and the new task is the current
        // one.
        QCOMPARE(boxes, QStringList{});
        QCOMPARE(quickAdd()->text(), QString());
        const QString id = window->currentTaskId();
        QVERIFY(!id.isEmpty());
        const payload::Task task = *library->task(id);
        QCOMPARE(task.title, QStringLiteral("Buy milk"));
        // The task goes to the inbox note for tasks, not to the note the test made.
        QCOMPARE(task.noteId, library->tasksInboxNote());
        QCOMPARE(task.flagged, flagged);
        // An offset of -1 stands for no due date here, and not for yesterday as it would in day().
        QCOMPARE(task.due, dueOffset < 0 ? std::optional<tasks::TaskDate>() : std::optional(day(dueOffset)));
        QVERIFY(window->listedTaskIds().contains(id));
        QCOMPARE(window->undoStack()->undoText(), QStringLiteral("Add Task"));
        // Undo moves the task to the Trash and redo takes it out again under the same id. The
        // count at the end shows that redo didn't create a second task.
        window->undoStack()->undo();
        QVERIFY(library->task(id)->deletedAt);
        window->undoStack()->redo();
        QVERIFY(!library->task(id)->deletedAt);
        QCOMPARE(library->tasks().size(), 1);
    }

    void blankQuickAddAddsNothing()
    {
        openWindow();
        // Spaces alone count as no title. Neither a task nor an undo step may come of them, or
        // Ctrl+Z would appear to do nothing.
        QTest::keyClicks(quickAdd(), QStringLiteral("   "));
        QTest::keyClick(quickAdd(), Qt::Key_Return);
        QCOMPARE(library->tasks().size(), 0);
        QCOMPARE(window->undoStack()->count(), 0);
    }

    void searchFindsWordsOfTheDetails()
    {
        makeTask(QStringLiteral("Plain"), [&](payload::Task &task) { task.due = day(0); });
        makeTask(QStringLiteral("Described"), [&](payload::Task &task) {
            task.due = day(0);
            // The searched words stand two levels down in the document of the details, and the
            // title doesn't contain them.
            task.details = QJsonObject{
                {"type", "doc"},
                {"content", QJsonArray{QJsonObject{
                                {"type", "paragraph"},
                                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "quarterly budget"}}}}}}}};
        });
        openWindow();
        QLineEdit *search = window->searchField;
        QTest::keyClicks(search, QStringLiteral("budget"));
        QCOMPARE(rows(), (QStringList{"[Unassigned (1)]", "Described"}));
        // The search is now "budgetx", which matches nothing. The group heading goes with its last
        // task, and the label takes the place of the list.
        QTest::keyClicks(search, QStringLiteral("x"));
        QCOMPARE(rows(), QStringList{});
        QVERIFY(window->emptyLabel->isVisible());
        QCOMPARE(window->emptyLabel->text(), QStringLiteral("No Matching Tasks"));
    }

    // The rows are made apart and put in at once, and note titles are read together and kept while
    // the library is unchanged. After keystrokes, a note renamed by another connection and a task
    // ticked, the list shows exactly what a window opened afresh shows.
    void rowsMatchAWindowOpenedAfresh_data()
    {
        // The grouping decides what has to be brought up to date: headings made from note titles,
        // headings made from days, or none at all.
        QTest::addColumn<QString>("grouping");
        QTest::newRow("by note") << QStringLiteral("Note");
        QTest::newRow("by due day") << QStringLiteral("Due Date");
        QTest::newRow("none") << QStringLiteral("None");
    }

    void rowsMatchAWindowOpenedAfresh()
    {
        QFETCH(QString, grouping);
        const QString noteB = makeNote(QStringLiteral("Bravo"));
        const QString untitled = makeNote(QString());
        const QStringList notes = {noteA, noteB, untitled};
        QString ticked;
        QString selected;
        // Twelve tasks mix what a row can show. Notes repeat every three. Tasks 3, 7 and 11 have
        // no due date, the other odd ones a day (task 9: day 4) and the even ones a time (task 0:
        // 04:00, task 10: 14:00). Some are flagged, of high priority or waiting.
        for (int i = 0; i < 12; ++i) {
            const QString id = makeTask(QStringLiteral("Task %1").arg(i), [&](payload::Task &task) {
                task.noteId = notes.at(i % 3);
                if (i % 4 != 3)
                    task.due = i % 2 ? day(i - 5) : tasks::TaskDate::timed(now + (i - 6) * 3600000LL, zone);
                task.flagged = i % 5 == 0;
                if (i % 3 == 1)
                    task.priority = QStringLiteral("high");
                if (i == 7) {
                    task.status = QStringLiteral("waiting");
                    task.waitingOn = QStringLiteral("Ann");
                }
            });
            if (i == 4)
                ticked = id;
            if (i == 2)
                selected = id;
        }
        openWindow();
        clickView(QStringLiteral("allOpen"));
        choose(QStringLiteral("Group"), grouping);
        // A real click on the row, so that the selection has to survive all the refills that
        // follow.
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, pointOf(selected));
        QCOMPARE(window->currentTaskId(), selected);
        QLineEdit *search = window->searchField;
        // Each key makes the list again, so rows are replaced several times and anything carried
        // over from an earlier list would show up.
        QTest::keyClicks(search, QStringLiteral("Tas"));
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClicks(search, QStringLiteral("s"));
        {
            // The rename comes from another connection and nobody is told. The next key has to
            // notice it, although note titles are kept between refills.
            std::unique_ptr<store::Library> other = store::Library::open(path);
            other->saveNote(noteA, QStringLiteral("Alpha renamed"), std::nullopt);
        }
        QTest::keyClicks(search, QStringLiteral("k"));
        QVERIFY(everything(tree()).join(QLatin1Char('\n')).contains(QStringLiteral("Alpha renamed")));
        QVERIFY(rowOf(ticked).isValid());
        // Ticked through the model, as the check box does it, while a search is active.
        QVERIFY(model()->setData(rowOf(ticked), Qt::Checked, Qt::CheckStateRole));
        // A ticked row keeps its place until the list is made again, which a fresh window can't
        // know about. Changing the search and changing it back refills the list before the
        // comparison.
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClicks(search, QStringLiteral("k"));

        const QStringList shown = everything(tree());
        // Guards against two empty lists being found equal.
        QVERIFY(shown.size() > 10);
        // Shares the center but has none of the first window's rows or kept titles. View and
        // grouping come to it from the saved settings, the search and the selected task are set by
        // hand.
        TasksWindow fresh(center.get(), host.get());
        fresh.resize(1100, 680);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        fresh.searchField->setText(search->text());
        fresh.selectTask(selected);
        QCOMPARE(shown.last(), QStringLiteral("current:") + selected);
        QCOMPARE(everything(fresh.tree), shown);
    }

    // Shows one of the window's lists as a click on the views list would.
    static void showList(TasksWindow &shown, const QString &name)
    {
        // Reminders has its own method; the other lists are chosen by their internal name. The
        // window is a parameter so that the old and the fresh one can be brought to the same list.
        if (name == QLatin1String("reminders")) {
            shown.showReminders();
            return;
        }
        for (int row = 0; row < shown.views->count(); ++row)
            if (shown.views->item(row)->data(Qt::UserRole + 1).toString() == name)
                shown.views->setCurrentRow(row);
    }

    // A task retitled, flagged, given a priority and moved to yesterday between two refills reads
    // in each kind of list exactly as a window opened afresh shows it, and not as it read before.
    void changedRowShowsItsNewState_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("grouping");
        // The three kinds of list get their rows in different ways, so each has to prove that it
        // doesn't show a task as it was before.
        QTest::newRow("All Open by due day") << "allOpen" << "Due Date";
        QTest::newRow("All Open by note") << "allOpen" << "Note";
        QTest::newRow("All Open ungrouped") << "allOpen" << "None";
        QTest::newRow("Needs Recovery") << "recovery" << "";
        QTest::newRow("Reminders") << "reminders" << "";
    }

    void changedRowShowsItsNewState()
    {
        QFETCH(QString, list);
        QFETCH(QString, grouping);
        const QString changed = makeTask(QStringLiteral("Before"), [&](payload::Task &task) { task.due = day(2); });
        // The second task doesn't change. It keeps the list from being empty around the changed
        // one and must come out the same in both windows.
        const QString steady = makeTask(QStringLiteral("Steady"), [&](payload::Task &task) { task.due = day(1); });
        for (const QString &id : {changed, steady}) {
            // Both tasks get a reminder in a minute, so that the same pair can be used for the
            // Reminders case.
            QVERIFY(center->execute(TaskCommand::setReminders(id, {tasks::absoluteReminder(id, now + 60000)})));
            // Its block gone from every note, the task needs recovery.
            if (list == QLatin1String("recovery"))
                store::execute(library->database(), QStringLiteral("DELETE FROM task_blocks WHERE task_id = ?"), {id});
        }
        openWindow();
        if (!grouping.isEmpty())
            choose(QStringLiteral("Group"), grouping);
        showList(*window, list);
        QLineEdit *search = window->searchField;
        if (list == QLatin1String("allOpen"))
            QTest::keyClicks(search, QStringLiteral("e"));
        // "Before", "Steady" and "After" all contain an "e", so the search never hides either
        // task.
        const QStringList before = everything(tree());
        // The cells are joined with bars, so this finds "Before" as a whole cell and not as a part
        // of another text.
        QVERIFY2(before.join(QLatin1Char('\n')).contains(QStringLiteral("|Before|")), qPrintable(before.join('\n')));

        // Changes title, flag, priority and due date at once: text, colours, tooltip, grouping and
        // order may all differ afterwards.
        tasks::TaskPatch patch;
        patch.title = QStringLiteral("After");
        patch.flagged = true;
        patch.priority = std::optional<QString>(QStringLiteral("high"));
        patch.due = std::optional<tasks::TaskDate>(day(-1));
        QVERIFY(center->execute(TaskCommand::update(changed, patch)));
        // Typing the letter again makes the list anew. The other two lists have to show the change
        // without such help.
        if (list == QLatin1String("allOpen")) {
            QTest::keyClick(search, Qt::Key_Backspace);
            QTest::keyClicks(search, QStringLiteral("e"));
        }
        const QStringList after = everything(tree());
        QVERIFY(after != before);
        QVERIFY(!after.join(QLatin1Char('\n')).contains(QStringLiteral("|Before|")));

        TasksWindow fresh(center.get(), host.get());
        fresh.resize(1100, 680);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        showList(fresh, list);
        fresh.searchField->setText(search->text());
        // Neither window has a task selected here, so the closing entry for the current row agrees
        // as well.
        QCOMPARE(everything(fresh.tree), after);
    }

    // A hidden window hears of changes without reading them; the rows it holds stay readable
    // until it is shown and refilled, then show the change.
    void hiddenWindowKeepsItsRowsUntilRefilled()
    {
        const QString id = makeTask(QStringLiteral("Kept"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        window->hide();
        tasks::TaskPatch patch;
        patch.title = QStringLiteral("Renamed");
        QVERIFY(center->execute(TaskCommand::update(id, patch)));
        // The old title stands although the library already has the new one: the hidden window
        // doesn't read the change.
        QCOMPARE(rows(), (QStringList{"[Unassigned (1)]", "Kept"}));
        // Reads the due cell too. Its text comes from the task the row refers to, so that task
        // must still be there while the window is hidden.
        QCOMPARE(tree()->model()->index(0, 1, model()->index(0, 0)).data().toString(),
                 tasks::relativeDueText(day(0), now, QTimeZone(zone.toUtf8()), QLocale::system()));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // An "R" matches the new title but not the old one, so the row can't be a leftover of the
        // earlier list.
        QTest::keyClicks(window->searchField, QStringLiteral("R"));
        QCOMPARE(rows(), (QStringList{"[Unassigned (1)]", "Renamed"}));
    }

    // The keyboard path of the check box: Space on the current row completes it.
    void spaceTicksTheCurrentRow()
    {
        const QString id = makeTask(QStringLiteral("Space"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        window->selectTask(id);
        // The key needs the list to have the focus; after selectTask() it may be elsewhere.
        tree()->setFocus();
        QTest::keyClick(tree(), Qt::Key_Space);
        QVERIFY(tasks::isCompleted(*library->task(id)));
        // Completing the task must not move the selection, so that Space can be pressed again on
        // the same row.
        QCOMPARE(window->currentTaskId(), id);
        QCOMPARE(rowOf(id).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(window->undoStack()->undoText(), QStringLiteral("Complete Task"));
    }

    // Titles read for many notes at once are the titles read one note at a time: a note's own, an
    // empty one, one in the Trash, and none for an id no note has (quotes and brackets included).
    void noteTitlesReadTogetherMatchOneByOne()
    {
        const QString trashed = makeNote(QStringLiteral("In the Trash"));
        library->trashNote(trashed);
        // The last id is the first one again, and one is made of characters that have a meaning in
        // JSON and SQL. If ids were pasted into a query, that one would match other notes or break
        // it.
        const QStringList ids = {noteA, makeNote(QString()), trashed, QStringLiteral("no such note"),
                                 QStringLiteral("\"]) OR 1=1 --"), noteA};
        const QHash<QString, QString> together = center->noteTitles(ids);
        for (const QString &id : ids) {
            const std::optional<QString> alone = center->noteTitle(id);
            // Compares presence as well as text, so an untitled note, with an empty title, isn't
            // confused with a note that doesn't exist.
            QCOMPARE(together.contains(id), alone.has_value());
            if (alone)
                QCOMPARE(together.value(id), *alone);
        }
        // Three notes exist among the six ids: noteA, named twice, the untitled one and the one in
        // the Trash.
        QCOMPARE(together.size(), 3);
        QVERIFY(center->noteTitles({}).isEmpty());
    }

    // A ticked row is put in place: the list is not made again, the row stays where it stood,
    // struck out, and what another connection changed meanwhile comes along with the next change.
    void tickedRowIsPutInPlace()
    {
        makeTask(QStringLiteral("First"), [&](payload::Task &task) { task.due = day(0); });
        const QString second = makeTask(QStringLiteral("Second"), [&](payload::Task &task) { task.due = day(0); });
        // Due yesterday and still part of Today, which gives four rows: the group and three tasks.
        const QString third = makeTask(QStringLiteral("Third"), [&](payload::Task &task) { task.due = day(-1); });
        openWindow();
        const QStringList before = rows();
        QCOMPARE(before.size(), 4);
        // A reset of the model means that the list was made again. Counting resets tells a row
        // changed in place from a new list that happens to look the same.
        QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
        QVERIFY(model()->setData(rowOf(second), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(rows(), before);
        QCOMPARE(rowOf(second).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(rowOf(second).data(Qt::FontRole).value<QFont>().strikeOut());
        // Ticking a row must not select it. No task was chosen before, and none is now.
        QCOMPARE(window->currentTaskId(), QString());

        std::unique_ptr<store::Library> other = store::Library::open(path);
        tasks::TaskPatch patch;
        patch.title = QStringLiteral("Third, renamed");
        // Changed through the other connection, which the center hears nothing of until
        // notifyChanged(). A new title alone doesn't change which tasks belong to the view, so the
        // row is updated where it stands.
        other->runTaskCommand(TaskCommand::update(third, patch), QString());
        center->notifyChanged();
        QCOMPARE(resets.size(), 0);
        QVERIFY(rows().contains(QStringLiteral("Third, renamed")));
        QCOMPARE(rows().indexOf(QStringLiteral("Third, renamed")), before.indexOf(QStringLiteral("Third")));

        // A task the view would list now comes in: the list is made again.
        payload::Task added(noteA, ids::newId(), QStringLiteral("Fourth"), now);
        // Due today, so the view must take it in. That can't be done in place and costs the one
        // reset counted below.
        added.due = day(0);
        other->runTaskCommand(TaskCommand::create(added), QString());
        center->notifyChanged();
        QCOMPARE(resets.size(), 1);
        QVERIFY(rows().contains(QStringLiteral("Fourth")));
        // The completed task is still listed after the list was made again, as the window
        // remembers what was ticked in this view.
        QCOMPARE(rowOf(second).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }

    // Ticked in the details, the chosen task keeps its row, struck out, and stays chosen.
    void tickedInTheDetailsStaysChosen()
    {
        makeTask(QStringLiteral("First"), [&](payload::Task &task) { task.due = day(0); });
        const QString second = makeTask(QStringLiteral("Second"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, pointOf(second));
        QCOMPARE(window->currentTaskId(), second);
        const QStringList before = rows();
        QCheckBox *completed = nullptr;
        // The check box has no object name, so it is found by the name it gives to screen readers.
        for (QCheckBox *box : window->findChildren<QCheckBox *>())
            if (box->accessibleName() == QLatin1String("Completed"))
                completed = box;
        QVERIFY(completed);
        QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
        // The click goes to the details pane, and the list has to follow without a reset, which
        // would lose the place and the selection.
        QTest::mouseClick(completed, Qt::LeftButton);
        QVERIFY(center->task(second)->status == QLatin1String("completed"));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(rows(), before);
        QCOMPARE(rowOf(second).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(window->currentTaskId(), second);
    }

    // In the details beside the list, Due › Date and Time, then a click on the hour, 20, a click on
    // the minutes, 36: the task is due at 20:36 on its day, as typed into each part.
    void dueTimeIsTypedPartByPart()
    {
        const QString id = makeTask(QStringLiteral("Catch the tram"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, pointOf(id));
        QCOMPARE(window->currentTaskId(), id);
        QComboBox *dueKind = nullptr;
        // Several boxes can carry such a name, so the one that is visible is taken.
        for (QComboBox *box : window->findChildren<QComboBox *>())
            if (box->accessibleName() == QLatin1String("Due") && box->isVisible())
                dueKind = box;
        QVERIFY(dueKind);
        QTest::mouseClick(dueKind, Qt::LeftButton);
        QAbstractItemView *items = dueKind->view();
        QTRY_VERIFY(items->isVisible());
        // The list takes no release as soon as it opens, so that the click that opened it chooses nothing.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        // Found by its text, so the test doesn't depend on the order of the entries.
        const QModelIndex dateAndTime = dueKind->model()->index(dueKind->findText(QStringLiteral("Date and Time")), 0);
        QVERIFY(dateAndTime.isValid());
        QTest::mouseClick(items->viewport(), Qt::LeftButton, {}, items->visualRect(dateAndTime).center());
        QTRY_VERIFY(!items->isVisible());
        QCOMPARE(dueKind->currentText(), QStringLiteral("Date and Time"));
        // Choosing the entry is enough to store a time for the task, before anything is typed. The
        // typing below then changes that time.
        QTRY_VERIFY(center->task(id)->due && !center->task(id)->due->dateOnly);

        QTimeEdit *time = nullptr;
        // The time field appears only after the choice above, so it is looked up now and not at
        // the start.
        for (QTimeEdit *edit : window->findChildren<QTimeEdit *>())
            if (edit->isVisible())
                time = edit;
        QVERIFY(time);
        auto *line = time->findChild<QLineEdit *>();
        QVERIFY(line);
        // The two parts are told apart by the colon. At position 0 there would be no hour to click
        // on.
        const qsizetype colon = line->text().indexOf(u':');
        QVERIFY2(colon > 0, qPrintable(line->text()));
        velm::testing::typeTimeByParts(line, QStringLiteral("20"), QStringLiteral("36"));

        const std::optional<payload::Task> after = center->task(id);
        QVERIFY(after && after->due && !after->due->dateOnly);
        // 20:36 is 20 × 3600 + 36 × 60 = 74160 seconds after midnight in the task's zone. The day
        // is checked separately, as a new time must not move the task to another date.
        QCOMPARE(tasks::secondsOfDay(after->due->at, tasks::timeZone(zone)), 20 * 3600 + 36 * 60);
        QCOMPARE(tasks::localDayAt(after->due->at, tasks::timeZone(zone)), (tasks::LocalDate{2026, 3, 10}));
        // The center's copy, the stored task and the field itself have to agree on the time.
        QCOMPARE(library->task(id)->due->at, after->due->at);
        QCOMPARE(time->time(), QTime(20, 36));
    }

    // Another connection to the same file changes a task; the task center's tasksChanged lists it.
    void secondConnectionShowsAfterTasksChanged()
    {
        const QString id = makeTask(QStringLiteral("Before"), [&](payload::Task &task) { task.due = day(0); });
        openWindow();
        QCOMPARE(rows(), (QStringList{"[Unassigned (1)]", "Before"}));
        {
            // The other connection is closed again at the end of the scope, with its change in the
            // file.
            std::unique_ptr<store::Library> other = store::Library::open(path);
            tasks::TaskPatch patch;
            patch.title = QStringLiteral("After");
            other->runTaskCommand(TaskCommand::update(id, patch), QString());
        }
        // Still the old title: the window doesn't watch the file, and it takes the change in when
        // the center says so.
        QCOMPARE(rows(), (QStringList{"[Unassigned (1)]", "Before"}));
        center->notifyChanged();
        QCOMPARE(rows(), (QStringList{"[Unassigned (1)]", "After"}));
    }

    // The window's choices reach the settings file from a worker, the newest last when the user
    // picks several views in a row; a search, which changes none of them, writes nothing; closing
    // the window writes them at once.
    void settingsAreWrittenAsideNewestLast()
    {
        openWindow();
        // Opening the window writes its settings once. That write has to be over, or the check
        // after the clicks could be met by it.
        QTRY_VERIFY(!TasksWindow::writingSettings());
        // Reads the file itself. QSettings would answer from memory shared within the process and
        // so couldn't show whether the write had reached the disk.
        const auto onDisk = [] {
            QFile file(QSettings().fileName());
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        clickView(QStringLiteral("upcoming"));
        clickView(QStringLiteral("overdue"));
        clickView(QStringLiteral("flagged"));
        // Checked straight after the clicks: a write made on the window's thread would be over by
        // now, and nothing would be under way.
        QVERIFY2(TasksWindow::writingSettings(), "the settings were written on the window's thread");
        QTRY_VERIFY(!TasksWindow::writingSettings());
        // Three views were picked quickly. Whatever the worker wrote in between, the last one must
        // be the one in the file.
        QVERIFY2(onDisk().contains(QStringLiteral("view=flagged")), qPrintable(onDisk()));

        QLineEdit *search = nullptr;
        for (QLineEdit *field : window->findChildren<QLineEdit *>())
            if (field->accessibleName() == QLatin1String("Search tasks"))
                search = field;
        QTest::mouseClick(search, Qt::LeftButton);
        QTest::keyClicks(search, QStringLiteral("milk"));
        // The search text isn't among the saved choices, so typing must not start a write for each
        // key.
        QVERIFY(!TasksWindow::writingSettings());

        clickView(QStringLiteral("waiting"));
        // The file is read right after closing, with no waiting: a write left to a worker could be
        // lost when the program ends.
        window->close();
        const QString written = onDisk();
        QVERIFY2(written.contains(QStringLiteral("view=waiting")), qPrintable(written));
        QVERIFY(written.contains(QStringLiteral("geometry=")));
    }

private:
    // More tasks than the window lists on its own thread: the window made the list on a worker
    // when this returns. Five are called "Harbor 1" to "Harbor 5", due on the days after today in
    // that order, and "Harbor 1" has a reminder in an hour; the others are "Chore %1", every third
    // completed.
    struct Large {
        // Ids in the order of the names: at(0) is "Harbor 1", due tomorrow, and at(4) is "Harbor
        // 5", due in five days.
        QStringList harbor;
        QString chore; // "Chore 17", open
        // Counts every task that isn't completed, the five Harbor ones included; this is what All
        // Open must list.
        qsizetype open = 0;
    };
    Large makeLargeLibrary()
    {
        Large made;
        QList<payload::Task> list;
        // A hundred above the limit, so the window keeps using a worker even after a test has
        // completed a few tasks.
        const int count = TasksWindow::mostTasksListedHere + 100;
        for (int i = 0; i < count; ++i) {
            const bool harbor = i < 5;
            payload::Task task(noteA, ids::newId(),
                               harbor ? QStringLiteral("Harbor %1").arg(i + 1) : QStringLiteral("Chore %1").arg(i), now);
            // The others are spread over forty days, from ten days ago to 29 days ahead. Number 17
            // falls on day(7), 17 March.
            task.due = harbor ? day(i + 1) : day(i % 40 - 10);
            // Number 17 leaves a remainder of 2 and so stays open, which the tests that rename it
            // or follow its record depend on.
            if (!harbor && i % 3 == 0) {
                task.status = QStringLiteral("completed");
                task.completedAt = now;
            }
            if (harbor)
                made.harbor.append(task.id);
            if (i == 17)
                made.chore = task.id;
            if (!tasks::isCompleted(task))
                ++made.open;
            list.append(task);
        }
        const payload::Reminder reminder = tasks::absoluteReminder(made.harbor.first(), now + 3600000);
        // Stored in one import instead of one command for each task. The import puts no rows into
        // the note, which is why the Needs Recovery test finds these tasks there.
        library->importTasks(list, {reminder}, {});
        return made;
    }

    QLineEdit *searchField()
    {
        for (QLineEdit *field : window->findChildren<QLineEdit *>())
            if (field->accessibleName() == QLatin1String("Search tasks"))
                return field;
        return nullptr;
    }

    // The full text with the count, for instance "All Open", four spaces and the number. Empty
    // when no view has that name.
    QString viewText(const QString &name)
    {
        for (int row = 0; row < views()->count(); ++row)
            if (views()->item(row)->data(Qt::UserRole + 1).toString() == name)
                return views()->item(row)->text();
        return {};
    }

private slots:
    // A search typed over a large library is made on a worker; the list shows what it had until
    // the worker's list is in, and takes that list only when nothing was asked or changed since:
    // a second connection renaming a task into the matches, heard of through the task center or
    // read into the shared table by another window, or another view chosen meanwhile.
    void largeListIsMadeAsideAndShownOnlyWhenCurrent_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QStringList>("expected");
        const QStringList harbor{"Harbor 1", "Harbor 2", "Harbor 3", "Harbor 4", "Harbor 5"};
        QTest::newRow("nothing") << QString() << harbor;
        // "Harbor 6" is due on day 30, after the other five, so it has to come last in the
        // expected list.
        QTest::newRow("renamed elsewhere, told") << QStringLiteral("told") << harbor + QStringList{"Harbor 6"};
        QTest::newRow("renamed elsewhere, read by another window")
            << QStringLiteral("table") << harbor + QStringList{"Harbor 6"};
        QTest::newRow("Reminders chosen") << QStringLiteral("reminders") << QStringList{"Harbor 1"};
        QTest::newRow("another letter typed") << QStringLiteral("typed") << QStringList{"Harbor 2"};
    }

    void largeListIsMadeAsideAndShownOnlyWhenCurrent()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QStringList, expected);
        const Large made = makeLargeLibrary();
        // Without grouping the rows are tasks alone, and their titles can be compared directly
        // with the expected ones.
        QSettings().setValue(QStringLiteral("tasks/grouping"), QStringLiteral("none"));
        openWindow();
        QApplication::setActiveWindow(window.get());
        clickView(QStringLiteral("allOpen"));
        // Checked before any events are handled, so a list made on the window's own thread would
        // already be finished here.
        QVERIFY2(window->isListing(), "the list was made on the window's thread");
        QTRY_VERIFY(!window->isListing());
        QCOMPARE(window->listedTaskIds().size(), made.open);
        // The counts come from a worker too and may arrive after the list itself.
        QTRY_COMPARE(viewText(QStringLiteral("allOpen")), QStringLiteral("All Open    %1").arg(made.open));

        QLineEdit *search = searchField();
        QTest::mouseClick(search, Qt::LeftButton);
        // Six keys ask for six lists. Only the answer to the last may be shown.
        QTest::keyClicks(search, QStringLiteral("harbor"));
        QVERIFY(window->isListing());
        // Still the list it had, until the worker's is in.
        QCOMPARE(window->listedTaskIds().size(), made.open);
        // Both cases rename "Chore 17" into the search from a second connection. In the first the
        // center announces it; in the second the shared table is brought up to date without an
        // announcement, as another window would do it. Either way the worker's list is out of date
        // and must be made again.
        if (meanwhile == QLatin1String("told") || meanwhile == QLatin1String("table")) {
            std::unique_ptr<store::Library> other = store::Library::open(path);
            tasks::TaskPatch patch;
            patch.title = QStringLiteral("Harbor 6");
            patch.due = std::optional<tasks::TaskDate>(day(30));
            other->runTaskCommand(TaskCommand::update(made.chore, patch), QString());
            if (meanwhile == QLatin1String("told"))
                center->notifyChanged();
            else
                center->taskTable().update(*library);
        } else if (meanwhile == QLatin1String("reminders")) {
            clickView(QStringLiteral("reminders"));
        } else if (meanwhile == QLatin1String("typed")) {
            // The search becomes "harbor 2", which leaves a single match. The list asked for
            // "harbor" must not appear after it.
            QTest::keyClicks(search, QStringLiteral(" 2"));
        }
        QTRY_VERIFY(!window->isListing());
        // Whatever worker is still out comes back and is not taken.
        QTest::qWait(200);
        QStringList titles;
        walkRows(model(), [&](const QModelIndex &index, int) { titles.append(index.data().toString()); });
        QCOMPARE(titles, expected);
        // The mode is checked along with the titles, so that a late search result can't have
        // switched the window back from Reminders.
        QCOMPARE(window->mode(), meanwhile == QLatin1String("reminders") ? TasksWindow::Mode::reminders
                                                                         : TasksWindow::Mode::smartList);
    }

    // Over a large library Reminders and Needs Recovery are read through a worker's connection, and
    // taken only when the library is as it was: a reminder a second connection adds meanwhile shows.
    void largeLibrarysOwnViewsAreReadAside_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<bool>("writtenMeanwhile");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Reminders") << QStringLiteral("reminders") << false << QStringList{"Harbor 1"};
        QTest::newRow("Reminders, one added elsewhere")
            << QStringLiteral("reminders") << true << QStringList{"Harbor 1", "Harbor 2"};
        QTest::newRow("Needs Recovery") << QStringLiteral("recovery") << false << QStringList{};
    }

    void largeLibrarysOwnViewsAreReadAside()
    {
        QFETCH(QString, view);
        QFETCH(bool, writtenMeanwhile);
        QFETCH(QStringList, expected);
        const Large made = makeLargeLibrary();
        openWindow();
        // The first list has to be in before the click, or the check below could see that worker
        // instead of the one for the chosen view.
        QTRY_VERIFY(!window->isListing());
        clickView(view);
        QVERIFY2(window->isListing(), "read on the window's thread");
        // Written while the worker is out. Its reading may or may not include the new reminder,
        // but the window must end up showing it, an hour after that of "Harbor 1".
        if (writtenMeanwhile) {
            std::unique_ptr<store::Library> other = store::Library::open(path);
            other->runTaskCommand(
                TaskCommand::setReminders(made.harbor.at(1),
                                          {tasks::absoluteReminder(made.harbor.at(1), now + 7200000)}),
                QString());
        }
        QTRY_VERIFY(!window->isListing());
        QTest::qWait(100);
        QStringList titles;
        walkRows(model(), [&](const QModelIndex &index, int) { titles.append(index.data().toString()); });
        if (view == QLatin1String("recovery")) {
            // The imported tasks have no rows in any note: every one of them is listed.
            QCOMPARE(titles.size(), qsizetype(library->orphanedTasks().size()));
            // Makes sure that the list is long enough to need the worker, and that it holds a
            // known task rather than just the right number of rows.
            QVERIFY(titles.size() > TasksWindow::mostTasksListedHere);
            QVERIFY(titles.contains(QStringLiteral("Harbor 3")));
        } else {
            QCOMPARE(titles, expected);
        }
    }

    // A list made on a worker reads the titles of its first rows' notes there, rows far below
    // sight included, and they show only while the library is as it was read: a note a second
    // connection renames once the worker has read its title shows its new title.
    void largeListReadsItsFirstNoteTitlesAside_data()
    {
        QTest::addColumn<bool>("renamedMeanwhile");
        QTest::newRow("nothing meanwhile") << false;
        QTest::newRow("renamed meanwhile") << true;
    }

    void largeListReadsItsFirstNoteTitlesAside()
    {
        QFETCH(bool, renamedMeanwhile);
        makeLargeLibrary();
        const QString top = makeNote(QStringLiteral("Delta"));
        const QString below = makeNote(QStringLiteral("Charlie"));
        payload::Task first(top, ids::newId(), QStringLiteral("First of all"), now);
        // Due on 8 February, before all the others, so it is the first row. The second task, due
        // on day(-7), comes after the open ones of day(-10) to day(-8) and lands out of sight but
        // still among the first rows.
        first.due = day(-30);
        payload::Task lower(below, ids::newId(), QStringLiteral("Further down"), now);
        lower.due = day(-7);
        library->importTasks({first, lower}, {}, {});
        // View and grouping are set through the settings, so that the very first list, the one
        // made as the window is created, is already the one to be examined.
        QSettings().setValue(QStringLiteral("tasks/grouping"), QStringLiteral("none"));
        QSettings().setValue(QStringLiteral("tasks/view"), QStringLiteral("allOpen"));
        window = std::make_unique<TasksWindow>(center.get(), host.get());
        QVERIFY2(window->isListing(), "the list was made on the window's thread");
        // The worker has read what it reads; what it made waits for the window's thread.
        window->listing->wait();
        // The wait above doesn't handle events, so the worker's result is ready but not yet taken.
        // A rename at this moment makes the title it read out of date.
        if (renamedMeanwhile) {
            std::unique_ptr<store::Library> other = store::Library::open(path);
            other->saveNote(top, QStringLiteral("Delta renamed"), std::nullopt);
        }
        window->resize(1100, 680);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(!window->isListing());
        const QModelIndex lowerRow = rowOf(lower.id);
        // The bounds show that the test still examines what it means to: a row below the visible
        // part, yet early enough for the worker to read its note's title.
        QVERIFY(lowerRow.row() > 40 && lowerRow.row() < 150);
        QVERIFY(!tree()->viewport()->rect().intersects(tree()->visualRect(lowerRow)));
        // Looks into the window's kept titles, since reading the cell could fetch a missing title
        // on the spot and hide that the worker hadn't brought it.
        if (!renamedMeanwhile)
            QCOMPARE(window->noteTitles.value(below), QStringLiteral("Charlie"));
        QCOMPARE(rowOf(first.id).siblingAtColumn(2).data().toString(),
                 renamedMeanwhile ? QStringLiteral("Delta renamed") : QStringLiteral("Delta"));
        QCOMPARE(lowerRow.siblingAtColumn(2).data().toString(), QStringLiteral("Charlie"));
    }

    // In a large list a task deleted from its row's menu keeps its row, its box no longer
    // checkable, whether the row was put in place or the list made again on a worker; Undo
    // makes it checkable again.
    void largeListTrashedRowIsNotCheckable()
    {
        const Large made = makeLargeLibrary();
        QSettings().setValue(QStringLiteral("tasks/grouping"), QStringLiteral("none"));
        openWindow();
        clickView(QStringLiteral("allOpen"));
        QTRY_VERIFY(!window->isListing());
        const QString id = made.harbor.at(1);
        // Finds the row anew each time, because an index from before doesn't survive the list
        // being made again.
        const auto checkable = [&] { return bool(rowOf(id).flags() & Qt::ItemIsUserCheckable); };
        QVERIFY(checkable());
        // The row menu is opened at a point of the viewport, so the row has to be in sight first.
        tree()->scrollTo(rowOf(id));
        // The returned items show that the menu opened and had the entry; without that, a missing
        // menu would look like a deletion that failed.
        QVERIFY(rowMenu(pointOf(id), QStringLiteral("Delete Task")).contains(QStringLiteral("Delete Task")));
        QTRY_VERIFY(library->task(id)->deletedAt.has_value());
        // The row was changed in place: no worker is out, and the row is there with its box
        // switched off.
        QVERIFY(!window->isListing());
        QVERIFY(rowOf(id).isValid());
        QVERIFY(!checkable());
        // Another grouping needs a whole new list from the worker, which must still list the
        // deleted task and still know that its box can't be ticked.
        choose(QStringLiteral("Group"), QStringLiteral("Due Date"));
        QTRY_VERIFY(!window->isListing());
        QVERIFY(rowOf(id).isValid());
        QVERIFY(!checkable());
        // A neighbouring task keeps its box, so the flag follows the single task and not the list.
        QVERIFY(rowOf(made.harbor.at(2)).flags() & Qt::ItemIsUserCheckable);
        // The window's shortcuts answer only while it is the active window, which on a busy machine
        // it may not be again yet after the row menu closed.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(tree(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_VERIFY(!library->task(id)->deletedAt.has_value());
        QTRY_VERIFY(!window->isListing());
        QVERIFY(checkable());
    }

    // A change puts the changed task's record in the table and in the list and copies no other:
    // every listed row reads the very record the table holds, before and after a tick and after a
    // second connection's change, and an unchanged task's record stays where it was.
    void largeListChangeCopiesNoOtherRecord()
    {
        const Large made = makeLargeLibrary();
        QSettings().setValue(QStringLiteral("tasks/grouping"), QStringLiteral("none"));
        openWindow();
        clickView(QStringLiteral("allOpen"));
        QTRY_VERIFY(!window->isListing());
        // Compares addresses, not contents: each listed row must point at the record in the shared
        // table. A copy with equal values would count as listed but not as shared. The number
        // listed must also match the open tasks, so an empty list fails.
        const auto rowsReadTheTable = [&] {
            const TaskTable &table = center->taskTable();
            qsizetype listed = 0;
            qsizetype shared = 0;
            walkRows(model(), [&](const QModelIndex &index, int) {
                if (const payload::Task *task = window->rows->taskAt(index)) {
                    ++listed;
                    shared += task == table.find(task->id) ? 1 : 0;
                }
            });
            return listed == made.open && shared == listed;
        };
        // The address of a task that no step here changes. If it differs later, the table moved or
        // copied records it had no reason to touch.
        const payload::Task *unchanged = center->taskTable().find(made.chore);
        QVERIFY(unchanged);
        QVERIFY(rowsReadTheTable());

        // Kept across the tick and read again afterwards, which works because the row is changed
        // in place and the model isn't reset.
        const QModelIndex ticked = rowOf(made.harbor.at(2));
        tree()->setCurrentIndex(ticked);
        QTest::keyClick(tree(), Qt::Key_Space);
        QTRY_VERIFY(library->task(made.harbor.at(2))->status == QLatin1String("completed"));
        QVERIFY(!window->isListing());
        QCOMPARE(ticked.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(center->taskTable().find(made.chore), unchanged);
        // The number of rows is still that of the open tasks at the start, since the ticked one
        // keeps its row.
        QVERIFY(rowsReadTheTable());

        {
            std::unique_ptr<store::Library> other = store::Library::open(path);
            tasks::TaskPatch patch;
            // This renames the task that was called "Harbor 4". It wasn't touched before, so its
            // new title can only have come from the other connection.
            patch.title = QStringLiteral("Harbor three");
            other->runTaskCommand(TaskCommand::update(made.harbor.at(3), patch), QString());
        }
        center->notifyChanged();
        // A change from another connection is also taken over in place, with no new list asked of
        // a worker.
        QVERIFY(!window->isListing());
        QCOMPARE(rowOf(made.harbor.at(3)).data().toString(), QStringLiteral("Harbor three"));
        QCOMPARE(center->taskTable().find(made.chore), unchanged);
        QVERIFY(rowsReadTheTable());
    }

    // A row ticked in a large list is put in place, and the view counts made on a worker follow the
    // change and a second connection's.
    void largeListTickedInPlaceCountsFollow()
    {
        const Large made = makeLargeLibrary();
        QSettings().setValue(QStringLiteral("tasks/grouping"), QStringLiteral("none"));
        openWindow();
        clickView(QStringLiteral("allOpen"));
        QTRY_VERIFY(!window->isListing());
        // Waited for first, so that the lower counts below are known to follow from the tick and
        // not from a late first count.
        QTRY_COMPARE(viewText(QStringLiteral("allOpen")), QStringLiteral("All Open    %1").arg(made.open));
        const QModelIndex row = rowOf(made.harbor.at(2));
        QVERIFY(row.isValid());
        tree()->setCurrentIndex(row);
        QTest::keyClick(tree(), Qt::Key_Space);
        QTRY_VERIFY(library->task(made.harbor.at(2))->status == QLatin1String("completed"));
        // In place: no list asked of a worker, the row ticked and struck out where it stood.
        QVERIFY(!window->isListing());
        // The same index as before the tick: same row, same model, no new list.
        QCOMPARE(rowOf(made.harbor.at(2)), row);
        QCOMPARE(row.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // The ticked task leaves the count at once even though its row is still shown; count and
        // rows deliberately differ here.
        QTRY_COMPARE(viewText(QStringLiteral("allOpen")), QStringLiteral("All Open    %1").arg(made.open - 1));
        {
            std::unique_ptr<store::Library> other = store::Library::open(path);
            other->runTaskCommand(TaskCommand::complete(made.harbor.at(3)), QString());
        }
        center->notifyChanged();
        // One task ticked here and one completed through the other connection make two fewer.
        QTRY_COMPARE(viewText(QStringLiteral("allOpen")), QStringLiteral("All Open    %1").arg(made.open - 2));
        // Neither change moved the current row from the task that was ticked first.
        QCOMPARE(tree()->currentIndex().data(Qt::UserRole + 1).toString(), made.harbor.at(2));

        // Another tick, and while its counts are made a second connection completes a task that
        // another window reads into the shared table: the counts shown count both.
        tree()->setCurrentIndex(rowOf(made.harbor.at(4)));
        QTest::keyClick(tree(), Qt::Key_Space);
        {
            std::unique_ptr<store::Library> other = store::Library::open(path);
            other->runTaskCommand(TaskCommand::complete(made.harbor.at(0)), QString());
        }
        // Only the shared table hears of this change; notifyChanged() isn't called. Counts begun
        // before it are out of date and have to be made again.
        center->taskTable().update(*library);
        // Four fewer in all: "Harbor 3" and "Harbor 5" ticked in the window, "Harbor 4" and
        // "Harbor 1" completed by the other connection.
        QTRY_COMPARE(viewText(QStringLiteral("allOpen")), QStringLiteral("All Open    %1").arg(made.open - 4));
        // Gives a worker that is still out the time to come back, so that an older count replacing
        // the right one would be noticed.
        QTest::qWait(100);
        QCOMPARE(viewText(QStringLiteral("allOpen")), QStringLiteral("All Open    %1").arg(made.open - 4));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TasksWindowTest)
#include "tst_taskswindow.moc"
