#pragma once

#include "tables/formulas/value.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// Numbers as people type them in table cells (1 234,50 or $5 or 12 % or 1.5e3), printed back in
// the style they were typed in, and the decimal rounding that every formula result goes through.
namespace velm::formulas {

// The user's separators. Inside formulas both "," and ";" separate arguments, whatever these are.
struct Conventions {
    char32_t decimal = U'.'; // "." or ","
    char32_t group = U',';   // never equal to decimal

    static Conventions fromSeparators(const std::optional<QString> &decimalPoint,
                                      const std::optional<QString> &groupSeparator);
    bool operator==(const Conventions &) const = default;
};

// From the system locale; the table editor takes it once and hands it to every formula operation.
Conventions systemConventions();

struct ParsedNumber {
    double value = 0; // finite
    NumberStyle style;
    bool operator==(const ParsedNumber &) const = default;
};

// None when the text is not a number.
std::optional<ParsedNumber> parseNumber(const QString &text, const Conventions &conventions);
// The same without parseNumber's shortcut for plain decimals: the form the shortcut is checked
// against.
std::optional<ParsedNumber> parseNumberInFull(const QString &text, const Conventions &conventions);

// Magnitudes are rounded and the sign put back afterwards, so halfUp rounds halves away from zero.
enum class RoundingMode : std::int8_t {
    halfUp, // up when the first dropped digit is 5 or more
    up,     // up when any non-zero digit is dropped
    down,   // drop
};

// A non-negative number 0.d1d2...dn times ten to the exponent, kept normalised: no leading or
// trailing zero digit, and zero is no digits with exponent 0. 1234.5 is 12345 with exponent 4.
struct Decimal {
    std::vector<std::uint8_t> digits; // each 0 to 9
    std::int32_t exponent = 0;

    bool isZero() const { return digits.empty(); }
    // To count significant digits.
    Decimal roundToDigits(std::int32_t count, RoundingMode mode) const;
    // To that many digits after the point; negative places round to tens, hundreds, ...
    Decimal roundToPlaces(std::int32_t places, RoundingMode mode) const;
    double toDouble(bool negative) const;
    bool operator==(const Decimal &) const = default;
};

// The shortest digits that read back exactly to the magnitude of x; zero for 0, infinities, NaN.
Decimal decimalDigits(double x);

// x to 15 significant digits, as the evaluator compares numbers; infinities and NaN unchanged.
double roundTo15Digits(double x);

// The shortest text of x (at most 15 significant digits), in scientific form below 1e-9 and from
// 1e15 up.
QString numberText(double x, const Conventions &conventions, bool grouping);

// The text of a number value in its style; the display text of number values.
QString formatNumber(double x, const std::optional<NumberStyle> &style, const Conventions &conventions);

} // namespace velm::formulas
