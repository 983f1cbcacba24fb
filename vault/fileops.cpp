/*
 * Carries out the vault's file work: renames, removals, copies, whole-file writes and block-wise
 * comparison. New files go through NewFile, which writes under a neighbouring temporary name,
 * calls the step hook and then renames, so the final path doesn't show a half-written file.
 * Flushing is a separate step: a caller finishes its writes and then calls flushNewCopy over the
 * result. Renames and removals call the same hook, one process-wide function kept behind a mutex.
 */
#include "vault/fileops.h"

#include "platform/diskflush.h"
#include "vault/vaulterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace velm::vault {

namespace {

struct HookHolder {
    std::mutex mutex;
    FileStepHook hook;
};

// Allocated once and not deleted, so the mutex and the hook still exist for code that runs during
// static destruction.
HookHolder &holder()
{
    static HookHolder *instance = new HookHolder;
    return *instance;
}

constexpr qint64 copyBlock = 1 << 20;

} // namespace

void setFileStepHook(FileStepHook hook)
{
    std::lock_guard guard(holder().mutex);
    holder().hook = std::move(hook);
}

void fileStep(FileStep step, const QString &path)
{
    // The hook is copied under the lock and called outside it: the mutex isn't recursive, so a
    // hook that sets another hook or reaches a further step would otherwise deadlock.
    FileStepHook hook;
    {
        std::lock_guard guard(holder().mutex);
        hook = holder().hook;
    }
    if (hook)
        hook(step, path);
}

bool renamePath(const QString &from, const QString &to)
{
    // exists() follows a link and is false when the link's target is gone, so the second test is
    // what makes a dangling link count as something in the way.
    if (QFileInfo(to).exists() || QFileInfo(to).isSymLink())
        return false;
    fileStep(FileStep::rename, from);
    return QDir().rename(from, to);
}

bool removePath(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    fileStep(FileStep::removal, path);
    // isDir() is also true for a link to a folder; without the link test the contents of the
    // folder it points to would be removed instead of the link.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

namespace {

// The file is written under a temporary name beside the path and renamed into place; nothing is
// flushed here (see flushNewCopy).
class NewFile {
public:
    explicit NewFile(const QString &path) : path(path), file(path + QStringLiteral(".writing")) {}
    // Removes the temporary file whenever commit didn't succeed, also when an exception from a
    // producer unwinds the object.
    ~NewFile()
    {
        if (!placed)
            file.remove();
    }
    bool open()
    {
        return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    bool write(QByteArrayView bytes) { return file.write(bytes.data(), bytes.size()) == bytes.size(); }
    bool commit()
    {
        // Bytes still in Qt's buffer are unknown to the system, so they are handed over before
        // write-back is started on the handle.
        if (!file.flush())
            return false;
        // The copy's one flush comes at its end; its disk writes start now, beside the work.
        platform::startWriteBack(file.handle());
        fileStep(FileStep::write, path);
        // Closing can itself fail, so the error is read after it. The rename runs only without an
        // error; otherwise placed stays false and the destructor removes the temporary file.
        file.close();
        placed = file.error() == QFileDevice::NoError &&
                 std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
        return placed;
    }

private:
    const QString path;
    QFile file;
    bool placed = false;
};

} // namespace

bool copyFile(const QString &from, const QString &to, qint64 largest)
{
    const QFileInfo info(from);
    if (info.isSymLink() || !info.isFile() || info.size() > largest)
        return false;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    NewFile target(to);
    if (!target.open())
        return false;
    qint64 copied = 0;
    QByteArray block;
    for (;;) {
        // An empty block means either the end or a read error; the error check after the loop
        // tells them apart before anything is committed.
        block = source.read(copyBlock);
        if (block.isEmpty())
            break;
        copied += block.size();
        // A file that grows while it is copied is held to the same limit.
        if (copied > largest || !target.write(block))
            return false;
    }
    if (source.error() != QFileDevice::NoError)
        return false;
    return target.commit();
}

void writeNewFile(const QString &path, QByteArrayView bytes)
{
    NewFile file(path);
    if (!file.open())
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    if (!file.write(bytes) || !file.commit())
        throw VaultError(VaultError::unavailable, QStringLiteral("a vault file couldn't be written"));
}

void writeNewFile(const QString &path, const std::function<void(const std::function<void(QByteArrayView)> &write)> &produce)
{
    NewFile file(path);
    if (!file.open())
        throw VaultError(VaultError::unavailable, QStringLiteral("the vault's folder can't be made"));
    // A failed piece throws out through produce, so the rest isn't produced and the target path is
    // left as it was.
    produce([&](QByteArrayView piece) {
        if (!file.write(piece))
            throw VaultError(VaultError::unavailable, QStringLiteral("a vault file couldn't be written"));
    });
    if (!file.commit())
        throw VaultError(VaultError::unavailable, QStringLiteral("a vault file couldn't be written"));
}

void flushNewCopy(const QStringList &paths)
{
    if (!platform::flushTrees(paths))
        throw VaultError(VaultError::unavailable, QStringLiteral("a vault file couldn't be written"));
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
    QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this check a part of the file could
    // pass for the whole.
    if (file.error() != QFileDevice::NoError)
        throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
    return bytes;
}

namespace {

// expected(at, into, count) fills into with the expected bytes from at; false when it can't.
bool fileHoldsBytes(const QString &path, qint64 size, const std::function<bool(qint64 at, char *into, qint64 count)> &expected)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
    if (file.size() != size)
        return false;
    QByteArray block(copyBlock, Qt::Uninitialized);
    QByteArray wanted(copyBlock, Qt::Uninitialized);
    qint64 at = 0;
    bool same = true;
    // Advances by what was really read, so short reads still compare the right ranges: 2.5 MiB
    // takes blocks of 1, 1 and 0.5 MiB when reads are full. With size 0 the loop is skipped and
    // the last one-byte read alone decides.
    while (same && at < size) {
        const qint64 count = file.read(block.data(), std::min<qint64>(copyBlock, size - at));
        if (count <= 0)
            throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
        same = expected(at, wanted.data(), count) && std::memcmp(block.constData(), wanted.constData(), size_t(count)) == 0;
        at += count;
    }
    wanted.fill('\0');
    // A file that grew after its size was taken is not the same file.
    return same && file.read(block.data(), 1) == 0;
}

} // namespace

bool fileHolds(const QString &path, QByteArrayView bytes)
{
    return fileHoldsBytes(path, bytes.size(), [&](qint64 at, char *into, qint64 count) {
        std::memcpy(into, bytes.data() + at, size_t(count));
        return true;
    });
}

bool fileHolds(const QString &path, const store::ImageReader &image)
{
    return fileHoldsBytes(path, image.size,
                          [&](qint64 at, char *into, qint64 count) { return image.read(at, into, qsizetype(count)); });
}

// The stored name "ab12cd" lies at blobs/ab/ab12cd under the vault's folder.
QString sealedFilePath(const QString &vaultFolder, const QString &storedName)
{
    return QDir(vaultFolder).filePath(QStringLiteral("blobs/") + storedName.left(2) + QLatin1Char('/') + storedName);
}

// Upper-case digits are refused, so an address has a single spelling.
bool isContentAddress(QStringView text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

} // namespace velm::vault
