#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace velm::app {

class NoteView;

// The picture steps of the screenshot sequences. A sequence builds each over its own output folder
// and failure counter (which must outlive the step); given a picture name, the step lets the
// widget settle, grabs it whole and saves the grab as PNG in the folder. A save that fails adds
// one to the counter and the sequence goes on.
using WidgetShot = std::function<void(QWidget &widget, const char *name)>;
using WindowShot = std::function<void(const char *name)>;
using LookShot = std::function<void(QWidget &widget, const QString &name)>;

// "paper-" + name + ".png", after one event pass.
WidgetShot paperShot(const QString &folder, int &failures);
// "tables-" + name + ".png" of the tables sequence's window, after two event passes.
WindowShot tablesShot(QWidget &window, const QString &folder, int &failures);
// "vim-" + name + the look's suffix + ".png" of the Vim sequence's window. The note view's Vim
// controller is refreshed and its status line shows the controller's status first; a view
// without Vim mode counts one failure and is still saved.
WindowShot vimShot(QWidget &window, NoteView &view, const QString &lookSuffix, const QString &folder,
                   int &failures);
// name + ".png" (the name carries "look-" and the look's suffix), after two event passes.
LookShot lookShot(const QString &folder, int &failures);

// Lets the Paper Note panes within the widget open their pages, which they read on a worker, and
// fill their sidebars; at most ten seconds.
void awaitPaperPanes(QWidget &widget);

// Grabs the whole widget and saves it under the file name in the folder; false when the save
// failed.
bool savePicture(QWidget &widget, const QString &folder, const QString &fileName);

} // namespace velm::app
