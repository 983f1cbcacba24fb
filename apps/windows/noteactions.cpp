// Pinning, tagging and trashing the notes selected in the note list.

#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"

#include <QInputDialog>
#include <QListView>

namespace velm::app {

void MainWindow::togglePin()
{
    const QString noteId = noteView->shownNoteId();
    if (noteId.isEmpty())
        return;
    try {
        noteView->save();
        library->setPinned(noteId, !library->noteSummary(noteId).pinned);
    } catch (const std::exception &error) {
        app::showError(this, tr("The note couldn't be pinned."), error);
        return;
    }
    reloadNoteList(noteId);
}

void MainWindow::togglePinSelection()
{
    const QStringList ids = selectedNoteIds();
    const bool pin = !selectionAllPinned(ids);
    try {
        for (const QString &id : ids)
            library->setPinned(id, pin);
    } catch (const std::exception &error) {
        app::showError(this, tr("The notes couldn't be pinned."), error);
    }
    reloadNoteList();
}

void MainWindow::setTagOnNotes(const QStringList &noteIds, const QString &tagId, bool onAll)
{
    try {
        if (onAll)
            library->untagNote(tagId, noteIds);
        else
            library->tagNotes(tagId, noteIds);
    } catch (const std::exception &error) {
        app::showError(this, tr("The tags couldn't be changed."), error);
    }
    refillSidebar();
    reloadNoteList();
}

void MainWindow::addTagToSelection()
{
    const QStringList ids = selectedNoteIds();
    if (ids.isEmpty())
        return;
    QStringList names;
    try {
        for (const store::Tag &tag : library->tags())
            names.append(tag.name);
    } catch (const std::exception &error) {
        app::showError(this, tr("The tag couldn't be added."), error);
        return;
    }
    bool accepted = false;
    const QString label = ids.size() == 1 ? tr("Tag:") : tr("Tag for the %1 notes:").arg(ids.size());
    const QString name =
        QInputDialog::getItem(this, tr("Add Tag"), label, names, -1, true, &accepted).trimmed();
    if (!accepted || name.isEmpty())
        return;
    try {
        noteView->save();
        const store::Tag tag = library->tagNamed(name);
        library->tagNotes(tag.id, ids);
    } catch (const std::exception &error) {
        app::showError(this, tr("The tag couldn't be added."), error);
    }
    refillSidebar();
    reloadNoteList(ids.first());
}

void MainWindow::trashSelection()
{
    QModelIndexList indexes = noteList->selectionModel()->selectedIndexes();
    if (indexes.isEmpty() || filter.kind == store::Scope::Kind::trash)
        return;
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    // The row the user was at; the first selected index in row order.
    const int firstRow = indexes.first().row();
    QStringList ids;
    for (const QModelIndex &index : indexes)
        ids.append(index.data(NoteListModel::NoteIdRole).toString());

    noteView->save();
    try {
        for (const QString &id : ids)
            library->trashNote(id);
    } catch (const std::exception &error) {
        app::showError(this, tr("The note couldn't be moved to the Trash."), error);
    }
    refillSidebar();
    reloadNoteList();
    const int rows = listModel->rowCount();
    if (rows > 0)
        makeCurrentRow(std::min(firstRow, rows - 1));
}

} // namespace velm::app

namespace velm::app {

void MainWindow::restoreNotes(const QString &noteId)
{
    const QStringList ids = noteId.isEmpty() ? selectedNoteIds() : QStringList{noteId};
    try {
        for (const QString &id : ids)
            library->restoreNote(id);
    } catch (const std::exception &error) {
        app::showError(this, tr("The note couldn't be restored."), error);
    }
    refillSidebar();
    noteList->selectionModel()->clear();
    reloadNoteList();
}

} // namespace velm::app
