#pragma once

#include "vim/vimtypes.h"

#include <QString>
#include <optional>

namespace velm::editor {

// What the status line shows after each key.
struct VimStatus {
    velm::vim::VimMode mode = velm::vim::VimMode::normal;
    // The prompt character and the text typed so far, while the command line is open.
    std::optional<QString> commandLine;
    std::optional<velm::vim::VimMessage> message;
    QString banner;
    QString pending;
    QString ruler;

    friend bool operator==(const VimStatus &, const VimStatus &) = default;
};

} // namespace velm::editor
