#include "vault/fileops.h"

#include "vault/vaulterror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <mutex>

namespace velm::vault {

namespace {

struct HookHolder {
    std::mutex mutex;
    FileStepHook hook;
};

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
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

bool copyFile(const QString &from, const QString &to, qint64 largest)
{
    const QFileInfo info(from);
    if (info.isSymLink() || !info.isFile() || info.size() > largest)
        return false;
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    qint64 copied = 0;
    QByteArray block;
    for (;;) {
        block = source.read(copyBlock);
        if (block.isEmpty())
            break;
        copied += block.size();
        // A file that grows while it is copied is held to the same limit.
        if (copied > largest || target.write(block) != block.size())
            return false;
    }
    if (source.error() != QFileDevice::NoError)
        return false;
    fileStep(FileStep::write, to);
    return target.commit();
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw VaultError(VaultError::unavailable, QStringLiteral("a file can't be read"));
    return bytes;
}

QString sealedFilePath(const QString &vaultFolder, const QString &storedName)
{
    return QDir(vaultFolder).filePath(QStringLiteral("blobs/") + storedName.left(2) + QLatin1Char('/') + storedName);
}

bool isContentAddress(QStringView text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

} // namespace velm::vault
