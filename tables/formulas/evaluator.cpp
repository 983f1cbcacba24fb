/*
 * Computes the value of a formula tree by recursion: evaluate handles each node kind, operators go
 * through applyOperator, and calls are looked up by name in a table of routines that receive their
 * arguments unevaluated. References are resolved through the table layout, and a position outside
 * it reads as blank. Problems travel as error values, not exceptions: conversions return a result
 * with an optional error, which the caller must test before using the number or boolean. The
 * conversions, comparison, style rules and text cap are free functions or small types, so
 * operators and functions can share them.
 */
#include "tables/formulas/evaluator.h"

#include "tables/formulas/codepoints.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace velm::formulas {

namespace {

// Counted in code points, not UTF-16 units, by both cappedText and CappedJoin. The wording in
// tooLongText repeats the number and has to change with it.
constexpr std::int64_t textLimit = 32767;
// The largest whole exponent, in either direction, that power works out by repeated squaring;
// beyond it std::pow is used.
constexpr int wholePowerLimit = 1024;

FormulaError notANumber(const QString &text)
{
    return FormulaError{ErrorCode::value, u'"' + text + QStringLiteral("\" is not a number")};
}

// The order between values of different kinds: numbers, then text, then booleans. Value::compare
// has turned blanks into a concrete value before it asks for a rank.
int kindRank(const Value &v)
{
    switch (v.kind()) {
    case Value::Kind::number:
    case Value::Kind::empty:
        return 0;
    case Value::Kind::text:
        return 1;
    default:
        return 2; // booleans, and errors with them
    }
}

bool isAscii(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
}

// Maps one code point at a time, so a character's result never depends on its neighbours. ASCII
// text has no such dependence and goes through in one call.
template <typename Map> QString mappedByCodePoint(const QString &text, Map map)
{
    if (isAscii(text))
        return map(text);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair has to reach the mapping as one piece, because neither half alone has a
        // case. A result may be longer than its input, as "ß" becomes "SS", so the reserved size
        // is just a starting point.
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        out += map(text.mid(i, pair ? 2 : 1));
        if (pair)
            ++i;
    }
    return out;
}

using Routine = Value (*)(const Evaluator &, const std::vector<Node> &);

// Shared by ROUNDDOWN and TRUNC, which differ in name alone.
Value roundDown(const Evaluator &e, const std::vector<Node> &arguments)
{
    return e.round(arguments, RoundingMode::down);
}

Value concatenate(const Evaluator &e, const std::vector<Node> &arguments)
{
    return e.concat(arguments);
}

Value constantBoolean(bool b)
{
    return Value::boolean(b);
}

// Names are matched exactly, in upper case. Each routine gets nodes and not values, which lets IF
// and IFERROR leave a branch unevaluated and lets other functions look at a range as a range. The
// routines read arguments with at(), which throws when one is missing, so argument counts have to
// be checked before evaluation, as checkArity does.
const QHash<QString, Routine> &implementations()
{
    using A = Evaluator::Aggregate;
    using C = Evaluator::Conditional;
    using S = Evaluator::Slice;
    using Args = const std::vector<Node> &;
    using E = const Evaluator &;
    static const QHash<QString, Routine> table = {
        {QStringLiteral("SUM"), [](E e, Args a) { return e.aggregate(a, A::sum); }},
        {QStringLiteral("AVERAGE"), [](E e, Args a) { return e.aggregate(a, A::average); }},
        {QStringLiteral("MIN"), [](E e, Args a) { return e.aggregate(a, A::minimum); }},
        {QStringLiteral("MAX"), [](E e, Args a) { return e.aggregate(a, A::maximum); }},
        {QStringLiteral("PRODUCT"), [](E e, Args a) { return e.aggregate(a, A::product); }},
        {QStringLiteral("MEDIAN"), [](E e, Args a) { return e.aggregate(a, A::median); }},
        {QStringLiteral("COUNT"), [](E e, Args a) { return e.count(a); }},
        {QStringLiteral("COUNTA"), [](E e, Args a) { return e.countA(a); }},
        {QStringLiteral("COUNTBLANK"), [](E e, Args a) { return e.countBlank(a.at(0)); }},
        {QStringLiteral("COUNTIF"), [](E e, Args a) { return e.conditional(a, C::CountIf); }},
        {QStringLiteral("SUMIF"), [](E e, Args a) { return e.conditional(a, C::SumIf); }},
        {QStringLiteral("AVERAGEIF"), [](E e, Args a) { return e.conditional(a, C::AverageIf); }},
        {QStringLiteral("ROUND"), [](E e, Args a) { return e.round(a, RoundingMode::halfUp); }},
        {QStringLiteral("ROUNDUP"), [](E e, Args a) { return e.round(a, RoundingMode::up); }},
        {QStringLiteral("ROUNDDOWN"), &roundDown},
        {QStringLiteral("TRUNC"), &roundDown},
        {QStringLiteral("INT"),
         [](E e, Args a) {
             return e.numberFunction(a.at(0), [](double x, const std::optional<NumberStyle> &style) {
                 // Rounding to 15 digits first hides binary noise: (0.1+0.7)*10 is held as
                 // 7.999999999999999, and a bare floor would give 7 where 8 is meant. Floor goes
                 // downward for negatives too, so -2.5 becomes -3.
                 return Value::number(std::floor(roundTo15Digits(x)), style);
             });
         }},
        {QStringLiteral("ABS"),
         [](E e, Args a) {
             return e.numberFunction(a.at(0), [](double x, const std::optional<NumberStyle> &style) {
                 return Value::number(std::fabs(x), style);
             });
         }},
        {QStringLiteral("SIGN"),
         [](E e, Args a) {
             return e.numberFunction(a.at(0), [](double x, const std::optional<NumberStyle> &) {
                 // The number's style is dropped on purpose of the result's kind: the sign of an
                 // amount of money is a plain 1, 0 or -1.
                 return Value::number(x > 0 ? 1 : x < 0 ? -1 : 0);
             });
         }},
        {QStringLiteral("SQRT"),
         [](E e, Args a) {
             return e.numberFunction(a.at(0), [](double x, const std::optional<NumberStyle> &) {
                 if (x < 0)
                     return Value::error(
                         ErrorCode::num,
                         QStringLiteral("The square root of a negative number is not a real number"));
                 return Value::number(std::sqrt(x));
             });
         }},
        {QStringLiteral("MOD"),
         [](E e, Args a) {
             return e.numberFunction2(a, [](double x, double y, const std::optional<NumberStyle> &style) {
                 if (y == 0)
                     return Value::error(ErrorCode::divZero, QStringLiteral("MOD divides by zero"));
                 // Floor, not truncation, gives the result the sign of the divisor: for -7 and 3
                 // it is -7 - (-3 * 3) = 2, and for 7 and -3 it is 7 - (-3 * -3) = -2.
                 return Value::number(x - std::floor(x / y) * y, style);
             });
         }},
        {QStringLiteral("POWER"),
         [](E e, Args a) {
             // Uses the same power as the ^ operator, so both agree on zero bases and negative
             // bases. The style is ignored, as it is there.
             return e.numberFunction2(
                 a, [](double x, double y, const std::optional<NumberStyle> &) { return power(x, y); });
         }},
        {QStringLiteral("PI"), [](E, Args) { return Value::number(3.141592653589793); }},
        {QStringLiteral("IF"), [](E e, Args a) { return e.ifValue(a); }},
        {QStringLiteral("IFERROR"),
         [](E e, Args a) {
             // The second argument is evaluated just when the first fails, so an error in an
             // unused fallback never shows.
             Value first = e.evaluate(a.at(0));
             return first.isError() ? e.evaluate(a.at(1)) : first;
         }},
        {QStringLiteral("AND"), [](E e, Args a) { return e.logical(a, true); }},
        {QStringLiteral("OR"), [](E e, Args a) { return e.logical(a, false); }},
        {QStringLiteral("NOT"),
         [](E e, Args a) {
             const BooleanResult b = toBoolean(e.evaluate(a.at(0)));
             return b.error ? Value::error(*b.error) : Value::boolean(!b.value);
         }},
        {QStringLiteral("TRUE"), [](E, Args) { return constantBoolean(true); }},
        {QStringLiteral("FALSE"), [](E, Args) { return constantBoolean(false); }},
        {QStringLiteral("ISBLANK"),
         [](E e, Args a) { return Value::boolean(e.evaluate(a.at(0)).isEmpty()); }},
        {QStringLiteral("ISNUMBER"),
         [](E e, Args a) { return Value::boolean(e.evaluate(a.at(0)).isNumber()); }},
        {QStringLiteral("ISTEXT"), [](E e, Args a) { return Value::boolean(e.evaluate(a.at(0)).isText()); }},
        {QStringLiteral("ISERROR"),
         [](E e, Args a) { return Value::boolean(e.evaluate(a.at(0)).isError()); }},
        {QStringLiteral("CONCAT"), &concatenate},
        {QStringLiteral("CONCATENATE"), &concatenate},
        {QStringLiteral("TEXTJOIN"), [](E e, Args a) { return e.textJoin(a); }},
        {QStringLiteral("LEN"),
         [](E e, Args a) {
             // Counts code points, so an emoji made of one surrogate pair has length 1.
             return e.textFunction(a.at(0),
                                   [](const QString &t) { return Value::number(double(codePointCount(t))); });
         }},
        {QStringLiteral("UPPER"),
         [](E e, Args a) {
             return e.textFunction(a.at(0), [](const QString &t) { return Value::text(upperText(t)); });
         }},
        {QStringLiteral("LOWER"),
         [](E e, Args a) {
             return e.textFunction(a.at(0), [](const QString &t) { return Value::text(lowerText(t)); });
         }},
        {QStringLiteral("TRIM"),
         [](E e, Args a) {
             return e.textFunction(a.at(0), [](const QString &t) {
                 // Drops spaces at both ends and reduces each inner run to one: "  a   b " becomes
                 // "a b". Just U+0020 is split on, so tabs, line feeds and no-break spaces stay,
                 // unlike in trimBlanks.
                 return Value::text(t.split(u' ', Qt::SkipEmptyParts).join(u' '));
             });
         }},
        {QStringLiteral("LEFT"), [](E e, Args a) { return e.slice(a, S::left); }},
        {QStringLiteral("RIGHT"), [](E e, Args a) { return e.slice(a, S::right); }},
        {QStringLiteral("MID"), [](E e, Args a) { return e.slice(a, S::mid); }},
    };
    return table;
}

} // namespace

// ---- conversions and comparisons

NumberResult toNumber(const Value &value, const Conventions &conventions)
{
    // A number is the one kind that brings a style along; text that reads as a number in the given
    // conventions gives its value without one. An error value passes its own error on, so the
    // first cause reaches the cell.
    switch (value.kind()) {
    case Value::Kind::number:
        return NumberResult{value.number(), value.style(), std::nullopt};
    case Value::Kind::text:
        if (const std::optional<ParsedNumber> read = parseNumber(value.text(), conventions))
            return NumberResult{read->value, std::nullopt, std::nullopt};
        return NumberResult{0, std::nullopt, notANumber(value.text())};
    case Value::Kind::boolean:
        return NumberResult{value.boolean() ? 1.0 : 0.0, std::nullopt, std::nullopt};
    case Value::Kind::empty:
        return NumberResult{};
    case Value::Kind::error:
        break;
    }
    return NumberResult{0, std::nullopt, value.error()};
}

TextResult toText(const Value &value, const Conventions &conventions)
{
    switch (value.kind()) {
    case Value::Kind::number:
        // Written without the style, so joining a currency amount to text gives the bare number.
        // valueText is the counterpart that applies the style.
        return TextResult{numberText(value.number(), conventions, false), std::nullopt};
    case Value::Kind::text:
        return TextResult{value.text(), std::nullopt};
    case Value::Kind::boolean:
        return TextResult{value.boolean() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), std::nullopt};
    case Value::Kind::empty:
        return TextResult{};
    case Value::Kind::error:
        break;
    }
    return TextResult{QString(), value.error()};
}

BooleanResult toBoolean(const Value &value)
{
    // Any number other than 0 is true. Text counts just when it spells TRUE or FALSE, in any case
    // and with nothing around it: " TRUE" with a leading space is an error.
    switch (value.kind()) {
    case Value::Kind::number:
        return BooleanResult{value.number() != 0, std::nullopt};
    case Value::Kind::text: {
        const QString upper = upperText(value.text());
        if (upper == QStringLiteral("TRUE") || upper == QStringLiteral("FALSE"))
            return BooleanResult{upper == QStringLiteral("TRUE"), std::nullopt};
        return BooleanResult{
            false,
            FormulaError{ErrorCode::value, u'"' + value.text() + QStringLiteral("\" is not TRUE or FALSE")}};
    }
    case Value::Kind::boolean:
        return BooleanResult{value.boolean(), std::nullopt};
    case Value::Kind::empty:
        return BooleanResult{};
    case Value::Kind::error:
        break;
    }
    return BooleanResult{false, value.error()};
}

// What a blank stands for beside another value: empty text beside text, FALSE beside a boolean,
// else 0. This makes a blank cell equal to "", to FALSE and to 0 alike.
Value zeroLike(const Value &other)
{
    if (other.isText())
        return Value::text(QString());
    if (other.isBoolean())
        return Value::boolean(false);
    return Value::number(0);
}

// Compares at 15 digits, so 0.1+0.2, held as 0.30000000000000004, equals 0.3.
int compareNumbers(double a, double b)
{
    const double x = roundTo15Digits(a);
    const double y = roundTo15Digits(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Orders by code point value, not by the rules of a language, and reduces the result to -1, 0 or
// 1.
int compareCodePoints(std::u32string_view a, std::u32string_view b)
{
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int Value::compare(const Value &other) const
{
    const Value left = isEmpty() ? zeroLike(other) : *this;
    // Takes its cue from left after left has been replaced. With two blanks, left has become the
    // number 0 and right follows it, so they compare as equal numbers.
    const Value right = other.isEmpty() ? zeroLike(left) : other;
    if (left.isNumber() && right.isNumber())
        return compareNumbers(left.number(), right.number());
    // Both sides are lowered first, so "Apple" equals "apple".
    if (left.isText() && right.isText())
        return compareCodePoints(lowerCodePoints(left.text()), lowerCodePoints(right.text()));
    if (left.isBoolean() && right.isBoolean())
        return int(left.boolean()) - int(right.boolean());
    // Values of different kinds are never converted to each other: the number 5 is less than the
    // text "5", and the two are not equal.
    const int a = kindRank(left);
    const int b = kindRank(right);
    return a < b ? -1 : a > b ? 1 : 0;
}

// ---- arithmetic

double snapAdd(double a, double b)
{
    const double c = a + b;
    // A remainder below 1e-15 of the larger operand is taken for rounding noise. 0.1+0.2-0.3
    // leaves about 5.6e-17, the limit is about 3e-16, and so the result is 0. A sum that is
    // exactly 0 needs no snapping.
    if (c != 0 && 1e-15 * std::max(std::fabs(a), std::fabs(b)) > std::fabs(c))
        return 0;
    return c;
}

// Snaps after each addition, as a chain of plus signs would, so both ways of adding the same
// numbers in the same order agree.
double snapSum(const std::vector<double> &numbers)
{
    double sum = 0;
    for (const double x : numbers)
        sum = snapAdd(sum, x);
    return sum;
}

// Decides how a result looks from the styles of its operands. Operands without a style are passed
// over, so an amount of money times a plain number stays money.
std::optional<NumberStyle> combineStyles(const std::vector<std::optional<NumberStyle>> &styles)
{
    bool any = false;
    bool grouping = false;
    bool allPercent = true;
    std::optional<bool> percent;
    std::optional<CurrencyStyle> currency;
    bool currenciesAgree = true;
    std::int32_t currencyDecimals = 0;
    for (const auto &style : styles) {
        if (!style)
            continue;
        // The first styled operand sets the percent value that the result takes if every styled
        // operand has one.
        if (!any)
            percent = style->percent;
        any = true;
        grouping = grouping || style->grouping;
        allPercent = allPercent && style->percent.has_value();
        if (style->currency) {
            if (!currency) {
                currency = style->currency;
                // The result shows as many decimals as the most precise amount: with 0 and 2
                // decimals it gets 2.
                currencyDecimals = style->decimals;
            } else {
                // Currencies are matched by symbol alone, and the first one's style is kept for
                // the result.
                currenciesAgree = currenciesAgree && currency->symbol == style->currency->symbol;
                currencyDecimals = std::max(currencyDecimals, style->decimals);
            }
        }
    }
    if (!any)
        return std::nullopt;
    NumberStyle out;
    out.grouping = grouping;
    // A currency wins over percent, so a percentage of an amount is an amount. Differing symbols
    // cancel out, and the code goes on to the grouping test below, where just digit grouping can
    // remain. Percent is considered when no operand has a currency.
    if (currency) {
        if (currenciesAgree) {
            out.decimals = currencyDecimals;
            out.currency = currency;
            return out;
        }
    } else if (allPercent) {
        out.percent = percent;
        return out;
    }
    // With neither a currency nor percent to pass on, a style is worth returning just for its
    // grouping.
    if (!grouping)
        return std::nullopt;
    return out;
}

Value power(double base, double exponent)
{
    // The zero cases come first, and 0^0 has its own error: the loop below would return 1 for it,
    // and for a negative exponent it would take the reciprocal of 0.
    if (base == 0 && exponent == 0)
        return Value::error(ErrorCode::num, QStringLiteral("0^0 is not defined"));
    if (base == 0 && exponent < 0)
        return Value::error(ErrorCode::divZero, QStringLiteral("0 to a negative power divides by zero"));
    double c = 1;
    // Whole exponents up to the limit are computed by squaring. For 3^5, n goes 5, 2, 1 while b
    // goes 3, 9, 81, and c collects 3 and then 3 * 81 = 243. The bound is also what lets the
    // exponent fit an int.
    if (exponent == std::trunc(exponent) && std::fabs(exponent) <= wholePowerLimit) {
        auto n = static_cast<int>(std::fabs(exponent));
        double b = base;
        while (n > 0) {
            if (n % 2 == 1)
                c *= b;
            n /= 2;
            b *= b;
        }
        // A negative exponent is worked out as a positive one and inverted at the end: 2^-3 gives
        // 8 and then 0.125.
        if (exponent < 0)
            c = 1 / c;
    } else {
        // A whole exponent beyond the limit also comes here, and with it a negative base is
        // allowed; a fractional one would make std::pow return NaN.
        if (base < 0 && exponent != std::trunc(exponent))
            return Value::error(
                ErrorCode::num,
                QStringLiteral("A negative number to a fractional power is not a real number"));
        c = std::pow(base, exponent);
    }
    return Value::number(c);
}

static Value tooLongText()
{
    return Value::error(ErrorCode::value, QStringLiteral("The text is longer than 32,767 characters"));
}

Value cappedText(const QString &text)
{
    // Every code point is at least one unit: a short text needs no counting.
    if (text.size() > textLimit && codePointCount(text) > textLimit)
        return tooLongText();
    return Value::text(text);
}

// Counts before it appends, so the text never grows past the cap; exactly 32,767 code points still
// fit. Once over, the state is final: the collected text is released, later pieces are ignored and
// result gives the error.
void CappedJoin::append(const QString &piece)
{
    if (m_over || piece.isEmpty())
        return;
    m_points += codePointCount(piece);
    if (m_points > textLimit) {
        m_over = true;
        m_text = QString();
        return;
    }
    m_text += piece;
}

Value CappedJoin::result() const
{
    return m_over ? tooLongText() : Value::text(m_text);
}

QString lowerText(const QString &text)
{
    return mappedByCodePoint(text, [](const QString &piece) { return piece.toLower(); });
}

QString upperText(const QString &text)
{
    return mappedByCodePoint(text, [](const QString &piece) { return piece.toUpper(); });
}

// The form in which compare looks at text: case removed, and in code points so that characters
// outside the basic plane sort after all others.
std::u32string lowerCodePoints(const QString &text)
{
    return codePoints(lowerText(text));
}

// The text a value shows as. An error gives its short code, with the sentence left to
// errorMessage, and a blank gives an empty string.
QString valueText(const Value &value, const Conventions &conventions)
{
    switch (value.kind()) {
    case Value::Kind::number:
        return formatNumber(value.number(), value.style(), conventions);
    case Value::Kind::text:
        return value.text();
    case Value::Kind::boolean:
        return value.boolean() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case Value::Kind::error:
        return errorText(value.error().code);
    case Value::Kind::empty:
        break;
    }
    return QString();
}

QString errorMessage(const FormulaError &error)
{
    // Indexed by the numeric value of ErrorCode, so the sentences have to stay in the order of
    // that enumeration, and a new code needs its sentence at the same place.
    static const char16_t *const sentences[] = {
        u"The formula divides by zero (or by an empty cell).",
        u"The formula refers to a cell that was deleted.",
        u"The formula uses a function or name Velmora doesn\u2019t know.",
        u"A value has the wrong type, like text where a number is needed.",
        u"The result isn\u2019t a number Velmora can show (too large, or not defined).",
        u"A value isn\u2019t available.",
        u"The formula refers to its own cell, directly or through other cells.",
        u"The formula can\u2019t be read.",
    };
    // Keeps a code outside the enumeration from reading beyond the array.
    const int code = std::clamp(int(error.code), 0, int(ErrorCode::error));
    QString out = QString::fromUtf16(sentences[code]);
    // The detail gets its full stop here, so messages are written without one. For the text abc
    // the general sentence is followed by "abc" in quotes and "is not a number."
    if (!error.message.isEmpty())
        out += u' ' + error.message + u'.';
    return out;
}

// Returns a reference into the given tree, not a copy, so it is valid as long as that tree is. An
// empty pair of parentheses is returned as it stands.
const Node &skipParentheses(const Node &node)
{
    const Node *n = &node;
    while (n->kind == NodeKind::parentheses && !n->children.empty())
        n = &n->children.front();
    return *n;
}

// The area a node refers to, or nothing when it is not a reference. Parentheses do not matter, so
// (A1:B2) is still a range. Corners are put in order: B3:A1 gives rows 0 to 2 and columns 0 to 1,
// which forEachPosition needs, since it counts upward from the first corner.
std::optional<Region> regionOf(const Node &node)
{
    const Node &n = skipParentheses(node);
    switch (n.kind) {
    case NodeKind::cell:
        return Region{n.cell1.row, n.cell1.column, n.cell1.row, n.cell1.column};
    case NodeKind::range:
        return Region{std::min(n.cell1.row, n.cell2.row), std::min(n.cell1.column, n.cell2.column),
                      std::max(n.cell1.row, n.cell2.row), std::max(n.cell1.column, n.cell2.column)};
    case NodeKind::columnRange:
        // Whole columns run to the last possible row; forEachPosition cuts that down to the rows
        // the table has.
        return Region{0, std::min(n.column1.column, n.column2.column), rowLimit - 1,
                      std::max(n.column1.column, n.column2.column)};
    default:
        return std::nullopt;
    }
}

// ---- the evaluator

Evaluator::Evaluator(const Conventions &conventions, const TableLayout &layout, Lookup lookup)
    : m_conventions(&conventions), m_layout(&layout), m_lookup(std::move(lookup))
{}

Value Evaluator::evaluate(const Node &node) const
{
    switch (node.kind) {
    case NodeKind::number:
        return Value::number(node.number);
    case NodeKind::text:
        return Value::text(node.text);
    case NodeKind::boolean:
        return Value::boolean(node.boolean);
    case NodeKind::errorLiteral:
        return Value::error(node.errorCode, QString());
    case NodeKind::cell:
        return cellValue(node.cell1.row, node.cell1.column);
    case NodeKind::range:
    case NodeKind::columnRange:
        // A range has no single value, so it fails here. A function that accepts ranges has to
        // inspect the node, for instance with regionOf, before it evaluates it.
        return Value::error(ErrorCode::value, QStringLiteral("A range where one value is needed"));
    case NodeKind::name:
        return Value::error(ErrorCode::name, QStringLiteral("Unknown name ") + node.text);
    case NodeKind::unary:
        return applyUnary(node.op, evaluate(node.children.at(0)));
    case NodeKind::percent: {
        const NumberResult n = toNumber(evaluate(node.children.at(0)), *m_conventions);
        // Percent makes a plain number, 50% becoming 0.5, and drops the operand's style.
        return n.error ? Value::error(*n.error) : Value::number(n.number / 100);
    }
    case NodeKind::operation: {
        // Folds the chain from left to right: 10-4-3 is first 6 and then 3. Precedence is not
        // looked at, so it has to be in the tree's shape already. Operands after an error are
        // still evaluated, but applyOperator keeps the earlier error.
        Value running = evaluate(node.children.at(0));
        for (size_t i = 0; i < node.ops.size() && i + 1 < node.children.size(); ++i)
            running = applyOperator(node.ops[i], running, evaluate(node.children[i + 1]));
        return running;
    }
    case NodeKind::call:
        return callFunction(node.text, node.children);
    case NodeKind::emptyArgument:
        return Value();
    case NodeKind::parentheses:
        return evaluate(node.children.at(0));
    }
    return Value();
}

Value Evaluator::applyUnary(Operator op, const Value &operand) const
{
    // A unary plus returns its operand unconverted, so text stays text, while minus demands a
    // number and keeps its style.
    if (op != Operator::minus)
        return operand;
    const NumberResult n = toNumber(operand, *m_conventions);
    return n.error ? Value::error(*n.error) : Value::number(-n.number, n.style);
}

Value Evaluator::applyOperator(Operator op, const Value &left, const Value &right) const
{
    // Errors are settled before the operator is looked at, the left one first. The comparisons and
    // the joining below rely on this: they never see an error operand, so the error field of
    // toText can be ignored.
    if (left.isError())
        return left;
    if (right.isError())
        return right;
    switch (op) {
    case Operator::concat:
        return cappedText(toText(left, *m_conventions).text + toText(right, *m_conventions).text);
    case Operator::equal:
        return Value::boolean(left.compare(right) == 0);
    case Operator::notEqual:
        return Value::boolean(left.compare(right) != 0);
    case Operator::less:
        return Value::boolean(left.compare(right) < 0);
    case Operator::greater:
        return Value::boolean(left.compare(right) > 0);
    case Operator::lessEqual:
        return Value::boolean(left.compare(right) <= 0);
    case Operator::greaterEqual:
        return Value::boolean(left.compare(right) >= 0);
    default:
        break;
    }
    const NumberResult a = toNumber(left, *m_conventions);
    if (a.error)
        return Value::error(*a.error);
    const NumberResult b = toNumber(right, *m_conventions);
    if (b.error)
        return Value::error(*b.error);
    // The four basic operations share this style; power returns its result without one.
    const std::optional<NumberStyle> style = combineStyles({a.style, b.style});
    switch (op) {
    case Operator::power:
        return power(a.number, b.number);
    case Operator::plus:
        return Value::number(snapAdd(a.number, b.number), style);
    case Operator::minus:
        // Subtraction goes through snapAdd as well, so 0.3 taken from 0.1+0.2 gives exactly 0.
        return Value::number(snapAdd(a.number, -b.number), style);
    case Operator::times:
        return Value::number(a.number * b.number, style);
    case Operator::divide:
        // A blank divisor arrives here as 0, so dividing by an empty cell gives this error too.
        if (b.number == 0)
            return Value::error(ErrorCode::divZero, QString());
        return Value::number(a.number / b.number, style);
    default:
        break;
    }
    return Value::error(ErrorCode::error, QString());
}

Value Evaluator::callFunction(const QString &name, const std::vector<Node> &arguments) const
{
    const auto &table = implementations();
    const auto it = table.constFind(name);
    // The lookup is repeated here although compile checks names, so a tree that was built without
    // that check gives a name error and not a crash.
    if (it == table.constEnd())
        return Value::error(ErrorCode::name, QStringLiteral("Unknown function ") + name);
    return (*it)(*this, arguments);
}

Value Evaluator::cellValue(int row, int column) const
{
    const int at = m_layout->anchorAt(row, column);
    // A negative index means that no cell covers the position, and such a reference reads as
    // blank, not as an error.
    return at < 0 ? Value() : anchored(at);
}

// Visits row by row, each from left to right, and ends the whole walk as soon as visit returns
// false. The region is cut to the table, so A:A in a table of 5 rows makes 5 visits, and a region
// wholly outside makes none.
void Evaluator::forEachPosition(const Region &region, const std::function<bool(int, int)> &visit) const
{
    const int lastRow = std::min(m_layout->rowCount - 1, region.lastRow);
    const int lastColumn = std::min(m_layout->columnCount - 1, region.lastColumn);
    for (int r = region.firstRow; r <= lastRow; ++r) {
        for (int c = region.firstColumn; c <= lastColumn; ++c) {
            if (!visit(r, c))
                return;
        }
    }
}

} // namespace velm::formulas
