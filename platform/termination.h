#pragma once

#include <functional>

class QObject;

namespace velm::platform {

// Calls the handler on the GUI thread when the system asks the program to end (SIGTERM, SIGINT and
// SIGHUP here; the session's end on Windows comes through Qt). Installed once per process; the
// handler lives as long as the context object.
void onTerminationRequest(QObject *context, std::function<void()> handler);

} // namespace velm::platform
