/*
 * Constructs the scheduler as a bare QObject; the center argument is ignored.
 */
#include "tasks/reminderscheduler.h"

namespace velm::app {

ReminderScheduler::ReminderScheduler(TaskCenter *, QObject *parent) : QObject(parent) {}

} // namespace velm::app
