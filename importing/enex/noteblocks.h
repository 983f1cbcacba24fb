#pragma once

#include "document/blocks.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace velm::enex {

struct Note;

// One resource the import stored for a note, found by its MD5.
struct StoredFile {
    QString resourceId;
    bool isImage = false;
    QString fileName;
};

// One task the import made from a task of the note, in the note's task order.
struct TaskPlacement {
    std::optional<QString> groupId; // lower case
    QString taskId;
    QString blockId;
};

// The note's body: the content with its media and task groups in place, then the tasks and files
// the content didn't place, then what couldn't come in and where the note came from. Every block
// added here sits at the top level; nothing throws for bad data.
velm::blocks::BlockList noteBlocks(const Note &note, const QHash<QString, StoredFile> &storedFiles,
                                   const QList<QString> &storedHashes, const QList<TaskPlacement> &placements,
                                   const QList<QString> &notImported);

// A tag name as the library keeps it: double quotes become double primes and commas spaces (both
// break tag lists elsewhere), white space trimmed, at most 100 grapheme clusters.
QString tagName(const QString &name);

} // namespace velm::enex
