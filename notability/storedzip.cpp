/*
 * Builds uncompressed ZIP archives in memory, from separate entries or around one entry's data
 * that already sits in a buffer. zipOf does both: it has storedZipLength check the limits and give
 * the exact size, writes local headers and data while collecting the directory, then appends
 * directory and end record. For the second form the caller leaves storedZipRoom bytes free in
 * front of the data, can keep storedZipRoomAfter bytes of capacity behind it, and hands the buffer
 * to storedZipAround. Names, order and the data in front must stay the same between those calls,
 * or the headers no longer fit the gap.
 */
#include "notability/storedzip.h"

#include "platform/largepages.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace velm::notability {

namespace {

// The end record holds the number of entries in 16 bits.
constexpr qint64 kMaxEntries = 65535;
// Local headers and data end before the directory, whose offset must fit 32 bits.
constexpr qint64 kMaxLocalBytes = 0xFFFFFFFE;
// These three are the fixed parts, without names, and must equal what zipOf writes. A local header
// is a 4-byte signature plus the 26 bytes of putEntryFields.
constexpr qint64 kLocalHeader = 30;
constexpr qint64 kDirectoryRecord = 46;
constexpr qint64 kEndRecord = 22;
constexpr quint16 kVersionNeeded = 10;
// Made by version 2.1 on Unix, so that the external attributes carry Unix modes.
constexpr quint16 kMadeBy = (3 << 8) | 21;
// Flag bit 11, which marks the name as UTF-8.
constexpr quint16 kUtf8Names = 0x0800;
// Unix modes in the upper 16 bits: octal 040755 for a folder, 0100644 for a file.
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

// The defaults are midnight on the first day DOS dates can express, used when the given time is
// invalid.
struct DosStamp {
    quint16 time = 0;
    quint16 date = (1 << 5) | 1;
};

DosStamp dosStamp(const QDateTime &modified)
{
    DosStamp stamp;
    // DOS stamps carry no time zone, so the same instant gives different bytes on machines in
    // different zones.
    const QDateTime local = modified.toLocalTime();
    if (!local.isValid())
        return stamp;
    const QDate date = local.date();
    const QTime time = local.time();
    const int year = std::clamp(date.year(), 1980, 2107);
    // Hours, minutes and half seconds packed into 5, 6 and 5 bits: 13:45:30 gives 26624 + 1440 +
    // 15 = 28079. An odd second is rounded down.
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
    // Method 0 means stored, which is why the same size follows twice, as compressed and as
    // uncompressed size.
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

// Each pair is the name's length in UTF-8 bytes and the data's length. One entry of 5 and 10 takes
// 45 bytes locally, 51 in the directory and 22 at the end, 118 in all.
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

namespace {

// The buffer starts with room bytes still to be filled, and the entry's data is all that follows.
// A given crc spares reading that data again.
struct Placed {
    std::size_t index;
    QByteArray archive;
    qsizetype room;
    std::optional<quint32> crc;
};

std::optional<QByteArray> zipOf(const ZipEntries &entries, const QDateTime &modified, std::optional<Placed> placed)
{
    std::vector<QByteArray> names;
    std::vector<std::pair<qint64, qint64>> sizes;
    names.reserve(entries.size());
    sizes.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        names.push_back(entries[i].first.toUtf8());
        // The placed entry's size comes from the buffer; the data listed for it in entries isn't
        // used.
        const qint64 size = placed && placed->index == i ? placed->archive.size() - placed->room : entries[i].second.size();
        sizes.emplace_back(names.back().size(), size);
    }
    const std::optional<qint64> length = storedZipLength(sizes);
    if (!length)
        return std::nullopt;

    const DosStamp stamp = dosStamp(modified);
    QByteArray archive;
    // What precedes a placed entry's data is gathered here and copied into its room.
    QByteArray head;
    QByteArray *into = &archive;
    if (placed) {
        archive = std::move(placed->archive);
        head.reserve(placed->room);
        into = &head;
    }
    QByteArray directory;
    // The whole length up front: every entry's bytes are copied once, never moved by growing; in
    // large pages where the system has them.
    if (archive.capacity() < *length) {
        // For a placed buffer this can mean moving its data once; enough capacity from the caller
        // avoids that.
        archive.reserve(*length);
        velm::platform::preferLargePages(archive.data(), archive.capacity());
    }
    qint64 directoryBytes = 0;
    for (const auto &size : sizes)
        directoryBytes += kDirectoryRecord + size.first;
    directory.reserve(directoryBytes);
    // Counted by hand, since archive.size() already includes the gap and the placed data while the
    // headers before it are still gathered in head.
    qint64 at = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QByteArray &name = names[i];
        const bool inPlace = placed && placed->index == i;
        const QByteArrayView bytes = inPlace ? QByteArrayView(archive.constData() + placed->room, sizes[i].second)
                                             : QByteArrayView(entries[i].second);
        // A given checksum is written as it is, without being compared with the data.
        const quint32 crc = inPlace && placed->crc
                                ? *placed->crc
                                : quint32(crc32_z(0, reinterpret_cast<const Bytef *>(bytes.data()), z_size_t(bytes.size())));
        const quint32 offset = quint32(at);

        put32(*into, 0x04034B50);
        putEntryFields(*into, stamp, crc, quint32(bytes.size()), quint16(name.size()));
        into->append(name);
        if (inPlace) {
            // The gap can be filled now that this entry's header is complete. head has exactly
            // room bytes, as storedZipRoom counts the same parts, and the placed data already ends
            // the buffer, so later entries are simply appended.
            std::memcpy(archive.data(), head.constData(), std::size_t(std::min(head.size(), placed->room)));
            into = &archive;
        } else {
            into->append(bytes);
        }
        at += kLocalHeader + name.size() + bytes.size();

        put32(directory, 0x02014B50);
        put16(directory, kMadeBy);
        putEntryFields(directory, stamp, crc, quint32(bytes.size()), quint16(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // A trailing slash in the name is what makes an entry a folder.
        put32(directory, entries[i].first.endsWith(u'/') ? kFolderMode : kFileMode);
        put32(directory, offset);
        directory.append(name);
    }
    // Taken before the directory is appended, when the size is still the end of the local data.
    const quint32 directoryOffset = quint32(archive.size());
    archive.append(directory);
    put32(archive, 0x06054B50);
    put16(archive, 0);
    put16(archive, 0);
    // Written twice: the entries on this disk and in the whole archive, the same for a single
    // file.
    put16(archive, quint16(entries.size()));
    put16(archive, quint16(entries.size()));
    put32(archive, quint32(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

} // namespace

std::optional<QByteArray> storedZip(const ZipEntries &entries, const QDateTime &modified)
{
    return zipOf(entries, modified, std::nullopt);
}

qsizetype storedZipRoom(const ZipEntries &entries, std::size_t index)
{
    // Counts the placed entry's header and name but not its data. For "a/" without data and
    // "b.bin" at index 1 it gives 32 + 35 = 67.
    qsizetype room = 0;
    for (std::size_t i = 0; i <= index && i < entries.size(); ++i)
        room += kLocalHeader + entries[i].first.toUtf8().size() + (i < index ? entries[i].second.size() : 0);
    return room;
}

qsizetype storedZipRoomAfter(const ZipEntries &entries, std::size_t index)
{
    // The rest behind the placed data: later entries in full, a directory record for each entry
    // and the end record. In the same example 22 + 48 + 51 = 121, so both rooms plus the data make
    // the archive's whole length.
    qsizetype room = kEndRecord;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const qsizetype name = entries[i].first.toUtf8().size();
        room += kDirectoryRecord + name + (i > index ? kLocalHeader + name + entries[i].second.size() : 0);
    }
    return room;
}

namespace {

std::optional<QByteArray> zipAround(const ZipEntries &entries, const QDateTime &modified, std::size_t index,
                                    QByteArray placed, std::optional<quint32> crc)
{
    const qsizetype room = storedZipRoom(entries, index);
    // A shorter buffer would give the entry a negative size; one of exactly room bytes is an entry
    // without data.
    if (index >= entries.size() || placed.size() < room)
        return std::nullopt;
    return zipOf(entries, modified, Placed{index, std::move(placed), room, crc});
}

} // namespace

// The buffer is taken by value: moved in, it is reused, while a copy the caller keeps shares its
// bytes and forces a full copy at the first write.
std::optional<QByteArray> storedZipAround(const ZipEntries &entries, const QDateTime &modified, std::size_t index,
                                          QByteArray placed)
{
    return zipAround(entries, modified, index, std::move(placed), std::nullopt);
}

std::optional<QByteArray> storedZipAround(const ZipEntries &entries, const QDateTime &modified, std::size_t index,
                                          QByteArray placed, quint32 placedCrc)
{
    return zipAround(entries, modified, index, std::move(placed), placedCrc);
}

} // namespace velm::notability
