/*
 * Puts signature pictures and signed PDFs into a note. Requests go out through source:
 * insertSignature, handleEnter, signPdf and signPdfAt check the editor's state, then hand over to
 * it. Results come in through insertSignatureImage and addSignedCopy, which look up their place
 * afresh because the note may have changed in between. pendingTrigger links the two halves:
 * handleEnter arms it with the position of a typed "/signature" paragraph, and
 * insertSignatureImage replaces that paragraph if it still stands as it was.
 */
#include "editor/core/signing/signatureediting.h"

#include "document/blocks.h"
#include "document/ids.h"
#include "editor/core/atoms/placing.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/noteeditor.h"
#include "editor/core/signing/signatureprovider.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

const QString signatureTrigger = QStringLiteral("/signature");

// Where the picture goes relative to the target block: in its stead, in front of it, behind it, or
// between its two halves.
enum class Placing { replace, before, after, split };

bool isPlainParagraph(const Block &record)
{
    return record.kind == BlockKind::paragraph;
}

bool innermostIsList(const Block &record)
{
    return !record.levels.isEmpty() && velm::blocks::isListKind(record.levels.last().kind);
}

QString nodeResourceId(const Block &record)
{
    if (record.kind != BlockKind::node)
        return {};
    return resourceIdOf(record);
}

} // namespace

SignatureEditing::SignatureEditing(NoteEditor *editor) : QObject(editor), editor(editor) {}

bool SignatureEditing::canInsertSignature() const
{
    return source && !editor->isReadOnly();
}

bool SignatureEditing::canSignPdf() const
{
    return canInsertSignature() && pdfAttachmentAtCursor().has_value();
}

void SignatureEditing::insertSignature()
{
    if (!canInsertSignature()) {
        QApplication::beep();
        return;
    }
    // A trigger left from an earlier Enter must not make this picture replace its paragraph.
    pendingTrigger.armed = false;
    source->insertSignature(editor);
}

void SignatureEditing::signPdf()
{
    const std::optional<PdfAtCursor> pdf = canInsertSignature() ? pdfAttachmentAtCursor() : std::nullopt;
    if (!pdf) {
        QApplication::beep();
        return;
    }
    source->signPdf(pdf->resourceId, pdf->paragraphPosition, editor);
}

void SignatureEditing::signPdfAt(int position)
{
    const std::optional<QString> id = canInsertSignature() ? pdfAttachmentAt(position) : std::nullopt;
    if (!id) {
        QApplication::beep();
        return;
    }
    // position may be anywhere in the paragraph; the source gets the paragraph's start, the only
    // form addSignedCopy accepts as a direct hit.
    source->signPdf(*id, editor->document()->findBlock(position).position(), editor);
}

// Gives the resource id if the block at position shows a PDF whose file exists on disk. Nodes of
// type image qualify too, since the resource's own kind decides; a resource without a path does
// not.
std::optional<QString> SignatureEditing::pdfAttachmentAt(int position) const
{
    ResourceProvider *resources = editor->resourceProvider();
    if (!resources || position < 0 || position >= editor->document()->characterCount())
        return std::nullopt;
    const Block record = readBlock(editor->document()->findBlock(position).blockFormat());
    const QString type = record.objectType();
    if (record.kind != BlockKind::node || (type != QLatin1String("attachment") && type != QLatin1String("image")))
        return std::nullopt;
    const QString id = resourceIdOf(record);
    if (id.isEmpty())
        return std::nullopt;
    const std::optional<ResourceInfo> info = resources->resource(id);
    if (!info || info->kind != QLatin1String("pdf") || info->path.isEmpty() || !QFileInfo::exists(info->path))
        return std::nullopt;
    return id;
}

std::optional<SignatureEditing::PdfAtCursor> SignatureEditing::pdfAttachmentAtCursor() const
{
    const QTextCursor cursor = editor->textCursor();
    const QTextBlock block = editor->document()->findBlock(cursor.selectionStart());
    // Only a selection of exactly the node's first character counts. For a block at 40 that is 40
    // to 41; a bare caret at 40 or a selection of 40 to 42 gives nothing.
    if (cursor.selectionEnd() - cursor.selectionStart() != 1 || cursor.selectionStart() != block.position())
        return std::nullopt;
    const std::optional<QString> id = pdfAttachmentAt(block.position());
    if (!id)
        return std::nullopt;
    return PdfAtCursor{*id, block.position()};
}

bool SignatureEditing::handleEnter()
{
    if (!source || editor->isReadOnly())
        return false;
    const QTextBlock block = commandParagraph(*editor, signatureTrigger);
    if (!block.isValid())
        return false;
    // Armed before the source is called, so the position is in place however soon
    // insertSignatureImage follows.
    pendingTrigger = {block.position(), true};
    // The text stays until a chosen signature replaces it.
    source->insertSignature(editor);
    return true;
}

// Works in two stages: it first picks a target block and a Placing without touching the text, then
// makes the change as one undo step. Selected text is kept; outside a table the picture goes by
// the selection's end.
bool SignatureEditing::insertSignatureImage(const QJsonObject &node)
{
    if (editor->isReadOnly())
        return false;
    QTextDocument *document = editor->document();
    const QTextCursor at = editor->textCursor();
    QTextBlock target;
    Placing placing = Placing::after;
    int splitAt = -1;

    if (pendingTrigger.armed) {
        const QTextBlock trigger = document->findBlock(pendingTrigger.position);
        // The paragraph must still start at the stored position and hold only the trigger, with
        // the caret right behind it: the trigger has 10 characters, so for a paragraph at 40 the
        // caret must be at 50. Any mismatch falls back to placing by the cursor.
        if (pendingTrigger.position >= 0 && trigger.isValid() && trigger.position() == pendingTrigger.position &&
            trigger.text().toLower() == signatureTrigger && !at.hasSelection() &&
            at.position() == pendingTrigger.position + int(signatureTrigger.size())) {
            target = trigger;
            placing = Placing::replace;
        }
        pendingTrigger.armed = false;
    }
    if (!target.isValid()) {
        if (QTextTable *table = at.currentTable()) {
            // A picture never goes into a cell: it lands right after the table.
            target = document->findBlock(table->lastPosition() + 1);
            const Block after = readBlock(target.blockFormat());
            placing = isPlainParagraph(after) && target.text().isEmpty() ? Placing::replace
                                                                                               : Placing::before;
            // The block after a nested table lies in a cell of the outer table, so there the
            // insertion is refused.
            if (target.isValid() && QTextCursor(target).currentTable())
                target = QTextBlock();
        } else {
            const QTextBlock start = document->findBlock(at.selectionStart());
            const Block startRecord = readBlock(start.blockFormat());
            if (at.selectionEnd() - at.selectionStart() == 1 && at.selectionStart() == start.position() &&
                startRecord.kind == BlockKind::node) {
                target = start;
                placing = Placing::after;
            } else {
                const int position = at.selectionEnd();
                target = document->findBlock(position);
                const Block record = readBlock(target.blockFormat());
                // length() counts the block separator. "Hello" has length 6, so offset 5 means
                // after, 0 before, and 2 splits it into "He" and "llo". An empty heading has
                // length 1, so offset 0 already means after.
                const int offset = position - target.position();
                if (record.kind == BlockKind::node)
                    placing = Placing::after;
                else if (isPlainParagraph(record) && target.text().isEmpty())
                    placing = Placing::replace;
                else if (offset >= target.length() - 1)
                    placing = Placing::after;
                else if (offset == 0)
                    placing = Placing::before;
                else {
                    placing = Placing::split;
                    splitAt = position;
                }
            }
        }
    }
    if (!target.isValid())
        return false;
    const Block targetRecord = readBlock(target.blockFormat());
    if (placing == Placing::before && !targetRecord.continuation && innermostIsList(targetRecord))
        placing = Placing::after; // never in front of a list item's own first line
    const Block placed = nodeParagraphBeside(node, targetRecord);
    const Style &style = editor->style();

    QTextCursor cursor(document);
    cursor.setPosition(target.position());
    cursor.beginEditBlock();
    int atomPosition = -1;
    switch (placing) {
    case Placing::replace: {
        // Stops short of the separator, so the block itself survives and takes the new record.
        cursor.setPosition(target.position() + target.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        editor->setBlockRecord(cursor, document->findBlock(target.position()), placed);
        cursor.setPosition(target.position());
        insertRuns(cursor, placed, style);
        atomPosition = target.position();
        break;
    }
    case Placing::before: {
        const int start = target.position();
        // A block inserted at the very start pushes the text down and leaves an empty block at
        // start, which becomes the picture's paragraph.
        cursor.insertBlock(target.blockFormat(), target.charFormat());
        editor->setBlockRecord(cursor, document->findBlock(start), placed);
        cursor.setPosition(start);
        insertRuns(cursor, placed, style);
        atomPosition = start;
        break;
    }
    case Placing::split: {
        Block second = targetRecord;
        if (second.kind == BlockKind::heading)
            second.anchorId = velm::ids::newId(); // the second half is a heading of its own
        const int start = target.position();
        cursor.setPosition(splitAt);
        cursor.insertBlock(target.blockFormat(), cursor.charFormat());
        editor->setBlockRecord(cursor, cursor.block(), second);
        // Back to the first half: insertBlock adds the picture's paragraph behind the cursor's
        // block, which puts it between the halves.
        cursor.setPosition(start);
        insertBlock(cursor, placed, style);
        atomPosition = cursor.block().position();
        break;
    }
    case Placing::after:
        insertBlock(cursor, placed, style);
        atomPosition = cursor.block().position();
        break;
    }
    cursor.endEditBlock();
    QTextCursor after(document);
    // The atom is the first character of its paragraph, so this is the caret position just behind
    // it.
    after.setPosition(atomPosition + 1);
    editor->setTextCursor(after);
    editor->ensureCursorVisible();
    return true;
}

// Puts record's node beside the paragraph of the PDF that was signed, which signedResourceId
// names. If the same PDF appears twice, paragraphPosition picks the right one; failing that, the
// first in the note is used. Returns false with the note unchanged when none is left.
bool SignatureEditing::addSignedCopy(const ResourceInfo &record, const QString &signedResourceId,
                                     int paragraphPosition)
{
    // An empty id has to be turned away here, as nodeResourceId is empty for ordinary paragraphs
    // and would match them.
    if (editor->isReadOnly() || signedResourceId.isEmpty())
        return false;
    QTextDocument *document = editor->document();
    QTextBlock signedBlock;
    if (paragraphPosition >= 0 && paragraphPosition < document->characterCount()) {
        const QTextBlock at = document->findBlock(paragraphPosition);
        if (at.position() == paragraphPosition && nodeResourceId(readBlock(at.blockFormat())) == signedResourceId)
            signedBlock = at;
    }
    // The PDF's paragraph may have moved or gone while the signing dialog was open.
    for (QTextBlock block = document->begin(); !signedBlock.isValid() && block.isValid(); block = block.next())
        if (nodeResourceId(readBlock(block.blockFormat())) == signedResourceId)
            signedBlock = block;
    if (!signedBlock.isValid())
        return false;

    QJsonObject node;
    if (record.kind == QLatin1String("image"))
        node = QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                           {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), record.id},
                                                                {QStringLiteral("alt"), QJsonValue::Null},
                                                                {QStringLiteral("displayWidth"), QJsonValue::Null},
                                                                {QStringLiteral("alignment"), QJsonValue::Null},
                                                                {QStringLiteral("wrap"), QJsonValue::Null}}}};
    else
        node = QJsonObject{{QStringLiteral("type"), QStringLiteral("attachment")},
                           {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), record.id},
                                                                {QStringLiteral("filename"), record.fileName}}}};
    const Block placed = nodeParagraphBeside(node, readBlock(signedBlock.blockFormat()));
    QTextCursor cursor(document);
    cursor.setPosition(signedBlock.position());
    cursor.beginEditBlock();
    insertBlock(cursor, placed, editor->style());
    cursor.endEditBlock();
    const int start = cursor.block().position();
    QTextCursor select(document);
    select.setPosition(start);
    // Selects the new atom, the one-character shape pdfAttachmentAtCursor looks for, so a copy
    // that is itself a PDF can be the next one signed.
    select.setPosition(start + 1, QTextCursor::KeepAnchor);
    editor->setTextCursor(select);
    editor->ensureCursorVisible();
    return true;
}

} // namespace velm::editor
