#pragma once

#include "harness/picturesteps.h"
#include "harness/screenshots.h"

#include <QString>

namespace velm::store {
class Library;
}

namespace velm::app {

// "clipboard-" + name + ".png", after two event passes; a save that fails adds one.
WidgetShot clipboardShot(const QString &folder, int &failures);

// The background jobs of the library at the database path, run until none is due on the calling
// thread over a library connection of its own. Nothing leaves it: a failure is logged.
void runClipboardJobs(const QString &databasePath);

// Adds the harbour sample (a notebook, four notes and two text files, one of whose text import
// failed for good, the other's read by the jobs) and takes the editor's clipboard and menu
// pictures in one main window, in whatever scheme is current: a pasted to-do list before and
// after it became tasks, the failed attachment's menu, Table Formulas, the recent text colours,
// the block grip menu with Move to Position, and a note found by its attached file's text.
// Returns how many pictures failed; the store's errors reach the caller.
int clipboardScreenshots(store::Library &library, const QString &databasePath, const QString &folder,
                         const LookFunction &look);

} // namespace velm::app
