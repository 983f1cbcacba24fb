#include "tasks/reminders/reminderscheduler.h"

#include "document/json.h"
#include "document/zones.h"
#include "platform/systemsleep.h"
#include "store/core/busywaits.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/core/workerconnection.h"
#include "store/tasks/deliverychanges.h"
#include "store/tasks/taskrows.h"
#include "tasks/center/duealerts.h"
#include "tasks/center/taskcenter.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tasks/taskrecord.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>

namespace velm::app {

namespace {

const QString handedKey = QStringLiteral("reminders.handedToWindows");
const QString sessionEndedKey = QStringLiteral("reminders.sessionEndedAt");
const QString withdrawnKey = QStringLiteral("reminders.withdrawn");

constexpr qint64 horizonMs = 14LL * 24 * 60 * 60 * 1000;
constexpr qint64 sixHoursMs = 6LL * 60 * 60 * 1000;
constexpr int mostHandedOver = 50;

QString keyOf(const store::ReminderDelivery &delivery)
{
    return delivery.reminderId + QLatin1Char('#') + QString::number(delivery.generation);
}

store::ReminderDelivery record(const QString &reminderId, qint32 generation, qint64 fireAt, tasks::DeliveryState state)
{
    return store::ReminderDelivery{reminderId, generation, fireAt, state};
}

QStringList sorted(QStringList keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Either every reminder or task in force, or those of the listed tasks only.
QString ofTasks(const QString &column, const std::optional<QStringList> &taskIds)
{
    return taskIds ? QStringLiteral(" AND ") + column + QStringLiteral(" IN (SELECT value FROM json_each(?))")
                   : QString();
}

// The ids as the one bound value that json_each() lists.
QList<QVariant> idValues(const std::optional<QStringList> &ids)
{
    if (!ids)
        return {};
    return {QString::fromUtf8(json::compact(QJsonArray::fromStringList(*ids)))};
}

QList<payload::Reminder> readRemindersInForce(const store::Library &library, const std::optional<QStringList> &taskIds)
{
    QList<payload::Reminder> reminders;
    for (const QList<QVariant> &row : store::queryRows(
             library.database(),
             QStringLiteral("SELECT ") + store::reminderColumns +
                 QStringLiteral(" FROM reminders r WHERE enabled <> 0 AND EXISTS (SELECT 1 FROM tasks t WHERE "
                                "t.id = r.task_id AND t.deleted_at IS NULL AND t.status IN ('open', "
                                "'waiting'))") +
                 ofTasks(QStringLiteral("r.task_id"), taskIds) + QStringLiteral(" ORDER BY created_at, id"),
             idValues(taskIds)))
        if (std::optional<payload::Reminder> reminder = store::readReminderRow(row))
            reminders.append(std::move(*reminder));
    return reminders;
}

QList<payload::Task> readTasksWithRemindersInForce(const store::Library &library,
                                                   const std::optional<QStringList> &taskIds)
{
    return library.queryTasks(QStringLiteral("t WHERE deleted_at IS NULL AND status IN ('open', 'waiting') AND "
                                             "EXISTS (SELECT 1 FROM reminders r WHERE r.task_id = t.id AND "
                                             "r.enabled <> 0)") +
                                  ofTasks(QStringLiteral("t.id"), taskIds) + QStringLiteral(" ORDER BY id"),
                              idValues(taskIds));
}

// The well-formed alert keys of a stored list of withdrawn keys; anything else it holds is left out.
QSet<QString> withdrawnKeysIn(const QString &text)
{
    QSet<QString> keys;
    if (text.isNull())
        return keys;
    const std::optional<QJsonValue> value = json::parse(text.toUtf8(), 192);
    if (!value || !value->isArray())
        return keys;
    for (const QJsonValue &element : value->toArray())
        if (element.isString() && tasks::parseAlertKey(element.toString()))
            keys.insert(element.toString());
    return keys;
}

// The withdrawn keys as stored: sorted, in one JSON array; none deletes the entry.
void storeWithdrawn(store::Library &library, const QSet<QString> &withdrawn)
{
    const QStringList keys = sorted(QStringList(withdrawn.cbegin(), withdrawn.cend()));
    library.setMetas({{withdrawnKey, keys.isEmpty() ? QString()
                                                    : QString::fromUtf8(json::compact(QJsonArray::fromStringList(keys)))}});
}

// The one reminder a toast's action names, read through its key.
std::optional<payload::Reminder> reminderById(const store::Library &library, const QString &id)
{
    for (const QList<QVariant> &row :
         store::queryRows(library.database(),
                          QStringLiteral("SELECT ") + store::reminderColumns + QStringLiteral(" FROM reminders r WHERE id = ?"),
                          {id}))
        return store::readReminderRow(row);
    return std::nullopt;
}

// About ten milliseconds of writing to a large library, on an idle disk.
constexpr qsizetype mostWrittenInOneTurn = 40;
// Written aside, one transaction holds the library's other writers back while it runs: a task
// changed in the window meanwhile waits for it. A hundred rows take a few milliseconds.
constexpr qsizetype mostWrittenAside = 100;
// The readings take up the shares written every so often, well before the changes are too many
// to read narrowly.
constexpr int sharesBetweenReadings = 25;
// Past this many changed tasks and reminders, reading them one by one costs more than reading all.
constexpr int mostChangesReadNarrowly = 2000;
// How long the library keeps the delivery rows of older generations after they fired.
constexpr qint64 oldRowsKeptMs = 90LL * 24 * 60 * 60 * 1000;

} // namespace

QList<payload::Reminder> remindersInForce(const store::Library &library)
{
    return readRemindersInForce(library, std::nullopt);
}

QList<payload::Task> tasksWithRemindersInForce(const store::Library &library)
{
    return readTasksWithRemindersInForce(library, std::nullopt);
}

ReminderScheduler::ReminderScheduler(TaskCenter *center, QObject *parent)
    : QObject(parent), taskCenter(center), nextTimer(new QTimer(this)), minuteTimer(new QTimer(this)),
      changeTimer(new QTimer(this)), writeTimer(new QTimer(this))
{
    writeTimer->setObjectName(QStringLiteral("writeTimer"));
    writeTimer->setInterval(0);
    connect(writeTimer, &QTimer::timeout, this, &ReminderScheduler::writeShare);
    nextTimer->setObjectName(QStringLiteral("nextTimer"));
    nextTimer->setSingleShot(true);
    minuteTimer->setObjectName(QStringLiteral("minuteTimer"));
    minuteTimer->setInterval(60000);
    changeTimer->setObjectName(QStringLiteral("changeTimer"));
    changeTimer->setSingleShot(true);
    changeTimer->setInterval(300);
    connect(nextTimer, &QTimer::timeout, this, &ReminderScheduler::recompute);
    connect(minuteTimer, &QTimer::timeout, this, &ReminderScheduler::recompute);
    connect(changeTimer, &QTimer::timeout, this, &ReminderScheduler::recompute);
    if (taskCenter)
        connect(taskCenter, &TaskCenter::tasksChanged, changeTimer, qOverload<>(&QTimer::start));
    fallbackNotice = [this](const QString &title, const QString &body, const QString &taskId, const QString &) {
        showTrayNotice(title, body, taskId);
    };
    showTitles = [] { return showTaskTitlesInReminders(); };
    bootTime = [] { return platform::bootTime(); };
}

ReminderScheduler::~ReminderScheduler()
{
    // The worker's connection was opened from the library, which outlives this.
    for (const QPointer<QThread> &thread : {backgroundRead, backgroundWrite})
        if (thread) {
            thread->disconnect(this);
            thread->wait();
        }
}

void ReminderScheduler::start()
{
    if (QCoreApplication::instance()) {
        const std::shared_ptr<platform::SystemSleep> sleep = platform::systemSleep();
        connect(sleep.get(), &platform::SystemSleep::sleeping, this, &ReminderScheduler::suspend,
                Qt::UniqueConnection);
        // The pass runs after the wake-up signal has been handled.
        connect(sleep.get(), &platform::SystemSleep::resumed, this, &ReminderScheduler::resume,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    }
    if (!readInBackground())
        recompute();
    minuteTimer->start();
}

bool ReminderScheduler::readInBackground()
{
    if (backgroundRead || !taskCenter || !taskCenter->library())
        return false;
    store::Library &library = *taskCenter->library();
    try {
        if (store::queryValue(library.database(),
                              QStringLiteral("SELECT count(*) FROM reminders WHERE enabled <> 0"))
                .toLongLong() <= readAtOnceUpTo)
            return false;
    } catch (const std::exception &) {
        return false;
    }
    const auto connection = std::make_shared<store::WorkerConnection>(library);
    if (!connection->reachable())
        return false;
    const auto read = std::make_shared<ReminderReadings>();
    // Thousands of withdrawn keys take the window's thread milliseconds to parse: they are read
    // here too. Only this scheduler writes them, and no pass runs before this read is taken.
    const auto withdrawnRead = std::make_shared<std::optional<QSet<QString>>>();
    QThread *thread = QThread::create([connection, read, withdrawnRead] {
        try {
            if (const std::unique_ptr<store::Library> own = connection->open()) {
                read->readFrom(*own);
                *withdrawnRead = withdrawnKeysIn(own->meta(withdrawnKey));
            }
        } catch (const std::exception &) {
            // The first pass reads on the window's connection instead.
        }
    });
    thread->setObjectName(QStringLiteral("Velmora reminders"));
    backgroundRead = thread;
    connect(thread, &QThread::finished, this, [this, read, withdrawnRead] {
        backgroundRead = nullptr;
        if (read->isCurrent())
            readings = std::move(*read);
        // Loaded meanwhile (the machine went to sleep): the keys read then are the ones in force.
        if (*withdrawnRead && !withdrawnLoaded) {
            withdrawn.unite(**withdrawnRead);
            withdrawnLoaded = true;
        }
        recompute();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

qint64 ReminderScheduler::now() const
{
    return taskCenter->now();
}

void ReminderScheduler::recompute()
{
    // A pass that would start inside another (a nested event loop) is dropped, not queued.
    if (recomputing || !taskCenter || !taskCenter->library())
        return;
    if (!unwritten.isEmpty() || backgroundRead || backgroundWrite) {
        passWanted = true;
        return;
    }
    std::vector<Missed> toAnnounce;
    {
        recomputing = true;
        const auto done = qScopeGuard([this] { recomputing = false; });
        try {
            toAnnounce = pass();
        } catch (const std::exception &) {
            // What the pass did before the failure stays done; the minute timer brings the next try.
        }
    }
    // Announced once the pass is over: a listener that waits for the user (a box with its own event
    // loop) must not hold back the passes that show the reminders coming due meanwhile.
    if (!toAnnounce.empty())
        emit missed(toAnnounce);
}

std::vector<ReminderScheduler::Missed> ReminderScheduler::pass()
{
    store::Library &library = *taskCenter->library();
    loadWithdrawn();
    const QSet<QString> startingWithdrawn = withdrawn;
    if (suspended && now() - suspendedAt > 120000)
        suspended = false;
    const bool available = client && client->isAvailable();

    readings.update(library);
    const ReminderReadings &read = readings;
    QSet<QString> scheduledKeys;
    QSet<QString> deliveredKeys;
    if (available) {
        scheduledKeys = client->scheduledKeys();
        deliveredKeys = client->deliveredKeys();
        checkSessionEnd(read.log().rows(), scheduledKeys, deliveredKeys);
    }

    if (!handedLoaded) {
        handedToWindows = library.meta(handedKey) == QLatin1String("1");
        handedLoaded = true;
    }
    const bool firstReach = available && !clientReached;
    // Where the alerts go now, stored with the pass's records: aside when they are written aside.
    std::optional<QString> handedChange;
    if (available != handedToWindows || firstReach) {
        if (available) {
            for (qsizetype row = 0; row < read.log().rows().size(); ++row) {
                const QString &key = read.log().keyAt(row);
                if (read.log().rows().at(row).state == tasks::DeliveryState::scheduled &&
                    !scheduledKeys.contains(key) && !deliveredKeys.contains(key))
                    withdrawn.insert(key);
            }
        }
        if (available != handedToWindows)
            handedChange = available ? QStringLiteral("1") : QString();
    }
    if (available)
        clientReached = true;

    const qint64 at = now();
    QList<store::ReminderDelivery> updates;
    if (available) {
        // Hand-overs seen shown are delivered: the readings take them so at once (their records
        // are written below), and only the alerts of their reminders are decided again.
        const QList<store::ReminderDelivery> &rows = read.log().rows();
        QSet<qsizetype> shownRows;
        QSet<QString> shownReminders;
        for (qsizetype row = 0; row < rows.size(); ++row) {
            const store::ReminderDelivery &delivery = rows.at(row);
            if (delivery.state != tasks::DeliveryState::scheduled)
                continue;
            const QString &key = read.log().keyAt(row);
            const bool shown = deliveredKeys.contains(key) ||
                               (!scheduledKeys.contains(key) && !withdrawn.contains(key) && delivery.fireAt <= at + 1000);
            if (!shown)
                continue;
            withdrawn.remove(key);
            updates.append(record(delivery.reminderId, delivery.generation, delivery.fireAt,
                                  tasks::DeliveryState::delivered));
            shownRows.insert(row);
            shownReminders.insert(delivery.reminderId);
        }
        if (!shownRows.isEmpty()) {
            QList<store::ReminderDelivery> marked;
            for (qsizetype row = 0; row < rows.size(); ++row) {
                if (!shownReminders.contains(rows.at(row).reminderId))
                    continue;
                marked.append(rows.at(row));
                if (shownRows.contains(row))
                    marked.last().state = tasks::DeliveryState::delivered;
            }
            readings.markShown(shownReminders, std::move(marked));
        }
    }
    const tasks::DeliveryLog &log = read.log();

    // Only reminders that can still fire decide anything: a disabled one, or one of a finished or
    // trashed task, is never scheduled nor missed, and its old hand-overs go stale either way.
    // The alerts are read by fire time, only as far as this pass reaches: the late ones not yet
    // decided, the ones due, the next ones to hand over.
    const tasks::AlertIndex &index = read.alerts();
    const qint64 lateBefore = at - 60000;
    const qint64 horizonEnd = at + horizonMs;
    const QList<tasks::DueAlert> missedAlerts = index.missed(read.tasks(), at);
    const QStringList stale = index.stale(log, at, horizonMs);
    // Whether an alert of the key is handed over or shown by this pass's reckoning.
    const auto isToSchedule = [&](const QString &key) { return index.isToSchedule(key, at, horizonMs); };

    if (available) {
        QStringList withdraw = stale;
        for (const tasks::DueAlert &alert : missedAlerts)
            if (scheduledKeys.contains(alert.key) && !withdraw.contains(alert.key))
                withdraw.append(alert.key);
        QStringList gone;
        for (const QString &key : std::as_const(scheduledKeys))
            if (tasks::parseAlertKey(key) && !isToSchedule(key) && !withdraw.contains(key))
                gone.append(key);
        withdraw += sorted(gone);
        if (!withdraw.isEmpty())
            client->withdraw(withdraw);
    }

    if (!stale.isEmpty()) {
        const QSet<QString> staleKeys(stale.cbegin(), stale.cend());
        for (const QString &key : stale) {
            withdrawn.remove(key);
            handedOver.remove(key);
        }
        // In log order, as the keys' rows stand; a key may have more than one.
        for (qsizetype row = 0; row < log.rows().size(); ++row)
            if (staleKeys.contains(log.keyAt(row))) {
                const store::ReminderDelivery &delivery = log.rows().at(row);
                updates.append(record(delivery.reminderId, delivery.generation, delivery.fireAt,
                                      tasks::DeliveryState::canceled));
            }
    }

    std::vector<Missed> toAnnounce;
    for (const tasks::DueAlert &alert : missedAlerts) {
        const QString &key = alert.key;
        withdrawn.remove(key);
        updates.append(record(alert.reminder.id, alert.reminder.generation, alert.fireTime,
                              tasks::DeliveryState::missed));
        if (!announced.contains(key))
            toAnnounce.push_back(Missed{key, alert.task->id, alert.task->title, alert.fireTime});
    }

    const QSet<QString> &pendingKeys = log.scheduledKeys();
    std::optional<qint64> nextWake;

    if (!available) {
        const bool titles = showTitles && showTitles();
        // Due: shown now.
        for (const tasks::DueAlert &alert : index.between(read.tasks(), lateBefore, at)) {
            const auto [title, body] = alertText(alert, titles, at);
            if (fallbackNotice)
                fallbackNotice(title, body, alert.task->id, alert.key);
            updates.append(record(alert.reminder.id, alert.reminder.generation, alert.fireTime,
                                  tasks::DeliveryState::delivered));
        }
        // Coming within the horizon: recorded as scheduled once.
        for (const tasks::DueAlert &alert : index.between(read.tasks(), at + 1, horizonEnd, -1, true))
            if (!pendingKeys.contains(alert.key))
                updates.append(record(alert.reminder.id, alert.reminder.generation, alert.fireTime,
                                      tasks::DeliveryState::scheduled));
        nextWake = index.nextFireAfter(at, horizonEnd);
    } else if (!suspended) {
        // One more than is handed over tells whether more are waiting.
        const QList<tasks::DueAlert> first = index.between(read.tasks(), lateBefore, horizonEnd, mostHandedOver + 1);
        const qsizetype count = std::min<qsizetype>(mostHandedOver, first.size());
        QSet<QString> firstKeys;
        for (qsizetype i = 0; i < count; ++i)
            firstKeys.insert(first.at(i).key);
        if (first.size() > count)
            nextWake = std::max(at + 30000, first.at(count - 1).fireTime - 60000);
        QStringList pushedOut;
        for (const QString &key : std::as_const(scheduledKeys))
            if (!firstKeys.contains(key) && isToSchedule(key))
                pushedOut.append(key);
        if (!pushedOut.isEmpty()) {
            pushedOut = sorted(pushedOut);
            client->withdraw(pushedOut);
            for (const QString &key : std::as_const(pushedOut)) {
                withdrawn.insert(key);
                handedOver.remove(key);
            }
        }
        for (qsizetype i = 0; i < count; ++i) {
            const tasks::DueAlert &alert = first.at(i);
            const QString &key = alert.key;
            const bool titles = showTitles && showTitles();
            const auto [title, body] = alertText(alert, titles, alert.fireTime);
            const toasts::Toast toast{key, alert.fireTime, title, body};
            const auto handed = handedOver.constFind(key);
            if (scheduledKeys.contains(key) && !withdrawn.contains(key) && handed != handedOver.constEnd() &&
                *handed == toast)
                continue;
            if (!client->schedule(toast))
                continue;
            handedOver.insert(key, toast);
            withdrawn.remove(key);
            if (!pendingKeys.contains(key))
                updates.append(record(alert.reminder.id, alert.reminder.generation, alert.fireTime,
                                      tasks::DeliveryState::scheduled));
        }
    }
    for (auto it = withdrawn.begin(); it != withdrawn.end();) {
        if (pendingKeys.contains(*it) || isToSchedule(*it))
            ++it;
        else
            it = withdrawn.erase(it);
    }
    const bool withdrawnChanged = withdrawn != startingWithdrawn;
    const bool many = updates.size() > mostWrittenInOneTurn;
    if (many)
        unwritten = std::move(updates);
    if (many && writeAside(withdrawnChanged, handedChange)) {
        // Written aside, where the alerts go and the withdrawn keys follow the records there; a
        // write on the window's connection can wait on the disk for hundreds of milliseconds in
        // the first seconds after a start.
        handedToWindows = available;
    } else {
        if (handedChange) {
            library.setMetas({{handedKey, *handedChange}});
            handedToWindows = available;
        }
        if (many) {
            library.recordReminderDeliveries(unwritten.first(mostWrittenInOneTurn));
            unwritten.remove(0, mostWrittenInOneTurn);
            writeTimer->start();
        } else if (!updates.isEmpty()) {
            library.recordReminderDeliveries(updates);
        }
        if (withdrawnChanged)
            saveWithdrawn();
    }

    const qint64 delay = nextWake ? *nextWake - at : sixHoursMs;
    nextTimer->start(int(std::clamp<qint64>(delay, 1000, sixHoursMs)));

    // Announced only once their records are stored: a pass that fails before that announces them
    // the next time, instead of never.
    for (const Missed &alert : toAnnounce)
        announced.append(alert.key);
    if (!unwritten.isEmpty()) {
        heldAnnouncement = std::move(toAnnounce);
        return {};
    }
    return toAnnounce;
}

void ReminderScheduler::takeReadings(ReminderReadings &&fresh)
{
    // Letting go of thousands of tasks costs the window tens of milliseconds: the readings taken
    // over are let go of on a thread of their own.
    auto old = std::make_shared<ReminderReadings>(std::move(readings));
    readings = std::move(fresh);
    QThread *bin = QThread::create([old = std::move(old)]() mutable { old.reset(); });
    connect(bin, &QThread::finished, bin, &QObject::deleteLater);
    bin->start();
}

bool ReminderScheduler::writeAside(bool withWithdrawn, const std::optional<QString> &handed)
{
    if (backgroundWrite || !taskCenter || !taskCenter->library())
        return false;
    const auto connection = std::make_shared<store::WorkerConnection>(*taskCenter->library());
    if (!connection->reachable())
        return false;
    const auto read = std::make_shared<ReminderReadings>();
    const auto written = std::make_shared<bool>(false);
    // Sorting and storing thousands of withdrawn keys holds the window for tens of milliseconds.
    std::optional<QSet<QString>> keys;
    if (withWithdrawn)
        keys = withdrawn;
    const auto keysWritten = std::make_shared<bool>(false);
    const quint64 savesBefore = withdrawnSaves;
    const auto handedWritten = std::make_shared<bool>(false);
    QThread *thread = QThread::create([connection, read, written, keys, keysWritten, handed, handedWritten,
                                       rows = unwritten] {
        try {
            const std::unique_ptr<store::Library> own = connection->open();
            if (!own)
                return;
            for (qsizetype at = 0; at < rows.size(); at += mostWrittenAside) {
                const qint64 began = store::busyClockMs();
                own->recordReminderDeliveries(rows.mid(at, mostWrittenAside));
                // Written back to back, the shares kept the window's own commits (a ticked task)
                // waiting for hundreds of milliseconds: a connection that found the library held
                // looks again every millisecond, and a moment's pause lets it in.
                if (store::lastBusyLook() >= began)
                    QThread::msleep(3);
            }
            *written = true;
            if (keys) {
                storeWithdrawn(*own, *keys);
                *keysWritten = true;
            }
            if (handed) {
                own->setMetas({{handedKey, *handed}});
                *handedWritten = true;
            }
            // Read again here: thousands of changed delivery rows are more than the window's
            // connection reads narrowly from the change record.
            read->readFrom(*own);
        } catch (const std::exception &) {
            // What was not stored is decided again by the next pass.
        }
    });
    thread->setObjectName(QStringLiteral("Velmora reminder records"));
    backgroundWrite = thread;
    connect(thread, &QThread::finished, this,
            [this, read, written, withWithdrawn, keysWritten, savesBefore, handed, handedWritten] {
        backgroundWrite = nullptr;
        unwritten.clear();
        if (handed && !*handedWritten) {
            try {
                taskCenter->library()->setMetas({{handedKey, *handed}});
            } catch (const std::exception &) {
                // The library still holds the other value; the next pass stores this one.
                handedToWindows = !handedToWindows;
            }
        }
        // Not stored there, or stored there over keys saved here since (the machine went to
        // sleep): the keys in force are saved here.
        if (withWithdrawn && (!*keysWritten || withdrawnSaves != savesBefore)) {
            try {
                saveWithdrawn();
            } catch (const std::exception &) {
                // Saved again by the next pass that changes them.
            }
        }
        if (!*written) {
            // The next pass announces what this one held.
            dropHeldAnnouncement();
        } else {
            if (read->isCurrent())
                takeReadings(std::move(*read));
            announceHeld();
        }
        runWantedPass();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return true;
}

void ReminderScheduler::writeShare()
{
    if (unwritten.isEmpty() || !taskCenter || !taskCenter->library()) {
        writeTimer->stop();
        unwritten.clear();
        return;
    }
    store::Library &library = *taskCenter->library();
    try {
        const qsizetype count = std::min(mostWrittenInOneTurn, unwritten.size());
        library.recordReminderDeliveries(unwritten.first(count));
        unwritten.remove(0, count);
        // Taken up as the shares go, the readings stay narrow: a pass after thousands of changed
        // delivery rows would read every row again.
        if (++sharesSinceReading >= sharesBetweenReadings || unwritten.isEmpty()) {
            sharesSinceReading = 0;
            readings.update(library);
        }
    } catch (const std::exception &) {
        // What is not stored is decided again by the next pass, which announces what this one held.
        writeTimer->stop();
        unwritten.clear();
        dropHeldAnnouncement();
        return;
    }
    if (!unwritten.isEmpty())
        return;
    writeTimer->stop();
    announceHeld();
    runWantedPass();
}

void ReminderScheduler::dropHeldAnnouncement()
{
    for (const Missed &alert : heldAnnouncement)
        announced.removeAll(alert.key);
    heldAnnouncement.clear();
}

void ReminderScheduler::announceHeld()
{
    const std::vector<Missed> held = std::move(heldAnnouncement);
    heldAnnouncement.clear();
    if (!held.empty())
        emit missed(held);
}

void ReminderScheduler::runWantedPass()
{
    if (passWanted) {
        passWanted = false;
        recompute();
    }
}

void ReminderReadings::update(store::Library &library)
{
    const LibraryStamp now = LibraryStamp::of(library);
    // The library keeps the rows of older generations for 90 days by the system clock, which moves
    // without any commit: rows that aged out are read again, and so leave, even in an unchanged
    // library. A clock set back brings rows back in, which only reading everything finds.
    const qint64 cut = QDateTime::currentMSecsSinceEpoch() - oldRowsKeptMs;
    if (current && stamp == now && cut >= windowStart && doubtful.isEmpty() && agedReminders(cut).isEmpty()) {
        windowStart = cut;
        return;
    }
    try {
        if (!current || cut < windowStart || !readChanges(library, now, cut))
            readAll(library, now, cut);
    } catch (...) {
        // Half brought up to date is not known to be anything: the next update reads everything.
        current = false;
        throw;
    }
}

QSet<QString> ReminderReadings::agedReminders(qint64 cut) const
{
    // The log is ordered by fire time, latest first: the rows that crossed the cut since the last
    // update lie together.
    const QList<store::ReminderDelivery> &rows = deliveryLog.rows();
    const auto from = std::partition_point(rows.cbegin(), rows.cend(),
                                           [cut](const store::ReminderDelivery &row) { return row.fireAt >= cut; });
    const auto to = std::partition_point(from, rows.cend(), [this](const store::ReminderDelivery &row) {
        return row.fireAt >= windowStart;
    });
    QSet<QString> reminders;
    for (auto row = from; row != to; ++row)
        if (row->state != tasks::DeliveryState::scheduled)
            reminders.insert(row->reminderId);
    return reminders;
}

void ReminderReadings::readFrom(store::Library &other)
{
    try {
        readAll(other, LibraryStamp(), QDateTime::currentMSecsSinceEpoch() - oldRowsKeptMs);
    } catch (...) {
        current = false;
        throw;
    }
}

void ReminderReadings::readAll(store::Library &library, const LibraryStamp &now, qint64 cut)
{
    current = false;
    // Taken before the rows: a change landing while they are read is read again at the next update.
    changeSeq = library.lastChangeSeq();
    deliverySeq = store::lastDeliveryChange(library);
    deliveryLog = tasks::DeliveryLog(library.reminderDeliveries());
    taskTable.clear();
    for (payload::Task &task : tasksWithRemindersInForce(library)) {
        const QString id = task.id;
        taskTable.insert(id, std::move(task));
    }
    reminderList = remindersInForce(library);
    alertIndex.rebuild(taskTable, reminderList, deliveryLog);
    doubtful.clear();
    stamp = now;
    windowStart = cut;
    current = true;
}

void ReminderReadings::markShown(const QSet<QString> &reminderIds, QList<store::ReminderDelivery> rows)
{
    deliveryLog.replace(reminderIds, std::move(rows));
    alertIndex.refresh(reminderIds, taskTable, reminderList, deliveryLog);
    doubtful.unite(reminderIds);
}

bool ReminderReadings::readChanges(store::Library &library, const LibraryStamp &now, qint64 cut)
{
    const qint64 lastSeq = library.lastChangeSeq();
    const qint64 lastDelivery = store::lastDeliveryChange(library);
    // A change log that went back (another library put in this one's place) tells nothing.
    if (lastSeq < changeSeq || lastDelivery < deliverySeq)
        return false;
    // Every insert, update and delete of a task or a reminder moves its entry in the library's change
    // log to a new, higher number, so the entries past the last one read name everything that changed.
    // The delivery change record does the same for the delivery rows, by reminder. The entries are
    // read by their numbers alone ("+kind" keeps SQLite off the kind index, which would walk every
    // task's and reminder's entry for the few new ones).
    QSet<QString> changedTasks;
    QSet<QString> changedReminders;
    const auto rows = store::queryRows(
        library.database(),
        QStringLiteral("SELECT kind, item_id FROM sync_changes WHERE seq > ? AND seq <= ? AND +kind IN ('task', "
                       "'reminder') LIMIT ?"),
        {changeSeq, lastSeq, mostChangesReadNarrowly + 1});
    if (rows.size() > mostChangesReadNarrowly)
        return false;
    const std::optional<QStringList> movedDeliveries =
        store::deliveryChangesSince(library, deliverySeq, lastDelivery, mostChangesReadNarrowly);
    if (!movedDeliveries)
        return false;
    for (const QList<QVariant> &row : rows)
        (row.at(0).toString() == QLatin1String("task") ? changedTasks : changedReminders)
            .insert(row.at(1).toString());

    // Which rows of a reminder the log holds follows its generation as well as the rows themselves,
    // and old rows leave it by age alone.
    QSet<QString> logReminders = agedReminders(cut);
    logReminders.unite(changedReminders);
    logReminders.unite(doubtful);
    for (const QString &id : *movedDeliveries)
        logReminders.insert(id);

    // A reminder decides with its task and a task with its reminders: both are read again together,
    // whichever of them changed, and a reminder that moved to another task takes both tasks along.
    QSet<QString> affected = changedTasks;
    for (const payload::Reminder &reminder : std::as_const(reminderList))
        if (changedReminders.contains(reminder.id))
            affected.insert(reminder.taskId);
    // Every reminder whose alert may have changed: those whose rows or whose task changed, those
    // that left and those that came.
    QSet<QString> redecided = logReminders;
    if (!changedReminders.isEmpty()) {
        for (const QList<QVariant> &row : store::queryRows(
                 library.database(),
                 QStringLiteral("SELECT task_id FROM reminders WHERE id IN (SELECT value FROM json_each(?))"),
                 idValues(QStringList(changedReminders.cbegin(), changedReminders.cend()))))
            affected.insert(row.at(0).toString());
    }

    if (!logReminders.isEmpty())
        deliveryLog.replace(logReminders,
                            store::reminderDeliveriesOf(library, QStringList(logReminders.cbegin(), logReminders.cend())));
    if (!affected.isEmpty()) {
        const QStringList ids(affected.cbegin(), affected.cend());
        for (const QString &id : ids)
            taskTable.remove(id);
        reminderList.removeIf([&](const payload::Reminder &reminder) {
            if (!affected.contains(reminder.taskId) && !changedReminders.contains(reminder.id))
                return false;
            redecided.insert(reminder.id);
            return true;
        });
        for (payload::Task &task : readTasksWithRemindersInForce(library, ids)) {
            const QString id = task.id;
            taskTable.insert(id, std::move(task));
        }
        const QList<payload::Reminder> read = readRemindersInForce(library, ids);
        for (const payload::Reminder &reminder : read)
            redecided.insert(reminder.id);
        reminderList += read;
    }
    alertIndex.refresh(redecided, taskTable, reminderList, deliveryLog);
    doubtful.clear();
    stamp = now;
    changeSeq = lastSeq;
    deliverySeq = lastDelivery;
    windowStart = cut;
    return true;
}

void ReminderScheduler::checkSessionEnd(const QList<store::ReminderDelivery> &deliveries,
                                        const QSet<QString> &scheduledKeys, const QSet<QString> &deliveredKeys)
{
    if (sessionEndChecked)
        return;
    sessionEndChecked = true;
    store::Library &library = *taskCenter->library();
    const QString text = library.meta(sessionEndedKey);
    if (text.isNull())
        return;
    bool ok = false;
    const qint64 endedAt = text.toLongLong(&ok, 10);
    if (!ok)
        return;
    library.setMetas({{sessionEndedKey, QString()}});
    const qint64 boot = bootTime ? bootTime() : 0;
    if (endedAt >= boot)
        return;
    for (const store::ReminderDelivery &delivery : deliveries) {
        const QString key = keyOf(delivery);
        if (delivery.state == tasks::DeliveryState::scheduled && endedAt <= delivery.fireAt &&
            delivery.fireAt < boot - 300000 && !scheduledKeys.contains(key) && !deliveredKeys.contains(key))
            withdrawn.insert(key);
    }
}

void ReminderScheduler::loadWithdrawn()
{
    if (withdrawnLoaded)
        return;
    withdrawnLoaded = true;
    withdrawn.unite(withdrawnKeysIn(taskCenter->library()->meta(withdrawnKey)));
}

void ReminderScheduler::saveWithdrawn()
{
    ++withdrawnSaves;
    storeWithdrawn(*taskCenter->library(), withdrawn);
}

std::pair<QString, QString> ReminderScheduler::alertText(const tasks::DueAlert &alert, bool titles,
                                                         qint64 instant) const
{
    if (!titles)
        return {tr("Task reminder"), tr("Open Velmora to see it.")};
    const QString title = alert.task->title.isEmpty() ? tr("Untitled task") : alert.task->title;
    if (!alert.task->due)
        return {title, QString()};
    const QString when =
        tasks::relativeDueText(*alert.task->due, instant, tasks::timeZone(tasks::systemZoneId()), QLocale());
    return {title, tr("Due %1").arg(when.toLower())};
}

bool ReminderScheduler::handleAction(const QString &action, const QString &key)
{
    if (!taskCenter || !taskCenter->library())
        return false;
    try {
        store::Library &library = *taskCenter->library();
        const auto parsed = tasks::parseAlertKey(key);
        const std::optional<payload::Reminder> reminder =
            parsed ? reminderById(library, parsed->first) : std::nullopt;
        const std::optional<payload::Task> task = reminder ? library.task(reminder->taskId) : std::nullopt;
        if (!task || task->deletedAt) {
            emit notice(tr("This reminder no longer applies."));
            return false;
        }
        const qint64 at = now();
        library.recordReminderDeliveries(
            {record(reminder->id, parsed->second, at, tasks::DeliveryState::delivered)});
        if (action == QLatin1String("complete")) {
            if (!tasks::isOpenStatus(task->status))
                return false;
            taskCenter->execute(tasks::TaskCommand::complete(task->id));
            return true;
        }
        if (action == QLatin1String("snooze15") || action == QLatin1String("snoozeTomorrow")) {
            if (parsed->second != reminder->generation) {
                emit notice(tr("This reminder has changed since that alert."));
                return false;
            }
            const QString zone = task->due ? task->due->zone : taskCenter->defaultZone();
            const qint64 until =
                tasks::snoozeUntil(action != QLatin1String("snooze15"), at, tasks::timeZone(zone));
            taskCenter->execute(tasks::TaskCommand::snooze(task->id, reminder->id, until));
            return true;
        }
        emit taskRequested(task->id);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void ReminderScheduler::withdrawAll()
{
    if (client && client->isAvailable()) {
        client->withdrawAll();
        handedOver.clear();
    }
}

void ReminderScheduler::recordSessionEnd()
{
    if (!taskCenter || !taskCenter->library())
        return;
    try {
        taskCenter->library()->setMetas({{sessionEndedKey, QString::number(now())}});
    } catch (const store::StoreError &) {
    }
}

void ReminderScheduler::suspend()
{
    if (suspended || !taskCenter)
        return;
    suspended = true;
    suspendedAt = now();
    if (!client || !client->isAvailable())
        return;
    QStringList keys;
    for (const QString &key : client->scheduledKeys())
        if (tasks::parseAlertKey(key))
            keys.append(key);
    keys = sorted(keys);
    for (auto it = handedOver.cbegin(); it != handedOver.cend(); ++it)
        if (!keys.contains(it.key()))
            keys.append(it.key());
    if (keys.isEmpty())
        return;
    client->withdraw(keys);
    for (const QString &key : std::as_const(keys))
        withdrawn.insert(key);
    handedOver.clear();
    try {
        loadWithdrawn();
        saveWithdrawn();
    } catch (const store::StoreError &) {
    }
}

void ReminderScheduler::resume()
{
    suspended = false;
    recompute();
}

void ReminderScheduler::showTrayNotice(const QString &title, const QString &body, const QString &taskId)
{
    if (!trayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon = new QSystemTrayIcon(QApplication::windowIcon(), this);
        trayIcon->setToolTip(QStringLiteral("Velmora"));
        const auto ask = [this] {
            if (!trayTaskId.isEmpty())
                emit taskRequested(trayTaskId);
        };
        connect(trayIcon, &QSystemTrayIcon::messageClicked, this, ask);
        connect(trayIcon, &QSystemTrayIcon::activated, this, ask);
        trayIcon->setVisible(true);
    }
    trayTaskId = taskId;
    if (trayIcon && QSystemTrayIcon::supportsMessages()) {
        trayIcon->showMessage(title, body, QSystemTrayIcon::Information, 15000);
        return;
    }
    // Without tray messages a window flash is easily missed: the notice stays until dismissed.
    QWidget *window = QApplication::activeWindow();
    if (!window)
        window = qobject_cast<QWidget *>(parent());
    auto *box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::NoButton, window);
    box->setObjectName(QStringLiteral("reminderNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Task titles are the user's own text.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(body);
    QPushButton *show = box->addButton(tr("Show Task"), QMessageBox::ActionRole);
    box->addButton(tr("Dismiss"), QMessageBox::RejectRole);
    connect(show, &QPushButton::clicked, this, [this, taskId] { emit taskRequested(taskId); });
    box->show();
    if (window)
        QApplication::alert(window, 0);
}

} // namespace velm::app
