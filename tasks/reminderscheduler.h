#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace velm::app {

class TaskCenter;

// Turns reminders into alerts at their times. Reminders are not delivered yet: the scheduler never
// fires and never reports a missed reminder.
class ReminderScheduler : public QObject {
    Q_OBJECT
public:
    // A reminder that came due while the program could not show it.
    struct Missed {
        QString title;
        qint64 fireTime = 0; // epoch milliseconds
    };

    explicit ReminderScheduler(TaskCenter *center, QObject *parent = nullptr);

signals:
    void missed(const QList<velm::app::ReminderScheduler::Missed> &reminders);
};

} // namespace velm::app
