/*
 * Reads image elements into a source, size and alternative text, and checks, names or replaces the
 * images they point to. An element's attributes pass through the style table and the pixel parser.
 * The resulting source can then be decoded as a "data:" address or turned into a link. Decoding
 * limits the input's size first and lets the leading bytes, not the declared type, decide the
 * kind, which also picks a file's extension. The functions share constants but no state, and input
 * they can't use gives an empty result or a fallback.
 */
#include "jobs/webimages.h"

#include "document/hexdigits.h"
#include "document/ids.h"
#include "document/text.h"

#include <QByteArrayView>
#include <QHash>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>
#include <cmath>
#include <string_view>

namespace velm::webimages {

namespace {

// The longest source kept: a "data:" address of about 25 MiB of image.
constexpr qsizetype maxSourceLength = 36 * 1024 * 1024;
// Counted in grapheme clusters, so the cut can't split a character built from several code points.
constexpr qint64 maxAltGraphemes = 500;

// Declarations of an img style attribute that can give a pixel size.
QHash<QString, QString> sizeDeclarations(const QString &style)
{
    // A property declared twice keeps its last value, because insert replaces the earlier one.
    QHash<QString, QString> table;
    const QStringList parts = velm::text::splitOn(style, QLatin1Char(';'), -1);
    for (const QString &part : parts) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString property = velm::text::trimBlank(QStringView(part).first(colon)).toLower();
        const QString value = velm::text::trimBlank(QStringView(part).sliced(colon + 1)).toLower();
        // pixelLength drops letters and would read "10em" as 10, so values in other units have to
        // be filtered out here.
        if (value.endsWith(QLatin1String("px")) || velm::text::parseNumber(value))
            table.insert(property, value);
    }
    return table;
}

// A declaration that sizeDeclarations kept wins over the attribute even when it yields no length:
// "width:0px" gives nothing, and the width attribute is not consulted.
std::optional<double> dimension(const QMap<QString, QString> &attributes,
                                const QHash<QString, QString> &declarations, const QString &name)
{
    if (declarations.contains(name))
        return pixelLength(declarations.value(name));
    if (attributes.contains(name))
        return pixelLength(attributes.value(name));
    return std::nullopt;
}

std::optional<QString> alternativeText(const QMap<QString, QString> &attributes)
{
    // An alt that is empty after cleaning counts as absent, so the title gets its turn.
    for (const char *name : {"alt", "title"}) {
        const auto found = attributes.constFind(QLatin1String(name));
        if (found == attributes.constEnd())
            continue;
        QString text = velm::text::cleanImportedText(*found);
        // Line breaks become spaces before the trim, so that those at either end go as well.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text = velm::text::trimBlank(text);
        if (!text.isEmpty())
            return velm::text::truncateGraphemes(text, maxAltGraphemes);
    }
    return std::nullopt;
}

} // namespace

std::optional<velm::html::PastedImage> imageFromElement(const QMap<QString, QString> &attributes)
{
    QString source = attributes.value(QStringLiteral("src")).trimmed();
    if (source.isEmpty() && attributes.contains(QStringLiteral("srcset"))) {
        const QStringList candidates =
            velm::text::splitOn(attributes.value(QStringLiteral("srcset")), QLatin1Char(','), -1);
        if (!candidates.isEmpty()) {
            // For "a.png 1x, b.png 2x" the last candidate is "b.png 2x" once trimmed, and its
            // first word drops the "2x" descriptor.
            const QStringList words = velm::text::splitOn(candidates.last().trimmed(), QLatin1Char(' '), -1);
            if (!words.isEmpty())
                source = words.first();
        }
    }
    if (source.isEmpty() || source.size() > maxSourceLength)
        return std::nullopt;

    const QHash<QString, QString> declarations = sizeDeclarations(attributes.value(QStringLiteral("style")));
    velm::html::PastedImage image;
    image.source = source;
    image.width = dimension(attributes, declarations, QStringLiteral("width"));
    image.height = dimension(attributes, declarations, QStringLiteral("height"));
    // Both sides must be known and small: 1 by 1 is dropped, while 1 by 50, or a width of 1
    // without a height, is kept.
    if (image.width && image.height && *image.width <= 2 && *image.height <= 2)
        return std::nullopt;
    image.alt = alternativeText(attributes);
    return image;
}

// Filters the text cluster by cluster before parsing, so "12.5px" becomes "12.5". Text without
// digits leaves nothing to read as a length.
std::optional<double> pixelLength(const QString &text)
{
    QString kept;
    const QStringList clusters = velm::text::graphemes(text);
    for (const QString &cluster : clusters) {
        if (cluster == QLatin1String(".") || QChar::isNumber(velm::text::firstCodePoint(cluster)))
            kept += cluster;
    }
    const std::optional<double> value = velm::text::parseNumber(kept);
    if (!value || !std::isfinite(*value) || *value <= 0)
        return std::nullopt;
    return std::min(*value, 10000.0);
}

velm::html::ImageOutcome remoteImageUrl(const velm::html::PastedImage &image)
{
    velm::html::ImageOutcome outcome;
    // Lowered only to test the scheme; the link cleaner gets the source as written, since paths
    // can be case-sensitive.
    const QString lower = image.source.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
        if (const std::optional<QString> link = velm::ids::cleanHref(image.source)) {
            outcome.kind = 1;
            outcome.link = *link;
            outcome.text = image.alt ? *image.alt : image.source;
            return outcome;
        }
    }
    // Reached for sources that are not web addresses and for links the cleaner refused. The
    // outcome then has the same kind as a link, but its link is not set.
    if (image.alt) {
        outcome.kind = 1;
        outcome.text = *image.alt;
    }
    return outcome;
}

namespace {

// The most image bytes a "data:" address may carry.
constexpr qsizetype maxImageBytes = 25 * 1024 * 1024;
// The base64 length of maxImageBytes.
constexpr qsizetype maxBase64Length = (maxImageBytes + 2) / 3 * 4;
// Applies to the name before the dot and extension are added.
constexpr qsizetype maxNameLength = 100;

// The length test comes first because slicing past the end is not allowed; input that is too short
// simply doesn't match. A signature passed as a plain literal ends at its first zero byte, so one
// containing zeros would need an explicit length.
bool hasBytesAt(const QByteArray &bytes, qsizetype at, std::string_view expected)
{
    return bytes.size() >= at + qsizetype(expected.size()) &&
           QByteArrayView(bytes).sliced(at, qsizetype(expected.size())) == QByteArrayView(expected);
}

std::optional<QByteArray> percentDecodedUtf8(const QString &payload)
{
    const QByteArray raw = payload.toUtf8();
    for (qsizetype at = 0; at < raw.size(); ++at) {
        if (raw.at(at) != '%')
            continue;
        // Checked here because fromPercentEncoding doesn't report malformed escapes. "%41" passes,
        // while "%4" at the end has too few characters and is refused.
        if (at + 2 >= raw.size() || velm::text::hexDigitValue(raw.at(at + 1)) < 0 ||
            velm::text::hexDigitValue(raw.at(at + 2)) < 0)
            return std::nullopt;
        at += 2;
    }
    QByteArray decoded = QByteArray::fromPercentEncoding(raw);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(decoded);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

// Sets tooLong only on failure, so the caller must start it as false. White space is dropped
// before counting and doesn't use up the limit.
QByteArray base64Decoded(QStringView payload, bool &tooLong)
{
    QByteArray kept;
    kept.reserve(std::min(payload.size(), maxBase64Length + 1));
    for (const QChar c : payload) {
        if (c.isSpace())
            continue;
        // Narrowing alone could turn a foreign character into a valid digit, such as U+0141 into
        // "A" (0x41). The question mark is outside the alphabet, so decoding skips it.
        kept.append(c.unicode() > 0x7f ? '?' : char(c.unicode()));
        if (kept.size() > maxBase64Length) {
            tooLong = true;
            return {};
        }
    }
    // The default decoding skips characters outside the alphabet and missing padding.
    return QByteArray::fromBase64(kept);
}

} // namespace

std::optional<ImageKind> sniffImageKind(const QByteArray &bytes)
{
    if (hasBytesAt(bytes, 0, "\x89PNG\r\n\x1a\n"))
        return ImageKind::png;
    if (hasBytesAt(bytes, 0, "\xff\xd8\xff"))
        return ImageKind::jpeg;
    if (hasBytesAt(bytes, 0, "GIF87a") || hasBytesAt(bytes, 0, "GIF89a"))
        return ImageKind::gif;
    // RIFF also contains other formats, so the form name at byte 8 is needed; bytes 4 to 7 hold
    // the length.
    if (hasBytesAt(bytes, 0, "RIFF") && hasBytesAt(bytes, 8, "WEBP"))
        return ImageKind::webp;
    // The first four bytes are the box's size, so the marker starts at byte 4 and the brand at
    // byte 8. Other brands, such as those of video files, fall through to nothing.
    if (hasBytesAt(bytes, 4, "ftyp")) {
        for (const char *brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
            if (hasBytesAt(bytes, 8, brand))
                return ImageKind::heic;
    }
    return std::nullopt;
}

QString imageFileName(const QString &url, ImageKind kind)
{
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyEncoded);
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString base = segments.isEmpty() ? QString() : QUrl::fromPercentEncoding(segments.last().toUtf8());
    // A dot in first place is no extension separator: "cat.photo.jpg" becomes "cat.photo", but
    // ".png" stays whole.
    if (const qsizetype dot = base.lastIndexOf(QLatin1Char('.')); dot > 0)
        base.truncate(dot);
    base = base.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("Picture");
    base.truncate(maxNameLength);
    const char *extension = "png";
    // The extension follows the detected kind, not the address: "photo.php" holding a JPEG becomes
    // "photo.jpeg".
    switch (kind) {
    case ImageKind::png:
        break;
    case ImageKind::jpeg:
        extension = "jpeg";
        break;
    case ImageKind::gif:
        extension = "gif";
        break;
    case ImageKind::webp:
        extension = "webp";
        break;
    case ImageKind::heic:
        extension = "heic";
        break;
    }
    return base + QLatin1Char('.') + QLatin1String(extension);
}

std::optional<DataImage> decodeDataUrl(const QString &text)
{
    if (text.size() > maxSourceLength)
        return std::nullopt;
    if (!QStringView(text).first(std::min<qsizetype>(5, text.size())).startsWith(u"data:", Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = text.indexOf(QLatin1Char(','), 5);
    if (comma < 0)
        return std::nullopt;
    // For "data:image/png;base64,AAAA" this is "image/png;base64".
    const QString header = text.mid(5, comma - 5).toLower();
    if (!header.startsWith(QLatin1String("image/")))
        return std::nullopt;
    const QStringView payload = QStringView(text).sliced(comma + 1);

    QByteArray bytes;
    if (header.endsWith(QLatin1String(";base64"))) {
        bool tooLong = false;
        bytes = base64Decoded(payload, tooLong);
        if (tooLong)
            return std::nullopt;
    } else {
        std::optional<QByteArray> decoded = percentDecodedUtf8(payload.toString());
        if (!decoded)
            return std::nullopt;
        bytes = std::move(*decoded);
    }
    // The base64 limit rounds up to whole groups: 34,952,536 characters can decode to 26,214,402
    // bytes, two above the maximum, so the decoded size is checked too.
    if (bytes.isEmpty() || bytes.size() > maxImageBytes)
        return std::nullopt;
    const std::optional<ImageKind> kind = sniffImageKind(bytes);
    if (!kind)
        return std::nullopt;
    return DataImage{std::move(bytes), *kind};
}

// Waits grow from one minute to five, then fifteen, and stay at an hour from the fourth attempt
// on. Zero or negative counts are treated as the first attempt.
int retryDelaySeconds(int attempts)
{
    if (attempts <= 1)
        return 60;
    if (attempts == 2)
        return 300;
    if (attempts == 3)
        return 900;
    return 3600;
}

} // namespace velm::webimages
