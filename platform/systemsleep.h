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

// The wall-clock instant (ms since 1970) at which the machine last started.
qint64 bootTime();

} // namespace velm::platform
