/*
 * Carries a paper's document, edit journal and ink chunks between the paper model and the note
 * library, converting each side's records to the other's. A document is saved either at once on
 * the caller's library or by work that opens its own connection on a worker; both paths share
 * storePaper and outcomeOf, so they store and report alike. Saves started on closing run on their
 * own threads and sit in one list, which can be awaited by note, by library or, when the
 * application ends, as a whole.
 */
#include "paper/ui/librarypersistence.h"

#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/core/workerconnection.h"
#include "paper/model/paperlog.h"
#include "store/notes/preparation.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>
#include <vector>

namespace velm::paperui {

namespace paper = velm::paper;
namespace store = velm::store;

paper::PaperPersistence::Base LibraryPaperPersistence::loadBase(const QString &noteId)
{
    const store::Note note = library.note(noteId);
    // Pairs the document with its outsideVersion, the same number outcomeOf reports as the
    // revision after a save.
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
    // An empty batch never reaches the library.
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
    // Differs from saveBase only in passing keepModified as true to the library.
    return save(noteId, document, baseRevision, journalUpTo, true);
}

namespace {

// The library's save of a prepared paper document, and what the paper model is told of it.
store::EditorSave storePaper(store::Library &library, const QString &noteId, const velm::doc::Node &document,
                             int baseRevision, std::optional<qint64> journalUpTo, bool keepModified)
{
    QString error;
    // The document is checked and prepared before the library is asked to write, so content that
    // fails throws with its reason and savePaperNote is never called.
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
    // Filled only when the save produced a merged document, which then comes with its own version
    // as a new base.
    if (saved.merged)
        outcome.merged = paper::PaperPersistence::Base{saved.merged->document, saved.merged->outsideVersion};
    return outcome;
}

} // namespace

paper::PaperPersistence::SaveOutcome LibraryPaperPersistence::save(const QString &noteId,
                                                                 const velm::doc::Node &document, int baseRevision,
                                                                 std::optional<qint64> journalUpTo, bool keepModified)
{
    // A failed save throws here, so the listener hears only of saves that were made, and hears
    // before the caller gets the outcome.
    const store::EditorSave saved = storePaper(library, noteId, document, baseRevision, journalUpTo, keepModified);
    if (listener)
        listener(saved);
    return outcomeOf(saved);
}

// Prepares a save in two parts: run does the writing on the worker, and finished tells the
// listener afterwards. No value means nothing was prepared or written, and the caller has to save
// another way.
std::optional<paper::PaperPersistence::WorkerSave>
LibraryPaperPersistence::saveOnWorker(const QString &noteId, std::shared_ptr<const paper::DocumentSnapshot> document,
                                      int baseRevision, std::optional<qint64> journalUpTo, bool housekeeping)
{
    if (!document)
        return std::nullopt;
    // Made on the first use and then shared by later saves.
    if (!workerConnection)
        workerConnection = std::make_shared<const store::WorkerConnection>(library);
    if (!workerConnection->reachable())
        return std::nullopt;
    // Written by the worker before its run answers, read here only after that.
    auto saved = std::make_shared<std::optional<store::EditorSave>>();
    WorkerSave work;
    // Captures copies and shared pointers but not this object, so the run doesn't depend on its
    // lifetime. The finished callback does capture it and needs it alive.
    work.run = [connection = workerConnection, saved, noteId, document = std::move(document), baseRevision,
                journalUpTo, housekeeping] {
        // The connection is the worker's own and closes on it.
        const std::unique_ptr<store::Library> own = connection->open();
        if (!own)
            throw store::StoreError(store::StoreError::databaseFailure,
                                    QStringLiteral("the library could not be opened for the save"));
        // The whole document is put together here, off the window's thread.
        *saved = storePaper(*own, noteId, document->toNode(), baseRevision, journalUpTo, housekeeping);
        return outcomeOf(**saved);
    };
    // If the run threw, saved is still empty and the listener is not told.
    work.finished = [this, saved] {
        if (listener && *saved)
            listener(**saved);
    };
    return work;
}

namespace {

struct ClosingSave {
    // Used as an identity to compare, not to reach the library.
    const store::Library *library = nullptr;
    QString noteId;
    // Comes from std::async, so destroying it before the save has ended would block until it does.
    std::future<void> done;
};

// Saves started and not yet awaited; finished ones are dropped as the next one starts.
std::vector<ClosingSave> &closingSaves()
{
    // No lock guards this list. The jobs themselves never touch it, so starting and awaiting have
    // to happen on one thread.
    static std::vector<ClosingSave> saves;
    return saves;
}

void awaitClosingSavesWhere(const std::function<bool(const ClosingSave &)> &which)
{
    std::vector<ClosingSave> &saves = closingSaves();
    // Moved out first: a wait runs no event loop, yet whatever it calls stays off the list.
    std::vector<ClosingSave> awaited;
    // Erasing already yields the next element, so the iterator advances only when nothing was
    // taken out; otherwise a neighbour would be skipped.
    for (auto it = saves.begin(); it != saves.end();) {
        if (which(*it)) {
            awaited.push_back(std::move(*it));
            it = saves.erase(it);
        } else {
            ++it;
        }
    }
    // A plain wait is enough: the job returns nothing and has already logged a failed run.
    for (ClosingSave &save : awaited)
        save.done.wait();
}

void forgetFinishedClosingSaves()
{
    std::vector<ClosingSave> &saves = closingSaves();
    saves.erase(std::remove_if(saves.begin(), saves.end(),
                               [](const ClosingSave &save) {
                                   // A wait of 0 seconds only asks whether the save is done.
                                   // Unfinished ones stay, since dropping their futures would
                                   // block here.
                                   return save.done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                               }),
                saves.end());
}

} // namespace

void startClosingSave(store::Library &library, const QString &noteId,
                      std::function<paper::PaperPersistence::SaveOutcome()> run, std::function<void()> told,
                      QPointer<QObject> context)
{
    // A static is initialised once, so the exit routine is registered with the first closing save
    // and not again.
    static const bool awaitedAtExit = [] {
        // The application's end is the last moment a save's connection can still be opened.
        qAddPostRoutine([] { awaitClosingSavesWhere([](const ClosingSave &) { return true; }); });
        return true;
    }();
    Q_UNUSED(awaitedAtExit);
    forgetFinishedClosingSaves();
    // Everything is captured by value because the job may outlive this call.
    auto job = [noteId, run = std::move(run), told = std::move(told), context]() mutable {
        try {
            // Exceptions must be caught in the job: the future is only waited on, never read, so
            // one left inside it would vanish unlogged.
            run();
        } catch (const std::exception &e) {
            qCWarning(paper::paperLog, "paper not saved on close, its journal kept: %s", e.what());
            return;
        } catch (...) {
            qCWarning(paper::paperLog, "paper not saved on close, its journal kept");
            return;
        }
        // The callback is posted to the application's thread, never called from the job, and is
        // dropped when no application object exists.
        if (QCoreApplication *app = QCoreApplication::instance(); app && told) {
            QMetaObject::invokeMethod(
                app,
                [told = std::move(told), context] {
                    // Checked on delivery, not when posted, because the context can be destroyed
                    // while the call is still queued.
                    if (!context)
                        return;
                    try {
                        told();
                    } catch (const std::exception &e) {
                        qCWarning(paper::paperLog, "paper save not told: %s", e.what());
                    }
                },
                Qt::QueuedConnection);
        }
    };
    std::future<void> done;
    try {
        // The async policy is named because a deferred job would not start until awaited, and the
        // zero-second check would never find it ready. The job is passed as a copy, so it is still
        // whole if the fallback below has to call it.
        done = std::async(std::launch::async, job);
    } catch (const std::system_error &) {
        // No thread to be had: the save is made here instead.
        job();
        return;
    }
    closingSaves().push_back({&library, noteId, std::move(done)});
}

// Waits for each listed save of this note in this library and tells whether there was one, so a
// caller knows the stored note may have changed. A save that failed counts too.
bool awaitClosingSave(const store::Library &library, const QString &noteId)
{
    bool any = false;
    awaitClosingSavesWhere([&](const ClosingSave &save) {
        const bool match = save.library == &library && save.noteId == noteId;
        any = any || match;
        return match;
    });
    return any;
}

void awaitClosingSaves(const store::Library &library)
{
    awaitClosingSavesWhere([&](const ClosingSave &save) { return save.library == &library; });
}

std::optional<QString> LibraryInkChunks::put(const std::vector<QByteArray> &entries)
{
    // Only store errors become an empty result; other exceptions pass through. The id returned is
    // what get takes to read the chunk back.
    try {
        return library.sealInkChunk(entries).id;
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

std::optional<std::vector<QByteArray>> LibraryInkChunks::get(const QString &resourceId)
{
    // No value means the read failed, which stays distinct from a chunk with no entries.
    try {
        return library.inkChunk(resourceId);
    } catch (const store::StoreError &) {
        return std::nullopt;
    }
}

} // namespace velm::paperui
