#pragma once

#include "document/payload.h"
#include "tasks/taskquery.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QHash>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>
#include <functional>

namespace velm::app {

// The rows of the Tasks window: groups, each with its tasks, over a list of task records the model
// keeps alive. A refill takes the query's result as it stands, and a cell's text, colour and font
// are made only when the view asks for it: a search keystroke over thousands of rows used to
// build and free an item per row, most of them never on screen.
class TaskListModel : public QAbstractItemModel {
public:
    static constexpr int idRole = Qt::UserRole + 1;
    static constexpr int groupKeyRole = Qt::UserRole + 2;
    static constexpr int columns = 4;

    struct Group {
        QString title; // shown with the count of its tasks
        QString key;
        // Point into Content::tasks.
        QList<const payload::Task *> tasks;
        // When not empty, one per task: the Note column's text in place of the note's title.
        QStringList noteTexts;
        // When not empty, one per task: the reminder a row of the Reminders view stands for.
        QStringList reminderIds;
        // When not empty, one per task: whether it is in the Trash, its box then not checkable.
        // The view asks every row's flags as it lays out a long list: told here, made where the
        // list is made, they read no record the rows point to. Read from the record when empty.
        QList<bool> inTrash;
    };

    struct Content {
        // What the groups point into, shared with the task table they were read from: the records
        // stay valid for as long as the model shows them, whatever the table puts in their place.
        tasks::SharedTasks tasks;
        // Records put in place of the ones read with the list, by task id.
        QHash<QString, tasks::SharedTask> updated;
        QList<Group> groups;
        // Without groups the first group's tasks are the top rows.
        bool grouped = false;
        qint64 now = 0;
        QTimeZone zone;
        QLocale locale;
        QColor completedColor;
    };

    explicit TaskListModel(QObject *parent = nullptr);

    // The title shown for a note, asked only for rows drawn.
    std::function<QString(const QString &noteId)> noteTitle;
    // A row's box was ticked or cleared; the window runs the step, which refills the model.
    std::function<void(const QString &taskId, bool checked)> checkChanged;

    void setHeaders(const QStringList &headers);
    void setContent(Content content);
    // Puts the record in place of the one the task row shows and tells the view the row changed;
    // the rows and groups stay as they are. No other record is copied or read.
    void updateTask(const QModelIndex &row, const tasks::SharedTask &task);
    const Content &content() const { return shown; }

    // The row of the task, or an invalid index when it is not listed.
    QModelIndex indexOf(const QString &taskId) const;
    bool isGroup(const QModelIndex &index) const;
    const payload::Task *taskAt(const QModelIndex &index) const;
    QStringList taskIds() const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The group and the task's place in it; the task's place is -1 for a group row.
    std::pair<int, int> place(const QModelIndex &index) const;
    QVariant groupData(const Group &group, int column, int role) const;
    QVariant taskData(const Group &group, int row, int column, int role) const;

    Content shown;
    QStringList headers;
};

} // namespace velm::app
