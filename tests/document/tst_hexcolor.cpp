/*
 * Feeds one string per table row to parseHexColor and checks that a hash with six ASCII hex digits
 * comes back upper-cased, while near misses give no value.
 */
#include "document/hexcolor.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_hexcolor {

class HexColorTest : public QObject {
    Q_OBJECT

private slots:
    void parseHexColor_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // null: refused
        QTest::newRow("upper-cased") << "#a0b1c2"
                                     << "#A0B1C2";
        QTest::newRow("already upper") << "#FFFFFF"
                                       << "#FFFFFF";
        QTest::newRow("mixed") << "#aBcDeF"
                               << "#ABCDEF";
        QTest::newRow("short form") << "#fff" << QString();
        QTest::newRow("eight digits") << "#ffffffff" << QString();
        // Seven characters, as long as an accepted colour, so a length check alone would not
        // refuse it.
        QTest::newRow("no hash") << "0a0b0c0" << QString();
        QTest::newRow("letter beyond f") << "#00000g" << QString();
        // Unicode classes this character and the one in the next row as digits, so a test such as
        // QChar::isDigit would let them through.
        QTest::newRow("full-width digit") << QStringLiteral("#00000\uFF10") << QString();
        QTest::newRow("Arabic-Indic digit") << QStringLiteral("#00000\u0660") << QString();
        QTest::newRow("leading space") << " #000000" << QString();
        QTest::newRow("empty") << "" << QString();
    }
    void parseHexColor()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const auto result = velm::editor::parseHexColor(input);
        // Presence is compared first, so the value is read only when one was both expected and
        // returned.
        QCOMPARE(result.has_value(), !expected.isNull());
        if (result)
            QCOMPARE(*result, expected);
    }
};

VELM_TEST_GUILESS_MAIN(HexColorTest)

#include "tst_hexcolor.moc"

} // namespace tst_hexcolor
