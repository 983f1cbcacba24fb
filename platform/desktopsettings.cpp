#include "platform/desktopsettings.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace velm::platform {

namespace {

// A portal that is slow to start or hangs must not hold the window up for long.
constexpr int answerWithinMs = 1000;

} // namespace

std::optional<QVariant> desktopSetting(const QString &space, const QString &key)
{
    // Asked every time rather than cached: the user may change the setting while the program runs.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    // ReadAll is in every version of the interface; Read wraps its answer differently from one
    // version to the next.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("ReadAll"));
    call << QStringList{space};
    const QDBusMessage reply = bus.call(call, QDBus::Block, answerWithinMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1 ||
        !reply.arguments().at(0).canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument all = reply.arguments().at(0).value<QDBusArgument>();
    if (all.currentSignature() != QLatin1String("a{sa{sv}}"))
        return std::nullopt;
    QMap<QString, QVariantMap> spaces;
    all >> spaces;
    const auto values = spaces.constFind(space);
    if (values == spaces.constEnd())
        return std::nullopt;
    const auto value = values->constFind(key);
    if (value == values->constEnd())
        return std::nullopt;
    QVariant result = *value;
    // Values come as variants; a portal that wraps one more time is unwrapped.
    while (result.canConvert<QDBusVariant>() && result.userType() == qMetaTypeId<QDBusVariant>())
        result = result.value<QDBusVariant>().variant();
    return result;
}

} // namespace velm::platform
