// The step editor's words: labels of rows and ways, accessible names, and the preview.
#include "process/outline.h"
#include "process/steplist.h"

namespace velm::process {

namespace {

// Trims the ends first, then turns inner line breaks into spaces, so "Check\nprice " reads "Check
// price". Two breaks in a row leave two spaces.
QString trimmedLine(const QString &text)
{
    QString line = text.trimmed();
    line.replace(u'\n', u' ');
    return line;
}

} // namespace

QString defaultStepText(int index)
{
    return QStringLiteral("Step ") + QString::number(index + 1);
}

QString StepList::stepLabel(int index) const
{
    // An index outside the rows still gets a numbered name instead of an out-of-range read: index
    // 5 of 3 rows gives "Step 6".
    if (index < 0 || index >= rows_.size())
        return defaultStepText(index);
    const Step &step = rows_[index].step;
    const QString text = trimmedLine(step.text);
    if (!text.isEmpty())
        return text;
    // A gate without text goes by its shape's title, since its mark already tells it apart; other
    // blank steps go by number.
    return isGate(step.shape) ? shapeTitle(step.shape) : defaultStepText(index);
}

StepList::Continuation StepList::continuation(Key key) const
{
    const std::optional<int> index = rowIndex(key);
    if (!index)
        return {ContinuationKind::ends, {}};
    const Step &step = rows_[*index].step;
    // The end shape wins over any links the step still carries, so this test must come before the
    // one on links.
    if (step.shape == QLatin1String("end"))
        return {ContinuationKind::ends, {}};
    // Links that are present but empty mean a stop, while absent links mean falling through to the
    // next row. The two cases must stay distinct.
    if (step.links)
        return {step.links->isEmpty() ? ContinuationKind::stops : ContinuationKind::ways, {}};
    if (*index + 1 < rows_.size())
        return {ContinuationKind::next, stepLabel(*index + 1)};
    return {ContinuationKind::ends, {}};
}

QString StepList::wayTargetText(const QString &targetId, Key source) const
{
    // Both rows are needed because the wording depends on their order.
    const std::optional<int> from = rowIndex(source);
    const std::optional<int> to = indexOfId(targetId);
    if (!from || !to)
        return QStringLiteral("a removed step");
    const QString label = stepLabel(*to);
    // A way to the step itself also counts as going back, because its index is not greater than
    // the source's.
    return *to > *from ? label : QStringLiteral("back to ") + label;
}

QString StepList::wayText(const Link &way, Key source) const
{
    QString text;
    // With the label "Yes" and a later target "Pay" the text is "Yes → Pay"; without a label it
    // begins with the arrow.
    if (way.label)
        text = *way.label + u' ';
    return text + QStringLiteral("→ ") + wayTargetText(way.to, source);
}

QString StepList::wayDescription(Key key, int way) const
{
    const Row *r = row(key);
    // A step without explicit links, or a way number outside them, gives an empty text.
    if (!r || !r->step.links || way < 0 || way >= r->step.links->size())
        return {};
    return QStringLiteral("Way ") + QString::number(way + 1) + QStringLiteral(": ") +
           wayText((*r->step.links)[way], key);
}

QString StepList::wayLabelPlaceholder(Key key, int way) const
{
    const Row *r = row(key);
    // The first two ways of a decision show the names that addWayTo() gives them.
    if (r && r->step.shape == QLatin1String("decision") && (way == 0 || way == 1))
        return way == 0 ? QStringLiteral("Yes") : QStringLiteral("No");
    return QStringLiteral("Label");
}

QString StepList::stepDescription(Key key) const
{
    const std::optional<int> index = rowIndex(key);
    if (!index)
        return {};
    const Step &step = rows_[*index].step;
    QStringList parts{defaultStepText(*index)};
    const QString kind = shapeLabel(step.shape);
    const QString text = trimmedLine(step.text);
    // An empty kind leaves just the text, or "no text", so the part is not left empty.
    if (kind.isEmpty())
        parts.append(text.isEmpty() ? QStringLiteral("no text") : text);
    else
        parts.append(text.isEmpty() ? kind : kind + QStringLiteral(": ") + text);
    if (step.note)
        parts.append(QStringLiteral("opens ") + linkedNoteTitle(key).value_or(QStringLiteral("a linked note")));
    const Continuation then = continuation(key);
    switch (then.kind) {
    case ContinuationKind::next:
        parts.append(QStringLiteral("Then: ") + then.text);
        break;
    case ContinuationKind::ends:
        parts.append(QStringLiteral("Ends here"));
        break;
    case ContinuationKind::stops:
        parts.append(QStringLiteral("Stops here"));
        break;
    case ContinuationKind::ways: {
        QStringList ways;
        // Reading the links needs no check here: continuation() answers ways for this same step
        // only when links are present and not empty.
        for (const Link &way : *step.links)
            ways.append(wayText(way, key));
        parts.append(QStringLiteral("Then: ") + ways.join(QStringLiteral(", ")));
        break;
    }
    }
    return parts.join(QStringLiteral(", "));
}

QString StepList::shapeDescription(Key key) const
{
    const Row *r = row(key);
    // A key without a row asks for the title of an empty shape name.
    return QStringLiteral("Shape: ") + shapeTitle(r ? r->step.shape : QString());
}

QString StepList::colorDescription(Key key) const
{
    const Row *r = row(key);
    if (!r)
        return {};
    QString text = QStringLiteral("Color: ") + colorLabel(r->step.color);
    if (r->step.filled)
        text += QStringLiteral(", filled");
    return text;
}

Diagram StepList::previewDiagram() const
{
    Diagram preview;
    preview.direction = direction;
    for (int i = 0; i < rows_.size(); ++i) {
        // A copy is changed, so the rows keep the text exactly as typed.
        Step step = rows_[i].step;
        step.text = step.text.trimmed();
        // Numbers are filled in before normalising, so they follow the row's position in the
        // editor.
        if (step.text.isEmpty() && !isGate(step.shape))
            step.text = defaultStepText(i);
        preview.steps.append(step);
    }
    return normalized(preview);
}

QString StepList::previewDescription() const
{
    return previewDescription(previewDiagram());
}

QString StepList::previewDescription(const Diagram &preview)
{
    return QStringLiteral("Preview: ") + description(preview);
}

} // namespace velm::process
