// Time-zone ids from archives and exports: known zones only, checked against Python's zoneinfo.
#include "tests/pythonoracle.h"
#include "transfer/archive/timezones.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_timezones {

class TestTimeZones : public QObject {
    Q_OBJECT

private slots:
    void knownZones_data()
    {
        // There is no column for the expected answer: zoneinfo decides it at run time, so a new
        // row needs only an id.
        QTest::addColumn<QString>("id");
        QTest::newRow("New York") << "America/New_York";
        QTest::newRow("Kolkata") << "Asia/Kolkata";
        QTest::newRow("UTC") << "UTC";
        QTest::newRow("no such zone") << "Mars/Olympus_Mons";
        QTest::newRow("lower case") << "america/new_york_city";
    }

    // What zoneinfo knows, the reader knows too.
    void knownZones()
    {
        QFETCH(QString, id);
        // The id travels as an argument, so it needs no quoting inside the script. An unknown zone
        // is caught and printed as "no": Mars/Olympus_Mons makes ZoneInfo raise, and isTimeZoneId
        // must then return false. The import stands outside the try, so a Python without zoneinfo
        // is not mistaken for an unknown zone.
        const velm::testing::PythonRun run = velm::testing::runPython(
            QStringLiteral("import sys, zoneinfo\n"
                           "try:\n    zoneinfo.ZoneInfo(sys.argv[1]); print('yes')\n"
                           "except Exception:\n    print('no')"),
            {id});
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(velm::archive::isTimeZoneId(id), run.output.trimmed() == "yes");
    }

    void emptyIsNoZone() { QVERIFY(!velm::archive::isTimeZoneId(QString())); }
};

VELM_TEST_GUILESS_MAIN(TestTimeZones)

#include "tst_timezones.moc"

} // namespace tst_timezones
