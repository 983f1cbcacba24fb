// The sidebar's context menu: its entries by row kind, moving a notebook between stacks and the tag
// colour palette.

#include "apps/windows/mainwindow.h"
#include "apps/windows/sidebarrows.h"
#include "notes/sidebartree.h"
#include "store/core/library.h"

#include <QMenu>
#include <QSet>
#include <QTimer>
#include <QTreeWidgetItem>

namespace velm::app {

namespace {

// Accepts null, which itemAbove() and itemBelow() return at the ends of the tree.
bool isShortcutRow(const QTreeWidgetItem *item)
{
    return item && item->data(0, sidebarrole::kind).toString() == QLatin1String("shortcut");
}

// The tag and every tag below it; a forest broken by stored data still ends, as each pass must grow the set.
QSet<QString> tagWithDescendants(const QList<store::Tag> &tags, const QString &tagId)
{
    // Passes repeat because a child may stand before its parent in the list. With C under B, B
    // under A, the list C, B and A as the start, the first pass adds B, the second C, and the
    // third adds nothing and ends the loop.
    QSet<QString> found{tagId};
    for (bool grew = true; grew;) {
        grew = false;
        for (const store::Tag &tag : tags) {
            if (!found.contains(tag.id) && found.contains(tag.parentId)) {
                found.insert(tag.id);
                grew = true;
            }
        }
    }
    return found;
}

} // namespace

// The colour is what a tag stores, and fillTagMenu ticks a swatch by comparing that text. After
// changing a value here, tags that carry the old one show no swatch ticked.
QList<TagSwatch> tagPalette()
{
    return {
        {MainWindow::tr("Rose"), QStringLiteral("#F6C1CC")},
        {MainWindow::tr("Peach"), QStringLiteral("#F9CDB0")},
        {MainWindow::tr("Butter"), QStringLiteral("#F8E7A1")},
        {MainWindow::tr("Sage"), QStringLiteral("#CFE0BE")},
        {MainWindow::tr("Mint"), QStringLiteral("#BFE8D3")},
        {MainWindow::tr("Sky"), QStringLiteral("#BEDCF4")},
        {MainWindow::tr("Periwinkle"), QStringLiteral("#C7CCF5")},
        {MainWindow::tr("Lavender"), QStringLiteral("#DCCAF2")},
        {MainWindow::tr("Lilac"), QStringLiteral("#EFC5E6")},
        {MainWindow::tr("Sand"), QStringLiteral("#E6D9C6")},
    };
}

void MainWindow::showSidebarMenu(const QPoint &point)
{
    QTreeWidgetItem *item = sidebar->itemAt(point);
    if (!item)
        return;
    // The Tasks row has no menu; a right click opens its window just as choosing it does, and the
    // filter is set again from the event loop to bring back the list's own row.
    if (item->data(0, sidebarrole::kind).toString() == QLatin1String("tasks")) {
        tasksWindow();
        QTimer::singleShot(0, this, [this] { setFilter(filter); });
        return;
    }
    QMenu menu(this);
    // Filling reads the library and may fail. A half-filled menu is then not shown.
    if (!runCommand(this, readFailureText(), [&] { fillSidebarMenu(&menu, item); }))
        return;
    // Rows such as All Notes, Calendar and Untagged add no entries, and an empty menu isn't opened
    // for them.
    if (!menu.actions().isEmpty())
        menu.exec(sidebar->viewport()->mapToGlobal(point));
}

void MainWindow::fillSidebarMenu(QMenu *menu, QTreeWidgetItem *item)
{
    const QString kind = item->data(0, sidebarrole::kind).toString();
    const QString id = item->data(0, sidebarrole::id).toString();
    // The handlers below capture ids by value and not the item: an action may refill the sidebar,
    // which destroys its items. Actions belong to the menu, which lives on showSidebarMenu's stack
    // until exec() returns.
    const auto add = [this, menu](const QString &text, std::function<void()> run) {
        QAction *action = menu->addAction(text);
        connect(action, &QAction::triggered, this, std::move(run));
        return action;
    };

    if (kind == QLatin1String("notebooks")) {
        add(tr("New Notebook…"), [this] { newNotebook(); });
        add(tr("New Stack…"), [this] { newStack({}); });
    } else if (kind == QLatin1String("notebook")) {
        store::Notebook notebook;
        for (const store::Notebook &each : library->notebooks()) {
            if (each.id == id)
                notebook = each;
        }
        add(tr("Rename…"), [this, id] { renameNotebook(id); });
        QMenu *stacks = menu->addMenu(tr("Move to Stack"));
        const QList<store::Stack> stackList = library->stacks();
        for (const store::Stack &stack : stackList) {
            const QString stackId = stack.id;
            QAction *action = stacks->addAction(literalLabel(stack.name));
            // The stack the notebook is already in stays listed but can't be chosen.
            action->setEnabled(stackId != notebook.stackId);
            connect(action, &QAction::triggered, this, [this, id, stackId] { moveNotebook(id, stackId); });
        }
        if (!stackList.isEmpty())
            stacks->addSeparator();
        connect(stacks->addAction(tr("New Stack…")), &QAction::triggered, this, [this, id] { newStack(id); });
        // Offered only for a notebook in a stack; the empty stack id passed to moveNotebook stands
        // for no stack.
        if (!notebook.stackId.isEmpty())
            connect(stacks->addAction(tr("Remove from Stack")), &QAction::triggered, this,
                    [this, id] { moveNotebook(id, {}); });
        addShortcutAction(menu, int(store::ShortcutKind::notebook), id);
        // The default notebook gets no entry for deleting.
        if (!notebook.isDefault) {
            menu->addSeparator();
            add(tr("Delete Notebook…"), [this, id] { deleteNotebook(id); });
        }
    } else if (kind == QLatin1String("stack")) {
        add(tr("Rename…"), [this, id] { renameStack(id); });
        add(tr("New Notebook in Stack…"), [this, id] { newNotebookInStack(id); });
        addShortcutAction(menu, int(store::ShortcutKind::stack), id);
        menu->addSeparator();
        add(tr("Delete Stack"), [this, id] { deleteStack(id); });
    } else if (kind == QLatin1String("tags")) {
        add(tr("New Tag…"), [this] { newTag({}); });
    } else if (kind == QLatin1String("tag")) {
        fillTagMenu(menu, id);
    } else if (kind == QLatin1String("search")) {
        add(tr("Edit Search…"), [this, id] { editSavedSearch(id); });
        addShortcutAction(menu, int(store::ShortcutKind::savedSearch), id);
        menu->addSeparator();
        add(tr("Delete Saved Search"), [this, id] { deleteSavedSearch(id); });
    } else if (kind == QLatin1String("shortcut")) {
        // Whether a move is possible is read from the neighbouring row. Above the first shortcut
        // is the section heading, so Move Up is disabled there; below the last comes the Notebooks
        // heading, which does the same for Move Down.
        add(tr("Move Up"), [this, id] {
            moveShortcut(id, -1);
        })->setEnabled(isShortcutRow(sidebar->itemAbove(item)));
        add(tr("Move Down"), [this, id] {
            moveShortcut(id, 1);
        })->setEnabled(isShortcutRow(sidebar->itemBelow(item)));
        // toggleShortcut takes the kind and id of what the shortcut points to, not the shortcut's
        // own id. As the row exists, toggling here means removing.
        const std::optional<store::ShortcutKind> target =
            store::shortcutKindFromName(item->data(0, sidebarrole::targetKind).toString());
        if (target) {
            const QString targetId = item->data(0, sidebarrole::targetId).toString();
            menu->addSeparator();
            add(tr("Remove from Shortcuts"),
                [this, target, targetId] { toggleShortcut(int(*target), targetId); });
        }
    } else if (kind == QLatin1String("trash")) {
        // Counted afresh, because the number in the row may still be blank while a count made
        // aside is awaited.
        add(tr("Empty Trash…"), [this] { emptyTrash(); })->setEnabled(library->sidebarCounts().trash > 0);
    }
}

// Reads the tags once and uses that list for the current colour, the current parent and the
// possible new parents.
void MainWindow::fillTagMenu(QMenu *menu, const QString &tagId)
{
    const QList<store::Tag> tags = library->tags();
    store::Tag tag;
    for (const store::Tag &each : tags) {
        if (each.id == tagId)
            tag = each;
    }
    connect(menu->addAction(tr("Rename…")), &QAction::triggered, this, [this, tagId] { renameTag(tagId); });
    connect(menu->addAction(tr("New Tag Inside…")), &QAction::triggered, this,
            [this, tagId] { newTag(tagId); });

    QMenu *colors = menu->addMenu(tr("Color"));
    QAction *none = colors->addAction(tr("None"));
    none->setEnabled(!tag.color.isEmpty());
    connect(none, &QAction::triggered, this, [this, tagId] { setTagColor(tagId, {}); });
    for (const TagSwatch &swatch : tagPalette()) {
        QAction *action = colors->addAction(tagColorIcon(swatch.color), swatch.name);
        action->setCheckable(true);
        // Compared as text, so a custom colour, or the same colour written in another letter case,
        // leaves all swatches unticked.
        action->setChecked(tag.color == swatch.color);
        connect(action, &QAction::triggered, this,
                [this, tagId, color = swatch.color] { setTagColor(tagId, color); });
    }
    colors->addSeparator();
    connect(colors->addAction(tr("Custom…")), &QAction::triggered, this,
            [this, tagId] { chooseTagColor(tagId); });

    QMenu *moveTo = menu->addMenu(tr("Move To"));
    QAction *topLevel = moveTo->addAction(tr("Top Level"));
    topLevel->setEnabled(!tag.parentId.isEmpty());
    connect(topLevel, &QAction::triggered, this, [this, tagId] { moveTag(tagId, {}); });
    moveTo->addSeparator();
    // The tag itself and everything below it can't be its new parent: with B under A, moving A
    // into B would close a cycle, which reloadSidebar could show only by putting both at the top
    // level.
    const QSet<QString> below = tagWithDescendants(tags, tagId);
    for (const store::Tag &other : tags) {
        if (below.contains(other.id))
            continue;
        QAction *action = moveTo->addAction(literalLabel(other.name));
        // The present parent stays listed but disabled, as moving there would change nothing.
        action->setEnabled(other.id != tag.parentId);
        connect(action, &QAction::triggered, this,
                [this, tagId, parentId = other.id] { moveTag(tagId, parentId); });
    }

    // The same toggle serves both directions; just the wording depends on whether the tag is among
    // the list's filters now.
    const bool filtering = listFlags.tagIds.contains(tagId);
    connect(menu->addAction(filtering ? tr("Stop Filtering by Tag") : tr("Filter List by Tag")),
            &QAction::triggered, this, [this, tagId] { toggleTagFilter(tagId); });
    addShortcutAction(menu, int(store::ShortcutKind::tag), tagId);
    menu->addSeparator();
    connect(menu->addAction(tr("Delete Tag…")), &QAction::triggered, this,
            [this, tagId] { deleteTag(tagId); });
}

// An empty stackId takes the notebook out of its stack. The change is stored before both reloads,
// which read it back; if storing throws, neither reload runs and the window keeps what it showed.
void MainWindow::moveNotebook(const QString &notebookId, const QString &stackId)
{
    runCommand(this, tr("The notebook couldn't be moved."), [&] {
        library->setNotebookStack(notebookId, stackId);
        reloadSidebar();
        reloadNoteList();
    });
}

} // namespace velm::app
