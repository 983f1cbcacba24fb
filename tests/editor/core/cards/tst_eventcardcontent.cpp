// What an event card says and where it puts it, for lookups as the calendar gives them: the
// detail lines with their limits, the texts and badges of each state, and the card's geometry.
#include "editor/core/cards/eventcardcontent.h"

#include "calendar/datetexts.h"
#include "tests/testmain.h"

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTest>
#include <QTimeZone>

namespace tst_eventcardcontent {

using namespace velm;
using editor::EventCardLayout;
using editor::EventDetailLine;
using editor::EventLookup;

namespace {

// Passed to eventDetailLines as the viewer's zone, so the time zone rows do not depend on the zone
// of the machine.
const QTimeZone kViewer("Europe/Berlin");

// The base most rows start from: a titled event under the connection "work", in the same zone as
// kViewer and with no optional detail filled in. It yields no detail line by itself, so a line
// expected in a row comes from what that row sets.
EventLookup foundEvent()
{
    EventLookup lookup;
    lookup.state = EventLookup::found;
    lookup.event.title = QStringLiteral("Planning");
    lookup.event.connectionId = QStringLiteral("work");
    lookup.event.calendarId = QStringLiteral("team");
    lookup.event.time = calendar::EventTime::timed(1781000000000, 1781003600000, QStringLiteral("Europe/Berlin"));
    return lookup;
}

QStringList attendees(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("Person %1").arg(i);
    return names;
}

using Lines = QList<QPair<int, QString>>;

Lines linesOf(const std::vector<EventDetailLine> &lines)
{
    Lines out;
    for (const EventDetailLine &line : lines)
        out.append({line.kind, line.text});
    return out;
}

} // namespace

class EventCardContent : public QObject {
    Q_OBJECT

private slots:
    void detailLines_data()
    {
        QTest::addColumn<EventLookup>("lookup");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<Lines>("expected");

        // The full limit of six names; the rows with more attendees expect this text followed by
        // the number left out, such as 9 - 6 = 3.
        const QString six = attendees(6).join(QStringLiteral(", "));
        EventLookup bare = foundEvent();
        QTest::newRow("nothing to show, expanded") << bare << false << Lines{};

        EventLookup sixNames = foundEvent();
        sixNames.event.attendees = attendees(6);
        QTest::newRow("six attendees") << sixNames << false << Lines{{3, six}};
        EventLookup sevenNames = foundEvent();
        sevenNames.event.attendees = attendees(7);
        QTest::newRow("seven attendees") << sevenNames << false << Lines{{3, six + QStringLiteral(" and 1 more")}};
        EventLookup nine = foundEvent();
        nine.event.attendees = attendees(9);
        QTest::newRow("nine attendees") << nine << false << Lines{{3, six + QStringLiteral(" and 3 more")}};

        EventLookup described = foundEvent();
        // Splits into A, an empty part, B with spaces around it, C and D. The empty part is
        // dropped, B is trimmed, and D goes because three lines are already there.
        described.event.details = QStringLiteral("A\n\n  B \nC\nD");
        QTest::newRow("description of five parts") << described << false
                                                    << Lines{{0, QStringLiteral("A")}, {0, QStringLiteral("B")}, {0, QStringLiteral("C")}};

        // This event fills every kind of line, so the expected list fixes their order: location,
        // link, organizer, attendees, time zone, description. The kind numbers do not follow that
        // order, so sorting by kind would fail here.
        EventLookup everything = foundEvent();
        everything.event.location = QStringLiteral("Room 4");
        everything.event.conferenceUrl = QStringLiteral("https://meet.example.com/abc-def");
        everything.event.organizer = QStringLiteral("Ada");
        everything.event.attendees = {QStringLiteral("Bo")};
        everything.event.time.timeZone = QStringLiteral("America/New_York");
        everything.event.details = QStringLiteral("Bring notes");
        QTest::newRow("every line, in order")
            << everything << false
            << Lines{{1, QStringLiteral("Room 4")},
                     {5, QStringLiteral("https://meet.example.com/abc-def")},
                     {2, QStringLiteral("Organizer: Ada")},
                     {3, QStringLiteral("Bo")},
                     {4, QStringLiteral("Time zone: America/New_York")},
                     {0, QStringLiteral("Bring notes")}};
        QTest::newRow("collapsed shows none") << everything << true << Lines{};
        // This lookup and the next are copies of the full event, so only the state can be what
        // empties the list.
        EventLookup loading = everything;
        loading.state = EventLookup::loading;
        QTest::newRow("loading shows none") << loading << false << Lines{};
        EventLookup missing = everything;
        missing.state = EventLookup::missing;
        QTest::newRow("unavailable shows none") << missing << false << Lines{};

        EventLookup rewritten = foundEvent();
        // The space would have to be encoded. A link that the check would change is left out, not
        // shown in a repaired form.
        rewritten.event.conferenceUrl = QStringLiteral("https://meet.example.com/a b");
        QTest::newRow("link the check would encode") << rewritten << false << Lines{};
        EventLookup plainHttp = foundEvent();
        plainHttp.event.conferenceUrl = QStringLiteral("http://meet.example.com/abc");
        QTest::newRow("link the check refuses") << plainHttp << false << Lines{};
        EventLookup script = foundEvent();
        script.event.conferenceUrl = QStringLiteral("javascript:alert(1)");
        QTest::newRow("script link") << script << false << Lines{};

        EventLookup sameZone = foundEvent();
        QTest::newRow("viewer's own zone") << sameZone << false << Lines{};
        EventLookup allDay = foundEvent();
        allDay.event.time = calendar::EventTime::forDays(tasks::LocalDate{2026, 6, 9}, tasks::LocalDate{2026, 6, 10});
        QTest::newRow("all day") << allDay << false << Lines{};
    }

    void detailLines()
    {
        QFETCH(EventLookup, lookup);
        QFETCH(bool, collapsed);
        QFETCH(Lines, expected);
        QCOMPARE(linesOf(editor::eventDetailLines(lookup, collapsed, kViewer)), expected);
    }

    void texts_data()
    {
        QTest::addColumn<EventLookup>("lookup");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("badge");

        // eventCardTexts takes neither a zone nor a locale, so the expected range is computed with
        // the system zone and default locale; a literal text would hold on some machines only.
        const QString when = calendar::timeRangeText(foundEvent().event.time, QTimeZone::systemTimeZone(), QLocale());
        EventLookup loading;
        loading.state = EventLookup::loading;
        QTest::newRow("loading") << loading << "Calendar event" << "Loading…" << "";
        QTest::newRow("no calendar") << EventLookup{} << "Calendar event" << "Not available on this PC or account" << "";
        EventLookup odd;
        // Not one of the known states: all three texts stay empty, with no fallback title.
        odd.state = 7;
        QTest::newRow("unknown state") << odd << "" << "" << "";

        EventLookup found = foundEvent();
        QTest::newRow("found") << found << "Planning" << when << "";
        EventLookup named = foundEvent();
        named.calendarName = QStringLiteral("Team");
        QTest::newRow("with calendar name") << named << "Planning" << when + QStringLiteral(" · Team") << "";
        EventLookup untitled = foundEvent();
        untitled.event.title.clear();
        QTest::newRow("untitled") << untitled << "Untitled event" << when << "";

        // Canceled, removed and not up to date all apply here, and the cancellation decides the
        // badge.
        EventLookup cancelledRemoved = foundEvent();
        cancelledRemoved.event.status = calendar::EventStatus::cancelled;
        cancelledRemoved.event.removedAt = 5;
        cancelledRemoved.unavailable = true;
        QTest::newRow("cancelled before removed") << cancelledRemoved << "Planning" << when << "Canceled";
        EventLookup localRemoved = foundEvent();
        localRemoved.event.connectionId = calendar::kLocalConnectionId;
        localRemoved.event.calendarId = calendar::kLocalCalendarId;
        localRemoved.event.removedAt = 5;
        // The removal outranks this flag, which alone would give "Not up to date".
        localRemoved.unavailable = true;
        QTest::newRow("removed local event") << localRemoved << "Planning" << when << "Deleted";
        // The connection is still "work", so the local calendar id alone must not produce
        // "Deleted".
        EventLookup otherRemoved = foundEvent();
        otherRemoved.event.calendarId = calendar::kLocalCalendarId; // the same calendar id elsewhere
        otherRemoved.event.removedAt = 5;
        QTest::newRow("removed event of an account") << otherRemoved << "Planning" << when << "No longer in the calendar";
        EventLookup stale = foundEvent();
        stale.unavailable = true;
        QTest::newRow("not up to date") << stale << "Planning" << when << "Not up to date";
        EventLookup tentative = foundEvent();
        tentative.event.status = calendar::EventStatus::tentative;
        QTest::newRow("tentative") << tentative << "Planning" << when << "";
    }

    void texts()
    {
        QFETCH(EventLookup, lookup);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        QFETCH(QString, badge);
        const editor::EventCardTexts texts = editor::eventCardTexts(lookup);
        QCOMPARE(texts.title, title);
        QCOMPARE(texts.subtitle, subtitle);
        QCOMPARE(texts.badge, badge);
    }

    void layout_data()
    {
        QTest::addColumn<QRectF>("card");
        QTest::addColumn<int>("meetingLineAt"); // -1: none
        QTest::addColumn<QRectF>("title");
        QTest::addColumn<QRectF>("menu");
        QTest::addColumn<QRectF>("lastLine");
        QTest::addColumn<QRectF>("join");
        // The numbers fit lines that start 50 below the card's top and are 18 apart, which puts
        // the third at 20 + 50 + 36 = 106. The join button sits 2 above and 2 left of its line:
        // the second line is at 88, the button at 86.
        QTest::addRow("narrowest card, link second") << QRectF(10, 20, 160, 100) << 1 << QRectF(40, 25, 96, 18)
                                                     << QRectF(140, 25, 24, 20) << QRectF(40, 106, 120, 16)
                                                     << QRectF(38, 86, 118, 20);
        // With no meeting link the join button is an empty rectangle. The third line is 86 below
        // the card's top, as in the rows with a link, so a link line takes no extra height.
        QTest::addRow("wide card, no link") << QRectF(0, 0, 560, 100) << -1 << QRectF(30, 5, 496, 18)
                                            << QRectF(530, 5, 24, 20) << QRectF(30, 86, 520, 16) << QRectF();
        // The widths would come to 50 - 64 = -14 and 50 - 40 = 10; both are raised to 20. The join
        // button keeps its 118 by 20 whatever the card's width.
        QTest::addRow("tiny card keeps minimum widths") << QRectF(0, 0, 50, 100) << 0 << QRectF(30, 5, 20, 18)
                                                        << QRectF(20, 5, 24, 20) << QRectF(30, 86, 20, 16)
                                                        << QRectF(28, 48, 118, 20);
    }

    void layout()
    {
        QFETCH(QRectF, card);
        QFETCH(int, meetingLineAt);
        QFETCH(QRectF, title);
        QFETCH(QRectF, menu);
        QFETCH(QRectF, lastLine);
        QFETCH(QRectF, join);
        std::vector<EventDetailLine> lines(3, EventDetailLine{QStringLiteral("x"), EventDetailLine::location});
        if (meetingLineAt >= 0)
            lines[std::size_t(meetingLineAt)].kind = EventDetailLine::meetingLink;
        const EventCardLayout layout = editor::eventCardLayout(card, lines);
        QCOMPARE(layout.title, title);
        QCOMPARE(layout.menu, menu);
        // Checked before back(), which is undefined on an empty vector.
        QCOMPARE(layout.lines.size(), std::size_t(3));
        QCOMPARE(layout.lines.back(), lastLine);
        QCOMPARE(layout.joinButton, join);
        // The frame lies half a unit inside the card on every side, so a width of 160 becomes 159.
        QCOMPARE(layout.frame, card.adjusted(0.5, 0.5, -0.5, -0.5));
        QCOMPARE(layout.chevron, QRectF(card.left() + 8, card.top() + 6, 16, 18));
        QCOMPARE(layout.subtitle.width(), lastLine.width());
        QCOMPARE(layout.subtitle.top(), card.top() + 24);
    }

    void narrowestCardMeasures()
    {
        const EventCardLayout layout = editor::eventCardLayout(QRectF(0, 0, 160, 52), {});
        QCOMPARE(layout.title.width(), 96.0);
        QCOMPARE(layout.subtitle.width(), 120.0);
        QCOMPARE(layout.menu.left(), 130.0);
        QVERIFY(layout.lines.empty());
        QVERIFY(layout.joinButton.isEmpty());
    }

    // Icons draw within their box in the colour given; unknown kinds draw nothing.
    void detailIcons_data()
    {
        // The numbers are the same line kinds as in the detailLines rows. Description and meeting
        // link are valid kinds too, but have no icon here.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("draws");
        QTest::newRow("description") << 0 << false;
        QTest::newRow("location") << 1 << true;
        QTest::newRow("organizer") << 2 << true;
        QTest::newRow("attendees") << 3 << true;
        QTest::newRow("time zone") << 4 << true;
        QTest::newRow("meeting link") << 5 << false;
    }

    void detailIcons()
    {
        QFETCH(int, kind);
        QFETCH(bool, draws);
        QImage image(40, 40, QImage::Format_ARGB32);
        // A new QImage is uninitialised; on a white ground, a pixel that is not white has been
        // drawn on.
        image.fill(Qt::white);
        const QRectF box(13, 12, 14, 16);
        {
            QPainter painter(&image);
            // A pen unlike the icon's colour serves two checks: the function must restore it, and
            // an icon drawn with it would give pixels with more green than red.
            painter.setPen(Qt::green);
            editor::drawDetailIcon(&painter, kind, box, QColor(200, 0, 0));
            QCOMPARE(painter.pen().color(), QColor(Qt::green)); // state given back
        }
        // Pixels up to 2 outside the box still count as inside, which leaves room for line width
        // and smoothing.
        int inside = 0;
        int outside = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel == Qt::white)
                    continue;
                // Smoothed edges blend with the white, so testing for the exact colour would fail:
                // half of (200, 0, 0) over white is about (228, 128, 128), still more red than
                // green.
                QVERIFY2(pixel.red() > pixel.green(), "drawn in the colour given");
                (box.adjusted(-2, -2, 2, 2).contains(QPointF(x, y)) ? inside : outside)++;
            }
        QCOMPARE(inside > 0, draws);
        QCOMPARE(outside, 0);
    }
};

VELM_TEST_MAIN(EventCardContent)

#include "tst_eventcardcontent.moc"

} // namespace tst_eventcardcontent
