#pragma once

#include "notability/notability.h"
#include "notability/plist/plist.h"
#include "transfer/zip/zip.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// A .note file read in place: the zip's directory, the package folder found by its Session.plist,
// and single entries inflated into memory under the caller's caps. Nothing is extracted and no
// file stays open: every read opens the zip again.
namespace velm::notability {

class ZipPackage final : public Package {
public:
    // Throws Failure: "not a zip this importer can read: " and the zip reader's text, or
    // "no Session.plist".
    static ZipPackage open(const QString &zipPath, const PackageLimits &limits);

    QString path;
    std::vector<velm::zip::Entry> entries;
    // Empty, or the folder of the chosen Session.plist with its final "/".
    QString folder;
    PackageLimits limits;

    // Nothing for a path that is empty, begins with "/" or holds a "." or ".." part.
    std::optional<velm::zip::Entry> find(const QString &relativePath) const;

    QStringList mediaPaths() const override;
    std::optional<Metadata> metadata() const override;
    std::optional<QByteArray> read(const QString &relativePath, qint64 maxBytes) const override;
    Session session(const SessionLimits &limits) const override;
};

// Nothing for bytes that are not a keyed archive with a "root" or "$0" object; never throws.
std::optional<Metadata> decodeMetadata(const QByteArray &bytes);

// The reading caps for the package's property lists.
velm::plist::Limits plistLimits();

} // namespace velm::notability
