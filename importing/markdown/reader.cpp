/*
 * Reads Markdown text into a flat list of blocks, in which nesting is carried by the levels on a
 * block rather than by a tree. The text is split into line views and handed to a parser that looks
 * at the current line, closes what it ends, and either extends the open paragraph or consumes the
 * lines of a new block. Paragraph text waits until something ends it, so whatever changes the
 * containers must flush it first. Quotes are read by a nested parser that starts from the outer
 * levels. Inline marks, table cells and flowcharts are left to helpers.
 */
#include "importing/markdown/reader.h"

#include "document/ids.h"
#include "document/text.h"
#include "importing/markdown/inline.h"
#include "document/parse.h"
#include "importing/markdown/tables.h"
#include "process/mermaid.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

namespace velm::markdown {

namespace {

// The process diagram node of a Mermaid flowchart, when the text is one and the document schema
// takes the node as a block.
std::optional<QJsonObject> diagramNode(const QString &text)
{
    // Text that is no flowchart and a node the schema refuses both give nullopt, and fencedCode
    // then keeps the text as code.
    const std::optional<velm::process::Diagram> diagram = velm::process::fromMermaid(text);
    if (!diagram)
        return std::nullopt;
    const QJsonObject node = velm::process::normalized(*diagram).toNode();
    const QJsonObject document{{QStringLiteral("type"), QStringLiteral("doc")},
                               {QStringLiteral("content"), QJsonArray{node}}};
    if (!velm::doc::parse(document).document)
        return std::nullopt;
    return node;
}

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::Level;
using velm::blocks::LevelKind;

// Lines as views into the text being read (or into a quote's stripped lines), so that a long
// file is not copied line by line before it is read.
using Lines = QList<QStringView>;
// Bounds both the recursion of nested quotes and the levels that lists may add.
constexpr int maxDepth = 32;

// Leading spaces and tabs with every tab taken to the next multiple of 4 columns.
QString expandTabs(QStringView line)
{
    qsizetype lead = 0;
    while (lead < line.size() && (line.at(lead) == QLatin1Char(' ') || line.at(lead) == QLatin1Char('\t')))
        ++lead;
    if (!line.first(lead).contains(QLatin1Char('\t')))
        return line.toString();
    QString out;
    int column = 0;
    for (qsizetype i = 0; i < lead; ++i) {
        // The width depends on the column reached: in " \tx" the tab stands at column 1 and
        // becomes 3 spaces, which brings x to column 4.
        const int width = line.at(i) == QLatin1Char('\t') ? 4 - column % 4 : 1;
        out += QString(width, QLatin1Char(' '));
        column += width;
    }
    out += line.mid(lead);
    return out;
}

int leadingSpaces(const QString &line)
{
    int count = 0;
    while (count < line.size() && line.at(count) == QLatin1Char(' '))
        ++count;
    return count;
}

// The raw line without its first columns of indentation; a tab that overshoots leaves spaces.
QString stripColumns(QStringView line, int columns)
{
    int column = 0;
    qsizetype i = 0;
    while (i < line.size() && column < columns) {
        const QChar c = line.at(i);
        if (c == QLatin1Char(' ')) {
            ++column;
        } else if (c == QLatin1Char('\t')) {
            column += 4 - column % 4;
        } else {
            break;
        }
        ++i;
    }
    const QStringView rest = line.mid(i);
    if (column <= columns)
        return rest.toString();
    // With columns 2, "\tx" reaches column 4, so 2 spaces are put back before x.
    QString out(column - columns, QLatin1Char(' '));
    out += rest;
    return out;
}

bool isThematicBreak(QStringView body)
{
    QChar mark;
    qsizetype marks = 0;
    for (const QChar c : body) {
        // Spaces between marks are ignored, so "- - -" is a rule; parseListMarker relies on this
        // to refuse it as a bullet.
        if (c == QLatin1Char(' '))
            continue;
        if (marks == 0 && c != QLatin1Char('-') && c != QLatin1Char('*') && c != QLatin1Char('_'))
            return false;
        if (marks > 0 && c != mark)
            return false;
        mark = c;
        ++marks;
    }
    return marks >= 3;
}

// Number of "#" of an ATX heading line, or 0.
int headingMarks(const QString &body)
{
    int count = 0;
    while (count < body.size() && body.at(count) == QLatin1Char('#'))
        ++count;
    if (count < 1 || count > 6)
        return 0;
    // A line of marks alone is a heading with empty text, while "#tag" is none.
    if (count < body.size() && body.at(count) != QLatin1Char(' '))
        return 0;
    return count;
}

QString headingText(const QString &body, int marks)
{
    QString text = velm::text::trimBlank(QStringView(body).mid(marks));
    if (text.endsWith(QLatin1Char('#'))) {
        qsizetype end = text.size();
        while (end > 0 && text.at(end - 1) == QLatin1Char('#'))
            --end;
        // Closing marks go when a space sets them off: "Title ##" becomes "Title", but "C#" keeps
        // its mark. Text made of marks alone becomes empty.
        if (end == 0 || text.at(end - 1) == QLatin1Char(' '))
            text = velm::text::trimBlank(QStringView(text).first(end));
    }
    return text;
}

bool isLanguageCluster(const QString &cluster)
{
    const char32_t c = velm::text::firstCodePoint(cluster);
    return QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter || QChar::isNumber(c) ||
           (cluster.size() == 1 && QStringLiteral("+#-_.").contains(cluster.at(0)));
}

std::optional<FenceInfo> fenceInfo(const QString &body)
{
    if (body.isEmpty() || (body.at(0) != QLatin1Char('`') && body.at(0) != QLatin1Char('~')))
        return std::nullopt;
    const QChar c = body.at(0);
    int length = 0;
    while (length < body.size() && body.at(length) == c)
        ++length;
    if (length < 3)
        return std::nullopt;
    const QString info = velm::text::trimBlank(QStringView(body).mid(length));
    // A further backtick means inline code that opens and closes on this line, not a fence.
    if (c == QLatin1Char('`') && info.contains(QLatin1Char('`')))
        return std::nullopt;
    FenceInfo fence{c, length, std::nullopt};
    // "C++ example" gives "c++". A word that is too long or holds another character loses the
    // language but keeps the fence.
    const QString word = info.section(QLatin1Char(' '), 0, 0).toLower();
    const QStringList clusters = velm::text::graphemes(word);
    if (!clusters.isEmpty() && clusters.size() <= 32 &&
        std::all_of(clusters.cbegin(), clusters.cend(), isLanguageCluster))
        fence.language = word;
    return fence;
}

// The quote line without its marker: leading spaces, one ">" and one space.
QString quoteContent(const QString &expanded)
{
    QString text = expanded.mid(leadingSpaces(expanded));
    // The caller has already found ">" after the spaces, so it is removed unchecked. At most one
    // space goes with it: ">" and five spaces leave four, enough for indented code inside the
    // quote.
    text.remove(0, 1);
    if (text.startsWith(QLatin1Char(' ')))
        text.remove(0, 1);
    return text;
}

// Turns lines into blocks in one pass. Open lists, the waiting paragraph lines and the pending
// item are carried from line to line; read moves the output into its result, so an instance serves
// one read.
class BlockParser {
public:
    // m_levels copies the member m_baseLevels, not the parameter, which has been moved from by
    // then; this holds because m_baseLevels is declared first. images is kept as a pointer, so the
    // resolver must outlive the parser.
    BlockParser(QList<Level> baseLevels, int quoteDepth, int maxHeadingLevel, std::function<QString()> newId,
                const ImageResolver *images = nullptr)
        : m_baseLevels(std::move(baseLevels)), m_levels(m_baseLevels), m_quoteDepth(quoteDepth),
          m_maxHeadingLevel(maxHeadingLevel), m_newId(std::move(newId)), m_images(images)
    {}

    BlockList read(const Lines &lines);

private:
    // A list level still open to items. A marker at or right of contentColumn nests below it; one
    // between markerColumn and contentColumn is a sibling.
    struct OpenList {
        Level level;
        int markerColumn = 0;
        int contentColumn = 0;
        QChar character;
    };

    // Moves index past the lines consumed. A path that left it in place would keep read looping
    // for ever.
    void readLine(const Lines &lines, qsizetype &index);
    void fencedCode(const Lines &lines, qsizetype &index, const FenceInfo &fence, int indent);
    void indentedCode(const Lines &lines, qsizetype &index, int containerColumn);
    void listItem(const ListMarker &marker);
    void quote(const Lines &lines, qsizetype &index, const QString &firstBody);
    void table(const Lines &lines, qsizetype &index, const QString &body);
    void flushParagraph();
    // The paragraph with its images' markers: each image the resolver answers becomes a block of
    // its own between the parts of the paragraph around it, any other its alternative text.
    void emitWithImages(Block paragraph, const QList<InlineImage> &images);
    void emitBlock(Block block);
    QList<Level> currentLevels() const;
    int containerColumn() const { return m_lists.isEmpty() ? 0 : m_lists.last().contentColumn; }

    QList<Level> m_baseLevels;
    // The levels last handed out: m_baseLevels, then the open lists'.
    mutable QList<Level> m_levels;
    int m_quoteDepth = 0;
    int m_maxHeadingLevel = 5;
    std::function<QString()> m_newId;
    const ImageResolver *m_images = nullptr;

    BlockList m_output;
    QList<OpenList> m_lists;
    QStringList m_paragraphLines;
    bool m_heading = false;
    int m_headingLevel = 0;
    // Set by a list marker until a block is emitted; that block starts the item and later ones
    // continue it.
    bool m_itemPending = false;
    bool m_itemChecked = false;
    bool m_blankSeen = false;
};

BlockList BlockParser::read(const Lines &lines)
{
    // A line gives at most one block, so the list never moves while it grows; what stays unused
    // of a long file's list is never touched.
    m_output.reserve(std::size_t(lines.size()));
    for (qsizetype index = 0; index < lines.size();)
        readLine(lines, index);
    // A last paragraph or a bare last marker has no later line to end it.
    flushParagraph();
    return std::move(m_output);
}

void BlockParser::readLine(const Lines &lines, qsizetype &index)
{
    const QString expanded = expandTabs(lines.at(index));
    const int indent = leadingSpaces(expanded);
    const QString body = expanded.mid(indent);
    if (body.isEmpty()) {
        // Open lists survive a blank line; the indentation of the next line decides whether they
        // close.
        flushParagraph();
        m_blankSeen = true;
        ++index;
        return;
    }

    const std::optional<ListMarker> marker = parseListMarker(expanded);
    bool markerInterrupts = false;
    if (marker) {
        const bool startsNewList = m_lists.isEmpty() || marker->markerColumn >= m_lists.last().contentColumn;
        // Inside a paragraph "1987. A year" stays text, because an empty marker or a number other
        // than 1 may not start a new list there. A sibling item is exempt, so "2. b" after "1. a"
        // interrupts.
        const bool weak =
            (marker->text.isEmpty() && !marker->task) || (marker->ordered && marker->start != 1);
        markerInterrupts = !(startsNewList && weak);
    }
    const std::optional<FenceInfo> fence = fenceInfo(body);
    const bool startsTable =
        isTableRow(body) && index + 1 < lines.size() && isDelimiterRow(lines.at(index + 1).toString());
    const bool blockStart = markerInterrupts || fence || headingMarks(body) > 0 || isThematicBreak(body) ||
                            body.startsWith(QLatin1Char('>')) || startsTable;
    // This comes before lists are closed, so an unindented line after "- a" joins the item's
    // paragraph, and a deeply indented one does not turn into code.
    if (!m_paragraphLines.isEmpty() && !m_blankSeen && !blockStart) {
        m_paragraphLines.append(body);
        ++index;
        return;
    }

    if (!marker) {
        qsizetype keep = m_lists.size();
        // After "- a" and a blank line, content starts at column 2: a line indented by 2 stays in
        // the item, one indented by 1 closes the list. Marker lines are left to listItem, which
        // compares marker columns as well.
        while (keep > 0 && m_lists.at(keep - 1).contentColumn > indent)
            --keep;
        if (keep < m_lists.size()) {
            // The flush needs the lists still open, because the waiting text belongs to them.
            flushParagraph();
            m_lists.resize(keep);
        }
    }
    const bool followsBlank = m_blankSeen;
    m_blankSeen = false;
    const int container = containerColumn();
    // Can be negative for a marker line, whose lists are not closed yet.
    const int relativeIndent = indent - container;

    if (fence && relativeIndent <= 3) {
        ++index;
        fencedCode(lines, index, *fence, indent);
        return;
    }
    // Indented code cannot interrupt a paragraph and needs a blank line before it, unless nothing
    // has been emitted yet.
    if (relativeIndent > 3 && m_paragraphLines.isEmpty() && !marker && (followsBlank || m_output.empty())) {
        indentedCode(lines, index, container);
        return;
    }
    // indentedCode takes the current line itself, so the index moves after that branch; table and
    // quote expect it to be past their first line.
    ++index;
    if (const int marks = headingMarks(body); marks > 0 && relativeIndent < 4) {
        flushParagraph();
        m_paragraphLines = {headingText(body, marks)};
        m_heading = true;
        m_headingLevel = std::min(marks, m_maxHeadingLevel);
        // Flushing at once keeps the next line from joining the heading.
        flushParagraph();
        return;
    }
    if (isThematicBreak(body)) {
        flushParagraph();
        // One shared node serves every rule of the file.
        static const velm::blocks::BlockNode ruleNode = [] {
            velm::doc::Node node;
            node.type = QStringLiteral("horizontalRule");
            return velm::blocks::BlockNode::fromReadTree(std::move(node));
        }();
        Block rule;
        rule.kind = BlockKind::node;
        rule.node = ruleNode;
        emitBlock(std::move(rule));
        return;
    }
    if (marker) {
        listItem(*marker);
        return;
    }
    if (startsTable) {
        table(lines, index, body);
        return;
    }
    if (body.startsWith(QLatin1Char('>')) && m_quoteDepth < maxDepth) {
        quote(lines, index, body);
        return;
    }
    // Lines that looked like a block start but were turned down also arrive here, such as a
    // heading indented too far or a quote at the depth limit; they join the open paragraph if
    // there is one.
    m_paragraphLines.append(body);
}

void BlockParser::fencedCode(const Lines &lines, qsizetype &index, const FenceInfo &fence, int indent)
{
    flushParagraph();
    const QString closing(fence.length, fence.character);
    QStringList content;
    while (index < lines.size()) {
        const QString expanded = expandTabs(lines.at(index));
        const QString body = expanded.mid(leadingSpaces(expanded));
        ++index;
        // A longer run closes the fence too, but not one with text after it: inside a fence of
        // three, three marks followed by "js" are content. With no closing line the block runs to
        // the end of the lines.
        if (body.startsWith(closing)) {
            QString rest = body;
            rest.remove(fence.character);
            rest.remove(QLatin1Char(' '));
            if (rest.isEmpty())
                break;
        }
        // The raw line is stripped, not the expanded one, so tabs within the code survive; at most
        // the fence's own indentation is removed.
        content.append(stripColumns(lines.at(index - 1), indent));
    }
    const QString text = content.join(QLatin1Char('\n'));
    // A flowchart in a "mermaid" fence comes in as a process diagram; anything else stays code.
    if (fence.language == QLatin1String("mermaid")) {
        if (const std::optional<QJsonObject> node = diagramNode(text)) {
            Block diagram;
            diagram.kind = BlockKind::node;
            diagram.node = *node;
            emitBlock(std::move(diagram));
            return;
        }
    }
    Block code;
    code.kind = BlockKind::codeBlock;
    code.language = fence.language ? QJsonValue(*fence.language) : QJsonValue(QJsonValue::Null);
    if (!text.isEmpty())
        code.runs.append(velm::blocks::Run{text, {}, false});
    emitBlock(std::move(code));
}

void BlockParser::indentedCode(const Lines &lines, qsizetype &index, int containerColumn)
{
    const int strip = containerColumn + 4;
    QStringList content{stripColumns(lines.at(index), strip)};
    int heldBack = 0;
    ++index;
    while (index < lines.size()) {
        const QStringView line = lines.at(index);
        if (velm::text::trimBlank(line).isEmpty()) {
            // Blank lines are held back until more code follows, then written as empty lines; at
            // the end of the block they are dropped.
            ++heldBack;
            ++index;
            continue;
        }
        if (leadingSpaces(expandTabs(line)) - containerColumn < 4)
            break;
        for (; heldBack > 0; --heldBack)
            content.append(QString());
        content.append(stripColumns(line, strip));
        ++index;
    }
    // The blank lines were consumed here, so readLine has to be told of them.
    if (heldBack > 0)
        m_blankSeen = true;
    Block code;
    code.kind = BlockKind::codeBlock;
    const QString text = content.join(QLatin1Char('\n'));
    if (!text.isEmpty())
        code.runs.append(velm::blocks::Run{text, {}, false});
    emitBlock(std::move(code));
}

void BlockParser::listItem(const ListMarker &marker)
{
    flushParagraph();
    const LevelKind kind = marker.ordered ? LevelKind::ordered
                           : marker.task  ? LevelKind::task
                                          : LevelKind::bullet;
    bool continues = false;
    while (!m_lists.isEmpty()) {
        // Works outwards from the innermost list. With lists at columns 0 and 2, a marker at
        // column 0 first closes the inner list, then finds its own.
        const OpenList &inner = m_lists.last();
        if (marker.markerColumn >= inner.contentColumn)
            break;
        if (marker.markerColumn >= inner.markerColumn) {
            // "- [ ] b" after "- a" differs in kind, so the bullet list closes and a task list
            // opens in its place. A list that continues keeps the columns of its first item.
            if (inner.level.kind == kind && inner.character == marker.character)
                continues = true;
            else
                m_lists.removeLast();
            break;
        }
        m_lists.removeLast();
    }
    // At the depth limit no level is added, and the item falls into the innermost list still open,
    // if there is one.
    if (!continues && m_baseLevels.size() + m_lists.size() < maxDepth) {
        OpenList list;
        list.level.kind = kind;
        list.level.id = m_newId();
        list.level.start = marker.ordered ? marker.start : 1;
        list.markerColumn = marker.markerColumn;
        list.contentColumn = marker.contentColumn;
        list.character = marker.character;
        m_lists.append(list);
    }
    // The text is kept as paragraph text and not read again for blocks, so "- # a" holds "# a".
    if (!marker.text.isEmpty())
        m_paragraphLines = {marker.text};
    m_itemPending = true;
    m_itemChecked = marker.checked;
}

void BlockParser::quote(const Lines &lines, qsizetype &index, const QString &firstBody)
{
    flushParagraph();
    QStringList quoted{quoteContent(firstBody)};
    // A line without ">" ends the quote, even where it would continue a paragraph outside one.
    while (index < lines.size()) {
        const QString expanded = expandTabs(lines.at(index));
        if (!expanded.mid(leadingSpaces(expanded)).startsWith(QLatin1Char('>')))
            break;
        quoted.append(quoteContent(expanded));
        ++index;
    }
    Level level;
    level.kind = LevelKind::quote;
    level.id = m_newId();
    if (const std::optional<QString> tone = calloutTone(quoted.first())) {
        level.kind = LevelKind::callout;
        level.tone = *tone;
        quoted.removeFirst();
    }
    QList<Level> inner = currentLevels();
    inner.append(level);
    BlockParser nested(inner, m_quoteDepth + 1, m_maxHeadingLevel, m_newId, m_images);
    Lines quotedLines;
    quotedLines.reserve(quoted.size());
    // quotedLines holds views into quoted, which must not change until read returns; a callout's
    // tag line is removed before this point.
    for (const QString &line : std::as_const(quoted))
        quotedLines.append(line);
    BlockList blocks = nested.read(quotedLines);
    if (blocks.empty()) {
        // A quote without content would vanish, so an empty block stands for it.
        Block empty;
        empty.levels = inner;
        empty.continuation = true;
        blocks.push_back(std::move(empty));
    }
    for (Block &block : blocks) {
        m_itemPending = false;
        m_itemChecked = false;
        // emitBlock would replace the levels the nested parser gave, so the block is added
        // directly.
        m_output.push_back(std::move(block));
    }
}

void BlockParser::table(const Lines &lines, qsizetype &index, const QString &body)
{
    flushParagraph();
    QList<QStringList> rows{splitTableRow(body)};
    ++index; // the delimiter row
    while (index < lines.size()) {
        const QString trimmed = velm::text::trimBlank(lines.at(index));
        if (!isTableRow(trimmed))
            break;
        rows.append(splitTableRow(trimmed));
        ++index;
    }
    if (std::optional<velm::doc::Node> node = tableNode(rows)) {
        Block block;
        block.kind = BlockKind::node;
        block.node = velm::blocks::BlockNode::fromReadTree(std::move(*node));
        emitBlock(std::move(block));
    }
}

void BlockParser::flushParagraph()
{
    // A pending item without text goes on and becomes an empty paragraph; otherwise a bare "-"
    // would leave no block.
    if (m_paragraphLines.isEmpty() && !m_itemPending)
        return;
    Block block;
    block.kind = m_heading ? BlockKind::heading : BlockKind::paragraph;
    block.level = m_heading ? m_headingLevel : 0;
    QList<InlineImage> images;
    for (qsizetype i = 0; i < m_paragraphLines.size(); ++i) {
        QString line = velm::text::trimBlank(m_paragraphLines.at(i));
        qsizetype backslashes = 0;
        while (backslashes < line.size() && line.at(line.size() - 1 - backslashes) == QLatin1Char('\\'))
            ++backslashes;
        // An odd count means the last backslash is a line break mark; it goes, as the lines are
        // joined by hard breaks anyway. An even count is made of escaped pairs and stays.
        if (backslashes % 2 == 1)
            line.chop(1);
        if (i > 0)
            block.runs.append(velm::blocks::Run{QString(), {}, true});
        const bool withImages = m_images && *m_images && !m_heading;
        // A one-line paragraph keeps the list it was read into rather than a copy of it.
        if (block.runs.isEmpty())
            block.runs = withImages ? parseInline(line, images) : parseInline(line);
        else
            block.runs.append(withImages ? parseInline(line, images) : parseInline(line));
    }
    m_paragraphLines.clear();
    // Without this reset the next paragraph would come out as a heading.
    m_heading = false;
    m_headingLevel = 0;
    if (!images.isEmpty())
        emitWithImages(std::move(block), images);
    else
        emitBlock(std::move(block));
}

void BlockParser::emitWithImages(Block paragraph, const QList<InlineImage> &images)
{
    Block part;
    part.kind = paragraph.kind;
    bool emitted = false;
    const auto emitPart = [&] {
        // Line breaks at the edges of a part were the lines the images stood on.
        while (!part.runs.isEmpty() && part.runs.constFirst().hardBreak)
            part.runs.removeFirst();
        while (!part.runs.isEmpty() && part.runs.constLast().hardBreak)
            part.runs.removeLast();
        if (!part.runs.isEmpty()) {
            emitBlock(std::move(part));
            emitted = true;
        }
        part = Block();
        part.kind = paragraph.kind;
    };
    // Markers and images are matched by order alone, so next advances even when the resolver gives
    // no node.
    qsizetype next = 0;
    for (const velm::blocks::Run &run : std::as_const(paragraph.runs)) {
        if (run.hardBreak || !run.text.contains(QChar(imageMarker))) {
            part.runs.append(run);
            continue;
        }
        QString text;
        const auto keepText = [&] {
            if (!text.isEmpty())
                part.runs.append(velm::blocks::Run{text, run.marks, false});
            text.clear();
        };
        for (const QChar c : run.text) {
            if (c != QChar(imageMarker) || next >= images.size()) {
                text += c;
                continue;
            }
            const InlineImage &image = images.at(next++);
            const std::optional<QJsonObject> node = (*m_images)(image.source, image.alt);
            if (!node) {
                text += image.alt;
                continue;
            }
            keepText();
            // What precedes the picture goes out first. With "a", a picture and "b" in one list
            // item, "a" starts the item and the other two continue it.
            emitPart();
            Block picture;
            picture.kind = BlockKind::node;
            picture.node = *node;
            emitBlock(std::move(picture));
            emitted = true;
        }
        keepText();
    }
    emitPart();
    // A paragraph whose every part was blank still stands, as it would have without pictures.
    if (!emitted)
        emitBlock(std::move(paragraph));
}

void BlockParser::emitBlock(Block block)
{
    block.levels = currentLevels();
    if (!block.levels.isEmpty()) {
        // For "- [x] a" and an indented second paragraph, the first block gets continuation false
        // and checked true, the second continuation true and checked false. In a quote without a
        // list of its own, blocks are continuations.
        const bool startsItem = m_itemPending && !m_lists.isEmpty();
        block.continuation = !startsItem;
        block.checked = startsItem && m_itemChecked;
    }
    m_itemPending = false;
    m_itemChecked = false;
    m_output.push_back(std::move(block));
}

QList<Level> BlockParser::currentLevels() const
{
    // Blocks in the same containers share one list rather than each holding a copy.
    bool same = m_levels.size() == m_baseLevels.size() + m_lists.size();
    // Equal sizes are not enough: one list may have closed and another opened at the same depth.
    for (qsizetype i = 0; same && i < m_lists.size(); ++i)
        same = m_levels.at(m_baseLevels.size() + i) == m_lists.at(i).level;
    if (!same) {
        // Blocks already emitted keep the old list, since QList copies on write.
        m_levels = m_baseLevels;
        for (const OpenList &list : m_lists)
            m_levels.append(list.level);
    }
    return m_levels;
}

} // namespace

std::optional<ListMarker> parseListMarker(const QString &line)
{
    const int column = leadingSpaces(line);
    const QString rest = line.mid(column);
    if (rest.isEmpty())
        return std::nullopt;
    ListMarker marker;
    marker.markerColumn = column;
    int width = 0;
    const QChar first = rest.at(0);
    if (first == QLatin1Char('-') || first == QLatin1Char('*') || first == QLatin1Char('+')) {
        if ((rest.size() > 1 && rest.at(1) != QLatin1Char(' ')) || isThematicBreak(rest))
            return std::nullopt;
        marker.character = first;
        width = 1;
    } else {
        int digits = 0;
        // Reading stops at ten digits, enough to refuse the number, so start is at most 999999999.
        while (digits < rest.size() && digits < 10 && rest.at(digits) >= QLatin1Char('0') &&
               rest.at(digits) <= QLatin1Char('9'))
            ++digits;
        if (digits < 1 || digits > 9 || digits >= rest.size())
            return std::nullopt;
        const QChar delimiter = rest.at(digits);
        if (delimiter != QLatin1Char('.') && delimiter != QLatin1Char(')'))
            return std::nullopt;
        if (digits + 1 < rest.size() && rest.at(digits + 1) != QLatin1Char(' '))
            return std::nullopt;
        marker.ordered = true;
        marker.character = delimiter;
        marker.start = rest.left(digits).toLongLong();
        width = digits + 1;
    }
    int spaces = 0;
    while (width + spaces < rest.size() && rest.at(width + spaces) == QLatin1Char(' '))
        ++spaces;
    // One to four spaces after the marker count: "- a" puts the content at column 2, "-   a" at
    // column 4. A bare "-" is given one space, and spaces beyond four are not counted.
    marker.contentColumn = column + width + (spaces <= 1 ? 1 : std::min(spaces, 4));
    marker.text = velm::text::trimBlank(QStringView(rest).mid(width));
    if (!marker.ordered && marker.text.startsWith(QLatin1Char('['))) {
        // Comparing clusters means a bracket with a combining mark is no bracket. The box must end
        // the text or be followed by a space, so "[x]y" stays plain text.
        const QList<QStringView> clusters = velm::text::graphemeViews(marker.text);
        if (clusters.size() >= 3 && clusters.at(0) == QLatin1String("[") &&
            clusters.at(2) == QLatin1String("]") &&
            (clusters.at(1) == QLatin1String(" ") || clusters.at(1) == QLatin1String("x") ||
             clusters.at(1) == QLatin1String("X")) &&
            (clusters.size() == 3 || clusters.at(3) == QLatin1String(" "))) {
            marker.task = true;
            marker.checked = clusters.at(1) != QLatin1String(" ");
            marker.text = velm::text::trimBlank(
                QStringView(marker.text)
                    .mid(clusters.at(0).size() + clusters.at(1).size() + clusters.at(2).size()));
        }
    }
    return marker;
}

std::optional<QString> calloutTone(const QString &line)
{
    static const QList<std::pair<QString, QString>> tags = {
        {QStringLiteral("[!NOTE]"), QStringLiteral("info")},
        {QStringLiteral("[!IMPORTANT]"), QStringLiteral("note")},
        {QStringLiteral("[!TIP]"), QStringLiteral("success")},
        {QStringLiteral("[!WARNING]"), QStringLiteral("warning")},
        {QStringLiteral("[!CAUTION]"), QStringLiteral("danger")},
    };
    // Case does not matter, but the tag must be alone on its line: "[!note]" matches, "[!NOTE]
    // Title" does not.
    const QString tag = velm::text::trimBlank(line).toUpper();
    for (const auto &[name, tone] : tags) {
        if (tag == name)
            return tone;
    }
    return std::nullopt;
}

BlockList importText(const QString &text, int maxHeadingLevel, const velm::blocks::ToDocumentOptions &options,
                     const ImageResolver &images)
{
    // A text over the limit gives an empty list, just as an empty text does.
    if (text.size() > kMaxTextLength)
        return {};
    QString normalized = text;
    // Replacing would copy the whole text even where there is nothing to replace.
    if (normalized.contains(QLatin1Char('\r'))) {
        // Pairs go first; otherwise "\r\n" would turn into two line feeds and add a blank line.
        normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    // The views point into normalized, so it must stay unchanged until read returns.
    const Lines lines = QStringView(normalized).split(u'\n');
    std::function<QString()> newId =
        options.newId ? options.newId : std::function<QString()>(velm::ids::newId);
    BlockParser parser({}, 0, maxHeadingLevel, std::move(newId), &images);
    return parser.read(lines);
}

} // namespace velm::markdown
