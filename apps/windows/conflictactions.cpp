// The open note's sync conflict: the note view's banner asks the sync service, and its buttons
// settle the conflict through it.
#include "apps/windows/mainwindow.h"

#include "notes/noteview.h"
#include "sync/service/syncservice.h"

namespace velm::app {

void MainWindow::wireConflictBanner()
{
    // Looks syncService up at each call, so the banner follows a replaced service without being
    // wired again. If a note has several conflicts, the last in the service's list is the one
    // shown.
    noteView->conflictFor = [this](const QString &noteId) -> std::optional<store::SyncConflict> {
        if (!syncService)
            return std::nullopt;
        std::optional<store::SyncConflict> last;
        for (const store::SyncConflict &conflict : syncService->conflicts())
            if (conflict.kind == sync::Kind::note && conflict.itemId == noteId)
                last = conflict;
        return last;
    };
    connect(noteView, &NoteView::conflictKept, this, [this] {
        if (syncService)
            syncService->conflictsChanged();
    });
    connect(noteView, &NoteView::keepThisVersionRequested, this, [this](const QString &noteId) {
        if (syncService)
            syncService->keepThisVersion(sync::Kind::note, noteId);
    });
    connect(noteView, &NoteView::useOtherVersionRequested, this, [this](const store::SyncConflict &conflict) {
        if (syncService)
            syncService->useOtherVersion(conflict);
    });
}

void MainWindow::followSyncConflicts(storage::SyncService *previous)
{
    // Drops only the old service's link to the note view, so a late signal from it can't refresh
    // the banner.
    if (previous)
        disconnect(previous, &storage::SyncService::changed, noteView, nullptr);
    if (syncService)
        connect(syncService, &storage::SyncService::changed, noteView, &NoteView::updateConflictBanner);
    // The new service may not signal for a while, so the banner is refreshed at once; without a
    // service conflictFor finds nothing.
    noteView->updateConflictBanner();
}

void MainWindow::itemChangedBySync(const store::SyncConflict &conflict)
{
    // Stays set through the whole rebuild and is cleared as the last step.
    hostReloading = true;
    // Taken before the rebuild, which can change the shown note. The note is reloaded only if it
    // is the conflict's item and was shown both before and after.
    const QString shown = noteView->shownNoteId();
    refillSidebar();
    reloadNoteList(shown);
    if (conflict.kind == sync::Kind::note && !shown.isEmpty() && conflict.itemId == shown &&
        noteView->shownNoteId() == shown)
        noteView->reload();
    hostReloading = false;
}

} // namespace velm::app
