#pragma once

#include <QByteArray>
#include <QFile>

// Whether this build's allocator is AddressSanitizer's, which holds freed blocks back on purpose
// (so that a use after free is caught) and poisons them: memory handed back to the system stays
// the process's, and a freed secret that was never wiped is still there to be found.

namespace velm::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool checkedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool checkedAllocator = true;
#else
inline constexpr bool checkedAllocator = false;
#endif
#else
inline constexpr bool checkedAllocator = false;
#endif

// What the process has resident of its anonymous memory, in KiB; -1 when it can't be read. What
// the allocator hands back leaves it; what it keeps, freed or not, stays.
inline qint64 residentAnonymousKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace velm::testing
