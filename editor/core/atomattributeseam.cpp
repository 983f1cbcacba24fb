// Setting one attribute of an image or attachment node, as the mouse handling does when it
// resizes or places an image. The mouse handling brings its own; this one serves the menu until
// then.

#include "editor/core/blockformat.h"
#include "editor/core/noteeditor.h"
#include "editor/core/textproperty.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace velm::editor {

void NoteEditor::setAtomAttribute(int position, const QString &name, const QJsonValue &value)
{
    QTextDocument *doc = QTextEdit::document();
    const QTextBlock block = doc->findBlock(position);
    if (!block.isValid())
        return;
    velm::blocks::Block record = readBlock(block.blockFormat());
    if (record.kind != velm::blocks::BlockKind::node)
        return;
    QJsonObject attrs = record.node.value(QLatin1String("attrs")).toObject();
    attrs.insert(name, value);
    record.node.insert(QStringLiteral("attrs"), attrs);
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    setBlockRecord(cursor, block, record);
    cursor.endEditBlock();
    doc->markContentsDirty(block.position(), block.length());
}

} // namespace velm::editor
