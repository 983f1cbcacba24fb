#pragma once

#include "transfer/import/fileimport.h"

#include <functional>

namespace velm::store {
class Library;
}

namespace velm::app::transfer {

// An import given the library it writes through and the progress it tells.
using ImportRun = std::function<Report(store::Library &library, const ImportProgress &progress)>;

// Runs an import on a thread of its own, through a connection of its own to the caller's library,
// while the caller's thread goes on running its events: a window that shows the import draws and
// answers throughout instead of only between batches. The caller's progress is told on the
// caller's thread, from its event loop, with the latest report (tellings that arrive while one is
// being answered are folded into the next); answering false stops the run at the point where the
// import next tells its progress, with what was committed kept and counted, as when the import
// runs on the caller's thread. Returns once the run has ended; what the run threw is thrown here.
//
// Only when a second connection can't be opened does the import run on the caller's thread
// through the caller's library, as it did before.
Report importOnThread(store::Library &library, const ImportRun &import, const ImportProgress &progress = {});

} // namespace velm::app::transfer
