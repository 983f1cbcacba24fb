/*
 * Reads colours from CSS text into "#RRGGBB" strings, decides which imported colours to keep, and
 * shifts a colour until it stands out from its background. parseCss picks a reader by the form of
 * the text: hex digits, an rgb function or a name. The first two end in formatHex or the strict
 * hex parser, and a colour that is not opaque gives no result. parseHex is the way back from a
 * string to channels, used by the contrast and import checks.
 */
#include "document/color.h"

#include "document/hexcolor.h"
#include "document/text.h"
#include "platform/luminance.h"

#include <algorithm>
#include <cmath>

namespace velm::color {

namespace {

double contrastRatio(double a, double b)
{
    const double lighter = std::max(a, b);
    const double darker = std::min(a, b);
    return (lighter + 0.05) / (darker + 0.05);
}

double luminanceOf(const Rgb &c)
{
    return luminance(c.red, c.green, c.blue);
}

// Compares code units directly, as QChar's own digit test also accepts digits of other scripts.
bool isAsciiHexDigit(QChar ch)
{
    const char16_t c = ch.unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "50%" gives 0.5 and "0.5" gives the same. The result is not clamped, so "200%" gives 2.0, which
// hexIfOpaque takes as opaque.
std::optional<double> parseAlpha(const QString &token)
{
    if (token.endsWith(u'%')) {
        const auto value = text::parseNumber(QStringView(token).chopped(1));
        if (!value)
            return std::nullopt;
        return *value / 100.0;
    }
    return text::parseNumber(token);
}

std::optional<QString> parseRgbFunction(const QString &text)
{
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.lastIndexOf(u')');
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    QString inner = text.mid(open + 1, close - open - 1);
    // With the slash turned into a space, "255 0 0 / 50%" has its alpha as a fourth token, just as
    // the comma form does.
    inner.replace(u'/', u' ');
    QStringList tokens;
    for (const QString &piece : text::splitOn(inner, u',', -1))
        tokens += text::splitOn(piece, u' ', -1);
    if (tokens.size() != 3 && tokens.size() != 4)
        return std::nullopt;
    const auto red = parseChannel(tokens.at(0));
    const auto green = parseChannel(tokens.at(1));
    const auto blue = parseChannel(tokens.at(2));
    if (!red || !green || !blue)
        return std::nullopt;
    // Three tokens mean no alpha was given, which counts as opaque.
    double alpha = 1.0;
    if (tokens.size() == 4) {
        const auto parsed = parseAlpha(tokens.at(3));
        if (!parsed)
            return std::nullopt;
        alpha = *parsed;
    }
    return hexIfOpaque(*red, *green, *blue, alpha);
}

std::optional<QString> parseHexForm(const QString &digits)
{
    if (!std::all_of(digits.begin(), digits.end(), isAsciiHexDigit))
        return std::nullopt;
    switch (digits.size()) {
    // Each digit is doubled: "f80" is read as "ff8800".
    case 3: {
        QString doubled;
        for (const QChar ch : digits)
            doubled += QString(2, ch);
        return editor::parseHexColor(u'#' + doubled);
    }
    case 6:
        return editor::parseHexColor(u'#' + digits);
    // The last two digits are the alpha. "ff" gives 1.0 and is kept, while "fe" gives about 0.996,
    // below the limit in hexIfOpaque, and yields nothing.
    case 8: {
        const auto rgb = parseHex(u'#' + digits.left(6));
        if (!rgb)
            return std::nullopt;
        const double alpha = digits.mid(6).toInt(nullptr, 16) / 255.0;
        return hexIfOpaque(rgb->red, rgb->green, rgb->blue, alpha);
    }
    default:
        return std::nullopt;
    }
}

// A colour whose channels differ by 24 or more is kept at any luminance: 16, 32, 48 has a spread
// of 32. One closer to grey is kept only within the two bounds, which are inclusive, so very dark
// and very light greys are dropped.
std::optional<QString> keepUnlessDullGrey(const QString &color, double darkest, double lightest)
{
    const auto rgb = parseHex(color);
    if (!rgb)
        return std::nullopt;
    const int spread =
        std::max({rgb->red, rgb->green, rgb->blue}) - std::min({rgb->red, rgb->green, rgb->blue});
    const double lum = luminanceOf(*rgb);
    if (spread >= 24 || (lum >= darkest && lum <= lightest))
        return color;
    return std::nullopt;
}

} // namespace

std::optional<Rgb> parseHex(const QString &text)
{
    const auto strict = editor::parseHexColor(text);
    if (!strict)
        return std::nullopt;
    // Skips the "#" and splits the number by bytes: FF8000 gives 255, 128 and 0.
    const uint value = strict->mid(1).toUInt(nullptr, 16);
    return Rgb{int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF)};
}

// Channels outside 0 to 255 are clamped, so 300 is written as FF and -5 as 00. Small values are
// padded to two digits: 10 becomes 0A.
QString formatHex(int red, int green, int blue)
{
    const auto channel = [](int c) {
        return QStringLiteral("%1").arg(std::clamp(c, 0, 255), 2, 16, QLatin1Char('0')).toUpper();
    };
    return u'#' + channel(red) + channel(green) + channel(blue);
}

double luminance(int red, int green, int blue)
{
    return platform::relativeLuminance(red, green, blue);
}

// Returns the colour as given when either colour cannot be read, or when it already meets the
// target. If the target is out of reach, the result is the end colour, so a caller cannot assume
// the ratio was met.
QString adjustForContrast(const QString &color, double targetRatio, const QString &background)
{
    const auto start = parseHex(color);
    const auto back = parseHex(background);
    if (!start || !back)
        return color;
    const double backLuminance = luminanceOf(*back);
    // On a dark background the colour moves towards white, on a light one towards black.
    const int end = backLuminance < 0.5 ? 255 : 0;
    // Always measured from the starting channel, so rounding does not add up over the steps. With
    // c 100, end 255 and d 0.05 the result is 107.75, rounded to 108.
    const auto moved = [&](int c, double d) { return int(std::lround((end - c) * d + c)); };

    QString current = color;
    double step = 0;
    // Twenty steps of 5% reach the end colour; counting them avoids relying on the float sum.
    for (int steps = 0;; ++steps) {
        const auto rgb = parseHex(current);
        const double ratio = rgb ? contrastRatio(luminanceOf(*rgb), backLuminance) : 1.0;
        if (ratio >= targetRatio || steps >= 20)
            break;
        step += 0.05;
        current = formatHex(moved(start->red, step), moved(start->green, step), moved(start->blue, step));
    }
    return current;
}

std::optional<QString> parseCss(const QString &input)
{
    const QString text = input.trimmed().toLower();
    // A shorthand such as "1px solid red" is tried part by part and the first part that reads as a
    // colour wins. Text starting with rgb is left whole, since its arguments may hold spaces.
    if (text.contains(u' ') && !text.startsWith(u"rgb")) {
        for (const QString &part : text::splitOn(text, u' ', -1)) {
            if (auto found = parseCss(part))
                return found;
        }
        return std::nullopt;
    }
    if (text.startsWith(u'#'))
        return parseHexForm(text.mid(1));
    // The prefix covers both rgb and rgba, which share one reader.
    if (text.startsWith(u"rgb"))
        return parseRgbFunction(text);
    const auto &names = cssNamedColors();
    // The text was lowercased above, so the keys of the table must be lowercase to be found.
    const auto it = names.constFind(text);
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<int> parseChannel(const QString &text)
{
    std::optional<double> value;
    if (text.endsWith(u'%')) {
        // 255 / 100 rather than 2.55: the latter is not exact in binary and turns 50% into
        // 127.49999999999999, which would round down instead of to 128.
        if (const auto percent = text::parseNumber(QStringView(text).chopped(1)))
            value = *percent * 255.0 / 100.0;
    } else {
        value = text::parseNumber(text);
    }
    // NaN passes through clamp unchanged, and turning it into an int is undefined.
    if (!value || std::isnan(*value))
        return std::nullopt;
    // The clamp only makes the value fit an int. A channel of 300 leaves here as 300 and is cut to
    // 255 in formatHex.
    return int(std::clamp(std::round(*value), -1000000000.0, 1000000000.0));
}

std::optional<QString> hexIfOpaque(int red, int green, int blue, double alpha)
{
    // The limit lies just under 1 so that a rounding error in the alpha does not lose an opaque
    // colour.
    if (alpha >= 0.999)
        return formatHex(red, green, blue);
    return std::nullopt;
}

std::optional<QString> keepImportedTextColor(const QString &color)
{
    return keepUnlessDullGrey(color, 0.2, 0.85);
}

std::optional<QString> keepImportedHighlight(const QString &color)
{
    // The lower bound is below the one for text, so darker greys survive as highlights than as
    // text colours.
    return keepUnlessDullGrey(color, 0.12, 0.85);
}

// Built on the first call and kept until the program ends, so the reference stays valid. Values
// are written in uppercase, as formatHex writes them.
const QHash<QString, QString> &cssNamedColors()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("black"), QStringLiteral("#000000")},
        {QStringLiteral("white"), QStringLiteral("#FFFFFF")},
        {QStringLiteral("red"), QStringLiteral("#FF0000")},
        {QStringLiteral("green"), QStringLiteral("#008000")},
        {QStringLiteral("blue"), QStringLiteral("#0000FF")},
        {QStringLiteral("yellow"), QStringLiteral("#FFFF00")},
        {QStringLiteral("orange"), QStringLiteral("#FFA500")},
        {QStringLiteral("purple"), QStringLiteral("#800080")},
        {QStringLiteral("gray"), QStringLiteral("#808080")},
        {QStringLiteral("grey"), QStringLiteral("#808080")},
        {QStringLiteral("silver"), QStringLiteral("#C0C0C0")},
        {QStringLiteral("maroon"), QStringLiteral("#800000")},
        {QStringLiteral("olive"), QStringLiteral("#808000")},
        {QStringLiteral("lime"), QStringLiteral("#00FF00")},
        {QStringLiteral("cyan"), QStringLiteral("#00FFFF")},
        {QStringLiteral("fuchsia"), QStringLiteral("#FF00FF")},
        {QStringLiteral("magenta"), QStringLiteral("#FF00FF")},
        {QStringLiteral("pink"), QStringLiteral("#FFC0CB")},
        {QStringLiteral("brown"), QStringLiteral("#A52A2A")},
        {QStringLiteral("gold"), QStringLiteral("#FFD700")},
        {QStringLiteral("darkred"), QStringLiteral("#8B0000")},
        {QStringLiteral("darkgreen"), QStringLiteral("#006400")},
        {QStringLiteral("darkblue"), QStringLiteral("#00008B")},
        {QStringLiteral("lightyellow"), QStringLiteral("#FFFFE0")},
        {QStringLiteral("lightgreen"), QStringLiteral("#90EE90")},
        {QStringLiteral("lightblue"), QStringLiteral("#ADD8E6")},
        {QStringLiteral("teal"), QStringLiteral("#008080")},
        {QStringLiteral("navy"), QStringLiteral("#000080")},
        {QStringLiteral("aqua"), QStringLiteral("#00FFFF")},
    };
    return table;
}

// The lookup is case-sensitive, so callers need to pass element names in lowercase.
const QSet<QString> &inlineElementNames()
{
    static const QSet<QString> names{
        QStringLiteral("span"),   QStringLiteral("mark"), QStringLiteral("font"),   QStringLiteral("b"),
        QStringLiteral("strong"), QStringLiteral("i"),    QStringLiteral("em"),     QStringLiteral("u"),
        QStringLiteral("ins"),    QStringLiteral("s"),    QStringLiteral("strike"), QStringLiteral("del"),
        QStringLiteral("a"),      QStringLiteral("code"), QStringLiteral("kbd"),    QStringLiteral("samp"),
        QStringLiteral("tt"),     QStringLiteral("sub"),  QStringLiteral("sup"),    QStringLiteral("small"),
        QStringLiteral("big"),    QStringLiteral("abbr"), QStringLiteral("cite"),   QStringLiteral("q"),
        QStringLiteral("var"),    QStringLiteral("dfn"),  QStringLiteral("label"),
    };
    return names;
}

} // namespace velm::color
