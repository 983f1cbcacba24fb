#pragma once

#include <QString>

#include <functional>

namespace velm::store {
class Library;
}
namespace velm::vim {
struct VimOptions;
}

namespace velm::app {

class NoteView;

// Writes "Crane checklist", opens it in the main window with Vim mode on and takes the window
// after Vim keys in three looks (light, dark, green screen): a search in normal mode, a visual
// selection, a substitute command typed but not run, and line numbers; the green look has no
// visual and no command picture. The ":set" commands change only the window's options, never the
// stored preferences. The palette ends as the scheme's own, the scheme as the last look's (dark).
// Returns the failed pictures, plus one when Vim mode didn't start (which ends the sequence); the
// store's errors reach the caller.
int vimScreenshots(store::Library &library, const QString &folder);

// As vimScreenshots, with Vim mode switched on and off through switchVim.
using VimSwitch = std::function<void(NoteView &, bool on, const vim::VimOptions &)>;
int vimScreenshotsWith(store::Library &library, const QString &folder, const VimSwitch &switchVim);

} // namespace velm::app
