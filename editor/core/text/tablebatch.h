#pragma once

#include "document/blocks.h"
#include "editor/core/text/style.h"

#include <QList>
#include <QPointer>

class QTextCursor;
class QTextTable;

// Qt rescans every frame of the document whenever an edit that added a table ends, and the
// editor walks the whole note after each edit: a paste of many tables, each ended as its own
// edit, was quadratic. The tables go in empty inside the paste's one edit and are filled
// together once it has ended, as loading a note does.
namespace velm::editor {

class MarkFormats;

class TableBatch {
public:
    // An empty table for the block at the cursor; the cursor is left inside it.
    QTextTable *insertEmpty(QTextCursor &cursor, const velm::blocks::Block &block, const Style &style);
    // The cells of every table inserted so far, in their order; call once the edit that
    // inserted them has ended.
    void fill(MarkFormats &formats);
    bool isEmpty() const { return tables.isEmpty(); }

private:
    QList<std::pair<QPointer<QTextTable>, velm::blocks::Block>> tables;
};

// False fills each pasted table as it goes in, an edit of its own: the plain form the tests
// compare the batch with.
inline bool fillPastedTablesTogether = true;

} // namespace velm::editor
