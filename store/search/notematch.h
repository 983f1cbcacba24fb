#pragma once

// Ranking notes by their titles for pickers that search a list already in memory.

#include "store/notes/notes.h"

#include <QHash>
#include <QList>
#include <QString>

namespace velm::store {

// At most limit of the notes, leaving out the one with the id leaveOut: newest first for a
// blank text; otherwise the notes whose title holds the text (its start first, then the start
// of a word, then anywhere), then those whose notebook's name holds it.
QList<NoteSummary> matchNotes(const QList<NoteSummary> &notes, const QString &text, const QString &leaveOut,
                              int limit, const QHash<QString, QString> &notebookNames);

} // namespace velm::store
