#pragma once

#include <functional>

class QWidget;

namespace velm::app {

// The one process-wide gate that every export, print and save-as asks first. It is empty, which
// allows everything, unless a stricter mode installs one.
std::function<bool(QWidget *)> &exportGate();
bool exportsAllowed(QWidget *parent);

} // namespace velm::app
