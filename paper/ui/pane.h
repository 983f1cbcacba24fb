#pragma once

#include <memory>

class QWidget;

namespace velm::app {
class PaperPane;
}
namespace velm::editor {
class ResourceProvider;
}
namespace velm::store {
class Library;
struct Note;
}

namespace velm::paperui {

// Makes the pane that edits (or, not editable, shows) a Paper Note, sharing the process's tool
// state. Throws when the note can't be opened.
std::unique_ptr<app::PaperPane> createPane(store::Library &library,
                                           editor::ResourceProvider *resources,
                                           const store::Note &note, bool editable,
                                           QWidget *parent);

} // namespace velm::paperui
