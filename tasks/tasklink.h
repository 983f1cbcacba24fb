#pragma once

#include <QString>

#include <optional>

namespace velm::app {

// The task a task link names: "velmora://task/" (in that case) and a lowercase task id, nothing
// before or after. Nothing for any other text.
std::optional<QString> parseTaskLink(const QString &text);

} // namespace velm::app
