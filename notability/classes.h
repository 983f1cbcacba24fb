#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

// The classes that Notability's archives name, with the "$classes" chain (most derived first)
// that Notability itself writes for each.
namespace velm::notability {

using ClassChain = std::optional<std::vector<QString>>;

// Built once, then only read, from any thread.
const QHash<QString, ClassChain> &knownClasses();

// A copy of the class's chain; nothing for a class without one or a name not in the table.
ClassChain classChain(const QString &className);

} // namespace velm::notability
