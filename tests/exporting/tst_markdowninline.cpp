/*
 * Checks the pieces the Markdown writer is built from (runs, line starts, link destinations and
 * tables) from both ends: the exact text written, and what cmark-gfm makes of that text. Input
 * documents are given as JSON and go through the block fixture, so the rows describe marks and
 * nodes as a document stores them. Each test slot takes its rows from the function of the same
 * name ending in _data, which Qt Test calls first. A row therefore holds the input, the Markdown
 * wanted and, for runs and tables, the HTML that must come back.
 */
#include "blockfixture.h"

#include "exporting/markdownparts.h"

#include "markdownoracle.h"
#include "tests/testmain.h"
#include <QRegularExpression>
#include <QTest>

namespace tst_markdowninline {

using namespace velm::markdown::detail;

using markdownoracle::cmark;

namespace {

// The argument is the whole JSON array of runs, brackets included. It becomes the runs of a single
// block, and the front block is the one written.
QString inlineOf(const QByteArray &runs)
{
    return inlineMarkdown(
        velm::exporting::runsAttributes(blockfixture::blocks("[{\"runs\":" + runs + "}]").front().runs));
}

} // namespace

class TestMarkdownInline : public QObject {
    Q_OBJECT
private slots:
    void writesRuns_data();
    void writesRuns();
    void guardsLineStarts_data();
    void guardsLineStarts();
    void writesDestinations_data();
    void writesDestinations();
    void writesTables_data();
    void writesTables();
};

// Inputs are wrapped in QByteArray because a bare literal streamed into a row is stored as a
// QString, which would not match the type of the first column.
void TestMarkdownInline::writesRuns_data()
{
    QTest::addColumn<QByteArray>("runs");
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("html"); // what cmark-gfm makes of it, inside <p>

    QTest::newRow("markup characters")
        << QByteArray(R"(["a*b_c 1 & 2 <x> #|~[`]\\"])") << "a\\*b\\_c 1 \\& 2 \\<x\\> \\#\\|\\~\\[\\`\\]\\\\"
        << "a*b_c 1 &amp; 2 &lt;x&gt; #|~[`]\\";
    // Markers next to blanks on their inner side would not open or close, so the two blanks on
    // each side of hi move out. cmark-gfm drops the leading pair at the start of the paragraph,
    // while the trailing pair stays between the two elements.
    QTest::newRow("blanks stay outside the markers")
        << QByteArray(R"([{"t":"  hi  ","m":["bold"]},{"t":"x","m":["italic"]}])") << "  **hi**  *x*"
        << "<strong>hi</strong>  <em>x</em>";
    // With nothing but blanks in the run there is no text to mark, so no markers are written at
    // all.
    QTest::newRow("only spaces") << QByteArray(R"([{"t":"   ","m":["bold"]},"z"])") << "   z"
                                 << "z";
    QTest::newRow("bold italic strike")
        << QByteArray(R"([{"t":"x","m":["bold","italic","strike"]}])") << "***~~x~~***"
        << "<em><strong><del>x</del></strong></em>";
    QTest::newRow("underline inside sup; sup wins")
        << QByteArray(R"([{"t":"x","m":["underline","superscript","subscript"]}])") << "<sup><u>x</u></sup>"
        << "<sup><u>x</u></sup>";
    // The fence must differ in length from any backtick run inside: one backtick in the text gives
    // a fence of two, and two in the next row give a fence of three.
    QTest::newRow("code with a backtick") << QByteArray(R"([{"t":"a`b","m":["code"]}])") << "``a`b``"
                                          << "<code>a`b</code>";
    QTest::newRow("code with two backticks") << QByteArray(R"([{"t":"a``b","m":["code"]}])") << "```a``b```"
                                             << "<code>a``b</code>";
    // A space separates the fence from the leading backtick, which would otherwise lengthen it.
    // The reader strips one space from each side again. The bold mark is dropped beside code.
    QTest::newRow("code starting with a backtick")
        << QByteArray(R"([{"t":"`x","m":["code","bold"]}])") << "`` `x ``"
        << "<code>`x</code>";
    // Since the reader strips one space from each side, the writer adds one: two spaces on each
    // side are written and one is read back.
    QTest::newRow("code with outer spaces") << QByteArray(R"([{"t":" x ","m":["code"]}])") << "`  x  `"
                                            << "<code> x </code>";
    QTest::newRow("coloured code")
        << QByteArray(R"([{"t":"c","m":["code",{"type":"textColor","attrs":{"color":"#ff0000"}}]}])") << "`c`"
        << "<code>c</code>";
    // Written apart, a and b would put four asterisks between them. The bold is closed before the
    // break and opened again after it, so no span reaches over the line end.
    QTest::newRow("neighbours merge, breaks keep them apart")
        << QByteArray(R"([{"t":"a","m":["bold"]},{"t":"b","m":["bold"]},{"br":true},{"t":"c","m":["bold"]}])")
        << "**ab**\\\n**c**"
        << "<strong>ab</strong><br />\n<strong>c</strong>";
    // Fonts and sizes are not written, so runs that differ only there are one span: two
    // touching spans would read back as one with the markers inside.
    QTest::newRow("fonts and sizes do not split a span")
        << QByteArray(
               R"([{"t":"c","m":["bold"]},{"t":"d","m":["bold",{"type":"fontSize","attrs":{"size":20}}]},)"
               R"({"t":"e","m":["bold",{"type":"fontFamily","attrs":{"family":"serif"}}]}])")
        << "**cde**"
        << "<strong>cde</strong>";
    // The space forces the angle bracket form of the destination, and the bold markers go inside
    // the link text. cmark-gfm encodes the space as %20 in its HTML.
    QTest::newRow("link with a space")
        << QByteArray(R"([{"t":"t","m":["bold",{"type":"link","attrs":{"href":"docs/a b.pdf"}}]}])")
        << "[**t**](<docs/a b.pdf>)"
        << "<a href=\"docs/a%20b.pdf\"><strong>t</strong></a>";
    QTest::newRow("empty link") << QByteArray(R"([{"t":"e","m":[{"type":"link"}]}])") << "[e]()"
                                << "<a href=\"\">e</a>";
    // The highlight goes outside the text colour and the hex digits come out in upper case. A
    // colour given as the word red yields no span, so n is written plain.
    QTest::newRow("colours")
        << QByteArray(
               R"([{"t":"r","m":[{"type":"textColor","attrs":{"color":"#ff0000"}},{"type":"highlight","attrs":{"color":"#00aa00"}}]},)"
               R"({"t":"n","m":[{"type":"textColor","attrs":{"color":"red"}}]}])")
        << "<mark style=\"background-color:#00AA00\"><span style=\"color:#FF0000\">r</span></mark>n"
        << "<mark style=\"background-color:#00AA00\"><span style=\"color:#FF0000\">r</span></mark>n";
    // A marker beside punctuation inside must have white space or punctuation outside.
    QTest::newRow("bold closing before a letter")
        << QByteArray(R"j([{"t":"Note:","m":["bold"]},"text"])j") << "**Note:**&#116;ext"
        << "<strong>Note:</strong>text";
    // An asterisk before a parenthesis opens only after white space or punctuation. Writing the
    // letter a as reference 97 puts a semicolon before the marker, and the reader still turns the
    // reference back into a.
    QTest::newRow("italic opening after a letter")
        << QByteArray(R"j(["a",{"t":"(b)","m":["italic"]}])j") << "&#97;*(b)*"
        << "a<em>(b)</em>";
    // The surrogate pair in the JSON is one code point, U+1F600, so it is written as the single
    // reference 128512 and not as one for each half.
    QTest::newRow("strike between letters and an emoji")
        << QByteArray(R"j(["x",{"t":"-y.","m":["strike"]},"\ud83d\ude00z"])j") << "&#120;~~-y.~~&#128512;z"
        << "x<del>-y.</del>\U0001F600z";
    // The angle brackets of the u tags are already punctuation beside the asterisks, so a and c
    // stay as they are.
    QTest::newRow("bold inside underline needs nothing")
        << QByteArray(R"j(["a",{"t":"(b)","m":["bold","underline"]},"c"])j") << "a<u>**(b)**</u>c"
        << "a<u><strong>(b)</strong></u>c";
    QTest::newRow("neighbours already white space or punctuation")
        << QByteArray(R"j(["a ",{"t":"(b)","m":["italic"]},". ",{"t":"c","m":["bold"]},"d"])j")
        << "a *(b)*. **c**d"
        << "a <em>(b)</em>. <strong>c</strong>d";
    // The writer moves the zero-width space out of the markers like a blank, but it is no white
    // space to CommonMark. Written as reference 8203, it ends in a semicolon, which lets the
    // asterisk open.
    QTest::newRow("a zero-width space before the marker")
        << QByteArray(R"j(["a",{"t":"\u200b(b)","m":["italic"]}])j") << "a&#8203;*(b)*"
        << "a\u200b<em>(b)</em>";
    // Marker runs of two neighbours never touch as one run: the second takes the other character.
    QTest::newRow("bold ending in punctuation, then italic")
        << QByteArray(R"j([{"t":"Note:","m":["bold"]},{"t":"text","m":["italic"]}])j") << "**Note:**_text_"
        << "<strong>Note:</strong><em>text</em>";
    // With asterisks for both marks, the closing one and the opening two would stand as a single
    // run of three.
    QTest::newRow("italic ending in punctuation, then bold")
        << QByteArray(R"j([{"t":"a.","m":["italic"]},{"t":"b","m":["bold"]}])j") << "*a.*__b__"
        << "<em>a.</em><strong>b</strong>";
    QTest::newRow("bold, then italic in parentheses")
        << QByteArray(R"j([{"t":"x","m":["bold"]},{"t":"(y)","m":["italic"]}])j") << "**x**_(y)_"
        << "<strong>x</strong><em>(y)</em>";
    // An underscore between two letters cannot close emphasis, unlike an asterisk. The c therefore
    // becomes reference 99, whose ampersand counts as punctuation.
    QTest::newRow("underscores need punctuation outside")
        << QByteArray(R"j([{"t":"a","m":["bold"]},{"t":"b","m":["italic"]},"c"])j") << "**a**_b_&#99;"
        << "<strong>a</strong><em>b</em>c";
    // cmark-gfm looks through the tildes of a strike to the letter beyond them.
    QTest::newRow("italic ending in punctuation, then a strike")
        << QByteArray(R"j([{"t":"a)","m":["italic"]},{"t":"x","m":["strike"]},"y"])j")
        << "*a)*~~&#120;~~&#121;"
        << "<em>a)</em><del>x</del>y";
    // The references chain: x is encoded so that the asterisk after the tildes can open before the
    // parenthesis. That puts an ampersand right after the opening tildes, so w must be encoded
    // too.
    QTest::newRow("a strike, then italic in parentheses")
        << QByteArray(R"j(["w",{"t":"x","m":["strike"]},{"t":"(a)","m":["italic"]}])j")
        << "&#119;~~&#120;~~*(a)*"
        << "w<del>x</del><em>(a)</em>";
    // Unescaped, the exclamation mark and the bracket after it would start an image.
    QTest::newRow("an exclamation mark before a link")
        << QByteArray(
               R"j(["Great!",{"t":"Read more","m":[{"type":"link","attrs":{"href":"https://example.com/"}}]}])j")
        << "Great\\![Read more](https://example.com/)"
        << "Great!<a href=\"https://example.com/\">Read more</a>";
    // The text holds a backslash of its own. Two of the three written stand for it and the third
    // escapes the exclamation mark; with two alone the image would be back.
    QTest::newRow("an escaped backslash before the mark")
        << QByteArray(R"j(["a\\!",{"t":"b","m":[{"type":"link","attrs":{"href":"u"}}]}])j")
        << "a\\\\\\![b](u)"
        << "a\\!<a href=\"u\">b</a>";
    // A backslash before the first dot or the colon stops the autolink extension, in either letter
    // case. In awww the letters do not begin a word, so nothing is escaped.
    QTest::newRow("bare addresses stay text")
        << QByteArray(R"j(["see www.example.com, WWW.x.org http://a.b/c HTTPS://x.y ftp://f.g awww.x.y"])j")
        << "see www\\.example.com, WWW\\.x.org http\\://a.b/c HTTPS\\://x.y ftp\\://f.g awww.x.y"
        << "see www.example.com, WWW.x.org http://a.b/c HTTPS://x.y ftp://f.g awww.x.y";
}

// The written text is compared first, so a row that fails there returns before cmark-gfm is asked.
void TestMarkdownInline::writesRuns()
{
    QFETCH(QByteArray, runs);
    QFETCH(QString, markdown);
    QFETCH(QString, html);
    QCOMPARE(inlineOf(runs), markdown);
    QCOMPARE(cmark(markdown), "<p>" + html + "</p>\n");
}

void TestMarkdownInline::guardsLineStarts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("guarded");
    QTest::newRow("dash") << "- x"
                          << "\\- x";
    QTest::newRow("plus and equals") << "+"
                                     << "\\+";
    QTest::newRow("paren") << "7) x"
                           << "7\\) x";
    // No list would start here, as no blank follows the dot, but the guard escapes a dot after
    // leading digits regardless.
    QTest::newRow("decimal") << "12.5"
                             << "12\\.5";
    // A backslash cannot escape a blank, so it becomes a character reference; a plain one would be
    // stripped from the line start, and a tab would start a code block.
    QTest::newRow("space") << " x"
                           << "&#32;x";
    QTest::newRow("tab") << "\tx"
                         << "&#9;x";
    QTest::newRow("digits only") << "2024"
                                 << "2024";
    QTest::newRow("x.") << "x."
                        << "x.";
    QTest::newRow("empty") << ""
                           << "";
}

// An empty line gives no paragraph, which is why the second check lets it pass.
void TestMarkdownInline::guardsLineStarts()
{
    QFETCH(QString, line);
    QFETCH(QString, guarded);
    QCOMPARE(guardLineStart(line), guarded);
    // A guarded line stays a paragraph, whatever it starts with.
    QVERIFY2(cmark(guarded + "\n").startsWith("<p>") || guarded.isEmpty(), qPrintable(cmark(guarded + "\n")));
}

void TestMarkdownInline::writesDestinations_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("written");
    QTest::newRow("bare") << "https://a.example/x?y=1"
                          << "https://a.example/x?y=1";
    QTest::newRow("parentheses") << "a(b)"
                                 << "<a(b)>";
    QTest::newRow("angle") << "a<b"
                           << "<a\\<b>";
    QTest::newRow("backslash") << "a\\b c"
                               << "<a\\\\b c>";
    // A line feed may stand in neither form of destination, so it is percent-encoded.
    QTest::newRow("line feed") << "a\nb"
                               << "<a%0Ab>";
    QTest::newRow("empty") << ""
                           << "";
}

// The second check asks only whether a link is read, not which address it holds.
void TestMarkdownInline::writesDestinations()
{
    QFETCH(QString, destination);
    QFETCH(QString, written);
    QCOMPARE(linkDestination(destination), written);
    if (!destination.isEmpty())
        QVERIFY2(cmark("[x](" + written + ")\n").startsWith("<p><a href="),
                 qPrintable(cmark("[x](" + written + ")\n")));
}

void TestMarkdownInline::writesTables_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QStringList>("cells"); // the cell contents cmark-gfm reads, row by row

    // The text is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
    auto p = [](const char *text) {
        return QByteArray(R"({"type":"paragraph","content":[{"type":"text","text":")") + text + "\"}]}";
    };
    auto cell = [](const QByteArray &content, const QByteArray &attrs = "{}") {
        return R"({"type":"tableCell","attrs":)" + attrs + R"(,"content":[)" + content + "]}";
    };
    auto row = [](const QByteArray &cells) { return R"({"type":"tableRow","content":[)" + cells + "]}"; };

    QTest::newRow("two by two") << row(cell(p("A")) + "," + cell(p("B"))) + "," +
                                       row(cell(p("1")) + "," + cell(p("2")))
                                << "| A | B |\n| --- | --- |\n| 1 | 2 |" << QStringList{"A", "B", "1", "2"};
    // The colspan of 2 makes the table two columns wide: an empty cell fills the span, and another
    // pads the shorter second row.
    QTest::newRow("span and padding")
        << row(cell(p("wide"), R"({"colspan":2})")) + "," + row(cell(p("x")))
        << "| wide |  |\n| --- | --- |\n| x |  |" << QStringList{"wide", "", "x", ""};
    // Cells are split before their inline content is read, so a bar needs its backslash even
    // inside code, where it is removed again. The two paragraphs join with a br tag because a row
    // must stay on one line.
    QTest::newRow("bars in text and in code")
        << row(cell(p("a|b") + "," + p("c")) + "," +
               cell(
                   R"({"type":"paragraph","content":[{"type":"text","text":"x|y","marks":[{"type":"code"}]}]})"))
        << "| a\\|b<br>c | `x\\|y` |\n| --- | --- |" << QStringList{"a|b<br>c", "<code>x|y</code>"};
    // Block content is flattened into one line: the nested item is indented by two no-break spaces
    // and numbered from its start of 3. Each code line becomes its own span, and the blank line
    // between them leaves two breaks in a row.
    QTest::newRow("rich cell")
        << row(cell(
               R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + p("x") +
               R"(,{"type":"orderedList","attrs":{"start":3},"content":[{"type":"listItem","content":[)" +
               p("n") +
               "]}]}]}]},{\"type\":\"codeBlock\",\"content\":[{\"type\":\"text\",\"text\":\"a|b\\n\\nc\"}]}"))
        << QString::fromUtf8("| • x<br>&nbsp;&nbsp;3. n<br>`a\\|b`<br><br>`c` |\n| --- |")
        << QStringList{
               QString::fromUtf8("• x<br>\u00a0\u00a03. n<br><code>a|b</code><br><br><code>c</code>")};
    QTest::newRow("bar in a link destination")
        << row(cell(
               R"({"type":"paragraph","content":[{"type":"text","text":"t","marks":[{"type":"link","attrs":{"href":"https://a.example/x|y"}}]}]})"))
        << "| [t](https://a.example/x\\|y) |\n| --- |"
        << QStringList{"<a href=\"https://a.example/x%7Cy\">t</a>"};
    // A table without any cells still gets one column.
    QTest::newRow("rows without cells")
        << row("") + "," + row("") << "|  |\n| --- |\n|  |" << QStringList{"", ""};
}

void TestMarkdownInline::writesTables()
{
    QFETCH(QByteArray, rows);
    QFETCH(QString, lines);
    QFETCH(QStringList, cells);
    const velm::blocks::Block table =
        blockfixture::blocks(R"([{"k":"node","node":{"type":"table","content":[)" + rows + "]}}]").front();
    const QString markdown = tableLines(table).join(u'\n');
    QCOMPARE(markdown, lines);
    const QString html = cmark(markdown + "\n");
    QStringList read;
    // Matches header and body cells alike, in document order, which gives the flat row by row list
    // the data expects. The lazy group ends at the first closing tag.
    static const QRegularExpression cellPattern(QStringLiteral("<t[hd]>(.*?)</t[hd]>"),
                                                QRegularExpression::DotMatchesEverythingOption);
    for (auto it = cellPattern.globalMatch(html); it.hasNext();)
        read.append(it.next().captured(1));
    QCOMPARE(read, cells);
}

VELM_TEST_GUILESS_MAIN(TestMarkdownInline)

#include "tst_markdowninline.moc"

} // namespace tst_markdowninline
