#pragma once

// Process diagrams written as HTML: an ol marked data-type="process-diagram", one li per step
// with the step's attributes in data- attributes and its title as text.

#include "document/blocks.h"
#include "process/model.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace velm::html {

using ProcessStep = velm::process::Step;
using ProcessLink = velm::process::Link;

struct DiagramBuilder {
    QList<ProcessStep> steps;
    bool down = false;
    // The attributes of the li being read; its title comes from the text at its end.
    std::optional<ProcessStep> currentStep;
};

// The step attributes of an li (its title is left empty).
ProcessStep processStepOf(const QMap<QString, QString> &attributes);

// Hard breaks as line feeds, other runs as their text.
QString runsText(const QList<velm::blocks::Run> &runs);

// A label with control characters as spaces, cut to 80 UTF-16 units; none when empty.
std::optional<QString> linkLabel(const std::optional<QString> &label);

// The processDiagram node of the steps, checked by the document parser.
std::optional<QJsonObject> processDiagramNode(const QList<ProcessStep> &steps, bool down);

} // namespace velm::html
