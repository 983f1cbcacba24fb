#pragma once

#include "notability/notability.h"
#include "transfer/import/fileimport.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace velm::store {
class Library;
}

// A Notability .note package brought into the library: a new Paper Note with the package's pages,
// ink, pictures and title, and beside it an ordinary note for the PDFs and recordings that can't
// live on paper pages. The package is a stranger's file: every read is capped, and whatever this
// import stored is marked orphaned when it fails, so nothing half-made syncs to other devices.
namespace velm::paperui {

struct NotabilityImport {
    QString noteId;
    QString title;
    qint32 pages = 0;
    qint32 strokes = 0;
    qint32 pictures = 0;
    qint32 missingPictures = 0;
    qint32 skippedStrokes = 0;
    bool hadTypedText = false;
    // The companion note, empty when none was made, and how many files it holds.
    QString filesNoteId;
    qint32 files = 0;
};

// Caps handed to the codec before it opens or decodes anything.
inline constexpr qint32 kMaxPackageEntries = 10'000;
inline constexpr qint64 kMaxSessionBytes = 268'435'456;
inline constexpr qint64 kMaxMetadataBytes = 16'777'216;
inline constexpr qint64 kMaxMediaBytes = 262'144'000;
inline constexpr qint32 kMaxSessionStrokes = 100'000;
// As many as a package that this program writes may hold, so that every export reads back.
inline constexpr qint32 kMaxSessionPoints = 8'000'000;
inline constexpr qint32 kMaxSessionPictures = 2'000;
inline constexpr qint32 kMaxTypedTextCharacters = 1'000'000;
inline constexpr qint64 kMaxImportedTitle = 500;
// Past this many pixels a picture keeps its bytes: decoding it to crop costs too much memory.
inline constexpr qint64 kMaxCroppedPixels = 100'000'000;
inline constexpr int kMaxCompanionFiles = 200;

// notebookId empty: the library's default notebook. Throws velm::notability::Failure when the
// package can't be read or turned into a Paper Note, velm::store::StoreError when the library
// refuses the note.
NotabilityImport importNotability(velm::store::Library &library, const QString &path, const QString &notebookId,
                                  const QString &suggestedTitle);

// The PNG of the crop's region (x, y, width, height in pixels); nothing when the crop is not
// four finite numbers, covers the whole picture or nothing of it, or the picture is too large
// to decode.
std::optional<QByteArray> cropImage(const QByteArray &image, const std::vector<double> &crop);

// importNotability as the file import counts it; what the program installs as
// velm::app::transfer::notabilityImport.
velm::app::transfer::NotabilityImported importNotabilityFile(velm::store::Library &library, const QString &path,
                                                             const QString &notebookId, const QString &title);

} // namespace velm::paperui
