/*
 * Checks when an event counts as touching a time range, where it starts and whether it reaches
 * into a second day, both for events given as instants and for events given as whole local days.
 * Most tests use rows or literals with results set by hand; the last one builds questions for a
 * Python program and compares its answers with ours byte for byte. The queries take the zone as an
 * argument, because an all-day event holds only dates and gets its instants from the zone.
 */
#include "pythonoracle.h"
#include "zoneoracle.h"
#include "calendar/eventtime.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

namespace tst_eventtime {

using namespace velm;
using calendar::EventTime;

// Qt Test pairs slots by name: one ending in _data fills the table for the slot without that
// ending, which then runs once per row. Both names have to change together.
class TestEventTime : public QObject {
    Q_OBJECT

private slots:
    // Events and ranges include their start and exclude their end. An event whose end is not after
    // its start counts as one second long: from t it covers t to t + 999, so a range starting at t
    // + 1000 misses it.
    void timedOverlaps_data()
    {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<bool>("overlaps");
        const qint64 t = 1'700'000'000'000;
        QTest::newRow("zero length, range at its start") << t << t << t << t + 1 << true;
        QTest::newRow("zero length, range around") << t << t << t - 5 << t + 1 << true;
        QTest::newRow("zero length, range a second later") << t << t << t + 1000 << t + 2000 << false;
        QTest::newRow("zero length, range within its second") << t << t << t + 999 << t + 2000 << true;
        QTest::newRow("negative length covers a second") << t << t - 5000 << t + 500 << t + 600 << true;
        QTest::newRow("range ends at the start") << t << t + 10 << t - 10 << t << false;
        QTest::newRow("range starts at the end") << t << t + 5000 << t + 5000 << t + 6000 << false;
        QTest::newRow("range inside") << t << t + 5000 << t + 1 << t + 2 << true;
        QTest::newRow("before 1970") << -t << -t + 3600 << -t - 1 << -t + 1 << true;
        // Here start + 1000 would pass the largest qint64, and signed overflow is undefined. The
        // one-second minimum has to be applied without that sum, so that max - 5 still falls
        // inside the event.
        QTest::newRow("last instants") << std::numeric_limits<qint64>::max() - 10
                                       << std::numeric_limits<qint64>::max() - 10
                                       << std::numeric_limits<qint64>::max() - 5
                                       << std::numeric_limits<qint64>::max() << true;
    }
    void timedOverlaps()
    {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(bool, overlaps);
        const QTimeZone zone = tasks::timeZone(QStringLiteral("Europe/Berlin"));
        QCOMPARE(EventTime::timed(start, end).overlaps(from, to, zone), overlaps);
        QCOMPARE(EventTime::timed(start, end).startMs(zone), start);
    }

    // The end date is exclusive, and an event covers at least its first day. Ends of 10 June, 7
    // June and 11 June all cover just 10 June; an end of 12 June adds the 11th.
    void allDayEventsCoverTheirLocalDays()
    {
        const QTimeZone berlin = tasks::timeZone(QStringLiteral("Europe/Berlin"));
        const tasks::LocalDate day{2024, 6, 10};
        const qint64 midnight = tasks::localTimeToMs(day, 0, 0, berlin);
        const qint64 next = tasks::localTimeToMs(tasks::addDays(day, 1), 0, 0, berlin);
        // The sums below use a fixed 24 hours, which holds only for days without a clock change.
        // On a day of 23 or 25 hours they would miss the local midnight.
        QCOMPARE(next - midnight, 86'400'000);
        for (const tasks::LocalDate &end : {day, tasks::addDays(day, -3), tasks::addDays(day, 1)}) {
            const EventTime time = EventTime::forDays(day, end);
            QCOMPARE(time.startMs(berlin), midnight);
            QVERIFY(time.overlaps(midnight, next, berlin));
            QVERIFY(time.overlaps(next - 1, next, berlin));
            QVERIFY(!time.overlaps(next, next + 1, berlin));
            QVERIFY(!time.overlaps(midnight - 1, midnight, berlin));
        }
        const EventTime twoDays = EventTime::forDays(day, tasks::addDays(day, 2));
        QVERIFY(twoDays.overlaps(next + 86'399'999, next + 86'400'000, berlin));
        // Midnight in UTC is 22:00 the day before in Berlin's summer.
        QVERIFY(!twoDays.overlaps(midnight + 2 * 86'400'000, midnight + 3 * 86'400'000, berlin));
    }

    // Neither maker corrects an end before the start: 1 March stays behind 5 March, and 3 stays
    // behind 9. The minimum length comes in when a time is queried, as in overlaps.
    void makersKeepTheUnusedHalfAtItsDefaults()
    {
        const EventTime days = EventTime::forDays({2024, 3, 5}, {2024, 3, 1});
        QVERIFY(days.allDay);
        QCOMPARE(days.startAt, 0);
        QCOMPARE(days.endAt, 0);
        QCOMPARE(days.timeZone, std::nullopt);
        QCOMPARE(days.endDate, (tasks::LocalDate{2024, 3, 1})); // kept as given
        const EventTime timed = EventTime::timed(9, 3, QStringLiteral("Asia/Kathmandu"));
        QVERIFY(!timed.allDay);
        QCOMPARE(timed.startDate, (tasks::LocalDate{1970, 1, 1}));
        QCOMPARE(timed.endDate, (tasks::LocalDate{1970, 1, 1}));
        QCOMPARE(timed.endAt, 3);
        const EventTime defaults;
        QVERIFY(!defaults.allDay);
        QCOMPARE(defaults.timeZone, std::nullopt);
    }

    // The end is exclusive here too: 22:00 to 00:00 stays in one day, since its last instant lies
    // before midnight, while one second more reaches the next day.
    void spansDays_data()
    {
        QTest::addColumn<QString>("start"); // UTC wall times
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("spans");
        QTest::newRow("ends at midnight") << "2024-05-01T22:00:00" << "2024-05-02T00:00:00" << false;
        QTest::newRow("ends a second after") << "2024-05-01T22:00:00" << "2024-05-02T00:00:01" << true;
        QTest::newRow("ends before it starts") << "2024-05-01T22:00:00" << "2024-04-28T10:00:00" << false;
        QTest::newRow("zero length at midnight") << "2024-05-02T00:00:00" << "2024-05-02T00:00:00" << false;
        QTest::newRow("a second at midnight") << "2024-05-02T00:00:00" << "2024-05-02T00:00:01" << false;
        QTest::newRow("overnight") << "2024-05-01T23:00:00" << "2024-05-02T01:00:00" << true;
    }
    void spansDays()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, spans);
        // The rows carry no offset. The added Z makes Qt read them as UTC instead of the machine's
        // local time.
        const auto ms = [](const QString &text) {
            return QDateTime::fromString(text + u'Z', Qt::ISODate).toMSecsSinceEpoch();
        };
        const QTimeZone utc = tasks::timeZone(QStringLiteral("UTC"));
        QCOMPARE(EventTime::timed(ms(start), ms(end)).spansDays(utc), spans);
        // All-day events answer false even when they cover eight days, as here, so the result
        // cannot be used to find long all-day events.
        QVERIFY(!EventTime::forDays({2024, 5, 1}, {2024, 5, 9}).spansDays(utc));
    }

    // Midnights, all-day overlaps and day spans around the changes of zones with whole-hour,
    // half-hour and quarter-hour offsets, compared with zoneinfo.
    void agreeWithZoneinfo()
    {
        // The closure runs only after the Python answers are back, when the loops that made it
        // have ended. It therefore captures by value; references to the loop variables would
        // dangle.
        struct Question {
            QByteArray text;
            std::function<QByteArray()> ours;
        };
        QList<Question> questions;
        for (const QString &zoneId : testing::calendarTestZones()) {
            const QTimeZone zone = tasks::timeZone(zoneId);
            const QByteArray z = zoneId.toUtf8();
            QList<qint64> instants = testing::instantsAroundChanges(zoneId, 2023, 2025);
            // Nepal's last change was in 1986, when clocks went from 00:00 to 00:15 on 1 January.
            // That day has no midnight, which makes it a hard case for the start of an all-day
            // event.
            if (zoneId == QLatin1String("Asia/Kathmandu"))
                instants += testing::instantsAroundChanges(zoneId, 1986, 1986);
            for (const qint64 t : instants) {
                const tasks::LocalDate day = tasks::localDayAt(t, zone);
                for (qint64 shift = -1; shift <= 1; ++shift) {
                    const tasks::LocalDate start = tasks::addDays(day, shift);
                    questions.append({"midnight " + z + ' ' + testing::dateArgs(start), [=] {
                                          return QByteArray::number(EventTime::forDays(start, start).startMs(zone));
                                      }});
                    for (const qint64 length : {0, 1, 2}) {
                        const tasks::LocalDate end = tasks::addDays(start, length);
                        // The millisecond at t, the hour before it and the day after it, so that
                        // both sides of a change are asked about.
                        for (const auto &[from, to] : {std::pair{t, t + 1}, std::pair{t - 3'600'000, t},
                                                       std::pair{t + 1, t + 86'400'000}}) {
                            // Structured bindings cannot be captured by every compiler and
                            // standard, so from and to are copied into captures of the same names.
                            questions.append(
                                {"overlapsdays " + z + ' ' + testing::dateArgs(start) + ' '
                                     + testing::dateArgs(end) + ' ' + QByteArray::number(from) + ' '
                                     + QByteArray::number(to),
                                 [=, from = from, to = to] {
                                     return QByteArray(
                                         EventTime::forDays(start, end).overlaps(from, to, zone) ? "1" : "0");
                                 }});
                        }
                    }
                }
                // Nothing, a second, half an hour, then 2, 23 and 25 hours, and an end one hour
                // before the start. 23 and 25 hours are the lengths of days on which clocks move
                // by an hour.
                for (const qint64 length : {0LL, 1000LL, 1'800'000LL, 7'200'000LL, 82'800'000LL,
                                            90'000'000LL, -3'600'000LL}) {
                    questions.append({"spans " + z + ' ' + QByteArray::number(t) + ' '
                                          + QByteArray::number(t + length),
                                      [=] {
                                          return QByteArray(
                                              EventTime::timed(t, t + length).spansDays(zone) ? "1" : "0");
                                      }});
                }
            }
        }
        QList<QByteArray> texts;
        for (const Question &q : questions)
            texts.append(q.text);
        const QList<QByteArray> answers = testing::askPython(testing::kZoneOracleProgram, texts);
        // Answers are matched to questions by position. A failed QCOMPARE leaves the slot, so the
        // loop below cannot index past a short list.
        QCOMPARE(answers.size(), questions.size());
        // Keeps the test from passing on a nearly empty list. Each instant adds 3 midnights, 27
        // overlaps and 7 spans, 37 in all, so at least 28 instants are needed.
        QVERIFY(questions.size() > 1000);
        for (qsizetype i = 0; i < questions.size(); ++i) {
            const QByteArray ours = questions[i].ours();
            QVERIFY2(ours == answers[i], questions[i].text + ": ours " + ours + ", zoneinfo " + answers[i]);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestEventTime)

#include "tst_eventtime.moc"

} // namespace tst_eventtime
