/*
 * Runs the task window: a column of views, a list with search, quick add and menus, and the
 * details of the current task. A change of view, search, filter, grouping or order ends in
 * reload(), which lists the tasks at once or, over a large library, on a worker whose result
 * counts only while listAsked and the task table's version are what they were at its start. The
 * reloading flag marks signals that come from refilling the rows and not from the user. Commands
 * go through the task center, and its tasksChanged signal leads to followChanges(), which updates
 * rows in place or reloads.
 */
#include "tasks/center/taskswindow.h"

#include "document/ids.h"
#include "document/output.h"
#include "document/parse.h"
#include "document/zones.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "platform/clocktime.h"
#include "platform/secondarytext.h"
#include "store/core/library.h"
#include "store/core/workerconnection.h"
#include "tasks/center/taskcenter.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskpane.h"
#include "tasks/center/titlecolumn.h"
#include "tasks/recurrence.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskrecord.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace velm::app {

namespace {

constexpr int idRole = TaskListModel::idRole;
constexpr int groupKeyRole = TaskListModel::groupKeyRole;
// Views are made by casting the numbers 0 to 7, and emptyTitle() looks its texts up by the same
// number. A view added to the enum needs this count, that array and its order changed along with
// it.
constexpr int viewCount = 8;

// These names are what readSettings() finds earlier choices by. Under a renamed key the stored
// value is read as absent and the default takes its place.
const QString viewKey = QStringLiteral("tasks/view");
const QString groupingKey = QStringLiteral("tasks/grouping");
const QString sortKey = QStringLiteral("tasks/sort");
const QString descendingKey = QStringLiteral("tasks/descending");
const QString filtersKey = QStringLiteral("tasks/filters");
const QString collapsedKey = QStringLiteral("tasks/collapsed");
const QString geometryKey = QStringLiteral("tasks/geometry");

QString emptyTitle(tasks::View view)
{
    // The titles stand in the order of tasks::View. The macro only marks them for the translation
    // tools; they are translated at each call, because a static array is filled once and would
    // keep the language of that moment.
    static const char *const titles[viewCount] = {
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "Nothing Due Today"),
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "Nothing Upcoming"),
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "Nothing Overdue"),
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "No Flagged Tasks"),
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "No Open Tasks"),
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "Not Waiting for Anything"),
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "No Follow-ups"),
        QT_TRANSLATE_NOOP("velm::app::TasksWindow", "No Completed Tasks"),
    };
    return QCoreApplication::translate("velm::app::TasksWindow", titles[int(view)]);
}

using tasks::fromQDate;

QString localShort(qint64 ms)
{
    return platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime(), QLocale::system());
}

// The group a task would fall into under the grouping, as the smart lists group.
tasks::Group groupOf(const payload::Task &task, tasks::Grouping grouping, qint64 now, const QTimeZone &zone)
{
    // With no grouping the group is returned as it was default-made, so that kept tasks share one
    // key.
    tasks::Group group;
    switch (grouping) {
    case tasks::Grouping::none:
        break;
    case tasks::Grouping::dueDay:
        // The order of the tests matters: overdue takes only open tasks whose date has passed. Of
        // two tasks due yesterday, the open one goes to the overdue group and the completed one to
        // the group of yesterday's day.
        if (!task.due) {
            group.kind = tasks::GroupKind::noDate;
        } else if (tasks::isOpenStatus(task.status) && task.due->isBefore(now)) {
            group.kind = tasks::GroupKind::overdue;
        } else {
            group.kind = tasks::GroupKind::day;
            group.day = task.due->day(zone);
        }
        break;
    case tasks::Grouping::note:
        group.kind = tasks::GroupKind::note;
        group.noteId = task.noteId;
        break;
    case tasks::Grouping::assignee:
        group.kind = tasks::GroupKind::assignee;
        // Any other value leaves the group's assignee empty, and showGroups() then heads it as
        // unassigned.
        if (task.assignee == QStringLiteral("me"))
            group.assignee = QStringLiteral("me");
        break;
    }
    return group;
}

using DetailsCache = QHash<QString, std::optional<QString>>;

// The plain text of a task's details, which the search finds a task by too; read once a task.
std::optional<QString> detailsTextOf(const payload::Task &task, DetailsCache &cache)
{
    if (!task.details)
        return std::nullopt;
    // The cache holds optionals, so a found entry without a value differs from no entry: the first
    // means that the details were parsed and gave no text.
    const auto found = cache.constFind(task.id);
    if (found != cache.constEnd())
        return found.value();
    std::optional<QString> text;
    const doc::ParseResult parsed = doc::parse(*task.details);
    if (parsed.document)
        text = doc::plainText(*parsed.document);
    // A failed parse is remembered too; otherwise details that can't be parsed would be tried
    // again at each keystroke of a search.
    cache.insert(task.id, text);
    return text;
}

// The query's groups over the list, with every kept task the query no longer yields added to the
// group it would fall into. Reads nothing but what it is given, so a worker can make it.
QList<tasks::Group> groupsOf(const tasks::Query &query, const tasks::SharedTasks &list, const QSet<QString> &kept,
                             qint64 now, const QTimeZone &zone, const tasks::TextLookup &lookup)
{
    QList<tasks::Group> groups = query.run(list, now, zone, lookup);
    if (kept.isEmpty())
        return groups;
    // The ids the query already yields. A kept task that still matches would otherwise be listed
    // twice.
    QSet<QString> held;
    for (const tasks::Group &group : std::as_const(groups))
        for (const payload::Task *task : group.tasks)
            held.insert(task->id);
    for (const tasks::SharedTask &record : list) {
        const payload::Task &task = *record;
        if (!kept.contains(task.id) || held.contains(task.id))
            continue;
        const tasks::Group keptGroup = groupOf(task, query.grouping, now, zone);
        const QString key = keptGroup.key();
        // Groups are matched by key, so a kept task joins the heading it would have had. If the
        // query made no such group, a new one goes after all the others, whatever day or note it
        // stands for.
        auto found = std::find_if(groups.begin(), groups.end(),
                                  [&](const tasks::Group &group) { return group.key() == key; });
        if (found == groups.end()) {
            groups.append(keptGroup);
            // Appending may move the list's storage, which makes the iterator from the search
            // invalid, so it is taken anew.
            found = groups.end() - 1;
        }
        // Groups hold plain pointers to the records that list shares. Whoever shows the groups
        // must keep those records alive as long, as showGroups() does by putting the list in the
        // model's content.
        found->tasks.append(&task);
    }
    return groups;
}

// The Reminders view's rows: every reminder that applies to its task and fires from a minute ago
// on, earliest first, pointing into tasks. Reads nothing but what it is given.
TaskListModel::Group reminderRows(const tasks::SharedTasks &tasks,
                                  const QList<payload::Reminder> &reminders, qint64 now)
{
    // Lets each reminder find its task without a walk through the list. A reminder whose task
    // isn't in the list gets a null pointer here and is passed over below.
    QHash<QString, const payload::Task *> byId;
    for (const tasks::SharedTask &task : tasks)
        byId.insert(task->id, task.get());
    struct Entry {
        qint64 at;
        const payload::Reminder *reminder;
        const payload::Task *task;
    };
    std::vector<Entry> entries;
    for (const payload::Reminder &reminder : reminders) {
        const payload::Task *task = byId.value(reminder.taskId);
        if (!task || !tasks::appliesTo(reminder, *task))
            continue;
        const std::optional<qint64> at = tasks::fireTime(reminder, *task);
        // Times are in milliseconds, so 60000 is the minute of grace: with now at 600000, a
        // reminder for 540000 is still listed and one for 539999 is not.
        if (at && *at >= now - 60000)
            entries.push_back({*at, &reminder, task});
    }
    // A stable sort leaves reminders of the same moment in the order they were read in, so their
    // rows don't change places from one reload to the next.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.at < b.at; });
    TaskListModel::Group rows;
    for (const Entry &entry : entries) {
        // The three lists run in parallel: the same position in each describes one row. A task
        // with two reminders gives two rows with the same task, told apart by the reminder's id
        // alone.
        rows.tasks.append(entry.task);
        rows.noteTexts.append(localShort(entry.at) + QStringLiteral(" · ") +
                              tasks::describeReminder(*entry.reminder, *entry.task));
        rows.reminderIds.append(entry.reminder->id);
    }
    return rows;
}

// Moves each task into a shared, constant record, so that the model and a worker can hold it
// without copying. The list passed in is used up.
tasks::SharedTasks sharedRecords(QList<payload::Task> &&read)
{
    tasks::SharedTasks records;
    records.reserve(read.size());
    for (payload::Task &task : read)
        records.append(std::make_shared<const payload::Task>(std::move(task)));
    return records;
}

// Runs work on a thread of its own, then done on the receiver's thread; the thread goes after.
QThread *runAside(const QString &name, QObject *receiver, std::function<void()> work,
                  std::function<void()> done)
{
    QThread *thread = QThread::create(std::move(work));
    thread->setObjectName(name);
    // Connected before the start, since short work could be over before a later connection was
    // made. The receiver is the connection's context: done is called on its thread, and not at all
    // once the receiver is gone.
    QObject::connect(thread, &QThread::finished, receiver, std::move(done));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

// The settings write under way, of whichever window, and the newest values waiting for it.
struct SettingsWrites {
    // Becomes null by itself when the thread object is deleted. The callback in
    // writeSettingsAside() still clears it by hand, because the deletion comes later than the
    // callback.
    QPointer<QThread> writer;
    std::optional<TasksWindow::Settings> waiting;
};

SettingsWrites &settingsWrites()
{
    // One instance serves all windows, so two windows can't have writes under way at once. The
    // worker gets a copy of its values and doesn't touch this, which is why there is no lock.
    static SettingsWrites writes;
    return writes;
}

// A list or counts made on a worker over tasks that changed meanwhile are made again, this many
// times at most; then they are made on the window's thread.
constexpr int mostStaleTries = 3;

// The rows whose notes' titles a list made on a worker reads ahead: more than a tall window shows.
constexpr qsizetype mostTitlesReadAhead = 200;

} // namespace

TasksWindow::TasksWindow(TaskCenter *center, QWidget *parent) : QWidget(parent, Qt::Window), center(center)
{
    build();
    readSettings();
    if (center) {
        connect(center, &TaskCenter::tasksChanged, this, [this] {
            if (isVisible())
                followChanges();
        });
        // Counts that had to be made on a worker come in by this signal; those ready at once are
        // shown by updateViewCounts() itself.
        connect(center, &TaskCenter::viewCountsMade, this,
                [this] { showViewCounts(this->center->lastViewCounts()); });
    }
    // Makes the first list, so it has to follow build(), which makes the widgets, and
    // readSettings(), which fills the query. The view is passed by value, as setView() writes it
    // back to the same field.
    setView(query.view);
}

TasksWindow::~TasksWindow()
{
    // The worker reads records the table shares with it; it ends in a moment.
    if (listing)
        listing->wait();
    // A window can be destroyed without having been closed, so values still waiting to be written
    // are stored here as well.
    flushSettings();
    // The list may still be laid out while the children go, after the titles it reads are gone.
    rows->noteTitle = {};
    rows->checkChanged = {};
}

void TasksWindow::build()
{
    setObjectName(QStringLiteral("tasksWindow"));
    setWindowTitle(tr("Tasks"));
    setMinimumSize(780, 460);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    views = new QListWidget(this);
    views->setObjectName(QStringLiteral("taskViews"));
    views->setAccessibleName(tr("Task views"));
    views->setFixedWidth(200);
    views->setFrameShape(QFrame::NoFrame);
    for (int i = 0; i < viewCount; ++i) {
        const auto view = tasks::View(i);
        auto *item = new QListWidgetItem(tasks::viewTitle(view), views);
        // The view's stored name, not the row's number, tells what an item stands for. The handler
        // of a changed choice, setView() and showViewCounts() all go by it, so rows can be added
        // or moved freely.
        item->setData(idRole, tasks::viewName(view));
    }
    // An item without flags can't be chosen, so this blank row only sets the two lists below apart
    // from the views.
    auto *separator = new QListWidgetItem(QString(), views);
    separator->setFlags(Qt::NoItemFlags);
    (new QListWidgetItem(tr("Needs Recovery"), views))->setData(idRole, QStringLiteral("recovery"));
    (new QListWidgetItem(tr("Reminders"), views))->setData(idRole, QStringLiteral("reminders"));
    outer->addWidget(views);

    auto *splitter = new QSplitter(this);
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter, 1);
    auto *contentColumn = new QWidget(splitter);
    auto *column = new QVBoxLayout(contentColumn);
    column->setContentsMargins(16, 12, 16, 12);

    auto *header = new QHBoxLayout;
    titleLabel = new QLabel(contentColumn);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Weight(600));
    titleLabel->setFont(titleFont);
    header->addWidget(titleLabel, 1);
    // The menus are made empty here. buildMenus() has each one filled anew just before it opens,
    // so that its ticks follow the present query.
    const auto menuButton = [&](const QString &text) {
        auto *button = new QToolButton(contentColumn);
        button->setText(text);
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMenu(new QMenu(button));
        header->addWidget(button);
        return button;
    };
    filterButton = menuButton(tr("Filter"));
    groupButton = menuButton(tr("Group"));
    sortButton = menuButton(tr("Sort"));
    auto *newButton = new QToolButton(contentColumn);
    newButton->setText(tr("New Task"));
    newButton->setToolTip(tr("New Task (Ctrl+Alt+T)"));
    header->addWidget(newButton);
    column->addLayout(header);

    searchField = new QLineEdit(contentColumn);
    searchField->setPlaceholderText(tr("Search tasks"));
    searchField->setClearButtonEnabled(true);
    searchField->setAccessibleName(tr("Search tasks"));
    column->addWidget(searchField);
    quickAdd = new QLineEdit(contentColumn);
    quickAdd->setObjectName(QStringLiteral("quickAdd"));
    quickAdd->setPlaceholderText(tr("+ Add a task to the Tasks Inbox"));
    quickAdd->setAccessibleName(tr("Add a task to the Tasks Inbox"));
    column->addWidget(quickAdd);

    rows = new TaskListModel(this);
    rows->setHeaders({tr("Task"), tr("Due"), tr("Note"), tr("Priority")});
    // Both callbacks capture this window. The model is its child and is deleted only after the
    // window's own members are gone, hence the destructor empties both first.
    rows->noteTitle = [this](const QString &noteId) { return cachedNoteTitle(noteId); };
    rows->checkChanged = [this](const QString &taskId, bool checked) { applyCheckState(taskId, checked); };
    tree = new QTreeView(contentColumn);
    tree->setObjectName(QStringLiteral("taskList"));
    tree->setAccessibleName(tr("Tasks"));
    tree->setModel(rows);
    // Due, Note and Priority at most 130, 130 and 80 pixels, and less when the title needs it.
    giveTitleItsRoom(tree, {130, 130, 80});
    tree->setRootIsDecorated(true);
    // Lets the tree take one row's height for all instead of measuring thousands. It holds only as
    // long as no row is made taller than the others.
    tree->setUniformRowHeights(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setFrameShape(QFrame::NoFrame);
    column->addWidget(tree, 1);
    emptyLabel = new QLabel(contentColumn);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setWordWrap(true);
    look::markSecondary(emptyLabel);
    column->addWidget(emptyLabel, 1);

    // One stack takes the steps of the list, the details pane and the New Task dialog, so Undo
    // goes back through them in the order they were made. It has to exist before the pane is
    // handed it.
    undo = new QUndoStack(this);
    pane = new TaskPane(center, splitter);
    // No part of a task's details hides behind a horizontal scroll bar.
    pane->setMinimumWidth(std::max(280, pane->detailsWidth()));
    pane->undoStack = undo;
    splitter->addWidget(contentColumn);
    splitter->addWidget(pane);
    splitter->setStretchFactor(0, 1);
    splitter->setSizes({640, 320});

    QAction *undoAction = undo->createUndoAction(this, tr("Undo"));
    undoAction->setShortcut(QKeySequence::Undo);
    QAction *redoAction = undo->createRedoAction(this, tr("Redo"));
    // The platform's own keys for Redo differ. Ctrl+Shift+Z is added where it is missing, and
    // looked for first so that it isn't listed twice.
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!redoKeys.contains(QKeySequence(QStringLiteral("Ctrl+Shift+Z"))))
        redoKeys.append(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    redoAction->setShortcuts(redoKeys);
    // No menu or tool bar holds these actions, and a shortcut works only for an action that
    // belongs to some widget, so the window itself takes them.
    addAction(undoAction);
    addAction(redoAction);

    // setView() moves the current row with reloading set; without the test below, that move would
    // come back here and start a second reload.
    connect(views, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (reloading || !item)
            return;
        const QString name = item->data(idRole).toString();
        // These two lists aren't values of tasks::View. They change the mode and leave query.view
        // as it was, so code that reads query.view to act on the list shown has to test the mode
        // too.
        if (name == QLatin1String("recovery") || name == QLatin1String("reminders")) {
            shown = name == QLatin1String("recovery") ? Mode::recovery : Mode::reminders;
            keptTaskIds.clear();
            reload();
        } else if (const std::optional<tasks::View> view = tasks::parseView(name)) {
            setView(*view);
        }
    });
    connect(searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        query.text = text;
        // Rows kept although they no longer match belong to the question asked before. A new
        // search starts without them, or it would show tasks that don't contain the text.
        keptTaskIds.clear();
        reload();
    });
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (reloading)
            return;
        // The user's choice wins over a task asked for before the list came in.
        selectWhenListed.clear();
        pane->setTask(currentTaskId());
    });
    connect(tree, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        if (reloading || !index.isValid() || !this->center)
            return;
        // The task's id is read from column 0 whichever cell was hit: under the same role, column
        // 1 gives a reminder's id, as showTaskMenu() uses it. A group heading gives no id and
        // opens nothing.
        const QString id = index.siblingAtColumn(0).data(idRole).toString();
        if (!id.isEmpty())
            this->center->openNote(id);
    });
    // The view's name, a colon and the group's key, so the same heading can be closed in one view
    // and open in another. placeRows() builds the same text to look the state up; the two must
    // stay alike.
    const auto groupText = [this](const QModelIndex &index) {
        return tasks::viewName(query.view) + QLatin1Char(':') + index.data(groupKeyRole).toString();
    };
    // The reloading test here and in the next handler keeps the opening and closing done by
    // placeRows() from being recorded as the user's choice.
    connect(tree, &QTreeView::collapsed, this, [this, groupText](const QModelIndex &index) {
        if (!reloading && rows->isGroup(index))
            collapsedGroups.insert(groupText(index));
    });
    connect(tree, &QTreeView::expanded, this, [this, groupText](const QModelIndex &index) {
        if (!reloading && rows->isGroup(index))
            collapsedGroups.remove(groupText(index));
    });
    connect(tree, &QTreeView::customContextMenuRequested, this, &TasksWindow::showTaskMenu);
    connect(quickAdd, &QLineEdit::returnPressed, this, &TasksWindow::addQuickTask);
    connect(newButton, &QToolButton::clicked, this, &TasksWindow::newTask);
    connect(pane, &TaskPane::followUpRequested, this, &TasksWindow::followUpRequested);
    buildMenus();
}

void TasksWindow::readSettings()
{
    // Another window may have values waiting or being written. They are stored first, so that this
    // window starts from the newest choices and not from the ones before.
    flushSettings();
    QSettings settings;
    query.view = tasks::parseView(settings.value(viewKey).toString()).value_or(tasks::View::today);
    // A name that is missing or not understood falls back to a default, here and for the view, the
    // sort key and the filters: an unreadable setting costs that one choice and nothing else.
    query.grouping =
        tasks::parseGrouping(settings.value(groupingKey).toString()).value_or(tasks::Grouping::assignee);
    query.sort = tasks::parseSortKey(settings.value(sortKey).toString()).value_or(tasks::SortKey::due);
    const QVariant descending = settings.value(descendingKey);
    // Settings kept in a text file come back as strings, so both a real bool and the words true
    // and false are accepted. Anything else counts as false: a stored "1", which toBool() alone
    // would take for true, gives false.
    query.descending = descending.typeId() == QMetaType::Bool ||
                               descending.toString() == QLatin1String("true") ||
                               descending.toString() == QLatin1String("false")
                           ? descending.toBool()
                           : false;
    query.filters = tasks::Filters::fromText(settings.value(filtersKey).toByteArray()).value_or(tasks::Filters{});
    const QStringList collapsed = settings.value(collapsedKey).toStringList();
    collapsedGroups = QSet<QString>(collapsed.begin(), collapsed.end());
}

TasksWindow::Settings TasksWindow::currentSettings() const
{
    Settings values;
    values.view = tasks::viewName(query.view);
    values.grouping = tasks::groupingName(query.grouping);
    values.sort = tasks::sortKeyName(query.sort);
    values.descending = query.descending;
    values.filters = query.filters.toText();
    values.collapsed = QStringList(collapsedGroups.begin(), collapsedGroups.end());
    // A QSet has no fixed order. Unsorted, the same closed groups could compare as different in
    // saveSettings() and cause a write with nothing new in it.
    values.collapsed.sort();
    return values;
}

// Runs on a worker as well as on the window's thread. It therefore works only from the values
// passed in, and makes its QSettings object on the thread that writes.
void TasksWindow::writeSettings(const Settings &values)
{
    QSettings settings;
    settings.setValue(viewKey, values.view);
    settings.setValue(groupingKey, values.grouping);
    settings.setValue(sortKey, values.sort);
    settings.setValue(descendingKey, values.descending);
    settings.setValue(filtersKey, values.filters);
    settings.setValue(collapsedKey, values.collapsed);
}

void TasksWindow::writeSettingsAside(const Settings &values)
{
    SettingsWrites &writes = settingsWrites();
    if (writes.writer) {
        // One place is enough for what waits, since only the newest values matter. If B and then C
        // arrive while A is being written, C replaces B, and A and C are the ones stored.
        writes.waiting = values;
        return;
    }
    // The application is the receiver, not the window that asked. The callback thus still runs
    // after that window is gone, and the values waiting get their turn.
    writes.writer = runAside(
        QStringLiteral("Velmora task settings"), QCoreApplication::instance(),
        [values] { writeSettings(values); },
        [] {
            SettingsWrites &done = settingsWrites();
            // Cleared before the next write is started. With the finished writer still set,
            // writeSettingsAside() would only put the values back to wait, and nothing would come
            // to fetch them.
            done.writer = nullptr;
            if (std::optional<Settings> next = std::exchange(done.waiting, std::nullopt))
                writeSettingsAside(*next);
        });
}

// Stays true until the writer's callback has run on the application's thread, so it can still say
// true for a moment after the file is written, even right after flushSettings().
bool TasksWindow::writingSettings()
{
    return settingsWrites().writer != nullptr;
}

// Blocks until the running write is over, then stores the waiting values on the calling thread.
// The writer's callback is queued and comes later; it finds nothing waiting by then, so the values
// aren't written twice.
void TasksWindow::flushSettings()
{
    SettingsWrites &writes = settingsWrites();
    if (writes.writer)
        writes.writer->wait();
    if (std::optional<Settings> next = std::exchange(writes.waiting, std::nullopt))
        writeSettings(*next);
}

void TasksWindow::saveSettings()
{
    // Every list made saves the choices; a keystroke in the search changes none of them.
    const Settings values = currentSettings();
    if (values == saved)
        return;
    // Noted when the write is asked for, not when it is done. The next call compares with these
    // values, so reloads that follow one another quickly don't queue the same write again. Before
    // the first save there is nothing to compare with, and the values are written.
    saved = values;
    // Settings reach the disk with a sync of their file, which a busy disk holds for as long as a
    // second: they are written on a worker, one write at a time, the newest last.
    writeSettingsAside(values);
}

void TasksWindow::closeEvent(QCloseEvent *event)
{
    // Written here and now: the program may end with the window closed.
    flushSettings();
    // The flush above has to come first: a worker still busy with older values could otherwise
    // finish last and put them over these.
    saved = currentSettings();
    writeSettings(*saved);
    QSettings().setValue(geometryKey, saveGeometry());
    QWidget::closeEvent(event);
}

void TasksWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
}

// Brings the shared task table up to date and returns its list. On the way it drops cached details
// of changed tasks and, while followChanges() is collecting, notes which tasks changed. The
// reference is to the table's own list or to an empty one.
const tasks::SharedTasks &TasksWindow::allTasks()
{
    static const tasks::SharedTasks none;
    if (!center || !center->library())
        return none;
    TaskTable &table = center->taskTable();
    try {
        table.update(*center->library());
        // Asked with the version this window saw last, so it must come before seenVersion is moved
        // on; the other way round, no change would ever be found.
        const std::optional<QSet<QString>> changed = table.changedSince(seenVersion);
        seenVersion = table.version();
        // Without a set, the table can't tell what changed since then. All cached details go, and
        // the collecting ends with no set, which followChanges() takes as a call for a full
        // reload.
        if (!changed) {
            detailsCache.clear();
            changedSinceRead.reset();
        } else {
            for (const QString &id : *changed)
                detailsCache.remove(id);
            // Engaged only while followChanges() wants the ids. Sets from several reads are
            // joined, so none is lost between them.
            if (changedSinceRead)
                changedSinceRead->unite(*changed);
        }
    } catch (const store::StoreError &) {
        // An empty list: the view shows its empty text. Read again at the next change.
        detailsCache.clear();
        changedSinceRead.reset();
        return none;
    }
    return table.tasks();
}

void TasksWindow::followChanges()
{
    // The list being made is older than this change: it is asked for again.
    if (isListing()) {
        reload();
        return;
    }
    // An empty set, as against no set, switches the collecting on in allTasks(). Afterwards it
    // holds the changed ids, or is disengaged if they couldn't be told or the read failed.
    changedSinceRead.emplace();
    allTasks();
    const std::optional<QSet<QString>> changed = std::move(changedSinceRead);
    // An optional that was moved from still counts as holding a value. Without the reset, later
    // calls of allTasks() would go on collecting.
    changedSinceRead.reset();
    // The task in the details was just changed there, most likely: its row stays under the
    // pointer, as a row ticked in the list does.
    const QString current = currentTaskId();
    if (changed && shown == Mode::smartList && changed->contains(current))
        keptTaskIds.insert(current);
    if (!changed || reloading || !updateRowsInPlace(*changed)) {
        reload();
        return;
    }
    // Rows changed in place don't pass through finishReload(), so the numbers beside the views are
    // brought up to date here.
    updateViewCounts();
}

// Tries to show the changes without making the list anew, which spares the scroll position, the
// selection and the time. It returns false as soon as one change could add, remove or move a row.
// Checking comes wholly before changing: on false the model is untouched and the caller reloads.
bool TasksWindow::updateRowsInPlace(const QSet<QString> &changed)
{
    if (shown != Mode::smartList || !center)
        return false;
    if (changed.isEmpty())
        return true;
    const TaskTable &table = center->taskTable();
    const qint64 now = center->now();
    const QTimeZone zone = tasks::timeZone(center->defaultZone());
    // Compares just the fields the present order depends on. Being wrong is allowed in one
    // direction: false costs a needless reload, whereas true for a row that should move would
    // leave the list out of order.
    const auto sortedTheSame = [this](const payload::Task &was, const payload::Task &is) {
        if (tasks::isCompleted(was) != tasks::isCompleted(is))
            return true; // a ticked row stays where it is, struck out, as long as it is listed
        switch (query.sort) {
        // What this key compares depends on the view: the next check date in the waiting view, the
        // due date elsewhere. In the completed view any change asks for a new list.
        case tasks::SortKey::due:
            return query.view == tasks::View::completed ? false
                   : query.view == tasks::View::waiting ? was.nextCheck == is.nextCheck
                                                        : was.due == is.due;
        case tasks::SortKey::flag:
            return was.flagged == is.flagged && was.due == is.due && was.nextCheck == is.nextCheck;
        // Each change renews the time this order goes by, so the row would have to move.
        case tasks::SortKey::updated:
            return false;
        case tasks::SortKey::title:
            return was.title == is.title;
        case tasks::SortKey::priority:
            return was.priority == is.priority && was.due == is.due && was.nextCheck == is.nextCheck;
        }
        return false;
    };
    QList<std::pair<QModelIndex, tasks::SharedTask>> fresh;
    for (const QString &id : changed) {
        // Null when the table no longer has the task. If no row shows it either, there is nothing
        // to do; if one does, the list has to be made again.
        const tasks::SharedTask record = table.record(id);
        const payload::Task *task = record.get();
        const QModelIndex row = rows->indexOf(id);
        if (!row.isValid()) {
            // A task the list doesn't show: the list stays as it is unless the view would now show it.
            if (task && query.matches(*task, now, zone,
                                      [this](const payload::Task &one) { return detailsText(one); }))
                return false;
            continue;
        }
        // The row still holds the record from before the change, which is what the new one is
        // compared with.
        const payload::Task *was = rows->taskAt(row);
        if (!task || !was)
            return false;
        // A row the view no longer yields stays only when it is kept, and in the group it stood in.
        if (!keptTaskIds.contains(id) &&
            !query.matches(*task, now, zone, [this](const payload::Task &one) { return detailsText(one); }))
            return false;
        // A changed date, note or assignee can put the task under another heading. Under grouping
        // by day, a task moved from tomorrow to Friday gets another key and needs a reload; one
        // that was only renamed stays.
        if (groupOf(*was, query.grouping, now, zone).key() != groupOf(*task, query.grouping, now, zone).key())
            return false;
        if (!sortedTheSame(*was, *task))
            return false;
        fresh.append({row, record});
    }
    // The indexes gathered above are still valid, since nothing has touched the model in between.
    for (const auto &[row, record] : std::as_const(fresh))
        rows->updateTask(row, record);
    return true;
}

std::optional<QString> TasksWindow::detailsText(const payload::Task &task)
{
    return detailsTextOf(task, detailsCache);
}

// Gives the text to show, not the bare title: a note that isn't found and a note without a title
// each get a wording of their own. That wording is cached like a title, so a missing note is
// looked up once until reload() empties the cache.
QString TasksWindow::cachedNoteTitle(const QString &noteId)
{
    const auto found = noteTitles.constFind(noteId);
    if (found != noteTitles.constEnd())
        return found.value();
    const std::optional<QString> title = center ? center->noteTitle(noteId) : std::nullopt;
    const QString shown = !title ? tr("(deleted note)") : title->isEmpty() ? tr("Untitled") : *title;
    noteTitles.insert(noteId, shown);
    return shown;
}

void TasksWindow::readNoteTitles(const QStringList &noteIds)
{
    if (!center)
        return;
    // Many tasks share a note, so ids are gathered once each and known ones are left out. For the
    // notes A, B and A again, with B known, one read is made, and it asks for A.
    QStringList unknown;
    QSet<QString> asked;
    for (const QString &id : noteIds)
        if (!noteTitles.contains(id) && !asked.contains(id)) {
            asked.insert(id);
            unknown.append(id);
        }
    if (unknown.isEmpty())
        return;
    keepNoteTitles(unknown, center->noteTitles(unknown));
}

// An id that was asked for and has no title in the answer is stored as a deleted note. So asked
// must hold just the ids the titles were really read for; after a failed read, every one of them
// would show as deleted.
void TasksWindow::keepNoteTitles(const QStringList &asked, const QHash<QString, QString> &titles)
{
    for (const QString &id : asked) {
        const auto title = titles.constFind(id);
        noteTitles.insert(id, title == titles.constEnd() ? tr("(deleted note)")
                              : title->isEmpty()         ? tr("Untitled")
                                                         : *title);
    }
}

// Gives the model its new rows, then restores which groups are open and which task is current.
// Callers set reloading first, because the signals raised here look just like the user's own
// clicks.
void TasksWindow::placeRows(TaskListModel::Content content, const QString &previous)
{
    // Read before the content is moved into the model, as it can't be relied on afterwards.
    const bool grouped = content.grouped;
    rows->setContent(std::move(content));
    if (grouped) {
        const QString viewPrefix = tasks::viewName(query.view) + QLatin1Char(':');
        const int count = rows->rowCount();
        // Opening first costs nothing while the list waits to be laid out; spanning lays it out.
        for (int row = 0; row < count; ++row) {
            const QModelIndex group = rows->index(row, 0);
            // Groups are open unless recorded as closed, so a heading that is new, such as the
            // next day's, starts open.
            tree->setExpanded(group, !collapsedGroups.contains(viewPrefix + group.data(groupKeyRole).toString()));
        }
        for (int row = 0; row < count; ++row)
            tree->setFirstColumnSpanned(row, QModelIndex(), true);
    }
    // New content takes the selection with it, so the task is found again by its id. If it is no
    // longer listed, nothing is selected here.
    if (!previous.isEmpty()) {
        const QModelIndex current = rows->indexOf(previous);
        if (current.isValid())
            tree->setCurrentIndex(current);
    }
}

// The time and zone are handed in, not read here, so that the rows are worded by the same moment
// the tasks were grouped by. Around midnight, two readings could disagree on what today is.
TaskListModel::Content TasksWindow::newContent(qint64 now, const QTimeZone &zone) const
{
    TaskListModel::Content content;
    content.now = now;
    content.zone = zone;
    content.locale = QLocale::system();
    content.completedColor = palette().color(QPalette::PlaceholderText);
    return content;
}

QString TasksWindow::emptyText() const
{
    // With a search or a filter set, tasks may well exist and merely be hidden, so the hint on
    // adding one is left out.
    if (!query.text.isEmpty() || query.filters.activeCount() >= 1)
        return tr("No Matching Tasks");
    QString hint;
    if (query.view == tasks::View::waiting)
        hint = tr("Set a task's status to Waiting for… in its details.");
    else if (query.view == tasks::View::followUps)
        hint = tr("Choose Create Follow-up… in a task's menu to make one.");
    else
        hint = tr("Add a task above, or type /task in a note.");
    return emptyTitle(query.view) + QLatin1Char('\n') + hint;
}

void TasksWindow::fillSmartList(const QString &previous, qint64 now, const QTimeZone &zone)
{
    titleLabel->setText(tasks::viewTitle(query.view));
    const tasks::SharedTasks &list = allTasks();
    QSet<QString> activeSeries;
    // If the series can't be read, the set stays empty: no task then counts as recurring, but the
    // list still comes up.
    try {
        for (const tasks::Series &series : center->library()->allSeries())
            if (series.active)
                activeSeries.insert(series.id);
    } catch (const store::StoreError &) {
    }
    // The set is captured by copy. The query goes to a worker along with this function, which may
    // therefore read neither the window nor its library.
    query.isRecurring = [activeSeries](const payload::Task &task) {
        return task.seriesId && activeSeries.contains(*task.seriesId);
    };
    query.locale = QLocale::system();
    query.fromDay.reset();
    // Today counts as one of the days, hence the 1: for a window of 7 days the shift is -6, so on
    // the 10th the list begins with the 4th and covers 7 days. A window of 0 sets no first day.
    if (query.view == tasks::View::completed && completedWindowDays > 0)
        query.fromDay = tasks::addDays(tasks::localDayAt(now, zone), 1 - completedWindowDays);
    // Ordering and searching twenty thousand tasks holds the window for a tenth of a second and
    // more: the list keeps showing what it has until the worker's list is in.
    if (list.size() > mostTasksListedHere && staleLists < mostStaleTries) {
        listAside(now, zone);
        return;
    }
    // From here the list is made on this thread, so the newest one asked for is also the one
    // shown, and the count of outdated tries starts over.
    listShown = listAsked;
    staleLists = 0;
    showGroups(list, groupsOf(query, list, keptTaskIds, now, zone,
                              [this](const payload::Task &task) { return detailsText(task); }),
               previous, now, zone);
}

// Makes the smart list on a worker. All it needs is copied or shared before the thread starts; the
// second function then runs on the window's thread and takes the result over only if nothing has
// moved on. Until then the old rows stay in sight.
void TasksWindow::listAside(qint64 now, const QTimeZone &zone)
{
    // Shared by the work and its callback. The work alone writes to it, and the callback reads it
    // after the thread has finished, so no lock is needed.
    struct Made {
        tasks::SharedTasks tasks;
        QList<tasks::Group> groups;
        DetailsCache details;
        // The titles of the notes the first rows and the headings name, read through the worker's
        // connection: the list's first paint would read them one by one on the window's thread.
        QStringList titlesAsked;
        QHash<QString, QString> titles;
        bool titlesRead = false;
        QList<QList<bool>> inTrash;
    };
    const auto made = std::make_shared<Made>();
    const TaskTable &table = center->taskTable();
    // Shares the table's records, which a change puts others in place of.
    made->tasks = table.tasks();
    // Starts from what is cached and goes back into the window's cache at the end. The worker's
    // additions go into a copy of its own, so the window can go on using its cache meanwhile.
    made->details = detailsCache;
    // The number and the version this list belongs to. The callback compares both with the present
    // ones to find out whether the list still answers the latest question.
    const quint64 asked = listAsked;
    const quint64 version = table.version();
    // Titles read under another stamp, or with none, are read here as the rows show.
    const std::optional<LibraryStamp> stamp = titlesStamp;
    std::shared_ptr<store::WorkerConnection> connection;
    if (stamp)
        connection = std::make_shared<store::WorkerConnection>(*center->library());
    listing = runAside(
        QStringLiteral("Velmora task list"), this,
        [made, query = query, kept = keptTaskIds, now, zone, connection, known = noteTitles] {
            DetailsCache &details = made->details;
            // These groups point into the records of made->tasks, so the two have to travel
            // together until showGroups() hands them to the model.
            made->groups =
                groupsOf(query, std::as_const(made->tasks), kept, now, zone,
                         [&details](const payload::Task &task) { return detailsTextOf(task, details); });
            // Worked out here, group by group in the same order, so that the window's thread
            // doesn't have to visit thousands of records for it.
            made->inTrash.reserve(made->groups.size());
            for (const tasks::Group &group : std::as_const(made->groups)) {
                QList<bool> &trashed = made->inTrash.emplace_back();
                trashed.reserve(group.tasks.size());
                for (const payload::Task *task : group.tasks)
                    trashed.append(task->deletedAt.has_value());
            }
            if (!connection)
                return;
            QSet<QString> asked;
            const auto ask = [&](const QString &noteId) {
                if (!known.contains(noteId) && !asked.contains(noteId)) {
                    asked.insert(noteId);
                    made->titlesAsked.append(noteId);
                }
            };
            qsizetype rows = 0;
            for (const tasks::Group &group : std::as_const(made->groups)) {
                if (query.grouping == tasks::Grouping::note)
                    ask(group.noteId);
                for (const payload::Task *task : group.tasks) {
                    // Leaves the loop over this group's tasks but not the one over the groups:
                    // under grouping by note, later headings still ask for their titles after 200
                    // rows have been counted.
                    if (rows >= mostTitlesReadAhead)
                        break;
                    ask(task->noteId);
                    ++rows;
                }
            }
            // Known already, as a search's next keystroke mostly finds them.
            if (made->titlesAsked.isEmpty())
                return;
            // An exception that left the thread's function would end the program. Whatever derives
            // from std::exception is therefore caught, not store errors alone, and titlesRead
            // stays false.
            try {
                if (const std::unique_ptr<store::Library> own = connection->open()) {
                    made->titles = TaskCenter::noteTitlesIn(*own, made->titlesAsked);
                    made->titlesRead = true;
                }
            } catch (const std::exception &) {
                // Read as the rows show instead.
            }
        },
        [this, made, asked, version, now, zone, stamp] {
            // A newer list was asked for since, or another view is shown: that one is what shows.
            if (asked != listAsked || !center)
                return;
            // Both versions are tested: the table may have moved on, or this window may have read
            // a newer state than the worker was given. Either way the list is asked for again, and
            // after three such tries fillSmartList() makes it on the window's thread.
            if (center->taskTable().version() != version || seenVersion != version) {
                // The tasks changed while it was made.
                ++staleLists;
                reload();
                return;
            }
            listShown = asked;
            staleLists = 0;
            detailsCache = std::move(made->details);
            // The titles are kept only if the library bears the same stamp as when the list was
            // asked for, both in the window's note of it and right now. A note renamed meanwhile
            // would otherwise stay cached under its old title.
            if (made->titlesRead && stamp && titlesStamp == stamp) {
                bool current = false;
                try {
                    current = LibraryStamp::of(*center->library()) == *stamp;
                } catch (const store::StoreError &) {
                }
                if (current)
                    keepNoteTitles(made->titlesAsked, made->titles);
            }
            reloading = true;
            // A task that selectTask() asked for while the list was being made. Without one, the
            // task that is current now is kept, not the one that was current at the start, as the
            // user may have moved on.
            const QString wanted = selectWhenListed;
            selectWhenListed.clear();
            showGroups(made->tasks, std::move(made->groups), wanted.isEmpty() ? currentTaskId() : wanted, now,
                       zone, std::move(made->inTrash));
            if (!wanted.isEmpty()) {
                const QModelIndex row = rows->indexOf(wanted);
                if (row.isValid())
                    tree->scrollTo(row);
            }
            // No counts this time: the reload() that asked for this list has already seen to them.
            finishReload(false);
            // finishReload() has set the pane to the current row. If the wanted task isn't in the
            // list, that is another task or none, so the pane is given the wanted one again.
            if (!wanted.isEmpty())
                pane->setTask(wanted);
        });
}

void TasksWindow::showGroups(const tasks::SharedTasks &list, QList<tasks::Group> groups, const QString &previous,
                             qint64 now, const QTimeZone &zone, QList<QList<bool>> inTrash)
{
    // Told for every group or for none.
    if (inTrash.size() != groups.size())
        inTrash.clear();
    // The headings' titles are read together; a row's as the list shows it, so a list of thousands
    // of tasks reads the titles of the few rows in sight instead of every note's.
    QStringList noteIds;
    for (const tasks::Group &group : std::as_const(groups))
        if (group.kind == tasks::GroupKind::note)
            noteIds.append(group.noteId);
    readNoteTitles(noteIds);

    TaskListModel::Content content = newContent(now, zone);
    content.tasks = list;
    content.grouped = query.grouping != tasks::Grouping::none;
    content.groups.reserve(groups.size());
    for (qsizetype at = 0; at < groups.size(); ++at) {
        tasks::Group &group = groups[at];
        // Without grouping, the tasks of any further groups are added to the first, with their
        // trash flags in step, so the model gets one plain list without headings.
        if (!content.grouped && !content.groups.isEmpty()) {
            content.groups.first().tasks += group.tasks;
            if (!inTrash.isEmpty())
                content.groups.first().inTrash += inTrash.at(at);
            continue;
        }
        TaskListModel::Group rowsOfGroup;
        if (!inTrash.isEmpty())
            rowsOfGroup.inTrash = std::move(inTrash[at]);
        if (content.grouped) {
            switch (group.kind) {
            case tasks::GroupKind::overdue:
                rowsOfGroup.title = tr("Overdue");
                break;
            case tasks::GroupKind::day:
                rowsOfGroup.title = tasks::relativeDueText(tasks::TaskDate::forDay(group.day, center->defaultZone()),
                                                           now, zone, QLocale::system());
                break;
            case tasks::GroupKind::noDate:
                rowsOfGroup.title = tr("No Date");
                break;
            case tasks::GroupKind::note:
                rowsOfGroup.title = cachedNoteTitle(group.noteId);
                break;
            case tasks::GroupKind::assignee:
                rowsOfGroup.title = group.assignee ? tr("Assigned to Me") : tr("Unassigned");
                break;
            case tasks::GroupKind::all:
                break;
            }
            // The key ties a heading to its recorded open or closed state in placeRows(). An
            // ungrouped list has no headings and gets none.
            rowsOfGroup.key = group.key();
        }
        rowsOfGroup.tasks = std::move(group.tasks);
        content.groups.append(std::move(rowsOfGroup));
    }
    placeRows(std::move(content), previous);
    emptyLabel->setText(emptyText());
}

void TasksWindow::showRead(tasks::SharedTasks read, TaskListModel::Group rowsRead, const QString &previous,
                           qint64 now, const QTimeZone &zone)
{
    TaskListModel::Content content = newContent(now, zone);
    // The rows point at the records, not at the list that holds them, so moving the list leaves
    // them valid. From here the content keeps the records alive.
    content.tasks = std::move(read);
    if (shown == Mode::recovery) {
        QStringList noteIds;
        for (const tasks::SharedTask &task : std::as_const(content.tasks))
            noteIds.append(task->noteId);
        readNoteTitles(noteIds);
        // For the recovery list the rows are made here and those passed in are dropped: their
        // texts name the note, and the cache of titles belongs to the window's thread.
        rowsRead = {};
        for (const tasks::SharedTask &task : std::as_const(content.tasks)) {
            rowsRead.tasks.append(task.get());
            rowsRead.noteTexts.append(
                tr("Its block is missing from “%1”.").arg(cachedNoteTitle(task->noteId)));
        }
        emptyLabel->setText(
            tr("Nothing needs recovery.\nA task whose block left every note shows here, never deleted."));
    } else {
        emptyLabel->setText(tr("No upcoming reminders.\nAdd one in a task's details."));
    }
    content.groups.append(std::move(rowsRead));
    placeRows(std::move(content), previous);
}

// Reads the recovery or reminder list on a worker with a library connection of its own. It follows
// the same pattern as listAside(), but what it reads comes from the library itself, so the result
// is checked against the library's stamp too.
void TasksWindow::readAside(const LibraryStamp &stamp, qint64 now, const QTimeZone &zone)
{
    struct Made {
        tasks::SharedTasks tasks;
        TaskListModel::Group rows;
        bool read = false;
    };
    const auto made = std::make_shared<Made>();
    const bool recovery = shown == Mode::recovery;
    const TaskTable &table = center->taskTable();
    // Reminder rows point at tasks, so the worker gets the table's records to look them up in. The
    // recovery list brings its own records from the library.
    if (!recovery)
        made->tasks = table.tasks();
    const auto connection = std::make_shared<store::WorkerConnection>(*center->library());
    const quint64 asked = listAsked;
    const quint64 version = table.version();
    listing = runAside(
        QStringLiteral("Velmora task list"), this,
        [made, connection, recovery, now] {
            try {
                if (const std::unique_ptr<store::Library> own = connection->open()) {
                    if (recovery)
                        made->tasks = sharedRecords(own->orphanedTasks());
                    else
                        made->rows = reminderRows(std::as_const(made->tasks), own->allReminders(), now);
                    made->read = true;
                }
            } catch (const std::exception &) {
                // Read on the window's connection instead.
            }
        },
        [this, made, asked, version, stamp, now, zone] {
            if (asked != listAsked || !center)
                return;
            bool current = false;
            try {
                // The cheap tests come first, and the stamp is read only if they hold. The table's
                // version alone wouldn't do, because reminders can change in the library without
                // being part of that table.
                current = made->read && center->taskTable().version() == version && seenVersion == version &&
                          LibraryStamp::of(*center->library()) == stamp;
            } catch (const store::StoreError &) {
            }
            if (!current) {
                // Read again, here once it has been found stale too often.
                staleLists = made->read ? staleLists + 1 : mostStaleTries;
                reload();
                return;
            }
            listShown = asked;
            staleLists = 0;
            reloading = true;
            showRead(std::move(made->tasks), std::move(made->rows), currentTaskId(), now, zone);
            finishReload(false);
        });
}

// Makes the shown list anew from the present query, mode and library. It may return with the old
// rows still in place, when a worker has been given the job; code that needs a row right after it
// has to allow for that, as selectTask() does.
void TasksWindow::reload()
{
    reloading = true;
    // Whatever a worker makes after this was asked for before it.
    ++listAsked;
    const QString previous = currentTaskId();
    std::optional<LibraryStamp> stamp;
    try {
        if (center && center->library())
            stamp = LibraryStamp::of(*center->library());
    } catch (const store::StoreError &) {
    }
    // Cached titles last as long as the library's stamp stays the same. If the stamp can't be
    // read, nothing vouches for them, so they go as well.
    if (!stamp || stamp != titlesStamp)
        noteTitles.clear();
    titlesStamp = stamp;
    const qint64 now = center ? center->now() : QDateTime::currentMSecsSinceEpoch();
    const QTimeZone zone = tasks::timeZone(center ? center->defaultZone() : tasks::systemZoneId());

    if (!center) {
        listShown = listAsked;
        placeRows(newContent(now, zone), QString());
        titleLabel->setText(tasks::viewTitle(query.view));
        emptyLabel->setText(emptyText());
    } else if (shown == Mode::recovery || shown == Mode::reminders) {
        titleLabel->setText(shown == Mode::recovery ? tr("Needs Recovery") : tr("Reminders"));
        const tasks::SharedTasks &list = allTasks();
        // The stamp is needed because readAside() checks its result against it. Without one the
        // list is read here, however long it is.
        if (list.size() > mostTasksListedHere && staleLists < mostStaleTries && stamp) {
            readAside(*stamp, now, zone);
        } else {
            listShown = listAsked;
            staleLists = 0;
            tasks::SharedTasks read;
            try {
                if (shown == Mode::recovery)
                    read = sharedRecords(center->library()->orphanedTasks());
                else
                    read = list;
                const TaskListModel::Group rowsRead =
                    shown == Mode::recovery ? TaskListModel::Group{}
                                            : reminderRows(read, center->library()->allReminders(), now);
                // The rows are made before the list is moved, and they point at the shared
                // records, which the move leaves where they are.
                showRead(std::move(read), rowsRead, previous, now, zone);
            } catch (const store::StoreError &) {
                showRead({}, {}, previous, now, zone);
            }
        }
    } else {
        fillSmartList(previous, now, zone);
    }
    // Runs even if a worker is still making the list, so the buttons, counts and stored choices
    // already follow the new query while the old rows show.
    finishReload(true);
}

// Brings the widgets around the list in line with what it now holds, and ends the state that
// reload() or a worker's callback began. counts is false where the reload before has already asked
// for them.
void TasksWindow::finishReload(bool counts)
{
    reloading = true;
    const bool listed = rows->rowCount() > 0;
    // The tree and the empty text share one place in the layout, so just one of the two is
    // visible.
    tree->setVisible(listed);
    emptyLabel->setVisible(!listed);
    const bool smart = shown == Mode::smartList;
    quickAdd->setVisible(smart);
    filterButton->setEnabled(smart);
    groupButton->setEnabled(smart);
    sortButton->setEnabled(smart);
    const int active = query.filters.activeCount();
    filterButton->setText(active < 1 ? tr("Filter") : tr("Filter (%1)").arg(active));

    if (counts)
        updateViewCounts();
    // Cleared before the pane is set: setTask() may save an unfinished description, and the change
    // can come back through followChanges(), which would answer a set flag with one more full
    // reload.
    reloading = false;
    pane->setTask(currentTaskId());
    saveSettings();
}

void TasksWindow::updateViewCounts()
{
    if (!center)
        return;
    // Counted by the task center, which counts again only the tasks that changed; when every task
    // must be counted over a large library it does so on a worker and tells when they are in.
    if (const std::optional<QList<qsizetype>> counts = center->viewCounts())
        showViewCounts(*counts);
}

void TasksWindow::showViewCounts(const QList<qsizetype> &counts)
{
    for (int row = 0; row < views->count(); ++row) {
        QListWidgetItem *item = views->item(row);
        const std::optional<tasks::View> view = tasks::parseView(item->data(idRole).toString());
        if (!view)
            continue;
        // The counts are ordered by the view's number, and a missing entry reads as 0. Completed
        // tasks get no number, and neither does a view with nothing in it: 3 open tasks show the
        // title followed by 3, none the title alone.
        const qsizetype count = *view == tasks::View::completed ? 0 : counts.value(int(*view));
        item->setText(count < 1 ? tasks::viewTitle(*view)
                                : QStringLiteral("%1    %2").arg(tasks::viewTitle(*view)).arg(count));
    }
}

void TasksWindow::setView(tasks::View view)
{
    shown = Mode::smartList;
    query.view = view;
    keptTaskIds.clear();
    // Keeps the handler of the changed row from calling setView() again while the list of views is
    // made to follow.
    reloading = true;
    for (int row = 0; row < views->count(); ++row)
        if (views->item(row)->data(idRole).toString() == tasks::viewName(view))
            views->setCurrentRow(row);
    reloading = false;
    reload();
}

void TasksWindow::showReminders()
{
    shown = Mode::reminders;
    keptTaskIds.clear();
    reload();
}

QString TasksWindow::currentTaskId() const
{
    // A heading, or no current row at all, gives a null task and so an empty id, for which the
    // pane shows its placeholder.
    const payload::Task *task = rows->taskAt(tree->currentIndex());
    return task ? task->id : QString();
}

QStringList TasksWindow::listedTaskIds() const
{
    return rows->taskIds();
}

// Makes a task current and shows its details, changing the list where needed. A task that is
// already listed, in whichever mode, is just selected; one the library doesn't know leaves the
// list alone.
void TasksWindow::selectTask(const QString &taskId)
{
    if (!(shown == Mode::smartList && rows->indexOf(taskId).isValid())) {
        const std::optional<payload::Task> task = center ? center->task(taskId) : std::nullopt;
        if (task && !rows->indexOf(taskId).isValid()) {
            // Serves the reload() below, which lists the task although the view doesn't yield it.
            // setView() empties the set again.
            keptTaskIds.insert(taskId);
            const bool completedView = query.view == tasks::View::completed;
            // An open task missing from the present smart list is added to it as a kept row. From
            // the reminders or recovery list, or for a closed task outside the completed view, the
            // view changes: a completed task asked for under Today leads to the completed view.
            if (shown != Mode::smartList || (!tasks::isOpenStatus(task->status) && !completedView))
                setView(tasks::isCompleted(*task) ? tasks::View::completed : tasks::View::allOpen);
            else
                reload();
        }
    }
    const QModelIndex row = rows->indexOf(taskId);
    if (row.isValid()) {
        // This raises currentChanged, whose handler clears selectWhenListed. The wish for a list
        // still being made is therefore noted after it, not before.
        tree->setCurrentIndex(row);
        tree->scrollTo(row);
    }
    // The list being made on a worker makes it current once it is in.
    if (isListing())
        selectWhenListed = taskId;
    // Set even if no row shows the task, so its details can be read while the list is still on its
    // way.
    pane->setTask(taskId);
}

// --- Menus ---

void TasksWindow::buildMenus()
{
    connect(filterButton->menu(), &QMenu::aboutToShow, this, &TasksWindow::fillFilterMenu);
    connect(groupButton->menu(), &QMenu::aboutToShow, this, &TasksWindow::fillGroupMenu);
    connect(sortButton->menu(), &QMenu::aboutToShow, this, &TasksWindow::fillSortMenu);
}

void TasksWindow::fillFilterMenu()
{
    QMenu *menu = filterButton->menu();
    // The menu is emptied when it opens and not after a choice, so an action isn't deleted while
    // its own signal is being handled.
    menu->clear();
    tasks::Filters &filters = query.filters;
    // The value to set is fixed as the opposite of what the menu showed when it was filled. The
    // reference filters serves only this filling; the handlers run later and go through the
    // member.
    const auto toggle = [&](const QString &text, bool checked, const std::function<void(bool)> &set) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(checked);
        connect(action, &QAction::triggered, this, [this, checked, set] {
            set(!checked);
            reload();
        });
        return action;
    };
    toggle(tr("Recurring"), filters.recurring, [this](bool on) { query.filters.recurring = on; });
    toggle(tr("Flagged"), filters.flagged, [this](bool on) { query.filters.flagged = on; });
    // Completed Only makes no sense without completed tasks being included, so switching it on
    // includes them, and switching Include Completed off ends it as well.
    toggle(tr("Completed Only"), filters.completedOnly, [this](bool on) {
        query.filters.completedOnly = on;
        if (on)
            query.filters.includeCompleted = true;
    });
    toggle(tr("Include Completed"), filters.includeCompleted, [this](bool on) {
        query.filters.includeCompleted = on;
        if (!on)
            query.filters.completedOnly = false;
    });
    menu->addSection(tr("Due"));
    // The due filter holds one choice at a time: picking another replaces it, and picking the
    // ticked one takes it off. The priorities below form a set, so several can be on together.
    const auto dueItem = [&](const QString &text, tasks::DueFilter due) {
        toggle(text, filters.due == due, [this, due](bool on) {
            query.filters.due = on ? std::optional<tasks::DueFilter>(due) : std::nullopt;
        });
    };
    dueItem(tr("Overdue"), tasks::DueFilter::overdue);
    dueItem(tr("Today"), tasks::DueFilter::today);
    dueItem(tr("Tomorrow"), tasks::DueFilter::tomorrow);
    dueItem(tr("Next 7 Days"), tasks::DueFilter::next7Days);
    dueItem(tr("No Date"), tasks::DueFilter::noDate);
    const bool range = filters.due == tasks::DueFilter::range;
    const QLocale locale = QLocale::system();
    QAction *rangeItem = menu->addAction(
        range ? tr("Custom Range: %1 – %2")
                    .arg(locale.toString(toQDate(filters.from), QLocale::ShortFormat),
                         locale.toString(toQDate(filters.through), QLocale::ShortFormat))
              : tr("Custom Range…"));
    rangeItem->setObjectName(QStringLiteral("dueRangeFilter"));
    rangeItem->setCheckable(true);
    rangeItem->setChecked(range);
    // Choosing a ticked range opens the dialog again with its dates instead of removing it.
    // Another due choice or Clear Filters takes it off.
    connect(rangeItem, &QAction::triggered, this, &TasksWindow::chooseDueRange);
    menu->addSection(tr("Priority"));
    const auto priorityItem = [&](const QString &text, tasks::PriorityLevel level) {
        toggle(text, filters.priorities.count(level) > 0, [this, level](bool on) {
            if (on)
                query.filters.priorities.insert(level);
            else
                query.filters.priorities.erase(level);
        });
    };
    priorityItem(tr("High"), tasks::PriorityLevel::high);
    priorityItem(tr("Medium"), tasks::PriorityLevel::medium);
    priorityItem(tr("Low"), tasks::PriorityLevel::low);
    priorityItem(tr("No Priority"), tasks::PriorityLevel::none);
    menu->addSeparator();
    QAction *clear = menu->addAction(tr("Clear Filters"));
    clear->setEnabled(filters.activeCount() >= 1);
    connect(clear, &QAction::triggered, this, [this] {
        query.filters = tasks::Filters{};
        reload();
    });
}

void TasksWindow::chooseDueRange()
{
    const tasks::LocalDate today =
        tasks::localDayAt(center->now(), tasks::timeZone(center->defaultZone()));
    const bool range = query.filters.due == tasks::DueFilter::range;
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Due Between"));
    auto *form = new QFormLayout(&dialog);
    auto *from = new QDateEdit(toQDate(range ? query.filters.from : today), &dialog);
    // The proposed range counts today, so 6 days are added for a week: from the 10th through the
    // 16th.
    auto *through = new QDateEdit(toQDate(range ? query.filters.through : tasks::addDays(today, 6)), &dialog);
    from->setCalendarPopup(true);
    through->setCalendarPopup(true);
    form->addRow(tr("From:"), from);
    form->addRow(tr("Through:"), through);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Dates given in reverse are put in order: from the 16th through the 10th becomes the 10th
    // through the 16th, so the filter never gets a range that ends before it begins.
    const QDate first = std::min(from->date(), through->date());
    const QDate last = std::max(from->date(), through->date());
    query.filters.due = tasks::DueFilter::range;
    query.filters.from = fromQDate(first);
    query.filters.through = fromQDate(last);
    keptTaskIds.clear();
    reload();
}

void TasksWindow::fillGroupMenu()
{
    QMenu *menu = groupButton->menu();
    menu->clear();
    const std::pair<QString, tasks::Grouping> items[] = {{tr("None"), tasks::Grouping::none},
                                                         {tr("Due Date"), tasks::Grouping::dueDay},
                                                         {tr("Note"), tasks::Grouping::note},
                                                         {tr("Assignee"), tasks::Grouping::assignee}};
    for (const auto &[text, grouping] : items) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(query.grouping == grouping);
        // The new name in the capture copies the value; a structured binding can't be captured
        // directly before C++20. The same is done in the other menus built from such pairs.
        connect(action, &QAction::triggered, this, [this, grouping = grouping] {
            query.grouping = grouping;
            reload();
        });
    }
}

void TasksWindow::fillSortMenu()
{
    QMenu *menu = sortButton->menu();
    menu->clear();
    const std::pair<QString, tasks::SortKey> keys[] = {{tr("Due Date"), tasks::SortKey::due},
                                                       {tr("Flagged First"), tasks::SortKey::flag},
                                                       {tr("Last Changed"), tasks::SortKey::updated},
                                                       {tr("Title"), tasks::SortKey::title},
                                                       {tr("Priority"), tasks::SortKey::priority}};
    for (const auto &[text, key] : keys) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(query.sort == key);
        connect(action, &QAction::triggered, this, [this, key = key] {
            // A new key starts in its natural order, while choosing the present key again leaves a
            // reversed order as it is. The test has to come before the key is replaced.
            if (key != query.sort)
                query.descending = false;
            query.sort = key;
            reload();
        });
    }
    menu->addSeparator();
    QAction *reverse = menu->addAction(tr("Reverse Order"));
    reverse->setCheckable(true);
    reverse->setChecked(query.descending);
    connect(reverse, &QAction::triggered, this, [this] {
        query.descending = !query.descending;
        reload();
    });
    if (query.view != tasks::View::completed)
        return;
    menu->addSection(tr("Completed"));
    const std::pair<QString, int> windows[] = {
        {tr("Any Time"), 0}, {tr("Last 7 Days"), 7}, {tr("Last 30 Days"), 30}};
    for (const auto &[text, days] : windows) {
        QAction *action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(completedWindowDays == days);
        connect(action, &QAction::triggered, this, [this, days = days] {
            // Only 7 and 30 set a limit, and 0 stands for any time. This choice isn't among the
            // values of currentSettings(), so it lasts no longer than the window.
            completedWindowDays = days == 7 || days == 30 ? days : 0;
            keptTaskIds.clear();
            reload();
        });
    }
}

// --- Actions ---

void TasksWindow::runStep(const tasks::TaskCommand &redo, const tasks::TaskCommand &undoCommand,
                          const QString &label)
{
    // Noted before the command runs, because its change signal may refill the list at once. This
    // is what keeps a task ticked off under Today in its place, struck out, instead of letting it
    // vanish under the pointer.
    for (const QString &id : redo.taskIds())
        keptTaskIds.insert(id);
    center->executeUndoable(redo, undoCommand, label, undo, false);
}

void TasksWindow::showTaskMenu(const QPoint &point)
{
    const QModelIndex index = tree->indexAt(point);
    const payload::Task *listed = rows->taskAt(index);
    if (!listed || !center)
        return;
    // Copied, since the record behind the pointer belongs to the list and may be replaced while
    // the menu is open.
    const QString id = listed->id;
    // Read now: a step taken from the menu refills the list.
    const QString reminderId = index.siblingAtColumn(1).data(idRole).toString();
    // A persistent index follows its row as the model changes and turns invalid if the row goes; a
    // plain one could come to point at another task.
    const QPersistentModelIndex row = index.siblingAtColumn(0);
    // The menu and its undo steps go by the task center's present record, as the row may be older.
    // A task that is gone gets no menu.
    const std::optional<payload::Task> task = center->task(id);
    if (!task)
        return;
    using tasks::TaskCommand;
    const bool trashed = task->deletedAt.has_value();
    const QPoint global = tree->viewport()->mapToGlobal(point);
    QMenu menu(this);
    if (shown == Mode::recovery) {
        connect(menu.addAction(tr("Put Back in Note")), &QAction::triggered, this, [this, id] {
            // Both commands go through execute(), which isn't given the undo stack, so putting a
            // block back leaves no step there.
            center->execute(TaskCommand::trash({id}));
            center->execute(TaskCommand::restore({id}));
        });
    }
    if (!trashed) {
        if (tasks::isCompleted(*task) || task->status == QLatin1String("canceled"))
            connect(menu.addAction(tr("Reopen")), &QAction::triggered, this,
                    [this, id] { runStep(TaskCommand::reopen(id), TaskCommand::complete(id), tr("Reopen Task")); });
        else
            connect(menu.addAction(tr("Complete")), &QAction::triggered, this, [this, id] {
                runStep(TaskCommand::complete(id), TaskCommand::uncomplete(id), tr("Complete Task"));
            });
        // The inverse is worked out from the task as it was when the menu opened, so undoing gives
        // the patched fields the values they had then. The task is captured by copy because the
        // actions outlast this block.
        const auto patchStep = [this, task](const tasks::TaskPatch &patch, const QString &label) {
            runStep(TaskCommand::update(task->id, patch), TaskCommand::update(task->id, patch.undoFor(*task)), label);
        };
        tasks::TaskPatch flag;
        flag.flagged = !task->flagged;
        connect(menu.addAction(task->flagged ? tr("Remove Flag") : tr("Flag")), &QAction::triggered, this,
                [patchStep, flag, flagged = task->flagged] {
                    patchStep(flag, flagged ? tr("Remove Flag") : tr("Flag Task"));
                });
        QMenu *due = menu.addMenu(tr("Due"));
        const QString zoneId = center->defaultZone();
        const tasks::LocalDate today = tasks::localDayAt(center->now(), tasks::timeZone(zoneId));
        // The numbers are days added to today in the default zone, so Next Week means the same
        // weekday: 7 days on, not the coming Monday.
        const std::pair<QString, int> choices[] = {{tr("Today"), 0}, {tr("Tomorrow"), 1}, {tr("Next Week"), 7}};
        for (const auto &[text, days] : choices) {
            tasks::TaskPatch patch;
            patch.due = std::optional<tasks::TaskDate>(tasks::TaskDate::forDay(tasks::addDays(today, days), zoneId));
            connect(due->addAction(text), &QAction::triggered, this,
                    [patchStep, patch] { patchStep(patch, tr("Set Due Date")); });
        }
        if (task->due) {
            due->addSeparator();
            tasks::TaskPatch patch;
            // An optional within an optional: the outer one says that the patch sets the due date,
            // the inner one that it sets it to none. A patch left untouched wouldn't change the
            // date.
            patch.due = std::optional<tasks::TaskDate>();
            connect(due->addAction(tr("No Due Date")), &QAction::triggered, this,
                    [patchStep, patch] { patchStep(patch, tr("Remove Due Date")); });
        }
        if (shown == Mode::reminders && !reminderId.isEmpty()) {
            for (const bool tomorrow : {false, true}) {
                connect(menu.addAction(tr("Snooze: %1").arg(tasks::snoozeLabel(tomorrow))), &QAction::triggered,
                        this, [this, id, reminderId, tomorrow] {
                            // Worked out when the item is chosen, so time spent with the menu open
                            // isn't taken off the snooze.
                            const qint64 until = tasks::snoozeUntil(tomorrow, center->now(),
                                                                    tasks::timeZone(center->defaultZone()));
                            center->execute(TaskCommand::snooze(id, reminderId, until));
                        });
            }
        }
        menu.addSeparator();
        connect(menu.addAction(tr("Move to Note…")), &QAction::triggered, this, [this, row, global] {
            // The pane moves the task it shows, so the row is made current first; currentChanged
            // then gives the pane this task.
            if (row.isValid())
                tree->setCurrentIndex(row);
            pane->chooseNoteForMove(global);
        });
        connect(menu.addAction(tr("Create Follow-up…")), &QAction::triggered, this,
                [this, id] { emit followUpRequested(id); });
    }
    connect(menu.addAction(tr("Open in Note")), &QAction::triggered, this, [this, id] { center->openNote(id); });
    connect(menu.addAction(tr("Copy Link")), &QAction::triggered, this, [id, title = task->title] {
        editor::AppClipboard::setMimeData(editor::copyLink(title, QStringLiteral("velmora://task/") + id));
    });
    menu.addSeparator();
    if (trashed)
        connect(menu.addAction(tr("Restore")), &QAction::triggered, this,
                [this, id] { runStep(TaskCommand::restore({id}), TaskCommand::trash({id}), tr("Restore Task")); });
    else
        connect(menu.addAction(tr("Delete Task")), &QAction::triggered, this,
                [this, id] { runStep(TaskCommand::trash({id}), TaskCommand::restore({id}), tr("Delete Task")); });
    menu.exec(global);
}

void TasksWindow::applyCheckState(const QString &id, bool checked)
{
    // Ticks reported while rows are being refilled aren't the user's and must not become commands.
    if (reloading || !center || id.isEmpty())
        return;
    const std::optional<payload::Task> task = center->task(id);
    if (!task)
        return;
    // A box that already agrees with the stored task would add an undo step that changes nothing.
    if (tasks::isCompleted(*task) == checked)
        return;
    using tasks::TaskCommand;
    if (checked)
        runStep(TaskCommand::complete(id), TaskCommand::uncomplete(id), tr("Complete Task"));
    else
        runStep(TaskCommand::reopen(id), TaskCommand::complete(id), tr("Reopen Task"));
}

void TasksWindow::addQuickTask()
{
    const QString title = payload::normalizeTitle(quickAdd->text());
    if (title.isEmpty() || !center)
        return;
    // Without an inbox note there is nowhere to put the task. The typed text stays in the field.
    const QString note = center->tasksInboxNote();
    if (note.isEmpty())
        return;
    const qint64 now = center->now();
    payload::Task task(note, ids::newId(), title, now);
    const QString zoneId = center->defaultZone();
    const tasks::LocalDate today = tasks::localDayAt(now, tasks::timeZone(zoneId));
    // The new task gets what the shown view asks for, so that it belongs there: under Today it is
    // due today, under Upcoming tomorrow, under the flagged view it has a flag. Added under
    // Upcoming on the 5th, it is due on the 6th.
    if (shown == Mode::smartList && query.view == tasks::View::today)
        task.due = tasks::TaskDate::forDay(today, zoneId);
    else if (shown == Mode::smartList && query.view == tasks::View::upcoming)
        task.due = tasks::TaskDate::forDay(tasks::addDays(today, 1), zoneId);
    if (shown == Mode::smartList && query.view == tasks::View::flagged)
        task.flagged = true;
    // Keeps the row in views the task doesn't match, such as a search for other words. It is noted
    // before the command, whose change may refill the list at once.
    keptTaskIds.insert(task.id);
    using tasks::TaskCommand;
    // Undoing puts the task in the trash instead of erasing it, so a restore of the same id is
    // handed over along with the create. If the command fails, the field keeps its text for
    // another try.
    if (!center->executeUndoable(TaskCommand::create(task), TaskCommand::trash({task.id}), tr("Add Task"), undo, false,
                                 TaskCommand::restore({task.id})))
        return;
    quickAdd->clear();
    selectTask(task.id);
}

void TasksWindow::newTask()
{
    if (!center)
        return;
    TaskDialog dialog(center, this);
    // Gives the dialog this window's stack, so creating a task there is undone with the same Undo
    // as the steps made in the list.
    dialog.undoStack = undo;
    // The same starting values as in addQuickTask(), except that the user can still change them
    // before accepting.
    if (shown == Mode::smartList && query.view == tasks::View::today)
        dialog.setDueChoice(0);
    else if (shown == Mode::smartList && query.view == tasks::View::upcoming)
        dialog.setDueChoice(1);
    if (shown == Mode::smartList && query.view == tasks::View::flagged)
        dialog.setFlagged(true);
    // An accepted dialog may still come back without an id, in which case there is nothing to keep
    // or select.
    if (dialog.exec() == QDialog::Accepted && !dialog.createdTaskId().isEmpty()) {
        keptTaskIds.insert(dialog.createdTaskId());
        selectTask(dialog.createdTaskId());
    }
}

} // namespace velm::app

namespace velm::app {

void TasksWindow::setGrouping(tasks::Grouping grouping)
{
    // Kept rows stay and are sorted into the new groups by groupOf(). The choice is stored too, as
    // reload() ends by saving the settings.
    query.grouping = grouping;
    reload();
}

} // namespace velm::app
