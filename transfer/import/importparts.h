#pragma once

#include "document/blocks.h"
#include "store/notes/readablenote.h"
#include "importing/notejson.h"
#include "transfer/import/report.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QThread>

#include <algorithm>
#include <optional>

namespace velm::store {
class Library;
}
namespace velm::zip {
class ZipError;
}

// The pieces of the file import that its files share; nothing outside the import calls them.
namespace velm::app::transfer::detail {

enum class FileKind {
    markdown = 0,
    text = 1,
    html = 2,
    enex = 3,
    noteJson = 4,
    image = 5,
    folder = 6,
    zip = 7,
    office = 8,
    pdf = 9,
    notability = 10,
    other = 11,
};

// What the files of one folder share; every file outside a folder gets an empty one.
struct Batch {
    QString root;                       // the folder's canonical path
    QHash<QString, QString> noteIds;    // canonical path of a page to the id given out for it
    QHash<QString, QJsonObject> images; // canonical path of a stored picture to its node
};

// A new notebook named after a folder, an archive or an export, numbered past names in use.
QString notebookFor(store::Library &library, const QString &name);

FileKind kindOf(const QString &path);

// The caps of an import run. Tests lower them to reach them with small fixtures.
struct Caps {
    int folderFiles = 5000;                         // files one folder walk takes
    int archiveEntries = 5000;                      // entries of all archives under one chosen path
    qint64 archiveBytes = Q_INT64_C(4294967296);    // bytes extracted from them in all
    qint64 archiveEntryBytes = Q_INT64_C(1073741824); // bytes of one entry
    // A folder's files go in by batches, each one transaction, closed after this many files or
    // this much work, whichever comes first: committing each note alone costs more than reading
    // it, and another connection waiting to write never waits long.
    // The time also bounds how long a Cancel waits for the run to stop, and how long the window's
    // own connection waits to write (a save) while the run writes on its thread.
    int batchFiles = 250;
    qint64 batchMs = 50;
    // Markdown and text files are read and converted on this many threads while the caller's
    // thread writes; none converts them on the caller's thread, one by one. At most convertAhead
    // converted files wait to be written, which bounds the memory a large folder takes.
    int converters = std::clamp(QThread::idealThreadCount() - 1, 0, 4);
    int convertAhead = 64;
};
Caps &caps();

// What a folder walk takes: regular files only, without hidden and system files and without
// following or taking symbolic links, sorted; at most caps().folderFiles of them.
struct FolderWalk {
    QStringList paths;
    int left = 0; // files the walk met after it was full
};
FolderWalk folderFiles(const QString &folder);

// What a note takes from its file: name, times and the id a folder gave out for it.
struct FileNote {
    QString title;
    qint64 created = 0;
    qint64 updated = 0;
    QString id;
    QString notebookId;
};
FileNote fileNoteOf(const QString &path, const QString &notebookId, const QHash<QString, QString> &noteIds);

// A Markdown or text file made ready to store without the library, so any thread can make it: read,
// converted, prepared and read back once. Throws what importOne would for the file.
struct ConvertedText {
    FileNote file;
    QString fileName;
    QString title;
    std::optional<store::ReadableNote> note;
    bool keptAsPlainText = false; // Markdown too long to read as Markdown
    // Markdown that shows pictures of its folder: the pictures' canonical paths, and the blocks
    // with the pictures standing by their index, made into the note once they are stored. The
    // note is then empty.
    QStringList pictures;
    velm::blocks::BlockList blocks;
};
inline bool convertsAlone(FileKind kind)
{
    return kind == FileKind::markdown || kind == FileKind::text;
}
// root is the folder whose pictures a Markdown file may show; its own folder when empty.
ConvertedText convertText(const QString &path, FileKind kind, const QString &notebookId,
                          const QHash<QString, QString> &noteIds, const QString &root);
// Stores what convertText made and counts it, as importOne does for the file; pictures a page of
// the batch stored already are not stored again.
QString storeConverted(store::Library &library, const ConvertedText &converted, Batch &batch, Report &report);
// The pictures inside root that a Markdown text in baseFolder shows, as canonical paths.
QSet<QString> markdownPictures(const QString &text, const QString &baseFolder, const QString &root);

// One file to one note; throws when it can't come in.
QString importOne(store::Library &library, const QString &path, FileKind kind, const QString &notebookId,
                  Batch &batch, Report &report);

// The decoded text of a file. A file over 64 MiB is refused as too large (StoreError
// invalidInput), so the caller brings it in whole as an attachment instead of a cut note.
QString readText(const QString &path);
// The same for an HTML page, whose declared charset counts.
QString readHtml(const QString &path);
// At most limit bytes from the device's position on, in buffers as large as what is there:
// QIODevice::read(limit) sets aside the whole limit before reading, 64 MiB for every small file.
QByteArray readAtMost(QIODevice &device, qint64 limit);
// The first 1024 bytes; empty when the file can't be opened.
QByteArray headOf(const QString &path);
// The canonical path of the file a page refers to, only when it lies strictly inside root.
std::optional<QString> localPathOf(const QString &reference, const QString &baseFolder, const QString &root);
// The same, only for a file whose first bytes are a picture's: a page may name any file inside
// its folder, and nothing but pictures comes along with it.
std::optional<QString> pagePicture(const QString &reference, const QString &baseFolder, const QString &root);
velm::blocks::Block nodeBlock(const QJsonObject &node);

// Gives the note the tags of these names, each cleaned as tag names from outside are, made when
// missing; a name the store refuses is left out.
void tagNoteByNames(store::Library &library, const QString &noteId, const QStringList &names);

// One read note file stored in notebookId under a new id, with its times (now when it has none),
// pin, location and tags; the report counts it. Throws StoreError when it can't be stored.
QString storeNoteFile(store::Library &library, const importing::NoteFile &note, const QString &notebookId,
                      Report &report);

QString zipErrorText(const zip::ZipError &error);

// Caps shared by the readers.
inline constexpr qint64 maxTextBytes = 67108864;
inline constexpr qint64 maxNoteFileBytes = 268435456; // a note file imported on its own
inline constexpr qint64 headBytes = 1024;

} // namespace velm::app::transfer::detail
