#pragma once

#include <QString>

class QTextBlock;

namespace velm::editor {

// What numbering ordered lists needs of a paragraph: whether it is an item of an ordered list,
// and that list's id and start.
struct ListNumbering {
    bool ordered = false;
    QString id;
    qint64 start = 1;
};

// Read once per distinct paragraph format of the document and kept with it, so that counting
// the numbers from the top of a long note on every paint parses nothing again.
ListNumbering listNumbering(const QTextBlock &block);

// The number an item of an ordered list shows: its list's start, or one more than the item of the
// same list before it anywhere above. The numbers are counted from the top once and kept with the
// document up to the last paragraph asked about; an edit drops those from its paragraph down, so a
// paint of the middle of a long note counts only what it has not counted yet.
qint64 orderedNumber(const QTextBlock &block);

// Whether a quote or callout bar or a list marker is painted beside the paragraph; read as
// listNumbering is, so a paint can pass over the plain paragraphs of a large table cheaply.
bool paintsDecorations(const QTextBlock &block);

} // namespace velm::editor
