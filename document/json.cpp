/*
 * Turns JSON value trees into compact or indented text with one fixed key order, and turns text
 * back into values under a nesting limit. The writers append to a buffer the caller passes and
 * recurse through arrays and objects; an object's members pass through sortedMembers and
 * compareKeys before they are written, so the output does not depend on the order Qt hands them
 * over. Parsing first scans the brackets for depth and then leaves the grammar to Qt. The
 * remaining functions compare two values and read a value strictly as a number or as empty.
 * Nothing here keeps mutable state between calls.
 */
#include "document/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace velm::json {

namespace {

// Whole numbers below this magnitude are written as integers; above it a double no longer
// holds every integer, so the general form shows what is really stored.
constexpr double kIntegerLimit = 9e15;

// ---------------------------------------------------------------------------------------------
// Key order

inline bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}
// Rank of each character a simple key may hold ("_" 0, "-" 1, "." 2, digits 10 to 19, letters
// 100 plus the lower-case code); -1 for every other ASCII character.
constexpr std::array<qint16, 128> makeSimpleRanks()
{
    // Zero is a valid rank ("_" has it), so the zero-filled table must first be set to -1 or
    // unlisted characters would pass as simple.
    std::array<qint16, 128> ranks{};
    for (int c = 0; c < 128; ++c)
        ranks[c] = -1;
    ranks['_'] = 0;
    ranks['-'] = 1;
    ranks['.'] = 2;
    for (int c = '0'; c <= '9'; ++c)
        ranks[c] = qint16(10 + (c - '0'));
    for (int c = 'a'; c <= 'z'; ++c) {
        // Both cases get the same rank: "a" and "A" are each 197. Case therefore never decides the
        // first comparison; compareKeys settles it later as a tie-break.
        ranks[c] = qint16(100 + c);
        ranks[c - 32] = qint16(100 + c);
    }
    return ranks;
}
constexpr std::array<qint16, 128> kSimpleRanks = makeSimpleRanks();

// Decides whether a key may take the allocation-free comparison. An empty key counts as simple.
inline bool isSimpleKey(QStringView key)
{
    for (const QChar q : key) {
        const char16_t c = q.unicode();
        // The range test must come first, since the table has only 128 entries.
        if (c >= 128 || kSimpleRanks[c] < 0)
            return false;
    }
    return true;
}

// Requires c below 128, which isSimpleKey has established for both keys before simpleCompare runs.
inline int simpleRank(char16_t c)
{
    return kSimpleRanks[c];
}

// Reduces a length difference to -1, 0 or 1, so that a large qsizetype is not cut down to int.
inline int sign(qsizetype v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Natural comparison of two keys made only of ASCII letters, digits, "-", "." and "_";
// works in place, without allocation.
int simpleCompare(QStringView a, QStringView b)
{
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < na && j < nb) {
        // Where both keys stand at a digit, the whole runs are compared as numbers. Nothing is
        // converted, so a run of any length works without overflow.
        if (isAsciiDigit(pa[i]) && isAsciiDigit(pb[j])) {
            qsizetype ea = i;
            while (ea < na && isAsciiDigit(pa[ea]))
                ++ea;
            qsizetype eb = j;
            while (eb < nb && isAsciiDigit(pb[eb]))
                ++eb;
            // Leading zeros are skipped but the last digit is kept, so "000" still compares as
            // "0". "a007" and "a7" come out equal here and are told apart by compareKeys.
            while (i < ea - 1 && pa[i] == u'0')
                ++i;
            while (j < eb - 1 && pb[j] == u'0')
                ++j;
            // With the zeros gone, the longer run is the larger number: in "page2" and "page10"
            // the lengths are 1 and 2, so "page2" comes first. Only runs of equal length need the
            // digit-by-digit loop.
            if (ea - i != eb - j)
                return ea - i < eb - j ? -1 : 1;
            for (; i < ea; ++i, ++j) {
                if (pa[i] != pb[j])
                    return pa[i] < pb[j] ? -1 : 1;
            }
            continue;
        }
        // At most one side is a digit here. The ranks put punctuation before digits and digits
        // before letters.
        const int ra = simpleRank(pa[i]);
        const int rb = simpleRank(pb[j]);
        if (ra != rb)
            return ra < rb ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one key is used up, so what remains of the other decides: a key that is a prefix of
    // another sorts first, as "ab" before "abc".
    return sign((na - i) - (nb - j));
}

// The numeric order matters: generalCompare compares these values directly, giving the same
// sequence of other characters, digits, letters as the simple ranks.
enum class TokenClass { Other = 0, Digit = 1, Letter = 2 };

// One unit of the general comparison: a whole run of ASCII digits without its leading zeros, or a
// single case-folded code point.
struct Token {
    TokenClass cls;
    QString text;
};

// A key split for generalCompare. The combining marks are held apart from the tokens so that
// accents count only after the base characters have tied.
struct Tokens {
    QList<Token> tokens;
    QString marks;
};

// Decomposes the key first, so that a composed letter and its base-plus-mark spelling give the
// same tokens and marks. It works on code points, not UTF-16 units, so a surrogate pair stays one
// token.
Tokens tokenize(const QString &key)
{
    Tokens result;
    const QString nfd = key.normalized(QString::NormalizationForm_D);
    const QList<uint> points = nfd.toUcs4();
    qsizetype k = 0;
    while (k < points.size()) {
        const uint cp = points[k];
        if (QChar::isMark(cp)) {
            result.marks.append(QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1));
            ++k;
            continue;
        }
        // Only ASCII digits form number runs; digits of other scripts fall through to the single
        // code point case below and are classed as Other.
        if (cp >= '0' && cp <= '9') {
            qsizetype end = k;
            while (end < points.size() && points[end] >= '0' && points[end] <= '9')
                ++end;
            qsizetype start = k;
            // Stops before the last digit, so a run of zeros becomes "0" and never an empty token.
            while (start < end - 1 && points[start] == '0')
                ++start;
            QString digits;
            digits.reserve(end - start);
            for (qsizetype d = start; d < end; ++d)
                digits.append(QChar(char16_t(points[d])));
            result.tokens.append({TokenClass::Digit, digits});
            k = end;
            continue;
        }
        const QString folded = QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1).toCaseFolded();
        result.tokens.append({QChar::isLetter(cp) ? TokenClass::Letter : TokenClass::Other, folded});
        // The space marks where a base character stood, which ties each mark to its position. "áe"
        // gives space, acute, space and "aé" gives space, space, acute; the space is the lower
        // code, so "aé" sorts first.
        result.marks.append(u' ');
        ++k;
    }
    return result;
}

// Comparison of keys that hold anything beyond the simple characters: Unicode NFD tokens with
// case folding, combining marks deciding only when everything else is equal.
int generalCompare(const QString &a, const QString &b)
{
    const Tokens ta = tokenize(a);
    const Tokens tb = tokenize(b);
    const qsizetype n = std::min(ta.tokens.size(), tb.tokens.size());
    for (qsizetype k = 0; k < n; ++k) {
        const Token &x = ta.tokens[k];
        const Token &y = tb.tokens[k];
        if (x.cls != y.cls)
            return x.cls < y.cls ? -1 : 1;
        // Digit tokens have no leading zeros, so the shorter one is the smaller number. Equal
        // lengths go on to the text comparison, which then agrees with numeric order.
        if (x.cls == TokenClass::Digit && x.text.size() != y.text.size())
            return x.text.size() < y.text.size() ? -1 : 1;
        const int c = QStringView(x.text).compare(QStringView(y.text), Qt::CaseSensitive);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    // Every shared token was equal. With equal counts only the marks can differ, so "e" comes
    // before "é"; otherwise the key with fewer tokens comes first.
    if (ta.tokens.size() == tb.tokens.size()) {
        const int c = QStringView(ta.marks).compare(QStringView(tb.marks), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return ta.tokens.size() < tb.tokens.size() ? -1 : 1;
}

// Counts the zeros that open each digit run, over the whole key. "a007b100" gives 2: both zeros of
// "007" count, while those of "100" follow a nonzero digit. A run of only zeros counts in full.
qsizetype leadingZeroCount(QStringView key)
{
    qsizetype count = 0;
    bool inRun = false;
    bool atRunStart = false;
    for (const QChar q : key) {
        const char16_t c = q.unicode();
        if (isAsciiDigit(c)) {
            if (!inRun) {
                inRun = true;
                atRunStart = true;
            }
            if (atRunStart && c == u'0')
                ++count;
            else
                atRunStart = false;
        } else {
            inRun = false;
        }
    }
    return count;
}

// Orders two keys and returns 0 only for identical strings. The main comparison ignores leading
// zeros and case, so keys it finds equal go through three tie-breaks: fewer leading zeros, then
// lower case, then plain code units.
int compareKeys(const QString &a, const QString &b)
{
    const QStringView va(a);
    const QStringView vb(b);
    // One character outside the simple set in either key sends both to the general comparison,
    // because the rank table cannot describe it.
    const int primary = (isSimpleKey(va) && isSimpleKey(vb)) ? simpleCompare(va, vb) : generalCompare(a, b);
    if (primary != 0)
        return primary;
    if (va == vb)
        return 0;

    // Puts "a7" (0 zeros) before "a007" (2 zeros).
    const qsizetype za = leadingZeroCount(va);
    const qsizetype zb = leadingZeroCount(vb);
    if (za != zb)
        return za < zb ? -1 : 1;

    // The first position that differs only in case decides, lower case first: "aB" before "Ab".
    // The lengths may differ when one key is composed and the other decomposed, hence the shorter
    // bound.
    const qsizetype n = std::min(va.size(), vb.size());
    for (qsizetype k = 0; k < n; ++k) {
        const QChar x = va[k];
        const QChar y = vb[k];
        if (x != y && x.toLower() == y.toLower())
            return x == x.toLower() ? -1 : 1;
    }
    // Reached by distinct keys such as the composed and decomposed spellings of one accented word.
    // The strings are known to differ, so this cannot be a tie.
    return va.compare(vb, Qt::CaseSensitive) < 0 ? -1 : 1;
}

// ---------------------------------------------------------------------------------------------
// Writers

constexpr char kHex[] = "0123456789abcdef";

// Appends the UTF-8 form of text with JSON escapes, sized in one pre-pass so that the output
// grows at most once per string.
void appendEscaped(QByteArray &out, QStringView text)
{
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();

    // The counts here must match the writing loop below branch by branch. That loop has no bounds
    // check of its own, so a change to one form of output has to be made in both passes.
    qsizetype bytes = 0;
    bool plain = true;
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t c = s[k];
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                bytes += 1;
                continue;
            }
            plain = false;
            if (c == u'"' || c == u'\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D)
                bytes += 2;
            else
                bytes += 6;
            continue;
        }
        plain = false;
        if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && k + 1 < n && QChar::isLowSurrogate(s[k + 1])) {
            bytes += 4;
            ++k;
        } else if (QChar::isSurrogate(c)) {
            bytes += 1; // a lone surrogate becomes "?", as Qt's own UTF-8 conversion writes it
        } else {
            bytes += 3;
        }
    }

    const qsizetype start = out.size();
    out.resize(start + bytes);
    // Taken after the resize, which may move the buffer. Text already in out stays in front of
    // start.
    char *p = out.data() + start;
    if (plain) {
        // Pure ASCII without escapes: the common case for keys and most text.
        for (qsizetype k = 0; k < n; ++k)
            p[k] = char(s[k]);
        return;
    }
    for (qsizetype k = 0; k < n; ++k) {
        const char16_t c = s[k];
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *p++ = char(c);
                continue;
            }
            *p++ = '\\';
            switch (c) {
            case u'"':
                *p++ = '"';
                break;
            case u'\\':
                *p++ = '\\';
                break;
            case 0x08:
                *p++ = 'b';
                break;
            case 0x09:
                *p++ = 't';
                break;
            case 0x0A:
                *p++ = 'n';
                break;
            case 0x0C:
                *p++ = 'f';
                break;
            case 0x0D:
                *p++ = 'r';
                break;
            // Only codes below 0x20 arrive here, so the first two hex digits are always "00".
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = kHex[(c >> 4) & 0xF];
                *p++ = kHex[c & 0xF];
                break;
            }
        } else if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
            *p++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && k + 1 < n && QChar::isLowSurrogate(s[k + 1])) {
            // A surrogate pair becomes one four-byte sequence: D83D DE00 is code point 1F600 and
            // is written F0 9F 98 80. The extra step of k passes over the low half.
            const char32_t cp = QChar::surrogateToUcs4(c, s[k + 1]);
            ++k;
            *p++ = char(0xF0 | (cp >> 18));
            *p++ = char(0x80 | ((cp >> 12) & 0x3F));
            *p++ = char(0x80 | ((cp >> 6) & 0x3F));
            *p++ = char(0x80 | (cp & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            *p++ = '?';
        } else {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
            *p++ = char(0x80 | (c & 0x3F));
        }
    }
}

// Builds the digits from the last to the first at the end of a local buffer. The longest result
// has 20 characters, a sign and 19 digits, so 24 are enough.
void appendInteger(QByteArray &out, qint64 v)
{
    char buf[24];
    char *end = buf + sizeof buf;
    char *p = end;
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also holds for the smallest qint64, whose positive
    // counterpart does not fit the signed type.
    quint64 u = negative ? quint64(0) - quint64(v) : quint64(v);
    // The body runs at least once, so zero is written as "0" and not as nothing.
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative)
        *--p = '-';
    out.append(p, end - p);
}

// A key paired with the place of its value. The iterator refers into the QJsonObject it came from,
// so that object must outlive the member and stay unmodified.
struct Member {
    QString key;
    QJsonObject::const_iterator it;
};

// Puts members in key order. Objects are small and Qt already hands their keys over sorted by
// code unit, which for lower-case keys is nearly our order, so insertion sort does little work;
// big objects go to a merge sort. Neither reads out of bounds if a mixed key set is not
// strictly weakly ordered.
void sortMembers(QVarLengthArray<Member, 16> &members)
{
    const auto less = [](const Member &x, const Member &y) { return compareKeys(x.key, y.key) < 0; };
    if (members.size() > 32) {
        std::stable_sort(members.begin(), members.end(), less);
        return;
    }
    for (qsizetype k = 1; k < members.size(); ++k) {
        // A member already in place costs one comparison. Qt hands over "a10" before "a2", for
        // example, and then only "a2" is lifted out and moved forward.
        if (!less(members[k], members[k - 1]))
            continue;
        Member moving = std::move(members[k]);
        qsizetype j = k;
        // The first shift needs no test, since the check above has shown that the member belongs
        // before its neighbour.
        do {
            members[j] = std::move(members[j - 1]);
            --j;
        } while (j > 0 && less(moving, members[j - 1]));
        members[j] = std::move(moving);
    }
}

// Returns members that still point into object. Pass a named object that lives as long as the
// result, as both writers do; a temporary would leave the iterators dangling.
QVarLengthArray<Member, 16> sortedMembers(const QJsonObject &object)
{
    QVarLengthArray<Member, 16> members;
    members.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        members.append({it.key(), it});
    sortMembers(members);
    return members;
}

} // namespace

bool keyLess(const QString &a, const QString &b)
{
    return compareKeys(a, b) < 0;
}

// Writes whole numbers below the limit without fraction or exponent, so 5.0 becomes "5". Others
// get up to 17 significant digits, enough to read back the same double: 0.1 becomes
// "0.10000000000000001" and 1e20 becomes "1e+20".
void writeNumber(QByteArray &out, double value)
{
    // JSON has no form for NaN or infinity. Testing this first also keeps them away from the
    // integer conversion below.
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    // The magnitude test guarantees that the value fits a qint64 before it is converted.
    if (std::fabs(value) < kIntegerLimit && value == std::floor(value)) {
        appendInteger(out, qint64(value)); // negative zero converts to 0
        return;
    }
    // std::to_chars with a precision is printf's %.17g in the C locale, whatever locale the
    // process runs in.
    char buf[40];
    // At 17 digits the longest output is 24 characters, sign and three-digit exponent included, so
    // the buffer cannot run short.
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
    out.append(buf, result.ptr - buf);
}

void writeString(QByteArray &out, const QString &text)
{
    out.append('"');
    appendEscaped(out, text);
    out.append('"');
}

// Appends the value with no white space and calls itself for nested values, so stack use grows
// with nesting depth. An undefined value is written as null.
void writeCompact(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null", 4);
        return;
    case QJsonValue::Bool:
        if (value.toBool())
            out.append("true", 4);
        else
            out.append("false", 5);
        return;
    case QJsonValue::Double:
        writeNumber(out, value.toDouble());
        return;
    case QJsonValue::String:
        writeString(out, value.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out.append('[');
        bool first = true;
        for (const QJsonValue &element : array) {
            if (!first)
                out.append(',');
            first = false;
            writeCompact(out, element);
        }
        out.append(']');
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out.append('{');
        const auto members = sortedMembers(object);
        bool first = true;
        for (const Member &member : members) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, member.key);
            out.append(':');
            writeCompact(out, member.it.value());
        }
        out.append('}');
        return;
    }
    }
}

// The caller has already placed the cursor where the value starts, so indent applies only to the
// closing bracket, and the contents go two spaces deeper. No newline follows the value. Scalars
// are the same as in compact output.
void writePretty(QByteArray &out, const QJsonValue &value, const QByteArray &indent)
{
    if (!value.isArray() && !value.isObject()) {
        writeCompact(out, value);
        return;
    }
    const QByteArray inner = indent + "  ";
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        out.append("[\n");
        // An empty array therefore takes an extra blank line: "[", an empty line, then the
        // indented "]". Empty objects do likewise.
        if (array.isEmpty())
            out.append('\n');
        for (qsizetype k = 0; k < array.size(); ++k) {
            out.append(inner);
            writePretty(out, array.at(k), inner);
            out.append(k + 1 < array.size() ? ",\n" : "\n");
        }
        out.append(indent);
        out.append(']');
        return;
    }
    const QJsonObject object = value.toObject();
    out.append("{\n");
    if (object.isEmpty())
        out.append('\n');
    const auto members = sortedMembers(object);
    for (qsizetype k = 0; k < members.size(); ++k) {
        out.append(inner);
        writeString(out, members[k].key);
        out.append(" : ");
        writePretty(out, members[k].it.value(), inner);
        out.append(k + 1 < members.size() ? ",\n" : "\n");
    }
    out.append(indent);
    out.append('}');
}

QByteArray compact(const QJsonValue &value)
{
    QByteArray out;
    out.reserve(256);
    writeCompact(out, value);
    return out;
}

QByteArray pretty(const QJsonValue &value)
{
    QByteArray out;
    out.reserve(256);
    writePretty(out, value, QByteArray());
    return out;
}

// Counts open brackets outside strings and stops at the first one beyond the limit. "[[1]]" has
// depth 2 and passes with a limit of 2. It does not check the syntax; that is left to the parser.
bool withinDepth(const QByteArray &text, int depthLimit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    const char *p = text.constData();
    const qsizetype n = text.size();
    for (qsizetype k = 0; k < n; ++k) {
        const char c = p[k];
        if (inString) {
            // Skips the character after a backslash, so an escaped quote does not end the string
            // and brackets after it are still seen as text.
            if (c == '\\')
                ++k;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > depthLimit)
                    return false;
            }
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

// Gives nothing for text that is too deep, malformed, empty or holds more than one value. The
// depth limit applies to the text itself and does not count the array added below.
std::optional<QJsonValue> parse(const QByteArray &text, int depthLimit)
{
    // Refuse over-deep texts in one linear scan, before the platform parser recurses into them.
    if (!withinDepth(text, depthLimit))
        return std::nullopt;
    const char *p = text.constData();
    const qsizetype n = text.size();
    QJsonParseError error;
    // A text that opens an object at its very first byte reads the same alone as inside the
    // array below: whatever follows the object other than white space is an error either way.
    // A stored document is megabytes, and wrapping it was one more copy of them.
    if (n > 0 && p[0] == '{') {
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        return QJsonValue(document.object());
    }
    // Qt's reader takes only arrays and objects at the top level; wrapping lets a text be a
    // single scalar too.
    QByteArray wrapped;
    wrapped.reserve(n + 2);
    wrapped.append('[');
    wrapped.append(text);
    wrapped.append(']');
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    // Wrapping could turn several values into a valid array, so exactly one is required: "1,2"
    // gives two elements and empty text gives none, and both are refused.
    if (array.size() != 1)
        return std::nullopt;
    return array.at(0);
}

// Deep comparison in which null and undefined count as the same. Array order matters; the order of
// object members does not.
bool equal(const QJsonValue &a, const QJsonValue &b)
{
    const auto nullish = [](const QJsonValue &v) { return v.isNull() || v.isUndefined(); };
    if (a.type() != b.type())
        return nullish(a) && nullish(b);
    switch (a.type()) {
    case QJsonValue::Double:
        return a.toDouble() == b.toDouble();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (qsizetype k = 0; k < x.size(); ++k) {
            if (!equal(x.at(k), y.at(k)))
                return false;
        }
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        // Keys within an object are unique, so equal sizes plus finding each key of x in y prove
        // that the key sets match.
        if (x.size() != y.size())
            return false;
        for (auto it = x.constBegin(); it != x.constEnd(); ++it) {
            const auto found = y.constFind(it.key());
            if (found == y.constEnd() || !equal(it.value(), found.value()))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// Accepts only a number that is exactly whole and below the same limit writeNumber uses for
// integers: 3.0 gives 3, while 2.5 and the string "3" give nothing. Nothing is rounded.
std::optional<qint64> toInt64(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double x = value.toDouble();
    if (!std::isfinite(x) || x != std::round(x) || !(std::fabs(x) < kIntegerLimit))
        return std::nullopt;
    return qint64(x);
}

std::optional<double> toFiniteDouble(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double x = value.toDouble();
    if (!std::isfinite(x))
        return std::nullopt;
    return x;
}

// True for null, undefined, false, zero, NaN and the empty string.
bool isEmptyValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return !value.toBool();
    case QJsonValue::Double: {
        const double x = value.toDouble();
        return x == 0 || std::isnan(x);
    }
    case QJsonValue::String:
        return value.toString().isEmpty();
    // Arrays and objects count as present even with no elements, so a caller that drops empty
    // values keeps "[]" and "{}".
    case QJsonValue::Array:
    case QJsonValue::Object:
        return false;
    }
    return false;
}

} // namespace velm::json
