// The sidebar's context menu by row kind, moving notebooks between stacks and the tag colours.
#include "apps/windows/mainwindow.h"
#include "apps/windows/sidebarrows.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "sidebarfixture.h"
#include "tests/testmain.h"

#include <QMenu>
#include <QTreeWidgetItem>
#include <QTest>

namespace velm::app {

namespace {

// The entries as "text", "text (off)" for disabled ones, "[x] text" for checked ones, "-" for separators,
// and a submenu as its title followed by its entries in braces.
QStringList menuEntriesOf(QMenu *menu)
{
    QStringList entries;
    for (QAction *action : menu->actions()) {
        // Separators are dealt with first and skip the rest, so none of the marks below is added
        // to them.
        if (action->isSeparator()) {
            entries.append(QStringLiteral("-"));
            continue;
        }
        QString text = action->text();
        if (action->isChecked())
            text.prepend(QStringLiteral("[x] "));
        if (!action->isEnabled())
            text.append(QStringLiteral(" (off)"));
        // The submenu is written by the same function, so its entries carry their own marks. The
        // braces come after the title's marks, giving for example "Move to Stack {Shelf (off), -,
        // New Stack…, Remove from Stack}".
        if (action->menu())
            text += QStringLiteral(" {") + menuEntriesOf(action->menu()).join(QStringLiteral(", ")) +
                    QLatin1Char('}');
        entries.append(text);
    }
    return entries;
}

// Searches depth first and returns the first entry whose text is exactly the one given, ellipsis
// included. An entry's own text is tried before its submenu, so a submenu's title can match as
// well. The result is null when nothing matches.
QAction *findEntry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction *inner = findEntry(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

} // namespace

// Checks the menu mostly without opening it: fillSidebarMenu() fills a local QMenu, which is then
// compared as text or has one of its actions triggered. Results of an action are read back from
// the library, and for moves from the tree as well.
class TestSidebarMenu : public testbed::WindowTestCase {
    Q_OBJECT

    // A small library: a stack "Shelf" holding "Inside", a loose notebook "Loose", tags Parent > Child
    // > Grandchild and Other, a saved search, and shortcuts to Loose, Shelf and Other.
    struct Sample {
        // Ids as the library gave them out. The shortcuts keep the order they were added in, which
        // idOf() relies on for "first shortcut" and "last shortcut".
        QString defaultNotebook, shelf, inside, loose, parent, child, grandchild, other, search;
        QStringList shortcuts;
    };

    // Fills the library before the window is built, so the sidebar starts out with these rows. A
    // test that changes the library directly afterwards has to reload the sidebar itself, as
    // tagMenu() does.
    Sample fill()
    {
        Sample sample;
        sample.defaultNotebook = library->defaultNotebookId();
        sample.shelf = library->createStack(QStringLiteral("Shelf")).id;
        sample.inside = library->createNotebook(QStringLiteral("Inside"), sample.shelf).id;
        sample.loose = library->createNotebook(QStringLiteral("Loose"), {}).id;
        sample.parent = library->createTag(QStringLiteral("Parent"), {}).id;
        sample.child = library->createTag(QStringLiteral("Child"), sample.parent).id;
        sample.grandchild = library->createTag(QStringLiteral("Grandchild"), sample.child).id;
        sample.other = library->createTag(QStringLiteral("Other"), {}).id;
        sample.search = library->createSavedSearch(QStringLiteral("Plans"), QStringLiteral("plans")).id;
        // The order matters: Loose is at index 0 and can't move up, Other is at index 2 and can't
        // move down. Having a shortcut also turns the menu entry of Loose and Shelf into "Remove
        // from Shortcuts".
        sample.shortcuts.append(library->addShortcut(store::ShortcutKind::notebook, sample.loose).id);
        sample.shortcuts.append(library->addShortcut(store::ShortcutKind::stack, sample.shelf).id);
        sample.shortcuts.append(library->addShortcut(store::ShortcutKind::tag, sample.other).id);
        window = std::make_unique<MainWindow>(*library);
        return sample;
    }

    // A missing row gives "no row" instead of an empty list, because an empty list is the expected
    // result for rows such as All Notes and would otherwise hide the absence.
    QStringList menuOf(const QString &kind, const QString &id)
    {
        QTreeWidgetItem *item = rowOf(window->sidebar, kind, id);
        if (!item)
            return {QStringLiteral("no row")};
        QMenu menu;
        window->fillSidebarMenu(&menu, item);
        return menuEntriesOf(&menu);
    }

    QString idOf(const Sample &sample, const QString &name) const
    {
        // Lets the data tables name things before their ids exist. An unknown or empty name gives
        // an empty id, which the tables use on purpose: for section rows, and as the target "no
        // stack" in moveNotebook().
        const QHash<QString, QString> ids{{"default", sample.defaultNotebook},
                                          {"shelf", sample.shelf},
                                          {"inside", sample.inside},
                                          {"loose", sample.loose},
                                          {"parent", sample.parent},
                                          {"child", sample.child},
                                          {"grandchild", sample.grandchild},
                                          {"other", sample.other},
                                          {"search", sample.search},
                                          {"first shortcut", sample.shortcuts.value(0)},
                                          {"last shortcut", sample.shortcuts.value(2)}};
        return ids.value(name);
    }

private slots:
    void menuByRow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("Notebooks section") << "notebooks"
                                           << "" << QStringList{"New Notebook…", "New Stack…"};
        // The default notebook has neither the separator nor "Delete Notebook…", unlike the other
        // two notebooks.
        QTest::newRow("default notebook")
            << "notebook"
            << "default"
            << QStringList{"Rename…", "Move to Stack {Shelf, -, New Stack…}", "Add to Shortcuts"};
        // The stack the notebook is already in is listed but off, and "Remove from Stack" appears
        // only in this case.
        QTest::newRow("notebook in a stack")
            << "notebook"
            << "inside"
            << QStringList{"Rename…", "Move to Stack {Shelf (off), -, New Stack…, Remove from Stack}",
                           "Add to Shortcuts", "-", "Delete Notebook…"};
        QTest::newRow("loose notebook with a shortcut")
            << "notebook"
            << "loose"
            << QStringList{"Rename…", "Move to Stack {Shelf, -, New Stack…}", "Remove from Shortcuts", "-",
                           "Delete Notebook…"};
        QTest::newRow("stack") << "stack"
                               << "shelf"
                               << QStringList{"Rename…", "New Notebook in Stack…", "Remove from Shortcuts",
                                              "-", "Delete Stack"};
        QTest::newRow("Tags section") << "tags"
                                      << "" << QStringList{"New Tag…"};
        QTest::newRow("saved search")
            << "search"
            << "search" << QStringList{"Edit Search…", "Add to Shortcuts", "-", "Delete Saved Search"};
        QTest::newRow("first shortcut")
            << "shortcut"
            << "first shortcut" << QStringList{"Move Up (off)", "Move Down", "-", "Remove from Shortcuts"};
        QTest::newRow("last shortcut")
            << "shortcut"
            << "last shortcut" << QStringList{"Move Up", "Move Down (off)", "-", "Remove from Shortcuts"};
        // The sample puts nothing in the Trash, so the entry is off; emptyTrashFollowsTheTrash()
        // covers the other state.
        QTest::newRow("empty Trash") << "trash"
                                     << "" << QStringList{"Empty Trash… (off)"};
        // From here on the rows exist but offer no entries.
        QTest::newRow("All Notes") << "all"
                                   << "" << QStringList{};
        QTest::newRow("Calendar") << "calendar"
                                  << "" << QStringList{};
        QTest::newRow("Untagged") << "untagged"
                                  << "" << QStringList{};
        QTest::newRow("Shortcuts section") << "shortcuts"
                                           << "" << QStringList{};
    }

    void menuByRow()
    {
        QFETCH(QString, kind);
        QFETCH(QString, which);
        QFETCH(QStringList, entries);
        const Sample sample = fill();
        QCOMPARE(menuOf(kind, idOf(sample, which)), entries);
    }

    void tagMenu_data()
    {
        // The colour and the filter flag are set up before the menu is built; the last three
        // columns are what the menu should then hold.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("filtering");
        QTest::addColumn<QString>("colors");
        QTest::addColumn<QString>("moveTo");
        QTest::addColumn<QString>("filterEntry");
        // Shared by the cases where no palette entry is checked. The Sky case spells the list out,
        // since its mark falls in the middle.
        const QString palette =
            QStringLiteral("Rose, Peach, Butter, Sage, Mint, Sky, Periwinkle, Lavender, Lilac, Sand");
        // A tag can't be moved into itself or its descendants, so Child and Grandchild are missing
        // here and Other is the one tag left. "Top Level" is off because the tag is there already.
        QTest::newRow("top-level tag without colour")
            << "parent"
            << "" << false << QStringLiteral("None (off), ") + palette + QStringLiteral(", -, Custom…")
            << "Top Level (off), -, Other"
            << "Filter List by Tag";
        // The stored value equals Sky's, which checks that entry and leaves "None" available.
        // Among the targets the present parent is listed but off, and Grandchild is left out as a
        // descendant.
        QTest::newRow("tag in a palette colour, filtering the list")
            << "child"
            << "#BEDCF4" << true
            << "None, Rose, Peach, Butter, Sage, Mint, [x] Sky, Periwinkle, Lavender, Lilac, Sand, -, Custom…"
            << "Top Level, -, Other, Parent (off)"
            << "Stop Filtering by Tag";
        // Colours are compared as stored: a custom colour checks no palette entry.
        QTest::newRow("tag in a custom colour")
            << "grandchild"
            << "#BEDCF5" << false << QStringLiteral("None, ") + palette + QStringLiteral(", -, Custom…")
            << "Top Level, -, Child (off), Other, Parent"
            << "Filter List by Tag";
    }

    void tagMenu()
    {
        QFETCH(QString, which);
        QFETCH(QString, color);
        QFETCH(bool, filtering);
        QFETCH(QString, colors);
        QFETCH(QString, moveTo);
        QFETCH(QString, filterEntry);
        const Sample sample = fill();
        const QString id = idOf(sample, which);
        if (!color.isEmpty())
            library->setTagColor(id, color);
        // This is a toggle, so a single call on the new window turns the filter on.
        if (filtering)
            window->toggleTagFilter(id);
        // The colour went straight into the library after the window was built, so the sidebar is
        // reloaded before menuOf() looks up the row.
        window->reloadSidebar();
        // "Add to Shortcuts" holds for all three cases because the sample's one tag shortcut is to
        // Other, which this test doesn't use.
        const QStringList expected{"Rename…",
                                   "New Tag Inside…",
                                   QStringLiteral("Color {%1}").arg(colors),
                                   QStringLiteral("Move To {%1}").arg(moveTo),
                                   filterEntry,
                                   "Add to Shortcuts",
                                   "-",
                                   "Delete Tag…"};
        QCOMPARE(menuOf(QStringLiteral("tag"), id), expected);
    }

    void paletteEntrySetsTheColour()
    {
        const Sample sample = fill();
        QMenu menu;
        window->fillSidebarMenu(&menu, rowOf(window->sidebar, QStringLiteral("tag"), sample.other));
        findEntry(&menu, QStringLiteral("Mint"))->trigger();
        QString stored;
        for (const store::Tag &tag : library->tags()) {
            if (tag.id == sample.other)
                stored = tag.color;
        }
        // Ties the menu's order to the palette's: Rose is 0, Peach 1, Butter 2, Sage 3 and Mint 4.
        QCOMPARE(stored, tagPalette().at(4).color);
        // A second menu is needed because the first was filled while the tag had no colour. "None"
        // was off then, and triggering a disabled action does nothing.
        QMenu again;
        window->fillSidebarMenu(&again, rowOf(window->sidebar, QStringLiteral("tag"), sample.other));
        findEntry(&again, QStringLiteral("None"))->trigger();
        for (const store::Tag &tag : library->tags()) {
            if (tag.id == sample.other)
                QCOMPARE(tag.color, QString());
        }
    }

    void emptyTrashFollowsTheTrash()
    {
        // The note is in the Trash before the window is built, so the entry is on from the start.
        const QString note = library->createNote({}, QStringLiteral("Old")).id;
        library->trashNote(note);
        window = std::make_unique<MainWindow>(*library);
        QCOMPARE(menuOf(QStringLiteral("trash"), {}), QStringList{"Empty Trash…"});
    }

    void moveNotebook_data()
    {
        // An empty target stands for no stack, and the last column is the kind of row the notebook
        // should end up under.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("parentKind");
        QTest::newRow("out of its stack") << "inside"
                                          << ""
                                          << "notebooks";
        QTest::newRow("into a stack") << "loose"
                                      << "shelf"
                                      << "stack";
    }

    void moveNotebook()
    {
        QFETCH(QString, which);
        QFETCH(QString, target);
        QFETCH(QString, parentKind);
        const Sample sample = fill();
        const QString id = idOf(sample, which);
        const QString stackId = idOf(sample, target);
        // Made current before the move, so the last check can show that the selection stays with
        // the notebook.
        window->sidebar->setCurrentItem(rowOf(window->sidebar, QStringLiteral("notebook"), id));
        QMenu menu;
        window->fillSidebarMenu(&menu, rowOf(window->sidebar, QStringLiteral("notebook"), id));
        // An empty stack id picks the entry that takes the notebook out. Both entries sit in the
        // "Move to Stack" submenu, which findEntry() searches too.
        findEntry(&menu, stackId.isEmpty() ? QStringLiteral("Remove from Stack") : QStringLiteral("Shelf"))
            ->trigger();
        for (const store::Notebook &notebook : library->notebooks()) {
            if (notebook.id == id)
                QCOMPARE(notebook.stackId, stackId);
        }
        // The row is looked up again, as the move can rebuild the tree and leave earlier item
        // pointers dangling.
        QTreeWidgetItem *row = rowOf(window->sidebar, QStringLiteral("notebook"), id);
        QVERIFY(row && row->parent());
        QCOMPARE(row->parent()->data(0, sidebarrole::kind).toString(), parentKind);
        QCOMPARE(window->sidebar->currentItem(), row);
    }

    // A stack deleted meanwhile: the store's refusal is shown and the notebook stays where it was.
    void moveNotebookShowsTheStoresRefusal()
    {
        // The sample keeps Shelf's id as plain text, so it can still be passed on once the stack
        // is deleted.
        const Sample sample = fill();
        library->deleteStack(sample.shelf);
        // The driver has to be in place before the move, because it answers the dialog that the
        // move brings up.
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->moveNotebook(sample.loose, sample.shelf);
        // Only the beginning is compared, since the store's own reason follows the blank line.
        // With no dialog seen, value(0) is an empty string and the check fails with a message.
        QVERIFY2(driver.texts.value(0).startsWith(QStringLiteral("The notebook couldn't be moved.\n\n")),
                 qPrintable(driver.texts.join('|')));
        for (const store::Notebook &notebook : library->notebooks()) {
            // Loose had no stack to begin with, so an unchanged notebook has an empty stack id.
            if (notebook.id == sample.loose)
                QCOMPARE(notebook.stackId, QString());
        }
    }

    // The Tasks row opens the tasks window instead of a menu and keeps the list's own row current.
    void tasksRowOpensTheTasksWindow()
    {
        window = std::make_unique<MainWindow>(*library);
        window->show();
        QTreeWidgetItem *row = rowOf(window->sidebar, QStringLiteral("tasks"));
        QVERIFY(row);
        // Remembered before the Tasks row is used, to compare with afterwards.
        QTreeWidgetItem *before = window->sidebar->currentItem();
        // Goes through the function that takes a position, unlike the other tests, because the
        // Tasks row is handled there in place of a menu. The point is in the sidebar's viewport
        // coordinates.
        window->showSidebarMenu(window->sidebar->visualItemRect(row).center());
        QVERIFY(window->tasksWindowRef);
        QVERIFY(window->tasksWindowRef->isVisible());
        // Polls instead of comparing once, so the test also passes when the current row is put
        // back a little after the call returns.
        QTRY_COMPARE(window->sidebar->currentItem(), before);
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestSidebarMenu)
#include "tst_sidebarmenu.moc"
