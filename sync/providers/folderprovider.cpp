#include "sync/providers/folderprovider.h"

#include "sync/providers/folderlock.h"
#include "sync/transport/storageerror.h"
#include "vault/crypto/primitives.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace velm::sync {

namespace {

constexpr std::size_t chunkBytes = 64 * 1024;
// A listing hashes its files, and readMany() reads them, on up to this many threads: one for each
// this many files hashed, or read whole.
constexpr qsizetype fileThreads = 4;
constexpr qsizetype hashedPerThread = 256;
constexpr qsizetype readPerThread = 16;

StorageError denied()
{
    return StorageError(StorageError::permissionDenied);
}

StorageError unsafePath()
{
    return StorageError(StorageError::corrupt, QStringLiteral("path"));
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

struct Hashed {
    QString revision;
    qint64 size = 0;
};

// Hashes the open file in pieces, so a file of any size costs little memory; nothing when it
// can't be read to the end.
std::optional<Hashed> hashStream(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::array<char, chunkBytes> chunk;
    qint64 size = 0;
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        hash.addData(QByteArrayView(chunk.data(), got));
        size += got;
    }
    return Hashed{QString::fromLatin1(hash.result().left(16).toHex()), size};
}

// The file's bytes up to one past the limit, read in pieces so that memory follows the file's
// real size; nothing when it can't be read.
std::optional<QByteArray> readUpTo(QFile &file, qint64 limit)
{
    QByteArray bytes;
    std::array<char, chunkBytes> chunk;
    while (bytes.size() <= limit) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(chunk.data(), got);
    }
    return bytes;
}

// Opens the file at the path for reading; false when nothing is there. Anything there that isn't
// a readable regular file (a folder, a pipe, a device) is refused.
bool openRegularFile(QFile &file)
{
    const QFileInfo info(file.fileName());
    if (!info.exists())
        return false;
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw denied();
    return true;
}

// The revision of the file now at the path, or nothing when there is none. Anything there that
// isn't a readable regular file (a folder, a pipe, a device) can't be replaced by a file.
std::optional<QString> currentRevision(const QString &file)
{
    QFile current(file);
    if (!openRegularFile(current))
        return std::nullopt;
    const std::optional<Hashed> hashed = hashStream(current);
    if (!hashed)
        throw denied();
    return hashed->revision;
}

void saveAtomically(const QString &file, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw denied();
    QSaveFile save(file);
    if (!save.open(QIODevice::WriteOnly) || save.write(bytes) != bytes.size() || !save.commit())
        throw denied();
}

// The regular files under the folder that a listing shows, by path.
void walk(const QString &folder, QStringList &out)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &info : entries) {
        if (info.fileName().startsWith(u'.') || info.isHidden() || isLink(info))
            continue;
        if (info.isDir()) {
            walk(info.filePath(), out);
            continue;
        }
        // Pipes, sockets and devices would block or never end.
        if (info.isFile())
            out.append(info.filePath());
    }
}

// Runs work(i) for every i below count, on the caller's thread and up to fileThreads - 1 more,
// one for each perThread of them. Many small files are best read on several threads: each costs a
// few system calls more than its bytes.
template <typename Work> void forEachFile(qsizetype count, qsizetype perThread, const Work &work)
{
    std::atomic<qsizetype> next{0};
    const auto run = [&] {
        for (qsizetype i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> helpers;
    try {
        for (qsizetype t = 1; t < fileThreads && t * perThread < count; ++t)
            helpers.emplace_back(run);
    } catch (const std::system_error &) {
        // No more threads to be had: those there are do the work.
    }
    run();
    for (std::thread &helper : helpers)
        helper.join();
}

// Each file read and hashed; nothing for one that can't be read to the end.
std::vector<std::optional<RemoteEntry>> hashAll(const QString &root, const QStringList &files)
{
    std::vector<std::optional<RemoteEntry>> hashed(std::size_t(files.size()));
    forEachFile(files.size(), hashedPerThread, [&](qsizetype i) {
        QFile file(files.at(i));
        if (!file.open(QIODevice::ReadOnly))
            return;
        if (const std::optional<Hashed> done = hashStream(file))
            hashed[std::size_t(i)] =
                RemoteEntry{files.at(i).mid(root.size() + 1), done->revision, done->size};
    });
    return hashed;
}

} // namespace

FolderStorageProvider::FolderStorageProvider(const QString &path, ProviderKind kind,
                                             const std::optional<QString> &label)
    : m_root(QDir::cleanPath(QFileInfo(path).absoluteFilePath())), m_kind(kind),
      m_label(label.value_or(QFileInfo(m_root).fileName()))
{}

QString FolderStorageProvider::revisionOf(const QByteArray &bytes)
{
    return QString::fromLatin1(crypto::sha256(bytes).left(16).toHex());
}

// A safe path whose existing parts below the root are no symbolic links or junctions, so that
// nothing outside the root is read or written through one another program put there.
QString FolderStorageProvider::resolve(const QString &path) const
{
    if (!isSafeRelativePath(path))
        throw unsafePath();
    QString at = m_root;
    for (const QStringView part : QStringView(path).split(u'/')) {
        at += u'/';
        at += part;
        const QFileInfo info(at);
        if (isLink(info))
            throw unsafePath();
        if (!info.exists())
            break;
    }
    return m_root + u'/' + path;
}

void FolderStorageProvider::checkReachable() const
{
    // The nearest part of the root's path that is there decides: a folder (or a link to one) can
    // hold the rest, anything else never will.
    for (QString at = m_root;;) {
        const QFileInfo info(at);
        if (info.exists()) {
            if (!info.isDir())
                throw StorageError(StorageError::unavailable, QStringLiteral("folder"), at);
            return;
        }
        const QString up = info.path();
        if (up == at || up.isEmpty())
            return;
        at = up;
    }
}

ProviderKind FolderStorageProvider::kind() const
{
    return m_kind;
}

ProviderAccount FolderStorageProvider::account()
{
    const QMutexLocker lock(&m_mutex);
    if (!QDir().mkpath(m_root))
        throw denied();
    const QString probe =
        m_root + QStringLiteral("/.velm-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    saveAtomically(probe, QByteArrayLiteral("ok"));
    QFile file(probe);
    if (!file.open(QIODevice::ReadOnly))
        throw denied();
    const QByteArray back = file.read(16);
    file.close();
    if (back != "ok")
        throw StorageError(StorageError::corrupt, QStringLiteral("probe"));
    if (!QFile::remove(probe))
        throw denied();
    return ProviderAccount{m_label, std::nullopt};
}

std::optional<RemoteFile> FolderStorageProvider::read(const QString &path)
{
    const QMutexLocker lock(&m_mutex);
    return readHeld(path);
}

std::vector<ReadOutcome> FolderStorageProvider::readMany(const QStringList &paths)
{
    // Held across all of them as across one read: no write of this process comes in between.
    const QMutexLocker lock(&m_mutex);
    std::vector<ReadOutcome> outcomes(std::size_t(paths.size()));
    // One past the first failure that ends the reads; the paths from there on aren't read.
    std::atomic<qsizetype> end{paths.size()};
    const auto endAfter = [&](qsizetype i) {
        qsizetype seen = end.load();
        while (i + 1 < seen && !end.compare_exchange_weak(seen, i + 1)) {
        }
    };
    forEachFile(paths.size(), readPerThread, [&](qsizetype i) {
        if (i >= end.load())
            return;
        ReadOutcome &outcome = outcomes[std::size_t(i)];
        try {
            outcome.file = readHeld(paths.at(i));
        } catch (const StorageError &error) {
            outcome.failed = std::current_exception();
            if (error.kind() != StorageError::corrupt)
                endAfter(i);
        } catch (...) {
            outcome.failed = std::current_exception();
            endAfter(i);
        }
    });
    outcomes.resize(std::size_t(end.load()));
    return outcomes;
}

std::optional<RemoteFile> FolderStorageProvider::readHeld(const QString &path) const
{
    checkReachable();
    QFile source(resolve(path));
    if (!openRegularFile(source))
        return std::nullopt;
    if (source.size() > maxReadBytes)
        throw StorageError(StorageError::corrupt, QStringLiteral("size"));
    // The file may have grown since it was measured.
    const std::optional<QByteArray> bytes = readUpTo(source, maxReadBytes);
    if (!bytes)
        throw denied();
    if (bytes->size() > maxReadBytes)
        throw StorageError(StorageError::corrupt, QStringLiteral("size"));
    return RemoteFile{path, *bytes, revisionOf(*bytes)};
}

std::optional<QByteArray> FolderStorageProvider::readHead(const QString &path, qint64 limit)
{
    const QMutexLocker lock(&m_mutex);
    checkReachable();
    QFile source(resolve(path));
    if (!openRegularFile(source))
        return std::nullopt;
    QByteArray bytes = source.read(std::max<qint64>(limit, 0) + 1);
    if (source.error() != QFileDevice::NoError)
        throw denied();
    return bytes;
}

QString FolderStorageProvider::write(const QString &path, const QByteArray &bytes,
                                     const WriteCondition &condition)
{
    const QMutexLocker lock(&m_mutex);
    checkReachable();
    const QString file = resolve(path);
    // Replacing a file atomically isn't enough when two processes test the same revision and both
    // write: the later file would win and the earlier writer, seeing its own item unchanged, would
    // take it without a conflict. The test and the write hold the folder's lock file; a lock left
    // by a process that died is taken over.
    if (!QDir().mkpath(m_root))
        throw denied();
    const FolderLock folderLock(m_root + u'/' + QLatin1String(lockFileName));
    if (!folderLock.isHeld()) {
        if (folderLock.waitFailed())
            throw StorageError(StorageError::unavailable, QStringLiteral("lock"));
        throw denied();
    }
    const std::optional<QString> current = currentRevision(file);
    switch (condition.mode) {
    case WriteCondition::createOnly:
        if (current)
            throw StorageError(StorageError::conflict, QString(), current);
        break;
    case WriteCondition::ifRevision:
        if (!current || *current != condition.revision)
            throw StorageError(StorageError::conflict, QString(), current);
        break;
    default:
        break;
    }
    saveAtomically(file, bytes);
    return revisionOf(bytes);
}

std::vector<RemoteEntry> FolderStorageProvider::list(const QString &prefix)
{
    const QMutexLocker lock(&m_mutex);
    checkReachable();
    const QString folder = prefix.isEmpty() ? m_root : resolve(prefix);
    std::vector<RemoteEntry> entries;
    const QFileInfo info(folder);
    if (!info.isDir() || isLink(info))
        return entries;
    QStringList files;
    walk(folder, files);
    for (std::optional<RemoteEntry> &entry : hashAll(m_root, files))
        if (entry)
            entries.push_back(std::move(*entry));
    std::sort(entries.begin(), entries.end(),
              [](const RemoteEntry &a, const RemoteEntry &b) { return a.path < b.path; });
    return entries;
}

RemoteChanges FolderStorageProvider::changes(const std::optional<QString> &)
{
    RemoteChanges changes;
    changes.entries = list(QString());
    changes.cursor = QStringLiteral("folder");
    changes.full = true;
    return changes;
}

void FolderStorageProvider::removeRepository()
{
    const QMutexLocker lock(&m_mutex);
    QDir root(m_root);
    if (!root.exists())
        return;
    if (!root.removeRecursively())
        throw denied();
}

} // namespace velm::sync
