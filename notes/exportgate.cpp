/*
 * Keeps the process's export gate in a function-local static, empty until a caller assigns one.
 */
#include "notes/exportgate.h"

namespace velm::app {

std::function<bool(QWidget *)> &exportGate()
{
    static std::function<bool(QWidget *)> gate;
    return gate;
}

bool exportsAllowed(QWidget *parent)
{
    const std::function<bool(QWidget *)> &gate = exportGate();
    return !gate || gate(parent);
}

} // namespace velm::app
