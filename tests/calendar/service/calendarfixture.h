#pragma once

// A library file with a calendar service over it, held still at noon of 2025-06-15 in Berlin,
// and the events and notes the calendar's tests start from.

#include "calendar/service/calendarservice.h"
#include "document/localdate.h"

#include <QTemporaryDir>

class QPushButton;
class QWidget;
#include <memory>

namespace velm::testing {

struct CalendarFixture {
    CalendarFixture();
    ~CalendarFixture();

    store::Library &library() { return *libraryHandle; }
    app::CalendarService &service() { return *serviceHandle; }

    // A connected account with one shown calendar "Work"; its id.
    QString addAccount(const QString &account = QStringLiteral("a@example.com"),
                       calendar::ConnectionState state = calendar::ConnectionState::connected);
    // A fetched event of the account's calendar; its key.
    calendar::Event addFetched(const QString &connectionId, const QString &title, qint64 start, qint64 length,
                               const std::optional<QString> &meetingLink = std::nullopt,
                               calendar::EventStatus status = calendar::EventStatus::confirmed);
    calendar::Event addFetchedAllDay(const QString &connectionId, const QString &title,
                                     const tasks::LocalDate &day);
    calendar::Event addLocal(const QString &title, qint64 start, qint64 length = 3600000);
    calendar::Event addLocalAllDay(const QString &title, const tasks::LocalDate &day);
    // A note holding one paragraph of text.
    QString addNote(const QString &title, const QString &text = QStringLiteral("Body"));
    // A second connection to the same file, as another window or process has.
    std::unique_ptr<store::Library> openAgain();

    QTemporaryDir settingsDir;
    QTemporaryDir dir;
    QString path;
    qint64 clock;
    std::unique_ptr<store::Library> libraryHandle;
    std::unique_ptr<app::CalendarService> serviceHandle;
};

// The first push button under the widget that reads the text; null when there is none.
QPushButton *buttonWithText(const QWidget &parent, const QString &text);

// 2025-06-15 12:00 in Berlin, and that day.
qint64 fixtureNoon();
tasks::LocalDate fixtureDay();
// An instant on the fixture day, at the Berlin wall time given.
qint64 berlinTime(int hour, int minute, const tasks::LocalDate &day = fixtureDay());

} // namespace velm::testing
