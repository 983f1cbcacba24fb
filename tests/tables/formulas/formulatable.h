#pragma once

#include "tables/formulas/evaluator.h"

#include <QStringList>
#include <optional>
#include <vector>

// A small table for evaluating formulas in tests: each row is a list of cell texts separated by
// "|"; a text starting with "=" is a formula cell, computed when first read; an empty text is an
// empty cell; any other text is typed (a number with its style when it reads as one). A cell
// written as "{2x1}text" spans two columns and one row.
// The cells of such rows in storage order; "`" before a text marks a cell holding a block other
// than a paragraph.
std::vector<std::vector<velm::formulas::CellInput>> formulaRows(const QStringList &rows);

class FormulaTable {
public:
    explicit FormulaTable(const QStringList &rows,
                          velm::formulas::Conventions conventions = velm::formulas::Conventions{U'.', U','});

    // The value of a formula evaluated in this table; compile failures become their error value.
    velm::formulas::Value evaluate(const QString &formula) const;
    // "#CODE message" for errors, else the display text.
    QString shown(const velm::formulas::Value &value) const;

    const velm::formulas::TableLayout &layout() const { return m_layout; }
    const velm::formulas::Conventions &conventions() const { return m_conventions; }
    velm::formulas::Evaluator evaluator() const;

private:
    const velm::formulas::Value &valueAt(int placement) const;

    velm::formulas::Conventions m_conventions;
    std::vector<velm::formulas::CellInput> m_cells; // storage order
    velm::formulas::TableLayout m_layout;
    mutable std::vector<std::optional<velm::formulas::Value>> m_values;
};
