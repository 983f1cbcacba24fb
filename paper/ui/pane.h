#pragma once

#include "notes/paperpane.h"
#include "paper/model/autosave.h"
#include "paper/ui/librarypersistence.h"

#include "document/node.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QSplitter;

namespace velm::app {
class PaperPane;
}
namespace velm::editor {
class ResourceProvider;
}
namespace velm::paper {
class PaperDocument;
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

// How a pane opens its note. At once: the note handed in, just read, is the stored base, and the
// pane is whole when made. In steps: only the note's id is taken; the note is read and its pages
// made on a worker while the window goes on, then the pane is built around them, and the sidebar's
// rows follow a slice at a time. Until then the pane shows no page and has nothing to save.
enum class PaneOpening { atOnce, inSteps };

// An open Paper Note with its toolbar, page sidebar and canvas, as the note view shows it and the
// main window drives it. Everything is journalled and saved before the pane goes.
class PaperPaneWidget : public QWidget, public app::PaperPane {
    Q_OBJECT
public:
    // Throws when the note can't be opened as a Paper Note or the library fails; opening in
    // steps, such a failure shows in the pane instead, which then stays without pages. A null
    // tool state means the shared one.
    PaperPaneWidget(store::Library &library, editor::ResourceProvider *resources, const store::Note &note,
                    bool editable, PaperToolState *tools, paper::PaperAutosave::Timing timing,
                    QWidget *parent = nullptr, PaneOpening opening = PaneOpening::atOnce);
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

    // Whether the pane is still being made while the window goes on: its pages being read, or
    // the sidebar's rows being filled.
    bool loading() const;
    // Whether the note's pages are open, all of them (always, once a pane opened at once is made).
    bool opened() const { return paperSession != nullptr && !firstPagesOnly; }
    // Whether the pane shows the note's first pages while the rest are still being read. The
    // user's input to the pane meanwhile is held, and given to it once every page is in; the
    // accessors below already reach the session, the editor and the widgets.
    bool showsFirstPagesOnly() const { return firstPagesOnly; }
    // How many of a long note's pages are read, laid out and drawn before the rest.
    static constexpr qsizetype pagesReadFirst = 3;
    // Called on the reading worker once the first pages are handed to the window, before the
    // rest is read; for checks that hold the rest back. Set it before the pane is made.
    static inline std::function<void()> beforeReadingTheRest;
    // Why the pane opened in steps shows no pages; empty while it opens and once it has them.
    QString openFailure() const { return failure; }

    PaperEditor &paperEditor() const { return *editor; }
    paper::PaperSession &session() const { return *paperSession; }
    PaperToolBar *toolBar() const { return toolbar; }
    PaperCanvas *canvas() const { return paperCanvas; }
    QWidget *pageSidebar() const { return sidebar; }

signals:
    // The note's pages are open and the pane's widgets made around them (opening in steps).
    void pagesOpened();

private:
    struct Opened;
    class InputHold;
    // Makes the session over the document and the widgets around it.
    void build(std::unique_ptr<paper::PaperDocument> document, int revision);
    // The note's first pages read: the pane is built around them while the rest is read.
    void showFirstPages(Opened &opened);
    void finishOpening(Opened &opened);
    // The rest of the pages into the document built from the first, then the input held meanwhile.
    void takeRest(Opened &opened);
    // The editor and the widgets made around it, gone.
    void dropWidgets();
    // Lets go of the session, the editor and the widgets made around them, saving nothing.
    void unbuild();
    void showFailure();
    // Held while the rest of the pages are read, in order: an event for an object of the pane,
    // or an Edit command.
    void hold(std::function<void()> action);
    // The document as the pane shows it, or as stored while its pages are still being read.
    velm::doc::Node shownDocument() const;
    // The title the note has in the library; empty when it has none or can't be read.
    QString storedTitle() const;
    void showSidebar(bool visible);

    store::Library &library;
    QString noteId;
    bool editable = false;
    bool closed = false;
    bool savesInBackgroundOnClose = false;
    // A reload asked for while the pages were still being read: the read may be older.
    bool reloadWanted = false;
    bool sidebarWanted = true;
    bool firstPagesOnly = false;
    std::shared_ptr<Opened> opening;
    std::unique_ptr<InputHold> inputHold;
    std::vector<std::function<void()>> heldInput;
    QString failure;
    editor::ResourceProvider *resources = nullptr;
    PaperToolState *tools = nullptr;
    paper::PaperAutosave::Timing timing;
    QWidget *placeholder = nullptr;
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
