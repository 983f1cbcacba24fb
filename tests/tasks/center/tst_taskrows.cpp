// Task rows of the open note over a real library through the task center: row commands undone
// and redone with the editor's own keys, moves that leave and come back, and pasted rows that
// become tasks in the library.
#include "tasks/center/taskcenter.h"

#include "document/ids.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tasks/taskcommand.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QProcess>
#include <QTimer>
#include <cstdio>

namespace tst_taskrows {

using namespace velm;
using tasks::TaskCommand;

namespace {

// Makes one paragraph for each string, so a note's paragraph numbers match the list's indexes. An
// empty string gives a paragraph with no content array rather than one holding an empty text node.
// The result is dereferenced unchecked, so the lines must form a document that prepareNoteJson
// accepts.
store::PreparedNote preparedText(const QStringList &lines)
{
    QJsonArray content;
    for (const QString &line : lines) {
        QJsonObject paragraph{{"type", "paragraph"}};
        if (!line.isEmpty())
            paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
        content.append(paragraph);
    }
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}});
}

// Each paragraph of the editor: its text, or "task:" and the task id.
QStringList shape(editor::NoteEditor &editor)
{
    // Works on the live editor document, not on the stored note, so a test can tell what is on
    // screen from what the library holds. Note A with a task in the middle reads "One", "task:"
    // and the id, "Two".
    QStringList lines;
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        const blocks::Block record = editor::readBlock(block.blockFormat());
        lines.append(editor::isTaskRecord(record) ? "task:" + editor::atomIds(record.node).taskId : block.text());
    }
    return lines;
}

// Its presence makes taskrowsMain run the child instead of the tests, and its value carries what
// the child needs: library path, note A's id and note B's id, joined by line breaks.
const char childVariable[] = "VELMORA_TASKROWS_CHILD";

// The child: opens the library, shows note A, runs a row command on each of its two rows, says
// so and waits to be killed, before the view's autosave could store the note.
int runRowCommandsAndWait(const QString &setting)
{
    // The order is the one in which the parent joins them: path, note A, note B. A missing part
    // becomes an empty string through value().
    const QStringList parts = setting.split(u'\n');
    auto library = store::Library::open(parts.value(0));
    app::NoteView view(*library, nullptr);
    view.show();
    app::TaskCenter center(library.get());
    center.setEditor(&view);
    const QString noteA = parts.value(1);
    const QString noteB = parts.value(2);
    view.showNote(noteA);
    editor::TaskBlocks &rows = view.editor()->taskBlocks();
    // The block ids are gathered before any command runs, because the move below takes a row out
    // of the document that this loop walks.
    QStringList blockIds;
    for (QTextBlock block = view.editor()->QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        const blocks::Block record = editor::readBlock(block.blockFormat());
        if (editor::isTaskRecord(record))
            blockIds.append(editor::atomIds(record.node).blockId);
    }
    // Without exactly two task rows the child ends here. The parent then sees a process that
    // stopped without printing "ready", and its comparison fails instead of waiting out the
    // timeout.
    if (blockIds.size() != 2)
        return 2;
    const editor::TaskAtomIds first = editor::atomIds(editor::readBlock(rows.blockFor(blockIds[0]).blockFormat()).node);
    // The two rows get different commands, so the parent can check a change of status and a change
    // of note after the same kill.
    rows.toggleCompletion(first.taskId);
    rows.moveToNote(blockIds[1], noteB);
    // Printed after both commands have returned, so the kill can't land before them. Standard
    // output is a pipe here and would be buffered; without the flush the parent would never see
    // the line.
    std::puts("ready");
    std::fflush(stdout);
    // The wait keeps handling events, so the view stays alive as in normal use, and the function
    // doesn't return from here: the parent ends the process.
    for (;;)
        QTest::qWait(1000);
}

} // namespace

// Each test gets a fresh library file, view and task center from init(), and checks three places
// against each other: the editor's paragraphs, the row state and the task stored in the library.
class TaskRowsLibraryTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the library files inside the one temporary folder, library1.sqlite3,
    // library2.sqlite3 and so on, so no test sees another's tasks.
    int opened = 0;
    // Declared before the view and the center, which use it. Members are destroyed in reverse
    // order, so the library outlives both even when cleanup() hasn't run.
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::NoteView> view;
    std::unique_ptr<app::TaskCenter> center;
    QString noteA;
    QString noteB;

    editor::NoteEditor &editor() { return *view->editor(); }
    editor::TaskBlocks &rows() { return editor().taskBlocks(); }

    // A task whose row is the second paragraph of note A, shown in the view.
    payload::Task taskInA(const QString &title, const QString &status = QStringLiteral("open"))
    {
        payload::Task task(noteA, ids::newId(), title, QDateTime::currentMSecsSinceEpoch());
        task.status = status;
        // Paragraphs count from 0, so 1 puts the row between "One" and "Two" of note A.
        task.position = 1;
        library->runTaskCommand(TaskCommand::create(task, 1), QString());
        // Pending work is finished before the note is shown, so that the view loads note A with
        // the task's row already in it.
        library->resumePendingOperations();
        view->showNote(noteA);
        return task;
    }

    // With VELMORA_TASKROWS_SHOTS set to a folder, the editor as it looks is saved there.
    void shot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("VELMORA_TASKROWS_SHOTS");
        if (!folder.isEmpty())
            editor().grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }

    // Undo and redo go in as key presses on the editor, so the tests cover the path from the
    // shortcut to the library and not just the undo stack.
    void undo() { QTest::keyClick(&editor(), Qt::Key_Z, Qt::ControlModifier); }
    void redo() { QTest::keyClick(&editor(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

private slots:
    void initTestCase()
    {
        // Moves Qt's standard paths to test locations, so that a run doesn't touch the user's own
        // data.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_taskrows"));
    }

    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        view = std::make_unique<app::NoteView>(*library, nullptr);
        view->resize(700, 500);
        view->show();
        // The tests send mouse clicks and read row rectangles, which need a window that is really
        // on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        center = std::make_unique<app::TaskCenter>(library.get());
        center->setEditor(view.get());
        // A message box has nobody to answer it here. Its text becomes the failure message of the
        // running test instead.
        app::TaskCenter::boxFunction() = [](QWidget *, QMessageBox::Icon, const QString &, const QString &text) {
            QFAIL(qPrintable(text));
        };
        noteA = library->createNote(QString(), "A", preparedText({"One", "Two"})).id;
        noteB = library->createNote(QString(), "B", preparedText({"Beta"})).id;
    }

    void cleanup()
    {
        // The handler is static and would outlive the test, so it is taken out before the objects
        // go. The center goes first because it was given raw pointers to the view and the library;
        // the view in turn works on the library.
        app::TaskCenter::boxFunction() = {};
        center.reset();
        view.reset();
        library.reset();
    }

    void rowShowsTheStoredTask()
    {
        const payload::Task task = taskInA("Pay rent");
        QCOMPARE(shape(editor()), (QStringList{"One", "task:" + task.id, "Two"}));
        QVERIFY(rows().rowState(task.id, task.blockId) == editor::TaskRowState::own);
    }

    void completeUndoRedoWithKeys()
    {
        const payload::Task task = taskInA("Pay rent");
        QTextBlock row = rows().blockFor(task.blockId);
        const QRectF r = rows().rowRect(row);
        shot("1-open");
        // The point 12 pixels in from the row's left edge, at half its height, falls on the row's
        // check box. The click goes to the viewport, which is what receives mouse events in a text
        // edit.
        QTest::mouseClick(editor().viewport(), Qt::LeftButton, {}, QPointF(r.left() + 12, r.center().y()).toPoint());
        QCOMPARE(library->task(task.id)->status, QStringLiteral("completed"));
        shot("2-completed");
        undo();
        QTRY_COMPARE(library->task(task.id)->status, QStringLiteral("open"));
        // Undo has to clear the completion time along with the status; an open task that kept it
        // would be half undone.
        QVERIFY(!library->task(task.id)->completedAt);
        shot("3-undone");
        redo();
        QTRY_COMPARE(library->task(task.id)->status, QStringLiteral("completed"));
        shot("4-redone");
    }

    void reopenedCanceledTaskUndoesToCompleted()
    {
        const payload::Task task = taskInA("Canceled one", QStringLiteral("canceled"));
        QCOMPARE(library->task(task.id)->status, QStringLiteral("canceled"));
        // Toggling takes a canceled task to open, and undo then takes it to completed, not back to
        // canceled. The test pins this path: canceled, open, completed.
        rows().toggleCompletion(task.id);
        QCOMPARE(library->task(task.id)->status, QStringLiteral("open"));
        undo();
        QTRY_COMPARE(library->task(task.id)->status, QStringLiteral("completed"));
    }

    void nextWeekOnATimedDueUndoesToIt()
    {
        const payload::Task task = taskInA("Timed");
        tasks::TaskPatch timed;
        // Three hours from now, in a zone named explicitly, so that the undo at the end must bring
        // back both the exact time and the zone, and not just the day.
        const tasks::TaskDate at = tasks::TaskDate::timed(center->now() + 3 * 3600000, QStringLiteral("Asia/Tokyo"));
        timed.due = at;
        library->runTaskCommand(TaskCommand::update(task.id, timed), QString());
        // The due date was set directly in the library, past the task center, so the rows are told
        // to read their tasks again before the menu is built from them.
        rows().refresh();
        std::unique_ptr<QMenu> menu(rows().buildMenu(rows().blockFor(task.blockId), QPoint()));
        QMenu *due = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Due"))
                due = action->menu();
        QVERIFY(due);
        shot("5-timed");
        // The third entry of the Due submenu, picked by position. Reordering that submenu would
        // make this test choose another date.
        due->actions().at(2)->trigger();
        shot("6-next-week");
        const tasks::TaskDate set = *library->task(task.id)->due;
        // The choice replaces the timed due with a plain day in the default zone, so the time of
        // day and the Tokyo zone are gone from the task until undo.
        QVERIFY(set.dateOnly);
        QCOMPARE(set.zone, center->defaultZone());
        undo();
        QTRY_VERIFY(library->task(task.id)->due == std::optional<tasks::TaskDate>(at));
    }

    void movedRowLeavesAndComesBack()
    {
        const payload::Task task = taskInA("Mover");
        rows().moveToNote(task.blockId, noteB);
        shot("7-moved-away");
        QCOMPARE(shape(editor()), (QStringList{"One", "Two"}));
        QCOMPARE(library->task(task.id)->noteId, noteB);
        undo();
        // The row is compared at once but the stored note is polled: the editor's undo shows
        // immediately, while the library may follow when events are handled.
        QCOMPARE(shape(editor()), (QStringList{"One", "task:" + task.id, "Two"}));
        QTRY_COMPARE(library->task(task.id)->noteId, noteA);
        shot("8-moved-back");
        // The task must come back under its old block id, or the returned row and the stored task
        // would no longer point at each other.
        QCOMPARE(library->task(task.id)->blockId, task.blockId);
    }

    void copiedRowBecomesANewTask()
    {
        const payload::Task task = taskInA("Copied");
        const QTextBlock row = rows().blockFor(task.blockId);
        QTextCursor cursor(row);
        // One position past the start of the block selects the row itself, so that copy() takes
        // the task and no neighbouring text.
        cursor.setPosition(row.position() + 1, QTextCursor::KeepAnchor);
        editor().setTextCursor(cursor);
        editor().copy();
        editor().moveCursor(QTextCursor::End);
        editor().paste();
        const QStringList lines = shape(editor());
        // The original id must occur once after the paste. Two rows with one task id would both
        // stand for the same stored task.
        QCOMPARE(lines.count(QStringLiteral("task:") + task.id), 1);
        QString copyId;
        for (const QString &line : lines)
            if (line.startsWith("task:") && line != "task:" + task.id)
                copyId = line.mid(5);
        QVERIFY(!copyId.isEmpty());
        QCOMPARE(library->task(copyId)->title, QStringLiteral("Copied"));
        QCOMPARE(library->task(copyId)->noteId, noteA);
    }

    void killedRightAfterRowCommandsNoteAndTaskAgree()
    {
        const QString path = dir.filePath(QStringLiteral("killed.sqlite3"));
        QString first;
        QString second;
        QString a;
        QString b;
        {
            auto killed = store::Library::open(path);
            a = killed->createNote(QString(), "A", preparedText({"One"})).id;
            b = killed->createNote(QString(), "B", preparedText({"Beta"})).id;
            for (const QString &title : {QStringLiteral("Finish"), QStringLiteral("Travel")}) {
                const payload::Task task(a, ids::newId(), title, QDateTime::currentMSecsSinceEpoch());
                killed->runTaskCommand(TaskCommand::create(task), QString());
                (first.isEmpty() ? first : second) = task.id;
            }
            killed->resumePendingOperations();
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), path + u'\n' + a + u'\n' + b);
        child.setProcessEnvironment(environment);
        // Errors of the child go straight to this process's error output, which leaves its
        // standard output to the one "ready" line.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        // Also ends when the child has stopped, so that a child failing early is reported at once
        // and not after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() != QProcess::Running, 30000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        // Killed rather than asked to close, so no destructor, close handler or autosave can store
        // anything more.
        child.kill();
        QVERIFY(child.waitForFinished());

        auto reopened = store::Library::open(path);
        const payload::Task done = *reopened->task(first);
        const payload::Task moved = *reopened->task(second);
        QCOMPARE(done.status, QStringLiteral("completed"));
        QCOMPARE(done.noteId, a);
        QCOMPARE(moved.noteId, b);
        // The tasks and the notes are stored separately and must tell the same story: the
        // completed task's block is still in A, and the moved task's block is in B and no longer
        // in A.
        QVERIFY(reopened->taskBlockIds(done.noteId).contains(done.blockId));
        QVERIFY(!reopened->taskBlockIds(done.noteId).contains(moved.blockId));
        QVERIFY(reopened->taskBlockIds(moved.noteId).contains(moved.blockId));
    }

    void typedTitleBecomesAStoredTask()
    {
        view->showNote(noteA);
        editor().moveCursor(QTextCursor::End);
        QTest::keyClick(&editor(), Qt::Key_Return);
        QTest::keyClicks(&editor(), "/todo");
        QTest::keyClick(&editor(), Qt::Key_Return);
        QVERIFY(rows().titleField() && rows().titleField()->isVisible());
        QTest::keyClicks(rows().titleField(), "Typed task");
        shot("9-typing-title");
        // Down leaves the title field, and that is what turns the typed title into a stored task.
        QTest::keyClick(rows().titleField(), Qt::Key_Down);
        const QStringList lines = shape(editor());
        QCOMPARE(int(lines.size()), 3);
        // Five is the length of "task:". The prefix is checked on the next line, so a plain
        // paragraph here fails the test before the id is used.
        const QString id = lines.last().mid(5);
        QVERIFY(lines.last().startsWith("task:"));
        QCOMPARE(library->task(id)->title, QStringLiteral("Typed task"));
    }
};

static int taskrowsMain(int argc, char **argv)
{
    // Created before the branch, because the child shows a view as well and needs the application
    // just as the tests do.
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runRowCommandsAndWait(qEnvironmentVariable(childVariable));
    TaskRowsLibraryTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(taskrowsMain)

#include "tst_taskrows.moc"

} // namespace tst_taskrows
