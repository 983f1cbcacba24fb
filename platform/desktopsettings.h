#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The desktop's own settings as the freedesktop settings portal hands them out on the session bus:
// its standard appearance keys, and the GNOME settings that GNOME's portal passes through.
namespace velm::platform {

// One value, or nothing when there is no session bus, no portal, no such key, or no answer within
// a second. Never waits longer than that.
std::optional<QVariant> desktopSetting(const QString &space, const QString &key);

} // namespace velm::platform
