// The teleprompter and the version history of the open note, and their menu entries.

#include "apps/windows/mainwindow.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "notes/teleprompter.h"
#include "notes/teleprompterwindow.h"
#include "notes/versionhistorydialog.h"
#include "store/core/library.h"
#include "tasks/center/taskcenter.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace velm::app {

// noteView must exist by now, since its request to compare versions is connected to the same slot
// as the menu entry.
void MainWindow::buildTeleprompterAndHistory()
{
    // The View and Note menus place the two entries (menubar.cpp).
    teleprompterAction = new QAction(tr("Tele&prompter"), this);
    teleprompterAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+P")));
    connect(teleprompterAction, &QAction::triggered, this, &MainWindow::showTeleprompter);
    versionHistoryAction = new QAction(tr("&Version History…"), this);
    versionHistoryAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+H")));
    connect(versionHistoryAction, &QAction::triggered, this, &MainWindow::showVersionHistory);
    connect(noteView, &NoteView::compareVersionsRequested, this, &MainWindow::showVersionHistory);
}

// No value means there is nothing to take a script from: no note, a paper note, or an editor whose
// document can't be read. A script without paragraphs is a different result, and the callers check
// for both.
std::optional<teleprompter::Script> MainWindow::teleprompterScript() const
{
    if (noteView->shownNoteId().isEmpty() || noteView->showsPaperNote())
        return std::nullopt;
    QString error;
    const std::optional<doc::Node> document = noteView->editor()->document(&error);
    if (!document)
        return std::nullopt;
    store::Library *source = library;
    // Looks up a task's current title in the library by its id; no value is returned both for an
    // unknown task and for a failed read.
    return teleprompter::scriptFor(*document, [source](const QString &taskId) -> std::optional<QString> {
        try {
            if (const std::optional<store::TaskLinkInfo> task = source->taskLinkInfo(taskId))
                return task->title;
        } catch (const store::StoreError &) {
            // A title that can't be read is left out of the script.
        }
        return std::nullopt;
    });
}

void MainWindow::updateTeleprompterAction(QAction *action)
{
    const auto disable = [&](bool nothingToRead) {
        action->setEnabled(false);
        action->setText(tr("Teleprompter — %1").arg(teleprompter::emptyScriptText(nothingToRead)));
    };
    // teleprompterScript() also gives no value when no note is shown, so this case is told apart
    // first; otherwise an empty view would get the text meant for a note that can't be read out.
    if (noteView->shownNoteId().isEmpty()) {
        disable(true);
        return;
    }
    const std::optional<teleprompter::Script> script = teleprompterScript();
    if (!script) {
        disable(false);
        return;
    }
    if (script->paragraphs.empty()) {
        disable(true);
        return;
    }
    action->setEnabled(true);
    action->setText(tr("Tele&prompter"));
}

void MainWindow::showTeleprompter()
{
    // Checked again here because the action's enabled state is only as fresh as its last update;
    // the editor may have been emptied since.
    const std::optional<teleprompter::Script> script = teleprompterScript();
    if (!script || script->paragraphs.empty()) {
        QApplication::beep();
        return;
    }
    QString title;
    try {
        // The title isn't essential: if it can't be read, the script opens with an empty one.
        title = library->noteSummary(noteView->shownNoteId()).title;
    } catch (const store::StoreError &) {
        title.clear();
    }
    auto *window = new TeleprompterWindow(*script, title);
    window->present(this);
}

void MainWindow::showVersionHistory()
{
    const QString noteId = noteView->shownNoteId();
    if (noteId.isEmpty() || filter.kind == store::Scope::Kind::trash)
        return;
    // The dialog is handed the library, not the editor, so edits still in the editor are saved
    // before it opens.
    noteView->save();
    VersionHistoryDialog dialog(library, resourceLibrary, noteId, this, taskCenter);
    connect(&dialog, &VersionHistoryDialog::saveVersionRequested, this,
            [this, noteId] { saveVersion(noteId); });
    // The dialog is captured by reference, which holds because exec() below keeps it alive and its
    // connections end with it.
    connect(&dialog, &VersionHistoryDialog::restoreRequested, this,
            [this, noteId, &dialog](const QString &versionId) {
                if (!restoreVersion(noteId, versionId))
                    return;
                // The view must show what was restored, or its next save would write the old text back.
                if (noteView->shownNoteId() == noteId)
                    noteView->reload();
                dialog.accept();
            });
    dialog.exec();
}

} // namespace velm::app
