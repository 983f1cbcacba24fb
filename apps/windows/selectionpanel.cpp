// The note side's page for a selection of several notes, and the commands on the selected notes.

#include "apps/windows/appearance.h"
#include "apps/windows/glyphs.h"
#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace velm::app {

namespace {

// Adds the button to the layout the parent already has, so the parent must have one before the
// call; buttonRow provides it. The button is returned for the caller to connect.
QToolButton *panelButton(QWidget *parent, const QString &text)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setStyleSheet(QStringLiteral("QToolButton { padding: 5px 12px; }"));
    parent->layout()->addWidget(button);
    return button;
}

QWidget *buttonRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setAlignment(Qt::AlignCenter);
    return row;
}

} // namespace

// Stores the label, the two button rows and the pin button in members that updateSelectionPanel
// dereferences, so this has to run before the first update. Both rows are built here, and
// updateSelectionPanel decides which one shows.
void MainWindow::buildSelectionPanel()
{
    auto *layout = new QVBoxLayout(selectionPanel);
    // Spare height is split 1 to 2 with the stretch at the end: of 300 spare pixels, 100 go above
    // the icon and 200 below the buttons.
    layout->addStretch(1);
    auto *icon = new QLabel(selectionPanel);
    icon->setPixmap(
        look::glyphIcon(glyph::note, palette().color(QPalette::PlaceholderText), 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    selectionCount = new QLabel(selectionPanel);
    QFont countFont = selectionCount->font();
    countFont.setPixelSize(20);
    countFont.setWeight(QFont::Weight(600));
    selectionCount->setFont(countFont);
    selectionCount->setAlignment(Qt::AlignCenter);
    layout->addWidget(selectionCount);

    selectionActions = buttonRow(selectionPanel);
    QToolButton *move = panelButton(selectionActions, tr("Move to Notebook"));
    move->setPopupMode(QToolButton::InstantPopup);
    auto *moveMenu = new QMenu(move);
    move->setMenu(moveMenu);
    // Refilled at each opening, so notebooks added or renamed since the last one appear correctly;
    // without the clear, entries would pile up.
    connect(moveMenu, &QMenu::aboutToShow, this, [this, moveMenu] {
        moveMenu->clear();
        runCommand(this, readFailureText(), [this, moveMenu] {
            for (const store::Notebook &notebook : library->notebooks()) {
                // The action runs long after this loop has ended, so it keeps its own copy of the
                // id. The selection, by contrast, is read at the click.
                const QString notebookId = notebook.id;
                connect(moveMenu->addAction(literalLabel(notebook.name)), &QAction::triggered, this,
                        [this, notebookId] { moveNotesTo(selectedNoteIds(), notebookId); });
            }
        });
    });
    QToolButton *tagsButton = panelButton(selectionActions, tr("Tags"));
    tagsButton->setObjectName(QStringLiteral("selectionTagsButton"));
    tagsButton->setPopupMode(QToolButton::InstantPopup);
    tagsButton->setMenu(new QMenu(tagsButton));
    connect(tagsButton->menu(), &QMenu::aboutToShow, this, [this, tagsButton] {
        runCommand(this, readFailureText(), [this, tagsButton] { fillTagsMenu(tagsButton); });
    });
    pinButton = panelButton(selectionActions, tr("Pin"));
    connect(pinButton, &QToolButton::clicked, this, &MainWindow::togglePinSelection);
    QToolButton *trash = panelButton(selectionActions, tr("Move to Trash"));
    connect(trash, &QToolButton::clicked, this, &MainWindow::trashSelection);
    layout->addWidget(selectionActions);

    trashActions = buttonRow(selectionPanel);
    connect(panelButton(trashActions, tr("Restore")), &QToolButton::clicked, this,
            [this] { restoreNotes({}); });
    connect(panelButton(trashActions, tr("Delete Permanently…")), &QToolButton::clicked, this,
            &MainWindow::deleteNotesForever);
    layout->addWidget(trashActions);
    layout->addStretch(2);
}

// An id without a row in the list model counts as not pinned. An empty list gives true, so callers
// that care must test for it themselves.
bool MainWindow::selectionAllPinned(const QStringList &ids) const
{
    for (const QString &id : ids) {
        const int row = listModel->rowOf(id);
        if (row < 0 || !listModel->summaryAt(row).pinned)
            return false;
    }
    return true;
}

void MainWindow::updateSelectionPanel()
{
    const QStringList ids = selectedNoteIds();
    selectionCount->setText(tr("%1 Notes Selected").arg(ids.size()));
    // The trash scope swaps the whole row of commands: either the ordinary ones or Restore and
    // Delete Permanently are visible, never both.
    const bool trash = filter.kind == store::Scope::Kind::trash;
    selectionActions->setVisible(!trash);
    trashActions->setVisible(trash);
    pinButton->setText(selectionAllPinned(ids) ? tr("Unpin") : tr("Pin"));
}

// The kind travels as the integer value of store::ShortcutKind, and an entry matches only when
// kind and id both agree.
bool MainWindow::hasShortcut(int kind, const QString &entityId) const
{
    for (const store::Shortcut &shortcut : library->shortcuts()) {
        if (int(shortcut.kind) == kind && shortcut.entityId == entityId)
            return true;
    }
    return false;
}

// Looks up the present state at the click instead of relying on the menu's wording, which may be
// out of date by then. The lookup sits inside the try, so a failed read is reported like a failed
// write.
void MainWindow::toggleShortcut(int kind, const QString &entityId)
{
    try {
        if (hasShortcut(kind, entityId))
            library->removeShortcut(store::ShortcutKind(kind), entityId);
        else
            library->addShortcut(store::ShortcutKind(kind), entityId);
    } catch (const std::exception &error) {
        app::showError(this, tr("The shortcut couldn't be changed."), error);
        return;
    }
    // Reached only after a successful change; a failure leaves the sidebar as it was.
    refillSidebar();
}

void MainWindow::addShortcutAction(QMenu *menu, int kind, const QString &entityId)
{
    QAction *action =
        menu->addAction(hasShortcut(kind, entityId) ? tr("Remove from Shortcuts") : tr("Add to Shortcuts"));
    connect(action, &QAction::triggered, this, [this, kind, entityId] { toggleShortcut(kind, entityId); });
}

// Rebuilds the menu from the library's tags and the current selection. A tag is ticked only if
// every selected note carries it: with three notes and the tag on two, it stays unticked.
void MainWindow::fillTagsMenu(QToolButton *tagsButton)
{
    QMenu *menu = tagsButton->menu();
    menu->clear();
    const QStringList ids = selectedNoteIds();
    for (const store::Tag &tag : library->tags()) {
        QAction *action = menu->addAction(literalLabel(tag.name));
        action->setCheckable(true);
        // Starting from false for an empty selection keeps the loop below, which then never runs,
        // from ticking every tag.
        bool onAll = !ids.isEmpty();
        for (const QString &id : ids) {
            const int row = listModel->rowOf(id);
            if (row < 0 || !listModel->summaryAt(row).tagIds.contains(tag.id)) {
                onAll = false;
                break;
            }
        }
        action->setChecked(onAll);
        const QString tagId = tag.id;
        // Qt flips a checkable action before it emits triggered, so the handler passes on the
        // state found while filling, not the action's own. The ids are also those from the
        // filling, which keeps them in step with that state.
        connect(action, &QAction::triggered, this,
                [this, ids, tagId, onAll] { setTagOnNotes(ids, tagId, onAll); });
    }
    menu->addSeparator();
    connect(menu->addAction(tr("New Tag…")), &QAction::triggered, this, &MainWindow::addTagToSelection);
}

} // namespace velm::app
