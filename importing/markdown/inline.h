#pragma once

#include "document/blocks.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

// Inline Markdown of one line (a paragraph line, a heading or a table cell) to runs with marks.
// CommonMark's inline rules with GitHub's strikethrough and bare autolinks; reference links,
// footnotes and raw HTML other than the line break tag stay text. Linear in the line.
namespace velm::markdown {

struct InlineToken {
    enum class Kind { text, code, hardBreak, linkOpen, linkClose, delimiters };

    Kind kind = Kind::text;
    // Text, the code of a code span, or a link's accepted address (empty when refused).
    QString text;
    // Delimiters only: "*", "_" or "~", the run's length (later the unmatched rest) and flanking.
    QChar character;
    qsizetype count = 0;
    bool canOpen = false;
    bool canClose = false;
};

struct EmphasisEvent {
    enum class Mark { bold, italic, strike };

    qsizetype position = 0;
    Mark mark = Mark::italic;
    int step = 0; // +1 where the mark begins, -1 where it ends
};

// The line's runs: graphemes, tokens, emphasis, runs.
QList<velm::blocks::Run> parseInline(const QString &line);

// An image of a line: its alternative text and its destination as written (unescaped, unchecked).
struct InlineImage {
    QString alt;
    QString source;
};
// The object replacement character that stands for an image in the runs of parseInline below.
inline constexpr char16_t imageMarker = 0xFFFC;
// As parseInline, with every image standing in the runs as one imageMarker and listed in images
// in order. A line that holds the marker itself keeps its images as their alternative text.
QList<velm::blocks::Run> parseInline(const QString &line, QList<InlineImage> &images);

// A line's grapheme clusters, as views into the line, one after another.
using Clusters = QList<QStringView>;

// The tokens of a line given as grapheme clusters.
// With images given, an image becomes one imageMarker and is listed there; else its alternative text.
QList<InlineToken> tokenizeInline(const Clusters &clusters, QList<InlineImage> *images = nullptr);

// Matches delimiter runs into emphasis spans, lowering the matched tokens' counts in place.
QList<EmphasisEvent> resolveEmphasis(QList<InlineToken> &tokens);

// Runs with marks from the tokens and the matched spans.
QList<velm::blocks::Run> buildRuns(const QList<InlineToken> &tokens, const QList<EmphasisEvent> &events);

} // namespace velm::markdown
