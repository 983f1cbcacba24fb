/*
 * Turns typed cell text into a double plus a style, and a double back into display text. Reading
 * first tries a short path for simple decimals, then a full parser that peels off sign, currency,
 * percent and exponent, settles which mark is the decimal separator, and passes a canonical text
 * to text::parseNumber. Writing goes through Decimal, a digit list meaning 0.d1d2d3… times ten to
 * the exponent, so rounding happens on decimal digits and not on binary fractions. Decimal carries
 * no sign; it travels beside it as a separate flag. Conventions supplies the user's separators in
 * both directions.
 */
#include "tables/formulas/numbers.h"

#include "document/text.h"
#include "tables/formulas/codepoints.h"
#include "tables/formulas/reference.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velm::formulas {

namespace {

constexpr char32_t noBreakSpace = 0xA0;
constexpr char32_t minusSign = 0x2212;
// Any decimal of 15 significant digits survives a trip through a double; digits past that often
// show only binary noise.
constexpr int significantDigits = 15;

bool isApostrophe(char32_t c)
{
    return c == U'\'' || c == 0x2019;
}

// Longer symbols come before their prefixes ("US$" before "$", "kr." before "kr"): the first
// match wins.
const std::vector<std::u32string> &currencySymbols()
{
    // The same order serves matching at the end of a text, so a symbol that ends in another must
    // also come first: "5 US$" tried against "$" first would leave "5 US", which is no number.
    static const std::vector<std::u32string> symbols = {
        U"US$", U"kr.", U"SEK", U"NOK", U"DKK", U"ISK", U"EUR", U"USD", U"GBP", U"CHF",
        U"JPY", U"CNY", U"CAD", U"AUD", U"PLN", U"kr",  U"$",   U"€",   U"£",   U"¥",
        U"₹",   U"₩",   U"₽", U"₺",   U"₪",   U"₫",   U"₱",   U"฿",   U"₴",   U"₦"};
    return symbols;
}

// Accepted only after an amount, with no space between, as in "5:-"; that is why it is kept out of
// currencySymbols.
constexpr std::u32string_view swedishDash = U":-";

// Saturates instead of wrapping, so exponents and digit counts computed in 64 bits stay ordered
// when stored in 32.
std::int32_t clampToInt32(std::int64_t n)
{
    return std::int32_t(std::clamp<std::int64_t>(n, std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
}

// Establishes the Decimal invariant that the first and last digits are non-zero, and that zero has
// no digits. Digits 0,0,5,0 with exponent 3 mean 0.0050 × 1000; they become the digit 5 with
// exponent 1, still 5.
Decimal normalised(std::vector<std::uint8_t> digits, std::int64_t exponent)
{
    const auto first = std::find_if(digits.begin(), digits.end(), [](std::uint8_t d) { return d != 0; });
    if (first == digits.end())
        return Decimal{};
    // Dropping a leading zero shifts the point, so the exponent falls by one per zero. This has to
    // precede the erase, which invalidates the iterator.
    exponent -= first - digits.begin();
    digits.erase(digits.begin(), first);
    // Stops at the latest on the first digit, which is known to be non-zero here.
    while (digits.back() == 0)
        digits.pop_back();
    return Decimal{std::move(digits), clampToInt32(exponent)};
}

// A lone 1 right behind the point, that is 0.1 × 10^exponent: exponent 1 gives 1 and exponent 3
// gives 100.
Decimal unitAt(std::int64_t exponent)
{
    return Decimal{{1}, clampToInt32(exponent)};
}

QString asText(char32_t c)
{
    return fromCodePoints(std::u32string_view(&c, 1));
}

// Inserts the group separator before every third digit counted from the right, never first.
QString groupedDigits(const QString &digits, char32_t group)
{
    if (digits.size() <= 3)
        return digits;
    const QString separator = asText(group);
    QString out;
    // The first group takes what is left over after full threes: seven digits start with one ("1
    // 234 567"), six with a full three.
    const qsizetype lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out += digits.left(lead);
    for (qsizetype i = lead; i < digits.size(); i += 3)
        out += separator + digits.mid(i, 3);
    return out;
}

// Covers the half-open range from, to. The digits are stored as values 0 to 9, so they are shifted
// to characters here.
QString digitText(const std::vector<std::uint8_t> &digits, size_t from, size_t to)
{
    QString out;
    out.reserve(qsizetype(to - from));
    for (size_t i = from; i < to; ++i)
        out += QChar(char16_t(u'0' + digits[i]));
    return out;
}

// The fixed form of d with at least minDecimals digits after the separator (zeros appended).
QString fixedText(const Decimal &d, const Conventions &conventions, bool grouping, std::int64_t minDecimals)
{
    const std::int64_t count = std::int64_t(d.digits.size());
    const std::int64_t e = d.exponent;
    QString integer;
    QString fraction;
    // At an exponent of 0 or less the value is below 1, and the negated exponent counts the zeros
    // after the point: digit 5 with exponent -1 gives "0" and "05", so 0.05.
    if (e <= 0 || d.isZero()) {
        integer = QStringLiteral("0");
        if (!d.isZero())
            fraction = QString(qsizetype(-e), u'0') + digitText(d.digits, 0, size_t(count));
    } else if (e >= count) {
        // The digits end before the units place, so zeros fill the gap: digits 1,2 with exponent 4
        // give 1200.
        integer = digitText(d.digits, 0, size_t(count)) + QString(qsizetype(e - count), u'0');
    } else {
        // The point falls inside the digits: 1,2,5 with exponent 2 splits into "12" and "5".
        integer = digitText(d.digits, 0, size_t(e));
        fraction = digitText(d.digits, size_t(e), size_t(count));
    }
    // This pads but never cuts; a caller that wants a fixed number of decimals has to round first.
    if (fraction.size() < minDecimals)
        fraction += QString(qsizetype(minDecimals - fraction.size()), u'0');
    QString out = grouping ? groupedDigits(integer, conventions.group) : integer;
    if (!fraction.isEmpty())
        out += asText(conventions.decimal) + fraction;
    return out;
}

// The shortest text of an already rounded magnitude.
QString decimalText(const Decimal &d, bool negative, const Conventions &conventions, bool grouping)
{
    // Comes before the sign is written, so a negative value that rounded away shows no minus.
    if (d.isZero())
        return QStringLiteral("0");
    QString out = negative ? QStringLiteral("-") : QString();
    // The exponent counts from a point before the first digit, while scientific notation has it
    // after that digit, hence one less.
    const std::int64_t power = std::int64_t(d.exponent) - 1;
    // Fifteen integer digits are the most written out: 10^14 stays plain and 10^15 becomes
    // "1E+15". At the small end 10^-9 stays plain and 10^-10 becomes "1E-10".
    if (power < -9 || power > 14) {
        out += QChar(char16_t(u'0' + d.digits.front()));
        if (d.digits.size() > 1)
            out += asText(conventions.decimal) + digitText(d.digits, 1, d.digits.size());
        out += power >= 0 ? QStringLiteral("E+") : QStringLiteral("E-");
        out += QStringLiteral("%1").arg(power < 0 ? -power : power, 2, 10, QLatin1Char('0'));
        return out;
    }
    return out + fixedText(d, conventions, grouping, 0);
}

// The sign of x is lost here, so callers pass it on separately. The sum 0.1 + 0.2 has the digits
// 0.30000000000000004, and rounding to 15 brings it back to 0.3.
Decimal fifteenDigits(double x)
{
    Decimal d = decimalDigits(x);
    if (d.digits.size() > size_t(significantDigits))
        d = d.roundToDigits(significantDigits, RoundingMode::halfUp);
    return d;
}

// True when digits reach past the units place: 12.5 has three digits and exponent 2, while 1200
// has two digits and exponent 4. It relies on trailing zeros having been stripped.
bool hasFraction(const Decimal &d)
{
    return std::int64_t(d.digits.size()) > d.exponent;
}

bool startsWith(std::u32string_view text, size_t at, std::u32string_view prefix)
{
    // The bound has to be tested first, since substr throws when the start lies past the end.
    return at <= text.size() && text.substr(at).substr(0, prefix.size()) == prefix;
}

// The digit text split into groups: the first of one to three digits, every other of exactly
// three, at least one separator. isGroup tells which code points separate groups.
template <typename IsGroup> bool validlyGrouped(std::u32string_view text, IsGroup isGroup)
{
    int groups = 0;
    size_t run = 0;
    for (const char32_t c : text) {
        if (isGroup(c)) {
            // Judges the group that just ended: the first may have one to three digits, later ones
            // need three. "1234,567" fails here at its comma.
            if (run == 0 || run > 3 || (groups > 0 && run != 3))
                return false;
            ++groups;
            run = 0;
        } else if (isAsciiDigit(c)) {
            ++run;
        } else {
            return false;
        }
    }
    // The last group has no separator after it and is judged here, which refuses "12,34" and a
    // trailing separator.
    return groups > 0 && run == 3;
}

// An empty text passes, which lets "5." and ".5" through; callers that need a digit check for one
// themselves.
bool onlyDigits(std::u32string_view text)
{
    return std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// spaces and apostrophes match a whole family of code points, so a text may mix different kinds of
// space between its groups. one matches a single exact mark, the dot or the comma.
enum class GroupClass { none, spaces, apostrophes, one };

struct GroupSeparator {
    GroupClass kind = GroupClass::none;
    char32_t point = 0; // for GroupClass::one

    bool matches(char32_t c) const
    {
        switch (kind) {
        case GroupClass::none:
            return false;
        case GroupClass::spaces:
            return isSpaceLike(c);
        case GroupClass::apostrophes:
            return isApostrophe(c);
        case GroupClass::one:
            return c == point;
        }
        return false;
    }
};

} // namespace

// Reduces free-form separators to the few the parser and formatter handle. The decimal is a comma
// or else a dot, and the group always differs from it, since a text using one mark for both could
// not be read back.
Conventions Conventions::fromSeparators(const std::optional<QString> &decimalPoint,
                                        const std::optional<QString> &groupSeparator)
{
    Conventions out;
    out.decimal = decimalPoint && *decimalPoint == QStringLiteral(",") ? U',' : U'.';
    std::optional<char32_t> candidate;
    if (groupSeparator) {
        const std::u32string points = codePoints(*groupSeparator);
        // An empty separator or one of several code points leaves no candidate, and the default
        // below applies.
        if (points.size() == 1) {
            const char32_t c = points.front();
            if (isSpaceLike(c))
                candidate = noBreakSpace;
            else if (isApostrophe(c) || c == U',' || c == U'.')
                candidate = c;
        }
    }
    // A group equal to the decimal is dropped as well: "," for both gives a comma decimal with
    // no-break space groups.
    if (candidate && *candidate != out.decimal)
        out.group = *candidate;
    else
        out.group = out.decimal == U',' ? noBreakSpace : U',';
    return out;
}

Conventions systemConventions()
{
    const QLocale locale = QLocale::system();
    return Conventions::fromSeparators(locale.decimalPoint(), locale.groupSeparator());
}

namespace {

// Most cells hold a plain decimal: a sign perhaps, digits, and at most one of the user's decimal
// separators. Such a text is read as parseNumberInFull reads it, without its searches for
// currencies, groups, percents and exponents; any other text gives none here.
std::optional<ParsedNumber> plainDecimal(const QString &input, const Conventions &conventions)
{
    // The length limit keeps the buffer below large enough: 64 characters plus at most one
    // inserted zero fit into 72. Longer texts go to the full parser.
    const qsizetype size = input.size();
    if (size == 0 || size > 64)
        return std::nullopt;
    const char16_t decimal = conventions.decimal == U',' ? u',' : u'.';
    qsizetype at = 0;
    bool negative = false;
    if (input.at(0) == u'-' || input.at(0) == u'+') {
        negative = input.at(0) == u'-';
        at = 1;
    }
    char16_t digits[72];
    qsizetype written = 0;
    qsizetype point = -1;
    bool anyDigit = false;
    for (qsizetype i = at; i < size; ++i) {
        const char16_t c = input.at(i).unicode();
        if (c >= u'0' && c <= u'9') {
            anyDigit = true;
            digits[written++] = c;
        } else if (c == decimal && point < 0) {
            point = i;
            // Gives ".5" a leading zero, so that the text read is "0.5".
            if (written == 0)
                digits[written++] = u'0';
            digits[written++] = u'.';
        } else {
            // Blanks, a second separator, the U+2212 minus and everything else end up here and are
            // left to the full parser.
            return std::nullopt;
        }
    }
    if (!anyDigit)
        return std::nullopt;
    // Counted in the input and not in the buffer, where a zero may have been inserted: "-1.25" has
    // size 5 and its point at 2, so two decimals.
    const qsizetype fraction = point < 0 ? 0 : size - point - 1;
    if (point >= 0 && fraction == 0)
        --written; // "5." reads as "5"
    const std::optional<double> read = text::parseNumber(QStringView(digits, written));
    if (!read || !std::isfinite(*read))
        return std::nullopt;
    double value = negative ? -*read : *read;
    // Negative zero compares equal to zero, so assigning a literal 0 replaces it and clears its
    // sign bit.
    if (value == 0)
        value = 0; // no negative zero
    NumberStyle style;
    style.decimals = std::int32_t(fraction);
    return ParsedNumber{value, style};
}

} // namespace

// The short path must agree with the full parser wherever it gives a result, because that result
// is final; a change to how plain decimals are read has to be made in both.
std::optional<ParsedNumber> parseNumber(const QString &input, const Conventions &conventions)
{
    if (std::optional<ParsedNumber> plain = plainDecimal(input, conventions))
        return plain;
    return parseNumberInFull(input, conventions);
}

// The order of the stages matters. Currency and percent go before the exponent is looked for, or
// the E of "5 EUR" would be taken for one, and the separators are judged last, on the bare
// mantissa.
std::optional<ParsedNumber> parseNumberInFull(const QString &input, const Conventions &conventions)
{
    // The views below point into this string, so it has to live until the function returns.
    const std::u32string all = codePoints(input);
    const std::u32string_view text = trimBlanks(std::u32string_view(all));
    if (text.empty())
        return std::nullopt;

    // pos and, further down, stop close in on the numeric part from both ends.
    size_t pos = 0;
    bool negative = false;
    bool signRead = false;
    const auto readSign = [&] {
        if (pos < text.size() && (text[pos] == U'+' || text[pos] == U'-' || text[pos] == minusSign)) {
            negative = text[pos] != U'+';
            signRead = true;
            ++pos;
        }
    };
    readSign();

    NumberStyle style;
    for (const std::u32string &symbol : currencySymbols()) {
        if (!startsWith(text, pos, symbol))
            continue;
        pos += symbol.size();
        bool spaced = false;
        while (pos < text.size() && isSpaceLike(text[pos])) {
            spaced = true;
            ++pos;
        }
        style.currency = CurrencyStyle{fromCodePoints(symbol), true, spaced};
        // A sign may stand on either side of a leading symbol, as in "-$5" or "$-5", but not on
        // both: the second minus of "-$-5" stays in the mantissa and is refused there.
        if (!signRead)
            readSign();
        break;
    }

    size_t stop = text.size();
    if (text.back() == U'%') {
        // Percent and currency exclude each other, so "$5%" is no number.
        if (style.currency)
            return std::nullopt;
        stop = text.size() - 1;
        bool spaced = false;
        while (stop > pos && isSpaceLike(text[stop - 1])) {
            spaced = true;
            --stop;
        }
        // The optional being set marks a percent; its value only tells whether a space preceded
        // the sign. "5%" stores false and is still a percent.
        style.percent = spaced;
    } else if (!style.currency) {
        const auto trySuffix = [&](std::u32string_view symbol) {
            if (text.size() < symbol.size() || text.substr(text.size() - symbol.size()) != symbol)
                return false;
            const size_t at = text.size() - symbol.size();
            // Something must remain between the sign and the symbol, so ":-" alone does not match
            // as a suffix.
            if (at <= pos)
                return false;
            stop = at;
            bool spaced = false;
            while (stop > pos && isSpaceLike(text[stop - 1])) {
                spaced = true;
                --stop;
            }
            style.currency = CurrencyStyle{fromCodePoints(symbol), false, spaced};
            return true;
        };
        if (trySuffix(swedishDash)) {
            if (style.currency->spaced)
                return std::nullopt;
        } else {
            for (const std::u32string &symbol : currencySymbols()) {
                if (trySuffix(symbol))
                    break;
            }
        }
    }
    if (stop < pos)
        return std::nullopt;

    std::u32string_view mantissa = text.substr(pos, stop - pos);
    std::u32string_view exponent;
    bool hasExponent = false;
    if (const size_t e = mantissa.find_first_of(U"eE"); e != std::u32string_view::npos) {
        exponent = mantissa.substr(e + 1);
        mantissa = mantissa.substr(0, e);
        hasExponent = true;
        std::u32string_view digits = exponent;
        if (!digits.empty() && (digits.front() == U'+' || digits.front() == U'-'))
            digits.remove_prefix(1);
        // At most three exponent digits are taken. "1e400" passes this check but is refused later
        // for lacking a finite value.
        if (digits.empty() || digits.size() > 3 || !onlyDigits(digits))
            return std::nullopt;
    }

    bool anyDigit = false;
    bool anySpace = false;
    bool anyApostrophe = false;
    size_t dots = 0;
    size_t commas = 0;
    for (const char32_t c : mantissa) {
        if (isAsciiDigit(c))
            anyDigit = true;
        else if (c == U'.')
            ++dots;
        else if (c == U',')
            ++commas;
        else if (isSpaceLike(c))
            anySpace = true;
        else if (isApostrophe(c))
            anyApostrophe = true;
        else
            return std::nullopt;
    }
    // Spaces and apostrophes can only separate groups, and a number uses one kind of group
    // separator, so having both is refused.
    if (!anyDigit || (anySpace && anyApostrophe))
        return std::nullopt;
    const GroupSeparator candidate{anySpace        ? GroupClass::spaces
                                   : anyApostrophe ? GroupClass::apostrophes
                                                   : GroupClass::none};

    // From here the dots and commas are given their roles. The user's conventions decide when just
    // one of the two marks occurs; when both occur, their order does.
    std::optional<char32_t> decimal;
    GroupSeparator group;
    if (dots == 0 && commas == 0) {
        group = candidate;
    } else if (dots == 0 || commas == 0) {
        const char32_t c = dots > 0 ? U'.' : U',';
        const size_t n = dots > 0 ? dots : commas;
        const GroupSeparator asGroup{GroupClass::one, c};
        if (c == conventions.decimal) {
            // With a dot as the user's decimal, "1.234" is 1.234, but "1.234.567" can only be
            // grouped and its groups are checked further down.
            if (n == 1)
                decimal = c;
            else if (candidate.kind == GroupClass::none)
                group = asGroup;
            else
                return std::nullopt;
        } else if (c == conventions.group && candidate.kind == GroupClass::none &&
                   validlyGrouped(mantissa, [c](char32_t x) { return x == c; })) {
            // The user's group mark in valid groups of three: with a comma as group, "1,234" is
            // 1234.
            group = asGroup;
        } else if (c == conventions.group) {
            if (n != 1)
                return std::nullopt;
            // The group mark in a place where it cannot group is read as a decimal: with a comma
            // as group, "1,5" is 1.5 and "1 234,5" is 1234.5.
            decimal = c;
        } else if (n == 1) {
            // The mark is neither of the user's separators. A single one is a decimal even before
            // three digits: with a comma decimal and space groups, "1.234" is 1.234, not 1234.
            decimal = c;
        } else if (candidate.kind == GroupClass::none) {
            group = asGroup;
        } else {
            return std::nullopt;
        }
        // Once the dot or comma is the decimal, spaces or apostrophes may still group the integer
        // part.
        if (decimal)
            group = candidate;
    } else {
        if (candidate.kind != GroupClass::none)
            return std::nullopt;
        // The mark that first appears later is the decimal, whatever the conventions say:
        // "1,234.5" and "1.234,5" both give 1234.5. It may occur just once.
        const char32_t later = mantissa.find(U'.') > mantissa.find(U',') ? U'.' : U',';
        if ((later == U'.' ? dots : commas) != 1)
            return std::nullopt;
        decimal = later;
        group = GroupSeparator{GroupClass::one, later == U'.' ? U',' : U'.'};
    }

    std::u32string_view integer = mantissa;
    std::u32string_view fraction;
    if (decimal) {
        const size_t at = mantissa.find(*decimal);
        integer = mantissa.substr(0, at);
        fraction = mantissa.substr(at + 1);
        // Groups are not accepted after the decimal, so "1.234 567" is refused.
        if (!onlyDigits(fraction))
            return std::nullopt;
    }
    const bool grouped =
        std::any_of(integer.begin(), integer.end(), [&](char32_t c) { return group.matches(c); });
    std::u32string integerDigits;
    if (grouped) {
        if (!validlyGrouped(integer, [&](char32_t c) { return group.matches(c); }))
            return std::nullopt;
        std::copy_if(integer.begin(), integer.end(), std::back_inserter(integerDigits), isAsciiDigit);
    } else {
        if (!onlyDigits(integer) || (integer.empty() && !decimal))
            return std::nullopt;
        integerDigits = integer;
    }

    // Builds the one form passed on: no groups, a dot as decimal, and a zero where the integer
    // part is empty.
    std::u32string plain = integerDigits.empty() ? U"0" : integerDigits;
    if (!fraction.empty())
        plain += U'.' + std::u32string(fraction);
    if (hasExponent)
        plain += U'e' + std::u32string(exponent);
    const std::optional<double> read = text::parseNumber(fromCodePoints(plain));
    if (!read || !std::isfinite(*read))
        return std::nullopt;

    double value = negative ? -*read : *read;
    // Tests that percent is set, not its value; "12.5%" gives 0.125 while the style keeps one
    // decimal.
    if (style.percent)
        value /= 100;
    if (value == 0)
        value = 0; // no negative zero
    style.grouping = grouped;
    style.decimals = hasExponent ? 0 : clampToInt32(std::int64_t(fraction.size()));
    return ParsedNumber{value, style};
}

Decimal decimalDigits(double x)
{
    // Infinity and NaN come out as zero too, so callers that must tell them apart test for them
    // beforehand.
    if (x == 0 || !std::isfinite(x))
        return Decimal{};
    // Shortest round-trip form: d.ddde+XX, at most 17 digits and a three-digit exponent.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific);
    const std::string_view text(buffer, size_t(result.ptr - buffer));
    const size_t e = text.find('e');
    std::vector<std::uint8_t> digits;
    for (const char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9')
            digits.push_back(std::uint8_t(c - '0'));
    }
    int power = 0;
    const std::string_view exponent = text.substr(e + 1);
    // from_chars accepts a minus but not a plus, so the plus is skipped.
    std::from_chars(exponent.data() + (exponent.front() == '+' ? 1 : 0), exponent.data() + exponent.size(),
                    power);
    // The point moves from behind the first digit to before it, which adds one: 1234.5 prints as
    // 1.2345e+03 and becomes 12345 with exponent 4.
    return normalised(std::move(digits), std::int64_t(power) + 1);
}

// Keeps the first count digits. With no sign at hand, up means away from zero, and modes other
// than up and halfUp simply cut.
Decimal Decimal::roundToDigits(std::int32_t count, RoundingMode mode) const
{
    if (count >= std::int64_t(digits.size()))
        return *this;
    // The rounding place lies more than one position above the first digit, so the result is zero
    // or, for up, one unit of that place: 0.5 with count -2 gives unitAt(3), which is 100.
    if (count < 0)
        return mode == RoundingMode::up ? unitAt(std::int64_t(exponent) - count + 1) : Decimal{};
    bool roundUp = false;
    if (mode == RoundingMode::halfUp)
        roundUp = digits[size_t(count)] >= 5;
    else if (mode == RoundingMode::up)
        roundUp = true; // normalised digits never end in zero, so something non-zero is dropped
    std::vector<std::uint8_t> kept(digits.begin(), digits.begin() + count);
    if (!roundUp)
        return normalised(std::move(kept), exponent);
    // Carries leftwards through nines: 0.996 kept to two digits is 99, both turn to 0, and the
    // loop falls through to a 1 one place higher, which is 1.
    for (size_t i = kept.size(); i-- > 0;) {
        if (kept[i] < 9) {
            ++kept[i];
            return normalised(std::move(kept), exponent);
        }
        kept[i] = 0;
    }
    // Carried out of the first digit, or nothing was kept.
    return unitAt(std::int64_t(exponent) + 1);
}

Decimal Decimal::roundToPlaces(std::int32_t places, RoundingMode mode) const
{
    // Zero has to leave here, because rounding up with a negative count would turn it into a whole
    // unit.
    if (isZero())
        return *this;
    // The exponent is the number of integer digits, so adding it turns places into a digit count:
    // 12.345 to 2 places keeps four digits and gives 12.35. Negative places work alike: 1234 to -2
    // keeps two and gives 1200.
    return roundToDigits(clampToInt32(std::int64_t(places) + exponent), mode);
}

double Decimal::toDouble(bool negative) const
{
    if (isZero())
        return 0;
    QString text = QStringLiteral("0.");
    for (const std::uint8_t d : digits)
        text += QChar(char16_t(u'0' + d));
    text += u'e' + QString::number(exponent);
    const std::optional<double> read = text::parseNumber(text);
    if (!read)
        return 0;
    return negative ? -*read : *read;
}

double roundTo15Digits(double x)
{
    if (x == 0)
        return 0;
    // Passes infinity and NaN through, since the digit form would turn them into zero.
    if (!std::isfinite(x))
        return x;
    return fifteenDigits(x).toDouble(x < 0);
}

QString numberText(double x, const Conventions &conventions, bool grouping)
{
    if (x == 0)
        return QStringLiteral("0");
    if (!std::isfinite(x))
        return errorText(ErrorCode::num);
    return decimalText(fifteenDigits(x), x < 0, conventions, grouping);
}

// Percent is looked at before currency. The style's decimals matter only for currency amounts;
// other numbers show as many digits as they need, up to 15.
QString formatNumber(double x, const std::optional<NumberStyle> &style, const Conventions &conventions)
{
    if (!style)
        return numberText(x, conventions, false);
    if (style->percent) {
        const double hundredfold = x * 100;
        QString out;
        // An x that is itself not finite also takes this branch, so that numberText gives the
        // error text. The other branch is for a finite x whose product overflows, such as 1e307.
        if (std::isfinite(hundredfold) || !std::isfinite(x)) {
            out = numberText(hundredfold, conventions, style->grouping);
        } else {
            // Beyond the double range the digits move two places instead.
            Decimal d = fifteenDigits(x);
            d.exponent = clampToInt32(std::int64_t(d.exponent) + 2);
            out = decimalText(d, x < 0, conventions, style->grouping);
        }
        if (*style->percent)
            out += QChar(char16_t(noBreakSpace));
        return out + u'%';
    }
    if (style->currency) {
        const CurrencyStyle &currency = *style->currency;
        const Decimal d = fifteenDigits(x);
        QString amount;
        bool zero = false;
        // Up to 15 integer digits the amount is written in fixed form; larger ones go through
        // numberText without grouping and come out in scientific notation.
        if (d.exponent <= 15) {
            std::int32_t decimals = style->decimals >= 2 ? style->decimals : 2;
            // A style without decimals drops them only when the amount is whole at two places: 5
            // and 5.001 show as "5", but 5.5 shows as "5.50".
            if (style->decimals <= 0 && !hasFraction(d.roundToPlaces(2, RoundingMode::halfUp)))
                decimals = 0;
            const Decimal rounded = d.roundToPlaces(decimals, RoundingMode::halfUp);
            amount = fixedText(rounded, conventions, style->grouping, decimals);
            zero = rounded.isZero();
        } else {
            amount = numberText(std::fabs(x), conventions, false);
        }
        const QString separator = currency.spaced ? QString(QChar(char16_t(noBreakSpace))) : QString();
        QString out =
            currency.before ? currency.symbol + separator + amount : amount + separator + currency.symbol;
        // The minus goes before the whole text, so it precedes a leading symbol ("-$5"), and is
        // left out when the rounded amount is zero, as for -0.001.
        if (x < 0 && !zero)
            out.prepend(u'-');
        return out;
    }
    return numberText(x, conventions, style->grouping);
}

} // namespace velm::formulas
