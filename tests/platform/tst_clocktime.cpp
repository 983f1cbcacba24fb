// Clock times in hours and minutes, whatever seconds a locale's short form carries.
#include "platform/clocktime.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_clocktime {

// Checks the removal of seconds on fixed format strings first, then on the formats of real
// locales, where only general rules can be tested.
class TestClockTime : public QObject {
    Q_OBJECT

private slots:
    // The separator before the seconds goes with them, as does a fraction after them:
    // "HH:mm:ss.zzz" becomes "HH:mm". Quoted text is literal and stays, even a quoted colon that
    // is left at the end.
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        QTest::newRow("C locale") << "HH:mm:ss" << "HH:mm";
        QTest::newRow("12-hour with seconds") << "h:mm:ss AP" << "h:mm AP";
        QTest::newRow("dots") << "HH.mm.ss" << "HH.mm";
        QTest::newRow("fractions") << "HH:mm:ss.zzz" << "HH:mm";
        QTest::newRow("single s") << "H:mm:s" << "H:mm";
        QTest::newRow("date and time") << "d MMM yyyy HH:mm:ss" << "d MMM yyyy HH:mm";
        QTest::newRow("no seconds") << "h:mm AP" << "h:mm AP";
        QTest::newRow("quoted s stays") << "HH'h'mm 'secs'" << "HH'h'mm 'secs'";
        QTest::newRow("quoted colon before seconds") << "HH:mm':'ss" << "HH:mm':'";
        QTest::newRow("empty") << "" << "";
    }
    void formats()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QCOMPARE(velm::platform::withoutSeconds(format), expected);
    }

    // Every locale Qt knows: its short clock time keeps what the locale writes but never seconds.
    void everyLocale()
    {
        // Hour, minute and second all differ, so a 45 in the text can only come from the seconds.
        // The checks build their numbers with locale.toString, because some locales write other
        // digits.
        const QTime time(8, 30, 45);
        for (const QLocale &locale :
             QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
            const QString format = velm::platform::shortTimeFormat(locale);
            const QString shown = velm::platform::shortTime(time, locale);
            QVERIFY2(!shown.contains(locale.toString(45)), qPrintable(locale.name() + u' ' + shown));
            QVERIFY2(shown.contains(locale.toString(30)), qPrintable(locale.name() + u' ' + shown));
            // A format without seconds must come back exactly as the locale gives it.
            if (!locale.timeFormat(QLocale::ShortFormat).contains(u's'))
                QCOMPARE(format, locale.timeFormat(QLocale::ShortFormat));
        }
    }

    void cLocaleTexts()
    {
        const QLocale c = QLocale::c();
        QCOMPARE(velm::platform::shortTime(QTime(8, 30, 15), c), QStringLiteral("08:30"));
        // Seconds are cut off and not rounded: 21:05:59 shows as 21:05.
        QCOMPARE(velm::platform::shortDateTime(QDateTime(QDate(2026, 12, 29), QTime(21, 5, 59)), c),
                 QStringLiteral("29 Dec 2026 21:05"));
    }
};

} // namespace tst_clocktime

VELM_TEST_GUILESS_MAIN(tst_clocktime::TestClockTime)
#include "tst_clocktime.moc"
