#pragma once

// A clock of the wrong-attempt limiter that the test moves by hand: wall time, boot and the
// monotonic seconds of that boot.

#include "sealing/limiter.h"

#include <QString>

#include <optional>

namespace velm::testing {

class FakeLimiterClock : public seal::LimiterClock {
public:
    qint64 now() override { return wall; }
    std::optional<QString> bootId() override { return boot; }
    double monotonic() override { return mono; }

    void pass(double seconds)
    {
        mono += seconds;
        wall += qint64(seconds * 1000);
    }

    qint64 wall = 1'700'000'000'000;
    std::optional<QString> boot = QStringLiteral("boot-1");
    double mono = 5000.0;
};

} // namespace velm::testing
