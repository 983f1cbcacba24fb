#include "platform/diskflush.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace velm::platform {

bool flushFileSystemOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::syncfs(fd) == 0;
    ::close(fd);
    return flushed;
}

} // namespace velm::platform
