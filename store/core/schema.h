#pragma once

#include <QString>
#include <QStringList>

namespace velm::store {

// The highest schema version this program reads and the one it creates.
inline constexpr int kSchemaVersion = 31;
// The oldest schema version it migrates.
inline constexpr int kOldestMigratedVersion = 20;

// Splits an SQL script into its statements, each trimmed and without its final semicolon.
// Semicolons inside quotes, comments, BEGIN ... END bodies and CASE expressions do not split;
// a line comment becomes a line break and a block comment a space. Never fails.
QStringList splitSqlStatements(const QString &script);

} // namespace velm::store
