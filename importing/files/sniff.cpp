/*
 * Classifies a file by its first bytes, or returns nothing when they are empty or look binary.
 * Fixed signatures are tried first, then control bytes rule out unknown binary data, and what
 * remains is decoded as text and searched for markup. The order matters: the signature formats may
 * hold control bytes themselves, so they must be recognised before that test.
 */
#include "importing/files/sniff.h"

#include "importing/textdecoding.h"

#include <QString>

namespace velm::importing {

namespace {

bool isImage(const QByteArray &head)
{
    static const char png[] = "\x89PNG\r\n\x1a\n";
    if (head.startsWith(QByteArray(png, 8)) || head.startsWith("\xff\xd8\xff") || head.startsWith("GIF87a") ||
        head.startsWith("GIF89a"))
        return true;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return true;
    // "BM" alone could open ordinary text, so a bitmap must also have 26 bytes and four zero bytes
    // at offset 6.
    if (head.startsWith("BM") && head.size() >= 26 && head.mid(6, 4) == QByteArray(4, '\0'))
        return true;
    // The explicit length of 4 keeps the zero byte in each signature; as a plain C string, the
    // first would end after "II*".
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return true;
    if (head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        return brand == "heic" || brand == "heix" || brand == "mif1" || brand == "avif";
    }
    return false;
}

bool holdsControlBytes(const QByteArray &head)
{
    for (const char c : head) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, line feed, form feed and carriage return pass, as do bytes from 0x80 up, which
        // UTF-8 text needs.
        if ((byte <= 0x08) || byte == 0x0b || (byte >= 0x0e && byte <= 0x1f) || byte == 0x7f)
            return true;
    }
    return false;
}

SniffedKind markupKind(const QByteArray &head)
{
    const QString text = decodeText(head).toLower();
    if (text.contains(QLatin1String("<en-export")))
        return SniffedKind::enex;
    if (text.contains(QLatin1String("<!doctype html")) || text.contains(QLatin1String("<html")))
        return SniffedKind::html;
    return SniffedKind::text;
}

} // namespace

std::optional<SniffedKind> sniff(const QByteArray &head)
{
    if (head.isEmpty())
        return std::nullopt;
    if (head.startsWith("{\\rtf"))
        return SniffedKind::rtf;
    if (head.startsWith("PK\x03\x04"))
        return SniffedKind::zip;
    if (head.startsWith("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"))
        return SniffedKind::compoundFile;
    if (head.startsWith("%PDF-"))
        return SniffedKind::pdf;
    if (isImage(head))
        return SniffedKind::image;
    // UTF-16 text holds zero bytes, so its byte-order mark spares it the binary test.
    if (!head.startsWith("\xff\xfe") && !head.startsWith("\xfe\xff") && holdsControlBytes(head))
        return std::nullopt;
    return markupKind(head);
}

} // namespace velm::importing
