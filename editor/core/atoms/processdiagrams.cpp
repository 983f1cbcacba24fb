/*
 * Puts process diagrams into a note's text document and handles the keys, mouse and menu actions
 * that open, insert, copy or delete them. A diagram is a node block whose JSON sits in the block
 * format, while its geometry comes from the layout's object handler. edit and newDiagram hand
 * openEditor a completion that runs after the dialog closes. Because the document may have changed
 * by then, the completions check the note id and the target block before they write. If the target
 * no longer matches, the diagram is inserted instead of overwriting; if the note changed, it goes
 * to the clipboard.
 */
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/atoms/placing.h"

#include "document/ids.h"
#include "editor/core/atoms/atomobject.h"
#include "editor/core/atoms/processdiagrameditor.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/emptyparagraph.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "process/mermaid.h"
#include "process/outline.h"
#include "process/starters.h"
#include "process/steplist.h"

#include <QAbstractTextDocumentLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::process::Diagram;

// Stands in a document's text where an inline object sits. insertDiagram strips it so that it does
// not end up in a step's text.
constexpr QChar kObjectCharacter(0xfffc);

// Accepts invalid blocks, so results of findBlock, previous() and next() can be passed in
// unchecked.
bool isDiagramBlock(const QTextBlock &block)
{
    if (!block.isValid())
        return false;
    const Block record = readBlock(block.blockFormat());
    return record.kind == BlockKind::node && record.objectType() == QLatin1String("processDiagram");
}

// The raw JSON, which edit also keeps as a snapshot to detect that the block changed while the
// dialog was open. Callers check isDiagramBlock first.
QJsonObject nodeOf(const QTextBlock &block)
{
    return block.blockFormat().property(NodeJson).toJsonObject();
}

bool inTable(const QTextBlock &block)
{
    return QTextCursor(block).currentTable() != nullptr;
}

// The record of a diagram that replaces or follows the paragraph: inside a list item it continues
// the item instead of starting one of its own.
Block diagramBlock(const Diagram &diagram, const Block &paragraph)
{
    // The levels are copied so the diagram keeps the paragraph's nesting. If the innermost level
    // is a list, the block becomes a continuation and loses its check mark: a checked item's
    // paragraph yields an unchecked diagram under that same item.
    Block block;
    block.kind = BlockKind::node;
    block.node = diagram.toNode();
    block.levels = paragraph.levels;
    block.continuation = paragraph.continuation;
    block.checked = paragraph.checked;
    if (!block.levels.isEmpty() && velm::blocks::isListKind(block.levels.last().kind)) {
        block.continuation = true;
        block.checked = false;
    }
    return block;
}

// The label a linked-note entry names its step by.
QString menuStepLabel(const Diagram &diagram, int index)
{
    // The index must be within diagram.steps. simplified() folds line breaks into spaces, so the
    // entry stays on one line; a step without text falls back to its shape's title if it is a
    // gate, else to the default text for its index.
    const velm::process::Step &step = diagram.steps.at(index);
    const QString text = step.text.simplified();
    if (!text.isEmpty())
        return text;
    if (velm::process::isGate(step.shape))
        return velm::process::shapeTitle(step.shape);
    return velm::process::defaultStepText(index);
}

} // namespace

ProcessDiagrams::ProcessDiagrams(NoteEditor &editor) : editor(editor) {}

// Looks the handler up on each call instead of caching it. Null when there is no layout or the
// registered handler is not an AtomObject, which drawingOf and atomRectInViewport both check for.
AtomObject *ProcessDiagrams::atoms() const
{
    QAbstractTextDocumentLayout *layout = editor.document()->documentLayout();
    return layout ? dynamic_cast<AtomObject *>(layout->handlerForObject(kAtomObjectType)) : nullptr;
}

// The position may be anywhere in the diagram's block, not just at its start.
std::optional<Diagram> ProcessDiagrams::diagramAt(int position) const
{
    const QTextBlock block = editor.document()->findBlock(position);
    if (!isDiagramBlock(block))
        return std::nullopt;
    return Diagram::fromNode(nodeOf(block));
}

// Asks for the drawing at the block's own content width, so hit tests use the geometry that
// belongs to that width. Null when the block is no diagram or the handler is missing.
std::shared_ptr<const ProcessDrawing> ProcessDiagrams::drawingOf(const QTextBlock &block) const
{
    AtomObject *objects = atoms();
    if (!objects || !isDiagramBlock(block))
        return nullptr;
    return objects->processDrawing(nodeOf(block), blockContentWidth(editor.document(), block.position()));
}

// Turns document coordinates into viewport coordinates: a top edge at 900 with the vertical bar at
// 700 gives 200. An empty rectangle is returned unshifted, so callers can test isEmpty().
QRectF ProcessDiagrams::atomRectInViewport(const QTextBlock &block) const
{
    AtomObject *objects = atoms();
    if (!objects)
        return {};
    const QRectF rect = objects->atomRect(editor.document(), block.position());
    if (rect.isEmpty())
        return rect;
    return rect.translated(-editor.horizontalScrollBar()->value(), -editor.verticalScrollBar()->value());
}

QRect ProcessDiagrams::anchorRect(int position) const
{
    const QTextBlock block = editor.document()->findBlock(position);
    if (isDiagramBlock(block)) {
        // Clipping to the viewport keeps the dialog's anchor on the visible part of a tall
        // diagram. One scrolled fully out of view gives an empty intersection and falls through to
        // the caret rectangle.
        const QRect inside = atomRectInViewport(block).toAlignedRect() & editor.viewport()->rect();
        if (!inside.isEmpty())
            return inside;
    }
    QTextCursor cursor(editor.document());
    // characterCount() includes the final block separator, so the last valid cursor position is
    // one less: a document holding "abc" counts 4 and allows 0 to 3.
    cursor.setPosition(std::clamp(position, 0, std::max(0, editor.document()->characterCount() - 1)));
    return editor.cursorRect(cursor);
}

// Selects the single object character, so position must be the start of the diagram's block.
// handleEnter recognises exactly this one-character selection as a selected diagram.
void ProcessDiagrams::selectAtom(int position)
{
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
}

void ProcessDiagrams::openEditor(const Diagram &diagram, std::optional<int> step, const QRect &anchor,
                                 Completion completion)
{
    // A read-only editor returns without ever calling the completion, so callers must not rely on
    // it for cleanup.
    if (editor.isReadOnly())
        return;
    // A set hook replaces the dialog entirely and becomes responsible for calling the completion.
    if (dialogHook) {
        dialogHook(diagram, step, anchor, std::move(completion));
        return;
    }
    // Measured at the caret. edit selects the diagram before it gets here, so there the preview
    // width is that of the diagram's own block.
    const double width = blockContentWidth(editor.document(), editor.textCursor().position());
    auto *dialog = new ProcessDiagramEditor(diagram, step, editor.noteLinking, width, editor.window());
    if (NoteLinking *linking = editor.noteLinking) {
        // Titles are keyed by the full link text, not by the note id inside it. Links that do not
        // parse and notes without a known title get no entry.
        for (const velm::process::Step &each : diagram.steps) {
            if (!each.note)
                continue;
            const std::optional<velm::ids::NoteLink> link = velm::ids::parseNoteLink(*each.note);
            if (!link)
                continue;
            if (const std::optional<QString> title = linking->noteTitle(link->noteId))
                dialog->model.noteTitles.insert(*each.note, title->isEmpty() ? tr("Untitled") : *title);
        }
        // The dialog was constructed before the titles were in its model, so its rows are built
        // again.
        dialog->rebuildRows();
    }
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the editor can be destroyed while the dialog is up. The guard
    // protects the focus call; the completion still runs and needs its own check.
    QPointer<NoteEditor> guardedEditor(&editor);
    // finished fires for Done and Cancel alike, and the difference lies in whether result is set.
    // Focus returns to the editor before the completion runs, so a selection made there lands in
    // the focused editor.
    connect(dialog, &QDialog::finished, dialog, [dialog, guardedEditor, completion = std::move(completion)](int) {
        const std::optional<Diagram> result = dialog->result;
        dialog->deleteLater();
        if (guardedEditor)
            guardedEditor->setFocus(Qt::OtherFocusReason);
        completion(result);
    });
    // The anchor arrives in viewport coordinates while placeNear expects global ones.
    placeNear(dialog, QRect(editor.viewport()->mapToGlobal(anchor.topLeft()), anchor.size()));
    dialog->open();
}

// Returns true when the editor now shows a different note from the one the dialog was opened for.
// The caller must then stop, or the diagram would be written into the wrong note.
bool ProcessDiagrams::keptForClosedNote(const QString &noteId, const Diagram &diagram)
{
    if (editor.noteId() == noteId)
        return false;
    AppClipboard::setText(velm::process::mermaidBlock(diagram));
    auto *box = new QMessageBox(QMessageBox::Information, tr("Edit Steps"),
                                tr("The note was closed, so the diagram was copied to the clipboard."),
                                QMessageBox::Ok, editor.window());
    // open() does not block, so the box has to delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return true;
}

// True means the diagram was found and the editor was requested, not that anything changed;
// changes arrive later through the completion.
bool ProcessDiagrams::edit(int position, std::optional<int> step)
{
    const QTextBlock block = editor.document()->findBlock(position);
    if (!block.isValid() || !isDiagramBlock(block) || editor.isReadOnly())
        return false;
    // Scrolling has to come before the anchor is measured, because the anchor is in viewport
    // coordinates and would be stale after a scroll.
    editor.revealPosition(block.position());
    selectAtom(block.position());
    editor.ensureCursorVisible();

    QRect anchor = anchorRect(block.position());
    if (step) {
        // A step index outside the drawing is ignored for placement, and so is a figure outside
        // the viewport; the anchor then stays on the diagram as a whole.
        if (const auto drawing = drawingOf(block); drawing && *step >= 0 && *step < drawing->steps().size()) {
            const QRectF figure =
                drawing->steps().at(*step).rect.translated(atomRectInViewport(block).topLeft());
            if (figure.intersects(QRectF(editor.viewport()->rect())))
                anchor = figure.toAlignedRect();
        }
    }

    // A QTextCursor follows edits made elsewhere in the document, where a plain number would not:
    // if ten characters are inserted above a diagram at 120, the cursor reads 130.
    QTextCursor remembered(editor.document());
    remembered.setPosition(block.position());
    const QJsonObject before = nodeOf(block);
    const QString noteId = editor.noteId();
    QPointer<ProcessDiagrams> self(this);
    openEditor(Diagram::fromNode(before), step, anchor,
               [self, remembered, before, noteId](const std::optional<Diagram> &result) {
                   if (!result || !self)
                       return;
                   if (self->keptForClosedNote(noteId, *result))
                       return;
                   NoteEditor &editor = self->editor;
                   // The block is overwritten only if it still starts at the remembered cursor, is
                   // still a diagram and holds the same JSON as when the dialog opened. Otherwise
                   // the result is inserted at the current caret, and whatever stands there now is
                   // left alone.
                   const QTextBlock now = editor.document()->findBlock(remembered.position());
                   if (now.isValid() && now.position() == remembered.position() && isDiagramBlock(now) &&
                       nodeOf(now) == before) {
                       // Done without a real change leaves the document untouched, so no empty
                       // undo step appears. Comparing parsed diagrams ignores differences that
                       // exist only in the JSON.
                       if (Diagram::fromNode(before) == *result)
                           return;
                       QTextCursor cursor(editor.document());
                       cursor.beginEditBlock();
                       // Starts from the current record so that levels, continuation and check
                       // state survive; just the node is exchanged.
                       Block record = readBlock(now.blockFormat());
                       record.node = result->toNode();
                       editor.setBlockRecord(cursor, now, record);
                       cursor.endEditBlock();
                       // The text is the same single character as before and only the block's
                       // record differs, so the layout is told explicitly to redo this range.
                       editor.document()->markContentsDirty(now.position(), now.length());
                       self->selectAtom(now.position());
                       return;
                   }
                   self->insertDiagramAt(*result, editor.textCursor().position());
               });
    return true;
}

void ProcessDiagrams::newDiagram(const Diagram &diagram, int insertPosition, std::optional<int> replacePosition,
                                 const QString &paragraphText)
{
    // Cursors keep both places valid while the dialog is open. insertPosition is also the anchor
    // and the fallback when the paragraph cannot be replaced.
    QTextCursor insertAt(editor.document());
    insertAt.setPosition(insertPosition);
    std::optional<QTextCursor> replaceAt;
    if (replacePosition) {
        replaceAt.emplace(editor.document());
        replaceAt->setPosition(*replacePosition);
    }
    const QString noteId = editor.noteId();
    QPointer<ProcessDiagrams> self(this);
    openEditor(diagram, 0, anchorRect(insertPosition),
               [self, insertAt, replaceAt, paragraphText, noteId](const std::optional<Diagram> &result) {
                   if (!result || !self)
                       return;
                   if (self->keptForClosedNote(noteId, *result))
                       return;
                   // Replaces the paragraph only if it is untouched. With "/flow" as
                   // paragraphText, a block that now reads "/flow x" is kept and the diagram goes
                   // in at insertAt.
                   if (replaceAt) {
                       const QTextBlock paragraph = self->editor.document()->findBlock(replaceAt->position());
                       if (paragraph.isValid() && paragraph.position() == replaceAt->position() &&
                           readBlock(paragraph.blockFormat()).kind == BlockKind::paragraph &&
                           paragraph.text() == paragraphText) {
                           self->replaceParagraph(paragraph, *result);
                           return;
                       }
                   }
                   self->insertDiagramAt(*result, insertAt.position());
               });
}

void ProcessDiagrams::insertDiagramAt(const Diagram &diagram, int position)
{
    QTextDocument *document = editor.document();
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(position, 0, std::max(0, document->characterCount() - 1)));
    // Diagrams are not placed in table cells: the cursor moves to the first position behind the
    // table, capped at the document's last position.
    if (QTextTable *table = cursor.currentTable())
        cursor.setPosition(std::min(table->lastPosition() + 1, document->characterCount() - 1));
    const QTextBlock block = cursor.block();
    const Block record = readBlock(block.blockFormat());
    // An empty paragraph is turned into the diagram, so no blank line is left beside it.
    if (record.kind == BlockKind::paragraph && block.text().isEmpty() && !inTable(block)) {
        replaceParagraph(block, diagram);
        return;
    }
    const Block atom = diagramBlock(diagram, record);
    cursor.beginEditBlock();
    insertBlock(cursor, atom, editor.style());
    // Relies on insertBlock leaving the cursor in the new block. The position is saved now because
    // the next insertion moves the cursor on.
    const QTextBlock inserted = cursor.block();
    const int at = inserted.position();
    // A diagram at the end of the document gets an empty paragraph after it, so there is still a
    // place to type below. It shares the edit block, so one undo removes both.
    if (!inserted.next().isValid())
        insertBlock(cursor, emptyParagraphLike(atom), editor.style());
    cursor.endEditBlock();
    selectAtom(at);
}

void ProcessDiagrams::replaceParagraph(const QTextBlock &paragraph, const Diagram &diagram)
{
    const int at = paragraph.position();
    // The record is read before the text is removed, since the diagram takes its levels from it.
    const Block record = readBlock(paragraph.blockFormat());
    const Block atom = diagramBlock(diagram, record);
    QTextCursor cursor(editor.document());
    cursor.beginEditBlock();
    cursor.setPosition(at);
    // length() counts the block separator, which must stay or the next block would merge into this
    // one. For "/flow" at 40, length is 6 and the selection runs from 40 to 45.
    cursor.setPosition(at + paragraph.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Looked up again after the removal instead of reusing the block handle passed in.
    const QTextBlock emptied = editor.document()->findBlock(at);
    editor.setBlockRecord(cursor, emptied, atom);
    cursor.setPosition(at);
    insertRuns(cursor, atom, editor.style());
    if (!editor.document()->findBlock(at).next().isValid())
        insertBlock(cursor, emptyParagraphLike(atom), editor.style());
    cursor.endEditBlock();
    selectAtom(at);
}

// Returns true when Enter was used up, either by editing the selected diagram or by a typed
// command; false leaves the key to the caller.
bool ProcessDiagrams::handleEnter()
{
    if (editor.isReadOnly())
        return false;
    const QTextCursor cursor = editor.textCursor();
    if (cursor.hasSelection()) {
        const int start = cursor.selectionStart();
        const QTextBlock block = editor.document()->findBlock(start);
        if (cursor.selectionEnd() - start == 1 && block.position() == start && isDiagramBlock(block))
            return edit(start);
        return false;
    }
    const QTextBlock block = cursor.block();
    // The command counts only in a plain paragraph outside tables with the caret at its end, so
    // Enter in the middle of the word is not taken.
    if (readBlock(block.blockFormat()).kind != BlockKind::paragraph || inTable(block) || !cursor.atBlockEnd())
        return false;
    // The whole paragraph must match apart from case: "/Flow" works, "/flow " with a trailing
    // space does not.
    const QString typed = block.text().toLower();
    if (typed != QLatin1String("/process") && typed != QLatin1String("/flow"))
        return false;
    // Passes the text as typed, not the lowercased copy, because newDiagram compares it with the
    // paragraph again later.
    newDiagram(velm::process::defaultDiagram(), block.position(), block.position(), block.text());
    return true;
}

void ProcessDiagrams::insertDiagram()
{
    if (editor.isReadOnly())
        return;
    QTextDocument *document = editor.document();
    const QTextCursor cursor = editor.textCursor();
    if (cursor.hasSelection()) {
        const int start = cursor.selectionStart();
        const QTextBlock first = document->findBlock(start);
        // Stepping back one position leaves out a block that the selection merely touches: a
        // selection from 10 to 20, where a block starts at 20, ends in the block that holds 19.
        const QTextBlock last = document->findBlock(std::max(start, cursor.selectionEnd() - 1));
        bool mixed = false;
        QStringList parts;
        // Takes whole blocks even if the selection covers part of the first or last. Table cells
        // and node blocks contribute no text and mark the selection as mixed.
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            if (inTable(block) || readBlock(block.blockFormat()).kind == BlockKind::node) {
                mixed = true;
            } else {
                QString text = block.text();
                // U+2028 is the soft line break within a block; as a newline it separates lines
                // just as a block boundary does.
                text.replace(QChar(0x2028), QLatin1Char('\n'));
                text.remove(kObjectCharacter);
                parts.append(text);
            }
            if (block == last)
                break;
        }
        Diagram diagram = velm::process::fromListText(parts.join(QLatin1Char('\n')));
        if (!diagram.steps.isEmpty()) {
            // A mixed selection holds content that steps cannot carry, so nothing is removed: the
            // dialog opens and the result goes in at the end of the last block.
            if (mixed) {
                for (velm::process::Step &step : diagram.steps)
                    step.color = QStringLiteral("blue");
                newDiagram(diagram, last.position() + last.length() - 1, std::nullopt, QString());
                return;
            }
            // A selection of text blocks alone is converted directly, without the dialog. The
            // diagram takes its levels from the first block.
            const int at = first.position();
            const Block atom = diagramBlock(diagram, readBlock(first.blockFormat()));
            QTextCursor edit(document);
            edit.beginEditBlock();
            edit.setPosition(at);
            // Stops before the last block's separator, so the range collapses into one block.
            // Blocks at 10 and 16 with lengths 6 and 5 give a selection from 10 to 20.
            edit.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
            edit.removeSelectedText();
            editor.setBlockRecord(edit, document->findBlock(at), atom);
            edit.setPosition(at);
            insertRuns(edit, atom, editor.style());
            if (!document->findBlock(at).next().isValid())
                insertBlock(edit, emptyParagraphLike(atom), editor.style());
            edit.endEditBlock();
            selectAtom(at);
            return;
        }
    }
    // Reached without a selection, or when the selected text yields no steps.
    newDiagram(velm::process::defaultDiagram(), cursor.selectionStart(), std::nullopt, QString());
}

void ProcessDiagrams::deleteDiagram(int position)
{
    QTextDocument *document = editor.document();
    // Menu actions call this with a stored position, so the block is checked again; a position
    // that is not in a diagram does nothing.
    const QTextBlock block = document->findBlock(position);
    if (editor.isReadOnly() || !isDiagramBlock(block))
        return;
    removeAtomParagraph(editor, block);
}

QTextBlock ProcessDiagrams::atomBlockAt(const QPointF &point) const
{
    const QPoint rounded = point.toPoint();
    // cursorForPosition returns the nearest text position, which beside a diagram can belong to a
    // neighbouring block, so the blocks before and after are tried too.
    const QTextBlock hit = editor.cursorForPosition(rounded).block();
    for (const QTextBlock &block : {hit, hit.previous(), hit.next()}) {
        if (!block.isValid() || !block.isVisible() || !isDiagramBlock(block))
            continue;
        const QRectF rect = atomRectInViewport(block);
        // The rectangle decides the hit, with two pixels of slack on each side. A point in empty
        // space near a diagram therefore does not count.
        if (!rect.isEmpty() && rect.adjusted(-2, -2, 2, 2).contains(rounded))
            return block;
    }
    return {};
}

std::optional<int> ProcessDiagrams::stepUnder(const QTextBlock &block, const QPointF &viewportPoint, bool noteIcons,
                                              bool control) const
{
    const auto drawing = drawingOf(block);
    if (!drawing)
        return std::nullopt;
    // The drawing has its own origin: with the diagram at (60, 200), a point at (75, 230) becomes
    // (15, 30). Note icons are tested before whole steps, so an icon wins where both match.
    const QPointF inDrawing = viewportPoint - atomRectInViewport(block).topLeft();
    std::optional<int> step;
    if (noteIcons)
        step = drawing->noteIconAt(inDrawing, 4);
    if (!step && control)
        step = drawing->stepAt(inDrawing);
    return step;
}

void ProcessDiagrams::openNote(const QString &link)
{
    // Text that does not parse as a note link is dropped here, so the signal carries note links
    // alone.
    if (velm::ids::parseNoteLink(link))
        emit editor.linkActivated(link);
}

// Takes each left press that hits a diagram. A note icon, or a step pressed with Ctrl, opens the
// step's note if it has one; otherwise the diagram is selected.
bool ProcessDiagrams::mousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    const QTextBlock block = atomBlockAt(event->position());
    if (!block.isValid())
        return false;
    const auto drawing = drawingOf(block);
    const std::optional<int> step =
        stepUnder(block, event->position(), true, event->modifiers().testFlag(Qt::ControlModifier));
    if (drawing && step && *step < drawing->diagram().steps.size() && drawing->diagram().steps.at(*step).note)
        openNote(*drawing->diagram().steps.at(*step).note);
    else
        selectAtom(block.position());
    return true;
}

bool ProcessDiagrams::mouseDoubleClick(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || editor.isReadOnly())
        return false;
    const QTextBlock block = atomBlockAt(event->position());
    if (!block.isValid())
        return false;
    // Here the whole figure counts without Ctrl and icons are not tested separately. A double
    // click between steps passes no step and still opens the dialog.
    edit(block.position(), stepUnder(block, event->position(), false, true));
    return true;
}

// True where a left press would take the note branch of mousePress. Both use the same stepUnder
// arguments and the same note test, so change them together.
bool ProcessDiagrams::mouseMove(const QPointF &point, Qt::KeyboardModifiers modifiers)
{
    const QTextBlock block = atomBlockAt(point);
    if (!block.isValid())
        return false;
    const auto drawing = drawingOf(block);
    if (!drawing)
        return false;
    const std::optional<int> step = stepUnder(block, point, true, modifiers.testFlag(Qt::ControlModifier));
    return step && *step < drawing->diagram().steps.size() && drawing->diagram().steps.at(*step).note.has_value();
}

// Null when the position is not in a diagram; otherwise a new object that the caller takes over.
QMimeData *ProcessDiagrams::mimeData(int position, bool asMermaid) const
{
    const std::optional<Diagram> diagram = diagramAt(position);
    if (!diagram)
        return nullptr;
    auto *data = new QMimeData;
    data->setText(asMermaid ? velm::process::mermaidBlock(*diagram) : velm::process::outlineText(*diagram));
    return data;
}

QMenu *ProcessDiagrams::diagramMenu(int position, QWidget *parent)
{
    const std::optional<Diagram> diagram = diagramAt(position);
    if (!diagram)
        return nullptr;
    auto *menu = new QMenu(parent);
    QPointer<ProcessDiagrams> self(this);
    const bool writable = !editor.isReadOnly();
    if (writable)
        connect(menu->addAction(tr("Edit Steps…")), &QAction::triggered, this, [this, position] { edit(position); });

    // Created at the first link that parses, so a diagram without linked notes shows no empty
    // submenu.
    QMenu *linked = nullptr;
    for (int i = 0; i < diagram->steps.size(); ++i) {
        const velm::process::Step &step = diagram->steps.at(i);
        if (!step.note)
            continue;
        const std::optional<velm::ids::NoteLink> link = velm::ids::parseNoteLink(*step.note);
        if (!link)
            continue;
        if (!linked)
            linked = menu->addMenu(tr("Linked Notes"));
        // A note whose title cannot be found keeps its entry under this name instead of vanishing
        // from the list.
        QString name = tr("A note not on this PC");
        if (NoteLinking *linking = editor.noteLinking) {
            if (const std::optional<QString> title = linking->noteTitle(link->noteId))
                name = title->isEmpty() ? tr("Untitled") : *title;
        }
        // The two-argument arg() fills both places in one pass, so a note title that contains "%2"
        // is left as it is.
        QAction *entry = linked->addAction(tr("%1 (%2)").arg(name, menuStepLabel(*diagram, i)));
        // The link is captured by value because the diagram is a local that is gone when the
        // action fires.
        connect(entry, &QAction::triggered, this, [this, note = *step.note] { openNote(note); });
    }
    menu->addSeparator();
    // The copy actions hold the position, not the diagram, and read the document when triggered.
    connect(menu->addAction(tr("Copy as Text")), &QAction::triggered, this,
            [this, position] { AppClipboard::setMimeData(mimeData(position, false)); });
    connect(menu->addAction(tr("Copy as Mermaid")), &QAction::triggered, this,
            [this, position] { AppClipboard::setMimeData(mimeData(position, true)); });
    if (writable) {
        menu->addSeparator();
        connect(menu->addAction(tr("Delete Process Diagram")), &QAction::triggered, this,
                [this, position] { deleteDiagram(position); });
    }
    return menu;
}

bool ProcessDiagrams::contextMenu(const QTextBlock &block, const QPoint &globalPoint)
{
    if (!isDiagramBlock(block))
        return false;
    // Selecting first shows which diagram the menu is about.
    selectAtom(block.position());
    QMenu *menu = diagramMenu(block.position(), &editor);
    if (!menu)
        return false;
    // exec blocks until the menu closes, so it can be deleted right afterwards. The edit dialog is
    // not affected, as its parent is the editor's window.
    menu->exec(globalPoint);
    delete menu;
    return true;
}

} // namespace velm::editor
