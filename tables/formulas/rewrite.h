#pragma once

#include "tables/formulas/numbers.h"
#include "tables/formulas/parser.h"
#include "tables/formulas/tokenizer.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Formulas are stored as text. These rewrite only the references inside that text (or, for the
// two text forms, only numbers and separators), so whatever the user typed around them stays.
namespace velm::formulas {

// One structural edit of a table.
struct TableEdit {
    enum class Kind : std::int32_t {
        insertRows = 0,
        deleteRows = 1,
        insertColumns = 2,
        deleteColumns = 3,
        moveRows = 4,
        moveColumns = 5,
        sortRows = 6,
    };
    Kind kind = Kind::insertRows;
    int index = 0; // first row or column inserted or deleted; first row of a sorted block
    int count = 0;
    int from = 0;           // a move's first row or column before it
    int to = 0;             // where the moved block starts afterwards
    std::vector<int> order; // a sort: the old row now standing at index + k
};

// How an edit maps the indices of one axis, old to new; none when the row or column is gone.
struct AxisChange {
    bool rows = true;
    std::function<std::optional<int>(int)> index;
    std::function<std::optional<std::pair<int, int>>(int first, int last)> span;
};

AxisChange insertChange(int at, int count);
AxisChange deleteChange(int at, int count);
AxisChange moveChange(int from, int count, int to);
AxisChange sortChange(int first, const std::vector<int> &order);
AxisChange axisChange(const TableEdit &edit);

// False has sortChange look every row up in an ordered map, as it does for a sort whose old rows
// lie far apart: the plain form the tests compare the table indexed by row with.
inline bool sortChangeByRow = true;

// "=" and the body with every reference replaced by what the callback gives for it; the text
// unchanged when it does not parse.
QString rewriteReferences(const QString &text, const std::function<QString(const Node &)> &replacement);
// Keeps the formula pointing at the same cells after the edit; lost cells become "#REF!".
QString rewrite(const QString &text, const TableEdit &edit);
// The same with the edit's change built once, for the many formulas of one table.
QString rewrite(const QString &text, const AxisChange &change);
// Moves the relative parts of the references, as for a copied cell.
QString offset(const QString &text, int rows, int columns);

struct TokenizedFormula {
    std::u32string body; // after the "="
    std::vector<Token> tokens;
};
// None for empty text, text without the leading "=", or text that does not tokenize.
std::optional<TokenizedFormula> tokenizeFormula(const QString &text, bool decimalComma);

// As typed under the conventions, to the stored form (decimal point, "," between arguments).
QString storedFormula(const QString &text, const Conventions &conventions);
// Stored form to the form shown under the conventions.
QString displayedFormula(const QString &text, const Conventions &conventions);

} // namespace velm::formulas
