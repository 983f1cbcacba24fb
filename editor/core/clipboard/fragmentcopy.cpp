// Copy of a selection: the program's own fragment, which a paste restores exactly, beside the
// formats other programs read.
#include "editor/core/clipboard/fragmentcopy.h"

#include "document/blockconversion.h"
#include "document/json.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/cards/eventcardcontent.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/selectionformats.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/clipboard/pastecommands.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "jobs/webimages.h"

#include <QFile>
#include <QJsonArray>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;

QTextTable *tableAt(const QTextDocument &document, int position)
{
    QTextCursor cursor(const_cast<QTextDocument *>(&document));
    cursor.setPosition(position);
    return cursor.currentTable();
}

// The paragraph's block with only the runs that overlap the range; its record stays whole.
Block clipped(const QTextBlock &paragraph, int start, int end)
{
    Block block = textBlockToBlock(paragraph);
    if (block.kind == BlockKind::node)
        return block;
    const int from = std::max(0, start - paragraph.position());
    const int to = std::min(paragraph.length() - 1, end - paragraph.position());
    QList<velm::blocks::Run> kept;
    int offset = 0;
    for (const velm::blocks::Run &run : block.runs) {
        const int length = run.hardBreak ? 1 : int(run.text.size());
        const int runEnd = offset + length;
        if (offset < to && runEnd > from) {
            velm::blocks::Run piece = run;
            if (!run.hardBreak) {
                const int a = std::max(from, offset);
                const int b = std::min(to, runEnd);
                piece.text = run.text.mid(a - offset, b - a);
            }
            kept.append(piece);
        }
        offset = runEnd;
    }
    block.runs = kept;
    return block;
}

int paragraphEnd(const QTextBlock &paragraph)
{
    return paragraph.position() + paragraph.length() - 1;
}

bool isFileAtom(const Block &block)
{
    const QString type = block.objectType();
    return block.kind == BlockKind::node &&
           (type == QLatin1String("image") || type == QLatin1String("attachment"));
}

// The largest picture a copy carries inside its HTML; a larger one is its text there.
constexpr qint64 kCarriedPictureBytes = 10'485'760;
// What the pictures of one copy carry together: a copy of a note full of photographs is not held
// up, nor the clipboard filled, by all of them. The pictures past it are their text.
constexpr qint64 kCarriedCopyBytes = 33'554'432;

// A stored picture as a "data:" address other programs show as it is, as an exported page shows
// its file, taken from what the copy may still carry; nothing for a file that is no picture of
// the web's kinds or is too large to carry.
std::optional<QString> pictureAddress(ResourceProvider *provider, const QString &id, qint64 &budget)
{
    if (!provider || id.isEmpty())
        return std::nullopt;
    const qint64 most = std::min(kCarriedPictureBytes, budget);
    const std::optional<ResourceInfo> info = provider->resource(id);
    if (!info || info->kind != QLatin1String("image") || info->byteSize > most)
        return std::nullopt;
    // An encrypted library hands over its pictures' bytes; the path is then of the sealed file.
    QByteArray bytes = info->data;
    if (bytes.isEmpty()) {
        QFile file(info->path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > most)
            return std::nullopt;
        bytes = file.read(most + 1);
    }
    if (bytes.size() > most)
        return std::nullopt;
    const std::optional<velm::webimages::ImageKind> kind = velm::webimages::sniffImageKind(bytes);
    if (!kind)
        return std::nullopt;
    budget -= bytes.size();
    static const char *const types[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/heic"};
    return QStringLiteral("data:%1;base64,").arg(QLatin1String(types[int(*kind)])) +
           QString::fromLatin1(bytes.toBase64());
}

// An event card as the words it shows: the event's name, its day and time, and its badge.
Block cardWords(const EventCards &cards, const Block &card)
{
    const EventCardTexts texts = eventCardTexts(cards.lookup(eventLinkId(card.node)));
    Block words;
    words.levels = card.levels;
    words.continuation = card.continuation;
    words.runs.append({texts.title, {}, false});
    for (const QString &line : {texts.subtitle, texts.badge}) {
        if (line.isEmpty())
            continue;
        words.runs.append({QString(), {}, true});
        words.runs.append({line, {}, false});
    }
    return words;
}

} // namespace

QString fragmentMimeType()
{
    return QString::fromLatin1(kFragmentMimeType);
}

CopiedBlocks copiedBlocks(const QTextDocument &document, int start, int end)
{
    CopiedBlocks copied;
    auto take = [&](const QTextBlock &paragraph) {
        if (!copied.blocks.empty() && end == paragraph.position())
            copied.endsAtParagraphStart = true;
        copied.blocks.push_back(clipped(paragraph, start, end));
    };

    QTextTable *startTable = tableAt(document, start);
    if (startTable && startTable == tableAt(document, end)) {
        for (QTextBlock paragraph = document.findBlock(start);
             paragraph.isValid() && paragraph.position() <= end; paragraph = paragraph.next())
            take(paragraph);
        return copied;
    }

    QTextFrame *root = document.rootFrame();
    // A table held in bands is read whole at the first band the range meets, once.
    QList<QTextTable *> tablesTaken;
    for (QTextFrame::iterator it = root->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *frame = it.currentFrame()) {
            auto *table = qobject_cast<QTextTable *>(frame);
            if (table && table->lastPosition() >= start && table->firstPosition() < end) {
                QTextTable *first = BandedTable(table).first();
                if (!tablesTaken.contains(first)) {
                    tablesTaken.append(first);
                    copied.blocks.push_back(tableToBlock(first));
                }
            }
            continue;
        }
        const QTextBlock paragraph = it.currentBlock();
        if (paragraphEnd(paragraph) < start)
            continue;
        if (paragraph.position() > end)
            break;
        // The empty paragraph Qt keeps beside a table is no part of the note.
        if (!paragraph.blockFormat().hasProperty(TextProperty::BlockKind) && paragraph.text().isEmpty() &&
            document.blockCount() > 1)
            continue;
        take(paragraph);
        if (end <= paragraphEnd(paragraph))
            break;
    }
    return copied;
}

QMimeData *NoteEditor::createMimeDataFromSelection() const
{
    // Whole table cells go with their formulas in the cell format.
    if (QMimeData *cells = tables->copySelection())
        return cells;
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    const CopiedBlocks copied = copiedBlocks(*QTextEdit::document(), start, end);

    auto *data = new QMimeData;
    QJsonArray content;
    for (const velm::doc::Node &node : velm::blocks::toDocument(copied.blocks).content)
        content.append(node.toJson());
    // Task rows carry their tasks' records, so that a paste elsewhere can make the tasks again;
    // the other formats show them as checkbox lines.
    TaskBlocks &taskRows = const_cast<NoteEditor *>(this)->taskBlocks();
    QJsonObject fragment = fragmentObject(content);
    taskRows.addTaskRecords(fragment, copied.blocks);
    data->setData(fragmentMimeType(), velm::json::compact(fragment));

    // The fragment keeps the trailing empty paragraph, which makes a paste end with a paragraph
    // break; the other formats end with a break instead.
    velm::blocks::BlockList blocks = taskRows.copySelection(copied.blocks);
    if (copied.endsAtParagraphStart && blocks.size() > 1)
        blocks.pop_back();
    const bool placed = blocks.size() == 1 && isFileAtom(blocks.front()) &&
                        addResourceFormats(data, blocks.front(), resources, const_cast<NoteEditor *>(this));
    if (!placed) {
        // Other programs know no event cards: they get the card's words.
        for (Block &block : blocks) {
            if (isEventCard(block))
                block = cardWords(*calendarCards, block);
        }
        qint64 budget = kCarriedCopyBytes;
        addSelectionFormats(data, blocks, copied.endsAtParagraphStart, end - start,
                            [provider = resources, &budget](const QString &id) {
                                return pictureAddress(provider, id, budget);
                            });
    }
    return data;
}

} // namespace velm::editor
