/*
 * Builds the RTF body first and the header second, because the colour and list tables can only be
 * written once the body has shown which entries it needs. Writer holds those tables for one
 * document: colorIndex and writeBlock add to them while the body grows, and write then puts them
 * in front of it. writeBlock handles paragraphs and hands tables to writeTable; both paths format
 * inline text through writeRuns. Block text and link addresses pass through escapeText, which
 * keeps them ASCII.
 */
#include "exporting/rtfwriter.h"

#include "exporting/exporthelpers.h"
#include "exporting/plaintext.h"

#include "document/ids.h"
#include "document/hexcolor.h"

#include <QHash>
#include <map>

namespace velm::rtf {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::LevelKind;
using velm::exporting::RunAttributes;
using Counters = std::map<QString, qint64>;

// Font sizes are in half-points, as \fs expects, so 22 means 11 points.
constexpr int kBodySize = 22;
constexpr int kCodeSize = 20;
constexpr int kCaptionSize = 18;
// Indent and table width are in twips, 1440 to the inch: 360 is a quarter inch.
constexpr int kIndent = 360;
constexpr int kTableWidth = 9000;

// Thin borders on the top, left, bottom and right of one cell. They must come before the cell's
// \cellx, which closes its definition.
const QByteArray kCellBorders = "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10"
                                "\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";

// What the list table needs to know about one list, recorded when its first item is written.
struct ListDefinition {
    // The LevelKind as an integer. listDefinition compares it with the literal 1, so it depends on
    // the enumerator values.
    int kind = 0;
    int level = 0;
    qint64 start = 1;
    QString type;
};

QByteArray number(qint64 n)
{
    return QByteArray::number(n);
}

QByteArray escapeText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (c == u'\n' || c == 0x2028) {
            // A line break within the paragraph; \par here would end the paragraph and split the
            // block.
            out += "\\line ";
        } else if (c < 0x20 || c == 0x7F) {
            // Other control characters have no meaning in RTF text.
        } else if (c < 0x80) {
            out += char(c);
        } else {
            out += "\\u" + number(qint16(c)) + "\\'3f";
        }
    }
    return out;
}

// The results are positions in the font table that write emits, so both must change together. An
// unknown family gets 0, the default font.
int fontIndex(const QString &family)
{
    static const QHash<QString, int> fonts = {{QStringLiteral("serif"), 2},
                                              {QStringLiteral("slabSerif"), 3},
                                              {QStringLiteral("monospace"), 1},
                                              {QStringLiteral("script"), 4},
                                              {QStringLiteral("handwritten"), 5}};
    return fonts.value(family, 0);
}

QString calloutColor(const QString &tone)
{
    static const QHash<QString, QString> colors = {{QStringLiteral("success"), QStringLiteral("#16A34A")},
                                                   {QStringLiteral("warning"), QStringLiteral("#EA580C")},
                                                   {QStringLiteral("danger"), QStringLiteral("#DC2626")},
                                                   {QStringLiteral("note"), QStringLiteral("#6B7280")}};
    return colors.value(tone, QStringLiteral("#2563EB"));
}

// Half-points again: level 1 is 18 points, and levels outside 1 to 3 get 12 points.
int headingSize(qint32 level)
{
    switch (level) {
    case 1:
        return 36;
    case 2:
        return 30;
    case 3:
        return 26;
    default:
        return 24;
    }
}

// Describes all nine levels of a list, but only the level an ordered list really uses gets a
// number format; the others are bullets. n becomes the list id that the override table refers to.
QByteArray listDefinition(const ListDefinition &list, int n)
{
    QByteArray out = "{\\list\\listtemplateid" + number(1000 + n) + "\\listhybrid";
    for (int k = 0; k < 9; ++k) {
        // In RTF 23 stands for a bullet and 0 for decimal numbers, which is also the result for an
        // unknown type.
        int nfc = 23;
        qint64 start = 1;
        QByteArray levelText = "{\\leveltext\\'01\\u8226\\'3f;}{\\levelnumbers;}";
        if (list.kind == 1 && k == list.level) {
            static const QHash<QString, int> formats = {{QStringLiteral("I"), 1},
                                                        {QStringLiteral("i"), 2},
                                                        {QStringLiteral("A"), 3},
                                                        {QStringLiteral("a"), 4}};
            nfc = formats.value(list.type, 0);
            // A negative start is written as 0.
            start = std::max<qint64>(list.start, 0);
            // The level text begins with its length, here two characters: a placeholder holding
            // the level index, then a dot. For k = 2 this gives \'02\'02. and \levelnumbers says
            // that the placeholder is at position 1.
            levelText = "{\\leveltext\\'02\\'" + QByteArray::number(k, 16).rightJustified(2, '0') +
                        ".;}{\\levelnumbers\\'01;}";
        }
        out += "{\\listlevel\\levelnfc" + number(nfc) + "\\levelnfcn" + number(nfc) +
               "\\leveljc0\\leveljcn0\\levelfollow0\\levelstartat" + number(start) +
               "\\levelspace0\\levelindent0" + levelText + "\\fi-" + number(kIndent) + "\\li" +
               number(kIndent * (k + 1)) + "\\lin" + number(kIndent * (k + 1)) + "}";
    }
    out += "{\\listname ;}\\listid" + number(n) + "}";
    return out;
}

// Looks up and advances in one step, so it must be called once per item. With start 5 the first
// call returns 5 and the next 6.
qint64 nextNumber(Counters &counters, const velm::blocks::Level &level)
{
    const auto found = counters.find(level.id);
    const qint64 n = found == counters.end() ? level.start : found->second + 1;
    counters[level.id] = n;
    return n;
}

// Only the innermost level decides. A continuation paragraph is not a start, so it is indented but
// gets no marker. The empty test must come first because last() needs an element.
bool startsListItem(const Block &block)
{
    return !block.levels.isEmpty() && !block.continuation &&
           velm::blocks::isListKind(block.levels.last().kind);
}

// The box characters are taken from font 6, the symbol font; the group's closing brace restores
// the surrounding font.
QByteArray taskBox(bool checked)
{
    return checked ? QByteArray("{\\f6 \\u9745\\'3f}") : QByteArray("{\\f6 \\u9744\\'3f}");
}

// State for one document. The tables are not cleared between calls to write, and the callback is
// held by reference, so it must outlive the object.
class Writer {
public:
    explicit Writer(const std::function<QString(const Block &)> &resourceText) : resourceText_(resourceText)
    {}

    QByteArray write(const std::vector<Block> &blocks, bool endsWithBreak)
    {
        Counters counters;
        // Must be complete before the header is assembled: writing blocks is what fills colors_
        // and lists_.
        QByteArray body;
        for (const Block &block : blocks)
            body += writeBlock(block, counters);
        // Five is the length of "\par" plus the line feed. A body ending in a table does not
        // match, since writeTable finishes with reset words.
        if (!endsWithBreak && body.endsWith("\\par\n"))
            body.chop(5);

        QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1"
                         "{\\fonttbl{\\f0\\fswiss\\fcharset0 Segoe UI;}{\\f1\\fmodern\\fcharset0 Consolas;}"
                         "{\\f2\\froman\\fcharset0 Georgia;}{\\f3\\froman\\fcharset0 Rockwell;}"
                         "{\\f4\\fscript\\fcharset0 Segoe Script;}{\\f5\\fscript\\fcharset0 Segoe Print;}"
                         "{\\f6\\fnil\\fcharset0 Segoe UI Symbol;}}{\\colortbl ;";
        // The lone semicolon that opens the colour table is entry 0, the automatic colour, so the
        // first entry here is number 1. #2563EB becomes red 37, green 99, blue 235.
        for (const QString &color : colors_) {
            const uint rgb = color.mid(1).toUInt(nullptr, 16);
            out += "\\red" + number((rgb >> 16) & 0xFF) + "\\green" + number((rgb >> 8) & 0xFF) + "\\blue" +
                   number(rgb & 0xFF) + ";";
        }
        out += "}";
        if (!lists_.empty()) {
            out += "{\\*\\listtable";
            for (size_t i = 0; i < lists_.size(); ++i)
                out += listDefinition(lists_[i], int(i) + 1);
            out += "}{\\*\\listoverridetable";
            // Paragraphs name a list by its \ls number, which leads through this table to the list
            // id. Both use the same number, the list's position counted from 1.
            for (size_t n = 1; n <= lists_.size(); ++n)
                out += "{\\listoverride\\listid" + number(qint64(n)) + "\\listoverridecount0\\ls" +
                       number(qint64(n)) + "}";
            out += "}";
        }
        out += "\\viewkind4\\uc1\\pard\\plain\\f0\\fs" + number(kBodySize) + " ";
        return out + body + "}";
    }

private:
    // Returns the colour's place in the table, adding it on first use, or 0 for text that is not a
    // colour. Existing entries must never move, because the body already contains their numbers.
    int colorIndex(const QString &color)
    {
        const auto parsed = velm::editor::parseHexColor(color);
        if (!parsed)
            return 0;
        qsizetype at = colors_.indexOf(*parsed);
        if (at < 0) {
            colors_.append(*parsed);
            at = colors_.size() - 1;
        }
        return int(at) + 1;
    }

    QByteArray writeBlock(const Block &block, Counters &counters)
    {
        if (block.kind == BlockKind::node) {
            const QString type = block.objectType();
            if (type == QLatin1String("table"))
                return writeTable(block);
            if (type == QLatin1String("tableOfContents"))
                return {};
            // Drawn as an empty paragraph with a bottom border.
            if (type == QLatin1String("horizontalRule"))
                return "\\pard\\plain\\brdrb\\brdrs\\brdrw10\\brsp20\\sa120\\f0\\fs" + number(kBodySize) +
                       " \\par\n";
        }

        // Paragraph and character settings carry over in RTF, so each paragraph starts by
        // resetting both.
        QByteArray words = "\\pard\\plain";
        QByteArray listText;
        QByteArray prefix;
        const qsizetype levelCount = block.levels.size();
        // Counts list levels only. A bullet inside a quote has two levels and is indented by 720,
        // yet its list depth is 0.
        int listLevels = 0;
        for (const velm::blocks::Level &level : block.levels)
            listLevels += velm::blocks::isListKind(level.kind) ? 1 : 0;
        const int listDepth = std::max(listLevels - 1, 0);

        // The outermost quote or callout supplies the one left border; the loop stops there, so
        // nested ones add only indentation.
        for (const velm::blocks::Level &level : block.levels) {
            if (level.kind == LevelKind::quote || level.kind == LevelKind::callout) {
                const int border = colorIndex(level.kind == LevelKind::quote ? QStringLiteral("#C7C7CC")
                                                                             : calloutColor(level.tone));
                words += "\\brdrl\\brdrs\\brdrw20\\brsp100\\brdrcf" + number(border);
                break;
            }
        }

        const bool innermostIsList = levelCount > 0 && velm::blocks::isListKind(block.levels.last().kind);
        if (startsListItem(block)) {
            const velm::blocks::Level &level = block.levels.last();
            // The negative first-line indent pulls the marker out to the left of the item's text.
            words += "\\fi-" + number(kIndent);
            // Tasks write their box as ordinary text and take no entry in the list table.
            if (level.kind == LevelKind::task) {
                words += "\\ilvl" + number(listDepth);
                prefix = taskBox(block.checked) + "\\tab ";
            } else {
                // value gives 0 for an unknown id, which is free to mean "not yet defined" because
                // real numbers start at 1. The first item met fixes the list's depth, start and
                // type.
                int n = listNumbers_.value(level.id);
                if (n == 0) {
                    lists_.push_back({int(level.kind), listDepth, level.start,
                                      level.type.isString() ? level.type.toString() : QString()});
                    n = int(lists_.size());
                    listNumbers_.insert(level.id, n);
                }
                words += "\\ls" + number(n) + "\\ilvl" + number(listDepth);
                const QByteArray marker = level.kind == LevelKind::ordered
                                              ? number(nextNumber(counters, level)) + "."
                                              : QByteArray("\\u8226\\'3f");
                // The marker as literal text, for readers that do not build it from the list
                // table; the others ignore this group.
                listText = "{\\listtext\\pard\\plain\\f0\\fs" + number(kBodySize) + " " + marker + "\\tab}";
            }
        }
        if (levelCount > 0)
            words += "\\li" + number(kIndent * levelCount);
        if (block.textAlign == QLatin1String("center"))
            words += "\\qc";
        else if (block.textAlign == QLatin1String("right"))
            words += "\\qr";
        else if (block.textAlign == QLatin1String("justify"))
            words += "\\qj";

        QByteArray content;
        switch (block.kind) {
        case BlockKind::paragraph:
            words += innermostIsList ? "\\sa60" : "\\sa120";
            content = "\\f0\\fs" + number(kBodySize) + " " + writeRuns(block.runs, 0, false);
            break;
        case BlockKind::heading:
            // Outline levels count from 0, so heading levels are clamped to 1 to 4 and lowered by
            // one.
            words += "\\outlinelevel" + number(std::clamp<qint32>(block.level, 1, 4) - 1) +
                     "\\sb240\\sa120\\keepn";
            // Bold is switched on for the whole heading, so the runs are told not to repeat it.
            content = "\\b\\f0\\fs" + number(headingSize(block.level)) + " " + writeRuns(block.runs, 0, true);
            break;
        case BlockKind::codeBlock:
            words += "\\sa120";
            content = "\\f1\\fs" + number(kCodeSize) + " " + escapeText(block.plainText());
            break;
        case BlockKind::caption: {
            words += "\\sa120";
            const QByteArray runs = writeRuns(block.runs, 0, false);
            content = "\\i\\cf" + number(colorIndex(QStringLiteral("#6E6E73"))) + "\\f0\\fs" +
                      number(kCaptionSize) + " " + runs;
            break;
        }
        case BlockKind::node: {
            // The callback, when set, replaces blockText. An empty text drops the block
            // altogether, so no blank paragraph is left behind.
            const QString text = resourceText_ ? resourceText_(block) : velm::exporting::blockText(block);
            if (text.isEmpty())
                return {};
            words += "\\sa120";
            content = "\\f0\\fs" + number(kBodySize) + " " + escapeText(text);
            break;
        }
        }
        return listText + words + " " + prefix + content + "\\par\n";
    }

    // Collects neighbouring runs with the same permitted link into one field, so a link with one
    // bold word stays a single link. A run whose href is not allowed keeps its text and is treated
    // as unlinked. The inner loop always accepts run i, so each pass advances.
    QByteArray writeRuns(const QList<velm::blocks::Run> &runs, int baseFont, bool noBold)
    {
        const std::vector<RunAttributes> attributes = velm::exporting::runsAttributes(runs);
        auto linkOf = [](const RunAttributes &a) -> std::optional<QString> {
            if (a.href && velm::ids::isAllowedHref(*a.href))
                return a.href;
            return std::nullopt;
        };
        QByteArray out;
        size_t i = 0;
        while (i < attributes.size()) {
            const std::optional<QString> link = linkOf(attributes[i]);
            QByteArray group;
            size_t j = i;
            for (; j < attributes.size() && linkOf(attributes[j]) == link; ++j)
                group += writeRun(attributes[j], baseFont, noBold, link.has_value());
            if (!link) {
                out += group;
            } else {
                QString address = *link;
                // A double quote would end the address and a backslash has a meaning of its own
                // inside a field instruction, so both are percent-encoded before the RTF escaping.
                address.replace(u'"', QLatin1String("%22")).replace(u'\\', QLatin1String("%5C"));
                out += "{\\field{\\*\\fldinst{HYPERLINK \"" + escapeText(address) + "\"}}{\\fldrslt{" +
                       group + "}}}";
            }
            i = j;
        }
        return out;
    }

    // The braces around a formatted run keep its words from reaching the next run; a run without
    // formatting needs no group.
    QByteArray writeRun(const RunAttributes &a, int baseFont, bool noBold, bool inLink)
    {
        if (a.hardBreak)
            return "\\line ";
        if (a.text.isEmpty())
            return {};
        QByteArray words;
        const auto has = [&a](const char *mark) { return a.marks.contains(QLatin1String(mark)); };
        if (has("bold") && !noBold)
            words += "\\b";
        if (has("italic"))
            words += "\\i";
        if (has("underline") || inLink)
            words += "\\ul";
        if (has("strike"))
            words += "\\strike";
        if (has("superscript"))
            words += "\\super";
        else if (has("subscript"))
            words += "\\sub";
        const bool code = has("code");
        // Code keeps its own look: the monospace font wins over any family, and size, text colour
        // and highlight are ignored.
        if (code) {
            words += "\\f1";
        } else if (a.fontFamily && fontIndex(*a.fontFamily) != baseFont) {
            words += "\\f" + number(fontIndex(*a.fontFamily));
        }
        // Points to half-points: 12 gives \fs24.
        if (a.fontSize && !code)
            words += "\\fs" + number(2 * *a.fontSize);
        // A valid text colour wins over the link blue. Linked code fails the first test and so
        // takes the blue.
        if (a.textColor && velm::editor::parseHexColor(*a.textColor) && !code)
            words += "\\cf" + number(colorIndex(*a.textColor));
        else if (inLink)
            words += "\\cf" + number(colorIndex(QStringLiteral("#0563C1")));
        if (a.highlight && velm::editor::parseHexColor(*a.highlight) && !code)
            words += "\\highlight" + number(colorIndex(*a.highlight));
        if (words.isEmpty())
            return escapeText(a.text);
        // The space ends the last control word and is swallowed by the reader. Without it, the
        // text "5" after \fs24 would read as \fs245.
        return "{" + words + " " + escapeText(a.text) + "}";
    }

    QByteArray cellText(const velm::exporting::TableCell &cell)
    {
        // Numbering starts afresh in each cell, apart from the counters of the body.
        Counters counters;
        QByteArray out;
        for (size_t b = 0; b < cell.blocks.size(); ++b) {
            const Block &block = cell.blocks[b];
            QByteArray marker;
            // Markers inside cells are plain characters, so lists in tables add nothing to the
            // list table.
            if (startsListItem(block)) {
                const velm::blocks::Level &level = block.levels.last();
                if (level.kind == LevelKind::task)
                    marker = taskBox(block.checked) + " ";
                else if (level.kind == LevelKind::ordered)
                    marker = number(nextNumber(counters, level)) + ". ";
                else
                    marker = "\\u8226\\'3f ";
            }
            out += "\\pard\\intbl\\plain";
            if (!block.levels.isEmpty())
                out += "\\li" + number(kIndent * block.levels.size());
            if (block.textAlign == QLatin1String("center"))
                out += "\\qc";
            else if (block.textAlign == QLatin1String("right"))
                out += "\\qr";
            if (block.kind == BlockKind::codeBlock) {
                out += "\\f1\\fs" + number(kCodeSize) + " " + escapeText(block.plainText());
            } else {
                out += "\\f0\\fs" + number(kBodySize) + (cell.header ? "\\b " : " ") + marker +
                       writeRuns(block.runs, 0, cell.header);
            }
            // \par separates the paragraphs of a cell, while \cell ends the last one and the cell
            // with it.
            out += b + 1 < cell.blocks.size() ? "\\par\n" : "\\cell\n";
        }
        return out;
    }

    // Lays each row out on a grid of n columns. The cell definitions and the cell contents grow
    // side by side, and each \cellx must be matched by one \cell.
    QByteArray writeTable(const Block &block)
    {
        const velm::exporting::TableRows rows = velm::exporting::tableCells(block);
        // At least one column, so the division below cannot be by zero. Three columns are 3000
        // wide each.
        const int n = std::max(velm::exporting::columnCount(rows), 1);
        const int width = kTableWidth / n;
        // For each column, how many further rows are still covered by a cell from above.
        std::vector<int> pending(size_t(n), 0);
        const QByteArray emptyCell = "\\pard\\intbl\\plain\\f0\\fs" + number(kBodySize) + " \\cell\n";

        QByteArray out;
        for (const auto &row : rows) {
            QByteArray words = "\\trowd\\trgaph108\\trleft0";
            // all_of is true for an empty row, hence the separate test. \trhdr lets the row repeat
            // at the top of each page.
            if (!row.empty() && std::all_of(row.begin(), row.end(), [](const auto &c) { return c.header; }))
                words += "\\trhdr";
            QByteArray texts;
            int p = 0;
            // Fills one column covered from above and uses up one of its pending rows. With two
            // columns and a first cell of rowspan 2, the next row gets \clvmrg ending at 4500, and
            // its own first cell then ends at 9000.
            auto continuation = [&](int at) {
                --pending[size_t(at)];
                words += "\\clvmrg" + kCellBorders + "\\cellx" + number(qint64(width) * (at + 1));
                texts += emptyCell;
            };
            for (const velm::exporting::TableCell &cell : row) {
                while (p < n && pending[size_t(p)] > 0)
                    continuation(p++);
                if (p >= n)
                    break;
                // A span reaching past the last column is cut to the columns left.
                const int span = std::min(cell.colspan, n - p);
                if (cell.rowspan > 1) {
                    words += "\\clvmgf";
                    for (int k = p; k < p + span; ++k)
                        pending[size_t(k)] = cell.rowspan - 1;
                }
                p += span;
                // \cellx gives the right edge, so a cell over several columns is simply one wide
                // cell.
                words += kCellBorders + "\\cellx" + number(qint64(width) * p);
                texts += cellText(cell);
            }
            // Completes a short row with covered or empty cells, which also keeps the pending
            // counts right for the rows below.
            for (; p < n; ++p) {
                if (pending[size_t(p)] > 0) {
                    continuation(p);
                } else {
                    words += kCellBorders + "\\cellx" + number(qint64(width) * (p + 1));
                    texts += emptyCell;
                }
            }
            out += words + "\n" + texts + "\\row\n";
        }
        // Leaves table mode, so that what follows is not taken as part of the last row.
        out += "\\pard\\plain\\f0\\fs" + number(kBodySize) + " ";
        return out;
    }

    const std::function<QString(const Block &)> &resourceText_;
    QStringList colors_;
    std::vector<ListDefinition> lists_;
    // List id to its number, the position in lists_ counted from 1.
    QHash<QString, int> listNumbers_;
};

} // namespace

QByteArray fromBlocks(const std::vector<Block> &blocks, bool endsWithBreak,
                      const std::function<QString(const Block &)> &resourceText)
{
    return Writer(resourceText).write(blocks, endsWithBreak);
}

QString windowsMimeType()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"Rich Text Format\"");
}

} // namespace velm::rtf
