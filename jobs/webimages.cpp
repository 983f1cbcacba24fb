#include "jobs/webimages.h"

#include "document/ids.h"
#include "document/text.h"

#include <QHash>
#include <QStringList>
#include <cmath>

namespace velm::webimages {

namespace {

// The longest source kept: a "data:" address of about 25 MiB of image.
constexpr qsizetype maxSourceLength = 36 * 1024 * 1024;
constexpr qint64 maxAltGraphemes = 500;

// Declarations of an img style attribute that can give a pixel size.
QHash<QString, QString> sizeDeclarations(const QString &style)
{
    QHash<QString, QString> table;
    const QStringList parts = velm::text::splitOn(style, QLatin1Char(';'), -1);
    for (const QString &part : parts) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString property = velm::text::trimBlank(QStringView(part).first(colon)).toLower();
        const QString value = velm::text::trimBlank(QStringView(part).sliced(colon + 1)).toLower();
        if (value.endsWith(QLatin1String("px")) || velm::text::parseNumber(value))
            table.insert(property, value);
    }
    return table;
}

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
    for (const char *name : {"alt", "title"}) {
        const auto found = attributes.constFind(QLatin1String(name));
        if (found == attributes.constEnd())
            continue;
        QString text = velm::text::cleanImportedText(*found);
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
    if (image.width && image.height && *image.width <= 2 && *image.height <= 2)
        return std::nullopt;
    image.alt = alternativeText(attributes);
    return image;
}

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
    const QString lower = image.source.toLower();
    if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) {
        if (const std::optional<QString> link = velm::ids::cleanHref(image.source)) {
            outcome.kind = 1;
            outcome.link = *link;
            outcome.text = image.alt ? *image.alt : image.source;
            return outcome;
        }
    }
    if (image.alt) {
        outcome.kind = 1;
        outcome.text = *image.alt;
    }
    return outcome;
}

} // namespace velm::webimages
