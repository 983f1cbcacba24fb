#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The desktop's own page for notification settings, where the desktop has one.
namespace velm::platform {

struct SettingsCommand {
    QString program;
    QStringList arguments;
};

// The command that opens the desktop's notification settings: GNOME's Settings or KDE's System
// Settings, whichever is installed and belongs to the running desktop; nothing elsewhere.
std::optional<SettingsCommand> notificationSettingsCommand();
// Starts that command detached; false when there is none or it can't start.
bool openNotificationSettings();
// Tests replace how a command is started; an empty hook starts it.
std::function<bool(const SettingsCommand &)> &settingsCommandHook();

} // namespace velm::platform
