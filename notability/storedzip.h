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

// The bytes a zip of these entries holds before the data of entry index: the entries before it
// and its own local header.
qsizetype storedZipRoom(const ZipEntries &entries, std::size_t index);
// And what follows it: the entries after it and the directory.
qsizetype storedZipRoomAfter(const ZipEntries &entries, std::size_t index);
// The same zip with entry index's data already in placed, after storedZipRoom bytes left for
// what precedes it (that entry's own bytes in entries are not used): the largest entry of a
// package is written where it stays instead of being copied there.
std::optional<QByteArray> storedZipAround(const ZipEntries &entries, const QDateTime &modified, std::size_t index,
                                          QByteArray placed);
// The same where the placed data's CRC-32 is known already, so that its bytes are not read again.
std::optional<QByteArray> storedZipAround(const ZipEntries &entries, const QDateTime &modified, std::size_t index,
                                          QByteArray placed, quint32 placedCrc);

// The archive's length for entries of these (name length in UTF-8 bytes, data length), or nothing
// when such an archive would pass the limits.
std::optional<qint64> storedZipLength(const std::vector<std::pair<qint64, qint64>> &sizes);

} // namespace velm::notability
