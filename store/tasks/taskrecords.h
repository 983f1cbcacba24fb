#pragma once

#include "document/payload.h"
#include "store/notes/preparation.h"
#include "store/tasks/taskblockchange.h"
#include "tasks/recurrence.h"
#include "tasks/reminderdelivery.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// The records the library hands out about tasks beyond the task, reminder and series records
// themselves: a task's history, the delivery log of reminders and the operations log.
namespace velm::store {

struct TaskActivity {
    QString id;
    QString taskId;
    QString action;
    qint64 at = 0;
    QString operationId; // empty when the row has none
    QStringList fields;
    friend bool operator==(const TaskActivity &, const TaskActivity &) = default;
};

struct ReminderDelivery {
    QString reminderId;
    qint32 generation = 1;
    qint64 fireAt = 0;
    tasks::DeliveryState state = tasks::DeliveryState::scheduled;
    friend bool operator==(const ReminderDelivery &, const ReminderDelivery &) = default;
};

// An operation whose block changes the stored documents don't show yet.
struct PendingOperation {
    QString id;
    QList<TaskBlockChange> changes;
    friend bool operator==(const PendingOperation &, const PendingOperation &) = default;
};

// What running one task command hands the code that carries it out, and reads back.
struct TaskCommandContext {
    QString operationId;
    qint64 moment = 0;  // the library clock, read once for the whole command
    QString momentText; // the same moment as stored time text
    QList<TaskBlockChange> changes;
    QSet<QString> notesToReindex;
    QStringList furtherTaskIds;
    QStringList notices;
};

// An editor's current document, stored in the same transaction as a command.
struct NoteDocumentWrite {
    QString noteId;
    PreparedNote prepared;
    std::optional<qint64> outsideVersion;
};

} // namespace velm::store
