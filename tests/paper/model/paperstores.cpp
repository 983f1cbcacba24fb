/*
 * Keeps ink chunks and one note in memory, with switches that make calls fail. Counters go up
 * before the switches are checked, so failed calls are counted too. The persistence ignores the
 * note id: its document, revision and journal entries are shared by all calls, and a save changes
 * what the next load returns.
 */
#include "paperstores.h"

#include <stdexcept>

namespace velm::testing::paperstores {

// The two failures differ for the caller: one throws, the other returns nothing, and throwing wins
// when both are set. Neither uses up an id or stores a chunk.
std::optional<QString> FakeInkChunks::put(const std::vector<QByteArray> &entries)
{
    ++putCalls;
    if (throwOnPut)
        throw std::runtime_error("ink chunk put failed");
    if (refusePut)
        return std::nullopt;
    const QString id = QStringLiteral("chunk-%1").arg(nextId++);
    chunks.insert(id, entries);
    return id;
}

std::optional<std::vector<QByteArray>> FakeInkChunks::get(const QString &resourceId)
{
    ++getCalls;
    // Recorded before any check, so ids that throw, are refused or are unknown show up in the list
    // as well.
    asked.append(resourceId);
    if (throwing.contains(resourceId))
        throw std::runtime_error("ink chunk get failed");
    if (refused.contains(resourceId))
        return std::nullopt;
    const auto found = chunks.constFind(resourceId);
    if (found == chunks.constEnd())
        return std::nullopt;
    return *found;
}

// Stores under an id of the test's choice, replacing any chunk already there, and does not count
// as a put.
void FakeInkChunks::add(const QString &resourceId, std::vector<QByteArray> entries)
{
    chunks.insert(resourceId, std::move(entries));
}

FakePersistence::Base FakePersistence::loadBase(const QString &)
{
    ++loadCalls;
    if (failLoad)
        throw std::runtime_error("loadBase failed");
    return {document, revision};
}

std::vector<velm::paper::JournalEntry> FakePersistence::journal(const QString &)
{
    ++journalCalls;
    if (failJournal)
        throw std::runtime_error("journal failed");
    std::vector<velm::paper::JournalEntry> out;
    for (const auto &[seq, text] : entries)
        out.push_back({seq, text});
    return out;
}

// A failing append throws before the first entry is stored. An entry with a known seq replaces the
// earlier text.
void FakePersistence::appendJournal(const QString &, const std::vector<velm::paper::JournalEntry> &added)
{
    ++appendCalls;
    if (failAppend)
        throw std::runtime_error("appendJournal failed");
    for (const auto &entry : added)
        entries[entry.seq] = entry.opJson;
}

FakePersistence::SaveOutcome FakePersistence::saveBase(const QString &, const velm::doc::Node &saved,
                                                       int baseRevision, std::optional<qint64> journalUpTo)
{
    ++saveCalls;
    // Runs before the save reads or changes anything, so the hook can add journal entries or set
    // switches that this same save then sees.
    if (whileSaving)
        whileSaving();
    // Noted before the failure check, so a failed attempt is listed while the document and journal
    // stay as they were.
    saves.emplace_back(baseRevision, journalUpTo);
    if (failSave)
        throw std::runtime_error("saveBase failed");
    SaveOutcome outcome;
    outcome.conflictKept = conflictOnSave;
    if (mergeOnSave) {
        document = mergeOnSave->document;
        revision = mergeOnSave->revision;
        outcome.merged = std::move(mergeOnSave);
        // A moved-from optional still counts as holding a value, so it is cleared to make the
        // merge apply to one save only.
        mergeOnSave.reset();
    } else {
        document = saved;
        // Stored 3 with base 5 gives 6. A merge instead sets its own revision as it stands.
        revision = std::max(revision, baseRevision) + 1;
    }
    outcome.revision = revision;
    // Entries up to and including the limit go: with 1, 2 and 5 stored and a limit of 2, entry 5
    // remains.
    if (journalUpTo)
        entries.erase(entries.begin(), entries.upper_bound(*journalUpTo));
    return outcome;
}

} // namespace velm::testing::paperstores
