#pragma once

#include <QtGlobal>

struct sqlite3;

namespace velm::store {

// How a library connection waits for another connection's write to end: it looks again every
// millisecond for up to timeoutMs, and each look is recorded, so that a long writer (a pull
// applying what it received) can tell that someone is waiting and commit early. SQLite's own
// timeout sleeps up to 100 ms between looks and tells nobody.
void waitWhenBusy(sqlite3 *connection, int timeoutMs);

// The steady clock the looks are recorded on, in milliseconds.
qint64 busyClockMs();
// When a connection of this process last found the library held by another's write
// (busyClockMs()), or 0.
qint64 lastBusyLook();

} // namespace velm::store
