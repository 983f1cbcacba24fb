/*
 * Joins the interface to calendar data: it refreshes provider accounts in the background, answers
 * agenda, search and event-card queries from the library, and keeps local event changes undoable.
 * Background work enters through post(), which counts the job and queues it to
 * CalendarWorker::run(); that queues finishJob() back to the service's thread, where connections
 * are reloaded and changed() is emitted. The worker and a threaded sign-in open their own Library
 * on the same path, while m_library and m_guiSync stay with the service. With an empty library
 * path, jobs and sign-ins run inline on the service's own library. refreshAll() creates the
 * worker, and shutdown() cancels work before the destructor waits for the threads.
 */
#include "calendar/service/calendarservice.h"

#include "calendar/datetexts.h"
#include "calendar/localevents.h"
#include "calendar/meetinglink.h"
#include "calendar/meetingnotes.h"
#include "calendar/service/widgets/pickers.h"
#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/zones.h"
#include "storage/builtinclients.h"
#include "storage/loopback.h"
#include "store/calendar/calendartables.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QAction>
#include <QCursor>
#include <QDialog>
#include <QTextCursor>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>
#include <algorithm>

namespace velm::app {

namespace {

// 900000 ms is 15 minutes between timed refreshes, and 600000 ms gives the user 10 minutes to
// finish a sign-in in the browser.
constexpr int refreshIntervalMs = 900000;
constexpr int signInTimeLimitMs = 600000;
constexpr int searchLimit = 50;
const QString serviceName = QStringLiteral("com.velmora.calendar");
const QString couldNotSave = QStringLiteral("Couldn't save the event. Your changes are still here; try again.");

QString settingKey(calendar::Provider provider)
{
    return provider == calendar::Provider::google ? calendar::kGoogleClientIdSetting
                                                  : calendar::kMicrosoftClientIdSetting;
}

} // namespace

// ---- worker ----

CalendarWorker::CalendarWorker(const QString &libraryPath, std::function<qint64()> clock, CalendarService *service)
    : m_libraryPath(libraryPath), m_clock(std::move(clock)), m_service(service)
{
}

// The service runs release() on the worker thread before deleting the worker, so by now the sync
// and its library have already been destroyed on the thread that used them.
CalendarWorker::~CalendarWorker() = default;

// Opens the library on first use, so it happens on the worker's thread, and keeps it for later
// jobs. Returns null when opening fails; nothing is stored then, and run() skips the job.
calendar::CalendarSync *CalendarWorker::sync()
{
    if (m_sync)
        return m_sync.get();
    try {
        // The new library goes into a local first, so a throw from open() leaves both members as
        // they were.
        std::unique_ptr<store::Library> library = store::Library::open(m_libraryPath, m_clock);
        // The sync holds a plain pointer to the library, so it has to go before m_library is
        // replaced.
        m_sync.reset();
        m_library = std::move(library);
        m_sync = std::make_unique<calendar::CalendarSync>(m_library.get());
    } catch (const std::exception &) {
        return nullptr; // the next job tries again
    }
    return m_sync.get();
}

// Runs one job on the worker thread. Settings and connections are taken afresh each time, because
// the service or a sign-in thread may have changed them through another Library since the last
// job.
void CalendarWorker::run(const std::function<void(calendar::CalendarSync &)> &job)
{
    try {
        if (calendar::CalendarSync *s = sync()) {
            m_service->configure(*s);
            s->reloadConnections();
            job(*s);
        }
    } catch (...) {
        // A refresh records its own failures on the connection.
    }
    // This is reached after a failed open or a throwing job too. post() has already counted the
    // job, so without this call m_jobCount would never come down again. The call is queued because
    // finishJob() belongs to the service's thread.
    CalendarService *service = m_service;
    QMetaObject::invokeMethod(service, [service] { service->finishJob(); }, Qt::QueuedConnection);
}

// The sync points into the library, so it is destroyed first. The service's destructor calls this
// through the worker's event loop, after the jobs already queued there.
void CalendarWorker::release()
{
    m_sync.reset();
    m_library.reset();
}

// ---- commands ----

LocalEventCommand::LocalEventCommand(const QString &text, std::function<bool()> undo, std::function<bool()> redo,
                                     bool dropWhenRefused)
    : QUndoCommand(text), m_undo(std::move(undo)), m_redo(std::move(redo)), m_dropWhenRefused(dropWhenRefused)
{
}

// A refused undo can mark the command obsolete, which makes QUndoStack delete it instead of
// offering it again. Edits ask for this, because once their expected revision is out of date,
// repeating the step would be refused again.
void LocalEventCommand::undo()
{
    if (!m_undo() && m_dropWhenRefused)
        setObsolete(true);
}

void LocalEventCommand::redo()
{
    // QUndoStack::push() calls redo() at once, but the service pushes a command after the change
    // has been made. The flag swallows that one call; without it a new event would be restored, or
    // an edit saved, a second time.
    if (m_skipNextRedo) {
        m_skipNextRedo = false;
        return;
    }
    if (!m_redo() && m_dropWhenRefused)
        setObsolete(true);
}

// ---- service ----

CalendarService::CalendarService(store::Library *library, const QString &libraryPath, QObject *parent)
    : QObject(parent),
      m_tokenVault(std::make_shared<storage::CredentialVault>(storage::credentialTarget(serviceName))),
      m_transport(std::make_shared<sync::NetworkTransport>()), m_zone(QTimeZone::systemTimeZone()),
      m_library(library), m_libraryPath(libraryPath),
      m_guiSync(std::make_unique<calendar::CalendarSync>(library)), m_tickets(std::make_shared<calendar::Tickets>()),
      m_timer(new QTimer(this)), m_undoStack(new QUndoStack(this))
{
    // Qt needs the type registered by name before an Event can travel as an argument of a queued
    // signal.
    qRegisterMetaType<calendar::Event>("velm::calendar::Event");
    // The lambda keeps its own reference to the flag, so a sign-in thread polls the same atomic
    // that cancelSignIn() and shutdown() set.
    const std::shared_ptr<std::atomic<bool>> cancelled = m_signInCancelled;
    m_signIn = [this, cancelled](const storage::OAuthConfig &config, sync::HttpTransport &transport) {
        // The browser opens on the GUI thread whatever thread signs in.
        const auto opener = [this](const QUrl &url) {
            // openUrl() parses strictly, so the address crosses threads fully encoded.
            const QString text = url.toString(QUrl::FullyEncoded);
            QMetaObject::invokeMethod(this, [this, text] { openUrl(text); }, Qt::QueuedConnection);
        };
        return storage::oauth::signIn(config, transport, opener, signInTimeLimitMs, cancelled.get());
    };
    m_timer->setInterval(refreshIntervalMs);
    // The timer isn't started here; refreshAll(true) starts it and shutdown() stops it.
    connect(m_timer, &QTimer::timeout, this, [this] { post([](calendar::CalendarSync &s) { s.refreshAll(false); }); });
}

// The order matters: cancel first so that the waits can end, then join the sign-in and revocation
// threads, which use this object or its transport, then empty and stop the worker.
CalendarService::~CalendarService()
{
    shutdown();
    // The finished handlers set up by track() are queued to this thread and can't run while wait()
    // blocks it, so the threads are deleted here. A null QPointer is a thread that its handler has
    // already disposed of.
    const QList<QPointer<QThread>> threads = m_threads;
    m_threads.clear();
    for (const QPointer<QThread> &thread : threads) {
        if (!thread)
            continue;
        thread->wait();
        delete thread.data();
    }
    if (m_worker) {
        CalendarWorker *worker = m_worker;
        // The blocking call returns once the worker has run its queued jobs and closed its library
        // on its own thread. Only then may the event loop quit; the worker object is deleted after
        // the thread has ended, when nothing can be running in it.
        QMetaObject::invokeMethod(worker, [worker] { worker->release(); }, Qt::BlockingQueuedConnection);
        m_workerThread.quit();
        m_workerThread.wait();
        delete m_worker;
        m_worker = nullptr;
    }
}

// Until a parent is set, showError() returns without showing anything, so failures stay silent.
void CalendarService::setDialogParent(QWidget *parent)
{
    m_dialogParent = parent;
}

// Set this before refreshAll(): the worker copies the path when it is created and keeps it. An
// empty path means no worker, and sign-ins that use m_library directly.
void CalendarService::setLibraryPath(const QString &path)
{
    m_libraryPath = path;
}

// The worker's library is opened with the clock known when the worker was created. A later change
// reaches the sync objects through configure(), but not that library.
void CalendarService::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

void CalendarService::setTimeZone(const QTimeZone &zone)
{
    m_zone = zone;
}

void CalendarService::setAdapterHook(std::function<std::shared_ptr<calendar::Adapter>(const calendar::Connection &)> hook)
{
    m_adapterHook = std::move(hook);
}

void CalendarService::setUrlOpener(std::function<void(const QString &)> opener)
{
    m_urlOpener = std::move(opener);
}

// shutdown() and refreshAll() cancel and revive the transport when it is a NetworkTransport;
// another kind gets neither call.
void CalendarService::setTransport(std::shared_ptr<sync::HttpTransport> transport)
{
    m_transport = std::move(transport);
}

void CalendarService::setTokenVault(std::shared_ptr<storage::TokenVault> vault)
{
    m_tokenVault = std::move(vault);
}

// The hook stands in for the picker dialog; returning nothing counts as closing it without a
// choice.
void CalendarService::setEventPickerHook(std::function<std::optional<calendar::Event>(QTextEdit *)> hook)
{
    m_eventPickerHook = std::move(hook);
}

// This replaces the function set in the constructor along with its browser opener, time limit and
// cancel flag, so the new function has to bring its own.
void CalendarService::setSignInFunction(SignInFunction function)
{
    m_signIn = std::move(function);
}

qint64 CalendarService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Gives a sync the service's current settings. It is applied to m_guiSync, to the worker's sync
// before each job and to the short-lived sync of a sign-in. Tickets and the cancel flag are shared
// pointers, so the three coordinate through the same objects, and shutdown() reaches them all
// through m_guiSync.
void CalendarService::configure(calendar::CalendarSync &sync) const
{
    sync.tokenVault = m_tokenVault;
    sync.transport = m_transport;
    sync.clock = m_clock;
    sync.zone = m_zone;
    sync.adapterFactory = m_adapterHook;
    sync.configurationLookup = &CalendarService::oauthConfig;
    sync.signInFunction = m_signIn;
    sync.tickets = m_tickets;
    sync.cancelFlag = m_guiSync->cancelFlag;
}

// Brings the service up to date with the library and creates the worker if there is a path and
// none exists yet. With start false it stops there; with start true it also starts the timer and
// posts a refresh, and revives a service that shutdown() had ended.
void CalendarService::refreshAll(bool start)
{
    if (start && m_ending) {
        // A High-Risk set-up shuts the service down before it starts and asks for this refresh when
        // it's cancelled: the calendars come back rather than staying silent until the next launch.
        // A job still running from before keeps its own cancelled flag.
        m_ending = false;
        m_guiSync->cancelFlag = std::make_shared<std::atomic<bool>>(false);
        if (auto *network = dynamic_cast<sync::NetworkTransport *>(m_transport.get()))
            network->clearCancel();
    }
    configure(*m_guiSync);
    m_lookups.clear();
    try {
        m_guiSync->reloadConnections();
    } catch (const std::exception &) {
    }
    if (!m_libraryPath.isEmpty() && !m_worker) {
        // The worker gets no QObject parent, since moveToThread() refuses an object that has one;
        // the destructor deletes it instead. It moves before the thread starts, so its calls run
        // on that thread from the first job on.
        m_worker = new CalendarWorker(m_libraryPath, m_clock, this);
        m_worker->moveToThread(&m_workerThread);
        m_workerThread.setObjectName(QStringLiteral("Velmora calendar"));
        m_workerThread.start(QThread::InheritPriority);
    }
    emit changed();
    if (start && !m_ending) {
        // The timer runs even with no accounts, so one connected later is picked up by the next
        // tick. The immediate refresh is skipped when there is nothing to fetch.
        m_timer->start();
        if (!m_guiSync->connections().isEmpty())
            post([](calendar::CalendarSync &s) { s.refreshAll(false); });
    }
}

void CalendarService::refresh(const QString &connectionId)
{
    // The job carries the id and not the connection, and looks it up when it runs. An account
    // disconnected while the job was queued is then simply skipped.
    post([connectionId](calendar::CalendarSync &s) {
        if (const std::optional<calendar::Connection> c = s.connection(connectionId))
            s.refresh(*c);
    });
}

// Fetches events around a day the user has moved to when it lies outside the regular sync window.
// The test uses the day's local midnight; a day within the window, or a service without accounts,
// posts no job.
void CalendarService::ensureRange(const tasks::LocalDate &day)
{
    const auto [windowStart, windowEnd] = calendar::syncWindow(now(), m_zone);
    const qint64 midnight = tasks::localTimeToMs(day, 0, 0, m_zone);
    if (midnight >= windowStart && midnight <= windowEnd)
        return;
    if (m_guiSync->connections().isEmpty())
        return;
    post([day](calendar::CalendarSync &s) { s.ensureRange(day); });
}

void CalendarService::setCalendarShown(const calendar::CalendarInfo &calendar, bool shown)
{
    try {
        m_guiSync->setCalendarShown(calendar.connectionId, calendar.calendarId, shown);
    } catch (const std::exception &error) {
        showError(tr("Couldn't change the calendar"), error);
    }
    // The reload follows a failed write too, so the interface goes back to what is stored. Showing
    // a calendar then refreshes its connection; hiding one needs no fetch.
    reloadConnections();
    if (shown)
        refresh(calendar.connectionId);
}

// Stops new work and signals running work to end, without waiting for it; the destructor does the
// waiting. m_ending is set first because post() and runSignIn() refuse on it, and a second call
// returns early. refreshAll(true) undoes this.
void CalendarService::shutdown()
{
    if (m_ending)
        return;
    m_ending = true;
    m_timer->stop();
    m_guiSync->cancel();
    m_signInCancelled->store(true);
    if (auto *network = dynamic_cast<sync::NetworkTransport *>(m_transport.get()))
        network->cancel();
}

// Counts the job, then queues it to the worker, or runs it here on m_guiSync when there is none.
// Each counted job is matched by one finishJob(): two posted refreshes take an idle count to 2,
// and it returns to 0 after the second ends. Jobs posted after shutdown() are dropped uncounted.
void CalendarService::post(const Job &job)
{
    if (m_ending)
        return;
    ++m_jobCount;
    emit refreshingChanged();
    if (m_worker) {
        CalendarWorker *worker = m_worker;
        QMetaObject::invokeMethod(worker, [worker, job] { worker->run(job); }, Qt::QueuedConnection);
        return;
    }
    // An exception must not escape here, or finishJob() would be skipped and the service would
    // seem to be refreshing for good.
    try {
        job(*m_guiSync);
    } catch (...) {
    }
    finishJob();
}

// The worker wrote through its own library, so m_guiSync has to read the connections again. The
// count drops first, so listeners to either signal see the job as finished.
void CalendarService::finishJob()
{
    --m_jobCount;
    reloadConnections();
    emit refreshingChanged();
}

// Cached card answers depend on connections and events, so they are dropped before changed() is
// emitted: an attached note view reacts by refreshing its cards, which may call lookup() at once.
// A failed reload still emits the signal.
void CalendarService::reloadConnections()
{
    m_lookups.clear();
    try {
        m_guiSync->reloadConnections();
    } catch (const std::exception &) {
    }
    emit changed();
}

// Blocks in a nested event loop until the box is closed, so other calls into the service can
// happen meanwhile. Callers must not rely on references into its containers afterwards.
void CalendarService::showError(const QString &text, const std::exception &error)
{
    if (!m_dialogParent)
        return;
    // Provider texts and account addresses are shown as they are, never as markup.
    QMessageBox box(QMessageBox::Warning, tr("Calendar"), text + QStringLiteral(": ") + QString::fromUtf8(error.what()),
                    QMessageBox::Ok, m_dialogParent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QList<calendar::Connection> CalendarService::connections() const
{
    return m_guiSync->connections();
}

QList<calendar::CalendarInfo> CalendarService::calendars(const QString &connectionId) const
{
    QList<calendar::CalendarInfo> out;
    for (const calendar::CalendarInfo &info : m_guiSync->calendars()) {
        // An empty connection id selects the calendars of all connections.
        if (connectionId.isEmpty() || info.connectionId == connectionId)
            out.append(info);
    }
    return out;
}

// Local events have a fixed calendar that doesn't come from the sync. For the others both ids must
// match, since two accounts may list the same calendar id. Nothing is returned when the calendar
// isn't loaded.
std::optional<calendar::CalendarInfo> CalendarService::calendarOf(const calendar::Event &event) const
{
    if (calendar::isLocalEvent(event))
        return calendar::localCalendarInfo();
    for (const calendar::CalendarInfo &info : m_guiSync->calendars()) {
        if (info.connectionId == event.connectionId && info.calendarId == event.calendarId)
            return info;
    }
    return std::nullopt;
}

// Returns nothing when the library can't be read, which lets callers tell a failure from a day
// without events.
std::optional<QList<calendar::Event>> CalendarService::eventsOn(const tasks::LocalDate &day) const
{
    try {
        const qint64 from = tasks::localTimeToMs(day, 0, 0, m_zone);
        // The end is the next local midnight, not 24 hours later: a day that loses an hour to
        // daylight saving time lasts 23 hours, or 82800000 ms.
        const qint64 to = tasks::localTimeToMs(tasks::addDays(day, 1), 0, 0, m_zone);
        QList<calendar::Event> events = m_library->agenda(from, to, m_zone, true);
        const QTimeZone zone = m_zone;
        // All-day events come first, then earlier starts, then titles. A 9:00 "Review", a 9:00
        // "Budget" and an all-day "Fair" come out as Fair, Budget, Review. Events equal in all
        // three keep the library's order.
        std::stable_sort(events.begin(), events.end(), [&zone](const calendar::Event &a, const calendar::Event &b) {
            if (a.time.allDay != b.time.allDay)
                return a.time.allDay;
            const qint64 startA = a.time.startMs(zone);
            const qint64 startB = b.time.startMs(zone);
            if (startA != startB)
                return startA < startB;
            return a.title < b.title;
        });
        return events;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Typed text searches the library for at most 50 events. A blank query offers nearby events
// instead. A failed read gives an empty list, the same as no match.
QList<calendar::Event> CalendarService::searchEvents(const QString &query) const
{
    try {
        const QString text = query.trimmed();
        if (!text.isEmpty())
            return m_library->searchEvents(text, searchLimit);
        // The range runs from the start of yesterday to the start of the fifteenth day ahead, 16
        // days in all. If today is 10 March, it goes from 9 March 0:00 to 25 March 0:00, so 24
        // March is the last day in it.
        const tasks::LocalDate today = tasks::localDayAt(now(), m_zone);
        QList<calendar::Event> events =
            m_library->agenda(tasks::localTimeToMs(tasks::addDays(today, -1), 0, 0, m_zone),
                              tasks::localTimeToMs(tasks::addDays(today, 15), 0, 0, m_zone), m_zone, true);
        events.removeIf([](const calendar::Event &e) { return e.removedAt.has_value(); });
        return events;
    } catch (const std::exception &) {
        return {};
    }
}

std::optional<qint64> CalendarService::lastRefreshed() const
{
    return m_guiSync->latestSuccess();
}

QHash<QString, int> CalendarService::linkedNoteCounts(const QStringList &eventKeys) const
{
    try {
        return m_library->linkedNoteCounts(eventKeys);
    } catch (const std::exception &) {
        return {};
    }
}

// Summaries are read one by one, so when one fails the list holds the notes read before it.
QList<store::NoteSummary> CalendarService::linkedNotes(const QString &eventKey) const
{
    QList<store::NoteSummary> notes;
    try {
        for (const QString &id : m_library->notesForEvent(eventKey))
            notes.append(m_library->noteSummary(id));
    } catch (const std::exception &) {
    }
    return notes;
}

// ---- local events ----

bool CalendarService::applyLocalEventChange(const std::function<void()> &call)
{
    // Runs one library change and turns an exception into a message and false, which
    // LocalEventCommand takes as a refusal. The reload happens either way, so views show what the
    // library holds now.
    bool done = true;
    try {
        call();
    } catch (const std::exception &error) {
        showError(tr("Couldn't change the event"), error);
        done = false;
    }
    reloadConnections();
    return done;
}

// Stores the event and, on success, makes it undoable. On failure it returns nothing, leaves the
// undo stack alone and puts a sentence into error if the caller passed one.
std::optional<calendar::Event> CalendarService::createLocalEvent(const payload::LocalEvent &event, const QString &id,
                                                                  QString *error)
{
    calendar::Event made;
    try {
        made = m_library->createLocalEvent(event, id, QString());
    } catch (const store::CalendarError &failure) {
        // The number is tested for being present, not for its value, because 0 is a real problem:
        // the missing title.
        if (error)
            *error = failure.code() == store::CalendarError::invalidEvent && failure.number()
                         ? problemText(*failure.number(), event.allDay)
                         : couldNotSave;
        return std::nullopt;
    } catch (const std::exception &) {
        if (error)
            *error = couldNotSave;
        return std::nullopt;
    }
    // The command keeps the id alone. Undo deletes that event and redo restores it, rather than
    // creating a second one under a new id, so whatever refers to the event still finds it.
    const QString eventId = made.providerEventId;
    m_undoStack->push(new LocalEventCommand(
        tr("New Event"),
        [this, eventId] { return applyLocalEventChange([&] { m_library->deleteLocalEvent(eventId, QString()); }); },
        [this, eventId] { return applyLocalEventChange([&] { m_library->restoreLocalEvent(eventId, QString()); }); }));
    reloadConnections();
    return made;
}

// Saves changes to an event the caller read earlier. The revision read then goes along, so a save
// can be refused when the event has changed since; that case gets its own message, as trying again
// wouldn't help.
std::optional<calendar::Event> CalendarService::updateLocalEvent(const calendar::Event &event,
                                                                  const payload::LocalEvent &changes, QString *error)
{
    // The revision arrives as text: "7" becomes 7, while a missing or non-numeric one leaves this
    // empty and the library gets no expected revision.
    std::optional<qint64> expected;
    if (event.revision) {
        bool ok = false;
        const qint64 value = event.revision->toLongLong(&ok);
        if (ok)
            expected = value;
    }
    calendar::Event stored;
    try {
        stored = m_library->updateLocalEvent(event.providerEventId, changes, expected, QString());
    } catch (const store::CalendarError &failure) {
        if (error) {
            if (failure.code() == store::CalendarError::revisionChanged)
                *error = tr("This event changed since you opened it. Close and open it again.");
            else if (failure.code() == store::CalendarError::invalidEvent && failure.number())
                *error = problemText(*failure.number(), changes.allDay);
            else
                *error = couldNotSave;
        }
        return std::nullopt;
    } catch (const std::exception &) {
        if (error)
            *error = couldNotSave;
        return std::nullopt;
    }
    // Each step names the revision the previous one left, so an undo never overwrites a change
    // that arrived meanwhile from another device; a refused step leaves the stack.
    const QString eventId = stored.providerEventId;
    const payload::LocalEvent before = calendar::toLocalEvent(event);
    const payload::LocalEvent after = calendar::toLocalEvent(stored);
    // Undo and redo share this number through the pointer. If the edit left revision 5, undo
    // expects 5; should that store revision 6, redo then expects 6. Separate copies would make the
    // redo look outdated.
    auto revision = std::make_shared<qint64>(after.revision);
    const auto step = [this, eventId, revision](const payload::LocalEvent &fields) {
        return applyLocalEventChange([&] {
            // The shared revision moves on only after the library has accepted the step; a throw
            // leaves it unchanged and the command is dropped from the stack.
            const calendar::Event result = m_library->updateLocalEvent(eventId, fields, *revision, QString());
            *revision = calendar::toLocalEvent(result).revision;
        });
    };
    m_undoStack->push(new LocalEventCommand(
        tr("Edit Event"), [step, before] { return step(before); }, [step, after] { return step(after); }, true));
    reloadConnections();
    return stored;
}

// Returns false without a message for an event that isn't local, and after a message when the
// library refuses. The command is pushed once the deletion has succeeded, and
// applyLocalEventChange() has already reloaded the views.
bool CalendarService::deleteLocalEvent(const calendar::Event &event)
{
    if (!calendar::isLocalEvent(event))
        return false;
    const QString eventId = event.providerEventId;
    if (!applyLocalEventChange([&] { m_library->deleteLocalEvent(eventId, QString()); }))
        return false;
    m_undoStack->push(new LocalEventCommand(
        tr("Delete Event"),
        [this, eventId] { return applyLocalEventChange([&] { m_library->restoreLocalEvent(eventId, QString()); }); },
        [this, eventId] { return applyLocalEventChange([&] { m_library->deleteLocalEvent(eventId, QString()); }); }));
    return true;
}

// Turns the problem number of a library error into a sentence. Problem 4, an end before the start,
// is worded in days for all-day events and in times for others. An unknown number gives an empty
// string.
QString CalendarService::problemText(int problem, bool allDay)
{
    // The locale groups the larger limits, so 1000 reads as 1,000 in US English; 500 has nothing
    // to group.
    const QLocale locale;
    switch (problem) {
    case 0:
        return tr("Enter a title.");
    case 1:
        return tr("The title is too long (at most %1 characters).").arg(500);
    case 2:
        return tr("The location is too long (at most %1 characters).").arg(locale.toString(1000));
    case 3:
        return tr("The description is too long (at most %1 characters).").arg(locale.toString(20000));
    case 4:
        return allDay ? tr("The last day can't be before the first.") : tr("The event must end after it starts.");
    case 5:
        return tr("Choose a time zone.");
    case 6:
        return tr("Choose a date between the years 1 and 9999.");
    default:
        return QString();
    }
}

// ---- accounts ----

void CalendarService::connectAccount(calendar::Provider provider, std::function<void(const QString &)> done)
{
    // Passing no connection makes signInJob() add an account, where reconnect() renews an existing
    // one. In both cases done receives an empty text on success.
    runSignIn(provider, std::nullopt, std::move(done));
}

void CalendarService::reconnect(const calendar::Connection &connection, std::function<void(const QString &)> done)
{
    runSignIn(connection.provider, connection, std::move(done));
}

// The flag is shared by the sign-ins under way, so this cancels them together. It doesn't wait:
// done is still called once the sign-in function returns.
void CalendarService::cancelSignIn()
{
    m_signInCancelled->store(true);
}

// Performs a whole sign-in on the calling thread and returns an empty string or the text to show.
// Given a path it opens a library of its own, because m_library belongs to the service's thread;
// without one it uses m_library.
QString CalendarService::signInJob(calendar::Provider provider, const std::optional<calendar::Connection> &connection,
                                   const QString &libraryPath)
{
    std::unique_ptr<store::Library> own;
    store::Library *library = m_library;
    try {
        if (!libraryPath.isEmpty()) {
            own = store::Library::open(libraryPath, m_clock);
            library = own.get();
        }
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    QString result;
    {
        // The inner block destroys the sync before own.reset() closes the library it points to.
        calendar::CalendarSync sync(library);
        configure(sync);
        try {
            sync.reloadConnections();
            if (connection)
                sync.reconnect(*connection);
            else
                sync.connectAccount(provider);
        } catch (const std::exception &error) {
            result = calendar::signInErrorText(error, provider);
        }
    }
    own.reset();
    return result;
}

// Starts a sign-in on its own thread and reports back on the service's thread. After shutdown()
// nothing starts and done isn't called.
void CalendarService::runSignIn(calendar::Provider provider, const std::optional<calendar::Connection> &connection,
                                std::function<void(const QString &)> done)
{
    if (m_ending)
        return;
    // An earlier cancel or a shutdown leaves the flag set, which would end this sign-in as soon as
    // it polled it.
    m_signInCancelled->store(false);
    ++m_signInCount;
    emit changed();
    const QString path = m_libraryPath;
    // The count drops before the reload, so listeners to changed() see the sign-in as over. done
    // comes last, when the connections have been read again and a new account can be found.
    const auto finish = [this, done](const QString &text) {
        --m_signInCount;
        reloadConnections();
        if (done)
            done(text);
    };
    if (path.isEmpty()) {
        finish(signInJob(provider, connection, path));
        return;
    }
    // The thread uses this object, which is sound because the destructor waits for tracked
    // threads. If the service goes away before the queued finish runs, Qt discards the call
    // together with its receiver.
    QThread *thread = QThread::create([this, provider, connection, path, finish] {
        const QString text = signInJob(provider, connection, path);
        QMetaObject::invokeMethod(this, [finish, text] { finish(text); }, Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("Velmora calendar sign-in"));
    track(thread);
    thread->start(QThread::InheritPriority);
}

// Registers a thread for the destructor to wait on and arranges its deletion when it ends. Call it
// before start(), or a thread that ends quickly could finish before the handler is connected.
void CalendarService::track(QThread *thread)
{
    m_threads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        m_threads.removeIf([thread](const QPointer<QThread> &t) { return !t || t == thread; });
        thread->deleteLater();
    });
}

void CalendarService::disconnect(const calendar::Connection &connection, bool removeEvents)
{
    std::optional<storage::OAuthTokens> tokens;
    try {
        // The sync asks whether to keep the events, the opposite of removeEvents, hence the
        // negation. It hands back the removed tokens, if any, for the revocation below.
        tokens = m_guiSync->disconnect(connection.id, !removeEvents);
    } catch (const std::exception &error) {
        showError(tr("Couldn't disconnect %1").arg(connection.account), error);
    }
    if (tokens && connection.provider == calendar::Provider::google && m_transport && !m_libraryPath.isEmpty()) {
        try {
            const std::shared_ptr<sync::HttpTransport> transport = m_transport;
            const storage::OAuthTokens removed = *tokens;
            // Revoking is a network request, so it gets its own thread instead of holding up the
            // interface. The thread holds the transport and tokens by value, so replacing
            // m_transport meanwhile doesn't affect it.
            QThread *thread =
                QThread::create([transport, removed] { calendar::revokeGoogleToken(calendar::Provider::google, removed, *transport); });
            track(thread);
            thread->start(QThread::InheritPriority);
        } catch (const std::exception &error) {
            showError(tr("Couldn't disconnect %1").arg(connection.account), error);
        }
    }
    reloadConnections();
}

// Hands an address to the opener hook or the desktop. Strict parsing rejects malformed text, where
// the tolerant mode would try to repair it.
void CalendarService::openUrl(const QString &url)
{
    if (m_urlOpener) {
        m_urlOpener(QUrl(url, QUrl::StrictMode).toString(QUrl::FullyEncoded));
        return;
    }
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

// Picks the OAuth client: the user's own id wins over the built-in one, and nothing is returned
// when neither exists. Settings are read on each call, so a changed client applies to the next
// lookup without restarting the service.
std::optional<storage::OAuthConfig> CalendarService::oauthConfig(calendar::Provider provider)
{
    const QString userId = clientIdSetting(provider);
    if (provider == calendar::Provider::microsoft) {
        const QString id = userId.isEmpty() ? storage::builtInMicrosoftClientId() : userId;
        if (id.isEmpty())
            return std::nullopt;
        return calendar::microsoftOAuthConfig(id);
    }
    if (userId.isEmpty()) {
        if (!hasBuiltInClient(provider))
            return std::nullopt;
        return calendar::googleOAuthConfig(storage::builtInGoogleClientId(), storage::builtInGoogleClientSecret());
    }
    // A secret belongs to one client id, so the user's id is paired with the user's stored secret
    // and never with the built-in one. With none stored, the configuration is made without a
    // secret.
    std::optional<QString> secret;
    if (const std::optional<QByteArray> bytes = storage::readCredential(googleClientSecretTarget()))
        secret = QString::fromUtf8(*bytes);
    return calendar::googleOAuthConfig(userId, secret);
}

// The built-in Google client needs both an id and a secret to count; for Microsoft the id is
// enough.
bool CalendarService::hasBuiltInClient(calendar::Provider provider)
{
    if (provider == calendar::Provider::microsoft)
        return !storage::builtInMicrosoftClientId().isEmpty();
    return !storage::builtInGoogleClientId().isEmpty() && !storage::builtInGoogleClientSecret().isEmpty();
}

bool CalendarService::isProviderAvailable(calendar::Provider provider)
{
    return hasBuiltInClient(provider) || !clientIdSetting(provider).isEmpty();
}

QString CalendarService::unavailableText()
{
    return tr("Not available in this copy");
}

QString CalendarService::unavailableReason(calendar::Provider provider, bool inSettings)
{
    if (provider != calendar::Provider::google)
        return tr("This build has no Microsoft client.");
    return inSettings ? tr("This copy of Velmora has no Google client of its own. A client of your own can be set up "
                           "under Advanced.")
                      : tr("This copy of Velmora has no Google client of its own. A client of your own can be set up "
                           "in Settings \u203a Calendar, under Advanced.");
}

// Trimming makes a setting of only spaces count as unset, so the built-in client is used.
QString CalendarService::clientIdSetting(calendar::Provider provider)
{
    return QSettings().value(settingKey(provider)).toString().trimmed();
}

// An empty id removes the setting, which brings back the built-in client. For Google the secret
// has three meanings: absent leaves the stored one alone, empty removes it, and any other text
// replaces it. The result is false only when writing that secret fails.
bool CalendarService::saveClientSettings(calendar::Provider provider, const QString &clientId,
                                         const std::optional<QString> &secret)
{
    QSettings settings;
    const QString id = clientId.trimmed();
    if (id.isEmpty())
        settings.remove(settingKey(provider));
    else
        settings.setValue(settingKey(provider), id);
    if (provider != calendar::Provider::google || !secret)
        return true;
    if (secret->isEmpty()) {
        storage::removeCredential(googleClientSecretTarget());
        return true;
    }
    return storage::writeCredential(googleClientSecretTarget(), secret->toUtf8());
}

// The target starts like the token vault's, built from the same service name in the constructor;
// the suffix gives the client secret an entry of its own.
QString CalendarService::googleClientSecretTarget()
{
    return storage::credentialTarget(serviceName) + QStringLiteral("/google.clientSecret");
}

// ---- event cards ----

editor::EventLookup CalendarService::lookup(const QString &linkId)
{
    // Answers for unknown links are cached as well, so repeated painting doesn't query the library
    // each time. reloadConnections() and refreshAll() empty the cache, and insertEventCard()
    // removes the entry of its new card.
    if (const auto cached = m_lookups.constFind(linkId); cached != m_lookups.constEnd())
        return *cached;
    editor::EventLookup answer;
    try {
        const QList<store::CalendarLink> links = m_library->calendarLinks({linkId});
        if (!links.isEmpty()) {
            if (const std::optional<calendar::Event> event = m_library->eventByKey(links.first().eventKey)) {
                answer.state = editor::EventLookup::found;
                answer.event = *event;
                if (calendar::isLocalEvent(*event)) {
                    answer.calendarName = calendar::kLocalCalendarName;
                    answer.calendarColor = calendar::kLocalCalendarColor;
                    answer.unavailable = event->removedAt.has_value();
                } else {
                    // A provider event counts as available when its calendar is loaded and
                    // selected, its connection is loaded and it hasn't been removed. Otherwise it
                    // is still found, with its title and time, but marked unavailable.
                    bool shown = false;
                    if (const std::optional<calendar::CalendarInfo> info = calendarOf(*event)) {
                        answer.calendarName = info->name;
                        answer.calendarColor = info->color;
                        const QList<calendar::Connection> loaded = m_guiSync->connections();
                        shown = info->selected &&
                                std::any_of(loaded.begin(), loaded.end(), [&](const calendar::Connection &c) {
                                    return c.id == event->connectionId;
                                });
                    }
                    answer.unavailable = !shown || event->removedAt.has_value();
                }
            }
        }
    } catch (const std::exception &) {
        return answer; // not cached: the next paint asks again
    }
    m_lookups.insert(linkId, answer);
    return answer;
}

// Lets the user pick an event and puts its card into the editor. The dialog takes the focus, so
// the editor gets it back before the insertion.
void CalendarService::insertEvent(QTextEdit *editor)
{
    std::optional<calendar::Event> chosen;
    if (m_eventPickerHook) {
        chosen = m_eventPickerHook(editor);
    } else {
        EventPickerDialog picker(this, editor);
        if (picker.exec() == QDialog::Accepted)
            chosen = picker.selectedEvent();
    }
    if (chosen && editor) {
        editor->setFocus(Qt::OtherFocusReason);
        insertEventCard(chosen->key, editor);
        return;
    }
    // Reached when nothing was chosen: the editor drops the event it had pending. The cast gives
    // null for an editor that can't hold cards, and for no editor at all.
    if (auto *host = dynamic_cast<editor::EventCardHost *>(editor))
        host->clearPendingEvent();
}

void CalendarService::insertEventCard(const QString &eventKey, QTextEdit *editor)
{
    auto *host = dynamic_cast<editor::EventCardHost *>(editor);
    if (!host || host->cardNoteId().isEmpty() || host->cardsReadOnly() || editor->isReadOnly())
        return;
    const QString noteId = host->cardNoteId();
    try {
        // An event already linked in this note isn't given a second card if the existing one can
        // be revealed. A link whose card can't be revealed doesn't stop the insertion.
        for (const store::CalendarLink &link : m_library->calendarLinks(host->cardLinkIds())) {
            if (link.eventKey == eventKey && host->revealCard(link.id)) {
                host->clearPendingEvent();
                return;
            }
        }
    } catch (const std::exception &) {
        // Not knowing what the note shows only risks a second card.
    }
    // The id is made here because the card in the text and the link in the library must carry the
    // same one.
    const QString linkId = ids::newId();
    // The card goes in before cardDocument() is read, so the saved content already contains it and
    // is handed to the library in the same call as its link. Without a document, the link is added
    // with no note content.
    host->insertCard(linkId);
    try {
        std::optional<store::NoteDocumentWrite> write;
        if (const std::optional<doc::Node> document = host->cardDocument()) {
            store::NoteDocumentWrite content{noteId, store::prepareNote(*document), std::nullopt};
            // The version is passed along only when the attached view shows this very note in this
            // very editor; another view's version would describe a different text.
            if (m_noteView.context && m_noteView.editor && m_noteView.editor() == editor &&
                m_noteView.noteId() == noteId)
                content.outsideVersion = m_noteView.version();
            write = content;
        }
        m_library->addCalendarLink(eventKey, noteId, linkId, write);
    } catch (const std::exception &error) {
        showError(tr("Couldn't link the event"), error);
    }
    // The card's first lookup came before its link existed.
    m_lookups.remove(linkId);
    host->refreshCards();
    emit changed();
}

// The context is tested before the callbacks are used, so a service with no attached view simply
// answers false.
bool CalendarService::noteViewShows(const QString &noteId) const
{
    return m_noteView.context && m_noteView.noteId && m_noteView.noteId() == noteId;
}

// Links a note to an event by one of two routes. A note open in an editable view gets the card
// through its editor, so text not yet saved stays in place; any other note is changed in the
// library directly.
void CalendarService::linkNote(const QString &eventKey, const QString &noteId)
{
    if (noteViewShows(noteId)) {
        QTextEdit *editor = m_noteView.editor ? m_noteView.editor() : nullptr;
        if (editor && !editor->isReadOnly()) {
            // Moving to the start matches the other route, which places the card before the first
            // block.
            QTextCursor cursor = editor->textCursor();
            cursor.movePosition(QTextCursor::Start);
            editor->setTextCursor(cursor);
            insertEventCard(eventKey, editor);
            return;
        }
    }
    try {
        // The attached view saves first, so its pending text is in the library before the note is
        // read below.
        if (m_noteView.context && m_noteView.save)
            m_noteView.save();
        if (m_library->notesForEvent(eventKey).contains(noteId))
            return;
        const QString linkId = ids::newId();
        const store::Note note = m_library->note(noteId);
        blocks::BlockList list = blocks::fromDocument(note.document);
        list.insert(list.begin(), calendar::calendarEventNode(linkId, false));
        const store::PreparedNote prepared = store::prepareNote(blocks::toDocument(list));
        // The card goes into the version read: a save from elsewhere since then refuses the link
        // rather than being overwritten by it.
        m_library->transaction([&] {
            // The check shares a transaction with the write, so both see the same state. If the
            // note was read at revision 12 and is now at 13, this throws before the link is added.
            if (m_library->note(noteId).revision != note.revision)
                throw store::StoreError(store::StoreError::changedMeanwhile,
                                        QStringLiteral("The note changed meanwhile."));
            m_library->addCalendarLink(eventKey, noteId, linkId,
                                       store::NoteDocumentWrite{noteId, prepared, note.outsideVersion});
        });
    } catch (const std::exception &error) {
        showError(tr("Couldn't link the note"), error);
    }
    reloadConnections();
}

std::optional<store::NoteSummary> CalendarService::createMeetingNote(const QString &eventKey,
                                                                     const QString &notebookId)
{
    // Overlapping calls for one event share an operation id and so pass the library the same
    // creation key. Two such calls raise the count to 2; the entry goes when the last one ends,
    // and a later request gets a new id and with it a new creation.
    MeetingNoteCall &call = m_meetingNoteCalls[eventKey];
    if (call.operationId.isEmpty())
        call.operationId = ids::newId();
    ++call.calls;
    // Copied because the reference into the hash may not survive the calls below.
    const QString creationKey = call.operationId;
    std::optional<store::NoteSummary> note;
    try {
        const std::optional<calendar::Event> event = m_library->eventByKey(eventKey);
        if (!event)
            throw store::StoreError(store::StoreError::notFound, QStringLiteral("The event isn't in the calendar."));
        note = m_library->createMeetingNote(*event, notebookId, creationKey, m_zone, QLocale());
    } catch (const std::exception &error) {
        showError(tr("Couldn't create the note"), error);
    }
    // The entry is looked up again instead of using the reference: showError() runs an event loop,
    // in which another call may have changed the hash.
    if (auto entry = m_meetingNoteCalls.find(eventKey); entry != m_meetingNoteCalls.end()) {
        if (--entry->calls <= 0)
            m_meetingNoteCalls.erase(entry);
    }
    reloadConnections();
    return note;
}

// Opens a link only if safeMeetingLink() returns exactly the text given. A rejected link does
// nothing, and neither does one the check would alter, so what opens is what was checked.
void CalendarService::openLink(const QString &url)
{
    const std::optional<QString> safe = calendar::safeMeetingLink(url);
    if (!safe || *safe != url)
        return;
    if (m_urlOpener) {
        m_urlOpener(url);
        return;
    }
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

// Shows the other notes linked to the card's event. The menu runs modally, and choosing a note
// emits openNoteRequested() with its id.
void CalendarService::showMenu(const QString &linkId, QWidget *editor)
{
    const editor::EventLookup answer = lookup(linkId);
    if (answer.state != editor::EventLookup::found)
        return;
    QString ownNoteId;
    if (auto *host = dynamic_cast<editor::EventCardHost *>(editor))
        ownNoteId = host->cardNoteId();
    QMenu menu(editor);
    menu.setToolTipsVisible(true);
    // Titles come from other people's invitations: "&" must not become a shortcut.
    QAction *title = menu.addAction(tr("Notes linked to “%1”").arg(answer.event.title).replace(u'&', QStringLiteral("&&")));
    title->setEnabled(false);
    menu.addSeparator();
    // Tracks whether a note was added after the card's own was left out; an event linked to this
    // note alone shows "No other notes."
    bool any = false;
    for (const store::NoteSummary &note : linkedNotes(answer.event.key)) {
        if (editor && note.id == ownNoteId)
            continue;
        const QString text = note.title.isEmpty() ? tr("Untitled") : note.title;
        const QString id = note.id;
        connect(menu.addAction(QString(text).replace(u'&', QStringLiteral("&&"))), &QAction::triggered, this,
                [this, id] { emit openNoteRequested(id); });
        any = true;
    }
    if (!any)
        menu.addAction(tr("No other notes."))->setEnabled(false);
    menu.exec(QCursor::pos());
}

// Replaces the view used by linkNote() and insertEventCard(), and refreshes its cards whenever
// changed() is emitted.
void CalendarService::attachNoteView(const AttachedNoteView &view)
{
    m_noteView = view;
    QTextEdit *editor = view.editor ? view.editor() : nullptr;
    if (!editor || !view.context)
        return;
    // Qt drops the connection when the context is destroyed. The host is captured as a plain
    // pointer, so the context must not outlive the editor.
    if (auto *host = dynamic_cast<editor::EventCardHost *>(editor))
        connect(this, &CalendarService::changed, view.context.data(), [host] { host->refreshCards(); });
}

// Gives an event link as plain text, such as "Event: Budget, " followed by the time range, with "
// (canceled)" added if it applies. An unknown link gives nothing, while an event marked
// unavailable is still described.
std::optional<QString> CalendarService::describeEventLink(const QString &linkId)
{
    const editor::EventLookup answer = lookup(linkId);
    if (answer.state != editor::EventLookup::found)
        return std::nullopt;
    const QString title = answer.event.title.isEmpty() ? tr("Untitled event") : answer.event.title;
    QString text = tr("Event: %1, %2").arg(title, calendar::timeRangeText(answer.event.time, m_zone, QLocale()));
    if (answer.event.status == calendar::EventStatus::cancelled)
        text += tr(" (canceled)");
    return text;
}

} // namespace velm::app
