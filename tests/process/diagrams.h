#pragma once

#include "process/model.h"

#include <QRandomGenerator>

#include <QStringList>

// Diagrams for the process tests: hand-built steps, seeded random diagrams, and the document
// reader's verdict on a stored diagram.
namespace velm::testing {

velm::process::Step step(const QString &text, const QString &id = {},
                         const QString &shape = QStringLiteral("process"));

// The steps' texts in order.
QStringList texts(const velm::process::Diagram &diagram);

// The first schema rule the diagram's node breaks inside a document; empty when it reads.
QString schemaError(const velm::process::Diagram &diagram);

// A normalised diagram of 1 to maxSteps steps drawn from the generator: every shape and colour,
// texts with quotes, line feeds and entities, ids on some steps, and links forward, back and
// to the step itself with and without labels.
velm::process::Diagram randomDiagram(QRandomGenerator &random, int maxSteps = 12);

// What the Mermaid reader gives back for the export of a normalised diagram: gray unfilled as no
// colour, no colour filled as gray filled, a lone unlabelled way to the next step and the last
// step's empty list as absent, a gate's symbol as empty text. The rest comes back as written.
velm::process::Diagram mermaidReadBack(velm::process::Diagram diagram);

// One of a small set of step texts, from empty and blank to quoted, multi-line and non-Latin.
QString randomStepText(QRandomGenerator &random);

} // namespace velm::testing
