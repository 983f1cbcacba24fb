#pragma once

#include "document/blocks.h"
#include "document/node.h"

#include <QList>
#include <QSet>
#include <QString>
#include <functional>

// Conversion between the document tree and the flat block list, and the tidying of block lists
// that importers build before they become documents.
namespace velm::blocks {

struct ToDocumentOptions {
    // Makes new anchor and container ids; velm::ids::newId when empty.
    std::function<QString()> newId;
};

// Rebuilds the tree: neighbouring blocks that share a container id go into that container, an
// image and its caption become a figure, list runs become items. Never fails; an empty list
// gives a document of one empty paragraph.
velm::doc::Node toDocument(const BlockList &blocks, const ToDocumentOptions &options = {});

// Lays a document out as blocks; every container gets a fresh id. Nodes the block list cannot
// carry (a paper, a figure that is not an image and a caption) are skipped.
BlockList fromDocument(const velm::doc::Node &document);

// Tidies an imported block list for the place given by outerPath (empty for a whole note):
// heading levels in range, anchor ids unique against usedAnchorIds and each other, container
// ids that do not merge unrelated containers, at most 32 levels, and list items that start
// with a paragraph. Blocks are changed in place; none is added or removed.
BlockList normalize(BlockList blocks, const QSet<QString> &usedAnchorIds = {},
                    const QList<Level> &outerPath = {}, const ToDocumentOptions &options = {});

} // namespace velm::blocks
