#include "process/outline.h"

namespace velm::process {

QString stepText(const Step &step)
{
    QString text = step.text;
    text.replace(u'\n', u' ');
    return text;
}

QString outlineLines(const Diagram &diagram, int index)
{
    QList<Connection> outgoing;
    for (const Connection &connection : diagram.connections()) {
        if (connection.from == index)
            outgoing.append(connection);
    }
    if (outgoing.isEmpty())
        return index + 1 < diagram.steps.size() ? QStringLiteral(" (end)") : QString();
    if (outgoing.size() == 1 && outgoing[0].to == index + 1 && !outgoing[0].label)
        return QString();
    QStringList parts;
    for (const Connection &connection : outgoing) {
        QString part;
        if (connection.label)
            part += *connection.label + u' ';
        part += QStringLiteral("→ ");
        if (connection.to <= index)
            part += QStringLiteral("back to ");
        part += QString::number(connection.to + 1);
        parts.append(part);
    }
    return QStringLiteral(" (") + parts.join(QStringLiteral("; ")) + u')';
}

} // namespace velm::process
