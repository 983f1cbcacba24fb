#include "sync/providers/folderlock.h"

#include <QFile>
#include <QTemporaryDir>

namespace velm::sync {

const QByteArray &FolderLock::contents()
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

FolderLock::FolderLock(const QString &file, int wait)
{
    const QByteArray &lockContents = contents();
    if (!lockContents.isEmpty() && m_held.create(file, lockContents) == platform::HeldFile::held)
        return;
    m_waited = std::make_unique<QLockFile>(file);
    m_waited->tryLock(wait);
}

bool FolderLock::isHeld() const
{
    return m_held.isHeld() || (m_waited && m_waited->isLocked());
}

bool FolderLock::waitFailed() const
{
    return !isHeld() && m_waited && m_waited->error() == QLockFile::LockFailedError;
}

} // namespace velm::sync
