#pragma once

#include "tables/formulas/rewrite.h"

class QTextCursor;
class QTextTable;

namespace velm::editor {

// Table editing as the editor's keys need it: formulas keep pointing at their cells when rows or
// columns come and go.
class TableEditing {
public:
    // Rewrites the references of the table's formula cells for the edit, inside the caller's
    // edit block.
    void rewriteFormulas(QTextCursor &cursor, QTextTable *table, const velm::formulas::TableEdit &edit);
};

} // namespace velm::editor
