#pragma once

// The note records the library hands out: one row of a note list, and a whole note with its
// document. Both are plain values built from the stored rows.

#include "document/node.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

class QSqlQuery;

namespace velm::store {

struct NoteSummary {
    QString id;
    QString title;
    QString snippet;
    QString notebookId;
    QString createdAt;
    QString updatedAt;
    QString deletedAt; // empty while the note is not in the Trash
    bool pinned = false;
    QStringList tagIds; // sorted
    QString coverResourceId;
    QString bodyKind; // "text" or "paper"

    friend bool operator==(const NoteSummary &, const NoteSummary &) = default;
};

struct Note {
    NoteSummary summary;
    doc::Node document;
    qint64 revision = 0;
    QJsonValue location; // a note location object, or null
    qint32 outsideVersion = 0;
};

// Which notes a list shows. Kinds outside the named ones cover no note.
struct Scope {
    enum class Kind : qint32 {
        all = 0,
        notebook = 1,
        stack = 2,
        tag = 3,
        untagged = 4,
        savedSearch = 5,
        trash = 6,
    };
    Kind kind = Kind::all;
    QString id; // notebook, stack, tag or saved search id; ignored for the other kinds
};

enum class NoteSort : qint32 {
    updated = 0,
    created = 1,
    title = 2,
};

// The columns every note list selects, in the order readNoteSummary reads them.
extern const QString noteSummaryColumns;

// Reads the summary columns of the row the query stands on.
NoteSummary readNoteSummary(const QSqlQuery &query);

} // namespace velm::store

// Every member is relocatable, so long lists grow by moving memory rather than element by element.
Q_DECLARE_TYPEINFO(velm::store::NoteSummary, Q_RELOCATABLE_TYPE);
