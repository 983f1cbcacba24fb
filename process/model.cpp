/*
 * Converts process diagrams to and from their JSON node form, and holds the rules for ids, shapes,
 * labels and colours that other code applies. Reading is lenient: fromNode() takes in what it
 * finds, and normalized() later removes what breaks the rules, which toNode() does before it
 * writes. A step's links have three states throughout: absent flows to the next step, an empty
 * list stops, and a filled list names its targets by step id. connections() and ways() both
 * interpret those states, so a change to one has to be matched in the other.
 */
#include "process/model.h"

#include "document/ids.h"
#include "document/schema.h"

#include <QHash>
#include <QJsonArray>
#include <QRandomGenerator64>
#include <QSet>

namespace velm::process {

namespace {

// Counted in UTF-16 units, as QString::size() does, so an emoji outside the basic plane uses two.
constexpr int kMaxLabelUnits = 80;
constexpr int kMaxIdUnits = 32;

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Control characters, tab included, and the Unicode line and paragraph separators: a way label has
// to stay on one line.
bool isBreakingCodePoint(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A missing key, null or a value of another type gives nothing; an empty string counts as present.
std::optional<QString> optionalString(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Never fails: Qt's conversions turn a wrong type into an empty value, so a malformed element
// becomes a default step. Ids, shapes, links and notes are taken unchecked here.
Step readStep(const QJsonValue &element)
{
    const QJsonObject node = element.toObject();
    const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    Step step;
    for (const QJsonValue &child : node.value(QLatin1String("content")).toArray())
        step.text += child.toObject().value(QLatin1String("text")).toString();
    const QJsonValue color = attrs.value(QLatin1String("color"));
    if (color.isString() && colorNames().contains(color.toString()))
        step.color = color.toString();
    step.filled = attrs.value(QLatin1String("filled")).toBool(false);
    step.id = optionalString(attrs, QLatin1String("id"));
    step.shape = optionalString(attrs, QLatin1String("shape")).value_or(QStringLiteral("process"));
    const QJsonValue links = attrs.value(QLatin1String("links"));
    // An empty array still sets links, which keeps "stops here" apart from a missing attribute,
    // "flows on".
    if (links.isArray()) {
        QList<Link> read;
        for (const QJsonValue &link : links.toArray()) {
            const QJsonObject object = link.toObject();
            read.append(Link{object.value(QLatin1String("to")).toString(),
                             optionalString(object, QLatin1String("label"))});
        }
        step.links = read;
    }
    step.note = optionalString(attrs, QLatin1String("note"));
    return step;
}

QJsonObject stepNode(const Step &step)
{
    QJsonObject attrs;
    // The colour is written even when there is none, as null; the optional attributes below are
    // left out instead.
    attrs.insert(QStringLiteral("color"), step.color.isEmpty() ? QJsonValue(QJsonValue::Null) : step.color);
    attrs.insert(QStringLiteral("filled"), step.filled);
    if (step.id)
        attrs.insert(QStringLiteral("id"), *step.id);
    // Left out because readStep() takes a missing shape as "process".
    if (step.shape != QLatin1String("process"))
        attrs.insert(QStringLiteral("shape"), step.shape);
    if (step.links) {
        QJsonArray links;
        for (const Link &link : *step.links) {
            QJsonObject object{{QStringLiteral("to"), link.to}};
            if (link.label)
                object.insert(QStringLiteral("label"), *link.label);
            links.append(object);
        }
        attrs.insert(QStringLiteral("links"), links);
    }
    if (step.note)
        attrs.insert(QStringLiteral("note"), *step.note);
    QJsonObject node{{QStringLiteral("type"), QStringLiteral("processStep")},
                     {QStringLiteral("attrs"), attrs}};
    // An empty step gets no content at all in place of an empty text node.
    if (!step.text.isEmpty()) {
        const QJsonObject text{{QStringLiteral("type"), QStringLiteral("text")},
                               {QStringLiteral("text"), step.text}};
        node.insert(QStringLiteral("content"), QJsonArray{text});
    }
    return node;
}

} // namespace

Diagram Diagram::fromNode(const QJsonObject &node)
{
    Diagram diagram;
    const QJsonValue direction =
        node.value(QLatin1String("attrs")).toObject().value(QLatin1String("direction"));
    // Anything but "down" leaves the default direction, and toNode() in turn writes the attribute
    // only for "down".
    if (direction.isString() && direction.toString() == QLatin1String("down"))
        diagram.direction = Direction::down;
    for (const QJsonValue &element : node.value(QLatin1String("content")).toArray())
        diagram.steps.append(readStep(element));
    return diagram;
}

// Writes a normalised copy and leaves this diagram unchanged, so the content holds at least one
// step and at most kMaxSteps.
QJsonObject Diagram::toNode() const
{
    const Diagram clean = normalized(*this);
    QJsonArray steps;
    for (const Step &step : clean.steps)
        steps.append(stepNode(step));
    QJsonObject node{{QStringLiteral("type"), QStringLiteral("processDiagram")}};
    if (clean.direction == Direction::down)
        node.insert(QStringLiteral("attrs"),
                    QJsonObject{{QStringLiteral("direction"), QStringLiteral("down")}});
    node.insert(QStringLiteral("content"), steps);
    return node;
}

QList<Connection> Diagram::connections() const
{
    QHash<QString, int> indexOf;
    for (int i = 0; i < steps.size(); ++i) {
        // If two steps share an id, links lead to the first.
        if (steps[i].id && !indexOf.contains(*steps[i].id))
            indexOf.insert(*steps[i].id, i);
    }
    QList<Connection> result;
    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        if (step.links) {
            for (const Link &link : *step.links) {
                const auto target = indexOf.constFind(link.to);
                // Links to unknown ids yield no connection. With three steps where the first links
                // to the third and the second has no links, the result is 0 to 2 as explicit and 1
                // to 2 as implicit, told apart by the last field.
                if (target != indexOf.cend())
                    result.append(Connection{i, *target, link.label, false});
            }
        } else if (step.shape != QLatin1String("end") && i + 1 < steps.size()) {
            result.append(Connection{i, i + 1, std::nullopt, true});
        }
    }
    return result;
}

// Returns stored links as they are, even if a target is missing. The implicit way can only be
// named if the next step has an id, so a diagram without ids shows none here although
// connections() reports it; withStepIds() supplies them.
QList<Link> Diagram::ways(int index) const
{
    if (index < 0 || index >= steps.size())
        return {};
    const Step &step = steps[index];
    if (step.links)
        return *step.links;
    if (step.shape != QLatin1String("end") && index + 1 < steps.size() && steps[index + 1].id)
        return {Link{*steps[index + 1].id, std::nullopt}};
    return {};
}

// Needs two passes: the ids worth keeping are all collected first, so a new id cannot equal one
// that a later step keeps. For "a", "a" and no id, the first step keeps its id and the other two
// get new ones. Links are not rewritten.
Diagram Diagram::withStepIds() const
{
    QSet<QString> taken;
    QList<bool> kept(steps.size(), false);
    for (int i = 0; i < steps.size(); ++i) {
        const std::optional<QString> &id = steps[i].id;
        if (id && isValidStepId(*id) && !taken.contains(*id)) {
            taken.insert(*id);
            kept[i] = true;
        }
    }
    Diagram result = *this;
    for (int i = 0; i < result.steps.size(); ++i) {
        if (kept[i])
            continue;
        const QString id = newStepId(taken);
        taken.insert(id);
        result.steps[i].id = id;
    }
    return result;
}

QString newStepId(const QSet<QString> &taken)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QString id;
    do {
        id.clear();
        // Six picks from 36 characters give about 2.2 billion ids, and the outer loop draws again
        // on a clash. The bound must equal the length of the alphabet. The caller adds the result
        // to its own set.
        for (int i = 0; i < 6; ++i)
            id.append(alphabet[int(QRandomGenerator64::global()->bounded(quint64(36)))]);
    } while (taken.contains(id));
    return id;
}

// Cuts the list first, then settles the ids, then checks the links, so a link to a step that was
// cut or lost its id is dropped as well. Links may point forward, which is why ids need a complete
// pass of their own.
Diagram normalized(const Diagram &diagram)
{
    Diagram result;
    result.direction = diagram.direction;
    result.steps = diagram.steps.mid(0, kMaxSteps);
    if (result.steps.isEmpty())
        result.steps.append(Step{});

    QSet<QString> targets;
    for (Step &step : result.steps) {
        if (!step.id)
            continue;
        // The first holder of an id keeps it; later duplicates and malformed ids are cleared, not
        // replaced.
        if (!isValidStepId(*step.id) || targets.contains(*step.id))
            step.id.reset();
        else
            targets.insert(*step.id);
    }

    for (Step &step : result.steps) {
        // Only the form is checked. A well-formed name that shapeNames() lacks is kept in the
        // data, and effectiveShape() treats it as "process".
        if (!isValidShapeToken(step.shape))
            step.shape = QStringLiteral("process");
        if (step.note && !velm::ids::parseNoteLink(*step.note))
            step.note.reset();
        if (step.shape == QLatin1String("end")) {
            step.links.reset();
            continue;
        }
        if (!step.links)
            continue;
        QList<Link> kept;
        QSet<QString> seen;
        for (const Link &link : *step.links) {
            // Counts links that were kept, so dropped ones do not use up the limit.
            if (kept.size() >= kMaxLinks)
                break;
            if (!targets.contains(link.to) || seen.contains(link.to))
                continue;
            seen.insert(link.to);
            kept.append(Link{link.to, cleanWayLabel(link.label)});
        }
        // Stays an empty list when no link survives: the step then stops and does not start
        // flowing to its neighbour.
        step.links = kept;
    }
    return result;
}

const QStringList &colorNames()
{
    return velm::doc::processColors();
}

// "blue" gives "Blue"; an empty or unknown name gives "None".
QString colorLabel(const QString &color)
{
    if (!colorNames().contains(color))
        return QStringLiteral("None");
    return color.left(1).toUpper() + color.mid(1);
}

// A name added here also needs an entry in shapeLabel(), or shapeTitle() will call it "Step".
const QStringList &shapeNames()
{
    static const QStringList names = {
        QStringLiteral("process"),       QStringLiteral("start"),        QStringLiteral("end"),
        QStringLiteral("decision"),      QStringLiteral("parallelGate"), QStringLiteral("exclusiveGate"),
        QStringLiteral("inclusiveGate"), QStringLiteral("subprocess"),   QStringLiteral("inputOutput"),
        QStringLiteral("document"),      QStringLiteral("database"),     QStringLiteral("delay")};
    return names;
}

QString effectiveShape(const QString &shape)
{
    return shapeNames().contains(shape) ? shape : QStringLiteral("process");
}

// "process" has no entry on purpose of the lookup below, so it and unknown shapes give an empty
// label, which shapeTitle() turns into "Step".
QString shapeLabel(const QString &shape)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("start"), QStringLiteral("Start")},
        {QStringLiteral("end"), QStringLiteral("End")},
        {QStringLiteral("decision"), QStringLiteral("Decision")},
        {QStringLiteral("parallelGate"), QStringLiteral("All paths")},
        {QStringLiteral("exclusiveGate"), QStringLiteral("One path")},
        {QStringLiteral("inclusiveGate"), QStringLiteral("Some paths")},
        {QStringLiteral("subprocess"), QStringLiteral("Sub-process")},
        {QStringLiteral("inputOutput"), QStringLiteral("Input or output")},
        {QStringLiteral("document"), QStringLiteral("Document")},
        {QStringLiteral("database"), QStringLiteral("Data store")},
        {QStringLiteral("delay"), QStringLiteral("Wait")},
    };
    return labels.value(effectiveShape(shape));
}

QString shapeTitle(const QString &shape)
{
    const QString label = shapeLabel(shape);
    return label.isEmpty() ? QStringLiteral("Step") : label;
}

bool isBranch(const QString &shape)
{
    const QString effective = effectiveShape(shape);
    return effective == QLatin1String("decision") || isGate(effective);
}

bool isGate(const QString &shape)
{
    const QString effective = effectiveShape(shape);
    return effective == QLatin1String("parallelGate") || effective == QLatin1String("exclusiveGate") ||
           effective == QLatin1String("inclusiveGate");
}

// Empty for shapes that are not gates; the Mermaid reader relies on that to leave their text
// alone.
QString gateSymbol(const QString &shape)
{
    const QString effective = effectiveShape(shape);
    if (effective == QLatin1String("parallelGate"))
        return QStringLiteral("+");
    if (effective == QLatin1String("exclusiveGate"))
        return QStringLiteral("\u00D7");
    if (effective == QLatin1String("inclusiveGate"))
        return QStringLiteral("\u25CB");
    return {};
}

namespace {

struct PaletteEntry {
    QString stroke;
    QString fill;
};

// Empty and unknown names get the gray entry. The Mermaid reader finds a colour by its stroke, so
// the strokes have to stay distinct.
PaletteEntry paletteEntry(const QString &color)
{
    static const QHash<QString, PaletteEntry> palette = {
        {QStringLiteral("blue"), {QStringLiteral("#3B82C4"), QStringLiteral("#E8F2FB")}},
        {QStringLiteral("teal"), {QStringLiteral("#2A9D8F"), QStringLiteral("#E3F4F2")}},
        {QStringLiteral("green"), {QStringLiteral("#3E9B4F"), QStringLiteral("#E6F4E8")}},
        {QStringLiteral("yellow"), {QStringLiteral("#D4A017"), QStringLiteral("#FDF6DD")}},
        {QStringLiteral("orange"), {QStringLiteral("#E07B24"), QStringLiteral("#FDEEDF")}},
        {QStringLiteral("red"), {QStringLiteral("#D64545"), QStringLiteral("#FBE7E7")}},
        {QStringLiteral("purple"), {QStringLiteral("#8E5CC2"), QStringLiteral("#F1E9F9")}},
        {QStringLiteral("gray"), {QStringLiteral("#7A7F87"), QStringLiteral("#F0F1F3")}},
    };
    return palette.value(color, palette.value(QStringLiteral("gray")));
}

} // namespace

QString strokeColor(const QString &color)
{
    return paletteEntry(color).stroke;
}

QString fillColor(const QString &color)
{
    return paletteEntry(color).fill;
}

// Allows the hyphen, which a Mermaid node id in the reader does not; an id such as "a-b" is still
// accepted from an "id=" attribute.
bool isValidStepId(const QString &id)
{
    if (id.isEmpty() || id.size() > kMaxIdUnits)
        return false;
    for (QChar c : id) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_' && c != u'-')
            return false;
    }
    return true;
}

// "parallelGate" passes; "Start" fails for its capital and "my-shape" for the hyphen. Blanks and
// equals signs are out too, so a name fits into one token of a "%% velm" comment.
bool isValidShapeToken(const QString &shape)
{
    if (shape.isEmpty() || shape.size() > 32 || !(shape[0] >= u'a' && shape[0] <= u'z'))
        return false;
    for (QChar c : shape) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c))
            return false;
    }
    return true;
}

// The length is measured in UTF-16 units, but the characters are checked as whole code points: 80
// letters pass, 41 emoji of two units each do not.
bool isValidWayLabel(const QString &label)
{
    if (label.isEmpty() || label.size() > kMaxLabelUnits)
        return false;
    for (char32_t c : label.toUcs4()) {
        if (isBreakingCodePoint(c))
            return false;
    }
    return true;
}

// Repairs where isValidWayLabel() only judges: breaking characters become spaces and the text is
// cut to the limit. Nothing is returned for an absent or empty label.
std::optional<QString> cleanWayLabel(const std::optional<QString> &label)
{
    if (!label)
        return std::nullopt;
    QString cleaned;
    for (char32_t c : label->toUcs4()) {
        if (isBreakingCodePoint(c))
            c = U' ';
        const int units = QChar::requiresSurrogates(c) ? 2 : 1;
        // Tests the whole character before adding it, so a surrogate pair is never split: after 79
        // letters an emoji would make 81 units, and the label ends at 79.
        if (cleaned.size() + units > kMaxLabelUnits)
            break;
        cleaned.append(QString::fromUcs4(&c, 1));
    }
    if (!isValidWayLabel(cleaned))
        return std::nullopt;
    return cleaned;
}

} // namespace velm::process
