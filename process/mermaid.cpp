/*
 * Writes a Diagram as the text of a Mermaid flowchart: the direction, the steps with their arrows,
 * a style line for each step, and %% comment lines for the id, shape and note that the drawing
 * itself does not carry. These lines name a step s1, s2 and so on by its position, so the
 * numbering has to match across them. Step texts and connection labels both pass through
 * quoteLabel(), which keeps their characters from being read as Mermaid syntax.
 */
#include "process/mermaid.h"

#include <QPair>

namespace velm::process {

namespace {

// Several shapes share one pair of brackets, and those not listed, such as document, become a
// plain rectangle; the shape's own name survives in the %% line that mermaid() writes.
QPair<QString, QString> nodeBrackets(const QString &shape)
{
    const QString s = effectiveShape(shape);
    if (s == QLatin1String("start") || s == QLatin1String("end"))
        return {QStringLiteral("(["), QStringLiteral("])")};
    if (s == QLatin1String("decision") || s.endsWith(QLatin1String("Gate")))
        return {QStringLiteral("{"), QStringLiteral("}")};
    if (s == QLatin1String("subprocess"))
        return {QStringLiteral("[["), QStringLiteral("]]")};
    if (s == QLatin1String("inputOutput"))
        return {QStringLiteral("[/"), QStringLiteral("/]")};
    if (s == QLatin1String("database"))
        return {QStringLiteral("[("), QStringLiteral(")]")};
    if (s == QLatin1String("delay"))
        return {QStringLiteral("("), QStringLiteral(")")};
    return {QStringLiteral("["), QStringLiteral("]")};
}

bool isLowerAscii(QChar c)
{
    return c >= u'a' && c <= u'z';
}

// "#" starts an entity when 1 to 7 digits or 2 to 6 lower-case letters and ";" follow.
bool startsEntity(const QString &text, qsizetype p)
{
    // Counts how many characters after the # pass the test, up to most, without running past the
    // end. For "#35;" it finds two digits and then the semicolon; for "#12345678;" it stops after
    // seven, the next character is 8, and the # stays plain.
    auto count = [&](auto test, int most) {
        int n = 0;
        while (n < most && p + 1 + n < text.size() && test(text[p + 1 + n]))
            ++n;
        return n;
    };
    const int digits = count([](QChar c) { return c >= u'0' && c <= u'9'; }, 7);
    if (digits >= 1 && p + 1 + digits < text.size() && text[p + 1 + digits] == u';')
        return true;
    const int letters = count(isLowerAscii, 6);
    return letters >= 2 && p + 1 + letters < text.size() && text[p + 1 + letters] == u';';
}

QString quoteLabel(const QString &label)
{
    QString out = QStringLiteral("\"");
    for (qsizetype p = 0; p < label.size(); ++p) {
        const QChar c = label[p];
        // Each character is looked at once, so the # and ; written here are not escaped again. A
        // line feed turns into a break tag, which is why a typed one has its opening bracket
        // replaced: it would otherwise break the line too.
        if (c == u'"')
            out += QLatin1String("#quot;");
        else if (c == u'\n')
            out += QLatin1String("<br>");
        else if (c == u'#' && startsEntity(label, p))
            out += QLatin1String("#35;");
        else if (c == u'<' && p + 2 < label.size() && label[p + 1].toLower() == u'b' &&
                 label[p + 2].toLower() == u'r')
            out += QLatin1String("#lt;");
        else if (c == u'`')
            // Mermaid takes a label that starts with a grave accent for a Markdown string and
            // refuses one that doesn't end with one too; as a character code it is plain text.
            out += QLatin1String("#96;");
        else
            out += c;
    }
    return out + u'"';
}

QString nodeText(const Diagram &diagram, int i)
{
    const Step &step = diagram.steps[i];
    // A gate without text shows its symbol instead; if that is empty as well, the blank below is
    // used.
    const QString label = step.text.isEmpty() ? gateSymbol(step.shape) : step.text;
    const auto [open, close] = nodeBrackets(step.shape);
    // Mermaid refuses an empty quoted label (s1[""]) and an empty bracket (s1[]); a single blank
    // without quotes draws an empty step and reads back as the empty label.
    return u's' + QString::number(i + 1) + open + (label.isEmpty() ? QStringLiteral(" ") : quoteLabel(label)) +
           close;
}

QString arrow(const Connection &c)
{
    return c.label ? QStringLiteral(" -->|") + quoteLabel(*c.label) + QStringLiteral("| ")
                   : QStringLiteral(" --> ");
}

} // namespace

QString mermaid(const Diagram &diagram)
{
    QStringList lines{diagram.direction == Direction::down ? QStringLiteral("flowchart TD")
                                                           : QStringLiteral("flowchart LR")};
    const QList<Connection> connections = diagram.connections();
    const qsizetype steps = diagram.steps.size();
    // A chain needs its connections in step order, since the one-line form puts connections[i]
    // right after step i.
    bool chain = connections.size() == std::max<qsizetype>(steps - 1, 0);
    for (qsizetype k = 0; chain && k < connections.size(); ++k)
        chain = connections[k].from == k && connections[k].to == k + 1;
    if (chain) {
        QString line = QStringLiteral("  ");
        for (int i = 0; i < steps; ++i) {
            line += nodeText(diagram, i);
            if (i < connections.size())
                line += arrow(connections[i]);
        }
        lines.append(line);
    } else {
        for (int i = 0; i < steps; ++i)
            lines.append(QStringLiteral("  ") + nodeText(diagram, i));
        for (const Connection &c : connections)
            lines.append(QStringLiteral("  s") + QString::number(c.from + 1) + arrow(c) + u's' +
                         QString::number(c.to + 1));
    }
    for (int i = 0; i < steps; ++i) {
        const Step &step = diagram.steps[i];
        const QString name = step.color.isEmpty() ? QStringLiteral("gray") : step.color;
        const QString stroke = strokeColor(name);
        // A filled step takes its stroke colour as the fill too, and then gets white text.
        QString line = QStringLiteral("  style s") + QString::number(i + 1) + QStringLiteral(" fill:") +
                       (step.filled ? stroke : fillColor(name)) + QStringLiteral(",stroke:") + stroke;
        if (step.filled)
            line += QLatin1String(",color:#FFFFFF");
        if (step.shape == QLatin1String("end"))
            line += QLatin1String(",stroke-width:3px");
        lines.append(line);
    }
    for (int i = 0; i < steps; ++i) {
        const Step &step = diagram.steps[i];
        QStringList attributes;
        if (step.id)
            attributes.append(QStringLiteral("id=") + *step.id);
        // Writes the stored name, not the effective one, because the brackets have already lost
        // the difference. A process step with neither id nor note gets no line at all.
        if (step.shape != QLatin1String("process"))
            attributes.append(QStringLiteral("shape=") + step.shape);
        if (step.note)
            attributes.append(QStringLiteral("note=") + *step.note);
        if (!attributes.isEmpty())
            lines.append(QStringLiteral("  %% velm s") + QString::number(i + 1) + u' ' +
                         attributes.join(u' '));
    }
    return lines.join(u'\n');
}

QString mermaidBlock(const Diagram &diagram)
{
    // mermaid() ends without a line feed, so one is added before the closing fence, which has to
    // start its own line.
    return QStringLiteral("```mermaid\n") + mermaid(diagram) + QStringLiteral("\n```\n");
}

} // namespace velm::process
