/*
 * Checks how bytes of unknown encoding become text, with Python and html5lib as the measure for
 * the larger comparisons. decodeText is tested as the path that chooses between UTF-16, UTF-8 and
 * Windows-1252, decodeHtml as the one that lets a byte-order mark or a declared charset decide
 * first, and the single decoders also on their own. Bytes cross between the two languages as
 * hexadecimal and text as JSON, so no console encoding can alter them. Random samples come from
 * fixed seeds, so a failure can be repeated.
 */
#include "importing/textdecoding.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

namespace tst_textdecoding {

using namespace velm::importing;

class TextDecodingTest : public QObject {
    Q_OBJECT

private slots:
    void decodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // Bytes that contain zeros are given with their length, since a QByteArray made from a
        // bare literal ends at the first zero. Here the fifth byte is half a unit and is dropped.
        QTest::newRow("utf-16le with stray byte")
            << QByteArray("\xFF\xFE\x41\x00\x7A", 5) << QStringLiteral("A");
        // D83D DE00 is a surrogate pair: two units in the file, one character, U+1F600.
        QTest::newRow("utf-16be") << QByteArray("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8)
                                  << QStringLiteral("A\U0001F600");
        // A high surrogate at the very end looks like a text cut in half, so it is dropped and
        // nothing remains. A low surrogate with no partner, as in the next row, makes the whole
        // text fail as UTF-16.
        QTest::newRow("utf-16le single high surrogate") << QByteArray("\xFF\xFE\x00\xD8", 4) << QString();
        // After the mark, 00 DC is the unit DC00, which cannot begin a pair. The four bytes behind
        // the mark are then read as UTF-8: a zero, a lead byte DC with no continuation, "A" and a
        // zero.
        QTest::newRow("utf-16le lone low surrogate read as utf-8")
            << QByteArray("\xFF\xFE\x00\xDC\x41\x00", 6) << QChar(0) + QStringLiteral("\uFFFDA") + QChar(0);
        // The literal is split after \xBF because a hexadecimal escape runs on as long as hex
        // digits follow and would swallow "abc".
        QTest::newRow("utf-8 bom dropped") << QByteArray("\xEF\xBB\xBF"
                                                         "abc")
                                           << QStringLiteral("abc");
        QTest::newRow("inner bom kept") << QByteArray("a\xEF\xBB\xBF"
                                                      "b")
                                        << QStringLiteral("a\uFEFFb");
        // 2 + 997 + 1 bytes make exactly 1000, with one replacement among them. The text also
        // holds a well-formed two-byte sequence, which speaks for UTF-8.
        QTest::newRow("one replacement per 1000 bytes kept as utf-8")
            << QByteArray("\xC3\xA9") + QByteArray(997, 'a') + QByteArray("\xFF")
            << QStringLiteral("\u00E9") + QString(997, QLatin1Char('a')) + QStringLiteral("\uFFFD");
        QTest::newRow("one bad byte among good sequences stays utf-8")
            << QByteArray("na\xC3\xAFve ") + QByteArray(1500, 'a') + QByteArray("\xE9 \xE2\x80\x9Cq\xE2\x80\x9D")
            << QStringLiteral("na\u00EFve ") + QString(1500, QLatin1Char('a')) +
                   QStringLiteral("\uFFFD \u201Cq\u201D");
        // One bad byte in 2000 is rarer than in the 1000-byte row above, yet the text is read as
        // Windows-1252. The difference is that no well-formed multi-byte sequence occurs here, so
        // nothing speaks for UTF-8.
        QTest::newRow("one 8-bit letter in 2000 bytes")
            << QByteArray(1000, 'a') + QByteArray("\xE9") + QByteArray(999, 'b')
            << QString(1000, QLatin1Char('a')) + QStringLiteral("\u00E9") + QString(999, QLatin1Char('b'));
        // 0x81 has no character in Windows-1252 and comes out as U+0081, the same number, so no
        // byte is lost.
        QTest::newRow("windows-1252 quotes and euro")
            << QByteArray("\x93quoted\x94 \x80 5 \x85 it\x92s \x81")
            << QStringLiteral("\u201Cquoted\u201D \u20AC 5 \u2026 it\u2019s \u0081");
        // Five of the six units have their zero in the second byte, as Latin letters do in
        // little-endian order. U+4E00 is stored as 00 4E, with the zero in the first, so a single
        // zero on the other side must not spoil the guess.
        QTest::newRow("utf-16le without a mark")
            << QByteArray("H\0i\0 \0\xE9\0\x00\x4E\n\0", 12) << QStringLiteral("Hi \u00E9\u4E00\n");
        QTest::newRow("utf-16be without a mark, odd byte dropped")
            << QByteArray("\0H\0i\0 \x4E\x00\0!x", 11) << QStringLiteral("Hi \u4E00!");
        // Four zeros lie at even offsets and four at odd ones, so neither byte order is the
        // likelier, and the bytes are read one by one.
        QTest::newRow("binary with zeros on both sides")
            << QByteArray("\0A\0B\0C\0DE\0F\0G\0H\0", 16)
            << QString::fromLatin1(QByteArray("\0A\0B\0C\0DE\0F\0G\0H\0", 16));
        // The zeros would fit little-endian text, but the third unit is 0000, which marks the data
        // as binary.
        QTest::newRow("binary with a zero unit")
            << QByteArray("A\0B\0\0\0C\0", 8) << QString::fromLatin1(QByteArray("A\0B\0\0\0C\0", 8));
        QTest::newRow("too many replacements fall back")
            << QByteArray(998, 'a') + QByteArray("\xFF")
            << QString(998, QLatin1Char('a')) + QStringLiteral("\u00FF");
        // These six bytes are U+FFFD properly encoded, twice. Errors have to be counted while
        // decoding; counting U+FFFD in the result would take this text for broken UTF-8.
        QTest::newRow("spelled replacement characters are no error")
            << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD") << QStringLiteral("\uFFFD\uFFFD");
        QTest::newRow("latin-1 text")
            << QByteArray("caf\xE9 cr\xE8me") << QStringLiteral("caf\u00E9 cr\u00E8me");
    }
    void decodeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(velm::importing::decodeText(bytes), expected);
    }

    // Every byte against Python's cp1252, with Latin-1 for the five bytes it leaves undefined.
    void windows1252AgainstPython()
    {
        QByteArray all;
        for (int byte = 0; byte < 256; ++byte)
            all.append(char(byte));
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"PY(
import json
out = ''
for b in range(256):
    try:
        out += bytes([b]).decode('cp1252')
    except UnicodeDecodeError:
        out += bytes([b]).decode('latin-1')
print(json.dumps(out))
)PY"));
        QVERIFY2(run.ok, qPrintable(run.error));
        // QJsonDocument takes an object or an array at the top, so the string Python prints is
        // wrapped in brackets and taken out again.
        const QString expected = QJsonDocument::fromJson("[" + run.output + "]").array().at(0).toString();
        QCOMPARE(expected.size(), 256);
        QCOMPARE(decodeWindows1252(all), expected);
        // Bytes that are no UTF-8 at all take the same road through decodeText.
        QCOMPARE(velm::importing::decodeText(all.mid(0x80)), expected.mid(0x80));
    }

    // Text that Python writes as UTF-16 without a byte-order mark comes back as Python reads it;
    // binary bytes with zeros stay what UTF-8 or Windows-1252 make of them.
    void bomlessUtf16AgainstPython()
    {
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"PY(
import json
texts = ['Hello, world.\r\nSecond line\n', 'Caf\u00e9 \u201cquoted\u201d \u20ac 5 \U0001F600 end',
         '\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! 2024\n', 'a\u4e00b\u4e8cc d e\n']
out = []
for text in texts:
    for codec in ('utf-16-le', 'utf-16-be'):
        data = text.encode(codec)
        out.append([data.hex(), data.decode(codec)])
print(json.dumps(out))
)PY"));
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray cases = QJsonDocument::fromJson(run.output).array();
        // Four texts in two byte orders. Without this check an empty answer would let the loop
        // below pass with nothing compared.
        QCOMPARE(cases.size(), 8);
        for (const QJsonValue &item : cases) {
            const QByteArray bytes = QByteArray::fromHex(item.toArray().at(0).toString().toLatin1());
            QCOMPARE(velm::importing::decodeText(bytes), item.toArray().at(1).toString());
        }
        QByteArray binary;
        QRandomGenerator random(5);
        // About one byte in eight is zero, spread over even and odd offsets alike; the others
        // range from 1 to 255.
        for (int i = 0; i < 4096; ++i)
            binary.append(char(random.bounded(8) == 0 ? 0 : random.bounded(1, 256)));
        const QString text = velm::importing::decodeText(binary);
        QCOMPARE(text.size(), binary.size()); // one character a byte: not read as 16-bit units
    }

    // The charset a page declares, against html5lib's prescan; when it finds one, the text is
    // what that encoding gives, and a byte-order mark wins over it.
    void htmlCharsetAgainstHtml5lib()
    {
        // The pages try what a prescan can trip over: a declaration inside a comment or an
        // attribute, a content attribute without http-equiv, an unfinished tag. In the page with
        // the FF FE mark, 21 characters of markup and one letter make 22 units, hence 44 bytes.
        // The 1100 blanks push a declaration past the 1024 bytes in which a prescan looks for it.
        const QList<QByteArray> pages = {
            QByteArray("<meta charset=\"utf-8\">caf\xC3\xA9 \xE9"),
            QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"
                       "</head>\x93x\x94 caf\xC3\xA9"),
            QByteArray("<META CHARSET=Windows-1252><p>\xC3\xA9\x80</p>"),
            QByteArray("\xEF\xBB\xBF<meta charset=windows-1252>\xC3\xA9"),
            QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(u"<meta charset=latin1>\u00E9"), 44),
            QByteArray("<!-- <meta charset=utf-8> --><meta charset=latin1>\xE9"),
            QByteArray("<meta content=\"text/html; charset=utf-8\">\xC3\xA9"),
            QByteArray("<meta content='text/html; charset=\"utf-8\"' http-equiv=content-type>\xC3\xA9"),
            QByteArray("<meta charset=\"utf-16\">\xC3\xA9"),
            QByteArray("<title x='<meta charset=utf-8>'>t</title>\xE9"),
            QByteArray("<meta charset=shift_jis><meta charset=utf-8>\xC3\xA9"),
            QByteArray("<p>no declaration \xC3\xA9</p>"),
            QByteArray(1100, ' ') + QByteArray("<meta charset=utf-8>\xE9"),
            QByteArray("<meta charset=\"utf-8"),
        };
        QStringList arguments;
        for (const QByteArray &page : pages)
            arguments.append(QString::fromLatin1(page.toHex()));
        // The default iso-8859-2 serves as a sign for "nothing found": no page declares it, so
        // that name in the result can come just from the default and is returned as null.
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"PY(
import sys, json, webencodings
from html5lib._inputstream import HTMLBinaryInputStream
out = []
for h in sys.argv[1:]:
    data = bytes.fromhex(h)
    stream = HTMLBinaryInputStream(data, useChardet=False, default_encoding='iso-8859-2')
    name = stream.charEncoding[0].name
    out.append(None if name == 'iso-8859-2' else webencodings.decode(data, name, errors='replace')[0])
print(json.dumps(out))
)PY"),
                                                                      arguments);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
        QCOMPARE(expected.size(), pages.size());
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const QByteArray &page = pages.at(i);
            // Where html5lib found no charset, ours must not find one either, and decodeHtml has
            // to give the same text as decodeText, which goes by the bytes alone.
            if (expected.at(i).isNull()) {
                QVERIFY2(declaredCharset(page).isEmpty(), page.constData());
                QCOMPARE(decodeHtml(page), velm::importing::decodeText(page));
                continue;
            }
            QCOMPARE(decodeHtml(page), expected.at(i).toString());
        }
    }

    void decodeUtf16Refuses()
    {
        // Both calls break the pairing of surrogates: DC00 comes without a high half before it,
        // and D800 is followed by 0041 and not by a low half. The answer is no value, not a
        // replacement character, which lets a caller try another encoding.
        QVERIFY(!decodeUtf16(QByteArray("\x00\xDC", 2), ByteOrder::littleEndian));
        QVERIFY(!decodeUtf16(QByteArray("\xD8\x00\x00\x41", 4), ByteOrder::bigEndian));
        QCOMPARE(decodeUtf16(QByteArray("\x41\x00\x3D\xD8\x00\xDE", 6), ByteOrder::littleEndian),
                 std::optional<QString>(QStringLiteral("A\U0001F600")));
    }

    // Ill-formed UTF-8 against Python, whose decoder replaces maximal subparts as browsers do.
    void decodeUtf8AgainstPython()
    {
        // Overlong forms, an encoded surrogate, a value above U+10FFFF, sequences cut short, stray
        // continuation bytes, and two valid characters. The number of replacements matters as well
        // as their place: F0 9F 98 is the start of a valid sequence and gives one, while C0 80
        // gives two.
        QList<QByteArray> samples = {
            QByteArray("\xC0\x80"),
            QByteArray("\xE0\x80\x80"),
            QByteArray("\xED\xA0\x80"),
            QByteArray("\xF4\x90\x80\x80"),
            QByteArray("\xF0\x9F\x98"),
            QByteArray("\xE2\x82"),
            QByteArray("\xF8\x88\x80\x80"),
            QByteArray("a\x80\xBF"
                       "b"),
            QByteArray("\xE2\x28\xA1"),
            QByteArray("\xF0\x9F\x98\x80"),
            QByteArray("\xC2"),
            QByteArray("\xEF\xBF\xBF"),
        };
        QRandomGenerator random(42);
        for (int i = 0; i < 300; ++i) {
            QByteArray bytes;
            const int length = int(random.bounded(1, 12));
            for (int k = 0; k < length; ++k) {
                // Mostly lead and continuation bytes, where the decoder's choices are.
                static const char pool[] = "\x80\xBF\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xA0\x9F\x90\x8F"
                                           "a";
                // sizeof also counts the zero that ends the literal, so one is taken off and the
                // index stays within the 15 listed bytes.
                bytes.append(pool[random.bounded(int(sizeof pool - 1))]);
            }
            samples.append(bytes);
        }
        QStringList arguments;
        for (const QByteArray &sample : samples)
            arguments.append(QString::fromLatin1(sample.toHex()));
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"PY(
import sys, json
print(json.dumps([bytes.fromhex(h).decode('utf-8', 'replace') for h in sys.argv[1:]]))
)PY"),
                                                                      arguments);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
        QCOMPARE(expected.size(), samples.size());
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const auto [text, replacements] = decodeUtf8(samples.at(i));
            const QString want = expected.at(i).toString();
            // On failure the sample is printed as hexadecimal, since its bytes are mostly not
            // printable text.
            QVERIFY2(text == want, samples.at(i).toHex().constData());
            // The two counts agree because no sample spells U+FFFD itself: that would take the
            // byte BD, which neither the list nor the pool contains. Adding such a sample would
            // break this comparison, as properly encoded replacement characters are no error.
            QCOMPARE(replacements, want.count(QChar(u'\uFFFD')));
        }
    }
};

VELM_TEST_GUILESS_MAIN(TextDecodingTest)

#include "tst_textdecoding.moc"

} // namespace tst_textdecoding
