// The editor's right-click menu: chosen by what lies under the pointer, a table, a heading, a
// companion's atom, an image or attachment, or plain text.

#include "document/ids.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/text/textproperty.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <memory>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

} // namespace

std::optional<QPair<QString, QString>> NoteEditor::headingLinkAt(int position) const
{
    // A heading link needs both the note's id and the heading's anchor id; without either there is
    // nothing to point to.
    if (openNoteId.isEmpty())
        return std::nullopt;
    const QTextBlock block = QTextEdit::document()->findBlock(position);
    if (!block.isValid() || !block.blockFormat().hasProperty(TextProperty::BlockKind))
        return std::nullopt;
    const Block record = readBlock(block.blockFormat());
    if (record.kind != BlockKind::heading || record.anchorId.isEmpty())
        return std::nullopt;
    QString text = block.text();
    // A line break inside a heading is a separator character in the same block; as a space it
    // leaves a title of one line.
    text.replace(QChar::LineSeparator, u' ');
    return QPair<QString, QString>(text, velm::ids::noteLink({openNoteId, record.anchorId}));
}

// The first case that fits wins, so the order of the tests matters. The caller owns the menu; null
// means a companion has already dealt with the click.
QMenu *NoteEditor::contextMenuAt(const QPoint &point)
{
    const QTextCursor at = cursorForPosition(point);
    // In a read-only note a click in a table goes on to the later cases, without the table
    // commands.
    if (!isReadOnly()) {
        if (QTextTable *table = at.currentTable()) {
            QMenu *menu = standardContextMenu(point);
            menu->addSeparator();
            tableMenu(*menu, table, table->cellAt(at));
            return menu;
        }
    }

    const QTextBlock atom = atomBlockAt(point);
    if (const auto link = headingLinkAt(at.position()); link && !atom.isValid()) {
        QMenu *menu = standardContextMenu(point);
        // value gives null for an empty menu, and inserting before null appends, so the entries
        // below work either way.
        QAction *first = menu->actions().value(0);
        const QTextBlock heading = QTextEdit::document()->findBlock(at.position());
        // The last position before the paragraph separator: a heading at 20 with length 8 gives
        // 27.
        const int end = heading.position() + heading.length() - 1;
        auto *copyHeading = new QAction(tr("Copy Link to Heading"), menu);
        // The title and target are copied into the handler because link is gone by the time the
        // entry is chosen.
        connect(copyHeading, &QAction::triggered, this, [title = link->first, target = link->second] {
            AppClipboard::setMimeData(copyLink(title, target));
        });
        const bool collapsed = readBlock(heading.blockFormat()).collapsed;
        auto *section = new QAction(collapsed ? tr("Expand Section") : tr("Collapse Section"), menu);
        connect(section, &QAction::triggered, this, [this, end] {
            QTextCursor cursor = textCursor();
            // toggleSection takes no position, so the caret is moved to the heading first. The
            // limit keeps the position valid should the text have become shorter.
            cursor.setPosition(std::min(end, QTextEdit::document()->characterCount() - 1));
            setTextCursor(cursor);
            toggleSection();
        });
        // Each insertion goes directly before the old first entry, so the order on screen is copy,
        // section, separator, then the standard entries.
        menu->insertAction(first, copyHeading);
        menu->insertAction(first, section);
        menu->insertSeparator(first);
        return menu;
    }

    const QPoint global = viewport()->mapToGlobal(point);
    // The companions are asked in turn, and the first to return true ends the search.
    if (taskBlocks().contextMenu(atom, global) || calendarCards->contextMenu(atom, global) ||
        processDiagrams().contextMenu(atom, global))
        return nullptr;

    if (atom.isValid() && resources && !resourceIdOf(readBlock(atom.blockFormat())).isEmpty()) {
        // The atom is selected before its menu is built, so the user sees which one the entries
        // are for.
        selectAtom(atom.position());
        return attachmentMenu(atom.position());
    }
    return standardContextMenu(point);
}

void NoteEditor::contextMenuEvent(QContextMenuEvent *event)
{
    // exec returns only once the menu has closed, so it can be deleted at the end of this method.
    const std::unique_ptr<QMenu> menu(contextMenuAt(event->pos()));
    if (menu)
        menu->exec(event->globalPos());
    // The standard entries (Cut, Delete) remove text through Qt's own handling.
    settleEmptiedAtoms();
}

} // namespace velm::editor
