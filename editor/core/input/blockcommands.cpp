// Paragraph-level commands of the note editor: headings, body text, alignment, code blocks,
// callouts, check marks, list, quote and toggle containers, and outdenting. Each changes the
// block records of the selected paragraphs and derives their look again; the text stays.
#include "document/ids.h"
#include "document/schema.h"
#include "editor/core/input/cursorinsertion.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/input/moveplan.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QApplication>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::isListKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

// Headings and code blocks may only be made of these, so an item's first paragraph stays a
// paragraph.
bool freeParagraph(const Block &record)
{
    // Further paragraphs of a list item pass, and so do paragraphs whose innermost container is no
    // list, such as a quote inside an item.
    return record.kind != BlockKind::node &&
           (record.continuation || record.levels.isEmpty() || !isListKind(record.levels.constLast().kind));
}

// Each call makes a new id, and paragraphs belong to the same container by sharing an id. A
// command that wraps several paragraphs calls this once and appends the same level to each.
Level freshLevel(LevelKind kind, const QString &tone = QString())
{
    Level level;
    level.kind = kind;
    level.id = velm::ids::newId();
    level.tone = tone;
    return level;
}

// A callout without a tone shows as "info".
QString toneOf(const Level &level)
{
    return level.tone.isEmpty() ? QStringLiteral("info") : level.tone;
}

// One edit block over a command, so that one Undo takes all of it back.
class EditBlock {
public:
    explicit EditBlock(QTextCursor &cursor) : cursor(cursor) { cursor.beginEditBlock(); }
    // The edit block is closed on every way out, early returns too. The cursor is held by
    // reference, so it must be declared before this object and outlive it.
    ~EditBlock() { cursor.endEditBlock(); }
    EditBlock(const EditBlock &) = delete;
    EditBlock &operator=(const EditBlock &) = delete;

private:
    QTextCursor &cursor;
};

// Rewrites each paragraph whose record the change took (it returns true).
template <typename Change>
void rewriteEach(NoteEditor &editor, QTextCursor &cursor, const QList<QTextBlock> &blocks, Change change)
{
    for (const QTextBlock &block : blocks) {
        // The change works on a copy of the record. When it returns false, the paragraph's format
        // is not touched.
        Block record = readBlock(block.blockFormat());
        if (change(record))
            editor.setBlockRecord(cursor, block, record);
    }
}

// Whether every paragraph has containers and its innermost one passes the test: the command
// then takes that container away instead of adding one.
template <typename Test> bool everyInnermost(const QList<QTextBlock> &blocks, Test test)
{
    return std::all_of(blocks.cbegin(), blocks.cend(), [&test](const QTextBlock &block) {
        const Block record = readBlock(block.blockFormat());
        // An empty path fails before its last level is read. A true result also means that the
        // unwrapping code may call removeLast without a check of its own.
        return !record.levels.isEmpty() && test(record.levels.constLast());
    });
}

// Changes every level with this id, in the paragraphs and in the containers of top-level
// tables, so that a whole list or callout changes even where a table sits inside it.
template <typename Change>
void changeLevelsWithId(NoteEditor &editor, QTextCursor &cursor, const QString &id, Change change)
{
    QTextDocument *document = cursor.document();
    // Each paragraph holds its own copy of its levels, so the whole document is searched and not
    // just the selection. If one copy were missed, a container would have two kinds or tones.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!block.blockFormat().hasProperty(TextProperty::BlockKind))
            continue;
        Block record = readBlock(block.blockFormat());
        bool changed = false;
        for (Level &level : record.levels) {
            // change is called first and the earlier result joined after it. The other way round,
            // a later level would be skipped once one had changed.
            if (level.id == id)
                changed = change(level) || changed;
        }
        if (changed)
            editor.setBlockRecord(cursor, block, record);
    }
    QTextFrame *root = document->rootFrame();
    for (QTextFrame::iterator it = root->begin(); !it.atEnd(); ++it) {
        // On a paragraph the iterator has no frame, and the cast of a null pointer gives null, so
        // only tables get past the next test.
        auto *table = qobject_cast<QTextTable *>(it.currentFrame());
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        LevelPath path = parseLevels(format.property(TableLevels).toJsonObject());
        bool changed = false;
        for (Level &level : path.levels) {
            if (level.id == id)
                changed = change(level) || changed;
        }
        if (!changed)
            continue;
        setJsonProperty(format, TableLevels, levelsToJson(path.levels, path.continuation, path.checked));
        table->setFormat(format);
    }
}

} // namespace

QList<QTextBlock> NoteEditor::selectedBlocks() const
{
    const QTextCursor cursor = textCursor();
    QTextDocument *text = QTextEdit::document();
    // Without a selection both ends are the caret, and the list holds its one paragraph. A
    // selection that ends at the very start of a paragraph includes that paragraph.
    const QTextBlock last = text->findBlock(cursor.selectionEnd());
    QList<QTextBlock> blocks;
    for (QTextBlock block = text->findBlock(cursor.selectionStart()); block.isValid(); block = block.next()) {
        blocks.append(block);
        if (block == last)
            break;
    }
    return blocks;
}

// The range goes from the given paragraph through the item's further paragraphs and everything
// nested in it. A paragraph outside any container is a range of its own.
QPair<QTextBlock, QTextBlock> NoteEditor::listItemRange(const QTextBlock &block) const
{
    const Block item = readBlock(block.blockFormat());
    const qsizetype depth = item.levels.size();
    QTextBlock last = block;
    if (depth == 0)
        return {block, last};
    const QString id = item.levels.at(depth - 1).id;
    for (QTextBlock next = block.next(); next.isValid(); next = next.next()) {
        // The item ends where its innermost container is left, or where a paragraph at the same
        // depth starts a new item. For an item in list A, a nested paragraph in A and B and a
        // continuation in A belong to it, but the next plain item in A does not.
        const Block record = readBlock(next.blockFormat());
        if (record.levels.size() < depth || record.levels.at(depth - 1).id != id)
            break;
        if (record.levels.size() == depth && !record.continuation)
            break;
        last = next;
    }
    return {block, last};
}

// Lifts an item out of its innermost container together with all that belongs to it, then gives
// the items after it a list of their own. The caller holds the edit block.
void NoteEditor::outdentItem(QTextCursor &cursor, const QTextBlock &block)
{
    const qsizetype depth = readBlock(block.blockFormat()).levels.size();
    if (depth == 0)
        return;
    const QPair<QTextBlock, QTextBlock> range = listItemRange(block);
    // Taken first: rewriting formats keeps the paragraphs but not necessarily their handles.
    QList<int> positions;
    for (QTextBlock at = range.first; at.isValid(); at = at.next()) {
        positions.append(at.position());
        if (at == range.second)
            break;
    }
    QTextDocument *text = cursor.document();
    const QString splitId = readBlock(range.first.blockFormat()).levels.value(depth - 1).id;
    // This is taken before the rewriting and stays right, since changing formats does not move
    // text.
    const int after = range.second.position() + range.second.length();
    for (int i = 0; i < positions.size(); ++i) {
        const QTextBlock at = text->findBlock(positions[i]);
        Block record = readBlock(at.blockFormat());
        if (record.levels.size() < depth)
            continue;
        // The level is removed by its depth, not from the end, so nested content keeps its deeper
        // levels. An item in A and B with a child in A, B and C becomes A, and its child A and C.
        record.levels.removeAt(depth - 1);
        // Only the lifted paragraph becomes a start of its own and loses its check mark. The
        // others in the range keep their flags.
        if (i == 0) {
            record.continuation = false;
            record.checked = false;
        }
        setBlockRecord(cursor, at, record);
    }
    // The items after the lifted one are a list of their own now, as the saved note has them:
    // sharing the old list's id, they would go on counting from it on screen and start again
    // once the note is reopened.
    QString ownId;
    for (QTextBlock at = text->findBlock(after); at.isValid() && at.position() >= after; at = at.next()) {
        Block record = readBlock(at.blockFormat());
        // The renaming stops at the first paragraph that is not in the old container at this
        // depth. Nested paragraphs are renamed on the way, at the same depth, so they stay with
        // their items.
        if (record.levels.size() < depth || record.levels.at(depth - 1).id != splitId)
            break;
        // The id is made when the first following item turns up, and all of them then share it.
        if (ownId.isEmpty())
            ownId = velm::ids::newId();
        record.levels[depth - 1].id = ownId;
        setBlockRecord(cursor, at, record);
    }
}

void NoteEditor::outdent()
{
    // Positions are collected instead of blocks, because lifting one item rewrites the formats of
    // others, which may be selected too. For the same reason each record is read again when its
    // turn comes.
    QList<int> positions;
    for (const QTextBlock &block : selectedBlocks())
        positions.append(block.position());
    QTextCursor cursor = textCursor();
    EditBlock edit(cursor);
    for (const int position : positions) {
        const QTextBlock block = QTextEdit::document()->findBlock(position);
        const Block record = readBlock(block.blockFormat());
        // Continuation paragraphs move with their item.
        if (record.levels.isEmpty() || (record.continuation && directlyInList(record)))
            continue;
        outdentItem(cursor, block);
    }
}

void NoteEditor::setAlignment(const QString &alignment)
{
    QTextCursor cursor = textCursor();
    EditBlock edit(cursor);
    rewriteEach(*this, cursor, selectedBlocks(), [&alignment](Block &record) {
        // Code blocks and nodes are left as they are when the selection includes them.
        if (record.kind != BlockKind::paragraph && record.kind != BlockKind::heading)
            return false;
        record.textAlign = alignment;
        return true;
    });
}

void NoteEditor::setBodyText()
{
    QTextCursor cursor = textCursor();
    EditBlock edit(cursor);
    rewriteEach(*this, cursor, selectedBlocks(), [](Block &record) {
        if (record.kind == BlockKind::node)
            return false;
        // The containers and the alignment stay, so a heading in a quote becomes a paragraph in
        // that quote. What belongs to headings and code blocks is cleared, so that no paragraph
        // carries an old anchor or language.
        record.kind = BlockKind::paragraph;
        record.level = 0;
        record.anchorId.clear();
        record.language = QJsonValue(QJsonValue::Null);
        return true;
    });
}

void NoteEditor::setHeading(int level)
{
    QTextCursor cursor = textCursor();
    // No headings are made inside table cells.
    if (cursor.currentTable())
        return;
    EditBlock edit(cursor);
    rewriteEach(*this, cursor, selectedBlocks(), [level](Block &record) {
        if (!freeParagraph(record))
            return false;
        // A heading that just changes its level keeps its anchor, so revealAnchor still finds it
        // by the same id. What was no heading before gets a new one.
        if (record.kind != BlockKind::heading)
            record.anchorId = velm::ids::newId();
        record.kind = BlockKind::heading;
        record.level = level;
        return true;
    });
}

void NoteEditor::toggleCodeBlock()
{
    QTextCursor cursor = textCursor();
    EditBlock edit(cursor);
    for (const QTextBlock &block : selectedBlocks()) {
        Block record = readBlock(block.blockFormat());
        if (!freeParagraph(record))
            continue;
        // Each paragraph is switched by its own kind, not by that of the whole selection.
        record.kind = record.kind == BlockKind::codeBlock ? BlockKind::paragraph : BlockKind::codeBlock;
        record.level = 0;
        // A heading that turns into code must give up its anchor, as revealAnchor looks at
        // headings alone.
        record.anchorId.clear();
        setBlockRecord(cursor, block, record);
        if (record.kind != BlockKind::codeBlock)
            continue;
        // Code has no inline formatting: every mark and font goes.
        QTextCursor text(QTextEdit::document());
        text.setPosition(block.position());
        // The last position of the block is its separator, which is left out so that the selection
        // does not reach into the next paragraph.
        text.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        text.setCharFormat(applyMarks({}, record, currentStyle));
    }
}

void NoteEditor::setCodeLanguage(int position, const QString &language)
{
    if (isReadOnly())
        return;
    const QTextBlock block = QTextEdit::document()->findBlock(position);
    if (!block.isValid())
        return;
    Block record = readBlock(block.blockFormat());
    if (record.kind != BlockKind::codeBlock)
        return;
    // No language is stored as JSON null, the same value setBodyText writes, and not as an empty
    // string.
    const QJsonValue value = language.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(language);
    // Choosing the language already set returns before the edit block is opened, so it leaves no
    // step to undo.
    if (value == record.language)
        return;
    record.language = value;
    QTextCursor cursor(QTextEdit::document());
    EditBlock edit(cursor);
    setBlockRecord(cursor, block, record);
}

namespace {

bool checklistItem(const Block &record)
{
    // itemStart is asked first, so the last level is read only from records it has accepted.
    return itemStart(record) && record.levels.constLast().kind == LevelKind::task;
}

} // namespace

void NoteEditor::toggleChecked()
{
    QTextCursor cursor = textCursor();
    EditBlock edit(cursor);
    rewriteEach(*this, cursor, selectedBlocks(), [](Block &record) {
        if (!checklistItem(record))
            return false;
        // Each item is switched by itself: with one checked and one open item selected, the two
        // trade places.
        record.checked = !record.checked;
        return true;
    });
}

bool NoteEditor::canToggleChecked() const
{
    const QList<QTextBlock> blocks = selectedBlocks();
    // One fitting item is enough. The test is the one toggleChecked uses, so the answer matches
    // what the command would act on.
    return std::any_of(blocks.cbegin(), blocks.cend(),
                       [](const QTextBlock &block) { return checklistItem(readBlock(block.blockFormat())); });
}

void NoteEditor::toggleContainer(LevelKind kind)
{
    QTextCursor cursor = textCursor();
    const bool listKind = isListKind(kind);
    // A callout needs a tone and is made by setCallout. Lists may be made inside table cells, the
    // other containers may not.
    if (kind == LevelKind::callout || (!listKind && cursor.currentTable()))
        return;
    const QList<QTextBlock> blocks = selectedBlocks();
    // The container is taken away only if it is the innermost one of every selected paragraph. A
    // mixed selection is wrapped or converted instead.
    const bool unwrap = everyInnermost(blocks, [kind](const Level &level) { return level.kind == kind; });

    EditBlock edit(cursor);
    if (unwrap) {
        rewriteEach(*this, cursor, blocks, [](Block &record) {
            record.levels.removeLast();
            // This has to follow removeLast, since it depends on what the paragraph stands in now.
            // A paragraph back directly in a list goes on with its item instead of starting a new
            // one.
            record.continuation = directlyInList(record);
            record.checked = false;
            return true;
        });
        return;
    }

    // One level for the whole command, so that neighbouring wrapped paragraphs form one
    // container.
    // A note holds no more levels than the schema allows: one paragraph too deep refuses all.
    for (const QTextBlock &block : blocks) {
        const Block record = readBlock(block.blockFormat());
        // This is the condition the second loop uses to add a level. A paragraph whose list merely
        // changes its kind gets no deeper and is not checked. All paragraphs are tested before the
        // first change, so a refusal leaves the text as it was.
        const bool wraps = record.levels.isEmpty() || !isListKind(record.levels.constLast().kind) || !listKind;
        if (wraps && containerDepthAt(block) + 1 > velm::doc::kMaxContainerDepth) {
            QApplication::beep();
            return;
        }
    }
    const Level wrapper = freshLevel(kind);
    for (const QTextBlock &block : blocks) {
        // The record is read again here, because converting a list for an earlier paragraph may
        // already have changed this one.
        Block record = readBlock(block.blockFormat());
        if (record.levels.isEmpty() || !isListKind(record.levels.constLast().kind) || !listKind) {
            // An item's first paragraph must stay a paragraph, so a heading gives up its level and
            // anchor before it goes into a list.
            if (listKind && record.kind == BlockKind::heading) {
                record.kind = BlockKind::paragraph;
                record.level = 0;
                record.anchorId.clear();
            }
            // The new level goes to the end of the path, inside the containers the paragraph
            // already has.
            record.levels.append(wrapper);
            record.continuation = false;
            record.checked = false;
            setBlockRecord(cursor, block, record);
            continue;
        }
        // A paragraph in a list changes the kind of that whole list.
        changeLevelsWithId(*this, cursor, record.levels.constLast().id, [kind](Level &level) {
            // When several paragraphs of one list are selected, the first converts the whole list.
            // The others find the kind already set and rewrite nothing.
            if (level.kind == kind)
                return false;
            level.kind = kind;
            return true;
        });
    }
}

void NoteEditor::setCallout(const QString &tone)
{
    QTextCursor cursor = textCursor();
    if (cursor.currentTable())
        return;
    const QList<QTextBlock> blocks = selectedBlocks();
    const bool unwrap = everyInnermost(blocks, [&tone](const Level &level) {
        // toneOf fills in the default, so asking for "info" also takes away a callout that has no
        // tone stored. Asking for another tone recolours the callout instead.
        return level.kind == LevelKind::callout && toneOf(level) == tone;
    });

    EditBlock edit(cursor);
    if (unwrap) {
        rewriteEach(*this, cursor, blocks, [](Block &record) {
            record.levels.removeLast();
            record.continuation = directlyInList(record);
            return true;
        });
        return;
    }

    for (const QTextBlock &block : blocks) {
        const Block record = readBlock(block.blockFormat());
        // A paragraph directly in a callout changes its tone and gets no second callout around it,
        // so its depth needs no check.
        const bool wraps = record.levels.isEmpty() || record.levels.constLast().kind != LevelKind::callout;
        if (wraps && containerDepthAt(block) + 1 > velm::doc::kMaxContainerDepth) {
            QApplication::beep();
            return;
        }
    }
    // All paragraphs wrapped by this command share the level and its id, which makes neighbours
    // one callout and not a row of them.
    const Level wrapper = freshLevel(LevelKind::callout, tone);
    for (const QTextBlock &block : blocks) {
        Block record = readBlock(block.blockFormat());
        if (record.levels.isEmpty() || record.levels.constLast().kind != LevelKind::callout) {
            record.levels.append(wrapper);
            // The paragraph is the start of something new inside the callout, even if it went on
            // with a list item before.
            record.continuation = false;
            setBlockRecord(cursor, block, record);
            continue;
        }
        // The whole callout takes the tone, also its paragraphs outside the selection.
        changeLevelsWithId(*this, cursor, record.levels.constLast().id, [&tone](Level &level) {
            // Further selected paragraphs of the same callout end here, as the first one has
            // already set the tone everywhere.
            if (level.tone == tone)
                return false;
            level.tone = tone;
            return true;
        });
    }
}

} // namespace velm::editor
