#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace velm::store {

class Library;
struct ClaimedJob;

// pending: extraction queued or running; ready: text found; none: no text, or no extraction
// queued; failed: the extraction failed.
enum class FileTextState : int { pending = 0, ready = 1, none = 2, failed = 3 };

struct FileText {
    FileTextState state = FileTextState::none;
    // "none" unless text was found.
    QString source = QStringLiteral("none");
    QString text;
};

// What the job runner read from a file. An empty source means nothing was found ("none").
struct ExtractedText {
    QString source; // "ocr", "pdf", "document", "text", or empty
    QString text;
};

// One resources row as the jobs see it.
struct FileRow {
    QString id;
    QString sha256;
    QString kind; // "image", "pdf" or "file"
    QString fileName;
    QString mimeType;
    QString typeIdentifier; // empty when none
    QString createdAt;
    friend bool operator==(const FileRow &, const FileRow &) = default;
};

// The version of the extraction that the runner performs now; older texts are extracted again.
inline constexpr int kTextExtractionVersion = 1;

std::optional<FileRow> fileRow(const Library &library, const QString &resourceId);
// Every resources row holding these bytes, oldest first.
std::vector<FileRow> fileRows(const Library &library, const QString &sha256);
std::vector<FileRow> allFileRows(const Library &library);

// Told after each write transaction how long it held the write lock, from asking for it to
// committing, in microseconds.
using WriteStepObserver = std::function<void(qint64 heldUs)>;

// Stores what the runner extracted, once per file content, and marks the job done, in one short
// write; then indexes a long text piece by piece (indexFileTexts) until it is done or stop says
// stop. Nothing is stored for a file that no resource holds any more, nor for a signature file; a
// result whose job was settled meanwhile is still stored.
void finishTextJob(Library &library, const ClaimedJob &job, const ExtractedText &result,
                   const WriteStepObserver &observer = {}, const std::function<bool()> &stop = {});

// One piece of a file's text in the index: [start, end) in UTF-16 units, and where the next piece
// begins (-1 after the last). A piece ends after a character no word holds, and the next one
// begins kTextPieceOverlapWords words before that cut, so a phrase of up to
// kTextPieceOverlapWords + 1 words that runs across a cut lies whole in the later piece (unless
// the words before the cut are so long that the overlap would reach back past half a piece).
struct TextPiece {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype next = -1;
    friend bool operator==(const TextPiece &, const TextPiece &) = default;
};
// Texts of up to this many characters are indexed whole, in the write that stores them (the
// resource_text triggers hold the same number).
inline constexpr qsizetype kTextPieceLength = 16384;
inline constexpr int kTextPieceOverlapWords = 32;
TextPiece textPieceAt(const QString &text, qsizetype start);
std::vector<TextPiece> textPieces(const QString &text);

// Cuts the texts stored since into pieces and indexes them, takes the pieces no text reads any
// more out of the index, and merges the index in bounded steps. Each step is a short write of its
// own with a pause after it, so another connection waiting for the lock gets in. A text keeps its
// earlier pieces findable until all its new ones are in; work cut short (by stop or by a kill)
// goes on at the next call. Answers whether there was anything to do.
bool indexFileTexts(Library &library, const WriteStepObserver &observer = {},
                    const std::function<bool()> &stop = {});
// Whether texts wait to be cut into pieces or pieces to be taken out.
bool fileTextIndexingPending(const Library &library);

// Queues the jobs this row's file needs (inside the caller's transaction) and answers whether a
// job row changed. A second copy of bytes whose extraction found nothing is tried again when its
// name or type reads differently from every other copy.
bool queueJobsForFile(Library &library, const FileRow &row, const QString &now);
// Queues the jobs missing for any stored file, each file dated by its oldest resource row, and
// answers how many were added. Files with text and existing jobs are left alone.
int queueMissingJobs(Library &library);
// When the library's thumbnails folder is gone as a whole (turning encryption off leaves none, and
// a user may clear it), queues every finished preview again and makes the folder, so the previews
// come back by themselves, once; answers whether any job was queued. A folder that is there is
// left to the rebuild, so a file no preview can be made of isn't read again at every start.
bool requeuePreviewsOfLostFolder(Library &library);
// Told after each write transaction of prepareBackgroundWork which step it was ("rebuild",
// "cleanup", "previews" or "queue") and how long it took from asking for the lock to committing,
// in microseconds.
using BackgroundStepObserver = std::function<void(const char *step, qint64 heldUs)>;
// Rebuilds the note search tables, drops text and jobs of files that are gone, queues failed and
// outdated work again and adds missing jobs; answers how many notes were indexed. The work goes in
// short transactions of its own, so a save on another connection never waits long for the lock.
int prepareBackgroundWork(Library &library, const BackgroundStepObserver &observer = {});

QStringList notesUsingFile(const Library &library, const QString &sha256);

// The thumbnail file of the content with that SHA-256 under the folder: the folder, the first two
// characters, the name. Empty when the folder is empty or the name is not 64 lowercase hex digits.
QString shardedPath(const QString &folder, const QString &name);
bool hasThumbnail(const QString &folder, const QString &sha256);
// A PNG when the image has alpha, else a JPEG of quality 82, under the extension-less name. The old
// preview stays until the new one is whole. On failure error gets "invalid", "folder" or Qt's
// reason. Never throws.
bool saveThumbnail(const QString &folder, const QImage &image, const QString &sha256, QString *error);

// The process-wide hook that wakes the job thread; the job service sets it. Safe from any thread;
// the handler runs outside the lock.
void setJobWakeHandler(std::function<void()> handler);
void wakeJobRunner();

} // namespace velm::store
