#pragma once

#include "editor/core/noteeditor.h"
#include "vim/editor/vimcontroller.h"
#include "vim/editor/vimeditorbuffer.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace vimfixture {

// A note editor in Vim mode in a shown window, as the note view has it.
struct VimSession {
    explicit VimSession(const velm::vim::VimOptions &options = velm::vim::VimOptions{0, 0, 0, 0});
    ~VimSession();

    std::unique_ptr<QWidget> window;
    velm::editor::NoteEditor *editor = nullptr;
    std::unique_ptr<velm::editor::VimController> controller;

    // One plain paragraph per line of text (each line ends with '\n'); the cursor at the start.
    void loadText(const QString &text);
    // A note in the editor tests' block notation, with its cursor.
    void load(const QString &notation);
    // Keys in Vim's notation ("dw", "ifoo<Esc>", "<C-R>", "<lt>" for "<") as key presses on the editor.
    void type(const QString &keys);
    velm::editor::VimEditorBuffer &buffer() { return controller->vimBuffer(); }
    velm::vim::VimEngine &engine() { return controller->vimEngine(); }
    int cursor() { return engine().cursorPosition(); }
    QString describe();
    // The note saved and loaded into a fresh editor, described there.
    QString reloaded();
};

} // namespace vimfixture
