/*
 * Builds whole HTML pages and HTML fragments from blocks. exportPage writes the head, styles and
 * title, then passes the blocks to blocksHtml with pageBlock as override, which fills in images,
 * attachments, tasks and events through the functions in PageOptions. The fragment functions use
 * the same block writer without the page around it. The style sheets and the markup depend on each
 * other, so class names, data attributes and the root font size must change together.
 */
#include "exporting/htmlpage.h"

#include "document/htmlescape.h"
#include "exporting/htmlparts.h"

#include "document/blockconversion.h"
#include "process/model.h"

#include <cmath>

namespace velm::html {

namespace {

using velm::blocks::Block;

// Built on first use and shared afterwards. Font sizes in rem are measured against the 16px root.
// The dark colours are bound to body:not(.print), so a page exported for print stays light on a
// dark screen. The list inside a process figure is hidden, because the drawing stands in for it.
const QString &pageCss()
{
    static const QString css = QString::fromUtf8(
        "html{font-size:16px}body{font:16px/1.55 -apple-system,BlinkMacSystemFont,\"Segoe "
        "UI\",Helvetica,Arial,sans-serif;max-width:46rem;margin:2.5rem auto;padding:0 "
        "1.25rem;color:#1d1d1f;background:#fff}\n"
        "img{max-width:100%;height:auto}img[data-align=center]{display:block;margin:auto}img[data-align="
        "right]{display:block;margin-left:auto}\n"
        "pre{background:#f5f5f7;padding:.75rem 1rem;border-radius:6px;overflow:auto}code{font:.9em "
        "ui-monospace,Menlo,monospace}\n"
        "table{border-collapse:collapse}td,th{border:1px solid #d2d2d7;padding:.3rem "
        ".6rem;vertical-align:top}td>ul,td>ol,th>ul,th>ol{margin:.2em "
        "0;padding-left:1.4em}td>pre,th>pre{margin:.3em 0;padding:.4rem .6rem}\n"
        "blockquote{border-left:3px solid #d2d2d7;margin-left:0;padding-left:1rem;color:#424245}\n"
        "aside[data-type=callout]{border-left:4px solid #0071e3;background:#f5f8ff;padding:.25rem "
        "1rem;border-radius:4px}\n"
        "ul.contains-task-list{list-style:none;padding-left:.4rem}li[data-type=taskItem]{display:flex;gap:."
        "5em;align-items:baseline}li[data-type=taskItem]>p{margin:.15em 0}td>p,th>p{margin:.1em "
        "0}input[type=checkbox]{appearance:none;-webkit-appearance:none;flex:none;width:.85em;height:.85em;"
        "margin:0;border:1.5px solid "
        "#8e8e93;border-radius:3px;position:relative;top:.12em}input[type=checkbox]:checked{background:#"
        "0071e3;border-color:#0071e3}input[type=checkbox]:checked::after{content:\"\";position:absolute;left:"
        ".24em;top:.06em;width:.2em;height:.42em;border:solid #fff;border-width:0 .12em .12em "
        "0;transform:rotate(45deg)}li[data-checked=true]>p{color:#6e6e73;text-decoration:line-through}.task{"
        "display:flex;gap:.5em;align-items:baseline}\n"
        ".event{color:#424245}hr{border:0;border-top:1px solid #d2d2d7}\n"
        ".subtitle{color:#6e6e73;font-size:.9em;margin-top:-.6rem}\n"
        "figure[data-type=figure]{margin:1em "
        "0}figure[data-align=center]{text-align:center}figure[data-align=right]{text-align:right}figure[data-"
        "type=figure]>img{display:inline-block}figcaption{font-size:.875em;line-height:1.4;color:#6e6e73;"
        "margin-top:.4em}\n"
        "figure.process{margin:1em "
        "0}figure.process>svg{display:block;max-width:100%;height:auto}figure.process>ol[data-type=process-"
        "diagram]{display:none}\n"
        "@media screen and "
        "(prefers-color-scheme:dark){body:not(.print){color:#f5f5f7;background:#1d1d1f}body:not(.print) "
        "pre{background:#2c2c2e}body:not(.print) blockquote,body:not(.print) "
        ".event{color:#c7c7cc}body:not(.print) aside[data-type=callout]{background:#1c2a3a}body:not(.print) "
        "figcaption{color:#aeaeb2}body:not(.print) td,body:not(.print) "
        "th{border-color:#48484a}body:not(.print) figure.process>svg{background:#fff;border-radius:8px}}");
    return css;
}

// Has to follow pageCss, since rules such as the html font size of 10.5pt win over the earlier
// 16px only by coming later. A process figure marked data-tall is exempt from the rule against
// page breaks inside.
const QString &printCss()
{
    static const QString css = QString::fromUtf8(
        "html{font-size:10.5pt}body{max-width:none;margin:0;padding:0;font-size:10.5pt;line-height:1.5;color:"
        "#1d1d1f;background:#fff}h1.title{font-size:22pt;line-height:1.2;margin:0 0 "
        ".3rem}h1,h2,h3,h4{break-after:avoid;page-break-after:avoid}img,pre,table,tr,blockquote,aside,.task,."
        "event,figure[data-type=figure],figure.process:not([data-tall]){break-inside:avoid;page-break-inside:"
        "avoid}pre{white-space:pre-wrap;word-wrap:break-word}a{color:#0066cc}p,li{orphans:3;widows:3}body{"
        "overflow-wrap:anywhere}td,th{overflow-wrap:normal}img{max-width:100%;height:auto}");
    return css;
}

detail::ResourceText plainResourceText()
{
    return [](const Block &block) { return block.plainText(); };
}

QJsonObject nodeAttrs(const Block &block)
{
    return block.node.value(QLatin1String("attrs")).toObject();
}

// A function that was not set counts the same as one without an answer, so callers need a single
// fallback.
std::optional<QString> lookup(const std::function<std::optional<QString>(const QString &)> &function,
                              const QString &key)
{
    if (!function)
        return std::nullopt;
    return function(key);
}

// Widths far outside any screen (or not numbers at all) are left to the browser.
std::optional<qint64> pixelWidth(const std::optional<double> &width)
{
    // The bounds also keep the cast to an integer defined. 320.5 gives 321 and 0 stays 0, while
    // -1, infinity or 2e9 leave the width attribute out.
    if (!width || !std::isfinite(*width) || *width < 0 || *width > 1e9)
        return std::nullopt;
    return qint64(std::round(*width));
}

QString imageHtml(const Block &block, const PageOptions &options)
{
    const velm::exporting::ImageAttributes a = velm::exporting::imageAttributes(block);
    // An empty alt counts as an answer: it is written as alt="" and no name is looked up.
    QString label;
    if (a.alt)
        label = *a.alt;
    else if (const auto name = lookup(options.resourceName, a.resourceId))
        label = *name;
    else
        label = QStringLiteral("Image");
    const auto source = lookup(options.resourceUrl, a.resourceId);
    // Without an address there is no picture to show, so the label stands in brackets, as in
    // [Image].
    if (!source)
        return QLatin1String("<p>") + escape(QLatin1Char('[') + label + QLatin1Char(']')) +
               QLatin1String("</p>");
    // The block writer recognises this string by its start, a paragraph directly followed by the
    // picture, and by its end, and takes the paragraph off inside a figure. Changing either here
    // would leave the paragraph in.
    QString html = QLatin1String("<p><img src=\"") + escape(*source) + QLatin1String("\" alt=\"") +
                   escape(label) + QLatin1Char('"');
    if (const auto width = pixelWidth(a.displayWidth))
        html += QLatin1String(" width=\"") + QString::number(*width) + QLatin1Char('"');
    if (const auto align = detail::knownImageAlignment(a.alignment))
        html += QLatin1String(" data-align=\"") + *align + QLatin1Char('"');
    return html + QLatin1String("></p>");
}

QString attachmentHtml(const Block &block, const PageOptions &options)
{
    const velm::exporting::ImageAttributes a = velm::exporting::imageAttributes(block);
    QString name;
    if (a.filename)
        name = *a.filename;
    else if (const auto found = lookup(options.resourceName, a.resourceId))
        name = *found;
    else
        name = QStringLiteral("Attachment");
    const QString text = escape(QStringLiteral("\U0001F4CE ") + name);
    if (const auto address = lookup(options.resourceUrl, a.resourceId))
        return QLatin1String("<p><a class=\"attachment\" href=\"") + escape(*address) + QLatin1String("\">") +
               text + QLatin1String("</a></p>");
    return QLatin1String("<p>") + text + QLatin1String("</p>");
}

QString taskHtml(const Block &block, const PageOptions &options)
{
    std::optional<velm::exporting::TaskExport> task;
    // Without a lookup, or when it does not know the task, an empty unticked box remains and marks
    // the task's place.
    if (options.taskLookup) {
        const QJsonObject attrs = nodeAttrs(block);
        task = options.taskLookup(attrs.value(QLatin1String("taskId")).toString(),
                                  attrs.value(QLatin1String("blockId")).toString());
    }
    if (!task)
        return QStringLiteral("<p class=\"task\"><input type=\"checkbox\" disabled></p>");
    QString html = QStringLiteral("<p class=\"task\"><input type=\"checkbox\" disabled");
    if (task->done)
        html += QLatin1String(" checked");
    html += QLatin1String("> ");
    const QString title = escape(task->title);
    html += task->done ? QLatin1String("<s>") + title + QLatin1String("</s>") : title;
    return html + QLatin1String("</p>");
}

QString eventHtml(const Block &block, const PageOptions &options)
{
    const auto text = lookup(options.eventLookup, nodeAttrs(block).value(QLatin1String("linkId")).toString());
    // pageBlock passes this empty string on as a set answer, so an event without text leaves
    // nothing on the page and the writer's own fallback is not reached.
    if (!text || text->isEmpty())
        return {};
    return QLatin1String("<p class=\"event\">") + escape(QStringLiteral("\U0001F4C5 ") + *text) +
           QLatin1String("</p>");
}

QString processHtml(const Block &block, const PageOptions &options)
{
    const velm::process::Diagram diagram =
        velm::process::normalized(velm::process::Diagram::fromNode(block.node));
    const velm::process::svg::Drawing drawing =
        options.processDrawing ? options.processDrawing(diagram) : velm::process::svg::drawing(diagram);
    const QString list = detail::processListHtml(diagram);
    // Without a picture the step list is all the reader gets, so it stays visible.
    if (drawing.svg.isEmpty())
        return list;
    // The svg is markup and goes in unescaped. pageCss hides the list behind it through the class
    // process, and data-tall lets the figure break across printed pages.
    QString html = QStringLiteral("<figure class=\"process\" data-type=\"process-diagram-drawing\"");
    if (drawing.tall)
        html += QLatin1String(" data-tall=\"true\"");
    return html + QLatin1Char('>') + drawing.svg + list + QLatin1String("</figure>");
}

// An unset result hands the block back to the writer: paragraphs, tables and rules are written
// there, and so is any node type not named here.
std::optional<QString> pageBlock(const Block &block, const PageOptions &options)
{
    if (block.kind != velm::blocks::BlockKind::node)
        return std::nullopt;
    const QString type = block.objectType();
    if (type == QLatin1String("image"))
        return imageHtml(block, options);
    if (type == QLatin1String("attachment"))
        return attachmentHtml(block, options);
    if (type == QLatin1String("task"))
        return taskHtml(block, options);
    if (type == QLatin1String("calendarEvent"))
        return eventHtml(block, options);
    if (type == QLatin1String("processDiagram"))
        return processHtml(block, options);
    return std::nullopt;
}

} // namespace

QString exportPage(const std::vector<Block> &blocks, const PageOptions &options)
{
    QString html;
    html += QLatin1String("<!doctype html>\n<html><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                          "<meta name=\"generator\" content=\"Velmora\">\n<title>");
    // An empty title still gives the title element a text, but no heading in the body.
    html += options.title.isEmpty() ? QStringLiteral("Untitled") : escape(options.title);
    html += QLatin1String("</title>\n<style>");
    html += pageCss();
    // For a print page the rules apply at once; otherwise they wait inside a media query until the
    // reader prints. Either way they come after pageCss.
    if (options.print)
        html += printCss();
    else
        html += QLatin1String("@media print{") + printCss() + QLatin1Char('}');
    html += QLatin1String("</style></head>\n");
    html += options.print ? QLatin1String("<body class=\"print\">\n") : QLatin1String("<body>\n");
    if (!options.title.isEmpty())
        html += QLatin1String("<h1 class=\"title\">") + escape(options.title) + QLatin1String("</h1>\n");
    if (options.showSubtitle && !options.subtitle.isEmpty())
        html += QLatin1String("<p class=\"subtitle\">") + escape(options.subtitle) + QLatin1String("</p>\n");
    // The lambda holds options by reference, which is enough as blocksHtml finishes before this
    // function returns. Relative font sizes are asked for because the style sheets above set the
    // root size.
    html += detail::blocksHtml(
        blocks, plainResourceText(), [&options](const Block &block) { return pageBlock(block, options); },
        true);
    html += QLatin1String("\n</body></html>\n");
    return html;
}

// The nodes are wrapped in a doc node because the conversion takes a whole document. With no
// override, images and tasks come out as their plain text, and font sizes follow the root size of
// the page that takes the fragment in.
QString documentFragment(const std::vector<velm::doc::Node> &nodes)
{
    velm::doc::Node doc;
    doc.type = QStringLiteral("doc");
    doc.content = nodes;
    return detail::blocksHtml(velm::blocks::fromDocument(doc), plainResourceText(), {}, true);
}

// The charset goes in front so that the receiving program reads the bytes as UTF-8. Sizes are
// written in points, which do not depend on that program's root font size. An unset resourceText
// is replaced here, since the writer calls it without a check.
QString clipboardFragment(const std::vector<Block> &blocks,
                          const std::function<QString(const Block &)> &resourceText)
{
    return QLatin1String("<meta charset=\"utf-8\">") +
           detail::blocksHtml(blocks, resourceText ? resourceText : plainResourceText(), {}, false);
}

// Works like the other overload, but an image that imageUrl has an address for is written as a
// picture. The rest, and every image when imageUrl is unset, fall back to resourceText.
QString clipboardFragment(const std::vector<Block> &blocks, const std::function<QString(const Block &)> &resourceText,
                          const std::function<std::optional<QString>(const QString &)> &imageUrl)
{
    const auto pictures = [&imageUrl](const Block &block) -> std::optional<QString> {
        if (block.kind != velm::blocks::BlockKind::node || block.objectType() != QLatin1String("image"))
            return std::nullopt;
        // Asked once for each picture: an address may carry the whole picture.
        const std::optional<QString> address = lookup(imageUrl, velm::exporting::imageAttributes(block).resourceId);
        if (!address)
            return std::nullopt;
        PageOptions options;
        // imageHtml gets the address already fetched, whatever id it asks for. Holding it by
        // reference is enough, as imageHtml is done before address goes away.
        options.resourceUrl = [&address](const QString &) { return address; };
        return imageHtml(block, options);
    };
    return QLatin1String("<meta charset=\"utf-8\">") +
           detail::blocksHtml(blocks, resourceText ? resourceText : plainResourceText(), pictures, false);
}

} // namespace velm::html
