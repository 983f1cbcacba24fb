#include "process/svg.h"

namespace velm::process::svg {

Drawing drawing(const Diagram &)
{
    return {};
}

} // namespace velm::process::svg
