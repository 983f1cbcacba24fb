/*
 * Gathers the rows and cells of a table during the walk and turns them into document nodes. The
 * importer's methods fill tableBuilder: paragraphs arrive through addTableParagraph, finishCell
 * and finishRow store what was opened, and closeTable resolves sheet formulas, splits long tables
 * where allowed and appends the blocks. tableTree builds the nodes directly from attributes the
 * document reader has accepted, and falls back to plainTableTree, which writes JSON and has it
 * read back. The two must agree on limits, skipped rows and attributes, as either may produce a
 * given table. Cells with lists or code also pass through the block conversion.
 */
#include "importing/html/converter.h"

#include "document/blockconversion.h"
#include "tables/formulas/layout.h"
#include "tables/formulas/spreadsheetimport.h"
#include "tables/formulas/tablejson.h"

#include <QJsonArray>

namespace velm::html {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::Level;
using velm::blocks::Run;

namespace {

velm::blocks::ToDocumentOptions documentOptions(const IdGenerator &idGenerator)
{
    // Hands on the import's id maker, so that containers made during the conversion of a cell can
    // take their ids from the same source.
    velm::blocks::ToDocumentOptions options;
    options.newId = idGenerator;
    return options;
}

QJsonObject spanAttrs(const TableCell &cell, int colspan, int rowspan)
{
    // No column width is taken from the HTML, hence the null. The formula key is present only when
    // the cell has a formula.
    QJsonObject attrs{{QStringLiteral("colspan"), colspan},
                      {QStringLiteral("rowspan"), rowspan},
                      {QStringLiteral("colwidth"), QJsonValue(QJsonValue::Null)}};
    if (cell.formula)
        attrs.insert(QStringLiteral("formula"), *cell.formula);
    return attrs;
}

} // namespace

bool TableCell::rich() const
{
    // An empty infos list means that the paragraphs are plain, so an ordinary cell is settled
    // without looking at its text. One list or code paragraph makes the whole cell rich; alignment
    // alone does not.
    return std::any_of(infos.cbegin(), infos.cend(), [](const ParagraphInfo &info) {
        return info.kind == BlockKind::codeBlock || !info.levels.isEmpty();
    });
}

BlockList TableCell::blocks() const
{
    BlockList list;
    list.reserve(std::size_t(paragraphs.size()));
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        // infos and alignments may be shorter than paragraphs. value() gives a default-made entry
        // past the end, so the three lists need no padding before this.
        const ParagraphInfo info = infos.value(i);
        Block block;
        block.kind = info.kind;
        if (info.kind == BlockKind::codeBlock && info.language)
            block.language = *info.language;
        block.levels = info.levels;
        block.continuation = info.continued;
        block.checked = info.checked;
        block.runs = paragraphs.at(i);
        if (info.kind == BlockKind::paragraph)
            block.textAlign = alignments.value(i);
        list.push_back(std::move(block));
    }
    return list;
}

Block cellBlock(Block block)
{
    // A cell keeps paragraphs, code and lists. Headings and captions become paragraphs, and a node
    // is reduced to its plain text, which is read while the block still holds the node.
    if (block.kind == BlockKind::heading || block.kind == BlockKind::caption) {
        block.kind = BlockKind::paragraph;
        block.level = 0;
    } else if (block.kind == BlockKind::node) {
        const QString text = block.plainText();
        block.kind = BlockKind::paragraph;
        block.node = {};
        block.runs = text.isEmpty() ? QList<Run>{} : QList<Run>{Run{text, {}, false}};
    }
    block.anchorId.clear();
    block.collapsed = false;
    QList<Level> lists;
    for (const Level &level : std::as_const(block.levels))
        if (velm::blocks::isListKind(level.kind))
            lists.append(level);
    // The flags describe the innermost level, so they are looked at again when levels go. With
    // bullet > callout the callout was innermost, and its text becomes a further paragraph of the
    // bullet item. With callout > bullet the bullet is still innermost and the flags stand.
    // Without a list left there is no item to continue or tick.
    if (lists.size() != block.levels.size()) {
        if (lists.isEmpty()) {
            block.continuation = false;
            block.checked = false;
        } else if (!(lists.last() == block.levels.last())) {
            block.continuation = true;
        }
        block.levels = std::move(lists);
    }
    return block;
}

void fillCell(TableCell &cell, const BlockList &blocks)
{
    // The reverse of TableCell::blocks: the three parallel lists are rebuilt together, since the
    // new blocks may differ in number from the old paragraphs.
    cell.paragraphs.clear();
    cell.alignments.clear();
    cell.infos.clear();
    // A cell holds at least one paragraph, even an empty one.
    if (blocks.empty()) {
        cell.paragraphs.append(QList<Run>{});
        return;
    }
    bool anyAlignment = false;
    for (const Block &block : blocks) {
        cell.paragraphs.append(block.kind == BlockKind::node ? QList<Run>{} : block.runs);
        const QString align = block.kind == BlockKind::paragraph ? block.textAlign : QString();
        anyAlignment = anyAlignment || !align.isEmpty();
        cell.alignments.append(align);
        ParagraphInfo info;
        info.kind = block.kind;
        if (block.language.isString())
            info.language = block.language.toString();
        info.levels = block.levels;
        info.continued = block.continuation;
        info.checked = block.checked;
        cell.infos.append(std::move(info));
    }
    // Without an aligned paragraph the list is left empty, which readers take as unaligned
    // throughout.
    if (!anyAlignment)
        cell.alignments.clear();
}

void tidyCell(TableCell &cell, const IdGenerator &idGenerator)
{
    BlockList blocks = cell.blocks();
    // Reduced first and normalised afterwards, so that normalize sees only kinds and levels a cell
    // can hold. Paragraph indexes taken before this call no longer apply.
    for (Block &block : blocks)
        block = cellBlock(std::move(block));
    fillCell(cell, velm::blocks::normalize(std::move(blocks), {}, {}, documentOptions(idGenerator)));
}

bool acceptFormula(const QString &text)
{
    // Both sources of a formula, the data-formula attribute and a converted sheet formula, have to
    // pass this before a cell keeps it.
    return velm::formulas::isFormulaText(text) && velm::formulas::isValidFormula(text);
}

void resolveSheetFormulas(TableBuilder &builder, const SheetFormulaConverter &convert)
{
    // Runs once the rows are complete, because a cell's place in the grid depends on the spans
    // around it: under a first cell with rowspan 2, the first cell of the next row sits one column
    // further right.
    if (builder.sheetFormulas.isEmpty())
        return;
    std::vector<std::vector<std::pair<int, int>>> spans;
    spans.reserve(std::size_t(builder.rows.size()));
    for (const TableRow &row : std::as_const(builder.rows)) {
        std::vector<std::pair<int, int>> pairs;
        pairs.reserve(std::size_t(row.cells.size()) + row.spansOnly.size());
        for (const TableCell &cell : row.cells)
            pairs.emplace_back(cell.colspan, cell.rowspan);
        // Cells kept only as spans follow the stored ones, which is also their order in the row.
        // They still take up grid places, and the indexes of the stored cells stay as they were.
        pairs.insert(pairs.end(), row.spansOnly.cbegin(), row.spansOnly.cend());
        spans.push_back(std::move(pairs));
    }
    const auto placements = velm::formulas::placeCells(spans, formulaGridBudget);
    // When the cells cannot be placed within the budget, the sheet formulas are left out and the
    // cells keep their text.
    if (!placements)
        return;
    QHash<QString, std::pair<int, int>> grid;
    grid.reserve(qsizetype(placements->size()));
    for (const auto &placement : *placements)
        grid.insert(QString::number(placement.row) + QLatin1Char(':') + QString::number(placement.index),
                    {placement.gridRow, placement.gridColumn});
    for (const SheetFormula &sheet : std::as_const(builder.sheetFormulas)) {
        // The indexes were noted while the cell was being opened, so they are checked against the
        // rows that were really stored.
        if (sheet.row < 0 || sheet.row >= builder.rows.size())
            continue;
        TableRow &row = builder.rows[sheet.row];
        if (sheet.cell < 0 || sheet.cell >= row.cells.size())
            continue;
        const auto place = grid.constFind(QString::number(sheet.row) + QLatin1Char(':') + QString::number(sheet.cell));
        if (place == grid.constEnd())
            continue;
        const std::optional<QString> formula = convert ? convert(sheet.text, place->first, place->second)
                                                       : std::nullopt;
        // A formula that cannot be converted, or is not accepted afterwards, leaves the cell with
        // its text alone.
        if (formula && acceptFormula(*formula))
            row.cells[sheet.cell].formula = *formula;
        else
            row.cells[sheet.cell].formula.reset();
    }
}

QJsonObject alignmentAttrs(const QString &align)
{
    // Left alignment, written as an empty text, and unknown values give no attribute at all.
    if (align == QLatin1String("center") || align == QLatin1String("right") || align == QLatin1String("justify"))
        return QJsonObject{{QStringLiteral("textAlign"), align}};
    return {};
}

QJsonObject cellParagraph(const QList<Run> &runs, const QString &align)
{
    QJsonObject paragraph{{QStringLiteral("type"), QStringLiteral("paragraph")}};
    const QJsonObject attrs = alignmentAttrs(align);
    // The attrs and content keys are left out when there is nothing to put in them, so an empty
    // unaligned paragraph consists of its type alone.
    if (!attrs.isEmpty())
        paragraph.insert(QStringLiteral("attrs"), attrs);
    const std::vector<velm::doc::Node> inlines = velm::blocks::inlineText(runs);
    if (!inlines.empty()) {
        QJsonArray content;
        for (const velm::doc::Node &node : inlines)
            content.append(node.toJson());
        paragraph.insert(QStringLiteral("content"), content);
    }
    return paragraph;
}

std::optional<QJsonObject> tableNode(const QList<TableRow> &rows, const IdGenerator &idGenerator)
{
    // The JSON form of the same table, for callers that do not take a node tree; nothing when the
    // reader refuses it.
    const std::optional<velm::doc::Node> tree = plainTableTree(rows, idGenerator);
    if (!tree)
        return std::nullopt;
    return tree->toJson();
}

std::optional<velm::doc::Node> plainTableTree(const QList<TableRow> &rows, const IdGenerator &idGenerator)
{
    QJsonArray rowNodes;
    // Rows past the limit are cut off here, whatever the caller has collected.
    const qsizetype rowCount = std::min<qsizetype>(rows.size(), maxTableRows);
    for (qsizetype r = 0; r < rowCount; ++r) {
        QJsonArray cellNodes;
        int columns = 0;
        for (const TableCell &source : rows.at(r).cells) {
            const int colspan = std::clamp(source.colspan, 1, 1000);
            const int rowspan = std::clamp(source.rowspan, 1, 1000);
            columns += colspan;
            // The first cell that would cross the limit ends the row, even if a narrower one
            // follows. Were the limit 10, spans of 6, 3 and 2 would leave the first two cells, as
            // 6 + 3 + 2 = 11. Columns taken by rowspans from above are not counted.
            if (columns > maxTableColumns)
                break;
            TableCell cell = source;
            if (cell.paragraphs.isEmpty())
                cell.paragraphs.append(QList<Run>{});
            if (cell.formula && !velm::formulas::isFormulaText(*cell.formula))
                cell.formula.reset();
            QJsonArray content;
            if (cell.rich()) {
                tidyCell(cell, idGenerator);
                const velm::doc::Node document =
                    velm::blocks::toDocument(cell.blocks(), documentOptions(idGenerator));
                for (const velm::doc::Node &node : document.content)
                    content.append(node.toJson());
            } else {
                for (qsizetype i = 0; i < cell.paragraphs.size(); ++i)
                    content.append(cellParagraph(cell.paragraphs.at(i), cell.alignments.value(i)));
            }
            cellNodes.append(QJsonObject{
                {QStringLiteral("type"), cell.header ? QStringLiteral("tableHeader") : QStringLiteral("tableCell")},
                {QStringLiteral("attrs"), spanAttrs(cell, colspan, rowspan)},
                {QStringLiteral("content"), content}});
        }
        // A row without cells gives no node.
        if (!cellNodes.isEmpty())
            rowNodes.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")},
                                        {QStringLiteral("content"), cellNodes}});
    }
    // A table node needs content, so a table with no rows left becomes a single empty cell.
    if (rowNodes.isEmpty()) {
        const QJsonObject cell{
            {QStringLiteral("type"), QStringLiteral("tableCell")},
            {QStringLiteral("attrs"), spanAttrs(TableCell{}, 1, 1)},
            {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")}}}}};
        rowNodes.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")},
                                    {QStringLiteral("content"), QJsonArray{cell}}});
    }
    // The reader has the last word: its normalised tree is returned, or nothing when it refuses
    // the table.
    return validTree(QJsonObject{{QStringLiteral("type"), QStringLiteral("table")},
                                 {QStringLiteral("content"), rowNodes}});
}

namespace {

// The pieces of a table as the document reader writes them, each learnt once from the reader and
// then shared: a large table repeats a handful of span and alignment attributes.
class CanonicalParts {
public:
    std::optional<QJsonObject> cellAttrs(const TableCell &cell, int colspan, int rowspan)
    {
        // Cells without a formula, nearly all of them, are found by their spans alone.
        const qint64 spans = (qint64(colspan) << 32) | qint64(rowspan);
        // The two spans share one key, colspan in the upper 32 bits: 2 by 3 gives 2 * 4294967296 +
        // 3 = 8589934595. Both are clamped to 1000 by the callers, so the halves cannot run into
        // each other.
        if (!cell.formula) {
            if (const auto found = plainCells.constFind(spans); found != plainCells.constEnd())
                return *found;
        } else if (const auto found = cells.constFind(formulaKey(cell, colspan, rowspan)); found != cells.constEnd()) {
            return *found;
        }
        // A miss asks the reader. A refusal is not remembered: the caller gives up the direct road
        // for that table, and a later table asks again.
        const std::optional<velm::doc::Node> table = probe(spanAttrs(cell, colspan, rowspan), {});
        if (!table)
            return std::nullopt;
        // The probe is built with exactly one row and one cell, so the first child at each step is
        // the one wanted.
        const velm::doc::Node &node = table->content.front().content.front();
        const QJsonObject attrs = node.attrs.value_or(QJsonObject{});
        if (cell.formula)
            cells.insert(formulaKey(cell, colspan, rowspan), attrs);
        else
            plainCells.insert(spans, attrs);
        return attrs;
    }

    // Two layers of optional: the outer one is empty when the reader refuses the paragraph, the
    // inner one when it accepts a paragraph that carries no attributes. Callers test the outer
    // layer and store the inner one.
    std::optional<std::optional<QJsonObject>> paragraphAttrs(const QString &align)
    {
        if (const auto found = paragraphs.constFind(align); found != paragraphs.constEnd())
            return *found;
        const std::optional<velm::doc::Node> table = probe(spanAttrs(TableCell{}, 1, 1), alignmentAttrs(align));
        if (!table)
            return std::nullopt;
        const std::optional<QJsonObject> attrs = table->content.front().content.front().content.front().attrs;
        paragraphs.insert(align, attrs);
        return attrs;
    }

private:
    static QString formulaKey(const TableCell &cell, int colspan, int rowspan)
    {
        // For example "2:3=" followed by the formula. The numbers hold no "=", so the first one
        // always ends the spans. The cell must have a formula.
        return QString::number(colspan) + QLatin1Char(':') + QString::number(rowspan) + QLatin1Char('=') +
               *cell.formula;
    }

    // A one-cell table holding one empty paragraph, read by the document reader.
    static std::optional<velm::doc::Node> probe(const QJsonObject &cellAttrs, const QJsonObject &paragraphAttrs)
    {
        QJsonObject paragraph{{QStringLiteral("type"), QStringLiteral("paragraph")}};
        if (!paragraphAttrs.isEmpty())
            paragraph.insert(QStringLiteral("attrs"), paragraphAttrs);
        const QJsonObject cell{{QStringLiteral("type"), QStringLiteral("tableCell")},
                               {QStringLiteral("attrs"), cellAttrs},
                               {QStringLiteral("content"), QJsonArray{paragraph}}};
        const QJsonObject row{{QStringLiteral("type"), QStringLiteral("tableRow")},
                              {QStringLiteral("content"), QJsonArray{cell}}};
        return validTree(QJsonObject{{QStringLiteral("type"), QStringLiteral("table")},
                                     {QStringLiteral("content"), QJsonArray{row}}});
    }

public:
    // Parts found for earlier tables serve the next one: a long paste holds thousands of small
    // tables made of the same few parts. Formula cells, keyed by their text, are kept for one
    // table only, and the rest is let go once it grows past what real tables show.
    void startTable()
    {
        cells.clear();
        // The size is looked at only between tables, so parts learnt for the table in hand stay
        // until it is finished.
        if (plainCells.size() > 4096)
            plainCells.clear();
    }

private:
    QHash<qint64, QJsonObject> plainCells;
    QHash<QString, QJsonObject> cells;
    // Never emptied, because it stays tiny: the callers ask only for no alignment, center, right
    // and justify.
    QHash<QString, std::optional<QJsonObject>> paragraphs;
};

velm::doc::Node node(const QString &type)
{
    velm::doc::Node made;
    made.type = type;
    return made;
}

// The alignment a cell paragraph keeps: only those the reader writes as attributes.
QString keptAlignment(const TableCell &cell, qsizetype paragraph)
{
    // A paragraph past the end of the list counts as unaligned.
    const QString align = cell.alignments.value(paragraph);
    return alignmentAttrs(align).isEmpty() ? QString() : align;
}

// The cell as it goes into the node: a formula that is not formula text is dropped.
void dropNonFormula(TableCell &cell)
{
    if (cell.formula && !velm::formulas::isFormulaText(*cell.formula))
        cell.formula.reset();
}

} // namespace

// The same table as plainTableTree, made without writing it out as JSON and reading it back:
// plain cells are put together from parts the reader has already checked, and only cells that
// hold lists or code, and the whole table if a part is refused, take the plain road. Every part is
// checked before the first node is made, so that each row's cells can be let go as soon as its
// nodes stand: a large paste then builds its nodes in the memory its cells leave.
std::optional<velm::doc::Node> tableTree(QList<TableRow> rows, const IdGenerator &idGenerator)
{
    // The node types are made once; QString shares its text, so the nodes of a large table do not
    // each allocate their own.
    static const QString tableType = QStringLiteral("table");
    static const QString rowType = QStringLiteral("tableRow");
    static const QString cellType = QStringLiteral("tableCell");
    static const QString headerType = QStringLiteral("tableHeader");
    static const QString paragraphType = QStringLiteral("paragraph");
    // Each thread has its own parts, which need no lock and last from one table to the next.
    thread_local CanonicalParts parts;
    parts.startTable();
    const qsizetype rowCount = std::min<qsizetype>(rows.size(), maxTableRows);
    // The cells a node shows in each row, and the rich ones as the plain road makes them.
    std::vector<qsizetype> shown(std::size_t(rowCount), 0);
    // Keyed by row in the upper 32 bits and cell index in the lower, so the second pass finds each
    // one by its position.
    QHash<qint64, velm::doc::Node> richCells;
    // Nearly every cell of a pasted table is one column by one row, has no formula and no aligned
    // paragraph: those parts are found once for the table rather than once for every cell.
    const std::optional<QJsonObject> plainCell = parts.cellAttrs(TableCell{}, 1, 1);
    const std::optional<std::optional<QJsonObject>> unaligned = parts.paragraphAttrs(QString());
    if (!plainCell || !unaligned)
        return plainTableTree(rows, idGenerator);
    const auto isPlain = [](const TableCell &cell, int colspan, int rowspan) {
        return colspan == 1 && rowspan == 1 && !cell.formula;
    };
    // The first pass only reads: a refused part hands rows to plainTableTree, which needs them
    // whole. It also learns each part that the second pass will take without asking whether it is
    // there.
    for (qsizetype r = 0; r < rowCount; ++r) {
        int columns = 0;
        const QList<TableCell> &cells = rows.at(r).cells;
        for (qsizetype k = 0; k < cells.size(); ++k) {
            const TableCell &source = cells.at(k);
            const int colspan = std::clamp(source.colspan, 1, 1000);
            // Counted exactly as in plainTableTree, so both roads cut a wide row at the same cell.
            columns += colspan;
            if (columns > maxTableColumns)
                break;
            ++shown[std::size_t(r)];
            if (source.rich()) {
                // Lists and code blocks in a cell are rare; they take the reader's road.
                const std::optional<velm::doc::Node> single = plainTableTree({TableRow{{source}, {}}}, idGenerator);
                if (!single)
                    return plainTableTree(rows, idGenerator);
                // The one-cell table is only a wrapper; the cell node inside it is what is kept.
                richCells.insert((qint64(r) << 32) | qint64(k), single->content.front().content.front());
                continue;
            }
            const int rowspan = std::clamp(source.rowspan, 1, 1000);
            // Only spans and formula matter for these attributes, so a small stand-alone cell is
            // enough and the text is not copied. dropNonFormula is applied in the second pass too,
            // as both must arrive at the same key.
            if (!isPlain(source, colspan, rowspan)) {
                TableCell cell;
                cell.formula = source.formula;
                dropNonFormula(cell);
                if (!parts.cellAttrs(cell, colspan, rowspan))
                    return plainTableTree(rows, idGenerator);
            }
            // Missing alignments are empty, whose part is already found.
            for (qsizetype i = 0; i < source.alignments.size(); ++i)
                if (!parts.paragraphAttrs(keptAlignment(source, i)))
                    return plainTableTree(rows, idGenerator);
        }
    }

    velm::doc::Node table = node(tableType);
    table.content.reserve(std::size_t(rowCount));
    for (qsizetype r = 0; r < rowCount; ++r) {
        // Just the cells counted in the first pass are built, since parts were not looked up for
        // the ones after the cut.
        const qsizetype cellCount = shown[std::size_t(r)];
        velm::doc::Node row = node(rowType);
        row.content.reserve(std::size_t(cellCount));
        // Moved out of rows, so that letting this list go below really frees the cells.
        QList<TableCell> cells = std::move(rows[r].cells);
        for (qsizetype k = 0; k < cellCount; ++k) {
            if (const auto rich = richCells.find((qint64(r) << 32) | qint64(k)); rich != richCells.end()) {
                // Each rich node is used once and can be moved.
                row.content.push_back(std::move(*rich));
                continue;
            }
            TableCell &cell = cells[k];
            dropNonFormula(cell);
            const int colspan = std::clamp(cell.colspan, 1, 1000);
            const int rowspan = std::clamp(cell.rowspan, 1, 1000);
            velm::doc::Node made = node(cell.header ? headerType : cellType);
            // The lookups here and for the paragraphs are dereferenced without a test, which holds
            // only because the first pass found these same parts and nothing empties them in
            // between.
            made.attrs = isPlain(cell, colspan, rowspan) ? *plainCell : *parts.cellAttrs(cell, colspan, rowspan);
            // A cell without paragraphs still gets one empty paragraph, as on the plain road.
            const qsizetype count = std::max<qsizetype>(cell.paragraphs.size(), 1);
            made.content.reserve(std::size_t(count));
            for (qsizetype i = 0; i < count; ++i) {
                velm::doc::Node paragraph = node(paragraphType);
                paragraph.attrs =
                    i < cell.alignments.size() ? *parts.paragraphAttrs(keptAlignment(cell, i)) : *unaligned;
                if (i < cell.paragraphs.size())
                    paragraph.content = velm::blocks::inlineText(cell.paragraphs.at(i));
                made.content.push_back(std::move(paragraph));
            }
            row.content.push_back(std::move(made));
        }
        // The row's cells go now, before the next row's nodes are made.
        cells = QList<TableCell>();
        if (!row.content.empty())
            table.content.push_back(std::move(row));
    }
    // With no row left, the plain road makes the table of one empty cell.
    if (table.content.empty())
        return plainTableTree({}, idGenerator);
    return table;
}

// The importer's side: the walk opens and closes tables, rows and cells.

bool Importer::splitsLongTables() const
{
    // A resolver for local images stands for the import of an HTML file, where long tables are
    // split instead of cut. openCell and closeTable both ask this, so the answer must not change
    // while a table is open.
    return bool(localImageResolver);
}

void Importer::openTable()
{
    // From here on emitParagraph and addNodeBlock go by inTable. A paragraph still pending at this
    // moment would be taken for text of the table.
    tableBuilder = TableBuilder{};
    inTable = true;
}

void Importer::openRow()
{
    // Replaces a row that is still open without storing it, so finishRow has to come first.
    tableBuilder.openRow = TableRow{};
    tableBuilder.openRowColumns = 0;
    // Rows of a table are mostly alike: one allocation for the row instead of growing it cell by
    // cell, which costs a quarter of a large paste.
    if (!tableBuilder.rows.isEmpty())
        tableBuilder.openRow->cells.reserve(
            std::min<qsizetype>(tableBuilder.rows.constLast().cells.size(), maxTableColumns));
}

void Importer::openCell(const QString &name, const Attributes &attributes)
{
    TableBuilder &table = tableBuilder;
    TableCell cell;
    cell.header = name == QLatin1String("th");
    cell.colspan = intAttribute(attributes, QStringLiteral("colspan"));
    cell.rowspan = intAttribute(attributes, QStringLiteral("rowspan"));
    // Cells a node will not show keep only their spans, so a hostile table stays small.
    const int columns = (table.openRow ? table.openRowColumns : 0) + cell.colspan;
    // The column part works as in the node builders: the cell that crosses the limit and those
    // after it are not shown. Rows past the limit are kept in full only when closeTable will split
    // the table.
    table.openCellSpansOnly =
        columns > maxTableColumns || (!splitsLongTables() && table.rows.size() >= maxTableRows);
    const auto dataFormula = attributes.constFind(QStringLiteral("data-formula"));
    // A data-formula attribute settles the matter even when it is refused; the sheet formula is
    // looked at only in its absence.
    if (dataFormula != attributes.constEnd()) {
        if (acceptFormula(*dataFormula))
            cell.formula = *dataFormula;
    } else if (const auto sheet = attributes.constFind(QStringLiteral("data-sheets-formula"));
               sheet != attributes.constEnd() && !table.openCellSpansOnly) {
        // The open row is not yet in rows and this cell not yet in the row, so the two sizes are
        // the indexes both will get. A missing row will be opened by finishCell, with this cell at
        // 0.
        table.sheetFormulas.append(SheetFormula{int(table.rows.size()),
                                                table.openRow ? int(table.openRow->cells.size()) : 0, *sheet});
    }
    table.openCell = std::move(cell);
    // Containers already open belong to the surroundings of the table. cellParagraphInfo starts
    // from this depth, so a table inside a list item does not make each of its cells a list.
    table.cellDepth = qsizetype(containers.size());
}

void Importer::finishCell()
{
    // Paragraphs must be flushed before this call, since addTableParagraph can reach only an open
    // cell. Calling it with no cell open does nothing.
    TableBuilder &table = tableBuilder;
    if (!inTable || !table.openCell)
        return;
    TableCell cell = std::move(*table.openCell);
    table.openCell.reset();
    // A cell may come without a tr element, and then starts its own row.
    if (!table.openRow)
        openRow();
    // The cap keeps the sum within int however many cells a row has: 1073741824 plus one more span
    // of at most 1000 still fits.
    table.openRowColumns = std::min(table.openRowColumns + cell.colspan, 1 << 30);
    // The spans stay because resolveSheetFormulas needs them to place the other cells.
    if (table.openCellSpansOnly) {
        table.openRow->spansOnly.emplace_back(cell.colspan, cell.rowspan);
        table.openCellSpansOnly = false;
        return;
    }
    if (cell.paragraphs.isEmpty())
        cell.paragraphs.append(QList<velm::blocks::Run>{});
    if (cell.rich())
        tidyCell(cell, options.idGenerator);
    table.openRow->cells.append(std::move(cell));
}

void Importer::finishRow()
{
    TableBuilder &table = tableBuilder;
    if (!inTable || !table.openRow)
        return;
    TableRow row = std::move(*table.openRow);
    table.openRow.reset();
    // A row without any cell is dropped, which leaves the row indexes of later sheet formulas in
    // step with rows. One with only spans is kept, for its place in the grid.
    if (!row.cells.isEmpty() || !row.spansOnly.empty())
        table.rows.append(std::move(row));
}

ParagraphInfo Importer::cellParagraphInfo()
{
    ParagraphInfo info;
    if (pendingBlock && pendingBlock->kind == BlockKind::codeBlock) {
        info.kind = BlockKind::codeBlock;
        info.language = pendingBlock->language;
    }
    // A Word list paragraph states its own list and level, so the open containers are not asked.
    if (msoList) {
        info.levels = msoListContainers();
        return info;
    }
    Container *last = nullptr;
    Container before;
    for (std::size_t i = std::size_t(tableBuilder.cellDepth); i < containers.size(); ++i) {
        Container &container = containers[i];
        if (!velm::blocks::isListKind(container.level.kind))
            continue;
        info.levels.append(container.level);
        last = &container;
        // The state is copied before the item is marked as continued. For an item with two
        // paragraphs the first sees itemContinued false and starts the item; the second sees true
        // and continues it. Outer items are marked as well, as they now have content too.
        before = container;
        if (container.itemOpen)
            container.itemContinued = true;
    }
    if (last) {
        // Text in a list but outside an item counts as a continuation. Only the paragraph that
        // starts an item carries its tick.
        info.continued = before.itemContinued || !before.itemOpen;
        info.checked = before.itemOpen && !before.itemContinued && before.checked;
    }
    return info;
}

void Importer::addTableParagraph(Block block)
{
    TableBuilder &table = tableBuilder;
    if (!table.openCell) {
        // Text between the table's tags but outside a cell is held back with its runs alone;
        // closeTable puts it before the table.
        if (!block.runs.isEmpty())
            table.strayParagraphs.append(std::move(block.runs));
        return;
    }
    // The spans of this cell are all that is kept; its paragraphs still leave the walk's state.
    const ParagraphInfo info = cellParagraphInfo();
    if (table.openCellSpansOnly)
        return;
    TableCell &cell = *table.openCell;
    const qsizetype index = cell.paragraphs.size();
    cell.paragraphs.append(std::move(block.runs));
    if (!block.textAlign.isEmpty()) {
        // Alignments are stored only once one is needed, with gaps filled up to the index: if the
        // third paragraph is the first centred one, the list becomes "", "", "center".
        while (cell.alignments.size() < index)
            cell.alignments.append(QString());
        cell.alignments.append(block.textAlign);
    }
    // Once a paragraph is in a list or is code, each later one gets an entry as well, and earlier
    // ones are filled in, so that entry i describes paragraph i.
    if (info.kind == BlockKind::codeBlock || !info.levels.isEmpty() || !cell.infos.isEmpty()) {
        while (cell.infos.size() < index)
            cell.infos.append(ParagraphInfo{});
        cell.infos.append(info);
    }
}

void Importer::closeTable()
{
    // An unclosed cell and row are stored first; both calls do nothing when there is none.
    finishCell();
    finishRow();
    if (!inTable)
        return;
    // The builder is taken over and the table state cleared before blocks are appended, so the
    // importer is already outside the table when they are placed.
    TableBuilder table = std::move(tableBuilder);
    tableBuilder = TableBuilder{};
    inTable = false;
    nestedTableDepth = 0;

    for (QList<velm::blocks::Run> &runs : table.strayParagraphs) {
        Block block;
        block.runs = std::move(runs);
        appendPlacedBlock(std::move(block));
    }
    if (!table.rows.isEmpty()) {
        // Resolved before the split, while row indexes still refer to the whole table.
        resolveSheetFormulas(table, velm::formulas::importSpreadsheetFormula);
        QList<QList<TableRow>> parts;
        if (splitsLongTables() && table.rows.size() > maxTableRows) {
            // A long table in a file becomes several, each repeating the first row; formulas
            // would point across the cut, so none is kept.
            for (TableRow &row : table.rows)
                for (TableCell &cell : row.cells)
                    cell.formula.reset();
            // Each part is the first row plus up to maxTableRows - 1 others. Were the limit 5, a
            // table of 11 rows would give rows 1 to 4, 5 to 8 and 9 to 10, each behind row 0:
            // parts of 5, 5 and 3 rows.
            for (qsizetype next = 1; next < table.rows.size(); next += maxTableRows - 1) {
                QList<TableRow> part{table.rows.first()};
                part.append(table.rows.mid(next, maxTableRows - 1));
                parts.append(std::move(part));
            }
        } else {
            parts.append(std::move(table.rows));
        }
        for (QList<TableRow> &part : parts) {
            // The parsed tree is kept: a large table is not written out as JSON only to be read
            // again when the note is built.
            if (std::optional<velm::doc::Node> node = plainTables ? plainTableTree(part, options.idGenerator)
                                                                  : tableTree(std::move(part), options.idGenerator)) {
                Block block;
                block.kind = BlockKind::node;
                block.node = velm::blocks::BlockNode::fromReadTree(std::move(*node));
                appendPlacedBlock(std::move(block));
            }
        }
    }
    // Images and other nodes found inside the table follow it, in the order they were met, even
    // when the table itself gave no block.
    BlockList held = std::move(tableNodeBlocks);
    tableNodeBlocks.clear();
    for (Block &block : held)
        appendPlacedBlock(std::move(block));
}

} // namespace velm::html
