#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The one value type of table formulas. A formula that goes wrong yields an error value rather
// than an exception, so every result a cell can show fits here. Plain data, copied by value.
namespace velm::formulas {

// The numbers are stable: they index errorText, the evaluator's messages and the order in which
// error literals are tried inside formulas.
enum class ErrorCode : std::int8_t { divZero, ref, name, value, num, na, cycle, error };

struct FormulaError {
    ErrorCode code = ErrorCode::error;
    QString message; // the detail of this occurrence; may be empty
    bool operator==(const FormulaError &) const = default;
};

struct CurrencyStyle {
    QString symbol;
    bool before = false; // the symbol stands before the amount
    bool spaced = false; // a space stood between them (printed as U+00A0)
    bool operator==(const CurrencyStyle &) const = default;
};

// How a typed number was written, so that results can be shown the way their inputs were.
struct NumberStyle {
    bool grouping = false;
    std::int32_t decimals = 0;   // digits after the separator as written; 0 with an exponent
    std::optional<bool> percent; // present for a trailing "%": true when a space preceded it
    std::optional<CurrencyStyle> currency;
    bool operator==(const NumberStyle &) const = default;
};

class Value {
public:
    enum class Kind : std::int8_t { number, text, boolean, empty, error };

    Value() = default; // empty: a blank cell, an omitted argument or a missing cell

    // Infinite and NaN results become the #NUM! error; negative zero is stored as zero.
    static Value number(double x, std::optional<NumberStyle> style = std::nullopt);
    static Value text(const QString &text);
    static Value boolean(bool value);
    static Value error(ErrorCode code, const QString &message);
    static Value error(const FormulaError &error);

    Kind kind() const { return m_kind; }
    bool isNumber() const { return m_kind == Kind::number; }
    bool isText() const { return m_kind == Kind::text; }
    bool isBoolean() const { return m_kind == Kind::boolean; }
    bool isEmpty() const { return m_kind == Kind::empty; }
    bool isError() const { return m_kind == Kind::error; }

    double number() const { return m_number; }
    const std::optional<NumberStyle> &style() const { return m_style; }
    const QString &text() const { return m_text; }
    bool boolean() const { return m_boolean; }
    const FormulaError &error() const { return m_error; }

    // Negative, 0 or positive: numbers before texts before booleans; texts without regard to case.
    int compare(const Value &other) const;

    bool operator==(const Value &) const = default;

private:
    Kind m_kind = Kind::empty;
    double m_number = 0;
    std::optional<NumberStyle> m_style;
    QString m_text;
    bool m_boolean = false;
    FormulaError m_error;
};

// "#DIV/0!" ... "#ERROR!" for codes 0 to 7; empty for any other number.
QString errorText(int code);
inline QString errorText(ErrorCode code)
{
    return errorText(int(code));
}

// The code whose text equals the whole text exactly (case and spaces matter), else none.
std::optional<ErrorCode> parseErrorText(const QString &text);

} // namespace velm::formulas
