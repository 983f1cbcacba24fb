/*
 * Collects one process diagram while the importer walks its markup and turns it into a single node
 * block. A diagram opens by flushing the paragraph before it, each finished step takes its title
 * from the importer's shared runs, and the finish builds the node from all steps. The node must
 * pass the document reader; if it does not, the steps come out as paragraphs, so their titles
 * survive.
 */
#include "importing/html/converter.h"

#include "document/json.h"
#include "document/text.h"

#include <QJsonArray>

namespace velm::html {

using velm::blocks::Block;

namespace {

constexpr int maxJsonDepth = 192;

} // namespace

ProcessStep processStepOf(const QMap<QString, QString> &attributes)
{
    ProcessStep step;
    // Malformed JSON or a non-array leaves links unset, while an array, even an empty one, sets
    // them, which finishStep counts as a mark. From [{"to":"a","label":5},{"label":"x"},7] one
    // link remains, to "a" and without a label.
    if (const auto links = attributes.constFind(QStringLiteral("data-links")); links != attributes.constEnd()) {
        const std::optional<QJsonValue> parsed = velm::json::parse(links->toUtf8(), maxJsonDepth);
        if (parsed && parsed->isArray()) {
            QList<ProcessLink> read;
            for (const QJsonValue &element : parsed->toArray()) {
                const QJsonObject object = element.toObject();
                const QJsonValue to = object.value(QLatin1String("to"));
                if (!element.isObject() || !to.isString())
                    continue;
                const QJsonValue label = object.value(QLatin1String("label"));
                read.append(ProcessLink{to.toString(),
                                        label.isString() ? std::optional(label.toString()) : std::nullopt});
            }
            step.links = std::move(read);
        }
    }
    const QString color = attributes.value(QStringLiteral("data-color"));
    if (velm::process::colorNames().contains(color))
        step.color = color;
    step.filled = attributes.value(QStringLiteral("data-filled")) == QLatin1String("true");
    if (const auto id = attributes.constFind(QStringLiteral("data-id")); id != attributes.constEnd())
        step.id = *id;
    if (const auto shape = attributes.constFind(QStringLiteral("data-shape")); shape != attributes.constEnd())
        step.shape = *shape;
    if (const auto note = attributes.constFind(QStringLiteral("data-note")); note != attributes.constEnd())
        step.note = *note;
    return step;
}

QString runsText(const QList<velm::blocks::Run> &runs)
{
    Block block;
    block.runs = runs;
    return block.plainText();
}

std::optional<QString> linkLabel(const std::optional<QString> &label)
{
    return velm::process::cleanWayLabel(label);
}

std::optional<QJsonObject> processDiagramNode(const QList<ProcessStep> &steps, bool down)
{
    velm::process::Diagram diagram;
    diagram.steps = steps;
    diagram.direction = down ? velm::process::Direction::down : velm::process::Direction::right;
    return validNode(diagram.toNode());
}

void Importer::openProcessDiagram(const Attributes &attributes)
{
    // Text before the diagram sits in the same runs that finishStep reads, so it has to leave
    // first or it would join the first step's title.
    flushParagraph();
    processDiagram = DiagramBuilder{};
    processDiagram->down = attributes.value(QStringLiteral("data-direction")) == QLatin1String("down");
}

void Importer::finishStep()
{
    if (!processDiagram)
        return;
    pendingSpace.reset();
    flushRun();
    if (!runs.isEmpty() && runs.last().hardBreak)
        runs.removeLast();
    const QString text = runsText(runs);
    // Cleared ahead of the early return below, so a skipped step leaves no text, block kind or
    // alignment to the next one.
    runs.clear();
    pendingBlock.reset();
    paragraphAlign.clear();
    const QString title = velm::text::cleanImportedText(text).trimmed();

    const bool fromItem = processDiagram->currentStep.has_value();
    ProcessStep step = processDiagram->currentStep.value_or(ProcessStep{});
    processDiagram->currentStep.reset();
    // An li without a title still counts when it has an id, a note, links or a shape other than
    // "process"; a color or fill alone does not keep it. Text outside an li becomes a step only if
    // it has a title.
    const bool marked = fromItem && (step.id || step.shape != QLatin1String("process") || step.links ||
                                     step.note);
    if (title.isEmpty() && !marked)
        return;
    step.text = title;
    processDiagram->steps.append(std::move(step));
}

void Importer::finishProcessDiagram()
{
    if (!processDiagram)
        return;
    const DiagramBuilder diagram = std::move(*processDiagram);
    // Reset before any block is placed, so the importer is no longer inside a diagram then and a
    // second call does nothing.
    processDiagram.reset();
    // An empty diagram is still a diagram: the program writes its one untitled step as a bare li.
    if (const std::optional<QJsonObject> node = processDiagramNode(diagram.steps, diagram.down)) {
        Block block;
        block.kind = velm::blocks::BlockKind::node;
        block.node = *node;
        appendPlacedBlock(std::move(block));
        return;
    }
    // Only titles are kept here; an untitled step gives a paragraph without runs.
    for (const ProcessStep &step : diagram.steps) {
        Block block;
        if (!step.text.isEmpty())
            block.runs = {velm::blocks::Run{step.text, {}, false}};
        appendPlacedBlock(std::move(block));
    }
}

} // namespace velm::html
