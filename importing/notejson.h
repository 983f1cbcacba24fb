#pragma once

#include "document/node.h"
#include "document/payloadlocation.h"

#include <QByteArray>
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

// The file's bytes: pretty JSON in the canonical key order, times and the location only when set.
QByteArray writeNoteJson(const NoteFile &note);

} // namespace velm::importing
