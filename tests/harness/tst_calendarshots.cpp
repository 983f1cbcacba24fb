// The calendar pictures over a real main window: the five files under the prefix, the sample
// events and Google account written straight into the library, a second run adding the local
// events again while the account is updated in place, and a meeting note that can't be made.
#include "apps/windows/mainwindow.h"
#include "calendar/event.h"
#include "calendar/service/calendarservice.h"
#include "calendar/service/widgets/localeventdialog.h"
#include "document/zones.h"
#include "harness/calendarshots.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace tst_calendarshots {

using namespace velm;
namespace shots = velm::testing::shots;

// Runs the calendar picture routine over a real main window, then checks what it leaves behind:
// the PNG files in a temporary folder and the rows in the library. Each test starts with the fresh
// library that init() opens, calls run() once or twice, and then reads the library directly, since
// it outlives the window. The lookups by title count duplicates, which is how a second run shows
// what it added and what it updated in place.
class TestCalendarShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir, so it is destroyed first and the database is closed before its folder is
    // removed.
    std::unique_ptr<store::Library> library;
    int libraries = 0;

    // Gives back the routine's failure count, 0 when nothing went wrong. The window lives just for
    // this call, so two runs in one test share the library but no window.
    int run(const QString &prefix, const QString &folder)
    {
        app::MainWindow window(*library);
        window.resize(1360, 860);
        window.show();
        const int failures = app::calendarScreenshots(window, *library, prefix, folder);
        window.close();
        return failures;
    }

    // Searches ten days either side of now (86400000 ms is one day), wide enough for the all-day
    // event that starts yesterday. Titles must match exactly, and nothing here filters by source,
    // so a title shared with an account event would be counted too.
    QList<calendar::Event> localEventsTitled(const QString &title) const
    {
        QList<calendar::Event> found;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const calendar::Event &event :
             library->agenda(now - 10 * 86400000LL, now + 10 * 86400000LL, QTimeZone::systemTimeZone(), true)) {
            if (event.title == title)
                found.append(event);
        }
        return found;
    }

    // Matches part of the title, so a note with more text around the event's name still counts.
    int meetingNotes() const
    {
        int count = 0;
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{}))
            count += note.title.contains(QStringLiteral("Crane inspection review")) ? 1 : 0;
        return count;
    }

private slots:
    // Runs once, before any window exists, because the agenda setting read back later must come
    // from the test's own folder.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
    }

    // Qt Test calls this before each test function and skips that function if the check here
    // fails, so the tests can use library without testing it for null.
    void init()
    {
        library = shots::freshLibrary(dir, libraries);
        QVERIFY(library);
    }

    void cleanup() { library.reset(); }

    void picturesUnderThePrefix()
    {
        QTemporaryDir out;
        QCOMPARE(run(QStringLiteral("vault"), out.path()), 0);
        // The whole list is compared, so an extra file fails as well as a missing one. A hyphen
        // sorts before a full stop, which puts "vault-calendar.png" after the two longer names.
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"vault-calendar-narrow.png", "vault-calendar-settings.png", "vault-calendar.png",
                              "vault-event-card.png", "vault-event-dialog.png"}));
        QCOMPARE(shots::pictureSize(out.filePath("vault-calendar.png")), QSize(1120, 720));
        // The window keeps its own minimum width, which is a little over 700 at the default font.
        const QSize narrow = shots::pictureSize(out.filePath("vault-calendar-narrow.png"));
        QCOMPARE(narrow.height(), 640);
        QVERIFY(narrow.width() >= 700 && narrow.width() < 1120);
        QCOMPARE(shots::pictureSize(out.filePath("vault-calendar-settings.png")), QSize(680, 600));
        // The discard hook is cleared again so that no other dialog sees it.
        QVERIFY(!app::LocalEventDialog::confirmDiscardHook());
        // The agenda dock is left hidden, and the window says so in its settings.
        QCOMPARE(QSettings().value(QStringLiteral("calendar/agenda")).toBool(), false);
    }

    void sampleEventsAndAccount()
    {
        QTemporaryDir out;
        run(QStringLiteral("main"), out.path());

        const QList<calendar::Connection> connections = library->calendarConnections();
        QCOMPARE(connections.size(), 1);
        // The id comes from the provider and the account, so a later run arrives at the same id
        // and finds the existing connection.
        QCOMPARE(connections[0].id, calendar::connectionId(calendar::Provider::google,
                                                           QString::fromUtf8(app::sampleCalendarAccount)));
        QCOMPARE(connections[0].state, calendar::ConnectionState::connected);
        // Storing the synced event marked the connection as refreshed now, not five minutes ago.
        QVERIFY(connections[0].lastSuccess && *connections[0].lastSuccess > QDateTime::currentMSecsSinceEpoch() - 120000);

        const QList<calendar::CalendarInfo> calendars = library->calendars(connections[0].id);
        QCOMPARE(calendars.size(), 2);
        // The order of the calendars isn't assumed: "holidays" is known by its id, and anything
        // else must be "work".
        for (const calendar::CalendarInfo &info : calendars) {
            if (info.calendarId == QLatin1String("holidays")) {
                QCOMPARE(info.name, QStringLiteral("Holidays"));
                QVERIFY(!info.selected);
                QVERIFY(library->calendarEvents(connections[0].id, info.calendarId).isEmpty());
            } else {
                QCOMPARE(info.calendarId, QStringLiteral("work"));
                QVERIFY(info.selected);
            }
        }
        const QList<calendar::Event> work = library->calendarEvents(connections[0].id, QStringLiteral("work"));
        QCOMPARE(work.size(), 1);
        QCOMPARE(work[0].title, QStringLiteral("Team standup"));
        QCOMPARE(work[0].time.timeZone, std::optional<QString>(QStringLiteral("Europe/Stockholm")));
        // The start is read in the machine's own zone although the event names Stockholm, so 9:15
        // is local wall-clock time wherever the test runs.
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(work[0].time.startAt, QTimeZone::systemTimeZone());
        QCOMPARE(start.time(), QTime(9, 15));
        QCOMPARE(start.date(), QDate::currentDate());
        QCOMPARE(library->calendarCursor(connections[0].id, QStringLiteral("work")),
                 std::optional<QString>(QStringLiteral("cursor")));

        const QList<calendar::Event> regatta = localEventsTitled(QStringLiteral("Harbour regatta"));
        QCOMPARE(regatta.size(), 1);
        QVERIFY(regatta[0].time.allDay);
        const QDate today = QDate::currentDate();
        // All-day events carry dates, not instants. If today is the 10th, the start is the 9th and
        // the end is the 12th.
        QCOMPARE(tasks::toQDate(regatta[0].time.startDate), today.addDays(-1));
        QCOMPARE(tasks::toQDate(regatta[0].time.endDate), today.addDays(2));

        const QList<calendar::Event> review = localEventsTitled(QStringLiteral("Crane inspection review"));
        QCOMPARE(review.size(), 1);
        QCOMPARE(review[0].location, std::optional<QString>(QStringLiteral("Harbour office, room 2")));
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(review[0].time.startAt).time(), QTime(13, 0));
        // 60 * 60000 ms is one hour, so the 13:00 meeting ends at 14:00.
        QCOMPARE(review[0].time.endAt - review[0].time.startAt, 60 * 60000LL);

        // The meeting note carries the rounded place.
        QCOMPARE(meetingNotes(), 1);
        // Looking the note up by the event's key proves that the two are linked, which a matching
        // title alone wouldn't.
        const QStringList linked = library->notesForEvent(review[0].key);
        QCOMPARE(linked.size(), 1);
        const QJsonObject location = library->note(linked[0]).location.toObject();
        QCOMPARE(location.value("latitude").toDouble(), 59.329);
        QCOMPARE(location.value("longitude").toDouble(), 18.069);
        QCOMPARE(location.value("accuracy").toDouble(), 100.0);
    }

    void secondRunAddsLocalEventsAndUpdatesTheAccount()
    {
        QTemporaryDir first;
        // Both runs use the same prefix, so they would write the same file names into a shared
        // folder.
        QTemporaryDir second;
        run(QStringLiteral("main"), first.path());
        run(QStringLiteral("main"), second.path());
        QCOMPARE(localEventsTitled(QStringLiteral("Quay walk with the port engineer")).size(), 2);
        QCOMPARE(localEventsTitled(QStringLiteral("Order replacement cables")).size(), 2);
        QCOMPARE(meetingNotes(), 2);
        QCOMPARE(library->calendarConnections().size(), 1);
        const QString id = library->calendarConnections()[0].id;
        QCOMPARE(library->calendars(id).size(), 2);
        QCOMPARE(library->calendarEvents(id, QStringLiteral("work")).size(), 1);
    }

    // A temporary trigger exists just for the connection that made it, so it must be created
    // through the library's own database. It disappears when cleanup() closes that library.
    void meetingNoteThatCantBeMade()
    {
        // Every new note is refused, so the calendar service reports the failure and gives none.
        QSqlQuery(library->database())
            .exec(QStringLiteral("CREATE TEMP TRIGGER refuse_notes BEFORE INSERT ON notes "
                                 "BEGIN SELECT RAISE(ABORT, 'no room for notes'); END"));
        QStringList reported;
        QTimer answer;
        // The message box is modal and holds up run() until it is answered, so the answer has to
        // come from a timer firing in the box's event loop. Ticks that find no box do nothing.
        connect(&answer, &QTimer::timeout, this, [&reported] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                reported.append(box->text());
                box->accept();
            }
        });
        answer.start(50);
        QTemporaryDir out;
        // The refused note doesn't count as a failed picture.
        QCOMPARE(run(QStringLiteral("main"), out.path()), 0);
        answer.stop();
        // Exactly one box also shows that the timer didn't quietly dismiss some other message.
        QCOMPARE(reported.size(), 1);
        QVERIFY(reported[0].startsWith(QStringLiteral("Couldn't create the note: ")));
        QCOMPARE(meetingNotes(), 0);
        // The event card is still taken without its note.
        QVERIFY(QFile::exists(out.filePath("main-event-card.png")));
    }
};

VELM_TEST_MAIN(TestCalendarShots)

#include "tst_calendarshots.moc"

} // namespace tst_calendarshots
