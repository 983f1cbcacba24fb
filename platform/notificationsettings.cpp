/*
 * Picks a settings program from XDG_CURRENT_DESKTOP and the executables found on the PATH, then
 * starts it detached or hands it to a replaceable hook. The choice is made afresh on each call.
 */
#include "platform/notificationsettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace velm::platform {

std::optional<SettingsCommand> notificationSettingsCommand()
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower();
    const QString gnome = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    const QString kde = QStandardPaths::findExecutable(QStringLiteral("systemsettings"));
    const bool onKde = desktop.contains(QLatin1String("kde"));
    // With both programs installed, "ubuntu:GNOME" contains no "kde" and falls through to GNOME's;
    // "KDE" stops here.
    if (!kde.isEmpty() && (onKde || gnome.isEmpty()))
        return SettingsCommand{kde, {QStringLiteral("kcm_notifications")}};
    if (!gnome.isEmpty())
        return SettingsCommand{gnome, {QStringLiteral("notifications")}};
    return std::nullopt;
}

std::function<bool(const SettingsCommand &)> &settingsCommandHook()
{
    static std::function<bool(const SettingsCommand &)> hook;
    return hook;
}

bool openNotificationSettings()
{
    const std::optional<SettingsCommand> command = notificationSettingsCommand();
    if (!command)
        return false;
    // A set hook gets the command instead of a process start, and its answer becomes the result.
    if (const auto &hook = settingsCommandHook())
        return hook(*command);
    return QProcess::startDetached(command->program, command->arguments);
}

} // namespace velm::platform
