/*
 * Pins down the exact HTML that the office model is written as. Small helpers build runs,
 * paragraphs, list items, cells and tables, and the tests pass them to blocksHtml, runsHtml or
 * pageHtml and compare the result as text. The data-driven tests pair an input with its expected
 * string, so a change in tag order, escaping or the closing of lists and quotes shows up as a
 * difference. The later tests hold appendHtmlEscaped against Qt's own escaping, check hexColor and
 * try the limits on list depth and table nesting.
 */
#include "importing/office/model.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_officemodel {

using namespace velm::office;

namespace {

// Leaves every mark at its default, so a test that needs bold or a link sets it on the returned
// run.
Run text(const QString &value)
{
    Run run;
    run.text = value;
    return run;
}

// Setting listLevel is what makes the paragraph a list item; paragraph() below leaves it at its
// default. The flags go by position: item("A", 0, true, false, false, 3) is an ordered, non-task
// item that starts at 3.
Block item(const QString &value, qint32 level, bool ordered = false, bool task = false, bool checked = false,
           qint64 start = 1)
{
    Paragraph paragraph;
    paragraph.listLevel = level;
    paragraph.ordered = ordered;
    paragraph.task = task;
    paragraph.checked = checked;
    paragraph.start = start;
    paragraph.runs = {text(value)};
    return paragraphBlock(paragraph);
}

Block paragraph(const QString &value, ParagraphKind kind = ParagraphKind::paragraph, qint32 headingLevel = 1)
{
    Paragraph p;
    p.kind = kind;
    p.headingLevel = headingLevel;
    // An empty value leaves the run list empty instead of adding a run with empty text, so the
    // rule and empty paragraph rows test a paragraph without runs.
    if (!value.isEmpty())
        p.runs = {text(value)};
    return paragraphBlock(p);
}

// Cells hold blocks and a block can be a table, so calls to table() and cell() nest to any depth.
Block table(QList<QList<Cell>> rows)
{
    auto made = std::make_shared<Table>();
    made->rows = std::move(rows);
    return tableBlock(made);
}

Cell cell(QList<Block> blocks, qint32 colspan = 1)
{
    return Cell{std::move(blocks), colspan};
}

// A table whose only cell holds the next table, depth tables deep, the innermost holding "deep".
Block nestedTables(int depth)
{
    // Built from the inside out in a loop, so making 2000 levels needs no recursion here. A depth
    // of 0 gives the bare paragraph.
    Block inner = paragraph(QStringLiteral("deep"));
    for (int i = 0; i < depth; ++i)
        inner = table({{cell({inner})}});
    return inner;
}

} // namespace

class TestOfficeModel : public QObject {
    Q_OBJECT

private slots:
    // Many of these rows are about what stays open between blocks: the lists by depth and kind,
    // and the blockquote. The expected strings have no white space between tags, as the comparison
    // is exact.
    void blocks_data()
    {
        QTest::addColumn<QList<Block>>("blocks");
        QTest::addColumn<QString>("html");

        // B sits at level 2 with nothing at level 1, and a nested list needs an item to live in,
        // so an empty li is opened for level 1. C at level 0 then closes both inner lists and
        // joins A's list.
        QTest::newRow("skipped level becomes an intermediate item")
            << QList<Block>{item("A", 0), item("B", 2), item("C", 0)}
            << "<ul><li>A<ul><li><ul><li>B</li></ul></li></ul></li><li>C</li></ul>";
        // One list element cannot be both kinds, so the ul closes and an ol opens although the
        // level stays 0.
        QTest::newRow("type change at one depth")
            << QList<Block>{item("A", 0), item("B", 0, true)} << "<ul><li>A</li></ul><ol><li>B</li></ol>";
        // The number belongs to the ol tag, which A has already opened with 3; B's 7 has nowhere
        // to go and is ignored.
        QTest::newRow("start only on the opening item")
            << QList<Block>{item("A", 0, true, false, false, 3), item("B", 0, true, false, false, 7)}
            << "<ol start=\"3\"><li>A</li><li>B</li></ol>";
        QTest::newRow("ticked checklist item")
            << QList<Block>{item("Done", 0, false, true, true)}
            << "<ul><li><input type=\"checkbox\" checked>Done</li></ul>";
        // Bullets and checklists are both written as ul, yet they count as different kinds, so B
        // does not join A's list. B is also marked ordered, which the task flag overrides.
        QTest::newRow("checklist after bullets opens a new list")
            << QList<Block>{item("A", 0), item("B", 0, true, true)}
            << "<ul><li>A</li></ul><ul><li><input type=\"checkbox\">B</li></ul>";
        QTest::newRow("task wins over ordered")
            << QList<Block>{item("T", 0, true, true)} << "<ul><li><input type=\"checkbox\">T</li></ul>";
        QTest::newRow("quotes share one blockquote")
            << QList<Block>{paragraph("a", ParagraphKind::quote), paragraph("b", ParagraphKind::quote),
                            paragraph("c")}
            << "<blockquote><p>a</p><p>b</p></blockquote><p>c</p>";
        QTest::newRow("list item closes the blockquote")
            << QList<Block>{paragraph("q", ParagraphKind::quote), item("i", 0)}
            << "<blockquote><p>q</p></blockquote><ul><li>i</li></ul>";
        // HTML has h1 to h6, so 0 is raised to 1 and 9 lowered to 6.
        QTest::newRow("heading levels clamp")
            << QList<Block>{paragraph("z", ParagraphKind::heading, 0), paragraph("n", ParagraphKind::heading, 9)}
            << "<h1>z</h1><h6>n</h6>";
        QTest::newRow("rule") << QList<Block>{paragraph(QString(), ParagraphKind::rule)} << "<hr>";
        QTest::newRow("empty paragraph") << QList<Block>{paragraph(QString())} << "<p></p>";
        // The table stands beside the list, not inside the last item: li and ul must be closed
        // before the table tag is written.
        QTest::newRow("table closes lists first")
            << QList<Block>{item("i", 0), table({{cell({paragraph("x")})}})}
            << "<ul><li>i</li></ul><table><tr><td><p>x</p></td></tr></table>";
        // The row without cells still writes its tr.
        QTest::newRow("table closes the blockquote first")
            << QList<Block>{paragraph("q", ParagraphKind::quote), table({{}})}
            << "<blockquote><p>q</p></blockquote><table><tr></tr></table>";
        // A span of 1 is the HTML default and writes no attribute, while 3 does. The inner cell
        // has no blocks and still gives a td.
        QTest::newRow("colspans and a nested table")
            << QList<Block>{table({{cell({paragraph("a")}, 1), cell({table({{cell({})}})}, 3)}})}
            << "<table><tr><td><p>a</p></td><td colspan=\"3\"><table><tr><td></td></tr></table></td></tr></table>";
        // No later block closes these lists, so the end of the input must: first the inner ol,
        // then A's li and the outer ul.
        QTest::newRow("lists close at the end, quote after them")
            << QList<Block>{item("a", 0), item("b", 1, true)}
            << "<ul><li>a<ol><li>b</li></ol></li></ul>";
    }

    void blocks()
    {
        QFETCH(QList<Block>, blocks);
        QFETCH(QString, html);
        QCOMPARE(blocksHtml(blocks), html);
    }

    // Levels count from 0, so level 8 opens nine lists. Level 12 is held at the same depth instead
    // of opening thirteen.
    void deepListLevelsShareTheNinthDepth()
    {
        QCOMPARE(blocksHtml({item("x", 12)}), blocksHtml({item("x", 8)}));
        QCOMPARE(blocksHtml({item("x", 8)}).count(QLatin1String("<ul>")), 9);
    }

    // A code paragraph keeps its text alone: the bold, the link and the centring all vanish, and a
    // line break becomes a newline character, since pre shows it as one. Escaping still applies.
    void codeParagraph()
    {
        Paragraph code;
        code.kind = ParagraphKind::code;
        Run first = text(QStringLiteral("a<b"));
        first.bold = true;
        first.href = QStringLiteral("x");
        Run lineBreak;
        lineBreak.lineBreak = true;
        code.runs = {first, lineBreak, text(QStringLiteral("c"))};
        code.align = QStringLiteral("center");
        QCOMPARE(blocksHtml({paragraphBlock(code)}), QStringLiteral("<pre><code>a&lt;b\nc</code></pre>"));
    }

    // Together the rows fix the nesting from the outside in: link, bold, italic in one; underline,
    // strike, colour span, code in another.
    void runs_data()
    {
        QTest::addColumn<Run>("run");
        QTest::addColumn<QString>("html");
        Run linked = text(QStringLiteral("t"));
        linked.href = QStringLiteral("x");
        linked.bold = true;
        linked.italic = true;
        QTest::newRow("bold italic link") << linked << "<a href=\"x\"><strong><em>t</em></strong></a>";
        Run colored = text(QStringLiteral("t"));
        colored.bold = true;
        colored.color = QStringLiteral("#FF0000");
        colored.href = QStringLiteral("u");
        QTest::newRow("colour inside bold")
            << colored << "<a href=\"u\"><strong><span style=\"color:#FF0000\">t</span></strong></a>";
        // Both flags are set, but one tag is written: sup is chosen and sub is dropped.
        Run both = text(QStringLiteral("t"));
        both.superscript = true;
        both.subscript = true;
        QTest::newRow("superscript wins") << both << "<sup>t</sup>";
        Run all = text(QStringLiteral("<&>\""));
        all.underline = all.strike = all.code = true;
        all.background = QStringLiteral("#FFFF00");
        QTest::newRow("every mark in order")
            << all << "<u><s><span style=\"background-color:#FFFF00\"><code>&lt;&amp;&gt;&quot;</code></span></s></u>";
        // A picture run ignores its text and its marks. The source is the part's name behind the
        // velm-part: prefix, escaped like any attribute.
        Run image;
        image.image = QStringLiteral("word/media/a&b.png");
        image.text = QStringLiteral("ignored");
        image.bold = true;
        QTest::newRow("image") << image << "<img src=\"velm-part:word/media/a&amp;b.png\" alt=\"\">";
        Run lineBreak = text(QStringLiteral("ignored"));
        lineBreak.lineBreak = true;
        QTest::newRow("line break") << lineBreak << "<br>";
        QTest::newRow("empty") << Run() << "";
        // runsHtml does not check colours or addresses, it writes them as given. Escaping the
        // quotes is what keeps such a value inside its own attribute.
        Run hostile = text(QStringLiteral("t"));
        hostile.color = QStringLiteral("red\" onclick=\"x");
        hostile.href = QStringLiteral("\"><script>");
        QTest::newRow("attributes escaped")
            << hostile << "<a href=\"&quot;&gt;&lt;script&gt;\"><span style=\"color:red&quot; onclick=&quot;x\">t</span></a>";
    }

    void runs()
    {
        QFETCH(Run, run);
        QFETCH(QString, html);
        QCOMPARE(runsHtml({run}), html);
    }

    void alignmentIsWrittenAndEscaped()
    {
        Paragraph p;
        p.align = QStringLiteral("center");
        p.runs = {text(QStringLiteral("c"))};
        QCOMPARE(blocksHtml({paragraphBlock(p)}), QStringLiteral("<p style=\"text-align:center\">c</p>"));
        p.align = QStringLiteral("left\"><b");
        QCOMPARE(blocksHtml({paragraphBlock(p)}), QStringLiteral("<p style=\"text-align:left&quot;&gt;&lt;b\">c</p>"));
    }

    void page()
    {
        QCOMPARE(pageHtml(QStringLiteral("A & B"), {paragraph("x")}),
                 QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>A &amp; B</title></head>"
                                "<body><p>x</p></body></html>"));
        // An empty title and an empty block list still write their elements, so the page keeps its
        // shape.
        QVERIFY(pageHtml(QString(), {}).contains(QLatin1String("<title></title></head><body></body>")));
    }

    // The writer escapes into the page as it goes; Qt's toHtmlEscaped is the plain form.
    void escapingAsQtDoes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("only entities") << QStringLiteral("<>&\"");
        QTest::newRow("entity last") << QStringLiteral("a & b <");
        QTest::newRow("apostrophe stays") << QStringLiteral("it's");
        QTest::newRow("surrogates and controls") << QStringLiteral("\U0001F600\u0001<x>\uFFFD");
        // The fixed seed gives the same fifty texts on each run, so a failing row can be repeated
        // by its name.
        QRandomGenerator random(82);
        const QString alphabet = QStringLiteral("ab <>&\"'\u00e9\u20ac\n");
        for (int row = 0; row < 50; ++row) {
            QString text;
            // The upper bound is exclusive: lengths run from 0 to 199.
            const int length = random.bounded(0, 200);
            for (int i = 0; i < length; ++i)
                text += alphabet.at(random.bounded(int(alphabet.size())));
            QTest::newRow(qPrintable(QStringLiteral("random %1").arg(row))) << text;
        }
    }

    void escapingAsQtDoes()
    {
        QFETCH(QString, text);
        // The leading x shows that the function adds to the string it is given and does not
        // replace it.
        QString appended = QStringLiteral("x");
        appendHtmlEscaped(appended, text);
        QCOMPARE(appended, QStringLiteral("x") + text.toHtmlEscaped());
        Paragraph paragraph;
        Run run;
        run.text = text;
        paragraph.runs.append(run);
        // The code kind puts no other tags around the text, so the same escaping can be checked
        // through the block writer too.
        paragraph.kind = ParagraphKind::code;
        QCOMPARE(blocksHtml({paragraphBlock(paragraph)}),
                 QStringLiteral("<pre><code>") + text.toHtmlEscaped() + QStringLiteral("</code></pre>"));
    }

    // Exactly six hex digits without a hash are accepted, and come back in capitals with one. The
    // "hash" row is six characters long, so it fails on the character and not on the length.
    void hexColors_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lower") << "ff8800" << "#FF8800";
        QTest::newRow("upper") << "FF8800" << "#FF8800";
        QTest::newRow("auto") << "auto" << "";
        QTest::newRow("three") << "fff" << "";
        QTest::newRow("seven") << "0000000" << "";
        QTest::newRow("not hex") << "g00000" << "";
        QTest::newRow("hash") << "#12345" << "";
    }

    void hexColors()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        // A refused value has no result; value_or turns that into an empty string to fit the
        // expected column.
        QCOMPARE(hexColor(value).value_or(QString()), expected);
    }

    // A model nested past the readers' depth keeps the stack: deeper tables are left out.
    void deepTablesStopAtTheNestingLimit()
    {
        // Exactly maxNesting tables is still inside the limit, so the innermost text survives.
        const QString kept = blocksHtml({nestedTables(maxNesting)});
        QCOMPARE(kept.count(QLatin1String("<table>")), maxNesting);
        QVERIFY(kept.contains(QLatin1String("deep")));
        // One level more loses the innermost table together with its text, while the tables around
        // it are still written.
        const QString cut = blocksHtml({nestedTables(maxNesting + 1)});
        QCOMPARE(cut.count(QLatin1String("<table>")), maxNesting);
        QVERIFY(!cut.contains(QLatin1String("deep")));
        QCOMPARE(blocksHtml({nestedTables(2000)}).count(QLatin1String("<table>")), maxNesting);
    }
};

VELM_TEST_GUILESS_MAIN(TestOfficeModel)

#include "tst_officemodel.moc"

} // namespace tst_officemodel
