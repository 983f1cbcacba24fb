#pragma once

namespace velm::app {

// The answer to the system asking the program to end: whatever box or dialog is open is given up
// unanswered, then every window closes the way the user would close it (the main window saves the
// open note), and with the last window the program ends.
void endOnSystemRequest();

} // namespace velm::app
