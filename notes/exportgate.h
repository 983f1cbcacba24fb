#pragma once

#include <functional>

class QWidget;

namespace velm::app {

// The process-wide gate that every export, print and save-as asks first. Empty unless the
// security mode installs one; the function takes the parent of the export.
std::function<bool(QWidget *)> &exportGate();
// True when no gate is installed, otherwise the gate's answer.
bool exportsAllowed(QWidget *parent);

} // namespace velm::app
