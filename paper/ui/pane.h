#pragma once

#include "notes/paperpane.h"
#include "paper/model/autosave.h"
#include "paper/ui/librarypersistence.h"

#include <QString>
#include <QWidget>
#include <memory>

class QSplitter;

namespace velm::app {
class PaperPane;
}
namespace velm::editor {
class ResourceProvider;
}
namespace velm::paper {
class PaperSession;
}
namespace velm::store {
class Library;
struct Note;
}

namespace velm::paperui {

class PaperCanvas;
class PaperEditor;
class PaperToolBar;
class PaperToolState;

// Makes the pane that edits (or, not editable, shows) a Paper Note, sharing the process's tool
// state. No pane when the note can't be opened as a Paper Note or the library fails.
std::unique_ptr<app::PaperPane> createPane(store::Library &library,
                                           editor::ResourceProvider *resources,
                                           const store::Note &note, bool editable,
                                           QWidget *parent);

// The one tool state every pane made without its own shares; it keeps its choices in the
// settings and lives as long as the process.
PaperToolState &sharedToolState();

// An open Paper Note with its toolbar, page sidebar and canvas, as the note view shows it and the
// main window drives it. Everything is journalled and saved before the pane goes.
class PaperPaneWidget : public QWidget, public app::PaperPane {
    Q_OBJECT
public:
    // Throws when the note can't be opened as a Paper Note or the library fails. A null tool
    // state means the shared one.
    PaperPaneWidget(store::Library &library, editor::ResourceProvider *resources, const store::Note &note,
                    bool editable, PaperToolState *tools, paper::PaperAutosave::Timing timing,
                    QWidget *parent = nullptr);
    ~PaperPaneWidget() override;

    QWidget *widget() override { return this; }
    bool flush() override;
    void reload() override;
    bool isEditable() const override { return editable; }
    void fillMenu(QMenu *menu) override;
    void print() override;
    void exportPdf() override;
    void focus() override;
    void setChangedCallback(std::function<void(const store::EditorSave &)> callback) override;
    void command(EditCommand command) override;
    bool toggleMark(const QString &mark) override;
    bool setTextAlign(const QString &alignment) override;

    // Whether closing hands the last save to a worker (startClosingSave) instead of waiting for it;
    // whoever turns it on awaits the library's closing saves before the library closes.
    void setSavesInBackgroundOnClose(bool on) { savesInBackgroundOnClose = on; }

    // Changes the view only; the setting stays as the Pages action last wrote it.
    void setPageSidebarVisible(bool visible);

    PaperEditor &paperEditor() const { return *editor; }
    paper::PaperSession &session() const { return *paperSession; }
    PaperToolBar *toolBar() const { return toolbar; }
    PaperCanvas *canvas() const { return paperCanvas; }
    QWidget *pageSidebar() const { return sidebar; }

private:
    // The title the note has in the library; empty when it has none or can't be read.
    QString storedTitle() const;
    void showSidebar(bool visible);

    store::Library &library;
    QString noteId;
    bool editable = false;
    bool closed = false;
    bool savesInBackgroundOnClose = false;
    // Shared with the last save, which tells the persistence's listener once the pane is gone.
    std::shared_ptr<LibraryPaperPersistence> persistence;
    LibraryInkChunks chunks;
    std::unique_ptr<paper::PaperSession> paperSession;
    std::unique_ptr<PaperEditor> editor;
    PaperToolBar *toolbar = nullptr;
    // In the splitter before the canvas; the Pages action and setPageSidebarVisible show and hide it.
    QWidget *sidebar = nullptr;
    PaperCanvas *paperCanvas = nullptr;
    QSplitter *splitter = nullptr;
    std::function<void()> insertPicture;
};

} // namespace velm::paperui
