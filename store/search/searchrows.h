#pragma once

#include <QHash>
#include <QString>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace velm::store {

class Library;
struct PreparedNote;

// Library::reindexNote from the prepared form of the document the caller has just stored, inside
// its transaction: the search row comes out the same without reading the document back.
void reindexStoredNote(Library &library, const QString &noteId, const PreparedNote &stored);

// While one is open on a library, the search rows that its transactions ask for are held and
// written once each, just before the outermost level commits, from the notes as stored then. A
// run of long transactions with a savepoint an item (a pull's batches) needs it: once the
// full-text table has been written in a transaction, SQLite makes it flush what it holds at every
// savepoint, so each note's row became an index segment of its own, to be merged later. Held, the
// table takes part only at the end, and a batch's rows make one segment. An item whose savepoint
// rolls back takes back the rows it asked for; a transaction that rolls back, all of them; a
// failure writing them fails the commit. Nothing in such a run searches the index meanwhile.
class BatchedSearchRows {
public:
    explicit BatchedSearchRows(Library &library);
    // Rows held by a transaction still open are written at its commit all the same.
    ~BatchedSearchRows();
    BatchedSearchRows(const BatchedSearchRows &) = delete;
    BatchedSearchRows &operator=(const BatchedSearchRows &) = delete;

private:
    Library &m_library;
};

// The texts of a note's document that its search row holds.
struct DocumentText {
    QString headings, files, body;
};

// The rows an outermost transaction holds, by note id: the document's texts as last stored, or
// nothing when the row reads the stored document back. undo lists what each hold replaced, so that
// a savepoint that rolls back gives back exactly what it held.
struct HeldSearchRows {
    QHash<QString, std::optional<DocumentText>> rows;
    std::vector<QString> order; // first asked first; an id may come again after a rollback
    std::vector<std::pair<QString, std::optional<std::optional<DocumentText>>>> undo;

    void hold(const QString &noteId, std::optional<DocumentText> text);
    // Back to what was held when undo had mark entries.
    void rollBackTo(std::size_t mark) noexcept;
    void clear() noexcept;
};

} // namespace velm::store
