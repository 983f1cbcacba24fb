#pragma once

#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusPendingCallWatcher;

// The desktop's own settings as the freedesktop settings portal hands them out on the session bus:
// its standard appearance keys, and the GNOME settings that GNOME's portal passes through.
namespace velm::platform {

// One value, or nothing when there is no session bus, no portal, no such key, or no answer yet.
// Never waits: the first question about a namespace reads it from the portal in the background,
// and the answer is kept and followed as the portal reports changes.
std::optional<QVariant> desktopSetting(const QString &space, const QString &key);

// What desktopSetting answers from. Lives on the application's thread and asks nothing of the
// portal before the first question.
class DesktopSettings : public QObject {
    Q_OBJECT
public:
    static DesktopSettings &instance();

    std::optional<QVariant> value(const QString &space, const QString &key);

signals:
    // The portal's settings were read again or one of them changed; answers may differ now.
    void changed();

private slots:
    void settingChanged(const QDBusMessage &message);

private:
    DesktopSettings();
    void scheduleRead();
    void read();
    void readFinished(QDBusPendingCallWatcher *call);

    QSet<QString> asked;
    QMap<QString, QVariantMap> known;
    // Changes reported while a read was under way are newer than what it brings back.
    QMap<QString, QVariantMap> changedDuringRead;
    bool connected = false;
    bool readQueued = false;
    bool reading = false;
    // Namespaces asked for, or a new portal, since the read under way was sent.
    bool readAgain = false;
};

} // namespace velm::platform
