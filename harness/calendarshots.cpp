/*
 * Fills the library with made-up events around the present day and takes pictures of the windows
 * that show them. Local events, a connected account and its calendars go straight into the
 * library, after which the service is told to reload. The calendar window, the main window with an
 * event card, the event dialog and the settings page then follow, all through one shot function
 * that counts failed saves. A picture whose window or service is missing is counted as failed too.
 */
#include "harness/calendarshots.h"

#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "calendar/event.h"
#include "calendar/localevents.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/agendapanel.h"
#include "calendar/service/widgets/localeventdialog.h"
#include "calendar/window/calendarwindow.h"
#include "document/ids.h"
#include "document/localdate.h"
#include "document/payloadevent.h"
#include "document/payloadlocation.h"
#include "document/zones.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "store/core/library.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>

#include <memory>

namespace velm::app {

namespace {

// Works on its own copy, so a caller's event keeps its id. The stored event is returned because
// its key is needed to make a meeting note from it.
calendar::Event storeLocalEvent(store::Library &library, payload::LocalEvent event)
{
    event.id = ids::newId();
    return library.createLocalEvent(event, event.id, ids::newId());
}

// A null pointer leaves the field as it was, so an event can get a place without details.
payload::LocalEvent withPlace(payload::LocalEvent event, const char *location, const char *details = nullptr)
{
    if (location)
        event.location = QString::fromUtf8(location);
    if (details)
        event.details = QString::fromUtf8(details);
    return event;
}

} // namespace

payload::LocalEvent sampleTimedEvent(const QString &title, const tasks::LocalDate &day, int hour, int minute,
                                     int minutes, const QTimeZone &zone)
{
    payload::LocalEvent event;
    event.title = title;
    const qint64 start = tasks::localTimeToMs(day, hour, minute, zone);
    // The end is the start plus elapsed minutes: 8:30 with 45 gives 9:15. The cast makes the
    // product 64 bits wide; as an int it would overflow from 35792 minutes on, close to 25 days.
    calendar::setLocalEventTime(event, calendar::EventTime::timed(start, start + qint64(minutes) * 60000,
                                                                  QString::fromUtf8(zone.id())));
    return event;
}

WidgetShot calendarShot(const QString &folder, const QString &prefix, int &failures)
{
    // The folder and prefix are copied into the function, but the counter is held by reference and
    // has to outlive it. The name is appended to the prefix as it is, so it brings its own dash
    // and extension.
    return [folder, prefix, &failures](QWidget &widget, const char *name) {
        QCoreApplication::processEvents();
        if (!savePicture(widget, folder, prefix + QString::fromLatin1(name)))
            ++failures;
    };
}

int calendarScreenshots(MainWindow &window, store::Library &library, const QString &prefix, const QString &folder)
{
    int failures = 0;
    const WidgetShot shot = calendarShot(folder, prefix, failures);
    CalendarService *service = window.calendar();
    // Without a service the system's zone is used. The current day and the events' times are all
    // worked out in this one zone, so they land on the same day.
    const QTimeZone zone = service ? service->timeZone() : QTimeZone::systemTimeZone();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const tasks::LocalDate today = tasks::localDayAt(now, zone);

    payload::LocalEvent regatta;
    regatta.title = QStringLiteral("Harbour regatta");
    // Begins yesterday and ends after today, so the day in the pictures lies within the event.
    calendar::setLocalEventTime(regatta, calendar::EventTime::forDays(tasks::addDays(today, -1), tasks::addDays(today, 2)));
    storeLocalEvent(library, regatta);
    storeLocalEvent(library, withPlace(sampleTimedEvent(QStringLiteral("Quay walk with the port engineer"), today, 8,
                                                        30, 45, zone),
                                       "North quay, gate 3"));
    const calendar::Event review = storeLocalEvent(
        library, withPlace(sampleTimedEvent(QStringLiteral("Crane inspection review"), today, 13, 0, 60, zone),
                           "Harbour office, room 2",
                           "Go through the inspection report and agree on the repairs.\nBring the load tests."));
    storeLocalEvent(library, sampleTimedEvent(QStringLiteral("Order replacement cables"), today, 16, 0, 30, zone));

    // The Google account as a refresh would have stored it; nothing is fetched.
    calendar::Connection connection;
    connection.account = QString::fromUtf8(sampleCalendarAccount);
    // The id is derived from the provider and the account, so the account has to be filled in
    // first. The calendars and the standup below refer to the connection by this id.
    connection.id = calendar::connectionId(calendar::Provider::google, connection.account);
    connection.provider = calendar::Provider::google;
    connection.state = calendar::ConnectionState::connected;
    // Five minutes ago, in milliseconds.
    connection.lastSuccess = now - 300000;
    library.saveCalendarConnection(connection);
    // Stored before the standup, which names the calendar "work" by the id given here.
    library.replaceCalendars(connection.id,
                             {calendar::CalendarInfo(connection.id, QStringLiteral("work"), QStringLiteral("Work"),
                                                     QStringLiteral("#3366FF"), true),
                              calendar::CalendarInfo(connection.id, QStringLiteral("holidays"),
                                                     QStringLiteral("Holidays"), QStringLiteral("#16A765"), false)});

    const QTimeZone stockholm("Europe/Stockholm");
    calendar::Event standup;
    standup.connectionId = connection.id;
    standup.calendarId = QStringLiteral("work");
    standup.providerEventId = QStringLiteral("standup-today");
    standup.title = QStringLiteral("Team standup");
    // The times are worked out in the viewer's zone and only labelled with Stockholm's. The
    // standup therefore shows at 9:15 wherever the pictures are taken.
    standup.time = calendar::EventTime::timed(tasks::localTimeToMs(today, 9, 15, zone),
                                              tasks::localTimeToMs(today, 9, 30, zone), QString::fromUtf8(stockholm.id()));
    standup.conferenceUrl = QString::fromUtf8(sampleMeetingLink);
    standup.organizer = QStringLiteral("Petra Lindqvist");
    standup.attendees = {QStringLiteral("Jonas Berg"), QStringLiteral("Amira Haddad")};
    standup.revision = QString::number(now);
    standup.fetchedAt = now;
    calendar::EventChanges changes;
    changes.events.append(calendar::normalizeEvent(standup));
    library.applyCalendarChanges(changes, connection.id, QStringLiteral("work"), QStringLiteral("cursor"), false,
                                 std::nullopt);
    // The connection was written to the library directly, past the service, which has to read it
    // again before its windows are opened.
    if (service)
        service->reloadConnections();

    // Stays empty when there is no service or no note could be made; the main window then keeps
    // the note it had for the card picture.
    std::optional<QString> meetingNoteId;
    if (service) {
        if (const std::optional<store::NoteSummary> note = service->createMeetingNote(review.key, QString())) {
            meetingNoteId = note->id;
            library.setNoteLocation(*meetingNoteId,
                                    payload::makeLocation(59.3293, 18.0686, 35, now,
                                                          QStringLiteral("Stockholm, Sweden"), QStringLiteral("windows")));
        }
    }

    // The cast gives null for a missing window as well as for one of another type. Two pictures
    // come from this branch, so its absence counts as two failures.
    if (auto *calendarWindow = qobject_cast<CalendarWindow *>(window.calendarWindow())) {
        calendarWindow->resize(1120, 720);
        calendarWindow->showDay(today);
        shot(*calendarWindow, "-calendar.png");
        calendarWindow->resize(700, 640);
        shot(*calendarWindow, "-calendar-narrow.png");
        calendarWindow->close();
    } else {
        failures += 2;
    }

    window.showAgenda(true);
    if (meetingNoteId) {
        // The note was written past the window, whose list doesn't hold it yet.
        window.reloadNoteList(*meetingNoteId);
        window.selectNote(*meetingNoteId);
    }
    // The agenda is moved to the same day as the samples, which was fixed at the start, so a run
    // that passes midnight still shows them.
    if (AgendaPanel *agenda = window.agenda())
        agenda->showDay(today);
    QCoreApplication::processEvents();
    if (NoteView *view = window.openNoteView())
        view->editor()->eventCards().refresh();
    shot(window, "-event-card.png");
    // Hidden again, so the panel doesn't stay open in the window that the caller goes on using.
    window.showAgenda(false);

    if (service) {
        auto dialog = std::make_unique<LocalEventDialog>(service, today, &window);
        dialog->titleField()->setText(QStringLiteral("Survey the east berth"));
        dialog->setStartingTitle(QStringLiteral("Survey the east berth"));
        dialog->show();
        shot(*dialog, "-event-dialog.png");
        // Answers the question about discarding with yes, so reject() doesn't wait for a person.
        // The hook is shared and not part of this one dialog, so it is cleared right after.
        LocalEventDialog::confirmDiscardHook() = [] { return true; };
        dialog->reject();
        LocalEventDialog::confirmDiscardHook() = nullptr;
    } else {
        ++failures;
    }

    {
        auto settings = std::make_unique<SettingsDialog>(&window, nullptr, &library);
        // The service may be null here. Unlike the dialog above, this picture is still taken then,
        // and only a failed save counts.
        settings->addCalendarPage(service);
        settings->showCalendarPage();
        settings->resize(680, 600);
        settings->show();
        shot(*settings, "-calendar-settings.png");
        settings->close();
    }
    return failures;
}

} // namespace velm::app
