// The note list's context menu, and the commands that make and move notes, notebooks, stacks and tags.

#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "sealing/app/sealingservice.h"
#include "store/core/library.h"

#include <QInputDialog>
#include <QListView>
#include <QMenu>
#include <QMessageBox>

namespace velm::app {

void MainWindow::showNoteMenu(const QPoint &point)
{
    const QModelIndex index = noteList->indexAt(point);
    if (!index.isValid())
        return;
    if (!noteList->selectionModel()->isSelected(index))
        makeCurrentRow(index.row());
    QMenu menu(this);
    fillNoteMenu(&menu);
    menu.exec(noteList->viewport()->mapToGlobal(point));
}

void MainWindow::fillNoteMenu(QMenu *menu)
{
    const QStringList ids = selectedNoteIds();
    if (ids.isEmpty())
        return;
    if (filter.kind == store::Scope::Kind::trash) {
        connect(menu->addAction(tr("Restore")), &QAction::triggered, this, [this] { restoreNotes({}); });
        connect(menu->addAction(tr("Delete Permanently…")), &QAction::triggered, this,
                &MainWindow::deleteNotesForever);
        return;
    }
    if (ids.size() > 1) {
        const int count = int(ids.size());
        connect(menu->addAction(tr("Move %1 Notes to Notebook…").arg(count)), &QAction::triggered, this,
                &MainWindow::moveNotesToNotebook);
        connect(menu->addAction(tr("Add Tag to %1 Notes…").arg(count)), &QAction::triggered, this,
                &MainWindow::addTagToSelection);
        menu->addSeparator();
        connect(menu->addAction(tr("Move %1 Notes to Trash").arg(count)), &QAction::triggered, this,
                &MainWindow::trashSelection);
        return;
    }
    const QString noteId = ids.first();
    const int row = listModel->rowOf(noteId);
    const QModelIndex index = listModel->index(row, 0);
    const bool pinned = index.data(NoteListModel::PinnedRole).toBool();
    const bool paper = index.data(NoteListModel::PaperRole).toBool();
    connect(menu->addAction(pinned ? tr("Unpin") : tr("Pin to Top")), &QAction::triggered, this,
            &MainWindow::togglePinSelection);
    connect(menu->addAction(tr("Move to Notebook…")), &QAction::triggered, this,
            &MainWindow::moveNotesToNotebook);
    // The open note's tags; with no note view to open notes yet, the entry waits for one.
    QAction *tags = menu->addAction(tr("Tags…"));
    tags->setEnabled(!noteView->shownNoteId().isEmpty());
    connect(tags, &QAction::triggered, this, &MainWindow::editNoteTags);
    connect(menu->addAction(tr("Add Tag…")), &QAction::triggered, this, &MainWindow::addTagToSelection);
    connect(menu->addAction(tr("Copy Note Link")), &QAction::triggered, this,
            [this, noteId] { copyNoteLink(noteId); });
    if (paper) {
        // Only the open note is duplicated, so the row's note is opened first.
        connect(menu->addAction(tr("Duplicate")), &QAction::triggered, this, [this, noteId] {
            if (noteView->shownNoteId() != noteId)
                selectNote(noteId);
            if (noteView->shownNoteId() == noteId)
                duplicatePaperNote();
        });
    }
    QAction *sendEncryptedAction = menu->addAction(tr("Send Encrypted…"));
    const QString cantSend = cantSendSealedText();
    sendEncryptedAction->setEnabled(cantSend.isEmpty());
    sendEncryptedAction->setToolTip(cantSend);
    sendEncryptedAction->setStatusTip(cantSend);
    connect(sendEncryptedAction, &QAction::triggered, this, [this, noteId] { sendEncrypted(noteId); });
    addShortcutAction(menu, int(store::ShortcutKind::note), noteId);
    menu->addSeparator();
    connect(menu->addAction(tr("Move to Trash")), &QAction::triggered, this, &MainWindow::trashSelection);
}

void MainWindow::moveNotesToNotebook()
{
    QStringList ids = selectedNoteIds();
    if (ids.isEmpty() && !noteView->shownNoteId().isEmpty())
        ids.append(noteView->shownNoteId());
    if (ids.isEmpty())
        return;
    QList<store::Notebook> notebooks;
    if (!runCommand(this, readFailureText(), [&] { notebooks = library->notebooks(); }))
        return;
    QStringList names;
    for (const store::Notebook &notebook : notebooks)
        names.append(notebook.name);
    const QString label = ids.size() == 1 ? tr("Notebook:") : tr("Move %1 notes to:").arg(ids.size());
    bool accepted = false;
    const QString chosen =
        QInputDialog::getItem(this, tr("Move to Notebook"), label, names, 0, false, &accepted);
    if (!accepted)
        return;
    const qsizetype at = names.indexOf(chosen);
    if (at < 0)
        return;
    moveNotesTo(ids, notebooks.at(at).id);
}

void MainWindow::moveNotesTo(const QStringList &ids, const QString &notebookId)
{
    if (noteView->save()) {
        runCommand(this, tr("The note couldn't be moved."), [&] {
            for (const QString &id : ids)
                library->moveNote(id, notebookId);
        });
    }
    refillSidebar();
    reloadNoteList(ids.first());
}

void MainWindow::moveShortcut(const QString &shortcutId, int direction)
{
    runCommand(this, tr("The shortcut couldn't be moved."), [&] {
        const QList<store::Shortcut> shortcuts = library->shortcuts();
        qsizetype at = -1;
        for (qsizetype i = 0; i < shortcuts.size(); ++i) {
            if (shortcuts.at(i).id == shortcutId)
                at = i;
        }
        if (at < 0)
            return;
        if (direction < 0) {
            if (at == 0)
                return;
            library->moveShortcut(shortcutId, shortcuts.at(at - 1).id);
        } else {
            if (at == shortcuts.size() - 1)
                return;
            library->moveShortcut(shortcutId,
                                  at + 2 < shortcuts.size() ? shortcuts.at(at + 2).id : QString());
        }
        reloadSidebar();
    });
}

void MainWindow::moveTag(const QString &tagId, const QString &parentId)
{
    try {
        library->moveTag(tagId, parentId);
    } catch (const store::StoreError &error) {
        if (error.code() == store::StoreError::tagNesting)
            QMessageBox::information(this, tr("Move Tag"), tr("Tags nest at most 16 levels deep."));
        else
            app::showError(this, tr("The tag couldn't be moved."), error);
        return;
    } catch (const std::exception &error) {
        app::showError(this, tr("The tag couldn't be moved."), error);
        return;
    }
    refillSidebar();
    noteList->selectionModel()->clear();
    reloadNoteList();
}

void MainWindow::dropNotes(const QStringList &noteIds, const QString &targetKind, const QString &targetId)
{
    if (noteView->save()) {
        runCommand(this, tr("The notes couldn't be moved."), [&] {
            if (targetKind == QLatin1String("notebook")) {
                for (const QString &id : noteIds)
                    library->moveNote(id, targetId);
            } else if (targetKind == QLatin1String("tag")) {
                library->tagNotes(targetId, noteIds);
            } else if (targetKind == QLatin1String("trash")) {
                for (const QString &id : noteIds)
                    library->trashNote(id);
            }
        });
    }
    refillSidebar();
    noteList->selectionModel()->clear();
    reloadNoteList();
}

void MainWindow::newNote()
{
    if (!noteView->save())
        return;
    QString noteId;
    const bool made = runCommand(this, tr("The note couldn't be made."), [&] {
        const QString notebookId = filter.kind == store::Scope::Kind::notebook ? filter.id : QString();
        noteId = library->createNote(notebookId, QString()).id;
        if (filter.kind == store::Scope::Kind::tag)
            library->setNoteTags(noteId, {filter.id});
    });
    if (!made)
        return;
    showMadeNote(noteId, filter);
}

// The Trash and the untagged list can't show a note just made: all notes do instead.
void MainWindow::showMadeNote(const QString &noteId, store::Scope scope)
{
    if (scope.kind == store::Scope::Kind::trash || scope.kind == store::Scope::Kind::untagged)
        scope = store::Scope{};
    setSearchText(QString());
    refillSidebar();
    setFilter(scope);
    selectNote(noteId);
    // Typing straight after New Note names the note.
    if (noteView->shownNoteId() == noteId)
        noteView->focusTitle();
}

void MainWindow::newNotebook()
{
    bool accepted = false;
    const QString name =
        QInputDialog::getText(this, tr("New Notebook"), tr("Name:"), QLineEdit::Normal, QString(), &accepted);
    if (accepted && !name.trimmed().isEmpty())
        makeNotebook(name, {});
}

void MainWindow::newNotebookInStack(const QString &stackId)
{
    const QString name = askName(this, tr("New Notebook"));
    if (!name.isEmpty())
        makeNotebook(name, stackId);
}

void MainWindow::makeNotebook(const QString &name, const QString &stackId)
{
    QString notebookId;
    if (!runCommand(this, tr("The notebook couldn't be made."), [&] {
            notebookId = library->createNotebook(name, stackId).id;
            reloadSidebar();
        }))
        return;
    setFilter(store::Scope{store::Scope::Kind::notebook, notebookId});
}

void MainWindow::newStack(const QString &notebookId)
{
    const QString name = askName(this, tr("New Stack"));
    if (name.isEmpty())
        return;
    QString stackId;
    const bool made = runCommand(this, tr("The stack couldn't be made."), [&] {
        stackId = library->createStack(name).id;
        if (!notebookId.isEmpty())
            library->setNotebookStack(notebookId, stackId);
    });
    refillSidebar();
    if (made)
        setFilter(store::Scope{store::Scope::Kind::stack, stackId});
}

void MainWindow::newTag(const QString &parentId)
{
    const QString name = askName(this, parentId.isEmpty() ? tr("New Tag") : tr("New Tag Inside"));
    if (name.isEmpty())
        return;
    runCommand(this, tr("The tag couldn't be made."), [&] { library->createTag(name, parentId); });
    refillSidebar();
}

} // namespace velm::app
