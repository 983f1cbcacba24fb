#pragma once

#include "document/node.h"
#include "document/payloadlocation.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

// One rich-text note with its metadata, as the "velmora-note" JSON file carries it.
namespace velm::importing {

struct NoteFile {
    QString title;
    velm::doc::Node document;
    std::optional<qint64> createdAt; // epoch milliseconds
    std::optional<qint64> updatedAt;
    bool isPinned = false;
    QStringList tags; // names, in the order given
    std::optional<velm::payload::NoteLocation> location;
};

// Why a file gave no note. A result that carries a note holds notNoteFile too.
enum class NoteFileProblem : qint32 {
    notNoteFile = 0,  // not a file of this format at all
    newerFormat = 1,  // formatVersion above what this version reads
    newerSchema = 2,  // documentSchemaVersion above what this version reads
    unusable = 3,     // the right format, but its document can't be read
};

struct NoteFileResult {
    std::optional<NoteFile> note; // present exactly when the file was usable
    NoteFileProblem problem = NoteFileProblem::notNoteFile;
    int version = 0;              // the too-new version for newerFormat and newerSchema
    QString detail;               // why, for unusable; for logs, never shown to the user

    NoteFileResult() = default;
    explicit NoteFileResult(NoteFile file) : note(std::move(file)) {}
    NoteFileResult(NoteFileProblem why, int tooNewVersion, const QString &reason)
        : problem(why), version(tooNewVersion), detail(reason)
    {
    }
};

// The file's bytes: pretty JSON in the canonical key order, times and the location only when set.
QByteArray writeNoteJson(const NoteFile &note);

// Never throws and never hands back half a note: either the whole note or why not. Note files
// come from other people, so the JSON nesting, the schema gate and the document parser all run
// before anything is made of the file.
NoteFileResult readNoteJson(const QByteArray &bytes);

// Epoch milliseconds of an ISO-8601 UTC text; nothing for another JSON type or a text that isn't one.
std::optional<qint64> optionalTime(const QJsonValue &value);

} // namespace velm::importing
