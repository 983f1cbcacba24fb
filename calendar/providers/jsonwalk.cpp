#include "calendar/providers/jsonwalk.h"
#include "document/hexdigits.h"
#include "document/utf8sequence.h"

namespace velm::calendar {

namespace {

using velm::text::hexDigitValue;

// The four hex digits after "\u", or -1.
int escapedUnit(const char *at)
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(at[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool isNonCharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

JsonWalk::JsonWalk(const QByteArray &text) : m_p(text.constData()), m_end(text.constData() + text.size()) {}

void JsonWalk::skipSpace()
{
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
        ++m_p;
}

bool JsonWalk::open(char bracket)
{
    if (m_failed)
        return false;
    skipSpace();
    if (m_p == m_end || *m_p != bracket)
        return false;
    if (m_depth == maxDepth) {
        m_failed = true;
        return false;
    }
    ++m_p;
    ++m_depth;
    m_first[m_depth] = true;
    return true;
}

bool JsonWalk::enterObject()
{
    return open('{');
}

bool JsonWalk::enterArray()
{
    return open('[');
}

// Steps over the comma before an element or member, or takes the closing bracket.
bool JsonWalk::nextItem(char close)
{
    if (m_failed)
        return false;
    skipSpace();
    if (m_p == m_end) {
        m_failed = true;
        return false;
    }
    if (*m_p == close) {
        ++m_p;
        --m_depth;
        return false;
    }
    if (m_first[m_depth]) {
        m_first[m_depth] = false;
        return true;
    }
    if (*m_p != ',') {
        m_failed = true;
        return false;
    }
    ++m_p;
    skipSpace();
    // A comma must be followed by another item, not by the closing bracket.
    if (m_p == m_end || *m_p == close) {
        m_failed = true;
        return false;
    }
    return true;
}

bool JsonWalk::nextMember(QByteArrayView &key)
{
    if (!nextItem('}'))
        return false;
    RawString raw;
    if (m_p == m_end || *m_p != '"' || !scanString(raw) || raw.escaped) {
        m_failed = true;
        return false;
    }
    skipSpace();
    if (m_p == m_end || *m_p != ':') {
        m_failed = true;
        return false;
    }
    ++m_p;
    key = QByteArrayView(raw.begin, raw.end - raw.begin);
    return true;
}

bool JsonWalk::nextElement()
{
    return nextItem(']');
}

bool JsonWalk::scanString(RawString &raw)
{
    // At the opening quote.
    const auto *p = reinterpret_cast<const unsigned char *>(m_p + 1);
    const auto *end = reinterpret_cast<const unsigned char *>(m_end);
    raw.begin = reinterpret_cast<const char *>(p);
    while (true) {
        if (p == end)
            return false;
        const unsigned char c = *p;
        if (c == '"')
            break;
        if (c < 0x20)
            return false;
        if (c == '\\') {
            raw.escaped = true;
            if (end - p < 2)
                return false;
            const unsigned char e = p[1];
            if (e == 'u') {
                if (end - p < 6)
                    return false;
                const int unit = escapedUnit(reinterpret_cast<const char *>(p + 2));
                if (unit < 0x20 || (unit >= 0xD800 && unit <= 0xDFFF) || isNonCharacter(char32_t(unit)))
                    return false;
                p += 6;
            } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                p += 2;
            } else {
                return false;
            }
            continue;
        }
        if (c < 0x80) {
            ++p;
            continue;
        }
        char32_t point = 0;
        const int length = text::utf8Sequence(p, end, point);
        if (length == 0 || isNonCharacter(point))
            return false;
        raw.ascii = false;
        p += length;
    }
    raw.end = reinterpret_cast<const char *>(p);
    m_p = raw.end + 1;
    return true;
}

QString JsonWalk::decode(const RawString &raw) const
{
    const qsizetype size = raw.end - raw.begin;
    if (!raw.escaped)
        return raw.ascii ? QString::fromLatin1(raw.begin, size) : QString::fromUtf8(raw.begin, size);
    // Checked by scanString: every escape and sequence is whole and valid.
    QString out(size, Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    const auto *p = reinterpret_cast<const unsigned char *>(raw.begin);
    const auto *end = reinterpret_cast<const unsigned char *>(raw.end);
    while (p < end) {
        const unsigned char c = *p;
        if (c == '\\') {
            switch (p[1]) {
            case 'b': *to++ = u'\b'; break;
            case 'f': *to++ = u'\f'; break;
            case 'n': *to++ = u'\n'; break;
            case 'r': *to++ = u'\r'; break;
            case 't': *to++ = u'\t'; break;
            case 'u':
                *to++ = char16_t(escapedUnit(reinterpret_cast<const char *>(p + 2)));
                p += 6;
                continue;
            default: *to++ = char16_t(p[1]); break;
            }
            p += 2;
        } else if (c < 0x80) {
            *to++ = char16_t(c);
            ++p;
        } else {
            char32_t point = 0;
            p += text::utf8Sequence(p, end, point);
            if (QChar::requiresSurrogates(point)) {
                *to++ = QChar::highSurrogate(point);
                *to++ = QChar::lowSurrogate(point);
            } else {
                *to++ = char16_t(point);
            }
        }
    }
    out.truncate(to - reinterpret_cast<char16_t *>(out.data()));
    return out;
}

bool JsonWalk::skipNumber()
{
    const char *p = m_p;
    int digits = 0;
    if (p < m_end && *p == '-')
        ++p;
    if (p == m_end || *p < '0' || *p > '9')
        return false;
    if (*p == '0') {
        ++p;
        ++digits;
    } else {
        while (p < m_end && *p >= '0' && *p <= '9') {
            ++p;
            ++digits;
        }
    }
    if (p < m_end && *p == '.') {
        ++p;
        const char *first = p;
        while (p < m_end && *p >= '0' && *p <= '9') {
            ++p;
            ++digits;
        }
        if (p == first)
            return false;
    }
    // An exponent or a long mantissa may overflow or round: left to the tree reader.
    if (digits > 15 || (p < m_end && (*p == 'e' || *p == 'E' || (*p >= '0' && *p <= '9'))))
        return false;
    m_p = p;
    return true;
}

bool JsonWalk::skipLiteral(const char *word, int length)
{
    if (m_end - m_p < length || QByteArrayView(m_p, length) != QByteArrayView(word, length))
        return false;
    m_p += length;
    return true;
}

std::optional<QString> JsonWalk::readString()
{
    if (m_failed)
        return std::nullopt;
    skipSpace();
    if (m_p == m_end || *m_p != '"') {
        skipValue();
        return std::nullopt;
    }
    RawString raw;
    if (!scanString(raw)) {
        m_failed = true;
        return std::nullopt;
    }
    return decode(raw);
}

void JsonWalk::skipValue()
{
    if (m_failed)
        return;
    skipSpace();
    if (m_p == m_end) {
        m_failed = true;
        return;
    }
    bool ok = true;
    switch (*m_p) {
    case '"': {
        RawString raw;
        ok = scanString(raw);
        break;
    }
    case '{': {
        open('{');
        QByteArrayView key;
        while (nextMember(key))
            skipValue();
        return;
    }
    case '[':
        open('[');
        while (nextElement())
            skipValue();
        return;
    case 't':
        ok = skipLiteral("true", 4);
        break;
    case 'f':
        ok = skipLiteral("false", 5);
        break;
    case 'n':
        ok = skipLiteral("null", 4);
        break;
    default:
        ok = skipNumber();
        break;
    }
    if (!ok)
        m_failed = true;
}

bool JsonWalk::atEnd()
{
    if (m_failed)
        return false;
    skipSpace();
    return m_p == m_end && m_depth == 0;
}

} // namespace velm::calendar
