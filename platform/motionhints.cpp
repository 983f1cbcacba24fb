#include "platform/motionhints.h"


namespace velm::platform {

namespace {

std::function<bool()> &testSource()
{
    static std::function<bool()> source;
    return source;
}

} // namespace

bool prefersReducedMotion()
{
    if (testSource())
        return testSource()();
    return false;
}

void setReducedMotionSourceForTesting(std::function<bool()> source)
{
    testSource() = std::move(source);
}

} // namespace velm::platform
