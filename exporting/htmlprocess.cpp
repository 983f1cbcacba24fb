/*
 * Turns a process diagram into one ordered list, an item per step in diagram order. Model values
 * go into data attributes, each present only when it is set or differs from the default, and the
 * visible text follows. Links become JSON first and are then escaped like other attribute values.
 */
#include "document/htmlescape.h"
#include "exporting/htmlparts.h"

#include "document/json.h"
#include "process/outline.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velm::html::detail {

namespace {

void attribute(QString &html, QLatin1String name, const QString &value)
{
    html += QLatin1Char(' ') + name + QLatin1String("=\"") + escape(value) + QLatin1Char('"');
}

// The index must be a valid position in the diagram's steps, since it is used unchecked.
QString stepItem(const velm::process::Diagram &diagram, int index)
{
    const velm::process::Step &step = diagram.steps[index];
    QString html = QStringLiteral("<li");
    if (step.id)
        attribute(html, QLatin1String("data-id"), *step.id);
    if (step.shape != QLatin1String("process"))
        attribute(html, QLatin1String("data-shape"), step.shape);
    // Colours come from other devices too: only the palette's own names are written.
    if (velm::process::colorNames().contains(step.color))
        attribute(html, QLatin1String("data-color"), step.color);
    if (step.filled)
        html += QLatin1String(" data-filled=\"true\"");
    // Links that are set but empty still write the attribute, holding an empty array, which keeps
    // them distinct from unset links.
    if (step.links)
        attribute(html, QLatin1String("data-links"), linksJson(*step.links));
    if (step.note)
        attribute(html, QLatin1String("data-note"), *step.note);
    html += QLatin1Char('>');
    // Escaping comes first, or the inserted break tags would be escaped too: "a", newline, "b"
    // gives "a<br>b".
    html += escape(step.text).replace(QLatin1Char('\n'), QLatin1String("<br>"));
    const QString flow = velm::process::outlineLines(diagram, index);
    if (!flow.isEmpty())
        html += QLatin1String("<span data-type=\"process-flow\">") + escape(flow) + QLatin1String("</span>");
    html += QLatin1String("</li>");
    return html;
}

} // namespace

QString linksJson(const QList<velm::process::Link> &links)
{
    QJsonArray array;
    for (const velm::process::Link &link : links) {
        QJsonObject object{{QStringLiteral("to"), link.to}};
        // An unset label leaves the key out, while an empty one is kept as an empty string.
        if (link.label)
            object.insert(QStringLiteral("label"), *link.label);
        array.append(object);
    }
    return QString::fromUtf8(velm::json::compact(array));
}

QString processListHtml(const velm::process::Diagram &diagram)
{
    QString html = QStringLiteral("<ol data-type=\"process-diagram\"");
    // Any other direction writes no attribute.
    if (diagram.direction == velm::process::Direction::down)
        html += QLatin1String(" data-direction=\"down\"");
    html += QLatin1Char('>');
    for (int i = 0; i < diagram.steps.size(); ++i)
        html += stepItem(diagram, i);
    html += QLatin1String("</ol>");
    return html;
}

} // namespace velm::html::detail
