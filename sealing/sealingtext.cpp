/*
 * Converts between raw bytes and the strict text forms used for sealing: base64url, hex, e-mail
 * addresses, device names, UTF-8, JSON, timestamps and big-endian integers. JSON is not turned
 * into a tree: the scanner finds where values begin and end, and readers such as objectMembers and
 * arrayElements hand out spans, byte offsets into the caller's buffer, which decodeString and
 * parseInteger then read. The spans mean something only together with that same unchanged buffer.
 * Bad JSON or UTF-8 ends in throwMalformed, while the address, base64url and timestamp readers
 * return nothing instead. The functions share no mutable state.
 */
#include "sealing/sealingtext.h"

#include "sealing/sealednoteerror.h"

#include <QDateTime>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <algorithm>

namespace velm::seal {

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character isHexDigit has accepted. Setting bit 0x20 turns capitals into small letters,
// so 'F' (0x46) becomes 'f' (0x66) and gives 15.
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool isBase64UrlChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

// Writes one code point in its shortest UTF-8 form: U+00E9 becomes C3 A9. Surrogates are not
// checked for, so callers must join a pair or deal with a lone half beforehand.
void appendUtf8(QByteArray &out, char32_t code)
{
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// The scanner over bytes [0, size): every read is checked against size.
class Scanner {
public:
    // Keeps a bare pointer, so the byte array must outlive the scanner and stay unchanged. The
    // size may be less than the array's: given a span's end, the scanner cannot run on into
    // whatever follows that span.
    Scanner(const QByteArray &bytes, qsizetype size) : data(bytes.constData()), size(size) {}

    qsizetype skipSpace(qsizetype pos) const
    {
        while (pos < size && isJsonSpace(data[pos]))
            ++pos;
        return pos;
    }

    // Running out of input counts as malformed, which is what ends the unbounded loops below on
    // truncated text. Only the upper bound is tested; positions must not be negative.
    char at(qsizetype pos) const
    {
        if (pos >= size)
            throwMalformed();
        return data[pos];
    }

    // Takes the position of the opening quote and returns the one after the closing quote. Escapes
    // are checked for form only; whether surrogates pair up is left to decodeString.
    qsizetype string(qsizetype pos) const
    {
        if (at(pos) != '"')
            throwMalformed();
        ++pos;
        for (;;) {
            const char c = at(pos);
            if (c == '"')
                return pos + 1;
            // JSON requires control characters inside a string to be escaped. The cast matters
            // where char is signed, since bytes from 0x80 up would otherwise be negative and be
            // refused here.
            if (static_cast<unsigned char>(c) < 0x20)
                throwMalformed();
            if (c != '\\') {
                ++pos;
                continue;
            }
            const char escape = at(pos + 1);
            if (escape == 'u') {
                for (int i = 2; i < 6; ++i) {
                    if (!isHexDigit(at(pos + i)))
                        throwMalformed();
                }
                pos += 6;
            } else if (escape == '"' || escape == '/' || escape == '\\' || escape == 'b' || escape == 'f' ||
                       escape == 'n' || escape == 'r' || escape == 't') {
                pos += 2;
            } else {
                throwMalformed();
            }
        }
    }

    qsizetype digits(qsizetype pos) const
    {
        if (!isDigit(at(pos)))
            throwMalformed();
        while (pos < size && isDigit(data[pos]))
            ++pos;
        return pos;
    }

    qsizetype number(qsizetype pos) const
    {
        if (at(pos) == '-')
            ++pos;
        // A leading zero ends the integer part. In "01" the number stops after the 0, and the 1 is
        // left for the caller, which finds it where a comma, a bracket or the end should be.
        if (at(pos) == '0')
            ++pos;
        else
            pos = digits(pos);
        if (pos < size && data[pos] == '.')
            pos = digits(pos + 1);
        if (pos < size && (data[pos] == 'e' || data[pos] == 'E')) {
            ++pos;
            if (pos < size && (data[pos] == '+' || data[pos] == '-'))
                ++pos;
            // At least one digit is demanded after the exponent sign, as after the point, so "1e+"
            // and "1." are refused.
            pos = digits(pos);
        }
        return pos;
    }

    // Compares up to the word's end and looks no further; what follows the word is the caller's to
    // judge.
    qsizetype literal(qsizetype pos, const char *word) const
    {
        for (; *word; ++word, ++pos) {
            if (at(pos) != *word)
                throwMalformed();
        }
        return pos;
    }

    // A member name and its colon; the position after the colon.
    qsizetype memberName(qsizetype pos) const
    {
        pos = string(skipSpace(pos));
        pos = skipSpace(pos);
        if (at(pos) != ':')
            throwMalformed();
        return pos + 1;
    }

    // Walks one complete value with its own stack of open brackets instead of recursion, so deep
    // nesting cannot exhaust the call stack. For {"a":[1,2]} it pushes '{' and '[', passes 1, sees
    // the comma, passes 2, then pops both brackets and returns the position after '}'.
    qsizetype value(qsizetype pos) const
    {
        std::vector<char> open;
        for (;;) {
            // A value starts here.
            pos = skipSpace(pos);
            const char c = at(pos);
            if (c == '"') {
                pos = string(pos);
            } else if (c == '-' || isDigit(c)) {
                pos = number(pos);
            } else if (c == 't') {
                pos = literal(pos, "true");
            } else if (c == 'f') {
                pos = literal(pos, "false");
            } else if (c == 'n') {
                pos = literal(pos, "null");
            } else if (c == '[' || c == '{') {
                // Tested before the push, so at most json::maxDepth containers are open at once;
                // an empty one counts as well.
                if (open.size() >= size_t(json::maxDepth))
                    throwMalformed();
                open.push_back(c);
                pos = skipSpace(pos + 1);
                if (at(pos) == (c == '[' ? ']' : '}')) {
                    // An empty container is already a finished value and goes on to the closing
                    // step. A filled one jumps back to the start of the loop, where a value is
                    // required, so "[,]" is refused.
                    open.pop_back();
                    ++pos;
                } else {
                    if (c == '{')
                        pos = memberName(pos);
                    continue;
                }
            } else {
                throwMalformed();
            }
            // After a value: close containers until one continues.
            bool next = false;
            while (!open.empty() && !next) {
                pos = skipSpace(pos);
                const char after = at(pos);
                if (after == ',') {
                    ++pos;
                    // After a comma an object needs another name and an array another value, which
                    // rules out trailing commas such as "[1,]" and {"a":1,}.
                    if (open.back() == '{')
                        pos = memberName(pos);
                    next = true;
                } else if (after == (open.back() == '[' ? ']' : '}')) {
                    open.pop_back();
                    ++pos;
                } else {
                    throwMalformed();
                }
            }
            // Reached with the stack empty, so the outermost value is complete; bytes after it are
            // not looked at.
            if (!next)
                return pos;
        }
    }

private:
    const char *data;
    qsizetype size;
};

// Spans come in from callers, so their order and range are tested before they are used as offsets.
// An empty span passes; the readers refuse it themselves.
void checkSpan(const QByteArray &bytes, json::Span span)
{
    if (span.begin < 0 || span.end < span.begin || span.end > bytes.size())
        throwMalformed();
}

} // namespace

QString toBase64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString toBase64UrlView(QByteArrayView bytes)
{
    return toBase64Url(bytes.toByteArray());
}

// Accepts exactly one text for each byte string: no padding, no blanks, no other alphabet. Empty
// text gives an empty array, not nothing.
std::optional<QByteArray> fromBase64Url(QStringView text)
{
    // One character left over after groups of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    // Done before toLatin1, which cannot represent characters beyond Latin-1 and would replace
    // them.
    for (const QChar c : text) {
        if (!isBase64UrlChar(c))
            return std::nullopt;
    }
    const QByteArray latin = text.toLatin1();
    const auto decoded =
        QByteArray::fromBase64Encoding(latin, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Non-zero unused bits in the last character would give a second text for the same bytes.
    if (toBase64Url(*decoded).toLatin1() != latin)
        return std::nullopt;
    return *decoded;
}

QString toHex(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex());
}

std::optional<QString> normalizeEmail(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    qsizetype from = 0;
    qsizetype to = bytes.size();
    const auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    while (from < to && blank(bytes[from]))
        ++from;
    while (to > from && blank(bytes[to - 1]))
        --to;
    bytes = bytes.mid(from, to - from);
    // The length is measured after trimming, so surrounding blanks do not count towards the 254
    // bytes.
    if (bytes.isEmpty() || bytes.size() > 254)
        return std::nullopt;
    // Lower-casing happens in the same pass as the range check, so the tests below need to know
    // small letters only. With just ASCII left, fromLatin1 at the end is exact.
    for (char &c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E)
            return std::nullopt;
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    if (bytes.count('@') != 1)
        return std::nullopt;
    const qsizetype at = bytes.indexOf('@');
    const QByteArray local = bytes.left(at);
    const QByteArray domain = bytes.mid(at + 1);
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    if (local.isEmpty() || local.endsWith('\''))
        return std::nullopt;
    // Splitting turns a leading, trailing or doubled dot into an empty piece, so ".a", "a." and
    // "a..b" all fail on the first test.
    for (const QByteArray &piece : local.split('.')) {
        if (piece.isEmpty())
            return std::nullopt;
        for (const char c : piece) {
            if (!lower(c) && !isDigit(c) && c != '\'' && c != '+' && c != '-' && c != '_')
                return std::nullopt;
        }
    }
    const QList<QByteArray> labels = domain.split('.');
    if (labels.size() < 2)
        return std::nullopt;
    // The last label takes letters only and at least two, which also shuts out numeric addresses
    // such as 127.0.0.1.
    const QByteArray &last = labels.last();
    if (last.size() < 2 || !std::all_of(last.cbegin(), last.cend(), lower))
        return std::nullopt;
    // Stops before the last label, which has passed its stricter test above.
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        const QByteArray &label = labels[i];
        if (label.isEmpty() || !(lower(label[0]) || isDigit(label[0])))
            return std::nullopt;
        for (const char c : label) {
            if (!lower(c) && !isDigit(c) && c != '-')
                return std::nullopt;
        }
    }
    return QString::fromLatin1(bytes);
}

// True only for text that normalisation leaves untouched, so a valid address with a capital or a
// surrounding blank gives false.
bool isNormalizedEmail(const QString &text)
{
    const std::optional<QString> normal = normalizeEmail(text);
    return normal && *normal == text;
}

// Control and format characters go first, which includes tabs, line feeds and invisible direction
// marks. Trimming afterwards also catches blanks that stood behind such a character. The result
// may be empty.
QString cleanDeviceName(const QString &text)
{
    QList<char32_t> kept;
    for (const char32_t code : text.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        if (category != QChar::Other_Control && category != QChar::Other_Format)
            kept.append(code);
    }
    const auto separator = [](char32_t code) {
        const QChar::Category category = QChar::category(code);
        return category == QChar::Separator_Space || category == QChar::Separator_Line ||
               category == QChar::Separator_Paragraph;
    };
    qsizetype from = 0;
    qsizetype to = kept.size();
    while (from < to && separator(kept[from]))
        ++from;
    while (to > from && separator(kept[to - 1]))
        --to;
    return truncateGraphemes(QString::fromUcs4(kept.constData() + from, to - from), 200);
}

// Counts what a reader sees as characters, so an emoji or a letter with combining accents is not
// cut in half. Text with n or fewer of them comes back whole.
QString truncateGraphemes(const QString &text, int n)
{
    if (n <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < n; ++i) {
        end = finder.toNextBoundary();
        // The finder gives -1 once there is no further boundary, and the end of the text is itself
        // a boundary; either way nothing needs cutting.
        if (end < 0 || end >= text.size())
            return text;
    }
    return text.left(end);
}

void throwMalformed()
{
    throw SealedNoteError(SealedNoteError::Malformed);
}

// Returns its input unchanged or throws. Each sequence is decoded by hand: E2 82 AC starts as 2,
// becomes 0x82 with the second byte and 0x20AC with the third.
QByteArray checkUtf8(const QByteArray &bytes)
{
    const qsizetype size = bytes.size();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i < size;) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        char32_t code = 0;
        char32_t least = 0;
        // C0 and C1 could only begin overlong forms and F5 upwards only codes above U+10FFFF, so
        // they fall to the last branch along with stray continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            throwMalformed();
        }
        // Tested before the continuation bytes are read, so a sequence cut off at the end does not
        // read past the buffer.
        if (size - i < length)
            throwMalformed();
        for (int k = 1; k < length; ++k) {
            const unsigned char next = data[i + k];
            if (next < 0x80 || next > 0xBF)
                throwMalformed();
            code = (code << 6) | (next & 0x3F);
        }
        // The lead byte alone does not settle everything: E0 80 80 gives 0, below the least of
        // 0x800; ED A0 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
        if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            throwMalformed();
        i += length;
    }
    return bytes;
}

namespace json {

// The input must be one value with nothing but blanks around it. " 12 " gives the span 1 to 3,
// without the blanks.
Span valueSpan(const QByteArray &bytes)
{
    const Scanner scanner(bytes, bytes.size());
    const qsizetype begin = scanner.skipSpace(0);
    const qsizetype end = scanner.value(begin);
    if (scanner.skipSpace(end) != bytes.size())
        throwMalformed();
    return {begin, end};
}

// Returns the end of the value that starts at or after the position and ignores what follows, so
// it suits a value in the middle of a larger text.
qsizetype scanValue(const QByteArray &bytes, qsizetype position)
{
    if (position < 0)
        throwMalformed();
    return Scanner(bytes, bytes.size()).value(position);
}

// Succeeds only when the member names are exactly the expected set, so both a missing and an
// additional member throw. For {"a":1} with the span 0 to 7, the name lies at 1 to 4 and its value
// at 5 to 6.
QHash<QString, Span> objectMembers(const QByteArray &bytes, Span span, const QSet<QString> &expected)
{
    checkSpan(bytes, span);
    const Scanner scanner(bytes, span.end);
    QHash<QString, Span> members;
    qsizetype pos = span.begin;
    if (scanner.at(pos) != '{')
        throwMalformed();
    pos = scanner.skipSpace(pos + 1);
    if (scanner.at(pos) == '}') {
        ++pos;
    } else {
        for (;;) {
            const qsizetype nameEnd = scanner.string(pos);
            const QString name = decodeString(bytes, {pos, nameEnd});
            pos = scanner.skipSpace(nameEnd);
            if (scanner.at(pos) != ':')
                throwMalformed();
            const qsizetype valueBegin = scanner.skipSpace(pos + 1);
            const qsizetype valueEnd = scanner.value(valueBegin);
            if (members.contains(name))
                throwMalformed();
            members.insert(name, {valueBegin, valueEnd});
            pos = scanner.skipSpace(valueEnd);
            const char c = scanner.at(pos);
            if (c == '}') {
                ++pos;
                break;
            }
            if (c != ',')
                throwMalformed();
            pos = scanner.skipSpace(pos + 1);
        }
    }
    // The closing brace must be the span's last byte. Equal counts, together with the loop below
    // finding every name expected, prove that the two sets are the same.
    if (pos != span.end || members.size() != expected.size())
        throwMalformed();
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        if (!expected.contains(it.key()))
            throwMalformed();
    }
    return members;
}

// Returns the elements in order, without the blanks around them: "[1, 22]" gives 1 to 2 and 4 to
// 6. An empty array gives an empty vector.
std::vector<Span> arrayElements(const QByteArray &bytes, Span span)
{
    checkSpan(bytes, span);
    const Scanner scanner(bytes, span.end);
    std::vector<Span> elements;
    qsizetype pos = span.begin;
    if (scanner.at(pos) != '[')
        throwMalformed();
    pos = scanner.skipSpace(pos + 1);
    if (scanner.at(pos) == ']') {
        ++pos;
    } else {
        for (;;) {
            const qsizetype begin = scanner.skipSpace(pos);
            const qsizetype end = scanner.value(begin);
            elements.push_back({begin, end});
            pos = scanner.skipSpace(end);
            const char c = scanner.at(pos);
            if (c == ']') {
                ++pos;
                break;
            }
            if (c != ',')
                throwMalformed();
            ++pos;
        }
    }
    if (pos != span.end)
        throwMalformed();
    return elements;
}

// The span includes both quotes. Pieces are gathered as UTF-8 and converted once at the end, so a
// multi-byte character copied byte by byte stays whole.
QString decodeString(const QByteArray &bytes, Span span)
{
    checkSpan(bytes, span);
    if (span.end - span.begin < 2 || bytes[span.begin] != '"' || bytes[span.end - 1] != '"')
        throwMalformed();
    const char *data = bytes.constData();
    const qsizetype end = span.end - 1; // the closing quote
    QByteArray out;
    // Bounded by the closing quote rather than the end of the buffer, so a short escape cannot
    // borrow digits from the text after it.
    const auto hex4 = [&](qsizetype at) -> char32_t {
        if (end - at < 4)
            throwMalformed();
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (!isHexDigit(data[at + i]))
                throwMalformed();
            value = (value << 4) | char32_t(hexValue(data[at + i]));
        }
        return value;
    };
    for (qsizetype i = span.begin + 1; i < end;) {
        const char c = data[i];
        if (c != '\\') {
            out.append(c);
            ++i;
            continue;
        }
        // A backslash with nothing between it and the final quote would mean that this quote is
        // escaped and the string has no end.
        if (i + 1 >= end)
            throwMalformed();
        const char escape = data[i + 1];
        i += 2;
        switch (escape) {
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case '"':
        case '/':
        case '\\':
            out.append(escape);
            break;
        case 'u': {
            char32_t code = hex4(i);
            i += 4;
            // A low half may only come second, behind a high one; alone it stands for no
            // character.
            if (code >= 0xDC00 && code <= 0xDFFF)
                throwMalformed();
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (end - i < 6 || data[i] != '\\' || data[i + 1] != 'u')
                    throwMalformed();
                const char32_t low = hex4(i + 2);
                if (low < 0xDC00 || low > 0xDFFF)
                    throwMalformed();
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            appendUtf8(out, code);
            break;
        }
        default:
            throwMalformed();
        }
    }
    return QString::fromUtf8(out);
}

// Reads plain digits only, without sign, fraction or exponent. Fifteen digits stay below 2^53, so
// the value also fits a double exactly and the sum cannot overflow.
quint64 parseInteger(const QByteArray &bytes, Span span)
{
    checkSpan(bytes, span);
    const qsizetype length = span.end - span.begin;
    if (length < 1 || length > 15)
        throwMalformed();
    // "0" is fine but "07" is not, which leaves one spelling for each number.
    if (bytes[span.begin] == '0' && length > 1)
        throwMalformed();
    quint64 value = 0;
    for (qsizetype i = span.begin; i < span.end; ++i) {
        if (!isDigit(bytes[i]))
            throwMalformed();
        value = value * 10 + quint64(bytes[i] - '0');
    }
    return value;
}

QByteArray writeString(const QString &text)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    const auto escapeUnit = [&](char16_t unit) {
        out.append("\\u");
        // Takes the four hex digits from the highest down, so 0x1F comes out as 001f.
        for (int shift = 12; shift >= 0; shift -= 4)
            out.append(hexDigits[(unit >> shift) & 0xF]);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        // A proper pair is joined and written as one four-byte character; the extra step skips its
        // second half.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
            continue;
        }
        switch (unit) {
        case u'"':
            out.append("\\\"");
            break;
        case u'\\':
            out.append("\\\\");
            break;
        case u'\b':
            out.append("\\b");
            break;
        case u'\t':
            out.append("\\t");
            break;
        case u'\n':
            out.append("\\n");
            break;
        case u'\f':
            out.append("\\f");
            break;
        case u'\r':
            out.append("\\r");
            break;
        default:
            // A surrogate that gets here has no partner and no UTF-8 form, so it is written as an
            // escape instead of going to appendUtf8.
            if (unit < 0x20 || QChar::isSurrogate(unit))
                escapeUnit(unit);
            else
                appendUtf8(out, unit);
        }
    }
    out.append('"');
    return out;
}

// Names are escaped here, but values must already be JSON text, as they are inserted untouched.
// Members keep the given order, and repeated names are not looked for.
QByteArray writeObject(const std::vector<std::pair<QString, QByteArray>> &members)
{
    QByteArray out("{");
    for (size_t i = 0; i < members.size(); ++i) {
        if (i)
            out.append(',');
        out.append(writeString(members[i].first));
        out.append(':');
        out.append(members[i].second);
    }
    out.append('}');
    return out;
}

// As in writeObject, the values must be finished JSON; no value at all gives "[]".
QByteArray writeArray(const std::vector<QByteArray> &values)
{
    QByteArray out("[");
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            out.append(',');
        out.append(values[i]);
    }
    out.append(']');
    return out;
}

// Takes negative values as well, although parseInteger accepts no sign.
QByteArray writeInteger(qint64 value)
{
    return QByteArray::number(value);
}

} // namespace json

namespace {

// 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z.
constexpr qint64 firstTimestampMs = -62135596800000;
constexpr qint64 lastTimestampMs = 253402300799999;

} // namespace

std::optional<QString> formatTimestamp(qint64 ms)
{
    // Keeps the year within four digits, so the text has the same 24 characters for every accepted
    // time.
    if (ms < firstTimestampMs || ms > lastTimestampMs)
        return std::nullopt;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    const QDate date = time.date();
    const QTime clock = time.time();
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return std::nullopt;
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year(), date.month(), date.day(),
                             clock.hour(), clock.minute(), clock.second(), clock.msec());
}

// Accepts only the form formatTimestamp writes: "1970-01-01T00:00:01.500Z" gives 1500.
std::optional<qint64> parseTimestamp(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() != 24)
        return std::nullopt;
    for (int i = 0; i < 24; ++i) {
        const char c = bytes[i];
        // Zero marks a place where a digit belongs; the other places must hold exactly the given
        // sign. Once this loop is through, the numbers cut out below consist of digits alone.
        const char fixed = i == 4 || i == 7     ? '-'
                           : i == 10            ? 'T'
                           : i == 13 || i == 16 ? ':'
                           : i == 19            ? '.'
                           : i == 23            ? 'Z'
                                                : 0;
        if (fixed ? c != fixed : !isDigit(c))
            return std::nullopt;
    }
    const auto number = [&](int at, int length) { return bytes.mid(at, length).toInt(); };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime clock(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
    // Digits in the right places may still name no real time, such as 30 February or hour 24.
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    const qint64 ms = QDateTime(date, clock, QTimeZone::utc()).toMSecsSinceEpoch();
    // Writing the result out again proves that text and number stand for each other, and applies
    // the range limits too.
    if (formatTimestamp(ms) != text)
        return std::nullopt;
    return ms;
}

// Gathers all differences before deciding, so for equal lengths the loop does not stop early and
// its time does not tell where the first difference lies. Only a difference in length returns at
// once.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Compares exact UTF-8 bytes, without folding case or normalising. An empty list counts as
// distinct.
bool allDistinct(const QStringList &texts)
{
    QSet<QByteArray> seen;
    for (const QString &text : texts) {
        const QByteArray bytes = text.toUtf8();
        if (seen.contains(bytes))
            return false;
        seen.insert(bytes);
    }
    return true;
}

// Highest byte first: 258 becomes 00 00 01 02. A negative value is written in two's complement, so
// -1 gives four FF bytes.
QByteArray bigEndian32(int value)
{
    const auto v = quint32(value);
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// There is no bounds check, so the caller must make sure that four bytes lie at the offset. They
// are read as unsigned, or a byte from 0x80 up could spread its sign over the higher ones.
quint32 readBigEndian32(const QByteArray &bytes, qsizetype offset)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData() + offset);
    return (quint32(data[0]) << 24) | (quint32(data[1]) << 16) | (quint32(data[2]) << 8) | quint32(data[3]);
}

} // namespace velm::seal
