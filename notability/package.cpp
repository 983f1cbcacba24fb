/*
 * Finds the note's folder inside a zip and reads its entries on demand. open() lists the entries
 * once and picks the Session.plist that fixes the folder; the later look-ups put that folder
 * before the relative path they are given. session() lets a Failure through, while metadata()
 * turns every Failure into an empty result. Both pass the bytes they read to a decoder.
 */
#include "notability/package.h"

#include "notability/plist/archive.h"
#include "notability/session.h"

namespace velm::notability {

namespace {

// 4 GiB for the whole zip and 1 GiB for one entry; the cap on the number of entries comes from the
// caller.
constexpr qint64 kZipTotalBytes = 4'294'967'296;
constexpr qint64 kZipEntryBytes = 1'073'741'824;
const QString kSessionName = QStringLiteral("Session.plist");

} // namespace

velm::plist::Limits plistLimits()
{
    return {536'870'912, 4'000'000, 4'000'000};
}

ZipPackage ZipPackage::open(const QString &zipPath, const PackageLimits &limits)
{
    ZipPackage package;
    package.path = zipPath;
    package.limits = limits;
    // Zip errors are rethrown as Failure, the one type that callers of the exchange have to catch.
    try {
        const QList<velm::zip::Entry> listed =
            velm::zip::entries(zipPath, velm::zip::Limits{limits.maxEntries, kZipTotalBytes, kZipEntryBytes});
        package.entries.assign(listed.begin(), listed.end());
    } catch (const velm::zip::ZipError &error) {
        throw Failure(QStringLiteral("not a zip this importer can read: ") + QString::fromUtf8(error.what()));
    }
    // This points into package.entries, which must not change until the folder has been taken from
    // it. "Note/Session.plist" less the 13 characters of the file name leaves "Note/".
    const velm::zip::Entry *chosen = nullptr;
    for (const velm::zip::Entry &entry : package.entries) {
        if (entry.name.endsWith(u'/'))
            continue;
        // Session.plist may sit at the root or one folder down; a deeper one is passed over.
        const QStringList parts = entry.name.split(u'/', Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.size() > 2 || parts.last() != kSessionName)
            continue;
        // The shortest path wins, so a root entry beats one in a folder. Equal lengths keep the
        // entry listed first.
        if (!chosen || entry.name.size() < chosen->name.size())
            chosen = &entry;
    }
    if (!chosen)
        throw Failure(QStringLiteral("no Session.plist"));
    package.folder = chosen->name.chopped(kSessionName.size());
    return package;
}

std::optional<velm::zip::Entry> ZipPackage::find(const QString &relativePath) const
{
    if (relativePath.startsWith(u'/'))
        return std::nullopt;
    // Backslashes count as separators and empty parts vanish, so "Images\a.png" and
    // "Images//a.png" both look for "Images/a.png".
    const QStringList parts = QString(relativePath).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    for (const QString &part : parts)
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return std::nullopt;
    const QString name = folder + parts.join(u'/');
    // The comparison is exact, including case, and the first entry with the name is taken.
    for (const velm::zip::Entry &entry : entries)
        if (entry.name == name && !name.endsWith(u'/'))
            return entry;
    return std::nullopt;
}

std::optional<QByteArray> ZipPackage::read(const QString &relativePath, qint64 maxBytes) const
{
    const std::optional<velm::zip::Entry> entry = find(relativePath);
    if (!entry)
        return std::nullopt;
    // The size in the listing is checked first, which refuses an oversized entry before it is
    // inflated. The same cap goes to the zip reader too.
    if (entry->size > maxBytes)
        throw Failure(relativePath + QStringLiteral(" is too large"));
    try {
        return velm::zip::read(path, *entry, maxBytes);
    } catch (const velm::zip::ZipError &error) {
        throw Failure(relativePath + QStringLiteral(" is damaged: ") + QString::fromUtf8(error.what()));
    }
}

std::optional<Metadata> ZipPackage::metadata() const
{
    std::optional<QByteArray> bytes;
    try {
        bytes = read(QStringLiteral("metadata.plist"), limits.maxMetadataBytes);
    } catch (const Failure &) {
        // Oversized or damaged metadata is treated like missing metadata, so it does not stop the
        // import.
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    return decodeMetadata(*bytes);
}

QStringList ZipPackage::mediaPaths() const
{
    QStringList paths;
    for (const velm::zip::Entry &entry : entries) {
        if (entry.name.endsWith(u'/') || !entry.name.startsWith(folder))
            continue;
        const QString relative = entry.name.mid(folder.size());
        // A plist under "Recordings/" is left out, while "PDFs/" has no such filter.
        const bool listed = relative.startsWith(QLatin1String("PDFs/")) ||
                            (relative.startsWith(QLatin1String("Recordings/")) && !relative.endsWith(QLatin1String(".plist")));
        // Only the last path part is tested for a leading dot: "PDFs/.a.pdf" is dropped,
        // "PDFs/.x/a.pdf" is kept.
        if (listed && !relative.mid(relative.lastIndexOf(u'/') + 1).startsWith(u'.'))
            paths.append(relative);
    }
    return paths;
}

Session ZipPackage::session(const SessionLimits &sessionLimits) const
{
    const std::optional<QByteArray> bytes = read(kSessionName, limits.maxSessionBytes);
    if (!bytes)
        throw Failure(QStringLiteral("no Session.plist"));
    return decodeSession(*bytes, sessionLimits);
}

std::optional<Metadata> decodeMetadata(const QByteArray &bytes)
{
    velm::plist::Archive archive;
    try {
        archive = velm::plist::unarchive(bytes, plistLimits());
    } catch (const velm::plist::Failure &) {
        return std::nullopt;
    }
    std::optional<velm::plist::Node> root = archive.topNode(QStringLiteral("root"));
    // "$0" is tried only when "root" is absent or does not resolve.
    if (!root)
        root = archive.topNode(QStringLiteral("$0"));
    if (!root)
        return std::nullopt;
    const auto text = [&](const char *key) { return valueOf(root, key, &velm::plist::Node::toString); };
    const auto date = [&](const char *key) { return valueOf(root, key, &velm::plist::Node::toDate); };
    Metadata metadata;
    metadata.name = text("noteName");
    metadata.subject = text("noteSubject");
    metadata.created = date("noteCreationDateKey");
    metadata.modified = date("noteModifiedDateKey");
    return metadata;
}

} // namespace velm::notability
