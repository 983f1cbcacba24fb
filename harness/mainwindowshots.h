#pragma once

#include <QRectF>
#include <QString>

namespace velm::editor {
class NoteEditor;
}

namespace velm::store {
class Library;
}

namespace velm::storage {
class SyncService;
}

namespace velm::app {

// The other device that the sample sync conflict comes from.
inline constexpr char sampleConflictDevice[] = "Jonas's iPhone";

// Where the editor draws the item handle beside the block under the pointer; empty while it
// shows none.
QRectF editorHandleRect(const editor::NoteEditor &editor);

// The main window over the sample library in the light and the dark colour scheme, and in the
// light pass its find bar, an item's grip and drag, a selected picture, the card list, a bulk
// selection, a search and its suggestions, a drop on a notebook, Settings pages, a sync conflict,
// the green-screen look, the teleprompter, versions, tasks, a new task, a PDF of the sample note
// and the calendar pictures. Every file name starts with the kind. Returns how many pictures (or
// the PDF) failed and how many expected window elements were missing.
int mainWindowScreenshots(store::Library &library, const QString &databasePath, const QString &kind,
                          const QString &folder, storage::SyncService &service, const QString &sampleNoteId);

} // namespace velm::app
