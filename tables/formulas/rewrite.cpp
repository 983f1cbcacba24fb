/*
 * Adjusts the references inside formula text when rows or columns are inserted, deleted, moved or
 * sorted, or when a formula is shifted by an offset, and converts formulas between typed and
 * stored notation. An edit becomes an AxisChange, which maps single indices and whole spans along
 * one axis; rewriteReferences then parses the text and swaps each reference for what the mapping
 * gives, or for #REF!. Notation is converted token by token, without a parse. Text that cannot be
 * read comes back unchanged.
 */
#include "tables/formulas/rewrite.h"

#include "tables/formulas/codepoints.h"
#include "tables/formulas/recompute.h"
#include "tables/formulas/reference.h"

#include <algorithm>
#include <map>
#include <memory>

namespace velm::formulas {

namespace {

using Span = std::optional<std::pair<int, int>>;

const QString refError = QStringLiteral("#REF!");

bool rowInRange(std::int64_t row)
{
    return row >= 0 && row < rowLimit;
}
bool columnInRange(std::int64_t column)
{
    return column >= 0 && column < columnLimit;
}

// Ends are inclusive, and count lines go in before at. A span grows only when the insertion falls
// strictly inside it: with at 3 and count 2, 1..2 stays, 1..3 becomes 1..5 and 3..4 becomes 5..6.
Span insertSpan(int at, int count, int first, int last)
{
    if (first < at && last < at)
        return std::pair{first, last};
    if (first < at)
        return std::pair{first, last + count};
    return std::pair{first + count, last + count};
}

// An end inside the deleted block is pulled to the nearest line left in the span: the first to at,
// the last to at - 1. Deleting 2..4 turns 1..3 into 1..1 and 3..6 into 2..3, while 2..4 gives 2
// and 1, and such crossed ends mean nothing is left.
Span deleteSpan(int at, int count, int first, int last)
{
    const int f = first < at ? first : first < at + count ? at : first - count;
    const int l = last < at ? last : last < at + count ? at - 1 : last - count;
    if (l < f)
        return std::nullopt;
    return std::pair{f, l};
}

// The target is the block's start counted once the block has been taken out, not a position in the
// old table. With from 1, count 2 and to 3, row 1 goes to 3, row 3 closes the gap to 1, and row 5
// drops to 3, then makes room and ends at 5. The result is never empty.
std::optional<int> moveIndex(int from, int count, int to, int i)
{
    if (i >= from && i < from + count)
        return i - from + to;
    const int out = i >= from + count ? i - count : i;
    return out >= to ? out + count : out;
}

QString rangeText(const CellRef &first, const CellRef &last)
{
    return first.text() + u':' + last.text();
}

QString columnRangeText(const ColumnRef &first, const ColumnRef &last)
{
    return first.text() + u':' + last.text();
}

// The corners of a range as top-left and bottom-right, each coordinate with its own mark.
std::pair<CellRef, CellRef> orderedCorners(const CellRef &a, const CellRef &b)
{
    // Rows and columns are ordered separately, so the result may name corners that were not typed:
    // A5:B$2 becomes A$2:B5.
    CellRef first = a;
    CellRef last = b;
    if (b.row < a.row) {
        std::swap(first.row, last.row);
        std::swap(first.rowAbsolute, last.rowAbsolute);
    }
    if (b.column < a.column) {
        std::swap(first.column, last.column);
        std::swap(first.columnAbsolute, last.columnAbsolute);
    }
    return {first, last};
}

QString rewriteOne(const Node &node, const AxisChange &change)
{
    switch (node.kind) {
    case NodeKind::cell: {
        CellRef cell = node.cell1;
        int &coordinate = change.rows ? cell.row : cell.column;
        const auto mapped = change.index(coordinate);
        if (!mapped || !(change.rows ? rowInRange(*mapped) : columnInRange(*mapped)))
            return refError;
        coordinate = *mapped;
        return cell.text();
    }
    case NodeKind::range: {
        auto [first, last] = orderedCorners(node.cell1, node.cell2);
        int &a = change.rows ? first.row : first.column;
        int &b = change.rows ? last.row : last.column;
        // Both ends are mapped together, since a deleted end must shrink the range instead of
        // breaking it: with row 4 deleted, A2:A4 becomes A2:A3.
        const Span mapped = change.span(a, b);
        if (!mapped)
            return refError;
        a = mapped->first;
        b = mapped->second;
        std::tie(first, last) = orderedCorners(first, last);
        // One end past the limit turns the whole range into #REF!; it is not clipped.
        if (!rowInRange(first.row) || !rowInRange(last.row) || !columnInRange(first.column) ||
            !columnInRange(last.column))
            return refError;
        return rangeText(first, last);
    }
    case NodeKind::columnRange: {
        if (change.rows)
            return columnRangeText(node.column1, node.column2);
        ColumnRef first = node.column1;
        ColumnRef last = node.column2;
        if (last.column < first.column)
            std::swap(first, last);
        const Span mapped = change.span(first.column, last.column);
        if (!mapped || !columnInRange(mapped->first) || !columnInRange(mapped->second))
            return refError;
        first.column = mapped->first;
        last.column = mapped->second;
        return columnRangeText(first, last);
    }
    default:
        return QString();
    }
}

// Moves a cell by the deltas where it is not marked absolute; none when it leaves the sheet.
std::optional<CellRef> shifted(CellRef cell, int rows, int columns)
{
    // The sum is made in 64 bits, so a large offset is caught by the range check instead of
    // overflowing int.
    const std::int64_t row = cell.rowAbsolute ? cell.row : std::int64_t(cell.row) + rows;
    const std::int64_t column = cell.columnAbsolute ? cell.column : std::int64_t(cell.column) + columns;
    if (!rowInRange(row) || !columnInRange(column))
        return std::nullopt;
    cell.row = std::int32_t(row);
    cell.column = std::int32_t(column);
    return cell;
}

std::optional<ColumnRef> shifted(ColumnRef column, int columns)
{
    const std::int64_t c = column.absolute ? column.column : std::int64_t(column.column) + columns;
    if (!columnInRange(c))
        return std::nullopt;
    column.column = std::int32_t(c);
    return column;
}

QString offsetOne(const Node &node, int rows, int columns)
{
    switch (node.kind) {
    case NodeKind::cell: {
        const auto cell = shifted(node.cell1, rows, columns);
        return cell ? cell->text() : refError;
    }
    case NodeKind::range: {
        const auto first = shifted(node.cell1, rows, columns);
        const auto last = shifted(node.cell2, rows, columns);
        return first && last ? rangeText(*first, *last) : refError;
    }
    case NodeKind::columnRange: {
        const auto first = shifted(node.column1, columns);
        const auto last = shifted(node.column2, columns);
        return first && last ? columnRangeText(*first, *last) : refError;
    }
    default:
        return QString();
    }
}

// The first occurrence of one character replaced by another.
QString replacedOnce(QString text, QChar from, QChar to)
{
    const qsizetype at = text.indexOf(from);
    if (at >= 0)
        text[at] = to;
    return text;
}

// Token positions count code points in the body, with the end exclusive and the leading = left
// out.
QString sourceText(const TokenizedFormula &formula, const Token &token)
{
    return fromCodePoints(
        std::u32string_view(formula.body).substr(size_t(token.start), size_t(token.end - token.start)));
}

} // namespace

AxisChange insertChange(int at, int count)
{
    return AxisChange{true, [=](int i) -> std::optional<int> { return i < at ? i : i + count; },
                      [=](int first, int last) { return insertSpan(at, count, first, last); }};
}

AxisChange deleteChange(int at, int count)
{
    return AxisChange{true,
                      [=](int i) -> std::optional<int> {
                          if (i < at)
                              return i;
                          if (i < at + count)
                              return std::nullopt;
                          return i - count;
                      },
                      [=](int first, int last) { return deleteSpan(at, count, first, last); }};
}

AxisChange moveChange(int from, int count, int to)
{
    return AxisChange{true, [=](int i) { return moveIndex(from, count, to, i); },
                      [=](int first, int last) -> Span {
                          const auto index = [&](int i) { return *moveIndex(from, count, to, i); };
                          // A span lying wholly in the block travels with it and keeps its length.
                          if (first >= from && last < from + count)
                              return std::pair{index(first), index(last)};
                          // Otherwise the move is a deletion followed by an insertion, the latter
                          // in the coordinates left once the block is out.
                          const Span taken = deleteSpan(from, count, first, last);
                          if (!taken)
                              return std::pair{index(first), index(last)};
                          const auto [f, l] = *taken;
                          if (last < from || first >= from + count)
                              return insertSpan(to, count, f, l);
                          if (to < f)
                              return std::pair{f + count, l + count};
                          if (to > l + 1)
                              return std::pair{f, l};
                          return std::pair{f, l + count};
                      }};
}

// Entry k of the order is the old row that ends up at first + k. With first 2 and order 4, 2, 3,
// old row 4 goes to 2, row 2 to 3 and row 3 to 4; rows not listed stay put.
AxisChange sortChange(int first, const std::vector<int> &order)
{
    std::function<std::optional<int>(int)> index;
    const auto [low, high] = std::minmax_element(order.begin(), order.end());
    // A sort's old rows are its block, each once: a table indexed by old row answers as the map
    // does, without a node per row. Rows spread far apart keep the map.
    const std::int64_t width = order.empty() ? 0 : std::int64_t(*high) - std::int64_t(*low) + 1;
    if (sortChangeByRow && !order.empty() && width <= 2 * std::int64_t(order.size()) + 64) {
        const int base = *low;
        // Shared, because index is copied into the span mapping as well, and each copy would
        // otherwise duplicate the table.
        auto table = std::make_shared<std::vector<std::optional<int>>>(size_t(width));
        for (size_t k = 0; k < order.size(); ++k)
            (*table)[size_t(order[k] - base)] = first + int(k);
        index = [table, base](int i) -> std::optional<int> {
            const std::int64_t at = std::int64_t(i) - base;
            if (at < 0 || at >= std::int64_t(table->size()) || !(*table)[size_t(at)])
                return i;
            return (*table)[size_t(at)];
        };
    } else {
        auto map = std::make_shared<std::map<int, int>>();
        for (size_t k = 0; k < order.size(); ++k)
            (*map)[order[k]] = first + int(k);
        index = [map](int i) -> std::optional<int> {
            const auto it = map->find(i);
            return it == map->end() ? i : it->second;
        };
    }
    return AxisChange{true, index, [index](int a, int b) -> Span {
                          // A range one row high follows its row; a taller one keeps its place,
                          // since the sort may scatter its rows. The mapping answers for every
                          // row, so the dereferences need no check.
                          if (a == b)
                              return std::pair{*index(a), *index(b)};
                          return std::pair{a, b};
                      }};
}

AxisChange axisChange(const TableEdit &edit)
{
    AxisChange change;
    switch (edit.kind) {
    case TableEdit::Kind::insertRows:
    case TableEdit::Kind::insertColumns:
        change = insertChange(edit.index, edit.count);
        break;
    case TableEdit::Kind::deleteRows:
    case TableEdit::Kind::deleteColumns:
        change = deleteChange(edit.index, edit.count);
        break;
    case TableEdit::Kind::moveRows:
    case TableEdit::Kind::moveColumns:
        change = moveChange(edit.from, edit.count, edit.to);
        break;
    case TableEdit::Kind::sortRows:
        change = sortChange(edit.index, edit.order);
        break;
    default:
        // Inserting nothing at 0 maps each index and span to itself.
        return insertChange(0, 0);
    }
    // The functions above set rows to true, so the axis has to be settled after the mapping is
    // built.
    change.rows = edit.kind != TableEdit::Kind::insertColumns &&
                  edit.kind != TableEdit::Kind::deleteColumns && edit.kind != TableEdit::Kind::moveColumns;
    return change;
}

QString rewriteReferences(const QString &text, const std::function<QString(const Node &)> &replacement)
{
    const auto formula = tryParse(text, false);
    if (!formula)
        return text;
    std::vector<const Node *> references = referenceNodes(formula->root);
    // Replacing from the right keeps the positions still to be used valid. In =A9+B9 with a row
    // inserted at the top, B9 becomes B10 first; were A9 lengthened to A10 before it, the start of
    // B9 would be off by one.
    std::stable_sort(references.begin(), references.end(),
                     [](const Node *a, const Node *b) { return a->start > b->start; });
    std::u32string body = formula->body;
    for (const Node *reference : references)
        body.replace(size_t(reference->start), size_t(reference->end - reference->start),
                     codePoints(replacement(*reference)));
    return u'=' + fromCodePoints(body);
}

QString rewrite(const QString &text, const TableEdit &edit)
{
    return rewrite(text, axisChange(edit));
}

QString rewrite(const QString &text, const AxisChange &change)
{
    return rewriteReferences(text, [&](const Node &node) { return rewriteOne(node, change); });
}

QString offset(const QString &text, int rows, int columns)
{
    if (rows == 0 && columns == 0)
        return text;
    return rewriteReferences(text, [&](const Node &node) { return offsetOne(node, rows, columns); });
}

std::optional<TokenizedFormula> tokenizeFormula(const QString &text, bool decimalComma)
{
    if (!text.startsWith(u'='))
        return std::nullopt;
    TokenizedFormula out;
    out.body = codePoints(QStringView(text).mid(1));
    try {
        out.tokens = tokenize(out.body, decimalComma);
    } catch (const SyntaxError &) {
        return std::nullopt;
    }
    return out;
}

// The stored form has a decimal point, commas between arguments and capital reference letters,
// whatever the conventions. With a decimal comma, =SUM(1,5;a2) is stored as =SUM(1.5,A2).
QString storedFormula(const QString &text, const Conventions &conventions)
{
    const auto formula = tokenizeFormula(text, conventions.decimal == U',');
    if (!formula)
        return text;
    QString out = QStringLiteral("=");
    for (const Token &token : formula->tokens) {
        switch (token.kind) {
        case TokenKind::number:
            out += replacedOnce(replacedOnce(sourceText(*formula, token), u',', u'.'), u'e', u'E');
            break;
        case TokenKind::text:
            // A quote within the text has to be doubled, or it would end the literal early when
            // the formula is read again.
            out += u'"' + QString(token.text).replace(u'"', QStringLiteral("\"\"")) + u'"';
            break;
        case TokenKind::errorLiteral:
            out += errorText(token.errorCode);
            break;
        case TokenKind::boolean:
            out += token.boolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            break;
        case TokenKind::cellRef:
            out += token.cell.text();
            break;
        case TokenKind::name:
            // A name that also reads as a column is printed in capitals with its mark; column -1
            // means it is none, and the token's own text stands.
            out += token.column.column >= 0 ? token.column.text() : token.text;
            break;
        case TokenKind::functionName:
            out += token.text;
            break;
        case TokenKind::separator:
            out += u',';
            break;
        default:
            out += sourceText(*formula, token);
            break;
        }
    }
    return out;
}

QString displayedFormula(const QString &text, const Conventions &conventions)
{
    if (conventions.decimal != U',')
        return text;
    const auto formula = tokenizeFormula(text, false);
    if (!formula)
        return text;
    QString out = QStringLiteral("=");
    // Going by tokens leaves points and commas inside text literals alone and keeps the two uses
    // of the comma apart: =SUM(1.5,2) becomes =SUM(1,5;2).
    for (const Token &token : formula->tokens) {
        if (token.kind == TokenKind::number)
            out += replacedOnce(sourceText(*formula, token), u'.', u',');
        else if (token.kind == TokenKind::separator)
            out += u';';
        else
            out += sourceText(*formula, token);
    }
    return out;
}

} // namespace velm::formulas
