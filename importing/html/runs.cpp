/*
 * Turns the text met on the walk into runs, and the runs into blocks. addText picks a treatment of
 * white space from the current style and the surrounding code elements; the text then reaches
 * appendRun, which gathers equally marked text in currentRun until flushRun moves it to runs.
 * flushParagraph closes the paragraph: emitParagraph builds a block from runs and pendingBlock and
 * sends it to the open table or to blocks, and then the paragraph's state is cleared. Node blocks
 * and rules join the same list through appendPlacedBlock.
 */
#include "importing/html/converter.h"

namespace velm::html {

using velm::blocks::Block;
using velm::blocks::BlockKind;

namespace {

// The white space HTML collapses; U+00A0 is text.
bool isCollapsible(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

bool inCodeBlock(const std::optional<Importer::PendingBlock> &pending)
{
    return pending && pending->kind == BlockKind::codeBlock;
}

} // namespace

void Importer::addText(const QString &text)
{
    const Style &style = currentStyle();
    if (style.hidden || style.visibilityHidden)
        return;
    // Marker text such as "3." is gathered apart from the paragraph's runs, since the list levels
    // take its place. Outside a Word list paragraph it stays ordinary text.
    if (style.msoIgnore && msoList) {
        msoMarkerText += text;
        return;
    }
    if (codeDivDepth > 0) {
        const QString content = normalizeNewlines(text);
        const bool blank = std::all_of(content.cbegin(), content.cend(), [](QChar c) {
            return c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char(' ');
        });
        // Blank text between code lines, or before a line's first text, is only layout of the
        // source. After the line's first text it counts, as it may separate two words.
        if (blank && (codeLineStart || !inCodeLine))
            return;
        codeLineStart = false;
        // Line ends wait until more text follows, so newlines after the last line of code are not
        // written here.
        if (pendingNewlines > 0) {
            appendRun(QString(pendingNewlines, QLatin1Char('\n')), {});
            pendingNewlines = 0;
        }
        appendText(QString(content).replace(QChar(0xA0), QLatin1Char(' ')), style);
        return;
    }
    if (preDepth > 0) {
        QString content = normalizeNewlines(text);
        // One newline directly after the start of a pre element is not content: "\nx" gives "x",
        // and "\n\nx" gives "\nx".
        if (afterPreStart && content.startsWith(QLatin1Char('\n')))
            content.remove(0, 1);
        appendText(content, style);
        return;
    }
    if (style.preserveWhitespace) {
        const QStringList lines = normalizeNewlines(text).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                addHardBreak();
            appendText(lines.at(i), style);
        }
        return;
    }
    addCollapsedText(text, style);
}

// Words of one text token share its marks, so they are gathered with their single spaces and
// appended at once; only a space left pending from before the token can carry other marks.
void Importer::addCollapsedText(const QString &text, const Style &style)
{
    const Marks marks = style.marks();
    QString buffer;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        if (isCollapsible(text.at(i))) {
            // Where white space spans two tokens, the marks of the first one win: plain "a "
            // followed by bold " b" gives one plain space.
            if (!buffer.isEmpty() || !pendingSpace)
                pendingSpace = marks;
            ++i;
            continue;
        }
        if (pendingSpace) {
            const Marks before = *pendingSpace;
            pendingSpace.reset();
            // At the start of a paragraph or after a hard break there is nothing to separate, so
            // the space is dropped.
            if (!buffer.isEmpty() || hasContent()) {
                if (before == marks) {
                    buffer += QLatin1Char(' ');
                } else {
                    appendText(buffer, style);
                    buffer.clear();
                    appendRun(QStringLiteral(" "), before);
                }
            }
        }
        qsizetype end = i + 1;
        while (end < size && !isCollapsible(text.at(end)))
            ++end;
        buffer += QStringView(text).sliced(i, end - i);
        i = end;
    }
    if (!buffer.isEmpty())
        appendText(buffer, style);
}

void Importer::appendText(const QString &text, const Style &style)
{
    appendRun(text, inCodeBlock(pendingBlock) ? Marks{} : style.marks());
}

void Importer::openParagraph()
{
    // The alignment is read now, when the first text or break arrives, because the element that
    // sets it may be closed before the block is made.
    pendingBlock = PendingBlock{};
    paragraphAlign = currentStyle().align;
}

void Importer::appendRun(const QString &text, Marks marks)
{
    if (text.isEmpty())
        return;
    if (!pendingBlock)
        openParagraph();
    if (inCodeBlock(pendingBlock))
        marks = Marks{};
    // Neighbouring text with equal marks grows one run, so "a" and "b" from two bold elements
    // become a single "ab".
    if (currentRun && currentRun->marks == marks) {
        currentRun->text += text;
        return;
    }
    flushRun();
    currentRun = Run{text, std::move(marks)};
}

void Importer::flushRun()
{
    if (!currentRun)
        return;
    runs.append(velm::blocks::Run{std::move(currentRun->text), markList(currentRun->marks), false});
    currentRun.reset();
}

void Importer::addHardBreak()
{
    const Style &style = currentStyle();
    if (style.hidden || style.visibilityHidden || (style.msoIgnore && msoList))
        return;
    // A space before a break is dropped, so "a <br>b" keeps none at the end of the first line.
    pendingSpace.reset();
    if (!pendingBlock)
        openParagraph();
    if (inCodeBlock(pendingBlock)) {
        appendRun(QStringLiteral("\n"), {});
        return;
    }
    flushRun();
    runs.append(velm::blocks::Run{QString(), {}, true});
}

bool Importer::hasContent() const
{
    return currentRun || (!runs.isEmpty() && !runs.last().hardBreak);
}

bool Importer::lastRunIsHardBreak() const
{
    return !currentRun && !runs.isEmpty() && runs.last().hardBreak;
}

void Importer::flushParagraph()
{
    // The order matters: the last run must be in runs before emitParagraph reads them, and
    // pendingBlock, paragraphAlign and msoList may be cleared only after it has used them.
    pendingSpace.reset();
    flushRun();
    emitParagraph();
    pendingBlock.reset();
    paragraphAlign.clear();
    // The emitted block shares the list: clearing a shared list allocates another of the same
    // room, for every paragraph of a long paste; an empty one costs nothing.
    if (runs.isDetached())
        runs.clear();
    else
        runs = {};
    msoList.reset();
    msoMarkerText.clear();
}

void Importer::emitParagraph()
{
    // A to-do without text still becomes an item once the element that held it has ended.
    if (!pendingBlock && todoPending && elements.size() < todoDepth)
        openParagraph();
    if (!pendingBlock)
        return;
    // One closing break only ends the line and is dropped; "a<br><br>" therefore keeps one.
    if (!runs.isEmpty() && runs.last().hardBreak)
        runs.removeLast();
    if (!runs.isEmpty()) {
        velm::blocks::Run &last = runs.last();
        // Code loses a single final newline and keeps its spaces, while other text loses its
        // closing spaces unless white space is preserved. A run emptied by this is removed.
        if (pendingBlock->kind == BlockKind::codeBlock) {
            if (last.text.endsWith(QLatin1Char('\n')))
                last.text.chop(1);
        } else if (!last.hardBreak && !currentStyle().preserveWhitespace) {
            while (last.text.endsWith(QLatin1Char(' ')))
                last.text.chop(1);
        }
        if (!last.hardBreak && last.text.isEmpty())
            runs.removeLast();
    }

    Block block;
    block.kind = pendingBlock->kind;
    block.level = pendingBlock->kind == BlockKind::heading ? pendingBlock->level : 0;
    if (pendingBlock->kind == BlockKind::codeBlock && pendingBlock->language)
        block.language = *pendingBlock->language;
    block.runs = runs;
    if (pendingBlock->kind == BlockKind::paragraph || pendingBlock->kind == BlockKind::heading)
        block.textAlign = paragraphAlign;

    if (inTable) {
        if (todoPending) {
            const QString box = todoChecked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 ");
            block.runs.prepend(velm::blocks::Run{box, {}, false});
            todoPending = false;
        }
        addTableParagraph(std::move(block));
        return;
    }

    if (msoList) {
        block.levels = msoListContainers();
    } else {
        Placement placement = blockContainers();
        block.levels = std::move(placement.levels);
        block.continuation = placement.continuation;
        block.checked = placement.checked;
    }
    // To-dos that follow one another share lastTodoList and so form one list; a block of another
    // sort resets it, and the next to-do starts a new list.
    if (todoPending && block.kind == BlockKind::paragraph) {
        if (!lastTodoList)
            lastTodoList = newLevel(velm::blocks::LevelKind::task, options.idGenerator);
        block.levels.append(*lastTodoList);
        block.continuation = false;
        block.checked = todoChecked;
    } else {
        lastTodoList.reset();
    }
    todoPending = false;
    // Of several blank paragraphs in a row outside containers only the first is kept.
    if (block.kind == BlockKind::paragraph && block.runs.isEmpty() && block.levels.isEmpty() &&
        !blocks.empty() && isBlankParagraph(blocks.back()))
        return;
    blocks.push_back(std::move(block));
}

void Importer::addNodeBlock(const QJsonObject &node)
{
    if (inTable) {
        // Images and the like cannot stand in a cell; they follow the table.
        Block block;
        block.kind = BlockKind::node;
        block.node = node;
        tableNodeBlocks.push_back(std::move(block));
        return;
    }
    // Text gathered so far has to become its block first, or it would land after the node.
    flushParagraph();
    Block block;
    block.kind = BlockKind::node;
    block.node = node;
    appendPlacedBlock(std::move(block));
}

void Importer::addHorizontalRule()
{
    // Appended at once, without the flush that addNodeBlock does: a paragraph still pending here
    // would end up after the rule.
    Block block;
    block.kind = BlockKind::node;
    block.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("horizontalRule")}};
    appendPlacedBlock(std::move(block));
}

// Appends the block where the open containers place it.
void Importer::appendPlacedBlock(Block block)
{
    Placement placement = blockContainers();
    block.levels = std::move(placement.levels);
    block.continuation = placement.continuation;
    block.checked = placement.checked;
    blocks.push_back(std::move(block));
}

} // namespace velm::html
