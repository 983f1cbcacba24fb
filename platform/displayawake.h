#pragma once

#include <QStringList>

namespace velm::platform {

// Asks that neither the screen saver nor sleep interrupt the program while on; off ends the
// request. There is one request per program, as with the Windows execution state: the last call
// holds. Here it goes to the desktop's screen saver service when one runs on the session bus.
void keepDisplayAwake(bool on);
bool displayKeptAwake();

// Every call so far in this process, oldest first, as "on" and "off", so tests can see them.
QStringList displayAwakeRequests();
void clearDisplayAwakeRequests();

} // namespace velm::platform
