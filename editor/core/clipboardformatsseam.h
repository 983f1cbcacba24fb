#pragma once

#include "document/blocks.h"

class QMimeData;

namespace velm::editor {

class NoteEditor;
class ResourceProvider;

// The formats other programs read, put beside the fragment of a copied selection. length is
// the selection's length in document positions; endsWithBreak says the selection ended at the
// start of a paragraph.
void addSelectionFormats(QMimeData &data, const velm::blocks::BlockList &blocks, bool endsWithBreak,
                         qint64 length);
// A selection of one image or attachment as its file; false when the file can't be had.
bool addResourceFormats(QMimeData &data, const velm::blocks::Block &block, ResourceProvider *provider,
                        NoteEditor *editor);

} // namespace velm::editor
