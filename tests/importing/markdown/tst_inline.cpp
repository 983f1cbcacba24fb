/*
 * Parses single Markdown lines and compares the resulting runs, flattened by describe into a
 * compact string, with expected strings. Two tables hold fixed expectations, one for emphasis and
 * one for escapes, references, code spans, tags and links. A third test takes the tokenizer's
 * steps one by one and checks that parseInline gives the same runs. The last sends lines through a
 * Python script around cmark-gfm, whose answers are compared directly with describe's output, so a
 * change to the notation in describe has to be made in the script too.
 */
#include "document/text.h"
#include "importing/markdown/inline.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_inline {

using velm::blocks::Run;

namespace {

// A run as its marks' initials (b, i, s, c, then l(href)), a colon and the text; plain text runs
// as the text alone; a hard break as "\n". Runs joined by "|".
QString describe(const QList<Run> &runs)
{
    QStringList parts;
    for (const Run &run : runs) {
        // A break run contributes nothing but its marker: its marks and text are not looked at.
        if (run.hardBreak) {
            // Two characters, a backslash and the letter n, not a newline. The Python script
            // writes the same pair, and so do the expected strings.
            parts.append(QStringLiteral("\\n"));
            continue;
        }
        QString marks;
        // Marks are written in the order the run stores them, without sorting, so an expected
        // "bi:a" also pins bold before italic. The script builds its keys in the order b, i, s, c,
        // then links.
        for (const velm::doc::Mark &mark : run.marks) {
            if (mark.type == QLatin1String("link"))
                marks += QStringLiteral("l(%1)").arg(mark.attrs.value(QLatin1String("href")).toString());
            else
                marks += mark.type.at(0);
        }
        parts.append(marks.isEmpty() ? run.text : marks + QLatin1Char(':') + run.text);
    }
    return parts.join(QLatin1Char('|'));
}

// cmark-gfm's inline tree of a one-line paragraph, flattened the same way.
const char *cmarkRuns = R"PY(
import sys, json, subprocess, re
import xml.etree.ElementTree as ET
ns = '{http://commonmark.org/xml/1.0}'
out = []
for line in json.loads(sys.stdin.read()):
    xml = subprocess.run(['cmark-gfm', '-e', 'strikethrough', '-e', 'autolink', '-t', 'xml'],
                         input=line.encode(), capture_output=True, check=True).stdout
    runs = []
    def add(marks, text, brk=False):
        if brk:
            runs.append('\\n'); return
        if not text: return
        key = ''.join(m for m in 'bisc' if m in marks) + ''.join(m for m in marks if m.startswith('l('))
        if runs and runs[-1] != '\\n' and runs[-1][0] == key:
            runs[-1] = (key, runs[-1][1] + text)
        else:
            runs.append((key, text))
    def walk(node, marks):
        tag = node.tag.replace(ns, '')
        if tag == 'text': add(marks, node.text or '')
        elif tag == 'code': add(marks - {'b', 'i', 's'} | {'c'}, node.text or '')
        elif tag == 'html_inline':
            if re.fullmatch(r'<br\s*/?>', node.text or '', re.I): add(marks, '', True)
            else: add(marks, node.text or '')
        elif tag in ('softbreak', 'linebreak'): add(marks, '', True)
        else:
            extra = {'strong': {'b'}, 'emph': {'i'}, 'strikethrough': {'s'}}.get(tag, set())
            if tag == 'link': extra = {'l(%s)' % node.get('destination')}
            if tag == 'image':
                add(marks, ''.join(t.text or '' for t in node.iter(ns + 'text'))); return
            for child in node: walk(child, marks | extra)
    root = ET.fromstring(xml)
    for child in root: walk(child, frozenset())
    out.append('|'.join(r if r == '\\n' else (r[0] + ':' + r[1] if r[0] else r[1]) for r in runs))
print(json.dumps(out))
)PY";

} // namespace

// Qt Test calls a slot ending in _data first, then runs the slot of the same name once for every
// row it added. A failing QCOMPARE returns from that one call, so the remaining rows still run.
class InlineTest : public QObject {
    Q_OBJECT

private slots:
    void emphasis_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bold") << "**a**"
                              << "b:a";
        QTest::newRow("italic") << "*a*"
                                << "i:a";
        QTest::newRow("bold italic") << "***a***"
                                     << "bi:a";
        QTest::newRow("underscore bold") << "__a__"
                                         << "b:a";
        // The single closer pairs with the inner asterisk of the opening two, so the outer one is
        // left over as text in front. The next row mirrors this with the leftover behind.
        QTest::newRow("two then one") << "**a*"
                                      << "*|i:a";
        QTest::newRow("one then two") << "*a**"
                                      << "i:a|*";
        // CommonMark's rule of three would keep the inner asterisks as text. Here the first of
        // them closes "foo" and the second opens "bar"; both pieces are italic, so they come out
        // as one run, "i:foobar".
        QTest::newRow("no rule of three") << "*foo**bar*"
                                          << "i:foobar";
        QTest::newRow("intraword underscores") << "snake_case_word"
                                               << "snake_case_word";
        // The first underscore stands between two letters and cannot open, so the second has
        // nothing to close and both stay text.
        QTest::newRow("intraword underscore emphasis does not open") << "a_b_ c"
                                                                     << "a_b_ c";
        QTest::newRow("intraword asterisks") << "snake*case*word"
                                             << "snake|i:case|word";
        QTest::newRow("strike") << "~~a~~"
                                << "s:a";
        // Strikethrough takes exactly two tildes: one here and three in the next row remain text.
        QTest::newRow("one tilde") << "~a~"
                                   << "~a~";
        QTest::newRow("three tildes") << "~~~a~~~"
                                      << "~~~a~~~";
        QTest::newRow("emphasis around a link") << "*a [b](http://x.org) c*"
                                                << "i:a |il(http://x.org):b|i: c";
        // Emphasis may enclose a whole link, as in the row above, but may not cross its edge. The
        // asterisk inside the link text finds no partner there, and the one outside stays text as
        // well.
        QTest::newRow("opened inside link text") << "[a *b](http://x.org) c*"
                                                 << "l(http://x.org):a *b| c*";
        // Code drops the surrounding italic, giving "c:b" and not "ic:b", and the italic resumes
        // after the span. The script removes b, i and s from code for the same reason.
        QTest::newRow("code span inside emphasis") << "*a `b` c*"
                                                   << "i:a |c:b|i: c";
        QTest::newRow("hard break alone") << "a<br>b"
                                          << "a|\\n|b";
        QTest::newRow("nested bold in italic") << "*a **b** c*"
                                               << "i:a |bi:b|i: c";
        // Both pairs follow a letter and precede a space or the end of the line, so they can close
        // but not open.
        QTest::newRow("unmatched closers") << "a** b**"
                                           << "a** b**";
        // What the writer makes of neighbouring runs of different marks.
        QTest::newRow("bold then italic underscores") << "**Note:**_text_"
                                                      << "b:Note:|i:text";
        QTest::newRow("italic then bold underscores") << "*a.*__b__"
                                                      << "i:a.|b:b";
        // The references decode to x and y, so the strike covers x and the y right after it is
        // plain.
        QTest::newRow("italic then a strike beside a reference") << "*a)*~~&#120;~~&#121;"
                                                                 << "i:a)|s:x|y";
    }
    void emphasis()
    {
        // QFETCH looks a column up by name and type, so both have to match the addColumn calls in
        // the data slot.
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(describe(velm::markdown::parseInline(line)), expected);
    }

    void tokens_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("escaped asterisk") << "\\*a\\*"
                                          << "*a*";
        QTest::newRow("backslash before letter") << "\\a"
                                                 << "\\a";
        // Decoding happens once: "&amp;" becomes "&", and the "&lt;" this forms is not decoded
        // again into "<".
        QTest::newRow("reference then text") << "&amp;lt;"
                                             << "&lt;";
        QTest::newRow("numeric references") << "&#65;&#x41;&#X41;"
                                            << "AAA";
        QTest::newRow("zero") << "&#0;"
                              << "\uFFFD";
        // One past the last Unicode code point, 0x10FFFF. Like zero and surrogates, it becomes the
        // replacement character instead of staying as typed.
        QTest::newRow("above Unicode") << "&#x110000;"
                                       << "\uFFFD";
        QTest::newRow("surrogate") << "&#xD800;"
                                   << "\uFFFD";
        // This value is 2 to the power 32. Cut to 32 bits it would wrap to zero and give U+FFFD,
        // so the untouched text shows that the reference was rejected, not wrapped.
        QTest::newRow("over 32 bits") << "&#x100000000;"
                                      << "&#x100000000;";
        QTest::newRow("unknown name") << "&nosuch;"
                                      << "&nosuch;";
        QTest::newRow("33 letters") << "&" + QString(33, QLatin1Char('a')) + ";"
                                    << "&" + QString(33, QLatin1Char('a')) + ";";
        QTest::newRow("named") << "&copy; &hellip;"
                               << "\u00A9 \u2026";
        QTest::newRow("no semicolon") << "&copy 2024"
                                      << "&copy 2024";
        // One space is stripped at either end, leaving the backtick. The next row has nothing but
        // spaces, and there both are kept.
        QTest::newRow("backtick in double-backtick span") << "`` ` ``"
                                                          << "c:`";
        QTest::newRow("spaces only span") << "`  `"
                                          << "c:  ";
        QTest::newRow("unmatched backtick") << "`a"
                                            << "`a";
        // The backslash keeps the second backtick from closing the span, unlike in CommonMark. The
        // span therefore runs to the backtick after b, keeps the backslash in its text, and leaves
        // the last backtick unmatched.
        QTest::newRow("escaped backtick hidden from matching") << "`a\\`b` c`"
                                                               << "c:a\\`b| c`";
        QTest::newRow("br") << "a<br>b"
                            << "a|\\n|b";
        QTest::newRow("BR with spaces") << "a<BR  >b"
                                        << "a|\\n|b";
        QTest::newRow("br with slash") << "a<br/>b"
                                       << "a|\\n|b";
        // A tag counts as a line break with optional spaces or a slash; with attributes it is text
        // like other tags.
        QTest::newRow("br with attributes") << "a<br class=x>b"
                                            << "a<br class=x>b";
        QTest::newRow("other tags stay") << "<b>x</b>"
                                         << "<b>x</b>";
        // The link mark is refused for this scheme and the label survives as plain text, with the
        // destination dropped.
        QTest::newRow("javascript link") << "[x](javascript:alert(1))"
                                         << "x";
        QTest::newRow("balanced parentheses") << "[x](http://a.org/p_(1))"
                                              << "l(http://a.org/p_(1)):x";
        QTest::newRow("title dropped") << "[x](http://a.org \"A title\")"
                                       << "l(http://a.org):x";
        QTest::newRow("angle destination") << "[x](<http://a.org/a b>)"
                                           << "l(http://a.org/a%20b):x";
        // Without the escape, "![" would start an image and the link would shrink to its alt text.
        QTest::newRow("escaped exclamation mark before a link") << "Great\\![Read more](https://example.com/)"
                                                                << "Great!|l(https://example.com/):Read more";
        // Alt text is taken as written, so its asterisks are not parsed. cmark-gfm treats them as
        // emphasis, which is why such a line is missing from the comparison below.
        QTest::newRow("image alt text") << "![alt *text*](javascript:x)"
                                        << "alt *text*";
        QTest::newRow("image inside link") << "[a ![b](i.png) c](http://x.org)"
                                           << "l(http://x.org):a b c";
        QTest::newRow("brackets without destination") << "[word] and [ref][1] and x[^1]"
                                                      << "[word] and [ref][1] and x[^1]";
        // The outer link wins and the inner one stays as source text. CommonMark does the reverse,
        // linking the inner pair.
        QTest::newRow("bracket pair inside link is text") << "[a [b](http://y.org)](http://x.org)"
                                                          << "l(http://x.org):a [b](http://y.org)";
        QTest::newRow("www link with full stop") << "see www.example.com."
                                                 << "see |l(https://www.example.com):www.example.com|.";
        QTest::newRow("http plus one stays text") << "http://a"
                                                  << "http://a";
        QTest::newRow("http plus two is linked") << "http://ab"
                                                 << "l(http://ab):http://ab";
        QTest::newRow("https plus one is linked") << "https://a"
                                                  << "l(https://a):https://a";
        QTest::newRow("capital first letter") << "Http://example.com"
                                              << "Http://example.com";
        QTest::newRow("glued to a letter") << "xhttp://example.com"
                                           << "xhttp://example.com";
        // A digit before the address does not prevent linking, whereas the letter in the row above
        // does.
        QTest::newRow("glued to a digit") << "1http://example.com"
                                          << "1|l(http://example.com):http://example.com";
        QTest::newRow("trailing parenthesis") << "(see http://a.org/x)"
                                              << "(see |l(http://a.org/x):http://a.org/x|)";
        QTest::newRow("mail autolink") << "<someone@example.com>"
                                       << "l(mailto:someone@example.com):someone@example.com";
        QTest::newRow("angle autolink") << "<https://a.org/x?y=1>"
                                        << "l(https://a.org/x?y=1):https://a.org/x?y=1";
        QTest::newRow("no autolink inside link") << "[see http://a.org](http://b.org)"
                                                 << "l(http://b.org):see http://a.org";
        // The missing parenthesis turns the link syntax into text, and the address within that
        // text is then found as a bare link.
        QTest::newRow("unclosed link text") << "[a](http://x.org"
                                            << "[a](|l(http://x.org):http://x.org";
        QTest::newRow("combining marks stay together") << "e\u0301*x*"
                                                       << "e\u0301|i:x";
        // The first closing parenthesis matches the one opened in the address and belongs to it;
        // the second and the full stop are left outside.
        QTest::newRow("bare link keeps its balanced parenthesis")
            << "see http://x.org/a(b))."
            << "see |l(http://x.org/a(b)):http://x.org/a(b)|).";
        QTest::newRow("second bare link in one stretch")
            << "http://x.org!http://y.org"
            << "l(http://x.org!http://y.org):http://x.org!http://y.org";
        // The first address has 7 + 2100 = 2107 characters and is left as text, yet scanning goes
        // on and links the one after it.
        QTest::newRow("over-long bare link stays text, later one links")
            << "http://" + QString(2100, QLatin1Char('a')) + " http://y.org"
            << "http://" + QString(2100, QLatin1Char('a')) + " |l(http://y.org):http://y.org";
        // The address has 7 + 2041 = 2048 characters, or 2051 with the three control characters.
        // Those are missing from the href but kept in the visible text.
        QTest::newRow("control characters trimmed from a long bare link")
            << "http://" + QString(2041, QLatin1Char('a')) + QString(3, QChar(1))
            << "l(http://" + QString(2041, QLatin1Char('a')) + "):http://" + QString(2041, QLatin1Char('a')) +
                   QString(3, QChar(1));
        QTest::newRow("link with a parenthesised title") << "[a](http://x.org (t))"
                                                         << "l(http://x.org):a";
        // The open title spoils the first link, so its address is linked as a bare one up to the
        // space, and the complete link further on is still recognised.
        QTest::newRow("title never closed") << "[a](http://x.org (t [b](http://y.org)"
                                            << "[a](|l(http://x.org):http://x.org| (t |l(http://y.org):b";
    }
    void tokens()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(describe(velm::markdown::parseInline(line)), expected);
    }

    // Lines without markup skip the tokenizer; they must come out as the tokenizer has them.
    void shortWayMatchesTokenizer_data()
    {
        // There is no expected column, since the two routes are compared with each other. The rows
        // include lines with markup, so a shortcut that wrongly accepted one would show up as a
        // difference.
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain") << "plain words, nothing else!";
        // The letters h and w could begin "http" or "www", so these words resemble the start of an
        // address without being one.
        QTest::newRow("h and w words") << "what happens when we wait";
        QTest::newRow("exclamation and bracket close") << "wow! really] yes";
        QTest::newRow("combining mark and emoji") << "cafe\u0301 \U0001F600 ok";
        QTest::newRow("spaces at the ends") << "  spaced  ";
        QTest::newRow("upper-case address") << "see HTTPS://EXAMPLE.COM now";
        QTest::newRow("www address") << "go to WWW.example.org today";
        QTest::newRow("http without address") << "the http header";
        QTest::newRow("emphasis") << "a *b* c";
        QTest::newRow("escape") << "a \\* b";
        QTest::newRow("reference") << "fish &amp; chips";
        QTest::newRow("code") << "a `b` c";
        QTest::newRow("line break tag") << "a<br>b";
        QTest::newRow("link") << "[a](https://x.org)";
        QTest::newRow("strike") << "~~a~~";
        QTest::newRow("underscore") << "snake_case";
    }
    void shortWayMatchesTokenizer()
    {
        QFETCH(QString, line);
        // The long route, step by step: graphemes to tokens, tokens to emphasis events, then runs
        // from both. The events are worked out from this very token list, so the two must be
        // passed on together.
        QList<velm::markdown::InlineToken> tokens =
            velm::markdown::tokenizeInline(velm::text::graphemeViews(line));
        const QList<velm::markdown::EmphasisEvent> events = velm::markdown::resolveEmphasis(tokens);
        // Compares the run lists themselves, not their describe strings, which leave out details
        // such as link attributes other than href.
        QCOMPARE(velm::markdown::parseInline(line), velm::markdown::buildRuns(tokens, events));
    }

    // Lines where this reader and cmark-gfm agree: CommonMark and GFM inline structure.
    // Left out on purpose: www links (cmark-gfm links them to http://, this reader to https://),
    // single tildes (strikethrough for cmark-gfm, text here),
    // the rule of three, emphasis inside image text, and raw HTML other than the line break.
    void againstCmarkGfm()
    {
        // Every entry has to be a one-line paragraph for cmark-gfm, as text that it reads as
        // several blocks would no longer correspond to what parseInline handles.
        const QStringList lines = {
            QStringLiteral("plain text only"),
            QStringLiteral("**bold** and *italic* and ***both***"),
            QStringLiteral("__bold__ and _italic_ in_a_word"),
            QStringLiteral("*a **b** c*"),
            QStringLiteral("**a*"),
            QStringLiteral("*a**"),
            QStringLiteral("~~struck~~ and ~~~three~~~"),
            QStringLiteral("`code` and `` co`de `` and ` spaced `"),
            QStringLiteral("\\*not\\* \\_em\\_ \\\\ \\a"),
            QStringLiteral("&amp; &lt; &copy; &#65; &#x263A; &nosuch;"),
            QStringLiteral("[link](http://example.com) and [t](http://e.org \"title\")"),
            QStringLiteral("[*em* link](http://example.com/a)"),
            QStringLiteral("*[a](http://x.org)*"),
            QStringLiteral("<https://example.com/path> and <me@example.com>"),
            QStringLiteral("visit https://example.com/a_b, please"),
            QStringLiteral("![an image](pic.png) here"),
            QStringLiteral("[not a link] and [ref][x]"),
            QStringLiteral("a<br>b<br/>c"),
            QStringLiteral("*foo*bar and foo*bar*"),
            QStringLiteral("**foo \"*bar*\" foo**"),
            QStringLiteral("_foo_bar_baz_"),
            QStringLiteral("*(**foo**)*"),
            QStringLiteral("price: 5 * 3 = 15"),
            QStringLiteral("`unclosed code and *em*"),
        };
        // The lines travel to the script as one JSON array. For each, it walks cmark-gfm's XML
        // tree, passing the marks gathered so far down to the children, drops empty text and
        // merges neighbours with equal marks: "*a **b** c*" gives "i:a |bi:b|i: c".
        const velm::testing::PythonRun run = velm::testing::runPython(
            QString::fromUtf8(cmarkRuns), {}, QJsonDocument(QJsonArray::fromStringList(lines)).toJson());
        // Checked before the output is used, so a script that could not run is reported with its
        // own error instead of as a mismatch.
        QVERIFY2(run.ok, qPrintable(run.error));
        const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
        // Answers are matched to lines by position, so the counts must agree first. This also
        // catches output that is not a JSON array, which would parse to an empty one.
        QCOMPARE(expected.size(), lines.size());
        // The first mismatch ends the whole test, as these lines are not separate rows.
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(describe(velm::markdown::parseInline(lines.at(i))), expected.at(i).toString());
    }
};

VELM_TEST_GUILESS_MAIN(InlineTest)

#include "tst_inline.moc"

} // namespace tst_inline
