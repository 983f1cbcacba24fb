/*
 * Turns the stored JSON of images, tables and marked runs into plain structs for the exporters. A
 * missing or mistyped value becomes an unset optional, an empty string or a default, so no reader
 * has to report an error. Table cells take the longest path: their content goes through the
 * document parser and the block conversion and comes back as blocks. The functions share no state
 * and build each result from their argument alone.
 */
#include "exporting/exporthelpers.h"

#include "document/blockconversion.h"
#include "document/json.h"
#include "document/parse.h"
#include "document/schema.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::exporting {

namespace {

// Keeps an empty string apart from a missing one: alt "" comes back set but empty, while a missing
// alt or a number gives nothing. imageHtml needs the difference, since only an unset alt makes it
// look for another label.
std::optional<QString> stringAttribute(const QJsonObject &attrs, QLatin1String key)
{
    const QJsonValue value = attrs.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Spans beyond what a stored document may hold are cut there, so sums over a row stay small.
int span(const QJsonValue &value)
{
    const auto whole = velm::json::toInt64(value);
    if (!whole || *whole < 2)
        return 1;
    // The cut is made on 64 bits, before the narrowing to int. A span of 0 or -3 has already
    // become 1 above.
    return int(std::min<qint64>(*whole, velm::doc::kMaxCellSpan));
}

velm::blocks::BlockList cellBlocks(const QJsonValue &content)
{
    // The parser reads whole documents, so the cell's content is wrapped in a doc node first.
    const QJsonObject doc{{QStringLiteral("type"), QStringLiteral("doc")},
                          {QStringLiteral("content"), content}};
    const velm::doc::ParseResult parsed = velm::doc::parse(doc);
    velm::blocks::BlockList blocks;
    if (parsed.document)
        blocks = velm::blocks::fromDocument(*parsed.document);
    // A failed parse and an empty result both end here with one default block, which keeps the
    // rule that a cell's blocks are never empty.
    if (blocks.empty())
        blocks.emplace_back();
    return blocks;
}

} // namespace

ImageAttributes imageAttributes(const velm::blocks::Block &block)
{
    const QJsonObject attrs = block.node.value(QLatin1String("attrs")).toObject();
    ImageAttributes result;
    result.resourceId = attrs.value(QLatin1String("resourceId")).toString();
    result.alt = stringAttribute(attrs, QLatin1String("alt"));
    const QJsonValue width = attrs.value(QLatin1String("displayWidth"));
    if (width.isDouble())
        result.displayWidth = width.toDouble();
    result.alignment = stringAttribute(attrs, QLatin1String("alignment"));
    result.filename = stringAttribute(attrs, QLatin1String("filename"));
    return result;
}

RunAttributes runAttributes(const velm::blocks::Run &run)
{
    RunAttributes result;
    result.hardBreak = run.hardBreak;
    result.text = run.text;
    // When a mark type occurs twice, the later value replaces the earlier one.
    for (const velm::doc::Mark &mark : run.marks) {
        const QString &type = mark.type;
        if (type == QLatin1String("link")) {
            result.href = mark.attrs.value(QLatin1String("href")).toString();
        } else if (type == QLatin1String("textColor")) {
            result.textColor = mark.attrs.value(QLatin1String("color")).toString();
        } else if (type == QLatin1String("highlight")) {
            result.highlight = mark.attrs.value(QLatin1String("color")).toString();
        } else if (type == QLatin1String("fontFamily")) {
            result.fontFamily = mark.attrs.value(QLatin1String("family")).toString();
        } else if (type == QLatin1String("fontSize")) {
            const double size = mark.attrs.value(QLatin1String("size")).toDouble(0);
            // The range is tested before the fraction is dropped: with the header's bounds of 8
            // and 72, 12.7 gives 12, but 72.5 leaves the size unset. A missing size reads as 0 and
            // fails as well.
            if (size >= velm::doc::kMinFontSize && size <= velm::doc::kMaxFontSize)
                result.fontSize = int(std::trunc(size));
        } else {
            result.marks.append(type);
        }
    }
    return result;
}

std::vector<RunAttributes> runsAttributes(const QList<velm::blocks::Run> &runs)
{
    std::vector<RunAttributes> result;
    result.reserve(size_t(runs.size()));
    for (const velm::blocks::Run &run : runs)
        result.push_back(runAttributes(run));
    return result;
}

QString runsText(const QList<velm::blocks::Run> &runs)
{
    QString text;
    for (const velm::blocks::Run &run : runs)
        text += run.hardBreak ? QStringLiteral("\n") : run.text;
    return text;
}

TableRows tableCells(const velm::blocks::Block &block)
{
    TableRows rows;
    // toArray and toObject give empty values for anything of another type, so a malformed row
    // becomes a row without cells.
    for (const QJsonValue &rowValue : block.node.value(QLatin1String("content")).toArray()) {
        std::vector<TableCell> row;
        for (const QJsonValue &cellValue : rowValue.toObject().value(QLatin1String("content")).toArray()) {
            const QJsonObject cell = cellValue.toObject();
            const QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
            TableCell out;
            out.header = cell.value(QLatin1String("type")).toString() == QLatin1String("tableHeader");
            out.colspan = span(attrs.value(QLatin1String("colspan")));
            out.rowspan = span(attrs.value(QLatin1String("rowspan")));
            out.formula = stringAttribute(attrs, QLatin1String("formula"));
            out.blocks = cellBlocks(cell.value(QLatin1String("content")));
            // Two plain paragraphs leave this false, a single list item sets it; tableHtml then
            // runs a full Writer over the cell.
            out.rich = std::any_of(out.blocks.begin(), out.blocks.end(), [](const velm::blocks::Block &b) {
                return b.kind != velm::blocks::BlockKind::paragraph || !b.levels.isEmpty();
            });
            row.push_back(std::move(out));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

int columnCount(const TableRows &rows)
{
    // Summed in 64 bits and cut to int only on return. Rows with spans 2+1 and 1 give 3; no rows
    // give 0.
    qint64 widest = 0;
    for (const auto &row : rows) {
        qint64 sum = 0;
        for (const TableCell &cell : row)
            sum += cell.colspan;
        widest = std::max(widest, sum);
    }
    return int(std::min<qint64>(widest, std::numeric_limits<int>::max()));
}

} // namespace velm::exporting
