// Images and attachments in a note: the menu of one, its caption, turning one into the other, and
// the data it carries when dragged out of the program.

#include "document/blockconversion.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/signing/signatureediting.h"
#include "editor/core/text/selectionformats.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

// Reads only the block format, where the node is kept, so the block's text is not looked at.
bool isImageBlock(const QTextBlock &block)
{
    if (!block.isValid())
        return false;
    const Block record = readBlock(block.blockFormat());
    return record.kind == BlockKind::node && record.objectType() == QLatin1String("image");
}

// The entries of the Position submenu: "alignment" and "wrap" together.
struct PlacementEntry {
    // The label is translated when the menu is built. A null alignment or wrap is written to the
    // node as JSON null.
    const char *label;
    const char *alignment;
    const char *wrap;
};
// No entry sets both attributes. "wrap" names the side opposite to the label's text: "Wrap Text on
// the Right" stores "left".
constexpr PlacementEntry kPlacements[] = {
    {QT_TRANSLATE_NOOP("velm::editor::NoteEditor", "Left"), nullptr, nullptr},
    {QT_TRANSLATE_NOOP("velm::editor::NoteEditor", "Center"), "center", nullptr},
    {QT_TRANSLATE_NOOP("velm::editor::NoteEditor", "Right"), "right", nullptr},
    {QT_TRANSLATE_NOOP("velm::editor::NoteEditor", "Wrap Text on the Right"), nullptr, "left"},
    {QT_TRANSLATE_NOOP("velm::editor::NoteEditor", "Wrap Text on the Left"), nullptr, "right"},
};

// Keeps a null pointer apart from text, so choosing a placement can clear an attribute as well as
// set it.
QJsonValue textOrNull(const char *text)
{
    return text ? QJsonValue(QString::fromLatin1(text)) : QJsonValue(QJsonValue::Null);
}

// The node block at the position becomes that of the stored file, in the same containers.
void replaceResourceNode(NoteEditor &editor, int position, const ResourceInfo &info)
{
    QTextDocument *doc = editor.QTextEdit::document();
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid())
        return;
    // The old record is read before the block is overwritten, since resourceBlock builds the new
    // one from the file's data alone.
    const Block old = readBlock(block.blockFormat());
    Block record = resourceBlock(info);
    record.levels = old.levels;
    record.continuation = old.continuation;
    record.checked = old.checked;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    editor.setBlockRecord(cursor, block, record);
    cursor.endEditBlock();
    // Has the whole block laid out and painted again, as the new node may take a different size.
    doc->markContentsDirty(block.position(), block.length());
}

} // namespace

// A caption belongs to an image only by standing directly after it. Gives an invalid block when
// the position holds no image or the next block is something else, so callers test isValid().
QTextBlock NoteEditor::captionBlock(int position) const
{
    const QTextBlock block = QTextEdit::document()->findBlock(position);
    if (!isImageBlock(block))
        return {};
    const QTextBlock next = block.next();
    if (!next.isValid() || readBlock(next.blockFormat()).kind != BlockKind::caption)
        return {};
    return next;
}

// Adds a caption block after the image, or moves the text cursor to the end of the one already
// there, so an image never gets a second caption this way. Beeps when the note is read-only or the
// position holds no image.
void NoteEditor::addCaption(int position)
{
    QTextDocument *doc = QTextEdit::document();
    const QTextBlock image = doc->findBlock(position);
    if (isReadOnly() || !isImageBlock(image)) {
        QApplication::beep();
        return;
    }
    if (const QTextBlock caption = captionBlock(position); caption.isValid()) {
        QTextCursor at(caption);
        at.movePosition(QTextCursor::EndOfBlock);
        setTextCursor(at);
        return;
    }
    const Block record = readBlock(image.blockFormat());
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // A caption can't stand beside text that flows around the picture.
    const QJsonValue wrap = record.node.value(QLatin1String("attrs")).toObject().value(QLatin1String("wrap"));
    // Done within the open edit block, so one undo brings back both the wrapping and the note
    // without a caption.
    if (!wrap.isUndefined() && !wrap.isNull())
        setAtomAttribute(image.position(), QStringLiteral("wrap"), QJsonValue::Null);
    // This is the end of the image's block, just before its separator: for an image at 10 with
    // length 2 the new block is inserted at 11. Empty formats are passed so that the caption does
    // not start out with the image's node in its block format.
    cursor.setPosition(image.position() + image.length() - 1);
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    Block caption;
    caption.kind = BlockKind::caption;
    caption.levels = record.levels;
    // Only the innermost level counts: true when the last level is a list, false when it is
    // another container or there are no levels.
    caption.continuation = !record.levels.isEmpty() && velm::blocks::isListKind(record.levels.last().kind);
    setBlockRecord(cursor, cursor.block(), caption);
    cursor.endEditBlock();
    QTextCursor at(doc);
    // The edit cursor still stands in the new block, so typing goes straight into the caption.
    at.setPosition(cursor.block().position());
    setTextCursor(at);
}

void NoteEditor::removeCaption(int position)
{
    QTextDocument *doc = QTextEdit::document();
    const QTextBlock caption = captionBlock(position);
    if (isReadOnly() || !caption.isValid()) {
        QApplication::beep();
        return;
    }
    const QTextBlock image = caption.previous();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // Selects from the image's end to the caption's end, taking the separator between them but
    // leaving the caption's own. With the image at 10, length 2, and the caption at 12, length 6,
    // positions 11 to 17 go and the image's object character at 10 stays.
    cursor.setPosition(image.position() + image.length() - 1);
    cursor.setPosition(caption.position() + caption.length() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
    QTextCursor atom(doc);
    atom.setPosition(image.position());
    // Leaves the image selected as an atom, one object character long.
    atom.setPosition(image.position() + 1, QTextCursor::KeepAnchor);
    setTextCursor(atom);
}

// Builds a fresh record with the kind "file" instead of passing on the stored one, whose kind may
// be "image". Without a provider, or when it doesn't know the id, the file name stays empty.
void NoteEditor::showAsAttachment(int position, const QString &resourceId)
{
    ResourceInfo info;
    info.id = resourceId;
    info.kind = QStringLiteral("file");
    if (resources)
        if (const std::optional<ResourceInfo> stored = resources->resource(resourceId))
            info.fileName = stored->fileName;
    replaceResourceNode(*this, position, info);
}

void NoteEditor::showAsImage(int position, const ResourceInfo &info)
{
    replaceResourceNode(*this, position, info);
}

// Builds the menu in stages: no entries without a resource id or provider, then those that leave
// the node as it is, and the editing entries only when the note is writable. The menu is a child
// of the editor. Its actions hold the position as a plain number, so the note must not shift
// before one is chosen.
QMenu *NoteEditor::attachmentMenu(int position)
{
    auto *menu = new QMenu(this);
    const Block record = readBlock(QTextEdit::document()->findBlock(position).blockFormat());
    const QString type = record.objectType();
    const QString id = resourceIdOf(record);
    if (id.isEmpty() || !resources)
        return menu;

    // The provider is tested again when the action runs, because it may have changed since the
    // menu was built.
    menu->addAction(tr("Open"), this, [this, id] {
        if (resources)
            resources->open(id);
    });
    menu->addAction(tr("Save As…"), this, [this, id] {
        if (resources)
            resources->saveAs(id, this);
    });
    // Copying goes through the selection, so the atom stays selected afterwards.
    menu->addAction(tr("Copy"), this, [this, position] {
        QTextCursor atom(QTextEdit::document());
        atom.setPosition(position);
        atom.setPosition(position + 1, QTextCursor::KeepAnchor);
        setTextCursor(atom);
        copy();
    });
    const TextState state = resources->textState(id);
    if (state != TextState::none)
        menu->addAction(tr("Copy Text"), this, [this, id] {
            if (resources)
                resources->copyText(id, this);
        });
    if (state == TextState::failed)
        menu->addAction(tr("Retry Import"), this, [this, id] {
            if (resources)
                resources->retryImport(id);
        });
    if (signing->canInsertSignature() && signing->pdfAttachmentAt(position))
        menu->addAction(tr("Sign PDF…"), this, [this, position] { signing->signPdfAt(position); });
    if (isReadOnly())
        return menu;

    if (type == QLatin1String("image")) {
        if (captionBlock(position).isValid())
            menu->addAction(tr("Remove Caption"), this, [this, position] { removeCaption(position); });
        else
            menu->addAction(tr("Add Caption"), this, [this, position] { addCaption(position); });
        menu->addSeparator();
        QMenu *size = menu->addMenu(tr("Size"));
        // "Fit" stores null in displayWidth, which leaves the node without a fixed width.
        const std::pair<const char *, QJsonValue> widths[] = {
            {QT_TR_NOOP("Small"), 200},
            {QT_TR_NOOP("Medium"), 400},
            {QT_TR_NOOP("Large"), 600},
            {QT_TR_NOOP("Fit"), QJsonValue(QJsonValue::Null)}};
        // The width is captured under a new name because a structured binding can't be captured
        // directly before C++20.
        for (const auto &[label, width] : widths)
            size->addAction(tr(label), this, [this, position, width = width] {
                setAtomAttribute(position, QStringLiteral("displayWidth"), width);
            });
        QMenu *place = menu->addMenu(tr("Position"));
        for (const PlacementEntry &placement : kPlacements)
            place->addAction(tr(placement.label), this, [this, position, placement] {
                QTextCursor step(QTextEdit::document());
                // Joins the two attribute changes into one undo step. Both are written each time,
                // so no old placement lingers: going from "Right" to "Wrap Text on the Right" sets
                // alignment to null and wrap to "left".
                step.beginEditBlock();
                setAtomAttribute(position, QStringLiteral("alignment"), textOrNull(placement.alignment));
                setAtomAttribute(position, QStringLiteral("wrap"), textOrNull(placement.wrap));
                step.endEditBlock();
            });
        menu->addAction(tr("Show as Attachment"), this,
                        [this, position, id] { showAsAttachment(position, id); });
    } else if (type == QLatin1String("attachment")) {
        const std::optional<ResourceInfo> stored = resources->resource(id);
        // Offered only when the stored file is itself an image. The action keeps its own copy of
        // the record, so it needs no second lookup.
        if (stored && stored->kind == QLatin1String("image"))
            menu->addAction(tr("Show as Image"), this,
                            [this, position, info = *stored] { showAsImage(position, info); });
    }
    menu->addSeparator();
    // Removes the current selection, not the atom at the menu's position, so the atom must be
    // selected when this runs.
    menu->addAction(tr("Delete"), this, [this] {
        QTextCursor selection = textCursor();
        selection.removeSelectedText();
        setTextCursor(selection);
        settleEmptiedAtoms();
    });
    return menu;
}

// Carries an editor fragment for pasting into a note and, when a copy can be exported, a file URL
// for other programs. Returns null for other blocks; the caller takes ownership of the result.
QMimeData *NoteEditor::atomMimeData(int position) const
{
    const QTextBlock block = QTextEdit::document()->findBlock(position);
    if (!block.isValid())
        return nullptr;
    Block record = textBlockToBlock(block);
    const QString type = record.objectType();
    if (type != QLatin1String("image") && type != QLatin1String("attachment"))
        return nullptr;
    // The node alone travels, not the list or quote it stood in.
    record.levels.clear();
    record.continuation = false;
    record.checked = false;
    QJsonArray content;
    for (const velm::doc::Node &node : velm::blocks::toDocument({record}).content)
        content.append(node.toJson());
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(kFragmentMimeType), fragmentJson(content));
    const QString id = resourceIdOf(record);
    // If the export gives no path, the data holds the fragment alone. The cast is needed because
    // exportCopy takes a non-const editor while this method is const.
    if (resources && !id.isEmpty())
        if (const std::optional<QString> path = resources->exportCopy(id, const_cast<NoteEditor *>(this)))
            data->setUrls({QUrl::fromLocalFile(*path)});
    return data;
}

} // namespace velm::editor
