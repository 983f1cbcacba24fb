// The Settings window as the main window makes and runs it, the entries that open it, and what
// High-Risk set-up stops and starts again around its work.

#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "calendar/service/calendarservice.h"
#include "jobs/runner/jobservice.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/content/resourcefiles.h"
#include "sync/service/syncservice.h"
#include "tasks/center/taskcenter.h"
#include "tasks/toasts.h"

#include <QAction>
#include <QListView>
#include <QToolButton>

namespace velm::app {

// Builds the dialog without running it. showSettings opens the wanted page and calls exec(), so
// everything a page needs must be in place before this returns.
std::unique_ptr<SettingsDialog> MainWindow::makeSettings()
{
    auto dialog = std::make_unique<SettingsDialog>(this, syncService, library);
    // Imports wait for a storage only where the window offers one to choose.
    const bool storageMissing = syncService && !syncService->storage() && dialog->storageSettingsPage();
    dialog->addImportPage(
        library, [this](const QStringList &paths, const QString &notebookId) { return importForSettings(paths, notebookId); },
        importTargetNotebook(), storageMissing);
    dialog->highRiskSetupHooks = highRiskSetupHooks();
    dialog->addCalendarPage(calendarService);
    dialog->addSignaturesPage(signatureService);
    dialog->addAccountPage(accountService, makeSealedNotesSection());
    if (clipInbox)
        dialog->addWebClipperPage(clipDataFolder);
    // Two things may be missing here: the dialog may have no storage page, and storageShowsNote
    // may be an empty function, which would throw when called.
    if (QWidget *storage = dialog->storageSettingsPage(); storage && settingsPageMakers().storageShowsNote) {
        settingsPageMakers().storageShowsNote(storage, [this](const QString &noteId) {
            // A row below 0 means the note is outside the current list, so the filter goes back to
            // the default scope before the note is selected.
            if (listModel->rowOf(noteId) < 0)
                setFilter(store::Scope{});
            selectNote(noteId);
        });
    }
    return dialog;
}

// exec() blocks until the dialog closes, so the lines after it see the settings as the user left
// them.
void MainWindow::showSettings(bool storagePage)
{
    std::unique_ptr<SettingsDialog> dialog = makeSettings();
    if (storagePage)
        dialog->showStoragePage();
    // Read before exec() for comparison, so reminders are recomputed only when this setting ended
    // up different from how it began.
    const bool titlesBefore = showTaskTitlesInReminders();
    dialog->exec();
    if (reminders && showTaskTitlesInReminders() != titlesBefore)
        reminders->recompute();
}

highrisk::SetupHooks MainWindow::highRiskSetupHooks()
{
    highrisk::SetupHooks hooks;
    // The hooks are handed to the dialog as plain callables. The QPointer turns null when the
    // window is destroyed, and a late call then does nothing.
    hooks.suspend = [window = QPointer<MainWindow>(this)] {
        if (!window)
            return;
        // The open note is saved first, while sync, jobs and calendar are still running; they are
        // stopped after it.
        window->noteView->save();
        window->withdrawReminders();
        if (window->syncService)
            window->syncService->stop();
        if (window->jobService)
            window->jobService->stop(window->library);
        if (window->calendarService)
            window->calendarService->shutdown();
    };
    hooks.resume = [window = QPointer<MainWindow>(this)] {
        if (!window)
            return;
        if (window->syncService)
            window->syncService->start(window);
        if (window->jobService)
            window->jobService->start();
        if (window->calendarService)
            window->calendarService->refreshAll(true);
    };
    return hooks;
}

} // namespace velm::app
