#include "highrisk/gate.h"

#include <QCoreApplication>

namespace velm::app::highrisk {

Environment Environment::forApp()
{
    return {};
}

const Environment &appEnvironment()
{
    static const Environment environment = Environment::forApp();
    return environment;
}

Gate::~Gate() = default;

std::unique_ptr<Gate> Gate::open(const QString &, const Environment &)
{
    return nullptr;
}

Outcome turnOff(const QString &, int, store::Library &, const std::shared_ptr<vault::VaultStore> &, const QString &,
                const std::function<void()> &, const Environment &)
{
    return {false, QCoreApplication::translate("velm::app::highrisk",
                                               "High-Risk Security Mode can't be turned off in this version of "
                                               "Velmora. Nothing was changed.")};
}

bool exportsAllowed(store::Library &)
{
    return false;
}

void setExportsAllowed(store::Library &, bool)
{
    throw std::runtime_error("High-Risk Security Mode's exports setting is not available");
}

} // namespace velm::app::highrisk
