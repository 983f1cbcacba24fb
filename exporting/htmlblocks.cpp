/*
 * Writes a flat list of blocks as nested HTML. Each block carries the lists and containers it sits
 * in; Writer compares these with the levels it has open, closes the ones left behind, opens the
 * new ones and then writes the block itself. Open levels, open list items and an image waiting for
 * its caption carry over from block to block, so the blocks must be written in order. Blocks the
 * caller's override does not answer are written here, and table cells with richer content run
 * through a Writer of their own.
 */
#include "exporting/exporthelpers.h"
#include "document/htmlescape.h"
#include "exporting/htmlparts.h"

#include "document/schema.h"
#include "process/model.h"

#include <vector>

namespace velm::html::detail {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::BlockList;
using velm::blocks::Level;
using velm::blocks::LevelKind;
using velm::blocks::Run;

// The value goes into a style attribute unescaped, so only these three words get through. left is
// dropped too, and such a paragraph takes the reader's default alignment.
std::optional<QString> knownTextAlign(const QString &align)
{
    if (align == QLatin1String("center") || align == QLatin1String("right") ||
        align == QLatin1String("justify"))
        return align;
    return std::nullopt;
}

// HTML collapses runs of spaces and drops those at the edges of a line. Text with two spaces in a
// row, a tab, or a space beside a hard break (a line feed in runsText) therefore needs pre-wrap to
// look as typed.
bool preservesWhiteSpace(const QString &text)
{
    return text.contains(QLatin1String("  ")) || text.contains(u'\t') || text.startsWith(u' ') ||
           text.endsWith(u' ') || text.contains(QLatin1String("\n ")) || text.contains(QLatin1String(" \n"));
}

// The result starts with a space, so it can follow a tag name directly. Called with no runs, it
// can only yield the alignment.
QString styleAttribute(const QList<Run> &runs, const QString &alignment)
{
    QStringList declarations;
    if (preservesWhiteSpace(velm::exporting::runsText(runs)))
        declarations.append(QStringLiteral("white-space:pre-wrap"));
    if (const auto align = knownTextAlign(alignment))
        declarations.append(QLatin1String("text-align:") + *align);
    if (declarations.isEmpty())
        return {};
    return QLatin1String(" style=\"") + declarations.join(u';') + QLatin1Char('"');
}

QString openTag(const Level &level)
{
    switch (level.kind) {
    case LevelKind::bullet:
        return QStringLiteral("<ul>");
    case LevelKind::ordered: {
        QString tag = QStringLiteral("<ol");
        // 1 is the HTML default. A list of type a that starts at 5 gets start="5" type="a"; a type
        // outside the five is left out.
        if (level.start != 1)
            tag += QLatin1String(" start=\"") + QString::number(level.start) + QLatin1Char('"');
        static const QStringList types = {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("i"),
                                          QStringLiteral("I"), QStringLiteral("1")};
        if (level.type.isString() && types.contains(level.type.toString()))
            tag += QLatin1String(" type=\"") + level.type.toString() + QLatin1Char('"');
        return tag + QLatin1Char('>');
    }
    case LevelKind::task:
        return QStringLiteral("<ul data-type=\"taskList\" class=\"contains-task-list\">");
    case LevelKind::quote:
        return QStringLiteral("<blockquote>");
    case LevelKind::callout: {
        // Tones come from other devices and imports too: only the known ones are written.
        const QString tone = velm::doc::calloutTones().contains(level.tone) ? level.tone : QString();
        return QLatin1String("<aside data-type=\"callout\" data-tone=\"") + tone + QLatin1String("\">");
    }
    case LevelKind::toggle:
        return level.open ? QStringLiteral("<details data-type=\"toggle\" open>")
                          : QStringLiteral("<details data-type=\"toggle\">");
    }
    return {};
}

QLatin1String closeTag(LevelKind kind)
{
    switch (kind) {
    case LevelKind::bullet:
    case LevelKind::task:
        return QLatin1String("</ul>");
    case LevelKind::ordered:
        return QLatin1String("</ol>");
    case LevelKind::quote:
        return QLatin1String("</blockquote>");
    case LevelKind::callout:
        return QLatin1String("</aside>");
    case LevelKind::toggle:
        return QLatin1String("</details>");
    }
    return QLatin1String("");
}

// Heading elements exist for levels 1 to 6 only.
int headingLevel(qint32 level)
{
    return std::clamp<qint32>(level, 1, 6);
}

class Writer {
public:
    Writer(const ResourceText &resourceText, const BlockOverride &blockOverride, bool relativeFontSizes)
        : resourceText_(resourceText), blockOverride_(blockOverride), relative_(relativeFontSizes)
    {}

    // Good for one call only, since the collected text is moved out at the end. Levels still open
    // after the last block are closed first.
    QString write(const BlockList &blocks)
    {
        for (size_t i = 0; i < blocks.size(); ++i)
            writeBlock(blocks, i);
        closeLevels(0);
        return std::move(out_);
    }

    QString blockHtml(const Block &block) const
    {
        // A set answer wins even when it is an empty string, which removes the block from the
        // output; only an unset one leads on to the code below.
        if (blockOverride_) {
            if (auto value = blockOverride_(block))
                return *value;
        }
        switch (block.kind) {
        case BlockKind::paragraph:
        case BlockKind::caption:
            return QLatin1String("<p") + styleAttribute(block.runs, block.textAlign) + QLatin1Char('>') +
                   inlineHtml(block.runs, relative_) + QLatin1String("</p>");
        case BlockKind::heading: {
            const QString level = QString::number(headingLevel(block.level));
            return QLatin1String("<h") + level + styleAttribute(block.runs, block.textAlign) +
                   QLatin1Char('>') + inlineHtml(block.runs, relative_) + QLatin1String("</h") + level +
                   QLatin1Char('>');
        }
        case BlockKind::codeBlock:
            return codeHtml(block);
        case BlockKind::node:
            break;
        }
        return nodeHtml(block);
    }

private:
    QString codeHtml(const Block &block) const
    {
        QString html = QStringLiteral("<pre><code");
        if (block.language.isString())
            html +=
                QLatin1String(" class=\"language-") + escape(block.language.toString()) + QLatin1Char('"');
        html += QLatin1Char('>');
        // A parser drops a line feed only right after <pre>; after <code> the text's own first line
        // feed stays, so none is added here.
        const QString text = velm::exporting::runsText(block.runs);
        html += escape(text) + QLatin1String("\n</code></pre>");
        return html;
    }

    QString nodeHtml(const Block &block) const
    {
        const QString type = block.objectType();
        if (type == QLatin1String("horizontalRule"))
            return QStringLiteral("<hr>");
        if (type == QLatin1String("tableOfContents"))
            return {};
        if (type == QLatin1String("table"))
            return tableHtml(block);
        if (type == QLatin1String("processDiagram"))
            return processListHtml(velm::process::normalized(velm::process::Diagram::fromNode(block.node)));
        // resourceText_ is called without a check, so whoever builds a Writer must pass one that
        // is set. An image, attachment or task that no override has written ends up here as a line
        // of text, or as nothing if that text is empty.
        const QString text = resourceText_(block);
        if (text.isEmpty())
            return {};
        return QLatin1String("<p>") + escape(text) + QLatin1String("</p>");
    }

    QString tableHtml(const Block &block) const
    {
        QString html = QStringLiteral("<table><tbody>");
        for (const auto &row : velm::exporting::tableCells(block)) {
            html += QLatin1String("<tr>");
            for (const velm::exporting::TableCell &cell : row) {
                const QLatin1String element = cell.header ? QLatin1String("th") : QLatin1String("td");
                html += QLatin1Char('<') + element;
                if (cell.colspan >= 2)
                    html += QLatin1String(" colspan=\"") + QString::number(cell.colspan) + QLatin1Char('"');
                if (cell.rowspan >= 2)
                    html += QLatin1String(" rowspan=\"") + QString::number(cell.rowspan) + QLatin1Char('"');
                if (cell.formula)
                    html += QLatin1String(" data-formula=\"") + escape(*cell.formula) + QLatin1Char('"');
                html += QLatin1Char('>');
                if (cell.rich) {
                    // The caller's override is not passed on to the cell's Writer. The empty one
                    // given instead is a temporary held by reference: it lives until the end of
                    // this statement, so write has to be called in the same expression.
                    html += Writer(resourceText_, {}, relative_).write(cell.blocks);
                } else {
                    for (const Block &b : cell.blocks)
                        html += QLatin1String("<p") + styleAttribute({}, b.textAlign) + QLatin1Char('>') +
                                inlineHtml(b.runs, relative_) + QLatin1String("</p>");
                }
                html += QLatin1String("</") + element + QLatin1Char('>');
            }
            html += QLatin1String("</tr>");
        }
        html += QLatin1String("</tbody></table>");
        return html;
    }

    // Closes levels from the innermost outwards until depth of them are left. An open item has to
    // end before the list around it.
    void closeLevels(qsizetype depth)
    {
        while (qsizetype(open_.size()) > depth) {
            if (item_.back())
                out_ += QLatin1String("</li>");
            out_ += closeTag(open_.back().kind);
            open_.pop_back();
            item_.pop_back();
        }
    }

    // HTML allows only list items directly inside a list, so no content may be written while this
    // holds.
    bool innermostIsListWithoutItem() const
    {
        return !open_.empty() && velm::blocks::isListKind(open_.back().kind) && !item_.back();
    }

    // Take three items of list A, the second sitting in a nested list B. The first opens A and an
    // item. The second shares one level, so B is opened inside the item still open. The third
    // shares only A: B is closed, then the first item, and a new item starts.
    void writeBlock(const BlockList &blocks, size_t i)
    {
        const Block &block = blocks[i];
        // Levels are matched by id, not by kind, so two bullet lists in a row stay apart. k ends
        // as the number of outer levels this block shares with the one before.
        qsizetype k = 0;
        while (k < block.levels.size() && k < qsizetype(open_.size()) && block.levels[k].id == open_[k].id)
            ++k;
        closeLevels(k);

        const bool startsItem = !block.continuation && !block.levels.isEmpty() &&
                                velm::blocks::isListKind(block.levels.last().kind);
        // With all levels shared, only a block that starts an item ends the current one; a
        // continuation stays inside it.
        if (k == block.levels.size() && startsItem && !open_.empty() && item_.back()) {
            out_ += QLatin1String("</li>");
            item_.back() = false;
        }

        std::optional<LevelKind> lastPushed;
        while (qsizetype(open_.size()) < block.levels.size()) {
            // Two lists opened in one step need an item between them, or the inner list would sit
            // directly in the outer one.
            if (innermostIsListWithoutItem()) {
                out_ += QLatin1String("<li>");
                item_.back() = true;
            }
            const Level &level = block.levels[qsizetype(open_.size())];
            out_ += openTag(level);
            open_.push_back(level);
            item_.push_back(false);
            lastPushed = level.kind;
        }

        if (innermostIsListWithoutItem()) {
            if (open_.back().kind == LevelKind::task) {
                // The tick belongs to the block that starts the item. When a continuation has to
                // open the item, the box stays unticked.
                const bool checked = startsItem && block.checked;
                out_ += checked ? QLatin1String("<li data-type=\"taskItem\" data-checked=\"true\">"
                                                "<input type=\"checkbox\" disabled checked>")
                                : QLatin1String("<li data-type=\"taskItem\" data-checked=\"false\">"
                                                "<input type=\"checkbox\" disabled>");
            } else {
                out_ += QLatin1String("<li>");
            }
            item_.back() = true;
        }

        // lastPushed is set only when this block opened a level, and then names the innermost one,
        // so this holds just for the first block of a toggle. A heading keeps its own element
        // inside the summary. Any other kind of block leaves the toggle without one.
        if (lastPushed == LevelKind::toggle &&
            (block.kind == BlockKind::paragraph || block.kind == BlockKind::heading)) {
            out_ += QLatin1String("<summary") + styleAttribute({}, block.textAlign) + QLatin1Char('>');
            out_ += block.kind == BlockKind::paragraph ? inlineHtml(block.runs, relative_) : blockHtml(block);
            out_ += QLatin1String("</summary>");
            return;
        }

        if (pendingCaption_ && *pendingCaption_ == i) {
            out_ += QLatin1String("<figcaption>") + inlineHtml(block.runs, relative_) +
                    QLatin1String("</figcaption></figure>");
            pendingCaption_.reset();
        } else if (block.kind == BlockKind::node && block.objectType() == QLatin1String("image") &&
                   velm::blocks::isFigureAt(blocks, qsizetype(i)) && !blocks[i + 1].runs.isEmpty()) {
            // isFigureAt has to be asked before blocks[i + 1] is read, so the order of these
            // conditions matters.
            QString image = blockHtml(block);
            // imageHtml wraps its picture in a paragraph, which is taken off here: 3 characters
            // for the opening tag and 4 for the closing one make the 7. An image shown as text
            // keeps its paragraph.
            if (image.startsWith(QLatin1String("<p><img ")) && image.endsWith(QLatin1String("</p>")))
                image = image.mid(3, image.size() - 7);
            out_ += QLatin1String("<figure data-type=\"figure\"");
            if (const auto align = knownImageAlignment(velm::exporting::imageAttributes(block).alignment))
                out_ += QLatin1String(" data-align=\"") + *align + QLatin1Char('"');
            out_ += QLatin1Char('>') + image;
            // The figure is left open; the next block in the list is the caption that closes it.
            pendingCaption_ = i + 1;
        } else if (block.kind == BlockKind::caption && i > 0 &&
                   velm::blocks::isFigureAt(blocks, qsizetype(i - 1))) {
            // The empty caption of an image: the image stands alone.
        } else {
            out_ += blockHtml(block);
        }
    }

    // Both functions are held by reference and must outlive the Writer.
    const ResourceText &resourceText_;
    const BlockOverride &blockOverride_;
    const bool relative_;
    QString out_;
    std::vector<Level> open_;
    // Runs parallel to open_: true while that list has an open item. It stays false for levels
    // that are no lists.
    std::vector<bool> item_;
    std::optional<size_t> pendingCaption_;
};

} // namespace

// The page writer uses this too. The result goes into data-align unescaped, so anything but the
// three words is dropped.
std::optional<QString> knownImageAlignment(const std::optional<QString> &alignment)
{
    if (alignment && (*alignment == QLatin1String("left") || *alignment == QLatin1String("center") ||
                      *alignment == QLatin1String("right")))
        return alignment;
    return std::nullopt;
}

QString blocksHtml(const BlockList &blocks, const ResourceText &resourceText,
                   const BlockOverride &blockOverride, bool relativeFontSizes)
{
    return Writer(resourceText, blockOverride, relativeFontSizes).write(blocks);
}

} // namespace velm::html::detail
