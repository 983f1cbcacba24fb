/*
 * Writes the editor's paragraphs as short strings and builds the JSON and pictures that tests load
 * into it. A test usually loads a document with loadAtMarker(), acts on the editor, and compares
 * layout(), which calls shape() for each paragraph and adds the cursor or selection mark. The JSON
 * builders return single nodes, to be joined with commas and wrapped by doc().
 */
#include "editorshapes.h"

#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QImage>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using velm::blocks::Block;
using velm::blocks::BlockKind;

namespace editorshapes {

QString shape(const QTextBlock &block)
{
    // Both tables are indexed by the enum's number, so their order has to follow the declarations
    // of the block and level kinds.
    static const char *kinds[] = {"p", "h", "code", "caption", "node"};
    static const char *levels[] = {"bullet", "ordered", "task", "quote", "callout", "toggle"};
    const Block record = velm::editor::readBlock(block.blockFormat());
    QString out = QString::fromLatin1(kinds[int(record.kind)]);
    if (record.kind == BlockKind::heading)
        out += QString::number(record.level);
    if (record.kind == BlockKind::codeBlock && record.language.isString())
        out += "(" + record.language.toString() + ")";
    if (record.kind == BlockKind::node)
        out += "(" + record.objectType() + ")";
    for (const velm::blocks::Level &level : record.levels) {
        out += QStringLiteral("/") + levels[int(level.kind)];
        if (level.kind == velm::blocks::LevelKind::ordered)
            out += QString::number(level.start);
    }
    if (record.checked)
        out += "[x]";
    if (record.continuation)
        out += "+";
    if (record.kind == BlockKind::node)
        return out;
    // A line break inside the paragraph is the single character U+2028, and swapping it for one
    // "|" keeps the cursor offsets in layout() valid.
    return out + ":" + block.text().replace(QChar(0x2028), u'|');
}

QString layout(const velm::editor::NoteEditor &editor)
{
    const QTextCursor cursor = editor.textCursor();
    QStringList out;
    for (QTextBlock block = editor.QTextEdit::document()->firstBlock(); block.isValid();
         block = block.next()) {
        QString text = shape(block);
        const bool here = cursor.block() == block;
        if (velm::editor::readBlock(block.blockFormat()).kind == BlockKind::node) {
            // An atom is one character long, so it counts as selected only when the selection
            // covers exactly that character.
            if (cursor.selectionStart() == block.position() && cursor.selectionEnd() == block.position() + 1)
                text += "*";
            else if (here && !cursor.hasSelection())
                text += "^";
        } else if (here && !cursor.hasSelection()) {
            // The text begins after the first colon: for "h2:ab" with the cursor after "a", the
            // colon is at 2, so 2 + 1 + 1 = 4 gives "h2:a^b".
            text.insert(text.indexOf(u':') + 1 + cursor.positionInBlock(), u'^');
        }
        out.append(text);
    }
    return out.join(QStringLiteral(" ; "));
}

void loadAtMarker(velm::editor::NoteEditor &editor, const QByteArray &json)
{
    editor.loadDocument(editorfixture::parsedDocument(json));
    QTextDocument *text = editor.QTextEdit::document();
    QTextCursor marker = text->find(QStringLiteral("^"));
    QVERIFY(!marker.isNull());
    marker.removeSelectedText();
    // Removing the marker was an edit of its own; without clearing it, a test's undo could bring
    // the "^" back.
    text->clearUndoRedoStacks();
    editor.setTextCursor(marker);
}

QByteArray doc(const QByteArray &content)
{
    return R"({"type":"doc","content":[)" + content + "]}";
}

QByteArray para(const QByteArray &text)
{
    // An empty text leaves out the content altogether instead of writing an empty text node.
    return text.isEmpty() ? QByteArray(R"({"type":"paragraph"})")
                          : R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"("}]})";
}

QByteArray list(const char *type, const QByteArray &text)
{
    const QByteArray item = QByteArray(type) == "taskList" ? "taskItem" : "listItem";
    return R"({"type":")" + QByteArray(type) + R"(","content":[{"type":")" + item + R"(","content":[)" +
           para(text) + "]}]}";
}

QByteArray quote(const QByteArray &text)
{
    return R"({"type":"blockquote","content":[)" + para(text) + "]}";
}

QByteArray code(const QByteArray &text)
{
    return R"({"type":"codeBlock","content":[{"type":"text","text":")" + text + R"("}]})";
}

QByteArray heading(int level, const QByteArray &text)
{
    return R"({"type":"heading","attrs":{"level":)" + QByteArray::number(level) +
           R"(,"anchorId":"a1"},"content":[{"type":"text","text":")" + text + R"("}]})";
}

// The image file is deleted together with the temporary folder, so the Picture must outlive the
// editor that reads it. The record is added last, after the save has succeeded.
Picture::Picture(const QColor &colour)
{
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = folder.filePath(QStringLiteral("r1.png"));
    QVERIFY(picture.save(path));
    velm::editor::ResourceInfo info;
    info.id = QStringLiteral("r1");
    info.kind = QStringLiteral("image");
    info.path = path;
    info.pixelWidth = 400;
    info.pixelHeight = 300;
    resources.records.insert(info.id, info);
}

int selectAtom(velm::editor::NoteEditor &editor, int blockNumber)
{
    const int position = editor.QTextEdit::document()->findBlockByNumber(blockNumber).position();
    QTextCursor select(editor.QTextEdit::document());
    select.setPosition(position);
    select.setPosition(position + 1, QTextCursor::KeepAnchor);
    editor.setTextCursor(select);
    return position;
}

} // namespace editorshapes
