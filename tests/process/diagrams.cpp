/*
 * Makes diagrams for tests, by hand or at random, and brings them into forms that can be compared
 * or checked. The random functions draw from the caller's generator alone, so the same seed gives
 * the same diagram; an added or moved draw changes everything drawn after it. mermaidReadBack()
 * settles on one form where two spellings of a diagram mean the same.
 */
#include "diagrams.h"

#include "document/parse.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velm::testing {

using velm::process::Diagram;
using velm::process::Link;
using velm::process::Step;

Step step(const QString &text, const QString &id, const QString &shape)
{
    // An empty id is not assigned, so the step keeps the id it was created with.
    Step s;
    s.text = text;
    if (!id.isEmpty())
        s.id = id;
    s.shape = shape;
    return s;
}

QStringList texts(const Diagram &diagram)
{
    QStringList out;
    for (const Step &s : diagram.steps)
        out.append(s.text);
    return out;
}

QString schemaError(const Diagram &diagram)
{
    // The parser takes a whole document, so the diagram becomes the sole content of one.
    const QJsonObject doc{{"type", "doc"}, {"content", QJsonArray{diagram.toNode()}}};
    return velm::doc::parse(doc).error;
}

QString randomStepText(QRandomGenerator &random)
{
    static const QStringList texts{
        QString(), QStringLiteral("   "), QStringLiteral("Plan"), QStringLiteral(" Review draft "),
        QStringLiteral("Approved?"), QStringLiteral("Line one\nline two"), QStringLiteral("say \"hi\""),
        QStringLiteral("#39; and #amp; <br/>"), QStringLiteral("`code`"),
        QStringLiteral("`npm ci` first"), QStringLiteral("run `make`"), QStringLiteral("a ` b"), QStringLiteral("`"), QStringLiteral("a | b [c] {d} (e)"),
        QStringLiteral("Überprüfen ✓"), QStringLiteral("数据"), QStringLiteral("end"), QStringLiteral("decision")};
    return texts[int(random.bounded(qint64(texts.size())))];
}

// Needs maxSteps of at least 1; with 5, bounded() gives 0 to 4 and so 1 to 5 steps.
Diagram randomDiagram(QRandomGenerator &random, int maxSteps)
{
    const QStringList shapes = velm::process::shapeNames() + QStringList{QStringLiteral("hexagon")};
    const QStringList labels{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("maybe \"so\""),
                             QStringLiteral("#1;"), QStringLiteral("again"),
                             QStringLiteral("`ok` then"), QStringLiteral("if `x`"), QStringLiteral("`both`"),
                             QStringLiteral("in ` side")};
    Diagram diagram;
    diagram.direction = random.bounded(2) ? velm::process::Direction::down : velm::process::Direction::right;
    const int count = 1 + int(random.bounded(maxSteps));
    for (int i = 0; i < count; ++i) {
        Step step;
        step.text = randomStepText(random);
        step.shape = shapes[int(random.bounded(qint64(shapes.size())))];
        // About two steps in three get a color. The fixed 8 requires colorNames() to hold at least
        // eight names.
        if (random.bounded(3))
            step.color = velm::process::colorNames()[int(random.bounded(8))];
        step.filled = random.bounded(4) == 0;
        if (random.bounded(3))
            step.id = QStringLiteral("n%1").arg(i);
        diagram.steps.append(step);
    }
    for (Step &step : diagram.steps) {
        // Links that are never set differ from the empty list a step gets when ways is 0.
        if (random.bounded(3))
            continue;
        QList<Link> links;
        const int ways = int(random.bounded(4));
        for (int w = 0; w < ways; ++w) {
            // The target may be the step itself, a repeated one or one left without an id.
            Link link{QStringLiteral("n%1").arg(random.bounded(count)), std::nullopt};
            if (random.bounded(2))
                link.label = labels[int(random.bounded(qint64(labels.size())))];
            links.append(link);
        }
        step.links = links;
    }
    return velm::process::normalized(diagram);
}

Diagram mermaidReadBack(Diagram diagram)
{
    for (int i = 0; i < diagram.steps.size(); ++i) {
        Step &step = diagram.steps[i];
        // Unfilled gray and no color count as the same, as do filled gray and filled without a
        // color.
        if (step.color == QLatin1String("gray") && !step.filled)
            step.color.clear();
        if (step.color.isEmpty() && step.filled)
            step.color = QStringLiteral("gray");
        // A single unlabeled link to the following step equals unset links: n0 linking to n1 is
        // reset, but not if labeled "Yes".
        if (step.links && step.links->size() == 1 && !step.links->at(0).label &&
            i + 1 < diagram.steps.size() && diagram.steps[i + 1].id == step.links->at(0).to)
            step.links.reset();
        // An empty list is dropped on the last step alone; earlier, unset links would lead on to
        // the next step.
        if (step.links && step.links->isEmpty() && i + 1 == diagram.steps.size())
            step.links.reset();
        if (!velm::process::gateSymbol(step.shape).isEmpty() &&
            step.text == velm::process::gateSymbol(step.shape))
            step.text.clear();
    }
    return diagram;
}

} // namespace velm::testing
