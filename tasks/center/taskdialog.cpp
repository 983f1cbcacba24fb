/*
 * Collects one task in a form and hands it to the task center as commands. Changes in the fields
 * run through updateControls and updateRepeatEditor, which keep the enabled fields, the repeat
 * rule and the Create button in step, while extra reminders live in customTimes and quick and are
 * shown as chips. createTask then reads the fields, runs the command that makes the task or
 * follow-up, adds what belongs to it and records the undo steps. Leaving without creating goes
 * through reject.
 */
#include "tasks/center/taskdialog.h"

#include "document/ids.h"
#include "document/payload.h"
#include "document/zones.h"
#include "platform/clocktime.h"
#include "platform/timefields.h"
#include "store/core/library.h"
#include "tasks/center/repeatruleeditor.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdescriptioneditor.h"
#include "tasks/center/taskpane.h"
#include "tasks/recurrence.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tasks/taskrecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

namespace velm::app {

namespace {

constexpr int noteChooserLimit = 200;

using tasks::fromQDate;

} // namespace

std::function<bool(CustomReminderPicker *)> TaskDialog::runCustomReminderPicker;
std::function<bool()> TaskDialog::confirmDiscard;

// initialMs is an instant; the fields show it as wall clock time in zoneId, cut to the whole
// minute. Whoever reads the fields must convert back with the same zone, as addCustomReminder
// does.
CustomReminderPicker::CustomReminderPicker(qint64 initialMs, const QString &zoneId, QWidget *parent)
    : QDialog(parent), zone(zoneId)
{
    setWindowTitle(tr("Custom Reminder"));
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(initialMs, tasks::timeZone(zoneId));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto *row = new QHBoxLayout;
    dateField = new QDateEdit(start.date(), this);
    dateField->setCalendarPopup(true);
    dateField->setAccessibleName(tr("Reminder date"));
    timeField = new QTimeEdit(QTime(start.time().hour(), start.time().minute()), this);
    timeField->setAccessibleName(tr("Reminder time"));
    timeField->setDisplayFormat(platform::shortTimeFormat(QLocale()));
    platform::selectPartOnClick(dateField);
    platform::selectPartOnClick(timeField);
    row->addWidget(dateField);
    row->addWidget(timeField);
    row->addStretch();
    form->addRow(tr("Remind me:"), row);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton *add = buttons->addButton(tr("Add Reminder"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

CustomReminderPicker::~CustomReminderPicker() = default;

// center may be null: the form then offers the Tasks Inbox as its only note and names the system's
// zone, but createTask refuses.
TaskDialog::TaskDialog(TaskCenter *center, QWidget *parent) : QDialog(parent), center(center)
{
    setWindowTitle(tr("New Task"));
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;

    noteBox = new QComboBox(this);
    noteBox->setAccessibleName(tr("Note"));
    form->addRow(tr("Note:"), noteBox);
    titleField = new QLineEdit(this);
    titleField->setObjectName(QStringLiteral("taskDialogTitle"));
    titleField->setAccessibleName(tr("Title"));
    titleField->setPlaceholderText(tr("Enter task"));
    form->addRow(tr("Title:"), titleField);
    description = new TaskDescriptionEditor(this);
    description->setFixedHeight(110);
    form->addRow(tr("Description:"), description);

    auto *dueRow = new QHBoxLayout;
    dueKindBox = new QComboBox(this);
    dueKindBox->setAccessibleName(tr("Due"));
    // The data is the number of days from today, with two negative marks: -1 for no due date and
    // -2 for a date picked by hand. Other methods test for these numbers, so they must not be
    // reused.
    dueKindBox->addItem(tr("No Due Date"), -1);
    dueKindBox->addItem(tr("Today"), 0);
    dueKindBox->addItem(tr("Tomorrow"), 1);
    dueKindBox->addItem(tr("Next Week"), 7);
    dueKindBox->addItem(tr("On a Date…"), -2);
    dueDateField = new QDateEdit(today(), this);
    dueDateField->setCalendarPopup(true);
    dueDateField->setAccessibleName(tr("Due date"));
    atBox = new QCheckBox(tr("at"), this);
    dueTimeField = new QTimeEdit(QTime(9, 0), this);
    dueTimeField->setAccessibleName(tr("Due time"));
    dueTimeField->setDisplayFormat(platform::shortTimeFormat(QLocale()));
    platform::selectPartOnClick(dueDateField);
    platform::selectPartOnClick(dueTimeField);
    dueRow->addWidget(dueKindBox);
    dueRow->addWidget(dueDateField);
    dueRow->addWidget(atBox);
    dueRow->addWidget(dueTimeField);
    dueRow->addStretch();
    form->addRow(tr("Due:"), dueRow);
    auto *zoneLabel = new QLabel(tr("Time zone: %1").arg(center ? center->defaultZone() : tasks::systemZoneId()), this);
    zoneLabel->setEnabled(false);
    form->addRow(QString(), zoneLabel);

    repeatBox = new QComboBox(this);
    repeatBox->setAccessibleName(tr("Repeat"));
    addRepeatChoices(repeatBox);
    form->addRow(tr("Repeat:"), repeatBox);
    ruleEditor = new RepeatRuleEditor(this);
    ruleEditor->hide();
    form->addRow(QString(), ruleEditor);

    remindBox = new QComboBox(this);
    remindBox->setAccessibleName(tr("Remind me"));
    // None has no data, since 0 already means at the due time; createTask tells it apart with
    // isValid. The other choices hold minutes relative to the due time, so -1440 is a day earlier.
    remindBox->addItem(tr("None"));
    remindBox->addItem(tr("At the due time"), 0);
    remindBox->addItem(tr("15 minutes before"), -15);
    remindBox->addItem(tr("1 hour before"), -60);
    remindBox->addItem(tr("1 day before"), -1440);
    form->addRow(tr("Remind me:"), remindBox);
    auto *quickRow = new QHBoxLayout;
    const auto quickButton = [&](const QString &text, const QString &name) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(name);
        // A push button in a dialog would otherwise become the default while it has the focus, and
        // Enter would add a reminder instead of pressing Create.
        button->setAutoDefault(false);
        quickRow->addWidget(button);
        return button;
    };
    QPushButton *inOne = quickButton(tr("In 1 hour"), QStringLiteral("remindInOneHour"));
    QPushButton *inFour = quickButton(tr("In 4 hours"), QStringLiteral("remindInFourHours"));
    QPushButton *custom = quickButton(tr("Custom…"), QStringLiteral("remindCustom"));
    custom->setAccessibleName(tr("Custom reminder"));
    quickRow->addStretch();
    form->addRow(QString(), quickRow);
    chips = new QWidget(this);
    chips->setObjectName(QStringLiteral("chosenReminders"));
    chips->setAccessibleName(tr("Reminders"));
    chipsLayout = new QVBoxLayout(chips);
    chipsLayout->setContentsMargins(0, 0, 0, 0);
    chipsLayout->setSpacing(2);
    chips->hide();
    form->addRow(QString(), chips);

    assigneeBox = new QComboBox(this);
    assigneeBox->setAccessibleName(tr("Assigned to"));
    assigneeBox->setToolTip(tr("Assigning someone else needs shared notes, which aren't available yet."));
    assigneeBox->addItem(tr("Unassigned"), QString());
    assigneeBox->addItem(tr("Me"), QStringLiteral("me"));
    form->addRow(tr("Assigned to:"), assigneeBox);
    priorityBox = new QComboBox(this);
    priorityBox->setAccessibleName(tr("Priority"));
    addPriorityChoices(priorityBox);
    form->addRow(tr("Priority:"), priorityBox);
    flaggedBox = new QCheckBox(tr("Flagged"), this);
    form->addRow(QString(), flaggedBox);
    completeOriginalBox = new QCheckBox(tr("Complete the original task"), this);
    completeOriginalBox->hide();
    form->addRow(QString(), completeOriginalBox);
    layout->addLayout(form);

    hint = new QLabel(tr("Enter a title to create the task."), this);
    hint->setEnabled(false);
    layout->addWidget(hint);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    createButton = buttons->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
    createButton->setDefault(true);
    createButton->setToolTip(tr("Create (Ctrl+Return)"));
    layout->addWidget(buttons);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(shortcut, &QShortcut::activated, createButton, &QPushButton::click);
    connect(buttons, &QDialogButtonBox::rejected, this, &TaskDialog::reject);
    // Connected to the button's own click, not to the box's accepted signal, so that the dialog
    // closes only when createTask succeeds. On failure it stays open with what was typed.
    connect(createButton, &QPushButton::clicked, this, [this] {
        if (createTask())
            accept();
    });

    connect(titleField, &QLineEdit::textChanged, this, &TaskDialog::updateControls);
    // Next Week, for instance, puts today plus 7 in the date field; with -1 and -2 the field keeps
    // its date. Qt calls slots in the order they were connected, so for No Due Date the repeat is
    // already reset here when updateRepeatEditor runs from the connection below.
    connect(dueKindBox, &QComboBox::currentIndexChanged, this, [this] {
        const int days = dueKindBox->currentData().toInt();
        if (days >= 0)
            dueDateField->setDate(today().addDays(days));
        updateControls();
    });
    connect(atBox, &QCheckBox::toggled, this, &TaskDialog::updateControls);
    connect(repeatBox, &QComboBox::currentIndexChanged, this, &TaskDialog::updateRepeatEditor);
    connect(dueKindBox, &QComboBox::currentIndexChanged, this, &TaskDialog::updateRepeatEditor);
    connect(dueDateField, &QDateEdit::dateChanged, this, &TaskDialog::updateRepeatEditor);
    connect(inOne, &QPushButton::clicked, this, [this] { addQuickReminder(1); });
    connect(inFour, &QPushButton::clicked, this, [this] { addQuickReminder(4); });
    connect(custom, &QPushButton::clicked, this, &TaskDialog::addCustomReminder);

    fillNotes();
    updateControls();
}

TaskDialog::~TaskDialog()
{
    // The child widgets are destroyed by the base class after this class's members are gone. A
    // signal sent during that would run a slot on a half destroyed dialog, so the connections are
    // cut first.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

QDate TaskDialog::today() const
{
    return QDate::currentDate();
}

void TaskDialog::fillNotes()
{
    noteBox->addItem(tr("Tasks Inbox"), QString());
    if (!center)
        return;
    try {
        for (const store::NoteSummary &note : newestTextNotes(*center->library(), noteChooserLimit, QString()))
            noteBox->addItem(note.title.isEmpty() ? tr("Untitled") : note.title, note.id);
    } catch (const store::StoreError &) {
        // After a store error only the inbox entry is left, so the dialog can still make a task
        // there.
        while (noteBox->count() > 1)
            noteBox->removeItem(1);
    }
}

QString TaskDialog::chosenNote() const
{
    return noteBox->currentData().toString();
}

void TaskDialog::setNote(const QString &noteId)
{
    const int index = noteBox->findData(noteId);
    if (index >= 0 && !noteId.isEmpty())
        noteBox->setCurrentIndex(index);
}

void TaskDialog::setDueChoice(int days)
{
    const int index = dueKindBox->findData(days);
    if (index >= 0)
        dueKindBox->setCurrentIndex(index);
}

void TaskDialog::setDueDate(const QDate &date)
{
    const qint64 days = today().daysTo(date);
    // A past date must not reach findData: for yesterday days is -1, which would match No Due
    // Date. A listed distance picks its entry, so 1 gives Tomorrow; 3 days ahead finds nothing and
    // becomes On a Date with the field set to it.
    const int index = days < 0 ? -1 : dueKindBox->findData(int(days));
    if (index < 0) {
        dueKindBox->setCurrentIndex(dueKindBox->findData(-2));
        dueDateField->setDate(date);
    } else {
        dueKindBox->setCurrentIndex(index);
    }
}

void TaskDialog::setFlagged(bool flagged)
{
    flaggedBox->setChecked(flagged);
}

// When the center doesn't know the task, nothing changes here and the dialog still makes a plain
// task, since createTask goes by followUpOf. The box for completing the original is offered only
// while that task is still open.
void TaskDialog::setFollowUpOf(const QString &taskId)
{
    const std::optional<payload::Task> source = center ? center->task(taskId) : std::nullopt;
    if (!source)
        return;
    followUpOf = taskId;
    setWindowTitle(tr("New Follow-up"));
    setNote(source->noteId);
    titleField->setText(tr("Follow up: %1").arg(source->title));
    completeOriginalBox->setVisible(!tasks::isCompleted(*source));
}

void TaskDialog::updateControls()
{
    const bool due = dueKindBox->currentData().toInt() != -1;
    dueDateField->setEnabled(due);
    atBox->setEnabled(due);
    repeatBox->setEnabled(due);
    remindBox->setEnabled(due);
    dueTimeField->setEnabled(due && atBox->isChecked());
    // Without a due date a repeat or an offset reminder has nothing to count from, so both go back
    // to their first entry. If that changes repeatBox, its signal runs updateRepeatEditor from
    // inside this call.
    if (!due) {
        repeatBox->setCurrentIndex(0);
        remindBox->setCurrentIndex(0);
    }
    ruleEditor->setVisible(due && repeatBox->currentData().toString() != QLatin1String("never"));
    // Normalized as in createTask, so Create is enabled only for a title that is accepted there.
    const bool titled = !payload::normalizeTitle(titleField->text()).isEmpty();
    createButton->setEnabled(titled);
    hint->setVisible(!titled);
}

// Starts from the default rule for the frequency and anchor day and carries over what the user had
// set in the editor. A weekly rule with interval 2 that ends after 5 times becomes, on a change to
// daily, every 2 days, still ending after 5.
void TaskDialog::updateRepeatEditor()
{
    const QString frequency = repeatBox->currentData().toString();
    const int days = dueKindBox->currentData().toInt();
    const bool show = frequency != QLatin1String("never") && days != -1;
    ruleEditor->setVisible(show);
    if (!show)
        return;
    const tasks::LocalDate anchor = fromQDate(days < 0 ? dueDateField->date() : today().addDays(days));
    const tasks::RecurrenceRule plain = tasks::RecurrenceRule::defaultFor(frequency, anchor);
    tasks::RecurrenceRule rule = plain;
    // Before the first load the editor holds no rule of the user's, so it isn't read. Once set,
    // ruleLoaded stays true, and the settings survive a change to no repeat and back.
    if (ruleLoaded) {
        const tasks::RecurrenceRule shown = ruleEditor->rule();
        rule.interval = frequency == QLatin1String("weekdays") ? 1 : shown.interval;
        rule.mode = shown.mode;
        rule.end = shown.end;
        rule.until = shown.until;
        rule.count = shown.count;
        // Chosen weekdays carry over only from one weekly rule to another; otherwise the default's
        // days stand.
        if (shown.frequency == tasks::RecurrenceRule::Frequency::weekly &&
            rule.frequency == tasks::RecurrenceRule::Frequency::weekly)
            rule.days = shown.days;
    }
    // Old and new parts may not fit together as one rule; then the plain default replaces the
    // whole mix.
    if (!rule.isValid())
        rule = plain;
    ruleLoaded = true;
    ruleEditor->setRule(rule, anchor);
}

void TaskDialog::addQuickReminder(int hours)
{
    const qint64 now = center ? center->now() : QDateTime::currentMSecsSinceEpoch();
    // The instant is fixed when the button is pressed, not when the task is created. A new quick
    // reminder replaces the one before, while custom ones add up. hours is widened before the
    // multiplication, as 600 * 3600000 would not fit a 32-bit int.
    quick = Quick{hours == 1 ? tr("In 1 hour") : tr("In %1 hours").arg(hours), now + qint64(hours) * 3600000};
    rebuildReminderChips();
}

void TaskDialog::addCustomReminder()
{
    const QString zone = center ? center->defaultZone() : tasks::systemZoneId();
    const qint64 now = center ? center->now() : QDateTime::currentMSecsSinceEpoch();
    CustomReminderPicker picker(now + 3600000, zone, this);
    const bool accepted = runCustomReminderPicker ? runCustomReminderPicker(&picker)
                                                  : picker.exec() == QDialog::Accepted;
    if (!accepted)
        return;
    const QDate date = picker.dateField->date();
    const QTime time = picker.timeField->time();
    customTimes.push_back(
        tasks::localTimeToMs(fromQDate(date), time.hour(), time.minute(), tasks::timeZone(zone)));
    rebuildReminderChips();
}

// The quick reminder must stay last: rebuildReminderChips and removeChosenReminder both recognize
// it by that position.
std::vector<qint64> TaskDialog::chosenReminderTimes() const
{
    std::vector<qint64> times = customTimes;
    if (quick)
        times.push_back(quick->at);
    return times;
}

// Remakes all the chips instead of dropping one, because each remove button holds the index its
// reminder had when the chip was made; after a removal the later indexes would be one too high.
// With two custom times and a quick one the chips are 0, 1 and 2, and only 2 gets the quick label.
void TaskDialog::rebuildReminderChips()
{
    for (QWidget *chip : chips->findChildren<QWidget *>(QStringLiteral("reminderChip"), Qt::FindDirectChildrenOnly))
        delete chip;
    const std::vector<qint64> times = chosenReminderTimes();
    for (std::size_t index = 0; index < times.size(); ++index) {
        QString text = tasks::describeReminder(tasks::absoluteReminder(QString(), times[index]), std::nullopt);
        if (quick && index == times.size() - 1)
            text = QStringLiteral("%1 · %2").arg(quick->label, text);
        auto *chip = new QWidget(chips);
        chip->setObjectName(QStringLiteral("reminderChip"));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(text, chip);
        label->setTextFormat(Qt::PlainText);
        auto *remove = new QToolButton(chip);
        remove->setText(QString(QChar(0x2715)));
        remove->setAutoRaise(true);
        remove->setAccessibleName(tr("Remove %1").arg(text));
        remove->setToolTip(tr("Remove this reminder"));
        row->addWidget(label);
        row->addWidget(remove);
        row->addStretch();
        chipsLayout->addWidget(chip);
        // Later: the button is deleted with its chip by the rebuild the removal starts.
        connect(remove, &QToolButton::clicked, this, [this, index] {
            QTimer::singleShot(0, this, [this, index] { removeChosenReminder(int(index)); });
        });
    }
    chips->setVisible(!times.empty());
}

// The index counts as in chosenReminderTimes: with two custom times, 0 and 1 erase one of them, 2
// clears the quick reminder if there is one, and other values change nothing.
void TaskDialog::removeChosenReminder(int index)
{
    if (index >= 0 && std::size_t(index) < customTimes.size())
        customTimes.erase(customTimes.begin() + index);
    else if (std::size_t(index) == customTimes.size() && quick)
        quick.reset();
    else
        return;
    rebuildReminderChips();
}

// Returns false when there is no center, title or note, or when the center refuses to make the
// task. The order matters: the task must exist before the later commands and undo steps can name
// its id.
bool TaskDialog::createTask()
{
    if (!center)
        return false;
    const QString title = payload::normalizeTitle(titleField->text());
    if (title.isEmpty())
        return false;
    QString noteId = noteBox->currentData().toString();
    if (noteId.isEmpty())
        noteId = center->tasksInboxNote();
    if (noteId.isEmpty())
        return false;
    const qint64 now = center->now();
    payload::Task task(noteId, ids::newId(), title, now);
    task.details = description->details();
    const QString zoneId = center->defaultZone();
    const QTimeZone zone = tasks::timeZone(zoneId);
    const int days = dueKindBox->currentData().toInt();
    if (days != -1) {
        // The date field holds the day for the named choices too, since choosing one fills it.
        // Only with a time is the day turned into an instant; otherwise the due date stays a whole
        // day in the zone.
        const tasks::LocalDate day = fromQDate(dueDateField->date());
        if (atBox->isChecked()) {
            const QTime time = dueTimeField->time();
            task.due = tasks::TaskDate::timed(tasks::localTimeToMs(day, time.hour(), time.minute(), zone), zoneId);
        } else {
            task.due = tasks::TaskDate::forDay(day, zoneId);
        }
    }
    task.flagged = flaggedBox->isChecked();
    if (const QString priority = priorityBox->currentData().toString(); !priority.isEmpty())
        task.priority = priority;
    if (const QString assignee = assigneeBox->currentData().toString(); !assignee.isEmpty())
        task.assignee = assignee;

    QList<payload::Reminder> reminders;
    // The offset reminder counts from the due date and is left out without one; the absolute
    // reminders below stand on their own.
    if (task.due && remindBox->currentData().isValid())
        reminders.append(tasks::withDateOnlyMinutes(
            tasks::dueOffsetReminder(task.id, remindBox->currentData().toInt()), dateOnlyReminderMinutes()));
    for (const qint64 at : chosenReminderTimes())
        reminders.append(tasks::absoluteReminder(task.id, at));

    bool completesOriginal = false;
    if (followUpOf.isEmpty()) {
        if (!center->execute(tasks::TaskCommand::create(task)))
            return false;
        if (!reminders.isEmpty())
            center->execute(tasks::TaskCommand::setReminders(task.id, reminders));
    } else {
        const std::optional<payload::Task> source = center->task(followUpOf);
        std::optional<qint32> position;
        // A follow-up in the same note goes right after its original, so position 4 gives 5. A
        // position from another note would mean nothing in this one, so none is passed.
        if (source && source->noteId == noteId)
            position = source->position + 1;
        // Worked out before the command runs, while source still shows the original as it was.
        // Undo must not reopen a task that had been completed earlier.
        completesOriginal = completeOriginalBox->isChecked() && source && !tasks::isCompleted(*source);
        if (!center->execute(tasks::TaskCommand::createFollowUp(task, followUpOf, reminders,
                                                                completeOriginalBox->isChecked(), position)))
            return false;
    }
    const QString frequency = repeatBox->currentData().toString();
    if (task.due && frequency != QLatin1String("never")) {
        const tasks::LocalDate anchor = task.due->day(zone);
        const tasks::RecurrenceRule plain = tasks::RecurrenceRule::defaultFor(frequency, anchor);
        // An editor that was never filled has no rule to give, so the default for the due day is
        // used.
        tasks::RecurrenceRule rule = ruleLoaded ? ruleEditor->rule() : plain;
        if (!rule.isValid())
            rule = plain;
        center->execute(tasks::TaskCommand::setRepeat(task.id, rule));
    }
    created = task.id;
    if (undoStack) {
        const QString text = followUpOf.isEmpty() ? tr("New Task") : tr("Create Follow-up");
        // The task is already made, so the steps pair a command with its opposite: restore with
        // trash, complete with uncomplete. The macro makes them one entry, and a single undo takes
        // back both the follow-up and the completion of the original.
        undoStack->beginMacro(text);
        center->pushStep(tasks::TaskCommand::restore({task.id}), tasks::TaskCommand::trash({task.id}), text,
                         undoStack);
        if (completesOriginal)
            center->pushStep(tasks::TaskCommand::complete(followUpOf), tasks::TaskCommand::uncomplete(followUpOf),
                             text, undoStack);
        undoStack->endMacro();
    }
    return true;
}

// Cancel, Esc and closing the window come here, while a created task leaves through accept and
// raises no question. A title, a description or a chosen reminder counts as typed, and so does the
// title filled in for a follow-up; a due date, flag or priority alone doesn't.
void TaskDialog::reject()
{
    const bool typed =
        !titleField->text().trimmed().isEmpty() || description->details().has_value() || !chosenReminderTimes().empty();
    if (!typed) {
        QDialog::reject();
        return;
    }
    bool discard = false;
    if (confirmDiscard) {
        discard = confirmDiscard();
    } else {
        QMessageBox box(QMessageBox::Question, tr("Discard this task?"), tr("The task you typed isn't created yet."),
                        QMessageBox::Discard | QMessageBox::Cancel, this);
        // With Cancel as the default, a hasty Enter keeps the dialog and its text.
        box.setDefaultButton(QMessageBox::Cancel);
        discard = box.exec() == QMessageBox::Discard;
    }
    if (discard)
        QDialog::reject();
}

} // namespace velm::app
