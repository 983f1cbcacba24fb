#include "store/core/busywaits.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdint>

#include <sqlite3.h>

namespace velm::store {

namespace {

std::atomic<qint64> lastLook{0};

// A connection is used on one thread at a time, and a thread waits on one connection at a time.
thread_local QElapsedTimer waiting;

int lookAgain(void *context, int count)
{
    const qint64 timeoutMs = qint64(reinterpret_cast<std::intptr_t>(context));
    if (count == 0)
        waiting.start();
    else if (waiting.elapsed() >= timeoutMs)
        return 0;
    lastLook.store(busyClockMs(), std::memory_order_relaxed);
    sqlite3_sleep(1);
    return 1;
}

} // namespace

void waitWhenBusy(sqlite3 *connection, int timeoutMs)
{
    // As with SQLite's own timeout, none means a held library is refused at once.
    if (timeoutMs <= 0) {
        sqlite3_busy_handler(connection, nullptr, nullptr);
        return;
    }
    sqlite3_busy_handler(connection, &lookAgain, reinterpret_cast<void *>(std::intptr_t(timeoutMs)));
}

qint64 busyClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

qint64 lastBusyLook()
{
    return lastLook.load(std::memory_order_relaxed);
}

} // namespace velm::store
