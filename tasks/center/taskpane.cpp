/*
 * Shows one task in an editable form and turns what the user changes into task commands. The pane
 * keeps the task's id, not its record: handlers read the record afresh, compare it with the
 * fields, and send a command together with its inverse through runPair, which makes the step
 * undoable. Commands change the store, tasksChanged comes back, and refresh fills the fields from
 * the new record with the updating flag set, so that filling them is not taken for an edit. The
 * description is stored apart from the rest, because text that fails to save has to survive those
 * refreshes. TaskNotes supplies the notes offered when a task is moved.
 */
#include "tasks/center/taskpane.h"

#include "document/ids.h"
#include "document/zones.h"
#include "editor/companions/notelinkpicker.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "platform/clocktime.h"
#include "platform/timefields.h"
#include "store/core/library.h"
#include "store/notes/notepages.h"
#include "store/search/notematch.h"
#include "tasks/center/repeatruleeditor.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdescriptioneditor.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskrecord.h"
#include "platform/secondarytext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimeEdit>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Caps the picker's rows on both paths of findNotes, the newest notes and the filtered ones.
constexpr int noteLimit = 50;

QString untitled()
{
    return QCoreApplication::translate("velm::app::TaskPane", "Untitled");
}

using tasks::fromQDate;

// The name is taken from the rule's JSON form. It has to match the data behind the repeat box's
// items: refresh selects by it and repeatChosen compares it with the choice.
QString frequencyName(const tasks::RecurrenceRule &rule)
{
    return rule.toJson().value(QStringLiteral("frequency")).toString();
}

// Shown in the computer's local time, not in the task's own zone.
QString shortTime(qint64 ms)
{
    return platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime());
}

// Some actions read differently by the fields stored with them: a created task may be a next
// occurrence or a follow-up, a trashed one may have gone with its block. An action not known here
// is shown by its raw name instead of being left out.
QString historyText(const store::TaskActivity &entry)
{
    const QString &action = entry.action;
    const auto tr = [](const char *text) { return QCoreApplication::translate("velm::app::TaskPane", text); };
    if (action == QLatin1String("created")) {
        if (entry.fields.contains(QStringLiteral("repeat")))
            return tr("Created as the next occurrence");
        if (entry.fields.contains(QStringLiteral("followUp")))
            return tr("Created as a follow-up");
        return tr("Created");
    }
    if (action == QLatin1String("updated"))
        return tr("Changed %1").arg(entry.fields.join(QStringLiteral(", ")));
    if (action == QLatin1String("trashed"))
        return entry.fields.contains(QStringLiteral("block")) ? tr("Removed from its note") : tr("Deleted");
    // Built once and kept, so it holds the source texts; tr runs at each lookup below.
    static const QHash<QString, const char *> plain{
        {QStringLiteral("completed"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Completed")},
        {QStringLiteral("reopened"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Reopened")},
        {QStringLiteral("restored"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Restored")},
        {QStringLiteral("moved"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Moved to another note")},
        {QStringLiteral("convertedToChecklist"),
         QT_TRANSLATE_NOOP("velm::app::TaskPane", "Converted to a checklist item")},
        {QStringLiteral("imported"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Imported")},
        {QStringLiteral("remindersChanged"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Reminders changed")},
        {QStringLiteral("repeatSet"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Set to repeat")},
        {QStringLiteral("repeatOff"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Stopped repeating")},
        {QStringLiteral("snoozed"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Reminder snoozed")},
        {QStringLiteral("responseReceived"), QT_TRANSLATE_NOOP("velm::app::TaskPane", "Response received")},
    };
    const auto found = plain.constFind(action);
    return found == plain.constEnd() ? action : tr(found.value());
}

// Data that is not among the items selects the first one. For the priority box that is None, whose
// data is the empty string that a task without a priority passes in.
void selectData(QComboBox *box, const QVariant &data)
{
    const int index = box->findData(data);
    box->setCurrentIndex(index < 0 ? 0 : index);
}

} // namespace

qint32 dateOnlyReminderMinutes()
{
    // The preference lives with the main window's settings; an unusable value means 9:00, as
    // the reminder itself reads it.
    bool ok = false;
    // Text that is no number converts to 0, which would pass for midnight, so ok is checked
    // besides the range. The last valid minute is 1439, or 23:59.
    const int minutes = QSettings().value(QStringLiteral("settings/dateOnlyReminderMinutes"), 540).toInt(&ok);
    return ok && minutes >= 0 && minutes < 1440 ? minutes : 540;
}

// Takes the order of all notes first, then reads summaries a page at a time and stops once the
// limit is met. With a limit of 50 and no notes to skip, one page of 256 is enough; skipped notes
// are made up for from the next page. The result is shorter than the limit when the notes run out.
QList<store::NoteSummary> newestTextNotes(const store::Library &library, int limit, const QString &leaveOut)
{
    constexpr qsizetype page = 256;
    const QList<qint64> order = store::noteOrder(library, store::Scope{}, QString(), store::NoteSort::updated, false);
    QList<store::NoteSummary> notes;
    for (qsizetype start = 0; start < order.size() && notes.size() < limit; start += page) {
        for (const store::NoteSummary &note : store::noteSummariesAt(library, order.mid(start, page))) {
            if (note.id.isEmpty() || note.id == leaveOut || note.bodyKind == QLatin1String("paper"))
                continue;
            notes.append(note);
            // Leaves the inner loop; the outer condition then sees the full list and reads no
            // further page.
            if (notes.size() >= limit)
                break;
        }
    }
    return notes;
}

// --- TaskNotes ---

TaskNotes::TaskNotes(store::Library *library, const QString &leaveOut) : library(library), leaveOut(leaveOut) {}

// Reads the notes and notebook names once for the life of the object; later calls return at once.
// Paper notes are left out, as in newestTextNotes.
void TaskNotes::load()
{
    if (loaded)
        return;
    // Set before the reading, so that a store failure is not tried again at each keystroke.
    loaded = true;
    try {
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{}))
            if (note.bodyKind != QLatin1String("paper"))
                notes.append(note);
        // findNotes may have filled the names already; they are read anew along with the notes.
        notebookNames.clear();
        for (const store::Notebook &notebook : library->notebooks())
            notebookNames.insert(notebook.id, notebook.name);
    } catch (const store::StoreError &) {
        // The list is what was read before the failure; it is not read again.
    }
}

// Answers an empty filter from the newest notes for as long as the full list has not been read.
// The first real filter loads the list, and from then on an emptied filter is matched against it
// as well.
QList<editor::NoteLinkCandidate> TaskNotes::findNotes(const QString &filter)
{
    QList<store::NoteSummary> found;
    if (!loaded && filter.trimmed().isEmpty()) {
        // The picker's first rows: the newest notes, without reading every note first.
        try {
            found = newestTextNotes(*library, noteLimit, leaveOut);
            // The names are kept between calls, so opening the picker's first rows again does not
            // read the notebooks again.
            if (notebookNames.isEmpty())
                for (const store::Notebook &notebook : library->notebooks())
                    notebookNames.insert(notebook.id, notebook.name);
        } catch (const store::StoreError &) {
            // When the quick path fails, the full list is used; load catches its own store errors,
            // so the worst result is a short or empty list.
            load();
            found = store::matchNotes(notes, filter, leaveOut, noteLimit, notebookNames);
        }
    } else {
        load();
        found = store::matchNotes(notes, filter, leaveOut, noteLimit, notebookNames);
    }
    QList<editor::NoteLinkCandidate> rows;
    // The title is replaced for display alone; the candidate carries the note's real id.
    for (const store::NoteSummary &note : std::as_const(found))
        rows.append({note.id, note.title.isEmpty() ? untitled() : note.title, notebookNames.value(note.notebookId)});
    return rows;
}

// An empty optional means that the note could not be read, which differs from a note whose title
// is empty.
std::optional<QString> TaskNotes::noteTitle(const QString &noteId)
{
    try {
        return library->noteSummary(noteId).title;
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

// --- TaskPane ---

TaskPane::TaskPane(TaskCenter *center, QWidget *parent) : QWidget(parent), center(center)
{
    // The widgets must exist before the first refresh, which shows and hides them.
    build();
    // Commands sent by the pane itself come back this way too, so refresh also runs in the middle
    // of the pane's own handlers.
    connect(center, &TaskCenter::tasksChanged, this, &TaskPane::refresh);
    refresh();
}

// The connections are cut here, since the base class deletes the child widgets after this body has
// run.
TaskPane::~TaskPane()
{
    // Fields that lose the focus while they are torn down report a finished edit; none of it
    // may reach a pane that is half gone.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

// The scroll bar's width is counted even while the bar is hidden, so the details still fit once it
// appears. Contents of 300, a bar of 16 and no frame give 316.
int TaskPane::detailsWidth() const
{
    return content->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width() +
           2 * scroll->frameWidth();
}

// Creates the widgets from top to bottom and connects them at the end, so that filling the boxes
// with their items calls no handler. What a field holds is left to refresh.
void TaskPane::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    placeholder = new QLabel(tr("Select a task to see its details."), this);
    placeholder->setAlignment(Qt::AlignCenter);
    look::markSecondary(placeholder);
    outer->addWidget(placeholder);
    scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The details scroll down only: the pane is kept as wide as they need (detailsWidth).
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);

    // Has no parent yet; setWidget below hands it to the scroll area, which then owns it.
    content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);

    auto *titleRow = new QHBoxLayout;
    completedBox = new QCheckBox(content);
    completedBox->setAccessibleName(tr("Completed"));
    titleField = new QLineEdit(content);
    titleField->setObjectName(QStringLiteral("paneTitle"));
    titleField->setAccessibleName(tr("Task title"));
    QFont titleFont = font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setWeight(QFont::Weight(600));
    titleField->setFont(titleFont);
    titleRow->addWidget(completedBox);
    titleRow->addWidget(titleField, 1);
    column->addLayout(titleRow);

    form = new QFormLayout;
    auto *dueRow = new QHBoxLayout;
    dueKindBox = new QComboBox(content);
    dueKindBox->setAccessibleName(tr("Due"));
    // The order is fixed: dueEdited reads the index and refresh sets it, with 0 for none, 1 for a
    // day and 2 for a day with a time.
    dueKindBox->addItems({tr("None"), tr("Date"), tr("Date and Time")});
    dueDateField = new QDateEdit(content);
    dueDateField->setCalendarPopup(true);
    dueTimeField = new QTimeEdit(content);
    dueTimeField->setAccessibleName(tr("Due time"));
    // A due time is kept to the minute: the locale's short form without the seconds some carry.
    dueTimeField->setDisplayFormat(platform::shortTimeFormat(QLocale()));
    platform::selectPartOnClick(dueDateField);
    platform::selectPartOnClick(dueTimeField);
    dueRow->addWidget(dueKindBox);
    dueRow->addWidget(dueDateField);
    dueRow->addWidget(dueTimeField);
    dueRow->addStretch();
    form->addRow(tr("Due:"), dueRow);
    zoneLine = new QLabel(content);
    look::markSecondary(zoneLine);
    form->addRow(QString(), zoneLine);

    repeatBox = new QComboBox(content);
    repeatBox->setAccessibleName(tr("Repeat"));
    addRepeatChoices(repeatBox);
    form->addRow(tr("Repeat:"), repeatBox);
    ruleEditor = new RepeatRuleEditor(content);
    form->addRow(QString(), ruleEditor);

    statusBox = new QComboBox(content);
    statusBox->setAccessibleName(tr("Status"));
    // The data is the status value that statusEdited stores, and refresh relies on the order, Open
    // at 0 and waiting at 1. A completed task has no item here; its box is disabled instead.
    statusBox->addItem(tr("Open"), QStringLiteral("open"));
    statusBox->addItem(tr("Waiting for…"), QStringLiteral("waiting"));
    form->addRow(tr("Status:"), statusBox);
    waitingOnField = new QLineEdit(content);
    waitingOnField->setPlaceholderText(tr("Someone or something"));
    waitingOnField->setAccessibleName(tr("Waiting on"));
    form->addRow(tr("Waiting on:"), waitingOnField);
    auto *checkRow = new QHBoxLayout;
    checkAgainBox = new QCheckBox(tr("Check again on"), content);
    checkDateField = new QDateEdit(content);
    checkDateField->setCalendarPopup(true);
    checkRow->addWidget(checkAgainBox);
    checkRow->addWidget(checkDateField);
    checkRow->addStretch();
    form->addRow(QString(), checkRow);
    responseButton = new QPushButton(tr("Mark Response Received"), content);
    form->addRow(QString(), responseButton);

    auto *reminderColumn = new QVBoxLayout;
    reminderList = new QListWidget(content);
    reminderList->setAccessibleName(tr("Reminders"));
    reminderList->setMaximumHeight(90);
    reminderList->setContextMenuPolicy(Qt::CustomContextMenu);
    addReminderButton = new QToolButton(content);
    addReminderButton->setText(tr("Add Reminder"));
    addReminderButton->setPopupMode(QToolButton::InstantPopup);
    // The menu starts empty and belongs to the button; fillAddReminderMenu fills it as it opens.
    addReminderButton->setMenu(new QMenu(addReminderButton));
    dateOnlyNote = new QLabel(content);
    dateOnlyNote->setObjectName(QStringLiteral("dateOnlyReminderNote"));
    dateOnlyNote->setWordWrap(true);
    look::markSecondary(dateOnlyNote);
    reminderColumn->addWidget(reminderList);
    reminderColumn->addWidget(addReminderButton, 0, Qt::AlignLeft);
    reminderColumn->addWidget(dateOnlyNote);
    form->addRow(tr("Reminders:"), reminderColumn);

    priorityBox = new QComboBox(content);
    priorityBox->setAccessibleName(tr("Priority"));
    addPriorityChoices(priorityBox);
    form->addRow(tr("Priority:"), priorityBox);
    flaggedBox = new QCheckBox(tr("Flagged"), content);
    form->addRow(QString(), flaggedBox);
    assigneeBox = new QComboBox(content);
    assigneeBox->setAccessibleName(tr("Assigned to"));
    // Empty data stands for nobody and is turned into a cleared assignee below. refresh selects by
    // position, so Me has to stay at index 1.
    assigneeBox->addItem(tr("Unassigned"), QString());
    assigneeBox->addItem(tr("Me"), QStringLiteral("me"));
    form->addRow(tr("Assigned to:"), assigneeBox);
    column->addLayout(form);

    column->addWidget(new QLabel(tr("Description"), content));
    description = new TaskDescriptionEditor(content);
    description->setFixedHeight(130);
    column->addWidget(description);
    unsavedLine = new QLabel(tr("This description couldn't be saved. It stays here and is saved again when you "
                                "leave the description."),
                             content);
    unsavedLine->setObjectName(QStringLiteral("unsavedDescription"));
    unsavedLine->setWordWrap(true);
    unsavedLine->hide();
    column->addWidget(unsavedLine);

    auto *noteRow = new QHBoxLayout;
    noteLine = new QLabel(content);
    noteLine->setTextFormat(Qt::PlainText);
    noteLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    moveButton = new QPushButton(tr("Move to Note…"), content);
    moveButton->setObjectName(QStringLiteral("moveTaskToNote"));
    noteRow->addWidget(noteLine, 1);
    noteRow->addWidget(moveButton);
    column->addLayout(noteRow);
    infoLine = new QLabel(content);
    look::markSecondary(infoLine);
    column->addWidget(infoLine);

    auto *linkRow = new QHBoxLayout;
    auto *openButton = new QPushButton(tr("Open in Note"), content);
    auto *copyButton = new QPushButton(tr("Copy Link"), content);
    auto *followButton = new QPushButton(tr("Create Follow-up…"), content);
    linkRow->addWidget(openButton);
    linkRow->addWidget(copyButton);
    linkRow->addWidget(followButton);
    linkRow->addStretch();
    column->addLayout(linkRow);
    auto *deleteRow = new QHBoxLayout;
    deleteButton = new QPushButton(tr("Delete Task"), content);
    restoreButton = new QPushButton(tr("Restore"), content);
    deleteRow->addWidget(deleteButton);
    deleteRow->addWidget(restoreButton);
    deleteRow->addStretch();
    column->addLayout(deleteRow);
    column->addWidget(new QLabel(tr("History"), content));
    historyList = new QListWidget(content);
    historyList->setAccessibleName(tr("History"));
    historyList->setMinimumHeight(100);
    column->addWidget(historyList, 1);
    scroll->setWidget(content);

    // toggled and currentIndexChanged also fire when refresh sets a value, so their handlers have
    // to look at updating. activated, used for most other boxes, fires on the user's choice alone.
    connect(completedBox, &QCheckBox::toggled, this, &TaskPane::completionToggled);
    connect(titleField, &QLineEdit::editingFinished, this, &TaskPane::titleEdited);
    connect(dueKindBox, &QComboBox::currentIndexChanged, this, &TaskPane::dueEdited);
    connect(dueDateField, &QDateEdit::editingFinished, this, &TaskPane::dueEdited);
    connect(dueTimeField, &QTimeEdit::editingFinished, this, &TaskPane::dueEdited);
    connect(repeatBox, &QComboBox::activated, this, &TaskPane::repeatChosen);
    // The editor hands over a whole rule, which takes the same path as a choice in the repeat box.
    connect(ruleEditor, &RepeatRuleEditor::changed, this,
            [this](const tasks::RecurrenceRule &rule) { setRepeat(rule); });
    connect(statusBox, &QComboBox::activated, this, &TaskPane::statusEdited);
    connect(waitingOnField, &QLineEdit::editingFinished, this, &TaskPane::statusEdited);
    connect(checkAgainBox, &QCheckBox::toggled, this, &TaskPane::statusEdited);
    connect(checkDateField, &QDateEdit::editingFinished, this, &TaskPane::statusEdited);
    connect(responseButton, &QPushButton::clicked, this, [this] {
        // Sent through execute with no inverse, so the pane adds no undo step for it.
        if (!currentId.isEmpty())
            this->center->execute(tasks::TaskCommand::responseReceived(currentId));
    });
    connect(moveButton, &QPushButton::clicked, this,
            [this] { chooseNoteForMove(moveButton->mapToGlobal(moveButton->rect().bottomLeft())); });
    connect(priorityBox, &QComboBox::activated, this, [this](int index) {
        tasks::TaskPatch patch;
        const QString value = priorityBox->itemData(index).toString();
        // The empty string behind None becomes an empty optional, which asks for the priority to
        // be removed. Storing the empty string would make it a priority of its own.
        patch.priority = value.isEmpty() ? std::optional<QString>() : std::optional<QString>(value);
        runPatch(patch, tr("Edit Task"));
    });
    connect(flaggedBox, &QCheckBox::toggled, this, [this](bool checked) {
        tasks::TaskPatch patch;
        patch.flagged = checked;
        runPatch(patch, tr("Edit Task"));
    });
    connect(assigneeBox, &QComboBox::activated, this, [this](int index) {
        tasks::TaskPatch patch;
        const QString value = assigneeBox->itemData(index).toString();
        // As with the priority, the empty choice clears the value.
        patch.assignee = value.isEmpty() ? std::optional<QString>() : std::optional<QString>(value);
        runPatch(patch, tr("Edit Task"));
    });
    connect(addReminderButton->menu(), &QMenu::aboutToShow, this, &TaskPane::fillAddReminderMenu);
    connect(reminderList, &QListWidget::customContextMenuRequested, this, &TaskPane::reminderMenu);
    connect(openButton, &QPushButton::clicked, this, [this] {
        if (!currentId.isEmpty())
            this->center->openNote(currentId);
    });
    connect(copyButton, &QPushButton::clicked, this, &TaskPane::copyLink);
    connect(followButton, &QPushButton::clicked, this, [this] { emit followUpRequested(currentId); });
    connect(deleteButton, &QPushButton::clicked, this, [this] {
        // Trash and restore are each other's inverse, so undoing a deletion runs what the Restore
        // button runs, and the other way round.
        runPair(tasks::TaskCommand::trash({currentId}), tasks::TaskCommand::restore({currentId}), tr("Delete Task"));
    });
    connect(restoreButton, &QPushButton::clicked, this, [this] {
        runPair(tasks::TaskCommand::restore({currentId}), tasks::TaskCommand::trash({currentId}), tr("Restore Task"));
    });
    // Leaving the description saves it quietly; a failure shows in the line under the editor.
    connect(description, &TaskDescriptionEditor::editingFinished, this, [this] { commitDescription(false); });
}

// Asks the center each time, so a handler works on the present record even after a command has
// changed it. Empty when no task is chosen or the center gives none.
std::optional<payload::Task> TaskPane::shownTask() const
{
    if (currentId.isEmpty())
        return std::nullopt;
    return center->task(currentId);
}

// A due date brings its own zone, which may differ from the computer's. The default is used for
// tasks without one, and so for the first date given to them.
QString TaskPane::zoneOf(const payload::Task &task) const
{
    return task.due ? task.due->zone : center->defaultZone();
}

// A series that is no longer active counts as no repeat, though the task still names it. A series
// that cannot be read gives the same answer.
std::optional<tasks::RecurrenceRule> TaskPane::presentRule(const payload::Task &task) const
{
    if (!task.seriesId)
        return std::nullopt;
    try {
        const std::optional<tasks::Series> series = center->library()->series(*task.seriesId);
        if (series && series->active)
            return series->rule;
    } catch (const store::StoreError &) {
    }
    return std::nullopt;
}

void TaskPane::setTask(const QString &taskId)
{
    // Must come before currentId changes: commitDescription works on the shown task, and later the
    // typed text would be stored with the new one. Failure is reported here because the pane is
    // about to leave the task.
    if (!currentId.isEmpty() && taskId != currentId)
        commitDescription(true);
    // The mark belongs to the task being left. Setting the same task again keeps it, and with it
    // the typed description.
    if (taskId != currentId)
        unsavedFor.clear();
    currentId = taskId;
    refresh();
}

// The pane's undoable steps pass through here, apart from the description, which needs the result.
// Both commands have to be complete beforehand, as the inverse is made from the record before the
// change.
void TaskPane::runPair(const tasks::TaskCommand &command, const tasks::TaskCommand &inverse,
                            const QString &label, bool quiet)
{
    center->executeUndoable(command, inverse, label, undoStack, quiet);
}

// Sends a patch with the patch that undoes it, taken from the stored record before the update
// runs. Patches made while refresh fills the fields, and empty ones, are dropped without a
// command.
void TaskPane::runPatch(const tasks::TaskPatch &patch, const QString &label)
{
    if (updating || patch.isEmpty())
        return;
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    runPair(tasks::TaskCommand::update(task->id, patch), tasks::TaskCommand::update(task->id, patch.undoFor(*task)),
            label);
}

// Undoing a completion uses uncomplete, while clearing the box by hand uses reopen: the two are
// separate commands. The inverse of reopening is to complete the task again.
void TaskPane::completionToggled(bool checked)
{
    if (updating || currentId.isEmpty())
        return;
    if (checked)
        runPair(tasks::TaskCommand::complete(currentId), tasks::TaskCommand::uncomplete(currentId),
                tr("Complete Task"));
    else
        runPair(tasks::TaskCommand::reopen(currentId), tasks::TaskCommand::complete(currentId), tr("Reopen Task"));
}

void TaskPane::titleEdited()
{
    if (updating)
        return;
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    // The normalized title is what gets compared, so a difference that normalizing removes makes
    // no undo step. A title with nothing left is not sent.
    const QString cleaned = payload::normalizeTitle(titleField->text());
    if (cleaned.isEmpty() || cleaned == task->title)
        return;
    tasks::TaskPatch patch;
    patch.title = titleField->text();
    runPatch(patch, tr("Edit Task"));
}

// Builds the due date anew from the three fields and sends it if it differs from the stored one.
// With None chosen it stays empty, and the patch takes the due date away.
void TaskPane::dueEdited()
{
    if (updating)
        return;
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    const QString zone = zoneOf(*task);
    std::optional<tasks::TaskDate> due;
    // For a task without a due date refresh has put today in this field, so changing None to Date
    // makes the task due today.
    const tasks::LocalDate day = fromQDate(dueDateField->date());
    if (dueKindBox->currentIndex() == 1) {
        due = tasks::TaskDate::forDay(day, zone);
    } else if (dueKindBox->currentIndex() == 2) {
        const QTime time = dueTimeField->time();
        // The time typed is wall clock time in the task's zone, turned into a point in time there.
        // Using the computer's zone would shift the due time of a task kept in another one.
        due = tasks::TaskDate::timed(tasks::localTimeToMs(day, time.hour(), time.minute(), tasks::timeZone(zone)),
                                     zone);
    }
    // Fields report a finished edit on losing the focus, changed or not. Nothing is sent then, and
    // refresh puts the fields back as stored.
    if (due == task->due) {
        refresh();
        return;
    }
    tasks::TaskPatch patch;
    patch.due = due;
    runPatch(patch, tr("Edit Task"));
}

// Serves the status box, the waiting field and the check date together. Just the parts that differ
// go into one patch, so a change of several is undone in one step.
void TaskPane::statusEdited()
{
    if (updating)
        return;
    const std::optional<payload::Task> task = shownTask();
    // A completed task shows Open in its disabled box; without this check, leaving one of the
    // fields could store that as its status.
    if (!task || !tasks::isOpenStatus(task->status))
        return;
    tasks::TaskPatch patch;
    const QString status = statusBox->currentData().toString();
    if (status != task->status)
        patch.status = status;
    if (status == QLatin1String("waiting")) {
        const QString cleaned = payload::normalizeTitle(waitingOnField->text());
        const std::optional<QString> waitingOn = cleaned.isEmpty() ? std::nullopt : std::optional<QString>(cleaned);
        if (waitingOn != task->waitingOn)
            patch.waitingOn = waitingOn;
        std::optional<tasks::TaskDate> nextCheck;
        // For a task without a next check refresh has set the field to three days from today, so
        // ticking the box on the 10th asks for a check on the 13th.
        if (checkAgainBox->isChecked())
            nextCheck = tasks::TaskDate::forDay(fromQDate(checkDateField->date()), zoneOf(*task));
        if (nextCheck != task->nextCheck)
            patch.nextCheck = nextCheck;
    } else if (task->nextCheck) {
        // A task that no longer waits loses its next check. Going from waiting to open thus sends
        // the new status and a cleared check in one patch; who was waited for is not touched.
        patch.nextCheck = std::optional<tasks::TaskDate>();
    }
    if (patch.isEmpty()) {
        refresh();
        return;
    }
    runPatch(patch, tr("Edit Task"));
}

// A repeat needs a due day to start from, so without one every choice but never is ignored. The
// refresh at the end then sets the box back to what is stored.
void TaskPane::repeatChosen(int index)
{
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    const QString choice = repeatBox->itemData(index).toString();
    if (choice == QLatin1String("never")) {
        setRepeat(std::nullopt);
    } else if (task->due) {
        const QString zone = zoneOf(*task);
        // The default follows the due day in the task's zone, which near midnight can be another
        // day than in the computer's.
        tasks::RecurrenceRule rule =
            tasks::RecurrenceRule::defaultFor(choice, task->due->day(tasks::timeZone(zone)));
        bool send = true;
        // The editor is shown for tasks that repeat, so its visibility tells that there is a rule
        // to carry over. isVisibleTo gives that answer even while the pane itself is hidden.
        if (ruleEditor->isVisibleTo(this)) {
            const tasks::RecurrenceRule shown = ruleEditor->rule();
            // Choosing the present frequency again must not replace the adjusted rule with a
            // default one.
            if (frequencyName(shown) == choice) {
                send = false;
            } else {
                // A new frequency keeps the interval, mode and end already set: every 2 days
                // becomes every 2 weeks. Weekdays takes an interval of 1 whatever was set.
                rule.interval = choice == QLatin1String("weekdays") ? 1 : shown.interval;
                rule.mode = shown.mode;
                rule.end = shown.end;
                rule.until = shown.until;
                rule.count = shown.count;
            }
        }
        if (send)
            setRepeat(rule);
    }
    refresh();
}

// An empty rule stops the repeat. The inverse sets the rule found before the change, or none if
// there was none, so one path serves starting, changing and stopping.
void TaskPane::setRepeat(const std::optional<tasks::RecurrenceRule> &rule)
{
    if (updating)
        return;
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    const std::optional<tasks::RecurrenceRule> present = presentRule(*task);
    if (rule == present)
        return;
    runPair(tasks::TaskCommand::setRepeat(task->id, rule), tasks::TaskCommand::setRepeat(task->id, present),
            rule ? tr("Set Repeat") : tr("Stop Repeating"));
}

// Stores the typed description and tells whether the pane may let go of it: true when it was
// stored or there was nothing to store, false when storing failed. reportFailure decides whether
// the center is asked to be quiet about a failure. A deleted task is left as it is.
bool TaskPane::commitDescription(bool reportFailure)
{
    const std::optional<payload::Task> task = shownTask();
    if (!task || task->deletedAt)
        return true;
    const std::optional<QJsonObject> details = description->details();
    // The text may have been typed back to what is stored after a failed save, so an old mark is
    // cleared here too.
    if (details == task->details) {
        unsavedFor.clear();
        unsavedLine->hide();
        return true;
    }
    tasks::TaskPatch patch;
    patch.details = details;
    const QString id = task->id;
    // Kept before the command runs: its tasksChanged refreshes the pane, which must not put the
    // stored description over the typed one when storing it fails.
    unsavedFor = id;
    // Called directly and not through runPair, since the answer is needed: an empty result means
    // that the update failed.
    const bool stored =
        center->executeUndoable(tasks::TaskCommand::update(id, patch),
                                tasks::TaskCommand::update(id, patch.undoFor(*task)), tr("Edit Description"),
                                undoStack, !reportFailure)
            .has_value();
    if (stored)
        unsavedFor.clear();
    // The line belongs to the task that was saved, so it stays hidden if the pane shows another
    // one by now.
    unsavedLine->setVisible(!stored && currentId == id);
    return stored;
}

// Fills the whole pane from the stored record and sends no command. It may run at any moment, also
// while the user types, so the title, the waiting field and the description are left alone while
// they have the focus.
void TaskPane::refresh()
{
    const std::optional<payload::Task> task = shownTask();
    // Returns before updating is set; an early return further down would leave it set and the pane
    // deaf to edits.
    if (!task) {
        placeholder->show();
        scroll->hide();
        return;
    }
    placeholder->hide();
    scroll->show();
    // Stays set until the last line. The setters below emit the same signals as the user's edits,
    // and handlers that see the flag do nothing.
    updating = true;
    content->setEnabled(true);
    const bool deleted = task->deletedAt.has_value();
    // A deleted task can be read but not changed. The buttons to open its note, copy its link and
    // make a follow-up are not in the list and keep working.
    for (QWidget *control : std::initializer_list<QWidget *>{
             completedBox, titleField, dueKindBox, dueDateField, dueTimeField, repeatBox, statusBox, waitingOnField,
             checkAgainBox, checkDateField, addReminderButton, priorityBox, flaggedBox, assigneeBox, description,
             moveButton})
        control->setEnabled(!deleted);

    completedBox->setChecked(task->status == QLatin1String("completed"));
    if (!titleField->hasFocus())
        titleField->setText(task->title);

    // Days and times below are worked out in this zone, the one dueEdited converts back with, so
    // showing a date and leaving the field does not move it.
    const QString zoneId = zoneOf(*task);
    const QTimeZone zone = tasks::timeZone(zoneId);
    const tasks::LocalDate today = tasks::localDayAt(center->now(), zone);
    dueKindBox->setCurrentIndex(!task->due ? 0 : task->due->dateOnly ? 1 : 2);
    if (task->due) {
        dueDateField->setDate(toQDate(task->due->day(zone)));
        if (!task->due->dateOnly) {
            const qint32 seconds = tasks::secondsOfDay(task->due->at, zone);
            // 52200 seconds give 14 hours, and 870 minutes of which 30 are left over: 14:30.
            dueTimeField->setTime(QTime(seconds / 3600, seconds / 60 % 60));
        }
    } else {
        dueDateField->setDate(toQDate(today));
    }
    dueDateField->setVisible(task->due.has_value());
    dueTimeField->setVisible(task->due && !task->due->dateOnly);
    zoneLine->setText(tr("Time zone: %1").arg(zoneId));
    zoneLine->setVisible(task->due.has_value());

    const std::optional<tasks::RecurrenceRule> rule = presentRule(*task);
    if (rule) {
        selectData(repeatBox, frequencyName(*rule));
        // The editor gets the due day along with the rule, or today when the due date has been
        // removed. A change it reports while being filled is stopped by updating in setRepeat.
        ruleEditor->setRule(*rule, task->due ? task->due->day(zone) : today);
        ruleEditor->show();
    } else {
        repeatBox->setCurrentIndex(0);
        ruleEditor->hide();
    }
    const bool open = tasks::isOpenStatus(task->status);
    // The choice in the repeat box builds on a due day and an open task, so both repeat controls
    // are disabled without them.
    const bool repeatable = !deleted && task->due && open;
    repeatBox->setEnabled(repeatable);
    ruleEditor->setEnabled(repeatable);

    const bool waiting = task->status == QLatin1String("waiting");
    statusBox->setCurrentIndex(waiting ? 1 : 0);
    statusBox->setEnabled(!deleted && open);
    // Whole rows, so that their labels go with the fields.
    form->setRowVisible(waitingOnField, waiting);
    // These two share a row with no label, so hiding them one by one is enough.
    checkAgainBox->setVisible(waiting);
    checkDateField->setVisible(waiting);
    form->setRowVisible(responseButton, waiting && !deleted);
    if (!waitingOnField->hasFocus())
        waitingOnField->setText(task->waitingOn.value_or(QString()));
    checkAgainBox->setChecked(task->nextCheck.has_value());
    // Without a next check the field offers three days from today, which is what ticking the box
    // then stores.
    checkDateField->setDate(toQDate(task->nextCheck ? task->nextCheck->day(zone) : tasks::addDays(today, 3)));
    checkDateField->setEnabled(!deleted && task->nextCheck);

    reminderList->clear();
    QList<payload::Reminder> reminders;
    try {
        // Reminders that cannot be read leave the list empty; the rest of the pane is still
        // filled.
        reminders = center->library()->taskReminders(task->id);
    } catch (const store::StoreError &) {
    }
    for (const payload::Reminder &reminder : reminders) {
        auto *item = new QListWidgetItem(tasks::describeReminder(reminder, *task), reminderList);
        // reminderMenu finds the reminder by this id, as the text may be the same for two of them.
        item->setData(Qt::UserRole, reminder.id);
        // A reminder with no time to fire at keeps its row but gets no tip.
        if (const std::optional<qint64> fire = tasks::fireTime(reminder, *task))
            item->setToolTip(tr("Next alert: %1").arg(shortTime(*fire)));
    }
    const qint32 minutes = dateOnlyReminderMinutes();
    // Both parts are padded to two digits: 540 minutes read 09:00 and 545 read 09:05.
    dateOnlyNote->setText(
        tr("Reminders you add now use %1:%2 on the due date (Settings: the time for a due date without one).")
            .arg(minutes / 60, 2, 10, QLatin1Char('0'))
            .arg(minutes % 60, 2, 10, QLatin1Char('0')));
    dateOnlyNote->setVisible(task->due && task->due->dateOnly && !deleted);

    selectData(priorityBox, task->priority.value_or(QString()));
    flaggedBox->setChecked(task->flagged);
    assigneeBox->setCurrentIndex(task->assignee == QStringLiteral("me") ? 1 : 0);

    // After a failed save the editor holds the sole copy of the typed text, so it is not filled
    // from the record, with or without the focus.
    const bool keepTyped = unsavedFor == task->id;
    if (!keepTyped && !description->textArea()->hasFocus() && description->details() != task->details)
        description->setDetails(task->details);
    unsavedLine->setVisible(keepTyped);

    // A note that cannot be read and one without a title are both shown as untitled.
    const std::optional<QString> noteTitle = center->noteTitle(task->noteId);
    noteLine->setText(tr("In %1").arg(noteTitle && !noteTitle->isEmpty() ? *noteTitle : untitled()));
    QString info = tr("Created %1").arg(shortTime(task->createdAt));
    if (task->completedAt)
        info += QStringLiteral("  ·  ") + tr("Completed %1").arg(shortTime(*task->completedAt));
    if (task->due)
        info += QLatin1Char('\n') + tasks::dateText(*task->due, QLocale());
    infoLine->setText(info);
    deleteButton->setVisible(!deleted);
    restoreButton->setVisible(deleted);

    historyList->clear();
    // A failure part way keeps the entries added so far, and updating is still cleared below.
    try {
        for (const store::TaskActivity &entry : center->library()->taskActivity(task->id))
            historyList->addItem(shortTime(entry.at) + QStringLiteral("  ") + historyText(entry));
    } catch (const store::StoreError &) {
    }
    updating = false;
}

// Made anew at each opening, because the choices depend on the task's due date and status, and the
// times on the present moment and the setting.
void TaskPane::fillAddReminderMenu()
{
    QMenu *menu = addReminderButton->menu();
    menu->clear();
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    const qint32 minutes = dateOnlyReminderMinutes();
    // Each action keeps its own copy of the reminder, with the setting's minutes already in it, so
    // the menu's locals need not outlive this call.
    const auto add = [&](const QString &text, payload::Reminder reminder) {
        reminder = tasks::withDateOnlyMinutes(reminder, minutes);
        connect(menu->addAction(text), &QAction::triggered, this, [this, reminder] { addReminder(reminder); });
    };
    // Offsets are minutes from the due time, negative for earlier; -1440 is one day of 24 times
    // 60. Without a due date there is nothing to count from.
    if (task->due) {
        add(tr("At the due time"), tasks::dueOffsetReminder(task->id, 0));
        add(tr("15 minutes before"), tasks::dueOffsetReminder(task->id, -15));
        add(tr("1 hour before"), tasks::dueOffsetReminder(task->id, -60));
        add(tr("1 day before"), tasks::dueOffsetReminder(task->id, -1440));
    }
    if (task->status == QLatin1String("waiting") && task->nextCheck)
        add(tr("At the next check"), tasks::nextCheckReminder(task->id));
    const qint64 now = center->now();
    // 3600000 milliseconds are one hour, counted from the opening of the menu and not from the
    // click.
    add(tr("In 1 hour"), tasks::absoluteReminder(task->id, now + 3600000));
    // Tomorrow is taken in the default zone, even for a task whose due date has another one.
    add(tr("Tomorrow at 9:00"),
        tasks::absoluteReminder(task->id, tasks::snoozeUntil(true, now, tasks::timeZone(center->defaultZone()))));
}

// The command sets the whole list of reminders, so the new one is added to those present and the
// inverse sets the list as it was. If they cannot be read nothing is sent, since a list made
// without them would drop them.
void TaskPane::addReminder(const payload::Reminder &reminder)
{
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    try {
        const QList<payload::Reminder> present = center->library()->taskReminders(task->id);
        runPair(tasks::TaskCommand::setReminders(task->id, QList<payload::Reminder>(present) << reminder),
                tasks::TaskCommand::setReminders(task->id, present), tr("Add Reminder"));
    } catch (const store::StoreError &) {
    }
    refresh();
}

void TaskPane::reminderMenu(const QPoint &point)
{
    QListWidgetItem *item = reminderList->itemAt(point);
    const std::optional<payload::Task> task = shownTask();
    if (!item || !task)
        return;
    // Taken before the menu opens: exec runs an event loop, and a refresh in that time clears the
    // list and deletes the item.
    const QString reminderId = item->data(Qt::UserRole).toString();
    QMenu menu(this);
    QAction *remove = menu.addAction(tr("Remove Reminder"));
    QAction *soon = menu.addAction(tr("Snooze: %1").arg(tasks::snoozeLabel(false)));
    QAction *tomorrow = menu.addAction(tr("Snooze: %1").arg(tasks::snoozeLabel(true)));
    // A menu closed without a choice gives a null action, which matches none of the branches
    // below.
    QAction *chosen = menu.exec(reminderList->viewport()->mapToGlobal(point));
    if (chosen == remove) {
        try {
            // Read after the menu has closed, so that a reminder added while it was open is kept
            // in both lists.
            const QList<payload::Reminder> present = center->library()->taskReminders(task->id);
            QList<payload::Reminder> rest;
            for (const payload::Reminder &reminder : present)
                if (reminder.id != reminderId)
                    rest.append(reminder);
            runPair(tasks::TaskCommand::setReminders(task->id, rest),
                    tasks::TaskCommand::setReminders(task->id, present), tr("Remove Reminder"));
        } catch (const store::StoreError &) {
        }
    } else if (chosen == soon || chosen == tomorrow) {
        const qint64 until =
            tasks::snoozeUntil(chosen == tomorrow, center->now(), tasks::timeZone(center->defaultZone()));
        // Snoozing has no inverse here and leaves the undo stack alone.
        center->execute(tasks::TaskCommand::snooze(task->id, reminderId, until));
        refresh();
    }
}

// The link is made from the task's id, so it does not depend on the title, which serves as its
// text.
void TaskPane::copyLink()
{
    const std::optional<payload::Task> task = shownTask();
    if (!task)
        return;
    const QString link = QStringLiteral("velmora://task/") + task->id;
    editor::AppClipboard::setMimeData(editor::copyLink(task->title, link));
}

// Opens a picker of notes without the task's present one. The choice arrives later through a
// signal, so nothing read here is taken for granted then: the task is read again before it is
// moved.
void TaskPane::chooseNoteForMove(const QPoint &globalPoint)
{
    const std::optional<payload::Task> task = shownTask();
    if (!task || task->deletedAt)
        return;
    auto *notes = new TaskNotes(center->library(), task->noteId);
    auto *picker = new editor::NoteLinkPicker(notes, QString(), this);
    if (auto *field = picker->findChild<QLineEdit *>())
        field->setPlaceholderText(tr("Move to note…"));
    // Not tied to the pane: the list must go with the picker even while the pane is torn down.
    QObject::connect(picker, &QObject::destroyed, [notes] { delete notes; });
    // Kept by value for the handler, since the pane may have gone on to another task by the time a
    // note is chosen.
    const QString taskId = task->id;
    connect(picker, &editor::NoteLinkPicker::chosen, this, [this, taskId](const editor::NoteLinkCandidate &note) {
        if (currentId != taskId)
            return;
        // The task may have been deleted or moved while the picker was open; a move to the note it
        // is already in would leave an undo step that does nothing.
        const std::optional<payload::Task> moving = shownTask();
        if (!moving || moving->deletedAt || moving->noteId == note.id)
            return;
        // The typed description is stored first: a refresh after the move would otherwise put the
        // stored one over it.
        commitDescription(false);
        // The inverse names the old position as well, so undo puts the task back in its place and
        // not just in its old note.
        runPair(tasks::TaskCommand::move(taskId, note.id),
                tasks::TaskCommand::move(taskId, moving->noteId, moving->position), tr("Move Task"));
        refresh();
    });
    picker->popup(globalPoint);
}

// The data values are the ones stored in the task, and selectData finds the item by them. None
// carries an empty string, which the pane reads as no priority. The texts are translated in the
// context of TaskPane, though this is a free function.
void addPriorityChoices(QComboBox *box)
{
    box->addItem(TaskPane::tr("None"), QString());
    box->addItem(TaskPane::tr("Low"), QStringLiteral("low"));
    box->addItem(TaskPane::tr("Medium"), QStringLiteral("medium"));
    box->addItem(TaskPane::tr("High"), QStringLiteral("high"));
}

} // namespace velm::app
