#include "sync/providers/folderlock.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>

namespace velm::sync {

const QByteArray &FolderLock::contents()
{
    return platform::lockFileContents();
}

FolderLock::FolderLock(const QString &file, int wait)
{
    // QLockFile's own wait doubles its pause up to five seconds, so another device that takes the
    // lock often for a moment each time (one syncing the same folder all along) could keep a
    // waiter out for the whole wait, and its pass would fail. Here each try is short and the
    // pauses stay short, with a little jitter so that two waiters don't keep meeting; QLockFile's
    // own try still judges a file left behind and takes it over.
    const QByteArray &lockContents = contents();
    const QDeadlineTimer deadline(std::max(wait, 0));
    for (;;) {
        if (!lockContents.isEmpty() && m_held.create(file, lockContents) == platform::HeldFile::held)
            return;
        m_waited = std::make_unique<QLockFile>(file);
        if (m_waited->tryLock(0) || m_waited->error() != QLockFile::LockFailedError)
            return;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return;
        m_waited.reset();
        QThread::msleep(std::min<qint64>(left, 2 + QRandomGenerator::global()->bounded(12)));
    }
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
