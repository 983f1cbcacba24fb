#pragma once

#include "document/blockconversion.h"
#include "document/blocks.h"

#include <QChar>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

// Markdown text to the flat block list: CommonMark's block structure with GitHub's pipe tables
// and task items and alert tags for callouts. Every line break inside a paragraph is a hard
// break; there are no setext headings, HTML blocks, reference definitions or lazy quote lines.
namespace velm::markdown {

struct ListMarker {
    int markerColumn = 0;
    int contentColumn = 0;
    QChar character; // "-", "*", "+", "." or ")"
    qint64 start = 1;
    bool ordered = false;
    bool task = false;
    bool checked = false;
    QString text;
};

struct FenceInfo {
    QChar character; // "`" or "~"
    int length = 0;
    std::optional<QString> language;
};

// The longest text importText reads, in UTF-16 units; a longer one gives no blocks.
inline constexpr qsizetype kMaxTextLength = 4194304;

// What an image of a paragraph becomes: the node of a stored picture for its destination (as
// written) and alternative text, or nothing, which leaves the alternative text in its place.
using ImageResolver = std::function<std::optional<QJsonObject>(const QString &source, const QString &alt)>;

// Texts of more than kMaxTextLength UTF-16 units give no blocks. Lists and quotes nest 32 deep at most.
// Without an image resolver, every image is its alternative text; with one, an image of a
// paragraph that the resolver answers stands as a block of its own where it was, splitting the
// paragraph around it (images in headings and table cells stay text).
velm::blocks::BlockList importText(const QString &text, int maxHeadingLevel,
                                   const velm::blocks::ToDocumentOptions &options,
                                   const ImageResolver &images = {});

// The list marker of a tab-expanded line, if it has one.
std::optional<ListMarker> parseListMarker(const QString &line);

// The callout tone of an alert tag line ("[!TIP]" gives "success"); nothing for other lines.
std::optional<QString> calloutTone(const QString &line);

} // namespace velm::markdown
