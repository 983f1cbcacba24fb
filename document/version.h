#pragma once

namespace velm::doc {
// Newest document schema version this program writes; older versions load unchanged.
inline constexpr int kSchemaVersion = 19;
}
