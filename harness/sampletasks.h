#pragma once

#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// Adds the sample tasks to a library filled by fillSampleLibrary: due today, tomorrow at 10:00
// with a reminder, weekly, completed, waiting, overdue in "Weekly plan" (only when that note
// exists) and one in the Tasks Inbox, all counted from nowMs in the system's time zone. Every
// change runs as a task command under a new operation id; nothing is caught.
void addSampleTasks(store::Library &library, const QString &sampleNoteId, qint64 nowMs);

} // namespace velm::app
