#pragma once

#include <QtGlobal>

#include <variant>

// One current position from the system's location service, asked for the way the program asks the
// Windows geolocator: a fix at most two minutes old, or a new one within ten seconds.
namespace velm::platform {

struct GeoFix {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    double accuracy = 0;   // metres
    qint64 capturedAt = 0; // epoch milliseconds
};

enum class GeoFailure {
    denied,      // the user or the system refused the program its location
    unavailable, // this machine has no location source
    notFound,    // a source exists but gave no position in time
};

constexpr int geoMaximumAgeMs = 120'000;
constexpr int geoTimeoutMs = 10'000;

// Blocks the calling thread, which must not be the GUI thread, until there is an answer.
std::variant<GeoFix, GeoFailure> requestPosition();

} // namespace velm::platform
