#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace velm::highlight {

// The language ids the code-block menu offers first, in menu order.
const QStringList &languageList();
// The languages automatic detection chooses among. The order settles ties of equal relevance.
const QStringList &autoDetectCandidates();
// The display name of a language id; an id without one is returned as it is (case-sensitive).
QString languageLabel(const QString &id);
// The colour of a highlight.js scope in the light or dark palette; invalid when the scope is
// not coloured.
QColor scopeColor(const QString &scope, bool dark);

} // namespace velm::highlight
