#pragma once

// Reaches the sync service's job machinery and its outcome handling, which only the service's own
// passes and storage operations use.

#include "sync/service/syncservice.h"

#include <QPointer>
#include <QThread>

namespace velm::storage {

// Reaches the service's job machinery, which only its storage operations use.
class SyncServiceJobs {
public:
    using Work = std::function<std::function<void()>(SyncWorker &)>;
    using Failed = std::function<void(std::exception_ptr)>;
    static void post(SyncService &service, Work work, Failed failed = {})
    {
        service.post(std::move(work), std::move(failed));
    }
    static void detach(SyncService &service, std::function<std::function<void()>()> work, Failed failed = {})
    {
        service.detach(std::move(work), std::move(failed));
    }
    static int detachedCount(const SyncService &service)
    {
        int count = 0;
        for (const QPointer<QThread> &thread : service.detachedThreads)
            count += thread ? 1 : 0;
        return count;
    }
    static bool jobRunning(const SyncService &service) { return service.jobRunning; }
    // A pass's end as the worker would hand it back.
    static void handOutcome(SyncService &service, SyncOutcome outcome)
    {
        service.handleOutcome(std::make_shared<SyncOutcome>(std::move(outcome)));
    }
    // A move in the loaded storage settings, as one that runs now.
    static void setMigration(SyncService &service, std::optional<MigrationState> move)
    {
        service.settings.settings.migration = std::move(move);
    }
    // A started service's host without a pass or a worker job.
    static void setHost(SyncService &service, SyncHost *host) { service.host = host; }
};

} // namespace velm::storage

Q_DECLARE_METATYPE(velm::storage::SyncStatus)
Q_DECLARE_METATYPE(std::exception_ptr)
Q_DECLARE_METATYPE(std::optional<qint32>)
