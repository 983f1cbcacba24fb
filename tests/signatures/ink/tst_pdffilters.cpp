/*
 * Checks the ASCIIHex, ASCII85 and RunLength decoders and the undoing of PNG and TIFF prediction,
 * against fixed byte strings and against what Python and Pillow produce. Inputs go in through
 * toBytes and results come back through toQt, so comparisons work on QByteArray. Refused input
 * shows as an Unreadable exception, which a helper turns into a bool. Two tests use an outside
 * oracle: they run a Python script, take its printed output apart and feed it to the decoders.
 */
#include "signatures/ink/deflate.h"
#include "signatures/ink/pdffilters.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_pdffilters {

using namespace velm::ink::pdf;

// The length comes from the QByteArray and not from a terminator, so zero bytes inside the data
// are kept.
Bytes toBytes(const QByteArray &data) { return Bytes(data.begin(), data.end()); }

// Copies the bytes, so the result outlives an argument that is a temporary, as in
// toQt(unpredict(...)).
QByteArray toQt(const Bytes &data)
{
    return QByteArray(reinterpret_cast<const char *>(data.data()), static_cast<qsizetype>(data.size()));
}

// Runs the function and tells whether it threw Unreadable. An exception of another type isn't
// caught here, so a different failure can't pass for a refusal.
template <typename F>
bool unreadable(F &&function)
{
    try {
        function();
        return false;
    } catch (const Unreadable &) {
        return true;
    }
}

Dict parameters(std::initializer_list<std::pair<const char *, Value>> entries)
{
    Dict dict;
    for (const auto &[key, value] : entries)
        dict.set(key, value);
    return dict;
}

Value integer(std::int64_t value) { return Value::fromInteger(value); }

// Pictures made by Pillow and by ImageMagick's adaptive filtering, with the pixels Pillow reads from
// each, the rows' filter types that pngcheck -vv lists and the file's IDAT data joined.
const char *pngScript = R"PY(
import json, random, re, subprocess, sys, os
from PIL import Image
folder = sys.argv[1]
random.seed(3)
def picture(mode, w, h):
    im = Image.new(mode, (w, h))
    px = im.load()
    n = len(mode)
    for y in range(h):
        for x in range(w):
            if y < h // 4:
                v = [(x * 4 + c * 30) % 256 for c in range(n)]
            elif y < h // 2:
                v = [random.randrange(256) for c in range(n)]
            elif y < 3 * h // 4:
                v = [(x * 4) % 256] * n
            else:
                v = [((x + y) * 3 + c * (x ^ y)) % 256 for c in range(n)]
            px[x, y] = tuple(v) if n > 1 else v[0]
    return im
def idat(path):
    data = open(path, 'rb').read()
    pos, out = 8, b''
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], 'big')
        kind = data[pos + 4:pos + 8]
        if kind == b'IDAT':
            out += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    return out
result = []
for mode, w, h in (('RGB', 61, 40), ('RGBA', 33, 24), ('L', 50, 20)):
    im = picture(mode, w, h)
    pillow = os.path.join(folder, mode + '-pillow.png')
    im.save(pillow)
    magick = os.path.join(folder, mode + '-magick.png')
    subprocess.run(['/usr/bin/convert', pillow, '-define', 'png:compression-filter=5', magick], check=True)
    for path in (pillow, magick):
        check = subprocess.run(['pngcheck', '-vv', path], capture_output=True, text=True).stdout
        rows = re.findall(r'row filters.*?:\n((?:\s+[0-9 ]+(?:\(.*\))?\n)+)', check)
        types = sorted(set(re.findall(r'(?<![(\d])[0-4](?![\d])', ''.join(r.split('(')[0] for r in rows))))
        back = Image.open(path)
        result.append({'path': path, 'width': w, 'height': h, 'colors': len(back.mode),
                       'idat': idat(path).hex(), 'pixels': back.tobytes().hex(), 'filters': ''.join(types)})
print(json.dumps(result))
)PY";

class PdfFiltersTest : public QObject {
    Q_OBJECT

private slots:
    void asciiHex_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("hello") << QByteArray("48 65 6c 6C 6f>") << QByteArray("Hello");
        // The missing second digit counts as 0: the lone 4 becomes 40, the second byte expected.
        QTest::newRow("odd digit") << QByteArray("41 4>") << QByteArray("\x41\x40");
        // "zz" holds no hex digits, so the row also shows that reading stops at ">".
        QTest::newRow("text after end ignored") << QByteArray("41>zz") << QByteArray("A");
        QTest::newRow("no end marker") << QByteArray("4142") << QByteArray("AB");
    }
    void asciiHex()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QCOMPARE(toQt(asciiHexDecode(toBytes(input))), output);
    }

    void ascii85_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("hello world") << QByteArray("87cURD]j7BEbo7~>") << QByteArray("Hello world");
        QTest::newRow("z") << QByteArray("z") << QByteArray(4, '\0');
        // "s8W-!" has the digits 82, 23, 54, 12 and 0, which in base 85 make 4294967295, four FF
        // bytes. The z stands between two whole groups, where it is allowed.
        QTest::newRow("z between groups")
            << QByteArray("s8W-!z s8W-!") << QByteArray(4, '\xFF') + QByteArray(4, '\0') + QByteArray(4, '\xFF');
        QTest::newRow("largest group") << QByteArray("s8W-!") << QByteArray(4, '\xFF');
        // The digits 20 and 75, filled up with three digits of 84, make 1090685999. Its top byte
        // is 65, "A"; a group of n digits gives n - 1 bytes.
        QTest::newRow("two digits give one byte") << QByteArray("5l~>") << QByteArray("A");
        QTest::newRow("white space skipped") << QByteArray("87c\nURD]j 7BEbo7") << QByteArray("Hello world");
    }
    void ascii85()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QCOMPARE(toQt(ascii85Decode(toBytes(input), 1000)), output);
    }

    void ascii85Rejects_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("z inside a group") << QByteArray("!!z");
        // Two whole groups and one digit more. A single digit can't carry a byte, so it is refused
        // rather than dropped.
        QTest::newRow("one trailing digit") << QByteArray("87cURD]j7B!");
        // Five digits of 84 make 4437053124, above the largest 32-bit value, 4294967295.
        QTest::newRow("above 32 bits") << QByteArray("uuuuu");
        // "u" is the last digit of the alphabet, so "v" is the first character past it.
        QTest::newRow("v") << QByteArray("v");
        QTest::newRow("control byte") << QByteArray("87\x01");
        QTest::newRow("high byte") << QByteArray("87\xC3");
    }
    void ascii85Rejects()
    {
        QFETCH(QByteArray, input);
        // The limit of 1000 is far above what these inputs could give, so a refusal comes from the
        // input itself.
        QVERIFY(unreadable([&] { ascii85Decode(toBytes(input), 1000); }));
    }

    void ascii85Limit()
    {
        // The limit is inclusive: two z give exactly 8 bytes and pass, a third would make 12.
        QCOMPARE(ascii85Decode(toBytes("zz"), 8).size(), std::size_t(8));
        QVERIFY(unreadable([] { ascii85Decode(toBytes("zzz"), 8); }));
        // The 14 digits are two whole groups and one of four, so 4 + 4 + 3 = 11 bytes. A limit of
        // 10 refuses them and 11 lets them through, so the short last group counts with its real
        // size.
        QVERIFY(unreadable([] { ascii85Decode(toBytes("87cURD]j7BEbo7"), 10); }));
        QCOMPARE(ascii85Decode(toBytes("87cURD]j7BEbo7"), 11).size(), std::size_t(11));
    }

    void pythonEncodingsRoundTrip()
    {
        QByteArray data;
        // 7919 is odd, so the products run through all 256 byte values before they repeat.
        for (int i = 0; i < 5000; ++i)
            data.append(char((i * 7919) % 256));
        // The 5000 bytes before fill 1250 groups of four exactly, so these zeros fall on group
        // borders and are encoded as z. Another count above could shift them and lose the z
        // checked for below.
        data.append(QByteArray(16, '\0'));
        data.append("tail");
        const auto run = velm::testing::runPython(QStringLiteral("import sys, base64\n"
                                                                 "data = sys.stdin.buffer.read()\n"
                                                                 "print(base64.a85encode(data, adobe=True, wrapcol=72).decode())\n"
                                                                 "print('--')\n"
                                                                 "print(data.hex())\n"),
                                                  {}, data);
        QVERIFY2(run.ok, qPrintable(run.error));
        const qsizetype split = run.output.indexOf("\n--\n");
        QVERIFY(split > 0);
        QByteArray a85 = run.output.left(split);
        // Python frames the text with "<~" and "~>". The start mark is cut off before decoding,
        // while the end mark stays in.
        QVERIFY(a85.startsWith("<~"));
        a85 = a85.mid(2);
        QVERIFY(a85.contains('z'));
        // Skips the four characters of the separator and the line end print adds. Python's hex has
        // no end mark, so ">" is put on.
        const QByteArray hex = run.output.mid(split + 4).trimmed() + ">";
        QCOMPARE(toQt(ascii85Decode(toBytes(a85), 1 << 20)), data);
        QCOMPARE(toQt(asciiHexDecode(toBytes(hex))), data);
    }

    void runLength()
    {
        // 02 copies the next 3 bytes, FE (254) repeats the next one 257 - 254 = 3 times, and 80
        // ends the data, so "junk" is not read. The literals are split because a hex escape would
        // take the letters A to C as further digits.
        QCOMPARE(toQt(runLengthDecode(toBytes(QByteArray("\x02" "ABC" "\xFE" "Z" "\x80" "junk")), 100)),
                 QByteArray("ABCZZZ"));
        // 05 asks for 6 bytes but two are left; those are returned and the input isn't refused.
        QCOMPARE(toQt(runLengthDecode(toBytes(QByteArray("\x05" "AB")), 100)), QByteArray("AB"));
        QCOMPARE(toQt(runLengthDecode(toBytes(QByteArray("\x81")), 100)), QByteArray());
        QVERIFY(runLengthDecode({}, 0).empty());
        // 81 (129) repeats the byte 257 - 129 = 128 times, the longest run there is. It passes a
        // limit of 128 and is refused at 127.
        QCOMPARE(runLengthDecode(toBytes(QByteArray("\x81" "A")), 128).size(), std::size_t(128));
        QVERIFY(unreadable([] { runLengthDecode(toBytes(QByteArray("\x81" "A")), 127); }));
    }

    void pngRowsByTheirFilter()
    {
        // Columns 5, one byte per pixel: rows tagged 0 to 4.
        const QByteArray rows = QByteArray::fromHex("00 0102030405"
                                                    "01 0101010101"
                                                    "02 0101010101"
                                                    "03 0A0A0A0A0A"
                                                    "04 0102030405"
                                                    "00 01");
        // With 15 the tag before each row picks its filter. Row 3 averages: its second byte is 0A
        // + (0B + 03) / 2 = 11 in hex. In row 4 the fourth byte takes the left neighbour, 04 + 17
        // = 1B, the third the one above, 03 + 14 = 17. The last row has one byte of five and is
        // dropped.
        const Dict params = parameters({{"Predictor", integer(15)}, {"Columns", integer(5)}});
        const QByteArray out = toQt(unpredict(toBytes(rows), params));
        QCOMPARE(out.toHex(' '), QByteArray::fromHex("0102030405"
                                                     "0102030405"
                                                     "0203040506"
                                                     "0B11141618"
                                                     "0C13171B20")
                                      .toHex(' '));
        QVERIFY(unreadable([&] { unpredict(toBytes(QByteArray::fromHex("05 0102030405")), params); }));
        QVERIFY(unpredict(toBytes(QByteArray::fromHex("00 01020304")), params).empty());
    }

    void tiffPredictor()
    {
        // Three columns of two colours make rows of 6 bytes, and each byte is added to the one two
        // places before. The second row starts afresh at 0A 0B; although it is cut after 4 bytes,
        // those are still decoded.
        const Dict params = parameters({{"Predictor", integer(2)}, {"Columns", integer(3)}, {"Colors", integer(2)}});
        QCOMPARE(toQt(unpredict(toBytes(QByteArray::fromHex("0102 0101 0101 0A0B 0101")), params)).toHex(' '),
                 QByteArray::fromHex("0102 0203 0304 0A0B 0B0C").toHex(' '));
    }

    void predictorParameters_data()
    {
        QTest::addColumn<QList<QByteArray>>("keys");
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<bool>("rejected");
        using K = QList<QByteArray>;
        using V = QList<qint64>;
        QTest::newRow("tiff 16 bits") << K{"Predictor", "BitsPerComponent"} << V{2, 16} << true;
        QTest::newRow("png 3 bits") << K{"Predictor", "BitsPerComponent"} << V{12, 3} << true;
        QTest::newRow("no columns") << K{"Predictor", "Columns"} << V{12, 0} << true;
        QTest::newRow("too many columns") << K{"Predictor", "Columns"} << V{12, 16777217} << true;
        QTest::newRow("33 colors") << K{"Predictor", "Colors"} << V{12, 33} << true;
        // Predictor 1 means no prediction, so the 33 colours refused in the row above do no harm
        // here.
        QTest::newRow("predictor 1") << K{"Predictor", "Colors"} << V{1, 33} << false;
        QTest::newRow("png 16 bits") << K{"Predictor", "BitsPerComponent"} << V{10, 16} << false;
    }
    void predictorParameters()
    {
        QFETCH(QList<QByteArray>, keys);
        QFETCH(QList<qint64>, values);
        QFETCH(bool, rejected);
        Dict params;
        for (int i = 0; i < keys.size(); ++i)
            params.set(keys[i].toStdString(), integer(values[i]));
        // The zeros read as rows tagged 0, a valid filter, so only the parameters can cause a
        // refusal.
        QCOMPARE(unreadable([&] { unpredict(Bytes(64, 0), params); }), rejected);
    }

    void columnsAsReferenceCountAsOne()
    {
        // Columns given as a reference falls back to 1, so rows are a tag and one byte: 07, then
        // 01 + 07 = 08.
        Dict params = parameters({{"Predictor", integer(12)}, {"Columns", Value::fromReference(4, 0)}});
        QCOMPARE(toQt(unpredict(toBytes(QByteArray::fromHex("02 07 02 01")), params)).toHex(),
                 QByteArray("0708"));
    }

    void picturesMatchPillow()
    {
        QTemporaryDir dir;
        const auto run = velm::testing::runPython(QString::fromUtf8(pngScript), {dir.path()});
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray files = QJsonDocument::fromJson(run.output).array();
        // Three pictures, each saved by two programs.
        QCOMPARE(files.size(), 6);
        QString seen;
        for (const QJsonValue &entry : files) {
            const QJsonObject file = entry.toObject();
            const QByteArray idat = QByteArray::fromHex(file["idat"].toString().toLatin1());
            const Bytes inflated = velm::ink::zlib::inflate(reinterpret_cast<const std::uint8_t *>(idat.constData()),
                                                           static_cast<std::uint64_t>(idat.size()), 1 << 24);
            // BitsPerComponent is left out, so the default of 8 has to serve for these 8-bit
            // pictures.
            const Dict params = parameters({{"Predictor", integer(15)},
                                            {"Colors", integer(file["colors"].toInt())},
                                            {"Columns", integer(file["width"].toInt())}});
            const QByteArray pixels = toQt(unpredict(inflated, params));
            QVERIFY2(pixels == QByteArray::fromHex(file["pixels"].toString().toLatin1()),
                     qPrintable(file["path"].toString()));
            seen += file["filters"].toString();
        }
        // All five filter types must have turned up among the files; otherwise the matches above
        // would say nothing about the one that is absent.
        for (const char type : QByteArray("01234"))
            QVERIFY2(seen.contains(QLatin1Char(type)), qPrintable(seen));
    }
};

VELM_TEST_GUILESS_MAIN(PdfFiltersTest)

#include "tst_pdffilters.moc"

} // namespace tst_pdffilters
