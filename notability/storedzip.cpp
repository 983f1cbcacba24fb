#include "notability/storedzip.h"

#include <QtEndian>
#include <algorithm>
#include <zlib.h>

namespace velm::notability {

namespace {

constexpr qint64 kMaxEntries = 65535;
// Local headers and data end before the directory, whose offset must fit 32 bits.
constexpr qint64 kMaxLocalBytes = 0xFFFFFFFE;
constexpr qint64 kLocalHeader = 30;
constexpr qint64 kDirectoryRecord = 46;
constexpr qint64 kEndRecord = 22;
constexpr quint16 kVersionNeeded = 10;
// Made by version 2.1 on Unix, so that the external attributes carry Unix modes.
constexpr quint16 kMadeBy = (3 << 8) | 21;
constexpr quint16 kUtf8Names = 0x0800;
constexpr quint32 kFolderMode = 0x41ED0000;
constexpr quint32 kFileMode = 0x81A40000;

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

struct DosStamp {
    quint16 time = 0;
    quint16 date = (1 << 5) | 1;
};

DosStamp dosStamp(const QDateTime &modified)
{
    DosStamp stamp;
    const QDateTime local = modified.toLocalTime();
    if (!local.isValid())
        return stamp;
    const QDate date = local.date();
    const QTime time = local.time();
    const int year = std::clamp(date.year(), 1980, 2107);
    stamp.time = quint16(time.hour() * 2048 + time.minute() * 32 + time.second() / 2);
    stamp.date = quint16((year - 1980) * 512 + date.month() * 32 + date.day());
    return stamp;
}

// What the local header and the directory record both say of an entry, from the version needed
// to extract to the extra field's length.
void putEntryFields(QByteArray &out, const DosStamp &stamp, quint32 crc, quint32 size, quint16 nameLength)
{
    put16(out, kVersionNeeded);
    put16(out, kUtf8Names);
    put16(out, 0);
    put16(out, stamp.time);
    put16(out, stamp.date);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, nameLength);
    put16(out, 0);
}

} // namespace

std::optional<qint64> storedZipLength(const std::vector<std::pair<qint64, qint64>> &sizes)
{
    if (qint64(sizes.size()) > kMaxEntries)
        return std::nullopt;
    qint64 local = 0;
    qint64 directory = 0;
    for (const auto &[name, data] : sizes) {
        if (local + kLocalHeader + name + data > kMaxLocalBytes)
            return std::nullopt;
        local += kLocalHeader + name + data;
        directory += kDirectoryRecord + name;
    }
    return local + directory + kEndRecord;
}

std::optional<QByteArray> storedZip(const ZipEntries &entries, const QDateTime &modified)
{
    std::vector<QByteArray> names;
    std::vector<std::pair<qint64, qint64>> sizes;
    names.reserve(entries.size());
    sizes.reserve(entries.size());
    for (const auto &[path, bytes] : entries) {
        names.push_back(path.toUtf8());
        sizes.emplace_back(names.back().size(), bytes.size());
    }
    const std::optional<qint64> length = storedZipLength(sizes);
    if (!length)
        return std::nullopt;

    const DosStamp stamp = dosStamp(modified);
    QByteArray archive;
    QByteArray directory;
    // The whole length up front: every entry's bytes are copied once, never moved by growing.
    archive.reserve(*length);
    qint64 directoryBytes = 0;
    for (const auto &size : sizes)
        directoryBytes += kDirectoryRecord + size.first;
    directory.reserve(directoryBytes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray &name = names[i];
        const QByteArray &bytes = entries[i].second;
        const quint32 crc = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), z_size_t(bytes.size())));
        const quint32 offset = quint32(archive.size());

        put32(archive, 0x04034B50);
        putEntryFields(archive, stamp, crc, quint32(bytes.size()), quint16(name.size()));
        archive.append(name);
        archive.append(bytes);

        put32(directory, 0x02014B50);
        put16(directory, kMadeBy);
        putEntryFields(directory, stamp, crc, quint32(bytes.size()), quint16(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, entries[i].first.endsWith(u'/') ? kFolderMode : kFileMode);
        put32(directory, offset);
        directory.append(name);
    }
    const quint32 directoryOffset = quint32(archive.size());
    archive.append(directory);
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, quint16(entries.size()));
    put16(archive, quint16(entries.size()));
    put32(archive, quint32(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

} // namespace velm::notability
