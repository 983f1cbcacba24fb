/*
 * Defines the "velm.paper" logging category behind paperLog, which the header declares.
 */
#include "paper/model/paperlog.h"

namespace velm::paper {

Q_LOGGING_CATEGORY(paperLog, "velm.paper")

} // namespace velm::paper
