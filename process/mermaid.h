#pragma once

#include "process/model.h"

#include <QString>
#include <optional>

namespace velm::process {

// The diagram as Mermaid flowchart text that other renderers draw faithfully; ids, shapes the
// brackets cannot tell apart and note links travel in "%% velm" comment lines. Lines are joined
// by line feeds, with none after the last.
QString mermaid(const Diagram &diagram);

// mermaid() fenced as a "mermaid" code block, ending with a line feed after the closing fence:
// what "Copy as Mermaid" puts on the clipboard.
QString mermaidBlock(const Diagram &diagram);

} // namespace velm::process

namespace velm::process {

// A flowchart read back: what mermaid() writes and plain hand-written flowcharts of nodes,
// brackets, labels and arrows. Nothing for anything else or beyond the diagram's limits. Not
// normalised; linear in the length of the text.
std::optional<Diagram> fromMermaid(const QString &text);

} // namespace velm::process
