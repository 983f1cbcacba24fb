#pragma once

// Saved versions of a note: a full copy of its title and document at one moment, with the
// reason it was taken.

#include "document/node.h"

#include <QString>

namespace velm::store {

// One version as the history lists it, without its document.
struct NoteRevision {
    QString id;
    QString noteId;
    qint32 number = 0; // 1 for a note's first version, then one above the highest so far
    QString title;
    QString reason;    // the stored name, e.g. "manual"
    QString contentAt; // when the saved content was current
    QString createdAt; // when the version was written
    qint32 wordCount = 0;
    qint32 documentSchemaVersion = 0;

    friend bool operator==(const NoteRevision &, const NoteRevision &) = default;
};

// A version with its parsed document.
struct RevisionContent {
    NoteRevision revision;
    doc::Node document;
};

// The columns every query that reads NoteRevision records selects, in the order of its fields.
extern const QString revisionColumns;

// The label the user sees for a stored reason name; an unknown name comes back unchanged.
QString revisionReasonLabel(const QString &reason);

} // namespace velm::store
