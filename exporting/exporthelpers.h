#pragma once

#include "document/blocks.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What the HTML, Markdown and RTF writers read out of a block list, read once here. Values come
// as stored; each writer decides what to do with an odd one. Nothing here throws.
namespace velm::exporting {

// The attributes of an image or attachment node block.
struct ImageAttributes {
    QString resourceId;
    std::optional<QString> alt;
    std::optional<double> displayWidth;
    std::optional<QString> alignment;
    std::optional<QString> filename;
};

// One run with its marks sorted out: value-less marks by name, valued marks by field.
struct RunAttributes {
    bool hardBreak = false;
    QString text;
    QStringList marks;
    std::optional<QString> href;
    std::optional<QString> textColor;
    std::optional<QString> highlight;
    std::optional<QString> fontFamily;
    // 8 to 72 points.
    std::optional<int> fontSize;
};

struct TableCell {
    bool header = false;
    int colspan = 1;
    int rowspan = 1;
    std::optional<QString> formula;
    // Never empty.
    std::vector<velm::blocks::Block> blocks;
    // Some block is not a paragraph or sits in a container.
    bool rich = false;
};

using TableRows = std::vector<std::vector<TableCell>>;

// What a writer shows for a task block.
struct TaskExport {
    QString title;
    bool done = false;
};

ImageAttributes imageAttributes(const velm::blocks::Block &block);
RunAttributes runAttributes(const velm::blocks::Run &run);
std::vector<RunAttributes> runsAttributes(const QList<velm::blocks::Run> &runs);
// The runs' texts joined, a hard break giving a line feed.
QString runsText(const QList<velm::blocks::Run> &runs);
// The rows of a table node block; a cell whose content does not read is one empty paragraph.
TableRows tableCells(const velm::blocks::Block &block);
// The widest row, counting column spans.
int columnCount(const TableRows &rows);

} // namespace velm::exporting
