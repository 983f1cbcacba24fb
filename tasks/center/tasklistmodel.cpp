/*
 * Feeds a Qt view with task rows, either flat or one level down under group rows, from a content
 * that setContent swaps in whole. An index carries its group in the internal id, and place decodes
 * it; isGroup, taskAt, flags and data all start from that answer. Rows hold bare pointers to
 * records that the content keeps alive, so a pointer must not be used past the next setContent. A
 * ticked box changes nothing here: it is handed to checkChanged, and the new state arrives as
 * fresh content or through updateTask.
 */
#include "tasks/center/tasklistmodel.h"

#include "tasks/taskquery.h"
#include "tasks/taskrecord.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QHash>

#include <algorithm>
#include <vector>

namespace velm::app {

namespace {

// Looks the text up in the context of TasksWindow, so its translations are filed there and not
// under the model.
QString windowText(const char *text)
{
    return QCoreApplication::translate("velm::app::TasksWindow", text);
}

} // namespace

TaskListModel::TaskListModel(QObject *parent) : QAbstractItemModel(parent) {}

void TaskListModel::setHeaders(const QStringList &texts)
{
    headers = texts;
    emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
}

void TaskListModel::setContent(Content content)
{
    // A reset drops the indexes the view holds, persistent ones too; a row has to be found again
    // by id through indexOf.
    beginResetModel();
    shown = std::move(content);
    endResetModel();
}

void TaskListModel::updateTask(const QModelIndex &index, const tasks::SharedTask &task)
{
    const auto [group, row] = place(index);
    if (!task || group < 0 || group >= shown.groups.size() || row < 0 || row >= shown.groups.at(group).tasks.size())
        return;
    Group &rows = shown.groups[group];
    // The row keeps a bare pointer; the entry put in updated below holds the record alive.
    rows.tasks[row] = task.get();
    if (row < rows.inTrash.size())
        rows.inTrash[row] = task->deletedAt.has_value();
    shown.updated.insert(task->id, task);
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(columns - 1));
    // A group row shows the count of its tasks, which stays; nothing else of it changes.
}

// Id 0 marks a top row and id n + 1 a task under group n. With id 3 and row 4 the answer is {2,
// 4}; with id 0 and row 2 it is {2, -1} when grouped and {0, 2} when flat. A foreign or invalid
// index gives {-1, -1}.
std::pair<int, int> TaskListModel::place(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return {-1, -1};
    const quintptr id = index.internalId();
    if (id != 0)
        return {int(id - 1), index.row()};
    if (shown.grouped)
        return {index.row(), -1};
    return {0, index.row()};
}

bool TaskListModel::isGroup(const QModelIndex &index) const
{
    const auto [group, row] = place(index);
    return group >= 0 && row < 0;
}

const payload::Task *TaskListModel::taskAt(const QModelIndex &index) const
{
    const auto [group, row] = place(index);
    if (group < 0 || group >= shown.groups.size() || row < 0)
        return nullptr;
    // A row past the end gives a null pointer, as value() falls back to the default.
    return shown.groups.at(group).tasks.value(row);
}

QModelIndex TaskListModel::indexOf(const QString &taskId) const
{
    if (taskId.isEmpty())
        return {};
    for (qsizetype group = 0; group < shown.groups.size(); ++group) {
        const QList<const payload::Task *> &tasks = shown.groups.at(group).tasks;
        for (qsizetype row = 0; row < tasks.size(); ++row) {
            if (tasks.at(row)->id != taskId)
                continue;
            if (shown.grouped)
                return createIndex(int(row), 0, quintptr(group + 1));
            return group == 0 ? createIndex(int(row), 0, quintptr(0)) : QModelIndex();
        }
        // Without groups, rows come from the first group alone, so a task in a later one has no
        // index.
        if (!shown.grouped)
            break;
    }
    return {};
}

QStringList TaskListModel::taskIds() const
{
    QStringList ids;
    for (const Group &group : shown.groups) {
        for (const payload::Task *task : group.tasks)
            ids.append(task->id);
        if (!shown.grouped)
            break;
    }
    return ids;
}

QModelIndex TaskListModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex asks rowCount and columnCount, so a task row as parent, which has no children, is
    // refused here.
    if (!hasIndex(row, column, parent))
        return {};
    if (!parent.isValid())
        return createIndex(row, column, quintptr(0));
    // The shift by one keeps 0 free for top rows.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex TaskListModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int TaskListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        if (shown.grouped)
            return int(shown.groups.size());
        return shown.groups.isEmpty() ? 0 : int(shown.groups.first().tasks.size());
    }
    // By Qt's convention children hang from column 0; a task row fails isGroup, which ends the
    // tree at the second level.
    if (parent.column() != 0 || !isGroup(parent) || parent.row() >= shown.groups.size())
        return 0;
    return int(shown.groups.at(parent.row()).tasks.size());
}

int TaskListModel::columnCount(const QModelIndex &) const
{
    return columns;
}

bool TaskListModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

Qt::ItemFlags TaskListModel::flags(const QModelIndex &index) const
{
    const auto [group, row] = place(index);
    if (group < 0)
        return Qt::NoItemFlags;
    if (row < 0)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (group >= shown.groups.size())
        return flags;
    const Group &rows = shown.groups.at(group);
    // A told state wins over the record, even where the two differ; the record is read when the
    // list has no entry for the row.
    if (row < rows.inTrash.size()) {
        if (!rows.inTrash.at(row))
            flags |= Qt::ItemIsUserCheckable;
        return flags;
    }
    const payload::Task *task = taskAt(index);
    if (task && !task->deletedAt)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant TaskListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return headers.value(section);
    return QAbstractItemModel::headerData(section, orientation, role);
}

QVariant TaskListModel::data(const QModelIndex &index, int role) const
{
    const auto [group, row] = place(index);
    if (group < 0 || group >= shown.groups.size())
        return {};
    const Group &rows = shown.groups.at(group);
    if (row < 0)
        return groupData(rows, index.column(), role);
    if (row >= rows.tasks.size())
        return {};
    return taskData(rows, row, index.column(), role);
}

QVariant TaskListModel::groupData(const Group &group, int column, int role) const
{
    if (column != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QStringLiteral("%1 (%2)").arg(group.title).arg(group.tasks.size());
    case groupKeyRole:
        return group.key;
    case Qt::FontRole: {
        QFont font;
        font.setWeight(QFont::Weight(600));
        return font;
    }
    default:
        return {};
    }
}

QVariant TaskListModel::taskData(const Group &group, int row, int column, int role) const
{
    const payload::Task &task = *group.tasks.at(row);
    switch (column) {
    case 0:
        switch (role) {
        case Qt::DisplayRole: {
            QString text = task.title.isEmpty() ? windowText("Untitled task") : task.title;
            if (task.status == QLatin1String("waiting"))
                text += QStringLiteral("  ·  ") +
                        (task.waitingOn ? windowText("Waiting: %1").arg(*task.waitingOn) : windowText("Waiting"));
            return text;
        }
        case idRole:
            return task.id;
        case Qt::CheckStateRole:
            return tasks::isCompleted(task) ? Qt::Checked : Qt::Unchecked;
        case Qt::FontRole:
            if (tasks::isCompleted(task)) {
                QFont font;
                font.setStrikeOut(true);
                return font;
            }
            return {};
        case Qt::ForegroundRole:
            if (tasks::isCompleted(task))
                return QBrush(shown.completedColor);
            return {};
        default:
            return {};
        }
    case 1:
        // The same role gives the task's id in column 0 and the reminder's id here. It is answered
        // before the due date is looked at, so a row without one still tells its reminder.
        if (role == idRole && row < group.reminderIds.size())
            return group.reminderIds.at(row);
        if (!task.due)
            return {};
        if (role == Qt::DisplayRole)
            return tasks::relativeDueText(*task.due, shown.now, shown.zone, shown.locale);
        if (role == Qt::ToolTipRole)
            return tasks::dateText(*task.due, shown.locale);
        // Overdue is measured against the time stored with the content, so the colour changes with
        // the next content and not by itself.
        if (role == Qt::ForegroundRole && tasks::isOpenStatus(task.status) && task.due->isBefore(shown.now))
            return QBrush(QColor(215, 58, 49));
        return {};
    case 2:
        if (role != Qt::DisplayRole)
            return {};
        // An empty text counts as none and falls through to the note's title.
        if (row < group.noteTexts.size() && !group.noteTexts.at(row).isEmpty())
            return group.noteTexts.at(row);
        return noteTitle ? noteTitle(task.noteId) : QString();
    case 3: {
        if (role != Qt::DisplayRole)
            return {};
        QString priority = task.priority ? tasks::priorityLabel(*task.priority) : QString();
        // Priority and flag sign share the cell, with a space between them only when there is a
        // label.
        if (task.flagged)
            priority += (priority.isEmpty() ? QString() : QStringLiteral(" ")) + QChar(0x2691);
        return priority;
    }
    default:
        return {};
    }
}

bool TaskListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // flags leaves group rows and trashed tasks without a checkable box, so a tick on those ends
    // here.
    if (role != Qt::CheckStateRole || index.column() != 0 || !(flags(index) & Qt::ItemIsUserCheckable))
        return false;
    const payload::Task *task = taskAt(index);
    if (!task)
        return false;
    // The step refills the model: nothing here may be read after it.
    const QString id = task->id;
    if (checkChanged)
        checkChanged(id, Qt::CheckState(value.toInt()) == Qt::Checked);
    // No dataChanged is sent from here: the box shows the new state once the record is replaced.
    return true;
}

} // namespace velm::app
