/*
 * Carries out the aggregate, conditional, logic, rounding and text functions of a formula.
 * Arguments arrive as unevaluated nodes, so a routine can treat one as a region and read its
 * cells, or evaluate it to a single value. Values are then converted with toNumber, toText or
 * toBoolean, and in most routines the first error met becomes the result; the counting and
 * conditional routines pass over some errors instead. No state is kept between calls. Required
 * arguments are read with at(), which throws when one is absent, so the argument count has to be
 * checked before a routine is called.
 */
#include "tables/formulas/codepoints.h"
#include "tables/formulas/evaluator.h"

#include <algorithm>
#include <cmath>

// The routines of the function library; the evaluator's table maps names to them.
namespace velm::formulas {

namespace {

// Wide enough to change no result: a double's 15 significant digits all lie within 400 places of
// the decimal point on either side.
constexpr double placesLimit = 400;

// Holds either a usable predicate or an error. With an error the predicate is null, and calling it
// would throw, so error must be checked first.
struct Criterion {
    Predicate predicate;
    std::optional<FormulaError> error;
};

bool isEmptyText(const Value &v)
{
    return v.isText() && v.text().isEmpty();
}

bool isOmitted(const Node &node)
{
    return node.kind == NodeKind::emptyArgument;
}

// A typed criterion matches cells of its own kind. A text criterion is split into a comparison and
// an operand, and the operand is tried as a number, then TRUE or FALSE, then blank, then a text
// pattern. "<>5" becomes notEqual with 5, which accepts the number 6 and the text "abc" but not
// the number 5.
Criterion criteria(const Value &criterion, const Conventions &conventions)
{
    switch (criterion.kind()) {
    case Value::Kind::number: {
        const double n = criterion.number();
        // The predicates capture copies, because the criterion passed in may be a temporary that
        // is gone by the time a cell is tested.
        return {[n](const Value &v) { return v.isNumber() && compareNumbers(v.number(), n) == 0; },
                std::nullopt};
    }
    case Value::Kind::boolean: {
        const bool b = criterion.boolean();
        return {[b](const Value &v) { return v.isBoolean() && v.boolean() == b; }, std::nullopt};
    }
    case Value::Kind::empty:
        return {blankPredicate, std::nullopt};
    case Value::Kind::error:
        return {nullptr, criterion.error()};
    case Value::Kind::text:
        break;
    }
    const QString &t = criterion.text();
    // The two-character prefixes must come first. If "<" were tried before "<=", the text "<=5"
    // would give less with the operand "=5".
    static const std::pair<QStringView, Comparison> prefixes[] = {
        {u"<=", Comparison::lessEqual}, {u">=", Comparison::greaterEqual}, {u"<>", Comparison::notEqual},
        {u"<", Comparison::less},       {u">", Comparison::greater},       {u"=", Comparison::equal},
    };
    Comparison comparison = Comparison::equal;
    QString operand = t;
    for (const auto &[prefix, which] : prefixes) {
        if (t.startsWith(prefix)) {
            comparison = which;
            operand = t.mid(prefix.size());
            break;
        }
    }
    const bool notEqual = comparison == Comparison::notEqual;
    // A cell of another kind has no order against a number, so it satisfies only notEqual. A cell
    // holding the text "5" is therefore not matched by the criterion "5".
    if (const std::optional<ParsedNumber> read = parseNumber(operand, conventions)) {
        const double m = read->value;
        return {[comparison, m, notEqual](const Value &v) {
                    return v.isNumber() ? holds(comparison, compareNumbers(v.number(), m)) : notEqual;
                },
                std::nullopt};
    }
    const QString upper = upperText(operand);
    if (upper == QStringLiteral("TRUE") || upper == QStringLiteral("FALSE")) {
        const bool b = upper == QStringLiteral("TRUE");
        return {[comparison, b, notEqual](const Value &v) {
                    // FALSE counts as 0 and TRUE as 1, so ">FALSE" gives 1 - 0 = 1 for a TRUE cell
                    // and matches it.
                    return v.isBoolean() ? holds(comparison, int(v.boolean()) - int(b)) : notEqual;
                },
                std::nullopt};
    }
    // A lone "=" or an empty text selects blank cells, and a lone "<>" selects the filled ones.
    if (operand.isEmpty())
        return {notEqual ? Predicate(nonBlankPredicate) : Predicate(blankPredicate), std::nullopt};
    // Lowering both the pattern and the cell text makes matching ignore case. The pattern is
    // lowered once here, not once per cell.
    const std::u32string pattern = lowerCodePoints(operand);
    const auto matches = [pattern](const Value &v) {
        return v.isText() && wildcardMatch(lowerCodePoints(v.text()), pattern);
    };
    if (comparison == Comparison::equal)
        return {matches, std::nullopt};
    // Numbers, booleans and empty cells fail the pattern and so count as not equal; errors are
    // kept out explicitly.
    if (notEqual)
        return {[matches](const Value &v) { return !v.isError() && !matches(v); }, std::nullopt};
    // Wildcards have no meaning for an ordering, so a "*" in the operand is compared here as an
    // ordinary character.
    return {[comparison, pattern](const Value &v) {
                return v.isText() && holds(comparison, compareCodePoints(lowerCodePoints(v.text()), pattern));
            },
            std::nullopt};
}

} // namespace

// The order is the sign of a three-way comparison: negative when the left side is smaller, 0 when
// equal, positive when larger.
bool holds(Comparison comparison, int order)
{
    switch (comparison) {
    case Comparison::equal:
        return order == 0;
    case Comparison::notEqual:
        return order != 0;
    case Comparison::less:
        return order < 0;
    case Comparison::greater:
        return order > 0;
    case Comparison::lessEqual:
        return order <= 0;
    case Comparison::greaterEqual:
        return order >= 0;
    }
    return false;
}

// A formula that returns a zero-length text counts as blank, just like a cell with no value.
bool blankPredicate(const Value &value)
{
    return value.isEmpty() || isEmptyText(value);
}

// Not the exact opposite of blankPredicate: an error value is neither blank nor non-blank.
bool nonBlankPredicate(const Value &value)
{
    return (value.isText() && !value.text().isEmpty()) || value.isNumber() || value.isBoolean();
}

// Scans greedily and, on a mismatch, goes back only to the latest "*", which keeps the cost within
// text length times pattern length. For "abcb" against "*b", the star first takes nothing, then
// "a"; "b" matches too early, so the star grows to "abc" and the last "b" completes the match.
bool wildcardMatch(std::u32string_view text, std::u32string_view pattern)
{
    enum class Kind { literal, anyRun, anyOne };
    struct Token {
        Kind kind;
        char32_t c;
    };
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char32_t c = pattern[i];
        // The increment consumes the quoted character, so "~*" becomes one literal star. A "~" at
        // the very end has nothing to quote and stands for itself.
        if (c == U'~')
            tokens.push_back({Kind::literal, i + 1 < pattern.size() ? pattern[++i] : U'~'});
        else if (c == U'*')
            tokens.push_back({Kind::anyRun, 0});
        else if (c == U'?')
            tokens.push_back({Kind::anyOne, 0});
        else
            tokens.push_back({Kind::literal, c});
    }
    size_t i = 0;
    size_t k = 0;
    std::optional<size_t> star;
    size_t mark = 0;
    while (i < text.size()) {
        if (k < tokens.size() &&
            (tokens[k].kind == Kind::anyOne || (tokens[k].kind == Kind::literal && tokens[k].c == text[i]))) {
            ++i;
            ++k;
        } else if (k < tokens.size() && tokens[k].kind == Kind::anyRun) {
            // The run starts out empty; mark remembers where the text after it was last tried.
            star = k;
            mark = i;
            ++k;
        } else if (star) {
            // Lets the latest run take one more character and retries what follows it. Earlier
            // runs need no second try, since the latest one can absorb any extra characters.
            ++mark;
            i = mark;
            k = *star + 1;
        } else {
            return false;
        }
    }
    // The text is used up, so only runs, which may be empty, can still match. An empty pattern
    // therefore matches only an empty text.
    while (k < tokens.size() && tokens[k].kind == Kind::anyRun)
        ++k;
    return k == tokens.size();
}

// NaN gives 0 whatever the range is, and infinities land on the nearer bound. The lowest bound
// must not exceed the highest, as std::clamp requires.
double truncatedInto(double x, double lowest, double highest)
{
    if (std::isnan(x))
        return 0;
    return std::clamp(std::trunc(x), lowest, highest);
}

double roundDecimal(double x, double places, RoundingMode mode)
{
    if (x == 0)
        return 0;
    // The bounds are applied before the cast because converting a double that does not fit the
    // integer type is undefined. A fraction is dropped, so 2.9 places act as 2.
    const auto d = static_cast<std::int32_t>(truncatedInto(places, -placesLimit, placesLimit));
    Decimal digits = decimalDigits(x);
    // Removes binary residue before the requested rounding. 0.1 + 0.2 is stored as
    // 0.30000000000000004, and without this step a mode that rounds away from zero would make it
    // 0.4 at one place.
    if (digits.digits.size() > 15)
        digits = digits.roundToDigits(15, RoundingMode::halfUp);
    return digits.roundToPlaces(d, mode).toDouble(x < 0);
}

// Takes the half-open range from..to in code points. Because to is clamped against the already
// clamped from, reversed or outlying bounds give a shorter or empty text, never a negative length.
// For "abcd", 1 to 9 becomes 1 to 4 and gives "bcd".
Value substring(std::u32string_view text, std::int64_t from, std::int64_t to)
{
    const auto size = std::int64_t(text.size());
    from = std::clamp<std::int64_t>(from, 0, size);
    to = std::clamp<std::int64_t>(to, from, size);
    return Value::text(fromCodePoints(text.substr(size_t(from), size_t(to - from))));
}

// ---- aggregates

Evaluator::Gathered Evaluator::gatherNumbers(const std::vector<Node> &arguments) const
{
    // The numbers and styles vectors grow together, so equal indexes belong to the same value.
    // After an error they hold only what came before it, so callers must check error first.
    Gathered out;
    for (const Node &argument : arguments) {
        if (const std::optional<Region> region = regionOf(argument)) {
            for (const int placement : m_layout->anchorsIn(*region)) {
                const Value &v = anchored(placement);
                if (v.isError()) {
                    out.error = v.error();
                    return out;
                }
                // Text and booleans inside a region are passed over, even text that reads as a
                // number. A direct argument is converted by toNumber instead, and its failure ends
                // the gathering.
                if (v.isNumber()) {
                    out.numbers.push_back(v.number());
                    out.styles.push_back(v.style());
                }
            }
            continue;
        }
        const Value v = evaluate(argument);
        // Skipped before the conversion, so an empty argument adds no entry and cannot change the
        // count an average divides by.
        if (v.isEmpty())
            continue;
        const NumberResult n = toNumber(v, *m_conventions);
        if (n.error) {
            out.error = n.error;
            return out;
        }
        out.numbers.push_back(n.number);
        out.styles.push_back(n.style);
    }
    return out;
}

// With no numbers at all, minimum, maximum and product give 0, while average and median give an
// error.
Value Evaluator::aggregate(const std::vector<Node> &arguments, Aggregate which) const
{
    const Gathered g = gatherNumbers(arguments);
    if (g.error)
        return Value::error(*g.error);
    const std::optional<NumberStyle> style = combineStyles(g.styles);
    const std::vector<double> &x = g.numbers;
    switch (which) {
    case Aggregate::sum:
        return Value::number(snapSum(x), style);
    case Aggregate::average:
        if (x.empty())
            return Value::error(ErrorCode::divZero, QStringLiteral("AVERAGE of no numbers"));
        return Value::number(snapSum(x) / double(x.size()), style);
    case Aggregate::minimum:
        return Value::number(x.empty() ? 0 : *std::min_element(x.begin(), x.end()), style);
    case Aggregate::maximum:
        return Value::number(x.empty() ? 0 : *std::max_element(x.begin(), x.end()), style);
    case Aggregate::product: {
        // Without this case the loop below would leave the starting 1 as the product of nothing.
        if (x.empty())
            return Value::number(0, style);
        double p = 1;
        for (const double n : x)
            p *= n;
        return Value::number(p, style);
    }
    case Aggregate::median: {
        if (x.empty())
            return Value::error(ErrorCode::num, QStringLiteral("MEDIAN of no numbers"));
        std::vector<double> sorted = x;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        // An even count takes the mean of the two middle values: for 1, 2, 4, 10 these are indexes
        // 1 and 2, giving (2 + 4) * 0.5 = 3.
        const double m = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
        return Value::number(m, style);
    }
    }
    return Value::error(ErrorCode::error, QString());
}

// Within a region only true numbers count; a direct argument also counts when it is a boolean or a
// text that parses as a number. Errors are simply not counted and do not become the result.
Value Evaluator::count(const std::vector<Node> &arguments) const
{
    double n = 0;
    for (const Node &argument : arguments) {
        if (const std::optional<Region> region = regionOf(argument)) {
            for (const int placement : m_layout->anchorsIn(*region))
                n += anchored(placement).isNumber() ? 1 : 0;
        } else if (!isOmitted(argument)) {
            const Value v = evaluate(argument);
            if (v.isNumber() || v.isBoolean() || (v.isText() && parseNumber(v.text(), *m_conventions)))
                ++n;
        }
    }
    return Value::number(n);
}

// Whatever is not the empty value counts, including errors and zero-length texts. A cell with a
// zero-length text is thus counted both here and by countBlank.
Value Evaluator::countA(const std::vector<Node> &arguments) const
{
    double n = 0;
    for (const Node &argument : arguments) {
        if (const std::optional<Region> region = regionOf(argument)) {
            for (const int placement : m_layout->anchorsIn(*region))
                n += anchored(placement).isEmpty() ? 0 : 1;
        } else if (!isOmitted(argument)) {
            n += evaluate(argument).isEmpty() ? 0 : 1;
        }
    }
    return Value::number(n);
}

Value Evaluator::countBlank(const Node &argument) const
{
    const std::optional<Region> region = regionOf(argument);
    if (!region)
        return Value::error(ErrorCode::value, QStringLiteral("COUNTBLANK needs a range"));
    double n = 0;
    // Goes position by position through cellValue, not through the anchors. Returning true keeps
    // the walk going.
    forEachPosition(*region, [&](int r, int c) {
        n += blankPredicate(cellValue(r, c)) ? 1 : 0;
        return true;
    });
    return Value::number(n);
}

// Tests each position of the first region and, except for CountIf, adds up the cell at the same
// offset in the sum region. Without a third argument the tested region is itself summed.
Value Evaluator::conditional(const std::vector<Node> &arguments, Conditional which) const
{
    const QString name = which == Conditional::CountIf ? QStringLiteral("COUNTIF")
                         : which == Conditional::SumIf ? QStringLiteral("SUMIF")
                                                       : QStringLiteral("AVERAGEIF");
    const std::optional<Region> region = regionOf(arguments.at(0));
    if (!region)
        return Value::error(ErrorCode::value, name + QStringLiteral(" needs a range"));
    const Criterion criterion = criteria(evaluate(arguments.at(1)), *m_conventions);
    if (criterion.error)
        return Value::error(*criterion.error);
    Region sumRegion = *region;
    if (arguments.size() > 2 && !isOmitted(arguments[2])) {
        const std::optional<Region> given = regionOf(arguments[2]);
        if (!given)
            return Value::error(ErrorCode::value, name + QStringLiteral(" needs a range to add up"));
        // Only the top-left corner of this region is used; its size is ignored. If the tested
        // region starts at row 2 and this one at row 10, a match in row 5 reads row 10 + 5 - 2 =
        // 13.
        sumRegion = *given;
    }
    double counted = 0;
    double sum = 0;
    std::vector<std::optional<NumberStyle>> styles;
    std::optional<FormulaError> error;
    forEachPosition(*region, [&](int r, int c) {
        const Value v = cellValue(r, c);
        // Errors must be dropped before the predicate runs, since a criterion such as "<>5"
        // accepts whatever is not a number and would let them through.
        if (v.isError() || !criterion.predicate(v))
            return true;
        if (which == Conditional::CountIf) {
            ++counted;
            return true;
        }
        // Offsets stay far inside the int range: both regions lie within the sheet's limits.
        const Value w = cellValue(sumRegion.firstRow + r - region->firstRow,
                                  sumRegion.firstColumn + c - region->firstColumn);
        // Only an error beside a matching cell matters. The visitor can return just a bool, so the
        // error is kept outside it and false ends the walk.
        if (w.isError()) {
            error = w.error();
            return false;
        }
        // A match beside a text or empty cell is not counted, so AverageIf divides by the number
        // of values actually added.
        if (w.isNumber()) {
            sum = snapAdd(sum, w.number());
            styles.push_back(w.style());
            ++counted;
        }
        return true;
    });
    if (error)
        return Value::error(*error);
    if (which == Conditional::CountIf)
        return Value::number(counted);
    if (which == Conditional::AverageIf) {
        if (counted == 0)
            return Value::error(ErrorCode::divZero, QStringLiteral("AVERAGEIF found no numbers"));
        return Value::number(sum / counted, combineStyles(styles));
    }
    return Value::number(sum, combineStyles(styles));
}

// ---- math, logic and text

Value Evaluator::numberFunction(
    const Node &argument, const std::function<Value(double, const std::optional<NumberStyle> &)> &f) const
{
    // An error skips f, so the function passed in only has to deal with converted numbers.
    const NumberResult n = toNumber(evaluate(argument), *m_conventions);
    return n.error ? Value::error(*n.error) : f(n.number, n.style);
}

Value Evaluator::numberFunction2(
    const std::vector<Node> &arguments,
    const std::function<Value(double, double, const std::optional<NumberStyle> &)> &f) const
{
    // Conversion runs left to right, so the first argument's error wins when both fail. Only the
    // first argument's style reaches f.
    const NumberResult a = toNumber(evaluate(arguments.at(0)), *m_conventions);
    if (a.error)
        return Value::error(*a.error);
    const NumberResult b = toNumber(evaluate(arguments.at(1)), *m_conventions);
    if (b.error)
        return Value::error(*b.error);
    return f(a.number, b.number, a.style);
}

Value Evaluator::textFunction(const Node &argument, const std::function<Value(const QString &)> &f) const
{
    const TextResult t = toText(evaluate(argument), *m_conventions);
    return t.error ? Value::error(*t.error) : f(t.text);
}

Value Evaluator::round(const std::vector<Node> &arguments, RoundingMode mode) const
{
    const NumberResult x = toNumber(evaluate(arguments.at(0)), *m_conventions);
    if (x.error)
        return Value::error(*x.error);
    // A missing second argument rounds to a whole number. The result keeps the style of the
    // rounded value.
    double places = 0;
    if (arguments.size() > 1) {
        const NumberResult p = toNumber(evaluate(arguments[1]), *m_conventions);
        if (p.error)
            return Value::error(*p.error);
        places = p.number;
    }
    return Value::number(roundDecimal(x.number, places, mode), x.style);
}

// The fallback applies only when the list is too short; an argument that is present gets evaluated
// and converted. The result stays a double of any size, so callers must bound it before casting.
// Truncation goes toward zero, so -0.5 becomes a zero that passes the callers' tests for negative
// counts.
NumberResult Evaluator::wholeArgument(const std::vector<Node> &arguments, size_t index, double fallback) const
{
    if (index >= arguments.size())
        return NumberResult{fallback, std::nullopt, std::nullopt};
    NumberResult n = toNumber(evaluate(arguments[index]), *m_conventions);
    n.number = std::trunc(n.number);
    return n;
}

// Only the chosen branch is evaluated, so an error in the other one never shows. A false test
// without a third argument gives FALSE.
Value Evaluator::ifValue(const std::vector<Node> &arguments) const
{
    const BooleanResult test = toBoolean(evaluate(arguments.at(0)));
    if (test.error)
        return Value::error(*test.error);
    if (test.value)
        return evaluate(arguments.at(1));
    return arguments.size() > 2 ? evaluate(arguments[2]) : Value::boolean(false);
}

// Does not stop once the outcome is settled: a FALSE followed by an error still gives the error
// for AND.
Value Evaluator::logical(const std::vector<Node> &arguments, bool all) const
{
    bool any = false;
    // Starts from the value that changes nothing: true for AND, false for OR. The any flag is kept
    // apart because this start value alone cannot show that no operand was found.
    bool result = all;
    const auto take = [&](bool b) {
        any = true;
        result = all ? result && b : result || b;
    };
    for (const Node &argument : arguments) {
        if (const std::optional<Region> region = regionOf(argument)) {
            for (const int placement : m_layout->anchorsIn(*region)) {
                const Value &v = anchored(placement);
                if (v.isError())
                    return v;
                // Text cells in a region are ignored, while a direct text argument goes through
                // toBoolean and may fail.
                if (v.isBoolean())
                    take(v.boolean());
                else if (v.isNumber())
                    take(v.number() != 0);
            }
            continue;
        }
        if (isOmitted(argument))
            continue;
        const Value v = evaluate(argument);
        if (v.isEmpty())
            continue;
        const BooleanResult b = toBoolean(v);
        if (b.error)
            return Value::error(*b.error);
        take(b.value);
    }
    if (!any)
        return Value::error(ErrorCode::value, (all ? QStringLiteral("AND") : QStringLiteral("OR")) +
                                                  QStringLiteral(" found no TRUE or FALSE"));
    return Value::boolean(result);
}

Value Evaluator::concat(const std::vector<Node> &arguments) const
{
    // The result is asked for only after the last argument, so an error found late is still
    // reported ahead of the too-long error.
    CappedJoin joined;
    const auto add = [&](const Value &v) -> std::optional<FormulaError> {
        const TextResult t = toText(v, *m_conventions);
        if (t.error)
            return t.error;
        joined.append(t.text);
        return std::nullopt;
    };
    for (const Node &argument : arguments) {
        if (const std::optional<Region> region = regionOf(argument)) {
            for (const int placement : m_layout->anchorsIn(*region)) {
                if (const auto error = add(anchored(placement)))
                    return Value::error(*error);
            }
        } else if (const auto error = add(evaluate(argument))) {
            return Value::error(*error);
        }
    }
    return joined.result();
}

Value Evaluator::textJoin(const std::vector<Node> &arguments) const
{
    const TextResult delimiter = toText(evaluate(arguments.at(0)), *m_conventions);
    if (delimiter.error)
        return Value::error(*delimiter.error);
    const BooleanResult ignoreEmpty = toBoolean(evaluate(arguments.at(1)));
    if (ignoreEmpty.error)
        return Value::error(*ignoreEmpty.error);
    CappedJoin joined;
    // A flag is needed because the joined text can still be empty after a kept empty piece.
    // Joining "" and "a" with "," must give ",a".
    bool first = true;
    std::optional<FormulaError> error;
    const auto add = [&](const Value &v) {
        const TextResult t = toText(v, *m_conventions);
        if (t.error) {
            error = t.error;
            return false;
        }
        // Dropping an empty piece also drops its delimiter: "a", "", "b" joined with "," give
        // "a,b" when empties are ignored and "a,,b" otherwise.
        if (!(t.text.isEmpty() && ignoreEmpty.value)) {
            if (!first)
                joined.append(delimiter.text);
            joined.append(t.text);
            first = false;
        }
        return true;
    };
    // Inside a region the false from add ends the walk; the error test here then stops the
    // remaining arguments from being evaluated.
    for (size_t i = 2; i < arguments.size() && !error; ++i) {
        if (const std::optional<Region> region = regionOf(arguments[i]))
            forEachPosition(*region, [&](int r, int c) { return add(cellValue(r, c)); });
        else
            add(evaluate(arguments[i]));
    }
    if (error)
        return Value::error(*error);
    return joined.result();
}

Value Evaluator::slice(const std::vector<Node> &arguments, Slice which) const
{
    const TextResult t = toText(evaluate(arguments.at(0)), *m_conventions);
    if (t.error)
        return Value::error(*t.error);
    // Positions and lengths count code points, so a character stored as a surrogate pair in the
    // QString is never cut in half.
    const std::u32string text = codePoints(t.text);
    const auto length = double(text.size());
    if (which == Slice::mid) {
        const NumberResult start = wholeArgument(arguments, 1, 1);
        if (start.error)
            return Value::error(*start.error);
        const NumberResult count = wholeArgument(arguments, 2, 0);
        if (count.error)
            return Value::error(*count.error);
        if (start.number < 1)
            return Value::error(ErrorCode::value, QStringLiteral("MID starts at character 1 or later"));
        if (count.number < 0)
            return Value::error(ErrorCode::value, QStringLiteral("MID takes 0 or more characters"));
        // Compared while still doubles: a count of 1e300 is simply "to the end".
        const double from = std::min(start.number - 1, length);
        // Both ends are capped at the length, which makes the casts below fit. For a text of 5,
        // start 4 and count 10 give from 3 and to 5, the last two characters.
        const double to = std::min(from + count.number, length);
        return substring(text, std::int64_t(from), std::int64_t(to));
    }
    // LEFT and RIGHT take one character when no count is given.
    const NumberResult n = wholeArgument(arguments, 1, 1);
    if (n.error)
        return Value::error(*n.error);
    if (n.number < 0)
        return Value::error(ErrorCode::value,
                            (which == Slice::left ? QStringLiteral("LEFT") : QStringLiteral("RIGHT")) +
                                QStringLiteral(" takes 0 or more characters"));
    // The cap comes before the cast, so a huge count means the whole text. It also keeps size - k
    // from going negative: RIGHT of "hello" with 2 takes 3 to 5, "lo".
    const auto k = std::int64_t(std::min(n.number, length));
    const auto size = std::int64_t(text.size());
    return which == Slice::left ? substring(text, 0, k) : substring(text, size - k, size);
}

} // namespace velm::formulas
