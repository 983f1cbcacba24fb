/*
 * Decides which web addresses may be fetched and rewrites accepted ones to https.
 * normalizeRemoteUrl cuts the host out of the link, decodes it and asks isAllowedHost, which
 * judges names by their spelling and IP literals by their range. Addresses travel as raw bytes,
 * highest first, 4 for IPv4 and 16 for IPv6. addressBytes brings a QHostAddress into the same
 * form, so isPublicAddress applies the same ranges to it as to a literal. The functions keep no
 * state, and whatever can't be parsed is refused.
 */
#include "jobs/urlpolicy.h"

#include "document/hexdigits.h"
#include "document/ids.h"
#include "document/text.h"

#include <QStringList>
#include <array>

namespace velm::webimages {

namespace {

// The longest domain name DNS allows in written form, without the final dot.
constexpr qsizetype maxHostBytes = 253;

// Names that only resolve on this machine or inside a home or company network.
constexpr std::array<const char *, 8> refusedNames{"localhost", "local",     "internal", "lan",
                                                    "intranet",  "corp",      "home.arpa", "localdomain"};

// The range is checked before narrowing to char: U+0130 would otherwise shrink to 0x30 and pass as
// the digit 0.
int hexValue(QChar c)
{
    return c.unicode() < 0x80 ? velm::text::hexDigitValue(char(c.unicode())) : -1;
}

// Accepts exactly four decimal parts from 0 to 255 and nothing after them. Reading at most three
// digits a part keeps value below 1000; in "1.2.3.1234" the fourth digit is left over and fails
// the final length check.
std::optional<std::array<quint8, 4>> parseIPv4(QStringView text)
{
    std::array<quint8, 4> bytes{};
    int part = 0;
    qsizetype at = 0;
    while (true) {
        const qsizetype start = at;
        int value = 0;
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && at - start < 3) {
            value = value * 10 + (text[at].unicode() - '0');
            ++at;
        }
        const qsizetype digits = at - start;
        // "0" alone is fine, but "010" is refused because other parsers read it as octal 8.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == u'0'))
            return std::nullopt;
        bytes[size_t(part++)] = quint8(value);
        if (part == 4)
            break;
        if (at >= text.size() || text[at] != u'.')
            return std::nullopt;
        ++at;
    }
    if (at != text.size())
        return std::nullopt;
    return bytes;
}

// Groups separated by single colons, the last one possibly a dotted quad; appended as 16-bit
// values. Fails on an empty group.
bool parseGroups(QStringView text, bool quadAllowed, std::vector<quint16> &groups)
{
    // Nothing beside "::" is valid, as before it in "::1".
    if (text.isEmpty())
        return true;
    const QList<QStringView> parts = text.split(u':');
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const QStringView part = parts[k];
        if (quadAllowed && k == parts.size() - 1 && part.contains(u'.')) {
            const std::optional<std::array<quint8, 4>> quad = parseIPv4(part);
            if (!quad)
                return false;
            groups.push_back(quint16((*quad)[0] << 8 | (*quad)[1]));
            groups.push_back(quint16((*quad)[2] << 8 | (*quad)[3]));
            return true;
        }
        // An empty part comes from a stray colon, as in "1:". At most four digits keep the value
        // within 16 bits.
        if (part.isEmpty() || part.size() > 4)
            return false;
        int value = 0;
        for (const QChar c : part) {
            const int digit = hexValue(c);
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        groups.push_back(quint16(value));
    }
    return true;
}

// Splits at "::" into the groups before and after it; the bytes between them stay zero. Without
// "::" there must be eight groups, a dotted quad counting as two.
std::optional<QByteArray> parseIPv6(QStringView text)
{
    const qsizetype gap = text.indexOf(u"::");
    // Searching from gap + 1 also finds the overlapping pair in ":::".
    if (gap >= 0 && text.indexOf(u"::", gap + 1) >= 0)
        return std::nullopt;
    std::vector<quint16> head;
    std::vector<quint16> tail;
    if (gap < 0) {
        if (!parseGroups(text, true, head) || head.size() != 8)
            return std::nullopt;
    } else {
        // A quad may only end an address, so it isn't allowed before the gap.
        if (!parseGroups(text.first(gap), false, head) || !parseGroups(text.sliced(gap + 2), true, tail))
            return std::nullopt;
        // "::" stands for at least one zero group.
        if (head.size() + tail.size() > 7)
            return std::nullopt;
    }
    QByteArray bytes(16, '\0');
    const auto put = [&bytes](size_t index, quint16 value) {
        bytes[qsizetype(index * 2)] = char(value >> 8);
        bytes[qsizetype(index * 2 + 1)] = char(value & 0xff);
    };
    for (size_t k = 0; k < head.size(); ++k)
        put(k, head[k]);
    // The tail is aligned to the end: in "2001:db8::1" the single tail group goes to index 7,
    // bytes 14 and 15.
    for (size_t k = 0; k < tail.size(); ++k)
        put(8 - tail.size() + k, tail[k]);
    return bytes;
}

// char may be signed, and then 0xff would compare as -1; the ranges need 0 to 255.
quint8 byteAt(const QByteArray &bytes, qsizetype index)
{
    return quint8(bytes.at(index));
}

bool zeroBytes(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    for (qsizetype k = from; k < to; ++k)
        if (bytes.at(k) != 0)
            return false;
    return true;
}

// Expects 16 bytes. Forms that carry an IPv4 address are judged by that address, so that a private
// one can't pass in IPv6 clothing.
bool isPublicIPv6(const QByteArray &a)
{
    if (zeroBytes(a, 0, 10) && byteAt(a, 10) == 0xff && byteAt(a, 11) == 0xff)
        return isPublicIPv4(a.sliced(12, 4));
    // The unspecified address :: and the loopback ::1 are refused; the rest of this block holds an
    // IPv4 address in its last four bytes.
    if (zeroBytes(a, 0, 12)) {
        if (zeroBytes(a, 12, 16))
            return false;
        if (zeroBytes(a, 12, 15) && byteAt(a, 15) == 1)
            return false;
        return isPublicIPv4(a.sliced(12, 4));
    }
    // The NAT64 prefix 64:ff9b, with the IPv4 address at the end.
    if (byteAt(a, 0) == 0x00 && byteAt(a, 1) == 0x64 && byteAt(a, 2) == 0xff && byteAt(a, 3) == 0x9b)
        return isPublicIPv4(a.sliced(12, 4));
    if (byteAt(a, 0) == 0xff)
        return false;
    // Covers fe80::/10 (link-local) and fec0::/10 (site-local), whose second byte has its top bit
    // set.
    if (byteAt(a, 0) == 0xfe && (byteAt(a, 1) & 0x80))
        return false;
    if (byteAt(a, 0) == 0xfc || byteAt(a, 0) == 0xfd)
        return false;
    if (byteAt(a, 0) == 0x20 && byteAt(a, 1) == 0x01 && byteAt(a, 2) == 0x0d && byteAt(a, 3) == 0xb8)
        return false;
    if (byteAt(a, 0) == 0x20 && byteAt(a, 1) == 0x02)
        return isPublicIPv4(a.sliced(2, 4));
    if (byteAt(a, 0) == 0x01 && byteAt(a, 1) == 0x00 && zeroBytes(a, 2, 8))
        return false;
    // What is left must lie in 2000::/3, the global unicast range, so a first byte from 0x20 to
    // 0x3f.
    return (byteAt(a, 0) & 0xe0) == 0x20;
}

// A label such as "0177", "00" or "0x10" that some resolvers read as an octal or hexadecimal
// number.
bool looksLikeNumberLabel(const QString &label)
{
    // A single "0" is an ordinary number and passes. The test for "x" relies on the caller having
    // lowercased the name.
    const QStringList clusters = velm::text::graphemes(label);
    if (clusters.size() <= 1 || !label.startsWith(QLatin1Char('0')))
        return false;
    for (const QString &cluster : clusters)
        if (cluster != QLatin1String("x") && !QChar::isNumber(velm::text::firstCodePoint(cluster)))
            return false;
    return true;
}

// The resolver's reading of a host made of numbers (inet_aton, which getaddrinfo and QUrl follow):
// one to four parts, each decimal, octal after a leading "0" or hexadecimal after "0x", the last
// part filling the bytes that are left. Nothing when the host is not such a number or overflows.
std::optional<quint32> resolverNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    std::array<quint64, 4> parts{};
    int count = 0;
    qsizetype at = 0;
    while (true) {
        // Reached with nothing left after a final dot, or with a fifth part to come.
        if (count == 4 || at >= text.size())
            return std::nullopt;
        int base = 10;
        // The "0" is consumed here, so a bare "0" has no digits left and gives 0, while "08" fails
        // because 8 is no octal digit.
        if (text[at] == u'0') {
            base = 8;
            ++at;
            if (at < text.size() && (text[at] == u'x' || text[at] == u'X')) {
                base = 16;
                ++at;
            }
        } else if (!(text[at] >= u'1' && text[at] <= u'9')) {
            return std::nullopt;
        }
        quint64 value = 0;
        while (at < text.size() && text[at] != u'.') {
            const int digit = hexValue(text[at]);
            if (digit < 0 || digit >= base)
                return std::nullopt;
            value = value * quint64(base) + quint64(digit);
            // Checked after each digit, so value stays below 2^32 before the next multiplication
            // and can't overflow 64 bits.
            if (value > 0xffffffffULL)
                return std::nullopt;
            ++at;
        }
        parts[size_t(count++)] = value;
        if (at >= text.size())
            break;
        ++at; // the dot
    }
    quint64 address = 0;
    for (int k = 0; k < count - 1; ++k) {
        if (parts[size_t(k)] > 0xff)
            return std::nullopt;
        // Leading parts take one byte each from the top: "0x7f.1" puts 127 into the highest byte
        // and the last part 1 into the lower three, giving 127.0.0.1.
        address |= parts[size_t(k)] << (24 - 8 * k);
    }
    const quint64 last = parts[size_t(count - 1)];
    // The last part may use the bytes that are left: up to 0xffffffff when alone, 0xffffff after
    // one part, 0xff after three.
    if (last > (0xffffffffULL >> (8 * (count - 1))))
        return std::nullopt;
    return quint32(address | last);
}

// True for an empty text, which lets normalizeRemoteUrl accept a missing port.
bool allAsciiDigits(QStringView text, bool dotsToo)
{
    for (const QChar c : text)
        if (!(c >= u'0' && c <= u'9') && !(dotsToo && c == u'.'))
            return false;
    return true;
}

// Decodes once: "%2541" becomes "%41" and goes no further, and the remaining "%" is refused by
// isAllowedHost.
QByteArray percentDecoded(const QByteArray &bytes)
{
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype k = 0; k < bytes.size(); ++k) {
        if (bytes.at(k) == '%' && k + 2 < bytes.size()) {
            const int high = velm::text::hexDigitValue(bytes.at(k + 1));
            const int low = velm::text::hexDigitValue(bytes.at(k + 2));
            if (high >= 0 && low >= 0) {
                decoded.append(char(high * 16 + low));
                k += 2;
                continue;
            }
        }
        // A malformed escape stays as it is; the host rules then refuse the "%".
        decoded.append(bytes.at(k));
    }
    return decoded;
}

} // namespace

std::optional<QString> normalizeRemoteUrl(const QString &text)
{
    const std::optional<QString> cleaned = velm::ids::cleanHref(text);
    if (!cleaned)
        return std::nullopt;
    const QString &url = *cleaned;
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    const QString scheme = url.first(colon).toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    if (!QStringView(url).sliced(colon + 1).startsWith(u"//"))
        return std::nullopt;
    const qsizetype authorityStart = colon + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size() && url[authorityEnd] != u'/' && url[authorityEnd] != u'?' &&
           url[authorityEnd] != u'#')
        ++authorityEnd;
    const QStringView authority = QStringView(url).sliced(authorityStart, authorityEnd - authorityStart);
    if (authority.contains(u'@'))
        return std::nullopt;

    QStringView host;
    QStringView port;
    // Brackets are handled first, because the colons of an IPv6 address would be taken for the
    // port's.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        host = authority.first(close + 1);
        const QStringView after = authority.sliced(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return std::nullopt;
            port = after.sliced(1);
        }
    } else if (const qsizetype portColon = authority.indexOf(u':'); portColon >= 0) {
        // Splitting at the first colon leaves any further one in port, where the digit check
        // refuses it; an IPv6 address without brackets fails this way.
        host = authority.first(portColon);
        port = authority.sliced(portColon + 1);
    } else {
        host = authority;
    }
    if (!allAsciiDigits(port, false))
        return std::nullopt;

    // The host is judged in decoded form, so "%6cocalhost" is seen as "localhost".
    const QString decodedHost = QString::fromUtf8(percentDecoded(host.toUtf8()));
    if (decodedHost.isEmpty() || !isAllowedHost(decodedHost))
        return std::nullopt;

    QString kept = authority.toString();
    if (scheme == QLatin1String("http") && !port.isEmpty() && port.size() <= 5 && port.toInt() == 80)
        kept = host.toString();
    QStringView rest = QStringView(url).sliced(authorityEnd);
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest = rest.first(hash);
    return QStringLiteral("https://") + kept + rest.toString();
}

// Takes a host with or without brackets and in any case. The order matters: odd number spellings
// are refused first, then literals are settled by range, and what remains is judged as a name.
bool isAllowedHost(const QString &host)
{
    QString name = host.toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')) && name.size() >= 2)
        name = name.sliced(1, name.size() - 2);
    // A final dot names the same host, so "localhost." must meet the same rules as "localhost". A
    // name of nothing but dots ends up empty and is refused.
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QByteArray utf8 = name.toUtf8();
    if (name.isEmpty() || utf8.size() > maxHostBytes)
        return false;
    // A host the resolver reads as an address in any spelling but the plain dotted quad (hexadecimal
    // or octal parts, fewer parts, one large number) is refused whatever address it names: the
    // checks below judge addresses by their dotted-quad form only.
    if (resolverNumber(name) && !parseIPv4(name))
        return false;
    const QStringList labels = velm::text::splitOn(name, QLatin1Char('.'), -1);
    for (const QString &label : labels)
        if (looksLikeNumberLabel(label))
            return false;
    if (const std::optional<QByteArray> address = parseIpLiteral(name))
        return isPublicAddress(*address);
    // A name of one label is looked up in the local network.
    if (!name.contains(QLatin1Char('.')))
        return false;
    for (const char *refused : refusedNames) {
        const QLatin1String suffix(refused);
        // Matches whole labels: "printer.local" is refused, "shop.mycorp" is not, because no dot
        // stands before "corp". The index is valid since an equal name was caught first, which
        // makes name longer than suffix.
        if (name == suffix ||
            (name.endsWith(suffix) && name.at(name.size() - suffix.size() - 1) == QLatin1Char('.')))
            return false;
    }
    // International names pass in their ASCII "xn--" form but not as Unicode letters.
    for (const char c : utf8)
        if (!(c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    if (labels.isEmpty() || allAsciiDigits(labels.last(), false) || allAsciiDigits(name, true))
        return false;
    return true;
}

// Gives 4 or 16 bytes, or nothing for a name. Brackets must already be removed.
std::optional<QByteArray> parseIpLiteral(const QString &host)
{
    for (const QChar c : host)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    if (const std::optional<std::array<quint8, 4>> quad = parseIPv4(host))
        return QByteArray(reinterpret_cast<const char *>(quad->data()), 4);
    return parseIPv6(host);
}

bool isPublicIPv4(const QByteArray &address)
{
    if (address.size() != 4)
        return false;
    const quint8 a = byteAt(address, 0);
    const quint8 b = byteAt(address, 1);
    const quint8 c = byteAt(address, 2);
    // 0.x, private 10.x, loopback 127.x, and everything from 224 up: multicast, reserved and
    // broadcast.
    if (a == 0 || a == 10 || a == 127 || a >= 224)
        return false;
    if (a == 100 && b >= 64 && b <= 127)
        return false;
    // Link-local addresses.
    if (a == 169 && b == 254)
        return false;
    if (a == 172 && b >= 16 && b <= 31)
        return false;
    if (a == 192 && b == 0 && (c == 0 || c == 2))
        return false;
    if (a == 192 && ((b == 88 && c == 99) || b == 168))
        return false;
    if (a == 198 && (b == 18 || b == 19 || (b == 51 && c == 100)))
        return false;
    if (a == 203 && b == 0 && c == 113)
        return false;
    return true;
}

QByteArray addressBytes(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 value = address.toIPv4Address();
        // Shifting puts the highest byte first on every processor, the order isPublicIPv4 reads.
        const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return QByteArray(bytes, 4);
    }
    const Q_IPV6ADDR value = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(value.c), 16);
}

// Any other length is refused, which also guarantees isPublicIPv6 the 16 bytes it indexes.
bool isPublicAddress(const QByteArray &address)
{
    if (address.size() == 4)
        return isPublicIPv4(address);
    if (address.size() == 16)
        return isPublicIPv6(address);
    return false;
}

} // namespace velm::webimages
