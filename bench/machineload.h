#pragma once

// What a benchmark reports beside its times: the machine's load while it ran, and the CPU time
// the calling thread (the window's, for a window's benchmark) spent.

#include <QFile>

#include <ctime>

namespace velm::bench {

// The one-minute load average, or -1 when it can't be read.
inline double load1()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace velm::bench
