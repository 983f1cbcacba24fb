#pragma once

#include "paper/model/document.h"
#include "paper/model/storage.h"

#include <QRandomGenerator>
#include <QString>
#include <vector>

// Random edits through a paper document, the same for the same generator and document, and the
// way a note is opened again from its stored base and journal.
namespace velm::testing::paperedits {

// New object and page ids numbered from a start of the caller's.
class Ids {
public:
    explicit Ids(int first) : m_next(first) {}
    QString next();

private:
    int m_next;
};

// One edit chosen by the generator: a draw, a delete, a move, a restyle, an arrange, a group,
// a page added, moved, changed or deleted, an undo or a redo.
void randomEdit(velm::paper::PaperDocument &document, QRandomGenerator &random, Ids &ids);

// A paper of one to three pages holding up to six objects each, of every kind, through the
// strict parser; ids numbered from start.
velm::doc::Node randomPaperDocument(QRandomGenerator &random, Ids &ids);

// Journal texts read back into operations; an unreadable one is left out.
std::vector<velm::paper::ops::Op> journalOps(const std::vector<velm::paper::JournalEntry> &entries);

struct Reopened {
    velm::doc::Node document;
    int revision = 0;
    qint64 lastSeq = 0;
};

// Opens the note as the program does (a paper session: the base loaded, the journal replayed
// and, when there was any, saved with the journal cut) and closes it again without a flush.
Reopened reopen(velm::paper::PaperPersistence &persistence, const QString &noteId);

} // namespace velm::testing::paperedits
