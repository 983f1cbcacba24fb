#pragma once

#include "document/blocks.h"

#include <QString>

class QTextDocument;

namespace velm::editor {

// "application/x-velmora-fragment+json": every writer and reader of the program's own copies
// takes the name from here.
QString fragmentMimeType();

// The blocks a copy of the range [start, end] takes: whole tables, atoms whole, paragraphs
// clipped to the range with their records. endsAtParagraphStart is set when the range ends at
// the start of a paragraph after others were taken; that paragraph is taken without runs.
struct CopiedBlocks {
    velm::blocks::BlockList blocks;
    bool endsAtParagraphStart = false;
};
CopiedBlocks copiedBlocks(const QTextDocument &document, int start, int end);

} // namespace velm::editor
