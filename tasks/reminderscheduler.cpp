#include "tasks/reminderscheduler.h"

#include <QSettings>

namespace velm::app {

namespace {
const QString kShowTitlesKey = QStringLiteral("reminders/showTaskTitles");
}

ReminderScheduler::ReminderScheduler(TaskCenter *, QObject *parent) : QObject(parent) {}

bool showTaskTitlesInReminders()
{
    return QSettings().value(kShowTitlesKey, false).toBool();
}

void setShowTaskTitlesInReminders(bool show)
{
    QSettings().setValue(kShowTitlesKey, show);
}

} // namespace velm::app
