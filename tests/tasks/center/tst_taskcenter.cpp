// The task center over a real library, a real note view and its editor: the order of a command's
// steps, where block changes go, boxes and their quiet form, undo steps, the editor's own
// commands and the provider's lookups.
#include "tasks/center/taskcenter.h"

#include "document/ids.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "store/tasks/taskoperations.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tests/testmain.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

namespace tst_taskcenter {

using namespace velm;
using tasks::TaskCommand;

namespace {

// Turns each line of the body into one paragraph and puts the extra nodes after them. An empty
// body still gives one paragraph, since splitting an empty string yields one empty part; that
// paragraph simply has no content entry. The result of prepareNoteJson is dereferenced unchecked,
// so the nodes passed in must form a valid document.
store::PreparedNote preparedText(const QString &body, const QJsonArray &more = {})
{
    QJsonArray content;
    for (const QString &line : body.split(u'\n')) {
        QJsonObject paragraph{{"type", "paragraph"}};
        if (!line.isEmpty())
            paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
        content.append(paragraph);
    }
    for (const QJsonValue &node : more)
        content.append(node);
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}});
}

// The view's autosave timer is recognised by its interval of 400 ms, so changing that interval
// means changing it here too. The search stops at direct children to leave out timers that belong
// to the editor or other nested objects. Null when none matches.
QTimer *saveTimerOf(app::NoteView &view)
{
    for (QTimer *timer : view.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->interval() == 400)
            return timer;
    return nullptr;
}

// Makes a running timer fire now, so that a test need not wait for it. False means that no timer
// was running, which lets a test check that a save had been scheduled at all.
bool expire(QTimer *timer)
{
    if (!timer || !timer->isActive())
        return false;
    // Stopped first, so the same timeout does not come a second time from the event loop. The
    // signal is private to QTimer and can't be emitted from here, hence the call by name; being
    // direct, it has run the connected save before it returns.
    timer->stop();
    return QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

// The task ids of the task rows in an editor's document, in order.
QStringList editorTasks(editor::NoteEditor &editor)
{
    QStringList ids;
    // The qualified call reaches the text document of the QTextEdit base. What a block is gets
    // read from its block format rather than from its text, and text paragraphs and other nodes
    // are passed over.
    for (QTextBlock block = editor.QTextEdit::document()->begin(); block.isValid(); block = block.next()) {
        const blocks::Block record = editor::readBlock(block.blockFormat());
        if (record.kind == blocks::BlockKind::node && record.objectType() == QLatin1String("task"))
            ids.append(record.node.value(QLatin1String("attrs")).toObject().value("taskId").toString());
    }
    return ids;
}

} // namespace

// Every test works on its own library file with two notes, A and B, a view and a center tied to
// both. Signals and message boxes are written to one list, events, in the order they arrive, so a
// test can compare the whole sequence of a command's effects. Tests act through the center when
// its behaviour is in question and through the library directly when they only prepare data, which
// keeps most preparation out of that list.
class TaskCenterTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the library files. The directory lasts as long as the test object, which serves all
    // tests and data rows, so a fixed name would hand one test the data of the one before.
    int opened = 0;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<app::NoteView> view;
    std::unique_ptr<app::TaskCenter> center;
    // The log of signals and boxes in order of arrival: "tasksChanged", "notesChanged A,B" or
    // "box", plus entries that single tests add.
    QStringList events;
    // The content of the boxes, as "warning|title|text" or "information|title|text".
    QStringList boxes;
    QString noteA;
    QString noteB;

    editor::NoteEditor &editor() { return *view->editor(); }

    QString makeNote(const QString &title, const QString &body, const QJsonArray &more = {})
    {
        return library->createNote(QString(), title, preparedText(body, more)).id;
    }

    // Builds the task in memory with a new id. Nothing is stored until a create command for it has
    // run.
    payload::Task newTask(const QString &noteId, const QString &title)
    {
        return payload::Task(noteId, ids::newId(), title, QDateTime::currentMSecsSinceEpoch());
    }

    QSet<QString> storedBlocks(const QString &noteId) { return library->taskBlockIds(noteId); }

    // The number of recorded operations. Comparing it before and after a step shows whether a
    // command ran, and whether it ran exactly once.
    int operations()
    {
        return store::queryValue(library->database(), QStringLiteral("SELECT COUNT(*) FROM operations")).toInt();
    }

    // A task stored in note B (not the open one), its block already in B's document.
    payload::Task storedTask(const QString &title)
    {
        const payload::Task task = newTask(noteB, title);
        // Runs past the center, so neither a signal nor a box from this preparation enters the
        // log.
        library->runTaskCommand(TaskCommand::create(task), QString());
        // Creating the task leaves the change to the note's document pending; this call carries it
        // out, so that the block is in the note when the test starts.
        library->resumePendingOperations();
        return task;
    }

    // Imitates a version of the note arriving from another device: the current payload is taken as
    // it is, its document alone is replaced, and the item is applied the way a received one would
    // be.
    void receiveOutsideVersion(const QString &noteId, const QString &body)
    {
        store::SyncItem received = library->itemPayloadOf(sync::Kind::note, noteId);
        QJsonObject payload = received.payload.toObject();
        payload.insert(QStringLiteral("document"), preparedText(body).document.toJson());
        received.payload = payload;
        QVERIFY(library->applyRemoteItem(received));
    }

private slots:
    void initTestCase()
    {
        // Test mode and the separate application names keep files and settings apart from those of
        // the real program. One of the tests below removes and writes a setting.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_taskcenter"));
    }

    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        window = std::make_unique<QWidget>();
        view = std::make_unique<app::NoteView>(*library, nullptr);
        view->resize(700, 500);
        view->show();
        center = std::make_unique<app::TaskCenter>(library.get());
        center->setWindow(window.get());
        // This is where the view's editor is given the center as its task provider, so it has to
        // come before any test that uses the editor's task commands.
        center->setEditor(view.get());
        noteA = makeNote(QStringLiteral("A"), QStringLiteral("Alpha"));
        noteB = makeNote(QStringLiteral("B"), QStringLiteral("Beta"));
        // Whatever creating the two notes may have logged is dropped, so a test starts with empty
        // lists.
        events.clear();
        boxes.clear();
        // Takes the place of the real message box, which would wait for a click and stop the test
        // run. It also checks that a box is given the window set above as its parent.
        app::TaskCenter::boxFunction() = [this](QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                const QString &text) {
            QCOMPARE(parent, window.get());
            events.append(QStringLiteral("box"));
            boxes.append(QStringLiteral("%1|%2|%3").arg(icon == QMessageBox::Warning ? "warning" : "information",
                                                        title, text));
        };
        connect(center.get(), &app::TaskCenter::tasksChanged, this, [this] { events.append("tasksChanged"); });
        connect(center.get(), &app::TaskCenter::notesChanged, this, [this](const QSet<QString> &ids) {
            QStringList names;
            for (const QString &id : ids)
                names.append(id == noteA ? "A" : id == noteB ? "B" : id);
            // The ids come in a set, which has no fixed order; sorting the names makes the logged
            // text the same on every run.
            names.sort();
            events.append("notesChanged " + names.join(','));
        });
    }

    void cleanup()
    {
        // The replacement captures this fixture, while the function it is stored in is reached
        // without a center object and outlives each one. It is cleared before the objects go.
        app::TaskCenter::boxFunction() = {};
        center.reset();
        view.reset();
        window.reset();
        // The library goes last because the center and the view were both built on it.
        library.reset();
    }

    // The provider is checked in two places, on the editor and on its task blocks, since each
    // answers for itself.
    void editorGetsTheCenterAsItsProvider()
    {
        QCOMPARE(editor().taskProvider(), static_cast<editor::TaskProvider *>(center.get()));
        QCOMPARE(editor().taskBlocks().provider(), static_cast<editor::TaskProvider *>(center.get()));
    }

    // Typing not yet stored goes in before the command, the block appears in the open editor (and
    // not in the stored note through the library), then tasksChanged: in that order.
    void executeRunsItsStepsInOrder()
    {
        view->showNote(noteA);
        editor().moveCursor(QTextCursor::End);
        // The typing starts the autosave timer but is not stored yet. That is the state in which a
        // command could overtake the user's text.
        QTest::keyClicks(&editor(), QStringLiteral(" typed"));
        const payload::Task task = newTask(noteA, QStringLiteral("Call"));
        // At the moment of the save the library is asked whether it knows the task. If it does,
        // the command ran first and the log says "saved after".
        connect(view.get(), &app::NoteView::noteSaved, this, [&] {
            events.append(library->task(task.id) ? "saved after" : "saved before");
        });
        // The document reports many changes, so only the first one that shows a task row is
        // logged. The library must know the task by then, or the editor would show a row for a
        // task that does not exist.
        connect(editor().QTextEdit::document(), &QTextDocument::contentsChanged, this, [&] {
            if (!editorTasks(editor()).isEmpty() && !events.contains("block"))
                events.append(library->task(task.id) ? "block" : "block too early");
        });

        const auto result = center->execute(TaskCommand::create(task));
        QVERIFY(result);
        // The list has no "notesChanged A": the open note got its block through the editor, so
        // there is no stored note to reload.
        QCOMPARE(events, (QStringList{"saved before", "block", "tasksChanged"}));
        QCOMPARE(editorTasks(editor()), QStringList{task.id});
        QCOMPARE(library->note(noteA).summary.snippet, QStringLiteral("Alpha typed"));
        // The library left the open note to its editor.
        QVERIFY(!storedBlocks(noteA).contains(task.blockId));
        QVERIFY(boxes.isEmpty());

        // The editor's next save stores the block and settles the operation.
        QVERIFY(expire(saveTimerOf(*view)));
        QVERIFY(storedBlocks(noteA).contains(task.blockId));
        QVERIFY(library->pendingOperations().isEmpty());
    }

    void readOnlyViewLeavesTheNoteToTheLibrary()
    {
        view->showNote(noteA);
        // A read-only editor can't take the new block. The library therefore writes it into the
        // stored note and the change is announced, the reverse of the case above.
        editor().setReadOnly(true);
        const payload::Task task = newTask(noteA, QStringLiteral("Call"));
        QVERIFY(center->execute(TaskCommand::create(task)));
        QCOMPARE(events, (QStringList{"notesChanged A", "tasksChanged"}));
        QVERIFY(editorTasks(editor()).isEmpty());
        QVERIFY(storedBlocks(noteA).contains(task.blockId));
    }

    void otherNotesAreRewrittenByTheLibrary()
    {
        view->showNote(noteA);
        const payload::Task task = newTask(noteB, QStringLiteral("Elsewhere"));
        QVERIFY(center->execute(TaskCommand::create(task)));
        // The full comparison also fixes the order: the rewritten note is announced before the
        // tasks.
        QCOMPARE(events, (QStringList{"notesChanged B", "tasksChanged"}));
        QVERIFY(storedBlocks(noteB).contains(task.blockId));
        QVERIFY(editorTasks(editor()).isEmpty());

        // A change that rewrites no note says nothing about notes.
        events.clear();
        // A title lives in the task and not in the note's block, so renaming leaves every document
        // as it is.
        tasks::TaskPatch patch;
        patch.title = QStringLiteral("Renamed");
        QVERIFY(center->execute(TaskCommand::update(task.id, patch)));
        QCOMPARE(events, QStringList{"tasksChanged"});
        QCOMPARE(library->task(task.id)->title, QStringLiteral("Renamed"));
    }

    void emptyViewAndLibrary()
    {
        // Nothing shown: the command still runs and the note it names is rewritten.
        const QString inbox = center->tasksInboxNote();
        QVERIFY(!inbox.isEmpty());
        const payload::Task task = newTask(inbox, QStringLiteral("Loose"));
        QVERIFY(center->execute(TaskCommand::create(task)));
        QVERIFY(storedBlocks(inbox).contains(task.blockId));
        QVERIFY(events.contains("tasksChanged"));
    }

    // The Tasks Inbox note is told of when it is made: the first time, and again after it went
    // to the Trash, but not while it stands.
    void inboxNoteMadeIsToldOnce()
    {
        // The spy is set before the first request. That request makes the note and emits once, the
        // second returns the same id silently, and the one after trashNote makes another note with
        // a new id.
        QSignalSpy made(center.get(), &app::TaskCenter::noteMade);
        const QString first = center->tasksInboxNote();
        QCOMPARE(made.count(), 1);
        QCOMPARE(made.at(0).at(0).toString(), first);
        QCOMPARE(center->tasksInboxNote(), first);
        QCOMPARE(made.count(), 1);
        library->trashNote(first);
        const QString second = center->tasksInboxNote();
        QVERIFY(second != first);
        QCOMPARE(made.count(), 2);
        QCOMPARE(made.at(1).at(0).toString(), second);
    }

    // Paper picks between an existing note that can't hold tasks and an id that belongs to no
    // note. Rows marked throughRun send the command the way an editor would, and those expect a
    // box.
    void moveRefusals_data()
    {
        QTest::addColumn<bool>("paper");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("throughRun");
        QTest::newRow("paper note") << true << false << false;
        QTest::newRow("paper note, quiet") << true << true << false;
        QTest::newRow("missing note") << false << false << false;
        QTest::newRow("missing note, quiet") << false << true << false;
        QTest::newRow("paper note, from the editor") << true << false << true;
        QTest::newRow("missing note, from the editor") << false << false << true;
    }

    void moveRefusals()
    {
        QFETCH(bool, paper);
        QFETCH(bool, quiet);
        QFETCH(bool, throughRun);
        const payload::Task task = storedTask(QStringLiteral("Stay"));
        // A new id that no note has serves as the missing target; the paper rows replace it with a
        // real note.
        QString target = ids::newId();
        if (paper) {
            target = makeNote(QStringLiteral("Ink"), QString());
            // The kind is changed directly in the table, which is enough for the move to be
            // refused.
            store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                           {target});
        }
        // Counted after all the preparation, so that a refused move has to leave the number
        // exactly as it is here.
        const int before = operations();
        const TaskCommand move = TaskCommand::move(task.id, target);
        const auto result = throughRun ? center->run(move, &editor()) : center->execute(move, quiet);
        QVERIFY(!result);
        QCOMPARE(operations(), before);
        QCOMPARE(library->task(task.id)->noteId, noteB);
        // A refusal may log a box and nothing else: no signal may claim that tasks or notes
        // changed.
        QVERIFY(events.isEmpty() || events == QStringList{"box"});
        const QString text = paper ? "A Paper Note can't hold tasks. Choose a note with text."
                                   : "The note isn't available (it may be in the Trash).";
        QCOMPARE(boxes, quiet ? QStringList() : QStringList{"warning|Tasks|" + text});
    }

    void noBoxWithoutAWindow()
    {
        // The window is destroyed while the center lives on. A refusal that would normally show a
        // box must then pass silently, without touching the destroyed parent.
        window.reset();
        QVERIFY(!center->execute(TaskCommand::complete(ids::newId())));
        QVERIFY(boxes.isEmpty());
    }

    // Kinds 1, 5 and 9 expect the sentences that errorSentences lists for the same codes. 0 and 99
    // are used by this test alone, for an unknown task and for a database that fails.
    void failures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing task") << 0 << "The task couldn't be changed.";
        QTest::newRow("empty title") << 1 << "A task needs a title.";
        QTest::newRow("trashed task") << 5 << "The task is in the Trash. Restore it first.";
        QTest::newRow("repeat without a due date") << 9 << "A repeating task needs a due date.";
        QTest::newRow("store failure") << 99 << "The task couldn't be changed: ";
    }

    // Failures through a real library: one sentence each, a box unless quiet, no signal.
    void failures()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        const payload::Task task = storedTask(QStringLiteral("Plan"));
        // An id that no task has. It stays the command for kind 0 and is replaced in the other
        // branches.
        TaskCommand command = TaskCommand::complete(ids::newId());
        if (kind == 1) {
            tasks::TaskPatch patch;
            patch.title = QString();
            command = TaskCommand::update(task.id, patch);
        } else if (kind == 5) {
            // The trashing goes straight to the library and succeeds; the update that follows is
            // the one to be refused.
            library->runTaskCommand(TaskCommand::trash({task.id}), QString());
            tasks::TaskPatch patch;
            patch.title = QStringLiteral("Other");
            command = TaskCommand::update(task.id, patch);
        } else if (kind == 9) {
            // The stored task was created without a due date, which is what the repeat rule lacks.
            command = TaskCommand::setRepeat(task.id, tasks::RecurrenceRule{});
        } else if (kind == 99) {
            command = TaskCommand::complete(task.id);
            // The command itself is valid, so losing the table makes the store the only cause of
            // failure. The damage ends with this row, because the next one opens a new file.
            store::execute(library->database(), QStringLiteral("DROP TABLE operations"));
        }
        // The same command is sent twice, first quietly and then with a box. The second attempt
        // has to fail for the same reason, so the first one may not have changed anything.
        for (const bool quiet : {true, false}) {
            events.clear();
            boxes.clear();
            QVERIFY(!center->execute(command, quiet));
            QVERIFY(!events.contains("tasksChanged"));
            if (quiet) {
                QVERIFY(boxes.isEmpty());
            } else {
                QCOMPARE(boxes.size(), 1);
                QVERIFY2(boxes.first().startsWith("warning|Tasks|" + text), qPrintable(boxes.first()));
                // The sentence for a store failure ends in a colon, and some detail must follow
                // it. Its wording comes from the database, so just its presence is checked.
                if (kind == 99)
                    QVERIFY(boxes.first().size() > QString("warning|Tasks|" + text).size());
            }
        }
    }

    // Codes without a sentence of their own, here 0, 3, 6, 7, 11 and -1, get the general one. The
    // last two lie just outside the range of codes that have a sentence, which runs from 1 to 10.
    void errorSentences_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        const QString plain = QStringLiteral("The task couldn't be changed.");
        QTest::newRow("0") << 0 << plain;
        QTest::newRow("1") << 1 << "A task needs a title.";
        QTest::newRow("2") << 2 << "That time zone isn't known on this PC.";
        QTest::newRow("3") << 3 << plain;
        QTest::newRow("4") << 4 << "The note isn't available (it may be in the Trash).";
        QTest::newRow("5") << 5 << "The task is in the Trash. Restore it first.";
        QTest::newRow("6") << 6 << plain;
        QTest::newRow("7") << 7 << plain;
        QTest::newRow("8") << 8 << "That date is outside the years 1 to 9999.";
        QTest::newRow("9") << 9 << "A repeating task needs a due date.";
        QTest::newRow("10") << 10 << "That reminder can't be set for this task.";
        QTest::newRow("11") << 11 << plain;
        QTest::newRow("-1") << -1 << plain;
    }

    void errorSentences()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(app::taskFailureText(code), text);
    }

    void noticesAreShownUnlessQuiet()
    {
        // Reopening a completed occurrence whose successor was changed keeps the successor and
        // says so.
        const payload::Task task = storedTask(QStringLiteral("Water plants"));
        tasks::TaskPatch due;
        // The due date has to be stored before the repeat rule, as a repeating task without one is
        // refused.
        due.due = tasks::TaskDate{true, QStringLiteral("2025-06-01"), 0, QStringLiteral("UTC")};
        library->runTaskCommand(TaskCommand::update(task.id, due), QString());
        library->runTaskCommand(
            TaskCommand::setRepeat(task.id, tasks::RecurrenceRule{}), QString());
        const auto completed = library->runTaskCommand(TaskCommand::complete(task.id), QString());
        QString successor;
        // Completing a repeating task touches two tasks, the completed one and its successor. The
        // successor is the one with a different id.
        for (const payload::Task &touched : completed.tasks)
            if (touched.id != task.id)
                successor = touched.id;
        QVERIFY(!successor.isEmpty());
        tasks::TaskPatch rename;
        // This edit is what makes the successor worth keeping; without it, reopening the first
        // task would have nothing to report.
        rename.title = QStringLiteral("Water the plants");
        library->runTaskCommand(TaskCommand::update(successor, rename), QString());

        events.clear();
        const auto result = center->execute(TaskCommand::uncomplete(task.id));
        QVERIFY(result);
        QVERIFY(!result->notices.isEmpty());
        // Entries before tasksChanged are cut off, since reopening may also announce rewritten
        // notes. What counts is that the box comes after the signal, when listeners have already
        // been told of the change.
        QCOMPARE(events.mid(events.indexOf("tasksChanged")), (QStringList{"tasksChanged", "box"}));
        // Several notices share one information box, one to a line.
        QCOMPARE(boxes, QStringList{"information|Tasks|" + result->notices.join('\n')});

        // Quiet: applied, returned, not shown.
        library->runTaskCommand(TaskCommand::complete(task.id), QString());
        boxes.clear();
        const auto quietResult = center->execute(TaskCommand::uncomplete(task.id), true);
        QVERIFY(quietResult);
        QVERIFY(boxes.isEmpty());
    }

    void undoSteps()
    {
        const payload::Task task = storedTask(QStringLiteral("Pay rent"));
        QUndoStack stack;
        const int before = operations();
        // QUndoStack::push calls redo at once. The command has already run by then, so the step
        // must let that first redo pass, or the count below would rise by two instead of one.
        QVERIFY(center->executeUndoable(TaskCommand::complete(task.id), TaskCommand::uncomplete(task.id),
                                        QStringLiteral("Complete"), &stack));
        // The push itself ran nothing more.
        QCOMPARE(operations(), before + 1);
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.undoText(), QStringLiteral("Complete"));
        QCOMPARE(library->task(task.id)->status, QStringLiteral("completed"));

        stack.undo();
        // Undo runs the reverse command as a new operation rather than deleting the old one, so
        // the count goes up here as well.
        QCOMPARE(operations(), before + 2);
        QCOMPARE(library->task(task.id)->status, QStringLiteral("open"));
        stack.redo();
        QCOMPARE(operations(), before + 3);
        QCOMPARE(library->task(task.id)->status, QStringLiteral("completed"));

        // A recorded step: pushing it runs nothing; undo and redo run once each.
        library->runTaskCommand(TaskCommand::uncomplete(task.id), QString());
        // A new starting point, taken after the task was reopened directly through the library.
        const int recorded = operations();
        tasks::TaskPatch flag;
        flag.flagged = true;
        tasks::TaskPatch unflag;
        unflag.flagged = false;
        // Neither command has run yet, and the flag must still be off after the push. That shows
        // pushStep just records, for changes that were carried out elsewhere. The first undo then
        // runs the second command and the redo runs the first.
        center->pushStep(TaskCommand::update(task.id, flag), TaskCommand::update(task.id, unflag),
                         QStringLiteral("Flag"), &stack);
        QCOMPARE(operations(), recorded);
        QVERIFY(!library->task(task.id)->flagged);
        stack.undo();
        QCOMPARE(operations(), recorded + 1);
        stack.redo();
        QCOMPARE(operations(), recorded + 2);
        QVERIFY(library->task(task.id)->flagged);

        // A refused command pushes no step; a null stack is fine.
        const int steps = stack.count();
        QVERIFY(!center->executeUndoable(TaskCommand::complete(ids::newId()), TaskCommand::uncomplete(task.id),
                                         QStringLiteral("Nothing"), &stack, true));
        QCOMPARE(stack.count(), steps);
        // Without a stack the command still runs; it just can't be undone.
        QVERIFY(center->executeUndoable(TaskCommand::complete(task.id), TaskCommand::uncomplete(task.id),
                                        QStringLiteral("Complete"), nullptr));
        center->pushStep(TaskCommand::complete(task.id), TaskCommand::uncomplete(task.id), QString(), nullptr);

        // Once the center is gone, the steps do nothing.
        const int last = operations();
        // The stack outlives the center here, as one owned by another part of the window might.
        // Its steps must notice that the center is gone instead of calling into it.
        center.reset();
        stack.undo();
        QCOMPARE(operations(), last);
    }

    // The editor's own command stores its document with it, and the view, whose version the
    // write kept, stores the typing once more at most: exactly once in the note.
    void runStoresTheEditorsTypingOnce()
    {
        view->showNote(noteA);
        editor().moveCursor(QTextCursor::End);
        QTest::keyClicks(&editor(), QStringLiteral(" typed"));
        const payload::Task task = newTask(noteA, QStringLiteral("Call"));
        // Naming the editor as the issuer makes the command take that editor's document along, so
        // text and task are stored together instead of by a save beforehand.
        const auto result = center->run(TaskCommand::create(task), &editor());
        QVERIFY(result);
        // The editor's own changes are left to it; the typing went in with the command.
        QVERIFY(!events.contains("notesChanged A"));
        // The center adds no block to the issuing editor. That editor puts in its own, and a
        // second one from here would show the task twice.
        QVERIFY(editorTasks(editor()).isEmpty());
        QCOMPARE(library->note(noteA).summary.snippet, QStringLiteral("Alpha typed"));
        // The view and the stored note agree on the version, so the view's next save will not be
        // taken for one made against an older text.
        QCOMPARE(view->outsideVersion(), library->note(noteA).outsideVersion);
    }

    void runWhileAnOutsideVersionWaits()
    {
        view->showNote(noteA);
        // The version the view was loaded with. It must differ from the stored one after the other
        // version arrives, or the test would not reach the merge.
        const int base = view->outsideVersion();
        editor().moveCursor(QTextCursor::End);
        QTest::keyClicks(&editor(), QStringLiteral(" typed"));
        // Both sides start from "Alpha". The editor has "Alpha typed" and the arriving version
        // adds a second paragraph, so the merge can keep both changes. The snippet joins the two
        // paragraphs with a space.
        receiveOutsideVersion(noteA, QStringLiteral("Alpha\nFrom the phone"));
        QVERIFY(library->note(noteA).outsideVersion != base);

        const payload::Task task = newTask(noteA, QStringLiteral("Call"));
        QVERIFY(center->run(TaskCommand::create(task), &editor()));
        // The command stored the typing merged with the waiting version, as the view's own save
        // would: the two changed different paragraphs, so nothing is kept apart.
        QCOMPARE(library->note(noteA).summary.snippet, QStringLiteral("Alpha typed From the phone"));
        QCOMPARE(library->conflicts().size(), size_t(0));
        // The view takes the merged version up and stands on it, with nothing left to save.
        QTRY_COMPARE(editor().toPlainText(), QStringLiteral("Alpha typed\nFrom the phone"));
        // The view takes the merged version up through the event loop, hence the waiting form of
        // the comparison for the text and the version.
        QTRY_COMPARE(view->outsideVersion(), library->note(noteA).outsideVersion);
        QVERIFY(!saveTimerOf(*view)->isActive());

        // The next edit's autosave stands on the merged version: no conflict, no doubled text, and
        // nothing waits for the editor any more.
        editor().moveCursor(QTextCursor::End);
        QTest::keyClicks(&editor(), QStringLiteral("!"));
        QVERIFY(expire(saveTimerOf(*view)));
        // Had the view saved against its old version, the merge would have run again, and the text
        // could have come out doubled or as a conflict.
        const QString stored = library->note(noteA).summary.snippet;
        QCOMPARE(stored, QStringLiteral("Alpha typed From the phone!"));
        QCOMPARE(library->conflicts().size(), size_t(0));
        QCOMPARE(store::queryValue(library->database(),
                                   QStringLiteral("SELECT outside_pending FROM notes WHERE id = ?"), {noteA})
                     .toInt(),
                 0);
    }

    // In these three cases run has no document to store with the command: the editor may not be
    // changed, it belongs to no note, or there is none.
    void runWithoutANoteSave_data()
    {
        QTest::addColumn<QString>("editorKind");
        QTest::newRow("read-only editor") << "readOnly";
        QTest::newRow("editor without a note") << "noNote";
        QTest::newRow("no editor") << "none";
    }

    void runWithoutANoteSave()
    {
        QFETCH(QString, editorKind);
        view->showNote(noteA);
        editor().moveCursor(QTextCursor::End);
        QTest::keyClicks(&editor(), QStringLiteral(" typed"));
        // This editor is not given a note id, so a document from it could not be assigned to any
        // note.
        editor::NoteEditor loose;
        QTextEdit *issuer = &editor();
        if (editorKind == "readOnly")
            editor().setReadOnly(true);
        else if (editorKind == "noNote")
            issuer = &loose;
        else
            issuer = nullptr;
        const payload::Task task = newTask(noteA, QStringLiteral("Call"));
        // Unlike execute, run does not ask the view to store its typing first. The new block still
        // reaches the open editor in two of the cases, and stays out of it in the read-only one.
        QVERIFY(center->run(TaskCommand::create(task), issuer));
        // No save went with the command, and the view was not asked to save.
        QVERIFY(!library->note(noteA).summary.snippet.contains(QStringLiteral("typed")));
        // Without a skip note the open note's change goes to the editable editor.
        QCOMPARE(editorTasks(editor()).isEmpty(), editorKind == "readOnly");
    }

    // Another editor's note save carries no expected version: it is stored as written even while
    // a version from elsewhere waits, never merged.
    void otherEditorsSaveHasNoExpectedVersion()
    {
        // The view shows B, so note C below is open in the second editor alone and the view's
        // expected version has no bearing on it.
        view->showNote(noteB);
        const QString note = makeNote(QStringLiteral("C"), QStringLiteral("Gamma"));
        editor::NoteEditor other;
        // The note id is what lets run store this editor's document with the command.
        other.setNoteId(note);
        other.loadDocument(library->note(note).document);
        other.moveCursor(QTextCursor::End);
        QTest::keyClicks(&other, QStringLiteral(" typed"));
        // Marks a version as waiting by setting the two columns directly. The save must neither
        // merge nor clear the mark, so outside_pending is still 1 at the end.
        store::execute(library->database(), QStringLiteral("UPDATE notes SET outside_version = 5, outside_pending = 1 WHERE id = ?"), {note});
        QVERIFY(center->run(TaskCommand::create(newTask(note, QStringLiteral("Call"))), &other));
        QCOMPARE(library->note(note).summary.snippet, QStringLiteral("Gamma typed"));
        QCOMPARE(store::queryValue(library->database(), QStringLiteral("SELECT outside_pending FROM notes WHERE id = ?"), {note}).toInt(), 1);
    }

    void lookups()
    {
        const payload::Task task = storedTask(QStringLiteral("Look"));
        QCOMPARE(center->task(task.id)->title, QStringLiteral("Look"));
        QVERIFY(!center->task(ids::newId()));
        QCOMPARE(center->noteTitle(noteB), std::optional<QString>(QStringLiteral("B")));
        QVERIFY(!center->noteTitle(ids::newId()));
        QVERIFY(!center->isTrashedInNote(task.id, task.blockId));
        library->runTaskCommand(TaskCommand::trash({task.id}), QString());
        // Both ids have to match. The two checks that follow exchange one of them at a time for an
        // unknown id.
        QVERIFY(center->isTrashedInNote(task.id, task.blockId));
        QVERIFY(!center->isTrashedInNote(task.id, ids::newId()));
        QVERIFY(!center->isTrashedInNote(ids::newId(), task.blockId));
        // The clock is replaced with a fixed one, so now can be compared with an exact value.
        center->setClock([] { return qint64(42); });
        QCOMPARE(center->now(), 42);
        QVERIFY(!center->defaultZone().isEmpty());
    }

    void requests()
    {
        const payload::Task task = storedTask(QStringLiteral("Ask"));
        QSignalSpy details(center.get(), &app::TaskCenter::detailsRequested);
        QSignalSpy followUp(center.get(), &app::TaskCenter::followUpRequested);
        QSignalSpy open(center.get(), &app::TaskCenter::openNoteRequested);
        // The calls go through the provider interface, as an editor makes them, and not through
        // the center's own type.
        editor::TaskProvider &provider = *center;
        provider.showDetails(task.id);
        provider.followUp(task.id);
        provider.openNote(task.id);
        // An unknown task has no note to open, so this call emits nothing and the count below
        // stays at 1.
        provider.openNote(ids::newId());
        QCOMPARE(details.count(), 1);
        QCOMPARE(details.first().first().toString(), task.id);
        QCOMPARE(followUp.first().first().toString(), task.id);
        QCOMPARE(open.count(), 1);
        // The signal names the note first and the task second, so the receiver can open the one
        // and then find the other in it.
        QCOMPARE(open.first().at(0).toString(), noteB);
        QCOMPARE(open.first().at(1).toString(), task.id);
        center->openNote(task.id);
        QCOMPARE(open.count(), 2);
        QSignalSpy changed(center.get(), &app::TaskCenter::tasksChanged);
        center->notifyChanged();
        QCOMPARE(changed.count(), 1);
    }

    void indicators()
    {
        const payload::Task task = storedTask(QStringLiteral("Marks"));
        auto flags = center->indicators(task.id);
        QVERIFY(!flags.hasReminder && !flags.repeats);

        payload::Reminder off = tasks::absoluteReminder(task.id, 4102444800000);
        // A reminder that exists but is switched off must not show the mark. The same reminder,
        // switched on, then must.
        off.enabled = false;
        library->runTaskCommand(TaskCommand::setReminders(task.id, {off}), QString());
        QVERIFY(!center->indicators(task.id).hasReminder);
        off.enabled = true;
        library->runTaskCommand(TaskCommand::setReminders(task.id, {off}), QString());
        QVERIFY(center->indicators(task.id).hasReminder);

        tasks::TaskPatch due;
        due.due = tasks::TaskDate{true, QStringLiteral("2025-06-01"), 0, QStringLiteral("UTC")};
        library->runTaskCommand(TaskCommand::update(task.id, due), QString());
        library->runTaskCommand(
            TaskCommand::setRepeat(task.id, tasks::RecurrenceRule{}), QString());
        QVERIFY(center->indicators(task.id).repeats);
        const QString series = *library->task(task.id)->seriesId;
        // The task keeps its series id while the series is made inactive, so the repeat mark has
        // to follow the state of the series and not the mere presence of an id.
        store::execute(library->database(), QStringLiteral("UPDATE task_series SET active = 0 WHERE id = ?"), {series});
        QVERIFY(!center->indicators(task.id).repeats);
        QCOMPARE(center->indicators(ids::newId()).hasReminder, false);
    }

    void showsTheTaskInTheOpenNote()
    {
        const payload::Task task = storedTask(QStringLiteral("Find me"));
        view->showNote(noteB);
        QVERIFY(editor().taskBlocks().showTask(task.id));
        // The row of a task is a block whose whole text is one object replacement character.
        // Finding it under the cursor shows that the cursor was moved onto the row.
        QCOMPARE(editor().textCursor().block().text(), QString(QChar::ObjectReplacementCharacter));
        QVERIFY(!editor().taskBlocks().showTask(ids::newId()));
        view->showNote(noteA);
        // The search covers just the document that is open: the same task was found a moment ago
        // while B was shown.
        QVERIFY(!editor().taskBlocks().showTask(task.id));
    }

    // The link must match exactly. Near misses are refused rather than trimmed or changed to lower
    // case, and an empty expected id marks a text that must be refused.
    void taskLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("id");
        const QString id = QStringLiteral("0190b5c8-1111-7000-8000-000000000001");
        const QString none;
        QTest::newRow("link") << "velmora://task/" + id << id;
        QTest::newRow("prefix alone") << "velmora://task/" << none;
        QTest::newRow("uppercase id") << "velmora://task/" + id.toUpper() << none;
        QTest::newRow("uppercase scheme") << "VELMORA://task/" + id << none;
        QTest::newRow("trailing text") << "velmora://task/" + id + "x" << none;
        QTest::newRow("fragment") << "velmora://task/" + id + "#a" << none;
        QTest::newRow("query") << "velmora://task/" + id + "?a=1" << none;
        QTest::newRow("trailing slash") << "velmora://task/" + id + "/" << none;
        QTest::newRow("leading space") << " velmora://task/" + id << none;
        QTest::newRow("NUL") << "velmora://task/" + id + QChar(0) << none;
        QTest::newRow("note link") << "velmora://note/" + id << none;
        QTest::newRow("10,000 characters") << "velmora://task/" + QString(10000, u'a') << none;
        // The first 35 characters of the id are kept and the last is a fullwidth digit one.
        // Unicode counts it as a digit, so a check by character class would let it through.
        QTest::newRow("fullwidth digit") << "velmora://task/" + id.left(35) + QChar(0xFF11) << none;
        QTest::newRow("empty") << QString() << none;
    }

    void taskLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, id);
        const std::optional<QString> parsed = app::parseTaskLink(text);
        QCOMPARE(parsed.has_value(), !id.isEmpty());
        if (parsed)
            QCOMPARE(*parsed, id);
    }

    void showTitlesSetting()
    {
        // Removing the stored value first makes the next check one of the default, which is off.
        QSettings().remove(QStringLiteral("reminders/showTaskTitles"));
        QVERIFY(!app::showTaskTitlesInReminders());
        app::setShowTaskTitlesInReminders(true);
        QVERIFY(app::showTaskTitlesInReminders());
        // Read past the accessor, so the name of the key is fixed as well: under another name, a
        // choice the user has already stored would be lost.
        QCOMPARE(QSettings().value(QStringLiteral("reminders/showTaskTitles")).toBool(), true);
        app::setShowTaskTitlesInReminders(false);
        QVERIFY(!app::showTaskTitlesInReminders());
    }
};

VELM_TEST_MAIN(TaskCenterTest)

#include "tst_taskcenter.moc"

} // namespace tst_taskcenter
