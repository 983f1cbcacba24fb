#pragma once

#include "document/node.h"
#include "paper/model/paper.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The paper clipboard format and the pure parts of pasting: the fragment JSON a copy writes and
// a paste reads, the paragraphs pasted text becomes and where inserted pictures go. The editor's
// copy, cut, paste and picture commands (paper/ui/clipboard.cpp) are built on these.
namespace velm::paperui {

// The encoded points of one stroke in an ink chunk: resource id and entry index.
using ChunkReader = std::function<std::optional<QByteArray>(const QString &resourceId, qint64 entry)>;

// "application/x-velmora-paper-fragment".
QString fragmentMimeType();

// The fragment layout's version and the newest document schema whose nodes a paste takes.
inline constexpr int fragmentVersion = 1;
inline constexpr int fragmentSchemaVersion = 19;

// A paste comes from any program: fragment bytes past this are not parsed, nor JSON nested
// deeper than the depth limit.
inline constexpr qint64 largestFragmentBytes = 64 * 1024 * 1024;
inline constexpr int fragmentDepthLimit = 192;

// Pasted text keeps this many lines and characters at most.
inline constexpr int pastedTextLines = 2000;
inline constexpr qsizetype pastedTextCharacters = 100000;

// A copy's picture of this many pixels or more is left off the clipboard.
inline constexpr qint64 largestCopyPixels = 64000000;

// The fragment of the objects, in the order given. Strokes (and a shape's source ink) whose
// points lie in an ink chunk the reader can answer travel with their points inline, so that
// the fragment is whole in any library; the others keep their chunk reference.
QJsonObject fragmentJson(const std::vector<velm::paper::PaperObject> &objects, const ChunkReader &reader);

// The objects of a fragment, elements that are not page objects skipped; nothing when the
// value is not a paper fragment of a schema this program reads. Values are not checked here.
std::optional<std::vector<velm::paper::PaperObject>> readFragment(const QJsonValue &value);

// The paragraphs of a pasted text box: one a line (CR LF counts as one break), at most
// pastedTextLines of them, line separators inside a line turned into blanks; one empty
// paragraph for no line. The text is cut at pastedTextCharacters first.
std::vector<velm::doc::Node> pastedParagraphs(const QString &text);

// Where the index-th of several inserted pictures of that natural pixel size lies on a page:
// never enlarged, 40 points to spare on each side, centred on the drop point or centred across
// the page with its top at 72 points, each next one 16 points further right and down, kept on
// the page (its far edges win when the picture is larger).
QRectF picturePlacement(QSizeF natural, QSizeF page, const std::optional<QPointF> &drop, int index);

} // namespace velm::paperui
