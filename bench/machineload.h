#pragma once

// What a benchmark reports beside its times: the machine's load while it ran, the CPU time the
// calling thread (the window's, for a window's benchmark) spent, and the process's resident peak.

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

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

// One of the process's memory figures ("VmHWM:", "VmRSS:") in MB; -1 when it can't be read.
inline double processStatusMb(const QByteArray &field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// The process's resident high-water mark in MB, since resetResidentPeak(); -1 when it can't be read.
inline double residentPeakMb()
{
    return processStatusMb("VmHWM:");
}

// What the process has resident now, in MB.
inline double residentMb()
{
    return processStatusMb("VmRSS:");
}

inline void resetResidentPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// A size a benchmark takes from its environment (VELMORA_BENCH_NOTES and the like), else fallback.
inline int sizeSetting(const char *name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

} // namespace velm::bench
