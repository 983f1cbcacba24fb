#pragma once

#include <QString>

namespace velm::app::highrisk {

// True when the data folder holds the High-Risk environment or one being set up.
bool isOn(const QString &dataFolder);

} // namespace velm::app::highrisk
