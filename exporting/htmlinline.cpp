/*
 * Turns a paragraph's runs into inline HTML: each run's text is escaped first and then wrapped
 * from the inside out, one element after another. inlineHtml is the entry; it writes hard breaks
 * itself and hands the other runs to runHtml, which leaves out colours, fonts and addresses that
 * fail their checks but keeps the text. Nothing is carried from run to run, so neighbours with the
 * same mark each get their own element.
 */
#include "exporting/exporthelpers.h"
#include "document/htmlescape.h"
#include "exporting/htmlparts.h"

#include "document/ids.h"
#include "document/schema.h"
#include "document/hexcolor.h"

#include <QHash>

namespace velm::html::detail {

namespace {

void wrap(QString &html, QLatin1String open, QLatin1String close)
{
    html.prepend(open);
    html.append(close);
}

// style goes in unescaped and must hold no double quote; the stacks in fontStack keep to single
// quotes for their font names.
void wrapStyled(QString &html, QLatin1String element, const QString &style)
{
    html = QLatin1Char('<') + element + QLatin1String(" style=\"") + style + QLatin1String("\">") + html +
           QLatin1String("</") + element + QLatin1Char('>');
}

QString runHtml(const velm::blocks::Run &run, bool relativeFontSizes)
{
    const velm::exporting::RunAttributes a = velm::exporting::runAttributes(run);
    QString html = escape(a.text);
    const bool code = a.marks.contains(QLatin1String("code"));
    if (code)
        wrap(html, QLatin1String("<code>"), QLatin1String("</code>"));
    // Code keeps its own look: colour, font, size and raised or lowered text are left out, while
    // strike, underline, italic, bold and links below still apply.
    if (!code) {
        if (const auto color = a.textColor ? velm::editor::parseHexColor(*a.textColor) : std::nullopt)
            wrapStyled(html, QLatin1String("span"), QLatin1String("color:") + *color);
        if (const auto color = a.highlight ? velm::editor::parseHexColor(*a.highlight) : std::nullopt)
            wrapStyled(html, QLatin1String("mark"), QLatin1String("background-color:") + *color);
        if (a.fontFamily) {
            const QString stack = fontStack(*a.fontFamily);
            if (!stack.isEmpty())
                wrapStyled(html, QLatin1String("span"), QLatin1String("font-family:") + stack);
        }
        if (a.fontSize && *a.fontSize >= velm::doc::kMinFontSize && *a.fontSize <= velm::doc::kMaxFontSize) {
            const QString n = QString::number(*a.fontSize);
            // 12 points equal 1rem here, so 18 gives calc(18rem / 12), or 1.5rem: 24px with the
            // page's 16px root, and 15.75pt in print, where the root is 10.5pt. The other form
            // stays at 18pt everywhere.
            const QString size = relativeFontSizes ? QLatin1String("calc(") + n + QLatin1String("rem / 12)")
                                                   : n + QLatin1String("pt");
            wrapStyled(html, QLatin1String("span"), QLatin1String("font-size:") + size);
        }
        if (a.marks.contains(QLatin1String("superscript")))
            wrap(html, QLatin1String("<sup>"), QLatin1String("</sup>"));
        else if (a.marks.contains(QLatin1String("subscript")))
            wrap(html, QLatin1String("<sub>"), QLatin1String("</sub>"));
    }
    if (a.marks.contains(QLatin1String("strike")))
        wrap(html, QLatin1String("<s>"), QLatin1String("</s>"));
    if (a.marks.contains(QLatin1String("underline")))
        wrap(html, QLatin1String("<u>"), QLatin1String("</u>"));
    if (a.marks.contains(QLatin1String("italic")))
        wrap(html, QLatin1String("<em>"), QLatin1String("</em>"));
    if (a.marks.contains(QLatin1String("bold")))
        wrap(html, QLatin1String("<strong>"), QLatin1String("</strong>"));
    // The link comes last and so encloses the other elements. An address that isAllowedHref turns
    // down leaves the text without a link.
    if (a.href && velm::ids::isAllowedHref(*a.href))
        html = QLatin1String("<a href=\"") + escape(*a.href) + QLatin1String("\">") + html +
               QLatin1String("</a>");
    return html;
}

} // namespace

// A name outside the table gives an empty string, and runHtml then writes no font.
QString fontStack(const QString &family)
{
    static const QHash<QString, QString> stacks = {
        {QStringLiteral("serif"), QStringLiteral("ui-serif, 'New York', Georgia, serif")},
        {QStringLiteral("slabSerif"),
         QStringLiteral("Rockwell, 'Roboto Slab', 'American Typewriter', serif")},
        {QStringLiteral("monospace"), QStringLiteral("ui-monospace, Menlo, Consolas, monospace")},
        {QStringLiteral("script"), QStringLiteral("'Snell Roundhand', 'Segoe Script', cursive")},
        {QStringLiteral("handwritten"), QStringLiteral("Noteworthy, 'Bradley Hand', 'Segoe Print', cursive")},
    };
    return stacks.value(family);
}

QString inlineHtml(const QList<velm::blocks::Run> &runs, bool relativeFontSizes)
{
    QString html;
    for (const velm::blocks::Run &run : runs)
        html += run.hardBreak ? QStringLiteral("<br>") : runHtml(run, relativeFontSizes);
    // A break at the end of a paragraph only shows when another follows it.
    if (!runs.isEmpty() && runs.last().hardBreak)
        html += QLatin1String("<br>");
    // A paragraph with nothing in it would collapse to no height; the break keeps its line.
    if (html.isEmpty())
        return QStringLiteral("<br>");
    return html;
}

} // namespace velm::html::detail
