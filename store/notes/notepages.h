#pragma once

// A note list read in two steps, for lists too long to read whole at once: the notes' row numbers
// in list order first, then the summaries of some of them as they are needed. Both steps list
// exactly what Library::notes lists, in its order.

#include "store/notes/notes.h"

#include <QList>

namespace velm::store {

class Library;

// The row numbers of the notes Library::notes lists for the same arguments, in its order; with a
// limit, only that many from the start.
QList<qint64> noteOrder(const Library &library, const Scope &scope, const QString &query, NoteSort sort,
                        bool ascending, qsizetype limit = -1);

// What a note list is asked for, so that its order can be read on another connection and matched
// with the list it is meant for.
struct NoteListing {
    Scope scope;
    QString query;
    NoteSort sort = NoteSort::updated;
    bool ascending = false;

    bool operator==(const NoteListing &other) const
    {
        return scope.kind == other.scope.kind && scope.id == other.scope.id && query == other.query &&
               sort == other.sort && ascending == other.ascending;
    }
};
inline QList<qint64> noteOrder(const Library &library, const NoteListing &listing)
{
    return noteOrder(library, listing.scope, listing.query, listing.sort, listing.ascending);
}
// The summaries of the notes with these row numbers, in the order asked; a default summary stands
// where a note has gone since.
QList<NoteSummary> noteSummariesAt(const Library &library, const QList<qint64> &rowNumbers);
// A note's row number, -1 when there is no such note.
qint64 noteRowNumber(const Library &library, const QString &noteId);

} // namespace velm::store
