/*
 * Checks the QR encoder against fixed capacities, python3-qrcode's tables and drawings, and the
 * zbarimg reader. Helpers work out how many characters of a mode fill a symbol and make repeatable
 * text of that length; the encoded symbol is then checked by version, written as rows of 0 and 1
 * to compare with Python's, or painted as a PNG for zbarimg. No mode is passed to the encoder, so
 * the characters of a text have to bring it about. The Python table must be checked for its four
 * rows before it is indexed.
 */
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/qr/qrencoder.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_qrencoder {

using namespace velm;
using velm::qr::ErrorCorrection;

namespace {

// The Python script lists its levels in this same order, so one index picks the level, its name
// and its row of data bits.
const QList<ErrorCorrection> levels{ErrorCorrection::Low, ErrorCorrection::Medium, ErrorCorrection::Quartile,
                                    ErrorCorrection::High};
const char *const levelNames[] = {"L", "M", "Q", "H"};

// The values index the rows of countBits, the character sets of textOf and modeNames, so a change
// of order has to be made in all of them.
enum Mode { numeric, alphanumeric, byte };
const char *const modeNames[] = {"numeric", "alphanumeric", "byte"};

// Width of the character count field, which depends on the version's group: a byte text takes 8
// bits for it in version 9 and 16 in version 10.
int countBits(Mode mode, int version)
{
    static const int bits[3][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};
    return bits[mode][version <= 9 ? 0 : version <= 26 ? 1 : 2];
}

int dataBits(Mode mode, int length)
{
    // Three digits share 10 bits, and one or two left over take 4 or 7: 34 digits make 11 * 10 + 4
    // = 114.
    if (mode == numeric)
        return length / 3 * 10 + (length % 3 == 1 ? 4 : length % 3 == 2 ? 7 : 0);
    // A pair takes 11 bits and a last single character 6: 21 characters make 10 * 11 + 6 = 116.
    if (mode == alphanumeric)
        return length / 2 * 11 + length % 2 * 6;
    return length * 8;
}

// The most characters of a mode that fit a symbol of so many data bits.
int capacityOf(Mode mode, int version, int bits)
{
    int length = 0;
    // The 4 is the mode indicator. The bits never shrink as the length grows, so the first length
    // that fails ends the search: with 128 data bits in version 1, 34 digits need 4 + 10 + 114 =
    // 128 and 35 need 131, which gives 34.
    while (4 + countBits(mode, version) + dataBits(mode, length + 1) <= bits)
        ++length;
    return length;
}

// The same mode, length and seed give the same text, so a failing case can be repeated. None of
// the sets holds a line break, which splitting zbarimg's output into lines relies on.
QByteArray textOf(Mode mode, int length, int seed)
{
    static const QByteArray sets[3] = {"0123456789", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:",
                                       "abcdefghijklmnopqrstuvwxyz0123456789=?!"};
    QByteArray text(length, Qt::Uninitialized);
    // Unsigned arithmetic wraps around by definition, so an overflow here is part of the sequence.
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so higher ones pick the
        // character.
        text[i] = sets[mode][int((state >> 16) % quint32(sets[mode].size()))];
    }
    return text;
}

// Data bits per version (1 to 40) and level, from python3-qrcode's own tables.
QList<QList<int>> pythonDataBits()
{
    const auto run = velm::testing::runPython(QStringLiteral(R"PY(
import json
from qrcode import constants, util
levels = [constants.ERROR_CORRECT_L, constants.ERROR_CORRECT_M, constants.ERROR_CORRECT_Q, constants.ERROR_CORRECT_H]
print(json.dumps([[util.BIT_LIMIT_TABLE[level][v] for v in range(1, 41)] for level in levels]))
)PY"));
    // A failed run only warns here. Output that is no JSON array leaves the table empty, and the
    // callers stop at their check for four rows.
    if (!run.ok)
        qWarning("%s", qPrintable(run.error));
    QList<QList<int>> table;
    for (const QJsonValue &row : QJsonDocument::fromJson(run.output).array()) {
        QList<int> bits;
        for (const QJsonValue &value : row.toArray())
            bits.append(value.toInt());
        table.append(bits);
    }
    return table;
}

// Each row ends in a line break, the last one too, just as the Python script joins its rows, so
// whole symbols compare as strings.
QString rowsOf(const qr::QrCode &code)
{
    QString rows;
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size; ++x)
            rows += code.isDark(x, y) ? QLatin1Char('1') : QLatin1Char('0');
        rows += QLatin1Char('\n');
    }
    return rows;
}

// As the pairing dialog paints it: 8 pixels a module, a light margin of 4 modules.
QImage imageOf(const qr::QrCode &code, int scale)
{
    // Four light modules on either side add 8: version 1 has 21 modules, so at scale 8 a side is 8
    // * 29 = 232 pixels.
    const int side = scale * (code.size + 8);
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size; ++x) {
            if (!code.isDark(x, y))
                continue;
            for (int dy = 0; dy < scale; ++dy) {
                // One byte is one pixel in this format. Each line is asked for by itself because
                // lines may be padded. At scale 3 the module at (0, 0) covers pixels 12 to 14 both
                // ways.
                uchar *line = image.scanLine(scale * (y + 4) + dy);
                std::fill_n(line + scale * (x + 4), scale, uchar(0));
            }
        }
    }
    return image;
}

} // namespace

// The slots share no members, so they can run alone or in any order.
class QrEncoderTest : public QObject {
    Q_OBJECT

private slots:
    void capacitiesAtMedium_data()
    {
        QTest::addColumn<QByteArray>("character");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("fits");
        // Version 1 at Medium holds 128 data bits: 34 digits fill them exactly, 20 alphanumeric
        // characters need 123 and 14 bytes need 124, and one more of each goes over.
        QTest::newRow("digits, version 1") << QByteArray("7") << 1 << 34;
        QTest::newRow("alphanumeric, version 1") << QByteArray("K") << 1 << 20;
        QTest::newRow("bytes, version 1") << QByteArray("k") << 1 << 14;
        QTest::newRow("digits, version 40") << QByteArray("7") << 40 << 5596;
        QTest::newRow("alphanumeric, version 40") << QByteArray("K") << 40 << 3391;
        QTest::newRow("bytes, version 40") << QByteArray("k") << 40 << 2331;
    }
    void capacitiesAtMedium()
    {
        QFETCH(QByteArray, character);
        QFETCH(int, version);
        QFETCH(int, fits);
        // The version is passed as the lowest allowed, so a text that is too long shows as a
        // larger symbol and not as a failure.
        const auto full = qr::encode(character.repeated(fits), ErrorCorrection::Medium, std::nullopt, version);
        QVERIFY(full.has_value());
        QCOMPARE(full->version, version);
        const auto over = qr::encode(character.repeated(fits + 1), ErrorCorrection::Medium, std::nullopt, version);
        // Past its limit a text moves up one version; above 40 there is none, so no result may
        // come back.
        if (version == 40)
            QVERIFY(!over.has_value());
        else
            QCOMPARE(over->version, version + 1);
    }

    void capacitiesMatchPythonsTables()
    {
        const QList<QList<int>> bits = pythonDataBits();
        QCOMPARE(bits.size(), 4);
        for (int level = 0; level < 4; ++level) {
            for (int version = 1; version <= 40; ++version) {
                const int length = capacityOf(byte, version, bits[level][version - 1]);
                // The mask has no bearing on how much fits, so a fixed one will do.
                const auto full = qr::encode(QByteArray(length, 'k'), levels[level], 0, version);
                QVERIFY(full.has_value());
                QCOMPARE(full->version, version);
                const auto over = qr::encode(QByteArray(length + 1, 'k'), levels[level], 0, version);
                // No result is accepted as well, since version 40 has nothing above it.
                QVERIFY2(!over || over->version > version, qPrintable(QStringLiteral("%1-%2").arg(version).arg(levelNames[level])));
            }
        }
    }

    void argumentLimits_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("mask"); // 99: not forced
        QTest::addColumn<int>("minVersion");
        QTest::addColumn<int>("version"); // 0: empty result
        QTest::newRow("empty input") << QByteArray() << 99 << 1 << 1;
        // A lowest version under 1 acts as 1, while 41 gives no result instead of being lowered to
        // 40.
        QTest::newRow("minVersion 0") << QByteArray("HELLO") << 99 << 0 << 1;
        QTest::newRow("minVersion -5") << QByteArray("HELLO") << 99 << -5 << 1;
        QTest::newRow("minVersion 1") << QByteArray("HELLO") << 99 << 1 << 1;
        QTest::newRow("minVersion 12") << QByteArray("HELLO") << 99 << 12 << 12;
        QTest::newRow("minVersion 40") << QByteArray("HELLO") << 99 << 40 << 40;
        QTest::newRow("minVersion 41") << QByteArray("HELLO") << 99 << 41 << 0;
        QTest::newRow("minVersion 41, empty input") << QByteArray() << 99 << 41 << 0;
        // Masks run from 0 to 7; the neighbours on both sides must be refused, not wrapped into
        // range.
        QTest::newRow("mask -1") << QByteArray("HELLO") << -1 << 1 << 0;
        QTest::newRow("mask 8") << QByteArray("HELLO") << 8 << 1 << 0;
        QTest::newRow("mask 0") << QByteArray("HELLO") << 0 << 1 << 1;
        QTest::newRow("mask 7") << QByteArray("HELLO") << 7 << 1 << 1;
    }
    void argumentLimits()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, mask);
        QFETCH(int, minVersion);
        QFETCH(int, version);
        const auto code = qr::encode(data, ErrorCorrection::Medium, mask == 99 ? std::nullopt : std::optional<int>(mask), minVersion);
        QCOMPARE(code.has_value(), version != 0);
        if (code) {
            QCOMPARE(code->version, version);
            // Each version adds 4 modules a side: 21 for version 1, 65 for version 12.
            QCOMPARE(code->size, 4 * version + 17);
            QCOMPARE(code->modules.size(), code->size * code->size);
            QCOMPARE(code->errorCorrection, ErrorCorrection::Medium);
            if (mask != 99)
                QCOMPARE(code->mask, mask);
        }
    }

    void theDarkModuleIsAlwaysDark()
    {
        for (int version = 1; version <= 40; ++version) {
            for (int mask = 0; mask < 8; ++mask) {
                // The level goes round with the version: 4 takes Low, 5 takes Medium.
                const auto code = qr::encode("X", levels[version % 4], mask, version);
                QVERIFY(code.has_value());
                // Column 8, eight rows up from the bottom edge: row 13, counted from 0, in version
                // 1. It belongs to the fixed patterns, so a mask that flips it is applied too
                // widely.
                QVERIFY(code->isDark(8, code->size - 8));
            }
        }
    }

    void pairingCodes_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("version");
        // In upper case all 84 characters belong to the alphanumeric set and take 42 * 11 = 462
        // bits. Lower case letters need byte mode, 84 * 8 = 672 bits, which costs one version
        // more.
        const QByteArray pairing = "VELMORA-PAIR-1:7K3M-Q9TR-2HWX-8ZD4-N6YB-CF1G-0PVA-5SJE-M3RT-X7KQ-9WDZ-4HNB-2YFC-8GPV";
        QTest::newRow("as written") << pairing << 4;
        QTest::newRow("in lower case") << pairing.toLower() << 5;
    }
    void pairingCodes()
    {
        QFETCH(QByteArray, code);
        QFETCH(int, version);
        const auto symbol = qr::encode(code, ErrorCorrection::Medium, std::nullopt, 1);
        QVERIFY(symbol.has_value());
        QCOMPARE(symbol->version, version);
        QCOMPARE(symbol->size, 4 * version + 17);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("pairing.png"));
        QVERIFY(imageOf(*symbol, 8).save(path));
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        // This is false also when zbarimg can't be started, so a machine without it fails the test
        // and doesn't skip it.
        QVERIFY2(zbar.waitForFinished(60000), "zbarimg (zbar-tools) did not run");
        QCOMPARE(zbar.readAllStandardOutput().trimmed(), code);
    }

    // The mask chosen freely is one of the eight, carried in the format information: forcing it
    // gives the same symbol.
    void aChosenMaskIsTheForcedOne()
    {
        // The number is a lower bound and the seed: 30 characters at Quartile need 178 bits, more
        // than the 176 of version 2, so 1 gives a version 3 symbol as 3 does, with another text.
        for (int version : {1, 3, 7, 10}) {
            const auto free = qr::encode(textOf(alphanumeric, 30, version), ErrorCorrection::Quartile, std::nullopt, version);
            QVERIFY(free.has_value());
            const auto forced = qr::encode(textOf(alphanumeric, 30, version), ErrorCorrection::Quartile, free->mask, version);
            QCOMPARE(forced->modules, free->modules);
        }
    }

    void zbarReadsEveryModeLevelAndVersion_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        for (int mode = numeric; mode <= byte; ++mode) {
            for (int level = 0; level < 4; ++level)
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(modeNames[mode], levelNames[level]))) << mode << level;
        }
    }
    void zbarReadsEveryModeLevelAndVersion()
    {
        QFETCH(int, mode);
        QFETCH(int, level);
        // Static, so that Python runs once for all twelve rows.
        static const QList<QList<int>> bits = pythonDataBits();
        QCOMPARE(bits.size(), 4);
        QTemporaryDir folder;
        QStringList paths;
        QList<QByteArray> texts;
        for (int version = 1; version <= 40; ++version) {
            const QByteArray text = textOf(Mode(mode), capacityOf(Mode(mode), version, bits[level][version - 1]), version);
            // The search starts at version 1, so a text that fills its symbol must arrive at the
            // expected version by its length alone.
            const auto code = qr::encode(text, levels[level], std::nullopt, 1);
            QVERIFY(code.has_value());
            QCOMPARE(code->version, version);
            paths << folder.filePath(QStringLiteral("v%1.png").arg(version));
            QVERIFY(imageOf(*code, 3).save(paths.back()));
            texts << text;
        }
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), QStringList{QStringLiteral("--raw"), QStringLiteral("-q")} + paths);
        QVERIFY2(zbar.waitForFinished(240000), "zbarimg (zbar-tools) did not run");
        // One line a symbol, in the order of the paths, and an empty piece after the last break:
        // 40 symbols give 41 pieces. With one symbol unread, 40 pieces still pass the size check,
        // but the lines after the gap move up and the comparison names the version.
        const QList<QByteArray> decoded = zbar.readAllStandardOutput().split('\n');
        QVERIFY(decoded.size() >= texts.size());
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY2(decoded[i] == texts[i], qPrintable(QStringLiteral("version %1").arg(i + 1)));
    }

    void pythonDrawsTheSameModules()
    {
        QJsonArray cases;
        QStringList ours;
        const QList<QList<int>> bits = pythonDataBits();
        QCOMPARE(bits.size(), 4);
        for (int level = 0; level < 4; ++level) {
            for (int version = 1; version <= 40; ++version) {
                // Mode and mask go round with version and level: version 5 at Quartile gives 5 + 2
                // = 7, so alphanumeric and mask 7, and a full symbol because 5 is odd.
                const Mode mode = Mode((version + level) % 3);
                // Full symbols, and short ones whose pad codewords and terminator show.
                const int full = capacityOf(mode, version, bits[level][version - 1]);
                const int length = version % 2 ? full : full / 3;
                const QByteArray text = textOf(mode, length, version * 4 + level);
                const int mask = (version + level) % 8;
                // The mask is forced because two encoders may rate the masks differently; with it
                // fixed, every module has to agree.
                const auto code = qr::encode(text, levels[level], mask, version);
                QVERIFY(code.has_value());
                QCOMPARE(code->version, version);
                ours << rowsOf(*code);
                cases.append(QJsonObject{{QStringLiteral("data"), QString::fromLatin1(text)},
                                         {QStringLiteral("version"), version},
                                         {QStringLiteral("level"), QString::fromLatin1(levelNames[level])},
                                         {QStringLiteral("mask"), mask}});
            }
        }
        cases.append(QJsonObject{{QStringLiteral("data"), QString()}, {QStringLiteral("version"), 1},
                                 {QStringLiteral("level"), QStringLiteral("M")}, {QStringLiteral("mask"), 2}});
        // Appended in step with cases, so that one index means the same symbol in both lists and
        // in Python's answer.
        ours << rowsOf(*qr::encode({}, ErrorCorrection::Medium, 2, 1));

        const auto run = velm::testing::runPython(QStringLiteral(R"PY(
import json, sys
import qrcode
from qrcode import constants, util
levels = {"L": constants.ERROR_CORRECT_L, "M": constants.ERROR_CORRECT_M, "Q": constants.ERROR_CORRECT_Q, "H": constants.ERROR_CORRECT_H}
out = []
for case in json.load(sys.stdin):
    q = qrcode.QRCode(version=case["version"], error_correction=levels[case["level"]], border=0, mask_pattern=case["mask"])
    data = case["data"].encode("ascii")
    # python3-qrcode reads empty text as alphanumeric; the empty input is a byte segment of length 0.
    q.add_data(data if data else util.QRData(b"", mode=util.MODE_8BIT_BYTE), optimize=0)
    q.make(fit=False)
    out.append("".join("".join("1" if m else "0" for m in row) + "\n" for row in q.modules))
print(json.dumps(out))
)PY"),
                                                  {}, QJsonDocument(cases).toJson(QJsonDocument::Compact));
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray theirs = QJsonDocument::fromJson(run.output).array();
        QCOMPARE(theirs.size(), ours.size());
        // A mismatch prints the case itself, which is enough to draw the symbol again.
        for (int i = 0; i < ours.size(); ++i)
            QVERIFY2(theirs[i].toString() == ours[i], qPrintable(QJsonDocument(cases[i].toObject()).toJson(QJsonDocument::Compact)));
    }
};

// QImage paints and saves without a GUI application.
VELM_TEST_GUILESS_MAIN(QrEncoderTest)

} // namespace tst_qrencoder

#include "tst_qrencoder.moc"
