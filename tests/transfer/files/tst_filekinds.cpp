/*
 * Runs table-driven tests over three text functions in velm::files: htmlText, clipText and
 * decodeText. Each slot ending in _data fills a table of inputs and expected results, and Qt Test
 * calls the slot of the same name once per row, which fetches the columns by name and compares one
 * call's result. Rows share no state and need no files on disk, so one can be added or dropped
 * without touching the others.
 */
#include "transfer/files/filekinds.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_filekinds {

namespace {

constexpr qsizetype eightMiB = 8 * 1024 * 1024;

} // namespace

class FileKindsTest : public QObject {
    Q_OBJECT

private slots:
    void htmlText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("paragraphs") << "<p>a</p><p>b</p>" << 100 << "a\nb\n";
        QTest::newRow("table row") << "<table><tr><td>1</td><td>2</td></tr></table>" << 100 << "1 2\n";
        QTest::newRow("spaces collapse") << "a   b\n\tc" << 100 << "a b c";
        QTest::newRow("inline neighbours") << "<b>x</b><i>y</i>" << 100 << "xy";
        // Breaks are expected after a block's text and not before the first one, hence "x\n" and
        // not "\nx\n".
        QTest::newRow("no empty first line") << "<div>x</div>" << 100 << "x\n";
        QTest::newRow("no-break space is white space") << "a&nbsp;&nbsp;b" << 100 << "a b";
        QTest::newRow("line break then text") << "a<br>  b" << 100 << "a\nb";
        QTest::newRow("skipped elements vanish")
            << "<title>T</title><style>p{}</style><script>x()</script><!-- c -->body" << 100 << "body";
        QTest::newRow("entities decoded")
            << "<p>Fish &amp; chips &ndash; &pound;5</p>" << 100 << "Fish & chips \u2013 \u00A35\n";
        QTest::newRow("limit cuts") << "abcdef" << 3 << "abc";
        QTest::newRow("limit zero") << "abcdef" << 0 << "";
        // A negative limit gives nothing, as zero does; it doesn't mean "no limit".
        QTest::newRow("negative limit") << "abcdef" << -1 << "";
    }
    void htmlText()
    {
        QFETCH(QString, html);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(velm::files::htmlText(html, limit), expected);
    }

    void clipText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        // Traced: " a " is trimmed to "a", the empty line between the two CRLFs goes, and in the
        // last line the tab and the end space are trimmed while the bell character becomes a
        // space.
        QTest::newRow("trim, drop blank lines, controls to spaces")
            << QStringLiteral(" a \r\n\r\n\tb\u0007c ") << 100 << QStringLiteral("a\nb c");
        QTest::newRow("only blank lines") << QStringLiteral("\n \n\t\r\n\u2028") << 100 << QString();
        // The line break counts towards the limit: 5 for "first", 1 for the break, 3 for "sec".
        QTest::newRow("limit inside a line")
            << QStringLiteral("first\nsecond") << 9 << QStringLiteral("first\nsec");
        QTest::newRow("unicode terminators")
            << QStringLiteral("a\u0085b\u2028c\u2029d") << 100 << QStringLiteral("a\nb\nc\nd");
        QTest::newRow("space separators trimmed")
            << QStringLiteral("\u3000\u00A0x\u2003") << 100 << QStringLiteral("x");
        QTest::newRow("zero limit") << QStringLiteral("abc") << 0 << QString();
    }
    void clipText()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(velm::files::clipText(text, limit), expected);
    }

    void decodeText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QByteArray binary(200, 'a');
        binary[100] = '\0';
        QTest::newRow("zero byte early is binary") << binary << QString();
        QByteArray late(9000, 'a');
        // Index 8192 is the first byte after the leading 8192, so a zero there no longer marks the
        // bytes as binary and stays in the text as U+0000.
        late[8192] = '\0';
        QString lateText(9000, QLatin1Char('a'));
        lateText[8192] = QChar(0);
        QTest::newRow("zero byte after 8192 bytes is text") << late << lateText;
        // The length is given because the literal holds a zero byte, at which the constructor
        // would otherwise stop.
        QTest::newRow("utf-16 with zeros") << QByteArray("\xFF\xFE\x61\x00", 4) << QStringLiteral("a");
        QTest::newRow("utf-8") << QByteArray("na\xC3\xAFve") << QStringLiteral("na\u00EFve");

        // A three-byte character cut after two bytes by the 8 MiB read.
        const QByteArray cut = QByteArray(eightMiB - 2, 'x') + QByteArray("\xE2\x82");
        // 8 MiB - 2 bytes and the 2 of the cut character make exactly 8 MiB.
        QTest::newRow("cut character at 8 MiB dropped") << cut << QString(eightMiB - 2, QLatin1Char('x'));
        const QByteArray shorter = QByteArray(eightMiB - 3, 'x') + QByteArray("\xE2\x82");
        // Handed on whole: with no well-formed multi-byte sequence the bytes are 8-bit text.
        QTest::newRow("one byte short of 8 MiB is handed on")
            << shorter << QString(eightMiB - 3, QLatin1Char('x')) + QStringLiteral("\u00E2\u201A");
    }
    void decodeText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(velm::files::decodeText(bytes), expected);
    }
};

VELM_TEST_GUILESS_MAIN(FileKindsTest)

#include "tst_filekinds.moc"

} // namespace tst_filekinds
