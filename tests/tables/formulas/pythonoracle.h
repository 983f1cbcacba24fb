#pragma once

#include <QStringList>
#include <optional>

// Runs a script under Debian's Python (the one that sees the Debian modules), feeding it lines on
// standard input and returning its output lines. None, with a test failure already recorded,
// when Python or a module it imports is missing: an absent oracle must not pass for a match.
std::optional<QStringList> runPython(const QString &script, const QStringList &input);
