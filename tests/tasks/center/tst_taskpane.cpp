// The task pane over a real library and task center, driven with keys and clicks: each edit
// is one undo step that undoes exactly, and a description the library refuses stays typed.
#include "tasks/center/taskpane.h"

#include "document/ids.h"
#include "document/zones.h"
#include "editor/core/noteeditor.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "store/search/notematch.h"
#include "tasks/center/repeatruleeditor.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdescriptioneditor.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tests/tasks/center/timefieldclicks.h"
#include "tests/testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

namespace tst_taskpane {

using namespace velm;
using tasks::TaskCommand;

namespace {

// Wraps the text in the smallest document the tests need: one paragraph holding one text node. The
// prepared result is dereferenced at once, so the body has to be text that prepareNoteJson
// accepts.
store::PreparedNote preparedText(const QString &body)
{
    const QJsonObject paragraph{{"type", "paragraph"},
                                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", body}}}}};
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}});
}

// The task as the user sees it: the store's counters and change times left out.
payload::Task seen(payload::Task task)
{
    // An undo writes the task again, so these two may differ although everything the user can see
    // is back. The parameter is a copy, so the caller's task keeps its real values.
    task.updatedAt = 0;
    task.revision = 0;
    return task;
}

} // namespace

// Each test gets its own library, task center and pane from init(). Tasks are set up through the
// center and edited through the pane's widgets; results are then read back from the library. The
// undo stack belongs to the test and is lent to the pane, so its count tells how many steps the
// pane pushed.
class TaskPaneTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the library files: the first test opens library1.sqlite3, the next library2.sqlite3.
    // The directory lives as long as the test object, so a reused name would open the previous
    // test's notes and tasks.
    int opened = 0;
    // The center is given a raw pointer to the library and the pane one to the center, so library,
    // center and pane must be built in this order and destroyed in reverse.
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::TaskCenter> center;
    std::unique_ptr<app::TaskPane> pane;
    QUndoStack stack;
    // Texts of the message boxes asked for since init(). An empty list proves that no box came up.
    QStringList boxes;
    QString noteA;
    QString noteB;
    // The due dates, the fixed clock and the TZ variable use this same zone. If one of them
    // differed, a day such as 12 March could begin at another moment than the checks expect.
    const QString zone = QStringLiteral("Europe/Berlin");

    // Returns the first child of type T whose accessible name, object name or visible text
    // matches, or null. It calls text(), so T must have that method; combo boxes and list widgets
    // do not and need accessible().
    template <typename T>
    T *named(const QString &name)
    {
        for (T *widget : pane->findChildren<T *>())
            if (widget->accessibleName() == name || widget->objectName() == name || widget->text() == name)
                return widget;
        return nullptr;
    }
    // Matches the accessible name alone, which every widget has, so it also serves QComboBox and
    // QListWidget.
    template <typename T>
    T *accessible(const QString &name)
    {
        for (T *widget : pane->findChildren<T *>())
            if (widget->accessibleName() == name)
                return widget;
        return nullptr;
    }

    // Reads afresh from the library, never from the pane, so a check on it proves what was
    // written. The id must exist. The delete case calls it after the deletion and so relies on a
    // trashed task still being found.
    payload::Task stored(const QString &id) { return *library->task(id); }

    // Creates the task through the center rather than the pane, so the test's undo stack stays
    // empty. The shape function runs before the create command, which makes a due date or status
    // part of the new task instead of a later edit. Returns an empty id if the command fails.
    QString makeTask(const QString &title, const std::function<void(payload::Task &)> &shape = {})
    {
        payload::Task task(noteA, ids::newId(), title, center->now());
        if (shape)
            shape(task);
        if (!center->execute(TaskCommand::create(task)))
            return {};
        return task.id;
    }

    // Events are processed after the switch, so whatever the pane has queued is done before a test
    // looks at its widgets.
    void show(const QString &id)
    {
        pane->setTask(id);
        QCoreApplication::processEvents();
    }

    // Chooses the combo box's item by keys, as the user moves through it.
    void chooseByKeys(QComboBox *box, int index)
    {
        // Moves one item per key press, and each press is a choice of its own: going from item 0
        // to 2 also chooses item 1. A test that counts undo steps must therefore pick a
        // neighbouring item. The index is read again before each press, and the target must be one
        // the keys can reach, or the loop does not end.
        box->setFocus();
        while (box->currentIndex() < index)
            QTest::keyClick(box, Qt::Key_Down);
        while (box->currentIndex() > index)
            QTest::keyClick(box, Qt::Key_Up);
    }

    // On the box itself, where a click toggles it.
    void clickBox(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

    // Selecting everything first makes the typed text replace the old one instead of adding to it.
    // Return then finishes the edit, as a user would.
    void typeInto(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        // Test mode turns the standard paths to separate test locations, so a run does not touch
        // the user's own settings and data. It has to come before any code asks for a path.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_taskpane"));
        // Makes the process's local time agree with the zone of the dates, whatever the machine is
        // set to.
        qputenv("TZ", zone.toUtf8());
    }

    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        center = std::make_unique<app::TaskCenter>(library.get());
        // Time stands still at 10 March 2026, 10:00 in Berlin. In one hour is then 11:00 the same
        // day and tomorrow at nine is 11 March, 9:00, so expected times can be compared exactly.
        center->setClock([] { return QDateTime(QDate(2026, 3, 10), QTime(10, 0), QTimeZone("Europe/Berlin")).toMSecsSinceEpoch(); });
        boxes.clear();
        // The box function is shared by the whole class, not kept per center. Replacing it records
        // the text instead of opening a box that would wait for a click. The lambda holds this
        // test object, which is why cleanup() takes it out again.
        app::TaskCenter::boxFunction() = [this](QWidget *, QMessageBox::Icon, const QString &, const QString &text) {
            boxes.append(text);
        };
        // Alpha holds the tasks that makeTask() creates; Beta is the target of the move and the
        // other note offered for links.
        noteA = library->createNote(QString(), QStringLiteral("Alpha"), preparedText(QStringLiteral("a"))).id;
        noteB = library->createNote(QString(), QStringLiteral("Beta"), preparedText(QStringLiteral("b"))).id;
        // The stack outlives the pane and center of each test, so steps from the test before are
        // dropped here and every count starts at 0.
        stack.clear();
        pane = std::make_unique<app::TaskPane>(center.get());
        pane->undoStack = &stack;
        center->setWindow(pane.get());
        pane->resize(420, 900);
        pane->show();
        // The window must really be on screen: isVisible() is false for children of a hidden
        // window, and the key tests depend on focus.
        QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    }

    void cleanup()
    {
        // The recording lambda goes first, then the objects in the reverse of the order in which
        // they were built, so that none outlives what it points to.
        app::TaskCenter::boxFunction() = {};
        pane.reset();
        center.reset();
        library.reset();
    }

    void emptyShowsThePlaceholder()
    {
        auto *placeholder = named<QLabel>(QStringLiteral("Select a task to see its details."));
        QVERIFY(placeholder && placeholder->isVisible());
        // An id the library does not know leaves the pane as empty as no id at all.
        show(QStringLiteral("no-such-task"));
        QVERIFY(placeholder->isVisible());
    }

    // The label is the text the undo stack must show after the edit. Several edits of plain fields
    // share one label.
    void eachEditIsOneStepThatUndoesExactly_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("label");
        QTest::newRow("title") << "title" << "Edit Task";
        QTest::newRow("completion") << "complete" << "Complete Task";
        QTest::newRow("flag") << "flag" << "Edit Task";
        QTest::newRow("priority") << "priority" << "Edit Task";
        QTest::newRow("assignee") << "assignee" << "Edit Task";
        QTest::newRow("due date") << "due" << "Edit Task";
        QTest::newRow("status") << "status" << "Edit Task";
        QTest::newRow("repeat") << "repeat" << "Set Repeat";
        QTest::newRow("reminder") << "reminder" << "Add Reminder";
        QTest::newRow("delete") << "delete" << "Delete Task";
        QTest::newRow("description") << "description" << "Edit Description";
        QTest::newRow("move") << "move" << "Move Task";
    }

    // Makes one edit by the means a user has, expects exactly one undo step with the right label,
    // undoes it and compares the stored task with its state before.
    void eachEditIsOneStepThatUndoesExactly()
    {
        QFETCH(QString, edit);
        QFETCH(QString, label);
        // Repeat is disabled for a task without a due date, so this case alone starts with one.
        const bool needsDue = edit == QLatin1String("repeat");
        const QString id = makeTask(QStringLiteral("Call Ada"), [&](payload::Task &task) {
            if (needsDue)
                task.due = tasks::TaskDate::forDay({2026, 3, 12}, zone);
        });
        show(id);
        const payload::Task before = stored(id);
        const int remindersBefore = library->taskReminders(id).size();

        if (edit == QLatin1String("title")) {
            typeInto(named<QLineEdit>(QStringLiteral("paneTitle")), QStringLiteral("Call Grace"));
        } else if (edit == QLatin1String("complete")) {
            clickBox(accessible<QCheckBox>(QStringLiteral("Completed")));
        } else if (edit == QLatin1String("flag")) {
            clickBox(named<QCheckBox>(QStringLiteral("Flagged")));
        } else if (edit == QLatin1String("priority")) {
            // Item 1 is one key press away from item 0, so the choice makes one step. The other
            // combo box cases pick item 1 for the same reason.
            chooseByKeys(accessible<QComboBox>(QStringLiteral("Priority")), 1);
        } else if (edit == QLatin1String("assignee")) {
            chooseByKeys(accessible<QComboBox>(QStringLiteral("Assigned to")), 1);
        } else if (edit == QLatin1String("due")) {
            chooseByKeys(accessible<QComboBox>(QStringLiteral("Due")), 1);
        } else if (edit == QLatin1String("status")) {
            chooseByKeys(accessible<QComboBox>(QStringLiteral("Status")), 1);
        } else if (edit == QLatin1String("repeat")) {
            chooseByKeys(accessible<QComboBox>(QStringLiteral("Repeat")), 1);
        } else if (edit == QLatin1String("reminder")) {
            auto *button = named<QToolButton>(QStringLiteral("Add Reminder"));
            // Emits the signal that precedes opening, so the entries can be read and triggered
            // without a popup waiting for input.
            QMetaObject::invokeMethod(button->menu(), "aboutToShow");
            const QStringList texts = [&] {
                QStringList list;
                for (QAction *action : button->menu()->actions())
                    list.append(action->text());
                return list;
            }();
            // The task has neither a due date nor a next check, so the entries relative to those
            // are absent.
            QCOMPARE(texts, (QStringList{"In 1 hour", "Tomorrow at 9:00"}));
            button->menu()->actions().first()->trigger();
        } else if (edit == QLatin1String("delete")) {
            QTest::mouseClick(named<QPushButton>(QStringLiteral("Delete Task")), Qt::LeftButton);
        } else if (edit == QLatin1String("description")) {
            auto *description = pane->findChild<app::TaskDescriptionEditor *>();
            description->textArea()->setFocus();
            QTest::keyClicks(description->textArea(), QStringLiteral("Bring the notes"));
            // Typing alone does not finish a description; the focus moving to the title does.
            named<QLineEdit>(QStringLiteral("paneTitle"))->setFocus();
            QCoreApplication::processEvents();
        } else if (edit == QLatin1String("move")) {
            pane->chooseNoteForMove(pane->mapToGlobal(QPoint(10, 10)));
            QWidget *picker = QApplication::activePopupWidget();
            // The picker may come up a little later, so the lookup is repeated until a popup is
            // there. The assignment inside the condition is intended: it keeps the popup found by
            // the last try.
            QTRY_VERIFY((picker = QApplication::activePopupWidget()));
            auto *filter = picker->findChild<QLineEdit *>();
            QCOMPARE(filter->placeholderText(), QStringLiteral("Move to note…"));
            QTest::keyClicks(filter, QStringLiteral("Beta"));
            QTest::keyClick(filter, Qt::Key_Return);
        }

        QCOMPARE(boxes, QStringList{});
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.undoText(), label);
        const payload::Task after = stored(id);
        // An edit may show in the task itself, in its number of reminders or in its series, and
        // one of these is enough. Without this check an edit that did nothing would pass the undo
        // comparison below.
        QVERIFY(seen(after) != seen(before) || library->taskReminders(id).size() != remindersBefore ||
                after.seriesId != before.seriesId);
        if (edit == QLatin1String("title"))
            QCOMPARE(after.title, QStringLiteral("Call Grace"));
        if (edit == QLatin1String("move"))
            QCOMPARE(after.noteId, noteB);

        pane->setFocus();
        stack.undo();
        payload::Task undone = stored(id);
        QCOMPARE(library->taskReminders(id).size(), remindersBefore);
        // Undoing a repeat does not take the series away from the task: it stays linked but
        // inactive. The two fields of that link are set back by hand, so that the comparison
        // covers everything else.
        if (edit == QLatin1String("repeat")) {
            const auto series = library->series(*undone.seriesId);
            QVERIFY(series && !series->active);
            undone.seriesId = before.seriesId;
            undone.occurrenceKey = before.occurrenceKey;
        }
        // Compares the whole written form, so a field that the undo forgot shows up even if no
        // case names it.
        QCOMPARE(writeTask(seen(undone)), writeTask(seen(before)));
        QCOMPARE(undone.noteId, before.noteId);
        // The pane shows the stored task again.
        QCOMPARE(named<QLineEdit>(QStringLiteral("paneTitle"))->text(), undone.title);
    }

    // Clicked into a part of the time and typed over, as in any time field of the desktop: each
    // part takes what was typed, and the time shows no seconds.
    void dueTimeTakesWhatIsTypedInEachPart()
    {
        const QString id = makeTask(QStringLiteral("Catch the tram"), [&](payload::Task &task) {
            task.due = tasks::TaskDate::forDay({2026, 3, 12}, zone);
        });
        show(id);
        // Item 2 turns the due day into a due moment with a time, which brings up the time field.
        chooseByKeys(accessible<QComboBox>(QStringLiteral("Due")), 2);
        QVERIFY(stored(id).due && !stored(id).due->dateOnly);
        auto *time = pane->findChild<QTimeEdit *>();
        QVERIFY(time && time->isVisible());
        auto *line = time->findChild<QLineEdit *>();
        QVERIFY(line);
        // Hours and minutes need one colon, as in 20:36; seconds would add a second one.
        QCOMPARE(line->text().count(u':'), 1);
        velm::testing::typeTimeByParts(line, QStringLiteral("20"), QStringLiteral("36"));
        const payload::Task after = stored(id);
        QVERIFY(after.due && !after.due->dateOnly);
        // 20:36 is 72000 + 2160 = 74160 seconds into the day. The day is checked as well, because
        // typing a time must not move the due date from 12 March.
        QCOMPARE(tasks::secondsOfDay(after.due->at, tasks::timeZone(zone)), 20 * 3600 + 36 * 60);
        QCOMPARE(tasks::localDayAt(after.due->at, tasks::timeZone(zone)), (tasks::LocalDate{2026, 3, 12}));
        QCOMPARE(time->time(), QTime(20, 36));
    }

    void snoozeAndResponsePushNoStep()
    {
        const QString id = makeTask(QStringLiteral("Wait for Bo"), [&](payload::Task &task) {
            task.status = QStringLiteral("waiting");
            task.nextCheck = tasks::TaskDate::forDay({2026, 3, 14}, zone);
        });
        // Due one minute from now, at 10:01. It is set through the center, so it leaves no step on
        // the stack.
        QVERIFY(center->execute(TaskCommand::setReminders(id, {tasks::absoluteReminder(id, center->now() + 60000)})));
        show(id);
        auto *reminders = accessible<QListWidget>(QStringLiteral("Reminders"));
        QCOMPARE(reminders->count(), 1);
        QStringList items;
        // The context menu runs its own event loop, so the emit below returns only once the menu
        // is closed. The timer is therefore started beforehand and fires inside that loop, where
        // it reads the entries. The first Down lands on Remove Reminder, the second on the 15
        // minute snooze, which Return triggers.
        QTimer::singleShot(0, this, [&items] {
            QMenu *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            for (QAction *action : menu->actions())
                items.append(action->text());
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        emit reminders->customContextMenuRequested(reminders->visualItemRect(reminders->item(0)).center());
        QCOMPARE(items, (QStringList{"Remove Reminder", "Snooze: 15 Minutes", "Snooze: Tomorrow at 9:00"}));
        // 900000 milliseconds are 15 minutes, counted from now and not from the reminder's own
        // time: 10:15, not 10:16.
        QCOMPARE(library->taskReminders(id).first().snoozedUntil, center->now() + 900000);
        auto *response = named<QPushButton>(QStringLiteral("Mark Response Received"));
        QVERIFY(response->isVisible());
        QTest::mouseClick(response, Qt::LeftButton);
        QCOMPARE(stored(id).status, QStringLiteral("open"));
        QCOMPARE(stack.count(), 0);
    }

    void switchingTasksStoresTheDescriptionFirst()
    {
        const QString first = makeTask(QStringLiteral("First"));
        const QString second = makeTask(QStringLiteral("Second"));
        show(first);
        auto *description = pane->findChild<app::TaskDescriptionEditor *>();
        description->textArea()->setFocus();
        QTest::keyClicks(description->textArea(), QStringLiteral("typed"));
        // The list is clicked while the text still has the focus.
        pane->setTask(second);
        // The text must be written under the old id before the pane takes the new one. Otherwise
        // it would be lost or land on the second task, which the last check rules out.
        QVERIFY(stored(first).details.has_value());
        QCOMPARE(stack.undoText(), QStringLiteral("Edit Description"));
        QVERIFY(!stored(second).details);
    }

    void deletedTaskOffersRestoreOnly()
    {
        const QString id = makeTask(QStringLiteral("Gone"));
        QVERIFY(center->execute(TaskCommand::trash({id})));
        show(id);
        QVERIFY(named<QPushButton>(QStringLiteral("Restore"))->isVisible());
        QVERIFY(!named<QPushButton>(QStringLiteral("Delete Task"))->isVisible());
        // Fields that would change a deleted task are disabled, while copying the link and opening
        // the note still work because they edit nothing.
        QVERIFY(!named<QLineEdit>(QStringLiteral("paneTitle"))->isEnabled());
        QVERIFY(!accessible<QComboBox>(QStringLiteral("Priority"))->isEnabled());
        QVERIFY(!named<QToolButton>(QStringLiteral("Add Reminder"))->isEnabled());
        QVERIFY(named<QPushButton>(QStringLiteral("Copy Link"))->isEnabled());
        QVERIFY(named<QPushButton>(QStringLiteral("Open in Note"))->isEnabled());
        QTest::mouseClick(named<QPushButton>(QStringLiteral("Restore")), Qt::LeftButton);
        QVERIFY(!stored(id).deletedAt);
        // Restoring counts as an edit of its own and can be undone.
        QCOMPARE(stack.undoText(), QStringLiteral("Restore Task"));
    }

    // The entries come in a fixed order: those relative to the due time, then the next check, then
    // the two that do not depend on the task. A task that is due and waiting thus offers 4 + 1 + 2
    // = 7.
    void addReminderMenuFollowsTheTask_data()
    {
        QTest::addColumn<bool>("due");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<QStringList>("entries");
        const QStringList always{"In 1 hour", "Tomorrow at 9:00"};
        const QStringList dueOnes{"At the due time", "15 minutes before", "1 hour before", "1 day before"};
        QTest::newRow("no due date") << false << false << always;
        QTest::newRow("due") << true << false << dueOnes + always;
        QTest::newRow("waiting with a check") << false << true << QStringList{"At the next check"} + always;
        QTest::newRow("due and waiting") << true << true << dueOnes + QStringList{"At the next check"} + always;
    }

    void addReminderMenuFollowsTheTask()
    {
        QFETCH(bool, due);
        QFETCH(bool, waiting);
        QFETCH(QStringList, entries);
        const QString id = makeTask(QStringLiteral("R"), [&](payload::Task &task) {
            if (due)
                task.due = tasks::TaskDate::forDay({2026, 3, 12}, zone);
            if (waiting) {
                task.status = QStringLiteral("waiting");
                task.nextCheck = tasks::TaskDate::forDay({2026, 3, 13}, zone);
            }
        });
        show(id);
        auto *button = named<QToolButton>(QStringLiteral("Add Reminder"));
        QMetaObject::invokeMethod(button->menu(), "aboutToShow");
        QStringList texts;
        for (QAction *action : button->menu()->actions())
            texts.append(action->text());
        QCOMPARE(texts, entries);
        // The last entry is Tomorrow at 9:00 in every row, so one expected time, 11 March at 9:00,
        // fits them all.
        button->menu()->actions().last()->trigger();
        const QList<payload::Reminder> reminders = library->taskReminders(id);
        QCOMPARE(reminders.size(), 1);
        QCOMPARE(reminders.first().at,
                 tasks::snoozeUntil(true, center->now(), tasks::timeZone(center->defaultZone())));
    }

    void monthlyKeepsTheEditorsIntervalAndEnd_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<int>("interval");
        QTest::newRow("monthly keeps 2") << 4 << 2;
        QTest::newRow("every weekday sets 1") << 2 << 1;
    }

    // Starts from a rule with interval 2 that ends on 30 September 2026 and then chooses another
    // kind of repeat. Monthly takes over the interval, every weekday sets it to 1, and both keep
    // the end.
    void monthlyKeepsTheEditorsIntervalAndEnd()
    {
        QFETCH(int, choice);
        QFETCH(int, interval);
        const QString id = makeTask(QStringLiteral("Weekly"), [&](payload::Task &task) {
            task.due = tasks::TaskDate::forDay({2026, 3, 12}, zone);
        });
        tasks::RecurrenceRule rule = tasks::RecurrenceRule::weekly({4}, 2);
        rule.end = tasks::RecurrenceRule::End::until;
        rule.until = {2026, 9, 30};
        QVERIFY(center->execute(TaskCommand::setRepeat(id, rule)));
        show(id);
        chooseByKeys(accessible<QComboBox>(QStringLiteral("Repeat")), choice);
        const payload::Task task = stored(id);
        const auto series = library->series(*task.seriesId);
        QVERIFY(series && series->active);
        QCOMPARE(series->rule.interval, interval);
        QCOMPARE(series->rule.end, tasks::RecurrenceRule::End::until);
        QCOMPARE(series->rule.until, (tasks::LocalDate{2026, 9, 30}));
        // The keys may pass other items on the way to the choice, so the label of the last step is
        // checked and not the number of steps.
        QCOMPARE(stack.undoText(), QStringLiteral("Set Repeat"));
    }

    void repeatWithoutDueDateChangesNothing()
    {
        const QString id = makeTask(QStringLiteral("No date"));
        show(id);
        auto *repeat = accessible<QComboBox>(QStringLiteral("Repeat"));
        QVERIFY(!repeat->isEnabled());
        // A disabled box cannot be operated, so the signal is sent directly. The handler must
        // itself refuse a repeat without a due date, put the box back to item 0 and write nothing.
        emit repeat->activated(1);
        QCOMPARE(repeat->currentIndex(), 0);
        QVERIFY(!stored(id).seriesId);
        QCOMPARE(stack.count(), 0);
    }

    void foreignAssigneeShowsUnassigned()
    {
        const QString id = makeTask(QStringLiteral("Theirs"),
                                    [](payload::Task &task) { task.assignee = QStringLiteral("someone"); });
        show(id);
        auto *box = accessible<QComboBox>(QStringLiteral("Assigned to"));
        QCOMPARE(box->currentText(), QStringLiteral("Unassigned"));
        box->setFocus();
        // The box already shows item 0, so its index would not change. QComboBox emits activated
        // even when the user picks the current item again, and that has to clear the stored
        // assignee the box cannot show.
        emit box->activated(0);
        QVERIFY(!stored(id).assignee);
    }

    void blankTitleSendsNothing()
    {
        const QString id = makeTask(QStringLiteral("Keep"));
        show(id);
        // A title of blanks counts as none: the stored title stays and no undo step appears.
        typeInto(named<QLineEdit>(QStringLiteral("paneTitle")), QStringLiteral("   "));
        QCOMPARE(stored(id).title, QStringLiteral("Keep"));
        QCOMPARE(stack.count(), 0);
    }

    void waitingToOpenClearsTheCheckKeepsWhom()
    {
        const QString id = makeTask(QStringLiteral("W"), [&](payload::Task &task) {
            task.status = QStringLiteral("waiting");
            task.waitingOn = QStringLiteral("Bo");
            task.nextCheck = tasks::TaskDate::forDay({2026, 3, 14}, zone);
        });
        show(id);
        chooseByKeys(accessible<QComboBox>(QStringLiteral("Status")), 0);
        const payload::Task task = stored(id);
        QCOMPARE(task.status, QStringLiteral("open"));
        // The next check has a meaning only while waiting, so leaving that status drops it. The
        // name waited for is kept.
        QVERIFY(!task.nextCheck);
        QCOMPARE(task.waitingOn, QStringLiteral("Bo"));
    }

    // The library refuses the write: the typed text stays, the pane says so, and the next finish
    // stores it once the library takes it again.
    void refusedDescriptionKeepsTheTypedText()
    {
        const QString id = makeTask(QStringLiteral("Refused"));
        show(id);
        // The trigger makes every update of the tasks table fail on this connection, while reads
        // still work. Being temporary, it is not saved in the library file. The task has to be
        // created before, as here, or at least by an insert alone.
        store::execute(library->database(),
                       QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON tasks "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        auto *description = pane->findChild<app::TaskDescriptionEditor *>();
        auto *title = named<QLineEdit>(QStringLiteral("paneTitle"));
        description->textArea()->setFocus();
        QTest::keyClicks(description->textArea(), QStringLiteral("keep me"));
        title->setFocus();
        QCoreApplication::processEvents();
        QVERIFY(!stored(id).details);
        // This refusal is reported by the label inside the pane, not by a message box, since the
        // text is still there to be stored later.
        QCOMPARE(boxes, QStringList{});
        QVERIFY(description->textArea()->toPlainText().contains(QStringLiteral("keep me")));
        QVERIFY(pane->findChild<QLabel *>(QStringLiteral("unsavedDescription"))->isVisible());
        // Another change refreshes the pane; the typed text survives it.
        center->notifyChanged();
        QVERIFY(description->textArea()->toPlainText().contains(QStringLiteral("keep me")));

        store::execute(library->database(), QStringLiteral("DROP TRIGGER refuse"));
        // Nothing is typed again: entering and leaving the text area is enough to make the pane
        // try once more with the text it kept.
        description->textArea()->setFocus();
        title->setFocus();
        QCoreApplication::processEvents();
        QVERIFY(stored(id).details.has_value());
        QVERIFY(!pane->findChild<QLabel *>(QStringLiteral("unsavedDescription"))->isVisible());
    }

    void refusedDescriptionWhileSwitchingIsReported()
    {
        const QString first = makeTask(QStringLiteral("First"));
        const QString second = makeTask(QStringLiteral("Second"));
        show(first);
        store::execute(library->database(),
                       QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON tasks "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        auto *description = pane->findChild<app::TaskDescriptionEditor *>();
        description->textArea()->setFocus();
        QTest::keyClicks(description->textArea(), QStringLiteral("lost?"));
        pane->setTask(second);
        // The pane moves on to another task, so a label beside the kept text cannot tell of the
        // failure. One message box does instead.
        QCOMPARE(boxes.size(), 1);
        store::execute(library->database(), QStringLiteral("DROP TRIGGER refuse"));
    }

    void historyReadsInWords()
    {
        const QString id = makeTask(QStringLiteral("H"));
        QVERIFY(center->execute(TaskCommand::complete(id)));
        tasks::TaskPatch patch;
        patch.title = QStringLiteral("H2");
        patch.flagged = true;
        QVERIFY(center->execute(TaskCommand::update(id, patch)));
        show(id);
        auto *history = accessible<QListWidget>(QStringLiteral("History"));
        QStringList texts;
        // Cuts off what stands before the first double space of a row and keeps the words after
        // it. The rows run from oldest to newest, and a patch of two fields makes one row that
        // names both.
        for (int i = 0; i < history->count(); ++i)
            texts.append(history->item(i)->text().section(QStringLiteral("  "), 1));
        QCOMPARE(texts, (QStringList{"Created", "Completed", "Changed title, flagged"}));
    }

    void taskNotesLeaveOutPaperAndTheTasksNote()
    {
        store::PreparedNote paper = preparedText(QStringLiteral("ink"));
        const QString paperId = library->createNote(QString(), QStringLiteral("Beta paper"), paper).id;
        // The note is created as text and turned into paper directly in the table. Its title also
        // begins with Beta, yet it must not be offered. Alpha is left out as the note the tasks
        // belong to, so noteB alone remains.
        store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                       {paperId});
        app::TaskNotes notes(library.get(), noteA);
        QStringList ids;
        for (const editor::NoteLinkCandidate &row : notes.findNotes(QString()))
            ids.append(row.id);
        QCOMPARE(ids, QStringList{noteB});
        QCOMPARE(notes.noteTitle(noteB), QStringLiteral("Beta"));
    }
    // The first rows come from pages of the note list; they are the rows the whole list gives.
    void firstRowsMatchTheWholeList()
    {
        // The numbers run from 0 to 299, so the filter used at the end matches Note 29 and Note
        // 290 to Note 299: 1 + 10 = 11 rows.
        for (int i = 0; i < 300; ++i)
            library->createNote(QString(), QStringLiteral("Note %1").arg(i), preparedText(QStringLiteral("x")));
        const QString paper = library->createNote(QString(), QStringLiteral("Ink"), preparedText(QStringLiteral("i"))).id;
        store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                       {paper});
        // Builds the expected rows the long way: read the whole list, drop paper, then let
        // matchNotes leave out noteA and stop at 50. The 300 notes and Beta exceed that limit, so
        // the cut really takes effect.
        QList<store::NoteSummary> textNotes;
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{}))
            if (note.bodyKind != QLatin1String("paper"))
                textNotes.append(note);
        QStringList expected;
        for (const store::NoteSummary &note : store::matchNotes(textNotes, QString(), noteA, 50, {}))
            expected.append(note.id);
        app::TaskNotes notes(library.get(), noteA);
        QStringList ids;
        for (const editor::NoteLinkCandidate &row : notes.findNotes(QString()))
            ids.append(row.id);
        QCOMPARE(ids.size(), 50);
        // Compares the order too, not just which notes are in the list.
        QCOMPARE(ids, expected);
        // A typed filter reads the whole list.
        QCOMPARE(notes.findNotes(QStringLiteral("Note 29")).size(), 11);
    }
};

VELM_TEST_MAIN(TaskPaneTest)

#include "tst_taskpane.moc"

} // namespace tst_taskpane
