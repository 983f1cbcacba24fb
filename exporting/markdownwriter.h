#pragma once

#include "document/node.h"
#include "exporting/exporthelpers.h"

#include <QString>
#include <functional>
#include <optional>

// A note as CommonMark with pipe tables, task boxes, strikethrough, alerts for callouts, Mermaid
// fences for process diagrams and inline HTML where Markdown has no form of its own.
namespace velm::markdown {

enum class ColorMode : qint32 { keep = 0, drop = 1 };

struct ExportOptions {
    ColorMode colors = ColorMode::keep;
    // Where an image or attachment links to; "resources/" and the id when empty.
    std::function<QString(const QString &resourceId)> resourceLink;
    // A live task's title and state; without it every task is an open "Task".
    std::function<std::optional<velm::exporting::TaskExport>(const QString &taskId, const QString &blockId)>
        taskLookup;
    // A calendar event's text; events are left out without it.
    std::function<std::optional<QString>(const QString &linkId)> eventLookup;
    // The picture of a paper page, counted from 1; "pages/page-N.png" when empty.
    std::function<std::optional<QString>(int pageNumber)> pageImage;
};

// Never throws for any document content. No title writes no title line.
QString exportNote(const std::optional<QString> &title, const velm::doc::Node &document,
                   const ExportOptions &options);

} // namespace velm::markdown
