#pragma once

#include <QString>

namespace velm::storage {

// True for the URL the browser returns to after an account sign-in ("velmora://account/...").
bool isAccountCallback(const QString &text);

} // namespace velm::storage
