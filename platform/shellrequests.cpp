/*
 * Keeps one process-wide list of texts: each request function formats its call and passes it to
 * record(), and the list is appended to, copied and cleared under a single mutex.
 */
#include "platform/shellrequests.h"

#include <QMutex>
#include <QMutexLocker>

namespace velm::platform {

namespace {

QMutex &requestMutex()
{
    static QMutex mutex;
    return mutex;
}

// Hands out a bare reference, so the caller must hold requestMutex() for as long as it uses the
// list.
QStringList &requests()
{
    static QStringList list;
    return list;
}

void record(const QString &request)
{
    QMutexLocker lock(&requestMutex());
    requests() << request;
}

} // namespace

void setAppUserModelId(const QString &id)
{
    record(QStringLiteral("appUserModelId:") + id);
}

void allowSetForegroundWindow()
{
    record(QStringLiteral("allowSetForegroundWindow:any"));
}

void registerApplicationRestart(const QString &commandLine, unsigned flags)
{
    record(QStringLiteral("registerApplicationRestart:%1:%2").arg(commandLine).arg(flags));
}

void excludeFromCapture(quint64 windowId)
{
    record(QStringLiteral("excludeFromCapture:%1").arg(windowId));
}

void hideLivePreview(quint64 windowId)
{
    record(QStringLiteral("hideLivePreview:%1").arg(windowId));
}

void removeJumpListEntries()
{
    record(QStringLiteral("removeJumpListEntries:all"));
}

QStringList shellRequests()
{
    QMutexLocker lock(&requestMutex());
    // The copy is made before the lock is released, so later requests don't change what the caller
    // holds.
    return requests();
}

void clearShellRequests()
{
    QMutexLocker lock(&requestMutex());
    requests().clear();
}

// Decided by the platform at compile time; no volume is asked.
bool fileNamesIgnoreCase()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return false;
#endif
}

} // namespace velm::platform
