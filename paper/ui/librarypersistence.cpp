#include "paper/ui/librarypersistence.h"

#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"

namespace velm::paperui {

namespace paper = velm::paper;
namespace store = velm::store;

paper::PaperPersistence::Base LibraryPaperPersistence::loadBase(const QString &noteId)
{
    const store::Note note = library.note(noteId);
    return {note.document, note.outsideVersion};
}

std::vector<paper::JournalEntry> LibraryPaperPersistence::journal(const QString &noteId)
{
    std::vector<paper::JournalEntry> entries;
    for (const store::PaperJournalEntry &row : library.paperJournal(noteId))
        entries.push_back({row.seq, row.opJson});
    return entries;
}

void LibraryPaperPersistence::appendJournal(const QString &noteId, const std::vector<paper::JournalEntry> &entries)
{
    if (entries.empty())
        return;
    std::vector<store::PaperJournalEntry> rows;
    rows.reserve(entries.size());
    for (const paper::JournalEntry &entry : entries)
        rows.push_back({entry.seq, entry.opJson});
    library.appendPaperJournal(noteId, rows);
}

paper::PaperPersistence::SaveOutcome LibraryPaperPersistence::saveBase(const QString &noteId,
                                                                     const velm::doc::Node &document, int baseRevision,
                                                                     std::optional<qint64> journalUpTo)
{
    return save(noteId, document, baseRevision, journalUpTo, false);
}

paper::PaperPersistence::SaveOutcome LibraryPaperPersistence::saveHousekeeping(const QString &noteId,
                                                                             const velm::doc::Node &document,
                                                                             int baseRevision,
                                                                             std::optional<qint64> journalUpTo)
{
    return save(noteId, document, baseRevision, journalUpTo, true);
}

paper::PaperPersistence::SaveOutcome LibraryPaperPersistence::save(const QString &noteId,
                                                                 const velm::doc::Node &document, int baseRevision,
                                                                 std::optional<qint64> journalUpTo, bool keepModified)
{
    QString error;
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document.toJson(), &error);
    if (!prepared)
        throw store::StoreError(store::StoreError::invalidContent, error);
    const store::EditorSave saved =
        library.savePaperNote(noteId, *prepared, baseRevision, journalUpTo, keepModified);
    if (listener)
        listener(saved);
    SaveOutcome outcome;
    outcome.revision = saved.outsideVersion;
    outcome.conflictKept = saved.conflictKept;
    if (saved.merged)
        outcome.merged = Base{saved.merged->document, saved.merged->outsideVersion};
    return outcome;
}

std::optional<QString> LibraryInkChunks::put(const std::vector<QByteArray> &entries)
{
    try {
        return library.sealInkChunk(entries).id;
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

std::optional<std::vector<QByteArray>> LibraryInkChunks::get(const QString &resourceId)
{
    try {
        return library.inkChunk(resourceId);
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

} // namespace velm::paperui
