#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// What this process holds in memory, as Linux tells it, for tests that bound it.
namespace velm::testing {

// A line of /proc/self/status ("VmRSS", "VmHWM") in bytes; 0 when unknown.
inline qint64 statusBytes(const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Starts the peak of resident memory (VmHWM) again from what is resident now.
inline bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

} // namespace velm::testing
