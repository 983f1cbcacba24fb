/*
 * Checks the library's agenda against the same question answered by Python's zoneinfo. It fills a
 * library with random events around daylight-saving changes and with very short events just before
 * midnight, and writes each event to a JSON list as well. One Python run answers all the queries,
 * and the agenda is then asked the same ones, with the day bounds compared first and the ordered
 * keys after. The two event lists must stay in step: an event added to one side alone shows up as
 * a difference. The random part changes from run to run, so its seed is printed.
 */
#include "clockedlibrary.h"
#include "tests/pythonoracle.h"

#include "store/core/library.h"

#include "document/timecodec.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace tst_agendaoracle {

using namespace velm;
using velm::testing::ClockedLibrary;

namespace {

const QString account = QStringLiteral("acct");

// Whole days in each zone: midnight to midnight, the agenda's own question, decided again by
// Python's zoneinfo from the same events.
const char oracle[] = R"PY(
import json, sys
from datetime import datetime, date, timedelta, timezone
from zoneinfo import ZoneInfo
data = json.load(sys.stdin)
def midnight(day, zone):
    return int(datetime(day.year, day.month, day.day, tzinfo=ZoneInfo(zone)).timestamp() * 1000)
out = []
for q in data["queries"]:
    zone, day = q["zone"], date.fromisoformat(q["day"])
    start, end = midnight(day, zone), midnight(day + timedelta(days=q["days"]), zone)
    hits = []
    for e in data["events"]:
        if e["allDay"]:
            s = date.fromisoformat(e["startDate"]); last = max(date.fromisoformat(e["endDate"]), s + timedelta(days=1))
            a, b = midnight(s, zone), midnight(last, zone)
        else:
            a, b = e["startAt"], max(e["endAt"], e["startAt"] + 1000)
        if a < end and start < b:
            hits.append((a, e["key"]))
    hits.sort()
    out.append({"from": start, "to": end, "keys": [k for _, k in hits]})
print(json.dumps(out))
)PY";

} // namespace

class AgendaOracle : public QObject {
    Q_OBJECT

private slots:
    void agendaMatchesZoneinfo()
    {
        ClockedLibrary lib;
        // The connection and its calendar are saved first, as the fetched events are applied to
        // them by their ids at the end.
        lib->saveCalendarConnection({account, calendar::Provider::google, QStringLiteral("a@example.com"),
                                     calendar::ConnectionState::connected, std::nullopt, std::nullopt});
        lib->replaceCalendars(account, {calendar::CalendarInfo(account, QStringLiteral("cal"), QStringLiteral("Work"), std::nullopt)});
        // To repeat a failing run, put the printed number here in place of the generated one.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        // Around the daylight-saving changes of America, Europe and Lord Howe in 2024.
        const QList<tasks::LocalDate> anchors{{2024, 3, 10}, {2024, 3, 31}, {2024, 4, 7}, {2024, 10, 6}, {2024, 10, 27}, {2024, 11, 3}};
        // The same events in two forms: changes goes to the library, events to Python. Their order
        // is of no importance, since both sides sort by start and then by key.
        calendar::EventChanges changes;
        QJsonArray events;
        for (int n = 0; n < 400; ++n) {
            const tasks::LocalDate anchor = anchors.at(int(random.bounded(qint32(anchors.size()))));
            calendar::Event event;
            // Padded to four digits, so the keys have one length and sort as text in the order
            // they were made.
            event.providerEventId = QStringLiteral("e%1").arg(n, 4, 10, QLatin1Char('0'));
            event.key = QStringLiteral("google/cal/") + event.providerEventId;
            event.title = event.key;
            QJsonObject json{{QStringLiteral("key"), event.key}};
            const int shape = int(random.bounded(3));
            if (shape == 0) {
                // The upper bound is exclusive: the start lies from two days before the anchor to
                // two days after it.
                const tasks::LocalDate start = tasks::addDays(anchor, random.bounded(-2, 3));
                // From one day before the start to three after. For a start on 2024-03-10, ends of
                // 03-09 and 03-10 are both taken by the oracle as 03-11, because an all-day event
                // covers at least one day.
                const tasks::LocalDate end = tasks::addDays(start, random.bounded(-1, 4)); // some end before they start
                event.time = calendar::EventTime::forDays(start, end);
                json.insert(QStringLiteral("allDay"), true);
                json.insert(QStringLiteral("startDate"), start.toString());
                json.insert(QStringLiteral("endDate"), end.toString());
            } else {
                // Quarter hours around the anchor; half of them of no length at all, a few ending
                // before they start as a provider may send them.
                const qint64 base = tasks::localTimeToMs(anchor, 0, 0, QTimeZone::utc());
                // A day has 96 quarter hours of 900000 ms, so starts fall within three days either
                // side of the anchor's UTC midnight.
                const qint64 start = base + qint64(random.bounded(-3 * 96, 3 * 96)) * 900000;
                // Lengths run from five hours backwards to 49 hours 45 minutes. The oracle raises
                // any end that is less than a second after the start to start + 1000.
                const qint64 end = shape == 1 ? start : start + qint64(random.bounded(-20, 200)) * 900000;
                event.time = calendar::EventTime::timed(start, end, QStringLiteral("UTC"));
                json.insert(QStringLiteral("allDay"), false);
                // JSON numbers are doubles, which hold millisecond times of this size exactly.
                json.insert(QStringLiteral("startAt"), double(start));
                json.insert(QStringLiteral("endAt"), double(end));
            }
            changes.events.append(event);
            events.append(json);
        }
        // From twelve hours behind UTC to fourteen ahead, with zones that never change their
        // clocks, India's half-hour offset, and Lord Howe, whose clocks move by only half an hour.
        const QStringList zones{"Etc/GMT+12", "Pacific/Pago_Pago", "America/New_York", "UTC", "Europe/Berlin",
                                "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Kiritimati"};
        // Events shorter than a second just before each day that is asked for: an event covers at
        // least a second, so one starting less than that before the day meets it, and one starting a
        // whole second before does not. Fetched and local events alike.
        struct Short {
            // Milliseconds from the event's start to the midnight that follows it.
            qint64 lead;
            // Milliseconds from start to end; negative for an event that ends before it starts.
            qint64 length;
        };
        // Counted as a full second, the first reaches 500 ms past midnight, the third 1 ms and the
        // last 998 ms, so all three meet the day. The second ends exactly at midnight and doesn't,
        // because a range excludes events that end at its start.
        const Short shortOnes[] = {{500, 100}, {1000, 999}, {999, 0}, {2, -5}};
        // Numbers fetched and local events alike, so no id or title comes up twice.
        int made = 0;
        for (const QString &zoneId : zones) {
            const QTimeZone zone = tasks::timeZone(zoneId);
            for (const tasks::LocalDate &anchor : anchors) {
                for (int offset = -2; offset <= 2; ++offset) {
                    // The zones, anchors and offsets are those of the queries below, so each of
                    // these midnights is the start of a range that is asked for.
                    const qint64 midnight = tasks::localTimeToMs(tasks::addDays(anchor, offset), 0, 0, zone);
                    for (const Short &shape : shortOnes) {
                        calendar::Event event;
                        event.providerEventId = QStringLiteral("s%1").arg(made++, 5, 10, QLatin1Char('0'));
                        event.key = QStringLiteral("google/cal/") + event.providerEventId;
                        event.title = event.key;
                        event.time = calendar::EventTime::timed(midnight - shape.lead, midnight - shape.lead + shape.length,
                                                                QStringLiteral("UTC"));
                        changes.events.append(event);
                        events.append(QJsonObject{{QStringLiteral("key"), event.key},
                                                  {QStringLiteral("allDay"), false},
                                                  {QStringLiteral("startAt"), double(event.time.startAt)},
                                                  {QStringLiteral("endAt"), double(event.time.endAt)}});
                    }
                    payload::LocalEvent local;
                    local.title = QStringLiteral("local %1").arg(made++);
                    // Ends half a second before midnight, but counted as a full second it reaches
                    // 300 ms into the day and so belongs to it.
                    local.startAt = midnight - 700;
                    local.endAt = midnight - 500;
                    local.timeZone = QStringLiteral("UTC");
                    // The library chooses a local event's key, so it is read back from the stored
                    // event and not built here.
                    const calendar::Event stored = lib->createLocalEvent(local, QString(), QString());
                    events.append(QJsonObject{{QStringLiteral("key"), stored.key},
                                              {QStringLiteral("allDay"), false},
                                              {QStringLiteral("startAt"), double(local.startAt)},
                                              {QStringLiteral("endAt"), double(local.endAt)}});
                }
            }
        }
        lib->applyCalendarChanges(changes, account, QStringLiteral("cal"), std::nullopt, false, std::nullopt);

        QJsonArray queries;
        for (const QString &zone : zones) {
            for (const tasks::LocalDate &anchor : anchors) {
                // The anchor day itself asks for a week across the clock change, the four days
                // around it for one day each. Eight zones, six anchors and five offsets make 240
                // queries.
                for (int offset = -2; offset <= 2; ++offset)
                    queries.append(QJsonObject{{QStringLiteral("zone"), zone},
                                               {QStringLiteral("day"), tasks::addDays(anchor, offset).toString()},
                                               {QStringLiteral("days"), offset == 0 ? 7 : 1}});
            }
        }
        // Everything goes through standard input in a single run, and the answers come back in the
        // order of the queries.
        const auto run = velm::testing::runPython(
            QString::fromLatin1(oracle), {},
            QJsonDocument(QJsonObject{{QStringLiteral("events"), events}, {QStringLiteral("queries"), queries}}).toJson());
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
        // Also catches output that is not a JSON array, since array() then gives an empty one.
        QCOMPARE(expected.size(), queries.size());
        int nonEmpty = 0;
        for (qsizetype i = 0; i < queries.size(); ++i) {
            const QJsonObject query = queries.at(i).toObject();
            const QTimeZone zone = tasks::timeZone(query.value(QStringLiteral("zone")).toString());
            const tasks::LocalDate day = *tasks::parseLocalDate(query.value(QStringLiteral("day")).toString());
            // Computed with the library's own zone code and compared with zoneinfo before any
            // event is. A wrong midnight thus fails as such and not as a puzzling missing event.
            const qint64 from = tasks::localTimeToMs(day, 0, 0, zone);
            const qint64 to = tasks::localTimeToMs(tasks::addDays(day, query.value(QStringLiteral("days")).toInt()), 0, 0, zone);
            const QJsonObject answer = expected.at(i).toObject();
            QCOMPARE(from, qint64(answer.value(QStringLiteral("from")).toDouble()));
            QCOMPARE(to, qint64(answer.value(QStringLiteral("to")).toDouble()));
            QStringList keys;
            for (const calendar::Event &event : lib->agenda(from, to, zone, true))
                keys.append(event.key);
            QStringList wanted;
            for (const QJsonValue &key : answer.value(QStringLiteral("keys")).toArray())
                wanted.append(key.toString());
            // Names the zone and day before the comparison fails, as the two key lists alone don't
            // tell which query they belong to.
            if (keys != wanted)
                qWarning("%s %s", qPrintable(query.value(QStringLiteral("zone")).toString()), qPrintable(day.toString()));
            QCOMPARE(keys, wanted);
            // Counts the queries that had events to compare.
            nonEmpty += wanted.isEmpty() ? 0 : 1;
        }
        // Two empty lists agree as well, so more than half of the 240 queries must have found
        // something for the run to mean anything.
        QVERIFY(nonEmpty > queries.size() / 2);
    }
};

VELM_TEST_GUILESS_MAIN(AgendaOracle)

#include "tst_agendaoracle.moc"

} // namespace tst_agendaoracle
