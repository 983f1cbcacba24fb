#pragma once

#include "document/blocks.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

// Copied blocks as a Rich Text Format document in 7-bit ASCII: headings, numbered and bulleted
// lists, task boxes, quotes and callouts as left borders, code, marks, links and tables.
namespace velm::rtf {

// endsWithBreak: the copied range ended with a paragraph break (otherwise the last paragraph
// mark is left off). resourceText gives the text of node blocks; when empty, their plain text.
QByteArray fromBlocks(const std::vector<velm::blocks::Block> &blocks, bool endsWithBreak,
                      const std::function<QString(const velm::blocks::Block &)> &resourceText);

// The MIME type under which Qt offers the document as the Windows "Rich Text Format".
QString windowsMimeType();

} // namespace velm::rtf
