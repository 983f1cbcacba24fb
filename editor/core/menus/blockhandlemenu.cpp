// The menu a click on a block's handle opens: moving the block, or the list item with what is
// nested in it, among its siblings, and changing its nesting.

#include "editor/core/input/moveplan.h"
#include "editor/core/noteeditor.h"

#include <QMenu>
#include <QTextCursor>
#include <memory>

namespace velm::editor {

QMenu *NoteEditor::blockHandleMenu(const MoveUnit &unit)
{
    auto *menu = new QMenu(this);
    const QList<DocumentEntry> entries = documentEntries();
    if (!unit.valid || unit.first < 0 || unit.last >= entries.size() || unit.first > unit.last)
        return menu;
    const bool table = entries[unit.first].table != nullptr;
    // A table has no paragraph for the cursor: it moves as a unit.
    const int paragraph = table ? -1 : entries[unit.first].block.position();

    const auto step = [this, unit, paragraph](int direction) {
        if (paragraph < 0) {
            moveUnitStep(unit, direction);
            return;
        }
        placeCursor(paragraph);
        moveItem(direction);
    };
    const bool up = neighbourOf(entries, unit, -1).valid;
    const bool down = neighbourOf(entries, unit, 1).valid;
    menu->addAction(tr("Move Up"), this, [step] { step(-1); })->setEnabled(up);
    menu->addAction(tr("Move Down"), this, [step] { step(1); })->setEnabled(down);
    menu->addAction(tr("Move to Top"), this, [this, unit] { moveUnitToEnd(unit, true); })->setEnabled(up);
    menu->addAction(tr("Move to Bottom"), this, [this, unit] { moveUnitToEnd(unit, false); })
        ->setEnabled(down);

    const QList<QPair<QString, int>> positions = movePositions(unit);
    if (!positions.isEmpty()) {
        QMenu *place = menu->addMenu(tr("Move to Position"));
        for (const auto &[label, index] : positions)
            place->addAction(label, this, [this, unit, index = index] { moveUnitToPosition(unit, index); });
    }

    if (unit.depth > 0) {
        menu->addSeparator();
        menu->addAction(tr("Indent"), this, [this, paragraph] {
            if (paragraph >= 0)
                placeCursor(paragraph);
            indent();
        });
        menu->addAction(tr("Outdent"), this, [this, paragraph] {
            if (paragraph >= 0)
                placeCursor(paragraph);
            outdent();
        });
    }
    return menu;
}

void NoteEditor::showHandleMenu(const MoveUnit &unit, const QPoint &globalPoint)
{
    const std::unique_ptr<QMenu> menu(blockHandleMenu(unit));
    menu->exec(globalPoint);
}

} // namespace velm::editor
