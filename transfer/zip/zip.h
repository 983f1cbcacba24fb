#pragma once

#include <QList>
#include <QString>

#include <stdexcept>

// The program's only zip reader. Archives come from strangers (mail, downloads), so every name
// is checked before anything is written, every declared size is held to the caller's limits
// before anything is inflated, and every entry's bytes are held to their declared size and CRC.
// Each call opens the file itself and closes it before it returns; calls may run on any thread.
namespace velm::zip {

// One file or folder of the central directory; all values come from there.
struct Entry {
    // "/"-separated, no empty, "." or ".." segments; ends in "/" exactly for a folder.
    QString name;
    quint16 compressionMethod = 0; // 0 stored, 8 deflated; others refused when read
    quint16 flags = 0;             // bit 0: encrypted
    quint32 crc32 = 0;
    qint64 compressedSize = 0;
    qint64 size = 0;
    qint64 localHeaderOffset = 0;

    bool isFolder() const { return name.endsWith(QLatin1Char('/')); }
};

struct Limits {
    qint32 maxEntries = 0;
    qint64 maxTotalBytes = 0;
    qint64 maxEntryBytes = 0;
};

struct Extracted {
    qint32 files = 0;
    qint64 bytes = 0;
};

class ZipError : public std::runtime_error {
public:
    enum Kind : qint32 {
        notAZip = 0,     // unreadable, or not a zip at all
        unsupported = 1, // detail names the feature, for the caller's own sentence
        overLimits = 2,  // more entries or bytes than the caller allows
        unsafeName = 3,  // a name that could land outside the target, or a link
        damaged = 4,     // damaged archive, or extraction could not write
    };

    ZipError(qint32 kind, const QString &detail);

    qint32 kind() const { return m_kind; }
    QString detail() const { return m_detail; }

private:
    qint32 m_kind;
    QString m_detail;
};

// The entries in central-directory order, after every limit and name has been checked.
QList<Entry> entries(const QString &zipPath, const Limits &limits);

// The uncompressed bytes of one entry listed from the same file; entries declared larger than
// maxBytes are refused before any byte is read.
QByteArray read(const QString &zipPath, const Entry &entry, qint64 maxBytes);

// Extracts every entry under targetFolder, never overwriting: a name that exists gets " 2", " 3"...
// Files written before an error stay; the caller removes the folder when it wants nothing left.
Extracted extract(const QString &zipPath, const QString &targetFolder, const Limits &limits);

// One path segment made safe as a Windows file name.
QString safeName(const QString &segment);

} // namespace velm::zip
