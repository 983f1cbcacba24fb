/*
 * Splits HTML into start tags, end tags and runs of text that a caller pulls one at a time.
 * setInput turns the source into code points and rewinds; each call of next then reads on from the
 * shared position, choosing text or tag by whether a "<" stands there. The read and skip methods
 * work on that same buffer and position, and each leaves the position just past what it consumed.
 * Character references are resolved while text and attribute values are read, through lookup
 * tables built on first use. Comments, declarations and elements such as script or svg are stepped
 * over with their content and yield no token.
 */
#include "importing/html/tokenizer.h"

#include <QChar>
#include <QSet>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace velm::html {

namespace {

// The is_transparent mark, together with std::equal_to<>, lets the maps be searched with a view
// into the input, so trying a candidate name allocates no string.
struct U32Hash {
    using is_transparent = void;
    std::size_t operator()(std::u32string_view text) const noexcept
    {
        return std::hash<std::u32string_view>{}(text);
    }
};

using NameMap = std::unordered_map<std::u32string, char32_t, U32Hash, std::equal_to<>>;
using NameSet = std::unordered_set<std::u32string, U32Hash, std::equal_to<>>;

// Widens char by char, so it is right for ASCII only; the names in the tables here are all ASCII.
std::u32string fromAscii(std::string_view ascii)
{
    return std::u32string(ascii.begin(), ascii.end());
}

// Names are case-sensitive: "dagger" and "Dagger" are two entries with different characters.
struct NamedEntry {
    const char *name;
    char32_t codePoint;
};

// Names are the ones pages and notes actually use; each maps to the code point that the
// reference with a closing ";" stands for.
constexpr NamedEntry namedEntries[] = {
    {"amp", 0x0026},    {"lt", 0x003C},     {"gt", 0x003E},      {"quot", 0x0022},   {"apos", 0x0027},
    {"nbsp", 0x00A0},   {"ensp", 0x2002},   {"emsp", 0x2003},    {"thinsp", 0x2009}, {"zwnj", 0x200C},
    {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},     {"shy", 0x00AD},    {"copy", 0x00A9},
    {"reg", 0x00AE},    {"trade", 0x2122},  {"hellip", 0x2026},  {"mdash", 0x2014},  {"ndash", 0x2013},
    {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"sbquo", 0x201A},   {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"bdquo", 0x201E},  {"laquo", 0x00AB},  {"raquo", 0x00BB},   {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"bull", 0x2022},   {"middot", 0x00B7}, {"deg", 0x00B0},     {"plusmn", 0x00B1}, {"times", 0x00D7},
    {"divide", 0x00F7}, {"minus", 0x2212},  {"frac12", 0x00BD},  {"frac14", 0x00BC}, {"frac34", 0x00BE},
    {"sup1", 0x00B9},   {"sup2", 0x00B2},   {"sup3", 0x00B3},    {"micro", 0x00B5},  {"para", 0x00B6},
    {"sect", 0x00A7},   {"euro", 0x20AC},   {"pound", 0x00A3},   {"yen", 0x00A5},    {"cent", 0x00A2},
    {"curren", 0x00A4}, {"iexcl", 0x00A1},  {"iquest", 0x00BF},  {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"permil", 0x2030}, {"larr", 0x2190},   {"rarr", 0x2192},    {"uarr", 0x2191},   {"darr", 0x2193},
    {"harr", 0x2194},   {"rArr", 0x21D2},   {"lArr", 0x21D0},    {"hArr", 0x21D4},   {"le", 0x2264},
    {"ge", 0x2265},     {"ne", 0x2260},     {"asymp", 0x2248},   {"equiv", 0x2261},  {"infin", 0x221E},
    {"sum", 0x2211},    {"prod", 0x220F},   {"radic", 0x221A},   {"part", 0x2202},   {"int", 0x222B},
    {"check", 0x2713},  {"cross", 0x2717},  {"star", 0x2606},    {"hearts", 0x2665}, {"spades", 0x2660},
    {"clubs", 0x2663},  {"diams", 0x2666},  {"loz", 0x25CA},     {"prime", 0x2032},  {"Prime", 0x2033},
    {"acute", 0x00B4},  {"cedil", 0x00B8},  {"uml", 0x00A8},     {"macr", 0x00AF},   {"ordf", 0x00AA},
    {"ordm", 0x00BA},   {"not", 0x00AC},    {"brvbar", 0x00A6},  {"Agrave", 0x00C0}, {"Aacute", 0x00C1},
    {"Acirc", 0x00C2},  {"Atilde", 0x00C3}, {"Auml", 0x00C4},    {"Aring", 0x00C5},  {"AElig", 0x00C6},
    {"Ccedil", 0x00C7}, {"Egrave", 0x00C8}, {"Eacute", 0x00C9},  {"Ecirc", 0x00CA},  {"Euml", 0x00CB},
    {"Igrave", 0x00CC}, {"Iacute", 0x00CD}, {"Icirc", 0x00CE},   {"Iuml", 0x00CF},   {"ETH", 0x00D0},
    {"Ntilde", 0x00D1}, {"Ograve", 0x00D2}, {"Oacute", 0x00D3},  {"Ocirc", 0x00D4},  {"Otilde", 0x00D5},
    {"Ouml", 0x00D6},   {"Oslash", 0x00D8}, {"Ugrave", 0x00D9},  {"Uacute", 0x00DA}, {"Ucirc", 0x00DB},
    {"Uuml", 0x00DC},   {"Yacute", 0x00DD}, {"THORN", 0x00DE},   {"szlig", 0x00DF},  {"agrave", 0x00E0},
    {"aacute", 0x00E1}, {"acirc", 0x00E2},  {"atilde", 0x00E3},  {"auml", 0x00E4},   {"aring", 0x00E5},
    {"aelig", 0x00E6},  {"ccedil", 0x00E7}, {"egrave", 0x00E8},  {"eacute", 0x00E9}, {"ecirc", 0x00EA},
    {"euml", 0x00EB},   {"igrave", 0x00EC}, {"iacute", 0x00ED},  {"icirc", 0x00EE},  {"iuml", 0x00EF},
    {"eth", 0x00F0},    {"ntilde", 0x00F1}, {"ograve", 0x00F2},  {"oacute", 0x00F3}, {"ocirc", 0x00F4},
    {"otilde", 0x00F5}, {"ouml", 0x00F6},   {"oslash", 0x00F8},  {"ugrave", 0x00F9}, {"uacute", 0x00FA},
    {"ucirc", 0x00FB},  {"uuml", 0x00FC},   {"yacute", 0x00FD},  {"thorn", 0x00FE},  {"yuml", 0x00FF},
    {"OElig", 0x0152},  {"oelig", 0x0153},  {"Scaron", 0x0160},  {"scaron", 0x0161}, {"Yuml", 0x0178},
    {"fnof", 0x0192},   {"circ", 0x02C6},   {"tilde", 0x02DC},   {"Alpha", 0x0391},  {"Beta", 0x0392},
    {"Gamma", 0x0393},  {"Delta", 0x0394},  {"Omega", 0x03A9},   {"alpha", 0x03B1},  {"beta", 0x03B2},
    {"gamma", 0x03B3},  {"delta", 0x03B4},  {"epsilon", 0x03B5}, {"lambda", 0x03BB}, {"mu", 0x03BC},
    {"pi", 0x03C0},     {"sigma", 0x03C3},  {"tau", 0x03C4},     {"phi", 0x03C6},    {"omega", 0x03C9},
    {"theta", 0x03B8},
};

// Built once, on the first call, and shared by all tokenizers afterwards; callers may keep the
// reference.
const NameMap &namedCharacterTable()
{
    static const NameMap table = [] {
        NameMap map;
        for (const NamedEntry &entry : namedEntries)
            map.emplace(fromAscii(entry.name), entry.codePoint);
        return map;
    }();
    return table;
}

// The longest name in the table; longer candidates can never match.
std::size_t longestName()
{
    static const std::size_t length = [] {
        std::size_t longest = 0;
        for (const NamedEntry &entry : namedEntries)
            longest = std::max(longest, std::char_traits<char>::length(entry.name));
        return longest;
    }();
    return length;
}

// Names that old pages write without the closing ";": the Latin-1 characters.
const NameSet &legacyCharacterNames()
{
    static const NameSet names = [] {
        NameSet set;
        for (const char *name :
             {"amp",    "lt",     "gt",     "quot",   "nbsp",   "iexcl",  "cent",  "pound",  "curren", "yen",
              "brvbar", "sect",   "uml",    "copy",   "ordf",   "laquo",  "not",   "shy",    "reg",    "macr",
              "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",  "middot", "cedil",  "sup1",
              "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "times", "divide"})
            set.insert(fromAscii(name));
        // Adds the accented letters by range instead of listing them again. "times" (0xD7) and
        // "divide" (0xF7) fall in the range too, and the set ignores their second insertion.
        for (const NamedEntry &entry : namedEntries) {
            if (entry.codePoint >= 0xC0 && entry.codePoint <= 0xFF)
                set.insert(fromAscii(entry.name));
        }
        return set;
    }();
    return names;
}

// Numeric references 0x80-0x9F mean the Windows-1252 characters, as browsers read them.
const std::unordered_map<char32_t, char32_t> &numericReplacements()
{
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no entry; references to them keep their own code point.
    static const std::unordered_map<char32_t, char32_t> table = {
        {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020},
        {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030}, {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152},
        {0x8E, 0x017D}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
        {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
        {0x9C, 0x0153}, {0x9E, 0x017E}, {0x9F, 0x0178}};
    return table;
}

// Elements whose content is never note text; the importer never sees them or what they hold.
const QSet<QString> &skippedElements()
{
    static const QSet<QString> names = {
        QStringLiteral("script"),   QStringLiteral("style"),    QStringLiteral("title"),
        QStringLiteral("textarea"), QStringLiteral("xmp"),      QStringLiteral("iframe"),
        QStringLiteral("noembed"),  QStringLiteral("noframes"), QStringLiteral("noscript"),
        QStringLiteral("template"), QStringLiteral("svg"),      QStringLiteral("math"),
        QStringLiteral("object")};
    return names;
}

// Elements that may hold another element of their own name, so that skipping them has to count
// depth. They are also the ones whose "/>" is taken to mean that no content follows.
bool nests(const QString &name)
{
    return name == QLatin1String("svg") || name == QLatin1String("math");
}

// Just these five characters separate the parts of a tag. A no-break space is not among them and
// stays part of a name or an unquoted value.
bool isWhiteSpace(char32_t c)
{
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' || c == U' ';
}

bool isAsciiLetter(char32_t c)
{
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

// Leaves everything outside A-Z alone, so tag and attribute names compare the same in every
// locale.
char32_t asciiLower(char32_t c)
{
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

// What may continue a reference name. Beyond ASCII, letters, numbers and marks count too, which
// matters in attributes: a name without ";" that runs on into such a character is left as typed.
bool isNameCharacter(char32_t c)
{
    if (c < 0x80)
        return isAsciiLetter(c) || (c >= U'0' && c <= U'9');
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// Returns -1 for anything that is no digit in the base, which is how the caller finds the end of
// the number. The base is 10 or 16.
int digitValue(char32_t c, int base)
{
    if (c >= U'0' && c <= U'9')
        return int(c - U'0');
    if (base == 16) {
        if (c >= U'a' && c <= U'f')
            return int(c - U'a') + 10;
        if (c >= U'A' && c <= U'F')
            return int(c - U'A') + 10;
    }
    return -1;
}

// Appends code points as UTF-16, lower-casing ASCII letters when asked. Not QString::fromUcs4:
// it takes a leading U+FEFF for a byte-order mark and drops it.
void appendUtf16(QString &out, std::u32string_view text, bool lowerAscii = false)
{
    // Counts the UTF-16 units first, two for each code point from 0x10000 up, so that the string
    // is resized once and then filled exactly.
    qsizetype units = qsizetype(text.size());
    for (const char32_t c : text)
        units += c >= 0x10000 ? 1 : 0;
    const qsizetype start = out.size();
    out.resize(start + units);
    // Taken after the resize, since that may move the string's buffer.
    char16_t *write = reinterpret_cast<char16_t *>(out.data()) + start;
    for (const char32_t c : text) {
        if (c < 0x10000) {
            *write++ = char16_t(lowerAscii ? asciiLower(c) : c);
        } else {
            *write++ = QChar::highSurrogate(c);
            *write++ = QChar::lowSurrogate(c);
        }
    }
}

void appendCodePoint(QString &out, char32_t c)
{
    appendUtf16(out, std::u32string_view(&c, 1));
}

QString toQString(std::u32string_view text, bool lowerAscii = false)
{
    QString out;
    appendUtf16(out, text, lowerAscii);
    return out;
}

Token textToken(QString data)
{
    Token token;
    token.kind = Token::Kind::text;
    token.data = std::move(data);
    return token;
}

// Attributes past this count are still read, so the position moves on properly, but they are not
// stored.
constexpr int maxAttributes = 64;
// Bounds the scan after each "&", so a long run of letters is not walked to its end for every
// reference.
constexpr std::size_t maxReferenceName = 32;

} // namespace

void Tokenizer::setInput(const QString &html)
{
    // Reuses the buffer of an earlier input; surrogate pairs are joined, lone halves become U+FFFD.
    input.clear();
    // There are never more code points than UTF-16 units, so this is enough room for the whole
    // input.
    input.reserve(std::size_t(html.size()));
    const char16_t *units = reinterpret_cast<const char16_t *>(html.constData());
    const qsizetype size = html.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        if (!QChar::isSurrogate(unit)) {
            input.push_back(unit);
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            input.push_back(QChar::surrogateToUcs4(unit, units[i + 1]));
            // The low half was consumed with the high one; without this step it would be met again
            // as a lone half.
            ++i;
        } else {
            input.push_back(U'\uFFFD');
        }
    }
    position = 0;
}

// Returns nothing only at the end of the input. readTag also returns nothing for what it skips,
// such as a comment, and the loop then goes on to the next piece. Adjacent text can come as
// several tokens: "a < b" gives "a ", "<" and " b".
std::optional<Token> Tokenizer::next()
{
    while (!atEnd()) {
        if (input[position] != U'<')
            return textToken(readText());
        if (std::optional<Token> token = readTag())
            return token;
    }
    return std::nullopt;
}

// Reads up to the next "<" in the source. A "<" that comes out of a reference does not end the
// text: "&lt;b&gt;" becomes the data "<b>" and is not looked at again as a tag.
QString Tokenizer::readText()
{
    QString out;
    while (!atEnd()) {
        std::size_t end = position;
        while (end < input.size() && input[end] != U'<' && input[end] != U'&')
            ++end;
        appendUtf16(out, std::u32string_view(input).substr(position, end - position));
        position = end;
        if (atEnd() || input[position] == U'<')
            break;
        readCharacterReference(false, out);
    }
    return out;
}

// Expects the position on a "<" and always moves past it, which keeps next from looping in place.
// An empty result means something was consumed that gives no token.
std::optional<Token> Tokenizer::readTag()
{
    ++position; // the "<"
    if (atEnd())
        return textToken(QStringLiteral("<"));
    const char32_t c = input[position];
    if (c == U'!') {
        skipMarkupDeclaration();
        return std::nullopt;
    }
    // An end tag needs a letter right after "</". Anything else is dropped up to and including the
    // next ">": "</3>" leaves nothing behind, and so does "</>".
    if (c == U'/') {
        ++position;
        if (!atEnd() && isAsciiLetter(input[position])) {
            Token token;
            token.kind = Token::Kind::endTag;
            token.name = readTagName();
            // Attributes on an end tag are ignored, and the first ">" closes it, even one inside
            // quotes.
            skipPast(U'>');
            return token;
        }
        if (!atEnd() && input[position] == U'>') {
            ++position;
            return std::nullopt;
        }
        skipPast(U'>');
        return std::nullopt;
    }
    if (c == U'?') {
        skipPast(U'>');
        return std::nullopt;
    }
    // No tag after all: only the "<" is consumed, and the character after it is read as text by
    // the next call.
    if (!isAsciiLetter(c))
        return textToken(QStringLiteral("<"));

    Token token;
    token.kind = Token::Kind::startTag;
    token.name = readTagName();
    for (;;) {
        // A tag that the input cuts off ends here with the attributes read so far, and is still
        // handed out.
        skipWhiteSpace();
        if (atEnd())
            break;
        const char32_t here = input[position];
        if (here == U'>') {
            ++position;
            break;
        }
        if (here == U'/') {
            if (position + 1 < input.size() && input[position + 1] == U'>') {
                position += 2;
                token.selfClosing = true;
                break;
            }
            // A "/" that is not followed by ">" merely separates attributes: "<a/b>" has the
            // attribute "b".
            ++position;
            continue;
        }
        auto [name, value] = readAttribute();
        // The first of several attributes with the same name wins. readAttribute has already moved
        // the position, so skipping the insertion loses nothing else.
        if (name.isEmpty() || token.attributes.contains(name) || token.attributes.size() >= maxAttributes)
            continue;
        token.attributes.insert(name, value);
    }
    // Checked only once the whole start tag is read, so that a ">" in a quoted attribute is not
    // mistaken for the start of the content.
    if (skippedElements().contains(token.name)) {
        // Only a self-closed svg or math has no content to skip. "<script/>" still opens a script,
        // so the text after it is skipped up to the end tag.
        if (!(token.selfClosing && nests(token.name)))
            skipElementContent(token.name);
        return std::nullopt;
    }
    return token;
}

QString Tokenizer::readTagName()
{
    const std::size_t start = position;
    while (!atEnd()) {
        const char32_t c = input[position];
        if (c == U'>' || c == U'/' || isWhiteSpace(c))
            break;
        ++position;
    }
    return toQString(std::u32string_view(input).substr(start, position - start), true);
}

// Expects the position on the first character of a name, past white space. Returns the lower-cased
// name and the value with its references resolved; an attribute without "=" has a null value.
std::pair<QString, QString> Tokenizer::readAttribute()
{
    const std::size_t start = position;
    // A leading "=" counts as part of the name: "<a =x>" has an attribute named "=x" with no
    // value.
    if (input[position] == U'=')
        ++position;
    while (!atEnd()) {
        const char32_t c = input[position];
        if (isWhiteSpace(c) || c == U'/' || c == U'=' || c == U'>')
            break;
        ++position;
    }
    const QString name = toQString(std::u32string_view(input).substr(start, position - start), true);
    skipWhiteSpace();
    if (atEnd() || input[position] != U'=')
        return {name, QString()};
    ++position;
    skipWhiteSpace();
    if (atEnd())
        return {name, QString()};

    QString value;
    const char32_t first = input[position];
    // Only the same quote character closes the value, so ">", white space and the other quote are
    // kept in it. If the closing quote is missing, the value takes the rest of the input.
    if (first == U'"' || first == U'\'') {
        ++position;
        while (!atEnd()) {
            std::size_t end = position;
            while (end < input.size() && input[end] != first && input[end] != U'&')
                ++end;
            appendUtf16(value, std::u32string_view(input).substr(position, end - position));
            position = end;
            if (atEnd())
                break;
            if (input[position] == first) {
                ++position;
                break;
            }
            readCharacterReference(true, value);
        }
    } else {
        while (!atEnd()) {
            const char32_t c = input[position];
            // A "/" does not end an unquoted value: "<a href=x/>" gives "x/", and the tag does not
            // count as self-closing.
            if (c == U'>' || isWhiteSpace(c))
                break;
            if (c == U'&') {
                readCharacterReference(true, value);
                continue;
            }
            appendUtf16(value, std::u32string_view(&input[position], 1));
            ++position;
        }
    }
    return {name, value};
}

// Expects the position on "&" and appends either the character meant or a plain "&". In the second
// case the position is left just after the "&", so the caller reads the rest as ordinary
// characters.
void Tokenizer::readCharacterReference(bool inAttribute, QString &out)
{
    ++position; // the "&"
    if (atEnd()) {
        out.append(QLatin1Char('&'));
        return;
    }
    if (input[position] == U'#') {
        const std::size_t afterAmpersand = position;
        ++position;
        int base = 10;
        if (!atEnd() && (input[position] == U'x' || input[position] == U'X')) {
            base = 16;
            ++position;
        }
        std::uint32_t value = 0;
        bool anyDigit = false;
        while (!atEnd()) {
            const int digit = digitValue(input[position], base);
            if (digit < 0)
                break;
            anyDigit = true;
            // Stops adding once the value is past the last code point, so it cannot overflow 32
            // bits however many digits follow. The digits are still consumed, and the value stays
            // too large and ends as U+FFFD.
            if (value <= 0x10FFFF)
                value = value * std::uint32_t(base) + std::uint32_t(digit);
            ++position;
        }
        if (!anyDigit) {
            // Back to the "#": for "&#x;" the "&" is appended here and "#x;" is then read as text.
            position = afterAmpersand;
            out.append(QLatin1Char('&'));
            return;
        }
        if (!atEnd() && input[position] == U';')
            ++position;
        // Zero, surrogate halves and values past 0x10FFFF are no characters that text may hold.
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            out.append(QChar(QChar::ReplacementCharacter));
            return;
        }
        const auto &replacements = numericReplacements();
        // For example "&#150;" is 0x96, which the table turns into the en dash 0x2013; "&#x41;"
        // has no entry and stays "A".
        const auto replaced = replacements.find(char32_t(value));
        appendCodePoint(out, replaced != replacements.end() ? replaced->second : char32_t(value));
        return;
    }

    std::size_t run = 0;
    while (run < maxReferenceName && position + run < input.size() && isNameCharacter(input[position + run]))
        ++run;
    const NameMap &table = namedCharacterTable();
    const NameSet &legacy = legacyCharacterNames();
    // Tries the longest candidate first. For "&notes;" in text, "notes" and "note" are not in the
    // table; "not" is, and although no ";" follows, it is a legacy name, so the result is the not
    // sign followed by "es;".
    for (std::size_t length = std::min(run, longestName()); length > 0; --length) {
        const std::u32string_view candidate(input.data() + position, length);
        const auto found = table.find(candidate);
        if (found == table.end())
            continue;
        const std::size_t after = position + length;
        if (after < input.size() && input[after] == U';') {
            appendCodePoint(out, found->second);
            position = after + 1;
            return;
        }
        // Names outside the legacy set need their ";": "&hellip" without one stays as typed.
        if (!legacy.contains(candidate))
            continue;
        if (inAttribute && after < input.size() && (input[after] == U'=' || isNameCharacter(input[after]))) {
            // "?a=1&para=2" in a link is a query, not a pilcrow.
            out.append(QLatin1Char('&'));
            return;
        }
        appendCodePoint(out, found->second);
        position = after;
        return;
    }
    out.append(QLatin1Char('&'));
}

// Expects the position on the "!". Anything that does not open with "!--", such as a doctype, ends
// at the first ">".
void Tokenizer::skipMarkupDeclaration()
{
    static constexpr std::u32string_view commentOpen = U"!--";
    if (input.compare(position, commentOpen.size(), commentOpen) == 0) {
        position += commentOpen.size();
        // "<!-->" and, below, "<!--->" are complete, empty comments. Without these two checks the
        // search would run on to a later "-->" and swallow the text between.
        if (!atEnd() && input[position] == U'>') {
            ++position;
            return;
        }
        if (input.compare(position, 2, U"->") == 0) {
            position += 2;
            return;
        }
        // The comment ends at the first "-->" or "--!>"; every "-" is looked at once.
        for (std::size_t dash = input.find(U'-', position); dash != std::u32string::npos;
             dash = input.find(U'-', dash + 1)) {
            if (input.compare(dash, 3, U"-->") == 0) {
                position = dash + 3;
                return;
            }
            if (input.compare(dash, 4, U"--!>") == 0) {
                position = dash + 4;
                return;
            }
        }
        // A comment that is never closed takes the rest of the input.
        position = input.size();
        return;
    }
    skipPast(U'>');
}

// Moves just past the next such code point, or to the end of the input when there is none.
void Tokenizer::skipPast(char32_t codePoint)
{
    const std::size_t found = input.find(codePoint, position);
    position = found == std::u32string::npos ? input.size() : found + 1;
}

// Whether the tag start in pattern, for example "</script", stands at the position. The pattern
// must be lower case already, as only the input is lowered.
bool Tokenizer::matchesTagAt(std::u32string_view pattern) const
{
    if (input.size() - position < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (asciiLower(input[position + i]) != pattern[i])
            return false;
    }
    // The name has to end here, so "</scripts>" does not close a script. The end of the input
    // counts as an end of the name.
    const std::size_t after = position + pattern.size();
    if (after == input.size())
        return true;
    const char32_t c = input[after];
    return c == U'>' || c == U'/' || isWhiteSpace(c);
}

// Expects the position just after the start tag and leaves it after the matching end tag, or at
// the end of the input if there is none. Apart from svg and math, the first matching end tag ends
// the element, whatever tags stand before it.
void Tokenizer::skipElementContent(const QString &name)
{
    const std::u32string lowerName = name.toStdU32String();
    const std::u32string endPattern = U"</" + lowerName;
    const std::u32string openPattern = U"<" + lowerName;
    const bool nesting = nests(name);
    int depth = 1;
    while (!atEnd()) {
        const std::size_t open = input.find(U'<', position);
        if (open == std::u32string::npos) {
            position = input.size();
            return;
        }
        position = open;
        if (matchesTagAt(endPattern)) {
            position += endPattern.size();
            skipPast(U'>');
            // "<svg><svg></svg></svg>": the first tag is already read and counts as depth 1, the
            // inner one makes it 2, and the two end tags bring it to 1 and then 0.
            if (!nesting || --depth == 0)
                return;
            continue;
        }
        if (nesting && matchesTagAt(openPattern)) {
            position += openPattern.size();
            const std::size_t close = input.find(U'>', position);
            if (close == std::u32string::npos) {
                position = input.size();
                return;
            }
            // A self-closed inner element has no end tag, so counting it would make the skip run
            // past the real end.
            const bool selfClosed = close > 0 && input[close - 1] == U'/';
            position = close + 1;
            if (!selfClosed)
                ++depth;
            continue;
        }
        // A "<" of no interest; stepping over it lets the next search find a later one.
        ++position;
    }
}

void Tokenizer::skipWhiteSpace()
{
    while (!atEnd() && isWhiteSpace(input[position]))
        ++position;
}

// Looks up a bare name, without "&" and ";". The match is exact and case-sensitive, and the legacy
// rules for a missing ";" play no part.
std::optional<QString> namedCharacter(const QString &name)
{
    const NameMap &table = namedCharacterTable();
    const auto found = table.find(name.toStdU32String());
    if (found == table.end())
        return std::nullopt;
    return toQString(std::u32string_view(&found->second, 1));
}

} // namespace velm::html
