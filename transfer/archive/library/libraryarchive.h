#pragma once

#include <QDateTime>
#include <QString>
#include <stdexcept>

namespace velm::store {
class Library;
}

// The whole library out to an archive folder, and back in from such a folder or a zip of it.
// Export and import take the library, so the store never needs the zip reader.
namespace velm::archive {

// What an export wrote or an import brought in.
struct ArchiveReport {
    qint32 notes = 0;
    qint32 resources = 0;  // images and attachments
    qint32 tasks = 0;
    qint32 kept = 0;       // import only: already in the library, left as it was
    qint32 unreadable = 0; // left out because they couldn't be read or written
    bool damaged = false;  // the archive ended early or was damaged (never set yet)

    // One sentence ending in ".", in fixed English.
    QString summary() const;
};

// The archive can't be used at all: kind 0 for no readable library archive, kind 1 for an archive
// of a newer format.
class LibraryReadError : public std::runtime_error {
public:
    static constexpr qint32 notReadable = 0;
    static constexpr qint32 newerFormat = 1;
    explicit LibraryReadError(qint32 kind) : std::runtime_error("library archive"), m_kind(kind) {}
    qint32 kind() const { return m_kind; }

private:
    qint32 m_kind;
};

// The reading limits of an import.
inline constexpr qint64 maxManifestBytes = 268435456;  // 256 MiB
inline constexpr qint64 maxNoteFileBytes = 67108864;   // 64 MiB
inline constexpr qint64 maxResourceBytes = 262144000;  // 250 MiB

// Writes the library into a new folder at folderPath. Throws StoreError 4 when something is there
// already and 12 when a folder, a note file or "library.json" can't be written; "library.json" is
// written last, so a stopped export never looks like a finished one.
ArchiveReport exportArchive(store::Library &library, const QString &folderPath, qint64 now);

// "Velmora Library yyyy-MM-dd HHmm" inside the parent folder, with " 2", " 3"... while taken.
QString archiveName(const QString &parentFolder, const QDateTime &when);

// A resource's file name as it is written inside an archive.
QString archiveFileName(const QString &fileName);

// Merges an archive folder or a .zip of one into the library; nothing already there changes.
// Throws LibraryReadError when the archive can't be used, before anything is imported.
ArchiveReport importArchive(store::Library &library, const QString &path);

} // namespace velm::archive
