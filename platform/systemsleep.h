#pragma once

#include <QObject>

#include <memory>

namespace velm::platform {

// Tells when the machine is about to sleep and when it woke up again.
class SystemSleep : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SystemSleep() override;

signals:
    // Sent while the system still waits for sleep to begin.
    void sleeping();
    void resumed();
};

// logind's PrepareForSleep on the system bus; without a system bus it never signals.
std::shared_ptr<SystemSleep> systemSleep();

// Tells when the desktop locks this process's session.
class SessionLock : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SessionLock() override;

signals:
    void locked();
    // The session stopped being the one in front: another user switched in, or it was left.
    void left();
};

// logind's Lock, or its LockedHint turning true (desktops that lock by themselves set only that),
// for the session this process runs in (XDG_SESSION_ID, else the session logind names for this
// process); left when its Active property turns false. Heard only from logind itself; without a
// system bus it never signals.
std::shared_ptr<SessionLock> sessionLock();

// The wall-clock instant (ms since 1970) at which the machine last started.
qint64 bootTime();

} // namespace velm::platform
