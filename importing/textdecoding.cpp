/*
 * Turns the bytes of a text or web page into a QString when the encoding is uncertain. decodeHtml
 * honours a byte-order mark first, then a charset that Prescan finds near the start of the page,
 * and otherwise leaves the choice to decodeText. decodeText goes by the mark, then by the pattern
 * of zero bytes, then tries UTF-8 and falls back to Windows-1252. The decoders differ in how they
 * fail: decodeUtf16 gives nothing on an unpaired surrogate, UTF-8 reading inserts and counts
 * U+FFFD, and Windows-1252 accepts any byte.
 */
#include "importing/textdecoding.h"

#include <QByteArrayView>
#include <QList>
#include <QStringDecoder>

#include <algorithm>


namespace velm::importing {

namespace {

constexpr char16_t replacement = u'\uFFFD';

// A QChar holds 16 bits, so code points from U+10000 up take two: U+1F600 is stored as D83D DE00.
void appendCodePoint(QString &out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.append(QChar(char16_t(codePoint)));
        return;
    }
    out.append(QChar(QChar::highSurrogate(codePoint)));
    out.append(QChar(QChar::lowSurrogate(codePoint)));
}

// The 16-bit unit at index (counted in units) of bytes in the given order.
char16_t unitAt(const QByteArray &bytes, qsizetype index, ByteOrder order)
{
    // The casts keep bytes from 80 up from being sign-extended and spoiling the other half of the
    // unit. Bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian. The caller
    // keeps index below half the size.
    const auto a = static_cast<unsigned char>(bytes.at(2 * index));
    const auto b = static_cast<unsigned char>(bytes.at(2 * index + 1));
    return order == ByteOrder::littleEndian ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
}

// decodeText weighs the two counts to judge whether the bytes were UTF-8 at all. A U+FFFD that was
// itself encoded in the input counts under multiByte, not replacements.
struct Utf8Reading {
    QString text;
    qsizetype replacements = 0; // U+FFFD inserted for ill-formed sequences
    qsizetype multiByte = 0;    // well-formed sequences of two bytes or more
};

Utf8Reading readUtf8(const QByteArray &bytes);

// Bytes 80 to 9F of Windows-1252; the rest of the upper half is Latin-1.
constexpr char16_t windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// UTF-16 without a byte-order mark shows itself by its zero bytes: the high halves of Latin
// letters, digits, spaces and line ends. They all fall on one side of the units, and no unit
// is wholly zero, as none is in text; binary data has zeros on both sides.
std::optional<ByteOrder> bomlessUtf16(const QByteArray &bytes)
{
    // An odd last byte is left out of the count.
    const qsizetype units = bytes.size() / 2;
    if (units == 0)
        return std::nullopt;
    qsizetype evenZeros = 0;
    qsizetype oddZeros = 0;
    for (qsizetype i = 0; i < units; ++i) {
        const bool evenZero = bytes.at(2 * i) == 0;
        const bool oddZero = bytes.at(2 * i + 1) == 0;
        if (evenZero && oddZero)
            return std::nullopt;
        evenZeros += evenZero ? 1 : 0;
        oddZeros += oddZero ? 1 : 0;
    }
    // At least a quarter of the units must have a zero half, and the rarer side may have at most a
    // quarter as many as the other. Of 100 units, 90 zeros on one side and 10 on the other pass;
    // 24 and 0 don't. Text without zero bytes, such as plain ASCII, fails the first test.
    const qsizetype more = std::max(evenZeros, oddZeros);
    const qsizetype fewer = std::min(evenZeros, oddZeros);
    // A few characters of the other kind (U+0100, U+4E00) are allowed; a few zeros are not enough.
    if (more * 4 < units || fewer * 4 > more)
        return std::nullopt;
    // Zeros in the second byte of the units mean the high half comes last, as in 41 00. A tie
    // can't get here, since equal counts fail the test above.
    return oddZeros > evenZeros ? ByteOrder::littleEndian : ByteOrder::bigEndian;
}

bool isAsciiWhiteSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Folds A to Z only, independent of locale, and leaves bytes from 80 up as they are.
char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

// Only the bytes are folded, so word must be given in lower case. A word reaching past the end is
// no match.
bool startsWithNoCase(QByteArrayView bytes, qsizetype at, QByteArrayView word)
{
    if (at + word.size() > bytes.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (asciiLower(bytes.at(at + i)) != word.at(i))
            return false;
    }
    return true;
}

// The value none covers an absent label as well as one for another encoding, which QStringDecoder
// may still know.
enum class Charset { none, utf8, windows1252 };

// The labels of the two encodings a page's declaration is taken for, with what browsers make of
// UTF-16 and x-user-defined in a declaration.
Charset charsetOfLabel(QByteArrayView label)
{
    // UTF-16 labels are here because the declaration was found by reading single bytes, which real
    // UTF-16 would not have allowed.
    static const QList<QByteArray> utf8 = {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8",
                                           "utf8", "x-unicode20utf8", "utf-16", "utf-16le", "utf-16be",
                                           "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode",
                                           "unicodefeff", "unicodefffe"};
    // Latin-1 and ASCII labels decode as Windows-1252 too, so byte 93 in a page labelled
    // iso-8859-1 becomes a curly quote rather than a control character.
    static const QList<QByteArray> windows1252 = {
        "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii",
        "windows-1252", "x-cp1252", "x-user-defined"};
    const QByteArray name = label.toByteArray().trimmed().toLower();
    if (utf8.contains(name))
        return Charset::utf8;
    if (windows1252.contains(name))
        return Charset::windows1252;
    return Charset::none;
}

// A label the program can decode with: one of the two above, or one the system's converters know.
bool isKnownLabel(const QByteArray &label)
{
    return charsetOfLabel(label) != Charset::none || QStringDecoder(label.constData()).isValid();
}

// The browsers' prescan of a page's first bytes; every read past the end ends it.
class Prescan {
public:
    // Holds a view, so the bytes must outlive the object. The cursor and end flag are never reset,
    // which makes an object good for one run.
    explicit Prescan(QByteArrayView bytes) : m_bytes(bytes) {}

    // Walks the page from tag to tag and returns the first acceptable label in lower case, or an
    // empty array when there is none or the bytes end inside a construct.
    QByteArray run()
    {
        while (m_at < m_bytes.size()) {
            if (startsWithNoCase(m_bytes, m_at, "<!--")) {
                // Starting at the opening dashes lets them serve as the closing ones too, so <!-->
                // is a whole comment of five characters.
                const qsizetype end = m_bytes.indexOf("-->", m_at + 2);
                if (end < 0)
                    return {};
                m_at = end + 3;
                continue;
            }
            // The character after the name is checked so that <metadata> is handled as an ordinary
            // tag below.
            if (startsWithNoCase(m_bytes, m_at, "<meta") && m_at + 5 < m_bytes.size() &&
                (isAsciiWhiteSpace(m_bytes.at(m_at + 5)) || m_bytes.at(m_at + 5) == '/')) {
                m_at += 5;
                std::optional<QByteArray> found = meta();
                if (m_ended)
                    return {};
                if (found)
                    return *found;
                // meta stopped on the closing '>', which is stepped over here; the scan goes on to
                // later elements.
                ++m_at;
                continue;
            }
            if (m_bytes.at(m_at) == '<' && m_at + 1 < m_bytes.size()) {
                const qsizetype nameAt = m_bytes.at(m_at + 1) == '/' ? m_at + 2 : m_at + 1;
                if (nameAt < m_bytes.size() && asciiLetter(m_bytes.at(nameAt))) {
                    m_at = nameAt;
                    while (m_at < m_bytes.size() && !isAsciiWhiteSpace(m_bytes.at(m_at)) && m_bytes.at(m_at) != '>')
                        ++m_at;
                    if (m_at >= m_bytes.size())
                        return {};
                    // Attributes of other tags are read only to get past them. This way a '>' or a
                    // "<meta" inside a quoted value neither ends the tag nor passes for a
                    // declaration.
                    while (attribute()) {
                    }
                    if (m_ended)
                        return {};
                    ++m_at;
                    continue;
                }
                // Covers such things as <!doctype html>, <?xml ...?> and "</" without a letter
                // after it; all are skipped to the next '>'.
                const char next = m_bytes.at(m_at + 1);
                if (next == '!' || next == '/' || next == '?') {
                    const qsizetype end = m_bytes.indexOf('>', m_at + 1);
                    if (end < 0)
                        return {};
                    m_at = end + 1;
                    continue;
                }
            }
            ++m_at;
        }
        return {};
    }

private:
    static bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // Records the end as well as testing for it. attribute and value return false both for a
    // finished tag and for bytes that ran out, and m_ended tells the two apart.
    bool atEnd()
    {
        if (m_at < m_bytes.size())
            return false;
        m_ended = true;
        return true;
    }

    // One attribute into m_name and m_value; false when there is none (or the bytes ended).
    bool attribute()
    {
        // A slash between attributes counts as white space, so <meta/charset=utf-8> works.
        while (!atEnd() && (isAsciiWhiteSpace(m_bytes.at(m_at)) || m_bytes.at(m_at) == '/'))
            ++m_at;
        if (m_ended || m_bytes.at(m_at) == '>')
            return false;
        m_name.clear();
        m_value.clear();
        for (;;) {
            if (atEnd())
                return false;
            const char c = m_bytes.at(m_at);
            // An '=' in first place belongs to the name: in "=b=c" the name is "=b" and the value
            // "c".
            if (c == '=' && !m_name.isEmpty()) {
                ++m_at;
                return value();
            }
            if (isAsciiWhiteSpace(c))
                break;
            // The delimiter is not consumed: the next call skips the slash or stops at the '>'.
            if (c == '/' || c == '>')
                return true;
            m_name += asciiLower(c);
            ++m_at;
        }
        while (!atEnd() && isAsciiWhiteSpace(m_bytes.at(m_at)))
            ++m_at;
        if (m_ended)
            return false;
        // Spaces may stand before the '='. Without one, the attribute has no value and the cursor
        // is already on whatever follows.
        if (m_bytes.at(m_at) != '=')
            return true;
        ++m_at;
        return value();
    }

    // Expects the cursor just past the '='. Values are lowered as they are read, which the
    // comparisons in meta and charsetInContent rely on.
    bool value()
    {
        while (!atEnd() && isAsciiWhiteSpace(m_bytes.at(m_at)))
            ++m_at;
        if (m_ended)
            return false;
        const char first = m_bytes.at(m_at);
        if (first == '"' || first == '\'') {
            for (;;) {
                ++m_at;
                if (atEnd())
                    return false;
                if (m_bytes.at(m_at) == first) {
                    ++m_at;
                    return true;
                }
                m_value += asciiLower(m_bytes.at(m_at));
            }
        }
        // An empty value, as in "charset=>"; the '>' is left for attribute to end the tag on.
        if (first == '>')
            return true;
        for (;;) {
            if (atEnd())
                return false;
            const char c = m_bytes.at(m_at);
            // A slash doesn't end an unquoted value, so content=text/html is read whole.
            if (isAsciiWhiteSpace(c) || c == '>')
                return true;
            m_value += asciiLower(c);
            ++m_at;
        }
    }

    // The charset of one meta element, when it declares one that is taken.
    std::optional<QByteArray> meta()
    {
        // Of attributes with the same name, the first one counts.
        QList<QByteArray> seen;
        bool gotPragma = false;
        // Unset until a charset is found. It becomes true for one from content, which holds only
        // with http-equiv="content-type", and false for one from the charset attribute, which
        // needs no such partner.
        std::optional<bool> needPragma;
        std::optional<QByteArray> charset;
        while (attribute()) {
            if (seen.contains(m_name))
                continue;
            seen.append(m_name);
            if (m_name == "http-equiv") {
                gotPragma = gotPragma || m_value == "content-type";
            } else if (m_name == "content") {
                if (!charset) {
                    if (const std::optional<QByteArray> found = charsetInContent(m_value)) {
                        charset = found->trimmed().toLower();
                        needPragma = true;
                    }
                }
            } else if (m_name == "charset") {
                // Replaces a charset already taken from content, while content never replaces this
                // one. The outcome therefore doesn't depend on attribute order.
                charset = m_value.trimmed().toLower();
                needPragma = false;
            }
        }
        // Judged after all attributes are read, since http-equiv may follow content. An unknown
        // label counts as no declaration, leaving a later meta its chance.
        if (m_ended || !needPragma || (*needPragma && !gotPragma) || !charset || !isKnownLabel(*charset))
            return std::nullopt;
        return charset;
    }

    // Finds the label in a value such as "text/html; charset=utf-8". The word charset without an
    // '=' after it is passed over and the search resumes, so "charset x; charset=utf-8" still
    // gives utf-8.
    static std::optional<QByteArray> charsetInContent(const QByteArray &content)
    {
        qsizetype at = 0;
        for (;;) {
            const qsizetype found = content.indexOf("charset", at);
            if (found < 0)
                return std::nullopt;
            at = found + 7;
            while (at < content.size() && isAsciiWhiteSpace(content.at(at)))
                ++at;
            if (at >= content.size() || content.at(at) != '=')
                continue;
            ++at;
            while (at < content.size() && isAsciiWhiteSpace(content.at(at)))
                ++at;
            if (at >= content.size())
                return std::nullopt;
            const char quote = content.at(at);
            if (quote == '"' || quote == '\'') {
                // A quote that is never closed makes the whole declaration void.
                const qsizetype end = content.indexOf(quote, at + 1);
                if (end < 0)
                    return std::nullopt;
                return content.mid(at + 1, end - at - 1);
            }
            qsizetype end = at;
            while (end < content.size() && !isAsciiWhiteSpace(content.at(end)) && content.at(end) != ';')
                ++end;
            return content.mid(at, end - at);
        }
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ended = false;
    QByteArray m_name;
    QByteArray m_value;
};

} // namespace

QString decodeWindows1252(const QByteArray &bytes)
{
    // Each byte gives exactly one character, so the buffer has its final size at once and the loop
    // fills all of it.
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *to = out.data();
    for (const char c : bytes) {
        // Without the cast, a signed char would be negative from 80 up and miss the table. Byte 93
        // picks entry 19, U+201C, while E9 lies outside the range and stays U+00E9.
        const auto byte = uchar(c);
        *to++ = QChar(byte >= 0x80 && byte < 0xA0 ? windows1252High[byte - 0x80] : char16_t(byte));
    }
    return out;
}

QByteArray declaredCharset(const QByteArray &bytes)
{
    // Only the first 1024 bytes are scanned; a declaration cut off by that limit is not used.
    return Prescan(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 1024))).run();
}

QString decodeHtml(const QByteArray &bytes)
{
    // A byte-order mark outranks whatever the page declares.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xEF\xBB\xBF"))
        return decodeText(bytes);
    const QByteArray label = declaredCharset(bytes);
    switch (charsetOfLabel(label)) {
    case Charset::utf8:
        // A declared charset is final: ill-formed bytes become U+FFFD here, without the
        // Windows-1252 fallback of decodeText.
        return decodeUtf8(bytes).first;
    case Charset::windows1252:
        return decodeWindows1252(bytes);
    case Charset::none:
        break;
    }
    if (!label.isEmpty()) {
        QStringDecoder declared(label.constData());
        if (declared.isValid())
            return declared.decode(bytes);
    }
    return decodeText(bytes);
}

// Returns the text and the number of U+FFFD inserted. A leading byte-order mark is not removed but
// comes out as U+FEFF, so decodeText strips it beforehand.
std::pair<QString, qsizetype> decodeUtf8(const QByteArray &bytes)
{
    Utf8Reading reading = readUtf8(bytes);
    return {std::move(reading.text), reading.replacements};
}

namespace {

Utf8Reading readUtf8(const QByteArray &bytes)
{
    QString out;
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes; four
    // bytes give two.
    out.reserve(bytes.size());
    qsizetype replacements = 0;
    qsizetype multiByte = 0;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            out.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        int continuations = 0;
        // The range allowed for the next continuation byte. Some leads narrow it for the byte
        // right after them.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        char32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuations = 2;
            codePoint = lead & 0x0F;
            // After E0, a byte below A0 would encode a value that fits in two bytes; after ED, one
            // above 9F would encode a surrogate.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuations = 3;
            codePoint = lead & 0x07;
            // These limits keep four-byte sequences between U+10000 and U+10FFFF.
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            // Stray continuation bytes, C0, C1 and F5 to FF can't start a sequence; each becomes
            // one U+FFFD.
            out.append(QChar(replacement));
            ++replacements;
            ++i;
            continue;
        }
        ++i;
        bool complete = true;
        for (int k = 0; k < continuations; ++k) {
            if (i >= size || data[i] < low || data[i] > high) {
                // The offending byte is read again as a new lead.
                complete = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the
            // euro sign.
            codePoint = (codePoint << 6) | (data[i] & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++i;
        }
        if (complete) {
            appendCodePoint(out, codePoint);
            ++multiByte;
        } else {
            // One U+FFFD stands for the whole broken start: E2 82 41 gives U+FFFD and then "A".
            out.append(QChar(replacement));
            ++replacements;
        }
    }
    return {out, replacements, multiByte};
}

} // namespace

// Expects the payload without its byte-order mark and ignores an odd last byte. Surrogates must
// come in pairs, and a single stray one fails the whole text, leaving the caller to try another
// reading.
std::optional<QString> decodeUtf16(const QByteArray &payload, ByteOrder order)
{
    const qsizetype units = payload.size() / 2;
    QString out;
    out.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t unit = unitAt(payload, i, order);
        // Pairs are consumed together further down, so a low surrogate met here has no high one
        // before it.
        if (QChar::isLowSurrogate(unit))
            return std::nullopt;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= units || !QChar::isLowSurrogate(unitAt(payload, i + 1, order)))
                return std::nullopt;
            out.append(QChar(unit));
            out.append(QChar(unitAt(payload, ++i, order)));
            continue;
        }
        out.append(QChar(unit));
    }
    return out;
}

QString decodeText(const QByteArray &bytes)
{
    const bool little = bytes.startsWith("\xFF\xFE");
    if (little || bytes.startsWith("\xFE\xFF")) {
        const ByteOrder order = little ? ByteOrder::littleEndian : ByteOrder::bigEndian;
        QByteArray payload = bytes.mid(2);
        if (payload.size() % 2 != 0)
            payload.chop(1);
        // A character cut in two at the end of the file is dropped rather than failing the file.
        if (payload.size() >= 2 && QChar::isHighSurrogate(unitAt(payload, payload.size() / 2 - 1, order)))
            payload.chop(2);
        if (auto text = decodeUtf16(payload, order))
            return *text;
        // Reached when an unpaired surrogate stands before the end. Reading the payload as UTF-8
        // still yields a result, with U+FFFD for ill-formed bytes.
        return decodeUtf8(payload).first;
    }

    const bool utf8Mark = bytes.startsWith("\xEF\xBB\xBF");
    if (!utf8Mark) {
        // Without a mark the order is only a guess, so a failed decoding falls through to the
        // 8-bit readings, which use the untouched bytes rather than the shortened copy.
        if (const std::optional<ByteOrder> order = bomlessUtf16(bytes)) {
            QByteArray payload = bytes;
            if (payload.size() % 2 != 0)
                payload.chop(1);
            if (auto text = decodeUtf16(payload, *order))
                return *text;
        }
    }
    const QByteArray payload = utf8Mark ? bytes.mid(3) : bytes;
    Utf8Reading reading = readUtf8(payload);
    // Pure ASCII and empty input also return here.
    if (reading.replacements == 0)
        return std::move(reading.text);
    // Without a single well-formed sequence the bytes were never UTF-8: one accented letter in
    // a long 8-bit page is no reason to lose it.
    if (reading.multiByte > 0 &&
        qint64(reading.text.count(QChar(replacement))) * 1000 <= qint64(payload.size()))
        return std::move(reading.text);
    // Left for bytes with no well-formed multi-byte sequence, or with more than one U+FFFD per
    // thousand bytes. A payload of 50,000 bytes stays UTF-8 with 50 of them and comes here with
    // 51; below 1000 bytes a single one is enough.
    return decodeWindows1252(payload);
}

} // namespace velm::importing
