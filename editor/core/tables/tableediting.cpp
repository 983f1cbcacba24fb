#include "editor/core/tables/tableediting.h"

#include "editor/core/text/textproperty.h"

#include <QTextCursor>
#include <QTextTable>

namespace velm::editor {

void TableEditing::rewriteFormulas(QTextCursor &cursor, QTextTable *table,
                                   const velm::formulas::TableEdit &edit)
{
    Q_UNUSED(cursor);
    if (!table)
        return;
    for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(row, column);
            if (cell.row() != row || cell.column() != column)
                continue;
            QTextCharFormat format = cell.format();
            const QString formula = format.stringProperty(TextProperty::CellFormula);
            if (formula.isEmpty())
                continue;
            const QString rewritten = velm::formulas::rewrite(formula, edit);
            if (rewritten == formula)
                continue;
            format.setProperty(TextProperty::CellFormula, rewritten);
            cell.setFormat(format);
        }
    }
}

} // namespace velm::editor
