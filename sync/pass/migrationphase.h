#pragma once

// How far a move of the library from one storage to another has come. The storage configuration
// keeps the phase by its name, so the values and names never change.
namespace velm::sync {

enum class MigrationPhase : int {
    pulling = 0,
    copying = 1,
    verifying = 2,
    committing = 3,
    failed = 4,
};

} // namespace velm::sync
