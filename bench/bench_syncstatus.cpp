// The storage windows when the sync service says changed and nothing they show differs: the details
// popup, the status button, the conflicts dialog and the Storage & Sync page, at a few and at 10,000
// open conflicts; and the conflicts dialog made and drawn at 10,000 conflicts. The goal is under
// 0.1 ms for a change that alters nothing.

#include "bench/widgetbenchmarks.h"
#include "sync/service/syncservice.h"
#include "sync/service/ui/storagesettingspage.h"
#include "sync/service/ui/syncconflictsdialog.h"
#include "sync/service/ui/syncstatus.h"

#include <QCoreApplication>
#include <QPixmap>
#include <benchmark/benchmark.h>

using namespace velm;

namespace {

QList<store::SyncConflict> conflictList(int count)
{
    QList<store::SyncConflict> conflicts;
    conflicts.reserve(count);
    for (int i = 0; i < count; ++i) {
        store::SyncConflict conflict;
        conflict.id = QStringLiteral("0190f2a4-7c1e-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        conflict.kind = i % 3 == 0 ? sync::Kind::note : sync::Kind::task;
        conflict.itemId = conflict.id;
        conflict.device = QStringLiteral("Laptop");
        conflict.detectedAt = QStringLiteral("2026-03-09T08:30:00.000Z");
        conflict.title = QStringLiteral("Conflict %1").arg(i);
        conflicts.append(conflict);
    }
    return conflicts;
}

// A service as the windows see it after a pass: synced, a last sync, conflicts.
struct Service {
    explicit Service(int conflicts) : service(std::nullopt), list(conflictList(conflicts))
    {
        service.status = storage::SyncStatus{storage::SyncStatus::Kind::synced, 0, 0, {}};
        service.lastSynced = 1'800'000'000'000;
        service.conflictSource = [this] { return list; };
    }
    storage::SyncService service;
    QList<store::SyncConflict> list;
};

void BM_PopupUnchangedChange(benchmark::State &state)
{
    Service rig(int(state.range(0)));
    app::SyncStatusButton button(&rig.service, nullptr);
    button.togglePopup();
    QCoreApplication::processEvents();
    for (auto _ : state)
        emit rig.service.changed();
    button.popup()->close();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_PopupUnchangedChange)->Arg(2)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_StatusButtonUnchangedChange(benchmark::State &state)
{
    Service rig(2);
    app::SyncStatusButton button(&rig.service, nullptr);
    for (auto _ : state)
        emit rig.service.changed();
}
BENCHMARK(BM_StatusButtonUnchangedChange)->Unit(benchmark::kMicrosecond);

void BM_ConflictsDialogUnchangedChange(benchmark::State &state)
{
    Service rig(int(state.range(0)));
    app::SyncConflictsDialog dialog(&rig.service, nullptr);
    QCoreApplication::processEvents();
    for (auto _ : state)
        emit rig.service.changed();
}
BENCHMARK(BM_ConflictsDialogUnchangedChange)->Arg(2)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Made, shown and drawn once, as the window opens it.
void BM_ConflictsDialogOpened(benchmark::State &state)
{
    Service rig(int(state.range(0)));
    for (auto _ : state) {
        app::SyncConflictsDialog dialog(&rig.service, nullptr);
        dialog.resize(700, 500);
        const QPixmap painted = dialog.grab();
        benchmark::DoNotOptimize(painted.cacheKey());
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_ConflictsDialogOpened)->Arg(2)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The Storage & Sync page of a library kept in Dropbox with a redundant copy.
void BM_StorageSettingsPageUnchangedChange(benchmark::State &state)
{
    Service rig(int(state.range(0)));
    storage::ProviderConfiguration primary;
    primary.kind = sync::ProviderKind::dropbox;
    primary.account = sync::ProviderAccount{QStringLiteral("Maren Holt"), QStringLiteral("dbid:1")};
    storage::ProviderConfiguration copy;
    copy.kind = sync::ProviderKind::oneDrive;
    rig.service.applySettings(storage::makeStorageSettings(primary, copy));
    app::StorageSettingsPage page(&rig.service, nullptr);
    QCoreApplication::processEvents();
    for (auto _ : state)
        emit rig.service.changed();
}
BENCHMARK(BM_StorageSettingsPageUnchangedChange)->Arg(2)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
