#pragma once

class QWidget;

namespace velm::platform {

// Asks the desktop to leave the window out of screenshots and screen sharing. No desktop here
// offers that to a program, so the request is only recorded on the window, where tests can see it.
void excludeFromCapture(QWidget *window);
bool isExcludedFromCapture(const QWidget *window);

} // namespace velm::platform
