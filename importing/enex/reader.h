#pragma once

#include "document/payloadlocation.h"
#include "document/taskdate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Evernote's XML export read in one streaming pass: notes with their tags, dates, location and
// source, every resource decoded straight into a file of its own with its MD5, and the notes'
// tasks. The file is never held whole and no resource is held in memory.
namespace velm::enex {

// The longest note content, in characters, that a file's note may have.
inline constexpr qsizetype longestContent = 16777216;

struct Resource {
    QString path;                    // the decoded file inside the caller's folder
    QString md5;                     // 32 lower-case hexadecimal digits
    QString mime;                    // lower case; application/octet-stream when none was given
    std::optional<QString> fileName; // as the export names it
    qint64 size = 0;                 // decoded bytes, at least 1
};

struct Task {
    QString title;
    bool completed = false;
    bool flagged = false;
    std::optional<velm::tasks::TaskDate> due;
    std::optional<qint64> created;
    std::optional<qint64> updated;
    std::optional<QString> groupId; // lower case
    std::vector<qint64> reminders;
};

struct Note {
    QString title;
    std::optional<qint64> created;
    std::optional<qint64> updated;
    QList<QString> tags;
    std::optional<QString> sourceUrl;
    std::optional<double> latitude;
    std::optional<double> longitude;
    QString content; // the note's XHTML as it stands; empty when it was too large
    std::vector<Resource> resources;
    std::vector<Task> tasks;
    QList<QString> notImported; // names of resources whose data couldn't be kept
    bool contentTooLarge = false;

    // Where the note was written, when both coordinates are given and in range.
    std::optional<velm::payload::NoteLocation> location(qint64 capturedAt) const;
};

enum class ReadStatus : qint32 { ok = 0, notAnExport = 1, damaged = 2 };

struct ReadResult {
    std::vector<Note> notes;
    bool complete = false; // the export came to its end without an error
    ReadStatus status = ReadStatus::notAnExport;
    QString message;       // the XML reader's error text, or why the file counts as damaged
};

// Never throws for bad input. Resource files land in fresh folders under resourceFolder, which
// the caller owns and removes; a resource over maxResourceBytes or an element's text over
// maxTextBytes (UTF-8) is not kept.
ReadResult read(const QString &path, const QString &resourceFolder, qint64 maxResourceBytes, qint64 maxTextBytes);

// The same reading, handing each note to takeNote as soon as its element ends and keeping none:
// memory holds one note at a time, and the caller may store the note and remove its resource
// files before the next is decoded. The result's notes stay empty; every other field is as read
// gives it. A note is handed over only inside an export's root element, so a file refused as no
// export hands over nothing.
ReadResult read(const QString &path, const QString &resourceFolder, qint64 maxResourceBytes, qint64 maxTextBytes,
                const std::function<void(Note &&)> &takeNote);

// ENEX dates: exactly YYYYMMDDTHHMMSSZ (second 60 read as 59), real calendar days only.
std::optional<qint64> parseDate(const QString &text);

// A task's due date from its texts: date only in its zone for the option "date_only", else timed.
std::optional<velm::tasks::TaskDate> dueDate(const std::optional<QString> &dueText,
                                             const std::optional<QString> &option,
                                             const std::optional<QString> &zone);

// "Image." or "Attachment." and the MIME type's usual extension.
QString defaultFileName(const QString &mime);

// A name that stays one plain file name inside its folder: separators, line breaks, controls and
// format characters become hyphens, dots and blanks go from both ends, at most 200 UTF-8 bytes;
// the default name when nothing is left.
QString safeFileName(const std::optional<QString> &given, const QString &defaultName);

// Drops control bytes the XML reader would refuse and cuts huge CDATA sections into pieces of
// about 1 MiB, never inside a UTF-8 sequence or next to a "]". Long runs of character data between
// tags are cut the same way by an empty comment, never inside a UTF-8 sequence, an entity or
// character reference, or a line break: the XML reader holds a run whole until it ends, and a
// resource's base64 is one run. Keeps its state between chunks.
class InputFilter {
public:
    // spans false looks at every byte on its own: the plain form the span copying must agree with.
    explicit InputFilter(bool spans = true) : spans(spans) {}
    QByteArray filter(const QByteArray &chunk);

private:
    // Where the bytes outside CDATA stand. Only character data after a tag is cut; whatever the
    // filter can't place for certain (a document type declaration) is left whole until a tag ends.
    enum class Lex : quint8 { text, opened, commentStart, comment, instruction, tag, declaration, quoted };

    void step(char byte, QByteArray &out);
    void outside(char byte, QByteArray &out);
    void backToText();

    bool spans = true;
    bool inCdata = false;
    int matched = 0;           // characters of "<![CDATA[" met so far
    int brackets = 0;          // run of "]" inside CDATA
    qint64 sinceSplit = 0;     // CDATA bytes since the section began or was last split
    char previous = 0;
    Lex lex = Lex::text;
    Lex beforeQuote = Lex::tag; // where a quoted value ends up
    char quote = 0;
    int dashes = 0;             // run of "-" inside a comment
    bool trusted = false;       // a tag has ended since the last declaration: text is content
    bool reference = false;     // inside "&...;"
    qint64 textSince = 0;       // character data since the last markup or cut
};

// The base64 characters of a data element's text appended to pending: white space is dropped
// and anything beyond ASCII becomes "!", which no decoding accepts. wholeRuns false appends one
// character at a time, the plain form.
void appendBase64Characters(QByteArray &pending, QStringView text, bool wholeRuns = true);

} // namespace velm::enex
