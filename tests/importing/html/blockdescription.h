#pragma once

#include "document/blocks.h"
#include "importing/html/importer.h"

#include <QString>

// One line per block, joined by " ; ": the container path (b, o, t, q, c, g for bullet, ordered,
// task, quote, callout, toggle, numbered by first appearance; an ordered list's start and type, a
// callout's tone, a closed toggle), "+" for a continuation, "[x]" when checked, the kind (p, h2,
// code(js) or code(-), caption, or a node's type), "@" and the alignment, then ":" and the runs.
// A run with marks is written [mark,mark|text]; a link mark as link=target, colours as
// textColor=#RRGGBB; a hard break as <br>.
QString describeBlocks(const velm::blocks::BlockList &blocks);

// A table or process diagram node by its content, as describeBlocks writes it after the type.
QString describeNode(const QJsonObject &node);

// Empty when the blocks make a document the document parser accepts, else its message.
QString documentProblem(const velm::blocks::BlockList &blocks);

// Options with counting container ids, so results do not depend on the clock.
velm::html::ImportOptions countingOptions();

// The fragment import of html, described.
QString importedFragment(const QString &html);
