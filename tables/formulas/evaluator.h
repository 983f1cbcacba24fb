#pragma once

#include "tables/formulas/layout.h"
#include "tables/formulas/numbers.h"
#include "tables/formulas/parser.h"
#include "tables/formulas/value.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Computes the value of one compiled formula inside one table. Failures are error values; nothing
// here throws.
namespace velm::formulas {

struct NumberResult {
    double number = 0;
    std::optional<NumberStyle> style;
    std::optional<FormulaError> error;
};
struct TextResult {
    QString text;
    std::optional<FormulaError> error;
};
struct BooleanResult {
    bool value = false;
    std::optional<FormulaError> error;
};

NumberResult toNumber(const Value &value, const Conventions &conventions);
TextResult toText(const Value &value, const Conventions &conventions);
BooleanResult toBoolean(const Value &value);

// The empty value compares as the zero of the other side's kind.
Value zeroLike(const Value &other);
int compareNumbers(double a, double b); // at 15 significant digits
int compareCodePoints(std::u32string_view a, std::u32string_view b);

// a + b, or exactly 0 when the sum is only the residue of cancelling decimal fractions.
double snapAdd(double a, double b);
double snapSum(const std::vector<double> &numbers);
std::optional<NumberStyle> combineStyles(const std::vector<std::optional<NumberStyle>> &styles);
Value power(double base, double exponent);
// A text value, or #VALUE! beyond 32,767 code points.
Value cappedText(const QString &text);

// A text joined piece by piece that stops growing once it passes 32,767 code points, so a join
// over a large range never builds more than that; pieces after it only matter for their errors.
class CappedJoin {
public:
    void append(const QString &piece);
    // The joined text, or the too-long error.
    Value result() const;

private:
    QString m_text;
    std::int64_t m_points = 0;
    bool m_over = false;
};

QString lowerText(const QString &text);
QString upperText(const QString &text);
std::u32string lowerCodePoints(const QString &text);

// The text a formula cell shows.
QString valueText(const Value &value, const Conventions &conventions);
// The sentence shown to the user for an error value.
QString errorMessage(const FormulaError &error);

const Node &skipParentheses(const Node &node);
std::optional<Region> regionOf(const Node &node);

enum class Comparison : std::int8_t { equal, notEqual, less, greater, lessEqual, greaterEqual };
bool holds(Comparison comparison, int order);

using Predicate = std::function<bool(const Value &)>;
bool blankPredicate(const Value &value);
bool nonBlankPredicate(const Value &value);
// The whole text matches; "*" any run, "?" one code point, "~" quotes the next.
bool wildcardMatch(std::u32string_view text, std::u32string_view pattern);

// A double from outside cut toward zero and into a range, before it ever becomes an integer.
double truncatedInto(double x, double lowest, double highest);
// Rounds the decimal digits of x (to 15 significant digits first) to places after the point.
double roundDecimal(double x, double places, RoundingMode mode);
Value substring(std::u32string_view text, std::int64_t from, std::int64_t to);

class Evaluator {
public:
    // A placement index to that cell's value: a plain cell's typed value or a formula's result.
    using Lookup = std::function<const Value &(int placement)>;

    Evaluator(const Conventions &conventions, const TableLayout &layout, Lookup lookup);

    Value evaluate(const Node &node) const;
    Value applyOperator(Operator op, const Value &left, const Value &right) const;
    Value applyUnary(Operator op, const Value &operand) const;
    Value callFunction(const QString &name, const std::vector<Node> &arguments) const;
    Value cellValue(int row, int column) const;
    void forEachPosition(const Region &region, const std::function<bool(int, int)> &visit) const;

    enum class Aggregate : std::int8_t { sum, average, minimum, maximum, product, median };
    enum class Conditional : std::int8_t { CountIf, SumIf, AverageIf };
    enum class Slice : std::int8_t { left, right, mid };

    struct Gathered {
        std::vector<double> numbers;
        std::vector<std::optional<NumberStyle>> styles;
        std::optional<FormulaError> error;
    };

    Value aggregate(const std::vector<Node> &arguments, Aggregate which) const;
    Gathered gatherNumbers(const std::vector<Node> &arguments) const;
    Value count(const std::vector<Node> &arguments) const;
    Value countA(const std::vector<Node> &arguments) const;
    Value countBlank(const Node &argument) const;
    Value conditional(const std::vector<Node> &arguments, Conditional which) const;

    Value numberFunction(const Node &argument,
                         const std::function<Value(double, const std::optional<NumberStyle> &)> &f) const;
    Value
    numberFunction2(const std::vector<Node> &arguments,
                    const std::function<Value(double, double, const std::optional<NumberStyle> &)> &f) const;
    Value textFunction(const Node &argument, const std::function<Value(const QString &)> &f) const;
    Value round(const std::vector<Node> &arguments, RoundingMode mode) const;
    NumberResult wholeArgument(const std::vector<Node> &arguments, size_t index, double fallback) const;
    Value ifValue(const std::vector<Node> &arguments) const;
    Value logical(const std::vector<Node> &arguments, bool all) const;
    Value concat(const std::vector<Node> &arguments) const;
    Value textJoin(const std::vector<Node> &arguments) const;
    Value slice(const std::vector<Node> &arguments, Slice which) const;

    const Conventions &conventions() const { return *m_conventions; }

private:
    const Value &anchored(int placement) const { return m_lookup(placement); }

    const Conventions *m_conventions;
    const TableLayout *m_layout;
    Lookup m_lookup;
};

} // namespace velm::formulas
