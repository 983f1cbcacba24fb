#pragma once

#include <QtGlobal>

namespace velm::tasks {

// When a reminder fires: at a fixed instant, at an offset from the task's due value, or at the
// next check of a waiting task. The numbers are stored.
enum class ReminderKind : qint32 { absolute = 0, dueOffset = 1, nextCheck = 2 };

} // namespace velm::tasks
