#pragma once

#include "store/tasks/taskrecords.h"
#include "tasks/center/duealerts.h"
#include "tasks/center/librarystamp.h"
#include "tasks/toasts.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSystemTrayIcon;

namespace velm::store {
class Library;
}

namespace velm::app {

class TaskCenter;

// The reminders that can still fire (enabled, of open or waiting tasks not in the Trash) and those
// tasks: what a pass decides from, without reading every task and reminder of the library.
QList<payload::Reminder> remindersInForce(const store::Library &library);
QList<payload::Task> tasksWithRemindersInForce(const store::Library &library);

// What a pass decides from: the delivery log, the reminders in force and their tasks. Kept while the
// library is unchanged, so the steady passes, every minute, cost no reading and no keying of the log.
// After a commit, by this connection or another, only the tasks and reminders that the library's
// change log names are read again, and only the delivery rows of the reminders that the delivery
// change record names. The reminders are not in the library's order: every decision is ordered by
// fire time and key. The alerts they give are kept too, ordered by fire time and decided again
// only for the reminders that changed, so that a pass reads only the alerts within its reach.
class ReminderReadings {
public:
    // Brings the readings up to the library as it stands now.
    void update(store::Library &library);
    // Reads everything through another connection to the same library (a worker's); the next
    // update on the window's connection takes up, from the change logs, what changed since.
    void readFrom(store::Library &other);
    bool isCurrent() const { return current; }

    const tasks::DeliveryLog &log() const { return deliveryLog; }
    const QHash<QString, payload::Task> &tasks() const { return taskTable; }
    const QList<payload::Reminder> &reminders() const { return reminderList; }
    // The alerts of the reminders above, by fire time.
    const tasks::AlertIndex &alerts() const { return alertIndex; }

    // These scheduled rows were seen shown: the log holds them delivered before their records are
    // stored. Until the library is read again after that, their reminders' rows are not trusted.
    void markShown(const QSet<QString> &reminderIds, QList<store::ReminderDelivery> rows);

private:
    void readAll(store::Library &library, const LibraryStamp &now, qint64 cut);
    // False when only reading everything again can bring the readings up to the library.
    bool readChanges(store::Library &library, const LibraryStamp &now, qint64 cut);
    // The reminders whose rows in the log may have left the library's window of old rows by age
    // alone, since the log was last brought up to date.
    QSet<QString> agedReminders(qint64 cut) const;

    bool current = false;
    LibraryStamp stamp;
    qint64 changeSeq = 0;   // the change log is read up to this entry
    qint64 deliverySeq = 0; // the delivery change record is read up to this entry
    // Rows of older generations fired before this instant are in the log only while still scheduled
    // or of their reminder's current generation.
    qint64 windowStart = 0;
    tasks::DeliveryLog deliveryLog;
    QHash<QString, payload::Task> taskTable;
    QList<payload::Reminder> reminderList;
    tasks::AlertIndex alertIndex;
    // Reminders whose rows here may differ from the library's: read again at the next update.
    QSet<QString> doubtful;
};

// Turns stored reminders into alerts the user sees: handed to the desktop's notifications when
// they can be shown, else shown by the program itself at their time. Every step is recorded in the
// library's delivery log, and reminders that fell due while nothing could show them are announced
// once as missed.
class ReminderScheduler : public QObject {
    Q_OBJECT
public:
    // An alert that came due while nothing could show it.
    struct Missed {
        QString key;
        QString taskId;
        QString title;
        qint64 fireTime = 0; // epoch milliseconds
    };

    explicit ReminderScheduler(TaskCenter *center, QObject *parent = nullptr);
    ~ReminderScheduler() override;

    // Replaceable by the owner.
    std::shared_ptr<toasts::NotificationClient> client;
    std::function<void(const QString &title, const QString &body, const QString &taskId, const QString &key)>
        fallbackNotice;
    std::function<bool()> showTitles;
    std::function<qint64()> bootTime;
    // Past this many enabled reminders, start() reads the reminders, their tasks and the delivery
    // log on a thread of its own with a connection of its own, and the first pass runs once they
    // are read; up to it they are read at once.
    int readAtOnceUpTo = 2000;

    // Follows the system's sleep and runs the first pass.
    void start();
    void recompute();
    // One of "open", "complete", "snooze15", "snoozeTomorrow", "chooseTime" for an alert key.
    bool handleAction(const QString &action, const QString &key);
    void withdrawAll();
    void recordSessionEnd();
    // The machine goes to sleep: alerts leave the desktop so that none is taken as shown.
    void suspend();
    // The machine woke up: the next pass reports what fell due meanwhile.
    void resume();

    // The default in-program notice: a tray message, or a notice in the window until dismissed.
    void showTrayNotice(const QString &title, const QString &body, const QString &taskId);

signals:
    void missed(const std::vector<velm::app::ReminderScheduler::Missed> &alerts);
    void taskRequested(const QString &taskId);
    void notice(const QString &text);

private:
    // The alerts to announce as missed, their records stored.
    std::vector<Missed> pass();
    void checkSessionEnd(const QList<store::ReminderDelivery> &deliveries, const QSet<QString> &scheduledKeys,
                         const QSet<QString> &deliveredKeys);
    void loadWithdrawn();
    void saveWithdrawn();
    std::pair<QString, QString> alertText(const tasks::DueAlert &alert, bool titles, qint64 instant) const;
    qint64 now() const;

    // Writes what the last pass decided through a thread of its own and its own connection, in a
    // few transactions, and reads the readings again there; false when no other connection can
    // reach the library. With withWithdrawn the withdrawn keys are stored there after the records,
    // and so is handed, where the alerts go now, when given. The pass that waited runs after.
    bool writeAside(bool withWithdrawn, const std::optional<QString> &handed);
    // Puts readings read aside in the place of the window's.
    void takeReadings(ReminderReadings &&fresh);
    // Writes the next share of what the last pass decided; the pass that waited runs after the last.
    void writeShare();
    // Once the pass's records are written its missed reminders are announced; when they are given
    // up they are left for the next pass to decide and announce again.
    void announceHeld();
    void dropHeldAnnouncement();
    // A pass asked for while the records were being written runs now.
    void runWantedPass();
    // False when the readings are better read at once.
    bool readInBackground();

    TaskCenter *taskCenter;
    QTimer *nextTimer;
    QTimer *minuteTimer;
    QTimer *changeTimer;
    QSystemTrayIcon *trayIcon = nullptr;
    QString trayTaskId;
    QStringList announced;
    bool recomputing = false;
    bool suspended = false;
    qint64 suspendedAt = 0;
    QSet<QString> withdrawn;
    bool withdrawnLoaded = false;
    // Counts the saves of the withdrawn keys on the window's connection.
    quint64 withdrawnSaves = 0;
    bool sessionEndChecked = false;
    bool handedToWindows = false;
    bool handedLoaded = false;
    // The client keeps nothing across runs, so the first pass that reaches it takes every
    // still-scheduled row it doesn't know as withdrawn.
    bool clientReached = false;
    QHash<QString, toasts::Toast> handedOver;

    ReminderReadings readings;
    // A pass that decides thousands of records (the first after a long time away) writes them
    // aside, or a share at a turn where nothing else reaches the library, and announces its missed
    // reminders once they are all stored; passes asked for meanwhile wait for the last record.
    QTimer *writeTimer;
    QList<store::ReminderDelivery> unwritten;
    std::vector<Missed> heldAnnouncement;
    bool passWanted = false;
    int sharesSinceReading = 0;
    QPointer<QThread> backgroundRead;
    QPointer<QThread> backgroundWrite;
};

} // namespace velm::app
