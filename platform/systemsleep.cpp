#include "platform/systemsleep.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QPointer>

#include <time.h>

namespace velm::platform {

SystemSleep::~SystemSleep() = default;

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");

class LogindSleep final : public SystemSleep {
    Q_OBJECT
public:
    explicit LogindSleep(QObject *parent) : SystemSleep(parent), bus(QDBusConnection::systemBus())
    {
        if (bus.isConnected())
            bus.connect(kService, QStringLiteral("/org/freedesktop/login1"),
                        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(QDBusMessage)));
    }

    Q_INVOKABLE void onPrepareForSleep(const QDBusMessage &message)
    {
        if (message.arguments().isEmpty())
            return;
        if (message.arguments().constFirst().toBool())
            emit sleeping();
        else
            emit resumed();
    }

private:
    QDBusConnection bus;
};

} // namespace

std::shared_ptr<SystemSleep> systemSleep()
{
    static QPointer<LogindSleep> instance;
    if (!instance)
        instance = new LogindSleep(QCoreApplication::instance());
    return std::shared_ptr<SystemSleep>(instance.data(), [](SystemSleep *) {});
}

qint64 bootTime()
{
    // CLOCK_BOOTTIME goes on while the machine sleeps, as the time since start must.
    timespec since{};
    if (clock_gettime(CLOCK_BOOTTIME, &since) != 0)
        return 0;
    return QDateTime::currentMSecsSinceEpoch() - (qint64(since.tv_sec) * 1000 + since.tv_nsec / 1000000);
}

} // namespace velm::platform

#include "systemsleep.moc"
