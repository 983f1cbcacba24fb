/*
 * Checks the HTML importer mainly by comparing the blocks it builds with a compact text form from
 * describeBlocks, and calls its small parsing helpers directly. Most tests read their cases from
 * data tables, and the style table runs through the same body as the structure table. Import
 * results usually go through documentProblem as well, because blocks can read correctly and still
 * not make a valid document. Separate tests pin the exact limits for text length and block count.
 * The last one compares two spellings of the same generated HTML, so it needs no expected text.
 */
#include "importing/html/importer.h"

#include "blockdescription.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_htmlimport {

using velm::blocks::BlockList;

namespace {

QString repeated(const QString &unit, int count)
{
    return unit.repeated(count);
}

// Gives the path of nested quotes, so depth 3 becomes "q1/q2/q3". Container numbers count through
// the whole input, so this fits only where the quotes are the first containers.
QString quotePath(int depth)
{
    QStringList parts;
    for (int i = 1; i <= depth; ++i)
        parts.append(QStringLiteral("q%1").arg(i));
    return parts.join(QLatin1Char('/'));
}

// Reads "name=value" pairs split at semicolons, so "data-language=;class=language-sql" gives an
// empty value and "language-sql". Each pair must hold an equals sign, since a missing one would
// pass -1 to first(). A value may contain further equals signs but no semicolon. Empty text gives
// no attributes.
velm::html::Attributes attributesOf(const QString &text)
{
    velm::html::Attributes attributes;
    const QStringList pairs = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        attributes.insert(pair.first(equals), pair.sliced(equals + 1));
    }
    return attributes;
}

// The id goes in unchecked, because some rows need a node that the schema refuses, such as one
// with the id "bad id!".
QJsonObject imageNode(const QString &resourceId)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                       {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), resourceId}}}};
}

} // namespace

// Qt Test pairs each slot with the slot of the same name plus "_data" and runs it once per row, so
// the two must be renamed together.
class TestHtmlImport : public QObject {
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
    void styles_data();
    void styles();
    void codeLanguage_data();
    void codeLanguage();
    void images_data();
    void images();
    void documentImport();
    void localImagesKeepTheirAlt_data();
    void localImagesKeepTheirAlt();
    void validNode_data();
    void validNode();
    void textLengthLimit();
    void blockLimit();
    void wordListParts_data();
    void wordListParts();
    void orderedMarker_data();
    void orderedMarker();
    void intAttribute_data();
    void intAttribute();
    void wordsAtOnceMatchCharacterByCharacter();
};

// Expected text separates blocks with " ; ". A path of containers comes first: q quote, b bullet
// list, o ordered list, t task list, g toggle, c callout. Numbers count containers as they appear,
// so "b1/o2" is an ordered list, the second container, inside the first. A "+" marks a block that
// continues the current item, "[x]" a checked task, "@center" an alignment and "[bold|a]" a run
// with its marks.
void TestHtmlImport::walk_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    // Levels deeper than 4 are folded into 4 instead of being turned into paragraphs.
    QTest::newRow("h5 and h6 are level 4") << "<h1>A</h1><h5>B</h5><h6>C</h6>"
                                           << "h1:A ; h4:B ; h4:C";
    // The numbers b1 and b2 show two separate lists: a stray item does not join the one before it.
    QTest::newRow("li outside a list opens its own") << "<li>a</li><li>b</li>"
                                                     << "b1 p:a ; b2 p:b";
    QTest::newRow("ol start below 0") << "<ol start=\"-3\"><li>a</li></ol>"
                                      << "o1(0) p:a";
    // The value does not fit in 32 bits, yet it is capped at 999999999 and not treated as
    // unreadable. The row above shows the lower bound, where -3 becomes 0.
    QTest::newRow("ol start too large") << "<ol start=\"5000000000\"><li>a</li></ol>"
                                        << "o1(999999999) p:a";
    // A value with letters is ignored as a whole, while blanks around a number, as in the next
    // row, are accepted.
    QTest::newRow("ol start with letters") << "<ol start=\"x2\"><li>a</li></ol>"
                                           << "o1 p:a";
    QTest::newRow("ol start with blanks") << "<ol start=\" 7 \"><li>a</li></ol>"
                                          << "o1(7) p:a";
    QTest::newRow("ol type kept") << "<ol type=\"A\"><li>a</li></ol>"
                                  << "o1[A] p:a";
    QTest::newRow("ol type unknown") << "<ol type=\"b\"><li>a</li></ol>"
                                     << "o1 p:a";
    // After the inner list ends, "c" is back in b1, so closing a nested list must restore the
    // outer one and not start a third.
    QTest::newRow("nested lists") << "<ul><li>a<ol><li>b</li></ol></li><li>c</li></ul>"
                                  << "b1 p:a ; b1/o2 p:b ; b1 p:c";
    // All three blocks carry q1: an aside that is no callout adds no container and must not close
    // the quote around it.
    QTest::newRow("aside inside quote keeps the quote")
        << "<blockquote><p>a</p><aside>b</aside>c</blockquote>"
        << "q1 p:a ; q1 p:b ; q1 p:c";
    // The end of the quote also closes the item and list still open inside it; otherwise "b" would
    // land in the list.
    QTest::newRow("quote end closes item and list") << "<blockquote><ul><li>a</blockquote>b"
                                                    << "q1/b2 p:a ; p:b";
    // The list has already been opened as a bullet list when the checkbox arrives, so its kind
    // changes afterwards. The input type is matched without regard to case.
    QTest::newRow("checkbox makes a task list")
        << "<ul><li><input type=\"checkbox\" checked>done</li><li><input type=CHECKBOX>open</li></ul>"
        << "t1 [x]p:done ; t1 p:open";
    QTest::newRow("checkbox outside an item") << "<p><input type=checkbox checked>x</p>"
                                              << "p:x";
    QTest::newRow("task list by data-type")
        << "<ul data-type=\"taskList\"><li data-checked=\"true\">a</li><li data-checked=\"false\">b</li></ul>"
        << "t1 [x]p:a ; t1 p:b";
    QTest::newRow("task item by class")
        << "<ul><li class=\"task-list-item\" aria-checked=\"true\">a</li></ul>"
        << "t1 [x]p:a";
    // Both paragraphs belong to one item, and the "+" keeps the second from getting a bullet of
    // its own.
    QTest::newRow("second block of an item continues it") << "<ul><li><p>a</p><p>b</p></li></ul>"
                                                          << "b1 p:a ; b1 +p:b";
    // Loose text inside the list goes to the item before it. The list stays open, so "c" is still
    // in b1.
    QTest::newRow("text between items continues the previous") << "<ul><li>a</li>b<li>c</li></ul>"
                                                               << "b1 p:a ; b1 +p:b ; b1 p:c";
    // Stray end tags differ: one for p or br splits the paragraph, one for span leaves the text
    // joined as "ab".
    QTest::newRow("stray p end ends the paragraph") << "a</p>b"
                                                    << "p:a ; p:b";
    QTest::newRow("stray br end ends the paragraph") << "a</br>b"
                                                     << "p:a ; p:b";
    QTest::newRow("stray span end does nothing") << "a</span>b"
                                                 << "p:ab";
    QTest::newRow("unknown elements are transparent") << "<p>a <custom-tag>b</custom-tag> c</p>"
                                                      << "p:a b c";
    // The slash closes the quote here, although HTML parsers in browsers ignore it on such
    // elements, so "x" stays outside.
    QTest::newRow("self-closing quote closes at once") << "<blockquote/>x"
                                                       << "p:x";
    // Of 33 quotes, 32 become containers. The first end tag closes the 33rd, which added nothing,
    // so "z" is still at depth 32. The remaining 32 end tags close the others and "y" stands
    // alone. An ignored quote must therefore still be tracked as an open element, or the end tags
    // would no longer match.
    QTest::newRow("quotes beyond 32 add nothing")
        << repeated(QStringLiteral("<blockquote>"), 33) + QStringLiteral("x</blockquote><p>z</p>") +
               repeated(QStringLiteral("</blockquote>"), 32) + QStringLiteral("y")
        << quotePath(32) + QStringLiteral(" p:x ; ") + quotePath(32) + QStringLiteral(" p:z ; p:y");
    // The bold element is the 512th open one and still counts. In the next row it would be the
    // 513th, so its tag is ignored while its text is kept.
    QTest::newRow("511 open elements leave room") << repeated(QStringLiteral("<span>"), 511) + "<b>x</b>"
                                                  << "p:[bold|x]";
    QTest::newRow("512 open elements ignore the next") << repeated(QStringLiteral("<span>"), 512) + "<b>x</b>"
                                                       << "p:x";
    // Without the open attribute a toggle is closed. Summary and body share g1, so both belong to
    // the same toggle.
    QTest::newRow("toggle") << "<details><summary>S</summary><p>body</p></details><details open>T</details>"
                            << "g1(closed) p:S ; g1(closed) p:body ; g2 p:T";
    // An unknown tone such as "loud" falls back to info, and the callout itself is kept.
    QTest::newRow("callout tones") << "<aside data-type=\"callout\" data-tone=\"warning\"><p>w</p></aside>"
                                      "<aside data-type=\"callout\" data-tone=\"loud\">i</aside>"
                                   << "c1(warning) p:w ; c2(info) p:i";
    QTest::newRow("rules") << "<p>a</p><hr><ul><li>b<hr></li></ul>"
                           << "p:a ; horizontalRule ; b1 p:b ; b1 +horizontalRule";
    // Both ways of hiding drop the element with all its content, including nested elements.
    QTest::newRow("hidden elements and their content")
        << "<h1 hidden>Gone<b>too</b></h1><div style=\"display: none\"><p>no</p></div><p>kept</p>"
        << "p:kept";
    // Visibility works differently from display: a child may turn itself visible again, so the
    // content of an invisible element still has to be walked.
    QTest::newRow("visible again inside invisible")
        << "<div style=\"visibility:hidden\">x<span style=\"visibility:visible\">y</span></div>"
        << "p:y";
    QTest::newRow("table cells make a table")
        << "<table><tr><td>a</td><td>b <b>c</b></td></tr></table>after"
        << "table{a | b [bold|c]} ; p:after";

    // Text, runs and paragraphs.
    QTest::newRow("spaces between paragraphs") << "<p>a</p>   <p>b</p>"
                                               << "p:a ; p:b";
    QTest::newRow("space after a break dropped") << "<p>a<br> b</p>"
                                                 << "p:a<br>b";
    // A break at the very end only finishes the line, so one is removed. With two, as in the next
    // row, one remains as a real empty line.
    QTest::newRow("final break dropped") << "<p>a<br></p>"
                                         << "p:a";
    QTest::newRow("two final breaks keep one") << "<p>a<br><br></p>"
                                               << "p:a<br>";
    // The space is held back until more text follows, and must then carry the marks from where it
    // stood, not those of the bold text after it. The next row shows the reverse case.
    QTest::newRow("pending space keeps its marks") << "a <b>b</b>"
                                                   << "p:a [bold|b]";
    QTest::newRow("space inside bold stays bold") << "<b>a </b>b"
                                                  << "p:[bold|a ]b";
    // No-break spaces are content and stay, while the ordinary space after them is dropped at the
    // end of the paragraph.
    QTest::newRow("trailing no-break spaces stay")
        << "<p><b>a&nbsp;&nbsp;</b> </p>" << QString::fromUtf8("p:[bold|a\u00a0\u00a0]");
    // Keeping white space does not protect blanks at the end of a paragraph.
    QTest::newRow("preserved trailing spaces trimmed at the end")
        << "<div style=\"white-space:pre\"><b>a  </b></div>"
        << "p:[bold|a]";
    // A carriage return followed by a line feed counts as a single break.
    QTest::newRow("white-space pre lines") << "<div style=\"white-space: pre-wrap\">a\r\nb</div>"
                                           << "p:a<br>b";
    // Only one line feed is taken off the end, so "y" with two of them keeps one.
    QTest::newRow("pre drops one final line feed") << "<pre>x\n</pre><pre>y\n\n</pre>"
                                                   << "code(-):x ; code(-):y\n";
    // The first line feed is dropped even when it follows the inner code tag, as long as no text
    // has come before it. In the next row "a" precedes the second line feed, so that one stays.
    QTest::newRow("pre then code drops the first line feed") << "<pre><code>\nx\n</code></pre>"
                                                             << "code(-):x";
    QTest::newRow("line feed after text in pre stays") << "<pre>\na<code>\nb</code></pre>"
                                                       << "code(-):a\nb";
    QTest::newRow("marks dropped in code blocks") << "<pre>a <b>b</b></pre>"
                                                  << "code(-):a b";
    QTest::newRow("empty paragraphs give nothing") << "<p></p><p></p>"
                                                   << "";
    // A paragraph holding just a no-break space vanishes when nothing else is there, but is kept
    // between two filled paragraphs, as the row after this shows.
    QTest::newRow("only blank paragraphs give nothing") << "<p> </p><p>&nbsp;</p>"
                                                        << "";
    QTest::newRow("blank paragraph between content kept")
        << "<p>a</p><p>&nbsp;</p><p>b</p>" << QString::fromUtf8("p:a ; p:\u00a0 ; p:b");
    // A run of three empty paragraphs shrinks to one between content, and at the start, as in the
    // next row, to none.
    QTest::newRow("empty lines collapse to one") << "<p>a</p><p><br></p><p><br></p><p><br></p><p>b</p>"
                                                 << "p:a ; p ; p:b";
    QTest::newRow("leading empty line trimmed") << "<div><br></div><p>a</p>"
                                                << "p:a";

    // Word list paragraphs.
    const QString word = QStringLiteral(
        "<p class=MsoListParagraph style='mso-list:l0 level%1 lfo1'><![if !supportLists]>"
        "<span style='mso-list:Ignore'>%2<span style='font:7.0pt \"Times New Roman\"'>&nbsp;&nbsp; "
        "</span></span><![endif]>%3</p>\n");
    // The marker decides the kind of list. "3." opens an ordered list starting at 3, "4."
    // continues it, and "a)" at level 2 nests as o2. The middle dot is no ordered marker, so the
    // level 1 list is replaced by the bullet list b3. The markers themselves must not show up in
    // the text.
    QTest::newRow("word lists") << word.arg(1).arg("3.").arg("One") + word.arg(1).arg("4.").arg("Two") +
                                       word.arg(2).arg("a)").arg("Sub") +
                                       word.arg(1).arg(QString::fromUtf8("\u00b7")).arg("Four")
                                << "o1(3) p:One ; o1(3) p:Two ; o1(3)/o2 p:Sub ; b3 p:Four";
    // Without a list part such as "l0" the style does not make a list item.
    QTest::newRow("word paragraph without list part") << "<p style='mso-list:level1'>x</p>"
                                                      << "p:x";
}

void TestHtmlImport::walk()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    const BlockList blocks = velm::html::importFragment(html, countingOptions());
    // QCOMPARE leaves the function on a mismatch, so the validity check below runs only for rows
    // whose description is right.
    QCOMPARE(describeBlocks(blocks), expected);
    QCOMPARE(documentProblem(blocks), QString());
}

// The columns must keep the names html and expected, because styles() hands these rows to walk(),
// which fetches them by name.
void TestHtmlImport::styles_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    // The style of an element wins over the mark its tag implies, here turning bold off.
    QTest::newRow("b with normal weight") << "<b style=\"font-weight:normal\">a</b>"
                                          << "p:a";
    QTest::newRow("weight 700") << "<span style=\"font-weight:700\">a</span>"
                                << "p:[bold|a]";
    QTest::newRow("weight 600") << "<span style=\"font-weight: 600\">a</span>"
                                << "p:[bold|a]";
    // Together with the row above this fixes the threshold: 600 is bold and 500 is not.
    QTest::newRow("weight 500") << "<span style=\"font-weight:500\">a</span>"
                                << "p:a";
    QTest::newRow("weight bolder") << "<span style=\"font-weight:bolder\">a</span>"
                                   << "p:[bold|a]";
    // The outer element cancels its own bold, so "b" is plain, and only the inner span adds marks.
    QTest::newRow("docs wrapper") << "<b style=\"font-weight:normal;\" id=\"docs-internal-guid-1\"><span "
                                     "style=\"font-weight:700;font-style:italic\">a</span>b</b>"
                                  << "p:[bold,italic|a]b";
    // Code does not combine with strike, but the next row shows that a link is kept with it.
    QTest::newRow("del inside code") << "<code><del>x</del></code>"
                                     << "p:[code|x]";
    QTest::newRow("link around code") << "<a href=\"https://e.example/\"><code><del>x</del></code></a>"
                                      << "p:[code,link=https://e.example/|x]";
    // Grey yields no colour mark and also stops the inherited red, so "g" is plain. An unreadable
    // colour, two rows on, leaves the inherited one in place.
    QTest::newRow("grey inside red")
        << "<span style=\"color:red\">r<span style=\"color:#666666\">g</span></span>"
        << "p:[textColor=#FF0000|r]g";
    QTest::newRow("upper case and important") << "<span style=\"COLOR: #00AA00 !IMPORTANT\">x</span>"
                                              << "p:[textColor=#00AA00|x]";
    QTest::newRow("unparsable colour keeps the parent's")
        << "<span style=\"color:red\"><span style=\"color:nonsense\">x</span></span>"
        << "p:[textColor=#FF0000|x]";
    QTest::newRow("font colour") << "<font color=\"blue\">x</font>"
                                 << "p:[textColor=#0000FF|x]";
    QTest::newRow("css colour overrides font") << "<font color=\"blue\" style=\"color:#00aa00\">x</font>"
                                               << "p:[textColor=#00AA00|x]";
    // Start clears the inherited centring and shows as no alignment, whereas inherit in the next
    // row keeps it.
    QTest::newRow("start inside center")
        << "<div style=\"text-align:center\"><div style=\"text-align:start\">x"
           "</div></div>"
        << "p:x";
    QTest::newRow("inherit keeps center")
        << "<div style=\"text-align:center\"><div style=\"text-align:inherit\">x"
           "</div></div>"
        << "p@center:x";
    QTest::newRow("center element") << "<center>x</center>"
                                    << "p@center:x";
    QTest::newRow("align on p") << "<p align=\"right\">x</p>"
                                << "p@right:x";
    // The align attribute counts on a paragraph but not on a list item.
    QTest::newRow("align on li not read") << "<ul><li align=\"right\">x</li></ul>"
                                          << "b1 p:x";
    QTest::newRow("heading alignment") << "<h2 style=\"text-align:-webkit-center\">x</h2>"
                                       << "h2@center:x";
    QTest::newRow("mark") << "<mark>x</mark>"
                          << "p:[highlight=#FEF08A|x]";
    // The near-grey background replaces the default highlight of the mark element and, being
    // near-grey, yields none itself.
    QTest::newRow("mark with near-grey background") << "<mark style=\"background-color:#eeeeee\">x</mark>"
                                                    << "p:x";
    QTest::newRow("span background") << "<span style=\"background:#ffff00\">x</span>"
                                     << "p:[highlight=#FFFF00|x]";
    // A background becomes a highlight on a span, as in the row above, but not on a block element.
    QTest::newRow("div background ignored") << "<div style=\"background-color:#ffff00\">x</div>"
                                            << "p:x";
    // Subscript and superscript exclude each other, so the inner element replaces the outer mark.
    QTest::newRow("sup inside sub") << "<sub>a<sup>b</sup></sub>"
                                    << "p:[subscript|a][superscript|b]";
    QTest::newRow("css decorations")
        << "<span style=\"font-style:oblique;text-decoration:underline line-through\">a</span>"
           "<span style=\"vertical-align:super\">b</span>"
        << "p:[italic,underline,strike|a][superscript|b]";
    QTest::newRow("element marks") << "<i>a</i><u>b</u><s>c</s><kbd>d</kbd>"
                                   << "p:[italic|a][underline|b][strike|c][code|d]";
    // Both addresses are refused but the words stay, and the plain pieces join into one run.
    QTest::newRow("refused scheme leaves text")
        << "<a href=\"javascript:alert(1)\">x</a> <a href=\"data:text/html,x\">y</a>"
        << "p:x y";
    // A refused inner address must not clear the link already in force, so "in" still points to
    // the outer one.
    QTest::newRow("unusable inner link keeps the outer")
        << "<a href=\"https://a.example/\">out <a href=\"ftp://x\">in</a></a>"
        << "p:[link=https://a.example/|out in]";
    // Blanks around the address are trimmed and the one inside is encoded as %20.
    QTest::newRow("link cleaned") << "<a href=\" https://a.example/a b \">x</a>"
                                  << "p:[link=https://a.example/a%20b|x]";
    // The scheme is recognised in any case and the address is kept as written.
    QTest::newRow("mail link") << "<a href=\"MAILTO:ann@example.com\">x</a>"
                               << "p:[link=MAILTO:ann@example.com|x]";
    QTest::newRow("courier new then monospace")
        << "<span style=\"font-family:'Courier New', monospace\">x</span>"
        << "p:[code|x]";
    // The first family in the list counts. With Arial in front, the monospace fallback does not
    // make the text code.
    QTest::newRow("arial then monospace") << "<span style=\"font-family:Arial, monospace\">x</span>"
                                          << "p:x";
    QTest::newRow("sf mono quoted") << "<span style='font-family:\"SF Mono\"'>x</span>"
                                    << "p:[code|x]";
    // Text in a code block carries no marks, so the monospace style adds nothing.
    QTest::newRow("monospace in pre") << "<pre><span style=\"font-family:monospace\">x</span></pre>"
                                      << "code(-):x";
    QTest::newRow("pre language") << "<pre data-language=\"\" class=\"language-sql\">x</pre>"
                                  << "code(sql):x";
    QTest::newRow("code language") << "<pre><code class=\"language-js\">x</code></pre>"
                                   << "code(js):x";
    // The language comes from the first code element, while the text of both goes into one block.
    QTest::newRow("second code changes nothing")
        << "<pre><code class=\"language-js\">a</code><code class=\"language-py\">b</code></pre>"
        << "code(js):ab";
    QTest::newRow("pre language wins")
        << "<pre data-language=\"rust\"><code class=\"language-js\">x</code></pre>"
        << "code(rust):x";
}

// QFETCH reads from the row being run, so walk() sees the rows of styles_data() here.
void TestHtmlImport::styles()
{
    walk();
}

void TestHtmlImport::codeLanguage_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("expected");
    // An empty value counts as absent, and the search goes on to the class.
    QTest::newRow("empty data-language skipped") << "data-language=;class=language-sql"
                                                 << "sql";
    QTest::newRow("lang read too") << "lang=en"
                                   << "en";
    // The prefix must match exactly, while the name after it may have capitals and is lower-cased,
    // as the next row shows.
    QTest::newRow("prefix is case-sensitive") << "class=Language-Sql"
                                              << "";
    QTest::newRow("value lower-cased") << "class=language-Sql"
                                       << "sql";
    QTest::newRow("highlight-source") << "class=highlight-source-a+b"
                                      << "a+b";
    QTest::newRow("lang prefix") << "class=lang-x#"
                                 << "x#";
    // Class names end at a space, so the language is "shell" and "script" is a class of its own.
    QTest::newRow("class split at spaces") << "class=language-shell script"
                                           << "shell";
    // A name of 33 characters is over the limit of 32 and is passed over for the next source, not
    // cut short.
    QTest::newRow("33 letters skipped") << "data-lang=" + QString(33, QLatin1Char('a')) + ";class=language-js"
                                        << "js";
    QTest::newRow("32 letters kept") << "data-lang=" + QString(32, QLatin1Char('a'))
                                     << QString(32, QLatin1Char('a'));
    // A name with a slash is refused, and the search goes on to the next class.
    QTest::newRow("slash skipped") << "class=language-text/plain language-c"
                                   << "c";
    // Precedence goes by attribute name: data-language wins although it is written last.
    QTest::newRow("attribute order") << "lang=de;data-lang=go;data-language=rust"
                                     << "rust";
    QTest::newRow("nothing") << "class=hljs"
                             << "";
}

void TestHtmlImport::codeLanguage()
{
    QFETCH(QString, attributes);
    QFETCH(QString, expected);
    // With value_or, no language and an empty one look the same, so an empty expectation does not
    // tell them apart.
    QCOMPARE(velm::html::codeLanguage(attributesOf(attributes)).value_or(QString()), expected);
}

// Kind is the number the resolver answers with: 0 stores the node, 1 puts linked text in its
// place, 2 drops the image, and an unknown 7 acts like 2. Calls is how often the resolver must
// have been asked.
void TestHtmlImport::images_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QJsonObject>("node");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("calls");

    const QString between = QStringLiteral("one<img src=\"https://e.example/a.png\" alt=\"A\">two");
    QTest::newRow("dropped") << between << 2 << QJsonObject() << QString() << "p:onetwo" << 1;
    QTest::newRow("unknown kind dropped") << between << 7 << QJsonObject() << QString() << "p:onetwo" << 1;
    // The word "pic" is the text set in images(). The importer adds a space on either side because
    // "one" and "two" touch the picture.
    QTest::newRow("linked text") << between << 1 << QJsonObject() << "https://e.example/a.png"
                                 << "p:one [link=https://e.example/a.png|pic] two" << 1;
    QTest::newRow("refused link leaves text") << between << 1 << QJsonObject() << "javascript:x"
                                              << "p:one pic two" << 1;
    // A space already stands before the picture, so none is added there, only after it.
    QTest::newRow("linked text after a space")
        << "<b>one </b><img src=a.png>two" << 1 << QJsonObject() << "https://e.example/"
        << "p:[bold|one ][link=https://e.example/|pic] two" << 1;
    // A stored image is a block of its own and splits the paragraph into two.
    QTest::newRow("stored image") << between << 0 << imageNode(QStringLiteral("r1")) << QString()
                                  << "p:one ; image ; p:two" << 1;
    // The refused node leaves "onetwo" in a single paragraph, so the node has to be checked before
    // the text around it is split.
    QTest::newRow("node the schema refuses")
        << between << 0 << imageNode(QStringLiteral("bad id!")) << QString() << "p:onetwo" << 1;
    // A node must be able to stand alone as a block, which a bare paragraph node is not accepted
    // as.
    QTest::newRow("node that is not standalone")
        << between << 0 << QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}} << QString()
        << "p:onetwo" << 1;
    // The resolver would return a good node here, so the count of 0 shows that a 1 by 1 image is
    // skipped before it is consulted.
    QTest::newRow("tracking pixel never asked")
        << "a<img src=\"https://t.example/p.gif\" width=1 height=1>b" << 0 << imageNode(QStringLiteral("r1"))
        << QString() << "p:ab" << 0;
    QTest::newRow("image without source never asked")
        << "a<img alt=x>b" << 0 << imageNode(QStringLiteral("r1")) << QString() << "p:ab" << 0;
    QTest::newRow("figure caption") << "<figure><img src=a.png><figcaption>Cap <b>b</b></figcaption></figure>"
                                    << 0 << imageNode(QStringLiteral("r1")) << QString()
                                    << "image ; caption:Cap [bold|b]" << 1;
    // Text between image and caption breaks the tie, and the caption turns into an ordinary
    // paragraph.
    QTest::newRow("caption only right after the image")
        << "<figure><img src=a.png>text<figcaption>Cap</figcaption></figure>" << 0
        << imageNode(QStringLiteral("r1")) << QString() << "image ; p:text ; p:Cap" << 1;
    QTest::newRow("image in a list item")
        << "<ul><li>a<img src=a.png></li></ul>" << 0 << imageNode(QStringLiteral("r1")) << QString()
        << "b1 p:a ; b1 +image" << 1;
}

void TestHtmlImport::images()
{
    QFETCH(QString, html);
    QFETCH(int, kind);
    QFETCH(QJsonObject, node);
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QFETCH(int, calls);

    int asked = 0;
    velm::html::ImportOptions options = countingOptions();
    options.imageResolver = [&](const velm::html::PastedImage &image) {
        ++asked;
        // QVERIFY returns without a value, which a lambda returning an outcome does not allow,
        // hence the inner one. A failure is recorded, but the resolver still runs on to its end.
        [&] { QVERIFY(!image.source.isEmpty()); }();
        velm::html::ImageOutcome outcome;
        outcome.kind = kind;
        outcome.node = node;
        outcome.link = link;
        outcome.text = QStringLiteral("pic");
        return outcome;
    };
    const BlockList blocks = velm::html::importFragment(html, options);
    QCOMPARE(describeBlocks(blocks), expected);
    QCOMPARE(asked, calls);
    QCOMPARE(documentProblem(blocks), QString());
}

void TestHtmlImport::documentImport()
{
    const QString note = QStringLiteral("velmora://note/018f0000-0000-7000-8000-00000000002a");
    QStringList sources;
    // Each request is noted before it is answered, so the list also holds sources that could not
    // be resolved.
    const auto localImages = [&](const QString &source) -> std::optional<QJsonObject> {
        sources.append(source);
        if (source == QLatin1String("velm-part:pic1"))
            return imageNode(QStringLiteral("stored1"));
        return std::nullopt;
    };
    // There are three answers to tell apart: a well-formed note address, a malformed one, and none
    // for targets that are not known here.
    const auto links = [&](const QString &target) -> std::optional<QString> {
        if (target == QLatin1String("other.html"))
            return note;
        if (target == QLatin1String("bad.html"))
            return QStringLiteral("velmora://note/not-an-id");
        return std::nullopt;
    };
    const BlockList blocks = velm::html::importDocument(
        QStringLiteral("<p><img src=\"velm-part:pic1\"><img src=\"missing.png\"><img alt=\"no source\">"
                       "<a href=\"other.html\">o</a> <a href=\"bad.html\">b</a> "
                       "<a href=\"https://w.example/\">w</a></p>"),
        localImages, links);
    // The link to bad.html resolves to a malformed address, so "b" loses its link and keeps its
    // text. The web link has no answer from the callback and keeps its own address. The paragraph
    // starts after the one stored image, as the other two are dropped.
    QCOMPARE(describeBlocks(blocks),
             QStringLiteral("image ; p:[link=%1|o] b [link=https://w.example/|w]").arg(note));
    // Two entries for three images: the one without a source never reaches the callback.
    QCOMPARE(sources, (QStringList{QStringLiteral("velm-part:pic1"), QStringLiteral("missing.png")}));
    QCOMPARE(documentProblem(blocks), QString());
}

// A stored picture takes its description from the element, unless the resolver gave one.
void TestHtmlImport::localImagesKeepTheirAlt_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QJsonObject>("resolved");
    QTest::addColumn<QJsonValue>("alt");
    const QJsonObject plain = imageNode(QStringLiteral("r1"));
    QJsonObject described = plain;
    // Inserting under an existing key replaces the whole attrs object, so the resource id has to
    // be given again.
    described.insert(QStringLiteral("attrs"),
                     QJsonObject{{QStringLiteral("resourceId"), QStringLiteral("r1")},
                                 {QStringLiteral("alt"), QStringLiteral("own")}});
    // The entity in the attribute must be decoded, so the stored text holds a bare ampersand.
    QTest::newRow("alt") << "<img src=\"p\" alt=\"A small &amp; red square\">" << plain
                         << QJsonValue(QStringLiteral("A small & red square"));
    QTest::newRow("no alt") << "<img src=\"p\">" << plain << QJsonValue(QJsonValue::Null);
    // An empty description is treated like a missing one, and Null stands for both in this table.
    QTest::newRow("empty alt") << "<img src=\"p\" alt=\"\">" << plain << QJsonValue(QJsonValue::Null);
    QTest::newRow("resolver's own alt") << "<img src=\"p\" alt=\"element\">" << described
                                        << QJsonValue(QStringLiteral("own"));
}

void TestHtmlImport::localImagesKeepTheirAlt()
{
    QFETCH(QString, html);
    QFETCH(QJsonObject, resolved);
    QFETCH(QJsonValue, alt);
    const BlockList blocks = velm::html::importDocument(
        html, [&](const QString &) -> std::optional<QJsonObject> { return resolved; },
        [](const QString &) -> std::optional<QString> { return std::nullopt; });
    // This must come first, because front() on an empty list is undefined behaviour.
    QCOMPARE(blocks.size(), std::size_t(1));
    const QJsonValue got =
        blocks.front().node.value(QLatin1String("attrs")).toObject().value(QLatin1String("alt"));
    // A missing key reads as Undefined, not Null, so whatever is no string is turned into Null
    // before comparing.
    QCOMPARE(got.isString() ? got : QJsonValue(QJsonValue::Null), alt);
    QCOMPARE(documentProblem(blocks), QString());
}

void TestHtmlImport::validNode_data()
{
    QTest::addColumn<QJsonObject>("node");
    QTest::addColumn<bool>("valid");
    QTest::newRow("rule") << QJsonObject{{QStringLiteral("type"), QStringLiteral("horizontalRule")}} << true;
    QTest::newRow("image") << imageNode(QStringLiteral("r1")) << true;
    QTest::newRow("image breaking the schema") << imageNode(QString()) << false;
    // A paragraph is fine in a document but refused here, since the check admits only nodes that
    // stand as blocks by themselves.
    QTest::newRow("paragraph") << QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}} << false;
    QTest::newRow("no type") << QJsonObject{} << false;
}

void TestHtmlImport::validNode()
{
    QFETCH(QJsonObject, node);
    QFETCH(bool, valid);
    const std::optional<QJsonObject> result = velm::html::validNode(node);
    QCOMPARE(result.has_value(), valid);
    // Only the type is compared, so attributes that differ between input and result go unnoticed
    // here.
    if (result)
        QCOMPARE(result->value(QLatin1String("type")), node.value(QLatin1String("type")));
}

// The limit is inclusive: text of exactly maxHtmlLength characters is imported whole, and one
// character more gives an empty result, not a shortened one.
void TestHtmlImport::textLengthLimit()
{
    QVERIFY(velm::html::importFragment(QString(), {}).empty());
    QString text(velm::html::maxHtmlLength, QLatin1Char('a'));
    const BlockList whole = velm::html::importFragment(text, countingOptions());
    QCOMPARE(whole.size(), std::size_t(1));
    QCOMPARE(whole.front().plainText().size(), velm::html::maxHtmlLength);
    text.append(QLatin1Char('a'));
    QVERIFY(velm::html::importFragment(text, countingOptions()).empty());
    // The document import obeys the same length limit, and empty callbacks are accepted.
    QVERIFY(velm::html::importDocument(text, {}, {}).empty());
}

// The block limit applies to fragments only. One paragraph too many empties the fragment result,
// while the document and ENEX imports return all the blocks, one above the limit.
void TestHtmlImport::blockLimit()
{
    const QString paragraphs = QStringLiteral("<p>x</p>").repeated(int(velm::html::fragmentBlockLimit));
    QCOMPARE(velm::html::importFragment(paragraphs, countingOptions()).size(),
             velm::html::fragmentBlockLimit);
    const QString oneMore = paragraphs + QStringLiteral("<p>y</p>");
    QVERIFY(velm::html::importFragment(oneMore, countingOptions()).empty());
    QCOMPARE(velm::html::importDocument(oneMore, {}, {}).size(), velm::html::fragmentBlockLimit + 1);
    QCOMPARE(velm::html::importEnexContent(oneMore, {}, countingOptions()).size(),
             velm::html::fragmentBlockLimit + 1);
}

// The key joins the list and lfo parts. An empty key in a row means that no list is to be found,
// and its level is then not compared.
void TestHtmlImport::wordListParts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("level");
    QTest::newRow("plain") << "l0 level1 lfo1"
                           << "l0-lfo1" << 1;
    // The parts may come in any order and case, with extra blanks between them.
    QTest::newRow("order and case free") << "LFO2  Level3 L1"
                                         << "l1-lfo2" << 3;
    // Without an lfo part the key simply ends after the dash.
    QTest::newRow("no lfo") << "l4 level2"
                            << "l4-" << 2;
    QTest::newRow("level clamped") << "l0 level99 lfo1"
                                   << "l0-lfo1" << 32;
    // "lx" has no number and is skipped, and the first usable part, l7, wins over l8.
    QTest::newRow("level part first wins over later lists") << "level2 lx l7 l8"
                                                            << "l7-" << 2;
    // Only the l part is required: level and lfo without it make no list.
    QTest::newRow("no list part") << "level1 lfo1"
                                  << "" << 0;
    QTest::newRow("ignore") << "ignore"
                            << "" << 0;
}

void TestHtmlImport::wordListParts()
{
    QFETCH(QString, value);
    QFETCH(QString, key);
    QFETCH(int, level);
    const std::optional<velm::html::MsoList> list = velm::html::parseMsoList(value);
    // Both sides are tested for presence first, so a list found in error fails here and not at the
    // comparisons below.
    QCOMPARE(list.has_value(), !key.isEmpty());
    if (list) {
        QCOMPARE(list->key, key);
        QCOMPARE(list->level, level);
    }
}

// A marker counts as ordered if it is a short number, one letter or a Roman numeral, followed by a
// closing dot or bracket.
void TestHtmlImport::orderedMarker_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("ordered");
    QTest::newRow("digit and dot") << "1." << true;
    QTest::newRow("nine digits") << "123456789)" << true;
    // Nine digits are the most accepted, which the row above just meets.
    QTest::newRow("ten digits") << "1234567890." << false;
    QTest::newRow("one letter") << "b)" << true;
    // Several letters count only when they form a Roman numeral, as XIV in the next row does.
    QTest::newRow("two letters") << "ab." << false;
    QTest::newRow("roman") << "XIV." << true;
    QTest::newRow("bullet") << QString::fromUtf8("\u00b7") << false;
    QTest::newRow("no closing") << "3" << false;
    QTest::newRow("closing only") << "." << false;
    // The digit is the Arabic-Indic three, so digits are recognised beyond 0 to 9.
    QTest::newRow("other digits") << QString::fromUtf8("\u0663.") << true;
}

void TestHtmlImport::orderedMarker()
{
    QFETCH(QString, marker);
    QFETCH(bool, ordered);
    QCOMPARE(velm::html::isOrderedMarker(marker), ordered);
}

// Whatever cannot be read as a positive number gives 1, which is also the value for an absent
// attribute.
void TestHtmlImport::intAttribute_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<int>("expected");
    QTest::newRow("absent") << "" << 1;
    QTest::newRow("number") << "colspan=3" << 3;
    QTest::newRow("sign") << "colspan=+4" << 4;
    QTest::newRow("zero") << "colspan=0" << 1;
    QTest::newRow("negative") << "colspan=-2" << 1;
    // This number overflows, which makes it unreadable and gives 1, while 5000 in the next row can
    // be read and is capped at 1000.
    QTest::newRow("too large") << "colspan=99999999999999999999" << 1;
    QTest::newRow("capped") << "colspan=5000" << 1000;
    QTest::newRow("letters") << "colspan=2x" << 1;
}

void TestHtmlImport::intAttribute()
{
    QFETCH(QString, attributes);
    QFETCH(int, expected);
    QCOMPARE(velm::html::intAttribute(attributesOf(attributes), QStringLiteral("colspan")), expected);
}

// Text tokens are collapsed word by word; an empty wbr between every two characters makes each
// character its own token, which is the character-by-character form of the same rule.
void TestHtmlImport::wordsAtOnceMatchCharacterByCharacter()
{
    // The pieces mix words, blanks of several kinds, a no-break space and unpaired tags, so
    // generated samples often close elements that were never opened.
    const QStringList pieces = {QStringLiteral("word"),
                                QStringLiteral(" "),
                                QStringLiteral("  \n\t"),
                                QStringLiteral("x"),
                                QStringLiteral("\u00a0"),
                                QStringLiteral("<b>"),
                                QStringLiteral("</b>"),
                                QStringLiteral("<i>"),
                                QStringLiteral("</i>"),
                                QStringLiteral("<br>"),
                                QStringLiteral("<p>"),
                                QStringLiteral("</p>"),
                                QStringLiteral("<span style=\"color:red\">"),
                                QStringLiteral("</span>"),
                                QStringLiteral("<pre>"),
                                QStringLiteral("</pre>")};
    // The fixed seed gives the same 300 samples on each run, so a failure can be repeated.
    QRandomGenerator random(46);
    for (int sample = 0; sample < 300; ++sample) {
        QString whole;
        QString split;
        for (int n = 0; n < 40; ++n) {
            const QString &piece = pieces.at(random.bounded(int(pieces.size())));
            whole += piece;
            // Tags go in unchanged, as splitting them would destroy the markup. Text is taken
            // apart, so "word" becomes four characters, each followed by a wbr.
            if (piece.startsWith(QLatin1Char('<'))) {
                split += piece;
                continue;
            }
            for (const QChar c : piece)
                split += QString(c) + QStringLiteral("<wbr>");
        }
        // No expected value is needed: the two spellings must merely give the same result,
        // whatever that is for a broken sample.
        QCOMPARE(importedFragment(split), importedFragment(whole));
    }
}

VELM_TEST_GUILESS_MAIN(TestHtmlImport)

#include "tst_htmlimport.moc"

} // namespace tst_htmlimport
