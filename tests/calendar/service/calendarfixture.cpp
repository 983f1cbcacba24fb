/*
 * Sets up a throwaway library file, in-memory credentials and private settings, and puts a
 * calendar service over them. The library and the service read the time through the same member,
 * so a test moves time for both by assigning it. The constructor redirects global state before
 * opening the library, then builds the service on it; the destructor goes the other way. The
 * helpers that add events and notes write to the library directly, past the service and its undo
 * stack, while the one that adds an account also has the service reload its connections.
 */
#include "calendarfixture.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/timecodec.h"
#include "document/zones.h"
#include "storage/credentials.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"

#include <QLocale>
#include <QPushButton>
#include <QSettings>

namespace velm::testing {

namespace {
const QString berlin = QStringLiteral("Europe/Berlin");
}

// Searches nested children too and compares the whole text, so a mnemonic ampersand in a button's
// text has to be part of the text asked for.
QPushButton *buttonWithText(const QWidget &parent, const QString &text)
{
    for (QPushButton *button : parent.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Berlin is two hours ahead of UTC in June, which makes 10:00Z noon there.
qint64 fixtureNoon()
{
    return *time::parseIsoUtc(QStringLiteral("2025-06-15T10:00:00Z"));
}

tasks::LocalDate fixtureDay()
{
    return *tasks::parseLocalDate(QStringLiteral("2025-06-15"));
}

// With the default day, berlinTime(9, 30) is the instant 07:30 UTC.
qint64 berlinTime(int hour, int minute, const tasks::LocalDate &day)
{
    return tasks::localTimeToMs(day, hour, minute, tasks::timeZone(berlin));
}

CalendarFixture::CalendarFixture() : clock(fixtureNoon())
{
    // Redirected before the first QSettings is made, since setPath doesn't reach objects that
    // already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    // Where setPath has no effect on the native format, as with the Windows registry, this is what
    // empties the settings.
    QSettings().clear();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    storage::setCredentialBackend(std::make_shared<storage::MemoryCredentialBackend>());
    path = dir.filePath(QStringLiteral("velmora.sqlite3"));
    // Captures the fixture, not the value, so a later change of the member is seen at the next
    // call.
    const auto now = [this] { return clock; };
    libraryHandle = store::Library::open(path, now);
    serviceHandle = std::make_unique<app::CalendarService>(libraryHandle.get(), QString());
    serviceHandle->setClock(now);
    serviceHandle->setTimeZone(tasks::timeZone(berlin));
    // Comes after the clock and the zone, so the first load already uses them.
    serviceHandle->refreshAll(false);
}

CalendarFixture::~CalendarFixture()
{
    // The service holds a plain pointer to the library and has to go first. The backend is taken
    // away once neither is left to use it.
    serviceHandle.reset();
    libraryHandle.reset();
    storage::setCredentialBackend(nullptr);
}

QString CalendarFixture::addAccount(const QString &account, calendar::ConnectionState state)
{
    calendar::Connection c;
    c.provider = calendar::Provider::google;
    c.account = account;
    c.id = calendar::connectionId(c.provider, account);
    c.state = state;
    library().saveCalendarConnection(c);
    if (state != calendar::ConnectionState::connected)
        library().setCalendarConnectionStatus(c);
    library().replaceCalendars(c.id, {calendar::CalendarInfo(c.id, QStringLiteral("work"), QStringLiteral("Work"),
                                                             QStringLiteral("#3366CC"))});
    // Reloads after the calendar is stored, so the service finds the account together with it.
    service().reloadConnections();
    return c.id;
}

namespace {

// A new provider id per call keeps events with equal titles and times apart.
calendar::Event fetched(const QString &connectionId, const QString &title, const calendar::EventTime &time)
{
    calendar::Event e;
    e.connectionId = connectionId;
    e.calendarId = QStringLiteral("work");
    e.providerEventId = ids::newId();
    e.key = calendar::eventKey(e.connectionId, e.calendarId, e.providerEventId);
    e.title = title;
    e.time = time;
    e.fetchedAt = fixtureNoon();
    return e;
}

} // namespace

calendar::Event CalendarFixture::addFetched(const QString &connectionId, const QString &title, qint64 start,
                                            qint64 length, const std::optional<QString> &meetingLink,
                                            calendar::EventStatus status)
{
    calendar::Event e = fetched(connectionId, title, calendar::EventTime::timed(start, start + length, std::nullopt));
    e.conferenceUrl = meetingLink;
    e.status = status;
    calendar::EventChanges changes;
    changes.events = {e};
    library().applyCalendarChanges(changes, connectionId, e.calendarId, std::nullopt, true, std::nullopt);
    return *library().eventByKey(e.key);
}

calendar::Event CalendarFixture::addFetchedAllDay(const QString &connectionId, const QString &title,
                                                  const tasks::LocalDate &day)
{
    // The end day is exclusive: an event on 2025-06-15 runs from the 15th to the 16th.
    calendar::Event e = fetched(connectionId, title, calendar::EventTime::forDays(day, tasks::addDays(day, 1)));
    calendar::EventChanges changes;
    changes.events = {e};
    library().applyCalendarChanges(changes, connectionId, e.calendarId, std::nullopt, true, std::nullopt);
    return *library().eventByKey(e.key);
}

calendar::Event CalendarFixture::addLocal(const QString &title, qint64 start, qint64 length)
{
    payload::LocalEvent draft;
    draft.title = title;
    draft.startAt = start;
    draft.endAt = start + length;
    draft.timeZone = berlin;
    return library().createLocalEvent(draft, QString(), QString());
}

calendar::Event CalendarFixture::addLocalAllDay(const QString &title, const tasks::LocalDate &day)
{
    payload::LocalEvent draft;
    draft.title = title;
    draft.allDay = true;
    draft.startDate = day.toString();
    draft.endDate = tasks::addDays(day, 1).toString();
    return library().createLocalEvent(draft, QString(), QString());
}

QString CalendarFixture::addNote(const QString &title, const QString &text)
{
    blocks::Block paragraph;
    blocks::Run run;
    run.text = text;
    paragraph.runs = {run};
    const store::PreparedNote prepared = store::prepareNote(blocks::toDocument({paragraph}));
    return library().createNote(library().defaultNotebookId(), title, prepared).id;
}

// The caller owns the result and must drop it before the fixture, whose clock it reads.
std::unique_ptr<store::Library> CalendarFixture::openAgain()
{
    const auto now = [this] { return clock; };
    return store::Library::open(path, now);
}

} // namespace velm::testing
