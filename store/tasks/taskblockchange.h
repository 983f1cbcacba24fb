#pragma once

#include "document/payload.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace velm::store {

// One task block a command inserted into or removed from a note; the editor of an open note
// carries it out in its document.
struct TaskBlockChange {
    enum class Kind : qint32 { insert = 0, remove = 1 };

    Kind kind = Kind::insert;
    QString noteId;
    QString taskId; // empty in a removal
    QString blockId;
    std::optional<qint32> index; // among the note's top-level entries; nothing for the end

    static TaskBlockChange insertion(const QString &noteId, const QString &taskId, const QString &blockId,
                                     std::optional<qint32> index = std::nullopt);
    static TaskBlockChange removal(const QString &noteId, const QString &blockId);

    // Whether a document holding these block ids already shows the change.
    bool isSettledBy(const std::optional<QSet<QString>> &blockIds) const;

    friend bool operator==(const TaskBlockChange &, const TaskBlockChange &) = default;
};

// What a task command gives back: its operation, the tasks and reminders it touched, how it
// moved task blocks, and notices to show.
struct TaskCommandResult {
    QString operationId;
    QList<payload::Task> tasks;
    QList<TaskBlockChange> blockChanges;
    QList<payload::Reminder> reminders;
    QStringList notices;
};

} // namespace velm::store
