/*
 * Gets written data onto the disk through Linux file descriptors: a whole file system, whole trees
 * entry by entry, or a single new file or rename. flushTrees gathers paths and hands them to
 * flushAll, which spreads flushOne over several threads. startWriteBack and SteadyWriteBack begin
 * the writing early and report no result, so a real flush must still follow them. To replace a
 * file durably, call writeNewFileDurably first and replaceFileDurably second, since the latter
 * flushes the folder and not the file's bytes.
 */
#include "platform/diskflush.h"

#include <QByteArrayView>
#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace velm::platform {

bool flushFileSystemOf(const QString &path)
{
    // syncfs takes any descriptor on the file system, so a read-only one of the path itself is
    // enough.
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
    // fdatasync skips metadata that reading the data back doesn't need, such as timestamps, but
    // covers a changed size. A folder gets the full fsync for its entries.
    const bool flushed = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return flushed;
}

} // namespace

namespace {

// Each flush waits for the disk, and the disk takes several at once and merges them: a handful of
// threads wait side by side instead of one after the other.
bool flushAll(const QStringList &paths, bool folders)
{
    constexpr qsizetype mostThreads = 8;
    const qsizetype threadCount = std::min<qsizetype>(mostThreads, paths.size());
    // One path needs no thread, and an empty list counts as flushed.
    if (threadCount <= 1)
        return std::all_of(paths.begin(), paths.end(), [&](const QString &path) { return flushOne(path, folders); });
    std::atomic<qsizetype> next{0};
    std::atomic<bool> flushed{true};
    const auto work = [&] {
        // next++ gives each index to one thread alone. A failure is remembered, but the remaining
        // paths are still flushed.
        for (qsizetype i = next++; i < paths.size(); i = next++) {
            if (!flushOne(paths[i], folders))
                flushed = false;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(threadCount - 1));
    // The calling thread works too: 20 paths make 7 new threads besides it, 3 paths make 2.
    for (qsizetype i = 1; i < threadCount; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    return flushed;
}

} // namespace

bool flushTrees(const QStringList &paths)
{
    QStringList files;
    QStringList folders;
    for (const QString &path : paths) {
        const QFileInfo top(path);
        // A link or a missing path is passed over and doesn't make the result false.
        if (top.isSymLink() || !top.exists())
            continue;
        if (!top.isDir()) {
            files.append(path);
            continue;
        }
        folders.append(path);
        // Hidden brings in dot files; links are left out, so the walk stays within the tree.
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            (it.fileInfo().isDir() ? folders : files).append(entry);
        }
    }
    // Files first, then the folders that name them.
    const bool filesFlushed = flushAll(files, false);
    // flushAll stands before the && so that the folders are flushed even when a file failed.
    return flushAll(folders, true) && filesFlushed;
}

// Offset 0 with length 0 covers the file from its start to its end.
void startWriteBack(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void SteadyWriteBack::written(int fd, qint64 written)
{
    // With a step of 1 MiB and calls at 1, 2 and 3 MiB, the first starts [0, 1) and waits for
    // nothing, the second starts [1, 2) and waits for [0, 1), the third starts [2, 3) and waits
    // for [1, 2).
    if (fd < 0 || !due(written))
        return;
    // The step before is waited for only after this one is started, so the disk always has one to do.
    ::sync_file_range(fd, started_, written - started_, SYNC_FILE_RANGE_WRITE);
    if (started_ > waited_)
        ::sync_file_range(fd, waited_, started_ - waited_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    // waited_ must take the old started_ before that moves on, because the range just started
    // hasn't been waited for.
    waited_ = started_;
    started_ = written;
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
    // O_EXCL makes the open fail when the name is taken, so an existing file keeps its content.
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char *at = bytes.data();
    qsizetype left = bytes.size();
    bool written = true;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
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
    // close stands first so that the descriptor is released after a failed write too, and its own
    // error counts.
    return ::close(fd) == 0 && written;
}

bool replaceFileDurably(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    // On false from here the move has already happened: the target's name holds the new file.
    return flushFolderOf(to);
}

} // namespace velm::platform
