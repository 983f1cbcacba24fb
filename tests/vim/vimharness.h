#pragma once

#include "vim/plainbuffer.h"
#include "vim/vimengine.h"

#include <QString>

namespace velm::vim::testing {

// Keys in Vim's notation ("dw", "ifoo<Esc>", "<C-R>", "<lt>" for "<"), as a user types them: the engine takes
// each, and in insert mode the editor types what the engine leaves to it.
void typeKeys(VimEngine &engine, PlainBuffer &buffer, const QString &keys);

// An engine on a plain buffer with j and k by text lines, as Vim has them.
struct Session {
    explicit Session(const QString &text);
    PlainBuffer buffer;
    VimEngine engine;
    void type(const QString &keys) { typeKeys(engine, buffer, keys); }
    int cursor() const { return engine.cursorPosition(); }
    // Escape until normal mode, as Vim closes the keys it was fed.
    void finish();
};

} // namespace velm::vim::testing
