/*
 * Recognises to-do lines in a freshly pasted range and turns them into tasks or checklist items.
 * offerPastedTodos copies the whole paragraphs of the range into block records, analyzePastedTodos
 * classifies them and looks for a run, and the result is either converted at once or shown in a
 * bar over the viewport. While the bar is open the editor holds the offer and the bar as a pair; a
 * button leads to applyPastedTodos, which takes the offer and closes the bar before it edits. An
 * item's index refers to the offer's block list, so that list must keep its order and length.
 */
#include "editor/core/clipboard/todopastebar.h"

#include "document/ids.h"
#include "document/payload.h"
#include "document/text.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <array>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

constexpr int maxBlocks = 5000;
constexpr int maxItems = 200;
// Counted in grapheme clusters, so a character built from several code points counts once.
constexpr qint64 maxTitleClusters = 1000;

bool isTodoSpace(QChar c)
{
    return c == u'\t' || c == u' ' || c == QChar(0x00A0) || c == QChar(0x3000);
}

struct TodoGlyph {
    char16_t glyph;
    bool checked;
};

// Checkbox-like characters people paste from other programs, and whether each means done.
const std::array<TodoGlyph, 9> &todoGlyphs()
{
    // A box with a cross (U+2612) counts as done, while the bare crosses U+2717 and U+2718 count
    // as open.
    static const std::array<TodoGlyph, 9> glyphs{{{0x2610, false},
                                                  {0x2611, true},
                                                  {0x2612, true},
                                                  {0x25A1, false},
                                                  {0x25A2, false},
                                                  {0x2713, true},
                                                  {0x2714, true},
                                                  {0x2717, false},
                                                  {0x2718, false}}};
    return glyphs;
}

// True for empty text too. QChar::isSpace accepts more characters than isTodoSpace, line breaks
// among them.
bool onlyWhiteSpace(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Closes the bar when the user presses the mouse anywhere in the editor but on the bar.
class OutsidePress : public QObject {
public:
    // Being a child of the bar, the filter is destroyed with it, and parent() is known to be a
    // QFrame.
    OutsidePress(NoteEditor *editor, QFrame *bar) : QObject(bar), editor(editor) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched == editor->viewport()) {
            auto *bar = static_cast<QFrame *>(parent());
            // The bar is a child of the viewport, so its geometry and the event position share one
            // coordinate system.
            if (!bar->geometry().contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
                editor->dismissTodoBar();
        }
        // The press is not consumed, so it still places the cursor or starts a selection as usual.
        return false;
    }

private:
    NoteEditor *editor;
};

} // namespace

// Text made only of such space gives an empty string: the first loop reaches the end and the
// second has nothing left to do.
QString trimTodoSpace(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isTodoSpace(text.at(from)))
        ++from;
    while (to > from && isTodoSpace(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

// Scans left to right: white space, an optional list prefix, then a required bracket or glyph
// marker, then the title. For "- [x] bread" the prefix ends at 1, the bracket starts at 2, the
// title starts at 6, and the result is "bread", checked, with prefixLength 6. Nothing is returned
// when the marker or the title is missing.
std::optional<TodoLine> parseTodoLine(const QString &text)
{
    const qsizetype size = text.size();
    auto skipSpace = [&](qsizetype at) {
        while (at < size && isTodoSpace(text.at(at)))
            ++at;
        return at;
    };
    qsizetype position = skipSpace(0);

    // An optional list prefix counts only when white space follows it.
    qsizetype afterPrefix = -1;
    if (position < size) {
        const QChar c = text.at(position);
        if (c == u'*' || c == u'+' || c == u'-' || c == QChar(0x2022) || c == QChar(0x2023) ||
            c == QChar(0x25E6)) {
            afterPrefix = position + 1;
        } else {
            // One to nine ASCII digits followed by a dot or closing bracket form a number prefix,
            // as in "12) "; ten digits do not.
            qsizetype digits = 0;
            while (position + digits < size && text.at(position + digits).isDigit() &&
                   text.at(position + digits).unicode() < 0x80)
                ++digits;
            if (digits >= 1 && digits <= 9 && position + digits < size &&
                (text.at(position + digits) == u'.' || text.at(position + digits) == u')'))
                afterPrefix = position + digits + 1;
        }
    }
    // Without that white space the position stays on the prefix character, so "-[ ] milk" finds no
    // marker and is rejected.
    if (afterPrefix >= 0 && afterPrefix < size && isTodoSpace(text.at(afterPrefix)))
        position = skipSpace(afterPrefix);

    bool checked = false;
    if (position + 2 < size && text.at(position) == u'[' && text.at(position + 2) == u']' &&
        (text.at(position + 1) == u' ' || text.at(position + 1) == u'x' || text.at(position + 1) == u'X')) {
        checked = text.at(position + 1) != u' ';
        position += 3;
        // Brackets need white space after them, so "[x]done" is no to-do; a glyph does not, so
        // "☐eggs" is one.
        if (position >= size || !isTodoSpace(text.at(position)))
            return std::nullopt;
        position = skipSpace(position);
    } else {
        if (position >= size)
            return std::nullopt;
        const char16_t c = text.at(position).unicode();
        const auto &glyphs = todoGlyphs();
        const auto glyph = std::find_if(glyphs.begin(), glyphs.end(),
                                        [c](const TodoGlyph &entry) { return entry.glyph == c; });
        if (glyph == glyphs.end())
            return std::nullopt;
        checked = glyph->checked;
        ++position;
        // U+FE0F is the variation selector that asks for the emoji form of the character before
        // it; it belongs to the marker, not the title.
        if (position < size && text.at(position) == QChar(0xFE0F))
            ++position;
        position = skipSpace(position);
    }

    const QString rest = text.mid(position);
    const QString title = velm::payload::normalizeTitle(rest);
    // The length limit applies to the trimmed original text, not to the normalised title.
    if (title.isEmpty() || velm::text::graphemeCount(trimTodoSpace(rest)) > maxTitleClusters)
        return std::nullopt;
    return TodoLine{title, checked, int(position)};
}

TodoClass classifyTodoBlock(const Block &block, int index)
{
    TodoClass result;
    if (block.kind != BlockKind::paragraph)
        return result;
    const QString text = block.plainText();
    result.item.index = index;

    if (!block.levels.isEmpty() && velm::blocks::isListKind(block.levels.last().kind)) {
        // A further paragraph of a list item is never an item itself: blank it is ignored, with
        // text it ends the run.
        if (block.continuation) {
            result.kind = onlyWhiteSpace(text) ? TodoClass::neutral : TodoClass::breaksRun;
            return result;
        }
        if (block.levels.last().kind == LevelKind::task) {
            result.item.inChecklist = true;
            // A checklist item may still carry a typed marker, for example "[x] milk" inside an
            // open item; it is checked if either the block or the marker says so. Without a marker
            // its whole text is the title.
            if (const std::optional<TodoLine> line = parseTodoLine(text)) {
                result.kind = TodoClass::todo;
                result.item.title = line->title;
                result.item.checked = block.checked || line->checked;
                result.item.prefixLength = line->prefixLength;
                return result;
            }
            const QString title = velm::payload::normalizeTitle(text);
            if (title.isEmpty()) {
                result.kind = TodoClass::neutral;
            } else if (velm::text::graphemeCount(trimTodoSpace(text)) > maxTitleClusters) {
                result.kind = TodoClass::breaksRun;
            } else {
                result.kind = TodoClass::todo;
                result.item.title = title;
                result.item.checked = block.checked;
                result.item.prefixLength = 0;
            }
            return result;
        }
    }

    // Outside checklists an item must be a single line. Items of other list kinds come through
    // here too and need a marker.
    if (text.contains(u'\n'))
        return result;
    if (onlyWhiteSpace(text)) {
        result.kind = TodoClass::neutral;
        return result;
    }
    if (const std::optional<TodoLine> line = parseTodoLine(text)) {
        result.kind = TodoClass::todo;
        result.item.title = line->title;
        result.item.checked = line->checked;
        result.item.prefixLength = line->prefixLength;
    }
    return result;
}

// Neutral blocks neither extend nor end a run: to-do, blank, to-do gives a run of 2, while to-do,
// text, to-do gives only 1 and no result. Once some run reaches 2, all to-do lines are returned,
// including single ones elsewhere.
std::optional<QList<PastedTodo>> analyzePastedTodos(const velm::blocks::BlockList &blocks)
{
    if (blocks.size() > std::size_t(maxBlocks))
        return std::nullopt;
    QList<PastedTodo> items;
    int run = 0;
    int longest = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TodoClass found = classifyTodoBlock(blocks[i], int(i));
        if (found.kind == TodoClass::todo) {
            items.append(found.item);
            if (items.size() > maxItems)
                return std::nullopt;
            longest = std::max(longest, ++run);
        } else if (found.kind == TodoClass::breaksRun) {
            run = 0;
        }
    }
    if (longest < 2)
        return std::nullopt;
    return items;
}

void makeTasksFromPaste(NoteEditor &editor, const PastedTodoOffer &offer, bool joinUndo)
{
    QList<TaskItem> items;
    for (const PastedTodo &item : offer.items) {
        if (item.index < 0 || item.index >= offer.blocks.size())
            continue;
        items.append({offer.blocks[item.index], item.title, item.checked});
    }
    editor.taskBlocks().convertItemsToTasks(items, joinUndo);
}

void offerPastedTodos(NoteEditor &editor, int start, int end)
{
    if (start >= end)
        return;
    QTextDocument *document = editor.document();
    PastedTodoOffer offer;
    velm::blocks::BlockList blocks;
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        // A block's length counts its paragraph separator, so the text ends at position + length -
        // 1. "milk" at position 10 has length 5 and ends at 14; with a range end of 13 it is
        // skipped as only partly pasted.
        if (block.position() < start || block.position() + block.length() - 1 > end)
            continue;
        // A single whole paragraph inside a table cancels the offer for the entire paste.
        if (QTextCursor(block).currentTable())
            return;
        Block record = readBlock(block.blockFormat());
        // Soft line breaks become break runs: two lines split by one separator give a text run, a
        // break and a text run.
        const QStringList parts = block.text().split(QChar::LineSeparator);
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0)
                record.runs.append({QString(), {}, true});
            if (!parts[i].isEmpty())
                record.runs.append({parts[i], {}, false});
        }
        // Both lists grow together, which is what lets an item's index find its text block later.
        offer.blocks.append(block);
        blocks.push_back(std::move(record));
        if (blocks.size() > std::size_t(maxBlocks))
            return;
    }

    std::optional<QList<PastedTodo>> items = analyzePastedTodos(blocks);
    if (!items || editor.isReadOnly())
        return;
    offer.items = *items;
    offer.canMakeTasks = editor.taskBlocks().hasTaskProvider() && !editor.noteId().isEmpty();
    // A checklist is worth offering only if some line is not yet a checklist item or still has a
    // marker to strip.
    offer.canChecklist = std::any_of(offer.items.begin(), offer.items.end(), [](const PastedTodo &item) {
        return !item.inChecklist || item.prefixLength > 0;
    });

    // This setting never shows the bar; when tasks can't be made, the paste is left as it is.
    if (editor.pastedTodos() == QLatin1String("makeTasks")) {
        if (offer.canMakeTasks)
            makeTasksFromPaste(editor, offer, true);
        return;
    }
    if (!offer.canMakeTasks && !offer.canChecklist)
        return;

    // An earlier bar and its offer must go first, since the editor keeps just one of each.
    editor.dismissTodoBar();
    QWidget *viewport = editor.viewport();
    auto *bar = new QFrame(viewport);
    bar->setObjectName(QStringLiteral("pastedTodoBar"));
    bar->setFrameShape(QFrame::StyledPanel);
    bar->setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 6, 6, 6);
    const QString label = offer.items.size() == 1
                              ? NoteEditor::tr("1 line looks like a to-do")
                              : NoteEditor::tr("%1 lines look like a to-do list").arg(offer.items.size());
    layout->addWidget(new QLabel(label, bar));
    auto addButton = [&](const QString &text, const QString &name, int action) {
        auto *button = new QPushButton(text, bar);
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, &editor,
                         [editor = &editor, action] { editor->applyPastedTodos(action); });
        layout->addWidget(button);
    };
    if (offer.canMakeTasks)
        addButton(NoteEditor::tr("Make Tasks"), QStringLiteral("pastedTodos.makeTasks"), 0);
    if (offer.canChecklist)
        addButton(NoteEditor::tr("Checklist"), QStringLiteral("pastedTodos.checklist"), 1);
    addButton(NoteEditor::tr("Keep as Text"), QStringLiteral("pastedTodos.keep"), 2);
    // The size must be settled before the position below is computed from it.
    bar->adjustSize();

    QTextCursor at(document);
    at.setPosition(end);
    const QRect rect = editor.cursorRect(at);
    // The inner max keeps the upper bound from falling below 4, which std::clamp requires. With a
    // viewport 300 wide and a bar 320 wide the bound would be -24; it becomes 4.
    const int x = std::clamp(rect.left(), 4, std::max(4, viewport->width() - bar->width() - 4));
    int y = rect.bottom() + 6;
    // With no room below the end of the paste the bar goes above that line, but not past the top
    // edge.
    if (y + bar->height() > viewport->height()) {
        y = rect.top() - bar->height() - 6;
        if (y <= 0)
            y = 0;
    }
    bar->move(x, y);
    viewport->installEventFilter(new OutsidePress(&editor, bar));
    bar->show();

    editor.todoOffer = std::make_unique<PastedTodoOffer>(std::move(offer));
    editor.pastedTodoBar = bar;
}

TaskBlocks &NoteEditor::taskBlocks()
{
    // Created on first use and kept from then on.
    if (!tasks)
        tasks = std::make_unique<TaskBlocks>(*this);
    return *tasks;
}

void NoteEditor::dismissTodoBar()
{
    todoOffer.reset();
    if (pastedTodoBar) {
        pastedTodoBar->hide();
        // The call can come from a button on the bar or from the bar's own event filter, so
        // deletion waits until control is back in the event loop.
        pastedTodoBar->deleteLater();
    }
    pastedTodoBar = nullptr;
}

void NoteEditor::applyPastedTodos(int action)
{
    if (!todoOffer)
        return;
    const PastedTodoOffer offer = std::move(*todoOffer);
    dismissTodoBar();
    if (action == 2 || isReadOnly())
        return;
    if (action == 0) {
        if (offer.canMakeTasks)
            makeTasksFromPaste(*this, offer, false);
        return;
    }
    if (action != 1 || !offer.canChecklist || offer.items.isEmpty())
        return;

    QHash<int, PastedTodo> byIndex;
    // When two items name one block, the first counts.
    for (const PastedTodo &item : offer.items)
        if (!byIndex.contains(item.index))
            byIndex.insert(item.index, item);
    // analyzePastedTodos appends items in block order, so the first and last items bound the range
    // to walk.
    const int first = offer.items.first().index;
    const int last = offer.items.last().index;

    QTextCursor cursor = textCursor();
    // Edit blocks apply to the whole document, so the removals made through the second cursor
    // below join the same undo step.
    cursor.beginEditBlock();
    std::optional<Level> checklist;
    QStringList previousOuter;
    for (int i = first; i <= last && i < offer.blocks.size(); ++i) {
        const QTextBlock block = offer.blocks[i];
        if (!block.isValid())
            continue;
        const auto found = byIndex.constFind(i);
        if (found == byIndex.constEnd()) {
            // Other text between items ends the current checklist, while a blank paragraph does
            // not: items A, blank, B, text, C give one list with A and B and another with C.
            if (!trimTodoSpace(block.text()).isEmpty())
                checklist.reset();
            continue;
        }
        const PastedTodo &item = *found;
        // Already a checklist item with nothing to strip: it stays untouched, and later items do
        // not join the list begun before it.
        if (item.inChecklist && item.prefixLength == 0) {
            checklist.reset();
            continue;
        }
        const Block record = readBlock(block.blockFormat());
        // Containers outside the first list level are kept; that level and everything inside it
        // are replaced by the new checklist level.
        QList<Level> outer;
        for (const Level &level : record.levels) {
            if (velm::blocks::isListKind(level.kind))
                break;
            outer.append(level);
        }
        QStringList outerIds;
        for (const Level &level : outer)
            outerIds.append(level.id);
        // Items share a checklist id only while they sit in the same outer containers.
        if (!checklist || outerIds != previousOuter) {
            checklist = Level();
            checklist->kind = LevelKind::task;
            checklist->id = velm::ids::newId();
        }
        previousOuter = outerIds;

        // The marker and the white space around the title go; the title stays.
        const QString text = block.text();
        qsizetype from = item.prefixLength;
        while (from < text.size() && isTodoSpace(text.at(from)))
            ++from;
        qsizetype to = text.size();
        while (to > from && isTodoSpace(text.at(to - 1)))
            --to;
        // The tail is removed before the head, since removing the head would shift the tail's
        // offsets. In "- [x] bread " from is 6 and to is 11: characters 11 to 12 go, then 0 to 6,
        // leaving "bread".
        QTextCursor edit(document());
        if (to < text.size()) {
            edit.setPosition(block.position() + int(to));
            edit.setPosition(block.position() + int(text.size()), QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }
        if (from > 0) {
            edit.setPosition(block.position());
            edit.setPosition(block.position() + int(from), QTextCursor::KeepAnchor);
            edit.removeSelectedText();
        }

        // The item becomes a plain checklist item: alignment and the like of the pasted line go.
        Block converted;
        converted.levels = outer;
        converted.levels.append(*checklist);
        converted.checked = item.checked;
        setBlockRecord(cursor, block, converted);
    }
    cursor.endEditBlock();
}

} // namespace velm::editor
