/*
 * Builds the values that formulas pass around and translates error codes to and from their display
 * texts. Each factory starts from an empty Value and sets only the fields of its kind, so the
 * others keep their defaults and the defaulted comparison stays meaningful.
 */
#include "tables/formulas/value.h"

#include <array>
#include <cmath>

namespace velm::formulas {

namespace {

constexpr int errorCount = 8;

const std::array<QStringView, errorCount> &errorTexts()
{
    // In the order of ErrorCode, whose number is the index: na is 5 and finds "#N/A".
    static constexpr std::array<QStringView, errorCount> texts = {
        u"#DIV/0!", u"#REF!", u"#NAME?", u"#VALUE!", u"#NUM!", u"#N/A", u"#CYCLE!", u"#ERROR!"};
    return texts;
}

} // namespace

Value Value::number(double x, std::optional<NumberStyle> style)
{
    // An overflowed result turns into #NUM! here with an empty message, and its style is dropped.
    if (!std::isfinite(x))
        return error(ErrorCode::num, QString());
    Value v;
    v.m_kind = Kind::number;
    v.m_number = x == 0 ? 0.0 : x; // folds negative zero
    v.m_style = std::move(style);
    return v;
}

Value Value::text(const QString &text)
{
    Value v;
    v.m_kind = Kind::text;
    v.m_text = text;
    return v;
}

Value Value::boolean(bool value)
{
    Value v;
    v.m_kind = Kind::boolean;
    v.m_boolean = value;
    return v;
}

Value Value::error(ErrorCode code, const QString &message)
{
    return error(FormulaError{code, message});
}

Value Value::error(const FormulaError &error)
{
    Value v;
    v.m_kind = Kind::error;
    v.m_error = error;
    return v;
}

QString errorText(int code)
{
    if (code < 0 || code >= errorCount)
        return QString();
    return errorTexts()[size_t(code)].toString();
}

std::optional<ErrorCode> parseErrorText(const QString &text)
{
    for (int code = 0; code < errorCount; ++code) {
        // The index of the matching text is the code itself.
        if (errorTexts()[size_t(code)] == text)
            return ErrorCode(code);
    }
    return std::nullopt;
}

} // namespace velm::formulas
