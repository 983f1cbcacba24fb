#include "platform/desktopsettings.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>
#include <QTimer>

namespace velm::platform {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// A portal that is being started by the bus may take a while; one that never answers costs nothing
// but this call, since nobody waits for it.
constexpr int answerWithinMs = 25000;

QVariant unwrapped(QVariant value)
{
    // Values come as variants; a portal that wraps one more time is unwrapped.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

std::optional<QVariant> desktopSetting(const QString &space, const QString &key)
{
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return std::nullopt;
    return DesktopSettings::instance().value(space, key);
}

DesktopSettings &DesktopSettings::instance()
{
    static DesktopSettings *settings = new DesktopSettings;
    return *settings;
}

DesktopSettings::DesktopSettings() = default;

std::optional<QVariant> DesktopSettings::value(const QString &space, const QString &key)
{
    if (!asked.contains(space)) {
        asked.insert(space);
        scheduleRead();
    }
    const auto values = known.constFind(space);
    if (values == known.constEnd())
        return std::nullopt;
    const auto value = values->constFind(key);
    if (value == values->constEnd())
        return std::nullopt;
    return *value;
}

void DesktopSettings::scheduleRead()
{
    if (reading) {
        readAgain = true;
        return;
    }
    // The questions of one pass through the event loop (contrast asks two namespaces in a row)
    // go out as one call.
    if (readQueued)
        return;
    readQueued = true;
    QTimer::singleShot(0, this, [this] {
        readQueued = false;
        read();
    });
}

void DesktopSettings::read()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || asked.isEmpty())
        return;
    if (!connected) {
        connected = true;
        bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(settingChanged(QDBusMessage)));
        // A portal that starts, or starts again, after the first read has settings of its own.
        auto *watcher =
            new QDBusServiceWatcher(portalService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString &, const QString &, const QString &owner) {
                    if (!owner.isEmpty())
                        scheduleRead();
                });
    }
    // ReadAll is in every version of the interface; Read wraps its answer differently from one
    // version to the next.
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("ReadAll"));
    call << QStringList(asked.cbegin(), asked.cend());
    reading = true;
    readAgain = false;
    changedDuringRead.clear();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerWithinMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopSettings::readFinished);
}

void DesktopSettings::readFinished(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    reading = false;
    const QDBusMessage reply = call->reply();
    // No portal, or one without the interface: nothing is known, which answers no preference.
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
        reply.arguments().at(0).canConvert<QDBusArgument>()) {
        const QDBusArgument all = reply.arguments().at(0).value<QDBusArgument>();
        if (all.currentSignature() == QLatin1String("a{sa{sv}}")) {
            QMap<QString, QVariantMap> spaces;
            all >> spaces;
            for (auto space = spaces.begin(); space != spaces.end(); ++space)
                for (auto value = space->begin(); value != space->end(); ++value)
                    *value = unwrapped(*value);
            for (auto space = changedDuringRead.cbegin(); space != changedDuringRead.cend(); ++space)
                for (auto value = space->cbegin(); value != space->cend(); ++value)
                    spaces[space.key()].insert(value.key(), value.value());
            known = spaces;
        }
    }
    changedDuringRead.clear();
    if (readAgain)
        scheduleRead();
    emit changed();
}

void DesktopSettings::settingChanged(const QDBusMessage &message)
{
    // The namespace, the key and the new value.
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3 || arguments.at(0).typeId() != QMetaType::QString ||
        arguments.at(1).typeId() != QMetaType::QString)
        return;
    const QString space = arguments.at(0).toString();
    const QString key = arguments.at(1).toString();
    const QVariant plain = unwrapped(arguments.at(2));
    known[space].insert(key, plain);
    if (reading)
        changedDuringRead[space].insert(key, plain);
    emit changed();
}

} // namespace velm::platform
