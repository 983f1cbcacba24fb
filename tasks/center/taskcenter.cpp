/*
 * Runs task commands against the library and carries their effects to the editor, the undo stack
 * and the task windows. execute() and run() first refuse a move to an unfit note, then meet in
 * runCommand(), which stores the command, passes its block changes on and announces
 * tasksChanged(). They differ in how open text gets in: execute() saves the view beforehand, run()
 * sends the issuing editor's document along with the command. Apart from that, a shared task table
 * is filled in steps from the event loop, and the smart lists' counts are made from it.
 */
#include "tasks/center/taskcenter.h"

#include "document/ids.h"
#include "document/zones.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "tasks/taskerror.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>

namespace velm::app {

namespace {

// For the free functions here, which have no tr() of their own; the context is the class's full
// name, so their texts share the members' translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("velm::app::TaskCenter", text);
}

const QString showTitlesKey = QStringLiteral("reminders/showTaskTitles");

} // namespace

// Codes without a sentence of their own, such as 3, 6 or 7, get the general one at the end.
QString taskFailureText(qint32 code)
{
    switch (code) {
    case 1:
        return tr("A task needs a title.");
    case 2:
        return tr("That time zone isn't known on this PC.");
    case 4:
        return tr("The note isn't available (it may be in the Trash).");
    case 5:
        return tr("The task is in the Trash. Restore it first.");
    case 8:
        return tr("That date is outside the years 1 to 9999.");
    case 9:
        return tr("A repeating task needs a due date.");
    case 10:
        return tr("That reminder can't be set for this task.");
    default:
        return tr("The task couldn't be changed.");
    }
}

namespace {

// A command run through the center, undone with its inverse. The push itself must not run the
// command again: the caller already did.
class TaskCommandStep : public QUndoCommand {
public:
    TaskCommandStep(TaskCenter *center, tasks::TaskCommand redoCommand, tasks::TaskCommand undoCommand,
                    const QString &text)
        : QUndoCommand(text), center(center), redoCommand(std::move(redoCommand)),
          undoCommand(std::move(undoCommand))
    {
    }

    // QUndoStack::push() calls redo() at once, when the command has already run, so the first call
    // just clears the flag. Later calls, after an undo, run the command.
    void redo() override
    {
        if (skipFirstRedo) {
            skipFirstRedo = false;
            return;
        }
        // Goes through execute() and not executeUndoable(), which would push another step while
        // the stack is moving through its own.
        if (center)
            center->execute(redoCommand, false);
    }

    void undo() override
    {
        if (center)
            center->execute(undoCommand, false);
    }

private:
    // The undo stack may keep a step longer than the center lives; the step then does nothing.
    QPointer<TaskCenter> center;
    tasks::TaskCommand redoCommand;
    tasks::TaskCommand undoCommand;
    bool skipFirstRedo = true;
};

void openBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

TaskCenter::BoxFunction &TaskCenter::boxFunction()
{
    static BoxFunction function = openBox;
    return function;
}

TaskCenter::TaskCenter(store::Library *library, QObject *parent) : QObject(parent), store(library) {}

TaskCenter::~TaskCenter()
{
    // The worker counts copies of the records; it ends in a moment.
    if (counting)
        counting->wait();
    // The editor outlives no provider it was handed.
    if (view && view->editor() && view->editor()->taskProvider() == this)
        view->editor()->setTaskProvider(nullptr);
}

void TaskCenter::setEditor(NoteView *noteView)
{
    view = noteView;
    if (!noteView || !noteView->editor())
        return;
    editor::NoteEditor *noteEditor = noteView->editor();
    noteEditor->setTaskProvider(this);
    // With the view as context, Qt drops the connection when the view is destroyed, so the lambda
    // can't run on a dead pointer.
    connect(this, &TaskCenter::tasksChanged, noteView, [noteView] {
        if (noteView->editor())
            noteView->editor()->taskBlocks().refresh();
    });
}

void TaskCenter::setWindow(QWidget *parentWindow)
{
    window = parentWindow;
}

void TaskCenter::fillTaskTableInSteps()
{
    if (fillQueued || !store || table.isFilled())
        return;
    fillQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the step, or the call at the end of this turn would stop at the guard and
        // filling would end early.
        fillQueued = false;
        if (!store || table.isFilled())
            return;
        bool done = false;
        try {
            // About ten milliseconds a turn on a large library.
            done = table.fillStep(*store, 400);
        } catch (const std::exception &) {
            // The next reader fills the table at once instead.
            return;
        }
        if (done)
            emit taskTableFilled();
        else
            fillTaskTableInSteps();
    });
}

// Tries the cheapest way first: follow() adjusts the counts at hand, and when it can't, all tasks
// are counted, here or on a worker. Empty stands for no store, a failed reading or a worker still
// counting.
std::optional<QList<qsizetype>> TaskCenter::viewCounts()
{
    if (!store)
        return std::nullopt;
    try {
        table.update(*store);
    } catch (const std::exception &) {
        // Counts that can't be told are left out rather than shown stale.
        counts = TaskCounts();
        return std::nullopt;
    }
    const qint64 at = now();
    const QTimeZone zone = tasks::timeZone(defaultZone());
    if (counts.follow(table, at, zone))
        return counts.counts();
    // The counts under way are taken up with what changed since, once they are in.
    if (counting)
        return std::nullopt;
    // A table of 2000 tasks is counted here, one of 2001 on the worker. Once three worker counts
    // in a row have proved unusable, the table is counted here whatever its size, so steady
    // changes can't put the counts off for good.
    if (table.tasks().size() > mostCountedAtOnce && staleCounts < 3) {
        countAside(at, zone);
        return std::nullopt;
    }
    counts = TaskCounts::countAll(table.tasks(), table.version(), at, zone);
    staleCounts = 0;
    return counts.counts();
}

void TaskCenter::countAside(qint64 nowMs, const QTimeZone &zone)
{
    // Both lambdas share the result through this pointer. The worker writes it and the handler
    // reads it after finished(), so the two don't touch it at once and no lock is needed.
    const auto made = std::make_shared<TaskCounts>();
    // Shares the table's records: the table copies its own when it next changes.
    QThread *thread = QThread::create([made, list = table.tasks(), version = table.version(), nowMs, zone] {
        *made = TaskCounts::countAll(list, version, nowMs, zone);
    });
    thread->setObjectName(QStringLiteral("Velmora task counts"));
    counting = thread;
    connect(thread, &QThread::finished, this, [this, made] {
        // Reset before viewCounts() below, which would otherwise take the finished worker for a
        // running one and start no new count.
        counting = nullptr;
        // Made as the table stood when asked: the changes since are counted here, unless the clock
        // or a reading of every task since tells that only counting all again can.
        if (made->follow(table, now(), tasks::timeZone(defaultZone()))) {
            counts = std::move(*made);
            staleCounts = 0;
        } else {
            ++staleCounts;
            // An empty result means another worker was started or the table couldn't be read, so
            // there is nothing to announce yet.
            if (!viewCounts())
                return;
        }
        emit viewCountsMade();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void TaskCenter::notifyChanged()
{
    emit tasksChanged();
}

void TaskCenter::showBox(QMessageBox::Icon icon, const QString &text, bool quiet)
{
    if (quiet || !window)
        return;
    const BoxFunction &box = boxFunction();
    if (box)
        box(window, icon, tr("Tasks"), text);
}

// Gives the sentence to show when the note can't take the task, and nothing when it can. A lookup
// that throws counts as a refusal.
std::optional<QString> TaskCenter::checkTargetNote(const QString &noteId) const
{
    try {
        if (store->noteSummary(noteId).bodyKind == QLatin1String("paper"))
            return tr("A Paper Note can't hold tasks. Choose a note with text.");
        return std::nullopt;
    } catch (const store::StoreError &) {
        return tr("The note isn't available (it may be in the Trash).");
    }
}

// True means refused, with the reason already shown unless quiet. Callers ask before they save or
// gather anything, so a refused move leaves the open note as it was.
bool TaskCenter::refusedMove(const tasks::TaskCommand &command, bool quiet)
{
    if (command.kind != tasks::TaskCommand::Kind::move)
        return false;
    const std::optional<QString> refusal = checkTargetNote(command.noteId);
    if (!refusal)
        return false;
    showBox(QMessageBox::Warning, *refusal, quiet);
    return true;
}

std::optional<store::TaskCommandResult> TaskCenter::runCommand(const tasks::TaskCommand &command, bool quiet,
                                                               const QList<store::NoteDocumentWrite> &writes,
                                                               const QString &skipNote)
{
    try {
        // The order matters: block changes are applied before tasksChanged(), whose listeners
        // refresh the editor's task rows, and notices come last because a modal box would hold
        // both up.
        store::TaskCommandResult result = store->runTaskCommand(command, QString(), writes);
        applyBlockChanges(result.blockChanges, skipNote);
        emit tasksChanged();
        if (!result.notices.isEmpty())
            showBox(QMessageBox::Information, result.notices.join(QLatin1Char('\n')), quiet);
        return result;
    } catch (const tasks::TaskError &error) {
        showBox(QMessageBox::Warning, taskFailureText(error.code()), quiet);
    } catch (const store::StoreError &error) {
        showBox(QMessageBox::Warning, tr("The task couldn't be changed: %1").arg(QString::fromUtf8(error.what())),
                quiet);
    }
    return std::nullopt;
}

std::optional<store::TaskCommandResult> TaskCenter::execute(const tasks::TaskCommand &command, bool quiet)
{
    if (refusedMove(command, quiet))
        return std::nullopt;
    if (view)
        view->save();
    // No document goes along and no note is skipped, so changes to the open note come back to its
    // editor through applyBlockChanges().
    return runCommand(command, quiet, {}, QString());
}

std::optional<store::TaskCommandResult> TaskCenter::run(const tasks::TaskCommand &command, QTextEdit *issuer)
{
    if (refusedMove(command, false))
        return std::nullopt;

    QList<store::NoteDocumentWrite> writes;
    QString skipNote;
    const auto *noteEditor = qobject_cast<editor::NoteEditor *>(issuer);
    // True when the issuer is the view's own editor and both name the same note; otherwise the
    // view's outside version says nothing about the document sent and must not be moved
    // afterwards.
    const bool fromView = noteEditor && view && view->editor() == noteEditor && view->shownNoteId() == noteEditor->noteId();
    // An editor without a note, or a read-only one, sends no document. The command still runs, and
    // its block changes are spread as for execute().
    if (noteEditor && !noteEditor->noteId().isEmpty() && !noteEditor->isReadOnly()) {
        QString error;
        if (const std::optional<doc::Node> document = noteEditor->document(&error)) {
            store::NoteDocumentWrite write;
            write.noteId = noteEditor->noteId();
            write.prepared = store::prepareNote(*document);
            if (fromView)
                write.outsideVersion = view->outsideVersion();
            writes.append(std::move(write));
            // This text is stored together with the command, so applyBlockChanges() passes over
            // the note and doesn't feed the changes back into it.
            skipNote = noteEditor->noteId();
        }
    }

    std::optional<store::TaskCommandResult> result = runCommand(command, false, writes, skipNote);
    // The editor's document went in with the command, as the view's own save would have stored
    // it: when the library kept it as written, the view stands on the version it now has. When
    // it was merged with a version from elsewhere, the view's next save merges again and shows
    // the result.
    if (result && fromView && view && !writes.isEmpty()) {
        try {
            const store::Note stored = store->note(writes.first().noteId);
            // Both sides have been through prepareNote(), so equal JSON means the text was kept as
            // sent. If they differ, or the reading fails, the view stays on its old version.
            if (store::prepareNote(stored.document).documentJson == writes.first().prepared.documentJson)
                view->standOnOutsideVersion(stored.outsideVersion);
        } catch (const store::StoreError &) {
        }
    }
    return result;
}

// Sorts the changes three ways. Take skipNote A, an editable open note B and changes in A, B and
// C: A's is dropped, B's goes to the editor, and C's makes the library resume its pending
// operations with A and B left alone.
void TaskCenter::applyBlockChanges(const QList<store::TaskBlockChange> &changes, const QString &skipNote)
{
    const QString openNote = view ? view->shownNoteId() : QString();
    const bool editable = view && view->editor() && !view->editor()->isReadOnly();
    QList<store::TaskBlockChange> forEditor;
    bool othersAffected = false;
    for (const store::TaskBlockChange &change : changes) {
        if (!skipNote.isEmpty() && change.noteId == skipNote)
            continue;
        // A read-only open note counts among the others: its editor is handed no changes, and the
        // library isn't told to leave it alone.
        if (editable && !openNote.isEmpty() && change.noteId == openNote)
            forEditor.append(change);
        else
            othersAffected = true;
    }
    if (!forEditor.isEmpty())
        view->editor()->taskBlocks().applyTaskChanges(forEditor);
    if (!othersAffected)
        return;
    QSet<QString> leaveAlone;
    if (!openNote.isEmpty() && editable)
        leaveAlone.insert(openNote);
    if (!skipNote.isEmpty())
        leaveAlone.insert(skipNote);
    try {
        const QSet<QString> rewritten = store->resumePendingOperations(leaveAlone);
        if (!rewritten.isEmpty())
            emit notesChanged(rewritten);
    } catch (const store::StoreError &) {
        // The changes stay pending; the next open of the library or command applies them.
    }
}

std::optional<store::TaskCommandResult> TaskCenter::executeUndoable(const tasks::TaskCommand &command,
                                                                    const tasks::TaskCommand &inverse,
                                                                    const QString &text, QUndoStack *stack,
                                                                    bool quiet,
                                                                    const std::optional<tasks::TaskCommand> &redo)
{
    std::optional<store::TaskCommandResult> result = execute(command, quiet);
    // A failed command leaves no step to undo. push() hands the step to the stack, which then owns
    // it.
    if (result && stack)
        stack->push(new TaskCommandStep(this, redo.value_or(command), inverse, text));
    return result;
}

void TaskCenter::pushStep(const tasks::TaskCommand &redo, const tasks::TaskCommand &undo, const QString &text,
                          QUndoStack *stack)
{
    if (stack)
        stack->push(new TaskCommandStep(this, redo, undo, text));
}

QString TaskCenter::tasksInboxNote()
{
    try {
        bool made = false;
        const QString noteId = store->tasksInboxNote(&made);
        // Sent before the id is returned, so a directly connected window knows the note by the
        // time the caller uses it.
        if (made)
            emit noteMade(noteId);
        return noteId;
    } catch (const store::StoreError &) {
        return QString();
    }
}

std::optional<payload::Task> TaskCenter::task(const QString &taskId)
{
    try {
        return store->task(taskId);
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

bool TaskCenter::isTrashedInNote(const QString &taskId, const QString &blockId)
{
    const std::optional<payload::Task> found = task(taskId);
    // The block must match as well: a row in another block carrying the same task id gets false
    // even when the task is trashed.
    return found && found->blockId == blockId && found->deletedAt.has_value();
}

void TaskCenter::showDetails(const QString &taskId)
{
    emit detailsRequested(taskId);
}

void TaskCenter::followUp(const QString &taskId)
{
    emit followUpRequested(taskId);
}

void TaskCenter::openNote(const QString &taskId)
{
    if (const std::optional<payload::Task> found = task(taskId))
        emit openNoteRequested(found->noteId, taskId);
}

// A failure midway keeps the flags found so far: if the reminders are read and the series then
// throws, hasReminder stays set and repeats keeps its default.
editor::TaskIndicators TaskCenter::indicators(const QString &taskId)
{
    editor::TaskIndicators flags;
    try {
        for (const payload::Reminder &reminder : store->taskReminders(taskId)) {
            if (reminder.enabled)
                flags.hasReminder = true;
        }
        const std::optional<payload::Task> found = store->task(taskId);
        if (found && found->seriesId) {
            if (const std::optional<tasks::Series> series = store->series(*found->seriesId))
                flags.repeats = series->active;
        }
    } catch (const store::StoreError &) {
    }
    return flags;
}

std::optional<QString> TaskCenter::noteTitle(const QString &noteId)
{
    try {
        return store->noteSummary(noteId).title;
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

QHash<QString, QString> TaskCenter::noteTitles(const QStringList &noteIds)
{
    if (!store)
        return {};
    return noteTitlesIn(*store, noteIds);
}

// An id listed twice still gives one row, and row order doesn't matter because the result is keyed
// by id.
QHash<QString, QString> TaskCenter::noteTitlesIn(store::Library &library, const QStringList &noteIds)
{
    QHash<QString, QString> titles;
    if (noteIds.isEmpty())
        return titles;
    // The ids go in as one bound JSON array, however many there are.
    QJsonArray ids;
    for (const QString &id : noteIds)
        ids.append(id);
    try {
        for (const QList<QVariant> &row : store::queryRows(
                 library.database(),
                 QStringLiteral("SELECT id, title FROM notes WHERE id IN (SELECT value FROM json_each(?))"),
                 {QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact))}))
            titles.insert(row.value(0).toString(), row.value(1).toString());
    } catch (const store::StoreError &) {
        titles.clear();
    }
    return titles;
}

QString TaskCenter::defaultZone()
{
    return tasks::systemZoneId();
}

qint64 TaskCenter::now()
{
    // A clock that is set must give milliseconds since the epoch too, as due times are compared
    // with this value.
    return clockFunction ? clockFunction() : QDateTime::currentMSecsSinceEpoch();
}

bool showTaskTitlesInReminders()
{
    return QSettings().value(showTitlesKey, false).toBool();
}

void setShowTaskTitlesInReminders(bool show)
{
    QSettings().setValue(showTitlesKey, show);
}

} // namespace velm::app
