/*
 * Text is made fit for HTML by one pass over its UTF-16 units that copies, replaces or turns each
 * into a reference. needsEscape scans with the same character tests, so a caller can skip the
 * copy; a new case in escape must be added there too, or text needing it would be reported as
 * unchanged.
 */
#include "document/htmlescape.h"

namespace velm::html {

namespace {

bool isRefusedControl(char16_t c)
{
    return (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || (c >= 0x7F && c <= 0x9F);
}

bool isNoncharacter(char32_t c)
{
    // The mask ignores the lowest bit and the plane, so it matches the last two code points of
    // every plane: U+FFFE and U+FFFF, U+1FFFE and U+1FFFF, and so on.
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

bool needsEscape(QStringView text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'&' || c == u'<' || c == u'>' || c == u'"' || c == u'\'' || QChar::isSurrogate(c) ||
            isRefusedControl(c) || isNoncharacter(c))
            return true;
    }
    return false;
}

QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'&':
            out += QLatin1String("&amp;");
            continue;
        case u'<':
            out += QLatin1String("&lt;");
            continue;
        case u'>':
            out += QLatin1String("&gt;");
            continue;
        case u'"':
            out += QLatin1String("&quot;");
            continue;
        case u'\'':
            out += QLatin1String("&#39;");
            continue;
        default:
            break;
        }
        // A pair has to be joined before it can be judged, since noncharacters above U+FFFF show
        // only in the full code point. Such a pair becomes a single U+FFFD.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            const char32_t full = QChar::surrogateToUcs4(c, text[i + 1].unicode());
            if (isNoncharacter(full)) {
                out += QChar::ReplacementCharacter;
            } else {
                out += QChar(c);
                out += text[i + 1];
            }
            // The low half was handled with its high half; visiting it again would add a U+FFFD
            // for an unpaired surrogate.
            ++i;
        } else if (QChar::isSurrogate(c) || isRefusedControl(c) || isNoncharacter(c)) {
            out += QChar::ReplacementCharacter;
        } else {
            out += QChar(c);
        }
    }
    return out;
}

} // namespace velm::html
