/*
 * Turns A1 text into zero-based row and column numbers and back. Parsing takes the whole text or
 * nothing and works on 1-based numbers until the limits have been checked; printing adds the one
 * back and puts the dollar marks in their places.
 */
#include "tables/formulas/reference.h"

namespace velm::formulas {

namespace {

// Three letters reach ZZZ, which is 18278 and past XFD, so the length of the run alone does not
// keep a column within columnLimit.
constexpr size_t maxLetters = 3;
constexpr size_t maxDigits = 7;

// The 1-based column number of a run of letters; the run is at most three letters long, so the
// sum stays far inside the int range.
std::int32_t lettersValue(std::u32string_view letters)
{
    std::int32_t n = 0;
    for (const char32_t c : letters) {
        const char32_t upper = c >= U'a' ? c - (U'a' - U'A') : c;
        // Each letter counts 1 to 26, with no zero digit: AB gives 1 * 26 + 2 = 28.
        n = n * 26 + std::int32_t(upper - U'A') + 1;
    }
    return n;
}

size_t letterRun(std::u32string_view text, size_t from)
{
    size_t i = from;
    while (i < text.size() && isAsciiLetter(text[i]))
        ++i;
    return i - from;
}

} // namespace

QString CellRef::text() const
{
    QString out;
    if (columnAbsolute)
        out += u'$';
    out += columnName(column);
    if (rowAbsolute)
        out += u'$';
    out += QString::number(qint64(row) + 1);
    return out;
}

QString ColumnRef::text() const
{
    return absolute ? u'$' + columnName(column) : columnName(column);
}

QString columnName(std::int32_t column)
{
    QString out;
    if (column < 0)
        return out;
    std::int64_t n = std::int64_t(column) + 1;
    while (n > 0) {
        // Taking one off before each division makes up for the missing zero: column 27 starts with
        // n = 28, giving B, then n = 1, giving A, so AB.
        out.prepend(QChar(char16_t(u'A' + (n - 1) % 26)));
        n = (n - 1) / 26;
    }
    return out;
}

QString cellName(std::int32_t row, std::int32_t column)
{
    return columnName(column) + QString::number(qint64(row) + 1);
}

std::optional<CellRef> parseCellRef(std::u32string_view text)
{
    CellRef ref;
    size_t i = 0;
    if (i < text.size() && text[i] == U'$') {
        ref.columnAbsolute = true;
        ++i;
    }
    const size_t letters = letterRun(text, i);
    if (letters == 0 || letters > maxLetters)
        return std::nullopt;
    const std::int32_t column = lettersValue(text.substr(i, letters));
    i += letters;
    if (i < text.size() && text[i] == U'$') {
        ref.rowAbsolute = true;
        ++i;
    }
    const size_t digitsFrom = i;
    std::int32_t row = 0;
    while (i < text.size() && isAsciiDigit(text[i])) {
        // An eighth digit ends the parse before the sum can overflow; leading zeros count as
        // digits too.
        if (i - digitsFrom == maxDigits)
            return std::nullopt;
        row = row * 10 + std::int32_t(text[i] - U'0');
        ++i;
    }
    if (i == digitsFrom || i != text.size())
        return std::nullopt;
    if (column > columnLimit || row < 1 || row > rowLimit)
        return std::nullopt;
    ref.row = row - 1;
    ref.column = column - 1;
    return ref;
}

ColumnRef parseColumnRef(std::u32string_view text)
{
    const bool absolute = !text.empty() && text.front() == U'$';
    const size_t from = absolute ? 1 : 0;
    const size_t letters = letterRun(text, from);
    if (letters == 0 || letters > maxLetters || from + letters != text.size())
        return ColumnRef{};
    const std::int32_t column = lettersValue(text.substr(from));
    // Past XFD the column is -1 as well, but the mark is kept.
    if (column > columnLimit)
        return ColumnRef{-1, absolute};
    return ColumnRef{column - 1, absolute};
}

} // namespace velm::formulas
