#pragma once

#include "document/blocks.h"
#include "process/model.h"

#include <QString>
#include <functional>
#include <optional>

// The pieces of the HTML writer that the page, fragment and clipboard forms share. Internal to
// this library: callers use htmlpage.h.
namespace velm::html::detail {

using ResourceText = std::function<QString(const velm::blocks::Block &)>;
using BlockOverride = std::function<std::optional<QString>(const velm::blocks::Block &)>;

// The CSS font stack of a font family name; empty for a name without one.
QString fontStack(const QString &family);

// Runs as escaped text in their mark elements. Sizes are written relative to the root font
// size (pages, fragments) or in points (clipboard). Never empty: "<br>" keeps an empty line.
QString inlineHtml(const QList<velm::blocks::Run> &runs, bool relativeFontSizes);

// The ordered list of a normalised diagram's steps, keeping the whole model in data attributes.
QString processListHtml(const velm::process::Diagram &diagram);
// The links as compact JSON text, not yet escaped for an attribute.
QString linksJson(const QList<velm::process::Link> &links);

// Body content for a block list, with lists, quotes, callouts, toggles and figures nested as
// the blocks' container paths say. resourceText must be set; blockOverride may be empty.
QString blocksHtml(const velm::blocks::BlockList &blocks, const ResourceText &resourceText,
                   const BlockOverride &blockOverride, bool relativeFontSizes);

// The image alignment when it is one a page knows (left, center, right).
std::optional<QString> knownImageAlignment(const std::optional<QString> &alignment);

} // namespace velm::html::detail
