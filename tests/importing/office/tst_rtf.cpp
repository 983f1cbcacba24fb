/*
 * Checks the RTF reader in three ways. Short documents are compared with exact HTML, which fixes
 * what each control word does. Random and awkward documents are read twice, by stretches and byte
 * by byte, and both readings must agree. Finally, whole documents are compared with outside
 * readers: stored LibreOffice text and structure, and the output of the unrtf program, which is
 * run during the test. Other tests cover pictures and the limits on size, group depth, characters
 * and blocks.
 */
#include "importing/office/rtf.h"

#include "fixtures/libreoffice_readings.h"
#include "officefixtures.h"
#include "tests/exporting/libreoffice/readings.h"
#include "tests/testmain.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace tst_rtf {

using namespace velm::office;
using namespace officetest;

namespace {

// Refusal is turned into a marker text, so one column of expected HTML can serve for accepted and
// refused documents, and a refusal cannot pass for an empty body.
QString bodyHtml(const QByteArray &rtf)
{
    const Converted converted = rtfToHtml(rtf);
    if (!converted.ok)
        return QStringLiteral("(refused)");
    return bodyOf(converted.html);
}

// unrtf's plain text of an RTF document, its banner and rule lines left out.
QString unrtfText(const QString &folder, const QByteArray &rtf)
{
    const QString path = writeFile(folder, QStringLiteral("doc.rtf"), rtf);
    QProcess unrtf;
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
    // This is also false when unrtf cannot be started, so a machine without the program gives a
    // failed comparison and not an empty text. The wait is at most one minute.
    if (!unrtf.waitForFinished(60000))
        return QStringLiteral("(unrtf did not finish)");
    QStringList lines;
    QStringList all = QString::fromUtf8(unrtf.readAllStandardOutput()).split(QLatin1Char('\n'));
    // unrtf writes the document's information (its title and such) above a rule.
    const qsizetype rule = all.indexOf(QStringLiteral("-----------------"));
    // Without a rule in the output indexOf gives -1 and all the lines are kept.
    if (rule >= 0)
        all = all.mid(rule + 1);
    for (const QString &line : std::as_const(all)) {
        // This matches by prefix, so longer rules go too, whereas the search above needs a line
        // that is exactly the rule.
        if (line.startsWith(QLatin1String("###")) || line.startsWith(QLatin1String("-----------------")))
            continue;
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

// unrtf's text mode writes every UTF-16 unit outside ASCII as "?" and a bullet marker as a lone
// "?": the words compare in that form.
QStringList asUnrtfWrites(const QStringList &words)
{
    QStringList out;
    for (const QString &word : words) {
        QString ascii;
        for (const QChar c : word)
            ascii += c.unicode() < 0x80 ? c : QLatin1Char('?');
        if (ascii != QLatin1String("?"))
            out.append(ascii);
    }
    return out;
}

// A document of random pieces of what the reader knows, raw bytes between them (high and control
// bytes, stray braces and backslashes among them), cut short now and then.
QByteArray randomRtf(quint32 seed)
{
    // Whole constructs are mixed with broken ones: fields and pictures that are not closed, a hex
    // escape with one digit, a negative \bin count, a lone backslash. Many depend on what comes
    // next, which the random order varies.
    static const char *const pieces[] = {
        "\\par ", "\\par\n", "\\\n", "\\line ", "\\tab ", "\\pard ", "\\b ", "\\b0 ", "\\i ", "\\ul ", "\\ulnone ",
        "\\strike ", "\\super ", "\\sub ", "\\nosupersub ", "\\plain ", "\\cf1 ", "\\cf2 ", "\\highlight1 ", "\\f1 ",
        "\\f0 ", "\\uc0 ", "\\uc1 ", "\\uc2 ", "\\uc3 ", "\\u8364?", "\\u8364\r\nab", "\\u-10179?", "\\u-8704 ab",
        "\\u233\\'e9x", "\\'93", "\\'e9", "\\'zz", "\\'4", "\\\\", "\\{", "\\}", "\\~", "\\_", "\\emdash ", "\\bullet ",
        "\\ldblquote ", "{", "}", "{", "}", "{\\*\\unknown x}", "{\\stylesheet{s \\u8364 ab}}", "{\\fldrslt r}",
        "{\\field{\\*\\fldinst{HYPERLINK \"https://a.example/\"}}{\\fldrslt{\\ul\\cf2 link}}}",
        "{\\field{\\*\\fldinst HYPERLINK \"x}{\\fldrslt open", "{\\pict\\pngblip 89504e470d0a}",
        "{\\*\\shppict{\\pict\\jpegblip ff d8\nff}}", "{\\pict\\wmetafile8 0102}", "{\\pict\\pngblip 8", "\\bin3 {}x",
        "\\bin-2 ", "{\\listtext 1.\\tab}", "{\\listtext b)\\tab}", "{\\listtext \\u8226?\\tab}", "\\ls1 ", "\\ilvl2 ",
        "\\outlinelevel0 ", "\\outlinelevel3 ", "\\qc ", "\\qr ", "\\brdrl ", "\\brdrb ", "\\intbl ", "\\cell ",
        "\\row ", "\\trowd ", "\\u9745?\\tab ", "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}",
        "{\\fonttbl{\\f0 Arial;}{\\f1\\fmodern Fixed;}{\\f2 Courier New}}", "\\r\\n", "\\n", " ", "\\"};
    // The seed alone decides the document, so a failing row can be rebuilt from the number in its
    // name.
    QRandomGenerator random(seed);
    QByteArray out = "{\\rtf1 ";
    const int count = random.bounded(20, 400);
    for (int i = 0; i < count; ++i) {
        // About one step in three adds a known piece; the others add 1 to 39 single bytes.
        if (random.bounded(3) == 0) {
            out += pieces[random.bounded(int(std::size(pieces)))];
            continue;
        }
        const int length = random.bounded(1, 40);
        for (int b = 0; b < length; ++b) {
            // Six in ten are small letters, two in ten are spaces, and two in ten are any byte
            // from 0 to 255, which is where stray braces, backslashes and NULs come from.
            const int kind = random.bounded(10);
            out += kind < 6 ? char('a' + random.bounded(26)) : kind < 8 ? ' ' : char(random.bounded(256));
        }
    }
    // One document in four lacks its last closing brace.
    if (random.bounded(4) != 0)
        out += '}';
    // One in five is cut. At least 5 bytes stay, which is the length of {\rtf, so a cut document
    // still begins with the signature and is not refused for that.
    if (random.bounded(5) == 0)
        out.truncate(random.bounded(qsizetype(5), out.size()));
    return out;
}

} // namespace

class TestRtf : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    // The expected text is what bodyHtml returns: the body's HTML, or the marker for a refused
    // document.
    void documents_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("html");
        // The table opens with an empty entry, so numbering matches the control words: \cf1 is red
        // and \cf2 is #0563C1, while \cf0 stands for no colour.
        const QByteArray colors = "{\\colortbl ;\\red255\\green0\\blue0;\\red5\\green99\\blue193;}";
        // Font 1 is monospace by its family word, font 2 by its name alone, and font 0 is neither.
        const QByteArray fonts = "{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Fixed;}{\\f2 Courier New;}}";

        QTest::newRow("hello") << QByteArray("{\\rtf1 Hello}") << "<p>Hello</p>";
        QTest::newRow("capital RTF") << QByteArray("{\\RTF1 Hello}") << "(refused)";
        QTest::newRow("space first") << QByteArray(" {\\rtf1 Hello}") << "(refused)";
        // \par ends a paragraph and does not begin one, so the last \par leaves no empty paragraph
        // behind. Two in a row do make one, as the next row shows.
        QTest::newRow("two paragraphs, trailing par")
            << QByteArray("{\\rtf1 one\\par two\\par}") << "<p>one</p><p>two</p>";
        QTest::newRow("par twice") << QByteArray("{\\rtf1 one\\par\\par two}") << "<p>one</p><p></p><p>two</p>";
        // The reader's run list is kept from one paragraph to the next: none of its runs may
        // carry over, whether the next paragraph is shorter or longer.
        QTest::newRow("runs stay with their paragraph")
            << QByteArray("{\\rtf1 a{\\b b}c{\\i d}e\\par f\\par{\\b g}h{\\i i}j{\\ul k}\\par\\par l}")
            << "<p>a<strong>b</strong>c<em>d</em>e</p><p>f</p><p><strong>g</strong>h<em>i</em>j<u>k</u></p>"
               "<p></p><p>l</p>";
        QTest::newRow("uc 1 drops the fallback") << QByteArray("{\\rtf1 \\u8364?x}") << "<p>\u20acx</p>";
        QTest::newRow("uc 0 keeps it") << QByteArray("{\\rtf1 \\uc0\\u8364?x}") << "<p>\u20ac?x</p>";
        // The number is a signed 16-bit value: -4064 + 65536 = 61472, which is U+F020.
        QTest::newRow("negative u") << QByteArray("{\\rtf1 \\u-4064?}") << "<p>\uF020</p>";
        // Code 93 becomes a curly quote by Windows-1252. Code 81 has no character there and is
        // kept as U+0081, and an escape without hex digits disappears along with its two letters.
        QTest::newRow("Windows-1252 and undefined codes")
            << QByteArray("{\\rtf1 \\'80\\'93x\\'94\\'81\\'e9\\'zz!}") << "<p>\u20ac\u201cx\u201d\u0081\u00e9!</p>";
        QTest::newRow("symbols")
            << QByteArray("{\\rtf1 a\\_b\\~c\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\{\\}\\\\}")
            << "<p>a-b\u00a0c\u2014\u2013\u2022\u2018\u2019\u201c\u201d{}\\</p>";
        // A paragraph wholly in monospace becomes a code block, even across two such fonts, and
        // its \line a newline. Where other text stands beside it, the monospace part is marked as
        // inline code.
        QTest::newRow("monospace fonts make code")
            << "{\\rtf1" + fonts + "\\f1 int x;\\line\\f2 y\\par\\f0 a \\f1 b\\par}"
            << "<pre><code>int x;\ny</code></pre><p>a <code>b</code></p>";
        // \cf9 points past the end of the table and leaves the text uncoloured.
        QTest::newRow("colours and highlights")
            << "{\\rtf1" + colors + "{\\cf1 red}{\\cf0 plain}{\\highlight1 lit}{\\highlight0 none}{\\cf9 far}}"
            << "<p><span style=\"color:#FF0000\">red</span>plain<span style=\"background-color:#FF0000\">lit</span>"
               "nonefar</p>";
        // The underline and colour that RTF gives to link text are dropped, as the link itself
        // already implies them in HTML.
        QTest::newRow("hyperlink field")
            << "{\\rtf1" + colors +
                   "{\\field{\\*\\fldinst{HYPERLINK \"https://example.com/\"}}{\\fldrslt{\\ul\\cf2 link}}} after}"
            << "<p><a href=\"https://example.com/\">link</a> after</p>";
        // A ballot box character followed by a tab makes the paragraph a checklist item, without
        // any list control word; 9745 is the ticked box and 9744 the empty one.
        QTest::newRow("checkbox")
            << QByteArray("{\\rtf1 \\u9745?\\tab Done\\par \\u9744?\\tab Todo\\par}")
            << "<ul><li><input type=\"checkbox\" checked>Done</li><li><input type=\"checkbox\">Todo</li></ul>";
        // Level 0 is h1, and the heading drops its bold. Level 6 would be h7, which HTML lacks, so
        // it stays a paragraph. It is still bold because \pard resets paragraph settings and not
        // character ones.
        QTest::newRow("outline levels")
            << QByteArray("{\\rtf1 \\outlinelevel0\\b Title\\par\\pard\\outlinelevel6 Plain\\par}")
            << "<h1>Title</h1><p><strong>Plain</strong></p>";
        // The marker text decides the kind: "3." opens an ordered list at 3, "b)" continues it,
        // and a bullet makes a ul. The last item nests by its \ilvl1, even though \ls names
        // another list.
        QTest::newRow("list markers")
            << QByteArray("{\\rtf1 {\\listtext 3.\\tab}\\ls1 three\\par{\\listtext b)\\tab}\\ls1 bee\\par"
                          "\\pard{\\listtext \\u8226?\\tab}\\ls2\\ilvl1 dot\\par}")
            << "<ol start=\"3\"><li>three</li><li>bee<ul><li>dot</li></ul></li></ol>";
        // A bottom border makes a rule when the paragraph has no text; with text the border is
        // ignored. A left border makes a quote.
        QTest::newRow("rules and quotes")
            << QByteArray("{\\rtf1 \\pard\\brdrb\\par\\pard\\brdrb text\\par\\pard\\brdrl said\\par}")
            << "<hr><p>text</p><blockquote><p>said</p></blockquote>";
        QTest::newRow("rows join one table until a paragraph")
            << QByteArray("{\\rtf1 \\trowd\\pard\\intbl a\\cell b\\cell\\row\\pard\\intbl c\\cell\\row"
                          "\\pard between\\par\\trowd\\pard\\intbl d\\cell\\row}")
            << "<table><tr><td><p>a</p></td><td><p>b</p></td></tr><tr><td><p>c</p></td></tr></table>"
               "<p>between</p><table><tr><td><p>d</p></td></tr></table>";
        // The last alignment word wins, and left is the default that writes no style.
        QTest::newRow("alignment") << QByteArray("{\\rtf1 \\qc mid\\par\\pard\\qr\\ql left\\par}")
                                   << "<p style=\"text-align:center\">mid</p><p>left</p>";
        QTest::newRow("marks")
            << QByteArray("{\\rtf1 {\\b b}{\\i i}{\\ul u\\ulnone n}{\\strike s}{\\super 2}{\\sub 3}{\\b\\b0 x}}")
            << "<p><strong>b</strong><em>i</em><u>u</u>n<s>s</s><sup>2</sup><sub>3</sub>x</p>";
        // The space after \bin4 ends the control word. The next four bytes, {}}}, are skipped as
        // raw data, so their braces neither open nor close a group and b is still read.
        QTest::newRow("bin skips raw bytes") << QByteArray("{\\rtf1 a\\bin4 {}}}b}") << "<p>ab</p>";
        QTest::newRow("skipped destinations")
            << QByteArray("{\\rtf1{\\stylesheet{x}}{\\info{\\title T}}{\\*\\unknown y}{\\header h}z}") << "<p>z</p>";
        QTest::newRow("fields and pictures in headers and footers stay out")
            << QByteArray("{\\rtf1 {\\footer\\pard{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}\\par}"
                          "{\\header{\\pict\\pngblip 89504e47}{\\listtext x}\\bin2 {}}body}")
            << "<p>body</p>";
        // Closing braces with no group to close are ignored, and the text after them is still
        // read.
        QTest::newRow("unbalanced closing braces") << QByteArray("{\\rtf1 a}}}b") << "<p>ab</p>";
        // -10179 is the high surrogate D83D. Its other half does not follow, so U+FFFD takes its
        // place and the next run is left whole.
        QTest::newRow("lone surrogate") << QByteArray("{\\rtf1 \\u-10179?{\\b x}}") << "<p>\uFFFD<strong>x</strong></p>";
        // A note never holds NUL, however the document writes it.
        QTest::newRow("NUL dropped")
            << QByteArray("{\\rtf1 a\\u0?b{\\b \\'00}c}") << "<p>abc</p>";
        // The halves D83D and DE00 come from two control words with a fallback between them, and
        // have to be joined into one character after that fallback is dropped.
        QTest::newRow("surrogate pair") << QByteArray("{\\rtf1 \\u-10179?\\u-8704?}") << "<p>\U0001F600</p>";
    }

    void documents()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, html);
        QCOMPARE(bodyHtml(rtf), html);
    }

    // Plain text and picture data are taken a stretch at a time; byte by byte is the plain form
    // they must agree with, page and pictures alike.
    void stretchesReadAsBytesDo_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        // These rows place the point where counting, skipping or a cap must stop in the middle of
        // a plain stretch, which is where the two ways of reading could part.
        QTest::newRow("fallback across a line end") << QByteArray("{\\rtf1 \\uc2\\u8364\r\na\nbc}");
        QTest::newRow("fallback longer than the text") << QByteArray("{\\rtf1 \\uc8\\u8364 ab}c}");
        QTest::newRow("fallback in a skipped group") << QByteArray("{\\rtf1 {\\*\\x \\uc3\\u1 abcd}ef}");
        QTest::newRow("list text at its cap") << "{\\rtf1 {\\listtext " + QByteArray(60, '7') + ".}\\ls1 x\\par}";
        QTest::newRow("font name at its cap") << "{\\rtf1 {\\fonttbl{\\f1 " + QByteArray(250, 'c') + " mono;}}\\f1 x}";
        QTest::newRow("picture data split by line ends") << QByteArray("{\\rtf1 {\\pict\\pngblip 8950\r\n4e\n47}}");
        QTest::newRow("high bytes") << QByteArray("{\\rtf1 \x80\x81\x8d\x9f\xa0\xff\x01 end}");
        for (quint32 seed = 1; seed <= 300; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << randomRtf(seed);
    }

    void stretchesReadAsBytesDo()
    {
        QFETCH(QByteArray, rtf);
        // The second argument chooses the way of reading: true by stretches, false byte by byte.
        // Both readers get the same bytes.
        RtfReader stretches(rtf, true);
        RtfReader bytes(rtf, false);
        const QString fast = pageHtml(QString(), stretches.read());
        const QString plain = pageHtml(QString(), bytes.read());
        QCOMPARE(fast, plain);
        // Sizes are compared first, so that the loop below cannot index past the end of the other
        // list.
        QCOMPARE(stretches.pictures.size(), bytes.pictures.size());
        for (qsizetype i = 0; i < bytes.pictures.size(); ++i) {
            QCOMPARE(stretches.pictures.at(i).name, bytes.pictures.at(i).name);
            QCOMPARE(stretches.pictures.at(i).data, bytes.pictures.at(i).data);
        }
    }

    void pictures()
    {
        // The metafile picture is left out and takes no number, so the JPEG after it is picture2.
        // The picture inside \shppict is read although its group is marked as optional, and the
        // space between its hex digits is skipped.
        const QByteArray rtf = "{\\rtf1 a{\\*\\shppict{\\pict\\pngblip 89504e47 0d0a}}"
                               "{\\pict\\wmetafile8 0102}{\\pict\\jpegblip ffd8ff}b}";
        const Converted converted = rtfToHtml(rtf);
        QVERIFY(converted.ok);
        QCOMPARE(bodyOf(converted.html), QStringLiteral("<p>a<img src=\"velm-part:rtf/picture1.png\" alt=\"\">"
                                                         "<img src=\"velm-part:rtf/picture2.jpeg\" alt=\"\">b</p>"));
        QCOMPARE(converted.pictures.size(), 2);
        QCOMPARE(converted.pictures.at(0).data, QByteArray("\x89PNG\r\n"));
        QCOMPARE(converted.pictures.at(1).data, QByteArray("\xff\xd8\xff"));
    }

    void the201stPictureIsDropped()
    {
        QByteArray rtf = "{\\rtf1 ";
        // The changing last digit keeps the data valid hex, one byte from 00 to 09. The picture
        // over the limit must leave no img behind either, or the page would point at a missing
        // part.
        for (int i = 0; i < maxRtfPictures + 1; ++i)
            rtf += "{\\pict\\pngblip 0" + QByteArray::number(i % 10) + "}";
        rtf += "}";
        const Converted converted = rtfToHtml(rtf);
        QCOMPARE(converted.pictures.size(), maxRtfPictures);
        QCOMPARE(converted.html.count(QLatin1String("<img")), maxRtfPictures);
    }

    void groupsPast512EndTheDocument()
    {
        // The outer group counts too: 510 braces make a depth of 511, which is read in full, with
        // normal text after the groups close.
        const QByteArray kept = "{\\rtf1 a" + QByteArray(510, '{') + "deep" + QByteArray(510, '}') + "\\par b}";
        QCOMPARE(bodyHtml(kept), QStringLiteral("<p>adeep</p><p>b</p>"));
        // Here the depth would reach 513. Reading stops there for good, so b is lost as well as
        // the deep text, but what was read before is kept and the document is not refused.
        const QByteArray cut = "{\\rtf1 a" + QByteArray(512, '{') + "deep" + QByteArray(512, '}') + "\\par b}";
        QCOMPARE(bodyHtml(cut), QStringLiteral("<p>a</p>"));
    }

    void sizeAndCaps()
    {
        QByteArray over = "{\\rtf1 ";
        // over.size() is the length of the opening, so the whole comes to maxRtfBytes + 1 bytes,
        // one too many. Removing a byte afterwards gives a document exactly at the limit, which is
        // accepted even without its closing brace.
        over += QByteArray(maxRtfBytes - over.size() + 1, 'a');
        QVERIFY(!rtfToHtml(over).ok);
        over.chop(1);
        const Converted at = rtfToHtml(over);
        QVERIFY(at.ok);
        // The page's own tags contain the letter a, so the count from an empty document is taken
        // off. What remains is the text, cut at maxCharacters.
        QCOMPARE(at.html.count(QLatin1Char('a')) - rtfToHtml("{\\rtf1 }").html.count(QLatin1Char('a')),
                 qsizetype(maxCharacters));

        QByteArray many = "{\\rtf1 ";
        // Ten more paragraphs than allowed are written; the extra ones are dropped and the
        // conversion still succeeds.
        for (qint64 i = 0; i < maxBlocks + 10; ++i)
            many += "\\par ";
        QCOMPARE(rtfToHtml(many).html.count(QLatin1String("<p></p>")), maxBlocks);
        // Cells that never reach a row count too.
        QByteArray cells = "{\\rtf1 \\intbl ";
        for (qint64 i = 0; i < maxBlocks + 10; ++i)
            cells += "x\\cell ";
        QVERIFY(rtfToHtml(cells).ok);
    }

    // The program's own RTF documents read back with the words LibreOffice and unrtf read in them.
    void wordsAsOutsideReadersReadThem_data()
    {
        // Rows carry an index into the stored readings, so no reading has to be made a type that
        // QTest can hold in a column.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(libreOfficeReadings)); ++i)
            QTest::newRow(libreOfficeReadings[i].name) << i;
    }

    void wordsAsOutsideReadersReadThem()
    {
        QFETCH(int, index);
        const LibreOfficeReading &reading = libreOfficeReadings[index];
        const Converted converted = rtfToHtml(QByteArray(reading.rtf));
        QVERIFY(converted.ok);
        const QStringList ours = htmlWords(converted.html);
        // This comparison keeps every character. The one with unrtf below is coarser, since
        // letters outside ASCII have become question marks on both sides.
        QCOMPARE(ours, wordsOf(QString::fromUtf8(reading.text)));
        QCOMPARE(asUnrtfWrites(ours), asUnrtfWrites(wordsOf(unrtfText(folder.path(), QByteArray(reading.rtf)))));
    }

    // RTF saved by LibreOffice: the words LibreOffice and unrtf read, and the headings, list
    // depths and table rows of LibreOffice's own HTML of the file.
    void libreOfficeDocuments_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(libreOfficeRtfReadings)); ++i)
            QTest::newRow(libreOfficeRtfReadings[i].file) << i;
    }

    void libreOfficeDocuments()
    {
        QFETCH(int, index);
        const RtfReading &reading = libreOfficeRtfReadings[index];
        const QString file = QString::fromUtf8(reading.file);
        QFile input(fixturePath(file));
        QVERIFY(input.open(QIODevice::ReadOnly));
        // The file is read as raw bytes, since an RTF document may hold binary data and must not
        // be decoded first.
        const QByteArray rtf = input.readAll();
        const Converted converted = rtfToHtml(rtf);
        QVERIFY(converted.ok);
        const QStringList ours = htmlWords(converted.html);
        QCOMPARE(ours, wordsOf(QString::fromUtf8(reading.libreOfficeText)));
        // unrtf writes the bullets of LibreOffice's Symbol font as quotation marks.
        QStringList unrtf = asUnrtfWrites(wordsOf(unrtfText(folder.path(), rtf)));
        // Words that are just a quotation mark are removed; one attached to other text stays and
        // is compared.
        unrtf.removeAll(QStringLiteral("\""));
        QCOMPARE(asUnrtfWrites(ours), unrtf);

        const Structure mine = htmlStructure(converted.html);
        // Not const, because known differences are taken out below. Each is first checked against
        // its expected value, so a reading that changes fails there and is not trimmed unnoticed.
        Structure theirs = readingStructure(reading.libreOfficeStructure);
        // LibreOffice writes headings with outline numbering as items of a list of their own.
        if (file == QLatin1String("libreoffice-odfpy.rtf")) {
            // The first two items, at depths 1 and 2, are headings and not list items.
            QCOMPARE(theirs.items.mid(0, 2), (QList<int>{1, 2}));
            theirs.items.remove(0, 2);
        } else if (file == QLatin1String("libreoffice-pandoc.rtf")) {
            // Here one heading comes before the real list items and one after, so the first and
            // last entries go: from n items, mid() keeps the n - 2 between them.
            QCOMPARE(theirs.items.constFirst(), 1);
            QCOMPARE(theirs.items.constLast(), 2);
            theirs.items = theirs.items.mid(1, theirs.items.size() - 2);
        } else if (file == QLatin1String("libreoffice-page.rtf")) {
            // Headings that came from a web page are named only by their paragraph style (\s1,
            // "Heading 1" in the style sheet) without an outline level, and the reader does not
            // read style sheets: they come in as paragraphs.
            QCOMPARE(mine.headings, QList<int>());
            QCOMPARE(theirs.headings, (QList<int>{1, 2, 3}));
            theirs.headings.clear();
            // The reader makes simple tables: the first row's one cell comes without its span.
            QCOMPARE(theirs.tables.value(0).value(0), QList<int>{2});
            theirs.tables[0][0] = QList<int>{1};
        }
        // Files not named above reach this point unadjusted and must match LibreOffice's structure
        // in full.
        QCOMPARE(mine.headings, theirs.headings);
        QCOMPARE(mine.items, theirs.items);
        QCOMPARE(mine.tables, theirs.tables);
    }
};

VELM_TEST_GUILESS_MAIN(TestRtf)

#include "tst_rtf.moc"

} // namespace tst_rtf
