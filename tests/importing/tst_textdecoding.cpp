#include "importing/textdecoding.h"
#include "tests/pythonoracle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using namespace velm::importing;

class TextDecodingTest : public QObject {
    Q_OBJECT

private slots:
    void decodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utf-16le with stray byte")
            << QByteArray("\xFF\xFE\x41\x00\x7A", 5) << QStringLiteral("A");
        QTest::newRow("utf-16be") << QByteArray("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8)
                                  << QStringLiteral("A\U0001F600");
        QTest::newRow("utf-16le single high surrogate") << QByteArray("\xFF\xFE\x00\xD8", 4) << QString();
        QTest::newRow("utf-16le lone low surrogate read as utf-8")
            << QByteArray("\xFF\xFE\x00\xDC\x41\x00", 6) << QChar(0) + QStringLiteral("\uFFFDA") + QChar(0);
        QTest::newRow("utf-8 bom dropped") << QByteArray("\xEF\xBB\xBF"
                                                         "abc")
                                           << QStringLiteral("abc");
        QTest::newRow("inner bom kept") << QByteArray("a\xEF\xBB\xBF"
                                                      "b")
                                        << QStringLiteral("a\uFEFFb");
        QTest::newRow("one replacement per 1000 bytes kept as utf-8")
            << QByteArray(999, 'a') + QByteArray("\xFF")
            << QString(999, QLatin1Char('a')) + QStringLiteral("\uFFFD");
        QTest::newRow("too many replacements fall back")
            << QByteArray(998, 'a') + QByteArray("\xFF")
            << QString(998, QLatin1Char('a')) + QStringLiteral("\u00FF");
        QTest::newRow("spelled replacement characters are no error")
            << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD") << QStringLiteral("\uFFFD\uFFFD");
        QTest::newRow("latin-1 text")
            << QByteArray("caf\xE9 cr\xE8me") << QStringLiteral("caf\u00E9 cr\u00E8me");
    }
    // The fallback is the system's 8-bit encoding, which is UTF-8 on this platform and so always
    // reports invalid input: Latin-1 is what these rows see.
    void decodeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(velm::importing::decodeText(bytes), expected);
    }

    void decodeUtf16Refuses()
    {
        QVERIFY(!decodeUtf16(QByteArray("\x00\xDC", 2), ByteOrder::littleEndian));
        QVERIFY(!decodeUtf16(QByteArray("\xD8\x00\x00\x41", 4), ByteOrder::bigEndian));
        QCOMPARE(decodeUtf16(QByteArray("\x41\x00\x3D\xD8\x00\xDE", 6), ByteOrder::littleEndian),
                 std::optional<QString>(QStringLiteral("A\U0001F600")));
    }

    // Ill-formed UTF-8 against Python, whose decoder replaces maximal subparts as browsers do.
    void decodeUtf8AgainstPython()
    {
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
            QVERIFY2(text == want, samples.at(i).toHex().constData());
            QCOMPARE(replacements, want.count(QChar(u'\uFFFD')));
        }
    }
};

QTEST_GUILESS_MAIN(TextDecodingTest)
#include "tst_textdecoding.moc"
