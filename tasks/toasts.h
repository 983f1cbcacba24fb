#pragma once

#include <QString>

#include <optional>

namespace velm::app::toasts {

inline constexpr const char *appUserModelId = "Orrindale.Velmora";

// What a reminder toast asks for: the action ("open", "complete", "snooze15", "snoozeTomorrow",
// "chooseTime") and the alert key it applies to.
struct ReminderAction {
    QString action;
    QString key;
};

// Gives the process the identity its toasts are shown under.
void setAppUserModelId();

// A quick test for the dispatcher; parseReminderUrl still decides.
bool isReminderUrl(const QString &text);
std::optional<ReminderAction> parseReminderUrl(const QString &text);

} // namespace velm::app::toasts
