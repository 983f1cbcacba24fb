#pragma once

namespace velm::text {

// The code point of a well-formed UTF-8 sequence of two to four bytes at p (p[0] >= 0x80), and its
// length; 0 for an ill-formed one: overlong, a surrogate, beyond U+10FFFF, or cut short by end.
constexpr int utf8Sequence(const unsigned char *p, const unsigned char *end, char32_t &point)
{
    const unsigned char lead = p[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char c = p[i];
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF))
            return 0;
        point = (point << 6) | (c & 0x3F);
    }
    return length;
}

} // namespace velm::text
