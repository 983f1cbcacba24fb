/*
 * Tests how HTML tables become table nodes, from pasted fragments and from whole documents. Data
 * functions pair small pieces of HTML with a short description of the expected blocks, and helpers
 * read cells, spans and formulas back out of the node JSON. Wider checks compare two results: the
 * import against html5lib's tree, and the direct way of building a table against one that goes
 * through JSON. Random tables for the latter come from seeded generators, so the draws repeat from
 * run to run. The limits in play are 100 columns and 1,000 rows a table.
 */
#include "document/blockconversion.h"
#include "importing/html/converter.h"
#include "importing/html/importer.h"
#include "importing/html/tables.h"

#include "blockdescription.h"
#include "calc/sheets.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <QTest>

namespace tst_htmltables {

using velm::blocks::BlockList;

namespace {

// A row of n cells holding their column number.
QString numberedRow(int n, const QString &cell = QStringLiteral("td"))
{
    // n = 2 gives two td cells holding 1 and 2; arg() fills both places of %1, so the closing tag
    // follows the chosen cell name. The result must end with the closing row tag, because
    // cellsPastTheLimitsChangeNothing cuts off its last five characters to add more cells.
    QString html = QStringLiteral("<tr>");
    for (int i = 1; i <= n; ++i)
        html += QStringLiteral("<%1>%2</%1>").arg(cell).arg(i);
    return html + QStringLiteral("</tr>");
}

QString numberedRows(int count)
{
    // Row i starts with the text r followed by i, so rowHeads can tell which rows were kept and in
    // what order.
    QString html = QStringLiteral("<table>");
    for (int i = 1; i <= count; ++i)
        html += QStringLiteral("<tr><td>r%1</td><td>x</td></tr>").arg(i);
    return html + QStringLiteral("</table>");
}

// The first text of each row of a table node.
QStringList rowHeads(const QJsonObject &table)
{
    // A step that finds nothing yields an undefined value and then an empty object, so a row
    // without cells or with an empty first paragraph adds an empty string, and the list still has
    // one entry a row.
    QStringList heads;
    for (const QJsonValue &row : table.value(QLatin1String("content")).toArray()) {
        const QJsonObject cell = row.toObject().value(QLatin1String("content")).toArray().first().toObject();
        const QJsonObject paragraph = cell.value(QLatin1String("content")).toArray().first().toObject();
        heads.append(paragraph.value(QLatin1String("content")).toArray().first().toObject().value(QLatin1String("text")).toString());
    }
    return heads;
}

// Looks for the key alone, so a formula attribute counts whatever its value is.
bool anyFormula(const QJsonObject &table)
{
    for (const QJsonValue &row : table.value(QLatin1String("content")).toArray())
        for (const QJsonValue &cell : row.toObject().value(QLatin1String("content")).toArray())
            if (cell.toObject().value(QLatin1String("attrs")).toObject().contains(QLatin1String("formula")))
                return true;
    return false;
}

// A hard break becomes a line feed. A child without text of its own, such as a list item, adds
// nothing, so lists inside cells do not show in this reading.
QString inlineText(const QJsonObject &paragraph)
{
    QString text;
    for (const QJsonValue &child : paragraph.value(QLatin1String("content")).toArray()) {
        const QJsonObject node = child.toObject();
        text += node.value(QLatin1String("type")).toString() == QLatin1String("hardBreak")
                    ? QStringLiteral("\n")
                    : node.value(QLatin1String("text")).toString();
    }
    return text;
}

// Rows split by " / ", cells by " | ", each cell as its text and (colspan x rowspan); with
// headers, a th cell is marked "!".
QString cellReading(const QJsonObject &table, bool headers = false)
{
    // A td two columns wide with the paragraphs a and b reads as a, line feed, b and then (2x1). A
    // span attribute missing from the JSON would read as 0, not 1, so the node has to write both
    // out.
    QStringList rows;
    for (const QJsonValue &row : table.value(QLatin1String("content")).toArray()) {
        QStringList cells;
        for (const QJsonValue &value : row.toObject().value(QLatin1String("content")).toArray()) {
            const QJsonObject cell = value.toObject();
            const QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
            QStringList paragraphs;
            for (const QJsonValue &paragraph : cell.value(QLatin1String("content")).toArray())
                paragraphs.append(inlineText(paragraph.toObject()));
            const bool header = headers && cell.value(QLatin1String("type")).toString() == QLatin1String("tableHeader");
            cells.append(QStringLiteral("%1%2(%3x%4)")
                             .arg(header ? QStringLiteral("!") : QString(), paragraphs.join(QLatin1Char('\n')))
                             .arg(attrs.value(QLatin1String("colspan")).toInt())
                             .arg(attrs.value(QLatin1String("rowspan")).toInt()));
        }
        rows.append(cells.join(QLatin1String(" | ")));
    }
    return rows.join(QLatin1String(" / "));
}

// html5lib's reading of every outermost table of a page, the same way as cellReading.
const char *html5libTables = R"PY(
import sys, json
import html5lib
def cells_of(row):
    for cell in row:
        if cell.tag in ('td', 'th'):
            yield cell
def rows_of(table):
    for child in table:
        if child.tag == 'tr':
            yield child
        elif child.tag in ('thead', 'tbody', 'tfoot'):
            for row in child:
                if row.tag == 'tr':
                    yield row
def text(element):
    parts = []
    def walk(e):
        if e.tag in ('p', 'div', 'br') and parts and parts[-1] != '\n':
            parts.append('\n')
        if e.text: parts.append(e.text)
        for c in e: walk(c)
        if e.tag in ('p', 'div') and parts and parts[-1] != '\n':
            parts.append('\n')
        if e.tail: parts.append(e.tail)
    if element.text: parts.append(element.text)
    for c in element: walk(c)
    lines = [' '.join(line.split()) for line in ''.join(parts).split('\n')]
    while lines and not lines[-1]: lines.pop()
    while lines and not lines[0]: lines.pop(0)
    return '\n'.join(lines)
def outermost(element, out):
    for child in element:
        if child.tag == 'table':
            out.append(child)
        else:
            outermost(child, out)
result = []
for page in json.loads(sys.stdin.read()):
    tree = html5lib.parse(page, namespaceHTMLElements=False)
    tables = []
    outermost(tree, tables)
    readings = []
    for table in tables:
        rows = []
        for row in rows_of(table):
            cells = []
            for cell in cells_of(row):
                mark = '!' if cell.tag == 'th' else ''
                cells.append('%s%s(%sx%s)' % (mark, text(cell), cell.get('colspan', '1'), cell.get('rowspan', '1')))
            if cells:
                rows.append(' | '.join(cells))
        readings.append(' / '.join(rows))
    result.append(readings)
print(json.dumps(result))
)PY";

// Tables the way sites write them: head and body sections, header cells, spans, paragraphs and
// line breaks in cells, attributes in every quoting style.
const char *savedTablePages[] = {
    R"HTML(<!DOCTYPE html><html><head><title>Results</title><style>td{padding:2px}</style></head>
<body><h1>Election results</h1>
<table class="wikitable sortable">
<caption>Seats by party</caption>
<thead><tr><th rowspan="2">Party</th><th colspan="2">Votes</th><th rowspan=2>Seats</th></tr>
<tr><th>Count</th><th>%</th></tr></thead>
<tbody>
<tr><td><a href="/wiki/Greens">Greens</a></td><td style="text-align:right">12,034</td><td>31.2</td><td>12</td></tr>
<tr><td>Social<br>Democrats</td><td>11,520</td><td>29.9</td><td>11</td></tr>
<tr><td colspan='3'><b>Total</b></td><td>23</td></tr>
</tbody></table>
<p>Source: electoral office.</p></body></html>)HTML",
    R"HTML(<html><body><div class="content"><table border="1" cellpadding="4">
<tr><th>Day</th><th>Morning</th><th>Afternoon</th></tr>
<tr><td>Mon</td><td rowspan="2"><p>Workshop</p><p>Room 4</p></td><td>Free</td></tr>
<tr><td>Tue</td><td>Talks</td></tr>
<tr><td>Wed</td><td colspan="2" align="center">Excursion &amp; dinner</td></tr>
</table>
<p>Between the tables.</p>
<table><tbody><tr><td>a</td><td></td><td>c</td></tr><tr><td colspan="3"><div>one</div><div>two</div></td></tr></tbody></table>
</div></body></html>)HTML",
};

BlockList documentImport(const QString &html)
{
    // Neither callback supplies anything, so the blocks come from the HTML alone. Unlike
    // importFragment, this way splits a table with too many rows instead of cutting it, which
    // longTables relies on.
    return velm::html::importDocument(
        html, [](const QString &) -> std::optional<QJsonObject> { return std::nullopt; },
        [](const QString &) -> std::optional<QString> { return std::nullopt; });
}

using velm::html::TableCell;
using velm::html::TableRow;

TableCell textCell(const QString &text)
{
    TableCell cell;
    // One paragraph of one run, without marks and not a line break; alignments, infos, spans and
    // formula stay at their defaults for the caller to change.
    cell.paragraphs.append(QList<velm::blocks::Run>{velm::blocks::Run{text, {}, false}});
    return cell;
}

// Rows of cells drawn from everything a cell may hold: spans, headers, formulas good and bad,
// alignments, several paragraphs, marks and line breaks, lists and code, empty cells, and rows
// past the column limit.
QList<TableRow> randomRows(quint32 seed, int rowCount, int columnCount)
{
    // The same seed repeats the same series of draws. Adding, removing or moving a draw changes
    // what is generated after it.
    QRandomGenerator random(seed);
    // The third formula lacks the equals sign, and the empty one stands for no formula: drawing it
    // leaves the cell as it was.
    const QStringList formulas = {QStringLiteral("=A1+1"), QStringLiteral("=SUM(A1:B2)"), QStringLiteral("A1+1"),
                                  QString()};
    const QStringList aligns = {QString(), QStringLiteral("center"), QStringLiteral("right"),
                                QStringLiteral("left"), QStringLiteral("justify")};
    QList<TableRow> rows;
    for (int r = 0; r < rowCount; ++r) {
        TableRow row;
        // With columnCount 8 a row usually has 1 to 8 cells, and in about one row of eight it has
        // 100 to 107, which reaches past the limit of 100.
        const int cells = int(random.bounded(columnCount)) + (random.bounded(8) == 0 ? 100 : 1);
        for (int c = 0; c < cells; ++c) {
            TableCell cell = textCell(QString::number(random.bounded(1000)));
            // Cases 0 to 7 vary the cell; the draws 8 to 11, a third of them, leave it a plain
            // number.
            switch (random.bounded(12)) {
            case 0:
                cell.header = true;
                break;
            case 1:
                cell.colspan = int(random.bounded(4)) + 1;
                cell.rowspan = int(random.bounded(3)) + 1;
                break;
            case 2:
                if (const QString formula = formulas.at(int(random.bounded(quint32(formulas.size()))));
                    !formula.isEmpty())
                    cell.formula = formula;
                break;
            case 3:
                cell.alignments = {aligns.at(int(random.bounded(quint32(aligns.size()))))};
                break;
            case 4:
                // The second paragraph is a bold b, a line break, then c. Alignments go by
                // paragraph, so the empty first entry belongs to the number and right to this one.
                cell.paragraphs.append(QList<velm::blocks::Run>{
                    velm::blocks::Run{QStringLiteral("b"), {velm::doc::Mark{QStringLiteral("bold"), {}}}, false},
                    velm::blocks::Run{QString(), {}, true}, velm::blocks::Run{QStringLiteral("c"), {}, false}});
                cell.alignments = {QString(), QStringLiteral("right")};
                break;
            case 5:
                // One paragraph without runs makes an empty cell here; the list of paragraphs
                // itself is not empty.
                cell.paragraphs = {QList<velm::blocks::Run>{}};
                break;
            case 6: {
                // infos runs beside paragraphs, so one entry is enough to turn the cell's single
                // paragraph into code.
                velm::html::ParagraphInfo code;
                code.kind = velm::blocks::BlockKind::codeBlock;
                code.language = QStringLiteral("js");
                cell.infos = {code};
                break;
            }
            case 7: {
                velm::html::ParagraphInfo item;
                // A single default level makes the paragraph a list item.
                item.levels = {velm::blocks::Level{}};
                cell.infos = {item};
                break;
            }
            default:
                break;
            }
            row.cells.append(cell);
        }
        rows.append(row);
    }
    return rows;
}

// A table in HTML drawn from what pastes hold: header cells, spans (some unreadable or too wide),
// aligned and several paragraphs, marks and line breaks, lists, code, both formula attributes,
// inner tables, captions, text outside cells, empty cells, cells without rows and open tags.
QString randomTableHtml(quint32 seed)
{
    // pick draws from this same generator by reference, so its choices belong to the one series of
    // draws. Its list must not be empty, as there would be no index to choose.
    QRandomGenerator random(seed);
    const auto pick = [&random](const QStringList &list) { return list.at(int(random.bounded(quint32(list.size())))); };
    // As a colspan, x cannot be read and counts as 1, as does 0, while +2 counts as 2. Two cells
    // of 60 pass 100 columns together, and 101 passes them alone.
    const QStringList spans = {QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("x"), QStringLiteral("0"),
                               QStringLiteral("+2"), QStringLiteral("60"), QStringLiteral("101")};
    const QStringList contents = {
        QStringLiteral("<p>a</p><p align=\"right\">b</p>"),
        QStringLiteral("<b>bold</b> and <i>it</i><br>next"),
        QStringLiteral("<ul><li>x</li><li>y<ol><li>z</li></ol></li></ul>after"),
        QStringLiteral("<ul data-type=\"taskList\"><li data-checked=\"true\">done</li></ul>"),
        QStringLiteral("<pre class=\"language-js\">let a;\n  b</pre>"),
        QStringLiteral("<h2>head</h2><blockquote>quote</blockquote>"),
        QStringLiteral("<table><tr><td>in</td><td>ner</td></tr></table>"),
        QString(),
        QStringLiteral("  spaced   text  "),
        QStringLiteral("<div style=\"text-align:justify\">j</div><div>k</div>"),
    };
    // In order: a formula that compiles, one that is refused, one in the row and column form of
    // Google Sheets, and a pair of attributes on one cell, where the first must win.
    const QStringList formulas = {QStringLiteral(" data-formula=\"=A1+1\""), QStringLiteral(" data-formula=\"=(\""),
                                  QStringLiteral(" data-sheets-formula=\"=R[0]C[-1]*2\""),
                                  QStringLiteral(" data-formula=\"=SUM(A1:B2)\" data-sheets-formula=\"=RC[-1]\"")};
    QString html = QStringLiteral("<table>");
    if (random.bounded(4) == 0)
        html += QStringLiteral("<caption>cap <b>tion</b></caption>");
    if (random.bounded(6) == 0)
        html += QStringLiteral("loose");
    const int rows = int(random.bounded(8)) + 1;
    for (int r = 0; r < rows; ++r) {
        // About one row in eight goes without its own row tags, so its cells land in a row still
        // open or straight in the table.
        const bool ownRow = random.bounded(8) != 0;
        if (ownRow)
            html += QStringLiteral("<tr>");
        // About one row in ten gets 105 cells, five past the limit; the rest get 1 to 7.
        const int cells = random.bounded(10) == 0 ? 105 : int(random.bounded(7)) + 1;
        for (int c = 0; c < cells; ++c) {
            const QString tag = random.bounded(6) == 0 ? QStringLiteral("th") : QStringLiteral("td");
            QString attributes;
            if (random.bounded(5) == 0)
                attributes += QStringLiteral(" colspan=\"%1\"").arg(pick(spans));
            if (random.bounded(6) == 0)
                attributes += QStringLiteral(" rowspan=\"%1\"").arg(pick(spans));
            if (random.bounded(6) == 0)
                attributes += QStringLiteral(" align=\"%1\"").arg(pick({QStringLiteral("center"), QStringLiteral("left")}));
            if (random.bounded(6) == 0)
                attributes += pick(formulas);
            const QString content =
                random.bounded(2) == 0 ? QString::number(random.bounded(100000)) : pick(contents);
            html += QStringLiteral("<%1%2>%3").arg(tag, attributes, content);
            // About one cell in five stays open, so the import has to close it when the next cell
            // or the end of the row or table comes.
            if (random.bounded(5) != 0)
                html += QStringLiteral("</%1>").arg(tag);
        }
        if (ownRow && random.bounded(5) != 0)
            html += QStringLiteral("</tr>");
    }
    // About one table in eight is left open. A caller that puts more HTML behind it must add the
    // closing tag itself, as pasteEqualsThePlainRoad_data does.
    if (random.bounded(8) != 0)
        html += QStringLiteral("</table>");
    return html;
}

// The whole document a block list makes, as compact JSON, with ids counted from 1.
QByteArray documentJson(const BlockList &blocks)
{
    velm::blocks::ToDocumentOptions options;
    // The generator comes from a fresh countingOptions(), so two calls start counting alike and
    // their documents can be compared byte by byte.
    options.newId = countingOptions().idGenerator;
    return QJsonDocument(velm::blocks::toDocument(blocks, options).toJson()).toJson(QJsonDocument::Compact);
}

// Ids of the nodes the plain road gives lists, the same on both roads.
velm::html::IdGenerator countingIds()
{
    // The counter is shared, so copies of the generator go on counting from one number instead of
    // each starting over. The first id ends in 000000000001, since the number is padded with zeros
    // to 12 digits.
    auto next = std::make_shared<int>(0);
    return [next] { return QStringLiteral("00000000-0000-7000-8000-%1").arg(++*next, 12, 10, QLatin1Char('0')); };
}

} // namespace

// The two pairs at the end hold no expected result in their data: they ask that two ways of
// building the same table agree.
class TestHtmlTables : public QObject {
    Q_OBJECT

private slots:
    void tables_data();
    void tables();
    void columnLimit();
    void longTables();
    void formulaAttributes_data();
    void formulaAttributes();
    void sheetFormulaGridPosition();
    void sheetFormulaBudget();
    void cellsPastTheLimitsChangeNothing();
    void libreOfficeSheets_data();
    void libreOfficeSheets();
    void savedPagesAgainstHtml5lib();
    void treeEqualsTheReadersTree_data();
    void treeEqualsTheReadersTree();
    void pasteEqualsThePlainRoad_data();
    void pasteEqualsThePlainRoad();
};

void TestHtmlTables::tables_data()
{
    // Key to the expected text: blocks are split by " ; ", rows by " / ", cells by " | " and
    // paragraphs in a cell by ¶. A ! marks a header cell, (3x2) a cell of three columns by two
    // rows, @right: an alignment, a leading = the formula, and [bold|x] marked text.
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "<table><tr><th>H</th><th>I</th></tr><tr><td>a</td><td>b</td></tr></table>"
                           << "table{!H | !I / a | b}";
    QTest::newRow("td without tr opens a row")
        << "<table><td>a</td><td>b</td><tr><td>c</td></tr></table>" << "table{a | b / c}";
    QTest::newRow("cells close each other") << "<table><tr><td>a<td>b<tr><td>c</table>"
                                            << "table{a | b / c}";
    // No block comes from the table, yet it still parts the text around it into two paragraphs.
    QTest::newRow("empty table") << "before<table></table>after" << "p:before ; p:after";
    QTest::newRow("rows without cells") << "<table><tr></tr><tr> </tr></table>x" << "p:x";
    QTest::newRow("caption before the table")
        << "<table><caption align=\"right\">Costs <b>2024</b></caption><tr><td>a</td></tr></table>"
        << "p:Costs [bold|2024] ; table{a}";
    QTest::newRow("text outside cells is a stray paragraph")
        << "<table>loose<tr><td>a</td></tr></table>" << "p:loose ; table{a}";
    QTest::newRow("empty cell gets an empty paragraph") << "<table><tr><td></td><td>b</td></tr></table>"
                                                        << "table{ | b}";
    // The trailing space makes the number unreadable, so the cell is one column wide, although a
    // browser would read 2.
    QTest::newRow("colspan with a space") << "<table><tr><td colspan=\"2 \">a</td></tr></table>"
                                          << "table{a}";
    QTest::newRow("colspan x") << "<table><tr><td colspan=\"x\">a</td></tr></table>" << "table{a}";
    QTest::newRow("colspan 0") << "<table><tr><td colspan=\"0\">a</td></tr></table>" << "table{a}";
    // A readable number past 100 is not reduced to the limit: the cell is dropped together with
    // its text.
    QTest::newRow("colspan 5000") << "<table><tr><td colspan=\"5000\">a</td></tr></table>"
                                  << "table{}";
    QTest::newRow("colspan +3 and rowspan 2")
        << "<table><tr><td colspan=\"+3\" rowspan=\"2\">a</td></tr><tr><td>b</td></tr></table>"
        << "table{(3x2)a / b}";
    // The first cell takes 60 columns and the second would end at 110, so it is dropped. The third
    // goes too, although 61 columns would fit: the row ends at the first cell that does not.
    QTest::newRow("colspans 60 and 50")
        << "<table><tr><td colspan=\"60\">a</td><td colspan=\"50\">b</td><td>c</td></tr></table>"
        << "table{(60x1)a}";
    // Dropping the first cell leaves nothing in the row, so the row goes as well and b opens the
    // table.
    QTest::newRow("first cell of 101 drops the row")
        << "<table><tr><td colspan=\"101\">a</td></tr><tr><td>b</td></tr></table>" << "table{b}";
    // A table that loses its rows this way still gives a node with one empty cell, whereas the
    // tables above that never had a cell give no node.
    QTest::newRow("only rows of 101 give one empty cell")
        << "<table><tr><td colspan=\"101\">a</td></tr></table>" << "table{}";
    QTest::newRow("heading in a cell is a paragraph") << "<table><tr><td><h1>T</h1></td></tr></table>"
                                                      << "table{T}";
    QTest::newRow("list in a cell stays a list")
        << "<table><tr><td>a<ul><li>x</li><li>y</li></ul></td></tr></table>"
        << "table{a¶bulletList[listItem[x],listItem[y]]}";
    QTest::newRow("task list in a cell")
        << "<table><tr><td><ul data-type=\"taskList\"><li data-checked=\"true\">x</li></ul></td></tr></table>"
        << "table{taskList[taskItem[x]]}";
    QTest::newRow("code in a cell") << "<table><tr><td><pre class=\"language-js\">a\n b</pre>c</td></tr></table>"
                                    << "table{code[a\n b]¶c}";
    // The text after the table is there to show that the quote's level ends with the cell.
    QTest::newRow("quote in a cell loses its level")
        << "<table><tr><td><blockquote>q</blockquote></td></tr></table>after" << "table{q} ; p:after";
    // An image leaves the text whole: a and b join, and the image block comes once the table is
    // done.
    QTest::newRow("image in a cell follows the table")
        << "<table><tr><td>a<img src=\"x.png\">b</td></tr></table>" << "table{ab} ; image";
    // Unlike an image, a rule parts the text into two paragraphs, and its block stands before the
    // table.
    QTest::newRow("rule in a cell comes before the table")
        << "<table><tr><td>a<hr>b</td></tr></table>" << "horizontalRule ; table{a¶b}";
    // The inner cells b and c run together in one paragraph without a space, and that paragraph is
    // set apart from a and d.
    QTest::newRow("inner table flows into the cell")
        << "<table><tr><td>a<table><tr><td>b</td><td>c</td></tr></table>d</td><td>e</td></tr></table>"
        << "table{a¶bc¶d | e}";
    // No cell is open when the inner table comes, so its text cannot go into the outer table and
    // becomes a paragraph before it.
    QTest::newRow("inner table outside a cell is stray")
        << "<table><table><tr><td>b</td></tr></table><tr><td>a</td></tr></table>" << "p:b ; table{a}";
    QTest::newRow("alignment right") << "<table><tr><td align=\"right\">a</td><td style=\"text-align:center\">b</td></tr></table>"
                                     << "table{@right:a | @center:b}";
    QTest::newRow("alignment left gives none") << "<table><tr><td align=\"left\">a</td></tr></table>"
                                               << "table{a}";
    QTest::newRow("aligned second paragraph")
        << "<table><tr><td><p>a</p><p align=\"justify\">b</p></td></tr></table>" << "table{a¶@justify:b}";
    QTest::newRow("marks in cells") << "<table><tr><td><a href=\"https://example.com/\">l</a> <i>i</i></td></tr></table>"
                                    << "table{[link=https://example.com/|l] [italic|i]}";
    // The formula stands in the second column of the first row, so RC[-1] is the cell to its left,
    // A1, and =RC[-1]*2 becomes =A1*2. The style element gives no text, and the bold of the last
    // cell comes from its CSS.
    QTest::newRow("Google Sheets paste")
        << "<meta charset='utf-8'><google-sheets-html-origin><style type=\"text/css\"><!--td {border: 1px solid #cccccc;}--></style>"
           "<table xmlns=\"http://www.w3.org/1999/xhtml\" cellspacing=\"0\" cellpadding=\"0\" dir=\"ltr\" border=\"1\" "
           "style=\"table-layout:fixed;font-size:10pt;font-family:Arial;width:0px;border-collapse:collapse;border:none\">"
           "<colgroup><col width=\"100\"/><col width=\"100\"/></colgroup><tbody><tr style=\"height:21px;\">"
           "<td style=\"overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;text-align:right;\" "
           "data-sheets-value=\"{&quot;1&quot;:3,&quot;3&quot;:2}\">2</td>"
           "<td style=\"overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;text-align:right;\" "
           "data-sheets-value=\"{&quot;1&quot;:3,&quot;3&quot;:4}\" data-sheets-formula=\"=RC[-1]*2\">4</td></tr>"
           "<tr style=\"height:21px;\"><td colspan=\"2\" style=\"font-weight:bold;\">Total</td></tr></tbody></table>"
        << "table{@right:2 | =A1*2 @right:4 / (2x1)[bold|Total]}";
    // data-formula is taken as written: both cells keep =A1*2, with no shift for the second one's
    // column.
    QTest::newRow("formula and header in one row")
        << "<table><tr><th align=\"center\">n</th><td data-formula=\"=A1*2\">3</td><td data-formula=\"=A1*2\">3</td></tr></table>"
        << "table{!@center:n | =A1*2 3 | =A1*2 3}";
    // The end of the input closes cell, row and table.
    QTest::newRow("unclosed table is finished") << "<table><tr><td>a" << "table{a}";
    QTest::newRow("table inside a list item")
        << "<ul><li>x<table><tr><td>a</td></tr></table></li></ul>" << "b1 p:x ; b1 +table{a}";
    QTest::newRow("diagram in a table is a list")
        << "<table><tr><td><ol data-type=\"process-diagram\"><li>s</li></ol></td></tr></table>"
        << "table{orderedList[listItem[s]]}";
}

void TestHtmlTables::tables()
{
    QFETCH(QString, html);
    QFETCH(QString, expected);
    // A table block keeps the reader's tree; its JSON is what the plain JSON check gives.
    for (const velm::blocks::Block &block : velm::html::importFragment(html, countingOptions())) {
        if (block.objectType() != QLatin1String("table"))
            continue;
        QVERIFY(block.node.tree());
        QCOMPARE(velm::html::validNode(block.node.toObject()), std::optional(block.node.toObject()));
    }
    // A second import, this time with a resolver that answers an image with a ready node, so that
    // the image case can expect an image block.
    velm::html::ImportOptions options = countingOptions();
    options.imageResolver = [](const velm::html::PastedImage &) {
        velm::html::ImageOutcome outcome;
        outcome.kind = 0;
        outcome.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                   {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), QStringLiteral("r1")}}}};
        return outcome;
    };
    const BlockList blocks = velm::html::importFragment(html, options);
    QCOMPARE(describeBlocks(blocks), expected);
    QCOMPARE(documentProblem(blocks), QString());
}

void TestHtmlTables::columnLimit()
{
    // 100 columns fit; the 101st cell and those after it are dropped.
    const BlockList blocks = velm::html::importFragment(QStringLiteral("<table>") + numberedRow(103) +
                                                            QStringLiteral("</table>"),
                                                        countingOptions());
    QCOMPARE(blocks.size(), std::size_t(1));
    const QJsonArray cells = blocks[0].node.toObject().value(QLatin1String("content")).toArray().first()
                                 .toObject().value(QLatin1String("content")).toArray();
    QCOMPARE(cells.size(), 100);
}

void TestHtmlTables::longTables()
{
    // Rows r1 to r1500, half as many again as a table may hold.
    const QString html = numberedRows(1500);
    const BlockList pasted = velm::html::importFragment(html, countingOptions());
    QCOMPARE(pasted.size(), std::size_t(1));
    const QStringList pastedHeads = rowHeads(pasted[0].node.toObject());
    // A paste keeps the first 1,000 rows and drops the other 500.
    QCOMPARE(pastedHeads.size(), 1000);
    QCOMPARE(pastedHeads.last(), QStringLiteral("r1000"));

    const BlockList file = documentImport(html);
    QCOMPARE(file.size(), std::size_t(2));
    const QStringList first = rowHeads(file[0].node.toObject());
    const QStringList second = rowHeads(file[1].node.toObject());
    QCOMPARE(first.size(), 1000);
    QCOMPARE(first.last(), QStringLiteral("r1000"));
    // The second table starts with a copy of the first row and then holds r1001 to r1500, which
    // makes 1 + 500 rows.
    QCOMPARE(second.size(), 501);
    QCOMPARE(second.first(), QStringLiteral("r1"));
    QCOMPARE(second.at(1), QStringLiteral("r1001"));
    QCOMPARE(second.last(), QStringLiteral("r1500"));
    QCOMPARE(documentProblem(file), QString());

    // Formulas do not survive the split; a table that needs no split keeps them.
    const QString formulas = QStringLiteral("<table>") +
                             QStringLiteral("<tr><td>1</td><td data-formula=\"=A1+1\">2</td></tr>").repeated(1001) +
                             QStringLiteral("</table>");
    // 1,001 rows are one too many, so the file import makes two tables. Row 1001 then stands at
    // row 2 of the second one, where a reference by row number would mean another cell.
    const BlockList split = documentImport(formulas);
    QCOMPARE(split.size(), std::size_t(2));
    QVERIFY(!anyFormula(split[0].node.toObject()));
    QVERIFY(!anyFormula(split[1].node.toObject()));
    // The same HTML pasted is cut at 1,000 rows and not split, so the rows keep their numbers and
    // the formulas stay.
    const BlockList whole = velm::html::importFragment(formulas, countingOptions());
    QCOMPARE(whole.size(), std::size_t(1));
    QVERIFY(anyFormula(whole[0].node.toObject()));
}

void TestHtmlTables::formulaAttributes_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("expected");
    QTest::newRow("data-formula") << "<td data-formula=\"=SUM(A1:A2)\">3</td>" << "table{=SUM(A1:A2) 3}";
    // A refused formula costs the cell its formula and nothing else: the shown 3 stays as text.
    QTest::newRow("data-formula refused") << "<td data-formula=\"=SUM(\">3</td>" << "table{3}";
    QTest::newRow("data-formula not formula text") << "<td data-formula=\"SUM(A1)\">3</td>" << "table{3}";
    // Read as a sheet formula, the second attribute would mean B1, so the expected =A1*2 shows
    // which of the two was used.
    QTest::newRow("both attributes take the first")
        << "<td data-formula=\"=A1*2\" data-sheets-formula=\"=R[0]C[1]\">3</td>" << "table{=A1*2 3}";
    // A data-formula that is present but refused is final: the import does not fall back to the
    // sheet formula.
    QTest::newRow("both attributes, first refused")
        << "<td data-formula=\"=(\" data-sheets-formula=\"=R[0]C[1]\">3</td>" << "table{3}";
    // Left of the sheet the reference is an error the evaluator reports, not a lost formula.
    QTest::newRow("sheet formula off the sheet") << "<td data-sheets-formula=\"=RC[-1]*2\">4</td>"
                                                 << "table{=#REF!*2 4}";
    // Absolute R1C1 references are not taken over: the cell keeps its shown value.
    QTest::newRow("absolute sheet formula keeps the text") << "<td data-sheets-formula=\"=R1C1*2\">4</td>"
                                                           << "table{4}";
}

void TestHtmlTables::formulaAttributes()
{
    QFETCH(QString, cell);
    QFETCH(QString, expected);
    // The cell is alone in its table and so stands at A1; that is why RC[-1] in the data points
    // off the sheet.
    QCOMPARE(importedFragment(QStringLiteral("<table><tr>") + cell + QStringLiteral("</tr></table>")), expected);
}

void TestHtmlTables::sheetFormulaGridPosition()
{
    // Row 0: a cell spanning two rows, then B1. Row 1: its first cell stands in column 1, so its
    // sheet formula is converted for column 1, not for its place in the row.
    velm::html::TableBuilder table;
    velm::html::TableCell spanning;
    spanning.rowspan = 2;
    velm::html::TableCell plain;
    table.rows.append(velm::html::TableRow{{spanning, plain}, {}});
    table.rows.append(velm::html::TableRow{{plain, plain}, {}});
    // An entry is a row, the index of the cell within that row, and the text. The column in the
    // grid is left for resolveSheetFormulas to work out from the spans.
    table.sheetFormulas.append({1, 0, QStringLiteral("=RC[-1]*2")});
    table.sheetFormulas.append({1, 1, QStringLiteral("=R[-1]C")});
    // Row 5 does not exist in this table of two rows. The entry must be passed over without a
    // call, as the list of expected calls shows.
    table.sheetFormulas.append({5, 0, QStringLiteral("=R[0]C")});
    QList<std::tuple<QString, int, int>> calls;
    // The converter records each call and answers with fixed text, so the test covers the position
    // passed in and the handling of the answer, not the conversion itself.
    velm::html::resolveSheetFormulas(table, [&](const QString &text, int row, int column) -> std::optional<QString> {
        calls.append({text, row, column});
        if (text == QLatin1String("=R[-1]C"))
            return QStringLiteral("=C1+"); // converted, but not a formula the engine compiles
        return QStringLiteral("=A2*2");
    });
    // Text, row and grid column, counted from 0. In row 1 the spanning cell takes column 0, so
    // cells 0 and 1 stand in columns 1 and 2.
    const QList<std::tuple<QString, int, int>> expected{{QStringLiteral("=RC[-1]*2"), 1, 1},
                                                        {QStringLiteral("=R[-1]C"), 1, 2}};
    QCOMPARE(calls, expected);
    QCOMPARE(table.rows[1].cells[0].formula, std::optional<QString>(QStringLiteral("=A2*2")));
    // The answer =C1+ does not compile, so the cell is left with no formula rather than a broken
    // one.
    QCOMPARE(table.rows[1].cells[1].formula, std::nullopt);
}

void TestHtmlTables::sheetFormulaBudget()
{
    // Cells covering more than 4,000,000 grid places: no formula is converted.
    velm::html::TableBuilder table;
    velm::html::TableCell huge;
    huge.colspan = 1000;
    huge.rowspan = 1000;
    velm::html::TableRow row;
    row.cells = {huge};
    // spansOnly adds spans that take grid places without an entry in cells. One row then covers 5
    // x 1,000 x 1,000 = 5,000,000 places, so the first row alone is past the budget.
    row.spansOnly = {{1000, 1000}, {1000, 1000}, {1000, 1000}, {1000, 1000}};
    for (int i = 0; i < 1000; ++i)
        table.rows.append(row);
    // Row 0, cell 0 exists and the converter would answer =1, so it is the budget that keeps
    // called false.
    table.sheetFormulas.append({0, 0, QStringLiteral("=1")});
    bool called = false;
    velm::html::resolveSheetFormulas(table, [&](const QString &, int, int) -> std::optional<QString> {
        called = true;
        return QStringLiteral("=1");
    });
    QVERIFY(!called);
    QCOMPARE(table.rows[0].cells[0].formula, std::nullopt);
}

void TestHtmlTables::cellsPastTheLimitsChangeNothing()
{
    // Rows past the 1,000th and cells past the 100th column make no difference to the node.
    QString wide = QStringLiteral("<table>");
    QString cut = QStringLiteral("<table>");
    for (int r = 0; r < 1200; ++r) {
        // The first row fills all 100 columns and the others two, so the added cells are tried
        // both in a full row and in a nearly empty one.
        const QString row = numberedRow(r == 0 ? 100 : 2);
        // chopped(5) takes off the closing row tag so that more cells can follow. In a short row
        // the cell 99 wide would end at column 101, so it is dropped, and the list cell after it
        // goes as well although it would fit.
        wide += row.chopped(5) + QStringLiteral("<td colspan=\"99\">past</td><td><ul><li>x</li></ul></td></tr>");
        if (r < 1000)
            cut += row;
    }
    wide += QStringLiteral("</table>after");
    cut += QStringLiteral("</table>after");
    const BlockList a = velm::html::importFragment(wide, countingOptions());
    const BlockList b = velm::html::importFragment(cut, countingOptions());
    // The table and the paragraph behind it: text that follows the dropped rows must still arrive.
    QCOMPARE(a.size(), std::size_t(2));
    QCOMPARE(a, b);
}

void TestHtmlTables::libreOfficeSheets_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("cells");
    // The expected cells are written in the form of cellReading without header marks.
    for (const CalcSheet &sheet : calcSheets)
        QTest::newRow(sheet.name) << QString::fromUtf8(sheet.html) << QString::fromUtf8(sheet.cells);
}

void TestHtmlTables::libreOfficeSheets()
{
    QFETCH(QString, html);
    QFETCH(QString, cells);
    const BlockList blocks = velm::html::importFragment(html, countingOptions());
    QCOMPARE(documentProblem(blocks), QString());
    QStringList tables;
    for (const velm::blocks::Block &block : blocks)
        if (block.objectType() == QLatin1String("table"))
            tables.append(cellReading(block.node.toObject()));
    // A list of one reading demands exactly one table, while blocks of other kinds are let
    // through.
    QCOMPARE(tables, QStringList{cells});
}

void TestHtmlTables::savedPagesAgainstHtml5lib()
{
    QJsonArray pages;
    for (const char *page : savedTablePages)
        pages.append(QString::fromUtf8(page));
    // Both pages go through one run; the script answers with a list of table readings for each
    // page, in the same order.
    const velm::testing::PythonRun run =
        velm::testing::runPython(QString::fromUtf8(html5libTables), {}, QJsonDocument(pages).toJson());
    QVERIFY2(run.ok, qPrintable(run.error));
    const QJsonArray expected = QJsonDocument::fromJson(run.output).array();
    QCOMPARE(expected.size(), pages.size());
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const BlockList blocks = documentImport(pages.at(i).toString());
        QCOMPARE(documentProblem(blocks), QString());
        QStringList ours;
        // Headings and text around the tables are passed over, since the script reports tables
        // alone. Header marks are switched on because the script marks th cells too.
        for (const velm::blocks::Block &block : blocks)
            if (block.objectType() == QLatin1String("table"))
                ours.append(cellReading(block.node.toObject(), true));
        QStringList theirs;
        for (const QJsonValue &reading : expected.at(i).toArray())
            theirs.append(reading.toString());
        // Comparing the lists also checks the number and order of the tables: the first page has
        // one, the second two.
        QCOMPARE(ours, theirs);
    }
}

// The paste as a whole, tables and all, equals the one whose tables are written out as JSON and
// read back whole: the cases of the table rules and random tables of every kind of content.
void TestHtmlTables::pasteEqualsThePlainRoad_data()
{
    QTest::addColumn<QString>("html");
    QTest::newRow("td without tr") << "<table><td>a</td><td>b</td><tr><td>c</td></tr></table>";
    QTest::newRow("empty table") << "before<table></table>after";
    QTest::newRow("caption") << "<table><caption align=\"right\">Costs <b>2024</b></caption><tr><td>a</td></tr></table>";
    QTest::newRow("colspans") << "<table><tr><td colspan=\"2 \">a</td><td colspan=\"x\">b</td><td colspan=\"0\">c</td>"
                                 "<td colspan=\"+3\">d</td></tr><tr><td colspan=\"5000\">e</td></tr></table>";
    QTest::newRow("60 and 50 columns")
        << "<table><tr><td colspan=\"60\">a</td><td colspan=\"50\">b</td><td>c</td></tr></table>";
    QTest::newRow("first cell of 101") << "<table><tr><td colspan=\"101\">a</td></tr><tr><td>b</td></tr></table>";
    QTest::newRow("only rows of 101") << "<table><tr><td colspan=\"101\">a</td></tr></table>";
    // Each formula adds its own row number, so a row that slipped to another place would show.
    // 1,500 rows run past the limit, so both ways must also cut at the same row.
    QString long_ = QStringLiteral("<table>");
    for (int r = 1; r <= 1500; ++r)
        long_ += QStringLiteral("<tr><td>r%1</td><td data-formula=\"=A1+%1\">x</td></tr>").arg(r);
    QTest::newRow("1,500 rows") << long_ + QStringLiteral("</table>");
    QTest::newRow("both formula attributes")
        << "<table><tr><td data-formula=\"=A1*2\" data-sheets-formula=\"=RC[-1]\">1</td>"
           "<td data-formula=\"=(\" data-sheets-formula=\"=RC[-1]\">2</td></tr></table>";
    // The row span pushes the lower cell to the second column, so =R[-1]C means B1, not A1, and
    // both ways must find that.
    QTest::newRow("sheet formula after a row span")
        << "<table><tr><td rowspan=\"2\">a</td><td>b</td></tr><tr><td data-sheets-formula=\"=R[-1]C\">c</td></tr></table>";
    QTest::newRow("heading, list, quote and image in cells")
        << "<table><tr><td><h1>T</h1></td><td><ul><li>x</li></ul></td><td><blockquote>q</blockquote></td>"
           "<td>a<img src=\"x.png\">b</td></tr></table>";
    QTest::newRow("inner tables")
        << "<table><table><tr><td>s</td></tr></table><tr><td>a<table><tr><td>b</td><td>c</td></tr></table>d</td></tr></table>";
    QTest::newRow("alignment") << "<table><tr><td align=\"right\">a</td><td style=\"text-align:center\">b</td>"
                                  "<td align=\"left\">c</td><td><p>d</p><p align=\"justify\">e</p></td></tr></table>";
    // The seed is part of the row's name, so a failing table can be generated again by itself.
    for (quint32 seed = 1; seed <= 40; ++seed)
        QTest::addRow("random %u", seed) << randomTableHtml(seed);
    QString tables;
    // The closing tag is for tables that randomTableHtml leaves open; without it the next one
    // could land inside a cell of the one before. After a table already closed it is a stray tag,
    // which both ways must treat alike.
    for (quint32 seed = 41; seed <= 60; ++seed)
        tables += QStringLiteral("<p>between</p>") + randomTableHtml(seed) + QStringLiteral("</table>");
    QTest::newRow("random tables one after another") << tables;
}

void TestHtmlTables::pasteEqualsThePlainRoad()
{
    QFETCH(QString, html);
    // Each import gets its own countingOptions(), so the ids start alike on both sides.
    const BlockList plain = velm::html::importFragmentWithPlainTables(html, countingOptions());
    const BlockList quick = velm::html::importFragment(html, countingOptions());
    // The description comes first because it is easier to read on failure; the JSON after it
    // compares the whole document, ids included.
    QCOMPARE(describeBlocks(quick), describeBlocks(plain));
    QCOMPARE(documentJson(quick), documentJson(plain));
    // Two results that both lost their tables would be equal too, so a table must be among the
    // blocks unless the HTML has no td cell.
    QVERIFY(std::any_of(plain.cbegin(), plain.cend(), [](const velm::blocks::Block &block) {
        return block.objectType() == QLatin1String("table");
    }) || !html.contains(QLatin1String("<td")));
}

VELM_TEST_GUILESS_MAIN(TestHtmlTables)
// The table put together from checked parts equals the one written as JSON and read back whole.
void TestHtmlTables::treeEqualsTheReadersTree_data()
{
    QTest::addColumn<QList<TableRow>>("rows");
    // The data holds no expected tree. With no rows the question is whether both ways agree on
    // giving a node or none.
    QTest::newRow("no rows") << QList<TableRow>{};
    QTest::newRow("one cell") << QList<TableRow>{TableRow{{textCell(QStringLiteral("a"))}, {}}};
    // 1,005 rows, five past the limit, each starting with its own number so that a different cut
    // would show in the JSON.
    QList<TableRow> long_;
    for (int r = 0; r < 1005; ++r)
        long_.append(TableRow{{textCell(QString::number(r)), textCell(QStringLiteral("x"))}, {}});
    QTest::newRow("rows past the limit") << long_;
    // The first row has an entry in spansOnly but no cells, so it takes grid places without having
    // anything to write.
    QList<TableRow> emptyRows{TableRow{{}, {{2, 1}}}, TableRow{{textCell(QStringLiteral("b"))}, {}}};
    QTest::newRow("a row of spans only") << emptyRows;
    // At 101 columns the single cell does not fit, which leaves the table's one row with nothing
    // in it.
    TableCell wide = textCell(QStringLiteral("w"));
    wide.colspan = 101;
    QTest::newRow("first cell past the columns") << QList<TableRow>{TableRow{{wide}, {}}};
    TableCell broken = textCell(QStringLiteral("b"));
    broken.formula = QStringLiteral("=(");
    QTest::newRow("a formula that does not compile")
        << QList<TableRow>{TableRow{{textCell(QStringLiteral("a")), broken}, {}}};
    // Twelve rows of usually up to 8 cells, with a row of 100 or more now and then.
    for (quint32 seed = 1; seed <= 8; ++seed)
        QTest::addRow("random %u", seed) << randomRows(seed, 12, 8);
}

void TestHtmlTables::treeEqualsTheReadersTree()
{
    QFETCH(QList<TableRow>, rows);
    // The reference, made by way of JSON. It gets its own counter, as does each table built below,
    // so ids match if both ways ask for them in the same order.
    const std::optional<velm::doc::Node> plain = velm::html::plainTableTree(rows, countingIds());
    // Parts are remembered from table to table: a table made after others, and the same table
    // made again, are still the reader's.
    for (int round = 0; round < 2; ++round) {
        const std::optional<velm::doc::Node> built = velm::html::tableTree(rows, countingIds());
        // A failed QCOMPARE leaves the function, so below this line built holds a node whenever
        // plain does and can be read without another check.
        QCOMPARE(built.has_value(), plain.has_value());
        if (plain) {
            QVERIFY(!plain->content.empty());
            QCOMPARE(QJsonDocument(built->toJson()).toJson(QJsonDocument::Compact),
                     QJsonDocument(plain->toJson()).toJson(QJsonDocument::Compact));
        }
    }
}

#include "tst_htmltables.moc"

} // namespace tst_htmltables
