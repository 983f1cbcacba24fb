// PCRE2's own test program as the oracle: every expression a Vim pattern renders to compiles
// in pcre2test (UTF and UCP, 16-bit) and finds the same matches there as through
// QRegularExpression. Its "global" mode keeps offsets into the whole subject, as ours does.
// Needs the Debian package pcre2-utils (scripts/install-deps).
#include "vim/vimpattern.h"
#include "tests/testmain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace tst_vimpcre2 {

using namespace velm::vim;

namespace {

// The text is 53 UTF-16 units, all ASCII. Start offsets are worked out from its size, so a changed
// text must still come back unit for unit from subjectLine, pcre2test and unescape.
const QString searchText = QStringLiteral("foo bar food\nFoo barbar 123\n  baz, qux  foo\nfoofoo o\n");

// pcre2test reads one subject per line and takes a backslash as the start of an escape. A raw line
// break would end the subject early, and a raw backslash would change the character after it.
QString subjectLine(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\\')
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

// pcre2test prints characters outside printable ASCII as \x{hh}.
QString unescape(const QString &printed)
{
    QString out;
    for (qsizetype i = 0; i < printed.size(); ++i) {
        if (printed.at(i) == u'\\' && printed.mid(i, 3) == u"\\x{") {
            const qsizetype close = printed.indexOf(u'}', i);
            out += QChar(char16_t(printed.mid(i + 3, close - i - 3).toUInt(nullptr, 16)));
            // The loop's own increment then steps past the brace, so the six printed characters
            // \x{0a} give one line break.
            i = close;
        } else {
            out += printed.at(i);
        }
    }
    return out;
}

} // namespace

class TestVimPcre2 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When initTestCase fails, QTest runs none of the rows, so a machine without the program
        // reports a failure and not a pass.
        if (QStandardPaths::findExecutable(QStringLiteral("pcre2test")).isEmpty())
            QFAIL("pcre2test is needed (pcre2-utils, scripts/install-deps)");
    }

    void sameMatchesAsPcre2_data()
    {
        QTest::addColumn<QString>("pattern");
        // Patterns such as ^, $ and o* can match the empty string, which tests that both sides
        // move on in the same way after an empty match.
        const char *patterns[] = {
            R"(\<foo\>)", "foo", "Foo", R"(\cFOO)", R"(foo\C)", R"(ba\(r\)\1)", R"(foo\|bar)",
            R"(bar\=)", R"(o\+)", R"(o\{2,3\})", "b.r", "[^ a-z]", R"([[:alpha:]]\+)", R"(\s)",
            R"(\S\+)", R"(\d)", R"(\w\+)", R"(\a\+)", "^f", "o$", R"(\<b)", R"(r\>)",
            R"(\(f\)\(o\)\2)", R"([0-9]\{2\})", R"(\d\+$)", R"(^\s\+)", "^", "$", R"(\Z)", R"(\A.)",
            R"(\h\+)", R"(\v)", R"(\W\+)", R"([[:upper:][:digit:]])", R"(\X)", R"(\R)", R"(\B\w)",
            R"(o*)", R"([\w,])", R"(\%V)", R"(\u0062)", R"(x\=\z)",
        };
        for (const char *pattern : patterns)
            QTest::newRow(pattern) << QString::fromLatin1(pattern);
    }

    void sameMatchesAsPcre2()
    {
        QFETCH(QString, pattern);
        const auto regex = compileVimPattern(pattern);
        QVERIFY(regex);
        const QRegularExpression &expression = regex->expressionFor(rangeContext(searchText, {0, int(searchText.size())}));
        QVERIFY(expression.isValid());
        // Each match is written as start:length, so pattern foo begins with 0:3 and finds the
        // start of "food" as 8:3.
        QStringList ours;
        for (const auto &m : regex->allMatches(searchText, {0, int(searchText.size())}))
            ours << QStringLiteral("%1:%2").arg(m.range.start).arg(m.range.length);

        const QString rendered = expression.pattern();
        QChar delimiter;
        // The delimiter must not occur in the rendered pattern, or pcre2test would end the
        // expression there and read the rest as modifiers.
        for (const QChar candidate : QStringLiteral("/!#@`;")) {
            if (!rendered.contains(candidate)) {
                delimiter = candidate;
                break;
            }
        }
        QVERIFY(!delimiter.isNull());
        // aftertext prints what follows each match on a " 0+" line; pcre2test prints no offsets
        // here, so the start is worked out from that.
        QString input = delimiter + rendered + delimiter + QStringLiteral("utf,ucp,global,aftertext");
        // Ignoring case is an option beside the expression and not part of its text, so it has to
        // be handed over separately.
        if (regex->ignoreCase)
            input += QStringLiteral(",caseless");
        input += u'\n' + subjectLine(searchText) + u'\n';

        QProcess process;
        process.start(QStringLiteral("pcre2test"), {QStringLiteral("-16"), QStringLiteral("-q")});
        QVERIFY(process.waitForStarted());
        process.write(input.toUtf8());
        // End of input is what makes pcre2test exit; with the channel open the wait below would
        // run into its 20 seconds.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(20000));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        // Without this check an expression that does not compile would give an empty list, and
        // pass for a pattern that matches nothing here either.
        QVERIFY2(!output.contains(u"Failed:"), qPrintable(output));

        QStringList theirs;
        QString matched;
        for (const QString &line : output.split(u'\n')) {
            if (line.startsWith(QStringLiteral(" 0: "))) {
                matched = unescape(line.mid(4));
            } else if (line == QStringLiteral(" 0:")) {
                matched.clear();
            } else if (line.startsWith(QStringLiteral(" 0+"))) {
                const QString after = unescape(line.mid(4));
                // What is left before the match is its start: for foo in "food", 53 - 42 - 3 = 8.
                // Both parts must be unescaped first, as a printed \x{0a} would count as six.
                const qsizetype start = searchText.size() - after.size() - matched.size();
                theirs << QStringLiteral("%1:%2").arg(start).arg(matched.size());
            }
        }
        QCOMPARE(ours, theirs);
    }
};

VELM_TEST_APPLESS_MAIN(TestVimPcre2)

#include "tst_vimpcre2.moc"

} // namespace tst_vimpcre2
