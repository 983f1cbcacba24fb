#pragma once

#include "process/model.h"

#include <QString>

namespace velm::process {

// The diagram as Mermaid flowchart text that other renderers draw faithfully; ids, shapes the
// brackets cannot tell apart and note links travel in "%% velm" comment lines. Lines are joined
// by line feeds, with none after the last.
QString mermaid(const Diagram &diagram);

// mermaid() fenced as a "mermaid" code block, ending with a line feed after the closing fence:
// what "Copy as Mermaid" puts on the clipboard.
QString mermaidBlock(const Diagram &diagram);

} // namespace velm::process
