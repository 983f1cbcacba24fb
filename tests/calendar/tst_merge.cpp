// The pages of one fetch folded into one change set, incrementally and over a window, and the
// sync window itself against Python's zoneinfo.

#include "calendar/merge.h"
#include "document/localdate.h"
#include "document/zones.h"
#include "pythonoracle.h"
#include "zoneoracle.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTimeZone>

namespace tst_merge {

using namespace velm;
using calendar::Event;
using calendar::EventPage;
using calendar::EventStatus;

namespace {

// One connection and one calendar serve all tests. Events and expected keys are both built from
// them, so keys match only when the merge is given the same two.
const QString conn = QStringLiteral("c");
const QString cal = QStringLiteral("cal");
constexpr qint64 hour = 3600000;
// Days of 24 hours, which hold in UTC. The tests in zones with clock changes take local midnights
// instead.
constexpr qint64 day = 24 * hour;
const QTimeZone utcZone = QTimeZone::utc();

// Uses the program's own eventKey, so the tables can name events by short ids without knowing the
// form of a key.
QString key(const QString &id)
{
    return calendar::eventKey(conn, cal, id);
}

// Without a title the id serves as one. The key must be set here as well, since the tests compare
// events by it.
Event timed(const QString &id, qint64 start, qint64 end, const QString &title = QString())
{
    Event event;
    event.connectionId = conn;
    event.calendarId = cal;
    event.providerEventId = id;
    event.key = key(id);
    event.title = title.isEmpty() ? id : title;
    event.time = calendar::EventTime::timed(start, end);
    return event;
}

Event allDay(const QString &id, const char *first, const char *next)
{
    // Takes the identity fields from timed() and then replaces the placeholder time. The dates are
    // dereferenced unchecked, so they must be valid.
    Event event = timed(id, 0, 0);
    event.time = calendar::EventTime::forDays(*tasks::parseLocalDate(QString::fromLatin1(first)),
                                              *tasks::parseLocalDate(QString::fromLatin1(next)));
    return event;
}

// The ids in the three lists are the provider's bare ids, not keys. The merge makes keys from them
// with the connection and calendar it is given.
EventPage page(std::vector<Event> events, QStringList deleted = {}, QStringList cancelled = {}, QStringList untimed = {})
{
    EventPage p;
    p.events = std::move(events);
    p.deletedIds = std::move(deleted);
    p.cancelledOccurrenceIds = std::move(cancelled);
    p.untimedIds = std::move(untimed);
    return p;
}

// Keeps the order of the events, so a comparison with keys() tests the order as well as the
// content.
QStringList keysOf(const QList<Event> &events)
{
    QStringList out;
    for (const Event &e : events)
        out.append(e.key);
    return out;
}

QStringList keys(std::initializer_list<const char *> ids)
{
    QStringList out;
    for (const char *id : ids)
        out.append(key(QString::fromLatin1(id)));
    return out;
}

// The events are compared whole, not just by key, so a title or time lost in a move shows up.
bool sameChanges(const calendar::EventChanges &a, const calendar::EventChanges &b)
{
    return a.events == b.events && a.removedKeys == b.removedKeys && a.removedSeries == b.removedSeries &&
           a.cancelledKeys == b.cancelledKeys;
}

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

private slots:
    void incremental_data()
    {
        QTest::addColumn<std::vector<EventPage>>("pages");
        QTest::addColumn<QStringList>("upserts");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("cancelled");
        QTest::addColumn<QStringList>("series");
        QTest::addColumn<QStringList>("cancelledUpserts");
        const Event a = timed(QStringLiteral("a"), 0, hour), b = timed(QStringLiteral("b"), hour, 2 * hour);
        // The deletion wins because it comes later. The id appears twice in the result, as a key
        // among the removed and as a bare id among the series, since the deleted id may name a
        // whole series.
        QTest::newRow("event then deleted") << std::vector<EventPage>{page({a}), page({}, {"a"})} << QStringList()
                                            << keys({"a"}) << QStringList() << QStringList{"a"} << QStringList();
        // The same two pages the other way round: the event returns, and both its removal and its
        // series entry are dropped.
        QTest::newRow("deleted then event") << std::vector<EventPage>{page({}, {"a"}), page({a})} << keys({"a"})
                                            << QStringList() << QStringList() << QStringList() << QStringList();
        // An event that is also named as a cancelled occurrence stays an upsert with its status
        // set to cancelled. The next row has no event to mark, so only the key is reported.
        QTest::newRow("event and cancelled occurrence on one page")
            << std::vector<EventPage>{page({a}, {}, {"a"})} << keys({"a"}) << QStringList() << QStringList()
            << QStringList() << keys({"a"});
        QTest::newRow("cancelled occurrence alone") << std::vector<EventPage>{page({}, {}, {"x"})} << QStringList()
                                                    << QStringList() << keys({"x"}) << QStringList() << QStringList();
        // The later cancellation replaces the deletion and takes the series entry with it.
        QTest::newRow("deleted then cancelled") << std::vector<EventPage>{page({}, {"a"}), page({}, {}, {"a"})}
                                                << QStringList() << QStringList() << keys({"a"}) << QStringList()
                                                << QStringList();
        // The removed key is listed once, but the series id once for each page that names it. Code
        // that reads removedSeries must cope with repeats.
        QTest::newRow("series id listed per page")
            << std::vector<EventPage>{page({}, {"s"}), page({b}, {"s"})} << keys({"b"}) << keys({"s"})
            << QStringList() << QStringList{"s", "s"} << QStringList();
        // The second copy of b replaces the first in its place and does not move behind a.
        QTest::newRow("order of first appearance")
            << std::vector<EventPage>{page({b}), page({a}, {"z"}), page({b})} << keys({"b", "a"}) << keys({"z"})
            << QStringList() << QStringList{"z"} << QStringList();
        QTest::newRow("untimed ignored") << std::vector<EventPage>{page({}, {}, {}, {"u"})} << QStringList()
                                         << QStringList() << QStringList() << QStringList() << QStringList();
        QTest::newRow("no items") << std::vector<EventPage>{page({}), page({})} << QStringList() << QStringList()
                                  << QStringList() << QStringList() << QStringList();
    }

    void incremental()
    {
        QFETCH(std::vector<EventPage>, pages);
        QFETCH(QStringList, upserts);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, cancelled);
        QFETCH(QStringList, series);
        QFETCH(QStringList, cancelledUpserts);
        const calendar::EventChanges changes = calendar::mergeEventPages(pages, conn, cal);
        QCOMPARE(keysOf(changes.events), upserts);
        QCOMPARE(QStringList(changes.removedKeys), removed);
        QCOMPARE(QStringList(changes.cancelledKeys), cancelled);
        QCOMPARE(QStringList(changes.removedSeries), series);
        // Tests both directions: the named events are cancelled, and no other event is.
        for (const Event &e : changes.events)
            QCOMPARE(e.status == EventStatus::cancelled, cancelledUpserts.contains(e.key));
    }

    void laterPageReplacesEarlier()
    {
        // The two versions share an id but differ in title and time, so a mix of both would be
        // noticed.
        const Event first = timed(QStringLiteral("a"), 0, hour, QStringLiteral("First"));
        const Event second = timed(QStringLiteral("a"), 2 * hour, 3 * hour, QStringLiteral("Second"));
        const calendar::EventChanges changes = calendar::mergeEventPages({page({first}), page({second})}, conn, cal);
        QCOMPARE(changes.events.size(), 1);
        QCOMPARE(changes.events.first().title, QStringLiteral("Second"));
        QCOMPARE(changes.events.first().time.startAt, 2 * hour);
    }

    void window_data()
    {
        QTest::addColumn<QList<Event>>("stored");
        QTest::addColumn<std::vector<EventPage>>("pages");
        QTest::addColumn<QStringList>("removed");
        // Window: 1970-01-11 to 1970-01-21 in UTC.
        const qint64 from = 10 * day, to = 20 * day;
        Event gone = timed(QStringLiteral("gone"), from + hour, from + 2 * hour);
        Event atStart = timed(QStringLiteral("atStart"), from, from);
        // Runs into the window but starts an hour before it. Its absence from a listing is no
        // proof that it was deleted, so it stays.
        Event before = timed(QStringLiteral("before"), from - hour, from + hour);
        Event after = timed(QStringLiteral("after"), to, to + hour);
        Event justBefore = timed(QStringLiteral("lastMs"), to - 1, to - 1);
        // Inside the window and missing from the events, but named as untimed in the full listing.
        // That is enough to keep it there; with empty pages it is removed.
        Event untimed = timed(QStringLiteral("untimed"), from + day, from + day + hour);
        Event removedAlready = timed(QStringLiteral("old"), from + day, from + day + hour);
        // Already marked as removed, so it must not be reported a second time.
        removedAlready.removedAt = 5;
        Event listed = timed(QStringLiteral("listed"), from + 3 * day, from + 3 * day + hour);
        Event cancelledOccurrence = timed(QStringLiteral("occ"), from + 4 * day, from + 4 * day + hour);
        Event dayGone = allDay(QStringLiteral("dayGone"), "1970-01-15", "1970-01-15");
        // Covers the window's first day but begins on the 10th, so like the timed event before the
        // window it is left alone.
        Event dayBefore = allDay(QStringLiteral("dayBefore"), "1970-01-10", "1970-01-12");
        const QList<Event> stored{gone, atStart, before, after, justBefore, untimed, removedAlready, listed,
                                  cancelledOccurrence, dayGone, dayBefore};
        // The listed, cancelled and untimed events were all named by the page and survive. The
        // four removed ones start inside the window and were not named, and they come out in
        // stored order.
        QTest::newRow("full listing")
            << stored << std::vector<EventPage>{page({listed}, {}, {"occ"}, {"untimed"})}
            << keys({"gone", "atStart", "lastMs", "dayGone"});
        QTest::newRow("empty pages") << stored << std::vector<EventPage>{page({})}
                                     << keys({"gone", "atStart", "lastMs", "untimed", "listed", "occ", "dayGone"});
        // Deleted by the page and also absent from its events, which are two reasons for one
        // removal.
        QTest::newRow("deleted stays listed once")
            << QList<Event>{gone} << std::vector<EventPage>{page({}, {"gone"})} << keys({"gone"});
    }

    void window()
    {
        QFETCH(QList<Event>, stored);
        QFETCH(std::vector<EventPage>, pages);
        QFETCH(QStringList, removed);
        const calendar::TimeWindow w{10 * day, 20 * day};
        const calendar::EventChanges changes = calendar::mergeWindowPages(pages, w, stored, conn, cal, utcZone);
        QCOMPARE(QStringList(changes.removedKeys), removed);
        // Missing events may only add removed keys. The upserts and cancellations must equal those
        // of a plain merge of the same pages.
        const calendar::EventChanges plain = calendar::mergeEventPages(pages, conn, cal);
        QCOMPARE(keysOf(changes.events), keysOf(plain.events));
        QCOMPARE(changes.cancelledKeys, plain.cancelledKeys);
    }

    // The bounds are local midnights 30 days back and 91 ahead, whatever the time of day, across
    // daylight-saving changes: zoneinfo says where they fall.
    void syncWindowAgainstZoneinfo()
    {
        struct Probe {
            QString zone;
            qint64 now;
        };
        // Python is asked in two rounds, because the second round's questions are built from the
        // first round's answers: first the local date of each instant, then the midnights 30 days
        // before and 91 days after it.
        QList<Probe> probes;
        for (const QString &zone : testing::calendarTestZones()) {
            for (qint64 instant : testing::instantsAroundChanges(zone, 2025, 2026))
                probes.append({zone, instant});
        }
        QList<QByteArray> days;
        for (const Probe &p : probes)
            days.append("day " + p.zone.toUtf8() + ' ' + QByteArray::number(p.now));
        const QList<QByteArray> today = testing::askPython(testing::kZoneOracleProgram, days);
        QCOMPARE(today.size(), probes.size());
        QList<QByteArray> midnights;
        for (qsizetype i = 0; i < probes.size(); ++i) {
            const tasks::LocalDate d = *tasks::parseLocalDate(QString::fromLatin1(today[i]));
            // The days are counted on the calendar date and not as 24-hour steps from the instant.
            // Otherwise a clock change within the range would shift the bound by an hour.
            midnights.append("midnight " + probes[i].zone.toUtf8() + ' ' + testing::dateArgs(tasks::addDays(d, -30)));
            midnights.append("midnight " + probes[i].zone.toUtf8() + ' ' + testing::dateArgs(tasks::addDays(d, 91)));
        }
        const QList<QByteArray> bounds = testing::askPython(testing::kZoneOracleProgram, midnights);
        QCOMPARE(bounds.size(), 2 * probes.size());
        // Guards against an empty zone list, with which the loop below would pass without testing
        // anything.
        QVERIFY(probes.size() > 50);
        for (qsizetype i = 0; i < probes.size(); ++i) {
            const calendar::TimeWindow w = calendar::syncWindow(probes[i].now, QTimeZone(probes[i].zone.toUtf8()));
            // Two answers belong to each probe, start before end: probe 3 has answers 6 and 7.
            QCOMPARE(w.start, bounds[2 * i].toLongLong());
            QCOMPARE(w.end, bounds[2 * i + 1].toLongLong());
        }
    }

    void syncWindowSameAllDay()
    {
        const QTimeZone berlin("Europe/Berlin");
        // In Berlin the clocks go forward on 2026-03-29, so the next midnight is 23 hours away. A
        // millisecond before it the window is unchanged, and at that midnight it moves on.
        const qint64 midnight = tasks::localTimeToMs(tasks::LocalDate{2026, 3, 29}, 0, 0, berlin);
        const calendar::TimeWindow first = calendar::syncWindow(midnight, berlin);
        QCOMPARE(calendar::syncWindow(midnight + 23 * hour - 1, berlin), first); // a 23-hour day
        QVERIFY(calendar::syncWindow(midnight + 23 * hour, berlin) != first);
    }

    // A refresh hands its pages over and the merge moves their events out: the same changes as
    // merging copies, over random pages where ids recur across pages, deleted, cancelled,
    // untimed, and stored events inside and outside the window.
    void movingMergeMatchesCopyingMerge()
    {
        // Thirty ids spread over up to four pages of up to eleven events make repeats common, both
        // within a page and between pages.
        QRandomGenerator random(20261215);
        const calendar::TimeWindow window{10 * day, 40 * day};
        int upserts = 0, removals = 0, cancels = 0;
        for (int round = 0; round < 300; ++round) {
            std::vector<EventPage> pages;
            // The count is drawn once, as the loop starts, and then counted down. A draw in the
            // condition would be made anew on every pass. The upper bound is exclusive, so there
            // are one to four pages.
            for (int p = int(random.bounded(1, 5)); p > 0; --p) {
                // Hides the helper page() inside this loop.
                EventPage page;
                for (int i = int(random.bounded(12)); i > 0; --i) {
                    const QString id = QStringLiteral("e%1").arg(random.bounded(30));
                    const qint64 start = qint64(random.bounded(50)) * day;
                    Event event = timed(id, start, start + hour, QStringLiteral("t%1").arg(random.bounded(1000)));
                    if (random.bounded(5) == 0)
                        event.seriesId = QStringLiteral("s%1").arg(random.bounded(3));
                    page.events.push_back(event);
                }
                for (int i = int(random.bounded(3)); i > 0; --i)
                    page.deletedIds.append(QStringLiteral("e%1").arg(random.bounded(30)));
                for (int i = int(random.bounded(3)); i > 0; --i)
                    page.cancelledOccurrenceIds.append(QStringLiteral("e%1").arg(random.bounded(30)));
                for (int i = int(random.bounded(2)); i > 0; --i)
                    page.untimedIds.append(QStringLiteral("e%1").arg(random.bounded(30)));
                pages.push_back(std::move(page));
            }
            QList<Event> stored;
            // Steps of one to three give rising ids without repeats, so an id is stored at most
            // once. Starts fall on days 0 to 49, while the window covers days 10 to 39.
            for (int i = 0; i < 30; i += int(random.bounded(1, 4))) {
                const qint64 start = qint64(random.bounded(50)) * day;
                stored.append(timed(QStringLiteral("e%1").arg(i), start, start + hour));
                if (random.bounded(6) == 0)
                    stored.last().removedAt = start;
            }
            // Passing pages by name leaves them whole, which the calls below need: this result is
            // the standard for the moving merge, and the pages are used again.
            const calendar::EventChanges copied = calendar::mergeEventPages(pages, conn, cal);
            std::vector<EventPage> handed = pages;
            QVERIFY(sameChanges(calendar::mergeEventPages(std::move(handed), conn, cal), copied));
            const calendar::EventChanges windowCopied =
                calendar::mergeWindowPages(pages, window, stored, conn, cal, utcZone);
            // The first moving merge may have emptied the events, so the pages are copied afresh.
            // Assigning to a vector that was moved from is allowed.
            handed = pages;
            QVERIFY(sameChanges(calendar::mergeWindowPages(std::move(handed), window, stored, conn, cal, utcZone),
                                windowCopied));
            upserts += int(copied.events.size());
            removals += int(windowCopied.removedKeys.size());
            cancels += int(copied.cancelledKeys.size() + copied.removedSeries.size());
        }
        // The totals over all 300 rounds show that the random pages led to upserts, removals and
        // cancellations. Two merges that both returned nothing would also agree.
        QVERIFY(upserts > 1000);
        QVERIFY(removals > 300);
        QVERIFY(cancels > 100);
    }
};

VELM_TEST_GUILESS_MAIN(TestMerge)

#include "tst_merge.moc"

} // namespace tst_merge
