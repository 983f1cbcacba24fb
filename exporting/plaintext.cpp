/*
 * Renders blocks as characters. A lone table, or a lone block copied without its closing break,
 * returns early with no marker or indentation; otherwise each block becomes one entry with
 * indentation and marker, and the entries are joined by line feeds. blockText supplies the words
 * of an entry and takes table rows from tableTextRows.
 */
#include "exporting/plaintext.h"

#include "exporting/exporthelpers.h"
#include "importing/tabseparatedpaste.h"

#include "process/model.h"
#include "process/outline.h"

#include <map>

namespace velm::exporting {

namespace {

using velm::blocks::Block;
using velm::blocks::LevelKind;

bool isTable(const Block &block)
{
    return block.kind == velm::blocks::BlockKind::node && block.objectType() == QLatin1String("table");
}

} // namespace

QString blockText(const Block &block)
{
    if (block.kind == velm::blocks::BlockKind::node) {
        const QString type = block.objectType();
        if (type == QLatin1String("processDiagram"))
            return velm::process::outlineText(velm::process::Diagram::fromNode(block.node));
        if (type == QLatin1String("table")) {
            // fromRows ends the last row with a line feed too; chopping it lets the caller add its
            // own separator. On an empty text the chop does nothing.
            QString rows = velm::tsv::fromRows(tableTextRows(block));
            rows.chop(1);
            return rows;
        }
    }
    return block.plainText();
}

std::vector<QStringList> tableTextRows(const Block &block)
{
    std::vector<QStringList> rows;
    for (const auto &row : tableCells(block)) {
        QStringList texts;
        for (const TableCell &cell : row) {
            QStringList parts;
            for (const Block &b : cell.blocks)
                parts.append(b.plainText());
            texts.append(parts.join(u'\n'));
            // A cell with colspan 3 adds two empty texts, which keeps the cells after it in their
            // own columns.
            for (int k = 1; k < cell.colspan; ++k)
                texts.append(QString());
        }
        rows.push_back(texts);
    }
    return rows;
}

QString plainText(const std::vector<Block> &blocks, bool endsWithBreak)
{
    // Tested before the single-block case so that a lone table keeps the line feed after its last
    // row, whatever endsWithBreak says.
    if (blocks.size() == 1 && isTable(blocks.front()))
        return velm::tsv::fromRows(tableTextRows(blocks.front()));
    if (blocks.size() == 1 && !endsWithBreak)
        return blockText(blocks.front());

    // The last number used for each list id. It lasts for the whole call, so a list interrupted by
    // other blocks goes on counting: start 3 gives 3, then 4.
    std::map<QString, qint64> numbers;
    QStringList lines;
    for (const Block &block : blocks) {
        QString prefix;
        if (!block.levels.isEmpty()) {
            // Every level counts here, quotes and callouts included: three levels give eight
            // spaces.
            prefix = QString(4 * (block.levels.size() - 1), u' ');
            const velm::blocks::Level &innermost = block.levels.last();
            // A further paragraph of an item gets two spaces instead of a marker and leaves the
            // list's number untouched.
            if (block.continuation) {
                prefix += QLatin1String("  ");
            } else {
                switch (innermost.kind) {
                case LevelKind::bullet:
                    prefix += QStringLiteral("\u2022 ");
                    break;
                case LevelKind::ordered: {
                    const auto found = numbers.find(innermost.id);
                    const qint64 n = found == numbers.end() ? innermost.start : found->second + 1;
                    numbers[innermost.id] = n;
                    prefix += QString::number(n) + QLatin1String(". ");
                    break;
                }
                case LevelKind::task:
                    prefix += block.checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ");
                    break;
                case LevelKind::quote:
                    prefix += QLatin1String("> ");
                    break;
                case LevelKind::callout:
                case LevelKind::toggle:
                    break;
                }
            }
        } else if (block.continuation) {
            prefix = QStringLiteral("  ");
        }
        lines.append(prefix + blockText(block));
    }
    QString text = lines.join(u'\n');
    if (endsWithBreak)
        text += u'\n';
    return text;
}

} // namespace velm::exporting
