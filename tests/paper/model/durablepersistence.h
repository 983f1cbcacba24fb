#pragma once

#include "paper/model/storage.h"

#include <QString>
#include <functional>

// A Paper Note's base and journal kept in an SQLite file, each call one transaction, so a
// process killed at any point leaves either all of a call's writes or none: the base and the
// journal cut of a save land together. Stands in for the library in the tests that kill a
// writer.
namespace velm::testing::paperstores {

class DurablePersistence final : public velm::paper::PaperPersistence {
public:
    // Opens (and on first use lays out) the file; throws std::runtime_error when it cannot.
    explicit DurablePersistence(const QString &path);
    ~DurablePersistence() override;
    DurablePersistence(const DurablePersistence &) = delete;
    DurablePersistence &operator=(const DurablePersistence &) = delete;

    // Stores a note's first base at revision 1 with an empty journal.
    void create(const QString &noteId, const velm::doc::Node &document);

    Base loadBase(const QString &noteId) override;
    std::vector<velm::paper::JournalEntry> journal(const QString &noteId) override;
    void appendJournal(const QString &noteId, const std::vector<velm::paper::JournalEntry> &entries) override;
    // Writes over the stored base: this stand-in has no other device to merge with.
    SaveOutcome saveBase(const QString &noteId, const velm::doc::Node &document, int baseRevision,
                         std::optional<qint64> journalUpTo) override;

    // Called after a journal write is committed, with the entries written.
    std::function<void(const std::vector<velm::paper::JournalEntry> &)> afterAppend;

private:
    QString m_connection;
};

} // namespace velm::testing::paperstores
