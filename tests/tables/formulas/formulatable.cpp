/*
 * Turns rows of shorthand text into cells, lays them out and evaluates formulas over them on
 * demand. Each evaluator gets a callback into valueAt, which fills one cache slot per cell. When
 * that cell holds a formula, filling the slot starts another evaluation, so references are
 * followed recursively.
 */
#include "formulatable.h"

#include "tables/formulas/catalogue.h"

#include <QRegularExpression>

using namespace velm::formulas;

std::vector<std::vector<CellInput>> formulaRows(const QStringList &rows)
{
    static const QRegularExpression span(QStringLiteral("^\\{(\\d+)x(\\d+)\\}"));
    std::vector<std::vector<CellInput>> table;
    for (const QString &row : rows) {
        auto &cells = table.emplace_back();
        // Splitting an empty string would give one empty cell; an empty row string is meant to
        // give a row with no cells at all.
        if (row.isEmpty())
            continue;
        for (QString text : row.split(u'|')) {
            CellInput cell;
            // The span is stripped before the backtick is looked for, so "{2x1}`=A1" is a
            // block-holding formula cell two columns wide, while in "`{2x1}x" the braces stay in
            // the text.
            if (const auto m = span.match(text); m.hasMatch()) {
                cell.colspan = m.captured(1).toInt();
                cell.rowspan = m.captured(2).toInt();
                text = text.mid(m.capturedLength());
            }
            if (text.startsWith(u'`')) {
                cell.blockContent = true;
                text = text.mid(1);
            }
            if (text.startsWith(u'='))
                cell.formula = text;
            else
                cell.text = text;
            cells.push_back(cell);
        }
    }
    return table;
}

FormulaTable::FormulaTable(const QStringList &rows, Conventions conventions) : m_conventions(conventions)
{
    const auto table = formulaRows(rows);
    // Flattening row by row lets one placement number index both m_cells and m_values.
    for (const auto &row : table)
        m_cells.insert(m_cells.end(), row.begin(), row.end());
    m_layout = layoutTable(table);
    m_values.resize(m_cells.size());
}

Evaluator FormulaTable::evaluator() const
{
    // The callback captures this, so the evaluator must not outlive the table.
    return Evaluator(m_conventions, m_layout,
                     [this](int placement) -> const Value & { return valueAt(placement); });
}

const Value &FormulaTable::valueAt(int placement) const
{
    // This reference has to survive the nested valueAt calls made while a formula is evaluated. It
    // does because m_values gets its size in the constructor and is not resized afterwards.
    std::optional<Value> &slot = m_values[size_t(placement)];
    if (!slot) {
        const CellInput &cell = m_cells[size_t(placement)];
        if (cell.formula) {
            slot = Value(); // a cell read while it computes itself stays empty here
            slot = evaluate(*cell.formula);
        } else if (cell.text.isEmpty()) {
            slot = Value();
        } else if (const auto number = parseNumber(cell.text, m_conventions)) {
            slot = Value::number(number->value, number->style);
        } else {
            slot = Value::text(cell.text);
        }
    }
    return *slot;
}

Value FormulaTable::evaluate(const QString &formula) const
{
    const CompiledFormula compiled = compile(formula);
    if (!compiled.node)
        return Value::error(compiled.code, compiled.message);
    return evaluator().evaluate(*compiled.node);
}

QString FormulaTable::shown(const Value &value) const
{
    if (value.isError()) {
        const QString code = errorText(value.error().code);
        return value.error().message.isEmpty() ? code : code + u' ' + value.error().message;
    }
    return valueText(value, m_conventions);
}
