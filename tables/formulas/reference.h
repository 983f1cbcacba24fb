#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

// A1 references of table formulas. Rows and columns count from 0 inside the engine; users see
// rows from 1 and columns as letters.
namespace velm::formulas {

constexpr std::int32_t columnLimit = 16384; // A to XFD
constexpr std::int32_t rowLimit = 1048576;

struct CellRef {
    std::int32_t row = 0;
    std::int32_t column = 0;
    bool rowAbsolute = false;    // "$" before the row number
    bool columnAbsolute = false; // "$" before the letters

    // Keeps the "$" markers, so a rewritten reference reads as it was typed.
    QString text() const;
    bool operator==(const CellRef &) const = default;
};

struct ColumnRef {
    std::int32_t column = -1; // -1: the text is not a column name
    bool absolute = false;

    QString text() const;
    bool operator==(const ColumnRef &) const = default;
};

// Bijective base 26: A..Z, AA..ZZ, AAA..; empty for a negative index.
QString columnName(std::int32_t column);
// Letters and row number without markers: row 0, column 0 is A1.
QString cellName(std::int32_t row, std::int32_t column);

// An optional "$", one to three letters, an optional "$", one to seven digits; within the limits.
std::optional<CellRef> parseCellRef(std::u32string_view text);
// An optional "$" and one to three letters up to XFD.
ColumnRef parseColumnRef(std::u32string_view text);

constexpr bool isAsciiLetter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
constexpr bool isAsciiDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}
// The characters that continue a name or reference in formula text.
constexpr bool isNameChar(char32_t c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == U'$' || c == U'.' || c == U'_';
}

} // namespace velm::formulas
