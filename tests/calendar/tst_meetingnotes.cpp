/*
 * Tests what a new meeting note is made of: the event card, the fixed blocks under it and the
 * title. The block tests look at the list as built, then send it through the document form, JSON
 * and the parser and compare what comes back. The title test fixes the locale and passes the zone
 * in, so its result doesn't hang on the settings of the machine.
 */
#include "calendar/datetexts.h"
#include "calendar/meetingnotes.h"
#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/parse.h"
#include "document/zones.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QTest>
#include <QTimeZone>

namespace tst_meetingnotes {

using namespace velm;

namespace {

const QString kLinkId = QStringLiteral("0190a5b2-7c3d-7e4f-8a9b-0c1d2e3f4a5b");

} // namespace

// The tests share only the link id and can run in any order.
class TestMeetingNotes : public QObject {
    Q_OBJECT

private slots:
    void eventCardNode()
    {
        // Both states are built because the flag must reach the JSON attributes. The empty runs,
        // levels and anchor show that the card carries its data in the node alone.
        for (const bool collapsed : {false, true}) {
            const blocks::Block block = calendar::calendarEventNode(kLinkId, collapsed);
            QCOMPARE(block.kind, blocks::BlockKind::node);
            QCOMPARE(block.objectType(), QStringLiteral("calendarEvent"));
            const QJsonObject attrs = block.node.toObject().value(QLatin1String("attrs")).toObject();
            QCOMPARE(attrs.value(QLatin1String("linkId")).toString(), kLinkId);
            QCOMPARE(attrs.value(QLatin1String("collapsed")).toBool(), collapsed);
            QVERIFY(block.runs.isEmpty());
            QVERIFY(block.levels.isEmpty());
            QVERIFY(block.anchorId.isEmpty());
        }
    }

    void documentHasNineBlocksInOrder()
    {
        const blocks::BlockList list = calendar::meetingNoteDocument(kLinkId);
        // QCOMPARE leaves the test when it fails, so the fixed indexes below are never read on a
        // shorter list.
        QCOMPARE(list.size(), size_t(9));
        QCOMPARE(list[0], calendar::calendarEventNode(kLinkId, false));
        const QStringList headings = {QStringLiteral("Agenda"), QStringLiteral("Notes"),
                                      QStringLiteral("Decisions"), QStringLiteral("Action items")};
        // The card is block 0, and each heading is followed by its paragraph. For i = 2,
        // "Decisions" is block 5 and its paragraph block 6.
        for (int i = 0; i < 4; ++i) {
            const blocks::Block &heading = list[1 + 2 * i];
            QCOMPARE(heading.kind, blocks::BlockKind::heading);
            QCOMPARE(heading.level, 2);
            QCOMPARE(heading.runs.size(), 1);
            QCOMPARE(heading.runs.first().text, headings[i]);
            QVERIFY(heading.runs.first().marks.isEmpty());
            QVERIFY(!heading.collapsed);
            QVERIFY(heading.levels.isEmpty());
            QVERIFY(ids::isLowercaseUuid(heading.anchorId));
            const blocks::Block &paragraph = list[2 + 2 * i];
            // Equal to a default block, so the paragraph is empty and has no anchor, marks or
            // levels set.
            QCOMPARE(paragraph, blocks::Block{});
        }
    }

    void everyNoteGetsFreshAnchorsAndParses()
    {
        // Kept outside the loop, so an anchor used twice is found both within one note and between
        // the two notes.
        QSet<QString> anchors;
        for (int note = 0; note < 2; ++note) {
            const blocks::BlockList list = calendar::meetingNoteDocument(kLinkId);
            for (const blocks::Block &block : list) {
                if (block.kind == blocks::BlockKind::heading) {
                    QVERIFY(!anchors.contains(block.anchorId));
                    anchors.insert(block.anchorId);
                }
            }
            const doc::Node document = blocks::toDocument(list);
            // Goes through JSON and the parser instead of reading the node directly, so a block
            // the parser would reject fails here with its error.
            const doc::ParseResult parsed = doc::parse(document.toJson());
            QVERIFY2(parsed.document, qPrintable(parsed.error));
            // The stored document keeps the anchors and the card as they were made.
            const blocks::BlockList back = blocks::fromDocument(*parsed.document);
            // The sizes are compared first because the loop reads both lists by the same index.
            QCOMPARE(back.size(), list.size());
            for (size_t i = 0; i < list.size(); ++i) {
                QCOMPARE(back[i].kind, list[i].kind);
                QCOMPARE(back[i].anchorId, list[i].anchorId);
                QCOMPARE(back[i].plainText(), list[i].plainText());
            }
            QCOMPARE(back[0].node, list[0].node);
        }
        // Two notes with four headings each. The count also fails if no heading was seen, where
        // the check inside the loop would pass unnoticed.
        QCOMPARE(anchors.size(), 8);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("day"); // the day the title must name
        QTest::addColumn<QString>("name");
        // An empty title falls back to "Meeting"; the date is added all the same.
        QTest::newRow("untitled all-day") << "" << true << "UTC" << "2024-03-05" << "Meeting";
        // An all-day event is a date and not an instant, so even a zone 14 hours ahead of UTC must
        // not move it.
        QTest::newRow("all-day ignores the zone") << "Offsite" << true << "Pacific/Kiritimati" << "2024-03-05"
                                                  << "Offsite";
        // Berlin is at UTC+1 in early March, so 23:30 UTC is 00:30 on the 6th there. The next row
        // takes the same instant in UTC and stays on the 5th.
        QTest::newRow("23:30 UTC seen one hour east") << "Standup" << false << "Europe/Berlin" << "2024-03-06"
                                                      << "Standup";
        QTest::newRow("23:30 UTC seen in UTC") << "Standup" << false << "UTC" << "2024-03-05" << "Standup";
        // Nothing is cut from a title of 900 characters.
        QTest::newRow("long title kept") << QString(900, u'x') << false << "UTC" << "2024-03-05" << QString(900, u'x');
    }
    void titles()
    {
        QFETCH(QString, title);
        QFETCH(bool, allDay);
        QFETCH(QString, zone);
        QFETCH(QString, day);
        QFETCH(QString, name);
        calendar::Event event;
        event.title = title;
        // The timed event's end is 0, which lies before its start: the expected title depends on
        // the start alone.
        event.time = allDay ? calendar::EventTime::forDays({2024, 3, 5}, {2024, 3, 6})
                            : calendar::EventTime::timed(
                                  QDateTime::fromString(QStringLiteral("2024-03-05T23:30:00Z"), Qt::ISODate)
                                      .toMSecsSinceEpoch(),
                                  0);
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        // The expected date is written with formatDay itself, so this checks which day is named
        // and how the parts are joined, not the wording of the date.
        QCOMPARE(calendar::meetingNoteTitle(event, tasks::timeZone(zone), us),
                 name + QStringLiteral(" \u2014 ") + calendar::formatDay(*tasks::parseLocalDate(day), us));
    }
};

VELM_TEST_GUILESS_MAIN(TestMeetingNotes)

#include "tst_meetingnotes.moc"

} // namespace tst_meetingnotes
