/*
 * Renders the office model to HTML by appending to one string handed down through blocks, tables
 * and runs. Block and table writers call each other for tables inside cells and carry a depth that
 * ends the recursion. The model has no list node, so list nesting is rebuilt from the level on
 * each paragraph. Text and attribute strings from the document are escaped where they are written.
 * The small makers and the colour check at the end serve the readers that build the model.
 */
#include "importing/office/model.h"

#include <QVector>

namespace velm::office {

namespace {

enum ListType : qint32 { bulletList = 0, numberedList = 1, checkList = 2 };

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// toHtmlEscaped written straight into the page: a run's text is copied once, not three times.
void appendEscaped(QString &out, QStringView text)
{
    // from marks the first character not yet written. For a<b the loop stops at index 1, writes a
    // and the entity and sets from to 2, and the last append writes b. Single quotes are left as
    // they are, so attributes built from this text must use double quotes.
    qsizetype from = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        QLatin1String entity;
        switch (text[i].unicode()) {
        case u'<': entity = QLatin1String("&lt;"); break;
        case u'>': entity = QLatin1String("&gt;"); break;
        case u'&': entity = QLatin1String("&amp;"); break;
        case u'"': entity = QLatin1String("&quot;"); break;
        default: continue;
        }
        out.append(text.mid(from, i - from));
        out.append(entity);
        from = i + 1;
    }
    out.append(text.mid(from));
}

// Readers take align and colours from the document, so they are escaped like any other text.
QString alignAttribute(const QString &align)
{
    if (align.isEmpty())
        return {};
    return QStringLiteral(" style=\"text-align:") + escaped(align) + QLatin1Char('"');
}

// Closes the open item together with its list, so it may be called only while a list is open and
// its current item is unclosed.
void closeList(QString &out, QVector<qint32> &lists)
{
    out += lists.takeLast() == numberedList ? QLatin1String("</li></ol>") : QLatin1String("</li></ul>");
}

void appendTable(QString &out, const Table &table, qint32 depth);
void appendRuns(QString &out, const QList<Run> &runs);

void appendBlocks(QString &out, const QList<Block> &blocks, qint32 depth)
{
    // The types of the open lists, outermost first. Between blocks, each of them has one item
    // still open, so that a deeper list can be placed inside it.
    QVector<qint32> lists;
    bool quoteOpen = false;
    const auto closeQuote = [&] {
        if (quoteOpen) {
            out += QLatin1String("</blockquote>");
            quoteOpen = false;
        }
    };
    for (const Block &block : blocks) {
        if (block.paragraph && block.paragraph->listLevel >= 0) {
            const Paragraph &item = *block.paragraph;
            closeQuote();
            // Level 0 is depth 1, and levels beyond 8 share depth 9.
            const qsizetype itemDepth = std::min<qsizetype>(qsizetype(item.listLevel) + 1, 9);
            const qint32 type = item.task ? checkList : item.ordered ? numberedList : bulletList;
            while (lists.size() > itemDepth)
                closeList(out, lists);
            // A change from bullets to numbers at the same depth ends the list, and the loop below
            // opens one of the new type inside the same parent item.
            if (lists.size() == itemDepth && lists.last() != type)
                closeList(out, lists);
            if (lists.size() == itemDepth)
                out += QLatin1String("</li>");
            while (lists.size() < itemDepth) {
                // Going from depth 1 straight to 3 opens a bullet list with an empty item for
                // depth 2, then the item's own type at depth 3. HTML needs an item between nested
                // lists.
                const qint32 opening = lists.size() + 1 == itemDepth ? type : bulletList;
                if (opening == numberedList)
                    out += item.start == 1 ? QStringLiteral("<ol>")
                                           : QStringLiteral("<ol start=\"%1\">").arg(item.start);
                else
                    out += QLatin1String("<ul>");
                lists.push_back(opening);
                if (lists.size() < itemDepth)
                    out += QLatin1String("<li>");
            }
            // The item is left open on purpose: the next block decides whether a deeper list goes
            // into it, a sibling follows or the list ends.
            out += QLatin1String("<li") + alignAttribute(item.align) + QLatin1Char('>');
            if (type == checkList)
                out += item.checked ? QLatin1String("<input type=\"checkbox\" checked>")
                                    : QLatin1String("<input type=\"checkbox\">");
            appendRuns(out, item.runs);
            continue;
        }
        // A block that is not a list item ends the open lists at every depth, so a later item
        // starts a new list.
        while (!lists.isEmpty())
            closeList(out, lists);
        if (block.table) {
            closeQuote();
            appendTable(out, *block.table, depth + 1);
            continue;
        }
        if (!block.paragraph)
            continue;
        const Paragraph &paragraph = *block.paragraph;
        if (paragraph.kind == ParagraphKind::quote) {
            // Quote paragraphs in a row share one blockquote, which stays open until another kind
            // of block or the end of the list of blocks.
            if (!quoteOpen) {
                out += QLatin1String("<blockquote>");
                quoteOpen = true;
            }
            out += QLatin1String("<p") + alignAttribute(paragraph.align) + QLatin1Char('>');
            appendRuns(out, paragraph.runs);
            out += QLatin1String("</p>");
            continue;
        }
        closeQuote();
        switch (paragraph.kind) {
        case ParagraphKind::paragraph:
            out += QLatin1String("<p") + alignAttribute(paragraph.align) + QLatin1Char('>');
            appendRuns(out, paragraph.runs);
            out += QLatin1String("</p>");
            break;
        case ParagraphKind::heading: {
            // Readers may pass on levels outside HTML's range; a style named heading 9 ends up as
            // h6.
            const qint32 level = std::clamp(paragraph.headingLevel, 1, 6);
            // The strings go in through a single arg() call, which replaces the markers in one
            // pass. With chained calls, a %1 in the heading's text would be taken for a marker.
            out += QStringLiteral("<h%1%2>%3</h%1>")
                       .arg(QString::number(level), alignAttribute(paragraph.align), runsHtml(paragraph.runs));
            break;
        }
        // Only the plain text of the runs is kept, with line breaks as newlines, which pre
        // preserves.
        case ParagraphKind::code: {
            QString text;
            for (const Run &run : paragraph.runs)
                text += run.lineBreak ? QStringLiteral("\n") : run.text;
            out += QLatin1String("<pre><code>");
            appendEscaped(out, text);
            out += QLatin1String("</code></pre>");
            break;
        }
        case ParagraphKind::rule:
            out += QLatin1String("<hr>");
            break;
        default:
            break;
        }
    }
    while (!lists.isEmpty())
        closeList(out, lists);
    closeQuote();
}

void appendTable(QString &out, const Table &table, qint32 depth)
{
    // Readers never nest this deep; a model built by hand that does loses the deeper tables
    // rather than the stack.
    if (depth > maxNesting)
        return;
    out += QLatin1String("<table>");
    for (const QList<Cell> &row : table.rows) {
        out += QLatin1String("<tr>");
        for (const Cell &cell : row) {
            out += cell.colspan < 2 ? QStringLiteral("<td>") : QStringLiteral("<td colspan=\"%1\">").arg(cell.colspan);
            // The depth is passed on unchanged; appendBlocks adds one when it meets a table in the
            // cell.
            appendBlocks(out, cell.blocks, depth);
            out += QLatin1String("</td>");
        }
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("</table>");
}

void appendRuns(QString &out, const QList<Run> &runs)
{
    for (const Run &run : runs) {
        // A run is one thing only: a line break goes before a picture, and a picture before text.
        // Link and formatting apply to text alone.
        if (run.lineBreak) {
            out += QLatin1String("<br>");
            continue;
        }
        if (!run.image.isEmpty()) {
            out += QLatin1String("<img src=\"") + escaped(QStringLiteral("velm-part:") + run.image) +
                   QLatin1String("\" alt=\"") + escaped(run.alt) + QLatin1String("\">");
            continue;
        }
        if (run.text.isEmpty())
            continue;
        // Opening tags go straight out; closing ones gather innermost first.
        QString close;
        const auto wrap = [&](QLatin1String name, const QString &attribute = QString()) {
            out += QLatin1Char('<');
            out += name;
            out += attribute;
            out += QLatin1Char('>');
            // Prepending keeps the tags properly nested: a bold link opens a, then strong, and the
            // collected text closes strong, then a.
            close.prepend(QLatin1String("</") + name + QLatin1Char('>'));
        };
        if (!run.href.isEmpty())
            wrap(QLatin1String("a"), QStringLiteral(" href=\"") + escaped(run.href) + QLatin1Char('"'));
        if (run.bold)
            wrap(QLatin1String("strong"));
        if (run.italic)
            wrap(QLatin1String("em"));
        if (run.underline)
            wrap(QLatin1String("u"));
        if (run.strike)
            wrap(QLatin1String("s"));
        // Superscript wins if a model sets both flags.
        if (run.superscript)
            wrap(QLatin1String("sup"));
        else if (run.subscript)
            wrap(QLatin1String("sub"));
        if (!run.color.isEmpty())
            wrap(QLatin1String("span"), QStringLiteral(" style=\"color:") + escaped(run.color) + QLatin1Char('"'));
        if (!run.background.isEmpty())
            wrap(QLatin1String("span"),
                 QStringLiteral(" style=\"background-color:") + escaped(run.background) + QLatin1Char('"'));
        if (run.code)
            wrap(QLatin1String("code"));
        appendEscaped(out, run.text);
        out += close;
    }
}

} // namespace

QString runsHtml(const QList<Run> &runs)
{
    QString out;
    appendRuns(out, runs);
    return out;
}

QString blocksHtml(const QList<Block> &blocks)
{
    QString out;
    appendBlocks(out, blocks, 0);
    return out;
}

QString tableHtml(const Table &table)
{
    QString out;
    // Starts at 1, the depth a table gets in a page's top-level blocks.
    appendTable(out, table, 1);
    return out;
}

void appendHtmlEscaped(QString &out, QStringView text)
{
    appendEscaped(out, text);
}

QString pageHtml(const QString &title, const QList<Block> &blocks)
{
    // One string from the start: a large document's page is hundreds of megabytes, and every
    // copy of it costs as much again.
    QString out = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>");
    appendEscaped(out, title);
    out += QLatin1String("</title></head><body>");
    appendBlocks(out, blocks, 0);
    out += QLatin1String("</body></html>");
    return out;
}

std::optional<QString> hexColor(QStringView value)
{
    // Takes six hex digits without a number sign, so ff0000 gives #FF0000 while auto is refused.
    // The upper case gives one spelling for each colour, so results can be compared as strings.
    if (value.size() != 6)
        return std::nullopt;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return QLatin1Char('#') + value.toString().toUpper();
}

// This and tableBlock set one member and leave the other empty, which is how appendBlocks tells
// the two kinds apart.
Block paragraphBlock(Paragraph paragraph)
{
    Block block;
    block.paragraph = std::move(paragraph);
    return block;
}

Block tableBlock(std::shared_ptr<Table> table)
{
    Block block;
    block.table = std::move(table);
    return block;
}

} // namespace velm::office
