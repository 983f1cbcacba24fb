// The note list's context menu and the commands that make and move notes, notebooks, stacks and tags.
#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "store/core/library.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QComboBox>
#include <QInputDialog>
#include <QListView>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace velm::app {

namespace {

// The whole menu as text, with "-" for a separator, so that a single comparison checks the
// wording, the order and the grouping of the entries.
QStringList entriesOf(QMenu *menu)
{
    QStringList entries;
    for (QAction *action : menu->actions())
        entries.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return entries;
}

QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// A step that picks an item of a choice dialog by its text and accepts it.
DialogDriver::Step choosing(const QString &item)
{
    // The item is captured by value because the step runs later, once a dialog is open and
    // choosing() has already returned.
    return [item](QWidget *dialog) {
        auto *input = qobject_cast<QInputDialog *>(dialog);
        // The text has to be set before accept(), since the dialog hands back the value it holds
        // when it closes.
        input->setTextValue(item);
        input->accept();
    };
}

} // namespace

// The command tests fill library, open a window on it, call the command on the window and read the
// outcome back from library. The two menu tests look at the window instead, one at the entries and
// one at the selection. Library and window are members of the base class.
class TestNoteCommands : public testbed::WindowTestCase {
    Q_OBJECT

    void openWindow() { window = std::make_unique<MainWindow>(*library); }

    // Finds a notebook by its exact name. An empty id means there is none, which
    // newNotebookStackAndTag() takes as proof that nothing was made.
    QString notebookNamed(const QString &name) const
    {
        for (const store::Notebook &notebook : library->notebooks()) {
            if (notebook.name == name)
                return notebook.id;
        }
        return {};
    }

    // Works like notebookNamed(): exact name, and an empty id when no tag has it.
    QString tagNamed(const QString &name) const
    {
        for (const store::Tag &tag : library->tags()) {
            if (tag.name == name)
                return tag.id;
        }
        return {};
    }

    // Lists the ids of what the shortcuts point at, not the ids of the shortcuts themselves, so
    // the result can be compared with note ids directly.
    QStringList shortcutOrder() const
    {
        QStringList ids;
        for (const store::Shortcut &shortcut : library->shortcuts())
            ids.append(shortcut.entityId);
        return ids;
    }

private slots:
    // The first three flags say how each note is prepared, and entries is the full menu expected
    // for it, in the notation of entriesOf().
    void noteMenuByPlace_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<bool>("trash");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("shortcut");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("one note")
            << 1 << false << false << false
            << QStringList{"Pin to Top",      "Move to Notebook…", "Tags…", "Add Tag…",     "Copy Note Link",
                           "Send Encrypted…", "Add to Shortcuts",  "-",     "Move to Trash"};
        // A pinned note with a shortcut gets the same nine places as a plain one; only the first
        // and the seventh entry change, to their opposites.
        QTest::newRow("one pinned note with a shortcut")
            << 1 << false << true << true
            << QStringList{
                   "Unpin",           "Move to Notebook…",     "Tags…", "Add Tag…",     "Copy Note Link",
                   "Send Encrypted…", "Remove from Shortcuts", "-",     "Move to Trash"};
        // With several notes the entries that make sense for one note alone, such as the pin and
        // the link, are gone, and the count moves into the labels.
        QTest::newRow("three notes") << 3 << false << false << false
                                     << QStringList{"Move 3 Notes to Notebook…", "Add Tag to 3 Notes…", "-",
                                                    "Move 3 Notes to Trash"};
        // Two notes are trashed here, yet these labels carry no count.
        QTest::newRow("Trash") << 2 << true << false << false
                               << QStringList{"Restore", "Delete Permanently…"};
    }

    void noteMenuByPlace()
    {
        QFETCH(int, notes);
        QFETCH(bool, trash);
        QFETCH(bool, pinned);
        QFETCH(bool, shortcut);
        QFETCH(QStringList, entries);
        for (int i = 0; i < notes; ++i) {
            const QString id = library->createNote({}, QStringLiteral("Note %1").arg(i)).id;
            if (trash)
                library->trashNote(id);
            if (pinned)
                library->setPinned(id, true);
            if (shortcut)
                library->addShortcut(store::ShortcutKind::note, id);
        }
        openWindow();
        // selectAll() picks the rows the list has under its current filter, so the filter must be
        // set first. For the Trash row that makes the two trashed notes the selection.
        window->setFilter(store::Scope{trash ? store::Scope::Kind::trash : store::Scope::Kind::all, {}});
        window->noteList->selectAll();
        QMenu menu;
        // The menu is only filled and never shown, so no popup has to be closed and the entries
        // can be read at once.
        window->fillNoteMenu(&menu);
        QCOMPARE(entriesOf(&menu), entries);
    }

    // Right-clicking an unselected note while others are selected makes the menu act on that note alone.
    void rightClickOnUnselectedNoteSelectsIt()
    {
        for (int i = 0; i < 3; ++i)
            library->createNote({}, QStringLiteral("Note %1").arg(i));
        openWindow();
        // This test doesn't show the window, so the list is given a fixed size with room for three
        // rows before the third row's rectangle is asked for.
        window->noteList->resize(400, 600);
        window->noteList->selectionModel()->select(window->listModel->index(0, 0),
                                                   QItemSelectionModel::Select);
        // Select without Clear adds to the selection, so rows 0 and 1 are now both selected and
        // row 2 is not.
        window->noteList->selectionModel()->select(window->listModel->index(1, 0),
                                                   QItemSelectionModel::Select);
        // The id comes from the row itself rather than from the order of creation, so the test
        // doesn't depend on how the list sorts its notes.
        const QString third = window->listModel->index(2, 0).data(NoteListModel::NoteIdRole).toString();
        const QPoint point = window->noteList->visualRect(window->listModel->index(2, 0)).center();
        // The timer is armed before the menu opens. A menu that runs its own event loop is then
        // closed from inside that loop after 50 ms; otherwise the call would wait for a click that
        // never comes.
        QTimer::singleShot(50, [] {
            if (QWidget *popup = QApplication::activePopupWidget())
                popup->close();
        });
        window->showNoteMenu(point);
        // The list must hold the third note and nothing else, so the two earlier selections have
        // to be dropped.
        QCOMPARE(window->selectedNoteIds(), QStringList{third});
    }

    // The label depends on the number of notes: one note gives "Notebook:", two give "Move 2 notes
    // to:". The cancelled row expects the same label, because it is read before the dialog is
    // answered.
    void moveNotesToNotebook_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("label");
        QTest::newRow("one, moved") << 1 << true << "Notebook:";
        QTest::newRow("two, moved") << 2 << true << "Move 2 notes to:";
        QTest::newRow("two, cancelled") << 2 << false << "Move 2 notes to:";
    }

    void moveNotesToNotebook()
    {
        QFETCH(int, notes);
        QFETCH(bool, accept);
        QFETCH(QString, label);
        const store::Notebook target = library->createNotebook(QStringLiteral("Target"), {});
        QStringList ids;
        for (int i = 0; i < notes; ++i)
            ids.append(library->createNote({}, QStringLiteral("Note %1").arg(i)).id);
        openWindow();
        window->noteList->selectAll();
        QString shownLabel;
        // The label is read before the answer, while the dialog is still open. The step built by
        // choosing() or cancelling() is then called on the spot with the same dialog.
        DialogDriver driver({[&](QWidget *dialog) {
            shownLabel = qobject_cast<QInputDialog *>(dialog)->labelText();
            (accept ? choosing(QStringLiteral("Target")) : cancelling())(dialog);
        }});
        window->moveNotesToNotebook();
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Move to Notebook")});
        QCOMPARE(shownLabel, label);
        // One comparison serves both outcomes: after accepting, each note must be in Target, and
        // after cancelling none may be. The notes were created without naming a notebook, so they
        // don't start in Target.
        for (const QString &id : ids)
            QCOMPARE(library->noteSummary(id).notebookId == target.id, accept);
    }

    // A notebook deleted while the dialog is open: the store refuses the move and the note stays.
    void moveShowsTheStoresRefusal()
    {
        const store::Notebook target = library->createNotebook(QStringLiteral("Target"), {});
        const QString id = library->createNote({}, QStringLiteral("Note")).id;
        // Remembered before the window opens, so the last check can tell that the note is still
        // where it was, not merely that it isn't in Target.
        const QString before = library->noteSummary(id).notebookId;
        openWindow();
        window->selectNote(id);
        // The first step deletes the notebook behind the dialog's back and still picks its name,
        // so the command goes on with an id the store no longer has. The second step closes the
        // message that follows.
        DialogDriver driver({[&](QWidget *dialog) {
                                 library->deleteNotebook(target.id, 0);
                                 choosing(QStringLiteral("Target"))(dialog);
                             },
                             clicking(QStringLiteral("OK"))});
        window->moveNotesToNotebook();
        // Only the fixed first sentence and the blank line after it are compared; the store's own
        // reason follows and may be worded freely.
        QVERIFY2(driver.texts.value(0).startsWith(QStringLiteral("The note couldn't be moved.\n\n")),
                 qPrintable(driver.texts.join('|')));
        QCOMPARE(library->noteSummary(id).notebookId, before);
    }

    // A direction of -1 moves a shortcut up and 1 moves it down. The order column lists creation
    // numbers: moving number 1 down turns 0, 1, 2, 3 into 0, 2, 1, 3. At either end a move
    // outwards changes nothing.
    void moveShortcut_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("first up") << 0 << -1 << QList<int>{0, 1, 2, 3};
        QTest::newRow("last down") << 3 << 1 << QList<int>{0, 1, 2, 3};
        QTest::newRow("second up") << 1 << -1 << QList<int>{1, 0, 2, 3};
        QTest::newRow("second down") << 1 << 1 << QList<int>{0, 2, 1, 3};
        QTest::newRow("third down to the end") << 2 << 1 << QList<int>{0, 1, 3, 2};
    }

    void moveShortcut()
    {
        QFETCH(int, index);
        QFETCH(int, direction);
        QFETCH(QList<int>, order);
        QStringList notes;
        QStringList shortcuts;
        for (int i = 0; i < 4; ++i) {
            notes.append(library->createNote({}, QStringLiteral("Note %1").arg(i)).id);
            // A shortcut has an id of its own, which moveShortcut() takes, while shortcutOrder()
            // reports the note ids. Both lists are therefore kept, with matching positions.
            shortcuts.append(library->addShortcut(store::ShortcutKind::note, notes.last()).id);
        }
        openWindow();
        window->moveShortcut(shortcuts.at(index), direction);
        QStringList expected;
        // Turns the creation numbers into note ids, so that 1, 0, 2, 3 becomes the second note,
        // the first, the third and the fourth.
        for (int i : order)
            expected.append(notes.at(i));
        QCOMPARE(shortcutOrder(), expected);
    }

    // The text column is the message expected from the window; it is empty where the move should
    // go through without any dialog.
    void moveTag_data()
    {
        QTest::addColumn<bool>("underItself");
        QTest::addColumn<QString>("text");
        QTest::newRow("under another") << false << QString();
        QTest::newRow("under its own child") << true << QStringLiteral("Tags nest at most 16 levels deep.");
    }

    void moveTag()
    {
        QFETCH(bool, underItself);
        QFETCH(QString, text);
        const store::Tag parent = library->createTag(QStringLiteral("Parent"), {});
        const store::Tag child = library->createTag(QStringLiteral("Child"), parent.id);
        const store::Tag other = library->createTag(QStringLiteral("Other"), {});
        openWindow();
        // The driver is set up for both rows. When the move succeeds its step goes unused, and
        // texts.value(0) then gives an empty string, which matches the empty text of that row.
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        if (underItself)
            window->moveTag(parent.id, child.id);
        else
            window->moveTag(parent.id, other.id);
        QCOMPARE(driver.texts.value(0), text);
        for (const store::Tag &tag : library->tags()) {
            // Only the moved tag is checked. After a refusal it must still be at the top level,
            // with no parent; otherwise its parent is Other.
            if (tag.id == parent.id)
                QCOMPARE(tag.parentId, underItself ? QString() : other.id);
        }
    }

    // The last row uses a kind that notes can't be dropped on, and it expects the notes to stay
    // untouched.
    void dropNotes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("notebook") << "notebook";
        QTest::newRow("tag") << "tag";
        QTest::newRow("trash") << "trash";
        QTest::newRow("other kind") << "stack";
    }

    void dropNotes()
    {
        QFETCH(QString, kind);
        const store::Notebook notebook = library->createNotebook(QStringLiteral("Target"), {});
        const store::Tag tag = library->createTag(QStringLiteral("Mark"), {});
        const QStringList ids{library->createNote({}, QStringLiteral("A")).id,
                              library->createNote({}, QStringLiteral("B")).id};
        openWindow();
        // Every kind except the tag gets the notebook's id, including trash and stack. The checks
        // below thus show that the kind decides what happens, and that an id of a real notebook
        // alone moves nothing.
        const QString target = kind == QLatin1String("tag") ? tag.id : notebook.id;
        window->dropNotes(ids, kind, target);
        for (const QString &id : ids) {
            const store::NoteSummary note = library->noteSummary(id);
            // Each of the three effects must appear for its own kind and be absent for the others,
            // so a drop on a tag mustn't also move the note, and "stack" has to fail all three
            // conditions.
            QCOMPARE(note.notebookId == notebook.id, kind == QLatin1String("notebook"));
            QCOMPARE(note.tagIds.contains(tag.id), kind == QLatin1String("tag"));
            QCOMPARE(!note.deletedAt.isEmpty(), kind == QLatin1String("trash"));
        }
    }

    // A new note belongs in neither Trash nor, as these rows expect, the untagged view, so the
    // window switches to all notes there. Under a tag or a notebook the filter stays.
    void newNote_data()
    {
        QTest::addColumn<int>("filterKind");
        QTest::addColumn<int>("shownKind");
        QTest::newRow("tag") << int(store::Scope::Kind::tag) << int(store::Scope::Kind::tag);
        QTest::newRow("notebook") << int(store::Scope::Kind::notebook) << int(store::Scope::Kind::notebook);
        QTest::newRow("Trash") << int(store::Scope::Kind::trash) << int(store::Scope::Kind::all);
        QTest::newRow("untagged") << int(store::Scope::Kind::untagged) << int(store::Scope::Kind::all);
    }

    void newNote()
    {
        QFETCH(int, filterKind);
        QFETCH(int, shownKind);
        const store::Notebook notebook = library->createNotebook(QStringLiteral("Work"), {});
        const store::Tag tag = library->createTag(QStringLiteral("Mark"), {});
        const auto kind = store::Scope::Kind(filterKind);
        // The Trash and untagged filters carry the notebook's id as well. The last check of the
        // test then shows that newNote() doesn't take it for the note's notebook.
        const QString id = kind == store::Scope::Kind::tag ? tag.id : notebook.id;
        openWindow();
        window->setFilter(store::Scope{kind, id});
        window->newNote();
        QCOMPARE(int(window->filter.kind), shownKind);
        // The new note must be the whole selection; its id is then read from there, since
        // newNote() is called without using a result.
        QCOMPARE(window->selectedNoteIds().size(), 1);
        const store::NoteSummary made = library->noteSummary(window->selectedNoteIds().first());
        // The note takes over the tag or the notebook of the filter, and only the one that
        // applies.
        QCOMPARE(made.tagIds, kind == store::Scope::Kind::tag ? QStringList{tag.id} : QStringList{});
        QCOMPARE(made.notebookId == notebook.id, kind == store::Scope::Kind::notebook);
    }

    void newNotebookStackAndTag_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("made");
        // The answer has blanks around it, but the notebook is later looked up as exactly "Plans",
        // so the name must have been trimmed.
        QTest::newRow("notebook") << "notebook"
                                  << "  Plans  " << true << "New Notebook" << true;
        // A name of blanks alone is accepted in the dialog and still makes nothing.
        QTest::newRow("notebook, blank") << "notebook"
                                         << "   " << true << "New Notebook" << false;
        QTest::newRow("notebook, cancelled") << "notebook"
                                             << "Plans" << false << "New Notebook" << false;
        QTest::newRow("notebook in stack") << "notebookInStack"
                                           << "Plans" << true << "New Notebook" << true;
        QTest::newRow("stack") << "stack"
                               << "Plans" << true << "New Stack" << true;
        QTest::newRow("stack, cancelled") << "stack"
                                          << "Plans" << false << "New Stack" << false;
        QTest::newRow("tag") << "tag"
                             << "Plans" << true << "New Tag" << true;
        QTest::newRow("tag inside") << "tagInside"
                                    << "Plans" << true << "New Tag Inside" << true;
        QTest::newRow("tag, blank") << "tag"
                                    << " " << true << "New Tag" << false;
    }

    void newNotebookStackAndTag()
    {
        QFETCH(QString, command);
        QFETCH(QString, answer);
        QFETCH(bool, accept);
        QFETCH(QString, title);
        QFETCH(bool, made);
        const store::Stack stack = library->createStack(QStringLiteral("Shelf"));
        // This notebook starts outside any stack. It is the one handed to newStack(), which has to
        // put it into the stack it makes.
        const store::Notebook loose = library->createNotebook(QStringLiteral("Loose"), {});
        const store::Tag parent = library->createTag(QStringLiteral("Parent"), {});
        openWindow();
        // Starts as a text that no prompt would show, so a prompt that never opens fails the check
        // for an empty field.
        QString prefilled = QStringLiteral("not asked");
        DialogDriver driver({[&](QWidget *dialog) {
            // Has to be read before the answer, which replaces the text of the field.
            prefilled = qobject_cast<QInputDialog *>(dialog)->textValue();
            (accept ? answering(answer) : cancelling())(dialog);
        }});
        if (command == QLatin1String("notebook"))
            window->newNotebook();
        else if (command == QLatin1String("notebookInStack"))
            window->newNotebookInStack(stack.id);
        else if (command == QLatin1String("stack"))
            window->newStack(loose.id);
        else if (command == QLatin1String("tag"))
            window->newTag({});
        else
            window->newTag(parent.id);
        // Exactly one title: a blank name ends the command quietly, without a second prompt or a
        // message.
        QCOMPARE(driver.titles, QStringList{title});
        QCOMPARE(driver.unexpected, 0);
        // Every prompt for a new name starts empty.
        QCOMPARE(prefilled, QString());
        // Covers "notebook" and "notebookInStack", which differ only in the stack the new notebook
        // must be in.
        if (command.startsWith(QLatin1String("notebook"))) {
            const QString id = notebookNamed(QStringLiteral("Plans"));
            QCOMPARE(!id.isEmpty(), made);
            if (made) {
                // After making a notebook the window goes to it; the filter must name both the
                // kind and the new id.
                QCOMPARE(window->filter.kind, store::Scope::Kind::notebook);
                QCOMPARE(window->filter.id, id);
                for (const store::Notebook &notebook : library->notebooks()) {
                    if (notebook.id == id)
                        QCOMPARE(notebook.stackId,
                                 command == QLatin1String("notebookInStack") ? stack.id : QString());
                }
            }
        } else if (command == QLatin1String("stack")) {
            QString id;
            // The id stays empty when no stack is called Plans, which is what the cancelled row
            // expects.
            for (const store::Stack &each : library->stacks()) {
                if (each.name == QLatin1String("Plans"))
                    id = each.id;
            }
            QCOMPARE(!id.isEmpty(), made);
            if (made) {
                QCOMPARE(window->filter.id, id);
                for (const store::Notebook &notebook : library->notebooks()) {
                    if (notebook.id == loose.id)
                        QCOMPARE(notebook.stackId, id);
                }
            }
        } else {
            const QString id = tagNamed(QStringLiteral("Plans"));
            QCOMPARE(!id.isEmpty(), made);
            // Unlike a new notebook or stack, a new tag leaves the window on all notes.
            QCOMPARE(window->filter.kind, store::Scope::Kind::all);
            for (const store::Tag &tag : library->tags()) {
                // When no tag was made the id is empty and matches no tag, so the parent is only
                // compared for a tag that exists.
                if (tag.id == id)
                    QCOMPARE(tag.parentId, command == QLatin1String("tagInside") ? parent.id : QString());
            }
        }
    }

    // The store refuses a second tag of one name; the refusal is shown and nothing is added.
    void newTagShowsTheStoresRefusal()
    {
        library->createTag(QStringLiteral("Work"), {});
        openWindow();
        // The first step answers the prompt with the name already in use, the second closes the
        // message about it.
        DialogDriver driver({answering(QStringLiteral("Work")), clicking(QStringLiteral("OK"))});
        window->newTag({});
        QCOMPARE(driver.texts.value(0),
                 QStringLiteral("The tag couldn't be made.\n\nThere's already a tag with that name."));
        // The one tag left is the one created at the start of the test.
        QCOMPARE(library->tags().size(), 1);
    }
};

} // namespace velm::app

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// here, after the complete class.
VELM_TEST_MAIN(velm::app::TestNoteCommands)
#include "tst_notecommands.moc"
