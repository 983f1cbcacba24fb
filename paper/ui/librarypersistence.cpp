#include "paper/ui/librarypersistence.h"

#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/core/workerconnection.h"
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

namespace {

// The library's save of a prepared paper document, and what the paper model is told of it.
store::EditorSave storePaper(store::Library &library, const QString &noteId, const velm::doc::Node &document,
                             int baseRevision, std::optional<qint64> journalUpTo, bool keepModified)
{
    QString error;
    const std::optional<store::PreparedNote> prepared = store::prepareNoteJson(document.toJson(), &error);
    if (!prepared)
        throw store::StoreError(store::StoreError::invalidContent, error);
    return library.savePaperNote(noteId, *prepared, baseRevision, journalUpTo, keepModified);
}

paper::PaperPersistence::SaveOutcome outcomeOf(const store::EditorSave &saved)
{
    paper::PaperPersistence::SaveOutcome outcome;
    outcome.revision = saved.outsideVersion;
    outcome.conflictKept = saved.conflictKept;
    if (saved.merged)
        outcome.merged = paper::PaperPersistence::Base{saved.merged->document, saved.merged->outsideVersion};
    return outcome;
}

} // namespace

paper::PaperPersistence::SaveOutcome LibraryPaperPersistence::save(const QString &noteId,
                                                                 const velm::doc::Node &document, int baseRevision,
                                                                 std::optional<qint64> journalUpTo, bool keepModified)
{
    const store::EditorSave saved = storePaper(library, noteId, document, baseRevision, journalUpTo, keepModified);
    if (listener)
        listener(saved);
    return outcomeOf(saved);
}

std::optional<paper::PaperPersistence::WorkerSave>
LibraryPaperPersistence::saveOnWorker(const QString &noteId, const velm::doc::Node &document, int baseRevision,
                                      std::optional<qint64> journalUpTo, bool housekeeping)
{
    if (!workerConnection)
        workerConnection = std::make_shared<const store::WorkerConnection>(library);
    if (!workerConnection->reachable())
        return std::nullopt;
    // Written by the worker before its run answers, read here only after that.
    auto saved = std::make_shared<std::optional<store::EditorSave>>();
    WorkerSave work;
    work.run = [connection = workerConnection, saved, noteId, document, baseRevision, journalUpTo, housekeeping] {
        // The connection is the worker's own and closes on it.
        const std::unique_ptr<store::Library> own = connection->open();
        if (!own)
            throw store::StoreError(store::StoreError::databaseFailure,
                                    QStringLiteral("the library could not be opened for the save"));
        *saved = storePaper(*own, noteId, document, baseRevision, journalUpTo, housekeeping);
        return outcomeOf(**saved);
    };
    work.finished = [this, saved] {
        if (listener && *saved)
            listener(**saved);
    };
    return work;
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
