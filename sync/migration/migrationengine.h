#pragma once

#include "store/sync/syncitems.h"
#include "sync/pass/migrationphase.h"
#include "sync/transport/storageprovider.h"

#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velm::store {
class Library;
}

// Moving a library from one storage to another, either of which may be none (kept on this PC
// only): the library is brought up to date with the source, copied to the destination by
// ordinary sync passes under a target of its own, and the copy proved item by item against the
// library. Nothing is committed here: the caller moves the target's state to "primary" only
// after a run that returned.
namespace velm::sync {

struct MigrationSummary {
    int items = 0;         // items examined
    int verifiedItems = 0; // items whose copy was found in order
    int attachments = 0;   // attachment files found in place
};

class MigrationError : public std::runtime_error {
public:
    enum Kind : int {
        verificationFailed = 0,
        anotherLibrary = 1,
    };
    // detail: "items missing", "items differing", "attachments missing", "items not on this PC"
    // or empty; count: how many, 0 when it doesn't apply.
    MigrationError(int kind, const QString &detail, int count);
    int kind() const { return m_kind; }
    const QString &detail() const { return m_detail; }
    int count() const { return m_count; }

private:
    int m_kind;
    QString m_detail;
    int m_count;
};

class MigrationEngine {
public:
    using Progress = std::function<void(MigrationPhase, int done, int total)>;

    // Both providers (when given) and the library must outlive the engine; it touches none of
    // them before run().
    MigrationEngine(store::Library *library, StorageProvider *source, StorageProvider *destination,
                    const QString &migrationId, bool addToExisting, Progress progress,
                    std::optional<QString> deviceName);

    const QString &target() const { return m_target; }

    // The whole move, blocking; throws MigrationError, SyncError, StorageError or the library's
    // errors. A failed run may simply be run again.
    MigrationSummary run();

private:
    void report(MigrationPhase phase, int done, int total) const;
    void syncWith(StorageProvider *provider, const QString &target);
    void checkDestination();
    MigrationSummary verifyCopy(const std::vector<store::SyncItemRef> &items);
    MigrationSummary checkSourceAgainstLibrary();

    store::Library *m_library;
    StorageProvider *m_source;
    StorageProvider *m_destination;
    QString m_target;
    bool m_addToExisting;
    Progress m_progress;
    std::optional<QString> m_deviceName;
};

} // namespace velm::sync
