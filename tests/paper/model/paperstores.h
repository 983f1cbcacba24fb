#pragma once

#include "paper/model/storage.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// In-memory stand-ins for the library's side of a Paper Note: they keep what the interfaces
// promise, count their calls and can be told to refuse or throw.
namespace velm::testing::paperstores {

class FakeInkChunks final : public velm::paper::InkChunkStore {
public:
    std::optional<QString> put(const std::vector<QByteArray> &entries) override;
    std::optional<std::vector<QByteArray>> get(const QString &resourceId) override;

    // Stores a chunk under the id directly, without counting a put.
    void add(const QString &resourceId, std::vector<QByteArray> entries);

    QHash<QString, std::vector<QByteArray>> chunks;
    // Ids whose get answers nothing, and ids whose get throws std::runtime_error.
    QSet<QString> refused;
    QSet<QString> throwing;
    // Every put answers nothing, or throws.
    bool refusePut = false;
    bool throwOnPut = false;
    int putCalls = 0;
    int getCalls = 0;
    // The ids asked for, in order.
    QStringList asked;
    int nextId = 1;
};

class FakePersistence final : public velm::paper::PaperPersistence {
public:
    Base loadBase(const QString &noteId) override;
    std::vector<velm::paper::JournalEntry> journal(const QString &noteId) override;
    void appendJournal(const QString &noteId, const std::vector<velm::paper::JournalEntry> &entries) override;
    SaveOutcome saveBase(const QString &noteId, const velm::doc::Node &document, int baseRevision,
                         std::optional<qint64> journalUpTo) override;

    velm::doc::Node document;
    int revision = 1;
    std::map<qint64, QString> entries;
    // Each named call throws std::runtime_error with the text "<call> failed" while set.
    bool failLoad = false;
    bool failJournal = false;
    bool failAppend = false;
    bool failSave = false;
    // Answered once as the merged document of the next save, which then stores it.
    std::optional<Base> mergeOnSave;
    bool conflictOnSave = false;
    // Runs at the start of every saveBase, before anything is stored: a test makes a save slow
    // with it, or does something while one is in progress.
    std::function<void()> whileSaving;
    int loadCalls = 0;
    int journalCalls = 0;
    int appendCalls = 0;
    int saveCalls = 0;
    // The base revision and journal limit of every save, in order.
    std::vector<std::pair<int, std::optional<qint64>>> saves;
};

} // namespace velm::testing::paperstores
