#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The zip form of a .note package: every entry stored as it is, names in UTF-8, one time stamp for
// all, and nothing that would need Zip64 (more than 65,535 entries, or offsets past 4 GiB).
namespace velm::notability {

// A path ending in "/" is a folder.
using ZipEntries = std::vector<std::pair<QString, QByteArray>>;

// Nothing when the entries pass those limits; never throws.
std::optional<QByteArray> storedZip(const ZipEntries &entries, const QDateTime &modified);

// The archive's length for entries of these (name length in UTF-8 bytes, data length), or nothing
// when such an archive would pass the limits.
std::optional<qint64> storedZipLength(const std::vector<std::pair<qint64, qint64>> &sizes);

} // namespace velm::notability
