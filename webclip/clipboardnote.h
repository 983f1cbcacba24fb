#pragma once

#include "document/blocks.h"

#include <QList>
#include <QString>

#include <optional>

class QMimeData;

namespace velm::app {
class ResourceLibrary;
}

namespace velm::app::clipnote {

// The content of a note made from the clipboard: a suggested title and the blocks.
struct ClipboardNote {
    QString title;
    QList<velm::blocks::Block> blocks;
};

// What the clipboard would paste as, made by a hidden note editor: nothing when that is empty or only
// white space. The title is the first line of text, at most 80 grapheme clusters.
std::optional<ClipboardNote> fromClipboard(const QMimeData *data, ResourceLibrary &resources);

} // namespace velm::app::clipnote
