// An event card in an exported note reads as the card shows it: "Event: ", the title (or
// "Untitled event"), ", ", the event's time range, and " (canceled)" for a cancelled event. A card
// whose link or event is gone leaves nothing behind.

#include "transfer/export/noteexport.h"

#include "calendar/datetexts.h"
#include "document/timecodec.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace tst_eventcards {

using namespace velm;

namespace {

const QString account = QStringLiteral("acct");
// The card in the note and the link added to the library both carry this id; it is what joins the
// two.
const QString linkId = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");

// The ampersand has to go first, or the entities added by the later steps would be escaped again:
// "<" would end as "&amp;lt;". "Offsite & <fun>" becomes "Offsite &amp; &lt;fun&gt;".
QString escaped(QString text)
{
    return text.replace(u'&', QLatin1String("&amp;"))
        .replace(u'<', QLatin1String("&lt;"))
        .replace(u'>', QLatin1String("&gt;"))
        .replace(u'"', QLatin1String("&quot;"))
        .replace(u'\'', QLatin1String("&#39;"));
}

// The card holds nothing but its link id, so the title and time in the export have to come from
// the library. The "Agenda" paragraph gives the test ordinary text that must survive even when the
// card is dropped. The result is dereferenced unchecked, so the JSON must stay valid for
// prepareNoteJson.
store::PreparedNote withCard()
{
    QJsonArray content{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                    {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                       {QStringLiteral("text"), QStringLiteral("Agenda")}}}}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("calendarEvent")},
                    {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("linkId"), linkId}}}}};
    return *store::prepareNoteJson(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), content}});
}

} // namespace

class EventCards : public QObject {
    Q_OBJECT

private slots:
    void cardsReadAsTheEvent_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<bool>("cancelled");
        // An empty shownTitle means that no card text is expected at all, which differs from an
        // empty title, where "Untitled event" is expected.
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("local") << "local" << "Review" << false << false << "Review" << "";
        QTest::newRow("local all day") << "local" << "Offsite & <fun>" << true << false << "Offsite & <fun>" << "";
        QTest::newRow("fetched") << "fetched" << "Standup" << false << false << "Standup" << "";
        QTest::newRow("fetched without title") << "fetched" << "" << false << false << "Untitled event" << "";
        QTest::newRow("cancelled") << "fetched" << "Standup" << false << true << "Standup" << " (canceled)";
        QTest::newRow("cancelled all day") << "fetched" << "" << true << true << "Untitled event" << " (canceled)";
        QTest::newRow("event gone") << "missing" << "" << false << false << "" << "";
    }

    void cardsReadAsTheEvent()
    {
        QFETCH(QString, source);
        QFETCH(QString, title);
        QFETCH(bool, allDay);
        QFETCH(bool, cancelled);
        QFETCH(QString, shownTitle);
        QFETCH(QString, suffix);

        // Declared before the library, so that the library is destroyed before the directory
        // holding its database is removed.
        QTemporaryDir dir;
        auto library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        const qint64 start = *time::parseIsoUtc(QStringLiteral("2025-06-02T08:00:00Z"));
        const tasks::LocalDate day = *tasks::parseLocalDate(QStringLiteral("2025-06-02"));
        // The same value is stored in the event and later formatted for the expected text, so both
        // sides describe one time range.
        const calendar::EventTime when = allDay ? calendar::EventTime::forDays(day, tasks::addDays(day, 2))
                                                : calendar::EventTime::timed(start, start + 5400000, QStringLiteral("UTC"));
        // This key stays in use for the "missing" source, which matches neither branch below: the
        // link then names an event that was never stored.
        QString key = calendar::eventKey(account, QStringLiteral("cal"), QStringLiteral("gone"));
        if (source == QLatin1String("local")) {
            payload::LocalEvent draft;
            draft.title = title;
            draft.allDay = allDay;
            if (allDay) {
                draft.startDate = when.startDate.toString();
                draft.endDate = when.endDate.toString();
            } else {
                draft.startAt = when.startAt;
                draft.endAt = when.endAt;
                draft.timeZone = QStringLiteral("UTC");
            }
            // The library gives a local event its key, so the one to link is known only from the
            // returned event.
            key = library->createLocalEvent(draft, QString(), QString()).key;
        } else if (source == QLatin1String("fetched")) {
            calendar::Connection c;
            c.id = account;
            c.provider = calendar::Provider::google;
            c.account = QStringLiteral("a@example.com");
            library->saveCalendarConnection(c);
            // The connection and its calendar are stored before the event, which refers to both by
            // id.
            library->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt)});
            calendar::Event event;
            event.connectionId = account;
            event.calendarId = QStringLiteral("cal");
            event.providerEventId = QStringLiteral("e1");
            event.key = calendar::eventKey(account, event.calendarId, event.providerEventId);
            event.title = title;
            event.time = when;
            event.fetchedAt = start;
            calendar::EventChanges changes;
            changes.events = {event};
            // A cancelled event is sent both as an event and as a cancelled key in the same change
            // set. The export must still find its title and time, and add the suffix.
            if (cancelled)
                changes.cancelledKeys = {event.key};
            library->applyCalendarChanges(changes, account, event.calendarId, std::nullopt, false, std::nullopt);
            key = event.key;
        }
        const QString noteId = library->createNote(QString(), QStringLiteral("Meeting"), withCard()).id;
        // The link comes last because it needs both the event's key and the id the library gave
        // the new note.
        library->addCalendarLink(key, noteId, linkId);

        QTemporaryDir out;
        const QString html = app::transfer::htmlOf(*library, noteId, out.path(), QStringLiteral("files"));
        const QString markdown = app::transfer::markdownOf(*library, noteId, true, out.path(), QStringLiteral("files"));
        QVERIFY(html.contains(QLatin1String("Agenda")));
        // The "event gone" row ends here. Its title is empty too, so the last check below would
        // otherwise demand "Untitled event" from an export that must hold no card.
        if (shownTitle.isEmpty()) {
            QVERIFY(!html.contains(QLatin1String("Event:")));
            QVERIFY(!markdown.contains(QLatin1String("Event:")));
            return;
        }
        // The arg call with several strings fills all places in one pass, so a "%2" inside a title
        // would stay as it is. The range depends on the machine's time zone and the default
        // locale, so the exporter has to use the same ones. The "cancelled" row gives "Event:
        // Standup, ", the range, then " (canceled)".
        const QString expected = QStringLiteral("Event: %1, %2%3")
                                     .arg(shownTitle,
                                          calendar::timeRangeText(when, QTimeZone::systemTimeZone(), QLocale()),
                                          suffix);
        QVERIFY2(html.contains(escaped(expected)), qPrintable(html));
        // Only the HTML is compared with the whole line; the Markdown is checked for its parts.
        QVERIFY2(markdown.contains(QLatin1String("Event: ")), qPrintable(markdown));
        // Comparing presence with the flag works both ways: the mark must appear for a cancelled
        // event and must be absent for others. The fallback title below is held to the same rule.
        QCOMPARE(markdown.contains(QLatin1String("(canceled)")), cancelled);
        QCOMPARE(markdown.contains(QLatin1String("Untitled event")), title.isEmpty());
    }
};

VELM_TEST_MAIN(EventCards)

#include "tst_eventcards.moc"

} // namespace tst_eventcards
