/*
 * Holds at most one inhibition at the session's screen saver service and gives it back.
 * keepDisplayAwake records each request and calls inhibit or uninhibit when the held cookie
 * doesn't fit it; that cookie is what ties the two calls together. The state is shared by the
 * whole process without a lock, so the calls must come from one thread.
 */
#include "platform/displayawake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <optional>
#include <utility>

namespace velm::platform {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// A desktop that doesn't answer quickly is not worth holding the window up for.
constexpr int kScreenSaverTimeoutMs = 1000;

// on is what was last asked for, cookie what the service granted. After a failed Inhibit, on is
// true and cookie empty.
struct AwakeState {
    bool on = false;
    std::optional<uint> cookie;
    QStringList requests;
};

AwakeState &state()
{
    static AwakeState value;
    return value;
}

bool screenSaverRuns(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    // Asking first matters because a method call to an activatable name would make the bus start
    // that service.
    return bus.interface()->isServiceRegistered(kScreenSaverService).value();
}

std::optional<uint> inhibit()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!screenSaverRuns(bus))
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverService, QStringLiteral("Inhibit"));
    call << QCoreApplication::applicationName() << QStringLiteral("Reading from the teleprompter");
    // Blocks the calling thread until the answer or the timeout; an error reply gives no cookie.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kScreenSaverTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().toUInt();
}

void uninhibit(uint cookie)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverService, QStringLiteral("UnInhibit"));
    call << cookie;
    bus.call(call, QDBus::Block, kScreenSaverTimeoutMs);
}

} // namespace

void keepDisplayAwake(bool on)
{
    AwakeState &awake = state();
    awake.requests << (on ? QStringLiteral("on") : QStringLiteral("off"));
    awake.on = on;
    // A repeated on with a cookie in hand sends nothing; after a failed attempt it tries again.
    // The cookie is cleared as it is given back, so it is released once.
    if (on && !awake.cookie)
        awake.cookie = inhibit();
    else if (!on && awake.cookie)
        uninhibit(*std::exchange(awake.cookie, std::nullopt));
}

// Tells the last request, even when no service granted it.
bool displayKeptAwake()
{
    return state().on;
}

QStringList displayAwakeRequests()
{
    return state().requests;
}

void clearDisplayAwakeRequests()
{
    state().requests.clear();
}

} // namespace velm::platform
