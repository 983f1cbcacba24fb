#pragma once

#include <exception>

namespace velm::store {

// Whether a failure is the machine's (a locked database, a failing or full disk) rather than the
// data's: the same work may succeed later.
bool isEnvironmentFailure(const std::exception &error);

} // namespace velm::store
