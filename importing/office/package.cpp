/*
 * Gives the office readers access to the parts of a zip package and gathers the pictures they
 * refer to. openPackage lists the entries once; later reads look names up in that index and unpack
 * one part at a time under a size limit. Small helpers resolve references between parts, find the
 * title and detect entity declarations.
 */
#include "importing/office/package.h"

#include "importing/office/caps.h"

#include <QXmlStreamReader>

namespace velm::office {

bool Package::has(const QString &name) const
{
    return entries.contains(name);
}

// A missing, oversized or unreadable part gives nothing rather than an exception. The listed size
// is compared first, so a part over the limit is not unpacked.
std::optional<QByteArray> Package::read(const QString &name, qint64 limit) const
{
    const auto found = entries.constFind(name);
    if (found == entries.constEnd() || found->size > limit)
        return std::nullopt;
    try {
        return zip::read(path, *found, limit);
    } catch (const zip::ZipError &) {
        return std::nullopt;
    }
}

// A ZipError raised while listing is not caught here and reaches the caller.
Package openPackage(const QString &path)
{
    Package package;
    package.path = path;
    const QList<zip::Entry> listed =
        zip::entries(path, zip::Limits{maxPackageEntries, maxPackageBytes, maxPackageEntryBytes});
    for (const zip::Entry &entry : listed) {
        if (!entry.isFolder())
            package.entries.insert(entry.name, entry);
    }
    return package;
}

// Resolves target against the folder of base: "word/document.xml" with "media/a.png" gives
// "word/media/a.png". A ".." at the top is dropped, so the result cannot climb out of the package.
QString resolvePartPath(const QString &base, const QString &target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    QStringList pieces = slash < 0 ? QStringList() : base.left(slash).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &piece : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("..")) {
            if (!pieces.isEmpty())
                pieces.removeLast();
        } else if (piece != QLatin1String(".")) {
            pieces.append(piece);
        }
    }
    return pieces.join(QLatin1Char('/'));
}

// Returns the name to use in the page, or an empty string if the picture is unusable. A repeated
// picture is stored and counted once.
QString Pictures::add(const QString &name)
{
    if (names.contains(name))
        return name;
    if (total >= maxPictureBytes)
        return {};
    // Each picture may use just what is left of the shared budget.
    const std::optional<QByteArray> bytes = package->read(name, maxPictureBytes - total);
    if (!bytes || bytes->isEmpty())
        return {};
    total += bytes->size();
    names.insert(name);
    pictures.append(Picture{name, *bytes});
    return name;
}

QString coreTitle(const QByteArray &xml)
{
    static const QString dublinCore = QStringLiteral("http://purl.org/dc/elements/1.1/");
    if (declaresEntities(xml))
        return {};
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() != QLatin1String("title") || reader.namespaceUri() != dublinCore)
            continue;
        return ownText(reader).simplified().left(maxTitleLength);
    }
    return {};
}

bool isRtf(const QByteArray &bytes)
{
    return bytes.startsWith("{\\rtf");
}

bool declaresEntities(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD)
            return !reader.entityDeclarations().isEmpty() || reader.text().contains(QLatin1String("<!ENTITY"));
        // A document type can stand just before the root element, so the scan ends there.
        if (token == QXmlStreamReader::StartElement)
            return false;
    }
    return false;
}

} // namespace velm::office
