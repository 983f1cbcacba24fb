/*
 * Feeds odtToHtml small ODT packages built in memory, and stored sample documents, and checks the
 * ok flag and the HTML that come back. Most cases are a scrap of body markup: content() wraps it
 * into a document, convertText() adds the shared styles and a picture part, and convert() zips the
 * entries into a new file and converts that. Table-driven tests take their rows from the slot of
 * the same name ending in _data. The cap tests build very large or deep input and look at what
 * survives. The last test compares words, headings, lists and tables with the results of other
 * tools.
 */
#include "importing/office/odt.h"

#include "fixtures/libreoffice_readings.h"
#include "fixtures/odt_readings.h"
#include "officefixtures.h"
#include "tests/testmain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_odt {

using namespace velm::office;
using namespace officetest;

namespace {

// Each literal but the last ends in a space, so the joined text is a valid attribute list. The
// callers put a space before it and close the tag after it.
const QByteArray namespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";

// Both arguments go in as raw markup, so callers must escape text themselves. The styles land in
// the automatic styles, the ones that belong to content.xml.
QByteArray content(const QByteArray &styles, const QByteArray &text)
{
    return "<office:document-content " + namespaces + "><office:automatic-styles>" + styles +
           "</office:automatic-styles><office:body><office:text>" + text +
           "</office:text></office:body></office:document-content>";
}

QByteArray commonStyles(const QByteArray &styles)
{
    return "<office:document-styles " + namespaces + "><office:styles>" + styles +
           "</office:styles></office:document-styles>";
}

// Holds the edge cases the rows below refer to by name: N switches off the weight that Bold sets,
// RedChild has a colour only through its parent, Loop is its own parent, and P1 has a parent that
// is found only in styles.xml. L1 alternates number, bullet, number, so a wrong level shows as a
// wrong list tag.
const QByteArray styleTable =
    "<style:style style:name=\"B\" style:family=\"text\"><style:text-properties fo:font-weight=\"700\"/></style:style>"
    "<style:style style:name=\"N\" style:family=\"text\"><style:text-properties fo:font-weight=\"normal\"/></style:style>"
    "<style:style style:name=\"Bold\" style:family=\"paragraph\"><style:text-properties fo:font-weight=\"bold\"/>"
    "</style:style>"
    "<style:style style:name=\"Red\" style:family=\"text\"><style:text-properties fo:color=\"#ff0000\"/></style:style>"
    "<style:style style:name=\"Black\" style:family=\"text\"><style:text-properties fo:color=\"#000000\"/></style:style>"
    "<style:style style:name=\"RedChild\" style:family=\"text\" style:parent-style-name=\"Red\">"
    "<style:text-properties fo:font-style=\"italic\"/></style:style>"
    "<style:style style:name=\"Up\" style:family=\"text\"><style:text-properties style:text-position=\"33% 58%\"/></style:style>"
    "<style:style style:name=\"Down\" style:family=\"text\"><style:text-properties style:text-position=\"-33% 58%\"/></style:style>"
    "<style:style style:name=\"Level\" style:family=\"text\"><style:text-properties style:text-position=\"0% 100%\"/></style:style>"
    "<style:style style:name=\"Marks\" style:family=\"text\"><style:text-properties style:text-underline-style=\"solid\" "
    "style:text-line-through-style=\"solid\"/></style:style>"
    "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Said\"/>"
    "<style:style style:name=\"Loop\" style:family=\"paragraph\" style:parent-style-name=\"Loop\"/>"
    "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\"/>"
    "<text:list-level-style-bullet text:level=\"2\"/><text:list-level-style-number text:level=\"3\"/></text:list-style>";

// Must stay below namespaces: objects in one source file are initialised in order of definition,
// and commonStyles() reads namespaces while this one is being built.
const QByteArray sharedStyles = commonStyles("<style:style style:name=\"Said\" style:display-name=\"Quote\" "
                                             "style:family=\"paragraph\"/>");

// The title is inserted as markup, so an ampersand has to be passed as an entity.
QByteArray frame(const QByteArray &href, const QByteArray &title)
{
    return "<draw:frame draw:name=\"f\"><draw:image xlink:href=\"" + href + "\"/><svg:title>" + title +
           "</svg:title></draw:frame>";
}

// Depth counts repeats of the opening text, not elements: a list repeat holds two elements and a
// table repeat three. The closing text must name its end tags in reverse order. With depth 2,
// "<a>", "</a>" and "x" give "<a><a>x</a></a>".
QByteArray nested(const QByteArray &open, const QByteArray &close, int depth, const QByteArray &inner)
{
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += close;
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, so the helpers stand above that section. The temporary
// folder lives as long as the test object and is shared by all tests.
class TestOdt : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Raised before each use, so the files are d1.odt, d2.odt and so on, and no conversion
    // overwrites the input of an earlier one.
    int written = 0;

    Converted convert(const Entries &entries)
    {
        return odtToHtml(writeFile(folder.path(), QStringLiteral("d%1.odt").arg(++written), zipBytes(entries)));
    }

    // Every fragment gets the same surroundings, so a row differs only in its text. The picture
    // part is not a real PNG; the expected HTML only names the part.
    Converted convertText(const QByteArray &text)
    {
        return convert({{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
                        {QStringLiteral("content.xml"), content(styleTable, text)},
                        {QStringLiteral("styles.xml"), sharedStyles},
                        {QStringLiteral("Pictures/x.png"), "picture bytes"}});
    }

private slots:
    void texts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("html");
        // Levels are held within 1 to 6: 9 becomes h6 and 0 becomes h1. A heading without a level
        // counts as level 1.
        QTest::newRow("heading levels")
            << QByteArray("<text:h text:outline-level=\"9\">a</text:h><text:h text:outline-level=\"0\">b</text:h>"
                          "<text:h>c</text:h><text:h text:outline-level=\"2\">d</text:h>")
            << "<h6>a</h6><h1>b</h1><h1>c</h1><h2>d</h2>";
        // Quotations is defined nowhere in the package, so its name alone must be enough. P1 is a
        // quotation through its parent, whose display name is Quote. Neighbouring quotations share
        // one blockquote, a heading stays a heading whatever its style, and the self-parented
        // style must not hang the lookup.
        QTest::newRow("quotation styles")
            << QByteArray("<text:p text:style-name=\"Quotations\">q</text:p><text:p text:style-name=\"P1\">r</text:p>"
                          "<text:h text:style-name=\"Quotations\">h</text:h><text:p text:style-name=\"Loop\">l</text:p>")
            << "<blockquote><p>q</p><p>r</p></blockquote><h1>h</h1><p>l</p>";
        // The inner lists name no style and take L1 from the outermost one, with their depth
        // choosing the level: 1 is ol, 2 is ul, 3 is ol. A heading inside an item ends the list
        // and is placed after it.
        QTest::newRow("inherited list styles")
            << QByteArray("<text:list text:style-name=\"L1\"><text:list-item><text:p>one</text:p><text:list>"
                          "<text:list-item><text:p>two</text:p><text:list><text:list-item><text:p>three</text:p>"
                          "</text:list-item></text:list></text:list-item></text:list></text:list-item>"
                          "<text:list-item><text:h text:outline-level=\"2\">head</text:h></text:list-item></text:list>")
            << "<ol><li>one<ul><li>two<ol><li>three</li></ol></li></ul></li></ol><h2>head</h2>";
        QTest::newRow("list without a style")
            << QByteArray("<text:list><text:list-item><text:p>x</text:p></text:list-item></text:list>")
            << "<ul><li>x</li></ul>";
        // The span's normal weight must override the bold of its paragraph, so strong closes
        // before "not". A numeric 700 counts as bold too.
        QTest::newRow("weights")
            << QByteArray("<text:p text:style-name=\"Bold\">all <text:span text:style-name=\"N\">not</text:span></text:p>"
                          "<text:p><text:span text:style-name=\"B\">b</text:span></text:p>")
            << "<p><strong>all </strong>not</p><p><strong>b</strong></p>";
        // Black is written without any colour markup, and hex digits come out in upper case. The
        // last span gets its italics from its own style and its red from the parent.
        QTest::newRow("colours")
            << QByteArray("<text:p><text:span text:style-name=\"Red\">r</text:span><text:span text:style-name=\"Black\">"
                          "k</text:span><text:span text:style-name=\"RedChild\">c</text:span></text:p>")
            << "<p><span style=\"color:#FF0000\">r</span>k<em><span style=\"color:#FF0000\">c</span></em></p>";
        // The sign of the first percentage decides: 33% is raised, -33% is lowered, and 0% stays
        // plain text.
        QTest::newRow("text positions and marks")
            << QByteArray("<text:p><text:span text:style-name=\"Up\">u</text:span><text:span text:style-name=\"Down\">"
                          "d</text:span><text:span text:style-name=\"Level\">n</text:span>"
                          "<text:span text:style-name=\"Marks\">m</text:span></text:p>")
            << "<p><sup>u</sup><sub>d</sub>n<u><s>m</s></u></p>";
        // A text:s without a count is one space. A raw line feed in the XML is only white space
        // and becomes a space, unlike text:line-break.
        QTest::newRow("spaces, tabs, breaks, line feeds")
            << QByteArray("<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:tab/>d<text:line-break/>e\nf</text:p>")
            << "<p>a b   c\td<br>e f</p>";
        // The note vanishes with its body, while a field keeps the text stored in it.
        QTest::newRow("links, notes, fields")
            << QByteArray("<text:p><text:a xlink:href=\"https://example.com/\">site</text:a><text:note><text:note-body>"
                          "<text:p>note</text:p></text:note-body></text:note><text:date>today</text:date>"
                          "<text:bookmark text:name=\"b\"/></text:p>")
            << "<p><a href=\"https://example.com/\">site</a>today</p>";
        // Only the picture held in the package is kept; the web address and the absolute path
        // leave nothing behind, not even their titles. The title is decoded on reading and must be
        // escaped again in the alt attribute.
        QTest::newRow("pictures")
            << QByteArray("<text:p>") + frame("Pictures/x.png", "A &amp; B") + frame("https://example.com/y.png", "web") +
                   frame("/abs.png", "abs") + "</text:p>"
            << "<p><img src=\"velm-part:Pictures/x.png\" alt=\"A &amp; B\"></p>";
        // The picture moves out of the text box into the surrounding paragraph, and the words of
        // the box are dropped.
        QTest::newRow("captioned picture")
            << QByteArray("<text:p><draw:frame><draw:text-box><text:p>") + frame("Pictures/x.png", "inner") +
                   "Caption</text:p></draw:text-box></draw:frame></text:p><text:p>after</text:p>"
            << "<p><img src=\"velm-part:Pictures/x.png\" alt=\"inner\"></p><p>after</p>";
        // A cell placed directly in the table gets a row of its own. Header rows become ordinary
        // rows, covered cells are left out because the span already takes their place, and a span
        // of 99 is cut to 64.
        QTest::newRow("covered cells and cells before rows")
            << QByteArray("<table:table><table:table-column/><table:table-cell><text:p>first</text:p></table:table-cell>"
                          "<table:table-header-rows><table:table-row><table:table-cell table:number-columns-spanned=\"3\">"
                          "<text:p>wide</text:p></table:table-cell><table:covered-table-cell><text:p>hidden</text:p>"
                          "</table:covered-table-cell></table:table-row></table:table-header-rows>"
                          "<table:table-row><table:table-cell table:number-columns-spanned=\"99\"/></table:table-row>"
                          "</table:table>")
            << "<table><tr><td><p>first</p></td></tr><tr><td colspan=\"3\"><p>wide</p></td></tr>"
               "<tr><td colspan=\"64\"></td></tr></table>";
        QTest::newRow("sections and skipped elements")
            << QByteArray("<text:section><text:p>in</text:p></text:section><text:table-of-content><text:p>toc</text:p>"
                          "</text:table-of-content><text:sequence-decls/>")
            << "<p>in</p>";
    }

    void texts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, html);
        const Converted converted = convertText(text);
        QVERIFY(converted.ok);
        QCOMPARE(bodyOf(converted.html), html);
    }

    // The limit applies to the count of a single text:s element, apart from the cap on the whole
    // document tested further down.
    void fiveThousandSpacesAreOneThousand()
    {
        const Converted converted = convertText("<text:p>a<text:s text:c=\"5000\"/>b</text:p>");
        QCOMPARE(bodyOf(converted.html), QStringLiteral("<p>a") + QString(1000, QLatin1Char(' ')) + QStringLiteral("b</p>"));
    }

    void packages_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("html");
        const QByteArray text = content(QByteArray(), "<text:p>x</text:p>");
        // The content is good here, so the refusal can only come from the mimetype. The next row
        // shows that a missing mimetype is accepted.
        QTest::newRow("spreadsheet")
            << Entries{{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.spreadsheet"},
                       {QStringLiteral("content.xml"), text}}
            << false << "";
        QTest::newRow("no mimetype") << Entries{{QStringLiteral("content.xml"), text}} << true << "<p>x</p>";
        QTest::newRow("no content") << Entries{{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"}}
                                    << false << "";
        QTest::newRow("no office text")
            << Entries{{QStringLiteral("content.xml"), "<office:document-content " + namespaces + "/>"}} << true << "";
        // The last 40 bytes are the end tags of office:body and the root, 14 and 26 characters.
        // The XML breaks off right after office:text, and what was read up to there must be kept.
        QTest::newRow("cut short") << Entries{{QStringLiteral("content.xml"), text.left(text.size() - 40)}} << true
                                   << "<p>x</p>";
        // The declaration alone is enough for refusal; the text never uses the entity.
        QTest::newRow("entity declarations")
            << Entries{{QStringLiteral("content.xml"), "<!DOCTYPE x [<!ENTITY a \"aaaa\">]>" + text}} << false << "";
        QTest::newRow("title")
            << Entries{{QStringLiteral("content.xml"), text},
                       {QStringLiteral("meta.xml"),
                        "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><office:meta><dc:title>Odt title</dc:title>"
                        "</office:meta></office:document-meta>"}}
            << true << "<p>x</p>";
    }

    void packages()
    {
        QFETCH(Entries, entries);
        QFETCH(bool, ok);
        QFETCH(QString, html);
        const Converted converted = convert(entries);
        QCOMPARE(converted.ok, ok);
        if (ok)
            QCOMPARE(bodyOf(converted.html), html);
        // The title lies outside the part that bodyOf() returns, so it needs its own check. The
        // check hangs on the row's name: renaming the row would silently skip it.
        if (QString::fromUtf8(QTest::currentDataTag()) == QLatin1String("title"))
            QVERIFY(converted.html.contains(QLatin1String("<title>Odt title</title>")));
    }

    void capsAndNesting()
    {
        // text:s multiplies: 20,000 elements of 1000 spaces ask for more than the character cap.
        QByteArray spaces;
        for (int i = 0; i < 20000; ++i)
            spaces += "<text:s text:c=\"1000\"/>";
        const Converted wide = convertText("<text:p>" + spaces + "</text:p><text:p>later</text:p>");
        QVERIFY(wide.ok);
        // The page around the text has spaces of its own. Converting an empty paragraph counts
        // them, and subtracting that leaves just the spaces that came from the document.
        QCOMPARE(wide.html.count(QLatin1Char(' ')) - convertText("<text:p/>").html.count(QLatin1Char(' ')),
                 qsizetype(maxCharacters));
        // The cap covers the whole document, so once the first paragraph has used it up, the
        // second adds no text.
        QVERIFY(!wide.html.contains(QLatin1String("later")));

        QByteArray many;
        for (qint64 i = 0; i < maxBlocks + 5; ++i)
            many += "<text:p/>";
        QCOMPARE(convertText(many).html.count(QLatin1String("<p></p>")), maxBlocks);

        const QByteArray list = "<text:list><text:list-item>";
        const QByteArray listEnd = "</text:list-item></text:list>";
        // Exactly maxNesting sections must still let the paragraph through; the case after it adds
        // one more level and loses it.
        QVERIFY(convertText(nested("<text:section>", "</text:section>", maxNesting, "<text:p>deep</text:p>"))
                    .html.contains(QLatin1String("deep")));
        const Converted cut =
            convertText(nested("<text:section>", "</text:section>", maxNesting + 1, "<text:p>deep</text:p>") +
                        "<text:p>next</text:p>");
        QVERIFY(!cut.html.contains(QLatin1String("deep")));
        // Content that is too deep is skipped up to its end tags, and reading goes on with what
        // follows.
        QVERIFY(cut.html.contains(QLatin1String("next")));
        // Depth far beyond the limit must neither fail the conversion nor lose the next paragraph;
        // code that recursed once per element could run out of stack here. The literals are
        // wrapped in QByteArray so that both pairs have the same type, which the braced list
        // needs.
        for (const auto &[open, close] : {std::pair{list, listEnd},
                                          std::pair{QByteArray("<table:table><table:table-row><table:table-cell>"),
                                                    QByteArray("</table:table-cell></table:table-row></table:table>")}}) {
            const Converted deep = convertText(nested(open, close, 100000, "<text:p>deep</text:p>") + "<text:p>next</text:p>");
            QVERIFY(deep.ok);
            QVERIFY(deep.html.contains(QLatin1String("next")));
        }
        // The same for inline elements: the text after the spans belongs to the same paragraph and
        // must survive.
        const Converted spans = convertText("<text:p>" + nested("<text:span>", "</text:span>", 100000, "deep") +
                                            "next</text:p>");
        QVERIFY(spans.ok);
        QVERIFY(spans.html.contains(QLatin1String("next")));
        QVERIFY(!spans.html.contains(QLatin1String("deep")));
    }

    // The outside tools' readings of the same documents: the same words, and LibreOffice's
    // headings, list depths and table shapes.
    void matchesOutsideReadings_data()
    {
        // One index runs through both arrays. If the first held 3 readings, the first LibreOffice
        // document would be row 3. The test undoes this with the same sizes, so the order must
        // match in both places.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(odtReadings)); ++i)
            QTest::newRow(odtReadings[i].file) << i;
        // The documents LibreOffice saved itself follow the first ones.
        for (int i = 0; i < int(std::size(libreOfficeOdtReadings)); ++i)
            QTest::newRow(libreOfficeOdtReadings[i].file) << int(std::size(odtReadings)) + i;
    }

    void matchesOutsideReadings()
    {
        QFETCH(int, index);
        const OutsideReading &reading = index < int(std::size(odtReadings))
                                            ? odtReadings[index]
                                            : libreOfficeOdtReadings[index - int(std::size(odtReadings))];
        const QString file = QString::fromUtf8(reading.file);
        const Converted converted = odtToHtml(fixturePath(file));
        QVERIFY(converted.ok);
        const QStringList words = htmlWords(converted.html);
        // Compares whole word lists, so a missing, extra or misplaced word fails, while
        // differences in spacing between words do not matter.
        QCOMPARE(words, wordsOf(QString::fromUtf8(reading.libreOfficeText)));
        QStringList pandoc = wordsOf(QString::fromUtf8(reading.pandocPlain));
        if (file == QLatin1String("pandoc.odt")) {
            // pandoc's own ODT reader leaves out the header row of the table it wrote.
            QCOMPARE(words.mid(words.indexOf(QStringLiteral("Left")), 2),
                     (QStringList{QStringLiteral("Left"), QStringLiteral("Right")}));
            // Inserting backwards gives the right order: Right goes before the first "1", then
            // Left before Right, which reads Left, Right, 1.
            pandoc.insert(pandoc.indexOf(QStringLiteral("1")), QStringLiteral("Right"));
            pandoc.insert(pandoc.indexOf(QStringLiteral("Right")), QStringLiteral("Left"));
        }
        QCOMPARE(words, pandoc);
        // The same words can still be arranged wrongly, so the shape is compared as well, in three
        // separate checks that show which part differs.
        const Structure ours = htmlStructure(converted.html);
        const Structure theirs = readingStructure(reading.libreOfficeStructure);
        QCOMPARE(ours.headings, theirs.headings);
        QCOMPARE(ours.items, theirs.items);
        QCOMPARE(ours.tables, theirs.tables);
    }
};

VELM_TEST_GUILESS_MAIN(TestOdt)

#include "tst_odt.moc"

} // namespace tst_odt
