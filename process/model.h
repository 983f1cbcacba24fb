#pragma once

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// The process diagram as a value: the steps of a short flow with their shapes, colours and
// ways out, read from and written to the diagram's document node. Everything here is pure.
namespace velm::process {

enum class Direction : qint32 { right = 0, down = 1 };

// One explicit way out of a step, to the step whose id is `to`.
struct Link {
    QString to;
    std::optional<QString> label;
    friend bool operator==(const Link &, const Link &) = default;
};

struct Step {
    QString text;
    // One of colorNames(), or empty for none.
    QString color;
    bool filled = false;
    std::optional<QString> id;
    QString shape = QStringLiteral("process");
    // Absent: on to the next step. Present, even empty: exactly these ways.
    std::optional<QList<Link>> links;
    // An internal note link.
    std::optional<QString> note;
    friend bool operator==(const Step &, const Step &) = default;
};

// One edge of the flow the drawings and outlines follow; never stored.
struct Connection {
    int from = 0;
    int to = 0;
    std::optional<QString> label;
    // The implied way on to the next step.
    bool follows = false;
    friend bool operator==(const Connection &, const Connection &) = default;
};

struct Diagram {
    QList<Step> steps;
    Direction direction = Direction::right;

    // Reads whatever the node holds, tolerating foreign or broken JSON; does not repair.
    static Diagram fromNode(const QJsonObject &node);
    // The node of normalized(*this).
    QJsonObject toNode() const;
    // Links to ids no step has are skipped; a step without links flows on to the next one
    // unless it is an end step or the last.
    QList<Connection> connections() const;
    // The ways the step editor shows for a step: its links, or the implied way on to the next
    // step when that step has an id; empty for an index outside the diagram.
    QList<Link> ways(int index) const;
    // A copy in which every step has a valid id unique in the diagram; the first of two equal
    // ids is kept. Links and the step count are left alone.
    Diagram withStepIds() const;

    friend bool operator==(const Diagram &, const Diagram &) = default;
};

// The most steps a diagram holds, and the most distinct links out of one step.
inline constexpr int kMaxSteps = 100;
inline constexpr int kMaxLinks = 8;

// A copy that keeps the model's rules: 1 to 100 steps, unique valid ids, well-formed shapes,
// valid note links, at most 8 distinct links to existing steps, none on end steps, clean labels.
Diagram normalized(const Diagram &diagram);

// Six random characters of a-z and 0-9 that are not among the taken ids.
QString newStepId(const QSet<QString> &taken);

// The 12 shape names, in menu order.
const QStringList &shapeNames();
// The name when it is one of the 12 shapes (exact case), else "process".
QString effectiveShape(const QString &shape);
// What a shape is called ("Decision", "All paths"); empty for a process step.
QString shapeLabel(const QString &shape);
// shapeLabel, or "Step" when that is empty.
QString shapeTitle(const QString &shape);
// A decision or one of the three gates: a step whose ways branch.
bool isBranch(const QString &shape);
bool isGate(const QString &shape);

// The 8 colour names, in menu order.
const QStringList &colorNames();
// "Blue" for "blue"; "None" for the empty name or anything that is not one of the 8.
QString colorLabel(const QString &color);

// The symbol drawn in a gate ("+", "×", "○"); empty for every other shape.
QString gateSymbol(const QString &shape);
// The palette's "#RRGGBB" values of a colour name; gray's for an unknown or empty name.
QString strokeColor(const QString &color);
QString fillColor(const QString &color);

// 1 to 32 of A-Z, a-z, 0-9, "_" and "-".
bool isValidStepId(const QString &id);
// A lower-case ASCII letter, then up to 31 ASCII letters or digits.
bool isValidShapeToken(const QString &shape);
// 1 to 80 UTF-16 units without control characters or line and paragraph separators.
bool isValidWayLabel(const QString &label);
// Control characters and separators become spaces, the text is cut to 80 units without
// splitting a pair; absent when nothing valid is left.
std::optional<QString> cleanWayLabel(const std::optional<QString> &label);

} // namespace velm::process
