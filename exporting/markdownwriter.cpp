/*
 * Writes a note's document tree as Markdown text. exportNote fills in default links and sends a
 * paper note to writePaperNote and any other to writeBlocks. writeBlocks flattens the tree into
 * blocks, decides what separates each one from the block before, and lets blockLines write it
 * behind the quote marks, list markers and indents that containerPrefix builds. One ExportContext
 * lives for a single writeBlocks call, so blocks must be written in document order for list
 * numbers and marker choices to come out right. A paper note is assembled from several such calls,
 * joined by empty lines.
 */
#include "exporting/markdownwriter.h"

#include "exporting/markdownparts.h"

#include "document/blockconversion.h"
#include "document/schema.h"
#include "document/text.h"
#include "process/mermaid.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>

namespace velm::markdown {

namespace {

using namespace velm::markdown::detail;
using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

// State shared by the blocks of one writeBlocks call.
struct ExportContext {
    // The last number given out for each ordered level id, not the next one.
    QHash<QString, qint64> counters;
    // Ids of the levels written with the second marker style, "* " or "1) ", to part them from the
    // list just before.
    QSet<QString> alternates;
    // Level and plain text of each heading, gathered before any block is written.
    QList<QPair<int, QString>> headings;
};

// What stands before a block's first line and before its later lines. The two differ only where a
// list marker is written, since later lines get spaces in its place.
struct Prefixes {
    QString first;
    QString continuation;
};

QString attrText(const Block &block, QLatin1String key)
{
    return block.node.value(QLatin1String("attrs")).toObject().value(key).toString();
}

// CommonMark reads at most nine digits as a list number; a longer one would turn the list into
// a paragraph.
qint64 writtenNumber(qint64 n)
{
    return std::min<qint64>(n, 999'999'999);
}

// A continuation block belongs to an item that is already open, so it is indented like the item's
// text and gets no marker of its own.
bool startsNewItem(const Block &block)
{
    return !block.continuation && !block.levels.isEmpty() &&
           velm::blocks::isListKind(block.levels.last().kind);
}

// Bullets and tasks both start with "-" or "*", so Markdown would join them into one list. Ordered
// lists form the other family.
bool sameFamily(LevelKind a, LevelKind b)
{
    const auto family = [](LevelKind k) { return k == LevelKind::ordered ? 1 : 0; };
    return family(a) == family(b);
}

// Goes from the outermost level inwards. Only a call with newItem set can advance a counter, and
// only for the innermost level, so the calls that just need the surrounding indent may be repeated
// freely. Item 3 of an ordered list in a quote gets "> 3. " for its first line and "> " plus four
// spaces for the later ones.
Prefixes containerPrefix(const QList<Level> &levels, bool newItem, bool checked, ExportContext &context)
{
    Prefixes p;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const Level &level = levels[i];
        if (level.kind == LevelKind::quote || level.kind == LevelKind::callout) {
            p.first += QLatin1String("> ");
            p.continuation += QLatin1String("> ");
            continue;
        }
        // Markdown has no toggle, so its content stands at the level around it.
        if (level.kind == LevelKind::toggle)
            continue;
        const bool alternate = context.alternates.contains(level.id);
        const QString bullet = alternate ? QStringLiteral("* ") : QStringLiteral("- ");
        if (i == levels.size() - 1 && newItem) {
            QString marker;
            qsizetype width = 4;
            if (level.kind == LevelKind::ordered) {
                const qint64 n = context.counters.value(level.id, level.start - 1) + 1;
                context.counters.insert(level.id, n);
                // Only the written number is capped. The counter goes on, so items past the cap
                // repeat 999999999.
                marker = QString::number(writtenNumber(n)) + (alternate ? QLatin1String(") ") : QLatin1String(". "));
                // Later lines must be indented at least as far as the marker is long to stay in
                // the item. "7. " needs three columns and gets four, "100. " needs and gets five.
                width = std::max<qsizetype>(marker.size(), 4);
            } else if (level.kind == LevelKind::task) {
                marker = bullet + (checked ? QLatin1String("[x] ") : QLatin1String("[ ] "));
            } else {
                marker = bullet;
            }
            p.first += marker;
            p.continuation += QString(width, u' ');
        } else {
            // An item opened by an earlier block: the indent is worked out again from the last
            // number written, plus two for the delimiter and the space. It has to agree with the
            // width used when the marker was written, so change both together.
            qsizetype width = 4;
            if (level.kind == LevelKind::ordered)
                width = std::max<qsizetype>(
                    QString::number(writtenNumber(context.counters.value(level.id, level.start))).size() + 2,
                    4);
            p.first += QString(width, u' ');
            p.continuation += QString(width, u' ');
        }
    }
    return p;
}

// The tones do not map by name: "info" becomes NOTE while "note" becomes IMPORTANT. An unknown or
// empty tone becomes NOTE.
QString alertType(const QString &tone)
{
    static const QHash<QString, QString> types = {{QStringLiteral("info"), QStringLiteral("NOTE")},
                                                  {QStringLiteral("note"), QStringLiteral("IMPORTANT")},
                                                  {QStringLiteral("success"), QStringLiteral("TIP")},
                                                  {QStringLiteral("warning"), QStringLiteral("WARNING")},
                                                  {QStringLiteral("danger"), QStringLiteral("CAUTION")}};
    return types.value(tone, QStringLiteral("NOTE"));
}

QStringList prefixLines(const Prefixes &p, const QStringList &lines)
{
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i)
        out.append((i == 0 ? p.first : p.continuation) + lines[i]);
    return out;
}

QStringList fencedLines(const Prefixes &p, const QString &text, const QString &info)
{
    int longest = 0;
    int run = 0;
    for (const QChar c : text) {
        run = c == u'`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // A fence is closed by a run of backticks at least as long as itself, so it is made one longer
    // than the longest run in the text: a run of four gives a fence of five, and three is the
    // minimum.
    const QString fence(std::max(3, longest + 1), u'`');
    QStringList lines{fence + info};
    lines += text.split(u'\n');
    lines.append(fence);
    return prefixLines(p, lines);
}

// For text that has to stay on one line, such as an image description or a list entry.
QString oneLine(QString text)
{
    return text.replace(u'\n', u' ');
}

// The prefix is built before the kind is looked at, so a list number is used up by this call even
// when no line comes back.
QStringList blockLines(const Block &block, ExportContext &context, const ExportOptions &options)
{
    const Prefixes p = containerPrefix(block.levels, startsNewItem(block), block.checked, context);
    if (block.kind == BlockKind::codeBlock)
        return fencedLines(p, block.plainText(),
                           block.language.isString() ? block.language.toString() : QString());
    if (block.kind == BlockKind::node) {
        const QString type = block.objectType();
        if (type == QLatin1String("image")) {
            const auto a = velm::exporting::imageAttributes(block);
            return {p.first + QLatin1String("![") + escapeText(oneLine(a.alt.value_or(QString()))) +
                    QLatin1String("](") + linkDestination(options.resourceLink(a.resourceId)) + u')'};
        }
        if (type == QLatin1String("attachment")) {
            const auto a = velm::exporting::imageAttributes(block);
            return {p.first + u'[' + escapeText(oneLine(a.filename.value_or(QStringLiteral("Attachment")))) +
                    QLatin1String("](") + linkDestination(options.resourceLink(a.resourceId)) + u')'};
        }
        if (type == QLatin1String("horizontalRule"))
            return {p.first + QLatin1String("---")};
        if (type == QLatin1String("calendarEvent")) {
            const auto text = options.eventLookup
                                  ? options.eventLookup(attrText(block, QLatin1String("linkId")))
                                  : std::nullopt;
            if (!text || text->isEmpty())
                return {};
            return {p.first + guardLineStart(escapeText(*text))};
        }
        if (type == QLatin1String("task")) {
            std::optional<velm::exporting::TaskExport> task;
            if (options.taskLookup)
                task = options.taskLookup(attrText(block, QLatin1String("taskId")),
                                          attrText(block, QLatin1String("blockId")));
            // Without a lookup, or when it finds nothing, the task is written as open with a fixed
            // title.
            const QString title = task ? task->title : QStringLiteral("Task");
            return {p.first + (task && task->done ? QLatin1String("- [x] ") : QLatin1String("- [ ] ")) +
                    guardLineStart(escapeText(title))};
        }
        if (type == QLatin1String("table"))
            return prefixLines(p, tableLines(block));
        if (type == QLatin1String("processDiagram"))
            return fencedLines(p,
                               velm::process::mermaid(
                                   velm::process::normalized(velm::process::Diagram::fromNode(block.node))),
                               QStringLiteral("mermaid"));
        if (type == QLatin1String("tableOfContents")) {
            QStringList entries;
            // Entries are indented relative to the highest heading present: with levels 2 and 3
            // they get zero and two spaces, so the list never starts indented. Two spaces per
            // level match the width of "- ".
            int smallest = std::numeric_limits<int>::max();
            for (const auto &heading : context.headings)
                smallest = std::min(smallest, heading.first);
            for (const auto &heading : context.headings)
                entries.append(QString(2 * (heading.first - smallest), u' ') + QLatin1String("- ") +
                               guardLineStart(escapeText(oneLine(heading.second))));
            if (entries.isEmpty())
                entries.append(QStringLiteral("-"));
            return prefixLines(p, entries);
        }
        // Other node types have no text here, but their quote mark or list marker is still
        // written.
        return {p.first};
    }
    QString md = inlineMarkdown(velm::exporting::runsAttributes(block.runs));
    // Headings move down one level, leaving the single "#" to the note's title: level 1 becomes
    // "##". A heading is one line, so its hard breaks become HTML breaks.
    if (block.kind == BlockKind::heading)
        return {p.first + QString(block.level + 1, u'#') + u' ' +
                md.replace(QLatin1String("\\\n"), QLatin1String("<br>"))};
    // A backslash at the end of a paragraph is a plain backslash, so breaks that end it are
    // written as the HTML break every reader takes for one.
    QString trailingBreaks;
    while (md.endsWith(QLatin1String("\\\n"))) {
        md.chop(2);
        trailingBreaks += QLatin1String("<br>");
    }
    // Each piece starts a line of its own in the output, so each has its start guarded and every
    // piece after the first gets the continuation prefix.
    QStringList pieces = md.split(QLatin1String("\\\n"));
    for (QString &piece : pieces)
        piece = guardLineStart(piece);
    return {p.first + pieces.join(QLatin1String("\\\n") + p.continuation) + trailingBreaks};
}

// Captions under an image are written in italics, unless they already are or are code.
Block italicCaption(Block block)
{
    for (velm::blocks::Run &run : block.runs) {
        if (run.hardBreak)
            continue;
        const bool skip = std::any_of(run.marks.begin(), run.marks.end(), [](const velm::doc::Mark &m) {
            return m.type == QLatin1String("italic") || m.type == QLatin1String("code");
        });
        if (skip)
            continue;
        run.marks.append(velm::doc::Mark{QStringLiteral("italic"), {}});
        // Runs merge only when their marks stand in the same order. Sorting by rank lets a run
        // made italic here match a neighbour that was italic before.
        std::stable_sort(run.marks.begin(), run.marks.end(),
                         [](const velm::doc::Mark &a, const velm::doc::Mark &b) {
                             return velm::doc::markRank(a.type) < velm::doc::markRank(b.type);
                         });
    }
    return block;
}

// Takes two passes over the blocks, because a table of contents may stand before the headings it
// lists. Without a title no title line is written, while an empty title becomes "Untitled".
QString writeBlocks(const std::optional<QString> &title, const velm::doc::Node &document,
                    const ExportOptions &options)
{
    const velm::blocks::BlockList blocks = velm::blocks::fromDocument(document);
    QStringList lines;
    ExportContext context;
    if (title)
        lines.append(QLatin1String("# ") +
                     escapeText(title->isEmpty() ? QStringLiteral("Untitled") : *title));
    for (const Block &block : blocks) {
        if (block.kind == BlockKind::heading)
            context.headings.append({block.level, block.plainText()});
    }

    const Block *last = nullptr;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block *block = &blocks[i];
        // The same test stands in blockLines. Made here first, it keeps a left-out event from
        // adding a separator, using up a list number or counting as the previous block.
        if (block->kind == BlockKind::node && block->objectType() == QLatin1String("calendarEvent")) {
            const auto text = options.eventLookup
                                  ? options.eventLookup(attrText(*block, QLatin1String("linkId")))
                                  : std::nullopt;
            if (!text || text->isEmpty())
                continue;
        }
        // Declared outside the branch because block may point to it until the end of this round.
        Block caption;
        if (block->kind == BlockKind::caption && i > 0 &&
            velm::blocks::isFigureAt(blocks, qsizetype(i - 1))) {
            // An empty caption under a figure is dropped. A caption that follows no figure is
            // written like a paragraph.
            if (block->runs.isEmpty())
                continue;
            caption = italicCaption(*block);
            block = &caption;
        }

        const QList<Level> &levels = block->levels;
        const qsizetype count = levels.size();
        // The number of outer levels shared with the previous block, compared by id. Levels from d
        // on are newly entered.
        qsizetype d = 0;
        if (last) {
            while (d < count && d < last->levels.size() && levels[d].id == last->levels[d].id)
                ++d;
        }
        const bool newItem = startsNewItem(*block);
        // A new list directly after another of the same family and depth would be read as its
        // continuation, so it takes the other marker. Since the previous list's choice is checked,
        // three lists in a row get "-", "*" and "-".
        if (newItem && last && d + 1 == count && d < last->levels.size() &&
            velm::blocks::isListKind(last->levels[d].kind) &&
            sameFamily(levels[d].kind, last->levels[d].kind) &&
            !context.alternates.contains(last->levels[d].id))
            context.alternates.insert(levels[d].id);

        if (!lines.isEmpty()) {
            const LevelKind innermost = count > 0 ? levels.last().kind : LevelKind::bullet;
            const bool emptyParagraph = block->kind == BlockKind::paragraph && block->runs.isEmpty();
            // No empty line between items of one list, or before a list nested directly under an
            // item. The nested case has limits, as CommonMark lets a list interrupt a paragraph
            // only if it starts at 1 and its first item is not empty. An empty task passes,
            // because its box counts as text.
            const bool tight =
                newItem &&
                (d == count || (d + 1 == count && d >= 1 && velm::blocks::isListKind(levels[d - 1].kind) &&
                                (innermost != LevelKind::ordered || levels.last().start == 1) &&
                                (!emptyParagraph || innermost == LevelKind::task)));
            // The separator keeps the marks of the shared levels only. A bare empty line would end
            // a quote that both blocks stand in.
            if (!tight)
                lines.append(velm::text::trimBlank(
                    containerPrefix(levels.mid(0, d), false, false, context).continuation));
        }
        // The alert line is written once, when the callout is entered. Later blocks in it share
        // the level, so k starts beyond it.
        for (qsizetype k = d; k < count; ++k) {
            if (levels[k].kind == LevelKind::callout)
                lines.append(containerPrefix(levels.mid(0, k), false, false, context).continuation +
                             QLatin1String("> [!") + alertType(levels[k].tone) + u']');
        }
        lines += blockLines(*block, context, options);
        // Points into the block list and not at the caption copy, which is gone after this round.
        last = &blocks[i];
    }
    return lines.join(u'\n') + u'\n';
}

// Works on a copy and goes down the whole tree, so the caller's document keeps its marks.
velm::doc::Node withoutMarks(const velm::doc::Node &node, const QStringList &types)
{
    velm::doc::Node copy = node;
    copy.marks.removeIf([&types](const velm::doc::Mark &m) { return types.contains(m.type); });
    for (velm::doc::Node &child : copy.content)
        child = withoutMarks(child, types);
    return copy;
}

velm::doc::Node documentOf(const std::vector<velm::doc::Node> &content)
{
    velm::doc::Node doc;
    doc.type = QStringLiteral("doc");
    doc.content = content;
    return doc;
}

// The chunks of a paper note are joined by exactly one empty line, so each must come without its
// own line feeds. A text box that held nothing becomes an empty string and can be dropped.
QString withoutTrailingBreaks(QString text)
{
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// Missing attributes, a missing key or a value that is no number count as 0.
double numberAttr(const velm::doc::Node &node, QLatin1String key)
{
    return node.attrs ? node.attrs->value(key).toDouble(0) : 0;
}

// Writes each page as a heading, its picture and then its text boxes. Every part has its own
// writeBlocks call, so list numbers start anew in each text box.
QString writePaperNote(const std::optional<QString> &title, const velm::doc::Node &paper,
                       const ExportOptions &options)
{
    QStringList chunks;
    if (title)
        chunks.append(withoutTrailingBreaks(writeBlocks(title, documentOf({}), options)));
    int n = 0;
    for (const velm::doc::Node &page : paper.content) {
        ++n;
        const QJsonValue labelValue = page.attrs ? page.attrs->value(QLatin1String("label")) : QJsonValue();
        // A missing, empty or non-text label is replaced by the page's position, such as "Page 2".
        const QString label = labelValue.isString() && !labelValue.toString().isEmpty()
                                  ? labelValue.toString()
                                  : QStringLiteral("Page ") + QString::number(n);
        velm::doc::Node heading;
        heading.type = QStringLiteral("heading");
        heading.attrs = QJsonObject{{QStringLiteral("level"), 1}};
        velm::doc::Node text;
        text.type = QStringLiteral("text");
        text.text = label;
        heading.content = {text};
        chunks.append(withoutTrailingBreaks(writeBlocks(std::nullopt, documentOf({heading}), options)));
        // Called without a test for an empty function, because exportNote has set a default. No
        // target means no picture line.
        if (const auto target = options.pageImage(n)) {
            QString alt;
            for (const QChar c : label) {
                // Brackets and backslashes could end the description early: "A[1]" becomes
                // "A\[1\]".
                if (c == u'[' || c == u'\\' || c == u']')
                    alt += u'\\';
                alt += c;
            }
            chunks.append(QLatin1String("![") + alt + QLatin1String("](") + *target + u')');
        }
        std::vector<const velm::doc::Node *> boxes;
        for (const velm::doc::Node &object : page.content) {
            if (object.type == QLatin1String("paperText"))
                boxes.push_back(&object);
        }
        // Reading order, top to bottom and then left to right. Boxes at the same position keep
        // their document order.
        std::stable_sort(boxes.begin(), boxes.end(), [](const velm::doc::Node *a, const velm::doc::Node *b) {
            const double ay = numberAttr(*a, QLatin1String("y"));
            const double by = numberAttr(*b, QLatin1String("y"));
            if (ay != by)
                return ay < by;
            return numberAttr(*a, QLatin1String("x")) < numberAttr(*b, QLatin1String("x"));
        });
        for (const velm::doc::Node *box : boxes) {
            const QString chunk =
                withoutTrailingBreaks(writeBlocks(std::nullopt, documentOf(box->content), options));
            if (!chunk.isEmpty())
                chunks.append(chunk);
        }
    }
    // No title and no pages give an empty text, not a lone line feed.
    if (chunks.isEmpty())
        return {};
    return chunks.join(QLatin1String("\n\n")) + u'\n';
}

} // namespace

QString exportNote(const std::optional<QString> &title, const velm::doc::Node &document,
                   const ExportOptions &options)
{
    // A copy, so the defaults can be filled in without touching the caller's options. The two
    // lookups may stay empty and are tested where they are used.
    ExportOptions o = options;
    if (!o.resourceLink)
        o.resourceLink = [](const QString &id) { return QStringLiteral("resources/") + id; };
    if (!o.pageImage)
        o.pageImage = [](int page) -> std::optional<QString> {
            return QStringLiteral("pages/page-") + QString::number(page) + QStringLiteral(".png");
        };
    // A note counts as paper only when the paper node is its sole content.
    if (document.content.size() == 1 && document.content.front().type == QLatin1String("paper"))
        return writePaperNote(title, document.content.front(), o);
    // Colours are removed from the tree beforehand, as the writer itself knows no colour mode.
    // Runs that differed only in colour can then merge.
    if (o.colors == ColorMode::drop)
        return writeBlocks(
            title, withoutMarks(document, {QStringLiteral("textColor"), QStringLiteral("highlight")}), o);
    return writeBlocks(title, document, o);
}

} // namespace velm::markdown
