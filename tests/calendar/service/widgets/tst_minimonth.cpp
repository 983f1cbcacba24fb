// The mini month with real presses: days of the months around, paging with the arrows and back on
// a reload, Monday first in every locale, the dead spots, and all months from 1900 to 2100 against
// Python's calendar module.

#include "tests/pythonoracle.h"

#include "calendar/service/widgets/minimonth.h"
#include "tests/testmain.h"

#include <QImage>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

namespace tst_minimonth {

using namespace velm;
using tasks::LocalDate;

namespace {

// The index counts cells row by row from the top left. The rectangle depends on the widget's
// width, so the month has to get its size before this is called.
QPoint cellCentre(const app::MiniMonth &month, int index)
{
    return app::MiniMonth::cellRect(month.width(), index).center().toPoint();
}

// Gives -1 for a day outside the grid, so ask only for days among the 42 shown.
int indexOf(const app::MiniMonth &month, const LocalDate &day)
{
    return int(month.grid().days.indexOf(day));
}

} // namespace

class TestMiniMonth : public QObject {
    Q_OBJECT

private slots:
    // The default locale belongs to the whole process. Setting it before each test keeps one
    // test's choice from reaching the next.
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void greyedDayIsEmittedThenShownInItsMonth()
    {
        app::MiniMonth month;
        month.resize(month.sizeHint());
        // The selected day comes first, then today.
        month.setDays({2025, 6, 15}, {2025, 6, 15});
        // June 2025 starts on a Sunday, so the first row holds May 26 to 31.
        QCOMPARE(month.grid().days.first(), (LocalDate{2025, 5, 26}));
        QSignalSpy picked(&month, &app::MiniMonth::daySelected);
        QTest::mouseClick(&month, Qt::LeftButton, {}, cellCentre(month, 0));
        QCOMPARE(picked.size(), 1);
        // The spy keeps signal arguments as QVariant, so the day has to be taken out by type.
        const LocalDate day = picked.at(0).at(0).value<LocalDate>();
        QCOMPARE(day, (LocalDate{2025, 5, 26}));
        // The press itself leaves the grid; the window's reload moves it.
        QCOMPARE(month.grid().month, (LocalDate{2025, 6, 1}));
        month.setDays(day, {2025, 6, 15});
        QCOMPARE(month.grid().month, (LocalDate{2025, 5, 1}));
    }

    // The arrows change only the page shown: two presses lead from December 2025 across the year
    // to February 2026, one back gives January, and no day is selected. Setting the days again
    // returns to December.
    void arrowsPageAndAReloadComesBack()
    {
        app::MiniMonth month;
        month.resize(month.sizeHint());
        month.setDays({2025, 12, 30}, {2025, 12, 30});
        QSignalSpy picked(&month, &app::MiniMonth::daySelected);
        // Depends on the width alone, so this point stays right for the presses after paging.
        const QPoint next = app::MiniMonth::nextRect(month.width()).center().toPoint();
        QTest::mouseClick(&month, Qt::LeftButton, {}, next);
        QTest::mouseClick(&month, Qt::LeftButton, {}, next);
        QCOMPARE(month.grid().month, (LocalDate{2026, 2, 1}));
        QCOMPARE(picked.size(), 0);
        QTest::mouseClick(&month, Qt::LeftButton, {}, app::MiniMonth::previousRect(month.width()).center().toPoint());
        QCOMPARE(month.grid().month, (LocalDate{2026, 1, 1}));
        month.setDays({2025, 12, 30}, {2025, 12, 30});
        QCOMPARE(month.grid().month, (LocalDate{2025, 12, 1}));
        // A reload on the month shown keeps the paged grid only when it is the selected day's.
        QTest::mouseClick(&month, Qt::LeftButton, {}, next);
        // The grid was paged to January 2026 and the newly selected day lies in January, so the
        // page stays.
        month.setDays({2026, 1, 3}, {2025, 12, 30});
        QCOMPARE(month.grid().month, (LocalDate{2026, 1, 1}));
    }

    void mondayFirstInASundayLocale()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Confirms that the locale really starts its weeks on Sunday; otherwise the checks below
        // would prove nothing.
        QCOMPARE(QLocale().firstDayOfWeek(), Qt::Sunday);
        app::MiniMonth month;
        // September 2024 starts on a Sunday, so the two layouts differ clearly: a week from Sunday
        // would begin the grid on September 1, a week from Monday begins it on August 26.
        month.setDays({2024, 9, 10}, {2024, 9, 10});
        QCOMPARE(month.grid().weekdays().first(), 1);
        QCOMPARE(tasks::weekday(month.grid().days.first()), 1);
    }

    void deadSpotsDoNothing_data()
    {
        // The points are fixed pixels for a widget of 248 by 240, the size set in the test, and
        // mean nothing at another size.
        QTest::addColumn<QPointF>("point");
        // The gap between the title and the arrows, the title, and the weekday row.
        QTest::newRow("before the arrows") << QPointF(248 - 62, 16);
        QTest::newRow("title") << QPointF(40, 16);
        QTest::newRow("weekday row") << QPointF(100, 40);
        QTest::newRow("below the cells") << QPointF(100, 236);
    }
    void deadSpotsDoNothing()
    {
        QFETCH(QPointF, point);
        app::MiniMonth month;
        month.resize(248, 240);
        month.setDays({2025, 6, 15}, {2025, 6, 15});
        // A copy taken before the press. Comparing the whole grid catches paging as well, which
        // the signal alone wouldn't tell.
        const calendar::MonthGrid before = month.grid();
        QSignalSpy picked(&month, &app::MiniMonth::daySelected);
        QTest::mouseClick(&month, Qt::LeftButton, {}, point.toPoint());
        QCOMPARE(picked.size(), 0);
        QCOMPARE(month.grid(), before);
    }

    void todayAndSelectedAreDrawn()
    {
        app::MiniMonth month;
        month.resize(month.sizeHint());
        // Today sits in the next month's cells of the grid.
        month.setDays({2025, 6, 10}, {2025, 7, 2});
        // grab() paints the widget without showing it.
        const QImage image = month.grab().toImage();
        const QColor highlight = month.palette().color(QPalette::Highlight);
        const QRectF selected = app::MiniMonth::cellRect(month.width(), indexOf(month, {2025, 6, 10}));
        // Samples a point about 7 pixels right of and 6 below the cell's corner, inside the
        // background but away from the number in the middle.
        QCOMPARE(image.pixelColor(selected.adjusted(3, 2, -3, -2).topLeft().toPoint() + QPoint(4, 4)), highlight);
        // Today is drawn in the highlight colour without the background.
        const QRectF today = app::MiniMonth::cellRect(month.width(), indexOf(month, {2025, 7, 2}));
        bool highlightText = false;
        // Looks at the whole cell, since where the digits fall depends on the font. Smoothed edges
        // mix colours, so one pixel of the exact highlight colour is enough.
        for (int x = int(today.left()); x < int(today.right()); ++x) {
            for (int y = int(today.top()); y < int(today.bottom()); ++y) {
                if (image.pixelColor(x, y) == highlight)
                    highlightText = true;
            }
        }
        QVERIFY(highlightText);
        // The same spot that is filled in the selected cell must not be filled here.
        QVERIFY(image.pixelColor(today.adjusted(3, 2, -3, -2).topLeft().toPoint() + QPoint(4, 4)) != highlight);
    }

    // Python gives whole weeks only, between 28 and 42 days, so the script appends days until
    // there are 42, the size of the grid here. All 2412 months go through one run.
    void everyMonthAgainstPython()
    {
        const QString script = QStringLiteral(
            "import calendar, datetime, sys\n"
            "c = calendar.Calendar(0)\n"
            "for line in sys.stdin:\n"
            "    y, m = map(int, line.split())\n"
            "    days = list(c.itermonthdates(y, m))\n"
            "    d = days[-1]\n"
            "    while len(days) < 42:\n"
            "        d = d + datetime.timedelta(days=1)\n"
            "        days.append(d)\n"
            "    print(' '.join(x.isoformat() for x in days))\n");
        QStringList input;
        for (int year = 1900; year <= 2100; ++year) {
            for (int m = 1; m <= 12; ++m)
                input.append(QStringLiteral("%1 %2").arg(year).arg(m));
        }
        const testing::PythonRun run = testing::runPython(script, {}, input.join(u'\n').toUtf8() + '\n');
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList expected = QString::fromUtf8(run.output).split(u'\n', Qt::SkipEmptyParts);
        // One answer for each question; the loop below indexes the answers by line and relies on
        // it.
        QCOMPARE(expected.size(), input.size());
        app::MiniMonth month;
        int line = 0;
        for (int year = 1900; year <= 2100; ++year) {
            for (int m = 1; m <= 12; ++m) {
                // The day always falls between 1 and 28, so it exists in every month, yet it
                // varies: January 1900 uses the 26th. The grid must not depend on it.
                month.setDays({year, m, 1 + (year + m) % 28}, {2025, 6, 15});
                QStringList got;
                for (const LocalDate &day : month.grid().days)
                    got.append(day.toString());
                if (got.join(u' ') != expected.at(line))
                    QFAIL(qPrintable(QStringLiteral("%1-%2: %3").arg(year).arg(m).arg(got.join(u' '))));
                // Counts along with the loops, which must visit the months in the same order as
                // those that built the input.
                ++line;
            }
        }
    }
};

VELM_TEST_MAIN(TestMiniMonth)

#include "tst_minimonth.moc"

} // namespace tst_minimonth
