#pragma once

#include "document/blocks.h"

#include <QString>
#include <functional>
#include <optional>

class QMimeData;

namespace velm::editor {

class NoteEditor;
class ResourceProvider;
struct ResourceInfo;

// The node block of a stored file: an image node for a picture, else an attachment node with the
// file's name; no containers.
velm::blocks::Block resourceBlock(const ResourceInfo &info);

// What other programs read of a copied selection: HTML up to 2,000,000 selected characters, RTF
// up to 300,000, and plain text when there is any. The HTML shows a picture at the address
// pictureUrl gives for its stored file, and its text where there is none.
void addSelectionFormats(QMimeData *data, const velm::blocks::BlockList &blocks, bool endsWithBreak,
                         qsizetype length,
                         const std::function<std::optional<QString>(const QString &resourceId)> &pictureUrl = {});

// A selection of exactly one image or attachment: the file as a URL of a copy handed out for the
// purpose, the decoded picture when it is small enough, and its text. False, with nothing added,
// when the file can't be had.
bool addResourceFormats(QMimeData *data, const velm::blocks::Block &block, ResourceProvider *provider,
                        NoteEditor *editor);

} // namespace velm::editor
