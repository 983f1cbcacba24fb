#pragma once

// The window's longest stall as a benchmark sees it: the largest gap between two ticks of a 1 ms
// timer of the window's thread, on the wall clock and on that thread's CPU clock.

#include "bench/machineload.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace velm::bench {

// From start on, the longest gaps so far. With VELMORA_BENCH_GAPS set, every gap over 30 ms is
// told on stderr with its end on the monotonic clock, to be found in a profile taken with
// perf record -k CLOCK_MONOTONIC.
struct Heartbeat {
    QElapsedTimer clock;
    QTimer timer;
    qint64 last = 0;
    double longest = 0;
    double lastCpu = 0;
    double longestCpu = 0;

    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { beat(); });
    }
    void start()
    {
        clock.start();
        last = 0;
        longest = 0;
        lastCpu = threadCpuMs();
        longestCpu = 0;
        timer.start();
    }
    void beat()
    {
        const qint64 now = clock.nsecsElapsed();
        if (now - last > 30000000 && tellGaps()) {
            timespec end{};
            clock_gettime(CLOCK_MONOTONIC, &end);
            fprintf(stderr, "gap %.1f ms ending at %lld.%09ld\n", double(now - last) / 1e6, (long long)end.tv_sec,
                    end.tv_nsec);
        }
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
        const double cpu = threadCpuMs();
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        lastCpu = cpu;
    }
    // With VELMORA_BENCH_GAPS set, tells on stderr that `what` happens now, on the same clock.
    static void mark(const char *what)
    {
        if (!tellGaps())
            return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        fprintf(stderr, "mark %s at %lld.%09ld\n", what, (long long)now.tv_sec, now.tv_nsec);
    }
    static bool tellGaps()
    {
        static const bool tell = qEnvironmentVariableIsSet("VELMORA_BENCH_GAPS");
        return tell;
    }
    // Ends the measure with the gap still open, so that a stall at the very end counts.
    void stop()
    {
        beat();
        timer.stop();
    }
};

// Lets the window's thread run its events for ms, as a user waiting would.
inline void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace velm::bench
