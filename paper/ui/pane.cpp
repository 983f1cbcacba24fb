#include "paper/ui/pane.h"

#include "notes/exportgate.h"
#include "notes/noteview.h"
#include "paper/model/session.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paper/ui/menus.h"
#include "paper/ui/pagesidebar.h"
#include "paper/ui/paperexport.h"
#include "paper/ui/textboxes.h"
#include "paper/ui/toolbar.h"
#include "paper/ui/toolstate.h"
#include "store/core/library.h"
#include "store/notes/notes.h"
#include "transfer/export/noteexport.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

namespace velm::paperui {

namespace {

// Kept per device, never synced.
const QString showsSidebarKey = QStringLiteral("paper.showsPageSidebar");

} // namespace

PaperToolState &sharedToolState()
{
    // Never destroyed: panes of every window hold it up to the very end of the process.
    static PaperToolState *const shared = new PaperToolState(true, nullptr);
    return *shared;
}

std::unique_ptr<app::PaperPane> createPane(store::Library &library, editor::ResourceProvider *resources,
                                           const store::Note &note, bool editable, QWidget *parent)
{
    try {
        auto pane = std::make_unique<PaperPaneWidget>(library, resources, note, editable, nullptr,
                                                      paper::PaperAutosave::Timing{100, 400, 2000}, parent);
        pane->setSavesInBackgroundOnClose(true);
        return pane;
    } catch (const std::exception &) {
        return nullptr;
    }
}

PaperPaneWidget::PaperPaneWidget(store::Library &library, editor::ResourceProvider *resources,
                                 const store::Note &note, bool editable, PaperToolState *tools,
                                 paper::PaperAutosave::Timing timing, QWidget *parent)
    : QWidget(parent), library(library), noteId(note.summary.id), editable(editable),
      persistence(std::make_shared<LibraryPaperPersistence>(library)), chunks(library)
{
    // A pane of this note closed a moment ago may still be saving it: what the caller read then is
    // older than that save, and a save standing on it would be made against a stale revision.
    std::optional<store::Note> saved;
    if (awaitClosingSave(library, noteId))
        saved = library.note(noteId);
    const store::Note &current = saved ? *saved : note;

    paper::PaperSession::Options options;
    options.inkChunks = &chunks;
    options.devicePixelRatio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    options.timing = timing;
    options.textDrawer = textDrawer();
    options.textHeight = textHeight();
    // The note handed in was just read from the library: its document is the stored base, on
    // which the session replays whatever the journal holds beyond it.
    paperSession = paper::openSession(noteId, *persistence, options,
                                      paper::PaperPersistence::Base{current.document, current.outsideVersion});

    editor = std::make_unique<PaperEditor>(*paperSession, tools ? *tools : sharedToolState(), editable, resources,
                                           this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar = new PaperToolBar(editor.get(), this);
    layout->addWidget(toolbar, 0);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    auto *pages = new PaperPageSidebar(*editor, splitter);
    pages->setMinimumWidth(150);
    sidebar = pages;
    splitter->addWidget(sidebar);
    paperCanvas = new PaperCanvas(*editor, splitter);
    splitter->addWidget(paperCanvas);
    splitter->setStretchFactor(splitter->indexOf(sidebar), 0);
    splitter->setStretchFactor(splitter->indexOf(paperCanvas), 1);
    splitter->setSizes({190, 800});
    layout->addWidget(splitter, 1);

    insertPicture = [this] { paperCanvas->choosePictures(std::nullopt, editor->currentPageId()); };
    toolbar->onPicture = insertPicture;

    // Only the user's own toggling is remembered; the harness's setPageSidebarVisible is not.
    connect(toolbar->pagesAction, &QAction::toggled, this, [this](bool on) {
        showSidebar(on);
        QSettings().setValue(showsSidebarKey, on);
    });
    const bool shows = QSettings().value(showsSidebarKey, true).toBool();
    {
        const QSignalBlocker quiet(toolbar->pagesAction);
        toolbar->pagesAction->setChecked(shows);
    }
    showSidebar(shows);

    setFocusProxy(paperCanvas);
}

PaperPaneWidget::~PaperPaneWidget()
{
    if (!closed) {
        closed = true;
        // Everything is journalled and saved while the widgets that hold the work still exist:
        // the text typed into a box, then whatever the autosave still waits with.
        try {
            if (editor->textEditing())
                editor->endTextEditing();
            editor->cancelGesture();
            if (!savesInBackgroundOnClose) {
                paperSession->flush();
            } else if (std::optional<paper::PaperPersistence::WorkerSave> work = paperSession->handOverSave()) {
                // The journal holds every edit by now; the save goes on after the pane, telling the
                // listener through the persistence it keeps, while the pane's owner is still there.
                startClosingSave(
                    library, noteId, std::move(work->run),
                    [keep = persistence, finished = std::move(work->finished)] {
                        if (keep && finished)
                            finished();
                    },
                    QPointer<QObject>(parent()));
            } else {
                paperSession->autosave().flush();
            }
        } catch (const std::exception &) {
            // What could not be saved stays journalled where the journal write went through; a
            // destructor has nobody to tell.
        }
    }
    delete splitter;
    splitter = nullptr;
    sidebar = nullptr;
    paperCanvas = nullptr;
    delete toolbar;
    toolbar = nullptr;
    editor.reset();
    paperSession.reset();
}

bool PaperPaneWidget::flush()
{
    if (closed)
        return true;
    if (editor->textEditing())
        editor->endTextEditing();
    return paperSession->autosave().flush();
}

void PaperPaneWidget::reload()
{
    if (closed)
        return;
    // Work the library doesn't have yet is never replaced by what it has.
    if (!flush())
        return;
    try {
        const store::Note note = library.note(noteId);
        paper::PaperDocument &document = paperSession->document();
        // An outside change that is exactly what the pane shows (its own save, come back) keeps
        // the undo history.
        if (document.toNode().toJson() != note.document.toJson())
            document.reload(note.document);
        paperSession->autosave().setRevision(note.outsideVersion);
        paperSession->retryUnavailableInk();
    } catch (const std::exception &) {
        // The note is gone or unreadable: the pane keeps showing what it has.
    }
}

void PaperPaneWidget::fillMenu(QMenu *menu)
{
    if (!menu)
        return;
    menu->clear();
    fillPaperMenu(*menu, *editor, insertPicture);
}

QString PaperPaneWidget::storedTitle() const
{
    try {
        return library.noteSummary(noteId).title;
    } catch (const std::exception &) {
        return QString();
    }
}

void PaperPaneWidget::print()
{
    flush();
    printPaper(library, storedTitle(), paperSession->document().toNode(), this);
}

void PaperPaneWidget::exportPdf()
{
    flush();
    if (!app::exportsAllowed(this))
        return;
    const QString title = storedTitle();
    const QString path =
        app::transfer::saveFileDialog()(this, tr("Export Note as PDF"), app::suggestedPdfPath(title), tr("PDF (*.pdf)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!paperui::exportPdf(library, title, paperSession->document().toNode(), path, &error)) {
        QMessageBox::warning(this, tr("Export Note as PDF"), tr("The PDF couldn't be written. %1").arg(error),
                             QMessageBox::Ok);
    }
}

void PaperPaneWidget::focus()
{
    paperCanvas->setFocus(Qt::OtherFocusReason);
}

void PaperPaneWidget::setChangedCallback(std::function<void(const store::EditorSave &)> callback)
{
    persistence->listener = std::move(callback);
}

void PaperPaneWidget::command(EditCommand code)
{
    switch (code) {
    case Undo:
        editor->undo();
        break;
    case Redo:
        editor->redo();
        break;
    case Cut:
        if (editable)
            editor->cutSelection();
        break;
    case Copy:
        editor->copySelection();
        break;
    case Paste:
        if (editable)
            editor->paste();
        break;
    case SelectAll:
        editor->selectAll();
        break;
    }
}

bool PaperPaneWidget::toggleMark(const QString &mark)
{
    auto *box = editable && paperCanvas ? qobject_cast<PaperTextBoxEditor *>(paperCanvas->textBoxEditor()) : nullptr;
    if (!box)
        return false;
    box->toggleMark(mark);
    box->setFocus(Qt::OtherFocusReason);
    return true;
}

bool PaperPaneWidget::setTextAlign(const QString &alignment)
{
    auto *box = editable && paperCanvas ? qobject_cast<PaperTextBoxEditor *>(paperCanvas->textBoxEditor()) : nullptr;
    if (!box)
        return false;
    box->setTextAlign(alignment);
    box->setFocus(Qt::OtherFocusReason);
    return true;
}

void PaperPaneWidget::setPageSidebarVisible(bool visible)
{
    const QSignalBlocker quiet(toolbar->pagesAction);
    toolbar->pagesAction->setChecked(visible);
    showSidebar(visible);
}

void PaperPaneWidget::showSidebar(bool visible)
{
    if (sidebar)
        sidebar->setVisible(visible);
}

} // namespace velm::paperui
