#pragma once

// What a benchmark reports beside its times: the machine's load while it ran, the CPU time the
// calling thread (the window's, for a window's benchmark) spent, and the process's resident peak.

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <vector>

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

// The CPU time of every thread of the process.
inline double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The middle of the values (the upper one of the two middles of an even count); 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

// Where the resident bytes are, told on stderr: the allocator's bytes in use, what it keeps free
// (in its heaps and arenas) and what it has mapped whole, beside the resident total.
inline void tellMemory(const char *when)
{
    const struct mallinfo2 info = mallinfo2();
    fprintf(stderr, "%s: resident %.0f MiB; allocator in use %.0f MiB (%.0f MiB mapped whole), kept free %.0f MiB\n",
            when, residentMb(), double(info.uordblks + info.hblkhd) / 1048576.0, double(info.hblkhd) / 1048576.0,
            double(info.fordblks) / 1048576.0);
    fprintf(stderr, "  anonymous %.0f MiB, files %.0f MiB\n", processStatusMb("RssAnon:"), processStatusMb("RssFile:"));
    // The largest mappings, by what of them is resident.
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly))
        return;
    QByteArray head;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (!line.isEmpty() && !line.endsWith(" kB") && line.contains('-'))
            head = line;
        else if (line.startsWith("Rss:")) {
            const double mib = line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024;
            if (mib >= 8)
                fprintf(stderr, "  %6.0f MiB  %s\n", mib, head.constData());
        }
    }
}

// A size a benchmark takes from its environment (VELMORA_BENCH_NOTES and the like), else fallback.
inline int sizeSetting(const char *name, int fallback)
{
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

} // namespace velm::bench
