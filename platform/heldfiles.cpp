#include "platform/heldfiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velm::platform {

HeldFile::~HeldFile()
{
    release();
}

namespace {

bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t got = ::write(fd, bytes.data() + written, std::size_t(bytes.size() - written));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        written += got;
    }
    return true;
}

// The file made whole before it has its name: an unnamed file in the same folder, written, then
// linked under the name, which fails if the name is taken. A holder killed at any moment leaves no
// file or a whole one, never an empty one that another process could only judge by its age.
// -1 with errno EOPNOTSUPP (or what the file system says) where unnamed files can't be made.
int createWhole(const QByteArray &name, QByteArrayView bytes)
{
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // As QLockFile does, a lock that can't be set is no reason to give the file up: the file's
    // existence is the lock, this only keeps stale-lock checks from removing it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (!writeAll(fd, bytes)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool unnamedFilesUnsupported(int error)
{
    // What open gives for O_TMPFILE on a file system without it, or on a kernel that doesn't know it.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

} // namespace

HeldFile::Outcome HeldFile::create(const QString &path, QByteArrayView bytes)
{
    release();
    const QByteArray name = QFile::encodeName(path);
    int fd = createWhole(name, bytes);
    if (fd < 0 && errno == EEXIST)
        return exists;
    if (fd < 0 && unnamedFilesUnsupported(errno)) {
        // Made under its name and then written: a holder killed in between leaves an empty file,
        // which others take over once it is older than their stale time.
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno == EEXIST ? exists : failed;
        ::flock(fd, LOCK_EX | LOCK_NB);
        if (!writeAll(fd, bytes)) {
            ::unlink(name.constData());
            ::close(fd);
            return failed;
        }
    }
    if (fd < 0)
        return failed;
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

HeldLock::HeldLock(QString path) : m_path(std::move(path)) {}

HeldLock::~HeldLock()
{
    unlock();
}

bool HeldLock::tryLock(int timeoutMs)
{
    m_heldElsewhere = false;
    if (m_fd >= 0)
        return true;
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const QDeadlineTimer deadline(std::max(timeoutMs, 0));
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || deadline.hasExpired()) {
            m_heldElsewhere = error == EWOULDBLOCK;
            ::close(fd);
            return false;
        }
        QThread::msleep(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime())));
    }
    // Only a courtesy to readers of the file: the lock is the flock, whatever the file holds.
    const QByteArray &contents = lockFileContents();
    if (::ftruncate(fd, 0) == 0 && !contents.isEmpty())
        writeAll(fd, contents);
    m_fd = fd;
    return true;
}

void HeldLock::unlock()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

const QByteArray &lockFileContents()
{
    // Learnt rather than written out here, so that a lock taken without QLockFile reads to every
    // other process exactly as one of QLockFile's own.
    static const QByteArray learnt = [] {
        QTemporaryDir dir;
        if (!dir.isValid())
            return QByteArray();
        QLockFile sample(dir.filePath(QStringLiteral("sample.lock")));
        if (!sample.tryLock(0))
            return QByteArray();
        QFile file(sample.fileName());
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        sample.unlock();
        return bytes;
    }();
    return learnt;
}

} // namespace velm::platform
