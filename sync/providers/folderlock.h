#pragma once

#include "platform/heldfiles.h"

#include <QLockFile>
#include <QString>

#include <memory>

namespace velm::sync {

// A folder's lock file, held around one test and write. When the file is free it is made as
// QLockFile makes it (the same contents, the same advisory locks while held), without QLockFile's
// flush to disk: that flush cost every written item a second disk flush, and did nothing for a
// file that is gone again a moment later (after a crash of the machine a stale-lock check judges
// the file by its age). When the file is there already, because another process holds it or one
// that died left it behind, the taker tries again every few milliseconds, and each time QLockFile
// judges whether the file is stale and takes it over, as every other process using the folder does.
class FolderLock {
public:
    // How long a taker waits for another process's hold to end.
    static constexpr int waitMs = 30000;

    explicit FolderLock(const QString &file, int waitMs = FolderLock::waitMs);
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool isHeld() const;
    // Not held because another process held the file for the whole wait.
    bool waitFailed() const;

    // What QLockFile writes into a lock file this process takes (its process id, program, host and
    // boot), learnt once from QLockFile itself; empty when it could not be learnt.
    static const QByteArray &contents();

private:
    platform::HeldFile m_held;
    std::unique_ptr<QLockFile> m_waited;
};

} // namespace velm::sync
