// Deleting and editing the library's organising items: notebooks, stacks, tags, saved searches,
// notes in the Trash, and the tags and colours of notes and tags.

#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"

#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>

namespace velm::app {

namespace {

// A warning box whose destructive button must be clicked; Cancel is the default.
bool confirmDestructive(QWidget *parent, const QString &title, const QString &question, const QString &detail,
                        const QString &buttonText)
{
    QMessageBox box(QMessageBox::Warning, title, question, QMessageBox::Cancel, parent);
    box.setInformativeText(detail);
    QPushButton *confirm = box.addButton(buttonText, QMessageBox::DestructiveRole);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    // A button added by its text has no standard result code for exec() to return, so the answer
    // is read by comparing pointers. Escape and closing the box count as Cancel and so return
    // false.
    return box.clickedButton() == confirm;
}

// The shorter form, for questions that need no detail text. Enter, Escape and closing the box all
// end as Cancel, so true means that Yes itself was chosen.
bool confirmYes(QWidget *parent, const QString &title, const QString &question)
{
    return QMessageBox::warning(parent, title, question, QMessageBox::Yes | QMessageBox::Cancel,
                                QMessageBox::Cancel) == QMessageBox::Yes;
}

// What the list falls back to when the item it was filtered by has been deleted.
const store::Scope allNotes{};

} // namespace

// Reads the names and the note count, asks, then deletes. It has its own try block instead of
// using runCommand because one store error, changedMeanwhile, gets a milder message than the rest.
void MainWindow::deleteNotebook(const QString &notebookId)
{
    try {
        QString name;
        QString defaultName;
        // The loop runs to the end because it looks for two entries that may stand in either
        // order: the notebook to delete, and the default one that restored notes go to.
        for (const store::Notebook &notebook : library->notebooks()) {
            if (notebook.id == notebookId)
                name = notebook.name;
            if (notebook.isDefault)
                defaultName = notebook.name;
        }
        // This count picks the wording and is also handed to the library at the end. With 3 notes
        // the question reads “all 3 of its notes”; with none, the button drops “and Notes”.
        const int count = library->notebookNoteCount(notebookId);
        QString question;
        QString detail;
        QString button = tr("Delete Notebook and Notes");
        if (count == 0) {
            question = tr("Delete the notebook “%1”?").arg(name);
            detail = tr("It has no notes. Notes from it already in the Trash go to “%1” if restored.")
                         .arg(defaultName);
            button = tr("Delete Notebook");
        } else if (count == 1) {
            question = tr("Delete the notebook “%1” and its note?").arg(name);
            detail =
                tr("The note in it is deleted too: it goes to the Trash, and is gone for good when the Trash "
                   "is emptied. If you restore it, it goes to “%1”.")
                    .arg(defaultName);
        } else {
            question = tr("Delete the notebook “%1” and all %2 of its notes?").arg(name).arg(count);
            detail =
                tr("All %1 notes in it are deleted too: they go to the Trash, and are gone for good when the "
                   "Trash is emptied. If you restore them, they go to “%2”.")
                    .arg(count)
                    .arg(defaultName);
        }
        if (!confirmDestructive(this, tr("Delete Notebook"), question, detail, button))
            return;
        // The open note may be in this notebook, so its pending typing is stored before the notes
        // go to the Trash.
        noteView->save();
        // The box runs an event loop, so notes can come or go while it is open. Passing the count
        // that the user agreed to lets the library refuse: if the question named 3 notes and there
        // are 4 by now, it throws changedMeanwhile.
        library->deleteNotebook(notebookId, count);
        refillSidebar();
        // The filter goes back to all notes whatever the list was showing, unlike for stacks, tags
        // and searches, which first check whether the deleted item was the one shown.
        setFilter(allNotes);
    } catch (const store::StoreError &error) {
        if (error.code() == store::StoreError::changedMeanwhile)
            QMessageBox::information(
                this, tr("Delete Notebook"),
                tr("The notebook's notes changed meanwhile, so nothing was deleted. Try again."));
        else
            app::showError(this, tr("The notebook couldn't be deleted."), error);
        // Brings the sidebar in line with the library after a refusal too. refillSidebar reports
        // its own read errors, so no standard exception leaves this handler, as one from
        // reloadSidebar could.
        refillSidebar();
    } catch (const std::exception &error) {
        app::showError(this, tr("The notebook couldn't be deleted."), error);
        refillSidebar();
    }
}

// Deletes without asking here. The lambda may capture by reference because runCommand calls it
// before returning.
void MainWindow::deleteStack(const QString &stackId)
{
    if (!runCommand(this, tr("The stack couldn't be deleted."), [&] {
            library->deleteStack(stackId);
            reloadSidebar();
        }))
        return;
    // Only a list filtered by this very stack has to move; any other filter stays as it was.
    if (filter.kind == store::Scope::Kind::stack && filter.id == stackId)
        setFilter(allNotes);
}

void MainWindow::deleteSavedSearch(const QString &searchId)
{
    if (!runCommand(this, tr("The search couldn't be deleted."), [&] {
            library->deleteSavedSearch(searchId);
            reloadSidebar();
        }))
        return;
    // The kind is compared as well as the id, so a filter of another kind is left alone.
    if (filter.kind == store::Scope::Kind::savedSearch && filter.id == searchId)
        setFilter(allNotes);
}

// Works in two guarded steps with the question between them: a failed read ends it before anything
// is asked, and a failed deletion is reported under its own text.
void MainWindow::deleteTag(const QString &tagId)
{
    QString name;
    int count = 0;
    const bool read = runCommand(this, readFailureText(), [&] {
        for (const store::Tag &tag : library->tags()) {
            if (tag.id == tagId)
                name = tag.name;
        }
        // A tag without an entry in the counts is taken as having no notes.
        count = library->sidebarCounts().byTag.value(tagId, 0);
    });
    if (!read)
        return;
    // With 0 notes no number is given, with 1 the text says “(1 note)”, and with 5 it says “(5
    // notes)”.
    QString detail =
        count == 1  ? tr("Notes keep their content; the tag is removed from them (1 note).")
        : count < 1 ? tr("Notes keep their content; the tag is removed from them.")
                    : tr("Notes keep their content; the tag is removed from them (%1 notes).").arg(count);
    detail += QLatin1Char(' ') + tr("Tags inside it move up a level.");
    if (!confirmDestructive(this, tr("Delete Tag"), tr("Delete the tag “%1”?").arg(name), detail,
                            tr("Delete Tag")))
        return;
    runCommand(this, tr("The tag couldn't be deleted."), [&] {
        // Pending edits of the open note are stored before the library takes the tag off its
        // notes.
        noteView->save();
        library->deleteTag(tagId);
        // The tag may also be one of the list's own filters. It has to leave them before the list
        // is refilled below, or the list would still be narrowed by a tag that no longer exists.
        // The chips are rebuilt only if something was removed.
        if (listFlags.tagIds.removeAll(tagId) > 0)
            rebuildFilterChips();
        reloadSidebar();
        if (filter.kind == store::Scope::Kind::tag && filter.id == tagId)
            setFilter(allNotes);
        else
            reloadNoteList();
    });
}

void MainWindow::emptyTrash()
{
    int count = 0;
    // The count is tested only after the read, which fills it in. A failed read has already shown
    // its box, and an empty Trash ends here without a question.
    if (!runCommand(this, readFailureText(), [&] { count = library->sidebarCounts().trash; }) || count == 0)
        return;
    const QString question =
        count == 1 ? tr("Delete the note in the Trash permanently? This can't be undone.")
                   : tr("Delete the %1 notes in the Trash permanently? This can't be undone.").arg(count);
    if (!confirmYes(this, tr("Empty Trash"), question))
        return;
    // The result isn't checked: the sidebar and the list are refilled after a failure too, so that
    // they show what is really left.
    runCommand(this, tr("The Trash couldn't be emptied."), [&] { library->emptyTrash(); });
    refillSidebar();
    reloadNoteList();
}

void MainWindow::deleteNotesForever()
{
    const QModelIndexList indexes = noteList->selectionModel()->selectedIndexes();
    if (indexes.isEmpty())
        return;
    const QString question =
        indexes.size() == 1
            ? tr("Delete this note permanently? This can't be undone.")
            : tr("Delete these %1 notes permanently? This can't be undone.").arg(indexes.size());
    if (!confirmYes(this, tr("Delete Permanently"), question))
        return;
    QStringList ids;
    for (const QModelIndex &index : indexes)
        ids.append(index.data(NoteListModel::NoteIdRole).toString());
    // The first failure stops the loop and nothing is rolled back here. If the second of 3 notes
    // fails, the first is already gone and the third is not tried; the refills below then show
    // what remains.
    runCommand(this, tr("The note couldn't be deleted."), [&] {
        for (const QString &id : ids)
            library->deleteNoteForever(id);
    });
    refillSidebar();
    reloadNoteList();
}

void MainWindow::editSavedSearch(const QString &searchId)
{
    // Stays empty when no search has this id any more, and the command then ends without a dialog.
    std::optional<store::SavedSearch> found;
    if (!runCommand(this, readFailureText(),
                    [&] {
                        for (const store::SavedSearch &search : library->savedSearches()) {
                            if (search.id == searchId)
                                found = search;
                        }
                    }) ||
        !found)
        return;

    QDialog dialog(this);
    dialog.setWindowTitle(tr("Edit Saved Search"));
    auto *form = new QFormLayout(&dialog);
    auto *nameEdit = new QLineEdit(found->name, &dialog);
    nameEdit->setObjectName(QStringLiteral("searchName"));
    form->addRow(tr("Name:"), nameEdit);
    auto *queryEdit = new QLineEdit(found->query, &dialog);
    queryEdit->setObjectName(QStringLiteral("searchQuery"));
    // Starts from the field's own font so that only the family changes and the size is kept.
    QFont queryFont = queryEdit->font();
    queryFont.setFamily(QStringLiteral("Consolas"));
    queryEdit->setFont(queryFont);
    queryEdit->setMinimumWidth(380);
    form->addRow(tr("Search:"), queryEdit);
    auto *example = new QLabel(
        tr("For example: budget tag:work -tag:archive notebook:\"Q4 Plans\" is:pinned has:image"), &dialog);
    example->setTextFormat(Qt::PlainText);
    example->setWordWrap(true);
    // Disabling the label just greys it, to set the hint apart from the fields.
    example->setEnabled(false);
    form->addRow(example);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    // A name of spaces alone counts as empty and keeps Save off. With the button as the
    // connection's context, the lambda can't run once the button is gone.
    connect(nameEdit, &QLineEdit::textChanged, save,
            [save](const QString &text) { save->setEnabled(!text.trimmed().isEmpty()); });
    // textChanged reports later edits only, so the state for the name already in the field is set
    // by hand.
    save->setEnabled(!nameEdit->text().trimmed().isEmpty());
    if (dialog.exec() != QDialog::Accepted)
        return;

    const QString name = nameEdit->text();
    const QString query = queryEdit->text().trimmed();
    // After a failure the list keeps the filter and results it had.
    if (!runCommand(this, tr("The search couldn't be changed."), [&] {
            library->updateSavedSearch(searchId, name, query);
            reloadSidebar();
        }))
        return;
    // A list showing this search runs its new query.
    setFilter(store::Scope(filter));
}

void MainWindow::editNoteTags()
{
    const QString noteId = noteView->shownNoteId();
    if (noteId.isEmpty())
        return;
    editTagsOf(noteId);
}

// Turns the note's tag ids into one line of names, lets the user edit it, and turns the names back
// into ids. The answer replaces the whole set: a name left out is taken off the note.
void MainWindow::editTagsOf(const QString &noteId)
{
    QString current;
    if (!runCommand(this, tr("The tags couldn't be changed."), [&] {
            noteView->save();
            const QStringList tagIds = library->noteSummary(noteId).tagIds;
            QStringList names;
            // Walking the library's tags rather than the note's ids puts the names in the
            // library's order.
            for (const store::Tag &tag : library->tags()) {
                if (tagIds.contains(tag.id))
                    names.append(tag.name);
            }
            current = names.join(QStringLiteral(", "));
        }))
        return;
    bool accepted = false;
    const QString answer = QInputDialog::getText(this, tr("Tags"), tr("Tags, separated by commas:"),
                                                 QLineEdit::Normal, current, &accepted);
    // The flag is what tells Cancel from an emptied field. An empty answer that was accepted goes
    // on and removes all of the note's tags.
    if (!accepted)
        return;
    runCommand(this, tr("The tags couldn't be changed."), [&] {
        QStringList ids;
        // For “work, , home,” the split already drops the empty piece after the last comma, and
        // the trimmed test drops the blank one in the middle, which leaves two tags.
        for (const QString &part : answer.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!part.trimmed().isEmpty())
                ids.append(library->tagNamed(part).id);
        }
        library->setNoteTags(noteId, ids);
        reloadSidebar();
        reloadNoteList(noteId);
    });
}

void MainWindow::chooseTagColor(const QString &tagId)
{
    QColor start;
    // The result is ignored on purpose: the current color is only a starting point, so after a
    // failed read the dialog still opens, with the default below.
    runCommand(this, readFailureText(), [&] {
        for (const store::Tag &tag : library->tags()) {
            if (tag.id == tagId && !tag.color.isEmpty())
                start = QColor(tag.color);
        }
    });
    // Reached for a tag without a color, and also for a stored text that QColor can't parse.
    if (!start.isValid())
        start = QColor(190, 220, 244);
    const QColor chosen = QColorDialog::getColor(start, this, tr("Tag Color"));
    // The dialog returns an invalid color when it is cancelled.
    if (!chosen.isValid())
        return;
    // name() writes the form “#rrggbb” without transparency; the default above would be stored as
    // “#bedcf4”. The same text is parsed again the next time the dialog opens.
    setTagColor(tagId, chosen.name());
}

void MainWindow::setTagColor(const QString &tagId, const QString &color)
{
    runCommand(this, tr("The tag's color couldn't be changed."), [&] {
        library->setTagColor(tagId, color);
        reloadSidebar();
        // A color changes neither which notes are listed nor their order, so repainting the rows
        // is enough.
        noteList->viewport()->update();
    });
}

} // namespace velm::app
