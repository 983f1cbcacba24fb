#pragma once

#include "process/model.h"

#include <QList>
#include <QString>

// Where a new diagram comes from: the plain three-step default, the lines the user had selected,
// or one of the built-in templates.
namespace velm::process {

// Three blue process steps flowing to the right.
Diagram defaultDiagram();

// One process step per list item of the text: lines, and parts of lines between arrows ("->",
// "→", "⟶", "➔"), lose their bullets ("- ", "* ", "• ", "+ ") and numbers ("12. ", "3) ").
// At most 100 steps; none when nothing usable is left, which tells the caller so.
Diagram fromListText(const QString &text);

// The template with that index, or defaultDiagram() for an index that names none.
Diagram starterDiagram(int index);
// "Approval loop", "Decision", "Parallel work"; empty for an index that names no template.
QString templateTitle(int index);
// The templates in menu order.
const QList<int> &templateIndexes();

} // namespace velm::process
