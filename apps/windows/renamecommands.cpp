// Renaming notebooks, stacks and tags, saving and restoring versions of a note, and saving the search.

#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace velm::app {

namespace {

// The text typed into the rename prompt, or nothing when it was cancelled or left blank.
std::optional<QString> askNewName(QWidget *parent, const QString &title, const QString &current)
{
    bool accepted = false;
    const QString text =
        QInputDialog::getText(parent, title, MainWindow::tr("Name:"), QLineEdit::Normal, current, &accepted);
    // Three spaces trim to nothing and count as blank, so a returned name has at least one visible
    // character.
    if (!accepted || text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// Takes the first item whose id matches. An unknown id gives an empty string, and the rename
// prompt then opens with an empty field.
template <typename Item> QString nameOf(const QList<Item> &items, const QString &id)
{
    for (const Item &item : items) {
        if (item.id == id)
            return item.name;
    }
    return {};
}

} // namespace

void MainWindow::renameNotebook(const QString &notebookId)
{
    QString current;
    // The lambda fills current from inside runCommand. When that reports failure the method ends
    // here, so no prompt opens over a name that couldn't be read.
    if (!runCommand(this, readFailureText(), [&] { current = nameOf(library->notebooks(), notebookId); }))
        return;
    const std::optional<QString> name = askNewName(this, tr("Rename Notebook"), current);
    if (!name)
        return;
    // The sidebar and list are refilled only once the rename has gone through.
    if (runCommand(this, tr("The notebook couldn't be renamed."),
                   [&] { library->renameNotebook(notebookId, *name); }))
        refillAfterRename();
}

void MainWindow::renameStack(const QString &stackId)
{
    QString current;
    if (!runCommand(this, readFailureText(), [&] { current = nameOf(library->stacks(), stackId); }))
        return;
    const std::optional<QString> name = askNewName(this, tr("Rename Stack"), current);
    if (!name)
        return;
    // Spaces around the name are dropped, so " Work " is stored as "Work". The result can't be
    // empty, since askNewName has already turned blank text away.
    if (runCommand(this, tr("The stack couldn't be renamed."),
                   [&] { library->renameStack(stackId, name->trimmed()); }))
        refillAfterRename();
}

void MainWindow::renameTag(const QString &tagId)
{
    QString current;
    if (!runCommand(this, readFailureText(), [&] { current = nameOf(library->tags(), tagId); }))
        return;
    const std::optional<QString> name = askNewName(this, tr("Rename Tag"), current);
    if (!name)
        return;
    // Exceptions are caught here rather than left to runCommand because a name that is already
    // taken needs its own message. That case gets an information box quoting the trimmed name;
    // other failures get the general error. Each handler returns, so the refill below runs only
    // after a successful rename.
    try {
        library->renameTag(tagId, name->trimmed());
    } catch (const store::StoreError &error) {
        if (error.code() == store::StoreError::alreadyExists)
            QMessageBox::information(this, tr("Rename Tag"),
                                     tr("There's already a tag named “%1”.").arg(name->trimmed()));
        else
            app::showError(this, tr("The tag couldn't be renamed."), error);
        return;
    } catch (const std::exception &error) {
        app::showError(this, tr("The tag couldn't be renamed."), error);
        return;
    }
    refillAfterRename();
}

// Sets the filter to a copy of itself, which keeps the user on the same scope. The sidebar is
// refilled first.
void MainWindow::refillAfterRename()
{
    refillSidebar();
    // A list titled by the renamed item shows its new name.
    setFilter(store::Scope(filter));
}

void MainWindow::saveVersion(const QString &noteId)
{
    // The version is made from what the library holds, not from the editor, so edits still in the
    // view have to be saved first or the version would lack them.
    if (!noteView->save()) {
        QMessageBox::warning(
            this, tr("Save a Version"),
            tr("Your latest edits to this note couldn't be saved, so no version was saved."));
        return;
    }
    // Separates two outcomes that aren't errors. addRevision returns an empty optional when it
    // made no version; runCommand still succeeds, made stays false, and the user hears that this
    // version is already saved.
    bool made = false;
    if (!runCommand(this, tr("The version couldn't be saved."),
                    [&] { made = library->addRevision(noteId, QStringLiteral("manual")).has_value(); }))
        return;
    if (!made)
        QMessageBox::information(this, tr("Save a Version"), tr("This version is already saved."));
}

bool MainWindow::restoreVersion(const QString &noteId, const QString &versionId)
{
    // Pending edits reach the library before the restore runs. If they can't be saved, the method
    // stops while the note's stored content is still as it was.
    if (!noteView->save()) {
        QMessageBox::warning(
            this, tr("Restore Version"),
            tr("Your latest edits to this note couldn't be saved, so the version wasn't restored."));
        return false;
    }
    store::NoteSummary summary;
    try {
        // The version id alone tells the library what to restore. The summary it returns is what
        // refreshes the note's row in the list further down.
        summary = library->restoreRevision(versionId);
    } catch (const store::StoreError &error) {
        QString text;
        // Codes the user can act on or should understand get their own text, such as inTrash,
        // which asks for the note to be taken out of the Trash first. Other codes share the
        // default.
        switch (error.code()) {
        case store::StoreError::newerVersion:
            text = tr("That version was saved by a newer version of Velmora. Update Velmora to restore it.");
            break;
        case store::StoreError::invalidContent:
            text = tr("That version couldn't be read safely, so nothing was changed.");
            break;
        case store::StoreError::inTrash:
            text = tr("Restore the note from the Trash first.");
            break;
        default:
            text = tr("That version couldn't be restored.");
        }
        QMessageBox::warning(this, tr("Restore Version"), text);
        return false;
    } catch (const std::exception &error) {
        app::showError(this, tr("That version couldn't be restored."), error);
        return false;
    }
    // Reached only after a successful restore, as each failure above has returned false.
    listModel->updateNote(summary);
    // The note view opens no note yet, so there is nothing in it to reload.
    Q_UNUSED(noteId);
    refillSidebar();
    return true;
}

void MainWindow::saveSearch()
{
    // The trimmed text serves both as the stored query and as the suggested name. A field holding
    // only spaces does nothing.
    const QString query = searchField->text().trimmed();
    if (query.isEmpty())
        return;
    const QString name = askName(this, tr("Save Search"), query);
    if (name.isEmpty())
        return;
    // Declared outside the lambda because the new search's id is needed again for the filter
    // below.
    QString searchId;
    if (!runCommand(this, tr("The search couldn't be saved."),
                    [&] { searchId = library->createSavedSearch(name, query).id; }))
        return;
    setSearchText(QString());
    // The sidebar is refilled before the filter moves, so the new search is already listed when it
    // becomes the scope.
    refillSidebar();
    setFilter(store::Scope{store::Scope::Kind::savedSearch, searchId});
}

} // namespace velm::app
