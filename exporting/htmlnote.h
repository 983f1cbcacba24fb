#pragma once

#include "document/node.h"
#include "exporting/htmlpage.h"

#include <QString>

namespace velm::html {

// The whole page of a note: rich-text notes through exportPage, Paper Notes through the paper
// page writer. Throws std::runtime_error for a Paper Note while that writer is missing.
QString exportNote(const velm::doc::Node &document, const PageOptions &options);

} // namespace velm::html
