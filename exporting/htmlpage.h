#pragma once

#include "document/blocks.h"
#include "document/node.h"
#include "exporting/exporthelpers.h"
#include "process/svg.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The HTML writer of rich-text notes: standalone pages, fragments of document content, and the
// HTML a copy puts on the clipboard. Pure functions; they keep no state between calls.
namespace velm::html {

// A page's drawing as UTF-8, added to the end of out.
using PageDrawingJob = std::function<void(QByteArray &out)>;

// What a page needs from outside. Every function may be empty, and an empty function and one
// that gives no value are treated alike: the page falls back to plain text.
struct PageOptions {
    QString title;
    QString subtitle;
    bool showSubtitle = false;
    // The print style sheet applies to every medium.
    bool print = false;
    // The address under which the page refers to a stored resource.
    std::function<std::optional<QString>(const QString &resourceId)> resourceUrl;
    // The display name of a stored resource, for blocks that name none.
    std::function<std::optional<QString>(const QString &resourceId)> resourceName;
    std::function<std::optional<velm::exporting::TaskExport>(const QString &taskId, const QString &blockId)>
        taskLookup;
    // The display text of an embedded calendar event.
    std::function<std::optional<QString>(const QString &linkId)> eventLookup;
    // The ink chunks of a Paper Note.
    std::function<std::optional<std::vector<QByteArray>>(const QString &)> inkChunks;
    // Draws one paper page: the page node, its 1-based number and the paper node.
    std::function<std::optional<QString>(const velm::doc::Node &, int, const velm::doc::Node &)> pageDrawing;
    // pageDrawing's drawing as UTF-8, added to the end of out; false, with out as it was, where
    // pageDrawing gives nothing. Read only with pageDrawing set: a page of ink runs to megabytes,
    // and this way it reaches the exported file without a UTF-16 copy.
    std::function<bool(QByteArray &out, const velm::doc::Node &, int, const velm::doc::Node &)> pageDrawingUtf8;
    // pageDrawingUtf8 in two steps, so that pages can be drawn on other threads: called on the
    // caller's thread it makes every call the page's drawing needs of the other functions here
    // (ink chunks, picture links) and answers the drawing, which asks nothing more of anyone and
    // may run on any thread; nothing where pageDrawing gives nothing. Read only with pageDrawing
    // set.
    std::function<std::optional<PageDrawingJob>(const velm::doc::Node &, int, const velm::doc::Node &)>
        pageDrawingJobs;
    bool drawingIncludesText = false;
    // Replaces the built-in SVG drawing of process diagrams when set.
    std::function<velm::process::svg::Drawing(const velm::process::Diagram &)> processDrawing;
};

// A whole standalone page: head with title and style sheets, the title heading, the blocks.
QString exportPage(const std::vector<velm::blocks::Block> &blocks, const PageOptions &options);

// Body content for document nodes, with no page around it; font sizes relative to the root.
QString documentFragment(const std::vector<velm::doc::Node> &nodes);

// A charset declaration and body content for the clipboard; font sizes in points. resourceText
// gives the text of node blocks that nothing else writes (an image's alt text when empty).
QString clipboardFragment(const std::vector<velm::blocks::Block> &blocks,
                          const std::function<QString(const velm::blocks::Block &)> &resourceText);
// As above, with each picture written as a page writes it, at the address imageUrl gives for its
// stored resource; a picture it gives none for is its text, as above.
QString clipboardFragment(const std::vector<velm::blocks::Block> &blocks,
                          const std::function<QString(const velm::blocks::Block &)> &resourceText,
                          const std::function<std::optional<QString>(const QString &resourceId)> &imageUrl);

} // namespace velm::html
