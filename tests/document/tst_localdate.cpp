/*
 * Checks the date type velm::tasks::LocalDate and the functions around it: month lengths,
 * construction, day numbers, weekdays, month arithmetic, parsing and printing. Most tests come in
 * pairs, where Qt Test first runs the slot with the _data suffix to fill a table and then runs the
 * plain slot once per row. One test needs a Python interpreter, since it takes its expected values
 * from the datetime module instead of from a table. Valid dates run from 0001-01-01 to 9999-12-31,
 * and day numbers count from 1970-01-01.
 */
#include "pythonoracle.h"
#include "document/localdate.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_localdate {

using namespace velm;

class LocalDateTest : public QObject {
    Q_OBJECT

private slots:
    void daysInMonth_data()
    {
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("expected");
        // 1900 is divisible by 100 but not by 400, so its February stays at 28 days, while 2000 is
        // divisible by 400 and gets 29.
        QTest::newRow("February 1900") << 2 << 1900 << 28;
        QTest::newRow("February 2000") << 2 << 2000 << 29;
        QTest::newRow("February 2024") << 2 << 2024 << 29;
        QTest::newRow("February 2023") << 2 << 2023 << 28;
        QTest::newRow("February of year 0") << 2 << 0 << 29;
        QTest::newRow("April") << 4 << 2023 << 30;
        QTest::newRow("November") << 11 << 2023 << 30;
        QTest::newRow("December") << 12 << 2023 << 31;
        // Months outside 1 to 12 are not refused here but give 31, so a caller cannot use
        // daysInMonth to check a month.
        QTest::newRow("month 13") << 13 << 2023 << 31;
        QTest::newRow("month 0") << 0 << 2023 << 31;
    }
    void daysInMonth()
    {
        QFETCH(int, month);
        QFETCH(int, year);
        QFETCH(int, expected);
        QCOMPARE(tasks::daysInMonth(month, year), expected);
    }

    void makeLocalDate_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<bool>("valid");
        QTest::newRow("leap day") << 2024 << 2 << 29 << true;
        QTest::newRow("common-year leap day") << 2023 << 2 << 29 << false;
        QTest::newRow("year 10000") << 10000 << 1 << 1 << false;
        QTest::newRow("year 0") << 0 << 1 << 1 << false;
        QTest::newRow("first day") << 1 << 1 << 1 << true;
        QTest::newRow("last day") << 9999 << 12 << 31 << true;
        QTest::newRow("day 0") << 2024 << 1 << 0 << false;
        QTest::newRow("month 13") << 2024 << 13 << 1 << false;
    }
    void makeLocalDate()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(bool, valid);
        const auto date = tasks::makeLocalDate(year, month, day);
        QCOMPARE(date.has_value(), valid);
        // QCOMPARE leaves the function when it fails, so a date is present here exactly when the
        // row calls it valid.
        if (date)
            QCOMPARE(*date, (tasks::LocalDate{year, month, day}));
    }
    void dayNumbers_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<int>("weekday");
        // Weekdays run from 1 for Monday to 7 for Sunday, so the epoch, a Thursday, is 4. The
        // wrapping in qint64 is needed because Qt Test wants each value to have exactly its
        // column's type.
        QTest::newRow("epoch") << 1970 << 1 << 1 << qint64(0) << 4;
        QTest::newRow("day before the epoch") << 1969 << 12 << 31 << qint64(-1) << 3;
        QTest::newRow("first supported day") << 1 << 1 << 1 << qint64(-719162) << 1;
        QTest::newRow("last supported day") << 9999 << 12 << 31 << qint64(2932896) << 5;
    }
    void dayNumbers()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(qint64, number);
        QFETCH(int, weekday);
        const tasks::LocalDate date{year, month, day};
        QCOMPARE(tasks::dayNumber(date), number);
        QCOMPARE(tasks::fromDayNumber(number), date);
        QCOMPARE(tasks::weekday(date), weekday);
    }

    // Every 997th day of the supported years, and the days around the leap-rule edges,
    // against Python's proleptic Gregorian calendar.
    void dayNumbersAgreeWithPython()
    {
        QList<qint64> numbers;
        // The step of 997 covers the range with about 3660 dates. It stops at 2932849, 47 days
        // short of the end, which is why lastDayNumber is appended by itself below.
        for (qint64 n = tasks::firstDayNumber; n <= tasks::lastDayNumber; n += 997)
            numbers.append(n);
        for (const tasks::LocalDate edge :
             {tasks::LocalDate{1900, 2, 28}, tasks::LocalDate{2000, 2, 28}, tasks::LocalDate{2100, 2, 28},
              tasks::LocalDate{2024, 2, 28}, tasks::LocalDate{1, 2, 28}, tasks::LocalDate{9999, 12, 29}}) {
            // Around 2000-02-28 the steps give 27, 28 and 29 February and 1 March; around
            // 2100-02-28 they give 27 and 28 February, then 1 and 2 March.
            for (qint64 step = -1; step <= 2; ++step)
                numbers.append(tasks::dayNumber(edge) + step);
        }
        numbers.append(tasks::lastDayNumber);
        QList<QByteArray> questions;
        for (const qint64 n : numbers)
            questions.append(QByteArray::number(n));
        // Python counts ordinals from 0001-01-01, so the script adds the ordinal of 1970-01-01 to
        // each number before converting. Each answer is one line with the ISO date, a blank and
        // the ISO weekday.
        const QList<QByteArray> answers = testing::askPython(R"(
import sys, datetime
epoch = datetime.date(1970, 1, 1).toordinal()
for line in sys.stdin:
    d = datetime.date.fromordinal(int(line) + epoch)
    print(d.isoformat(), d.isoweekday())
)",
                                                             questions);
        // This has to come before the loop, which indexes answers by the position of the question.
        QCOMPARE(answers.size(), numbers.size());
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            const QList<QByteArray> parts = answers[i].split(' ');
            const tasks::LocalDate date = tasks::fromDayNumber(numbers[i]);
            QCOMPARE(date.toString().toLatin1(), parts[0]);
            QCOMPARE(tasks::weekday(date), parts[1].toInt());
            QCOMPARE(tasks::parseLocalDate(QString::fromLatin1(parts[0])), date);
            QCOMPARE(tasks::dayNumber(date), numbers[i]);
            // For the last supported day this goes one past the range, so addDays and
            // fromDayNumber must agree there as well.
            QCOMPARE(tasks::addDays(date, 1), tasks::fromDayNumber(numbers[i] + 1));
        }
    }

    void addMonths_data()
    {
        QTest::addColumn<tasks::LocalDate>("from");
        QTest::addColumn<int>("months");
        QTest::addColumn<int>("dayOverride"); // 0 for none
        QTest::addColumn<tasks::LocalDate>("expected");
        QTest::newRow("31st into a leap February")
            << tasks::LocalDate{2024, 1, 31} << 1 << 0 << tasks::LocalDate{2024, 2, 29};
        QTest::newRow("override clamped too")
            << tasks::LocalDate{2024, 1, 31} << 1 << 30 << tasks::LocalDate{2024, 2, 29};
        QTest::newRow("override in a long month")
            << tasks::LocalDate{2024, 2, 15} << 1 << 31 << tasks::LocalDate{2024, 3, 31};
        // A target month outside years 1 to 9999 leaves the whole date as it was instead of
        // clamping it to the limit.
        QTest::newRow("past year 9999 unchanged")
            << tasks::LocalDate{9999, 12, 15} << 1 << 0 << tasks::LocalDate{9999, 12, 15};
        QTest::newRow("back over a year end")
            << tasks::LocalDate{2024, 1, 15} << -1 << 0 << tasks::LocalDate{2023, 12, 15};
        // Counting back 25 months from March 2024 lands in February 2022, where the 31st is
        // clamped to the 28th.
        QTest::newRow("back many years")
            << tasks::LocalDate{2024, 3, 31} << -25 << 0 << tasks::LocalDate{2022, 2, 28};
        QTest::newRow("before year 1 unchanged")
            << tasks::LocalDate{1, 1, 10} << -1 << 0 << tasks::LocalDate{1, 1, 10};
        QTest::newRow("override below 1 unchanged")
            << tasks::LocalDate{2024, 1, 10} << 1 << -3 << tasks::LocalDate{2024, 1, 10};
    }
    void addMonths()
    {
        QFETCH(tasks::LocalDate, from);
        QFETCH(int, months);
        QFETCH(int, dayOverride);
        QFETCH(tasks::LocalDate, expected);
        // The table writes 0 for no override, so an override of 0 itself cannot be expressed here;
        // the row with -3 covers values below 1.
        const auto override = dayOverride == 0 ? std::nullopt : std::optional<qint32>(dayOverride);
        QCOMPARE(from.addMonths(months, override), expected);
    }

    void parseLocalDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("first day") << QStringLiteral("0001-01-01") << true;
        QTest::newRow("leap day") << QStringLiteral("2024-02-29") << true;
        QTest::newRow("one-digit month") << QStringLiteral("2024-1-01") << false;
        QTest::newRow("February 30") << QStringLiteral("2024-02-30") << false;
        QTest::newRow("year 0") << QStringLiteral("0000-01-01") << false;
        // These are Unicode decimal digits, so a check by character class would let them pass; the
        // parser has to take ASCII digits only.
        QTest::newRow("full-width digits") << QStringLiteral("\uFF12\uFF10\uFF12\uFF14-01-01") << false;
        QTest::newRow("trailing blank") << QStringLiteral("2024-01-01 ") << false;
    }
    void parseLocalDate()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto date = tasks::parseLocalDate(text);
        QCOMPARE(date.has_value(), valid);
        if (date)
            QCOMPARE(date->toString(), text);
    }

    void toStringPadsTheYear()
    {
        QCOMPARE((tasks::LocalDate{33, 7, 4}).toString(), QStringLiteral("0033-07-04"));
    }

    void travelsInAVariant()
    {
        const QVariant value = QVariant::fromValue(tasks::LocalDate{2024, 5, 6});
        QCOMPARE(QByteArray(value.metaType().name()), QByteArrayLiteral("velm::tasks::LocalDate"));
        QCOMPARE(value.value<tasks::LocalDate>(), (tasks::LocalDate{2024, 5, 6}));
    }
};

VELM_TEST_GUILESS_MAIN(LocalDateTest)

#include "tst_localdate.moc"

} // namespace tst_localdate
