#include "platform/heldfiles.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velm::platform {

HeldFile::~HeldFile()
{
    release();
}

HeldFile::Outcome HeldFile::create(const QString &path, QByteArrayView bytes)
{
    release();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? exists : failed;
    // As QLockFile does, a lock that can't be set is no reason to give the file up: the file's
    // existence is the lock, this only keeps stale-lock checks from removing it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t got = ::write(fd, bytes.data() + written, std::size_t(bytes.size() - written));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::unlink(name.constData());
            ::close(fd);
            return failed;
        }
        written += got;
    }
    m_path = path;
    m_fd = fd;
    return held;
}

void HeldFile::release()
{
    if (m_fd < 0)
        return;
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

} // namespace velm::platform
