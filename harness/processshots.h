#pragma once

#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// Writes "Billing runbook" and "Approvals" (two process diagrams, a step of the first linked to
// the runbook) into the library and takes the main window and the step editor in the light and
// the dark colour scheme. The scheme ends light. Returns how many pictures failed; the store's
// errors reach the caller.
int processScreenshots(store::Library &library, const QString &folder);

} // namespace velm::app
