/*
 * Flattens a table node into the lines of a pipe table. tableLines asks the export helpers for
 * rows and cells, turns each cell into one line of text and pads short rows to the table's width.
 * Rich cells go through richCell, which imitates lists with typed markers and spaces, and the
 * others simply join the inline text of their blocks. A row must stay on one line, so hard breaks
 * and block boundaries both become the HTML break.
 */
#include "exporting/markdownparts.h"

#include <QHash>

namespace velm::markdown::detail {

namespace {

using velm::blocks::Block;
using velm::blocks::LevelKind;

const QString kSpace = QStringLiteral("&nbsp;&nbsp;");
const QString kBreak = QStringLiteral("<br>");

QString cellInline(const QList<velm::blocks::Run> &runs)
{
    QString text = inlineMarkdown(velm::exporting::runsAttributes(runs), true);
    // inlineMarkdown writes a hard break as a backslash and a line feed, and that feed would end
    // the table row.
    text.replace(QLatin1String("\\\n"), kBreak);
    return text;
}

} // namespace

QString tableRow(const QStringList &cells)
{
    return QLatin1String("| ") + cells.join(QLatin1String(" | ")) + QLatin1String(" |");
}

QString richCell(const velm::exporting::TableCell &cell)
{
    // Numbers are kept per level id and for this cell only.
    QHash<QString, qint64> counters;
    QStringList pieces;
    for (const Block &block : cell.blocks) {
        QString indent;
        // Starts at 1, so the outermost level gets no indent and a block three levels deep gets
        // two units.
        for (qsizetype k = 1; k < block.levels.size(); ++k)
            indent += kSpace;
        QString marker;
        if (!block.levels.isEmpty()) {
            const velm::blocks::Level &level = block.levels.last();
            if (block.continuation && velm::blocks::isListKind(level.kind)) {
                marker = kSpace;
            } else {
                switch (level.kind) {
                case LevelKind::bullet:
                    marker = QStringLiteral("\u2022 ");
                    break;
                case LevelKind::ordered: {
                    // The default is one below the start: a list starting at 3 gives 2 + 1 = 3,
                    // then 4.
                    const qint64 n = counters.value(level.id, level.start - 1) + 1;
                    counters.insert(level.id, n);
                    marker = QString::number(n) + QLatin1String(". ");
                    break;
                }
                case LevelKind::task:
                    marker = block.checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ");
                    break;
                case LevelKind::quote:
                case LevelKind::callout:
                case LevelKind::toggle:
                    marker = kSpace;
                    break;
                }
            }
        }
        if (block.kind == velm::blocks::BlockKind::codeBlock) {
            for (const QString &line : block.plainText().split(u'\n')) {
                QString piece = indent + marker;
                // An empty code span cannot be written, so an empty line keeps only its indent and
                // marker.
                if (!line.isEmpty()) {
                    velm::exporting::RunAttributes code;
                    code.text = line;
                    code.marks = QStringList{QStringLiteral("code")};
                    piece += inlineMarkdown({code}, true);
                }
                pieces.append(piece);
            }
        } else {
            pieces.append(indent + marker + cellInline(block.runs));
        }
    }
    return pieces.join(kBreak);
}

QStringList tableLines(const Block &block)
{
    const velm::exporting::TableRows rows = velm::exporting::tableCells(block);
    if (rows.empty())
        return {};
    // At least one column, so the delimiter line has a cell even when no row has one.
    const int width = std::max(velm::exporting::columnCount(rows), 1);
    QStringList lines;
    for (size_t r = 0; r < rows.size(); ++r) {
        QStringList texts;
        for (const velm::exporting::TableCell &cell : rows[r]) {
            if (cell.rich) {
                texts.append(richCell(cell));
            } else {
                QStringList parts;
                for (const Block &b : cell.blocks)
                    parts.append(cellInline(b.runs));
                texts.append(parts.join(kBreak));
            }
            // Pipe tables cannot span columns: a colspan of 3 becomes the cell and two empty ones.
            for (int k = 1; k < cell.colspan; ++k)
                texts.append(QString());
        }
        while (texts.size() < width)
            texts.append(QString());
        lines.append(tableRow(texts));
        // The delimiter line must follow the first row directly, which makes that row the header.
        if (r == 0)
            lines.append(tableRow(QStringList(width, QStringLiteral("---"))));
    }
    return lines;
}

} // namespace velm::markdown::detail
