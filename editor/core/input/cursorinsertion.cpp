// Putting pasted blocks, stored files and plain text in at the editor's cursor: which pasted
// paragraph flows into the current line, which stand on their own, and the containers they take
// from the place where they land.
#include "editor/core/input/cursorinsertion.h"

#include "document/ids.h"
#include "document/output.h"
#include "document/schema.h"
#include "editor/core/input/moveplan.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/markformats.h"
#include "editor/core/noteeditor.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/tablebatch.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <algorithm>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

bool isTableBlock(const Block &block)
{
    return block.kind == BlockKind::node && block.objectType() == QLatin1String("table");
}

bool isPlainParagraph(const Block &block)
{
    return block.kind == BlockKind::paragraph && block.levels.isEmpty();
}

int nodeDepth(const QJsonObject &node)
{
    int deepest = 0;
    for (const QJsonValue &child : node.value(QLatin1String("content")).toArray())
        deepest = std::max(deepest, nodeDepth(child.toObject()));
    const bool container = velm::doc::containerTypes().contains(node.value(QLatin1String("type")).toString());
    return deepest + (container ? 1 : 0);
}

bool keptInPaste(QChar c)
{
    return (c.unicode() >= 0x20 || c == u'\t' || c == u'\n') && c != QChar::ObjectReplacementCharacter;
}

bool isPastable(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), keptInPaste);
}

// Whether some text node of the tree would lose a character: most pasted tables lose none, and
// rebuilding their whole JSON to find that out was a good part of cleaning a long paste.
bool nodeIsPastable(const QJsonValue &value)
{
    if (value.isArray()) {
        const QJsonArray items = value.toArray();
        return std::all_of(items.begin(), items.end(), [](const QJsonValue &item) { return nodeIsPastable(item); });
    }
    if (!value.isObject())
        return true;
    const QJsonObject node = value.toObject();
    if (node.value(QLatin1String("type")).toString() == QLatin1String("text")) {
        const QJsonValue text = node.value(QLatin1String("text"));
        if (text.isString() && !isPastable(text.toString()))
            return false;
    }
    return nodeIsPastable(node.value(QLatin1String("content")));
}

QJsonValue cleanNode(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(cleanNode(item));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject node = value.toObject();
    if (node.value(QLatin1String("type")).toString() == QLatin1String("text")) {
        const QJsonValue text = node.value(QLatin1String("text"));
        if (text.isString())
            node.insert(QStringLiteral("text"), pastableText(text.toString()));
    }
    const QJsonValue content = node.value(QLatin1String("content"));
    if (content.isArray())
        node.insert(QStringLiteral("content"), cleanNode(content));
    return node;
}

} // namespace

int containerDepthAt(const QTextBlock &block)
{
    int depth = int(readBlock(block.blockFormat()).levels.size());
    if (QTextTable *table = QTextCursor(block).currentTable())
        depth += int(parseLevels(table->format().property(TableLevels).toJsonObject()).levels.size());
    return depth;
}

QString pastableText(const QString &text)
{
    // Nearly all pasted text is clean already: it stays shared rather than copied a character at
    // a time.
    const auto first = std::find_if_not(text.cbegin(), text.cend(), keptInPaste);
    if (first == text.cend())
        return text;
    QString out;
    out.reserve(text.size());
    out.append(text.constData(), first - text.cbegin());
    for (auto it = first; it != text.cend(); ++it)
        if (keptInPaste(*it))
            out += *it;
    return out;
}

void cleanPastedBlocks(velm::blocks::BlockList &blocks)
{
    for (Block &block : blocks) {
        // Read before writing: a block shares its runs with the caller's list until one changes.
        for (qsizetype i = 0; i < block.runs.size(); ++i) {
            if (!isPastable(block.runs.at(i).text))
                block.runs[i].text = pastableText(block.runs.at(i).text);
        }
        if (block.kind != BlockKind::node)
            continue;
        const QJsonObject node = block.node.toObject();
        if (!nodeIsPastable(node))
            block.node = cleanNode(node).toObject();
    }
}

Block atomBlockForResource(const ResourceRecord &record)
{
    Block block;
    block.kind = BlockKind::node;
    if (record.kind == QLatin1String("image")) {
        block.node =
            QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                        {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), record.id},
                                                              {QStringLiteral("alt"), QJsonValue()},
                                                              {QStringLiteral("displayWidth"), QJsonValue()},
                                                              {QStringLiteral("alignment"), QJsonValue()},
                                                              {QStringLiteral("wrap"), QJsonValue()}}}};
    } else {
        block.node = QJsonObject{
            {QStringLiteral("type"), QStringLiteral("attachment")},
            {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("resourceId"), record.id},
                                                  {QStringLiteral("filename"), record.fileName}}}};
    }
    return block;
}

int nestingDepth(const Block &block, int outer)
{
    const int own = int(block.levels.size()) + (block.kind == BlockKind::node ? nodeDepth(block.node) : 0);
    return outer + own;
}

void NoteEditor::insertBlocksAtCursor(const velm::blocks::BlockList &pasted)
{
    if (pasted.empty())
        return;
    // Control characters and object characters never come into a note from elsewhere, whatever
    // the format they came in.
    velm::blocks::BlockList blocks = pasted;
    cleanPastedBlocks(blocks);
    QTextCursor cursor = textCursor();
    if (QTextTable *table = cursor.currentTable()) {
        const bool textOnly = std::all_of(blocks.begin(), blocks.end(), [](const Block &block) {
            return block.kind != BlockKind::heading && block.kind != BlockKind::node &&
                   block.levels.isEmpty();
        });
        if (textOnly) {
            QStringList lines;
            for (const Block &block : blocks)
                lines.append(block.plainText());
            pastePlainText(lines.join(u'\n'));
            return;
        }
        // Tables do not nest: the blocks go in after the table.
        cursor.clearSelection();
        cursor.setPosition(table->lastPosition() + 1);
    }

    // Deeper containers than a note may hold would make the note unsavable: refuse the whole
    // insertion before anything changes.
    const int outer = int(readBlock(cursor.block().blockFormat()).levels.size());
    for (const Block &block : blocks) {
        if (nestingDepth(block, outer) > velm::doc::kMaxContainerDepth) {
            QApplication::beep();
            return;
        }
    }

    cursor.beginEditBlock();
    // Whether this step changed anything yet: a table joins the step only then, or it would be
    // joined to the user's previous edit instead.
    bool edited = cursor.hasSelection();
    cursor.removeSelectedText();
    const Block here = readBlock(cursor.block().blockFormat());
    const bool hereAtom = here.kind == BlockKind::node;
    std::size_t next = 0;
    MarkFormats formats(currentStyle);

    if (!hereAtom && isPlainParagraph(blocks.front())) {
        const Block &first = blocks.front();
        if (here.kind == BlockKind::paragraph && cursor.block().text().isEmpty() &&
            here.textAlign != first.textAlign) {
            Block aligned = here;
            aligned.textAlign = first.textAlign;
            setBlockRecord(cursor, cursor.block(), aligned);
            edited = true;
        }
        for (const velm::blocks::Run &run : first.runs) {
            if (run.hardBreak) {
                cursor.insertText(QString(QChar::LineSeparator), formats.format({}, here));
                continue;
            }
            QString text = run.text;
            text.replace(u'\n', QChar::LineSeparator).replace(u'\r', QChar::LineSeparator);
            cursor.insertText(text, formats.format(run.marks, here));
        }
        edited = edited || !first.runs.isEmpty();
        next = 1;
    }

    if (next < blocks.size()) {
        if (!hereAtom && !cursor.atBlockEnd()) {
            // The text after the cursor follows the pasted content, as a paragraph of its own.
            Block second = here;
            if (second.kind == BlockKind::heading)
                second.anchorId = velm::ids::newId();
            QTextBlockFormat base;
            writeBlock(base, second);
            cursor.insertBlock(applyBlockLayout(base, second, currentStyle),
                               applyMarks({}, second, currentStyle));
            cursor.movePosition(QTextCursor::PreviousBlock);
            cursor.movePosition(QTextCursor::EndOfBlock);
            edited = true;
        }
        const bool reusable =
            !hereAtom && here.kind == BlockKind::paragraph && cursor.block().text().isEmpty();
        bool afterTable = false;
        TableBatch batch;
        for (std::size_t i = next; i < blocks.size(); ++i) {
            Block record = blocks[i];
            record.levels = here.levels + blocks[i].levels;
            // A list item opens with a paragraph: a table, code or other block pasted into one
            // goes on inside it after that paragraph, as the note keeps it.
            const bool continuesItem =
                blocks[i].levels.isEmpty() && directlyInList(here) && record.kind != BlockKind::paragraph;
            if (continuesItem)
                record.continuation = true;
            const bool takesParagraph = (i == next && reusable && !continuesItem) || afterTable;
            if (isTableBlock(record)) {
                if (takesParagraph) {
                    // Qt keeps a paragraph before a table; without a record it is no part of
                    // the note.
                    cursor.setBlockFormat(QTextBlockFormat());
                    cursor.setBlockCharFormat(QTextCharFormat());
                    edited = true;
                }
                if (fillPastedTablesTogether) {
                    cursor.movePosition(QTextCursor::EndOfBlock);
                    QTextTable *table = batch.insertEmpty(cursor, record, currentStyle);
                    cursor.setPosition(table->lastPosition() + 1);
                } else {
                    cursor.endEditBlock();
                    cursor.movePosition(QTextCursor::EndOfBlock);
                    QTextTable *table = insertTableBlock(cursor, record, currentStyle, true, edited);
                    cursor.setPosition(table->lastPosition() + 1);
                    cursor.joinPreviousEditBlock();
                }
                edited = true;
                afterTable = true;
                continue;
            }
            if (takesParagraph) {
                setBlockRecord(cursor, cursor.block(), record);
                cursor.movePosition(QTextCursor::StartOfBlock);
                insertRuns(cursor, record, formats);
            } else {
                insertBlock(cursor, record, formats);
            }
            edited = true;
            afterTable = false;
        }
        if (!batch.isEmpty()) {
            // The frames are known only once the edit that inserted the tables has ended; the
            // cells join the same undo step.
            cursor.endEditBlock();
            cursor.joinPreviousEditBlock();
            batch.fill(formats);
        }
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

void NoteEditor::insertResources(const QList<ResourceRecord> &records)
{
    if (records.isEmpty() || isReadOnly())
        return;
    velm::blocks::BlockList blocks;
    blocks.reserve(std::size_t(records.size()));
    for (const ResourceRecord &record : records)
        blocks.push_back(atomBlockForResource(record));
    insertBlocksAtCursor(blocks);
}

int NoteEditor::attachFiles(const QStringList &paths)
{
    if (!resources || isReadOnly())
        return 0;
    QList<ResourceRecord> stored;
    for (const QString &path : paths)
        if (std::optional<ResourceRecord> record = resources->importFile(path))
            stored.append(*record);
    insertResources(stored);
    return int(stored.size());
}

void NoteEditor::pastePlainText(const QString &text)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const Block current = readBlock(cursor.block().blockFormat());
    if (current.kind == BlockKind::node) {
        Block paragraph;
        paragraph.levels = current.levels;
        paragraph.continuation = current.continuation;
        paragraph.checked = current.checked;
        insertBlock(cursor, paragraph, currentStyle);
    }
    const Block record = readBlock(cursor.block().blockFormat());
    const QTextCharFormat typing = cursor.charFormat();
    Block following;
    following.levels = record.levels;
    if (!directlyInList(record)) {
        following.continuation = record.continuation;
        following.checked = record.checked;
    }
    const QStringList lines = velm::doc::splitLines(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            if (record.kind == BlockKind::codeBlock) {
                cursor.insertText(QString(QChar::LineSeparator), typing);
            } else {
                QTextBlockFormat base;
                writeBlock(base, following);
                cursor.insertBlock(applyBlockLayout(base, following, currentStyle),
                                   applyMarks({}, following, currentStyle));
            }
        }
        const bool typed = i == 0 || record.kind == BlockKind::codeBlock;
        cursor.insertText(pastableText(lines[i]), typed ? typing : applyMarks({}, following, currentStyle));
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
}

} // namespace velm::editor
