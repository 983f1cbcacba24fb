/*
 * Turns formula text with relative R1C1 references into text with cell names, in one pass from
 * left to right over code points. Quoted text and runs of name characters are copied as they
 * stand; at an "R", readPart is asked for the row part and then, from where that ended, for the
 * column part. The offsets found are added to the cell's own grid position to give the target
 * cell. An absolute part or an unclosed quote gives up the whole formula, so no half-converted
 * text comes out.
 */
#include "tables/formulas/spreadsheetimport.h"

#include "document/text.h"
#include "tables/formulas/codepoints.h"
#include "tables/formulas/reference.h"

#include <string>

namespace velm::formulas {

namespace {

// The sheet a spreadsheet reference may name: 1,048,576 rows and 16,384 columns.
constexpr double sheetRows = 1048576;
constexpr double sheetColumns = 16384;

bool isNameCharacter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'$' ||
           c == U'.' || c == U'_';
}

bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

enum class PartKind { missing, relative, absolute };

// `offset` and `end` mean something only when kind is not missing. A missing part keeps end at 0,
// so the caller must check kind before reading on from it.
struct Part {
    PartKind kind = PartKind::missing;
    double offset = 0;
    size_t end = 0; // where reading goes on after the part
};

// "R" or "C" with an optional bracketed offset, or followed by digits (an absolute part).
Part readPart(const std::u32string &text, size_t at, char32_t letter)
{
    Part part;
    if (at >= text.size() || text[at] != letter)
        return part;
    size_t i = at + 1;
    if (i < text.size() && isDigit(text[i])) {
        part.kind = PartKind::absolute;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        part.end = i;
        return part;
    }
    if (i >= text.size() || text[i] != U'[') {
        part.kind = PartKind::relative;
        part.end = i;
        return part;
    }
    ++i;
    double sign = 1;
    if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) {
        sign = text[i] == U'-' ? -1 : 1;
        ++i;
    }
    const size_t digits = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    // No digits, as in "R[]", or no closing bracket leaves the part missing, and the caller then
    // copies the text as a name instead of refusing the formula.
    if (i == digits || i >= text.size() || text[i] != U']')
        return part;
    const auto number =
        velm::text::parseNumber(QStringView(fromCodePoints(std::u32string_view(text).substr(digits, i - digits))));
    if (!number)
        return part;
    // For "R[-2]C" the sign is -1 and the digits are "2", so offset becomes -2 and end stands on
    // the "C".
    part.kind = PartKind::relative;
    part.offset = sign * *number;
    part.end = i + 1;
    return part;
}

} // namespace

std::optional<QString> importSpreadsheetFormula(const QString &source, int gridRow, int gridColumn)
{
    const std::u32string text = codePoints(source);
    if (text.empty() || text.front() != U'=')
        return std::nullopt;
    std::u32string out = U"=";
    size_t i = 1;
    // Takes the whole run at once, so that letters inside a name are not tried as a reference: in
    // "ARC" the "RC" would otherwise be read as one.
    const auto copyName = [&] {
        const size_t start = i;
        while (i < text.size() && isNameCharacter(text[i]))
            ++i;
        if (i == start) // "R" after a name character is itself one, so this only guards the loop
            ++i;
        out.append(text, start, i - start);
    };
    while (i < text.size()) {
        const char32_t c = text[i];
        if (c == U'"') {
            size_t j = i + 1;
            bool closed = false;
            while (j < text.size()) {
                if (text[j] == U'"') {
                    // A doubled quote stands for a quote inside the text, so it does not end it.
                    if (j + 1 < text.size() && text[j + 1] == U'"') {
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++j;
            }
            if (!closed)
                return std::nullopt;
            out.append(text, i, j + 1 - i);
            i = j + 1;
            continue;
        }
        if (c == U'R') {
            if (i > 0 && isNameCharacter(text[i - 1])) {
                copyName();
                continue;
            }
            const Part row = readPart(text, i, U'R');
            const Part column = row.kind == PartKind::missing ? Part{} : readPart(text, row.end, U'C');
            if (row.kind == PartKind::absolute ||
                (row.kind == PartKind::relative && column.kind == PartKind::absolute))
                return std::nullopt;
            // A longer name can begin like a reference: "RCX" or "RC(" goes on after the column
            // part and is copied as a name.
            const bool followed = column.kind != PartKind::missing && column.end < text.size() &&
                                  (isNameCharacter(text[column.end]) || text[column.end] == U'(');
            if (row.kind == PartKind::missing || column.kind == PartKind::missing || followed) {
                copyName();
                continue;
            }
            // Offsets of any length are compared as numbers before any conversion to int.
            const double targetRow = double(gridRow) + row.offset;
            const double targetColumn = double(gridColumn) + column.offset;
            // At grid row 5, column 2, "R[-2]C[1]" gives row 3, column 3; at row 0, "R[-1]C" gives
            // row -1 and so "#REF!".
            if (targetRow >= 0 && targetRow < sheetRows && targetColumn >= 0 && targetColumn < sheetColumns)
                out += codePoints(cellName(std::int32_t(targetRow), std::int32_t(targetColumn)));
            else
                out += U"#REF!";
            i = column.end;
            continue;
        }
        if (isNameCharacter(c)) {
            copyName();
            continue;
        }
        out += c;
        ++i;
    }
    return fromCodePoints(out);
}

} // namespace velm::formulas
