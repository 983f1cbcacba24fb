// The teleprompter and the version history of the open note, and their menu entries.

#include "apps/windows/mainwindow.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "notes/teleprompter.h"
#include "notes/teleprompterwindow.h"
#include "notes/versionhistorydialog.h"
#include "store/core/library.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace velm::app {

namespace {

// The menu bar's menu of that title, made at the end when there is none yet.
QMenu *menuTitled(QMenuBar *bar, const QString &title)
{
    for (QAction *action : bar->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return bar->addMenu(title);
}

} // namespace

void MainWindow::buildTeleprompterAndHistory()
{
    QMenu *viewMenu = menuTitled(menuBar(), tr("&View"));
    viewMenu->addSeparator();
    teleprompterAction = viewMenu->addAction(tr("Tele&prompter"));
    teleprompterAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+P")));
    connect(teleprompterAction, &QAction::triggered, this, &MainWindow::showTeleprompter);
    connect(viewMenu, &QMenu::aboutToShow, this, [this] { updateTeleprompterAction(teleprompterAction); });
    // The entry is judged only while the menu shows; the shortcut stays live for the next note, and the
    // command itself beeps when there is nothing to read.
    connect(viewMenu, &QMenu::aboutToHide, this, [this] {
        teleprompterAction->setEnabled(true);
        teleprompterAction->setText(tr("Tele&prompter"));
    });

    QMenu *noteMenu = menuTitled(menuBar(), tr("&Note"));
    versionHistoryAction = noteMenu->addAction(tr("&Version History…"));
    versionHistoryAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+H")));
    connect(versionHistoryAction, &QAction::triggered, this, &MainWindow::showVersionHistory);
    noteMenu->addSeparator();
    addLocationActions(noteMenu);

    connect(noteView, &NoteView::compareVersionsRequested, this, &MainWindow::showVersionHistory);
}

std::optional<teleprompter::Script> MainWindow::teleprompterScript() const
{
    if (noteView->shownNoteId().isEmpty() || noteView->showsPaperNote())
        return std::nullopt;
    QString error;
    const std::optional<doc::Node> document = noteView->editor()->document(&error);
    if (!document)
        return std::nullopt;
    store::Library *source = library;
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
    const std::optional<teleprompter::Script> script = teleprompterScript();
    if (!script || script->paragraphs.empty()) {
        QApplication::beep();
        return;
    }
    QString title;
    try {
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
    noteView->save();
    VersionHistoryDialog dialog(library, resources, noteId, this);
    connect(&dialog, &VersionHistoryDialog::saveVersionRequested, this,
            [this, noteId] { saveVersion(noteId); });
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
