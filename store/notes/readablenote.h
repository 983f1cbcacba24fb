#pragma once

#include "store/notes/preparation.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velm::store {

class Library;

// Preparation trusts the tree it is given, so a tree the parser would never have produced (one
// nested too deep, say) could be stored and then never opened again. This reads the text to be
// stored back the way the library reads it; throws StoreError invalidInput with the parser's
// message when it can't be.
void requireReadable(const PreparedNote &prepared);

// A prepared note whose text requireReadable has read back. The library stores it without parsing
// it again, so the check runs once, where the note was made, on whatever thread made it.
// It keeps no document tree: the store writes a note from its text and what was prepared from it,
// and the tree, the largest part by far, is let go where the note was made instead of on the
// thread that stores it.
class ReadableNote {
public:
    const PreparedNote &prepared() const { return m_prepared; }

private:
    explicit ReadableNote(PreparedNote prepared) : m_prepared(std::move(prepared)) {}
    PreparedNote m_prepared;
    friend ReadableNote checkReadable(PreparedNote prepared);
    friend ReadableNote readableNote(const doc::Node &document);
    friend std::optional<ReadableNote> readableNoteOf(const doc::Node &document);
};
ReadableNote checkReadable(PreparedNote prepared);
// checkReadable(prepareNote(document)) without the copy of the tree that prepareNote keeps.
ReadableNote readableNote(const doc::Node &document);
// The note the parser makes of this tree, as prepareNoteJson(document.toJson()) then checkReadable
// would: the tree written to its text and read as the library reads that text (from the tree
// itself where the text holds it exactly, doc::parseWritten), with no QJsonObject tree built and
// read in between. Nothing when it is not a valid note document, or when what is to be stored
// can't be read back.
std::optional<ReadableNote> readableNoteOf(const doc::Node &document);

// Library::importNote for a note already read back: the same rows, search row and checks of the
// notebook and the id, without a second parse. Gives the new note's id: an import of many notes
// reads none of them back.
QString importReadableNote(Library &library, const QString &notebookId, const QString &title,
                               const ReadableNote &note, qint64 createdAt, qint64 updatedAt, bool pinned,
                               const QJsonValue &location, const QString &noteId,
                               std::optional<qint64> deletedAt = std::nullopt);

// importReadableNote followed by Library::setNoteTags with these tag ids, with the note's search
// row written once, tags and all, instead of written and then rewritten from its document read
// back.
QString importReadableNote(Library &library, const QString &notebookId, const QString &title,
                           const ReadableNote &note, qint64 createdAt, qint64 updatedAt,
                           const QString &noteId, const QStringList &tagIds);

} // namespace velm::store
