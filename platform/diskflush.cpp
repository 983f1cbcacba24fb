#include "platform/diskflush.h"

#include <QByteArrayView>
#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstdio>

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

namespace {

bool flushOne(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool flushed = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return flushed;
}

} // namespace

bool flushTrees(const QStringList &paths)
{
    bool flushed = true;
    for (const QString &path : paths) {
        const QFileInfo top(path);
        if (top.isSymLink() || !top.exists())
            continue;
        if (!top.isDir()) {
            flushed = flushOne(path, false) && flushed;
            continue;
        }
        // Files first, then the folders that name them.
        QStringList folders{path};
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            if (it.fileInfo().isDir())
                folders.append(entry);
            else
                flushed = flushOne(entry, false) && flushed;
        }
        for (const QString &folder : folders)
            flushed = flushOne(folder, true) && flushed;
    }
    return flushed;
}

namespace {

bool flushFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

} // namespace

bool writeNewFileDurably(const QString &path, QByteArrayView bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    bool written = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written = false;
            break;
        }
        at += n;
        left -= n;
    }
    written = written && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

bool replaceFileDurably(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    return flushFolderOf(to);
}

} // namespace velm::platform
