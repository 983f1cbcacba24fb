/*
 * Lists, reads and unpacks ZIP archives, treating what the archive says about itself as claims to
 * be checked. The central directory at the end of the file is read and checked as a whole first,
 * giving the entries with their names, sizes and offsets. Reading one entry into memory and
 * extracting all of them then share streamEntry, which follows an entry's offset, inflates its
 * data in pieces and compares size and checksum with the directory. Extraction also rewrites names
 * for the file system and avoids links and existing files. Failures detected here are thrown as
 * ZipError with a kind and a short detail.
 */
#include "transfer/zip/zip.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace velm::zip {

namespace {

// The record's fixed part; a comment of up to 65535 bytes may follow it, as its length field has
// 16 bits.
constexpr qint64 endRecordSize = 22;
constexpr qint64 endRecordSearch = endRecordSize + 0xFFFF; // the longest comment
// 64 MiB. The directory is read into memory in one piece, so its declared size is held against
// this first.
constexpr qint64 maxDirectorySize = 0x4000000;
constexpr qint64 inputChunk = 1 << 20;
constexpr qsizetype outputChunk = 65536;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 localSignature = 0x04034b50;
// The last number extract tries for a name that is taken, so "a.txt" goes up to "a 999.txt" before
// it gives up.
constexpr int lastNumberedName = 999;

[[noreturn]] void fail(qint32 kind, const char *detail)
{
    throw ZipError(kind, QString::fromLatin1(detail));
}

// Little-endian numbers from a buffer; reading past its end means the archive is cut short.
class Reader {
public:
    Reader(const QByteArray &bytes, qsizetype position) : m_bytes(bytes), m_position(position) {}

    quint16 u16()
    {
        need(2);
        const auto *p = reinterpret_cast<const uchar *>(m_bytes.constData() + m_position);
        m_position += 2;
        // Put together from single bytes, so neither the machine's byte order nor the alignment
        // matters: the bytes 34 12 give 0x1234.
        return quint16(p[0] | (p[1] << 8));
    }
    quint32 u32()
    {
        need(4);
        const auto *p = reinterpret_cast<const uchar *>(m_bytes.constData() + m_position);
        m_position += 4;
        // Each byte is widened to an unsigned 32-bit number first; as a plain int, a top byte of
        // 0x80 or more would be shifted into the sign.
        return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    }
    QByteArray bytes(qsizetype count)
    {
        need(count);
        const QByteArray out = m_bytes.mid(m_position, count);
        m_position += count;
        return out;
    }
    void skip(qsizetype count)
    {
        need(count);
        m_position += count;
    }

private:
    void need(qsizetype count) const
    {
        // Written as a subtraction because position plus count could overflow for a large count.
        if (count > m_bytes.size() - m_position)
            fail(ZipError::damaged, "truncated");
    }

    // A reference, not a copy: the array has to outlive the reader.
    const QByteArray &m_bytes;
    qsizetype m_position;
};

void openForReading(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly))
        fail(ZipError::notAZip, "unreadable");
}

// Gives the entry's name with single forward slashes, or throws if it could lead out of the target
// folder. Backslashes are turned before the tests, so "..\x" is caught like "../x".
QString checkedName(const QByteArray &raw)
{
    if (raw.contains('\0'))
        fail(ZipError::unsafeName, "a name with NUL");
    // Bytes that aren't valid UTF-8 are read as Latin-1, which has a character for every byte, so
    // no name fails for its encoding.
    QString name = QByteArrayView(raw).isValidUtf8() ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        fail(ZipError::unsafeName, "an absolute path");
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        fail(ZipError::unsafeName, "a drive letter");
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Any such part is refused, even in "a/../b", which would stay inside.
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            fail(ZipError::unsafeName, "a relative path out");
    }
    QString checked = parts.join(QLatin1Char('/'));
    // Splitting loses the slash at the end that marks a folder, so it is put back: "a//b/" becomes
    // "a/b/".
    if (name.endsWith(QLatin1Char('/')))
        checked.append(QLatin1Char('/'));
    return checked;
}

// Entries whose data share bytes let a small archive inflate the same bytes again and again into
// gigabytes; no zip tool writes them. Each entry needs at least its local header and its
// compressed bytes before the next entry, or the central directory, begins.
void refuseOverlaps(const QList<Entry> &list, qint64 directoryOffset)
{
    // The 30 bytes are the fixed part of a local header. An entry at 0 with 100 compressed bytes
    // reaches to 130, so a next entry at 130 passes and one at 129 is refused.
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(list.size());
    for (const Entry &entry : list)
        spans.emplace_back(entry.localHeaderOffset, entry.localHeaderOffset + 30 + entry.compressedSize);
    // The directory may list entries in any order. Once they are sorted by offset, comparing
    // neighbours is enough, because every later entry starts no earlier than the next one.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const qint64 next = i + 1 < spans.size() ? spans[i + 1].first : directoryOffset;
        if (spans[i].second > next)
            fail(ZipError::damaged, "overlapping entries");
    }
}

QList<Entry> listEntries(QFile &file, const Limits &limits)
{
    const qint64 fileSize = file.size();
    if (fileSize < endRecordSize)
        fail(ZipError::notAZip, "not a zip");
    // The end record closes the file except for its comment, so the longest possible tail is sure
    // to contain it. A shorter file is read whole.
    const qint64 tailSize = std::min(fileSize, endRecordSearch);
    if (!file.seek(fileSize - tailSize))
        fail(ZipError::notAZip, "unreadable");
    const QByteArray tail = file.read(tailSize);
    if (tail.size() != tailSize)
        fail(ZipError::notAZip, "unreadable");
    // The search runs from the back, since the record wanted is the one nearest the end.
    const qsizetype end = tail.lastIndexOf(QByteArrayView("PK\x05\x06", 4));
    if (end < 0)
        fail(ZipError::notAZip, "not a zip");

    Reader record(tail, end);
    record.u32();
    const quint16 disk = record.u16();
    const quint16 directoryDisk = record.u16();
    record.u16();
    const quint16 total = record.u16();
    const quint32 directorySize = record.u32();
    const quint32 directoryOffset = record.u32();
    if (disk != 0 || directoryDisk != 0)
        fail(ZipError::unsupported, "a multi-part archive");
    // These all-ones values say that the real number stands in a Zip64 record. The test comes
    // before the limits, so such an archive is reported as unsupported and not as too large.
    if (total == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu)
        fail(ZipError::unsupported, "Zip64");
    if (total > limits.maxEntries)
        fail(ZipError::overLimits, "too many entries");
    // Widened to 64 bits first: two 32-bit numbers could wrap round to a small sum and pass.
    if (directorySize > maxDirectorySize || qint64(directoryOffset) + directorySize > fileSize)
        fail(ZipError::damaged, "central directory");

    QList<Entry> list;
    if (total == 0)
        return list;
    if (!file.seek(directoryOffset))
        fail(ZipError::damaged, "central directory");
    const QByteArray directory = file.read(directorySize);
    if (directory.size() != qsizetype(directorySize))
        fail(ZipError::damaged, "central directory");

    Reader reader(directory, 0);
    qint64 totalBytes = 0;
    list.reserve(total);
    // An entry has 46 fixed bytes, then name, extra field and comment. Fields that aren't used
    // must still be skipped in full, or the next entry would be read from the wrong place.
    for (int i = 0; i < total; ++i) {
        if (reader.u32() != centralSignature)
            fail(ZipError::damaged, "central directory");
        reader.skip(4); // versions made by and needed
        Entry entry;
        entry.flags = reader.u16();
        entry.compressionMethod = reader.u16();
        reader.skip(4); // modification time and date
        entry.crc32 = reader.u32();
        const quint32 compressedSize = reader.u32();
        const quint32 size = reader.u32();
        const quint16 nameLength = reader.u16();
        const quint16 extraLength = reader.u16();
        const quint16 commentLength = reader.u16();
        reader.skip(4); // disk number start and internal attributes
        // Unix tools keep the file mode in the upper 16 bits. Its top four bits are the file type,
        // and 0xA there is a symbolic link.
        const quint32 externalAttributes = reader.u32();
        const quint32 localHeaderOffset = reader.u32();
        const QByteArray rawName = reader.bytes(nameLength);
        reader.skip(qsizetype(extraLength) + commentLength);

        if (compressedSize == 0xFFFFFFFFu || size == 0xFFFFFFFFu || localHeaderOffset == 0xFFFFFFFFu)
            fail(ZipError::unsupported, "Zip64");
        // A link is refused whatever system made the entry: extracting one would let later
        // entries write through it.
        if ((externalAttributes >> 28) == 0xA)
            fail(ZipError::unsafeName, "a symbolic link");
        entry.name = checkedName(rawName);
        entry.compressedSize = compressedSize;
        entry.size = size;
        entry.localHeaderOffset = localHeaderOffset;

        // These are declared sizes. They can be relied on as limits because streamEntry stops an
        // entry that yields more than it declared.
        totalBytes += entry.size;
        if (totalBytes > limits.maxTotalBytes || entry.size > limits.maxEntryBytes)
            fail(ZipError::overLimits, "too large");
        list.append(entry);
    }
    refuseOverlaps(list, directoryOffset);
    return list;
}

// Owns zlib's state, so it is released on every way out of streamEntry, including an exception
// thrown by the sink.
struct InflateStream {
    z_stream stream{};
    bool ready = false;
    // Negative window bits select raw deflate data, as ZIP stores it, without zlib's own header
    // and trailer.
    InflateStream() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~InflateStream()
    {
        if (ready)
            inflateEnd(&stream);
    }
    // A copy would release the same zlib state a second time.
    InflateStream(const InflateStream &) = delete;
    InflateStream &operator=(const InflateStream &) = delete;
};

using Sink = std::function<void(const char *data, qsizetype size)>;

// Streams one entry's uncompressed bytes to the sink, at most 1 MiB of input and 64 KiB of output
// at a time, stopping at the first byte beyond the declared size.
qint64 streamEntry(QFile &file, const Entry &entry, qint64 budget, const Sink &sink)
{
    // Bit 0 of the flags marks an encrypted entry.
    if (entry.flags & 1)
        fail(ZipError::unsupported, "password-protected entries");
    // Method 0 is stored as it is and method 8 is deflate.
    if (entry.compressionMethod != 0 && entry.compressionMethod != 8)
        throw ZipError(ZipError::unsupported,
                       QStringLiteral("compression method %1").arg(entry.compressionMethod));
    if (entry.size > budget)
        fail(ZipError::overLimits, "too large");

    if (!file.seek(entry.localHeaderOffset))
        fail(ZipError::damaged, "local header");
    const QByteArray header = file.read(30);
    if (header.size() < 30)
        fail(ZipError::damaged, "truncated");
    Reader local(header, 0);
    if (local.u32() != localSignature)
        fail(ZipError::damaged, "local header");
    // The signature and these 22 bytes end at offset 26, where the two lengths stand. They are
    // taken from the local header because its extra field can differ in length from the one in the
    // directory.
    local.skip(22);
    const quint16 nameLength = local.u16();
    const quint16 extraLength = local.u16();
    if (!file.seek(entry.localHeaderOffset + 30 + nameLength + extraLength))
        fail(ZipError::damaged, "truncated");

    quint32 crc = crc32(0L, Z_NULL, 0);
    qint64 produced = 0;
    // The count is tested before the sink is called, so it receives no byte beyond the declared
    // size.
    auto deliver = [&](const char *data, qsizetype size) {
        produced += size;
        if (produced > entry.size)
            fail(ZipError::damaged, "larger than declared");
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(size));
        sink(data, size);
    };

    qint64 remaining = entry.compressedSize;
    if (entry.compressionMethod == 8) {
        InflateStream inflater;
        if (!inflater.ready)
            fail(ZipError::damaged, "inflate");
        z_stream &z = inflater.stream;
        QByteArray input;
        QByteArray output(outputChunk, Qt::Uninitialized);
        for (;;) {
            // Input is refilled only once zlib has used up the last piece. Counting down the
            // compressed size keeps the reads from running into the next entry.
            if (z.avail_in == 0 && remaining > 0) {
                input = file.read(std::min(remaining, inputChunk));
                if (input.isEmpty())
                    fail(ZipError::damaged, "truncated");
                remaining -= input.size();
                z.next_in = reinterpret_cast<Bytef *>(input.data());
                z.avail_in = uInt(input.size());
            }
            z.next_out = reinterpret_cast<Bytef *>(output.data());
            z.avail_out = uInt(output.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            const qsizetype made = output.size() - qsizetype(z.avail_out);
            if (made > 0)
                deliver(output.constData(), made);
            if (result == Z_STREAM_END)
                break;
            // Z_BUF_ERROR means just that no progress was possible. Another round is worth it
            // while input is left or output was made, as a full output buffer can hide more to
            // come; with neither, the data ended too early.
            if (result == Z_OK || result == Z_BUF_ERROR) {
                if (z.avail_in > 0 || remaining > 0 || made > 0)
                    continue;
                fail(ZipError::damaged, "truncated");
            }
            fail(ZipError::damaged, "inflate");
        }
    } else {
        // Stored data is its own output, so unequal sizes are refused before anything is
        // delivered.
        if (entry.compressedSize != entry.size)
            fail(ZipError::damaged, "stored sizes");
        while (remaining > 0) {
            const QByteArray chunk = file.read(std::min(remaining, inputChunk));
            if (chunk.isEmpty())
                fail(ZipError::damaged, "truncated");
            remaining -= chunk.size();
            deliver(chunk.constData(), chunk.size());
        }
    }
    // Known only after the last byte, when the sink has already had the data; a throw here tells
    // the caller that what it received is not the entry as declared.
    if (produced != entry.size || crc != entry.crc32)
        fail(ZipError::damaged, "checksum");
    return produced;
}

// "report.pdf" -> "report 2.pdf"; "README" and ".profile" get the number at the end.
QString numberedName(const QString &name, int number)
{
    // A dot in first place doesn't count as the start of a suffix. With several dots the last one
    // does: "a.tar.gz" becomes "a.tar 2.gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 1)
        return name.left(dot) + QStringLiteral(" %1").arg(number) + name.mid(dot);
    return name + QStringLiteral(" %1").arg(number);
}

// Whether one of the first count parts, joined under the target, is a symbolic link.
bool passesLink(const QDir &target, const QStringList &parts, qsizetype count)
{
    QString path = target.path();
    for (qsizetype i = 0; i < count; ++i) {
        // Each folder on the way is tested, not just the last, since a link higher up would
        // redirect everything below it. The count lets the caller leave out the file name.
        path += QLatin1Char('/') + parts.at(i);
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

bool pathTaken(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for one whose target is gone, so links are asked for
    // separately.
    return info.exists() || info.isSymLink();
}

// Names that Windows reserves for devices, in capitals because safeName compares in capitals.
// Windows takes the superscript digits one to three for digits in port names too.
const QSet<QString> &reservedNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set = {QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                             QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
        for (const QString &device : {QStringLiteral("COM"), QStringLiteral("LPT")}) {
            for (int digit = 0; digit <= 9; ++digit)
                set.insert(device + QString::number(digit));
            for (const char16_t superscript : {u'\u00B9', u'\u00B2', u'\u00B3'})
                set.insert(device + QChar(superscript));
        }
        return set;
    }();
    return names;
}

} // namespace

ZipError::ZipError(qint32 kind, const QString &detail)
    : std::runtime_error(detail.toStdString()), m_kind(kind), m_detail(detail)
{}

QList<Entry> entries(const QString &zipPath, const Limits &limits)
{
    QFile file(zipPath);
    openForReading(file);
    return listEntries(file, limits);
}

// The entry has to come from a listing of the same archive, as its offset, sizes and checksum are
// used as given. An entry that declares more than maxBytes is refused before any data is read.
QByteArray read(const QString &zipPath, const Entry &entry, qint64 maxBytes)
{
    QFile file(zipPath);
    openForReading(file);
    QByteArray out;
    // The declared size is a stranger's word: reserve no more than a modest start.
    out.reserve(qsizetype(std::clamp<qint64>(entry.size, 0, std::min(maxBytes, qint64(1) << 24))));
    streamEntry(file, entry, maxBytes, [&](const char *data, qsizetype size) { out.append(data, size); });
    return out;
}

// The whole directory is listed and checked before the target folder is made, so an archive
// refused there leaves nothing on disk. Damage that shows later, in an entry's data, throws with
// the files before it already written.
Extracted extract(const QString &zipPath, const QString &targetFolder, const Limits &limits)
{
    const QList<Entry> list = entries(zipPath, limits);
    QFile file(zipPath);
    openForReading(file);
    const QDir target(targetFolder);
    if (!target.exists() && !QDir().mkpath(targetFolder))
        fail(ZipError::damaged, "couldn't make the folder");

    Extracted extracted;
    QSet<QString> written;
    for (const Entry &entry : list) {
        QStringList parts = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Names are changed before the link test and before folders are made, so both work with
        // the names that end up on disk.
        for (QString &part : parts)
            part = safeName(part);
        // A folder link already in the target would carry the files written below it elsewhere.
        if (passesLink(target, parts, entry.isFolder() ? parts.size() : parts.size() - 1))
            fail(ZipError::damaged, "couldn't make a folder");
        if (entry.isFolder()) {
            if (!target.mkpath(parts.join(QLatin1Char('/'))))
                fail(ZipError::damaged, "couldn't make a folder");
            continue;
        }
        const QString fileName = parts.takeLast();
        const QString folderPath = parts.join(QLatin1Char('/'));
        if (!folderPath.isEmpty() && !target.mkpath(folderPath))
            fail(ZipError::damaged, "couldn't make a folder");
        // Of several entries with the same name the first is kept. Names that become equal only
        // through safeName are not skipped: "a?" and "a*" turn into "a_" and "a_ 2".
        if (written.contains(entry.name))
            continue;
        written.insert(entry.name);

        const QDir folder(folderPath.isEmpty() ? target.path() : target.filePath(folderPath));
        const auto cannotWrite = [&] {
            return ZipError(ZipError::damaged, QStringLiteral("couldn't write %1").arg(entry.name));
        };
        // NewOnly creates the file or fails: nothing that exists, a link included, is ever opened.
        QFile out(folder.filePath(fileName));
        // A name that exists leads to the next number: "a.txt", "a 2.txt", "a 3.txt". If opening
        // fails although nothing has that name, another number wouldn't help, and the loop ends
        // with an error.
        for (int number = 2; !out.open(QIODevice::WriteOnly | QIODevice::NewOnly); ++number) {
            if (!pathTaken(out.fileName()) || number > lastNumberedName)
                throw cannotWrite();
            out.setFileName(folder.filePath(numberedName(fileName, number)));
        }
        // The budget shrinks by the bytes really written so far, so the limit covers the archive
        // as a whole.
        const qint64 bytes = streamEntry(file, entry, limits.maxTotalBytes - extracted.bytes,
                                         [&](const char *data, qsizetype size) {
                                             if (out.write(data, size) != size)
                                                 throw cannotWrite();
                                         });
        // Writes are buffered, so a full disk may show only when they are flushed; close alone
        // wouldn't report it here.
        if (!out.flush())
            throw cannotWrite();
        out.close();
        ++extracted.files;
        extracted.bytes += bytes;
    }
    return extracted;
}

// Makes one part of a path usable as a file name on Windows as well; it expects a part already
// split at the slashes. "a<b." becomes "a_b_".
QString safeName(const QString &segment)
{
    static const QString forbidden = QStringLiteral("<>:\"|?*");
    QString safe = segment;
    for (QChar &c : safe) {
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = QLatin1Char('_');
    }
    // Windows drops dots and spaces at the end of a name, which could make two names one.
    // Replacing them runs back from the end and stops at the first other character, so dots inside
    // a name stay.
    for (qsizetype i = safe.size() - 1; i >= 0; --i) {
        if (safe.at(i) != QLatin1Char('.') && safe.at(i) != QLatin1Char(' '))
            break;
        safe[i] = QLatin1Char('_');
    }
    if (safe.isEmpty())
        safe = QStringLiteral("_");
    // A device name counts even with a suffix, so the part before the first dot is compared,
    // without spaces and in capitals: "con.tar.gz" becomes "_con.tar.gz".
    const QString stem = safe.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    if (reservedNames().contains(stem))
        safe.prepend(QLatin1Char('_'));
    return safe;
}

} // namespace velm::zip
