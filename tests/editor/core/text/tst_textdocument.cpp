/*
 * Builds notes into a QTextDocument and reads them back, holding the result against the canonical
 * JSON of the same parsed note. String helpers put small JSON notes together, a loader takes them
 * through the parser, the block conversion and the builder, and a saver returns canonical JSON or
 * the reason for a refusal. Fixed rows cover known shapes, while a seeded generator makes
 * repeatable random notes for the round trip, the format comparison and the editing runs. The
 * later tests edit a loaded document with cursors and check that a reading which reuses kept
 * records equals a fresh one, so those records have to live across the edits.
 */
#include "editorfixture.h"

#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tst_textdocument {

using velm::blocks::Block;
using velm::blocks::BlockKind;

namespace {

// The content is pasted in unchecked, so a caller can pass several blocks joined by commas and get
// a note with that many top-level blocks.
QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

// Expected values go through this parser too. A test therefore compares what loading and reading
// did to a note, not how its JSON happened to be written.
velm::doc::Node parsed(const QByteArray &json)
{
    return editorfixture::parsedDocument(json);
}

QByteArray canonical(const velm::doc::Node &node)
{
    return editorfixture::canonicalJson(node);
}

// Light palette at size 15. The pixel sizes and margins expected by tests further down hold for
// this size, and documents whose formats are compared must be built with the same style.
velm::editor::Style style()
{
    return velm::editor::editorFont(editorfixture::lightPalette(), 15);
}

// Replaces whatever the document held. The JSON takes the same three steps here as a note does in
// the random tests: parse, turn into a flat list of blocks, build.
void load(QTextDocument &document, const QByteArray &json)
{
    velm::editor::buildTextDocument(&document, velm::blocks::fromDocument(parsed(json)), style());
}

// A refusal comes back as text instead of an empty optional, so a comparison with the expected
// JSON fails and prints the reason, and nothing dereferences a missing node.
QByteArray saved(const QTextDocument &document)
{
    QString error;
    const std::optional<velm::doc::Node> node = velm::editor::textDocumentNode(document, &error);
    if (!node)
        return "refused: " + error.toUtf8();
    return canonical(*node);
}

// Looks at the direct children of the root frame and skips frames that aren't tables. The result
// is null when there is no table, and for a table loaded in bands it is the first band.
QTextTable *firstTable(QTextDocument &document)
{
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    }
    return nullptr;
}

// Selects from the first to the last cursor position of the cell. If the cell held several
// paragraphs, Qt would put U+2029 between them in the returned text.
QString cellText(QTextTable *table, int row, int column)
{
    const QTextTableCell cell = table->cellAt(row, column);
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// Text goes between the quotes as it is: the C++ literal "a\\nb" hands the JSON reader an escape,
// "a\nb" the raw character. Empty marks leave the member out, while "[]" writes an empty array,
// and some rows below rely on that difference.
QByteArray paragraph(const QByteArray &text, const QByteArray &marks = {})
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + '"' +
           (marks.isEmpty() ? QByteArray() : ",\"marks\":" + marks) + "}]}";
}

// The content is one paragraph with one text node. Attributes are a ready JSON object such as
// {"rowspan":2}, and the type is either the default or "tableHeader". Cells with other content are
// written out by hand where they are needed.
QByteArray cell(const QByteArray &text, const QByteArray &attrs = {}, const char *type = "tableCell")
{
    return QByteArray(R"({"type":")") + type + '"' +
           (attrs.isEmpty() ? QByteArray() : ",\"attrs\":" + attrs) + ",\"content\":[" + paragraph(text) +
           "]}";
}

// Each item but the first gets a comma before it, so an empty list gives an empty content array.
// The rows of a table are joined the same way below.
QByteArray row(const QList<QByteArray> &cells)
{
    QByteArray out = R"({"type":"tableRow","content":[)";
    for (qsizetype i = 0; i < cells.size(); ++i)
        out += (i ? "," : "") + cells.at(i);
    return out + "]}";
}

QByteArray tableOf(const QList<QByteArray> &rows)
{
    QByteArray out = R"({"type":"table","content":[)";
    for (qsizetype i = 0; i < rows.size(); ++i)
        out += (i ? "," : "") + rows.at(i);
    return out + "]}";
}

// Random valid documents: every block kind, container nesting, marks, atoms and tables.
class Generator {
public:
    // The seed fixes the whole sequence of draws, so a failing seed makes the same note again.
    // Adding, removing or reordering a draw anywhere in the class changes the notes that existing
    // seeds give.
    explicit Generator(quint32 seed) : random(seed) {}

    // Starts at depth 2 with one to six blocks, so a generated note has content at its top level.
    QJsonObject document() { return {{"type", "doc"}, {"content", blocks(2, 1 + pick(6), false)}}; }

private:
    QRandomGenerator random;

    // The result runs from 0 to n - 1: 1 + pick(3) gives 1 to 3, and pick(2) is a coin toss.
    int pick(int n) { return int(random.bounded(n)); }

    // The mask keeps the low 48 bits, which are twelve hexadecimal digits, and the field is filled
    // with zeros on the left: a draw of 0x1a ends the id in 00000000001a. The fixed front part
    // keeps the shape of a UUID.
    QString id()
    {
        return QStringLiteral("0190a1b2-c3d4-7e5f-8a9b-%1")
            .arg(random.generate64() & 0xffffffffffffULL, 12, 16, QLatin1Char('0'));
    }

    QString word()
    {
        // Words that tend to get lost or altered on the way: text outside ASCII, a character made
        // of a surrogate pair, a tab, outer spaces, a no-break space, and the characters that HTML
        // and JSON escape. None holds a line break, so breaks in generated paragraphs come from
        // hardBreak nodes alone.
        static const QStringList words = {"alpha",      "beta",         "γάμμα",     "δ",
                                          "emoji 🙂", "tab\there",    "x",         "  spaced  ",
                                          "a\u00a0b",   "<b>&amp;</b>", "\\slash\\", "\"quoted\""};
        return words.at(pick(words.size()));
    }

    // Gives no mark, one or two with different types. Roughly one run in twelve is code and
    // returns at once, before other marks are drawn.
    QJsonArray marks()
    {
        QJsonArray out;
        static const char *plain[] = {"bold", "italic", "underline", "strike", "subscript", "superscript"};
        // Code goes with no other mark.
        if (pick(12) == 0)
            return QJsonArray{QJsonObject{{"type", "code"}}};
        const int count = pick(3);
        QStringList used;
        for (int i = 0; i < count; ++i) {
            // Draws 0 to 5 take a mark without attributes from the list, and 6 to 9 the four marks
            // that carry a value. The limit of 6 must stay the length of that list.
            const int which = pick(10);
            QJsonObject mark;
            if (which < 6) {
                mark = {{"type", plain[which]}};
            } else if (which == 6) {
                mark = {{"type", "link"},
                        {"attrs", QJsonObject{{"href", "https://example.com/" + QString::number(pick(9))}}}};
            } else if (which == 7) {
                mark = {{"type", "textColor"},
                        {"attrs", QJsonObject{{"color", pick(2) ? "#C00000" : "#00AA00"}}}};
            } else if (which == 8) {
                mark = {{"type", "highlight"}, {"attrs", QJsonObject{{"color", "#FFF200"}}}};
            } else {
                mark = {{"type", "fontSize"}, {"attrs", QJsonObject{{"size", 8 + pick(20)}}}};
            }
            const QString type = mark.value("type").toString();
            // A mark of a type already there is dropped, and so is the second of subscript and
            // superscript. The turn is used up all the same: draws of 4 and then 5 leave subscript
            // alone, so the result can be shorter than the count.
            if (used.contains(type) || (type == "subscript" && used.contains("superscript")) ||
                (type == "superscript" && used.contains("subscript")))
                continue;
            used.append(mark.value("type").toString());
            out.append(mark);
        }
        return out;
    }

    // Zero to four items. Two neighbouring text nodes may carry equal marks, and breaks may stand
    // first, last or side by side, so those joins are part of what the round trip tests.
    QJsonArray inlines()
    {
        QJsonArray out;
        const int count = pick(5);
        for (int i = 0; i < count; ++i) {
            if (pick(6) == 0) {
                out.append(QJsonObject{{"type", "hardBreak"}});
                continue;
            }
            QJsonObject text{{"type", "text"}, {"text", word()}};
            const QJsonArray m = marks();
            // The member is left out when no mark was drawn, so text without marks has one
            // spelling in the generated notes.
            if (!m.isEmpty())
                text.insert("marks", m);
            out.append(text);
        }
        return out;
    }

    // A quarter of the paragraphs get attributes, and a quarter of these name the alignment as
    // null, so an alignment spelled out as absent is covered beside one that is missing. Without
    // inline items the content member is left out.
    QJsonObject paragraphNode()
    {
        QJsonObject node{{"type", "paragraph"}};
        static const QJsonValue aligns[] = {QJsonValue::Null, "center", "right", "justify"};
        if (pick(4) == 0)
            node.insert("attrs", QJsonObject{{"textAlign", aligns[pick(4)]}});
        const QJsonArray content = inlines();
        if (!content.isEmpty())
            node.insert("content", content);
        return node;
    }

    // The language is "cpp" or null, and a third of the blocks have no content. The text has an
    // indented line and ends in a line feed, so both indentation and a last empty line have to
    // survive the round trip.
    QJsonObject codeNode()
    {
        QJsonObject node{{"type", "codeBlock"},
                         {"attrs", QJsonObject{{"language", pick(2) ? QJsonValue("cpp") : QJsonValue()}}}};
        if (pick(3))
            node.insert("content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "line 1\n  line 2\n"}}});
        return node;
    }

    // Depth limits how far lists nest. It falls by one for each inner list and none is added at 0,
    // so a list started at depth 2 reaches three lists deep and one in a cell, started at 1,
    // reaches two.
    QJsonObject listNode(int depth, bool inCell)
    {
        const int kind = pick(3);
        static const char *types[] = {"bulletList", "orderedList", "taskList"};
        QJsonObject list{{"type", types[kind]}};
        if (kind == 1 && pick(2))
            list.insert("attrs", QJsonObject{{"start", 1 + pick(20)}});
        QJsonArray items;
        const int count = 1 + pick(3);
        for (int i = 0; i < count; ++i) {
            QJsonObject item{{"type", kind == 2 ? "taskItem" : "listItem"}};
            if (kind == 2)
                item.insert("attrs", QJsonObject{{"checked", bool(pick(2))}});
            // An item begins with a paragraph. A second paragraph, an inner list or an atom after
            // it must stay with the same item when the note is read back, not start a new one.
            QJsonArray body{paragraphNode()};
            if (pick(3) == 0)
                body.append(paragraphNode());
            if (depth > 0 && pick(3) == 0)
                body.append(listNode(depth - 1, inCell));
            // Lists inside cells get no atoms, because reading a cell reduces such content to
            // text, as cellContentReduced shows for an image, and the note would then not come
            // back equal.
            if (!inCell && depth > 0 && pick(5) == 0)
                body.append(atomNode());
            item.insert("content", body);
            items.append(item);
        }
        list.insert("content", items);
        return list;
    }

    // Seven shapes with equal chances, the last one under default. They differ in what must
    // survive: no attributes, ids, flags, a number, words with awkward characters, or nested
    // content as in the diagram.
    QJsonObject atomNode()
    {
        switch (pick(7)) {
        case 0:
            return {{"type", "horizontalRule"}};
        case 1:
            return {{"type", "tableOfContents"}};
        case 2:
            return {{"type", "task"}, {"attrs", QJsonObject{{"taskId", id()}, {"blockId", id()}}}};
        case 3:
            return {{"type", "calendarEvent"},
                    {"attrs", QJsonObject{{"linkId", id()}, {"collapsed", bool(pick(2))}}}};
        case 4:
            return {{"type", "attachment"},
                    {"attrs", QJsonObject{{"resourceId", id()}, {"filename", word()}}}};
        case 5:
            return {{"type", "image"},
                    {"attrs",
                     QJsonObject{{"resourceId", id()}, {"alt", word()}, {"displayWidth", 100 + pick(300)}}}};
        default:
            return {
                {"type", "processDiagram"},
                {"content", QJsonArray{QJsonObject{
                                {"type", "processStep"},
                                {"attrs", QJsonObject{{"id", "s1"}}},
                                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", word()}}}}}}}};
        }
    }

    // One to three rows over at most three columns. No generated cell spans, so the grid is as
    // wide as its longest row; spans are left to the fixed rows and to the tests on row and column
    // spans.
    QJsonObject tableNode()
    {
        QJsonArray rows;
        const int rowCount = 1 + pick(3);
        const int columns = 1 + pick(3);
        for (int r = 0; r < rowCount; ++r) {
            QJsonArray cells;
            // The count is drawn anew for each row, so rows can differ in length. With row lengths
            // of 3 and 1, the second row needs two padding cells in the grid, and these must not
            // show up in the saved note.
            const int count = 1 + pick(columns);
            for (int c = 0; c < count; ++c) {
                QJsonObject attrs;
                if (pick(4) == 0)
                    attrs.insert("formula", "=A1+" + QString::number(c));
                // Widths go on cells of the first row alone and are drawn for each of them, so a
                // table may have widths for some columns and none for others.
                if (r == 0 && pick(3) == 0)
                    attrs.insert("colwidth", QJsonArray{80 + pick(100)});
                // Three quarters of the cells hold a paragraph, the rest a list or code in equal
                // parts. Headings, quotes and atoms are left out because a cell doesn't keep them,
                // so they couldn't come back equal.
                QJsonArray content{pick(4) ? paragraphNode() : (pick(2) ? listNode(1, true) : codeNode())};
                // The header type is drawn for each cell of the first row, so headers and ordinary
                // cells mix there. Later rows have ordinary cells.
                QJsonObject cellNode{{"type", r == 0 && pick(2) ? "tableHeader" : "tableCell"},
                                     {"content", content}};
                if (!attrs.isEmpty())
                    cellNode.insert("attrs", attrs);
                cells.append(cellNode);
            }
            rows.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
        }
        return {{"type", "table"}, {"content", rows}};
    }

    // Containers call this again with one depth less, and at depth 0 the choices that recurse are
    // no longer drawn. That is what ends the recursion.
    QJsonArray blocks(int depth, int count, bool)
    {
        QJsonArray out;
        for (int i = 0; i < count; ++i) {
            // At depth 0 the draw stops at 5: paragraph, heading, code, atom or table. Lists,
            // containers and figures take the numbers from 6 up and so need depth. Paragraphs hold
            // two numbers and come up twice as often as the others.
            const int which = pick(depth > 0 ? 11 : 6);
            switch (which) {
            case 0:
            case 1:
                out.append(paragraphNode());
                break;
            case 2: {
                QJsonObject heading{
                    {"type", "heading"},
                    {"attrs",
                     QJsonObject{{"level", 1 + pick(4)}, {"anchorId", id()}, {"collapsed", bool(pick(2))}}}};
                const QJsonArray content = inlines();
                if (!content.isEmpty())
                    heading.insert("content", content);
                out.append(heading);
                break;
            }
            case 3:
                out.append(codeNode());
                break;
            case 4:
                out.append(atomNode());
                break;
            case 5:
                out.append(tableNode());
                break;
            case 6:
                out.append(listNode(depth, false));
                break;
            case 7:
                // Quotes, callouts and toggles get one or two blocks, so none is empty. Their
                // content may again be a table or, while depth lasts, another container.
                out.append(
                    QJsonObject{{"type", "blockquote"}, {"content", blocks(depth - 1, 1 + pick(2), false)}});
                break;
            case 8: {
                static const char *tones[] = {"info", "note", "success", "warning", "danger"};
                out.append(QJsonObject{{"type", "callout"},
                                       {"attrs", QJsonObject{{"tone", tones[pick(5)]}}},
                                       {"content", blocks(depth - 1, 1 + pick(2), false)}});
                break;
            }
            case 9:
                out.append(QJsonObject{{"type", "toggle"},
                                       {"attrs", QJsonObject{{"open", bool(pick(2))}}},
                                       {"content", blocks(depth - 1, 1 + pick(2), false)}});
                break;
            default:
                // An image with its caption. Unlike in a paragraph, the caption's content member
                // is there even when it has no items, so an empty array gets parsed as well.
                out.append(QJsonObject{
                    {"type", "figure"},
                    {"content",
                     QJsonArray{QJsonObject{{"type", "image"}, {"attrs", QJsonObject{{"resourceId", id()}}}},
                                QJsonObject{{"type", "figureCaption"}, {"content", inlines()}}}}});
                break;
            }
        }
        return out;
    }
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data isn't a
// test itself: it fills the rows for the slot of the same name, which then runs once per row and
// fetches the columns by their names.
class TextDocumentTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void randomDocumentsRoundTrip();
    void jsonKeyKeepsFormatsApart();
    void emptyListGivesRecordedParagraph();
    void paragraphsAroundTables();
    void cellPlacesAsTheirRowsAndColumns();
    void lineBreaksInRuns();
    void nodeBlockShowsOnlyItsAtom();
    void shortRowsArePadded();
    void rowSpanPastTheEnd();
    void spansBounded_data();
    void spansBounded();
    void columnWidths_data();
    void columnWidths();
    void formulaMargin();
    void headerCellsBoldOnFill();
    void cellContentReduced();
    void cellBlocksAsTheReaderReads_data();
    void cellBlocksAsTheReaderReads();
    void tableFromTreeAsFromJson_data();
    void tableFromTreeAsFromJson();
    void loadingLeavesNoUndo();
    void readingFragments();
    void typedTextInAtomNotSaved();
    void formulaKeptWhileTextMatches();
    void typedIntoCoveredCell();
    void allCoveredTable();
    void changedRowSpanKept();
    void refusedDocumentReportsWhy();
    void applyBlockFormatKeepsOnlyMarks();
    void restyleIsNoEdit();
    void markerBox();
    void blockRecordsFollowEveryEdit();
    void bandRecordsFollowEveryTableEdit();
    void bandRecordsKeptThroughASaveBetweenSteps();
};

void TextDocumentTest::roundTrip_data()
{
    QTest::addColumn<QByteArray>("document");
    // A paragraph without a content member, the smallest block a note can hold.
    QTest::newRow("empty paragraph") << doc(R"({"type":"paragraph"})");
    // The second paragraph is aligned but empty, so its alignment has to be kept by the paragraph
    // itself and not by its text.
    QTest::newRow("aligned paragraphs")
        << doc(R"({"type":"paragraph","attrs":{"textAlign":"justify"},"content":[{"type":"text","text":"j"}]},
        {"type":"paragraph","attrs":{"textAlign":"right"}})");
    // One heading with text that is collapsed, and one without text that is aligned, so level,
    // anchor and flags must be kept where no character could carry them.
    QTest::newRow("headings") << doc(
        R"({"type":"heading","attrs":{"level":1,"anchorId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a01","collapsed":true},"content":[{"type":"text","text":"H"}]},
        {"type":"heading","attrs":{"level":4,"anchorId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a02","textAlign":"center"}})");
    // Tab and final line feed belong to the code and must come back. The second block has neither
    // a language nor any text.
    QTest::newRow("code blocks") << doc(
        R"({"type":"codeBlock","attrs":{"language":"python"},"content":[{"type":"text","text":"a\n\tb\n"}]},
        {"type":"codeBlock"})");
    // Each mark sits on a one-letter run of its own. A mark that spread to its neighbour, or two
    // runs joined by mistake, would change the result. The fontFamily mark is tested here because
    // the generator doesn't make it.
    QTest::newRow("every mark") << doc(R"({"type":"paragraph","content":[
        {"type":"text","text":"b","marks":[{"type":"bold"}]},{"type":"text","text":"i","marks":[{"type":"italic"}]},
        {"type":"text","text":"u","marks":[{"type":"underline"}]},{"type":"text","text":"s","marks":[{"type":"strike"}]},
        {"type":"text","text":"c","marks":[{"type":"code"}]},{"type":"text","text":"l","marks":[{"type":"link","attrs":{"href":"https://a.b/"}}]},
        {"type":"text","text":"t","marks":[{"type":"textColor","attrs":{"color":"#123456"}}]},
        {"type":"text","text":"h","marks":[{"type":"highlight","attrs":{"color":"#FFF200"}}]},
        {"type":"text","text":"f","marks":[{"type":"fontFamily","attrs":{"family":"handwritten"}}]},
        {"type":"text","text":"z","marks":[{"type":"fontSize","attrs":{"size":30}}]},
        {"type":"text","text":"p","marks":[{"type":"superscript"}]},{"type":"text","text":"d","marks":[{"type":"subscript"}]},
        {"type":"hardBreak"},{"type":"text","text":"end"}]})");
    // U+FFFC is also the character an atom shows as in the document, so this row tests that the
    // character in ordinary text isn't taken for an atom.
    QTest::newRow("object character in text")
        << doc(R"({"type":"paragraph","content":[{"type":"text","text":"a\uFFFCb"}]})");
    // The first item holds two paragraphs, an inner task list and one more paragraph. "more" and
    // "after inner" continue that item, so reading back must give an ordered list of two items,
    // not four. The attributes start and type belong to the list and must come back with it.
    QTest::newRow("lists nested with continuation") << doc(
        R"({"type":"orderedList","attrs":{"start":4,"type":"a"},"content":[{"type":"listItem","content":[
        {"type":"paragraph","content":[{"type":"text","text":"one"}]},{"type":"paragraph","content":[{"type":"text","text":"more"}]},
        {"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph"}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"after inner"}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"two"}]}]}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"}]}]})");
    // A quote around a callout around a toggle around a list, closed by a rule as the second child
    // of a list item. The callout that follows has no tone, so a missing attribute is tested along
    // with one that is given.
    QTest::newRow("containers nested")
        << doc(R"({"type":"blockquote","content":[{"type":"callout","attrs":{"tone":"danger"},"content":[
        {"type":"toggle","attrs":{"open":false},"content":[{"type":"paragraph","content":[{"type":"text","text":"deep"}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph"},{"type":"horizontalRule"}]}]}]}]}]},
        {"type":"callout","content":[{"type":"paragraph"}]})");
    // The atoms one after another, with more attributes than the generator gives them. The
    // figure's caption holds marked text and the diagram's step its own text, and neither may be
    // lost or end up in the paragraph text.
    QTest::newRow("atoms") << doc(R"({"type":"horizontalRule"},{"type":"tableOfContents"},
        {"type":"task","attrs":{"taskId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a05","blockId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a06"}},
        {"type":"calendarEvent","attrs":{"linkId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a07"}},
        {"type":"attachment","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a08","filename":"a.pdf"}},
        {"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09","alt":"x","displayWidth":120,"alignment":"right","wrap":"right","signature":true}},
        {"type":"figure","content":[{"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09"}},
          {"type":"figureCaption","content":[{"type":"text","text":"cap","marks":[{"type":"italic"}]}]}]},
        {"type":"processDiagram","attrs":{"direction":"down"},"content":[{"type":"processStep","attrs":{"id":"a","shape":"diamond","filled":true},"content":[{"type":"text","text":"S"}]}]})");
    // Two tables touch with no block between them, one opens the note and one ends it. Qt needs
    // paragraphs in these places, and they must not be saved as blocks. The last table also has a
    // header over two columns with a width for each.
    QTest::newRow("table first, last and twice")
        << doc(tableOf({row({cell("a"), cell("b")})}) + "," + tableOf({row({cell("c")})}) + "," +
               paragraph("mid") + "," +
               tableOf({row({cell("d", R"({"colspan":2,"colwidth":[40,60]})", "tableHeader")}),
                        row({cell("e"), cell("f", R"({"formula":"=1"})")})}));
    // The first cell reaches down into the second row, so that row's node holds just "c". Writing
    // the covered place as a cell would add one on saving.
    QTest::newRow("table spans") << doc(tableOf(
        {row({cell("a", R"({"rowspan":2})"), cell("b")}), row({cell("c")}), row({cell("d"), cell("e")})}));
    // The table belongs to a list item, so it has to keep its place in the list although it is a
    // frame of its own in the document.
    QTest::newRow("table in list") << doc(
        R"({"bulletList":0,"type":"bulletList","content":[{"type":"listItem","content":[)" + paragraph("x") +
        "," + tableOf({row({cell("in")})}) + "]}]}");
    // One cell with three kinds of block: a list, code over two lines, and a paragraph with a
    // break and a bold run. Each must keep its bounds inside the cell.
    QTest::newRow("table cell with lists and code")
        << doc(R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"li"}]}]}]},
        {"type":"codeBlock","content":[{"type":"text","text":"x\ny"}]},{"type":"paragraph","content":[{"type":"text","text":"p"},{"type":"hardBreak"},{"type":"text","text":"q","marks":[{"type":"bold"}]}]}]}]}]})");
}

// What loads comes back out equal.
void TextDocumentTest::roundTrip()
{
    // The names given here must match the column names of the data function, and the types must
    // match those it declared.
    QFETCH(QByteArray, document);
    QTextDocument text;
    load(text, document);
    // Both sides are canonical JSON of a parsed note, so the order of members and whatever the
    // parser itself changes can't cause a difference. What is left is what building and reading
    // did.
    QCOMPARE(saved(text), canonical(parsed(document)));
}

// Three hundred seeds, the same on each run. This also shows that each of these seeds makes a note
// the parser accepts, which other tests using smaller ranges build on.
void TextDocumentTest::randomDocumentsRoundTrip()
{
    int checked = 0;
    for (quint32 seed = 1; seed <= 300; ++seed) {
        const QJsonObject json = Generator(seed).document();
        const velm::doc::ParseResult result = velm::doc::parse(json);
        // A failure here means that the generator made a note the parser refuses, not that the
        // editor lost something. The message carries the seed and the compact JSON, so the case
        // can be repeated on its own.
        QVERIFY2(result.document,
                 qPrintable(QString("seed %1: %2 in %3")
                                .arg(seed)
                                .arg(result.error,
                                     QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)))));
        QTextDocument text;
        velm::editor::buildTextDocument(&text, velm::blocks::fromDocument(*result.document), style());
        // Expected is the parsed note, not the generated JSON, since the parser may bring the note
        // into another form before the editor sees it.
        const QByteArray expected = canonical(*result.document);
        QCOMPARE(saved(text), expected);
        ++checked;
    }
    // Fails if the range of seeds is ever changed so that the loop doesn't run, which would
    // otherwise pass without testing anything.
    QVERIFY(checked > 0);
}

// The key that spreads JSON-valued formats over the format collection's hash changes neither
// which formats are equal nor what is read from them: the formats of a loaded note compare as
// they would without it.
void TextDocumentTest::jsonKeyKeepsFormatsApart()
{
    // Generated notes give a mix of formats with levels, nodes and marks. Forty are enough here,
    // because the comparison below looks at each pair of formats within a note.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        const velm::doc::ParseResult result = velm::doc::parse(Generator(seed).document());
        QVERIFY(result.document);
        QTextDocument text;
        velm::editor::buildTextDocument(&text, velm::blocks::fromDocument(*result.document), style());
        const QList<QTextFormat> formats = text.allFormats();
        QList<QTextFormat> plain;
        for (const QTextFormat &format : formats) {
            QTextFormat without = format;
            // Works on copies: one without the key, and one made from it with the key worked out
            // again. The copy must match the loaded format, which shows that the key follows from
            // the other properties and can be restored from them.
            without.clearProperty(velm::editor::JsonKey);
            QTextFormat rekeyed = without;
            velm::editor::updateJsonKey(rekeyed);
            // Qt's own format equality also weighs the order properties were set in.
            QCOMPARE(rekeyed.properties(), format.properties());
            // Readings with and without the key are the same, so nothing that is saved may depend
            // on it.
            QCOMPARE(velm::editor::readBlock(without.toBlockFormat()),
                     velm::editor::readBlock(format.toBlockFormat()));
            QCOMPARE(velm::editor::readMarks(without.toCharFormat()),
                     velm::editor::readMarks(format.toCharFormat()));
            plain.append(without);
        }
        // Each pair is compared once. If two formats differed in nothing but their keys they would
        // be equal in the plain list and unequal in the loaded one, and if they agreed in their
        // keys alone they would differ in both, as they should.
        for (qsizetype i = 0; i < formats.size(); ++i) {
            for (qsizetype j = i + 1; j < formats.size(); ++j)
                QCOMPARE(formats[i].properties() == formats[j].properties(),
                         plain[i].properties() == plain[j].properties());
        }
    }
}

// The text put in beforehand shows that the builder clears what was there. A QTextDocument has at
// least one paragraph even when empty, and that one must carry a block kind, or it would look like
// the unrecorded paragraph that Qt puts before a table.
void TextDocumentTest::emptyListGivesRecordedParagraph()
{
    QTextDocument text;
    text.setPlainText("old");
    velm::editor::buildTextDocument(&text, {}, style());
    QCOMPARE(text.blockCount(), 1);
    QVERIFY(text.begin().blockFormat().hasProperty(velm::editor::TextProperty::BlockKind));
    QCOMPARE(text.toPlainText(), QString());
}

// Where cells start and which of a row's cells its node holds, told by comparing cells and
// sharing what alike formats say: the same as each cell's own row, column and format tell.
void TextDocumentTest::cellPlacesAsTheirRowsAndColumns()
{
    QTextDocument document;
    QTextCursor cursor(&document);
    // Six rows by seven columns with four merges: a block over rows 1 and 2, the end of row 0,
    // column 0 from row 3 to the last row, and the last two columns of rows 4 and 5. Rows thus
    // begin, end and continue inside merged cells.
    QTextTable *table = cursor.insertTable(6, 7);
    table->mergeCells(1, 1, 2, 3);
    table->mergeCells(0, 4, 1, 3);
    table->mergeCells(3, 0, 3, 1);
    table->mergeCells(4, 5, 2, 2);
    // Covered cells, alike and apart: without text, after a held cell, and one with text.
    const auto cover = [&](int row, int column, const QString &text) {
        QTextTableCell cell = table->cellAt(row, column);
        // The format is a copy, so the changed one has to be set back on the cell. Text goes in
        // afterwards, through a cursor at the start of the cell.
        QTextTableCellFormat format = cell.format().toTableCellFormat();
        format.setProperty(velm::editor::TextProperty::CellCovered, true);
        cell.setFormat(format);
        if (!text.isEmpty())
            cell.firstCursorPosition().insertText(text);
    };
    // In row 0 the held cells are followed by two covered ones, in row 2 and row 5 likewise. In
    // row 3 the last cell is covered but has text, which makes it count.
    cover(0, 3, {});
    cover(0, 4, {});
    cover(2, 5, {});
    cover(2, 6, {});
    cover(3, 6, QStringLiteral("kept"));
    cover(5, 3, {});
    cover(5, 4, {});
    for (int row = 0; row < table->rows(); ++row) {
        QList<int> held;
        qsizetype kept = 0;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            // Inside a merged area cellAt returns the one cell, whose row and column are those of
            // its upper left corner. A place starts a cell exactly when these are its own: with
            // the first merge, (2, 3) gives row 1 and column 1, so nothing starts there.
            const bool starts = cell.row() == row && cell.column() == column;
            QCOMPARE(velm::editor::cellStartsAt(table, row, column), starts);
            if (!starts)
                continue;
            held.append(column);
            // Gathers the text of all paragraphs in the cell. Any text at all is enough to hold a
            // covered cell.
            QString text;
            for (auto it = cell.begin(); !it.atEnd(); ++it)
                text += it.currentBlock().text();
            // Remembers the length up to the last cell that counts. Covered empty cells at the end
            // are cut off, but one that stands before a counting cell stays. In row 2 cells start
            // at columns 0, 4, 5 and 6, the last two are covered and empty, and the result is 0
            // and 4.
            if (!cell.format().boolProperty(velm::editor::TextProperty::CellCovered) || !text.isEmpty())
                kept = held.size();
        }
        held.resize(kept);
        QCOMPARE(velm::editor::tableRowCells(table, row), held);
    }
    // Written out by hand so that the reckoning in the loop is tested too: row 0 loses its covered
    // end, and row 3 keeps its covered last cell because of the text in it.
    QCOMPARE(velm::editor::tableRowCells(table, 0), (QList<int>{0, 1, 2}));
    QCOMPARE(velm::editor::tableRowCells(table, 3), (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    // Column 7 lies just past the right edge, and asking for it must give false.
    QVERIFY(!velm::editor::cellStartsAt(table, 0, 7));
}

void TextDocumentTest::paragraphsAroundTables()
{
    // A note that opens with a table, so the document begins with a paragraph that belongs to no
    // block of the note.
    QTextDocument text;
    load(text, doc(tableOf({row({cell("t")})}) + "," + paragraph("after")));
    // Qt's paragraph before the table carries no record; the paragraph after it took the block.
    const QTextBlock first = text.begin();
    QVERIFY(!first.blockFormat().hasProperty(velm::editor::TextProperty::BlockKind));
    QTextTable *table = firstTable(text);
    QVERIFY(table);
    // The position after the table's last one is the paragraph Qt puts behind it. The builder has
    // to use this paragraph for the next block, since adding another would leave an empty one
    // between them.
    const QTextBlock after = text.findBlock(table->lastPosition() + 1);
    QCOMPARE(after.text(), QString("after"));
    QVERIFY(!after.next().isValid());
    // Two blocks for three places in the document: the unrecorded paragraph in front is skipped.
    const velm::blocks::BlockList blocks = velm::editor::textDocumentBlocks(text);
    QCOMPARE(blocks.size(), size_t(2));
    QCOMPARE(blocks[0].objectType(), QString("table"));

    // With the table alone there is a Qt paragraph on either side of it, and neither is read as a
    // block.
    QTextDocument only;
    load(only, doc(tableOf({row({cell("t")})})));
    QCOMPARE(velm::editor::textDocumentBlocks(only).size(), size_t(1));
}

// A line feed and a carriage return each become U+2028, so "\r\n" gives two breaks. Read back, the
// text is a, break, b, break, break, c: six runs, with the breaks at 1, 3 and 4.
void TextDocumentTest::lineBreaksInRuns()
{
    Block block;
    block.runs = {{QStringLiteral("a\nb\r\nc"), {}, false}};
    QTextDocument text;
    velm::editor::buildTextDocument(&text, {block}, style());
    QCOMPARE(text.begin().text(), QStringLiteral("a\u2028b\u2028\u2028c"));
    const Block back = velm::editor::textBlockToBlock(text.begin());
    QCOMPARE(back.runs.size(), 6);
    QVERIFY(back.runs[1].hardBreak && back.runs[3].hardBreak && back.runs[4].hardBreak);
    QCOMPARE(back.runs[5].text, QString("c"));
}

// The block is a node and has a run as well. The run must be left out of the text, where one
// U+FFFC stands for the whole node.
void TextDocumentTest::nodeBlockShowsOnlyItsAtom()
{
    Block atom;
    atom.kind = BlockKind::node;
    atom.node = QJsonObject{{"type", "horizontalRule"}};
    atom.runs = {{QStringLiteral("ignored"), {}, false}};
    QTextDocument text;
    velm::editor::buildTextDocument(&text, {atom}, style());
    QCOMPARE(text.begin().text(), QString(QChar::ObjectReplacementCharacter));
    QTextCursor cursor(text.begin());
    // A cursor tells the format of the character before it, so it has to step past the atom to
    // report the atom's own format.
    cursor.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(cursor.charFormat().objectType(), velm::editor::kAtomObjectType);
    // An atom carries no record of marks, not even an empty one.
    QVERIFY(!cursor.charFormat().hasProperty(velm::editor::Marks));
}

// The middle row has two cells in a grid of three columns. The grid has to be filled up, and the
// filling cell is flagged as covered so that saving can tell it from an empty cell of the note.
void TextDocumentTest::shortRowsArePadded()
{
    QTextDocument text;
    const QByteArray json = doc(tableOf({row({cell("a"), cell("b"), cell("c")}), row({cell("d"), cell("e")}),
                                         row({cell("f"), cell("g"), cell("h")})}));
    load(text, json);
    QTextTable *table = firstTable(text);
    QCOMPARE(table->columns(), 3);
    QVERIFY(table->cellAt(1, 2).format().boolProperty(velm::editor::CellCovered));
    QVERIFY(!table->cellAt(1, 1).format().hasProperty(velm::editor::CellCovered));
    QCOMPARE(saved(text), canonical(parsed(json)));
}

// The cell starts in row 1 of 3 and asks for three rows, of which two are left. The grid gets a
// span of 2, while the note must still say 3, so both numbers are kept on the cell: what was asked
// for, and what could be laid out.
void TextDocumentTest::rowSpanPastTheEnd()
{
    QTextDocument text;
    const QByteArray json = doc(tableOf(
        {row({cell("a"), cell("b")}), row({cell("c", R"({"rowspan":3})"), cell("d")}), row({cell("e")})}));
    load(text, json);
    QTextTable *table = firstTable(text);
    const QTextTableCell spanning = table->cellAt(1, 0);
    QCOMPARE(spanning.rowSpan(), 2);
    QCOMPARE(spanning.format().intProperty(velm::editor::CellRowSpan), 3);
    QCOMPARE(spanning.format().intProperty(velm::editor::CellAppliedRowSpan), 2);
    QVERIFY(saved(text).contains(R"("rowspan":3)"));
    QCOMPARE(saved(text), canonical(parsed(json)));
}

// The table has two rows of one cell each. The columns are the spans asked of the first cell and
// then the spans it should get. Zero, negative numbers, fractions and numbers written as text each
// count as 1.
void TextDocumentTest::spansBounded_data()
{
    QTest::addColumn<QJsonValue>("colspan");
    QTest::addColumn<QJsonValue>("rowspan");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("laidRows");
    QTest::newRow("zero") << QJsonValue(0) << QJsonValue(0) << 1 << 1;
    QTest::newRow("negative") << QJsonValue(-3) << QJsonValue(-1) << 1 << 1;
    QTest::newRow("fraction") << QJsonValue(2.5) << QJsonValue(1.5) << 1 << 1;
    QTest::newRow("text") << QJsonValue("3") << QJsonValue("2") << 1 << 1;
    // A column span of 250 is held to 100, and the row span ends at the two rows there are. The
    // cell of the second row then stands to the right of the spanning one, in column 101 of the
    // grid.
    QTest::newRow("above the bounds") << QJsonValue(250) << QJsonValue(5000) << 100 << 2;
    // Two columns and two rows, as asked. The second row's cell can't go beneath, so the grid
    // becomes three columns wide.
    QTest::newRow("ordinary") << QJsonValue(2) << QJsonValue(2) << 2 << 2;
}

void TextDocumentTest::spansBounded()
{
    QFETCH(QJsonValue, colspan);
    QFETCH(QJsonValue, rowspan);
    QFETCH(int, columns);
    QFETCH(int, laidRows);
    // Straight into the builder: the parser would refuse some of these attributes.
    const QJsonObject first{{"type", "tableCell"},
                            {"attrs", QJsonObject{{"colspan", colspan}, {"rowspan", rowspan}}},
                            {"content", QJsonArray{QJsonObject{{"type", "paragraph"}}}}};
    const QJsonObject second{{"type", "tableCell"},
                             {"content", QJsonArray{QJsonObject{{"type", "paragraph"}}}}};
    Block block;
    block.kind = BlockKind::node;
    block.node = QJsonObject{
        {"type", "table"},
        {"content", QJsonArray{QJsonObject{{"type", "tableRow"}, {"content", QJsonArray{first}}},
                               QJsonObject{{"type", "tableRow"}, {"content", QJsonArray{second}}}}}};
    QTextDocument text;
    velm::editor::buildTextDocument(&text, {block}, style());
    QTextTable *table = firstTable(text);
    // The second row's cell goes beside a spanning first cell.
    QCOMPARE(table->columns(), laidRows > 1 ? columns + 1 : columns);
    // The spans are read from the grid, so they show what was laid out and not what the node asked
    // for.
    QCOMPARE(table->cellAt(0, 0).columnSpan(), columns);
    QCOMPARE(table->cellAt(0, 0).rowSpan(), laidRows);
}

void TextDocumentTest::columnWidths_data()
{
    QTest::addColumn<QByteArray>("widths");
    QTest::addColumn<QList<QTextLength>>("constraints");
    const QTextLength half(QTextLength::PercentageLength, 50);
    // The widths become fixed lengths: 120 from the row here and 80 from the second cell in the
    // test itself.
    QTest::newRow("both given") << QByteArray("[120]")
                                << QList<QTextLength>{QTextLength(QTextLength::FixedLength, 120),
                                                      QTextLength(QTextLength::FixedLength, 80)};
    // An empty value leaves both cells without a width, and the two columns share the table by
    // halves.
    QTest::newRow("one missing") << QByteArray() << QList<QTextLength>{half, half};
}

void TextDocumentTest::columnWidths()
{
    QFETCH(QByteArray, widths);
    QFETCH(QList<QTextLength>, constraints);
    // The second cell gets its width together with the first, so a row has either two widths or
    // none.
    const QByteArray first = widths.isEmpty() ? QByteArray() : "{\"colwidth\":" + widths + "}";
    const QByteArray second = widths.isEmpty() ? QByteArray() : QByteArray(R"({"colwidth":[80]})");
    QTextDocument text;
    load(text, doc(tableOf({row({cell("a", first), cell("b", second)})})));
    QCOMPARE(firstTable(text)->format().columnWidthConstraints(), constraints);
    // A width of 0 or below, or a count that doesn't fit, shares the width out evenly.
    const velm::editor::LevelPath none;
    // The following checks call the format function directly, since a 0 or a list too short for
    // the two columns is easier to hand over there. One usable width among them isn't kept: both
    // columns fall back to a half.
    const QTextLength half(QTextLength::PercentageLength, 50);
    QCOMPARE(velm::editor::tableFormat(none, 2, QJsonArray{0, 80}, style()).columnWidthConstraints(),
             (QList<QTextLength>{half, half}));
    QCOMPARE(velm::editor::tableFormat(none, 2, QJsonArray{120}, style()).columnWidthConstraints(),
             (QList<QTextLength>{half, half}));
}

// One cell with a formula is enough to raise the table's top margin from 6 to 54. The margin is
// read through tableLook, the way to learn how a table is shown.
void TextDocumentTest::formulaMargin()
{
    QTextDocument withFormula;
    load(withFormula, doc(tableOf({row({cell("2", R"({"formula":"=1+1"})")})})));
    QCOMPARE(velm::editor::tableLook(firstTable(withFormula)->format()).topMargin(), 54.0);
    QTextDocument without;
    load(without, doc(tableOf({row({cell("2")})})));
    QCOMPARE(velm::editor::tableLook(firstTable(without)->format()).topMargin(), 6.0);
}

// A header's bold and its fill come from the kind of cell. They have to show in the document and
// yet stay out of the marks, or each save would turn them into bold text of the note.
void TextDocumentTest::headerCellsBoldOnFill()
{
    QTextDocument text;
    const QByteArray json = doc(tableOf({row({cell("Head", {}, "tableHeader"), cell("body")})}));
    load(text, json);
    QTextTable *table = firstTable(text);
    const QTextTableCell header = table->cellAt(0, 0);
    QCOMPARE(header.format().background().color(), style().codeBackground);
    // The cursor moves past the first character before its format is read, here and in the other
    // cell, so the format is that of text in the cell.
    QTextCursor cursor = header.firstCursorPosition();
    cursor.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
    QTextCursor body = table->cellAt(0, 1).firstCursorPosition();
    body.movePosition(QTextCursor::NextCharacter);
    QVERIFY(body.charFormat().fontWeight() != int(QFont::Bold));
    // The bold is not a mark.
    QVERIFY(!saved(text).contains("bold"));
}

// Filling a table reads its commonest cells without the document reader: the blocks are the
// reader's for every cell, plain or not.
void TextDocumentTest::cellBlocksAsTheReaderReads_data()
{
    // Beginning from a plain cell, the rows each change a detail that a shortcut could read
    // differently: attributes null or empty, content missing or empty, marks, several runs or
    // paragraphs, other block kinds, special characters, and members or types that don't belong
    // there.
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("number") << cell("12.5");
    // Attributes that belong to the cell, including a width given as null, next to content as
    // plain as in the row before.
    QTest::newRow("formula cell") << cell("3", R"({"formula":"=A1+1","colspan":1,"rowspan":1,"colwidth":null})");
    QTest::newRow("header") << cell("Total", {}, "tableHeader");
    QTest::newRow("alignment left open") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","attrs":{"textAlign":null},"content":[{"type":"text","text":"a"}]}]})");
    QTest::newRow("no paragraph attrs") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","attrs":{},"content":[{"type":"text","text":"a"}]}]})");
    QTest::newRow("centred") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","text":"a"}]}]})");
    QTest::newRow("empty paragraph") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph"}]})");
    QTest::newRow("empty content") << QByteArray(R"({"type":"tableCell","content":[]})");
    QTest::newRow("no content") << QByteArray(R"({"type":"tableCell"})");
    QTest::newRow("empty text") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":""}]}]})");
    QTest::newRow("bold") << QByteArray(R"({"type":"tableCell","content":[)" + paragraph("b", R"([{"type":"bold"}])") + "]}");
    // An empty list of marks is spelled out here, while the plain cell has no such member at all.
    QTest::newRow("empty marks") << QByteArray(R"({"type":"tableCell","content":[)" + paragraph("b", "[]") + "]}");
    QTest::newRow("two runs") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}]})");
    QTest::newRow("two paragraphs") << QByteArray(R"({"type":"tableCell","content":[)" + paragraph("a") + "," + paragraph("b") + "]}");
    QTest::newRow("heading") << QByteArray(R"({"type":"tableCell","content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"h"}]}]})");
    // The doubled backslash leaves an escape in the JSON text, so the JSON reader makes the
    // control or special character. The rows after this one work the same way.
    QTest::newRow("tab") << cell("a\\tb");
    QTest::newRow("line feed") << cell("a\\nb");
    QTest::newRow("line separator") << cell("a\\u2028b");
    QTest::newRow("object character") << cell("a\\ufffcb");
    QTest::newRow("emoji") << cell("a\\ud83d\\ude00");
    // Half of a surrogate pair, which is no character by itself. Both readings must treat it
    // alike, whatever that is.
    QTest::newRow("lone surrogate") << cell("a\\ud83d");
    QTest::newRow("C1 control") << cell("a\\u0085");
    QTest::newRow("not text") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"hardBreak"}]}]})");
    QTest::newRow("text not a string") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":5}]}]})");
    QTest::newRow("unknown member") << QByteArray(R"({"type":"tableCell","content":[{"type":"paragraph","id":"x","content":[{"type":"text","text":"a"}]}]})");
}

void TextDocumentTest::cellBlocksAsTheReaderReads()
{
    QFETCH(QByteArray, json);
    QJsonParseError error;
    // Reads the cell as bare JSON and not with the document parser, so cells that parser might
    // refuse or change reach both readings just as they are written. The local name hides the
    // helper function called parsed.
    const QJsonDocument parsed = QJsonDocument::fromJson(json, &error);
    // Guards the rows themselves: a typing error in one of them is reported as such, not as a
    // difference between two readings of an empty object.
    QVERIFY2(parsed.isObject(), qPrintable(error.errorString()));
    QCOMPARE(velm::editor::cellBlocks(parsed.object()), velm::editor::cellBlocksAsRead(parsed.object()));
}

// Every paragraph's formats and text, every fragment's format, every cell's format, in order;
// only those inside tables with cellsOnly. Without the ids of lists, which each reading of a
// cell makes anew, with withoutListIds.
QList<QPair<QString, QTextFormat>> formatsOf(QTextDocument &document, bool cellsOnly, bool withoutListIds)
{
    QList<QPair<QString, QTextFormat>> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A cursor at the start of the paragraph has a current table when the paragraph lies
        // inside one.
        if (cellsOnly && !QTextCursor(block).currentTable())
            continue;
        QTextBlockFormat format = block.blockFormat();
        if (withoutListIds) {
            // The key goes together with the levels, because it is worked out from the format's
            // other values and would still differ when the list ids differ.
            format.clearProperty(velm::editor::TextProperty::Levels);
            format.clearProperty(velm::editor::TextProperty::JsonKey);
        }
        // The label holds the paragraph's number and text. Two documents whose text differs are
        // therefore told apart by their labels before any format is compared.
        out.append({QStringLiteral("paragraph %1 \"%2\"").arg(block.blockNumber()).arg(block.text()), format});
        out.append({QStringLiteral("its character format"), block.charFormat()});
        for (auto it = block.begin(); !it.atEnd(); ++it)
            out.append({QStringLiteral("fragment \"%1\"").arg(it.fragment().text()), it.fragment().charFormat()});
    }
    // Takes the tables directly under the root frame. A merged cell is listed once for each place
    // it covers, in both documents alike, so the entries still line up.
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        out.append({QStringLiteral("table"), table->format()});
        for (int r = 0; r < table->rows(); ++r) {
            for (int c = 0; c < table->columns(); ++c)
                out.append({QStringLiteral("cell %1, %2").arg(r).arg(c), table->cellAt(r, c).format()});
        }
    }
    return out;
}

// The sizes come first, since the loop uses one index for both lists. A failed check leaves this
// helper at once and marks the test as failed, while the calling test goes on with its next line.
void compareFormats(QTextDocument &actual, QTextDocument &expected, bool cellsOnly, bool withoutListIds)
{
    const QList<QPair<QString, QTextFormat>> got = formatsOf(actual, cellsOnly, withoutListIds);
    const QList<QPair<QString, QTextFormat>> wanted = formatsOf(expected, cellsOnly, withoutListIds);
    QCOMPARE(got.size(), wanted.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).first, wanted.at(i).first);
        QVERIFY2(got.at(i).second == wanted.at(i).second, qPrintable(got.at(i).first));
    }
}

void TextDocumentTest::tableFromTreeAsFromJson_data()
{
    QTest::addColumn<QByteArray>("table");
    // The last cell of the first row has a paragraph without text between cells that have some, so
    // an empty cell is built next to filled ones.
    QTest::newRow("plain cells")
        << tableOf({row({cell("1"), cell("two"), R"({"type":"tableCell","content":[{"type":"paragraph"}]})"}),
                    row({cell("3"), cell("4"), cell("x y")})});
    // Four columns: the third header spans two. In row 1 the first cell reaches down a row, so the
    // cells of row 2 begin at column 1, and the span of 5 there goes past the end of the table.
    // Counting columns wrongly would put formats on the wrong cells.
    QTest::newRow("headers, widths, spans and formulas")
        << tableOf({row({cell("H", R"({"colwidth":[120]})", "tableHeader"), cell("I", {}, "tableHeader"),
                         cell("J", R"({"colspan":2})", "tableHeader")}),
                    row({cell("2", R"({"rowspan":2})"), cell("3", R"({"formula":"=A2+1"})"), cell("a"), cell("b")}),
                    row({cell("5"), cell("6", R"({"rowspan":5})"), cell("7")})});
    // Cells the plain reading leaves to the document reader, between plain ones, so that a format
    // kept from one cell for the next shows.
    QTest::newRow("cells of every kind between plain ones")
        << tableOf({row({cell("a"),
                         R"({"type":"tableCell","content":[)" + paragraph("b", R"([{"type":"bold"}])") + "]}",
                         cell("c"),
                         R"({"type":"tableCell","content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","text":"d"}]}]})",
                         cell("e")}),
                    row({R"({"type":"tableCell","content":[{"type":"codeBlock","content":[{"type":"text","text":"x = 1"}]}]})",
                         cell("f"),
                         R"({"type":"tableCell","content":[{"type":"bulletList","content":[{"type":"listItem","content":[)" +
                             paragraph("g") + "]}]}]}",
                         cell("h"),
                         R"({"type":"tableCell","content":[)" + paragraph("i") + "," + paragraph("j") + "]}"}),
                    row({cell("k", {}, "tableHeader"), cell("a\tb"), cell("a\nb"), cell("a\u2028b"),
                         R"({"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"hardBreak"}]}]})"})});
}

// A table read as a tree is built as the same table given as JSON, and each cell's formats, kept
// from the cell before where they are alike, are those a restyle gives each paragraph on its own.
void TextDocumentTest::tableFromTreeAsFromJson()
{
    QFETCH(QByteArray, table);
    // The paragraph in front makes the table the second block, so the checks and the exchange
    // below use index 1.
    const velm::blocks::BlockList blocks = velm::blocks::fromDocument(parsed(doc(paragraph("before") + "," + table)));
    QCOMPARE(blocks.size(), size_t(2));
    // The parser hands over the table as a tree. Turning the node into a JSON object and putting
    // it back takes the tree away, which leaves two equal notes that the builder has to read in
    // different ways.
    QVERIFY(blocks[1].node.tree());
    velm::blocks::BlockList asJson = blocks;
    asJson[1].node = blocks[1].node.toObject();
    QVERIFY(!asJson[1].node.tree());

    QTextDocument fromTree;
    QTextDocument fromJson;
    velm::editor::buildTextDocument(&fromTree, blocks, style());
    velm::editor::buildTextDocument(&fromJson, asJson, style());
    QCOMPARE(fromTree.toPlainText(), fromJson.toPlainText());
    // All paragraphs are compared, without the list ids, because the two builds read the cells
    // separately and each makes its own ids.
    compareFormats(fromTree, fromJson, false, true);
    QCOMPARE(saved(fromTree), saved(fromJson));

    // A clone has no parent, so the pointer here owns it. It copies the formats along with their
    // list ids, which is why the ids can be part of the comparison with the restyled copy.
    std::unique_ptr<QTextDocument> restyled(fromTree.clone());
    velm::editor::restyleDocument(restyled.get(), style());
    compareFormats(fromTree, *restyled, true, false);
}

void TextDocumentTest::cellContentReduced()
{
    // Three blocks that a cell doesn't hold as they are: a heading, a quoted paragraph and an
    // image.
    const QJsonObject cellObject = QJsonDocument::fromJson(R"({"type":"tableCell","content":[
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"H"}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q"}]}]},
        {"type":"image","attrs":{"resourceId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a09","alt":"Alt text"}}]})")
                                       .object();
    const velm::blocks::BlockList blocks = velm::editor::cellBlocks(cellObject);
    QCOMPARE(blocks.size(), size_t(3));
    // The heading becomes an ordinary paragraph and loses its anchor and level, the quote's
    // paragraph loses the quote, and the image leaves its alt text behind.
    QCOMPARE(int(blocks[0].kind), 0);
    QVERIFY(blocks[0].anchorId.isEmpty());
    QCOMPARE(blocks[0].level, 0);
    QVERIFY(blocks[1].levels.isEmpty());
    QVERIFY(!blocks[1].continuation);
    QCOMPARE(int(blocks[2].kind), 0);
    QCOMPARE(blocks[2].plainText(), QString("Alt text"));
    // A list item's paragraph inside a quote keeps the list and continues its item.
    Block quoted;
    velm::blocks::Level list;
    list.kind = velm::blocks::LevelKind::task;
    velm::blocks::Level quote;
    quote.kind = velm::blocks::LevelKind::quote;
    // The list is the outer level and the quote the inner one. Taking out the quote leaves one
    // level. The paragraph then counts as a continuation of its item and gives up the tick, which
    // belongs to the item's first paragraph.
    quoted.levels = {list, quote};
    quoted.checked = true;
    const Block reduced = velm::editor::toCellBlock(quoted);
    QCOMPARE(reduced.levels.size(), 1);
    QVERIFY(reduced.continuation);
    QVERIFY(!reduced.checked);
    // Nothing removed: the flags stay.
    quoted.levels = {list};
    // With the list as the sole level there is nothing to take out, so the tick remains.
    QVERIFY(velm::editor::toCellBlock(quoted).checked);
    // Content that doesn't parse, or none at all, is one empty paragraph.
    QCOMPARE(velm::editor::cellBlocks(QJsonObject{{"content", 5}}).size(), size_t(1));
    // A cell without content equals a default block, so a table cell has a paragraph to type in.
    QVERIFY(velm::editor::cellBlocks(QJsonObject{}).front() == Block());
}

// The typing beforehand gives the document a history. Loading has to drop it, as undo would
// otherwise bring back text of the previous note, but recording must be switched on again for the
// edits to come.
void TextDocumentTest::loadingLeavesNoUndo()
{
    QTextDocument text;
    QTextCursor(&text).insertText("before");
    QVERIFY(text.isUndoAvailable());
    load(text, doc(paragraph("a") + "," + tableOf({row({cell("b")})})));
    QVERIFY(!text.isUndoAvailable());
    // A freshly loaded note isn't changed, so nothing asks to be saved.
    QVERIFY(!text.isModified());
    QVERIFY(text.isUndoRedoEnabled());
}

// The two insertions have different formats, so Qt holds them as separate fragments although their
// marks are the same. Reading the block keeps x and y as two runs, with one break before and two
// after, which makes five.
void TextDocumentTest::readingFragments()
{
    QTextDocument text;
    velm::editor::buildTextDocument(&text, {Block()}, style());
    QTextCursor cursor(&text);
    const velm::editor::Style s = style();
    // The format comes from applyMarks and so has the bold mark on record. The italic added later
    // is just a look, and saving must not turn it into a mark.
    QTextCharFormat bold = velm::editor::applyMarks({{"bold", {}}}, Block(), s);
    cursor.insertText(QStringLiteral("\u2028x"), bold);
    bold.setFontItalic(true); // formatting without a mark
    cursor.insertText(QStringLiteral("y\u2028\u2028"), bold);
    const Block block = velm::editor::textBlockToBlock(text.begin());
    QCOMPARE(block.runs.size(), 5);
    QVERIFY(block.runs[0].hardBreak);
    QCOMPARE(block.runs[1].text, QString("x"));
    QCOMPARE(block.runs[2].text, QString("y"));
    QVERIFY(block.runs[3].hardBreak && block.runs[4].hardBreak);
    // One text node for x and y.
    QVERIFY(saved(text).contains(R"("text":"xy")"));
}

// Typing behind a rule puts characters into the rule's own paragraph. Its kind is still node, so
// the text is passed over and the saved note is the same as before.
void TextDocumentTest::typedTextInAtomNotSaved()
{
    QTextDocument text;
    load(text, doc(R"({"type":"horizontalRule"})"));
    QTextCursor cursor(text.begin());
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText("typed");
    const velm::blocks::BlockList blocks = velm::editor::textDocumentBlocks(text);
    QCOMPARE(blocks.size(), size_t(1));
    QVERIFY(blocks[0].runs.isEmpty());
    QCOMPARE(saved(text), canonical(parsed(doc(R"({"type":"horizontalRule"})"))));
}

// A formula is saved as long as the cell shows the text that was stored with it. Replacing the
// last digit turns 42 into 43, and the formula goes, because the typed value has taken its place.
void TextDocumentTest::formulaKeptWhileTextMatches()
{
    QTextDocument text;
    load(text, doc(tableOf({row({cell("42", R"({"formula":"=40+2"})")})})));
    QVERIFY(saved(text).contains("=40+2"));
    QTextCursor cursor = firstTable(text)->cellAt(0, 0).lastCursorPosition();
    cursor.deletePreviousChar();
    cursor.insertText("3");
    QCOMPARE(cellText(firstTable(text), 0, 0), QString("43"));
    QVERIFY(!saved(text).contains("formula"));
}

// Row 1 has one cell of two, so (1, 1) is padding flagged as covered. Text in it makes it a cell
// of the note, although the flag is still set, and it is saved with default attributes. Without
// this, what the user typed would be lost.
void TextDocumentTest::typedIntoCoveredCell()
{
    QTextDocument text;
    load(text, doc(tableOf({row({cell("a"), cell("b")}), row({cell("c")})})));
    firstTable(text)->cellAt(1, 1).firstCursorPosition().insertText("x");
    const QByteArray out = saved(text);
    QVERIFY(out.contains(
        R"({"attrs":{"colspan":1,"colwidth":null,"rowspan":1},"content":[{"content":[{"text":"x","type":"text"}],"type":"paragraph"}],"type":"tableCell"})"));
}

// Flags the table's one cell as covered and empties it, so by the rule for covered cells the row
// would have nothing to write. The result must still be a row with one empty cell.
void TextDocumentTest::allCoveredTable()
{
    QTextDocument text;
    load(text, doc(tableOf({row({cell("a")})})));
    QTextTableCell only = firstTable(text)->cellAt(0, 0);
    QTextCharFormat format = only.format();
    format.setProperty(velm::editor::CellCovered, true);
    only.setFormat(format);
    // The text has to go as well, since a covered cell with text in it is written out.
    QTextCursor cursor = only.firstCursorPosition();
    cursor.setPosition(only.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Reads the table straight to a block, so the expected JSON is what the reader writes itself,
    // without the attributes the parser would add.
    const Block table = velm::editor::tableToBlock(firstTable(text));
    QCOMPARE(
        velm::json::compact(table.node.toObject()),
        QByteArray(
            R"({"content":[{"content":[{"content":[{"type":"paragraph"}],"type":"tableCell"}],"type":"tableRow"}],"type":"table"})"));
}

// The cell asked for three rows and got two. Splitting it changes the span in the grid to 1, which
// no longer matches the span that was applied, so the 3 kept for saving doesn't hold any more and
// must not be written.
void TextDocumentTest::changedRowSpanKept()
{
    QTextDocument text;
    load(text, doc(tableOf({row({cell("a"), cell("b")}), row({cell("c", R"({"rowspan":3})"), cell("d")}),
                            row({cell("e")})})));
    QTextTable *table = firstTable(text);
    table->splitCell(1, 0, 1, 1);
    QVERIFY(!saved(text).contains(R"("rowspan":3)"));
}

void TextDocumentTest::refusedDocumentReportsWhy()
{
    // A link label that holds a control character is refused by the document parser.
    Block block;
    // The link's address has the javascript scheme. Either outcome passes: a note from which the
    // address is gone, or no note and a reason.
    block.runs = {{QStringLiteral("x"), {{"link", QJsonObject{{"href", "javascript:alert(1)"}}}}, false}};
    QTextDocument text;
    velm::editor::buildTextDocument(&text, {block}, style());
    QString error;
    const std::optional<velm::doc::Node> node = velm::editor::textDocumentNode(text, &error);
    if (node) {
        // The parser may clean the link instead of refusing it; then the mark is gone.
        QVERIFY(!canonical(*node).contains("javascript"));
    } else {
        QVERIFY(!error.isEmpty());
        // The error pointer may be null: the refusal is then reported by the empty result alone.
        QVERIFY(!velm::editor::textDocumentNode(text, nullptr));
    }
    // Too deep: 40 nested quotes are more than a document may hold. Reading the editor back keeps
    // the text at the deepest level a document allows, so what it hands out always parses.
    Block deep;
    // Each quote gets its own id, "0" to "39", so that they are forty levels inside one another.
    for (int i = 0; i < 40; ++i) {
        velm::blocks::Level level;
        level.kind = velm::blocks::LevelKind::quote;
        level.id = QString::number(i);
        deep.levels.append(level);
    }
    deep.runs = {{QStringLiteral("deep"), {}, false}};
    QTextDocument deepText;
    velm::editor::buildTextDocument(&deepText, {deep}, style());
    // The first half may have left a message in here, and that one must not be shown for the
    // second.
    error.clear();
    const std::optional<velm::doc::Node> deepNode = velm::editor::textDocumentNode(deepText, &error);
    QVERIFY2(deepNode, qPrintable(error));
    const QByteArray deepJson = canonical(*deepNode);
    // Of the forty quotes 32 come back. The innermost eight are given up, but the text in them
    // stays.
    QVERIFY(deepJson.contains("\"deep\""));
    QCOMPARE(deepJson.count("\"blockquote\""), 32);
    // Parses the saved JSON again, which shows that a note cut to this depth can be opened later.
    const velm::doc::ParseResult reread = velm::doc::parse(QJsonDocument::fromJson(deepJson).object());
    QVERIFY2(reread.document, qPrintable(reread.error));
}

// Applying a block's format rebuilds the look of its text from the block's record and the marks.
// Whatever was set on the characters without a mark is meant to disappear, and links are meant to
// stay.
void TextDocumentTest::applyBlockFormatKeepsOnlyMarks()
{
    QTextDocument text;
    load(
        text,
        doc(R"({"type":"heading","attrs":{"level":1,"anchorId":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a01"},"content":[
        {"type":"text","text":"Big"},{"type":"text","text":"link","marks":[{"type":"link","attrs":{"href":"https://a.b/"}}]}]})"));
    QTextCursor cursor(&text);
    // Formatting without a mark on the first word.
    cursor.setPosition(0);
    // Selects the three letters of "Big", so the italic doesn't touch the link after it.
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    QTextCharFormat extra;
    extra.setFontItalic(true);
    cursor.mergeCharFormat(extra);
    // The heading becomes level 3.
    QTextBlockFormat format = text.begin().blockFormat();
    // Reads the whole record, changes the level and writes it back, so the anchor and the other
    // fields stay. Setting the block format changes the paragraph alone; the call after it brings
    // the characters into line.
    Block record = velm::editor::readBlock(format);
    record.level = 3;
    velm::editor::writeBlock(format, record);
    cursor.setBlockFormat(format);
    velm::editor::applyBlockFormat(cursor, text.begin(), style());

    QTextCursor at(&text);
    // Position 1 reports the format of "B" and position 5 that of "i" in "link", since a cursor
    // tells the format of the character before it.
    at.setPosition(1);
    QVERIFY(!at.charFormat().fontItalic());
    // At a base size of 15, a heading of level 3 has 18 pixels, in the plain text and in the link.
    QCOMPARE(at.charFormat().font().pixelSize(), 18);
    at.setPosition(5);
    QVERIFY(at.charFormat().isAnchor());
    QCOMPARE(at.charFormat().font().pixelSize(), 18);
    QCOMPARE(text.begin().blockFormat().topMargin(), 10.0);

    // In a header cell the first paragraph's format goes into the cell, which keeps its flag.
    QTextDocument table;
    load(table, doc(tableOf({row({cell("H", {}, "tableHeader")})})));
    const QTextTableCell header = firstTable(table)->cellAt(0, 0);
    // The block is handed over separately, so the cursor needs no position in it. The cell's
    // header flag must outlast the new format, or the cell would be saved as an ordinary one.
    velm::editor::applyBlockFormat(QTextCursor(&table), header.firstCursorPosition().block(), style());
    QVERIFY(firstTable(table)->cellAt(0, 0).format().boolProperty(velm::editor::CellHeader));
    QVERIFY(velm::editor::isHeaderCellBlock(header.firstCursorPosition().block()));
    // The first paragraph of the document is the one in front of the table and belongs to no cell.
    QVERIFY(!velm::editor::isHeaderCellBlock(table.begin()));
}

// A restyle changes nearly all formats but nothing in the note, so it must not show up in the
// history, and the note keeps the state, changed or not, that it had.
void TextDocumentTest::restyleIsNoEdit()
{
    QTextDocument text;
    load(text, doc(paragraph("a") + "," + tableOf({row({cell("H", {}, "tableHeader")})})));
    // A cursor just made stands at the start, so the paragraph now reads "typeda".
    QTextCursor(&text).insertText("typed");
    QVERIFY(text.isModified());
    // Taken after the typing and compared after the restyle, so a step added by the restyle would
    // be seen.
    const int undoSteps = text.availableUndoSteps();
    const velm::editor::Style dark = velm::editor::editorFont(editorfixture::darkPalette(), 30);
    velm::editor::restyleDocument(&text, dark);
    // The history is kept and the restyle adds no step of its own: one undo takes the typing back.
    QCOMPARE(text.availableUndoSteps(), undoSteps);
    QVERIFY(text.isUndoRedoEnabled());
    QVERIFY(text.isModified());
    text.undo();
    QVERIFY(!text.toPlainText().contains(QLatin1String("typed")));
    // The typing was the only step. If anything could still be undone, it would be the restyle.
    QVERIFY(!text.isUndoAvailable());
    text.redo();
    QVERIFY(text.toPlainText().startsWith(QLatin1String("typeda")));
    // Shows that new edits are recorded and marked as changes after undo and redo too.
    QTextCursor(&text).insertText("again");
    QVERIFY(text.isUndoAvailable());
    QVERIFY(text.isModified());
    // The loaded text keeps the new look (typing that undo and redo bring back keeps the look it was
    // typed in until the next restyle).
    QTextCursor at(&text);
    // The text begins with "againtypeda", so the match is at 5 and the cursor goes to 11, right
    // behind the loaded "a". It reports that letter's format and not that of the typed ones.
    at.setPosition(int(text.toPlainText().indexOf(QLatin1String("typeda"))) + 6);
    QCOMPARE(at.charFormat().font().pixelSize(), 30);
    QCOMPARE(firstTable(text)->format().borderBrush().color(), dark.borderColor);
    QCOMPARE(firstTable(text)->cellAt(0, 0).format().background().color(), dark.codeBackground);
}

void TextDocumentTest::markerBox()
{
    // Three paragraphs: the first of a list item, its continuation, and one outside the list. The
    // first alone has a marker.
    QTextDocument text;
    text.setTextWidth(600);
    load(text, doc(R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + paragraph("item") +
                   "," + paragraph("continued") + "]}]}," + paragraph("plain")));
    // Lines exist only once the layout has run, and asking for the size makes it run. Without it
    // lineAt(0) would have nothing to return.
    text.size(); // lays the document out
    const velm::editor::Style s = style();
    const QRectF box = velm::editor::blockLineRect(text.begin(), s, QPointF(5, 7));
    QVERIFY(!box.isEmpty());
    // The box fills the indent of one level less a gap of 6 before the text.
    QCOMPARE(box.width(), s.levelIndent - 6);
    const QTextLine line = text.begin().layout()->lineAt(0);
    // The right edge is where the line starts, less the gap of 6, plus the horizontal offset of 5
    // handed in above. A caller can thus pass the place where the document is drawn.
    QCOMPARE(box.right(), text.begin().layout()->position().x() + line.x() - 6 + 5);
    QVERIFY(velm::editor::blockLineRect(text.begin().next(), s, {}).isEmpty());
    QVERIFY(velm::editor::blockLineRect(text.begin().next().next(), s, {}).isEmpty());
}

namespace {

// A table of `rows` rows of three cells, the first column a number, the second a formula over it.
QByteArray numberedTable(int rows, int from)
{
    QByteArray content;
    for (int r = 0; r < rows; ++r) {
        // With from = 5 the first row reads 5, 5 and c5, the middle one with the formula =A1.
        // Tables made with another start differ in all cells, so a stale record can't pass for the
        // new table.
        const QByteArray number = QByteArray::number(from + r);
        content += (r ? "," : "") + row({cell(number), cell(number, R"({"formula":"=A)" + QByteArray::number(r + 1) + "\"}"),
                                         cell("c" + number)});
    }
    return R"({"type":"table","content":[)" + content + "]}";
}

// The table loader bands tables this small while it lives.
struct SmallBands {
    // Each exchange sets the small value and keeps the old one in the member, and the destructor
    // puts the old ones back. That also happens when a failed check leaves the test early, so
    // later tests see the usual sizes.
    int rows = std::exchange(velm::editor::tableBandRows, 3);
    int least = std::exchange(velm::editor::bandedTableMinRows, 6);
    ~SmallBands()
    {
        velm::editor::tableBandRows = rows;
        velm::editor::bandedTableMinRows = least;
    }
};

// Stops at every step, and each stop saves the note, as the note view's timer may while a table
// command lets the window's events run.
class SavingSteps : public velm::editor::WorkSteps {
public:
    // Holds references, so the document and the records must outlive it. The records have to be
    // those the command itself reads with, or the two readings wouldn't meet.
    SavingSteps(QTextDocument &text, velm::editor::BlockRecords &records) : text(text), records(records) {}
    // Answering true each time makes the reader pause wherever it asks, so the result doesn't
    // depend on the speed of the machine.
    bool due() const override { return true; }
    void pause() override
    {
        ++stops;
        // Throws the result away: what matters is that this reading uses and updates the shared
        // records in the middle of the command's own.
        velm::editor::textDocumentBlocks(text, nullptr, &records);
    }
    // Lets the test check that there was a pause at all.
    int stops = 0;

private:
    QTextDocument &text;
    velm::editor::BlockRecords &records;
};

} // namespace

// Reading a table again with kept records gives what a fresh reading gives, after typing in a
// cell, formatting its text, its paragraph or the cell itself (a formula given or taken), rows put
// in, taken out and merged inside a band, whole bands removed, undo and redo, and the note made
// again (tables then stand where earlier ones stood in memory): a band whose record survived a
// change would save a stale table.
void TextDocumentTest::bandRecordsFollowEveryTableEdit()
{
    // Must stand before the first load, since the sizes are used when the table is built, and it
    // has to last for the loads inside the loop.
    const SmallBands small;
    const velm::editor::Style s = style();
    const QTextCharFormat bold = velm::editor::applyMarks({{"bold", {}}}, Block(), s);
    for (quint32 seed = 1; seed <= 12; ++seed) {
        QTextDocument text;
        load(text, doc(paragraph("before") + "," + numberedTable(14, 0) + "," + paragraph("after")));
        // If the table weren't split into bands, the test would pass without touching the records
        // it is about.
        QVERIFY(velm::editor::BandedTable(firstTable(text)).isBanded());
        // Lives across all steps of a seed, including the loads, so a record left from one step is
        // there to mislead the next.
        velm::editor::BlockRecords records;
        QRandomGenerator random(seed);
        for (int step = 0; step < 80; ++step) {
            // Collected anew at each step, because undo, removing rows and loading can delete
            // tables and make new ones. A pointer kept from the step before might be dangling.
            QList<QTextTable *> tables;
            for (QTextFrame *frame : text.rootFrame()->childFrames()) {
                if (auto *table = qobject_cast<QTextTable *>(frame))
                    tables.append(table);
            }
            // 0 to 6 are edits within a band, 7 and 8 undo and redo, and the last two numbers both
            // delete a character.
            const int action = int(random.bounded(11));
            // Loads a new table at steps 26 and 53, and whenever removals have left none. The
            // sizes run from 6 to 15 rows, so each is large enough for bands, and the step as the
            // first number gives it new contents.
            if (step % 27 == 26 || tables.isEmpty()) {
                load(text, doc(numberedTable(int(random.bounded(6, 16)), step)));
            } else if (action == 7) {
                text.undo();
            } else if (action == 8) {
                text.redo();
            } else {
                QTextTable *band = tables.at(int(random.bounded(tables.size())));
                const int r = int(random.bounded(band->rows()));
                const int c = int(random.bounded(band->columns()));
                QTextTableCell cell = band->cellAt(r, c);
                QTextCursor cursor = cell.lastCursorPosition();
                if (action == 0) {
                    cursor.insertText(QStringLiteral("7"));
                } else if (action == 1) {
                    // The cursor stands at the end of the cell and the anchor stays there, so the
                    // selection covers the whole cell.
                    cursor.setPosition(cell.firstCursorPosition().position(), QTextCursor::KeepAnchor);
                    cursor.mergeCharFormat(bold);
                } else if (action == 2) {
                    QTextCharFormat format = cell.format();
                    // Takes a formula away or gives one. The text shown must be stored with it:
                    // saving drops a formula whose stored text differs from the cell's, and then
                    // there would be no change to notice.
                    if (format.hasProperty(velm::editor::TextProperty::CellFormula)) {
                        format.clearProperty(velm::editor::TextProperty::CellFormula);
                    } else {
                        format.setProperty(velm::editor::TextProperty::CellFormula, QStringLiteral("=B1"));
                        cursor.setPosition(cell.firstCursorPosition().position(), QTextCursor::KeepAnchor);
                        format.setProperty(velm::editor::TextProperty::CellFormulaText, cursor.selectedText());
                    }
                    cell.setFormat(format);
                } else if (action == 3) {
                    QTextBlockFormat format = cursor.blockFormat();
                    // Switches between left and right, so the paragraph's format does change each
                    // time this comes up.
                    format.setAlignment(format.alignment() == Qt::AlignRight ? Qt::AlignLeft : Qt::AlignRight);
                    cursor.setBlockFormat(format);
                } else if (action == 4) {
                    band->insertRows(r, 1);
                } else if (action == 5) {
                    // When the band has a single row left, removing it removes the band's table as
                    // well.
                    band->removeRows(r, 1);
                } else if (action == 6) {
                    band->mergeCells(r, 0, 1, 2);
                } else {
                    cursor.deletePreviousChar();
                }
            }
            // Compared after each step, so the first stale record is reported with the step that
            // left it. The fresh reading gets no records and so can't repeat the mistake.
            const velm::blocks::BlockList kept = velm::editor::textDocumentBlocks(text, nullptr, &records);
            const velm::blocks::BlockList fresh = velm::editor::textDocumentBlocks(text);
            if (kept != fresh)
                QFAIL(qPrintable(QStringLiteral("seed %1, step %2, action %3: the kept reading differs")
                                     .arg(seed)
                                     .arg(step)
                                     .arg(action)));
        }
    }
}

// A table command reads its table in steps, and a save between two of them reads the note with
// the same records: the command's reading is still the table's, and what the save kept stays
// usable.
void TextDocumentTest::bandRecordsKeptThroughASaveBetweenSteps()
{
    const SmallBands small;
    QTextDocument text;
    load(text, doc(numberedTable(20, 0)));
    QTextTable *first = firstTable(text);
    QVERIFY(velm::editor::BandedTable(first).isBanded());
    velm::editor::BlockRecords records;
    // Fills the records before anything changes, as an earlier save would.
    velm::editor::textDocumentBlocks(text, nullptr, &records);
    // Every band changed, so the command reads each of them again.
    const velm::editor::BandedTable whole(first);
    // Types into the third column, which has no formulas, so the change is to the text alone.
    for (QTextTable *band : whole.bands())
        band->cellAt(0, 2).lastCursorPosition().insertText(QStringLiteral("x"));
    SavingSteps steps(text, records);
    // Each pause saves the note with the same records while this reading is under way, so records
    // for bands still to be read may already have been renewed by the save.
    const QJsonObject read = velm::editor::tableToBlock(first, &steps, &records).node.toObject();
    QVERIFY(steps.stops > 0);
    // First the command's own result against a reading without records, then the whole note with
    // the records as both left them. The first check finds a reading disturbed by the save, the
    // second finds records spoilt for the next one.
    QCOMPARE(read, velm::editor::tableToBlock(first).node.toObject());
    QCOMPARE(velm::editor::textDocumentBlocks(text, nullptr, &records), velm::editor::textDocumentBlocks(text));
}

// Reading with kept block records gives what a fresh reading gives, after any mix of typing,
// splitting and joining paragraphs, deleting across blocks and tables, formatting, changing a
// paragraph's kind, undo and redo, and a document cleared and filled again: a block whose record
// survived an edit that touched it would save stale text.
void TextDocumentTest::blockRecordsFollowEveryEdit()
{
    const velm::editor::Style s = style();
    // The rebuild below reads the parser's result without checking it. The seeds there reach 30 +
    // 119 = 149, which is inside the range randomDocumentsRoundTrip has checked, so longer loops
    // here need a longer range there.
    for (quint32 seed = 1; seed <= 30; ++seed) {
        const velm::doc::ParseResult result = velm::doc::parse(Generator(seed).document());
        QVERIFY(result.document);
        QTextDocument text;
        velm::editor::buildTextDocument(&text, velm::blocks::fromDocument(*result.document), s);
        // Both are kept for all steps of a seed, so they also meet the documents built in between,
        // where paragraphs and formats take over places used before.
        velm::editor::BlockRecords records;
        velm::editor::FormatReadings readings;
        QRandomGenerator random(seed);
        const QTextCharFormat bold = velm::editor::applyMarks({{"bold", {}}}, Block(), s);
        Block heading;
        heading.kind = BlockKind::heading;
        heading.level = 2;
        for (int step = 0; step < 120; ++step) {
            // The character count includes the end mark of the last paragraph, so the last place
            // for a cursor is one less. Drawing below end + 1 lets the cursor stand at the very
            // end too.
            const int end = text.characterCount() - 1;
            QTextCursor cursor(&text);
            cursor.setPosition(int(random.bounded(end + 1)));
            // 0 to 6 choose an edit, undo or redo. 7 deletes a character, except at steps 39, 79
            // and 119, where it builds another note instead.
            const int action = int(random.bounded(8));
            if (action == 0) {
                cursor.insertText(QStringLiteral("typed"));
            } else if (action == 1) {
                cursor.insertBlock();
            } else if (action == 2) {
                // The second position may lie before or after the first and in another table or
                // paragraph, so the deletion can join blocks or take away whole tables.
                cursor.setPosition(int(random.bounded(end + 1)), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else if (action == 3) {
                cursor.setPosition(int(random.bounded(end + 1)), QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(bold);
            } else if (action == 4) {
                // Writes the heading's record into the paragraph's format and then has the
                // characters follow, the same order as in applyBlockFormatKeepsOnlyMarks.
                QTextBlockFormat format = cursor.blockFormat();
                velm::editor::writeBlock(format, heading);
                cursor.setBlockFormat(format);
                velm::editor::applyBlockFormat(cursor, cursor.block(), s);
            } else if (action == 5) {
                text.undo();
            } else if (action == 6) {
                text.redo();
            } else if (step % 40 == 39) {
                // Block places and format indexes are handed out again to different contents.
                velm::editor::buildTextDocument(&text, velm::blocks::fromDocument(*velm::doc::parse(
                                                           Generator(seed + step).document()).document), s);
            } else {
                cursor.deletePreviousChar();
            }
            // Uses both the readings of formats and the records of blocks, while the line after it
            // uses neither.
            const velm::blocks::BlockList kept = velm::editor::textDocumentBlocks(text, &readings, &records);
            const velm::blocks::BlockList fresh = velm::editor::textDocumentBlocks(text);
            if (kept != fresh) {
                // Looks for the first block that differs and stops at the end of the shorter list.
                // If one list merely goes on longer than the other, the number reported is the
                // length of the shorter.
                qsizetype at = 0;
                while (at < qsizetype(std::min(kept.size(), fresh.size())) && kept[at] == fresh[at])
                    ++at;
                QFAIL(qPrintable(QStringLiteral("seed %1, step %2, action %3: block %4 of %5/%6 differs")
                                     .arg(seed)
                                     .arg(step)
                                     .arg(action)
                                     .arg(at)
                                     .arg(kept.size())
                                     .arg(fresh.size())));
            }
        }
    }
}

// The class is declared in a source file, so the code moc makes for it is included below, inside
// the namespace where the class can be found by its plain name.
VELM_TEST_MAIN(TextDocumentTest)

#include "tst_textdocument.moc"

} // namespace tst_textdocument
