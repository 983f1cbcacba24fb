#include "notes/sessionend.h"

#include <QGuiApplication>
#include <QSessionManager>

#include <atomic>

namespace velm::app {

namespace {

std::atomic<bool> endingFlag{false};

} // namespace

bool sessionEnding()
{
    return endingFlag.load();
}

SessionEnd::SessionEnd(QObject *parent) : QObject(parent)
{
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        application->installNativeEventFilter(this);
        connect(application, &QGuiApplication::commitDataRequest, this, &SessionEnd::commitDataRequested,
                Qt::DirectConnection);
        // The session manager ends the program by quitting it once the session may end: that quit is
        // the end of the session, so the last save and the final hook run then.
        connect(application, &QCoreApplication::aboutToQuit, this, &SessionEnd::applicationQuits,
                Qt::DirectConnection);
    }
}

SessionEnd::~SessionEnd()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

// No native end-of-session messages reach the program on this platform.
bool SessionEnd::nativeEventFilter(const QByteArray &, void *, qintptr *)
{
    return false;
}

bool SessionEnd::sessionMayEnd()
{
    endingFlag.exchange(true);
    if (save && !save()) {
        blockShutdown(true);
        endingFlag.exchange(false);
        emit unsaved();
        return false;
    }
    blockShutdown(false);
    return true;
}

void SessionEnd::sessionEnds(bool ending)
{
    if (!ending) {
        endingFlag.exchange(false);
        if (windowId && windowId() != 0 && blocked)
            blocked = false;
        return;
    }
    endingFlag.exchange(true);
    if (save)
        save();
    if (sessionEnded && !ended) {
        ended = true;
        sessionEnded();
    }
}

void SessionEnd::blockShutdown(bool on)
{
    if (!windowId || windowId() == 0)
        return;
    // The session manager shows no reason text here; the refusal itself and the window brought to the
    // front tell the user.
    if (on)
        blocked = true;
    else if (blocked)
        blocked = false;
}

void SessionEnd::applicationQuits()
{
    if (sessionEnding())
        sessionEnds(true);
}

void SessionEnd::commitDataRequested(QSessionManager &manager)
{
    if (!sessionMayEnd() && manager.allowsInteraction())
        manager.cancel();
}

} // namespace velm::app
