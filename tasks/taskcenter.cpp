/*
 * Constructs the center as a bare QObject; the library argument is ignored.
 */
#include "tasks/taskcenter.h"

namespace velm::app {

TaskCenter::TaskCenter(store::Library &, QObject *parent) : QObject(parent) {}

} // namespace velm::app
