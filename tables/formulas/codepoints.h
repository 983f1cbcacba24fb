#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <string>
#include <string_view>

// Formula text is handled as code points: positions inside formulas and the text functions count
// them, so a character outside the basic plane is one step, not two.
namespace velm::formulas {

// A valid surrogate pair becomes one code point; a lone surrogate stays as its own unit value.
std::u32string codePoints(QStringView text);
QString fromCodePoints(std::u32string_view points);

// A valid surrogate pair counts once, a lone surrogate once.
std::int64_t codePointCount(QStringView text);

// SPACE, NO-BREAK SPACE, FIGURE SPACE, THIN SPACE and NARROW NO-BREAK SPACE: the spaces people
// put between digit groups.
constexpr bool isSpaceLike(char32_t c)
{
    return c == 0x20 || c == 0xA0 || c == 0x2007 || c == 0x2009 || c == 0x202F;
}
// The space-like code points, tab, line feed and carriage return.
constexpr bool isBlank(char32_t c)
{
    return isSpaceLike(c) || c == 0x09 || c == 0x0A || c == 0x0D;
}

QString trimBlanks(const QString &text);
std::u32string_view trimBlanks(std::u32string_view text);

} // namespace velm::formulas
