// The calendar service over a library file: where its jobs run and when they are posted, the
// day's events and event search, local events as undoable commands, and account sign-in.

#include "calendar/service/calendarservice.h"

#include "document/timecodec.h"
#include "document/zones.h"
#include "storage/credentials.h"
#include "store/core/statements.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <mutex>

namespace tst_calendarservice {

using namespace velm;
using app::CalendarService;

namespace {

const QString berlin = QStringLiteral("Europe/Berlin");
// 2025-06-15 12:00 in Berlin.
const qint64 noon = *time::parseIsoUtc(QStringLiteral("2025-06-15T10:00:00Z"));
// Day offsets in the tests count from here.
const tasks::LocalDate today = *tasks::parseLocalDate(QStringLiteral("2025-06-15"));

// Records on which thread it was asked for an adapter, and gives one that lists one calendar
// with one event.
struct AdapterProbe {
    // The hook may run on the calendar thread while the test runs on the GUI thread. Tests read
    // the fields without the lock, but after refreshing has ended.
    std::mutex mutex;
    // Object names of the threads, in the order the adapters were asked for.
    QStringList threads;
    int calls = 0;

    // The function keeps a pointer to the probe, so a test has to wait for its jobs to end before
    // the probe leaves scope.
    std::function<std::shared_ptr<calendar::Adapter>(const calendar::Connection &)> hook()
    {
        return [this](const calendar::Connection &connection) -> std::shared_ptr<calendar::Adapter> {
            std::lock_guard lock(mutex);
            ++calls;
            threads.append(QThread::currentThread()->objectName());
            return std::make_shared<OneEvent>(connection.id);
        };
    }

    // Has no incremental sync, and its fixed provider id gives a connection's event the same key
    // at each fetch.
    struct OneEvent : calendar::Adapter {
        explicit OneEvent(const QString &id) : connectionId(id) {}
        QString connectionId;
        calendar::Provider provider() const override { return calendar::Provider::google; }
        bool supportsIncrementalSync() const override { return false; }
        std::vector<calendar::CalendarInfo> calendars() override
        {
            return {calendar::CalendarInfo(connectionId, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt)};
        }
        calendar::EventPage events(const QString &calendarId, const calendar::TimeWindow &window,
                                   const std::optional<QString> &, const std::optional<QString> &) override
        {
            // The event is placed relative to the window, from one to two hours after its start.
            // With a window that opens at midnight 30 days back it lies on that day, not among
            // today's events.
            const qint64 from = window.start;
            calendar::Event e;
            e.connectionId = connectionId;
            e.calendarId = calendarId;
            e.providerEventId = QStringLiteral("fetched");
            e.key = calendar::eventKey(connectionId, calendarId, e.providerEventId);
            e.title = QStringLiteral("Fetched");
            e.time = calendar::EventTime::timed(from + 3600000, from + 7200000, std::nullopt);
            e.fetchedAt = from;
            calendar::EventPage page;
            page.events = {e};
            return page;
        }
    };
};

// Midnights by Python's zoneinfo (fold=0), one "ZONE YYYY-MM-DD" question a line.
const char midnights[] = R"PY(
import sys, datetime
from zoneinfo import ZoneInfo
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
for line in sys.stdin:
    zone, day = line.split()
    d = datetime.date.fromisoformat(day)
    wall = datetime.datetime(d.year, d.month, d.day, tzinfo=ZoneInfo(zone), fold=0)
    print((wall - epoch) // datetime.timedelta(milliseconds=1))
)PY";

// Answers come back in the order of the questions, so the result at an index belongs to the day at
// that index.
QList<qint64> askMidnights(const QString &zone, const QList<tasks::LocalDate> &days)
{
    QByteArray questions;
    for (const tasks::LocalDate &day : days)
        questions += zone.toUtf8() + ' ' + day.toString().toUtf8() + '\n';
    const testing::PythonRun run = testing::runPython(QString::fromLatin1(midnights), {}, questions);
    // QVERIFY returns without a value and can't be used in a function that has a result, so a
    // failed run ends the test program.
    if (!run.ok)
        qFatal("%s", qPrintable(run.error));
    QList<qint64> out;
    // Without the trim, the newline after the last answer would add an empty entry, read as 0.
    for (const QByteArray &line : run.output.trimmed().split('\n'))
        out.append(line.toLongLong());
    return out;
}

// Counts what is sent; every request fails the way a missing network does.
struct CountingTransport : sync::HttpTransport {
    // Requests may arrive from a service thread while the test asks for the count.
    std::mutex mutex;
    QList<sync::HttpRequest> sent;
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        // The request is recorded before the throw, so a failed attempt still counts.
        std::lock_guard lock(mutex);
        sent.append(request);
        throw sync::TransportError(sync::TransportError::offline);
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(sent.size());
    }
};

// A network that answers nothing until it is cancelled.
struct HangingTransport : sync::NetworkTransport {
    // Set on the worker and polled by the test on the GUI thread, hence atomic.
    std::atomic<bool> waiting{false};
    sync::HttpResponse send(const sync::HttpRequest &request) override
    {
        // Raised before the loop, so a test that sees it knows the job is already inside the
        // request.
        waiting = true;
        while (!isCancelled())
            QThread::msleep(5);
        // Reached once cancelled, so the base class ends the request the way it ends a cancelled
        // one.
        return sync::NetworkTransport::send(request);
    }
};

// Lists calendars through the transport, as a provider's adapter does.
struct NetworkAdapter : calendar::Adapter {
    explicit NetworkAdapter(std::shared_ptr<sync::HttpTransport> t) : transport(std::move(t)) {}
    std::shared_ptr<sync::HttpTransport> transport;
    calendar::Provider provider() const override { return calendar::Provider::google; }
    bool supportsIncrementalSync() const override { return false; }
    std::vector<calendar::CalendarInfo> calendars() override
    {
        // The request is empty and its answer dropped: what matters is that the job blocks or
        // fails inside the transport.
        transport->send(sync::HttpRequest{});
        return {};
    }
    calendar::EventPage events(const QString &, const calendar::TimeWindow &, const std::optional<QString> &,
                               const std::optional<QString> &) override
    {
        return {};
    }
};

// The default length is one hour in milliseconds. The length is added unchecked, so a test can
// also ask for a one-minute event.
payload::LocalEvent timedDraft(const QString &title, qint64 start, qint64 length = 3600000)
{
    payload::LocalEvent draft;
    draft.title = title;
    draft.startAt = start;
    draft.endAt = start + length;
    draft.timeZone = berlin;
    return draft;
}

// The second date is the first day no longer covered: one day on 2025-06-15 takes 2025-06-15 and
// 2025-06-16.
payload::LocalEvent dayDraft(const QString &title, const QString &first, const QString &next)
{
    payload::LocalEvent draft;
    draft.title = title;
    draft.allDay = true;
    draft.startDate = first;
    draft.endDate = next;
    return draft;
}

} // namespace

// Every test gets its own library file and service from init(), while the settings directory is
// shared by the whole run. The service starts without a library path, so its jobs run inline on
// the GUI thread; a test that wants the worker thread calls setLibraryPath().
class TestCalendarService : public QObject {
    Q_OBJECT

    QTemporaryDir m_settingsDir;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::Library> m_library;
    std::unique_ptr<CalendarService> m_service;
    QString m_path;

    // Not usable after a test has reset m_service, as two of the tests below do to watch the
    // destructor.
    CalendarService &service() { return *m_service; }

    // Writes the account straight to the library, without a sign-in or tokens, then has the
    // service load it. Tests set their spies after this call, so its signals aren't counted.
    void addConnection(calendar::Provider provider = calendar::Provider::google,
                       const QString &account = QStringLiteral("a@example.com"))
    {
        calendar::Connection c;
        c.provider = provider;
        c.account = account;
        c.id = calendar::connectionId(provider, account);
        m_library->saveCalendarConnection(c);
        service().refreshAll(false);
    }

    // Counts the operations recorded for one event, which shows whether a store call ran once or
    // twice.
    qint64 operations(const QString &eventId)
    {
        return store::queryValue(m_library->database(),
                                 QStringLiteral("SELECT count(*) FROM operations WHERE entity_id = ?"), {eventId})
            .toLongLong();
    }

private slots:
    // Done once, before a test makes a QSettings object. The fixed default locale keeps text
    // formatted with it from varying by machine.
    void initTestCase()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // The credential backend and the settings are in place before the service exists, so it can't
    // pick up real ones.
    void init()
    {
        storage::setCredentialBackend(std::make_shared<storage::MemoryCredentialBackend>());
        // The settings directory outlives the single test, so client ids saved by an earlier test
        // have to be wiped here.
        QSettings().clear();
        m_dir = std::make_unique<QTemporaryDir>();
        m_path = m_dir->filePath(QStringLiteral("velmora.sqlite3"));
        // Time stands still: two changes made in one test carry the same clock time.
        const auto clock = [] { return noon; };
        m_library = store::Library::open(m_path, clock);
        m_service = std::make_unique<CalendarService>(m_library.get(), QString());
        // The clock and the zone are set before a test calls refreshAll, so the loaded window is
        // counted from noon in Berlin.
        m_service->setClock(clock);
        m_service->setTimeZone(tasks::timeZone(berlin));
    }

    // The service goes before the library it points to, and the library before the directory, so
    // that the file is closed when it is deleted. Resetting is harmless for a test that already
    // destroyed its service.
    void cleanup()
    {
        m_service.reset();
        m_library.reset();
        m_dir.reset();
        storage::setCredentialBackend(nullptr);
    }

    // ---- where jobs run ----

    void withoutAPathRefreshRunsInline()
    {
        AdapterProbe probe;
        service().setAdapterHook(probe.hook());
        addConnection();
        QSignalSpy posted(&service(), &CalendarService::refreshingChanged);
        // Gives the test's thread a name the probe can record, so that it can be told from a
        // worker.
        QThread::currentThread()->setObjectName(QStringLiteral("gui"));
        service().refreshAll(true);
        QVERIFY(!service().hasWorkerThread());
        // One entry also shows that one connection asks for one adapter.
        QCOMPARE(probe.threads, QStringList{QStringLiteral("gui")});
        QCOMPARE(posted.count(), 2); // posted and finished, before refreshAll returned
        QVERIFY(!service().refreshing());
        QCOMPARE(service().calendars().size(), 1);
        QVERIFY(service().refreshTimerActive());
    }

    void withAPathRefreshRunsOnTheCalendarThread()
    {
        AdapterProbe probe;
        service().setAdapterHook(probe.hook());
        addConnection();
        // From here on jobs go to a worker that opens the file by itself; the connection made
        // above was loaded without it.
        service().setLibraryPath(m_path);
        QSignalSpy changed(&service(), &CalendarService::changed);
        service().refreshAll(true);
        QVERIFY(service().hasWorkerThread());
        // Holds even if the worker is quick, because the end of the job is reported through the
        // event loop, which doesn't run until the wait below.
        QVERIFY(service().refreshing());
        QTRY_VERIFY(!service().refreshing());
        QCOMPARE(probe.threads, QStringList{QStringLiteral("Velmora calendar")});
        QVERIFY(changed.count() >= 2);
        // What the worker wrote through its own connection is what the GUI side reads.
        QCOMPARE(service().calendars().size(), 1);
    }

    // With no account, refreshAll(true) starts the timer but posts no job; a tick of the timer
    // posts one all the same.
    void timerTicksPostEvenWithoutConnections()
    {
        service().setLibraryPath(m_path);
        QSignalSpy posted(&service(), &CalendarService::refreshingChanged);
        service().refreshAll(true);
        QCOMPARE(posted.count(), 0);
        QVERIFY(service().refreshTimerActive());
        // Finds the timer as a child of the service. A second QTimer child would make this lookup
        // ambiguous.
        QTimer *timer = service().findChild<QTimer *>();
        QVERIFY(timer);
        // Fifteen minutes in milliseconds.
        QCOMPARE(timer->interval(), 900000);
        // Changing the interval of a running timer restarts it, so the first tick is due in 5 ms
        // instead of a quarter of an hour.
        timer->setInterval(5);
        QTRY_VERIFY(posted.count() >= 1);
        // Stops the ticks first; at 5 ms apart they would keep posting jobs while the next line
        // waits for refreshing to end.
        service().shutdown();
        QTRY_VERIFY(!service().refreshing());
    }

    // The High-Risk set-up shuts the service down and, when the user cancels it, refreshes again.
    void aRefreshAfterShutdownStartsAgain()
    {
        AdapterProbe probe;
        service().setAdapterHook(probe.hook());
        // The test keeps its own reference so that it can read the cancelled state at the end. The
        // probe's adapter sends nothing, so this transport isn't used for requests.
        const auto network = std::make_shared<sync::NetworkTransport>();
        service().setTransport(network);
        addConnection();
        service().setLibraryPath(m_path);
        service().refreshAll(true);
        // Lets the first job finish, so that the shutdown has nothing to cancel and the count of
        // one is certain.
        QTRY_VERIFY(!service().refreshing());
        QCOMPARE(probe.threads.size(), 1);
        service().shutdown();
        QVERIFY(!service().refreshTimerActive());
        service().refreshAll(true);
        QVERIFY(service().refreshTimerActive());
        QTRY_VERIFY(!service().refreshing());
        // The second entry proves that a job really ran after the restart, beyond the timer being
        // active.
        QCOMPARE(probe.threads.size(), 2);
        // The network isn't left refusing every request as cancelled.
        QVERIFY(!network->isCancelled());
    }

    void destroyingTheServiceCancelsAJobWaitingOnTheNetwork()
    {
        // Shared with the test, which still asks it about the cancel after the service is gone.
        const auto transport = std::make_shared<HangingTransport>();
        service().setTransport(transport);
        service().setAdapterHook([transport](const calendar::Connection &) { return std::make_shared<NetworkAdapter>(transport); });
        addConnection();
        service().setLibraryPath(m_path);
        service().refreshAll(true);
        // The service is destroyed once the job sits inside the request. Any earlier, the job
        // might be dropped before it starts, and the wait would go untested.
        QTRY_VERIFY(transport->waiting);
        QElapsedTimer clock;
        clock.start();
        // The transport returns from its wait on a cancel alone, so a destructor that joined the
        // worker without cancelling would hang here.
        m_service.reset();
        QVERIFY2(clock.elapsed() < 10000, "the worker kept waiting after shutdown");
        QVERIFY(transport->isCancelled());
    }

    // Counted from 2025-06-15, the edges are 2025-05-16 and 2025-09-14. Both still count as
    // loaded, and one day beyond either posts a job, provided there is an account to fetch from.
    void ensureRangeOutsideTheLoadedWindowOnly_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("withConnection");
        QTest::addColumn<bool>("posts");
        QTest::newRow("today") << 0 << true << false;
        QTest::newRow("30 days back") << -30 << true << false;
        QTest::newRow("91 days ahead") << 91 << true << false;
        QTest::newRow("31 days back") << -31 << true << true;
        QTest::newRow("92 days ahead") << 92 << true << true;
        QTest::newRow("92 days ahead, no account") << 92 << false << false;
    }

    void ensureRangeOutsideTheLoadedWindowOnly()
    {
        QFETCH(int, offset);
        QFETCH(bool, withConnection);
        QFETCH(bool, posts);
        // Both branches load the service's state, so the rows differ in the account alone.
        if (withConnection)
            addConnection();
        else
            service().refreshAll(false);
        QSignalSpy posted(&service(), &CalendarService::refreshingChanged);
        service().ensureRange(tasks::addDays(today, offset));
        // An inline job signals twice, at its start and its end, so the test asks whether there
        // was a signal and not how many.
        QCOMPARE(posted.count() > 0, posts);
    }

    void nothingIsPostedAfterShutdown()
    {
        addConnection();
        service().setLibraryPath(m_path);
        service().refreshAll(false);
        service().shutdown();
        // The second call checks that shutting down twice does no harm.
        service().shutdown();
        QSignalSpy posted(&service(), &CalendarService::refreshingChanged);
        // The connections can still be read after shutdown; it is the posting of jobs that has
        // ended.
        const calendar::Connection c = service().connections().first();
        service().refresh(c.id);
        // 200 days back lies far outside the loaded window, so a running service would post a job
        // for it.
        service().ensureRange(tasks::addDays(today, -200));
        service().setCalendarShown(calendar::CalendarInfo(c.id, QStringLiteral("cal"), QStringLiteral("W"), std::nullopt), true);
        // With false, a refresh after shutdown starts nothing again. The restart in
        // aRefreshAfterShutdownStartsAgain comes from passing true.
        service().refreshAll(false);
        QCOMPARE(posted.count(), 0);
        QVERIFY(!service().refreshing());
        QVERIFY(!service().refreshTimerActive());
    }

    // Local-event edits on the GUI connection while a worker job writes through its own.
    void guiEditsAndWorkerWritesBothLand()
    {
        AdapterProbe probe;
        service().setAdapterHook(probe.hook());
        addConnection();
        service().setLibraryPath(m_path);
        service().refreshAll(false);
        for (int round = 0; round < 5; ++round) {
            // The loop doesn't wait for the job, so the edit below may meet the worker in the
            // middle of its writes.
            service().refresh(service().connections().first().id);
            QString error;
            // The starts run from 12:00 to 16:00 in Berlin, so the five events stay within today.
            QVERIFY2(service().createLocalEvent(timedDraft(QStringLiteral("Mine %1").arg(round), noon + round * 3600000),
                                                QString(), &error),
                     qPrintable(error));
        }
        QTRY_VERIFY(!service().refreshing());
        // Each of the five requests ran its own job; none was merged with another or dropped.
        QCOMPARE(probe.calls, 5);
        const std::optional<QList<calendar::Event>> events = service().eventsOn(today);
        QVERIFY(events);
        int mine = 0;
        for (const calendar::Event &e : *events)
            mine += e.title.startsWith(QLatin1String("Mine")) ? 1 : 0;
        QCOMPARE(mine, 5);
        // Looked up by key, since the fetched event lies near the start of the window and not on
        // today.
        QVERIFY(m_library->fetchedEvent(calendar::eventKey(service().connections().first().id, QStringLiteral("cal"),
                                                           QStringLiteral("fetched"))));
    }

    // ---- queries ----

    void eventsOfADayInOrder()
    {
        const tasks::LocalDate day = today;
        // Midnight in Berlin, which is 22:00 UTC of the day before.
        const qint64 midnight = tasks::localTimeToMs(day, 0, 0, tasks::timeZone(berlin));
        // The small letter is stored first, so the expected order can't come from the order of
        // creation.
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("b"), midnight + 9 * 3600000), QString()));
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("B"), midnight + 9 * 3600000), QString()));
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("Early"), midnight), QString()));
        QVERIFY(service().createLocalEvent(dayDraft(QStringLiteral("Holiday"), day.toString(), tasks::addDays(day, 1).toString()), QString()));
        // Starts exactly where the day ends and so isn't part of it.
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("Tomorrow"), midnight + 24 * 3600000), QString()));
        // Runs from 23:00 to midnight. Its end touches the start of the day, which isn't enough to
        // be listed.
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("Yesterday"), midnight - 3600000), QString()));
        const std::optional<QList<calendar::Event>> events = service().eventsOn(day);
        QVERIFY(events);
        QStringList titles;
        for (const calendar::Event &e : *events)
            titles.append(e.title);
        // All-day events lead, the rest go by start, and equal starts go by title with the capital
        // letter first.
        QCOMPARE(titles, (QStringList{"Holiday", "Early", "B", "b"}));
    }

    // A day is midnight to midnight in the service's zone, and the loaded window runs from 30 days
    // back to 91 ahead, as zoneinfo counts them across clock changes.
    void dayBoundsMatchZoneinfo_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("day");
        // The clock goes forward, so the day has 23 hours; adding 24 to its midnight would
        // overshoot the next one.
        QTest::newRow("Berlin spring") << "Europe/Berlin" << "2025-03-30";
        // The clock goes back, and the day has 25 hours.
        QTest::newRow("Berlin autumn") << "Europe/Berlin" << "2025-10-26";
        QTest::newRow("New York spring") << "America/New_York" << "2025-03-09";
        // At the end of this day the clock returns to 23:00, so its last hour comes twice and
        // belongs to the day both times.
        QTest::newRow("Santiago back at midnight") << "America/Santiago" << "2025-04-05";
        // The following midnight doesn't exist: the clock jumps from the end of this day to 01:00.
        QTest::newRow("Santiago skips midnight") << "America/Santiago" << "2025-09-06";
        // The day itself begins at 01:00, so its start can't be found by asking for 00:00 as it
        // stands.
        QTest::newRow("Santiago skipped day") << "America/Santiago" << "2025-09-07";
        // The shift is 30 minutes, which breaks arithmetic in whole hours.
        QTest::newRow("Lord Howe half hour") << "Australia/Lord_Howe" << "2025-04-06";
    }

    void dayBoundsMatchZoneinfo()
    {
        QFETCH(QString, zone);
        QFETCH(QString, day);
        const tasks::LocalDate d = *tasks::parseLocalDate(day);
        // In order: the start of the day, the start of the next, and the two ends of the loaded
        // window.
        const QList<qint64> m = askMidnights(zone, {d, tasks::addDays(d, 1), tasks::addDays(d, -30), tasks::addDays(d, 91)});
        QCOMPARE(m.size(), 4);
        service().setTimeZone(tasks::timeZone(zone));
        const qint64 minute = 60000;
        // One-minute events on both sides of each bound. "before" ends on the first midnight and
        // "after" starts on the second, so an error of a minute in either bound changes the titles
        // found.
        for (const auto &[title, start] : {std::pair{QStringLiteral("before"), m[0] - minute},
                                           std::pair{QStringLiteral("first"), m[0]},
                                           std::pair{QStringLiteral("last"), m[1] - minute},
                                           std::pair{QStringLiteral("after"), m[1]}})
            QVERIFY(service().createLocalEvent(timedDraft(title, start, minute), QString()));
        const std::optional<QList<calendar::Event>> events = service().eventsOn(d);
        QVERIFY(events);
        QStringList titles;
        for (const calendar::Event &e : *events)
            titles.append(e.title);
        QCOMPARE(titles, (QStringList{"first", "last"}));

        // Twelve hours after midnight is inside the day whatever its clock change, so the window
        // must be counted from the day and not from the hour.
        const auto [windowStart, windowEnd] = calendar::syncWindow(m[0] + 12 * 3600000, tasks::timeZone(zone));
        QCOMPARE(windowStart, m[2]);
        QCOMPARE(windowEnd, m[3]);
    }

    void blankSearchIsTheComingDays()
    {
        const qint64 midnight = tasks::localTimeToMs(today, 0, 0, tasks::timeZone(berlin));
        // Noon tomorrow, 2025-06-16.
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("Soon"), midnight + 36 * 3600000), QString()));
        // Twenty days ahead is too far for the blank search, yet a search by its title finds it.
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("Later"), midnight + 20 * 86400000LL), QString()));
        QVERIFY(service().createLocalEvent(timedDraft(QStringLiteral("Long ago"), midnight - 3 * 86400000LL), QString()));
        const auto titles = [](const QList<calendar::Event> &events) {
            QStringList out;
            for (const calendar::Event &e : events)
                out.append(e.title);
            return out;
        };
        QCOMPARE(titles(service().searchEvents(QStringLiteral("   "))), QStringList{"Soon"});
        QCOMPARE(titles(service().searchEvents(QString())), QStringList{"Soon"});
        // Spaces around the words and the case of letters don't matter.
        QCOMPARE(titles(service().searchEvents(QStringLiteral("  later "))), QStringList{"Later"});
    }

    // ---- local events with undo ----

    void creatingPushesOneCommandAndUndoKeepsTheId()
    {
        const std::optional<calendar::Event> made = service().createLocalEvent(timedDraft(QStringLiteral("Review"), noon), QString());
        QVERIFY(made);
        // QUndoStack runs a command's redo() when it is pushed, though the event is already stored
        // by then; the command has to let that first call pass.
        QCOMPARE(service().undoStack()->count(), 1);
        QCOMPARE(service().undoStack()->undoText(), QStringLiteral("New Event"));
        QCOMPARE(operations(made->providerEventId), 1); // the push didn't run the store call again
        service().undoStack()->undo();
        // Undoing marks the event as deleted and leaves its row, which is what lets redo bring
        // back the same id.
        QVERIFY(m_library->localEvent(made->providerEventId)->deletedAt);
        service().undoStack()->redo();
        const std::optional<payload::LocalEvent> back = m_library->localEvent(made->providerEventId);
        QVERIFY(back);
        QVERIFY(!back->deletedAt);
        // The same key as at creation, so whatever refers to the event by key finds it again.
        QCOMPARE(service().eventsOn(today)->first().key, made->key);
    }

    // The number picks the fault in the switch of the test below; the two have to change together.
    void refusedDraftsGiveTheirSentence_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty title") << 0 << "Enter a title.";
        QTest::newRow("long title") << 1 << "The title is too long (at most 500 characters).";
        QTest::newRow("long location") << 2 << "The location is too long (at most 1,000 characters).";
        QTest::newRow("long details") << 3 << "The description is too long (at most 20,000 characters).";
        QTest::newRow("all day backwards") << 4 << "The last day can't be before the first.";
        QTest::newRow("timed backwards") << 5 << "The event must end after it starts.";
    }

    void refusedDraftsGiveTheirSentence()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // Each case spoils one thing in a valid draft, so the sentence can come from that fault
        // alone. Case 4 puts a whole all-day draft in its place.
        payload::LocalEvent draft = timedDraft(QStringLiteral("Review"), noon);
        switch (kind) {
        // A title of spaces counts as empty.
        case 0: draft.title = QStringLiteral("   "); break;
        // One character over the limit, as with 1001 and 20001 below.
        case 1: draft.title = QString(501, u'x'); break;
        case 2: draft.location = QString(1001, u'x'); break;
        case 3: draft.details = QString(20001, u'x'); break;
        case 4: draft = dayDraft(QStringLiteral("Trip"), QStringLiteral("2025-06-10"), QStringLiteral("2025-06-08")); break;
        case 5: draft.endAt = draft.startAt - 60000; break;
        }
        QString error;
        QVERIFY(!service().createLocalEvent(draft, QString(), &error));
        QCOMPARE(error, text);
        // A refused draft leaves nothing to undo.
        QCOMPARE(service().undoStack()->count(), 0);
    }

    // An edit hands in the event as its editor opened it, and the service compares that with what
    // is stored. The clock stands still here, so clock time alone couldn't tell the two versions
    // apart.
    void staleEditsAreRefused()
    {
        const calendar::Event made = *service().createLocalEvent(timedDraft(QStringLiteral("Review"), noon), QString());
        QVERIFY(service().updateLocalEvent(made, timedDraft(QStringLiteral("First edit"), noon)));
        QCOMPARE(service().undoStack()->count(), 2);
        QString error;
        // Passes the event as first created, which the edit above has made out of date.
        QVERIFY(!service().updateLocalEvent(made, timedDraft(QStringLiteral("From an old window"), noon), &error));
        QCOMPARE(error, QStringLiteral("This event changed since you opened it. Close and open it again."));
        QCOMPARE(service().undoStack()->count(), 2);
        QCOMPARE(m_library->localEvent(made.providerEventId)->title, QStringLiteral("First edit"));
    }

    void undoAndRedoOfAnEdit()
    {
        const calendar::Event made = *service().createLocalEvent(timedDraft(QStringLiteral("Review"), noon), QString());
        const calendar::Event edited = *service().updateLocalEvent(made, timedDraft(QStringLiteral("Edited"), noon + 3600000));
        QCOMPARE(service().undoStack()->undoText(), QStringLiteral("Edit Event"));
        service().undoStack()->undo();
        QCOMPARE(m_library->localEvent(made.providerEventId)->title, QStringLiteral("Review"));
        QCOMPARE(m_library->localEvent(made.providerEventId)->startAt, noon);
        service().undoStack()->redo();
        QCOMPARE(m_library->localEvent(made.providerEventId)->title, QStringLiteral("Edited"));
        // A second round, because the first undo and redo changed the stored event themselves. The
        // command must accept its own last write as the expected state and not take it for a
        // change from elsewhere.
        service().undoStack()->undo();
        service().undoStack()->redo();
        QCOMPARE(m_library->localEvent(edited.providerEventId)->title, QStringLiteral("Edited"));
        // Both commands, the creation and the edit, are applied at the end.
        QCOMPARE(service().undoStack()->index(), 2);
    }

    // An edit, then a change from elsewhere, then Ctrl+Z: the undo is refused, the other change
    // stays, and the edit leaves the stack.
    void undoNeverOverwritesAChangeFromElsewhere()
    {
        const calendar::Event made = *service().createLocalEvent(timedDraft(QStringLiteral("Review"), noon), QString());
        QVERIFY(service().updateLocalEvent(made, timedDraft(QStringLiteral("Mine"), noon)));
        // Goes past the service, so the stack gets no command and doesn't learn of the change.
        m_library->updateLocalEvent(made.providerEventId, timedDraft(QStringLiteral("Theirs"), noon), std::nullopt, QString());

        QWidget window;
        QAction undo(&window);
        undo.setShortcut(QKeySequence::Undo);
        window.addAction(&undo);
        connect(&undo, &QAction::triggered, service().undoStack(), &QUndoStack::undo);
        window.show();
        window.activateWindow();
        // A shortcut fires in an active window, so the key press has to wait for that.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The refusal says why, in words.
        service().setDialogParent(&window);
        QString shown;
        // Queued before the key press because the message box blocks it. The box's own event loop
        // runs this function, which reads the text and closes the box; without it the test would
        // stand still.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            shown = box->text();
            box->accept();
        });
        QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(shown, QStringLiteral("Couldn't change the event: it was changed elsewhere since"));

        QCOMPARE(m_library->localEvent(made.providerEventId)->title, QStringLiteral("Theirs"));
        QCOMPARE(service().undoStack()->count(), 1);
        QCOMPARE(service().undoStack()->undoText(), QStringLiteral("New Event"));
    }

    void deleteIsForLocalEventsOnly()
    {
        // Made by hand and not stored: its connection id belongs to a Google account, and that
        // must be refused without a command on the stack.
        calendar::Event google;
        google.connectionId = calendar::connectionId(calendar::Provider::google, QStringLiteral("a@example.com"));
        google.calendarId = QStringLiteral("velmora");
        google.providerEventId = QStringLiteral("x");
        QVERIFY(!service().deleteLocalEvent(google));
        QCOMPARE(service().undoStack()->count(), 0);

        const calendar::Event made = *service().createLocalEvent(timedDraft(QStringLiteral("Review"), noon), QString());
        QVERIFY(service().deleteLocalEvent(made));
        QCOMPARE(service().undoStack()->undoText(), QStringLiteral("Delete Event"));
        QVERIFY(m_library->localEvent(made.providerEventId)->deletedAt);
        // Undoing a deletion clears the mark on the same row.
        service().undoStack()->undo();
        QVERIFY(!m_library->localEvent(made.providerEventId)->deletedAt);
    }

    // ---- accounts ----

    void signInWithoutAPathFinishesBeforeReturning_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("text");
        QTest::newRow("client id set") << true << "";
        QTest::newRow("no client") << false << "Enter a client ID for Microsoft Outlook first.";
    }

    void signInWithoutAPathFinishesBeforeReturning()
    {
        QFETCH(bool, configured);
        QFETCH(QString, text);
        // The spaces around the id are there on purpose; the sign-in below must receive it
        // trimmed.
        if (configured)
            CalendarService::saveClientSettings(calendar::Provider::microsoft, QStringLiteral("  client-1 "), std::nullopt);
        std::optional<storage::OAuthConfig> usedConfig;
        // Takes the place of the browser flow. It may refer to the test's locals, since without a
        // path it runs inside connectAccount.
        service().setSignInFunction([&](const storage::OAuthConfig &config, sync::HttpTransport &) {
            usedConfig = config;
            storage::OAuthTokens tokens;
            tokens.accessToken = QStringLiteral("access");
            tokens.account = QStringLiteral("Me@Example.com");
            return tokens;
        });
        service().refreshAll(false);
        std::optional<QString> result;
        service().connectAccount(calendar::Provider::microsoft, [&](const QString &t) { result = t; });
        // Checked without an event loop in between, so the answer must have come before
        // connectAccount returned.
        QVERIFY(result);
        QCOMPARE(*result, text);
        QVERIFY(!service().signingIn());
        // The refused sign-in leaves no account behind.
        QCOMPARE(service().connections().size(), configured ? 1 : 0);
        if (configured) {
            QCOMPARE(usedConfig->clientId, QStringLiteral("client-1"));
            QCOMPARE(service().connections().first().account, QStringLiteral("Me@Example.com"));
        }
    }

    void aCancelDoesNotReachALaterSignIn()
    {
        CalendarService::saveClientSettings(calendar::Provider::microsoft, QStringLiteral("client-1"), std::nullopt);
        service().refreshAll(false);
        // There is no sign-in to cancel yet, and the request must not linger until one starts.
        service().cancelSignIn();
        // The browser stands in for the user, who gives up once the sign-in page is open.
        QUrl opened;
        // No sign-in function is set, so the real flow runs as far as opening the page. The cancel
        // then comes from inside that call, on the same thread.
        service().setUrlOpener([&](const QString &url) {
            opened = QUrl(url);
            service().cancelSignIn();
        });
        QString result;
        service().connectAccount(calendar::Provider::microsoft, [&](const QString &t) { result = t; });
        // The earlier cancel didn't end this sign-in before it reached the browser.
        QCOMPARE(opened.host(), QStringLiteral("login.microsoftonline.com"));
        QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("client_id")), QStringLiteral("client-1"));
        QCOMPARE(result, QStringLiteral("Sign-in was cancelled."));
        QVERIFY(!service().signingIn());
    }

    void signInOnItsOwnThreadWithAPath()
    {
        CalendarService::saveClientSettings(calendar::Provider::microsoft, QStringLiteral("client-1"), std::nullopt);
        QString thread;
        // Writes a local of the test from another thread. The test reads it after the result has
        // arrived, when the function is done.
        service().setSignInFunction([&](const storage::OAuthConfig &, sync::HttpTransport &) -> storage::OAuthTokens {
            thread = QThread::currentThread()->objectName();
            // The user is shown a sentence chosen by the kind of error; the text "late" must not
            // appear in it.
            throw storage::OAuthError(storage::OAuthError::timedOut, "late");
        });
        service().setLibraryPath(m_path);
        service().refreshAll(false);
        std::optional<QString> result;
        service().connectAccount(calendar::Provider::microsoft, [&](const QString &t) { result = t; });
        // Still true here, as the result is delivered through the event loop, which first runs in
        // the wait below.
        QVERIFY(service().signingIn());
        QTRY_VERIFY(result);
        QCOMPARE(*result, QStringLiteral("The sign-in wasn't finished in time. Try again when you're ready."));
        QCOMPARE(thread, QStringLiteral("Velmora calendar sign-in"));
        QVERIFY(!service().signingIn());
    }

    void nothingComesBackAfterShutdown()
    {
        CalendarService::saveClientSettings(calendar::Provider::microsoft, QStringLiteral("client-1"), std::nullopt);
        service().refreshAll(false);
        service().shutdown();
        // After shutdown the callback isn't called at all, not even with an error, so a caller
        // can't count on an answer.
        bool called = false;
        service().connectAccount(calendar::Provider::microsoft, [&](const QString &) { called = true; });
        QVERIFY(!called);
        QVERIFY(!service().signingIn());
    }

    // The provider travels as an int and is cast back in the test. Without a library path no
    // revocation is sent, even for Google.
    void disconnectRevokesOnlyGoogleGrantsOffTheGuiThread_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<bool>("withPath");
        QTest::addColumn<int>("revocations");
        QTest::newRow("google") << int(calendar::Provider::google) << true << 1;
        QTest::newRow("google without a path") << int(calendar::Provider::google) << false << 0;
        QTest::newRow("microsoft") << int(calendar::Provider::microsoft) << true << 0;
    }

    void disconnectRevokesOnlyGoogleGrantsOffTheGuiThread()
    {
        QFETCH(int, provider);
        QFETCH(bool, withPath);
        QFETCH(int, revocations);
        const auto transport = std::make_shared<CountingTransport>();
        const auto vault = std::make_shared<storage::MemoryVault>();
        service().setTransport(transport);
        service().setTokenVault(vault);
        addConnection(calendar::Provider(provider));
        const calendar::Connection c = service().connections().first();
        storage::OAuthTokens tokens;
        tokens.accessToken = QStringLiteral("access");
        tokens.refreshToken = QStringLiteral("refresh");
        // The tokens are filed under the connection's id, so the account has to exist first.
        vault->store(c.id, tokens);
        if (withPath)
            service().setLibraryPath(m_path);
        service().disconnect(c, true);
        // The account and its tokens are gone at once, although the transport fails each request
        // as offline: disconnecting doesn't depend on the revocation.
        QVERIFY(service().connections().isEmpty());
        QVERIFY(!vault->load(c.id));
        m_service.reset(); // waits for the revocation thread
        QCOMPARE(transport->count(), revocations);
        // The list is read without the lock because the sending thread has ended. It is the
        // refresh token that gets revoked, not the access token.
        if (revocations)
            QCOMPARE(transport->sent.first().body, QByteArrayLiteral("token=refresh"));
    }

    // A secret of nullopt means that the caller leaves the stored one alone, which is why "old"
    // survives in the second row.
    void clientSettings_data()
    {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<std::optional<QString>>("secret");
        QTest::addColumn<QString>("storedId");
        QTest::addColumn<std::optional<QString>>("storedSecret");
        using S = std::optional<QString>;
        const int google = int(calendar::Provider::google);
        const int microsoft = int(calendar::Provider::microsoft);
        QTest::newRow("google with secret") << google << " id " << S("s3cret") << "id" << S("s3cret");
        QTest::newRow("google keeps the secret") << google << "id" << S() << "id" << S("old");
        QTest::newRow("google blank") << google << "   " << S("") << "" << S();
        QTest::newRow("microsoft ignores secrets") << microsoft << "m" << S("") << "m" << S("old");
    }

    void clientSettings()
    {
        QFETCH(int, provider);
        QFETCH(QString, clientId);
        QFETCH(std::optional<QString>, secret);
        QFETCH(QString, storedId);
        QFETCH(std::optional<QString>, storedSecret);
        const calendar::Provider p = calendar::Provider(provider);
        // Known values for the secret and the id come first, so that a kept value can be told from
        // an overwritten one.
        storage::writeCredential(CalendarService::googleClientSecretTarget(), "old");
        CalendarService::saveClientSettings(p, QStringLiteral("before"), std::nullopt);
        CalendarService::saveClientSettings(p, clientId, secret);
        QCOMPARE(CalendarService::clientIdSetting(p), storedId);
        const std::optional<QByteArray> kept = storage::readCredential(CalendarService::googleClientSecretTarget());
        QCOMPARE(kept ? std::optional<QString>(QString::fromUtf8(*kept)) : std::nullopt, storedSecret);
        const std::optional<storage::OAuthConfig> config = CalendarService::oauthConfig(p);
        // With no id stored, a configuration can still come from a client built into the program,
        // so the expectation depends on the build.
        QCOMPARE(config.has_value(), !storedId.isEmpty() || CalendarService::hasBuiltInClient(p));
        QCOMPARE(CalendarService::isProviderAvailable(p), config.has_value());
        // The contents are compared for a stored id alone; a built-in client's values aren't known
        // to the test.
        if (config && !storedId.isEmpty()) {
            QCOMPARE(config->clientId, storedId);
            // The secret belongs to Google's configuration. Microsoft's must carry none, even
            // while a Google secret is stored.
            if (p == calendar::Provider::google)
                QCOMPARE(config->clientSecret, storedSecret);
            else
                QVERIFY(!config->clientSecret);
        }
    }
};

// The moc include below is needed because the Q_OBJECT class is declared in this source file and
// not in a header.
VELM_TEST_MAIN(TestCalendarService)

#include "tst_calendarservice.moc"

} // namespace tst_calendarservice
