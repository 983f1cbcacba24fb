#pragma once

#include "document/node.h"
#include "exporting/htmlpage.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The hook through which the HTML export of a Paper Note draws each page as SVG, text boxes
// included, in place of the exporter's own page drawing.
namespace velm::paper {

using ExportPageHook = std::function<std::optional<QString>(const velm::doc::Node &page, int number,
                                                            const velm::doc::Node &paper)>;

// Holds its own copies of both functions; either may be empty. A node that is no readable page
// gives nothing, so the exporter draws that page itself.
ExportPageHook exportDrawing(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                             std::function<std::optional<QString>(const QString &)> pictureUrl);
using ExportPageWriter = std::function<bool(QByteArray &out, const velm::doc::Node &page, int number,
                                             const velm::doc::Node &paper)>;

// The same drawing as UTF-8, added to the end of out; false, with nothing added, where
// exportDrawing's hook gives nothing.
ExportPageWriter exportDrawingUtf8(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                                   std::function<std::optional<QString>(const QString &)> pictureUrl);
using ExportPageJobs = std::function<std::optional<velm::html::PageDrawingJob>(
    const velm::doc::Node &page, int number, const velm::doc::Node &paper)>;

// The same drawing in two steps: called on the caller's thread it asks both functions for
// everything the page's objects name; the job it answers reads the page and draws it, asking
// nothing more of anyone, so pages can be drawn on other threads. Nothing where exportDrawing's
// hook gives nothing.
ExportPageJobs exportDrawingJobs(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                                 std::function<std::optional<QString>(const QString &)> pictureUrl);
// Sets the options' page hook, in all its forms, from their own chunk reader and picture links, and
// says that it draws the text boxes too.
void installExportDrawing(velm::html::PageOptions &options);

} // namespace velm::paper
