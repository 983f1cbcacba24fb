#pragma once

#include "document/node.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// How the paper model reads and writes a Paper Note without touching the library: the note's
// document and edit journal, and its immutable ink chunks. The Paper Notes editor implements
// both over the library; the model calls them on the GUI thread, synchronously, but for a save
// a store offers to run on a worker.
namespace velm::paper {

// One journalled edit: the operation's compact JSON under a sequence number that grows within
// a note.
struct JournalEntry {
    qint64 seq = 0;
    QString opJson;

    friend bool operator==(const JournalEntry &, const JournalEntry &) = default;
};

// A paper document as it stood when a save took it. Its pages are shared, read-only, with the
// snapshots before it that found them unchanged, so that taking one copies only the pages edited
// since the last; nothing changes it once taken, and a worker thread may read it.
struct DocumentSnapshot {
    // The "paper" node without its pages.
    velm::doc::Node paper;
    std::vector<std::shared_ptr<const velm::doc::Node>> pages;
    // For each page, the objects put on top of it since its shared copy was made, in order: a
    // stroke drawn on a page of thousands copies that stroke, not the page. Empty lists are
    // not kept, so this may be shorter than pages.
    std::vector<std::vector<std::shared_ptr<const velm::doc::Node>>> added;

    // The "doc" node whose only block is the paper with its pages.
    velm::doc::Node toNode() const;
};

// Failures are exceptions derived from std::exception whose what() says what failed.
class PaperPersistence {
public:
    struct Base {
        // A "doc" node whose only block is the "paper" node.
        velm::doc::Node document;
        // The stored revision the next save is made against.
        int revision = 0;
    };

    struct SaveOutcome {
        std::optional<int> revision;
        // Another device's version was kept as a conflicting copy.
        bool conflictKept = false;
        // An outside change merged in during the save, with the revision it has.
        std::optional<Base> merged;
    };

    virtual ~PaperPersistence() = default;
    virtual Base loadBase(const QString &noteId) = 0;
    // Ascending seq; what a successful saveBase covered never comes back.
    virtual std::vector<JournalEntry> journal(const QString &noteId) = 0;
    // Durable; an entry whose seq is already stored replaces it.
    virtual void appendJournal(const QString &noteId, const std::vector<JournalEntry> &entries) = 0;
    // Stores the document against baseRevision, merging or keeping a conflicting copy when the
    // note changed since; then, with journalUpTo, drops the entries up to and including it. A
    // throw leaves the journal untouched.
    virtual SaveOutcome saveBase(const QString &noteId, const velm::doc::Node &document,
                                 int baseRevision, std::optional<qint64> journalUpTo) = 0;
    // The same save for a document that differs from the last one only by storage housekeeping
    // (ink moved into chunks): no edit of the user's, so a store that keeps a modified time keeps it.
    virtual SaveOutcome saveHousekeeping(const QString &noteId, const velm::doc::Node &document, int baseRevision,
                                         std::optional<qint64> journalUpTo)
    {
        return saveBase(noteId, document, baseRevision, journalUpTo);
    }

    // The same save made to run off the GUI thread: run, called once on a worker thread, stores
    // exactly what saveBase (saveHousekeeping when housekeeping) would and answers or throws as
    // it does, reaching the store through a connection of its own; finished, called on the GUI
    // thread after a run that answered, tells whoever listens to this store's saves.
    struct WorkerSave {
        std::function<SaveOutcome()> run;
        std::function<void()> finished;
    };
    // Nothing when this store saves on the GUI thread only, as by default. The document is the
    // snapshot's toNode.
    virtual std::optional<WorkerSave> saveOnWorker(const QString &noteId,
                                                   std::shared_ptr<const DocumentSnapshot> document,
                                                   int baseRevision, std::optional<qint64> journalUpTo,
                                                   bool housekeeping)
    {
        Q_UNUSED(noteId);
        Q_UNUSED(document);
        Q_UNUSED(baseRevision);
        Q_UNUSED(journalUpTo);
        Q_UNUSED(housekeeping);
        return std::nullopt;
    }
};

// Stores never throw and answer nothing on failure; callers still take a throw as no answer.
class InkChunkStore {
public:
    virtual ~InkChunkStore() = default;
    // The encoded points of several strokes as one new chunk; its resource id.
    virtual std::optional<QString> put(const std::vector<QByteArray> &entries) = 0;
    // The chunk's entries in order; nothing when it is missing or damaged.
    virtual std::optional<std::vector<QByteArray>> get(const QString &resourceId) = 0;
};

// A stored Paper Note's text with the objects of its first pages only: every later page keeps
// its own attributes and holds no object. Opening a long note, its first pages can then be read,
// laid out and drawn while the rest of its text is still being read. Nothing when the text is no
// document whose only block holds pages, or holds no more than wholePages of them; the bytes are
// only scanned here, not checked, so the result is read as strictly as the whole.
std::optional<QByteArray> withFirstPagesOnly(QByteArrayView documentJson, qsizetype wholePages);

// For a note with no place to keep chunks: every put and get answers nothing.
class UnavailableInkChunks final : public InkChunkStore {
public:
    std::optional<QString> put(const std::vector<QByteArray> &entries) override;
    std::optional<std::vector<QByteArray>> get(const QString &resourceId) override;
};

} // namespace velm::paper
