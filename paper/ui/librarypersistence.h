#pragma once

#include "paper/model/storage.h"
#include "store/notes/editorsave.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace velm::store {
class Library;
class WorkerConnection;
}

// An open Paper Note's base document, journal and saves, and its ink chunks, kept in the
// library. The paper pane holds one of each per open note. GUI thread only.
namespace velm::paperui {

class LibraryPaperPersistence final : public velm::paper::PaperPersistence {
public:
    explicit LibraryPaperPersistence(velm::store::Library &library) : library(library) {}

    // Told of every save that went through, before its outcome is handed back.
    std::function<void(const velm::store::EditorSave &)> listener;
    velm::store::Library &library;

    // Store failures are not caught: the autosave keeps the error and tries again later.
    Base loadBase(const QString &noteId) override;
    std::vector<velm::paper::JournalEntry> journal(const QString &noteId) override;
    void appendJournal(const QString &noteId, const std::vector<velm::paper::JournalEntry> &entries) override;
    // Throws velm::store::StoreError code 2 with the parser's message, storing nothing, when the
    // document is not one the library keeps.
    SaveOutcome saveBase(const QString &noteId, const velm::doc::Node &document, int baseRevision,
                         std::optional<qint64> journalUpTo) override;
    // Keeps the note's modified time, so the note list keeps its order.
    SaveOutcome saveHousekeeping(const QString &noteId, const velm::doc::Node &document, int baseRevision,
                                 std::optional<qint64> journalUpTo) override;
    // Through a connection the worker opens for the save; nothing for a library no second
    // connection reaches. The listener hears of the save when it is finished.
    std::optional<WorkerSave> saveOnWorker(const QString &noteId,
                                           std::shared_ptr<const velm::paper::DocumentSnapshot> document,
                                           int baseRevision, std::optional<qint64> journalUpTo,
                                           bool housekeeping) override;

private:
    SaveOutcome save(const QString &noteId, const velm::doc::Node &document, int baseRevision,
                     std::optional<qint64> journalUpTo, bool keepModified);

    // Made at the first save on a worker.
    std::shared_ptr<const velm::store::WorkerConnection> workerConnection;
};

// The last save of a closed pane runs on a worker of its own, so that closing a long note does not
// wait for it; these keep track of those saves. GUI thread only.
//
// Starts the save. After it has stored the note, told runs on the GUI thread, provided context still
// exists then; a failed save is logged, and leaves the journal written before it for the note's next
// open to replay. The library must outlive the save: whoever closes the library awaits its saves
// first.
void startClosingSave(velm::store::Library &library, const QString &noteId,
                      std::function<velm::paper::PaperPersistence::SaveOutcome()> run, std::function<void()> told,
                      QPointer<QObject> context);
// Waits for the closing saves of the note; whether there were any, so that what the caller read
// of the note before is stale.
bool awaitClosingSave(const velm::store::Library &library, const QString &noteId);
// Waits for every closing save of the library.
void awaitClosingSaves(const velm::store::Library &library);

// A chunk that cannot be sealed or read is no chunk: the page keeps its ink inline, or the
// strokes that need it wait undrawn.
class LibraryInkChunks final : public velm::paper::InkChunkStore {
public:
    explicit LibraryInkChunks(velm::store::Library &library) : library(library) {}

    std::optional<QString> put(const std::vector<QByteArray> &entries) override;
    std::optional<std::vector<QByteArray>> get(const QString &resourceId) override;

    velm::store::Library &library;
};

} // namespace velm::paperui
