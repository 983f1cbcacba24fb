/*
 * Checks how a note's location is built, tidied, stored as JSON and shown as text. Rows from the
 * _data slots run through the payload functions, and the results are compared with the expected
 * stored or displayed form. makeLocation is the centre: it refuses bad numbers, rounds coordinates
 * to three decimals and cleans up place and source. The reading, round-trip and display tests
 * build on those rounded values, so a change in rounding shows up in several of them at once.
 */
#include "document/json.h"
#include "document/payloadlocation.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>
#include <cmath>

namespace tst_payload_location {

using namespace velm;

namespace {

constexpr qint64 captured = 1717225200000;

// Text that fails to parse, or whose top level is not an object, comes back as an empty object
// without an error. A slip in a row's JSON would look like missing members.
QJsonObject object(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// Dereferences the result unchecked, so callers must pass coordinates that makeLocation accepts;
// otherwise the behaviour is undefined. The accuracy of 10 ends up stored as 100.
payload::NoteLocation located(double latitude, double longitude,
                              const std::optional<QString> &place = std::nullopt)
{
    return *payload::makeLocation(latitude, longitude, 10, captured, place, QStringLiteral("windows"));
}

} // namespace

// Qt Test runs the private slots. One with the suffix _data is no test itself but fills the table
// for its namesake, which then runs once per row.
class PayloadLocationTest : public QObject {
    Q_OBJECT

private slots:
    void make_data()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<double>("storedLatitude");
        QTest::addColumn<double>("storedLongitude");
        QTest::addColumn<double>("storedAccuracy");
        // 90.0004 would round to a valid 90.000, so its refusal shows that the range is tested on
        // the raw input. In refused rows the stored columns are fillers that make() does not
        // fetch.
        QTest::newRow("range checked before rounding") << 90.0004 << 0.0 << 0.0 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("rounded up to the pole") << 89.9996 << 0.0 << 0.0 << true << 90.0 << 0.0 << 100.0;
        // Ties go towards positive infinity, not away from zero: 1.0005 becomes 1.001, but -1.0005
        // becomes -1.000 and not -1.001.
        QTest::newRow("halves round upward") << 1.0005 << -1.0005 << 0.0 << true << 1.001 << -1.0 << 100.0;
        // Accuracy has a floor of 100 and is otherwise rounded up to a whole number, so 35.2 gives
        // 100 and 150.1 gives 151.
        QTest::newRow("small accuracy raised") << 10.0 << 20.0 << 35.2 << true << 10.0 << 20.0 << 100.0;
        QTest::newRow("accuracy rounded up") << 10.0 << 20.0 << 150.1 << true << 10.0 << 20.0 << 151.0;
        QTest::newRow("negative accuracy") << 10.0 << 20.0 << -1.0 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("largest accuracy") << 10.0 << 20.0 << 10000000.0 << true << 10.0 << 20.0 << 10000000.0;
        QTest::newRow("accuracy too large") << 10.0 << 20.0 << 10000000.5 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("edges") << -90.0 << 180.0 << 0.0 << true << -90.0 << 180.0 << 100.0;
        QTest::newRow("longitude out of range") << 0.0 << -180.001 << 0.0 << false << 0.0 << 0.0 << 0.0;
        // Ordered comparisons with NaN are false, so a check written as "below -90 or above 90"
        // would let it through. This row catches that form.
        QTest::newRow("not a number") << nan << 0.0 << 0.0 << false << 0.0 << 0.0 << 0.0;
        QTest::newRow("infinite accuracy") << 0.0 << 0.0 << inf << false << 0.0 << 0.0 << 0.0;
    }
    void make()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(double, accuracy);
        QFETCH(bool, accepted);
        const auto location =
            payload::makeLocation(latitude, longitude, accuracy, captured, std::nullopt, "x");
        QCOMPARE(location.has_value(), accepted);
        if (location) {
            QFETCH(double, storedLatitude);
            QFETCH(double, storedLongitude);
            QFETCH(double, storedAccuracy);
            QCOMPARE(location->latitude, storedLatitude);
            QCOMPARE(location->longitude, storedLongitude);
            QCOMPARE(location->accuracy, storedAccuracy);
            QCOMPARE(location->capturedAt, captured);
        }
    }

    void negativeZeroIsNorth()
    {
        // -0.0004 rounds to zero but can keep its minus sign, and the texts could then show -0.000
        // or S and W. The sign bit is checked separately because -0.0 == 0.0 is true.
        const payload::NoteLocation location = located(-0.0004, -0.0004);
        QVERIFY(!std::signbit(location.latitude));
        QVERIFY(!std::signbit(location.longitude));
        QCOMPARE(payload::locationShortText(location), QStringLiteral("0.000\u00B0 N, 0.000\u00B0 E"));
        QCOMPARE(payload::locationLabel(location), QStringLiteral("0.000, 0.000"));
    }

    void place_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // null: absent
        // A null expectation means the place must be absent. Blank input has to give no place at
        // all, not a place with empty text.
        QTest::newRow("only tabs and breaks") << QStringLiteral("\t\r\n\u2028 ") << QString();
        QTest::newRow("runs folded") << QStringLiteral("  Café \t\n de\u0001\u00A0Flore ")
                                     << QStringLiteral("Café de Flore");
        QTest::newRow("250 letters keep 200") << QString(250, u'a') << QString(200, u'a');
        // The limit counts UTF-16 units. The emoji takes units 200 and 201, so a cut at 200 would
        // leave half a pair; that half goes too and 199 letters remain.
        QTest::newRow("split surrogate pair dropped")
            << QString(199, u'a') + QStringLiteral("\U0001F600") << QString(199, u'a');
        // The 201 units are cut to 200, which leaves a space at the end. Getting 199 requires
        // trimming after the cut.
        QTest::newRow("trailing space after the cut")
            << QString(199, u'a') + QStringLiteral(" b") << QString(199, u'a');
        QTest::newRow("exactly 200") << QString(200, u'b') << QString(200, u'b');
    }
    void place()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto location = payload::makeLocation(1, 2, 3, captured, input, QStringLiteral("windows"));
        QVERIFY(location);
        QCOMPARE(location->place.has_value(), !expected.isNull());
        if (location->place)
            QCOMPARE(*location->place, expected);
    }

    void source_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // A source starts with a lower-case ASCII letter, goes on with such letters or digits, and
        // has at most 32 characters. Breaking this gives "unknown" but does not refuse the
        // location, so source() can dereference the result directly.
        QTest::newRow("platform") << "windows"
                                  << "windows";
        QTest::newRow("letters and digits") << "gps2"
                                            << "gps2";
        QTest::newRow("capital letter") << "Windows"
                                        << "unknown";
        QTest::newRow("hyphen") << "web-app"
                                << "unknown";
        QTest::newRow("digit first") << "2gps"
                                     << "unknown";
        QTest::newRow("32 characters") << QString(32, u'a') << QString(32, u'a');
        QTest::newRow("33 characters") << QString(33, u'a') << "unknown";
        QTest::newRow("empty") << ""
                               << "unknown";
        QTest::newRow("non-ASCII letter") << QStringLiteral("caf\u00E9") << "unknown";
    }
    void source()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(payload::makeLocation(1, 2, 3, captured, std::nullopt, input)->source, expected);
    }

    void read_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("source");
        QTest::newRow("full")
            << R"({"latitude":48.8584,"longitude":2.2945,"accuracy":20,"capturedAt":"2024-06-01T07:00:00Z","source":"windows","place":"Paris"})"
            << true << "windows";
        // A missing or mistyped source is replaced by "unknown", while a bad coordinate, accuracy
        // or capture time refuses the whole location. The range limits hold on reading too, as
        // latitude 91 shows.
        QTest::newRow("no source")
            << R"({"latitude":1,"longitude":2,"accuracy":3,"capturedAt":"2024-06-01T07:00:00Z"})" << true
            << "unknown";
        QTest::newRow("source not a string")
            << R"({"latitude":1,"longitude":2,"accuracy":3,"capturedAt":"2024-06-01T07:00:00Z","source":5})"
            << true << "unknown";
        QTest::newRow("latitude as text")
            << R"({"latitude":"1","longitude":2,"accuracy":3,"capturedAt":"2024-06-01T07:00:00Z"})" << false
            << "";
        QTest::newRow("no accuracy") << R"({"latitude":1,"longitude":2,"capturedAt":"2024-06-01T07:00:00Z"})"
                                     << false << "";
        QTest::newRow("capture time unreadable")
            << R"({"latitude":1,"longitude":2,"accuracy":3,"capturedAt":"now"})" << false << "";
        QTest::newRow("out of range")
            << R"({"latitude":91,"longitude":2,"accuracy":3,"capturedAt":"2024-06-01T07:00:00Z"})" << false
            << "";
    }
    void read()
    {
        QFETCH(QString, input);
        QFETCH(bool, accepted);
        QFETCH(QString, source);
        const auto location = payload::readLocation(object(input));
        QCOMPARE(location.has_value(), accepted);
        QCOMPARE(payload::locationFromValue(object(input)), location);
        if (location)
            QCOMPARE(location->source, source);
    }

    void decode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("null") << "null";
        QTest::newRow("not JSON") << "{latitude:1}";
        QTest::newRow("array") << "[]";
        QTest::newRow("too deep") << QString(200, u'[') + QString(200, u']');
    }
    void decode()
    {
        QFETCH(QString, input);
        QVERIFY(!payload::decodeLocation(input));
    }

    void encodeDecodeRoundTrip()
    {
        QRandomGenerator random(1213);
        for (int i = 0; i < 500; ++i) {
            const double latitude = random.generateDouble() * 180 - 90;
            const double longitude = random.generateDouble() * 360 - 180;
            const double accuracy = random.generateDouble() * 5000;
            // Spans the start of year 1 to the last second of year 9999, since -62135596800000 +
            // 315537897599000 = 253402300799000. generateDouble stays below 1, so neither this
            // time nor the coordinates leave their ranges.
            const qint64 at = -62135596800000 + qint64(random.generateDouble() * 315537897599000.0);
            const std::optional<QString> place =
                i % 2 ? std::optional<QString>(QStringLiteral("Place %1 \u00E9\U0001F600").arg(i))
                      : std::nullopt;
            const auto location =
                payload::makeLocation(latitude, longitude, accuracy, at, place, QStringLiteral("evernote"));
            QVERIFY(location);
            const QString text = payload::encodeLocation(*location);
            QCOMPARE(text, QString::fromUtf8(json::compact(payload::locationToJson(*location))));
            // Equality can hold only because location is already normalised: rounding its
            // coordinates or accuracy a second time must change nothing.
            QCOMPARE(payload::decodeLocation(text), location);
            QCOMPARE(payload::locationValue(*location), QJsonValue(payload::locationToJson(*location)));
        }
    }

    void displayTexts_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("place"); // null: none
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shortText");
        // -33.8688 is stored as -33.869; the label keeps the sign, while the short text turns it
        // into S. With a place, the short text is the place alone.
        QTest::newRow("south-west") << -33.8688 << -151.2093 << QString() << "-33.869, -151.209"
                                    << QStringLiteral("33.869\u00B0 S, 151.209\u00B0 W");
        QTest::newRow("north-east with place") << 52.52 << 13.405 << "Berlin"
                                               << "Berlin (52.520, 13.405)"
                                               << "Berlin";
    }
    void displayTexts()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, place);
        QFETCH(QString, label);
        QFETCH(QString, shortText);
        const payload::NoteLocation location =
            located(latitude, longitude, place.isNull() ? std::nullopt : std::optional<QString>(place));
        QCOMPARE(payload::locationLabel(location), label);
        QCOMPARE(payload::locationShortText(location), shortText);
        const QUrl link(payload::mapLink(location));
        QVERIFY(link.isValid());
        QCOMPARE(link.scheme(), QStringLiteral("https"));
        // The link carries the stored, rounded coordinates with three fixed decimals, so 52.52
        // appears as 52.520 in both query and fragment, and southern or western values keep their
        // minus sign.
        const QString lat = QString::number(location.latitude, 'f', 3);
        const QString lon = QString::number(location.longitude, 'f', 3);
        QCOMPARE(link.query(), QStringLiteral("mlat=%1&mlon=%2").arg(lat, lon));
        QCOMPARE(link.fragment(), QStringLiteral("map=15/%1/%2").arg(lat, lon));
        QCOMPARE(link.path(), QStringLiteral("/"));
    }

    void forwardersAgree()
    {
        const auto a = payload::makeLocation(1.23456, 2.34567, 150.5, captured, QStringLiteral(" x "), "gps");
        const auto b = payload::noteLocation(1.23456, 2.34567, 150.5, captured, QStringLiteral(" x "), "gps");
        QCOMPARE(a, b);
        QCOMPARE(a->place, std::optional<QString>(QStringLiteral("x")));
    }
};

// The .moc include below supplies the meta-object code, needed because the Q_OBJECT class is
// defined in a source file.
VELM_TEST_GUILESS_MAIN(PayloadLocationTest)

#include "tst_payload_location.moc"

} // namespace tst_payload_location
