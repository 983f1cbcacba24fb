#pragma once

#include "document/blocks.h"

#include <QString>
#include <QStringList>
#include <vector>

// The plain-text rendering of copied blocks: list markers, numbers, task boxes, quote marks and
// indentation in characters, tables as tab-separated rows, process diagrams as outlines.
namespace velm::exporting {

// endsWithBreak: the copied range ended with a paragraph break.
QString plainText(const std::vector<velm::blocks::Block> &blocks, bool endsWithBreak);

// One block's own text without any marker.
QString blockText(const velm::blocks::Block &block);

// The cell texts of a table node block, a cell's paragraphs joined by line feeds and an empty
// text after a cell for each further column it spans.
std::vector<QStringList> tableTextRows(const velm::blocks::Block &block);

} // namespace velm::exporting
