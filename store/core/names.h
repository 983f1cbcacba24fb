#pragma once

#include <QString>

namespace velm::store {

// A name as the store keeps it: control characters and lone surrogates removed, then trimmed.
// Qt's trimming keeps a leading NUL that SQLite's length() stops at, so names are cleaned before
// any check sees them.
QString plainName(const QString &name);

// The plain name; StoreError invalidInput with the refusal when nothing is left of it.
QString checkedName(const QString &name, const char *refusal);

} // namespace velm::store
