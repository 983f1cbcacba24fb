/*
 * Trims, splits, cleans and parses UTF-16 text for other code. The functions keep no state between
 * calls; most return new text, while graphemeViews() returns views into the caller's text. Work on
 * visible characters goes through Qt's boundary finder, except for pure ASCII, which has a short
 * path. Functions that cut or filter by unit check for surrogate pairs themselves, and the number
 * parsers return nothing unless the whole text is valid.
 */
#include "document/text.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velm::text {

namespace {

bool isTrimSpace(char16_t c, bool lineBreaksToo)
{
    switch (c) {
    case 0x0009:
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return lineBreaksToo;
    default:
        // This range runs from U+2000 to U+200B and so includes ZERO WIDTH SPACE, which Unicode
        // does not class as a space.
        return c >= 0x2000 && c <= 0x200B;
    }
}

} // namespace

QString trimSpaces(const QString &text, bool lineBreaksToo)
{
    // Every character trimmed here lies in the BMP outside the surrogate range, so walking
    // units never stops inside a surrogate pair.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text.at(begin).unicode(), lineBreaksToo))
        ++begin;
    // The test against begin stops the second loop when the text is all spaces; both ends then
    // meet and the result is empty.
    while (end > begin && isTrimSpace(text.at(end - 1).unicode(), lineBreaksToo))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

qint64 graphemeCount(const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    // The finder starts at position 0, so the first call already reports the end of the first
    // cluster and the number of calls before -1 is the number of clusters.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString cleanImportedText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool afterCr = false;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // The flag covers just the unit directly after a CR. For CR LF LF, the CR writes a line
        // feed, the first LF is skipped and the second is written, which keeps the blank line.
        const bool wasCr = afterCr;
        afterCr = false;
        if (c == 0x000D) {
            out.append(QChar(0x000A));
            afterCr = true;
        } else if (c == 0x000A) {
            if (!wasCr)
                out.append(QChar(0x000A));
        } else if (c == 0x0009 || (c >= 0x0020 && c <= 0x007E) || c == 0x2028) {
            out.append(ch);
        } else if (c == 0x0085) {
            out.append(QChar(0x2028));
        } else if (c == 0x2029) {
            // This test relies on its place in the chain: tab, line breaks, printable ASCII and
            // U+0085 are already handled, so below U+00A0 only the other control characters are
            // left to drop.
            out.append(QChar(0x000A));
        } else if (c == 0xFEFF || c == 0xFFFC || c < 0x00A0) {
            // dropped
        } else {
            out.append(ch);
        }
    }
    return out;
}

QStringList graphemes(const QString &text)
{
    QStringList parts;
    const QList<QStringView> views = graphemeViews(text);
    parts.reserve(views.size());
    for (const QStringView view : views)
        parts.append(view.toString());
    return parts;
}

QList<QStringView> graphemeViews(QStringView text)
{
    QList<QStringView> parts;
    graphemeViews(text, parts);
    return parts;
}

void graphemeViews(QStringView text, QList<QStringView> &parts)
{
    parts.clear();
    if (text.isEmpty())
        return;
    // ASCII breaks between any two characters but a carriage return and the line feed after
    // it; such text, most of what is read, needs no boundary finder.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        // One part per unit is the upper bound, so the list is sized once and filled through a
        // plain pointer, then shrunk to what was written. For "a", CR, LF, "b" it starts with 4
        // entries and ends with 3.
        parts.resize(text.size());
        QStringView *out = parts.data();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool crlf = text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n';
            *out++ = text.mid(i, crlf ? 2 : 1);
            // Steps over the line feed already taken into the part; without it the LF would appear
            // again as a part of its own.
            i += crlf ? 1 : 0;
        }
        parts.resize(out - parts.data());
        return;
    }
    parts.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype previous = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        parts.append(text.mid(previous, next - previous));
        previous = next;
    }
}

QString truncateGraphemes(const QString &text, qint64 count)
{
    // A cluster has at least one unit, so a text of n units cannot hold more than n clusters and
    // needs no search.
    if (count >= text.size())
        return text;
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 seen = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (++seen == count)
            return text.left(next);
    }
    return text;
}

char32_t firstCodePoint(QStringView text)
{
    if (text.isEmpty())
        return 0;
    const QChar first = text.at(0);
    if (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(1));
    // A surrogate without its partner comes back as its own value, and a text that starts with
    // U+0000 gives the same 0 as an empty one.
    return first.unicode();
}

bool isBlankChar(char32_t codePoint)
{
    return codePoint == 0x0009 || codePoint == 0x200B || QChar::category(codePoint) == QChar::Separator_Space;
}

bool hasLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A complete pair is skipped as a whole, so the next test sees only a high half with no
        // low half after it, or a low half with no high half before it.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

QString replaceLoneSurrogates(const QString &text)
{
    if (!hasLoneSurrogate(text))
        return text;
    // The copy shares its characters until the first write. Each replacement is one unit for one
    // unit, so the index and the size stay valid during the loop.
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QString trimBlank(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() < 0xD800 && isBlankChar(text.at(begin).unicode()))
        ++begin;
    while (end > begin && text.at(end - 1).unicode() < 0xD800 && isBlankChar(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin).toString();
}

QString trimBlank(const QString &text)
{
    const bool blankAtAnEnd =
        !text.isEmpty() && ((text.front().unicode() < 0xD800 && isBlankChar(text.front().unicode())) ||
                            (text.back().unicode() < 0xD800 && isBlankChar(text.back().unicode())));
    // The explicit QStringView selects the other overload; passing text itself would call this
    // function again without end.
    return blankAtAnEnd ? trimBlank(QStringView(text)) : text;
}

namespace {

// Copies complete pairs without asking keep, drops lone surrogates, and lets keep decide on
// everything else. A filter passed in therefore never sees half a character.
template <typename Keep> QString keptUnits(QStringView text, Keep keep)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c).append(text.at(++i));
        } else if (!c.isSurrogate() && keep(c)) {
            out.append(c);
        }
    }
    return out;
}

} // namespace

QString withoutLoneSurrogates(QStringView text)
{
    return keptUnits(text, [](QChar) { return true; });
}

QString withoutControls(QStringView text)
{
    // Tabs and line breaks are below U+0020 and go too, with nothing put in their place: "a", tab,
    // "b" becomes "ab".
    return keptUnits(text, [](QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7F; });
}

QString leftWhole(QStringView text, qsizetype units)
{
    if (units <= 0)
        return QString();
    if (text.size() <= units)
        return text.toString();
    // A high half in the last kept place means the cut falls inside a pair. With "a" followed by a
    // two-unit character and units 2, the cut moves back to 1 and leaves "a".
    if (text.at(units - 1).isHighSurrogate())
        --units;
    return text.left(units).toString();
}

QString leadingDigits(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t cp = text.at(i).unicode();
        qsizetype width = 1;
        // Numbers exist beyond the BMP as well, so a pair is tested as one code point and passed
        // in one step of two units.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        if (!QChar::isNumber(cp))
            break;
        i += width;
    }
    return text.left(i).toString();
}

QStringList splitOn(QStringView text, QChar separator, qint64 limit)
{
    QStringList parts;
    if (text.isEmpty())
        return parts;
    if (limit == 0) {
        parts.append(text.toString());
        return parts;
    }
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != separator)
            continue;
        // Neighbouring separators enclose an empty stretch, which is skipped and not counted. With
        // limit 2, ",a,,b,c" gives "a" and "b", then the rest "c".
        if (i > start) {
            parts.append(text.mid(start, i - start).toString());
            if (limit > 0 && parts.size() >= limit) {
                // A separator at the very end leaves no rest, so no empty part is added.
                if (i + 1 < text.size())
                    parts.append(text.mid(i + 1).toString());
                return parts;
            }
        }
        start = i + 1;
    }
    if (start < text.size())
        parts.append(text.mid(start).toString());
    return parts;
}

std::optional<qint64> parseInt64(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text.at(0) == u'+' || text.at(0) == u'-')) {
        negative = text.at(0) == u'-';
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulated as a negative number so that the lowest value is reachable without overflow.
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // The first test keeps value * 10 from overflowing, so the second can be computed. After
        // 922337203685477580 a final digit 8 still fits, while 9 is refused.
        if (value < lowest / 10 || value * 10 < lowest + digit)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The lowest value has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::optional<double> parseNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    std::string ascii;
    ascii.reserve(size_t(text.size()));
    for (const QChar ch : text) {
        if (ch.unicode() >= 128)
            return std::nullopt;
        ascii.push_back(char(ch.unicode()));
    }
    size_t pos = 0;
    bool negative = false;
    // std::from_chars() accepts no leading plus, so the sign is taken off here. A second sign is
    // refused below, because from_chars() would read the minus in "+-5".
    if (ascii[0] == '+' || ascii[0] == '-') {
        negative = ascii[0] == '-';
        pos = 1;
    }
    if (pos >= ascii.size() || ascii[pos] == '+' || ascii[pos] == '-')
        return std::nullopt;

    std::chars_format format = std::chars_format::general;
    // from_chars() expects hexadecimal digits without the "0x". A bare "0x" is too short for this
    // branch; it is then read as decimal, stops at the x and is refused.
    if (ascii.size() - pos >= 3 && ascii[pos] == '0' && (ascii[pos + 1] == 'x' || ascii[pos + 1] == 'X')) {
        pos += 2;
        if (ascii[pos] == '+' || ascii[pos] == '-')
            return std::nullopt;
        format = std::chars_format::hex;
    }
    const char *first = ascii.data() + pos;
    const char *last = ascii.data() + ascii.size();
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value, format);
    // Text left over, as in "12px", makes the whole input invalid. A value out of range is still
    // well formed and is settled below.
    if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // A hexadecimal mantissa may hold the digit 'e', so only its binary exponent marker
        // counts there; otherwise an underflowing hex number would read as infinity.
        const char *markers = format == std::chars_format::hex ? "pP" : "eEpP";
        const size_t at = std::string_view(first, size_t(last - first)).find_first_of(markers);
        const bool negativeExponent =
            at != std::string_view::npos && first + at + 1 < last && first[at + 1] == '-';
        // from_chars() leaves value unchanged when out of range, so the sign of the exponent
        // decides: "1e999" gives infinity and "1e-999" gives 0.
        value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return negative ? -value : value;
}

} // namespace velm::text
