#include "sync/providers/folderlock.h"

namespace velm::sync {

const QByteArray &FolderLock::contents()
{
    return platform::lockFileContents();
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
