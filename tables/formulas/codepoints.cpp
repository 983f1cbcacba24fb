/*
 * Converts between UTF-16 text and code points, counts them and trims blanks. The converters and
 * the counter pair surrogates by the same rule, so codePointCount equals the length of what
 * codePoints returns.
 */
#include "tables/formulas/codepoints.h"

namespace velm::formulas {

std::u32string codePoints(QStringView text)
{
    std::u32string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        // The bound on i + 1 keeps a high surrogate at the very end from reading past the text; it
        // falls to the other branch and is kept as it is.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(unit, text.at(i + 1).unicode()));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

QString fromCodePoints(std::u32string_view points)
{
    QString out;
    out.reserve(qsizetype(points.size()));
    for (const char32_t c : points) {
        // A lone surrogate lies below 0x10000 and is written back as one unit, so text survives a
        // round trip through codePoints unchanged.
        if (QChar::requiresSurrogates(c)) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(char16_t(c));
        }
    }
    return out;
}

std::int64_t codePointCount(QStringView text)
{
    std::int64_t count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        // Skips the second half of a pair; the loop header then counts both as one.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return count;
}

QString trimBlanks(const QString &text)
{
    // Every blank is in the basic plane and no surrogate is blank, so units can be tested alone.
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text.at(from).unicode()))
        ++from;
    while (to > from && isBlank(text.at(to - 1).unicode()))
        --to;
    return text.mid(from, to - from);
}

std::u32string_view trimBlanks(std::u32string_view text)
{
    size_t from = 0;
    size_t to = text.size();
    while (from < to && isBlank(text[from]))
        ++from;
    while (to > from && isBlank(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

} // namespace velm::formulas
