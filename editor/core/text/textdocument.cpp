#include "editor/core/text/textdocument.h"
#include "editor/core/text/letgo.h"

#include "document/blockconversion.h"
#include "document/parse.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/markformats.h"
#include "editor/core/text/tablebatch.h"
#include "editor/core/text/tablebands.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <future>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

const QChar kParagraphSeparator(0x2029);

bool isTableBlock(const Block &block)
{
    return block.kind == BlockKind::node && block.objectType() == QLatin1String("table");
}

// A span attribute: whole numbers bounded to 1..limit; anything else counts as 1.
int spanOf(const QJsonValue &value, int limit)
{
    if (!value.isDouble())
        return 1;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number))
        return 1;
    return static_cast<int>(std::clamp(number, 1.0, static_cast<double>(limit)));
}

QString cellText(const velm::blocks::BlockList &blocks)
{
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(blocks.size()));
    for (const Block &block : blocks)
        texts.append(block.plainText());
    return texts.join(u'\n');
}

// A cell of a table block: its JSON object, or its node in the block's tree (which the table's
// shape keeps alive), so that a table read as a tree is built without making its JSON form.
struct CellSource {
    QJsonObject json;
    const velm::doc::Node *tree = nullptr;

    QJsonObject attrs() const
    {
        if (tree)
            return tree->attrs.value_or(QJsonObject());
        return json.value(QLatin1String("attrs")).toObject();
    }
    bool isHeader() const
    {
        return (tree ? tree->type : json.value(QLatin1String("type")).toString()) == QLatin1String("tableHeader");
    }
};

struct Placement {
    int row;
    int column;
    int laid;
    int colspan;
    int declared;
    CellSource cell;
};

} // namespace

QTextTableFormat tableFormat(const LevelPath &levels, int columns, const QJsonArray &widths,
                             const Style &style)
{
    QTextTableFormat format;
    format.setBorder(1.0);
    format.setBorderBrush(QBrush(style.borderColor));
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderCollapse(true);
    format.setCellPadding(6.0);
    format.setCellSpacing(0.0);
    format.setTopMargin(6.0);
    format.setBottomMargin(6.0);
    format.setLeftMargin(levels.levels.size() * style.levelIndent);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    const bool fixed = widths.size() == columns &&
                       std::all_of(widths.begin(), widths.end(),
                                   [](const QJsonValue &w) { return w.isDouble() && w.toDouble() > 0; });
    QList<QTextLength> constraints;
    for (int c = 0; c < columns; ++c) {
        constraints.append(fixed ? QTextLength(QTextLength::FixedLength, widths.at(c).toDouble())
                                 : QTextLength(QTextLength::PercentageLength, 100.0 / columns));
    }
    format.setColumnWidthConstraints(constraints);
    setJsonProperty(format, TableLevels, levelsToJson(levels.levels, levels.continuation, levels.checked));
    return laidOutTable(format);
}

Block toCellBlock(Block block)
{
    if (block.kind == BlockKind::heading || block.kind == BlockKind::caption)
        block.kind = BlockKind::paragraph;
    if (block.kind == BlockKind::node) {
        const QString text = block.plainText();
        block = Block();
        if (!text.isEmpty())
            block.runs.append({text, {}, false});
    }
    block.anchorId.clear();
    block.level = 0;
    block.collapsed = false;
    const qsizetype before = block.levels.size();
    block.levels.removeIf(
        [](const velm::blocks::Level &level) { return !velm::blocks::isListKind(level.kind); });
    if (block.levels.size() != before) {
        block.continuation = !block.levels.isEmpty();
        block.checked = false;
    }
    return block;
}

namespace {

// Whether the members of `object` are all among `keys`.
bool onlyMembers(const QJsonObject &object, std::initializer_list<QLatin1String> keys)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
            return false;
    }
    return true;
}

// Text a plain cell may hold as it is: characters the reader checks, turns into breaks or reads
// as objects go the reader's way.
bool isPlainCellText(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || u == 0xFFFC || c.isSurrogate())
            return false;
    }
    return !text.isEmpty();
}

// The block of a cell holding one paragraph of plain text with no alignment, which most cells of
// a large table are; nothing for any other cell. It is the block the document reader gives for
// such a cell, without reading the cell as a document, which costs more than the rest of filling it.
std::optional<Block> plainCellParagraph(const QJsonObject &cell)
{
    const QJsonValue contentValue = cell.value(QLatin1String("content"));
    if (!contentValue.isArray())
        return std::nullopt;
    const QJsonArray content = contentValue.toArray();
    if (content.size() != 1 || !content.at(0).isObject())
        return std::nullopt;
    const QJsonObject paragraph = content.at(0).toObject();
    if (paragraph.value(QLatin1String("type")) != QLatin1String("paragraph") ||
        !onlyMembers(paragraph, {QLatin1String("type"), QLatin1String("attrs"), QLatin1String("content")}))
        return std::nullopt;
    if (const QJsonValue attrs = paragraph.value(QLatin1String("attrs")); !attrs.isUndefined()) {
        if (!attrs.isObject())
            return std::nullopt;
        const QJsonObject given = attrs.toObject();
        const QJsonValue align = given.value(QLatin1String("textAlign"));
        if (!onlyMembers(given, {QLatin1String("textAlign")}) || !(align.isUndefined() || align.isNull()))
            return std::nullopt;
    }
    Block block;
    const QJsonValue runs = paragraph.value(QLatin1String("content"));
    if (runs.isUndefined())
        return block;
    if (!runs.isArray() || runs.toArray().size() != 1 || !runs.toArray().at(0).isObject())
        return std::nullopt;
    const QJsonObject run = runs.toArray().at(0).toObject();
    if (run.value(QLatin1String("type")) != QLatin1String("text") ||
        !onlyMembers(run, {QLatin1String("type"), QLatin1String("text")}) || !run.value(QLatin1String("text")).isString())
        return std::nullopt;
    QString text = run.value(QLatin1String("text")).toString();
    if (!isPlainCellText(text))
        return std::nullopt;
    block.runs.append({std::move(text), {}, false});
    return block;
}

// plainCellParagraph for a cell held as a node: the same cells, read from the node as they would
// be from its JSON form.
std::optional<Block> plainCellParagraph(const velm::doc::Node &cell)
{
    if (cell.content.size() != 1)
        return std::nullopt;
    const velm::doc::Node &paragraph = cell.content.front();
    if (paragraph.type != QLatin1String("paragraph") || !paragraph.marks.isEmpty() || paragraph.text)
        return std::nullopt;
    if (paragraph.attrs) {
        const QJsonValue align = paragraph.attrs->value(QLatin1String("textAlign"));
        if (!onlyMembers(*paragraph.attrs, {QLatin1String("textAlign")}) || !(align.isUndefined() || align.isNull()))
            return std::nullopt;
    }
    Block block;
    if (paragraph.content.empty())
        return block;
    if (paragraph.content.size() != 1)
        return std::nullopt;
    const velm::doc::Node &run = paragraph.content.front();
    if (run.type != QLatin1String("text") || run.attrs || !run.content.empty() || !run.marks.isEmpty() ||
        !run.text || !isPlainCellText(*run.text))
        return std::nullopt;
    block.runs.append({*run.text, {}, false});
    return block;
}

velm::blocks::BlockList blocksOfCell(const CellSource &cell)
{
    if (!cell.tree)
        return velm::editor::cellBlocks(cell.json);
    if (std::optional<Block> plain = plainCellParagraph(*cell.tree))
        return {std::move(*plain)};
    return velm::editor::cellBlocksAsRead(cell.tree->toJson());
}

} // namespace

velm::blocks::BlockList cellBlocks(const QJsonObject &cell)
{
    if (std::optional<Block> plain = plainCellParagraph(cell))
        return {std::move(*plain)};
    return cellBlocksAsRead(cell);
}

velm::blocks::BlockList cellBlocksAsRead(const QJsonObject &cell)
{
    const QJsonObject content{{QStringLiteral("type"), QStringLiteral("doc")},
                              {QStringLiteral("content"), cell.value(QLatin1String("content"))}};
    const velm::doc::ParseResult parsed = velm::doc::parse(content);
    velm::blocks::BlockList blocks;
    if (parsed.document) {
        for (Block &block : velm::blocks::fromDocument(*parsed.document))
            blocks.push_back(toCellBlock(std::move(block)));
    }
    if (blocks.empty())
        blocks.push_back(Block());
    return blocks;
}

void insertRuns(QTextCursor &cursor, const Block &block, MarkFormats &formats)
{
    if (block.kind == BlockKind::node) {
        QTextCharFormat object;
        object.setObjectType(kAtomObjectType);
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
        return;
    }
    for (const velm::blocks::Run &run : block.runs) {
        if (run.hardBreak) {
            cursor.insertText(QString(kLineSeparator), formats.format({}, block));
            continue;
        }
        QString text = run.text;
        text.replace(u'\n', kLineSeparator).replace(u'\r', kLineSeparator);
        cursor.insertText(text, formats.format(run.marks, block));
    }
}

void insertRuns(QTextCursor &cursor, const Block &block, const Style &style)
{
    MarkFormats formats(style);
    insertRuns(cursor, block, formats);
}

void insertBlock(QTextCursor &cursor, const Block &block, MarkFormats &formats)
{
    QTextBlockFormat base;
    writeBlock(base, block);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertBlock(applyBlockLayout(base, block, formats.style), formats.format({}, block));
    insertRuns(cursor, block, formats);
}

void insertBlock(QTextCursor &cursor, const Block &block, const Style &style)
{
    MarkFormats formats(style);
    insertBlock(cursor, block, formats);
}

namespace {

// Where each cell of a table block goes: the grid's size, the cells with their spans, the
// column widths of the first row.
struct TableShape {
    int rowCount = 1;
    int columnCount = 1;
    QJsonArray widths;
    QList<Placement> placements;
    bool anyFormula = false;
    // Keeps the tree the placements' cells point into.
    velm::blocks::BlockNode source;
};

// The rows of a table block: the tree's, else the JSON's.
qsizetype tableRowCount(const Block &block)
{
    if (const velm::doc::Node *tree = block.node.tree())
        return static_cast<qsizetype>(tree->content.size());
    return block.node.value(QLatin1String("content")).toArray().size();
}

TableShape tableShape(const Block &block)
{
    TableShape shape;
    shape.source = block.node;
    const velm::doc::Node *tree = block.node.tree();
    const QJsonArray rows = tree ? QJsonArray() : block.node.value(QLatin1String("content")).toArray();
    const qsizetype givenRows = tableRowCount(block);
    const int rowCount = std::max<int>(1, static_cast<int>(givenRows));
    int columnCount = 1;
    QJsonArray &widths = shape.widths;
    QSet<QPair<int, int>> occupied;
    QList<Placement> &placements = shape.placements;
    bool &anyFormula = shape.anyFormula;
    for (int r = 0; r < givenRows; ++r) {
        int col = 0;
        const auto place = [&](CellSource cell) {
            const QJsonObject attrs = cell.attrs();
            while (occupied.contains({r, col}))
                ++col;
            const int colspan = spanOf(attrs.value(QLatin1String("colspan")), 100);
            const int declared = spanOf(attrs.value(QLatin1String("rowspan")), 1000);
            const int laid = std::min(declared, rowCount - r);
            for (int i = 0; i < laid; ++i) {
                for (int j = 0; j < colspan; ++j)
                    occupied.insert({r + i, col + j});
            }
            if (r == 0) {
                const QJsonArray given = attrs.value(QLatin1String("colwidth")).toArray();
                for (int j = 0; j < colspan; ++j)
                    widths.append(j < given.size() ? given.at(j) : QJsonValue(QJsonValue::Null));
            }
            anyFormula = anyFormula || attrs.value(QLatin1String("formula")).isString();
            placements.append({r, col, laid, colspan, declared, std::move(cell)});
            col += colspan;
            columnCount = std::max(columnCount, col);
        };
        if (tree) {
            for (const velm::doc::Node &cell : tree->content[size_t(r)].content)
                place(CellSource{QJsonObject(), &cell});
        } else {
            for (const QJsonValue &value : rows.at(r).toObject().value(QLatin1String("content")).toArray())
                place(CellSource{value.toObject(), nullptr});
        }
    }
    shape.rowCount = rowCount;
    shape.columnCount = columnCount;
    return shape;
}

// A band's id and place in its table's stack; id 0 for a table held whole.
struct BandPlace {
    int id = 0;
    bool first = true;
    bool last = true;
};

// The format a table (or a band of it) of that shape is made with, before any fitting.
QTextTableFormat madeTableFormat(const Block &block, const TableShape &shape, const Style &style, const BandPlace &band)
{
    const LevelPath levels{block.levels, block.continuation, block.checked};
    QTextTableFormat format = tableFormat(levels, shape.columnCount, shape.widths, style);
    if (shape.anyFormula) {
        QTextTableFormat look = tableLook(format);
        look.setTopMargin(54);
        format = laidOutTable(look);
    }
    if (band.id != 0)
        makeBandFormat(format, band.id, band.first, band.last);
    return format;
}

// The table with its merged cells, still empty.
QTextTable *createTable(QTextCursor &cursor, const Block &block, const TableShape &shape, const Style &style,
                        const BandPlace &band = {}, std::optional<double> fitWidth = std::nullopt)
{
    const int rowCount = shape.rowCount;
    const int columnCount = shape.columnCount;
    QTextTableFormat format = madeTableFormat(block, shape, style, band);
    if (fitWidth)
        format = fittedColumns(format, cursor.document(), fitWidth);
    QTextTable *table = cursor.insertTable(rowCount, columnCount, format);
    for (const Placement &placement : shape.placements) {
        if (placement.laid > 1 || placement.colspan > 1)
            table->mergeCells(placement.row, placement.column, placement.laid, placement.colspan);
    }
    return table;
}

// The table block as bands of about `bandRows` rows, each shaped as a table of its own with the
// whole table's columns; one band when no band can end before the last row.
QList<TableShape> bandShapes(const TableShape &shape, int bandRows)
{
    QList<bool> covered(shape.rowCount, false);
    for (const Placement &placement : shape.placements) {
        for (int r = placement.row + 1; r < placement.row + placement.laid; ++r)
            covered[r] = true;
    }
    const QList<int> starts = bandStarts(covered, bandRows);
    QList<TableShape> bands;
    for (qsizetype b = 0; b < starts.size(); ++b) {
        const int from = starts.at(b);
        const int to = b + 1 < starts.size() ? starts.at(b + 1) : shape.rowCount;
        TableShape band;
        band.rowCount = to - from;
        band.columnCount = shape.columnCount;
        band.widths = shape.widths;
        band.anyFormula = shape.anyFormula;
        band.source = shape.source;
        for (const Placement &placement : shape.placements) {
            if (placement.row >= from && placement.row < to) {
                Placement moved = placement;
                moved.row -= from;
                band.placements.append(std::move(moved));
            }
        }
        bands.append(std::move(band));
    }
    return bands;
}

// The table's shapes as createTableOrBands makes them: the bands', or the whole table's alone.
QList<TableShape> tableOrBandShapes(const TableShape &shape)
{
    const bool banded = tableBandRows > 0 && shape.rowCount >= std::max(bandedTableMinRows, 2 * tableBandRows);
    return banded ? bandShapes(shape, bandRowsFor(shape.columnCount)) : QList<TableShape>{shape};
}

// The table, whole or in bands when it is large; the cursor is left in the paragraph after it.
// Each table made goes into `made` with its shape, to be filled once the edit has ended.
// With `steps`, the cursor holds an open edit block, which ends between two bands when a stop is
// due and is joined again after it. With `eachMade`, it is called for each table as it is
// made, the cursor after it, instead of the table going into `made`. `given` holds the shapes
// tableOrBandShapes gives when they are known already.
void createTableOrBands(QTextCursor &cursor, const Block &block, const TableShape &shape, const Style &style,
                        QList<QPair<QTextTable *, TableShape>> &made, WorkSteps *steps = nullptr,
                        std::optional<double> fitWidth = std::nullopt,
                        const std::function<void(QTextTable *, const TableShape &)> &eachMade = {},
                        const QList<TableShape> *given = nullptr)
{
    const QList<TableShape> bands = given ? *given : tableOrBandShapes(shape);
    const int id = bands.size() > 1 ? newBandId() : 0;
    // How long the last end took: Qt looks over every frame of the note as an edit that made
    // one ends, and the window waits for that as well as for the bands made before.
    qint64 lastEndMs = 0;
    for (qsizetype b = 0; b < bands.size(); ++b) {
        if (b > 0 && steps)
            HistoryMarks::mark(cursor.document());
        if (b > 0 && steps && steps->dueWithin(lastEndMs)) {
            QElapsedTimer ending;
            ending.start();
            cursor.endEditBlock();
            lastEndMs = ending.elapsed();
            steps->pause();
            cursor.joinPreviousEditBlock();
        }
        const BandPlace place{id, b == 0, b + 1 == bands.size()};
        QTextTable *table = createTable(cursor, block, bands.at(b), style, place, fitWidth);
        // The paragraph Qt keeps after a table: the joint to the next band, or what follows.
        cursor.setPosition(table->lastPosition() + 1);
        if (!place.last)
            cursor.setBlockFormat(bandJointFormat());
        if (eachMade)
            eachMade(table, bands.at(b));
        else
            made.append({table, bands.at(b)});
    }
}

// Whether two records lay their paragraphs out alike: all but the text.
bool sameLayoutRecord(const Block &a, const Block &b)
{
    return a.kind == b.kind && a.kind != BlockKind::node && a.level == b.level && a.anchorId == b.anchorId &&
           a.collapsed == b.collapsed && a.textAlign == b.textAlign && a.language == b.language &&
           a.levels == b.levels && a.continuation == b.continuation && a.checked == b.checked;
}

// A paragraph's block format and character format in this style. Most cells of a table hold
// paragraphs laid out alike, so the formats of the last record are kept for the next.
class ParagraphLooks {
public:
    struct Look {
        QTextBlockFormat block;
        QTextCharFormat character;
    };
    ParagraphLooks(const Style &style, MarkFormats &formats) : style(style), formats(formats) {}
    const Look &of(const Block &record)
    {
        if (last && sameLayoutRecord(*last, record))
            return look;
        QTextBlockFormat base;
        writeBlock(base, record);
        look.block = applyBlockLayout(base, record, style);
        look.character = formats.format({}, record);
        last = record;
        last->runs.clear();
        return look;
    }

private:
    const Style &style;
    MarkFormats &formats;
    std::optional<Block> last;
    Look look;
};

// The cells' formats and content. Finding a paragraph's cell needs Qt's frame tree, which is
// only brought up to date when the edit that inserted the table ends.
// With `steps`, the filling stops between two cells when it is due: steps that let the window
// run only with no edit open (an edit in parts ended at each stop, or a copy the window doesn't
// show).
void fillTable(QTextTable *table, const TableShape &shape, MarkFormats &formats, WorkSteps *steps = nullptr)
{
    const Style &style = formats.style;
    const int rowCount = shape.rowCount;
    const int columnCount = shape.columnCount;

    // Every place no cell of the block starts at is marked covered; a cell that starts there is
    // given its whole format below, where the mark would be cleared again.
    QList<bool> starts(qsizetype(rowCount) * columnCount, false);
    for (const Placement &placement : shape.placements) {
        if (placement.row >= 0 && placement.row < rowCount && placement.column >= 0 && placement.column < columnCount)
            starts[qsizetype(placement.row) * columnCount + placement.column] = true;
    }
    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < columnCount; ++c) {
            if (starts.at(qsizetype(r) * columnCount + c))
                continue;
            QTextTableCell cell = table->cellAt(r, c);
            QTextCharFormat cellFormat = cell.format();
            cellFormat.setProperty(CellCovered, true);
            cell.setFormat(cellFormat);
        }
    }

    CellCharFormats cellFormats(formats.format({}, Block()));
    ParagraphLooks looks(style, formats);
    for (qsizetype p = 0; p < shape.placements.size(); ++p) {
        if (steps && steps->due())
            steps->pause();
        const Placement &placement = shape.placements.at(p);
        QTextTableCell cell = table->cellAt(placement.row, placement.column);
        const QJsonObject attrs = placement.cell.attrs();
        const bool header = placement.cell.isHeader();
        const velm::blocks::BlockList content = blocksOfCell(placement.cell);
        QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
        cellFormat.clearProperty(CellCovered);
        cellFormat.setProperty(CellHeader, header);
        const QJsonValue colwidth = attrs.value(QLatin1String("colwidth"));
        if (colwidth.isArray())
            setJsonProperty(cellFormat, CellColWidth, colwidth);
        const QJsonValue formula = attrs.value(QLatin1String("formula"));
        if (formula.isString()) {
            cellFormat.setProperty(CellFormula, formula.toString());
            cellFormat.setProperty(CellFormulaText, cellText(content));
        }
        if (placement.declared != placement.laid) {
            cellFormat.setProperty(CellRowSpan, placement.declared);
            cellFormat.setProperty(CellAppliedRowSpan, placement.laid);
        }
        if (header)
            cellFormat.setBackground(QBrush(style.codeBackground));

        if (content.empty())
            cell.setFormat(cellFormat);
        QTextCursor at = cell.firstCursorPosition();
        for (size_t i = 0; i < content.size(); ++i) {
            const Block &b = content[i];
            const ParagraphLooks::Look &look = looks.of(b);
            QTextCharFormat charFormat = look.character;
            if (header)
                charFormat.setFontWeight(QFont::Bold);
            if (i == 0) {
                // The first paragraph's character format is the cell's own.
                cell.setFormat(cellFormats.merged(cellFormat, charFormat));
                at.setBlockFormat(look.block);
            } else {
                at.insertBlock(look.block, charFormat);
            }
            insertRuns(at, b, formats);
        }
        if (header) {
            const QTextCursor any(table->document());
            for (QTextBlock paragraph = cell.firstCursorPosition().block();
                 paragraph.isValid() && paragraph.position() <= cell.lastPosition();
                 paragraph = paragraph.next())
                applyBlockFormat(any, paragraph, style);
        }
    }
}

} // namespace

EditInParts::EditInParts(QTextCursor &cursor, bool joinPrevious)
    : cursor(cursor), joined(joinPrevious)
{
    const QTextDocument *document = cursor.document();
    stepsBefore = document ? document->availableUndoSteps() : 0;
    resume();
}

EditInParts::~EditInParts()
{
    end();
}

bool EditInParts::hasStep() const
{
    const QTextDocument *document = cursor.document();
    return joined || (document && document->availableUndoSteps() != stepsBefore);
}

void EditInParts::end()
{
    if (!open)
        return;
    QElapsedTimer clock;
    clock.start();
    cursor.endEditBlock();
    // An end with little to tell (right after another) says nothing of the next ones.
    longestEndMs = std::max(longestEndMs, clock.elapsed());
    open = false;
    joined = hasStep();
}

void EditInParts::resume()
{
    if (open)
        return;
    if (joined)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    open = true;
}

HistoryMarks::HistoryMarks(const QTextDocument *document)
    : outer(std::exchange(current, this)), document(document)
{
}

HistoryMarks::~HistoryMarks()
{
    current = outer;
}

void HistoryMarks::mark(const QTextDocument *document)
{
    if (!current || !document || current->document != document)
        return;
    const int at = document->availableUndoSteps();
    if (current->marks.empty() || current->marks.back() != at)
        current->marks.push_back(at);
}

std::vector<int> HistoryMarks::between(int before, int after) const
{
    std::vector<int> inside;
    for (const int at : marks) {
        if (at > before && at < after && (inside.empty() || at > inside.back()))
            inside.push_back(at);
    }
    return inside;
}

bool EditInParts::stopDue(const WorkSteps *steps) const
{
    // An end as long as the longest so far may come again: the stop comes that much sooner.
    return steps && steps->dueWithin(longestEndMs);
}

void EditInParts::stopIfDue(WorkSteps *steps)
{
    if (!steps)
        return;
    // Each point the edit could stop at is one its undo step can stop at too.
    HistoryMarks::mark(cursor.document());
    if (!stopDue(steps))
        return;
    end();
    steps->pause();
    resume();
}

QTextTable *insertTableBlock(QTextCursor &cursor, const Block &block, const Style &style, bool asEditBlock,
                             bool joinPrevious)
{
    const TableShape shape = tableShape(block);
    if (asEditBlock) {
        if (joinPrevious)
            cursor.joinPreviousEditBlock();
        else
            cursor.beginEditBlock();
    }
    QTextTable *table = createTable(cursor, block, shape, style);
    if (asEditBlock) {
        cursor.endEditBlock();
        cursor.joinPreviousEditBlock();
    }
    MarkFormats formats(style);
    fillTable(table, shape, formats);
    if (asEditBlock)
        cursor.endEditBlock();
    return table;
}

namespace {

// A table block without its rows: where the table stands among the note's lists.
Block tableOutline(QTextTable *table)
{
    Block result;
    result.kind = BlockKind::node;
    LevelPath levels = parseLevels(table->format().property(TableLevels).toJsonObject());
    result.levels = std::move(levels.levels);
    result.continuation = levels.continuation;
    result.checked = levels.checked;
    return result;
}

} // namespace

QTextTable *insertTableCopy(QTextCursor &cursor, QTextTable *given, const Style &style, WorkSteps *steps)
{
    const BandedTable whole(given);
    if (!whole.isValid())
        return nullptr;
    // The cells are read where they stand, band by band between stops. (Read first into one node of
    // the whole table, that node's shaping and its freeing each held the window over a tenth of a
    // second in a large table.) The save leaves out covered cells without text, so a row read back
    // from it places the cells after such a cell further left than they stand; the copy takes each
    // cell where it stands.
    const Block block = tableOutline(whole.first());
    TableShape shape;
    shape.rowCount = whole.rows();
    shape.columnCount = whole.columns();
    QList<QPair<int, int>> coveredWithText;
    // The first row's column widths, as its node gives them: a covered cell without text before a
    // cell is written empty there.
    QList<QTextTableCell> skippedInFirstRow;
    const auto takeWidths = [&](const QJsonObject &node, int colspan) {
        const QJsonArray given = node.value(QLatin1String("attrs")).toObject().value(QLatin1String("colwidth")).toArray();
        for (int j = 0; j < colspan; ++j)
            shape.widths.append(j < given.size() ? given.at(j) : QJsonValue(QJsonValue::Null));
    };
    int above = 0;
    for (QTextTable *band : whole.bands()) {
        if (steps && steps->due())
            steps->pause();
        for (int r = 0; r < band->rows(); ++r) {
            for (int c = 0; c < band->columns(); ++c) {
                const QTextTableCell cell = band->cellAt(r, c);
                if (cell.row() != r || cell.column() != c)
                    continue;
                std::optional<QJsonObject> node = tableCellNode(cell);
                if (!node) {
                    if (above + r == 0)
                        skippedInFirstRow.append(cell);
                    continue;
                }
                const QJsonObject attrs = node->value(QLatin1String("attrs")).toObject();
                if (above + r == 0) {
                    for (const QTextTableCell &skipped : std::as_const(skippedInFirstRow))
                        takeWidths(*tableCellNode(skipped, true), skipped.columnSpan());
                    skippedInFirstRow.clear();
                    takeWidths(*node, cell.columnSpan());
                }
                shape.anyFormula = shape.anyFormula || attrs.value(QLatin1String("formula")).isString();
                const int declared = attrs.value(QLatin1String("rowspan")).toInt(1);
                shape.placements.append(
                    {above + r, c, cell.rowSpan(), cell.columnSpan(), declared, CellSource{std::move(*node), nullptr}});
                if (cell.format().boolProperty(CellCovered))
                    coveredWithText.append({above + r, c});
            }
        }
        above += band->rows();
    }
    QTextTable *table = nullptr;
    if (steps) {
        // Qt makes a large table in one go in a tenth of a second and more: the copy, which no
        // window shows, is made a few rows at a time between stops, and its cells are merged once
        // all its rows stand.
        TableShape first;
        first.rowCount = std::min(shape.rowCount, std::max(1, tableCopyRows));
        first.columnCount = shape.columnCount;
        first.widths = shape.widths;
        first.anyFormula = shape.anyFormula;
        table = createTable(cursor, block, first, style);
        while (table->rows() < shape.rowCount) {
            if (steps->due())
                steps->pause();
            table->appendRows(std::min(std::max(1, tableCopyRows), shape.rowCount - table->rows()));
        }
        for (const Placement &placement : std::as_const(shape.placements)) {
            if (placement.laid > 1 || placement.colspan > 1)
                table->mergeCells(placement.row, placement.column, placement.laid, placement.colspan);
        }
    } else {
        table = createTable(cursor, block, shape, style);
    }
    MarkFormats formats(style);
    fillTable(table, shape, formats, steps);
    for (const auto &[row, column] : std::as_const(coveredWithText)) {
        QTextTableCell cell = table->cellAt(row, column);
        QTextCharFormat format = cell.format();
        format.setProperty(CellCovered, true);
        cell.setFormat(format);
    }
    letGoInSteps(std::move(shape.placements), steps);
    return table;
}

QTextTable *replaceTableBlock(QTextCursor &cursor, QTextTable *table, const Block &block, const Style &style,
                              bool joinPrevious, WorkSteps *steps, const std::function<void(bool)> &emptyBands)
{
    const BandedTable whole(table);
    if (!whole.isValid())
        return nullptr;
    QTextDocument *document = cursor.document();
    // Removing the frames from the first one's start to the last one's end joins the paragraphs
    // before and after them; the new table parts them again, and the paragraph after keeps its formats.
    const int first = whole.firstPosition() - 1;
    const QTextBlock after = document->findBlock(whole.lastPosition() + 1);
    const QTextBlockFormat afterFormat = after.blockFormat();
    const QTextCharFormat afterCharFormat = after.charFormat();
    QList<QPair<QTextTable *, TableShape>> made;
    EditInParts edit(cursor, joinPrevious);
    // Qt lays out every frame an edit made as it ends, empty cells and all, and looks through the
    // whole note for frames after every edit that made one. With the layout held, the new bands
    // are made in one edit; laid out meanwhile, band by band.
    const bool laidOut = steps && !document->pageSize().isNull();
    // Shaping a large table's cells into bands takes a tenth of a second and more: with stops,
    // it is done on a thread of its own while the old bands go.
    std::future<QList<TableShape>> shaped;
    if (steps && !laidOut)
        shaped = std::async(std::launch::async, [block] { return tableOrBandShapes(tableShape(block)); });
    if (steps) {
        // The bands go one by one from the last, each with the joint before it, so that the
        // work can stop between two of them; the paragraph after the table keeps its formats.
        const QList<QTextTable *> bands = whole.bands();
        for (qsizetype i = bands.size() - 1; i >= 1; --i) {
            edit.stopIfDue(steps);
            cursor.setPosition(bands.at(i)->firstPosition() - 1);
            cursor.setPosition(bands.at(i)->lastPosition() + 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.setBlockFormat(afterFormat);
            cursor.setBlockCharFormat(afterCharFormat);
            // The first band's going ends at once: what an end costs in a note this large tells
            // how much sooner the stops must come.
            if (i == bands.size() - 1) {
                edit.end();
                edit.resume();
            }
        }
        edit.stopIfDue(steps);
    }
    // What is left: the first band alone once the others went one by one, else every band.
    cursor.setPosition(first);
    cursor.setPosition((steps ? whole.first() : whole.bands().last())->lastPosition() + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Taking the first band away is a step of its own, as making the first new one is.
    edit.stopIfDue(steps);
    MarkFormats formats(style);
    if (laidOut) {
        // The bands are made and filled one at a time, each laid out empty as the edit that made
        // it ends and again filled at the next stop, so that no stop waits for the whole table's
        // layout.
        QTextTable *firstMade = nullptr;
        createTableOrBands(cursor, block, tableShape(block), style, made, nullptr, std::nullopt,
                           [&](QTextTable *band, const TableShape &shape) {
                               firstMade = firstMade ? firstMade : band;
                               // The cells are found once the edit that made the frame has ended.
                               edit.end();
                               if (steps->due())
                                   steps->pause();
                               edit.resume();
                               fillTable(band, shape, formats);
                               edit.stopIfDue(steps);
                           });
        cursor.setBlockFormat(afterFormat);
        cursor.setBlockCharFormat(afterCharFormat);
        edit.end();
        return firstMade;
    }
    // The old table's end is told while the note holds little else, so that the edits that
    // make the bands tell of nothing but them.
    const bool toldApart = emptyBands && steps;
    if (toldApart) {
        edit.end();
        edit.resume();
        emptyBands(true);
    }
    if (shaped.valid()) {
        const QList<TableShape> shapes = shaped.get();
        createTableOrBands(cursor, block, shapes.first(), style, made, steps, std::nullopt, {}, &shapes);
    } else {
        createTableOrBands(cursor, block, tableShape(block), style, made, steps);
    }
    cursor.setBlockFormat(afterFormat);
    cursor.setBlockCharFormat(afterCharFormat);
    // The cells are found once the edit that made the frames has ended; filling them joins it.
    edit.end();
    edit.resume();
    if (toldApart)
        emptyBands(false);
    // The bands made and not yet filled: a point Undo and Redo may stop at too, between the last
    // band made and the first filled.
    if (steps)
        HistoryMarks::mark(document);
    // A band's cells take some tens of milliseconds to fill, more on a busy machine: the edit
    // may stop between two of them too.
    class StopsOfEdit : public WorkSteps {
    public:
        StopsOfEdit(EditInParts &edit, WorkSteps *steps) : edit(edit), steps(steps) {}
        bool due() const override { return edit.stopDue(steps); }
        void pause() override { edit.stopIfDue(steps); }

    private:
        EditInParts &edit;
        WorkSteps *steps;
    };
    StopsOfEdit stops(edit, steps);
    for (qsizetype i = 0; i < made.size(); ++i) {
        // The bands filled so far are laid out as the edit ends; the next joins it again.
        if (i > 0)
            edit.stopIfDue(steps);
        fillTable(made.at(i).first, made.at(i).second, formats, steps ? &stops : nullptr);
    }
    edit.end();
    return made.isEmpty() ? nullptr : made.first().first;
}

QList<QTextTableFormat> bandFormats(const Block &block, const Style &style, int id, qsizetype count)
{
    const TableShape shape = tableShape(block);
    QList<QTextTableFormat> formats;
    formats.reserve(count);
    for (qsizetype b = 0; b < count; ++b)
        formats.append(madeTableFormat(block, shape, style, BandPlace{id, b == 0, b + 1 == count}));
    return formats;
}

QTextTable *TableBatch::insertEmpty(QTextCursor &cursor, const Block &block, const Style &style)
{
    QTextTable *table = createTable(cursor, block, tableShape(block), style);
    tables.append({table, block});
    return table;
}

void TableBatch::fill(MarkFormats &formats)
{
    for (const auto &[table, block] : std::as_const(tables)) {
        if (table)
            fillTable(table, tableShape(block), formats);
    }
    tables.clear();
}

bool buildTextDocument(QTextDocument *document, const velm::blocks::BlockList &given, const Style &style,
                       const BuildSteps &steps)
{
    document->setUndoRedoEnabled(false);
    document->clear();
    document->setDefaultFont(style.font);
    QTextCursor cursor(document);
    velm::blocks::BlockList blocks = given;
    if (blocks.empty())
        blocks.push_back(Block());
    bool reuse = true;
    // A table held in bands is laid out band by band: left without a page while it is built, the
    // layout is made afresh once it stands, and Qt then lays out what is shown first and the rest
    // of the bands in steps, instead of every band as each edit ends. Other notes are laid out as
    // they always were.
    const bool banded = tableBandRows > 0 && std::any_of(blocks.begin(), blocks.end(), [](const Block &block) {
        return isTableBlock(block) && tableRowCount(block) >= std::max(bandedTableMinRows, 2 * tableBandRows);
    });
    const bool afresh = banded && document->documentLayout();
    if (steps.cleared)
        steps.cleared(afresh);
    const QSizeF page = document->pageSize();
    const std::optional<double> fitWidth = steps.fitTablesToPage ? std::optional<double>(page.width()) : std::nullopt;
    if (afresh)
        document->setPageSize(QSizeF(0, 0));
    // Qt rescans every frame of the document whenever an edit that added a table ends, which
    // made loading a note with many tables quadratic. So the paragraphs and the empty tables go
    // in as one edit, and the cells are filled once the frames are known.
    QList<QPair<QTextTable *, TableShape>> tables;
    MarkFormats formats(style);
    cursor.beginEditBlock();
    for (const Block &block : blocks) {
        if (isTableBlock(block)) {
            cursor.movePosition(QTextCursor::End);
            createTableOrBands(cursor, block, tableShape(block), style, tables, nullptr, fitWidth);
            const QTextBlock after = cursor.block();
            reuse = after.isValid() && after.text().isEmpty() &&
                    !after.blockFormat().hasProperty(TextProperty::BlockKind);
            continue;
        }
        QTextBlockFormat base;
        writeBlock(base, block);
        const QTextBlockFormat blockFormat = applyBlockLayout(base, block, style);
        const QTextCharFormat charFormat = formats.format({}, block);
        if (reuse) {
            cursor.setBlockFormat(blockFormat);
            cursor.setBlockCharFormat(charFormat);
        } else {
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock(blockFormat, charFormat);
        }
        insertRuns(cursor, block, formats);
        reuse = false;
    }
    cursor.endEditBlock();
    cursor.beginEditBlock();
    for (const auto &[table, shape] : tables)
        fillTable(table, shape, formats);
    cursor.endEditBlock();
    if (afresh)
        document->setPageSize(page);
    document->setUndoRedoEnabled(true);
    document->setModified(false);
    return afresh;
}

Block textBlockToBlock(const QTextBlock &textBlock, FormatReadings *readings)
{
    Block block = readings ? readings->record(textBlock) : readBlock(textBlock.blockFormat());
    if (block.kind == BlockKind::node)
        return block;
    for (auto it = textBlock.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QList<velm::doc::Mark> marks = readings ? readings->marks(fragment) : readMarks(fragment.charFormat());
        // An object character in a text paragraph is dropped only when it is an object; one the
        // note's text holds as a character is kept, so that the text survives being saved.
        const bool object = fragment.charFormat().objectType() != QTextFormat::NoObject;
        QString whole = fragment.text();
        if (!object && !whole.contains(kLineSeparator) && !whole.contains(kParagraphSeparator)) {
            // Most runs are plain text: taken whole rather than a character at a time.
            if (!whole.isEmpty())
                block.runs.append({std::move(whole), marks, false});
            continue;
        }
        QString text;
        for (const QChar ch : std::as_const(whole)) {
            if (ch == kLineSeparator || ch == kParagraphSeparator) {
                if (!text.isEmpty())
                    block.runs.append({std::exchange(text, QString()), marks, false});
                block.runs.append({QString(), {}, true});
            } else if (!object || ch != QChar::ObjectReplacementCharacter) {
                text += ch;
            }
        }
        if (!text.isEmpty())
            block.runs.append({text, marks, false});
    }
    return block;
}

template <class T, class Read>
T FormatReadings::remembered(QList<Reading<T>> &readings, int index, const QTextFormat &format, Read read)
{
    if (index < 0)
        return read();
    if (index >= readings.size())
        readings.resize(index + 1);
    Reading<T> &reading = readings[index];
    if (!reading.known || reading.format != format) {
        reading.value = read();
        reading.format = format;
        reading.known = true;
    }
    return reading.value;
}

Block FormatReadings::record(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    return remembered(records, block.blockFormatIndex(), format, [&format] { return readBlock(format); });
}

QList<velm::doc::Mark> FormatReadings::marks(const QTextFragment &fragment)
{
    const QTextCharFormat format = fragment.charFormat();
    return remembered(markLists, fragment.charFormatIndex(), format, [&format] { return readMarks(format); });
}

namespace {

velm::blocks::BlockList tableCellContent(const QTextTableCell &cell)
{
    velm::blocks::BlockList content;
    for (auto it = cell.begin(); !it.atEnd(); ++it) {
        if (it.currentFrame())
            continue;
        content.push_back(toCellBlock(textBlockToBlock(it.currentBlock())));
    }
    return content;
}

bool coveredWithoutText(const QTextTableCell &cell)
{
    return cell.format().boolProperty(CellCovered) && cellText(tableCellContent(cell)).isEmpty();
}

} // namespace

bool cellStartsAt(QTextTable *table, int row, int column)
{
    // Qt gives every place a merged cell covers the same cell: one that starts elsewhere is the
    // cell of the place left of it or above it. Comparing cells costs nothing, where asking a
    // cell for its row or column searches the table.
    const QTextTableCell cell = table->cellAt(row, column);
    return cell.isValid() && !(column > 0 && table->cellAt(row, column - 1) == cell) &&
           !(row > 0 && table->cellAt(row - 1, column) == cell);
}

QList<int> tableRowCells(QTextTable *table, int row)
{
    QList<int> columns;
    qsizetype held = 0;
    // Cells alike share a format: whether it marks a cell covered is asked once of each.
    std::vector<std::pair<int, bool>> covering;
    for (int c = 0; c < table->columns(); ++c) {
        if (!cellStartsAt(table, row, c))
            continue;
        const QTextTableCell cell = table->cellAt(row, c);
        columns.append(c);
        const int index = cell.tableCellFormatIndex();
        auto known = std::find_if(covering.begin(), covering.end(), [index](const auto &k) { return k.first == index; });
        if (known == covering.end()) {
            covering.emplace_back(index, cell.format().boolProperty(CellCovered));
            known = covering.end() - 1;
        }
        if (!known->second || !coveredWithoutText(cell))
            held = columns.size();
    }
    columns.resize(held);
    return columns;
}

std::optional<QJsonObject> tableCellNode(const QTextTableCell &cell, bool evenCovered)
{
    const velm::blocks::BlockList content = tableCellContent(cell);
    const QString text = cellText(content);
    const QTextCharFormat format = cell.format();
    if (!evenCovered && format.boolProperty(CellCovered) && text.isEmpty())
        return std::nullopt;
    int rowspan = cell.rowSpan();
    if (format.hasProperty(CellRowSpan) && format.intProperty(CellAppliedRowSpan) == cell.rowSpan())
        rowspan = format.intProperty(CellRowSpan);
    QJsonObject attrs{
        {QStringLiteral("colspan"), cell.columnSpan()},
        {QStringLiteral("rowspan"), rowspan},
        {QStringLiteral("colwidth"), format.hasProperty(CellColWidth)
                                         ? QJsonValue(format.property(CellColWidth).toJsonArray())
                                         : QJsonValue(QJsonValue::Null)}};
    if (format.hasProperty(CellFormula) && format.stringProperty(CellFormulaText) == text)
        attrs.insert(QStringLiteral("formula"), format.stringProperty(CellFormula));
    QJsonArray children;
    for (const velm::doc::Node &child : velm::blocks::toDocument(content).content)
        children.append(child.toJson());
    return QJsonObject{{QStringLiteral("type"), format.boolProperty(CellHeader) ? QStringLiteral("tableHeader")
                                                                                : QStringLiteral("tableCell")},
                       {QStringLiteral("attrs"), attrs},
                       {QStringLiteral("content"), children}};
}

namespace {

// A cell that declares more rows than the table had below it keeps what it declares while it
// still reaches the table's last row; once rows come below it, a reader would lay it over them.
void keepRowsCovered(QJsonObject &node, const QTextTableCell &cell, bool reachesEnd)
{
    QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    if (reachesEnd || attrs.value(QLatin1String("rowspan")).toInt() == cell.rowSpan())
        return;
    attrs.insert(QStringLiteral("rowspan"), cell.rowSpan());
    node.insert(QStringLiteral("attrs"), attrs);
}

// The rows of one Qt table, in the form tableToBlock writes them; `last` when no band follows.
void appendTableRows(QTextTable *table, QJsonArray &rows, bool last, WorkSteps *steps)
{
    QList<QTextTableCell> skipped;
    for (int r = 0; r < table->rows(); ++r) {
        if (steps && steps->due())
            steps->pause();
        QJsonArray cells;
        skipped.clear();
        for (int c = 0; c < table->columns(); ++c) {
            const QTextTableCell cell = table->cellAt(r, c);
            if (cell.row() != r || cell.column() != c)
                continue;
            std::optional<QJsonObject> node = tableCellNode(cell);
            if (!node) {
                skipped.append(cell);
                continue;
            }
            // The covered cells before this one are written empty, so that it is read back where it stands.
            for (const QTextTableCell &covered : std::as_const(skipped))
                cells.append(*tableCellNode(covered, true));
            skipped.clear();
            keepRowsCovered(*node, cell, last && r + cell.rowSpan() == table->rows());
            cells.append(std::move(*node));
        }
        if (!cells.isEmpty())
            rows.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")},
                                    {QStringLiteral("content"), cells}});
    }
}

// Walks what a band's rows are read from, handing each format, number and text to `see`; stops
// where `see` answers false. A band's paragraphs are walked in the note's order: each cell starts
// with a paragraph whose character format, that of the character before it, is the cell's own
// (its spans included), and the band's frame format holds its columns. A frame inside a cell,
// which a reading passes over, is walked too: a change there only has the band read again.
template <typename See>
bool walkBand(QTextTable *band, See &see)
{
    if (!see.format(band->format()) || !see.number(band->rows()) || !see.number(band->columns()))
        return false;
    const QTextDocument *document = band->document();
    const QTextBlock after = document->findBlock(band->lastPosition()).next();
    for (QTextBlock block = document->findBlock(band->firstPosition()); block.isValid() && block != after;
         block = block.next()) {
        if (!see.format(block.charFormat()) || !see.format(block.blockFormat()) || !see.number(block.length()))
            return false;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            if (!see.format(fragment.fragment().charFormat()) || !see.number(fragment.fragment().length()))
                return false;
        }
        if (!see.text(block.text()))
            return false;
    }
    return true;
}

struct BandRecorder {
    BlockRecords::Band &band;
    bool number(int n)
    {
        band.numbers.append(n);
        return true;
    }
    bool format(const QTextFormat &format)
    {
        band.formats.append(format);
        return true;
    }
    bool text(const QString &text)
    {
        band.text += text;
        band.text += kParagraphSeparator;
        return true;
    }
};

struct BandChecker {
    const BlockRecords::Band &band;
    qsizetype numbers = 0;
    qsizetype formats = 0;
    qsizetype characters = 0;
    bool number(int n) { return numbers < band.numbers.size() && band.numbers.at(numbers++) == n; }
    bool format(const QTextFormat &format) { return formats < band.formats.size() && band.formats.at(formats++) == format; }
    bool text(const QString &text)
    {
        if (characters + text.size() + 1 > band.text.size() ||
            QStringView(band.text).sliced(characters, text.size()) != text ||
            band.text.at(characters + text.size()) != kParagraphSeparator)
            return false;
        characters += text.size() + 1;
        return true;
    }
    bool whole() const
    {
        return numbers == band.numbers.size() && formats == band.formats.size() && characters == band.text.size();
    }
};

// A band's rows, from its record when the band still reads as it did then. No record is held
// across the reading: its steps let the window's events run, and a save among them reads the
// note with the same records.
void appendBandRows(QTextTable *band, QJsonArray &rows, bool last, WorkSteps *steps, BlockRecords::Bands *records)
{
    if (!records) {
        appendTableRows(band, rows, last, steps);
        return;
    }
    if (const auto known = records->constFind(band); known != records->cend() && known->last == last) {
        BandChecker checker{*known};
        if (walkBand(band, checker) && checker.whole()) {
            for (const QJsonValue &row : std::as_const(known->read))
                rows.append(row);
            return;
        }
    }
    BlockRecords::Band fresh;
    fresh.last = last;
    appendTableRows(band, fresh.read, last, steps);
    BandRecorder recorder{fresh};
    walkBand(band, recorder);
    for (const QJsonValue &row : std::as_const(fresh.read))
        rows.append(row);
    records->insert(band, std::move(fresh));
}

} // namespace

Block tableToBlock(QTextTable *given, WorkSteps *steps, BlockRecords *records)
{
    // A band stands for its whole table.
    const BandedTable whole(given);
    QTextTable *table = whole.first();
    Block result = tableOutline(table);

    QJsonArray rows;
    for (QTextTable *band : whole.bands()) {
        // A band read from its record makes no stop of its own.
        if (steps && steps->due())
            steps->pause();
        appendBandRows(band, rows, band == whole.bands().last(), steps, records ? &records->bands : nullptr);
    }
    result.node = tableNodeOfRows(std::move(rows));
    return result;
}

QJsonArray tableRowsOf(QTextTable *table, bool last)
{
    QJsonArray rows;
    appendTableRows(table, rows, last, nullptr);
    return rows;
}

QJsonObject tableNodeOfRows(QJsonArray rows)
{
    if (rows.isEmpty()) {
        const QJsonObject paragraph{{QStringLiteral("type"), QStringLiteral("paragraph")}};
        const QJsonObject cell{{QStringLiteral("type"), QStringLiteral("tableCell")},
                               {QStringLiteral("content"), QJsonArray{paragraph}}};
        rows.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")},
                                {QStringLiteral("content"), QJsonArray{cell}}});
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("table")}, {QStringLiteral("content"), rows}};
}

void BlockRecords::recordBand(QTextTable *band)
{
    QJsonArray rows;
    appendRows(band, rows);
}

void BlockRecords::appendRows(QTextTable *band, QJsonArray &rows)
{
    const BandedTable whole(band);
    appendBandRows(band, rows, band == whole.bands().last(), nullptr, &bands);
}

bool BlockRecords::unchanged(const Record &record, const QTextBlock &block)
{
    if (block.length() != record.text.size() + 1 || block.blockFormat() != record.format)
        return false;
    qsizetype i = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it, ++i) {
        const QTextFragment fragment = it.fragment();
        if (i >= record.fragments.size() || fragment.length() != record.fragments.at(i).second ||
            fragment.charFormat() != record.fragments.at(i).first)
            return false;
    }
    return i == record.fragments.size() && block.text() == record.text;
}

velm::blocks::BlockList textDocumentBlocks(const QTextDocument &document, FormatReadings *readings,
                                           BlockRecords *records)
{
    velm::blocks::BlockList blocks;
    blocks.reserve(std::size_t(document.blockCount()));
    const bool several = document.blockCount() > 1;
    QTextFrame *root = document.rootFrame();
    if (records) {
        // The records of bands no longer in the note go: a table made again has bands of its own.
        QSet<const QTextTable *> present;
        for (QTextFrame *frame : root->childFrames()) {
            if (auto *table = qobject_cast<QTextTable *>(frame))
                present.insert(table);
        }
        records->bands.removeIf([&](const auto &band) { return !present.contains(band.key()); });
    }
    for (auto it = root->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *frame = it.currentFrame()) {
            // The bands after a table's first were read with it.
            if (auto *table = qobject_cast<QTextTable *>(frame); table && !isLaterBand(table))
                blocks.push_back(tableToBlock(table, nullptr, records));
            continue;
        }
        const QTextBlock block = it.currentBlock();
        // A block's length counts its separator: 1 is an empty block.
        if (several && block.length() <= 1 && !block.blockFormat().hasProperty(TextProperty::BlockKind))
            continue;
        if (!records) {
            blocks.push_back(textBlockToBlock(block, readings));
            continue;
        }
        BlockRecords::Record &record = records->records[block.fragmentIndex()];
        if (!BlockRecords::unchanged(record, block)) {
            record.text = block.text();
            record.format = block.blockFormat();
            record.fragments.clear();
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
                record.fragments.append({fragment.fragment().charFormat(), fragment.fragment().length()});
            record.block = textBlockToBlock(block, readings);
        }
        blocks.push_back(record.block);
    }
    return blocks;
}

std::optional<velm::doc::Node> blocksToNode(const velm::blocks::BlockList &blocks, QString *error)
{
    const velm::doc::Node node = velm::blocks::toDocument(blocks);
    velm::doc::ParseResult parsed = velm::doc::parse(node.toJson());
    if (!parsed.document && error)
        *error = parsed.error;
    return std::move(parsed.document);
}

std::optional<velm::doc::Node> textDocumentNode(const QTextDocument &document, QString *error)
{
    return blocksToNode(textDocumentBlocks(document), error);
}

} // namespace velm::editor
