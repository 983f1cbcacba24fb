// The task dialog over a real library, filled through its controls and its two hooks: the note
// chooser, due and repeat choices, reminder chips, the discard question, follow-ups, the undo
// macro, and due times checked against Python's zoneinfo.
#include "tasks/center/taskdialog.h"

#include "document/ids.h"
#include "document/zones.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tasks/center/repeatruleeditor.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdescriptioneditor.h"
#include "tasks/taskcommand.h"
#include "tasks/taskrecord.h"
#include "tests/testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimeEdit>
#include <QLabel>
#include <QToolButton>
#include <QUndoStack>

using namespace velm;
using tasks::TaskCommand;

namespace velm::app {

// Each test opens the dialog itself, works its controls by name and then reads the result from the
// library, the undo stack or the dialog's own state. The static hooks stand in for the two
// questions that would otherwise wait for a user.
class TaskDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the database files, since all tests and data rows share one temporary directory.
    // Each run of init() gets a file of its own.
    int opened = 0;
    std::unique_ptr<store::Library> library;
    // The center is built on the library and the dialog on the center, both through plain
    // pointers, so they must go in the opposite order.
    std::unique_ptr<TaskCenter> center;
    std::unique_ptr<TaskDialog> dialog;
    QString noteA;
    QString noteB;
    // How often the discard question came up since init().
    int asked = 0;

    // The smallest body used for a note: a document with one empty paragraph. The result is
    // dereferenced unchecked, so the JSON must stay one that prepareNoteJson accepts.
    store::PreparedNote prepared()
    {
        const QJsonObject paragraph{{"type", "paragraph"}};
        return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}});
    }

    // The dialog is made here and not in init(), so a test can set the clock or a hook first.
    void openDialog()
    {
        dialog = std::make_unique<TaskDialog>(center.get(), nullptr);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Finds a control by accessible name or object name, and gives null when there is none.
    // Callers use the result directly, so a renamed control breaks them at that point.
    template <typename T>
    T *accessible(const QString &name)
    {
        for (T *widget : dialog->findChildren<T *>())
            if (widget->accessibleName() == name || widget->objectName() == name)
                return widget;
        // Buttons can also be found by their caption, but only in a second pass, so a name match
        // on any widget wins over a caption. The check is made at compile time because types such
        // as QComboBox have no text().
        if constexpr (std::is_base_of_v<QAbstractButton, T>)
            for (T *widget : dialog->findChildren<T *>())
                if (widget->text() == name)
                    return widget;
        return nullptr;
    }

    QPushButton *createButton() { return dialog->createButton; }

    // Goes through key events, so the dialog reacts as it would to a user typing.
    void typeTitle(const QString &text)
    {
        auto *title = dialog->findChild<QLineEdit *>(QStringLiteral("taskDialogTitle"));
        title->setFocus();
        QTest::keyClicks(title, text);
    }

    // The texts come in the order findChildren gives the chips, and each is taken from the chip's
    // first label.
    QStringList chipTexts()
    {
        QStringList texts;
        for (QWidget *chip : dialog->chips->findChildren<QWidget *>(QStringLiteral("reminderChip")))
            texts.append(chip->findChild<QLabel *>()->text());
        return texts;
    }

private slots:
    void initTestCase()
    {
        // Test mode points the standard paths at separate test locations, away from the user's own
        // data.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_taskdialog"));
        // Fixes the system zone for the whole process. The expected custom reminder time is worked
        // out in Berlin, and the zoneinfo test puts this value back after changing it.
        qputenv("TZ", "Europe/Berlin");
    }

    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        center = std::make_unique<TaskCenter>(library.get());
        noteA = library->createNote(QString(), QStringLiteral("Alpha"), prepared()).id;
        noteB = library->createNote(QString(), QStringLiteral("Beta"), prepared()).id;
        asked = 0;
        // Stands in for the discard question: it counts the call and answers yes, so the dialog
        // may close.
        TaskDialog::confirmDiscard = [this] {
            ++asked;
            return true;
        };
    }

    void cleanup()
    {
        // The hooks are static and would outlive the test, while the lambdas in them refer to this
        // object or to a test's local variables. Emptying them keeps a later test from calling
        // into something gone.
        TaskDialog::confirmDiscard = {};
        TaskDialog::runCustomReminderPicker = {};
        dialog.reset();
        center.reset();
        library.reset();
    }

    // The chooser reads pages of the note list; it holds what the whole list gives, cut at 200.
    void chooserHoldsTheNewest200TextNotes()
    {
        // With Alpha and Beta from init() this makes 212 text notes, enough to go past the cut at
        // 200.
        for (int i = 0; i < 210; ++i)
            library->createNote(QString(), QStringLiteral("Note %1").arg(i), prepared());
        const QString paper = library->createNote(QString(), QStringLiteral("Ink"), prepared()).id;
        // The kind is written straight into the database, turning an ordinary note into one the
        // chooser must leave out.
        store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                       {paper});
        // The list starts with an empty id for the Tasks Inbox row. That is why the loop tests for
        // at most 200 entries before adding: it stops at 201, which is the inbox and 200 notes.
        QStringList expected{QString()};
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{}))
            if (note.bodyKind != QLatin1String("paper") && expected.size() <= 200)
                expected.append(note.id);
        openDialog();
        auto *box = accessible<QComboBox>(QStringLiteral("Note"));
        QStringList shown;
        for (int i = 0; i < box->count(); ++i)
            shown.append(box->itemData(i).toString());
        QCOMPARE(shown.size(), 201);
        QCOMPARE(box->itemText(0), QStringLiteral("Tasks Inbox"));
        // Comparing the whole lists checks the order of the notes as well as which ones are there.
        QCOMPARE(shown, expected);
        QVERIFY(!shown.contains(paper));
    }

    void noDueDateResetsRepeatAndRemind()
    {
        openDialog();
        auto *due = accessible<QComboBox>(QStringLiteral("Due"));
        auto *repeat = accessible<QComboBox>(QStringLiteral("Repeat"));
        auto *remind = accessible<QComboBox>(QStringLiteral("Remind me"));
        QVERIFY(!repeat->isEnabled());
        due->setFocus();
        // The key press takes the same way a user would, and a due date is what unlocks the repeat
        // choice.
        QTest::keyClick(due, Qt::Key_Down); // Today
        QVERIFY(repeat->isEnabled());
        // Both choices are moved off their first entry, so the reset below has something to undo.
        repeat->setCurrentIndex(3);
        remind->setCurrentIndex(2);
        QVERIFY(dialog->ruleEditor->isVisible());
        // Going back to no due date must do more than disable the two boxes. Their choices return
        // to the first entry and the rule editor is hidden, so no repeat or reminder stays chosen
        // out of sight.
        QTest::keyClick(due, Qt::Key_Up); // No Due Date
        QCOMPARE(repeat->currentIndex(), 0);
        QCOMPARE(remind->currentIndex(), 0);
        QVERIFY(!repeat->isEnabled());
        QVERIFY(!remind->isEnabled());
        QVERIFY(!dialog->ruleEditor->isVisible());
    }

    void quickRemindersKeepOneChip()
    {
        // A fixed clock makes the reminder time exact: four hours are 14400000 ms, so
        // 1780014400000 is expected.
        center->setClock([] { return qint64(1780000000000); });
        openDialog();
        QTest::mouseClick(accessible<QPushButton>(QStringLiteral("remindInOneHour")), Qt::LeftButton);
        // The second quick choice replaces the first instead of adding to it, so one chip and one
        // time remain.
        QTest::mouseClick(accessible<QPushButton>(QStringLiteral("remindInFourHours")), Qt::LeftButton);
        const QStringList chips = chipTexts();
        QCOMPARE(chips.size(), 1);
        QVERIFY(chips.first().startsWith(QStringLiteral("In 4 hours · ")));
        QCOMPARE(dialog->chosenReminderTimes(), (std::vector<qint64>{1780000000000 + 4 * 3600000}));
    }

    void removingChipsByIndex_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("left"); // which of the three remain, as a bit mask of 1, 2 and 4
        // Removing index 0 leaves the second and third reminders, which are bits 2 and 4, so 6.
        QTest::newRow("the first custom") << 0 << 6;
        QTest::newRow("the second custom") << 1 << 5;
        QTest::newRow("the quick one") << 2 << 3;
    }

    void removingChipsByIndex()
    {
        QFETCH(int, index);
        QFETCH(int, left);
        const qint64 now = 1780000000000;
        center->setClock([now] { return now; });
        openDialog();
        // Counts the picker's calls, so the first custom reminder falls on 1 July and the second
        // on 2 July. Two different times let the test tell which one was removed.
        int day = 0;
        // Fills the picker's fields in place of a user, and returning true accepts it. The lambda
        // holds "day" by reference, so it must not be called after this test ends.
        TaskDialog::runCustomReminderPicker = [&day](CustomReminderPicker *picker) {
            picker->dateField->setDate(QDate(2026, 7, 1 + day++));
            picker->timeField->setTime(QTime(8, 15));
            return true;
        };
        QTest::mouseClick(accessible<QPushButton>(QStringLiteral("remindCustom")), Qt::LeftButton);
        QTest::mouseClick(accessible<QPushButton>(QStringLiteral("remindCustom")), Qt::LeftButton);
        QTest::mouseClick(accessible<QPushButton>(QStringLiteral("remindInOneHour")), Qt::LeftButton);
        // The custom times come first, in the order they were added, and the quick one last. The
        // bit mask relies on this order.
        const std::vector<qint64> all = dialog->chosenReminderTimes();
        QCOMPARE(all.size(), std::size_t(3));
        QCOMPARE(all[0], tasks::localTimeToMs({2026, 7, 1}, 8, 15, tasks::timeZone("Europe/Berlin")));
        // Gathers the remove buttons in chip order, so that position i belongs to the i-th chosen
        // time.
        QList<QToolButton *> removers;
        for (QWidget *chip : dialog->chips->findChildren<QWidget *>(QStringLiteral("reminderChip")))
            removers.append(chip->findChild<QToolButton *>());
        QTest::mouseClick(removers.at(index), Qt::LeftButton);
        // Polled, since a removed chip need not be gone the moment the click returns.
        QTRY_COMPARE(chipTexts().size(), 2);
        std::vector<qint64> expected;
        // For the mask 5, bits 0 and 2 are set, so the first and third times are expected to
        // remain.
        for (int i = 0; i < 3; ++i)
            if (left & (1 << i))
                expected.push_back(all[i]);
        QCOMPARE(dialog->chosenReminderTimes(), expected);
    }

    // The question is meant for content that would be lost. Spaces in the title or a changed
    // priority and flag don't count as such.
    void cancelAsksOnlyForTypedContent_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asks");
        QTest::newRow("a title") << "title" << true;
        QTest::newRow("spaces only") << "spaces" << false;
        QTest::newRow("a description") << "description" << true;
        QTest::newRow("a reminder") << "reminder" << true;
        QTest::newRow("priority and flag only") << "choices" << false;
    }

    void cancelAsksOnlyForTypedContent()
    {
        QFETCH(QString, typed);
        QFETCH(bool, asks);
        openDialog();
        if (typed == QLatin1String("title"))
            typeTitle(QStringLiteral("Call"));
        if (typed == QLatin1String("spaces"))
            typeTitle(QStringLiteral("   "));
        if (typed == QLatin1String("description")) {
            auto *editor = dialog->description->findChild<QTextEdit *>();
            editor->setFocus();
            QTest::keyClicks(editor, QStringLiteral("notes"));
        }
        if (typed == QLatin1String("reminder"))
            QTest::mouseClick(accessible<QPushButton>(QStringLiteral("remindInOneHour")), Qt::LeftButton);
        if (typed == QLatin1String("choices")) {
            accessible<QComboBox>(QStringLiteral("Priority"))->setCurrentIndex(3);
            accessible<QCheckBox>(QStringLiteral("Flagged"))->setChecked(true);
        }
        // Only a real title enables creating. A description or reminder is worth a question on
        // cancel but isn't enough to make a task.
        QCOMPARE(createButton()->isEnabled(), typed == QLatin1String("title"));
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QCOMPARE(asked, asks ? 1 : 0);
        // The dialog closes in each row, either because nothing was asked or because the hook
        // answered yes.
        QVERIFY(!dialog->isVisible());
    }

    void discardAnsweredNoKeepsTheDialog()
    {
        // Replaces the hook from init(), so Escape is answered with no and must leave the dialog
        // open.
        TaskDialog::confirmDiscard = [] { return false; };
        openDialog();
        typeTitle(QStringLiteral("Keep me"));
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
    }

    // The two rows change both columns at once, covering an open source completed along with the
    // follow-up and a source that was completed beforehand.
    void followUpOptions_data()
    {
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("sameNote");
        QTest::newRow("open source, same note") << false << true;
        QTest::newRow("completed source, other note") << true << false;
    }

    void followUpOptions()
    {
        QFETCH(bool, completed);
        QFETCH(bool, sameNote);
        payload::Task source(noteA, ids::newId(), QStringLiteral("Call Ada"), center->now());
        QVERIFY(center->execute(TaskCommand::create(source)));
        if (completed)
            QVERIFY(center->execute(TaskCommand::complete(source.id)));
        QUndoStack stack;
        openDialog();
        // The stack has to be in place before the dialog is accepted, because that is when the
        // commands are pushed.
        dialog->undoStack = &stack;
        dialog->setFollowUpOf(source.id);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("New Follow-up"));
        QCOMPARE(dialog->chosenNote(), noteA);
        auto *completeBox = accessible<QCheckBox>(QStringLiteral("Complete the original task"));
        // Completing the original is offered only while it is still open. isVisibleTo asks whether
        // the box itself is hidden, whatever the state of the window.
        QCOMPARE(completeBox->isVisibleTo(dialog.get()), !completed);
        if (!sameNote)
            dialog->setNote(noteB);
        if (!completed)
            completeBox->setChecked(true);
        QTest::keyClick(dialog.get(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        const payload::Task made = *library->task(dialog->createdTaskId());
        QCOMPARE(made.title, QStringLiteral("Follow up: Call Ada"));
        QCOMPARE(made.followUpOf, source.id);
        QCOMPARE(made.noteId, sameNote ? noteA : noteB);
        // In the same note, the follow-up goes directly after its source. In another note no
        // position is checked.
        if (sameNote)
            QCOMPARE(made.position, library->task(source.id)->position + 1);
        // Holds for both rows: the source was completed either before the dialog opened or by the
        // ticked box.
        QVERIFY(tasks::isCompleted(*library->task(source.id)));
        // Creating the follow-up and completing the source make one entry, so a single undo takes
        // back both.
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.undoText(), QStringLiteral("Create Follow-up"));
        stack.undo();
        // Undo marks the new task as deleted and keeps its record, so it can still be looked up by
        // id.
        QVERIFY(library->task(made.id)->deletedAt);
        // The source goes back to its state before the dialog. One that was already completed must
        // stay completed.
        QCOMPARE(tasks::isCompleted(*library->task(source.id)), completed);
    }

    void nextWeekKeepsTheRepeatAnchor()
    {
        openDialog();
        typeTitle(QStringLiteral("Weekly review"));
        auto *due = accessible<QComboBox>(QStringLiteral("Due"));
        // The entry is found by its data, the number of days from today, and so doesn't depend on
        // its place in the list.
        due->setCurrentIndex(due->findData(7));
        const QDate nextWeek = QDate::currentDate().addDays(7);
        QCOMPARE(accessible<QDateEdit>(QStringLiteral("Due date"))->date(), nextWeek);
        accessible<QComboBox>(QStringLiteral("Repeat"))->setCurrentIndex(3); // Weekly
        // Choosing to repeat builds the rule from the due date at that moment, which is next
        // week's day.
        const tasks::RecurrenceRule anchored = dialog->ruleEditor->rule();
        QCOMPARE(anchored, tasks::RecurrenceRule::defaultFor(
                               QStringLiteral("weekly"), {nextWeek.year(), nextWeek.month(), nextWeek.day()}));
        auto *date = accessible<QDateEdit>(QStringLiteral("Due date"));
        date->setFocus();
        // Moving the due date afterwards must not rebuild the rule. The task becomes due two days
        // later while the rule stays as first made, in the dialog and in the stored series.
        date->setDate(nextWeek.addDays(2));
        QCOMPARE(dialog->ruleEditor->rule(), anchored);
        QTest::mouseClick(createButton(), Qt::LeftButton);
        const payload::Task made = *library->task(dialog->createdTaskId());
        QCOMPARE(made.due->date, nextWeek.addDays(2).toString(Qt::ISODate));
        QVERIFY(made.seriesId);
        QCOMPARE(library->series(*made.seriesId)->rule, anchored);
    }

    // Without an undo stack the dialog must still create the task. With no note or date chosen, it
    // lands in the Tasks Inbox without a due date.
    void noUndoStackNoMacro()
    {
        openDialog();
        typeTitle(QStringLiteral("Plain"));
        QTest::mouseClick(createButton(), Qt::LeftButton);
        QVERIFY(!dialog->createdTaskId().isEmpty());
        const payload::Task made = *library->task(dialog->createdTaskId());
        QCOMPARE(made.noteId, library->tasksInboxNote());
        QVERIFY(!made.due);
    }

    void macroOfANewTask()
    {
        QUndoStack stack;
        openDialog();
        dialog->undoStack = &stack;
        typeTitle(QStringLiteral("With undo"));
        QTest::mouseClick(createButton(), Qt::LeftButton);
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.undoText(), QStringLiteral("New Task"));
        const QString id = dialog->createdTaskId();
        // Undo and redo set and clear the deletion mark on the same task, so the id stays valid
        // throughout.
        stack.undo();
        QVERIFY(library->task(id)->deletedAt);
        stack.redo();
        QVERIFY(!library->task(id)->deletedAt);
    }

    // The stored instant of a due time is what zoneinfo gives for that wall-clock time (fold 0),
    // in the zone the system names, a gap included.
    void dueTimeMatchesZoneinfo_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        // Clocks jump from 2:00 to 3:00 that night, so 2:30 doesn't exist. Fold 0 reads it with
        // the offset before the jump, UTC-5, giving 07:30 UTC, which the clock shows as 3:30.
        QTest::newRow("New York, in the spring gap") << "America/New_York" << QDate(2026, 3, 8) << QTime(2, 30);
        QTest::newRow("Berlin, in the spring gap") << "Europe/Berlin" << QDate(2026, 3, 29) << QTime(2, 30);
        // This time comes twice. Fold 0 means the first, still in summer time at UTC+2, so 00:30
        // UTC.
        QTest::newRow("Berlin, twice in autumn") << "Europe/Berlin" << QDate(2026, 10, 25) << QTime(2, 30);
        QTest::newRow("Kolkata") << "Asia/Kolkata" << QDate(2026, 6, 1) << QTime(9, 0);
        // The clock moves by only half an hour here, from 2:00 to 2:30, so 2:15 lies in the gap. A
        // fixed one-hour shift would get this wrong.
        QTest::newRow("Lord Howe, half-hour shift") << "Australia/Lord_Howe" << QDate(2026, 10, 4) << QTime(2, 15);
    }

    void dueTimeMatchesZoneinfo()
    {
        QFETCH(QString, zone);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        const QByteArray before = qgetenv("TZ");
        // The zone is changed before the dialog opens, so everything it works out uses the zone
        // under test.
        qputenv("TZ", zone.toUtf8());
        openDialog();
        typeTitle(QStringLiteral("Zoned"));
        dialog->setDueDate(date);
        accessible<QCheckBox>(QStringLiteral("at"))->setChecked(true);
        accessible<QTimeEdit>(QStringLiteral("Due time"))->setTime(time);
        QTest::mouseClick(createButton(), Qt::LeftButton);
        // Put back before the checks below, since a failing one returns at once and would leave
        // later tests in the wrong zone.
        qputenv("TZ", before);
        const payload::Task made = *library->task(dialog->createdTaskId());
        QCOMPARE(made.due->zone, zone);
        QProcess python;
        // Needs a python3 on the path whose zoneinfo can find these zones. The script prints whole
        // seconds times 1000, which loses nothing because the tested times fall on full minutes.
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("from zoneinfo import ZoneInfo\nfrom datetime import datetime\n"
                                     "print(int(datetime(%1,%2,%3,%4,%5,tzinfo=ZoneInfo('%6')).timestamp())*1000)")
                          .arg(date.year())
                          .arg(date.month())
                          .arg(date.day())
                          .arg(time.hour())
                          .arg(time.minute())
                          .arg(zone)});
        // False as well when python3 can't be started, so a machine without it fails here and
        // doesn't skip the test.
        QVERIFY(python.waitForFinished(30000));
        QCOMPARE(python.exitCode(), 0);
        QCOMPARE(made.due->at, python.readAllStandardOutput().trimmed().toLongLong());
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TaskDialogTest)
#include "tst_taskdialog.moc"
