#include "platform/largepages.h"

#include <QByteArray>
#include <QFile>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace velm::platform {

namespace {

// Below two large pages the hint can't cover a whole one inside the buffer.
constexpr qsizetype smallest = qsizetype(4) << 20;

} // namespace

void preferLargePages(char *data, qsizetype size) noexcept
{
    if (!data || size < smallest)
        return;
    const long reported = sysconf(_SC_PAGESIZE);
    const std::uintptr_t page = reported > 0 ? std::uintptr_t(reported) : 4096;
    // Only whole pages inside the buffer: its neighbours' pages are not ours to advise.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

QByteArray readAllInLargePages(QFile &file)
{
    const qint64 left = file.isSequential() ? 0 : file.size() - file.pos();
    if (left < smallest)
        return file.readAll();
    QByteArray out(qsizetype(left), Qt::Uninitialized);
    preferLargePages(out.data(), out.size());
    qint64 read = 0;
    while (read < left) {
        const qint64 got = file.read(out.data() + read, left - read);
        if (got <= 0)
            break;
        read += got;
    }
    out.resize(qsizetype(read));
    // A file that grew since its size was taken: the rest as readAll reads it.
    if (read == left) {
        const QByteArray rest = file.readAll();
        if (!rest.isEmpty())
            out += rest;
    }
    return out;
}

} // namespace velm::platform
