#pragma once

#include "document/payload.h"
#include "document/taskdate.h"

#include <QString>
#include <optional>

class QLocale;
class QTimeZone;

// Small operations on task records that the task windows, the task rows in notes and the
// library share.
namespace velm::tasks {

// A new task in the given note and block carrying the copied task's title, details, due date,
// flag, priority and assignee; status, waiting, series, follow-up and reminders stay behind.
payload::Task duplicateTask(const payload::Task &task, const QString &newId, const QString &noteId,
                            const QString &blockId, qint64 nowMs);

// The title (or "Untitled task") and the due value in parentheses.
QString taskLine(const payload::Task &task);

// "open" and "waiting".
bool isOpenStatus(const QString &status);
bool isCompleted(const payload::Task &task);

// -1 for none or an unknown text, then "low" 0, "medium" 1, "high" 2.
qint32 priorityRank(const std::optional<QString> &priority);
QString priorityLabel(const QString &priority);

// "Today", "Tomorrow", "Yesterday", a weekday name within the coming week, else a short date;
// a timed date adds its time in the viewer's zone.
QString relativeDueText(const TaskDate &date, qint64 nowMs, const QTimeZone &viewerZone,
                        const QLocale &locale);

} // namespace velm::tasks
