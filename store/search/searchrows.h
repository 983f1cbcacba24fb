#pragma once

#include <QString>

namespace velm::store {

class Library;
struct PreparedNote;

// Library::reindexNote from the prepared form of the document the caller has just stored, inside
// its transaction: the search row comes out the same without reading the document back.
void reindexStoredNote(Library &library, const QString &noteId, const PreparedNote &stored);

} // namespace velm::store
