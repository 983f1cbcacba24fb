/*
 * Turns a diagram's steps and connections into plain text. OutlineWalk groups the connections by
 * the step they leave, follows the flow from the first step on and collects indented lines, while
 * a function passed in decides what a step is called. outlineText and description both run that
 * walk and differ in the labels and in how they join the lines; outlineLines looks at one step's
 * connections directly. A way counts as forward when it leads to a higher index, and as a way back
 * otherwise.
 */
#include "process/outline.h"

#include <QHash>

#include <functional>
#include <vector>

namespace velm::process {

namespace {

struct OutlineLine {
    int depth = 0;
    QString text;
};

using StepLabel = std::function<QString(const Step &, int)>;

// Falls back from the text to the shape's label and then to the position, so a process step
// without text at index 2 reads "Step 3".
QString outlineLabel(const Step &step, int index)
{
    QString label = stepText(step);
    if (label.isEmpty())
        label = shapeLabel(step.shape);
    if (label.isEmpty())
        label = QStringLiteral("Step ") + QString::number(index + 1);
    return label;
}

// A decision reads as "Decision: " and its question, unless the question is the word itself.
QString spokenLabel(const Step &step, int index)
{
    const QString kind = shapeLabel(step.shape);
    const QString text = stepText(step);
    // The comparison ignores case: a decision whose text is "decision" is spoken as that one word,
    // not as "Decision: decision".
    if (!kind.isEmpty() && !text.isEmpty() && kind.toLower() != text.toLower())
        return kind + QStringLiteral(": ") + text;
    if (!text.isEmpty())
        return text;
    if (!kind.isEmpty())
        return kind;
    return QStringLiteral("Step ") + QString::number(index + 1);
}

// Keeps a reference to the diagram, so it must not outlive it, and serves a single run(): the
// marks are not reset and the lines are moved out.
class OutlineWalk {
public:
    OutlineWalk(const Diagram &diagram, StepLabel label)
        : diagram_(diagram), label_(std::move(label)), outgoing_(size_t(diagram.steps.size())),
          forwardIn_(size_t(diagram.steps.size()), 0), visited_(size_t(diagram.steps.size()), false),
          referenced_(size_t(diagram.steps.size()), false)
    {
        for (const Connection &c : diagram.connections()) {
            outgoing_[size_t(c.from)].push_back(c);
            // Ways back, and ways to the step itself, stay out of the count, so a loop does not
            // make its first step look like a place where branches meet.
            if (c.from < c.to)
                ++forwardIn_[size_t(c.to)];
        }
    }

    std::vector<OutlineLine> run()
    {
        for (int i = 0; i < diagram_.steps.size(); ++i) {
            // A step that another line has already named is passed over when nothing leads out of
            // it. One with ways out still gets a line at depth 0, or what follows it would be
            // lost.
            if (visited_[size_t(i)] || (referenced_[size_t(i)] && outgoing_[size_t(i)].empty()))
                continue;
            walk(i, 0, QString());
        }
        return std::move(lines_);
    }

private:
    QString label(int index) const { return label_(diagram_.steps[index], index); }

    static QString joint(const Connection &c)
    {
        return c.label ? QStringLiteral(" — ") + *c.label + QStringLiteral(" → ") : QStringLiteral(" → ");
    }

    static QString branchPrefix(const Connection &c)
    {
        return c.label ? *c.label + QStringLiteral(" → ") : QStringLiteral("→ ");
    }

    QString target(const Connection &c)
    {
        referenced_[size_t(c.to)] = true;
        return c.to > c.from ? label(c.to) : QStringLiteral("back to ") + label(c.to);
    }

    // Recursion ends because each further step has a higher index than the one before it and has
    // not been visited yet.
    void walk(int start, int depth, const QString &prefix)
    {
        QString line = prefix + label(start);
        visited_[size_t(start)] = true;
        int current = start;
        while (outgoing_[size_t(current)].size() == 1) {
            const Connection &c = outgoing_[size_t(current)].front();
            // The line goes on while the next step is ahead, not yet visited and entered by this
            // forward way alone. When "Do this" and "Do that" both lead to "Done", forwardIn_ of
            // "Done" is 2, so both lines end by naming it.
            if (c.to <= c.from || visited_[size_t(c.to)] || forwardIn_[size_t(c.to)] != 1)
                break;
            line += joint(c) + label(c.to);
            visited_[size_t(c.to)] = true;
            current = c.to;
        }
        const std::vector<Connection> ways = outgoing_[size_t(current)];
        if (ways.empty()) {
            lines_.push_back({depth, line});
        } else if (ways.size() == 1) {
            lines_.push_back({depth, line + joint(ways.front()) + target(ways.front())});
        } else {
            lines_.push_back({depth, line});
            for (const Connection &c : ways) {
                const QString branch = branchPrefix(c);
                if (c.to <= c.from || visited_[size_t(c.to)] || forwardIn_[size_t(c.to)] != 1)
                    lines_.push_back({depth + 1, branch + target(c)});
                else
                    walk(c.to, depth + 1, branch);
            }
        }
    }

    const Diagram &diagram_;
    StepLabel label_;
    std::vector<std::vector<Connection>> outgoing_;
    std::vector<int> forwardIn_;
    std::vector<bool> visited_;
    std::vector<bool> referenced_;
    std::vector<OutlineLine> lines_;
};

} // namespace

QString stepText(const Step &step)
{
    QString text = step.text;
    text.replace(u'\n', u' ');
    return text;
}

QString outlineText(const Diagram &diagram)
{
    QStringList lines;
    for (const OutlineLine &line : OutlineWalk(diagram, outlineLabel).run())
        lines.append(QString(2 * line.depth, u' ') + line.text);
    return lines.join(u'\n');
}

QString description(const Diagram &diagram)
{
    QStringList sentences;
    for (OutlineLine &line : OutlineWalk(diagram, spokenLabel).run()) {
        static const QString enders = QStringLiteral(".!?\u2026");
        // The empty check comes first because back() needs a character. "Decision: Approved?"
        // keeps its question mark and gets no full stop.
        if (line.text.isEmpty() || !enders.contains(line.text.back()))
            line.text += u'.';
        sentences.append(line.text);
    }
    return sentences.join(u' ');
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
    // A labelled way to the next step is still written out, since the list's order alone would not
    // show the label.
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
