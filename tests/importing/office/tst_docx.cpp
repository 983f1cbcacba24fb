/*
 * Checks the Word reader by building small packages from XML fragments, converting them to HTML
 * and comparing the body with the expected markup. The helpers at the top make runs, paragraphs
 * and drawings, and a shared set of side parts supplies the relationships, styles, numbering and
 * picture they refer to. TestDocx writes each package to a temporary folder and passes its path to
 * docxToHtml. Further tests push documents past the reader's caps, and the last one compares
 * fixture files with recorded readings from pandoc and LibreOffice.
 */
#include "importing/office/docx.h"

#include "fixtures/readings.h"
#include "officefixtures.h"
#include "tests/testmain.h"

#include <QTemporaryDir>
#include <QTest>

namespace tst_docx {

using namespace velm::office;
using namespace officetest;

namespace {

// Has to stay above pictureRelationships. Objects at namespace scope are initialised in the order
// they stand in the file, and relationships() reads this one while pictureRelationships is being
// built.
const QByteArray relsHead = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

QByteArray relationships(const QByteArray &content)
{
    return relsHead + content + "</Relationships>";
}

// Each part is an XML document of its own, so the w: prefix must be declared again here and in
// numbering().
QByteArray styles(const QByteArray &content)
{
    return "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + content +
           "</w:styles>";
}

QByteArray numbering(const QByteArray &content)
{
    return "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + content +
           "</w:numbering>";
}

// Text and properties go in unescaped, which lets a test pass an entity reference as text. With no
// properties the w:pPr element is left out altogether.
QByteArray paragraph(const QByteArray &text, const QByteArray &properties = QByteArray())
{
    return "<w:p>" + (properties.isEmpty() ? QByteArray() : "<w:pPr>" + properties + "</w:pPr>") +
           "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

// The result begins with exactly "<w:r>", the mark by which bodies() knows that a body still needs
// a paragraph around it.
QByteArray run(const QByteArray &properties, const QByteArray &content)
{
    return "<w:r><w:rPr>" + properties + "</w:rPr>" + content + "</w:r>";
}

// Runs stand in a paragraph.
QByteArray inParagraph(const QByteArray &runs)
{
    return "<w:p>" + runs + "</w:p>";
}

// The id names a relationship, not a file. The description and title are pasted into attributes,
// so callers must escape them, and a missing title is written as an empty attribute.
QByteArray drawing(const QByteArray &id, const QByteArray &descr, const QByteArray &title = QByteArray())
{
    return "<w:drawing><wp:inline><wp:docPr id=\"1\" name=\"P\" descr=\"" + descr + "\" title=\"" + title +
           "\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"" + id +
           "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";
}

// Targets inside the package are relative to word/, so rPic leads to word/media/pic.png. rOut
// points outside the package, rLow spells its mode in lower case and rTwice is defined twice, each
// for a case in bodies_data.
const QByteArray pictureRelationships = relationships(
    "<Relationship Id=\"rPic\" Type=\"image\" Target=\"media/pic.png\"/>"
    "<Relationship Id=\"rOut\" Type=\"image\" Target=\"https://example.com/p.png\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rWeb\" Type=\"hyperlink\" Target=\"https://example.com/\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rLow\" Type=\"hyperlink\" Target=\"https://lower.example/\" TargetMode=\"external\"/>"
    "<Relationship Id=\"rTwice\" Type=\"hyperlink\" Target=\"https://first.example/\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rTwice\" Type=\"hyperlink\" Target=\"https://second.example/\" TargetMode=\"External\"/>");

// Paragraphs refer to a style by its styleId, while headings, title and quotes are told by the
// style's name. The document default sets outline level 0, yet plain paragraphs are expected to
// stay paragraphs. Listed carries list 5 at level 1, and Near is based on it but names list 7
// without a level.
const QByteArray styleTable = styles(
    "<w:docDefaults><w:pPrDefault><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:pPrDefault></w:docDefaults>"
    "<w:style w:type=\"paragraph\" w:styleId=\"H3\"><w:name w:val=\"Heading 3\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Three\"><w:name w:val=\"heading three\"/>"
    "<w:basedOn w:val=\"Listed\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Listed\"><w:name w:val=\"Listed\"/>"
    "<w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"5\"/></w:numPr></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Near\"><w:name w:val=\"Near\"/><w:basedOn w:val=\"Listed\"/>"
    "<w:pPr><w:numPr><w:numId w:val=\"7\"/></w:numPr></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"T\"><w:name w:val=\"Title\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Q\"><w:name w:val=\"Quote\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"IQ\"><w:name w:val=\"Intense Quote\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"BT\"><w:name w:val=\"Block Text\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"O0\"><w:name w:val=\"Outlined\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"O6\"><w:name w:val=\"Deep outline\"/>"
    "<w:pPr><w:outlineLvl w:val=\"6\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"HN\"><w:name w:val=\"HEADING 2\"/>"
    "<w:pPr><w:numPr><w:numId w:val=\"5\"/></w:numPr></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"CycleA\"><w:name w:val=\"a\"/><w:basedOn w:val=\"CycleB\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"CycleB\"><w:name w:val=\"b\"/><w:basedOn w:val=\"CycleA\"/></w:style>"
    // A chain of nine styles ending in a heading, and one of ten.
    "<w:style w:type=\"paragraph\" w:styleId=\"c1\"><w:name w:val=\"c1\"/><w:basedOn w:val=\"c2\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c2\"><w:name w:val=\"c2\"/><w:basedOn w:val=\"c3\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c3\"><w:name w:val=\"c3\"/><w:basedOn w:val=\"c4\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c4\"><w:name w:val=\"c4\"/><w:basedOn w:val=\"c5\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c5\"><w:name w:val=\"c5\"/><w:basedOn w:val=\"c6\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c6\"><w:name w:val=\"c6\"/><w:basedOn w:val=\"c7\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c7\"><w:name w:val=\"c7\"/><w:basedOn w:val=\"c8\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c8\"><w:name w:val=\"c8\"/><w:basedOn w:val=\"c9\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c9\"><w:name w:val=\"c9\"/><w:basedOn w:val=\"c10\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"c10\"><w:name w:val=\"heading 4\"/></w:style>");

// List 3 and list 7 use definition 10, with bullets at level 0 and decimal numbers at level 1.
// List 5 uses definition 20, with "none" at level 0 and bullets at level 1, plus an override
// asking for decimal at level 0. Neither definition goes past level 1.
const QByteArray numberingTable = numbering(
    "<w:abstractNum w:abstractNumId=\"10\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"20\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"none\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"10\"/></w:num>"
    "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"20\"/>"
    "<w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:lvlOverride></w:num>"
    "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"10\"/></w:num>");

// Every side part a test may lean on, and a picture.
const Entries sideParts{{QStringLiteral("word/_rels/document.xml.rels"), pictureRelationships},
                        {QStringLiteral("word/styles.xml"), styleTable},
                        {QStringLiteral("word/numbering.xml"), numberingTable},
                        {QStringLiteral("word/media/pic.png"), QByteArray("\x89PNG fake picture bytes")}};

// Writes as many closing tags as opening ones, so the result stays well-formed. The size is known
// beforehand and reserved in one go, which matters at the 200000 levels that nesting() asks for.
QByteArray nested(const QByteArray &open, const QByteArray &close, int depth, const QByteArray &inner)
{
    QByteArray out;
    out.reserve((open.size() + close.size()) * depth + inner.size());
    for (int i = 0; i < depth; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += close;
    return out;
}

} // namespace

// The temporary folder lives as long as the test object and is deleted with it, together with the
// packages written there.
class TestDocx : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // Raised before each use, so the files are d1.docx, d2.docx and so on, and no conversion
    // overwrites an earlier one's file.
    int written = 0;

    // Adds the shared side parts unless told otherwise. Passing {} leaves the document part alone
    // in the package.
    Converted convert(const QByteArray &body, const Entries &parts = sideParts)
    {
        return convertPackage(docxPackage(body, parts));
    }

    // Takes finished zip bytes, for tests that need a package docxPackage wouldn't make. It goes
    // through the disk because docxToHtml is given a path.
    Converted convertPackage(const QByteArray &zip)
    {
        return docxToHtml(writeFile(folder.path(), QStringLiteral("d%1.docx").arg(++written), zip));
    }

private slots:
    // Each row pairs a piece of body XML with the exact HTML expected between the body tags. The
    // references in the rows resolve against the shared side parts, so a change to those tables
    // can alter results here.
    void bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("html");

        // Runs and their formatting.
        QTest::newRow("bold without a value") << run("<w:b/>", "<w:t>x</w:t>") << "<p><strong>x</strong></p>";
        // A toggle such as w:b is on when it has no value, and both "0" and "false" switch it off.
        QTest::newRow("bold off") << run("<w:b w:val=\"0\"/><w:i w:val=\"false\"/>", "<w:t>x</w:t>") << "<p>x</p>";
        QTest::newRow("underline single and none")
            << run("<w:u w:val=\"single\"/>", "<w:t>a</w:t>") + run("<w:u w:val=\"none\"/>", "<w:t>b</w:t>")
            << "<p><u>a</u>b</p>";
        QTest::newRow("double strike") << run("<w:dstrike/>", "<w:t>x</w:t>") << "<p><s>x</s></p>";
        QTest::newRow("vertical alignment")
            << run("<w:vertAlign w:val=\"superscript\"/>", "<w:t>2</w:t>") +
                   run("<w:vertAlign w:val=\"baseline\"/>", "<w:t>b</w:t>")
            << "<p><sup>2</sup>b</p>";
        // Just the six-digit red gives a span. Automatic colour, black and the four-digit value
        // give none, and their texts remain as "akf".
        QTest::newRow("colours")
            << run("<w:color w:val=\"FF0000\"/>", "<w:t>r</w:t>") + run("<w:color w:val=\"auto\"/>", "<w:t>a</w:t>") +
                   run("<w:color w:val=\"000000\"/>", "<w:t>k</w:t>") + run("<w:color w:val=\"ff00\"/>", "<w:t>f</w:t>")
            << "<p><span style=\"color:#FF0000\">r</span>akf</p>";
        // Two texts in one run come out as two strong elements: equal formatting side by side
        // isn't merged.
        QTest::newRow("two texts, two equal runs")
            << run("<w:b/>", "<w:t>a</w:t><w:t>b</w:t>") << "<p><strong>a</strong><strong>b</strong></p>";
        // The page break leaves nothing behind, while the plain break and the carriage return give
        // one <br> each. The non-breaking hyphen becomes an ordinary "-".
        QTest::newRow("tabs, hyphens, breaks")
            << run("", "<w:t>a</w:t><w:tab/><w:t>b</w:t><w:noBreakHyphen/><w:br w:type=\"page\"/><w:br/><w:cr/>")
            << "<p>a\tb-<br><br></p>";
        // The first symbol is given by its code point, U+2014. The second lies in the private use
        // area, where the character has a meaning in its own font alone, and it is dropped.
        QTest::newRow("symbols")
            << run("", "<w:sym w:font=\"Symbol\" w:char=\"2014\"/><w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/>")
            << "<p>\u2014</p>";
        // Links and fields.
        QTest::newRow("hyperlink field across runs")
            << QByteArray("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                          "<w:r><w:instrText> HYPERLINK \"x\" \\o \"tip\"</w:instrText></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>Site</w:t></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r><w:r><w:t> after</w:t></w:r></w:p>")
            << "<p><a href=\"x\">Site</a> after</p>";
        // The field begins in one paragraph and ends in the next, so its state must outlive a
        // paragraph. The link is closed and opened again to keep each <a> inside its own <p>.
        QTest::newRow("hyperlink field across paragraphs")
            << QByteArray("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>HYPERLINK \"y\"</w:instrText>"
                          "<w:fldChar w:fldCharType=\"separate\"/><w:t>one</w:t></w:r></w:p>"
                          "<w:p><w:r><w:t>two</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>")
            << "<p><a href=\"y\">one</a></p><p><a href=\"y\">two</a></p>";
        // A field that isn't a hyperlink keeps its result, "7", without a link, and its
        // instruction text never reaches the page.
        QTest::newRow("page reference field")
            << QByteArray("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>PAGEREF _Toc1 \\h</w:instrText>"
                          "<w:fldChar w:fldCharType=\"separate\"/><w:t>7</w:t><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>")
            << "<p>7</p>";
        // With the \l switch the quoted name becomes the link target as it stands, without a "#".
        // The simple form of a field ends with its element, so the "!" is outside the link.
        QTest::newRow("anchor switch")
            << QByteArray("<w:p><w:fldSimple w:instr=\"HYPERLINK \\l &quot;anchor&quot;\"><w:r><w:t>go</w:t></w:r>"
                          "</w:fldSimple><w:r><w:t>!</w:t></w:r></w:p>")
            << "<p><a href=\"anchor\">go</a>!</p>";
        // The break stands inside the hyperlink in the XML but comes after </a> in the page. A
        // hyperlink that has a bookmark anchor and no relationship gives its text alone.
        QTest::newRow("external hyperlink, bookmark anchor, line break inside")
            << QByteArray("<w:p><w:hyperlink r:id=\"rWeb\"><w:r><w:t>web</w:t><w:br/></w:r></w:hyperlink>"
                          "<w:hyperlink w:anchor=\"b\"><w:r><w:t>here</w:t></w:r></w:hyperlink></w:p>")
            << "<p><a href=\"https://example.com/\">web</a><br>here</p>";
        // rTwice resolves to the second of its two targets. rLow has the mode "external", which
        // isn't taken for "External", so its text stays without a link.
        QTest::newRow("relationships: later id wins, lower-case external is not external")
            << QByteArray("<w:p><w:hyperlink r:id=\"rTwice\"><w:r><w:t>t</w:t></w:r></w:hyperlink>"
                          "<w:hyperlink r:id=\"rLow\"><w:r><w:t>l</w:t></w:r></w:hyperlink></w:p>")
            << "<p><a href=\"https://second.example/\">t</a>l</p>";
        // Pictures.
        QTest::newRow("described picture, twice")
            << run("", drawing("rPic", "A &amp; B") + drawing("rPic", "", "Logo"))
            << "<p><img src=\"velm-part:word/media/pic.png\" alt=\"A &amp; B\">"
               "<img src=\"velm-part:word/media/pic.png\" alt=\"Logo\"></p>";
        // Both branches show the same picture. Reading the fallback as well would add a second
        // image and the word "fallback".
        QTest::newRow("alternate content keeps the choice")
            << run("", "<mc:AlternateContent><mc:Choice Requires=\"wps\">" + drawing("rPic", "c") +
                           "</mc:Choice><mc:Fallback><w:pict><v:shape><v:imagedata r:id=\"rPic\"/></v:shape>"
                           "</w:pict><w:t>fallback</w:t></mc:Fallback></mc:AlternateContent>")
            << "<p><img src=\"velm-part:word/media/pic.png\" alt=\"c\"></p>";
        // The older markup here carries no description, so the alt attribute is present but empty.
        QTest::newRow("legacy picture")
            << run("", "<w:pict><v:shape><v:imagedata r:id=\"rPic\"/></v:shape></w:pict>")
            << "<p><img src=\"velm-part:word/media/pic.png\" alt=\"\"></p>";
        // rOut points outside the package and rNone has no relationship. Each loses its own image,
        // and the text in the same run is kept.
        QTest::newRow("linked and unknown pictures")
            << run("", drawing("rOut", "out") + drawing("rNone", "none") + "<w:t>text</w:t>") << "<p>text</p>";
        // Tracked changes, content controls, comments and notes.
        QTest::newRow("tracked changes in a paragraph")
            << QByteArray("<w:p><w:ins><w:r><w:t>in</w:t></w:r></w:ins><w:del><w:r><w:delText>del</w:delText>"
                          "</w:r></w:del><w:moveFrom><w:r><w:t>from</w:t></w:r></w:moveFrom>"
                          "<w:moveTo><w:r><w:t>to</w:t></w:r></w:moveTo>"
                          "<w:r><w:footnoteReference w:id=\"1\"/><w:t>.</w:t></w:r></w:p>")
            << "<p>into.</p>";
        // At block level the inserted paragraph is kept, while the moved and the deleted one are
        // not. Inside a paragraph, as in the row above, the text of w:moveTo is kept.
        QTest::newRow("block-level changes")
            << QByteArray("<w:ins>") + paragraph("inserted") + "</w:ins><w:moveTo>" + paragraph("moved") +
                   "</w:moveTo><w:del>" + paragraph("deleted") + "</w:del>"
            << "<p>inserted</p>";
        // The wrappers vanish and their paragraphs take their place in order. The control's
        // properties, such as its alias, leave no text.
        QTest::newRow("content controls and custom XML")
            << QByteArray("<w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent>") + paragraph("control") +
                   "</w:sdtContent></w:sdt><w:customXml>" + paragraph("custom") + "</w:customXml>"
            << "<p>control</p><p>custom</p>";
        // Paragraph properties, styles and numbering.
        QTest::newRow("outline levels")
            << paragraph("h", "<w:outlineLvl w:val=\"1\"/>") + paragraph("q", "<w:pStyle w:val=\"Q\"/><w:outlineLvl w:val=\"9\"/>")
            << "<h2>h</h2><blockquote><p>q</p></blockquote>";
        // An outline level n gives heading n + 1, so level 0 makes an h1. Level 6 would need an
        // h7, which HTML lacks, and stays a paragraph. The three quote styles in a row share one
        // blockquote.
        QTest::newRow("styled headings, title and quotes")
            << paragraph("a", "<w:pStyle w:val=\"H3\"/>") + paragraph("b", "<w:pStyle w:val=\"T\"/>") +
                   paragraph("c", "<w:pStyle w:val=\"Q\"/>") + paragraph("d", "<w:pStyle w:val=\"IQ\"/>") +
                   paragraph("e", "<w:pStyle w:val=\"BT\"/>") + paragraph("f", "<w:pStyle w:val=\"O0\"/>") +
                   paragraph("g", "<w:pStyle w:val=\"O6\"/>")
            << "<h3>a</h3><h1>b</h1><blockquote><p>c</p><p>d</p><p>e</p></blockquote><h1>f</h1><p>g</p>";
        // "heading three" has no digit, so the style isn't a heading. Its base, Listed, gives list
        // 5 at level 1, hence a bullet inside an outer bullet list.
        QTest::newRow("heading name that is not a number falls through to numbering")
            << paragraph("x", "<w:pStyle w:val=\"Three\"/>") << "<ul><li><ul><li>x</li></ul></li></ul>";
        // Near's own list 7 is used and the base's level 1 isn't mixed in. The item therefore
        // stands at level 0, where definition 10 has bullets.
        QTest::newRow("nearest style with numbering wins")
            << paragraph("x", "<w:pStyle w:val=\"Near\"/>") << "<ul><li>x</li></ul>";
        // The name is written "HEADING 2" and still counts, so case doesn't matter. The style's
        // list 5 is ignored.
        QTest::newRow("styled heading with numbering stays a heading")
            << paragraph("x", "<w:pStyle w:val=\"HN\"/>") << "<h2>x</h2>";
        // The paragraph's own number 0 must beat the style's list 5. Treating 0 as "not set" would
        // turn the paragraph into a list item.
        QTest::newRow("numbering 0 switches numbering off")
            << paragraph("x", "<w:pStyle w:val=\"Listed\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>") << "<p>x</p>";
        // Level 1 of list 3 is decimal, so the inner list is an <ol>, opened inside the item
        // before it rather than after it.
        QTest::newRow("bullets with nested numbers")
            << paragraph("a", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr>") +
                   paragraph("b", "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"3\"/></w:numPr>")
            << "<ul><li>a<ol><li>b</li></ol></li></ul>";
        // Level 0 gives bullets although the override asks for decimal. Level 4 isn't defined, so
        // "b" is numbered, and the three levels opened to reach it are bullet lists.
        QTest::newRow("format none is a bullet, overrides are not read")
            << paragraph("a", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"5\"/></w:numPr>") +
                   paragraph("b", "<w:numPr><w:ilvl w:val=\"4\"/><w:numId w:val=\"5\"/></w:numPr>")
            << "<ul><li>a<ul><li><ul><li><ul><li><ol><li>b</li></ol></li></ul></li></ul></li></ul></li></ul>";
        // Level 12 is held at nine lists deep: eight bullet lists on the way and one numbered list
        // for the item. The lists on the way are bullets even at level 1, which the definition
        // makes decimal.
        QTest::newRow("level 12 at depth nine, numbered")
            << paragraph("x", "<w:numPr><w:ilvl w:val=\"12\"/><w:numId w:val=\"3\"/></w:numPr>")
            << "<ul><li><ul><li><ul><li><ul><li><ul><li><ul><li><ul><li><ul><li><ol><li>x</li></ol></li></ul></li>"
               "</ul></li></ul></li></ul></li></ul></li></ul></li></ul></li></ul>";
        // List 99 has no entry in the numbering part, and with no level given the item stands at
        // level 0.
        QTest::newRow("undefined numbering is numbered")
            << paragraph("x", "<w:numPr><w:numId w:val=\"99\"/></w:numPr>") << "<ol><li>x</li></ol>";
        // From c2 to c10 there are nine styles, counting both ends, and the last one is named
        // "heading 4".
        QTest::newRow("style chain of nine is followed")
            << paragraph("x", "<w:pStyle w:val=\"c2\"/>") << "<h4>x</h4>";
        // Starting at c1 makes ten, one past the limit, so the heading's name is never reached.
        QTest::newRow("style chain of ten is not")
            << paragraph("x", "<w:pStyle w:val=\"c1\"/>") << "<p>x</p>";
        // CycleA and CycleB are based on each other. The search has to end by itself, here without
        // finding a heading or a list.
        QTest::newRow("style cycle ends") << paragraph("x", "<w:pStyle w:val=\"CycleA\"/>") << "<p>x</p>";
        // Tables.
        QTest::newRow("spans, nesting, a cell before any row")
            << QByteArray("<w:tbl><w:tblPr/><w:tblGrid/><w:tc>") + paragraph("first") +
                   "</w:tc><w:tr><w:trPr/><w:tc><w:tcPr><w:gridSpan w:val=\"3\"/></w:tcPr>" + paragraph("3") +
                   "</w:tc><w:tc><w:tcPr><w:gridSpan w:val=\"100\"/></w:tcPr><w:tbl><w:tr><w:tc>" +
                   paragraph("in") + "</w:tc></w:tr></w:tbl></w:tc><w:tc><w:tcPr><w:gridSpan w:val=\"0\"/>"
                   "<w:vMerge/></w:tcPr><w:sdt><w:sdtContent>" + paragraph("sdt") +
                   "</w:sdtContent></w:sdt><w:ins>" + paragraph("skipped") + "</w:ins></w:tc></w:tr></w:tbl>"
            << "<table><tr><td><p>first</p></td></tr><tr><td colspan=\"3\"><p>3</p></td><td colspan=\"64\">"
               "<table><tr><td><p>in</p></td></tr></table></td><td><p>sdt</p></td></tr></table>";
        QTest::newRow("section properties and bookmarks skipped")
            << QByteArray("<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>") + paragraph("x") +
                   "<w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr>"
            << "<p>x</p>";
    }

    void bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, html);
        // Rows made of bare runs start with "<w:r>" and need a paragraph around them. Bodies that
        // start with a paragraph, table or other block pass unchanged.
        const Converted converted = convert(body.startsWith("<w:r>") ? inParagraph(body) : body);
        QVERIFY(converted.ok);
        QCOMPARE(bodyOf(converted.html), html);
    }

    // Two drawings use the same relationship, and the picture is handed over once. Its name is the
    // path within the package and its bytes are those of the side part, unaltered.
    void picturesStoredOnceInOrder()
    {
        const Converted converted = convert(inParagraph(run("", drawing("rPic", "a") + drawing("rPic", "b"))));
        QCOMPARE(converted.pictures.size(), 1);
        QCOMPARE(converted.pictures.first().name, QStringLiteral("word/media/pic.png"));
        QCOMPARE(converted.pictures.first().data, QByteArray("\x89PNG fake picture bytes"));
    }

    // Rows hold whole packages instead of bodies. Where ok is false the page must be empty, so the
    // html column isn't used.
    void packagesAndParts_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("html");
        // This is a readable zip in the shape of an OpenDocument text. It fails because it has no
        // word/document.xml.
        QTest::newRow("no document part")
            << zipBytes({{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
                         {QStringLiteral("content.xml"), "<office:document-content/>"}})
            << false << "";
        // A document element without a body counts as an empty document, not as a failure, so the
        // page is made with nothing in its body.
        QTest::newRow("no body")
            << zipBytes({{QStringLiteral("word/document.xml"),
                          "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>"}})
            << true << "";
        QTest::newRow("not XML")
            << zipBytes({{QStringLiteral("word/document.xml"), "<<<< not xml"}}) << false << "";
        QTest::newRow("cut short after a paragraph")
            << zipBytes({{QStringLiteral("word/document.xml"), wordDocument(paragraph("kept")).left(700)}})
            << true << "<p>kept</p>";
        // The entity &b; stands for four copies of a ten-letter one, and nesting such entities
        // further makes text grow very fast. In the main part the declarations fail the whole
        // conversion.
        QTest::newRow("entity declarations")
            << zipBytes({{QStringLiteral("word/document.xml"),
                          "<!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                              wordDocument(paragraph("&b;"))}})
            << false << "";
        // In a side part the damage stays within that part. The conversion succeeds, and the
        // paragraph is read as if it had no style.
        QTest::newRow("side parts with entity declarations are empty")
            << docxPackage(paragraph("x", "<w:pStyle w:val=\"H\"/>"),
                           {{QStringLiteral("word/styles.xml"),
                             "<!DOCTYPE w:styles [<!ENTITY n \"Heading 1\">]>" +
                                 styles("<w:style w:styleId=\"H\"><w:name w:val=\"&n;\"/></w:style>")}})
            << true << "<p>x</p>";
        // List 3 is a bullet list in the shared numbering table. Without that part it falls back
        // to numbers, and the hyperlink, with no relationships to look its id up in, keeps its
        // text.
        QTest::newRow("no side parts: every list numbered, no links")
            << docxPackage(paragraph("x", "<w:numPr><w:numId w:val=\"3\"/></w:numPr>") +
                           "<w:p><w:hyperlink r:id=\"rWeb\"><w:r><w:t>y</w:t></w:r></w:hyperlink></w:p>")
            << true << "<ol><li>x</li></ol><p>y</p>";
    }

    void packagesAndParts()
    {
        QFETCH(QByteArray, zip);
        QFETCH(bool, ok);
        QFETCH(QString, html);
        const Converted converted = convertPackage(zip);
        QCOMPARE(converted.ok, ok);
        if (ok)
            QCOMPARE(bodyOf(converted.html), html);
        else
            QVERIFY(converted.html.isEmpty());
    }

    void coreTitleNamesThePage()
    {
        // Works on a copy, because sideParts is shared by the other tests.
        Entries parts = sideParts;
        parts.append({QStringLiteral("docProps/core.xml"),
                      "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                      "<dc:title>Plan</dc:title></cp:coreProperties>"});
        QVERIFY(convert(paragraph("x"), parts).html.contains(QLatin1String("<title>Plan</title>")));
        // Without the core properties part the title element is still written, but empty.
        QVERIFY(convert(paragraph("x")).html.contains(QLatin1String("<title></title>")));
    }

    void pictureBudgetLeavesTheText()
    {
        // The same picture under a budget already spent: the drawing gives nothing, the text stays.
        const QByteArray zip = docxPackage(inParagraph(run("", "<w:t>before</w:t>" + drawing("rPic", "p") + "<w:t>after</w:t>")),
                                           sideParts);
        const QString path = writeFile(folder.path(), QStringLiteral("budget.docx"), zip);
        // docxToHtml offers no way in to the budget, so the reader is put together by hand. The
        // package comes first, because both the picture store and the reader are built from it.
        const Package package = openPackage(path);
        Pictures pictures(package);
        // Set before readBody runs, so that even this small picture no longer fits.
        pictures.total = maxPictureBytes;
        DocxReader reader(package, pictures);
        const std::optional<QList<Block>> blocks = reader.readBody();
        // Checked before the dereference below, since readBody may return no blocks.
        QVERIFY(blocks);
        QCOMPARE(blocksHtml(*blocks), QStringLiteral("<p>beforeafter</p>"));
        QVERIFY(pictures.pictures.isEmpty());
    }

    // Hostile documents stop at the reader's caps with what was read; the page is still made.
    void manyEmptyParagraphsStopAtTheBlockCap()
    {
        // Five paragraphs more than the cap, which must be left out without failing the
        // conversion.
        const qint64 count = maxBlocks + 5;
        QByteArray body;
        // "<w:p/>" is six bytes, so the whole body fits in one allocation.
        body.reserve(count * 6);
        for (qint64 i = 0; i < count; ++i)
            body += "<w:p/>";
        const Converted converted = convert(body, {});
        QVERIFY(converted.ok);
        QCOMPARE(converted.html.count(QLatin1String("<p></p>")), maxBlocks);
    }

    void longTextStopsAtTheCharacterCap()
    {
        // Two such texts together exceed the cap by about twenty characters. With a cap of 1000
        // each would have 510, so the first fits, the second is cut at 490 and the third paragraph
        // isn't reached.
        const QByteArray text(maxCharacters / 2 + 10, 'a');
        const Converted converted = convert(paragraph(text) + paragraph(text) + paragraph("later"), {});
        QVERIFY(converted.ok);
        // The page's head contains the letter "a" as well, four times in its tags and the charset
        // attribute. Those are subtracted so that just the document's own characters are counted.
        QCOMPARE(converted.html.count(QLatin1Char('a')) - QStringLiteral("<html><head><meta charset=\"utf-8\"></head>").count(QLatin1Char('a')),
                 maxCharacters);
        QVERIFY(!converted.html.contains(QLatin1String("later")));
    }

    // open and close are repeated by nested(), and after goes behind inner at the innermost level.
    // A table level is three elements deep but counts as one, since maxNesting of them must still
    // be read.
    void nesting_data()
    {
        QTest::addColumn<QByteArray>("open");
        QTest::addColumn<QByteArray>("close");
        QTest::addColumn<QByteArray>("inner");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("tables") << QByteArray("<w:tbl><w:tr><w:tc>") << QByteArray("</w:tc></w:tr></w:tbl>")
                                << paragraph("deep") << QByteArray("<w:p/>");
        QTest::newRow("content controls") << QByteArray("<w:sdtContent>")
                                          << QByteArray("</w:sdtContent>") << paragraph("deep")
                                          << QByteArray();
        QTest::newRow("insertions") << QByteArray("<w:ins>") << QByteArray("</w:ins>") << paragraph("deep")
                                    << QByteArray();
    }

    void nesting()
    {
        QFETCH(QByteArray, open);
        QFETCH(QByteArray, close);
        QFETCH(QByteArray, inner);
        QFETCH(QByteArray, after);
        // Exactly at the cap the innermost text must still be read. Here and below, the paragraph
        // "next" stands outside the nesting, so it shows that reading goes on after it.
        const Converted kept = convert(nested(open, close, maxNesting, inner + after) + paragraph("next"), {});
        QVERIFY(kept.ok);
        QVERIFY(kept.html.contains(QLatin1String("deep")));
        QVERIFY(kept.html.contains(QLatin1String("next")));
        // One level more loses the inner text. "next" must survive, so the reader has to skip the
        // element right up to its matching end.
        const Converted cut = convert(nested(open, close, maxNesting + 1, inner + after) + paragraph("next"), {});
        QVERIFY(cut.ok);
        QVERIFY(!cut.html.contains(QLatin1String("deep")));
        QVERIFY(cut.html.contains(QLatin1String("next")));
        // Deep enough to overflow the stack of a reader that followed it.
        const Converted deep = convert(nested(open, close, 200000, inner) + paragraph("next"), {});
        QVERIFY(deep.ok);
        QVERIFY(deep.html.contains(QLatin1String("next")));
    }

    // The outside tools' readings of the same documents: the same words, and LibreOffice's
    // headings, list depths and table shapes.
    void matchesOutsideReadings_data()
    {
        QTest::addColumn<int>("index");
        // The rows carry an index rather than the reading, because an int can be a test column
        // without registering a type with Qt. Each row is named after its file, so a failure tells
        // which fixture it was.
        for (int i = 0; i < int(std::size(::outsideReadings)); ++i)
            QTest::newRow(::outsideReadings[i].file) << i;
    }

    void matchesOutsideReadings()
    {
        QFETCH(int, index);
        // Refers to the recorded entry in place. The adjustments below change copies made from it,
        // never the entry.
        const OutsideReading &reading = ::outsideReadings[index];
        const Converted converted = docxToHtml(fixturePath(QString::fromUtf8(reading.file)));
        QVERIFY(converted.ok);
        const QString html = converted.html;
        const QString file = QString::fromUtf8(reading.file);

        // The lists are compared in order, so a word that has moved fails just as a missing one
        // does.
        QStringList words = htmlWords(html);
        QStringList pandoc = wordsOf(QString::fromUtf8(reading.pandocPlain));
        QStringList libreOffice = wordsOf(QString::fromUtf8(reading.libreOfficeText));
        // Differences by design: pandoc moves a Title paragraph into its metadata and writes a
        // picture's description as text; the note keeps the title and the description as the
        // image's alternative text.
        if (file == QLatin1String("styles.docx")) {
            // Confirms that our page has the title before the same words are put in front of
            // pandoc's list. Without this check, the adjustment could be made for a title that was
            // wrong.
            QCOMPARE(words.mid(0, 2), (QStringList{QStringLiteral("Plan"), QStringLiteral("overview")}));
            pandoc = QStringList{QStringLiteral("Plan"), QStringLiteral("overview")} + pandoc;
            // pandoc writes the description as "[A small red square]", which splits into four
            // words, the first and last still with their brackets.
            pandoc.removeAll(QStringLiteral("[A"));
            pandoc.removeAll(QStringLiteral("small"));
            pandoc.removeAll(QStringLiteral("red"));
            pandoc.removeAll(QStringLiteral("square]"));
            // The removal above takes each "red" out of pandoc's list, including one from the
            // document's own text. The word has to go from our side too, or the lists would
            // differ.
            words.removeAll(QStringLiteral("red"));
            // pandoc writes a superscript digit as its Unicode superscript character.
            pandoc.replaceInStrings(QString(QChar(0xB2)), QStringLiteral("2"));
            // The description was taken out of the word comparison, so it is checked here on its
            // own.
            QVERIFY(html.contains(QLatin1String("alt=\"A small red square\"")));
        }
        QCOMPARE(words, pandoc);
        // LibreOffice writes a superscript as plain text, as the note's words do.
        QCOMPARE(htmlWords(html).join(QLatin1Char(' ')).remove(QChar(0xB2)),
                 libreOffice.join(QLatin1Char(' ')).remove(QChar(0xB2)));

        // Both sides become the same Structure, ours from the page's tags and theirs from the
        // recorded JSON, so the three lists can be compared directly.
        Structure ours = htmlStructure(html);
        Structure theirs = readingStructure(reading.libreOfficeStructure);
        // These are references, so the removals below change the structures themselves. The const
        // ones are lists of theirs that need no adjustment.
        QList<int> &headings = ours.headings;
        QList<int> &items = ours.items;
        QList<QList<QList<int>>> &tables = ours.tables;
        const QList<int> &theirHeadings = theirs.headings;
        QList<int> &theirItems = theirs.items;
        const QList<QList<QList<int>>> &theirTables = theirs.tables;
        if (file == QLatin1String("styles.docx")) {
            // LibreOffice writes the Title paragraph as a paragraph of its own class.
            QCOMPARE(headings.value(0), 1);
            // value(0) gives 0 for an empty list, so the check above has already ended the test if
            // there is no heading to remove.
            headings.removeFirst();
        }
        if (file == QLatin1String("libreoffice-odt.docx")) {
            // LibreOffice writes headings with outline numbering as items of a list of their own.
            QCOMPARE(theirItems.mid(0, 2), (QList<int>{1, 2}));
            // The two items were checked to be at depths 1 and 2 before they are dropped, so a
            // changed reading fails instead of losing other items unnoticed.
            theirItems.remove(0, 2);
        }
        // Headings are compared first and items last. QCOMPARE leaves the test at the first
        // difference, so a failure here hides the results of the two after it.
        QCOMPARE(headings, theirHeadings);
        QCOMPARE(tables, theirTables);
        QCOMPARE(items, theirItems);
    }
};

VELM_TEST_GUILESS_MAIN(TestDocx)

#include "tst_docx.moc"

} // namespace tst_docx
