// Web images whose download was given up: their image nodes would never show a picture, so each
// becomes a line of text linking to where the picture was.

#include "editor/core/noteeditor.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/style.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "jobs/webimages.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace velm::editor {

namespace {

// Limit, in UTF-16 units, on the source text shown when remoteImageUrl gives no outcome of kind 1.
constexpr qsizetype maxSourceText = 2048;

// An empty result stands for a block that is not an image node as well as for an image node
// without a resource id.
QString imageResourceId(const velm::blocks::Block &block)
{
    if (block.kind != velm::blocks::BlockKind::node || block.objectType() != QLatin1String("image"))
        return QString();
    return block.node.value(QLatin1String("attrs")).toObject().value(QLatin1String("resourceId")).toString();
}

} // namespace

// Works in two passes: it first collects the numbers of the matching blocks, then rewrites them.
// Returns the ids it found in the note; a failure with no matching block is missing from the
// result.
QSet<QString> NoteEditor::replaceFailedRemoteImages(const QHash<QString, velm::html::PastedImage> &failures,
                                                    bool undoable)
{
    QSet<QString> replaced;
    if (failures.isEmpty())
        return replaced;
    QTextDocument *doc = QTextEdit::document();
    QList<int> kept;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (failures.contains(imageResourceId(textBlockToBlock(block))))
            kept.append(block.blockNumber());
    }
    if (kept.isEmpty())
        return replaced;

    // Disabling undo also clears the history the document already has, so it happens only once a
    // matching block is known.
    if (!undoable)
        doc->setUndoRedoEnabled(false);
    QTextCursor edit(doc);
    edit.beginEditBlock();
    // From the last to the first, so the block numbers still ahead stay where they were.
    for (auto number = kept.crbegin(); number != kept.crend(); ++number) {
        const QTextBlock block = doc->findBlockByNumber(*number);
        const velm::blocks::Block old = textBlockToBlock(block);
        const QString id = imageResourceId(old);
        const velm::html::PastedImage image = failures.value(id);

        // The paragraph takes over the image's place in lists or quotes; the rest of the old
        // record is dropped.
        velm::blocks::Block record;
        record.kind = velm::blocks::BlockKind::paragraph;
        record.levels = old.levels;
        record.continuation = old.continuation;
        record.checked = old.checked;
        velm::blocks::Run run;
        const velm::html::ImageOutcome outcome = velm::webimages::remoteImageUrl(image);
        // The link mark is added only when the outcome carries a link; otherwise its text stays
        // plain.
        if (outcome.kind == 1) {
            run.text = outcome.text;
            if (!outcome.link.isEmpty())
                run.marks.append(
                    {QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), outcome.link}}});
        } else {
            run.text = image.source.left(maxSourceText);
        }
        // Without text the record has no runs, and the image leaves an empty paragraph behind.
        if (!run.text.isEmpty())
            record.runs.append(run);

        QTextCursor at(doc);
        at.setPosition(block.position());
        // A block's length counts its separator, so the selection stops one short: a block at 40
        // with length 2 is cleared from 40 to 41 and survives to take the new format.
        at.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        at.removeSelectedText();
        QTextBlockFormat format = at.blockFormat();
        writeBlock(format, record);
        at.setBlockFormat(applyBlockLayout(format, record, style()));
        at.setBlockCharFormat(applyMarks({}, record, style()));
        insertRuns(at, record, style());
        replaced.insert(id);
    }
    edit.endEditBlock();
    if (!undoable)
        doc->setUndoRedoEnabled(true);
    return replaced;
}

// This replacement can't be undone. In a read-only note nothing is replaced or forgotten.
void NoteEditor::retryFailedRemoteImages()
{
    if (!resources || isReadOnly())
        return;
    const QSet<QString> replaced = replaceFailedRemoteImages(resources->failedRemoteImages(), false);
    if (!replaced.isEmpty())
        resources->forgetFailedRemoteImages(replaced);
}

void NoteEditor::remoteImagesFailed(const QHash<QString, velm::html::PastedImage> &images)
{
    if (isReadOnly())
        return;
    // Unlike the retry, this can be undone and replaces images even without a resource provider.
    const QSet<QString> replaced = replaceFailedRemoteImages(images, true);
    if (!replaced.isEmpty() && resources)
        resources->forgetFailedRemoteImages(replaced);
}

} // namespace velm::editor
