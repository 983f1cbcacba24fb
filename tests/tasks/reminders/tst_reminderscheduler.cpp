// The reminder scheduler over a real library, with a fake notification client and a clock the
// test moves: what is shown, handed over, withdrawn, recorded and announced at each pass.
#include "tasks/reminders/reminderscheduler.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/workerconnection.h"
#include "store/notes/preparation.h"
#include "tasks/center/duealerts.h"
#include "tasks/center/taskcenter.h"
#include "tasks/recurrence.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "tasks/taskrecord.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace tst_reminderscheduler {

using namespace velm;
using app::ReminderScheduler;
using tasks::DeliveryState;
using tasks::TaskCommand;

namespace {

// 2027-03-01 09:00:00 UTC: ahead of the real clock, which the library's 90-day window reads.
constexpr qint64 nine = 1803891600000;
constexpr qint64 minute = 60000;
constexpr qint64 hour = 60 * minute;

class FakeClient : public app::toasts::NotificationClient {
public:
    bool available = true;
    bool accepts = true;
    QMap<QString, app::toasts::Toast> waiting;
    QSet<QString> shown;
    QList<QStringList> withdrawals;
    QList<app::toasts::Toast> handed;
    int withdrawAllCalls = 0;

    bool isAvailable() override { return available; }
    QSet<QString> scheduledKeys() override { return QSet<QString>(waiting.keyBegin(), waiting.keyEnd()); }
    QSet<QString> deliveredKeys() override { return shown; }
    bool schedule(const app::toasts::Toast &toast) override
    {
        if (!accepts)
            return false;
        waiting.insert(toast.key, toast);
        handed.append(toast);
        return true;
    }
    void withdraw(const QStringList &keys) override
    {
        withdrawals.append(keys);
        for (const QString &key : keys) {
            waiting.remove(key);
            shown.remove(key);
        }
    }
    void withdrawAll() override
    {
        ++withdrawAllCalls;
        waiting.clear();
        shown.clear();
    }
    // The desktop shows a waiting alert.
    void show(const QString &key) { shown.insert(key), waiting.remove(key); }
};

struct Notice {
    QString title;
    QString body;
    QString taskId;
    QString key;
};

} // namespace

class ReminderSchedulerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::TaskCenter> center;
    std::unique_ptr<ReminderScheduler> scheduler;
    std::shared_ptr<FakeClient> client;
    QList<Notice> notices;
    qint64 clock = nine;
    QString noteId;
    int libraries = 0;

    void makeScheduler(bool withClient)
    {
        scheduler = std::make_unique<ReminderScheduler>(center.get());
        client = std::make_shared<FakeClient>();
        if (withClient)
            scheduler->client = client;
        scheduler->fallbackNotice = [this](const QString &title, const QString &body, const QString &taskId,
                                           const QString &key) { notices.append({title, body, taskId, key}); };
        scheduler->showTitles = [] { return false; };
        scheduler->bootTime = [] { return qint64(0); };
    }

    payload::Task addTask(const QString &title)
    {
        const payload::Task task(noteId, ids::newId(), title, clock);
        library->runTaskCommand(TaskCommand::create(task), QString());
        return task;
    }

    payload::Reminder remindAt(const QString &taskId, qint64 at)
    {
        const payload::Reminder reminder = tasks::absoluteReminder(taskId, at);
        library->runTaskCommand(TaskCommand::setReminders(taskId, {reminder}), QString());
        for (const payload::Reminder &stored : library->allReminders())
            if (stored.id == reminder.id)
                return stored;
        return reminder;
    }

    // One task with one reminder; its alert key.
    QString alertAt(qint64 at, const QString &title = QStringLiteral("Call the bank"))
    {
        return tasks::alertKey(remindAt(addTask(title).id, at));
    }

    std::optional<DeliveryState> stateOf(const QString &key)
    {
        const auto parsed = tasks::parseAlertKey(key);
        for (const store::ReminderDelivery &delivery : library->reminderDeliveries())
            if (delivery.reminderId == parsed->first && delivery.generation == parsed->second)
                return delivery.state;
        return std::nullopt;
    }

    QTimer *timer(const char *name) { return scheduler->findChild<QTimer *>(QLatin1String(name)); }

    // The log's rows in order, each with its key and the state its key counts with.
    static QStringList logLines(const tasks::DeliveryLog &log)
    {
        QStringList lines;
        for (qsizetype row = 0; row < log.rows().size(); ++row) {
            const store::ReminderDelivery &delivery = log.rows().at(row);
            const qsizetype number = log.numberOf(log.keyAt(row));
            lines << QStringLiteral("%1 %2@%3 %4 counts %5")
                         .arg(log.keyAt(row), delivery.reminderId + QLatin1Char('#') +
                                                  QString::number(delivery.generation))
                         .arg(delivery.fireAt)
                         .arg(tasks::deliveryStateName(delivery.state),
                              number < 0 ? QStringLiteral("none")
                                         : tasks::deliveryStateName(log.firstState(number)));
        }
        return lines;
    }

    static QStringList keysOf(const QList<QVariant> &arguments)
    {
        QStringList keys;
        for (const ReminderScheduler::Missed &alert :
             arguments.at(0).value<std::vector<ReminderScheduler::Missed>>())
            keys.append(alert.key);
        return keys;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<std::vector<ReminderScheduler::Missed>>();
    }

    void init()
    {
        QVERIFY(dir.isValid());
        library = store::Library::open(dir.filePath(QStringLiteral("library-%1.sqlite3").arg(++libraries)),
                                       [this] { return clock; });
        center = std::make_unique<app::TaskCenter>(library.get());
        clock = nine;
        center->setClock([this] { return clock; });
        noteId = library->tasksInboxNote();
        notices.clear();
        makeScheduler(false);
    }

    void cleanup()
    {
        scheduler.reset();
        center.reset();
        library.reset();
    }

    void dueWithoutToastsIsShownOnceAtItsTime()
    {
        clock = nine - minute;
        const QString key = alertAt(nine);
        scheduler->start();
        QCOMPARE(timer("nextTimer")->interval(), int(minute));
        QCOMPARE(stateOf(key), DeliveryState::scheduled);
        QVERIFY(notices.isEmpty());

        clock = nine;
        scheduler->recompute();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).title, QStringLiteral("Task reminder"));
        QCOMPARE(notices.at(0).body, QStringLiteral("Open Velmora to see it."));
        QCOMPARE(notices.at(0).key, key);
        QCOMPARE(stateOf(key), DeliveryState::delivered);

        clock += minute;
        scheduler->recompute();
        QCOMPARE(notices.size(), 1);
    }

    // A large library's first pass reads on a thread of its own while a second connection writes,
    // and writes what it decided aside: the missed reminders are announced once, after
    // every record is stored, and what the other connection changed meanwhile counts.
    void largeFirstPassReadsAsideAndWritesInShares()
    {
        clock = nine - 10 * minute;
        QStringList keys;
        QStringList taskIds;
        for (int i = 0; i < 60; ++i) {
            const payload::Task task = addTask(QStringLiteral("Task %1").arg(i));
            taskIds.append(task.id);
            keys.append(tasks::alertKey(remindAt(task.id, nine - 2 * minute - i * 1000)));
        }
        const QString later = alertAt(nine + hour, QStringLiteral("Later"));
        clock = nine;
        scheduler->readAtOnceUpTo = 0;
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        bool allStoredWhenAnnounced = false;
        connect(scheduler.get(), &ReminderScheduler::missed, this, [&] {
            allStoredWhenAnnounced = true;
            for (const QString &key : keys.mid(1))
                allStoredWhenAnnounced = allStoredWhenAnnounced && stateOf(key) == DeliveryState::missed;
        });
        scheduler->start();
        QCOMPARE(missed.size(), 0);
        {
            std::unique_ptr<store::Library> other =
                store::Library::open(dir.filePath(QStringLiteral("library-%1.sqlite3").arg(libraries)));
            other->runTaskCommand(TaskCommand::complete(taskIds.first()), QString());
        }
        QTRY_COMPARE(missed.size(), 1);
        QVERIFY(allStoredWhenAnnounced);
        QStringList announced = keysOf(missed.at(0));
        QStringList expected = keys.mid(1);
        announced.sort();
        expected.sort();
        QCOMPARE(announced, expected);
        QCOMPARE(stateOf(keys.first()), std::nullopt);
        QCOMPARE(stateOf(later), DeliveryState::scheduled);
        scheduler->recompute();
        QTest::qWait(50);
        QCOMPARE(missed.size(), 1);
    }

    // A large library's first pass reads the stored withdrawn keys with the rest, on a thread of
    // its own while a second connection writes, and when it writes its records aside the keys
    // and where the alerts now go follow them there: the keys stored at the end are those the
    // rules keep, without the malformed ones and those of alerts now decided gone.
    void withdrawnKeysOfALargeFirstPassAreReadAndStoredAside_data()
    {
        QTest::addColumn<bool>("toasts");
        QTest::newRow("shown in the program") << false;
        QTest::newRow("handed to the desktop") << true;
    }

    void withdrawnKeysOfALargeFirstPassAreReadAndStoredAside()
    {
        QFETCH(bool, toasts);
        makeScheduler(toasts);
        clock = nine - 10 * minute;
        QStringList missedKeys;
        QStringList taskIds;
        for (int i = 0; i < 60; ++i) {
            const payload::Task task = addTask(QStringLiteral("Task %1").arg(i));
            taskIds.append(task.id);
            missedKeys.append(tasks::alertKey(remindAt(task.id, nine - 2 * minute - i * 1000)));
        }
        const QString ahead = alertAt(nine + hour, QStringLiteral("Ahead"));
        clock = nine;
        library->setMetas({{QStringLiteral("reminders.withdrawn"),
                            QStringLiteral("[1, \"x#1\", \"%1\", \"%2\"]").arg(ahead, missedKeys.first())},
                           {QStringLiteral("reminders.handedToWindows"), toasts ? QString() : QStringLiteral("1")}});
        scheduler->readAtOnceUpTo = 0;
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        scheduler->start();
        {
            std::unique_ptr<store::Library> other =
                store::Library::open(dir.filePath(QStringLiteral("library-%1.sqlite3").arg(libraries)));
            other->runTaskCommand(TaskCommand::complete(taskIds.at(1)), QString());
        }
        QTRY_COMPARE(missed.size(), 1);
        QCOMPARE(stateOf(missedKeys.first()), DeliveryState::missed);
        QCOMPARE(library->meta(QStringLiteral("reminders.handedToWindows")),
                 toasts ? QStringLiteral("1") : QString());
        // Shown in the program, the alert ahead stays withdrawn until its time; handed over, it is
        // in the desktop's schedule again.
        const QString stored = library->meta(QStringLiteral("reminders.withdrawn"));
        if (toasts) {
            QVERIFY2(stored.isNull(), qPrintable(stored));
            QVERIFY(client->waiting.contains(ahead));
        } else {
            QCOMPARE(stored, QString::fromUtf8(json::compact(QJsonArray::fromStringList({ahead}))));
        }
        // A later pass decides from the same keys.
        scheduler->recompute();
        QCOMPARE(library->meta(QStringLiteral("reminders.withdrawn")), stored);
        QCOMPARE(missed.size(), 1);
    }

    void missedAtStartIsAnnouncedOnce()
    {
        // Set while it lay ahead; a reminder set in the past is never missed.
        clock = nine - 10 * minute;
        const QString key = alertAt(nine - 2 * minute);
        clock = nine;
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        scheduler->start();
        QVERIFY(notices.isEmpty());
        QCOMPARE(missed.size(), 1);
        QCOMPARE(keysOf(missed.at(0)), QStringList{key});
        QCOMPARE(stateOf(key), DeliveryState::missed);
        scheduler->recompute();
        QCOMPARE(missed.size(), 1);
    }

    // Whoever hears of missed reminders may keep the user a while (a box with its own event loop):
    // a reminder coming due meanwhile is still shown at its time.
    void aReminderDueWhileMissedOnesAreAnnouncedIsShown()
    {
        clock = nine - 10 * minute;
        const QString missedKey = alertAt(nine - 2 * minute);
        const QString dueKey = alertAt(nine + minute, QStringLiteral("Water the plants"));
        clock = nine;
        int heard = 0;
        connect(scheduler.get(), &ReminderScheduler::missed, this, [&] {
            if (heard++)
                return;
            // What the next-alert timer does while the listener waits.
            clock = nine + minute;
            scheduler->recompute();
        });
        scheduler->start();
        QCOMPARE(heard, 1);
        QCOMPARE(stateOf(missedKey), DeliveryState::missed);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).key, dueKey);
        QCOMPARE(stateOf(dueKey), DeliveryState::delivered);
    }

    // Steady passes keep what they read; a commit from this connection or another one is still
    // seen by the very next pass, exactly as a scheduler reading afresh would see it.
    void aChangeReachesTheNextPass_data()
    {
        QTest::addColumn<bool>("otherConnection");
        QTest::newRow("this connection") << false;
        QTest::newRow("another connection") << true;
    }

    void aChangeReachesTheNextPass()
    {
        QFETCH(bool, otherConnection);
        clock = nine - minute;
        const payload::Task early = addTask(QStringLiteral("Call the bank"));
        const QString earlyKey = tasks::alertKey(remindAt(early.id, nine));
        scheduler->start();
        scheduler->recompute();
        QCOMPARE(stateOf(earlyKey), DeliveryState::scheduled);

        std::unique_ptr<store::Library> other;
        if (otherConnection)
            other = store::Library::open(library->database().databaseName(), [this] { return clock; });
        store::Library &writer = other ? *other : *library;
        // The first task is done before its time; another one comes due at nine.
        writer.runTaskCommand(TaskCommand::complete(early.id), QString());
        const payload::Task late(noteId, ids::newId(), QStringLiteral("Water the plants"), clock);
        writer.runTaskCommand(TaskCommand::create(late), QString());
        const payload::Reminder reminder = tasks::absoluteReminder(late.id, nine);
        writer.runTaskCommand(TaskCommand::setReminders(late.id, {reminder}), QString());
        QString lateKey;
        for (const payload::Reminder &stored : writer.allReminders())
            if (stored.id == reminder.id)
                lateKey = tasks::alertKey(stored);

        clock = nine;
        scheduler->recompute();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).key, lateKey);
        QCOMPARE(stateOf(lateKey), DeliveryState::delivered);
        QCOMPARE(stateOf(earlyKey), DeliveryState::canceled);

        // Nothing changed since: the next pass decides the same, showing nothing twice.
        clock += minute;
        scheduler->recompute();
        QCOMPARE(notices.size(), 1);
    }

    void fiftyAreHandedOverAtATime()
    {
        makeScheduler(true);
        QList<qint64> fireTimes;
        for (int i = 0; i < 51; ++i) {
            fireTimes.append(nine + hour + i * minute);
            alertAt(fireTimes.last(), QStringLiteral("Task %1").arg(i));
        }
        scheduler->recompute();
        QCOMPARE(client->waiting.size(), 50);
        for (const app::toasts::Toast &toast : std::as_const(client->waiting))
            QVERIFY(toast.fireTime < fireTimes.last());
        const qint64 wake = std::max(nine + 30000, fireTimes.at(49) - minute);
        QCOMPARE(timer("nextTimer")->interval(), int(wake - nine));

        // An unchanged alert isn't handed over again.
        client->handed.clear();
        scheduler->recompute();
        QCOMPARE(client->handed.size(), 0);
    }

    void shownOrVanishedKeysAreDelivered()
    {
        makeScheduler(true);
        const QString shown = alertAt(nine + 10 * 1000, QStringLiteral("A"));
        const QString vanished = alertAt(nine + 20 * 1000, QStringLiteral("B"));
        scheduler->recompute();
        QCOMPARE(client->waiting.size(), 2);

        client->show(shown);
        client->waiting.remove(vanished);
        clock = nine + 19500;
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        scheduler->recompute();
        QCOMPARE(stateOf(shown), DeliveryState::delivered);
        // Within a second of its time, an alert gone from the schedule counts as shown.
        QCOMPARE(stateOf(vanished), DeliveryState::delivered);
        QCOMPARE(missed.size(), 0);
    }

    void sleepWithdrawsAndResumeReportsWhatFellDue()
    {
        makeScheduler(true);
        clock = nine + hour; // 10:00
        const QString half = alertAt(nine + hour + 30 * minute, QStringLiteral("10:30"));
        const QString eleven = alertAt(nine + 2 * hour, QStringLiteral("11:00"));
        const QString two = alertAt(nine + 5 * hour, QStringLiteral("14:00"));
        scheduler->recompute();
        QCOMPARE(client->waiting.size(), 3);

        scheduler->suspend();
        QVERIFY(client->waiting.isEmpty());
        QStringList expected{half, eleven, two};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(client->withdrawals.last(), expected);
        QCOMPARE(library->meta(QStringLiteral("reminders.withdrawn")),
                 QString::fromUtf8(json::compact(QJsonArray::fromStringList(expected))));

        clock = nine + 3 * hour; // 12:00
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        scheduler->resume();
        QCOMPARE(missed.size(), 1);
        QCOMPARE(keysOf(missed.at(0)), (QStringList{half, eleven}));
        QCOMPARE(stateOf(half), DeliveryState::missed);
        QCOMPARE(stateOf(eleven), DeliveryState::missed);
        QVERIFY(client->waiting.contains(two));
        QVERIFY(library->meta(QStringLiteral("reminders.withdrawn")).isNull());
        scheduler->recompute();
        QCOMPARE(missed.size(), 1);
    }

    // The desktop's schedule ends with the process: after a restart, whatever was scheduled and
    // isn't known to the new client is reported missed, never taken as shown.
    void restartReportsUnknownAlertsAsMissed_data()
    {
        QTest::addColumn<bool>("shownBeforeKill");
        QTest::newRow("waiting") << false;
        QTest::newRow("shown, no pass after") << true;
    }

    void restartReportsUnknownAlertsAsMissed()
    {
        QFETCH(bool, shownBeforeKill);
        makeScheduler(true);
        const QString key = alertAt(nine + 5000);
        scheduler->recompute();
        QVERIFY(client->waiting.contains(key));
        if (shownBeforeKill)
            client->show(key);
        scheduler->recordSessionEnd();

        clock = nine + 10 * minute;
        makeScheduler(true);
        scheduler->bootTime = [] { return nine + 9 * minute; };
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        scheduler->recompute();
        QCOMPARE(stateOf(key), DeliveryState::missed);
        QCOMPARE(missed.size(), 1);
        QCOMPARE(keysOf(missed.at(0)), QStringList{key});
        QVERIFY(library->meta(QStringLiteral("reminders.sessionEndedAt")).isNull());
    }

    void switchingToToastsAndBack()
    {
        makeScheduler(true);
        client->available = false;
        const QString key = alertAt(nine + hour);
        scheduler->recompute();
        QCOMPARE(stateOf(key), DeliveryState::scheduled);
        QVERIFY(library->meta(QStringLiteral("reminders.handedToWindows")).isNull());

        client->available = true;
        scheduler->recompute();
        QCOMPARE(library->meta(QStringLiteral("reminders.handedToWindows")), QStringLiteral("1"));
        QVERIFY(client->waiting.contains(key));
        QCOMPARE(stateOf(key), DeliveryState::scheduled);

        client->available = false;
        scheduler->recompute();
        QVERIFY(library->meta(QStringLiteral("reminders.handedToWindows")).isNull());
        QCOMPARE(stateOf(key), DeliveryState::scheduled);
    }

    void aTitleChangeHandsOverAgain()
    {
        makeScheduler(true);
        scheduler->showTitles = [] { return true; };
        const payload::Task task = addTask(QStringLiteral("Old title"));
        const QString key = tasks::alertKey(remindAt(task.id, nine + hour));
        scheduler->recompute();
        QCOMPARE(client->waiting.value(key).title, QStringLiteral("Old title"));
        QCOMPARE(client->waiting.value(key).body, QString());

        tasks::TaskPatch patch;
        patch.title = QStringLiteral("New <b>title</b>");
        library->runTaskCommand(TaskCommand::update(task.id, patch), QString());
        client->handed.clear();
        scheduler->recompute();
        QCOMPARE(client->handed.size(), 1);
        QCOMPARE(client->waiting.value(key).title, QStringLiteral("New <b>title</b>"));
    }

    void aStoreFailureAnnouncesLater()
    {
        clock = nine - 10 * minute;
        const QString key = alertAt(nine - 5 * minute);
        clock = nine;
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        store::execute(library->database(),
                       QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON reminder_deliveries "
                                      "BEGIN SELECT RAISE(ABORT, 'full disk'); END"));
        scheduler->recompute();
        QCOMPARE(missed.size(), 0);
        QVERIFY(!stateOf(key));

        store::execute(library->database(), QStringLiteral("DROP TRIGGER refuse"));
        scheduler->recompute();
        QCOMPARE(missed.size(), 1);
        QCOMPARE(keysOf(missed.at(0)), QStringList{key});
        QCOMPARE(stateOf(key), DeliveryState::missed);
    }

    void handleAction_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("keyKind");
        QTest::addColumn<QString>("taskState");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QString>("statusAfter");
        QTest::newRow("open") << "open" << "current" << "open" << true << "" << true << "open";
        QTest::newRow("choose time") << "chooseTime" << "current" << "open" << true << "" << true << "open";
        QTest::newRow("complete") << "complete" << "current" << "open" << true << "" << false << "completed";
        QTest::newRow("complete done task") << "complete" << "current" << "completed" << false << "" << false
                                            << "completed";
        QTest::newRow("snooze, other generation")
            << "snooze15" << "other generation" << "open" << false << "This reminder has changed since that alert."
            << false << "open";
        QTest::newRow("deleted reminder") << "open" << "unknown reminder" << "open" << false
                                          << "This reminder no longer applies." << false << "open";
        QTest::newRow("malformed key") << "complete" << "malformed" << "open" << false
                                       << "This reminder no longer applies." << false << "open";
    }

    void handleAction()
    {
        QFETCH(QString, action);
        QFETCH(QString, keyKind);
        QFETCH(QString, taskState);
        QFETCH(bool, result);
        QFETCH(QString, notice);
        QFETCH(bool, requested);
        QFETCH(QString, statusAfter);

        const payload::Task task = addTask(QStringLiteral("Pay rent"));
        const payload::Reminder reminder = remindAt(task.id, nine + minute);
        if (taskState == QLatin1String("completed"))
            library->runTaskCommand(TaskCommand::complete(task.id), QString());
        QString key = tasks::alertKey(reminder);
        if (keyKind == QLatin1String("other generation"))
            key = reminder.id + QStringLiteral("#") + QString::number(reminder.generation + 1);
        else if (keyKind == QLatin1String("unknown reminder"))
            key = ids::newId() + QStringLiteral("#1");
        else if (keyKind == QLatin1String("malformed"))
            key = QStringLiteral("not a key");

        QSignalSpy notices(scheduler.get(), &ReminderScheduler::notice);
        QSignalSpy asked(scheduler.get(), &ReminderScheduler::taskRequested);
        QCOMPARE(scheduler->handleAction(action, key), result);
        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(notices.at(0).at(0).toString(), notice);
        QCOMPARE(asked.size(), requested ? 1 : 0);
        if (requested)
            QCOMPARE(asked.at(0).at(0).toString(), task.id);
        QCOMPARE(library->task(task.id)->status, statusAfter);
        // The firing is recorded even when the action is refused afterwards.
        if (keyKind == QLatin1String("current") || keyKind == QLatin1String("other generation"))
            QCOMPARE(stateOf(key), DeliveryState::delivered);
    }

    void snoozeMovesTheAlert()
    {
        const payload::Task task = addTask(QStringLiteral("Stretch"));
        const payload::Reminder reminder = remindAt(task.id, nine - minute);
        QVERIFY(scheduler->handleAction(QStringLiteral("snooze15"), tasks::alertKey(reminder)));
        const QList<payload::Reminder> stored = library->taskReminders(task.id);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0).snoozedUntil, std::optional<qint64>(nine + 15 * minute));
    }

    void withdrawnKeysReadOnlyWhenWellFormed_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("not json") << "{nope KEY" << false;
        QTest::newRow("object") << "{\"KEY\":1}" << false;
        QTest::newRow("numbers and bad keys") << "[1, \"x#1\", \"KEY#\"]" << false;
        QTest::newRow("a key among others") << "[1, \"KEY\"]" << true;
    }

    void withdrawnKeysReadOnlyWhenWellFormed()
    {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        makeScheduler(true);
        const QString earlier = ids::newId() + QStringLiteral("#3");
        stored.replace(QStringLiteral("KEY"), earlier);
        library->setMetas({{QStringLiteral("reminders.withdrawn"), stored}});
        const QString waiting = ids::newId() + QStringLiteral("#1");
        client->waiting.insert(waiting, app::toasts::Toast{waiting, nine + hour, QStringLiteral("t"), QString()});

        // Going to sleep withdraws what waits and saves it with what was stored before.
        scheduler->suspend();
        QCOMPARE(client->withdrawals, QList<QStringList>{QStringList{waiting}});
        QStringList expected{waiting};
        if (kept)
            expected.append(earlier);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(library->meta(QStringLiteral("reminders.withdrawn")),
                 QString::fromUtf8(json::compact(QJsonArray::fromStringList(expected))));
    }

    // A pass reads only the reminders that can still fire and their tasks. Its decisions must be
    // those made from every task and every reminder, over tasks of each status, in the Trash or
    // not, reminders enabled or not, due, late or beyond the horizon, each with a hand-over in
    // the log that may have gone stale.
    void narrowReadsDecideAsTheWholeLists()
    {
        const QStringList statuses{"open", "waiting", "completed", "canceled"};
        const QList<qint64> fireTimes{nine - 2 * hour, nine + 10 * minute, nine + 20LL * 24 * hour};
        QList<store::ReminderDelivery> log;
        int made = 0;
        for (const QString &status : statuses)
            for (const bool trashed : {false, true})
                for (const bool enabled : {true, false})
                    for (const qint64 at : fireTimes) {
                        const payload::Task task = addTask(QStringLiteral("Task %1").arg(++made));
                        const payload::Reminder reminder = remindAt(task.id, at);
                        store::execute(library->database(), "UPDATE tasks SET status = ?, deleted_at = ?, deleted_with = ? WHERE id = ?",
                                       {status, trashed ? QVariant("2027-02-01T00:00:00.000Z") : QVariant(),
                                        trashed ? QVariant("user") : QVariant(), task.id});
                        store::execute(library->database(), "UPDATE reminders SET enabled = ? WHERE id = ?",
                                       {enabled ? 1 : 0, reminder.id});
                        if (made % 2 == 0)
                            log.append({reminder.id, reminder.generation, at, DeliveryState::scheduled});
                    }
        library->recordReminderDeliveries(log);

        QHash<QString, payload::Task> allTasks, narrowTasks;
        for (const payload::Task &task : library->tasks())
            allTasks.insert(task.id, task);
        for (const payload::Task &task : app::tasksWithRemindersInForce(*library))
            narrowTasks.insert(task.id, task);
        const QList<store::ReminderDelivery> deliveries = library->reminderDeliveries();
        const qint64 horizon = 14LL * 24 * hour;
        const tasks::DueAlerts plain = tasks::dueAlerts(allTasks, library->allReminders(), deliveries, clock, horizon);
        const tasks::DueAlerts narrow =
            tasks::dueAlerts(narrowTasks, app::remindersInForce(*library), deliveries, clock, horizon);

        const auto keys = [](const QList<tasks::DueAlert> &alerts) {
            QStringList out;
            for (const tasks::DueAlert &alert : alerts)
                out << tasks::alertKey(alert.reminder) + QLatin1Char('@') + QString::number(alert.fireTime) +
                           QLatin1Char('/') + alert.task->title;
            return out;
        };
        QCOMPARE(keys(narrow.toSchedule), keys(plain.toSchedule));
        QCOMPARE(keys(narrow.missed), keys(plain.missed));
        QCOMPARE(narrow.stale, plain.stale);
        // The library holds every kind of decision, so the comparison says something.
        QCOMPARE(plain.toSchedule.size(), 2); // open and waiting, enabled, due soon
        QVERIFY(!plain.stale.isEmpty());
        QVERIFY(narrowTasks.size() < allTasks.size());
    }

    // The library keeps the rows of a reminder's older generations for 90 days after they fired, by
    // the real clock. One that ages out while nothing is committed leaves the kept log as it leaves
    // the library's; the current generation's row stays whatever its age.
    void oldRowsLeaveTheLogByAge()
    {
        const payload::Reminder reminder = remindAt(addTask(QStringLiteral("Water the plants")).id, nine + hour);
        store::execute(library->database(), "UPDATE reminders SET generation = 3 WHERE id = ?", {reminder.id});
        const qint64 edge = QDateTime::currentMSecsSinceEpoch() - 90LL * 24 * hour + 1500;
        library->recordReminderDeliveries({{reminder.id, 1, edge, DeliveryState::delivered},
                                           {reminder.id, 2, edge - 24 * hour, DeliveryState::delivered},
                                           {reminder.id, 3, edge - 200LL * 24 * hour, DeliveryState::missed}});
        app::ReminderReadings readings;
        readings.update(*library);
        const auto generations = [](const tasks::DeliveryLog &log) {
            QList<int> out;
            for (const store::ReminderDelivery &row : log.rows())
                out << row.generation;
            return out;
        };
        QCOMPARE(generations(readings.log()), (QList<int>{1, 3}));
        QCOMPARE(logLines(readings.log()), logLines(tasks::DeliveryLog(library->reminderDeliveries())));

        while (QDateTime::currentMSecsSinceEpoch() - 90LL * 24 * hour <= edge)
            QTest::qSleep(200);
        readings.update(*library);
        QCOMPARE(generations(readings.log()), QList<int>{3});
        QCOMPARE(logLines(readings.log()), logLines(tasks::DeliveryLog(library->reminderDeliveries())));
    }

    // A pass reads only the alerts within its reach, by fire time. Whatever kind of reminder gives
    // the alert (a fixed instant, a snooze, an offset from a day whose clocks change, the next
    // occurrence of a repeating task, a waiting task's next check), it comes due at its time, not
    // before and once; one left behind while nothing ran is reported missed. Hundreds of other
    // reminders lie around it, and another connection commits all the while.
    void eachKindComesDueAtItsTime_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("toasts");
        for (const char *kind : {"instant", "snoozed", "day clocks go forward", "day clocks go back", "repeat",
                                 "next check", "missed"})
            for (const bool toasts : {false, true})
                QTest::addRow("%s, %s", kind, toasts ? "toasts" : "shown in the program") << QString(kind) << toasts;
    }

    void eachKindComesDueAtItsTime()
    {
        QFETCH(QString, kind);
        QFETCH(bool, toasts);
        // 2027-03-28 and 2027-10-31: Berlin's clocks go forward at 02:00 and back at 03:00.
        const qint64 start = kind == QLatin1String("day clocks go forward") ? 1806195600000 // 2027-03-28 01:00Z
                             : kind == QLatin1String("day clocks go back")  ? 1824940800000 // 2027-10-31 00:00Z
                                                                           : nine;
        clock = start - hour;
        // Written straight into the tables, as a sync or an import leaves them.
        const QString stamp = time::isoUtc(clock);
        library->transaction([&] {
            for (int i = 0; i < 300; ++i) {
                const QString filler = ids::newId();
                store::execute(library->database(),
                               "INSERT INTO tasks (id, note_id, block_id, title, status, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, 'open', ?, ?)",
                               {filler, noteId, ids::newId(), QStringLiteral("Filler %1").arg(i), stamp, stamp});
                store::execute(library->database(),
                               "INSERT INTO reminders (id, task_id, kind, absolute_at, created_at, updated_at) VALUES "
                               "(?, ?, 'absolute', ?, ?, ?)",
                               {ids::newId(), filler, time::isoUtc(start + (i + 7) * 37 * minute), stamp, stamp});
            }
        });

        const auto onDay = [](const char *day) {
            const auto parts = QString::fromLatin1(day).split(QLatin1Char('-'));
            return tasks::TaskDate::forDay({parts[0].toInt(), parts[1].toInt(), parts[2].toInt()},
                                           QStringLiteral("Europe/Berlin"));
        };
        payload::Task task(noteId, ids::newId(), QStringLiteral("Water the plants"), clock);
        qint64 due = 0;
        if (kind == QLatin1String("instant") || kind == QLatin1String("missed")) {
            library->runTaskCommand(TaskCommand::create(task), QString());
            remindAt(task.id, start + 10 * minute);
            due = start + 10 * minute;
        } else if (kind == QLatin1String("snoozed")) {
            library->runTaskCommand(TaskCommand::create(task), QString());
            const payload::Reminder reminder = remindAt(task.id, start + 3 * hour);
            library->runTaskCommand(TaskCommand::snooze(task.id, reminder.id, start + 10 * minute), QString());
            due = start + 10 * minute;
        } else if (kind.startsWith(QLatin1String("day clocks"))) {
            // At 09:00 in Berlin: 07:00 UTC in summer time, 08:00 in winter time.
            const bool forward = kind == QLatin1String("day clocks go forward");
            task.due = onDay(forward ? "2027-03-28" : "2027-10-31");
            library->runTaskCommand(TaskCommand::create(task), QString());
            library->runTaskCommand(TaskCommand::setReminders(task.id, {tasks::dueOffsetReminder(task.id, 0)}),
                                    QString());
            due = start + (forward ? 6 : 8) * hour;
        } else if (kind == QLatin1String("repeat")) {
            // Due daily at 10:00 in Berlin (09:00 UTC): done on the first day, the next occurrence
            // reminds on the second.
            task.due = onDay("2027-03-01");
            library->runTaskCommand(TaskCommand::create(task), QString());
            library->runTaskCommand(
                TaskCommand::setReminders(task.id, {tasks::withDateOnlyMinutes(tasks::dueOffsetReminder(task.id, 0), 600)}),
                QString());
            library->runTaskCommand(
                TaskCommand::setRepeat(task.id, tasks::RecurrenceRule::defaultFor(QStringLiteral("daily"), {2027, 3, 1})),
                QString());
            library->runTaskCommand(TaskCommand::complete(task.id), QString());
            due = nine + 24 * hour;
        } else {
            task.status = QStringLiteral("waiting");
            task.nextCheck = tasks::TaskDate::timed(start + 10 * minute, QStringLiteral("UTC"));
            library->runTaskCommand(TaskCommand::create(task), QString());
            library->runTaskCommand(TaskCommand::setReminders(task.id, {tasks::nextCheckReminder(task.id)}), QString());
            due = start + 10 * minute;
        }
        // The alert's key: of the task itself, or of the occurrence that followed it.
        QString key;
        QString taskId;
        for (const payload::Reminder &reminder : library->allReminders())
            if (const std::optional<payload::Task> of = library->task(reminder.taskId);
                of && of->title == task.title && tasks::isOpenStatus(of->status)) {
                key = tasks::alertKey(reminder);
                taskId = of->id;
            }
        QVERIFY(!key.isEmpty());

        std::atomic<bool> stop = false;
        std::atomic<int> commits = 0;
        // Opened as the program's workers open theirs: a library opened afresh repairs what it
        // finds, which would wait on this connection's writes.
        const store::WorkerConnection connection(*library);
        QThread *writer = QThread::create([&] {
            std::unique_ptr<store::Library> other;
            // Opening waits out the scheduler's own writes, or gives up and is tried again.
            while (!other && !stop)
                if (!(other = connection.open()))
                    QThread::msleep(5);
            while (other && !stop) {
                other->setMetas({{QStringLiteral("test.writer"), QString::number(++commits)}});
                QThread::msleep(1);
            }
        });
        writer->start();
        const auto finish = qScopeGuard([&] {
            stop = true;
            writer->wait();
            delete writer;
        });

        makeScheduler(toasts);
        QSignalSpy missed(scheduler.get(), &ReminderScheduler::missed);
        const auto handedAt = [&]() -> std::optional<qint64> {
            for (const app::toasts::Toast &toast : std::as_const(client->handed))
                if (toast.key == key)
                    return toast.fireTime;
            return std::nullopt;
        };
        const auto shown = [&] {
            int count = 0;
            for (const Notice &notice : std::as_const(notices))
                count += int(notice.key == key);
            return count;
        };
        // A pass that decides hundreds of records writes them on a thread of its own; the passes
        // asked for meanwhile run once they are stored.
        const auto pass = [&] {
            scheduler->recompute();
            QTest::qWait(30);
        };
        clock = start;
        scheduler->start();
        // The first pass's hundreds of records are stored (the alert handed over or noted as
        // coming), and the passes asked for meanwhile have run.
        QTRY_VERIFY_WITH_TIMEOUT(stateOf(key) == DeliveryState::scheduled, 30000);
        QTest::qWait(30);
        if (kind == QLatin1String("missed")) {
            // The machine was off from before the alert until two hours after it.
            clock = due + 2 * hour;
            pass();
            QTRY_COMPARE(missed.size(), 1);
            QVERIFY(keysOf(missed.at(0)).contains(key));
            QCOMPARE(stateOf(key), DeliveryState::missed);
            QCOMPARE(shown(), 0);
            pass();
            QCOMPARE(missed.size(), 1);
            QVERIFY(commits > 0);
            return;
        }
        for (qint64 at = clock; at < due; at += std::max<qint64>(minute, (due - start) / 12)) {
            clock = at;
            pass();
        }
        clock = due - 1000;
        pass();
        QCOMPARE(shown(), 0);
        // On a busy machine a pass whose records are written aside ends well after the 30 ms a
        // pass is given; what it decides is waited for, and nothing else may come of it meanwhile.
        if (toasts) {
            // Handed over ahead, for its time.
            QTRY_COMPARE_WITH_TIMEOUT(handedAt(), std::optional<qint64>(due), 20000);
            QCOMPARE(stateOf(key), DeliveryState::scheduled);
            client->show(key);
        }
        clock = due;
        pass();
        clock = due + minute;
        pass();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(key), DeliveryState::delivered, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), toasts ? 0 : 1, 20000);
        QTest::qWait(30);
        QCOMPARE(shown(), toasts ? 0 : 1);
        if (toasts) {
            // Shown by the desktop, it is not handed over again.
            int handed = 0;
            for (const app::toasts::Toast &toast : std::as_const(client->handed))
                handed += int(toast.key == key);
            QCOMPARE(handed, 1);
            QVERIFY(!client->waiting.contains(key));
        }
        if (!toasts)
            QCOMPARE(notices.last().taskId, taskId);
        QCOMPARE(missed.size(), 0);
        QVERIFY(commits > 0);
    }

    // After a commit a pass reads again only the tasks and reminders the library's change log names.
    // Over random edits, by this connection and by another, its readings must decide as reading
    // every task, every reminder and the whole log afresh.
    void changesReadNarrowlyDecideAsReadingEverything_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 7u, 2027u, 90125u})
            QTest::addRow("seed %u", seed) << seed;
    }

    void changesReadNarrowlyDecideAsReadingEverything()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const std::unique_ptr<store::Library> other =
            store::Library::open(dir.filePath(QStringLiteral("library-%1.sqlite3").arg(libraries)),
                                 [this] { return clock; });
        const QList<qint64> fireTimes{nine - 2 * hour, nine - 30 * 1000, nine + 10 * minute, nine + 3 * hour,
                                      nine + 20LL * 24 * hour};
        const auto anyTime = [&] { return fireTimes.at(random.bounded(int(fireTimes.size()))); };
        // Fire times of older rows, on both sides of the 90 days the library keeps them for, which it
        // counts by the real clock.
        const qint64 realNow = QDateTime::currentMSecsSinceEpoch();
        const QList<qint64> logTimes{realNow - 400LL * 24 * hour, realNow - 100LL * 24 * hour,
                                     realNow - 80LL * 24 * hour, nine - 2 * hour, nine + 3 * hour};
        for (int i = 0; i < 10; ++i)
            remindAt(addTask(QStringLiteral("Task %1").arg(i)).id, anyTime());

        const auto pick = [&](store::Library &on, const char *table) {
            const auto rows = store::queryRows(
                on.database(), QStringLiteral("SELECT id FROM %1 ORDER BY id").arg(QLatin1String(table)));
            return rows.empty() ? QString() : rows.at(std::size_t(random.bounded(int(rows.size())))).at(0).toString();
        };
        const auto keys = [](const QList<tasks::DueAlert> &alerts) {
            QStringList out;
            for (const tasks::DueAlert &alert : alerts)
                out << alert.key + QLatin1Char('@') + QString::number(alert.fireTime) + QLatin1Char('/') +
                           alert.task->title;
            return out;
        };
        const qint64 horizon = 14LL * 24 * hour;

        app::ReminderReadings readings;
        readings.update(*library);
        int decided = 0;
        int logged = 0;
        for (int step = 0; step < 80; ++step) {
            // Often more than one commit, from both connections, lands between two passes.
            for (int edits = 1 + random.bounded(3); edits > 0; --edits) {
                store::Library &on = random.bounded(2) ? *library : *other;
                const QString task = pick(on, "tasks");
                const QString reminder = pick(on, "reminders");
                const QSqlDatabase &db = on.database();
                switch (random.bounded(17)) {
                case 0:
                    store::execute(db, "UPDATE tasks SET title = ? WHERE id = ?",
                                   {QStringLiteral("Edited %1").arg(step), task});
                    break;
                case 1: {
                    const QStringList statuses{"open", "waiting", "completed", "canceled"};
                    store::execute(db, "UPDATE tasks SET status = ? WHERE id = ?",
                                   {statuses.at(random.bounded(4)), task});
                    break;
                }
                case 2: {
                    const bool trash = random.bounded(2);
                    store::execute(db, "UPDATE tasks SET deleted_at = ?, deleted_with = ? WHERE id = ?",
                                   {trash ? QVariant("2027-02-01T00:00:00.000Z") : QVariant(),
                                    trash ? QVariant("user") : QVariant(), task});
                    break;
                }
                case 3:
                    store::execute(db, "DELETE FROM tasks WHERE id = ?", {task});
                    break;
                case 4:
                    store::execute(db, "DELETE FROM reminders WHERE id = ?", {reminder});
                    break;
                case 5:
                    store::execute(db, "UPDATE reminders SET enabled = 1 - enabled WHERE id = ?", {reminder});
                    break;
                case 6:
                    store::execute(db,
                                   "UPDATE reminders SET kind = 'absolute', absolute_at = ?, offset_minutes = NULL, "
                                   "generation = generation + 1 WHERE id = ?",
                                   {time::isoUtc(anyTime()), reminder});
                    break;
                case 7:
                    store::execute(db, "UPDATE reminders SET task_id = ? WHERE id = ?", {task, reminder});
                    break;
                case 8: {
                    const payload::Task made(noteId, ids::newId(), QStringLiteral("New %1").arg(step), clock);
                    on.runTaskCommand(TaskCommand::create(made), QString());
                    on.runTaskCommand(TaskCommand::setReminders(made.id, {tasks::absoluteReminder(made.id, anyTime())}),
                                      QString());
                    break;
                }
                case 9:
                    if (!reminder.isEmpty()) {
                        const QList<QVariant> row = store::queryRows(db, "SELECT generation FROM reminders WHERE id = ?",
                                                                     {reminder})
                                                        .front();
                        on.recordReminderDeliveries({{reminder, row.at(0).toInt(), anyTime(),
                                                      DeliveryState(random.bounded(4))}});
                    }
                    break;
                case 10:
                    // A row of an older generation, of any age: the log holds it only while it is
                    // scheduled or fired within the last 90 days.
                    if (!reminder.isEmpty())
                        on.recordReminderDeliveries(
                            {{reminder, 1 + int(random.bounded(3)), logTimes.at(random.bounded(int(logTimes.size()))),
                              DeliveryState(random.bounded(4))}});
                    break;
                case 11:
                    store::execute(db, "DELETE FROM reminder_deliveries WHERE reminder_id = ?", {reminder});
                    break;
                case 12: {
                    // Rows of a reminder that is gone, or of one not in force.
                    const QString of = random.bounded(2) ? ids::newId() : reminder;
                    if (!of.isEmpty())
                        store::execute(db,
                                       "INSERT OR REPLACE INTO reminder_deliveries (reminder_id, generation, channel, "
                                       "fire_at, state, updated_at) VALUES (?, ?, 'local', ?, ?, ?)",
                                       {of, 1 + int(random.bounded(4)),
                                        time::isoUtc(logTimes.at(random.bounded(int(logTimes.size())))),
                                        tasks::deliveryStateName(DeliveryState(random.bounded(4))),
                                        QStringLiteral("2027-02-01T00:00:00.000Z")});
                    break;
                }
                case 13:
                    // Snoozed to any time, or the snooze lifted.
                    store::execute(db, "UPDATE reminders SET snoozed_until = ? WHERE id = ?",
                                   {random.bounded(3) ? QVariant(time::isoUtc(anyTime())) : QVariant(), reminder});
                    break;
                case 14: {
                    // Due on a day in Berlin, the days its clocks go forward and back among them,
                    // reminded at an offset from 09:00 that day.
                    const QStringList days{"2027-03-01", "2027-03-02", "2027-03-14", "2027-03-28", "2027-10-31"};
                    store::execute(db,
                                   "UPDATE tasks SET due_kind = 'date', due_date = ?, due_at = NULL, due_zone = "
                                   "'Europe/Berlin' WHERE id = ?",
                                   {days.at(random.bounded(int(days.size()))), task});
                    store::execute(db,
                                   "UPDATE reminders SET kind = 'due_offset', absolute_at = NULL, offset_minutes = ? "
                                   "WHERE id = ?",
                                   {QList<int>{-1440, -90, 0, 30}.at(random.bounded(4)), reminder});
                    break;
                }
                case 15:
                    // Waiting, with a next check the reminder fires at.
                    store::execute(db,
                                   "UPDATE tasks SET status = 'waiting', next_check_kind = 'instant', next_check_at "
                                   "= ?, next_check_date = NULL, next_check_zone = 'UTC' WHERE id = ?",
                                   {time::isoUtc(anyTime()), task});
                    store::execute(db,
                                   "UPDATE reminders SET kind = 'next_check', absolute_at = NULL, offset_minutes = "
                                   "NULL WHERE id = ?",
                                   {reminder});
                    break;
                default:
                    // A commit that touches no task nor reminder.
                    on.setMetas({{QStringLiteral("test.step"), QString::number(step)}});
                    break;
                }
            }
            clock += random.bounded(3) * minute;
            readings.update(*library);

            QHash<QString, payload::Task> allTasks;
            for (const payload::Task &task : library->tasks())
                allTasks.insert(task.id, task);
            const tasks::DueAlerts whole =
                tasks::dueAlerts(allTasks, library->allReminders(), library->reminderDeliveries(), clock, horizon);
            const tasks::DueAlerts narrow =
                tasks::dueAlerts(readings.tasks(), readings.reminders(), readings.log(), clock, horizon);
            QCOMPARE(keys(narrow.toSchedule), keys(whole.toSchedule));
            QCOMPARE(keys(narrow.missed), keys(whole.missed));
            QCOMPARE(narrow.stale, whole.stale);
            // The pass walks the log itself too (what was shown, what to cancel, what is pending).
            const tasks::DeliveryLog wholeLog(library->reminderDeliveries());
            // A pass reads the alerts by fire time, only as far as it reaches: each of its
            // questions answers as the scan over everything.
            const tasks::AlertIndex &index = readings.alerts();
            QCOMPARE(keys(index.missed(readings.tasks(), clock)), keys(whole.missed));
            QCOMPARE(keys(index.between(readings.tasks(), clock - minute, clock + horizon)), keys(whole.toSchedule));
            QCOMPARE(index.stale(readings.log(), clock, horizon), whole.stale);
            QStringList unscheduled, current;
            std::optional<qint64> next;
            for (const tasks::DueAlert &alert : whole.toSchedule) {
                current << alert.key;
                if (!wholeLog.scheduledKeys().contains(alert.key))
                    unscheduled << keys({alert});
                if (alert.fireTime > clock && !next)
                    next = alert.fireTime;
            }
            QCOMPARE(keys(index.between(readings.tasks(), clock - minute, clock + horizon, -1, true)), unscheduled);
            QCOMPARE(index.nextFireAfter(clock, clock + horizon), next);
            QCOMPARE(keys(index.between(readings.tasks(), clock - minute, clock + horizon, 2)),
                     keys(whole.toSchedule.mid(0, 2)));
            QStringList asked = current;
            for (const tasks::DueAlert &alert : whole.missed)
                asked << alert.key;
            for (qsizetype row = 0; row < wholeLog.rows().size(); ++row)
                asked << wholeLog.keyAt(row);
            for (const payload::Reminder &reminder : library->allReminders())
                asked << tasks::alertKey(reminder);
            for (const QString &key : std::as_const(asked))
                QVERIFY2(index.isToSchedule(key, clock, horizon) == current.contains(key), qPrintable(key));
            QCOMPARE(logLines(readings.log()), logLines(wholeLog));
            QCOMPARE(readings.log().scheduledKeys(), wholeLog.scheduledKeys());
            decided += int(whole.toSchedule.size() + whole.missed.size() + whole.stale.size());
            logged += int(wholeLog.rows().size());
        }
        // The edits left something to decide, so the comparisons say something.
        QVERIFY(decided > 0);
        QVERIFY(logged > 0);
    }
};

VELM_TEST_MAIN(ReminderSchedulerTest)

#include "tst_reminderscheduler.moc"

} // namespace tst_reminderscheduler
