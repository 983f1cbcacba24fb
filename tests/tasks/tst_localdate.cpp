/*
 * Checks month lengths and the making of calendar dates against fixed tables. Qt Test runs a slot
 * once for each row that its _data partner adds, and QFETCH reads the columns back by name, so
 * names and types must agree in both.
 */
#include "tasks/localdate.h"

#include <QTest>

using namespace velm;

class LocalDateTest : public QObject {
    Q_OBJECT

private slots:
    void daysInMonth_data()
    {
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("expected");
        QTest::newRow("February 1900") << 2 << 1900 << 28;
        QTest::newRow("February 2000") << 2 << 2000 << 29;
        QTest::newRow("February 2024") << 2 << 2024 << 29;
        QTest::newRow("February 2023") << 2 << 2023 << 28;
        // Year 0 is divisible by 400 and so counts as a leap year here, although makeLocalDate
        // refuses that year.
        QTest::newRow("February of year 0") << 2 << 0 << 29;
        QTest::newRow("April") << 4 << 2023 << 30;
        QTest::newRow("November") << 11 << 2023 << 30;
        QTest::newRow("December") << 12 << 2023 << 31;
        // A month outside 1 to 12 gives 31, so the result can't reveal a bad month.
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
        // A failed QCOMPARE leaves the slot, so a date that is wrongly present or absent is
        // reported before its fields are compared.
        QCOMPARE(date.has_value(), valid);
        if (date)
            QCOMPARE(*date, (tasks::LocalDate{year, month, day}));
    }
};

QTEST_GUILESS_MAIN(LocalDateTest)
#include "tst_localdate.moc"
