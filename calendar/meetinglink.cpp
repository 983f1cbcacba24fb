#include "calendar/meetinglink.h"

#include "document/text.h"

#include <QHash>
#include <QUrl>
#include <algorithm>

namespace velm::calendar {

namespace {

constexpr qint64 kMaxLinkGraphemes = 2048;
const QString kScheme = QStringLiteral("https://");

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isKeptInPart(char16_t c, LinkPart kind)
{
    if (isAsciiAlnum(c))
        return true;
    if (c == u'?')
        return kind != LinkPart::path;
    return QStringView(u"!$&'()*+,-./:;=@_~").contains(QChar(c));
}

void appendEscape(QString &out, quint8 byte)
{
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    out += u'%';
    out += QChar(digits[byte >> 4]);
    out += QChar(digits[byte & 0x0F]);
}

void appendEscapedCodePoint(QString &out, char32_t c)
{
    if (c < 0x80) {
        appendEscape(out, quint8(c));
    } else if (c < 0x800) {
        appendEscape(out, quint8(0xC0 | (c >> 6)));
        appendEscape(out, quint8(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        appendEscape(out, quint8(0xE0 | (c >> 12)));
        appendEscape(out, quint8(0x80 | ((c >> 6) & 0x3F)));
        appendEscape(out, quint8(0x80 | (c & 0x3F)));
    } else {
        appendEscape(out, quint8(0xF0 | (c >> 18)));
        appendEscape(out, quint8(0x80 | ((c >> 12) & 0x3F)));
        appendEscape(out, quint8(0x80 | ((c >> 6) & 0x3F)));
        appendEscape(out, quint8(0x80 | (c & 0x3F)));
    }
}

bool readsAsChecked(QStringView schemeAndAuthority, QStringView host)
{
    // The browser opens what QUrl reads, so the host that was checked must be the host QUrl
    // sees: a link QUrl refuses, or one whose host it rewrites ("0x7f.1" is 127.0.0.1, a
    // bracketed address in a longer spelling), would be shown as one host and open another.
    // What follows the authority is ASCII that every part of a URL allows, or whole escapes, so
    // QUrl's reading depends on the scheme and authority alone: it is asked once for each, which
    // spares a URL parse for every event of a listing that meets on the same host.
    thread_local QHash<QString, bool> answers;
    const QString key = schemeAndAuthority.toString();
    if (const auto known = answers.constFind(key); known != answers.constEnd())
        return *known;
    const QUrl url(key, QUrl::StrictMode);
    QStringView checkedHost = host;
    if (checkedHost.startsWith(u'['))
        checkedHost = checkedHost.mid(1, checkedHost.size() - 2);
    const bool same = url.isValid() && url.scheme() == QLatin1String("https")
                      && url.host(QUrl::EncodeUnicode).compare(checkedHost, Qt::CaseInsensitive) == 0;
    if (answers.size() >= 256)
        answers.clear();
    answers.insert(key, same);
    return same;
}

} // namespace

QString encodeLinkPart(QStringView part, LinkPart kind)
{
    QString out;
    out.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char16_t c = part[i].unicode();
        if (c == u'%' && i + 2 < part.size() && isHexDigit(part[i + 1].unicode())
            && isHexDigit(part[i + 2].unicode())) {
            out += part.mid(i, 3);
            i += 2;
            continue;
        }
        if (c < 0x80 && isKeptInPart(c, kind)) {
            out += QChar(c);
            continue;
        }
        char32_t codePoint = c;
        if (QChar::isHighSurrogate(c) && i + 1 < part.size() && part[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, part[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // A lone half has no UTF-8 form; it is written as the replacement character.
            codePoint = 0xFFFD;
        }
        appendEscapedCodePoint(out, codePoint);
    }
    return out;
}

bool isSafeLinkHost(QStringView host)
{
    if (host.isEmpty())
        return false;
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']') || host.size() <= 2)
            return false;
        const QStringView inside = host.mid(1, host.size() - 2);
        return std::all_of(inside.begin(), inside.end(), [](QChar c) {
            return isHexDigit(c.unicode()) || c == u':' || c == u'.';
        });
    }
    return std::all_of(host.begin(), host.end(), [](QChar c) {
        return c.unicode() < 0x80
               && (isAsciiAlnum(c.unicode()) || QStringView(u"-._~!$&'()*+,;=%").contains(c));
    });
}

std::optional<QString> safeMeetingLink(const std::optional<QString> &link)
{
    if (!link || link->size() < kScheme.size()
        || !QStringView(*link).left(kScheme.size()).startsWith(kScheme, Qt::CaseInsensitive))
        return std::nullopt;
    // A cluster takes at least one UTF-16 unit, so only long texts need counting.
    if (link->size() > kMaxLinkGraphemes && text::graphemeCount(*link) > kMaxLinkGraphemes)
        return std::nullopt;
    const QStringView whole(*link);
    qsizetype authorityEnd = whole.size();
    for (qsizetype i = kScheme.size(); i < whole.size(); ++i) {
        if (whole[i] == u'/' || whole[i] == u'?' || whole[i] == u'#') {
            authorityEnd = i;
            break;
        }
    }
    const QStringView authority = whole.mid(kScheme.size(), authorityEnd - kScheme.size());
    if (authority.contains(u'@'))
        return std::nullopt;

    QStringView host = authority;
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0 && colon > authority.lastIndexOf(u']')) {
        host = authority.left(colon);
        const QStringView port = authority.mid(colon + 1);
        if (!std::all_of(port.begin(), port.end(),
                         [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
    }
    if (!isSafeLinkHost(host))
        return std::nullopt;

    QStringView rest = whole.mid(authorityEnd);
    std::optional<QStringView> fragment;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    std::optional<QStringView> query;
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        query = rest.mid(question + 1);
        rest = rest.left(question);
    }

    QString result = whole.left(authorityEnd).toString();
    result += encodeLinkPart(rest, LinkPart::path);
    if (query)
        result += u'?' + encodeLinkPart(*query, LinkPart::query);
    if (fragment)
        result += u'#' + encodeLinkPart(*fragment, LinkPart::fragment);

    // Escapes make a link longer; one that no longer fits would be refused when it is checked
    // again before it is shown or opened, so it is refused now. The result is ASCII without
    // controls: each character is one cluster.
    if (result.size() > kMaxLinkGraphemes)
        return std::nullopt;

    if (!readsAsChecked(whole.left(authorityEnd), host))
        return std::nullopt;
    return result;
}

} // namespace velm::calendar
