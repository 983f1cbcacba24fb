// Deleting and editing notebooks, stacks, tags, saved searches and notes in the Trash through the
// window's confirmations and small dialogs.
#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace velm::app {

// Runs the window's delete and edit commands against a real library and answers the dialogs they
// open. A test first fills the library, then opens the window on it, then sets up a DialogDriver
// with one answer per expected dialog, and only then calls the command. Afterwards it compares
// what the driver recorded (titles, texts, details, default buttons) and what the library and the
// window's filter now hold. The driver has to come before the command, because results are read as
// soon as the command returns.
class TestLibraryDialogs : public testbed::WindowTestCase {
    Q_OBJECT

    void openWindow() { window = std::make_unique<MainWindow>(*library); }

    // Reads the notebook list from the library on each call, so the answer reflects what is stored
    // and not what the window still displays.
    bool notebookExists(const QString &id) const
    {
        for (const store::Notebook &notebook : library->notebooks()) {
            if (notebook.id == id)
                return true;
        }
        return false;
    }

    bool tagExists(const QString &id) const
    {
        for (const store::Tag &tag : library->tags()) {
            if (tag.id == id)
                return true;
        }
        return false;
    }

    // The names come out in the order of library->tags(), not in the order of the note's own ids,
    // so callers that compare several names sort both sides first. An id with no matching tag is
    // left out.
    QStringList tagNamesOf(const QString &noteId) const
    {
        const QStringList ids = library->noteSummary(noteId).tagIds;
        QStringList names;
        for (const store::Tag &tag : library->tags()) {
            if (ids.contains(tag.id))
                names.append(tag.name);
        }
        return names;
    }

    // Goes through the list widget, so the ids that the window later reports as selected come from
    // a real view selection.
    void selectAll() { window->noteList->selectAll(); }

private slots:
    // The wording depends on how many notes the notebook has: none, one or several. The button
    // changes too, naming the notes as soon as there is one to lose.
    void deleteNotebookAsksByItsNotes_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("button");
        // The ampersand in the name is deliberate test data: Qt reads "&" as a shortcut mark in
        // many labels, and the question must show the name with exactly one.
        const QString none = QStringLiteral("Delete the notebook “Plans & Ideas”?");
        // The %1 stays open here and in the other two details. The test fills it with the default
        // notebook's name, which it looks up in the library.
        const QString noneDetail =
            QStringLiteral("It has no notes. Notes from it already in the Trash go to “%1” if restored.");
        const QString one = QStringLiteral("Delete the notebook “Plans & Ideas” and its note?");
        const QString oneDetail = QStringLiteral("The note in it is deleted too: it goes to the Trash, and "
                                                 "is gone for good when the Trash is emptied. "
                                                 "If you restore it, it goes to “%1”.");
        // The 3 is written out here and in the detail below, so a row that uses these texts must
        // also create exactly three notes.
        const QString many = QStringLiteral("Delete the notebook “Plans & Ideas” and all 3 of its notes?");
        const QString manyDetail = QStringLiteral("All 3 notes in it are deleted too: they go to the Trash, "
                                                  "and are gone for good when the Trash is "
                                                  "emptied. If you restore them, they go to “%1”.");
        // QTest turns the bare literal into a QString, so it fits the "button" column; QFETCH
        // needs the column type and the fetched type to be the same.
        QTest::newRow("empty, confirmed") << 0 << true << none << noneDetail << "Delete Notebook";
        QTest::newRow("empty, cancelled") << 0 << false << none << noneDetail << "Delete Notebook";
        QTest::newRow("one note, confirmed") << 1 << true << one << oneDetail << "Delete Notebook and Notes";
        QTest::newRow("three notes, cancelled")
            << 3 << false << many << manyDetail << "Delete Notebook and Notes";
        QTest::newRow("three notes, confirmed")
            << 3 << true << many << manyDetail << "Delete Notebook and Notes";
    }

    void deleteNotebookAsksByItsNotes()
    {
        QFETCH(int, notes);
        QFETCH(bool, confirm);
        QFETCH(QString, question);
        QFETCH(QString, detail);
        QFETCH(QString, button);
        const store::Notebook notebook = library->createNotebook(QStringLiteral("Plans & Ideas"), {});
        for (int i = 0; i < notes; ++i)
            library->createNote(notebook.id, QStringLiteral("Note %1").arg(i));
        // The Trash is compared with its count before the deletion, so the check depends only on
        // the notes that this deletion moves.
        const int trashBefore = library->sidebarCounts().trash;
        // Looks for the default notebook by its flag, so the test does not depend on what that
        // notebook is called.
        QString defaultName;
        for (const store::Notebook &each : library->notebooks()) {
            if (each.isDefault)
                defaultName = each.name;
        }
        openWindow();
        // Shows the doomed notebook, so that a confirmed deletion has to move the window away from
        // a scope that no longer exists.
        window->setFilter(store::Scope{store::Scope::Kind::notebook, notebook.id});

        DialogDriver driver({confirm ? clicking(button) : clicking(QStringLiteral("Cancel"))});
        window->deleteNotebook(notebook.id);

        QCOMPARE(driver.titles, QStringList{QStringLiteral("Delete Notebook")});
        QCOMPARE(driver.texts.value(0), question);
        QCOMPARE(driver.details.value(0), detail.arg(defaultName));
        // Cancel must be the default button, so that pressing Enter by reflex deletes nothing.
        QCOMPARE(driver.defaults.value(0), QStringLiteral("Cancel"));
        QCOMPARE(notebookExists(notebook.id), !confirm);
        // With three notes and a confirmed question the count rises by 3; a cancelled one leaves
        // it as it was. The notes are trashed with their notebook, not erased.
        QCOMPARE(library->sidebarCounts().trash, trashBefore + (confirm ? notes : 0));
        // After a confirmed deletion the window falls back to all notes; after Cancel it stays on
        // the notebook.
        QCOMPARE(window->filter.kind, confirm ? store::Scope::Kind::all : store::Scope::Kind::notebook);
    }

    // A note added while the question is open: nothing is deleted and the user is asked to try again.
    void deleteNotebookThatChangedMeanwhileDeletesNothing()
    {
        const store::Notebook notebook = library->createNotebook(QStringLiteral("Trips"), {});
        openWindow();
        // This answer runs while the question is open. The notebook was empty when asked about, so
        // the button reads "Delete Notebook", and by the time it is clicked the count has gone
        // from 0 to 1. The second answer closes the message that follows.
        DialogDriver driver({[&](QWidget *box) {
                                 library->createNote(notebook.id, QStringLiteral("Added meanwhile"));
                                 clickButton(box, QStringLiteral("Delete Notebook"));
                             },
                             clicking(QStringLiteral("OK"))});
        window->deleteNotebook(notebook.id);
        // Index 1 is the second box. value() gives an empty string if that box never appeared, so
        // the comparison fails cleanly instead of reading past the list's end.
        QCOMPARE(
            driver.texts.value(1),
            QStringLiteral("The notebook's notes changed meanwhile, so nothing was deleted. Try again."));
        QVERIFY(notebookExists(notebook.id));
        // The one note is the one added under the open question; it must be still in the notebook
        // and not in the Trash.
        QCOMPARE(library->notebookNoteCount(notebook.id), 1);
    }

    // The store refuses to delete the default notebook; the refusal is shown and nothing changes.
    void deleteDefaultNotebookShowsTheRefusal()
    {
        QString defaultId;
        for (const store::Notebook &each : library->notebooks()) {
            if (each.isDefault)
                defaultId = each.id;
        }
        // With a note inside, the question offers "Delete Notebook and Notes", which is the label
        // the driver clicks below.
        library->createNote(defaultId, QStringLiteral("Kept"));
        openWindow();
        DialogDriver driver(
            {clicking(QStringLiteral("Delete Notebook and Notes")), clicking(QStringLiteral("OK"))});
        window->deleteNotebook(defaultId);
        QCOMPARE(driver.titles.value(1), QStringLiteral("Velmora"));
        // Only the fixed lead and the blank line are compared, as the reason that follows comes
        // from the store and may be worded freely.
        QVERIFY2(driver.texts.value(1).startsWith(QStringLiteral("The notebook couldn't be deleted.\n\n")),
                 qPrintable(driver.texts.value(1)));
        QVERIFY(notebookExists(defaultId));
        QCOMPARE(library->notebookNoteCount(defaultId), 1);
        // A refused deletion must not leave half its work behind: the note may not end up in the
        // Trash while its notebook stays.
        QCOMPARE(library->sidebarCounts().trash, 0);
    }

    // Two switches give four rows: whether a stack or a saved search is deleted, and whether the
    // window is showing that one or its sibling.
    void deleteStackOrSearchLeavesOtherFilters_data()
    {
        QTest::addColumn<bool>("stack");
        QTest::addColumn<bool>("shown");
        QTest::newRow("stack shown") << true << true;
        QTest::newRow("another stack shown") << true << false;
        QTest::newRow("search shown") << false << true;
        QTest::newRow("another search shown") << false << false;
    }

    void deleteStackOrSearchLeavesOtherFilters()
    {
        QFETCH(bool, stack);
        QFETCH(bool, shown);
        const store::Scope::Kind kind = stack ? store::Scope::Kind::stack : store::Scope::Kind::savedSearch;
        // Creates a stack or a saved search, by the row, and returns only its id, so the rest of
        // the test can treat both alike.
        auto make = [&](const QString &name) {
            return stack ? library->createStack(name).id
                         : library->createSavedSearch(name, QStringLiteral("x")).id;
        };
        const QString doomed = make(QStringLiteral("Doomed"));
        const QString other = make(QStringLiteral("Other"));
        const store::Notebook notebook = library->createNotebook(QStringLiteral("Inside"), {});
        // Puts the notebook into the doomed stack, to show further down that deleting a stack
        // leaves its notebooks in place.
        if (stack)
            library->setNotebookStack(notebook.id, doomed);
        openWindow();
        window->setFilter(store::Scope{kind, shown ? doomed : other});

        // No answers are given because neither deletion may ask anything; the empty title list
        // below confirms that no dialog came up.
        DialogDriver driver;
        if (stack)
            window->deleteStack(doomed);
        else
            window->deleteSavedSearch(doomed);

        QCOMPARE(driver.titles, QStringList{});
        // The filter is reset only when it pointed at the deleted item. With the sibling shown,
        // the kind must be unchanged.
        QCOMPARE(window->filter.kind, shown ? store::Scope::Kind::all : kind);
        if (stack) {
            // Two were created and one deleted, so one is left.
            QCOMPARE(library->stacks().size(), 1);
            QVERIFY(notebookExists(notebook.id));
        } else {
            QCOMPARE(library->savedSearches().size(), 1);
        }
    }

    // The detail gives a count in brackets only when the tag is in use, with "note" for 1 and
    // "notes" for 2. An unused tag gets the sentence without brackets.
    void deleteTagTellsItsNotes_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("detail");
        // Begins with a space because it is appended straight after the full stop of each first
        // sentence.
        const QString inner = QStringLiteral(" Tags inside it move up a level.");
        QTest::newRow("unused, confirmed")
            << 0 << true << QStringLiteral("Notes keep their content; the tag is removed from them.") + inner;
        QTest::newRow("one note, cancelled")
            << 1 << false
            << QStringLiteral("Notes keep their content; the tag is removed from them (1 note).") + inner;
        QTest::newRow("two notes, confirmed")
            << 2 << true
            << QStringLiteral("Notes keep their content; the tag is removed from them (2 notes).") + inner;
    }

    void deleteTagTellsItsNotes()
    {
        QFETCH(int, notes);
        QFETCH(bool, confirm);
        QFETCH(QString, detail);
        const store::Tag tag = library->createTag(QStringLiteral("Work"), {});
        // The child shows what happens to tags below a deleted one, as the detail text promises
        // that they move up a level.
        const store::Tag child = library->createTag(QStringLiteral("Reports"), tag.id);
        QStringList noteIds;
        for (int i = 0; i < notes; ++i)
            noteIds.append(library->createNote({}, QStringLiteral("Note %1").arg(i)).id);
        if (!noteIds.isEmpty())
            library->tagNotes(tag.id, noteIds);
        openWindow();
        window->setFilter(store::Scope{store::Scope::Kind::tag, tag.id});

        DialogDriver driver(
            {confirm ? clicking(QStringLiteral("Delete Tag")) : clicking(QStringLiteral("Cancel"))});
        window->deleteTag(tag.id);

        QCOMPARE(driver.titles, QStringList{QStringLiteral("Delete Tag")});
        QCOMPARE(driver.texts.value(0), QStringLiteral("Delete the tag “Work”?"));
        QCOMPARE(driver.details.value(0), detail);
        QCOMPARE(driver.defaults.value(0), QStringLiteral("Cancel"));
        QCOMPARE(tagExists(tag.id), !confirm);
        QCOMPARE(window->filter.kind, confirm ? store::Scope::Kind::all : store::Scope::Kind::tag);
        for (const store::Tag &each : library->tags()) {
            // "Work" sits at the top, so moving its child up a level leaves the child with no
            // parent, an empty id. After Cancel it must still point at "Work".
            if (each.id == child.id)
                QCOMPARE(each.parentId, confirm ? QString() : tag.id);
        }
        // Reads each note again after the deletion: the notes themselves survive, and only the
        // tag's id is gone from them.
        for (const QString &id : noteIds)
            QCOMPARE(library->noteSummary(id).tagIds.contains(tag.id), !confirm);
    }

    // A tag that filters the list by a chip leaves the chips, and the list shows what it now matches.
    void deleteTagRemovesItsChip()
    {
        const store::Tag tag = library->createTag(QStringLiteral("Errand"), {});
        const QString tagged = library->createNote({}, QStringLiteral("Tagged")).id;
        library->createNote({}, QStringLiteral("Plain"));
        library->tagNotes(tag.id, {tagged});
        openWindow();
        window->toggleTagFilter(tag.id);
        // Checks the starting point: the chip narrows the two notes to the one tagged. Without
        // this, the count of 2 at the end would not prove that the list was refreshed.
        QCOMPARE(window->listModel->rowCount(), 1);

        DialogDriver driver({clicking(QStringLiteral("Delete Tag"))});
        window->deleteTag(tag.id);
        // An id left in the flags would keep filtering by a tag that no longer exists, with no
        // chip to switch it off.
        QVERIFY(!window->listFlags.tagIds.contains(tag.id));
        QCOMPARE(window->listModel->rowCount(), 2);
    }

    // An empty question marks the row in which no dialog is expected.
    void emptyTrashAsksByCount_data()
    {
        QTest::addColumn<int>("trashed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("question");
        // Here the driver's "Yes" is never used. Confirm is true only so that the expected Trash
        // count works out as 0.
        QTest::newRow("nothing in the Trash") << 0 << true << QString();
        QTest::newRow("one, confirmed")
            << 1 << true << QStringLiteral("Delete the note in the Trash permanently? This can't be undone.");
        QTest::newRow("two, cancelled")
            << 2 << false
            << QStringLiteral("Delete the 2 notes in the Trash permanently? This can't be undone.");
        QTest::newRow("two, confirmed")
            << 2 << true
            << QStringLiteral("Delete the 2 notes in the Trash permanently? This can't be undone.");
    }

    void emptyTrashAsksByCount()
    {
        QFETCH(int, trashed);
        QFETCH(bool, confirm);
        QFETCH(QString, question);
        // A live note stands beside the trashed ones, to show at the end that emptying the Trash
        // does not touch it.
        library->createNote({}, QStringLiteral("Live"));
        for (int i = 0; i < trashed; ++i) {
            const QString id = library->createNote({}, QStringLiteral("Gone %1").arg(i)).id;
            library->trashNote(id);
        }
        openWindow();
        DialogDriver driver({clicking(confirm ? QStringLiteral("Yes") : QStringLiteral("Cancel"))});
        window->emptyTrash();
        // With nothing to delete, emptyTrash must return without asking, so there is no text or
        // default button to compare.
        if (question.isEmpty()) {
            QCOMPARE(driver.titles, QStringList{});
        } else {
            QCOMPARE(driver.titles, QStringList{QStringLiteral("Empty Trash")});
            QCOMPARE(driver.texts.value(0), question);
            QCOMPARE(driver.defaults.value(0), QStringLiteral("Cancel"));
        }
        QCOMPARE(library->sidebarCounts().trash, confirm ? 0 : trashed);
        QCOMPARE(library->sidebarCounts().live, 1);
    }

    void deleteNotesForeverAsksFirst_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("question");
        QTest::newRow("one, confirmed")
            << 1 << true << QStringLiteral("Delete this note permanently? This can't be undone.");
        QTest::newRow("three, cancelled")
            << 3 << false << QStringLiteral("Delete these 3 notes permanently? This can't be undone.");
        QTest::newRow("three, confirmed")
            << 3 << true << QStringLiteral("Delete these 3 notes permanently? This can't be undone.");
    }

    void deleteNotesForeverAsksFirst()
    {
        QFETCH(int, selected);
        QFETCH(bool, confirm);
        QFETCH(QString, question);
        for (int i = 0; i < selected; ++i)
            library->trashNote(library->createNote({}, QStringLiteral("Gone %1").arg(i)).id);
        openWindow();
        // Trashed notes are listed in the Trash scope, so the window must show it before they can
        // be selected.
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        selectAll();
        // The question's wording and count follow the selection, so the test first makes sure that
        // every trashed note is selected.
        QCOMPARE(window->selectedNoteIds().size(), selected);

        DialogDriver driver({clicking(confirm ? QStringLiteral("Yes") : QStringLiteral("Cancel"))});
        window->deleteNotesForever();
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Delete Permanently")});
        QCOMPARE(driver.texts.value(0), question);
        QCOMPARE(driver.defaults.value(0), QStringLiteral("Cancel"));
        QCOMPARE(library->sidebarCounts().trash, confirm ? 0 : selected);
        // The list has to follow the store: after three notes are deleted it holds 0 rows, and
        // after Cancel still all 3.
        QCOMPARE(window->listModel->rowCount(), confirm ? 0 : selected);
    }

    // The store refuses to delete a live note for good: the loop stops there and the refusal is shown.
    void deleteNotesForeverStopsAtTheStoresRefusal()
    {
        const QString live = library->createNote({}, QStringLiteral("Live")).id;
        openWindow();
        window->setFilter(store::Scope{});
        // Selects a note that is not in the Trash. The command still asks its question, and the
        // refusal comes from the store only after "Yes".
        window->selectNote(live);
        DialogDriver driver({clicking(QStringLiteral("Yes")), clicking(QStringLiteral("OK"))});
        window->deleteNotesForever();
        QVERIFY2(driver.texts.value(1).startsWith(QStringLiteral("The note couldn't be deleted.\n\n")),
                 qPrintable(driver.texts.value(1)));
        QCOMPARE(library->noteSummary(live).id, live);
    }

    // An empty query may be saved but a blank name may not, so the name alone decides whether Save
    // is enabled. Spaces around the query are trimmed: "  tag:work is:pinned  " is stored as
    // "tag:work is:pinned".
    void editSavedSearch_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("saveEnabled");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("storedQuery");
        QTest::newRow("saved") << "Urgent work"
                               << "  tag:work is:pinned  " << true << true << "Urgent work"
                               << "tag:work is:pinned";
        QTest::newRow("query emptied") << "Work"
                                       << "" << true << true << "Work"
                                       << "";
        QTest::newRow("cancelled") << "Renamed"
                                   << "other" << false << true << "Work"
                                   << "tag:work";
        QTest::newRow("blank name can't be saved") << "   "
                                                   << "other" << false << false << "Work"
                                                   << "tag:work";
    }

    void editSavedSearch()
    {
        QFETCH(QString, name);
        QFETCH(QString, query);
        QFETCH(bool, save);
        QFETCH(bool, saveEnabled);
        QFETCH(QString, storedName);
        QFETCH(QString, storedQuery);
        const store::SavedSearch search =
            library->createSavedSearch(QStringLiteral("Work"), QStringLiteral("tag:work"));
        openWindow();
        // Filled in by the answer below while the dialog is open, as its widgets can't be relied
        // on once editSavedSearch has returned.
        bool enabled = false;
        QString shownQuery;
        DialogDriver driver({[&](QWidget *dialog) {
            auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("searchName"));
            auto *queryEdit = dialog->findChild<QLineEdit *>(QStringLiteral("searchQuery"));
            // Has to be read before the new query is set, to see what the dialog was opened with.
            shownQuery = queryEdit->text();
            nameEdit->setText(name);
            queryEdit->setText(query);
            // Read after both edits, so it shows how the button reacts to the new name. A name of
            // three spaces must give false.
            enabled = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->isEnabled();
            // If the button can't be clicked, the dialog is rejected instead; otherwise it would
            // stay open and the test would hang.
            if (!clickButton(dialog, save ? QStringLiteral("Save") : QStringLiteral("Cancel")))
                qobject_cast<QDialog *>(dialog)->reject();
        }});
        window->editSavedSearch(search.id);
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Edit Saved Search")});
        QCOMPARE(shownQuery, QStringLiteral("tag:work"));
        QCOMPARE(enabled, saveEnabled);
        const store::SavedSearch stored = library->savedSearches().value(0);
        QCOMPARE(stored.name, storedName);
        QCOMPARE(stored.query, storedQuery);
    }

    // A search deleted while its dialog is open: the store refuses and the refusal is shown.
    void editSavedSearchShowsTheRefusal()
    {
        const store::SavedSearch search =
            library->createSavedSearch(QStringLiteral("Work"), QStringLiteral("tag:work"));
        openWindow();
        DialogDriver driver({[&](QWidget *dialog) {
                                 // Deletes the search behind the open dialog, so that Save refers
                                 // to an id the store no longer has.
                                 library->deleteSavedSearch(search.id);
                                 dialog->findChild<QLineEdit *>(QStringLiteral("searchName"))
                                     ->setText(QStringLiteral("Renamed"));
                                 clickButton(dialog, QStringLiteral("Save"));
                             },
                             clicking(QStringLiteral("OK"))});
        window->editSavedSearch(search.id);
        // The refusal is the second dialog but the first text: an input dialog such as this adds
        // to the driver's titles, not to its texts.
        QVERIFY2(driver.texts.value(0).startsWith(QStringLiteral("The search couldn't be changed.\n\n")),
                 qPrintable(driver.texts.join('|')));
        // Saving must not bring the deleted search back.
        QCOMPARE(library->savedSearches().size(), 0);
    }

    void editTagsOfNote_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QStringList>("tags");
        QTest::newRow("cancelled") << "Home" << false << QStringList{"Work", "errands"};
        // Split at the commas this gives " Home ", "", " " and "Work"; the blank parts drop out
        // and "Home" remains after trimming. The answer replaces the whole set, so "errands" goes,
        // and "Home", which did not exist before, is created.
        QTest::newRow("blank part skipped, spaces trimmed")
            << " Home ,, ,Work" << true << QStringList{"Home", "Work"};
        // An accepted empty answer is not the same as Cancel: it clears the tags, where Cancel
        // keeps both.
        QTest::newRow("empty answer removes all") << "" << true << QStringList{};
    }

    void editTagsOfNote()
    {
        QFETCH(QString, answer);
        QFETCH(bool, accept);
        QFETCH(QStringList, tags);
        const QString noteId = library->createNote({}, QStringLiteral("Tagged")).id;
        const store::Tag work = library->createTag(QStringLiteral("Work"), {});
        const store::Tag errands = library->createTag(QStringLiteral("errands"), {});
        library->setNoteTags(noteId, {work.id, errands.id});
        openWindow();
        QString shown;
        DialogDriver driver({[&](QWidget *dialog) {
            // Takes the prefilled text before the answer overwrites it.
            shown = qobject_cast<QInputDialog *>(dialog)->textValue();
            (accept ? answering(answer) : cancelling())(dialog);
        }});
        window->editTagsOf(noteId);
        // Names in the order of the tag list: by name without case.
        QCOMPARE(shown, QStringLiteral("errands, Work"));
        QStringList names = tagNamesOf(noteId);
        // Both lists are sorted the same way because only the set of tags matters here, not the
        // order in which the row or the library lists them.
        names.sort(Qt::CaseInsensitive);
        tags.sort(Qt::CaseInsensitive);
        QCOMPARE(names, tags);
    }

    // A name the store refuses stops the change; the note keeps its tags.
    void editTagsShowsTheRefusal()
    {
        const QString noteId = library->createNote({}, QStringLiteral("Tagged")).id;
        const store::Tag work = library->createTag(QStringLiteral("Work"), {});
        library->setNoteTags(noteId, {work.id});
        openWindow();
        // A good new name stands before the refused one. The note must not get "Home" either, so
        // the change applies as a whole or not at all.
        DialogDriver driver({answering(QStringLiteral("Home, \"quoted\"")), clicking(QStringLiteral("OK"))});
        window->editTagsOf(noteId);
        QVERIFY2(driver.texts.value(0).startsWith(QStringLiteral("The tags couldn't be changed.\n\n")),
                 qPrintable(driver.texts.join('|')));
        QCOMPARE(tagNamesOf(noteId), QStringList{QStringLiteral("Work")});
    }

    // With no open note there is nothing to edit and nothing is asked.
    void editNoteTagsWithoutOpenNoteAsksNothing()
    {
        library->createNote({}, QStringLiteral("Listed"));
        openWindow();
        // Opening the window may leave a note selected, so the selection is cleared; the next
        // check makes sure that no note is open.
        window->noteList->clearSelection();
        QCOMPARE(window->noteView->shownNoteId(), QString());
        DialogDriver driver;
        window->editNoteTags();
        QCOMPARE(driver.titles, QStringList{});
    }

    // A tag without a colour has nothing to start the picker from, so those rows expect a fixed
    // light blue as the starting colour. A tag with its own colour starts from that.
    void chooseTagColor_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QColor>("start");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("result");
        QTest::newRow("no colour, cancelled") << "" << QColor(190, 220, 244) << false << "";
        QTest::newRow("own colour, chosen") << "#AB12EF" << QColor(0xab, 0x12, 0xef) << true << "#1a2b3c";
        QTest::newRow("no colour, chosen") << "" << QColor(190, 220, 244) << true << "#1a2b3c";
    }

    void chooseTagColor()
    {
        QFETCH(QString, stored);
        QFETCH(QColor, start);
        QFETCH(bool, accept);
        QFETCH(QString, result);
        const store::Tag tag = library->createTag(QStringLiteral("Work"), {});
        if (!stored.isEmpty())
            library->setTagColor(tag.id, stored);
        openWindow();
        QColor shown;
        DialogDriver driver({[&](QWidget *dialog) {
            auto *colors = qobject_cast<QColorDialog *>(dialog);
            // Read before the new colour is set, so it holds the one the picker opened with.
            shown = colors->currentColor();
            // Set in the cancelled row too, so that reject() has a changed colour to discard. The
            // three parts are those of "#1a2b3c" in the rows.
            colors->setCurrentColor(QColor(0x1a, 0x2b, 0x3c));
            accept ? colors->accept() : colors->reject();
        }});
        window->chooseTagColor(tag.id);
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Tag Color")});
        QCOMPARE(shown, start);
        const QString expected = accept ? result : stored;
        // Both sides are put in lower case, since "#AB12EF" and "#ab12ef" are the same colour and
        // the case of the stored digits is not under test.
        QCOMPARE(library->tags().value(0).color.toLower(), expected.toLower());
    }
};

} // namespace velm::app

// Stands outside the namespace, so the class needs its full name. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
VELM_TEST_MAIN(velm::app::TestLibraryDialogs)
#include "tst_librarydialogs.moc"
