#pragma once

// Test stand-ins for what the vault provides to a working copy: a journal kept
// in memory that can be told to fail, and a cipher that can be told to refuse.

#include "store/workingcopy/workingcopy.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velm::store::testing {

class MemoryJournal : public WorkingCopyJournal {
public:
    void appendChangeset(const ChangesetEntry &entry) override;
    void writeSnapshot(const QByteArray &image) override;
    bool wantsSnapshot() override;
    void writeSchemaBackup(const QByteArray &image, int userVersion) override;
    void reportWriteState(const std::optional<QString> &problem) override;

    // While failing, every write throws with failureText().
    void setFailing(bool failing);
    // While set, appending a changeset throws with failureText(); snapshots are still taken.
    void setRefusingChangesets(bool refusing);
    void setWantsSnapshot(bool wants);
    static QString failureText();

    // What the vault would hand back to open the library again.
    JournalContents contents() const;
    std::vector<ChangesetEntry> entries() const;
    std::optional<QByteArray> snapshot() const;
    int snapshotsWritten() const;
    std::vector<std::pair<QByteArray, int>> schemaBackups() const;
    std::vector<std::optional<QString>> reports() const;

private:
    mutable std::mutex mutex_;
    bool failing_ = false;
    bool refusingChangesets_ = false;
    bool wantsSnapshot_ = false;
    std::optional<QByteArray> snapshot_;
    std::vector<ChangesetEntry> entries_;
    int snapshotsWritten_ = 0;
    std::vector<std::pair<QByteArray, int>> backups_;
    std::vector<std::optional<QString>> reports_;
};

// Not encryption: a reversible wrapping that lets tests see that the store seals,
// names and opens files through the cipher.
class TestCipher : public BlobCipher {
public:
    QString storedName(const QString &sha256Hex) override;
    qint64 sealedSize(qint64 plainLength) override;
    QByteArray seal(const QString &sha256Hex, const QByteArray &plain) override;
    QByteArray open(const QString &sha256Hex, const QByteArray &sealed) override;

    void setRefusing(bool refusing) { refusing_ = refusing; }

private:
    static QByteArray header(const QString &sha256Hex);
    bool refusing_ = false;
};

} // namespace velm::store::testing
