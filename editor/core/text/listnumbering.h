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

} // namespace velm::editor
