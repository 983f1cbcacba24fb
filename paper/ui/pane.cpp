#include "paper/ui/pane.h"

#include "document/parse.h"
#include "notes/exportgate.h"
#include "notes/noteview.h"
#include "paper/model/session.h"
#include "paper/model/storage.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paper/ui/menus.h"
#include "paper/ui/pagesidebar.h"
#include "paper/ui/paperexport.h"
#include "paper/ui/textboxes.h"
#include "paper/ui/toolbar.h"
#include "paper/ui/toolstate.h"
#include "store/core/library.h"
#include "store/core/nativerows.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/core/workerconnection.h"
#include "store/notes/notes.h"
#include "transfer/export/noteexport.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QThread>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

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
    // A note handed in with its document was read already: the pane opens from it at once. One
    // handed in without (as the note view hands a Paper Note, to keep the window going) is read
    // and opened in steps.
    const bool withoutDocument = note.document.type.isEmpty();
    if (withoutDocument && note.summary.bodyKind != u"paper")
        return nullptr;
    try {
        auto pane = std::make_unique<PaperPaneWidget>(library, resources, note, editable, nullptr,
                                                      paper::PaperAutosave::Timing{100, 400, 2000}, parent,
                                                      withoutDocument ? PaneOpening::inSteps : PaneOpening::atOnce);
        pane->setSavesInBackgroundOnClose(true);
        return pane;
    } catch (const std::exception &) {
        return nullptr;
    }
}

namespace {

// Lets a long note's pages go on a worker: freeing a thousand pages holds the window for tens of
// milliseconds. The library's closing awaits it as it awaits a closing save.
void letGoOffThread(store::Library &library, std::unique_ptr<paper::PaperDocument> document)
{
    if (!document)
        return;
    // Its undo stack belongs to no thread from here, so the worker may delete it.
    document->undoStack().moveToThread(nullptr);
    auto held = std::make_shared<std::unique_ptr<paper::PaperDocument>>(std::move(document));
    // Under no note's id: a pane opening the note again has nothing to wait for here.
    startClosingSave(
        library, QString(),
        [held] {
            held->reset();
            return paper::PaperPersistence::SaveOutcome{};
        },
        {}, {});
}

} // namespace

// What the worker read: the document made from the stored base and the base's outside version,
// or why there is none; before that, for a long note, the document made from its first pages.
struct PaperPaneWidget::Opened {
    std::unique_ptr<paper::PaperDocument> first;
    int firstRevision = 0;
    std::unique_ptr<paper::PaperDocument> document;
    int revision = 0;
    bool notPaper = false;
    // The store can't read its content.
    bool unreadable = false;
    bool failed = false;
    // Set, under the lock, once the worker is done with everything above but first.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;

    void finish()
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            finished = true;
        }
        done.notify_all();
    }
    void await()
    {
        std::unique_lock<std::mutex> held(lock);
        done.wait(held, [this] { return finished; });
    }
};

// Holds the user's input to the pane while the rest of its pages are read: a press, a key or a
// shortcut given to the document built from the first pages would be undone by the rest coming
// in. The events are kept in their order and given again, as they came, once the pages are all
// there; a drag dropped meanwhile is refused, as its data goes with the drag. Scroll bars and
// the wheel go on as ever.
class PaperPaneWidget::InputHold : public QObject {
public:
    explicit InputHold(PaperPaneWidget *pane) : pane(pane) { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            break;
        default:
            return false;
        }
        // Scrolling acts on no page: the pages shown so far can be looked over meanwhile.
        if (!inPane(watched) || qobject_cast<QScrollBar *>(watched))
            return false;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            event->ignore();
            return true;
        default:
            break;
        }
        std::shared_ptr<QEvent> copy(event->clone());
        pane->hold([target = QPointer<QObject>(watched), copy] {
            if (target)
                QCoreApplication::sendEvent(target, copy.get());
        });
        return true;
    }

private:
    bool inPane(QObject *object) const
    {
        for (; object; object = object->parent()) {
            if (object == pane)
                return true;
        }
        return false;
    }

    PaperPaneWidget *pane;
};

PaperPaneWidget::PaperPaneWidget(store::Library &library, editor::ResourceProvider *resources,
                                 const store::Note &note, bool editable, PaperToolState *tools,
                                 paper::PaperAutosave::Timing timing, QWidget *parent, PaneOpening opening)
    : QWidget(parent), library(library), noteId(note.summary.id), editable(editable),
      persistence(std::make_shared<LibraryPaperPersistence>(library)), chunks(library), resources(resources),
      tools(tools), timing(timing)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebarWanted = QSettings().value(showsSidebarKey, true).toBool();

    // A pane of this note closed a moment ago may still be saving it: what the caller read then is
    // older than that save, and a save standing on it would be made against a stale revision.
    const bool waited = awaitClosingSave(library, noteId);

    // The stored text of a Paper Note ends with its paper, the document's only block: a note whose
    // last bytes say otherwise is opened here, at once, as before, which refuses one that holds
    // no paper right away and still opens any paper stored in another shape.
    bool endsAsPaper = false;
    bool firstPagesWanted = false;
    std::shared_ptr<const store::WorkerConnection> connection;
    if (opening == PaneOpening::inSteps) {
        // The last bytes, not characters: counting the characters of megabytes of text to find
        // the last ones held the window longer than the rest of the open.
        const QString tail =
            store::queryValue(
                library.database(),
                QStringLiteral("SELECT CAST(substr(CAST(document_json AS BLOB), -32) AS TEXT) FROM "
                               "note_documents WHERE note_id = ?"),
                {noteId})
                .toString();
        endsAsPaper = tail.endsWith(QLatin1String("\"type\":\"paper\"}],\"type\":\"doc\"}"));
        if (endsAsPaper)
            connection = std::make_shared<const store::WorkerConnection>(library);
        // A journal is replayed over the whole note, so a note that has one opens whole.
        try {
            firstPagesWanted = endsAsPaper && persistence->journal(noteId).empty();
        } catch (const std::exception &) {
            firstPagesWanted = false;
        }
    }
    if (!connection || !connection->reachable()) {
        // A library no worker can reach is read here too.
        std::optional<store::Note> read;
        if (waited || opening == PaneOpening::inSteps)
            read = library.note(noteId);
        const store::Note &current = read ? *read : note;
        // The note handed in was just read from the library: its document is the stored base, on
        // which the session replays whatever the journal holds beyond it.
        build(std::make_unique<paper::PaperDocument>(current.document), current.outsideVersion);
        return;
    }

    // The window shows the pane's place, plain, until the pages are there.
    placeholder = new QWidget(this);
    layout->addWidget(placeholder, 1);
    auto opened = std::make_shared<Opened>();
    this->opening = opened;
    const std::function<void()> beforeTheRest = beforeReadingTheRest;
    QThread *const windowThread = thread();
    // The read writes nothing: a pane opening the note again meanwhile needn't wait for it.
    startClosingSave(
        library, QString(),
        [connection, opened, windowThread, id = noteId, firstPagesWanted, beforeTheRest,
         self = QPointer<PaperPaneWidget>(this)] {
            try {
                const std::unique_ptr<store::Library> own = connection->open();
                if (!own)
                    throw store::StoreError(store::StoreError::databaseFailure,
                                            QStringLiteral("the library could not be opened for reading"));
                if (firstPagesWanted) {
                    // The first pages first, read from the stored text alone: the window lays
                    // them out and draws them while the rest is read below. Anything unusual
                    // in the text, and the note simply opens whole.
                    try {
                        store::NativeRows rows(
                            own->database(),
                            QStringLiteral("SELECT d.document_json, n.outside_version FROM "
                                           "note_documents d JOIN notes n ON n.id = d.note_id "
                                           "WHERE d.note_id = ?"),
                            {id});
                        if (rows.direct() && rows.next() && rows.bytes(0).isValidUtf8()) {
                            const std::optional<QByteArray> text =
                                paper::withFirstPagesOnly(rows.bytes(0), PaperPaneWidget::pagesReadFirst);
                            opened->firstRevision = int(rows.integer(1));
                            rows.finish();
                            if (text) {
                                doc::ParseResult parsed = doc::parseBytes(*text);
                                if (parsed.document) {
                                    opened->first = std::make_unique<paper::PaperDocument>(*parsed.document);
                                    opened->first->undoStack().moveToThread(windowThread);
                                }
                            }
                        }
                    } catch (const std::exception &) {
                        opened->first.reset();
                    }
                    if (opened->first) {
                        QMetaObject::invokeMethod(
                            qApp,
                            [self, opened] {
                                if (self)
                                    self->showFirstPages(*opened);
                            },
                            Qt::QueuedConnection);
                        if (beforeTheRest)
                            beforeTheRest();
                    }
                }
                store::Note read = own->note(id);
                opened->revision = read.outsideVersion;
                opened->document = std::make_unique<paper::PaperDocument>(read.document);
                opened->document->undoStack().moveToThread(windowThread);
            } catch (const paper::PaperDocument::NotPaper &) {
                opened->notPaper = true;
            } catch (const store::StoreError &error) {
                opened->unreadable = error.code() == store::StoreError::invalidContent;
                opened->failed = true;
            } catch (const std::exception &) {
                opened->failed = true;
            }
            opened->finish();
            return paper::PaperPersistence::SaveOutcome{};
        },
        [self = QPointer<PaperPaneWidget>(this), opened, &library] {
            if (self) {
                self->finishOpening(*opened);
            } else {
                letGoOffThread(library, std::move(opened->first));
                letGoOffThread(library, std::move(opened->document));
            }
        },
        QPointer<QObject>(qApp));
}

void PaperPaneWidget::showFirstPages(Opened &opened)
{
    // The whole note may be in already, or the pane closing.
    if (closed || paperSession || !opened.first)
        return;
    try {
        build(std::move(opened.first), opened.firstRevision);
    } catch (const std::exception &) {
        // The whole note, once read, opens the pane or says why it can't.
        unbuild();
        return;
    }
    firstPagesOnly = true;
    paperSession->setRestLoading(true);
    inputHold = std::make_unique<InputHold>(this);
    delete placeholder;
    placeholder = nullptr;
}

void PaperPaneWidget::hold(std::function<void()> action)
{
    heldInput.push_back(std::move(action));
}

void PaperPaneWidget::takeRest(Opened &opened)
{
    paper::PaperDocument &document = paperSession->document();
    document.takeRest(*opened.document, pagesReadFirst);
    if (opened.revision != opened.firstRevision)
        paperSession->autosave().setRevision(opened.revision);
    letGoOffThread(library, std::move(opened.document));
    firstPagesOnly = false;
    paperSession->setRestLoading(false);
    inputHold.reset();
    // Given in their order, each on the pages as they now are; an action may close the pane.
    const QPointer<PaperPaneWidget> self(this);
    std::vector<std::function<void()>> held = std::exchange(heldInput, {});
    for (const std::function<void()> &action : held) {
        action();
        if (!self)
            return;
    }
}

void PaperPaneWidget::dropWidgets()
{
    delete splitter;
    splitter = nullptr;
    sidebar = nullptr;
    paperCanvas = nullptr;
    delete toolbar;
    toolbar = nullptr;
    editor.reset();
}

void PaperPaneWidget::unbuild()
{
    inputHold.reset();
    heldInput.clear();
    firstPagesOnly = false;
    dropWidgets();
    if (paperSession)
        letGoOffThread(library, paperSession->releaseDocument());
    paperSession.reset();
    if (!placeholder) {
        placeholder = new QWidget(this);
        static_cast<QVBoxLayout *>(layout())->addWidget(placeholder, 1);
        placeholder->show();
    }
}

void PaperPaneWidget::finishOpening(Opened &opened)
{
    if (closed)
        return;
    if (firstPagesOnly) {
        if (opened.document) {
            try {
                takeRest(opened);
            } catch (const std::exception &) {
                // The first pages alone are never shown as the note, nor saved: when the rest
                // can't be taken in, the note says it can't be opened. A held action that failed
                // leaves the whole note open.
                if (firstPagesOnly) {
                    unbuild();
                    failure = tr("This note can't be opened.");
                    showFailure();
                    return;
                }
            }
            if (reloadWanted) {
                reloadWanted = false;
                reload();
            }
            emit pagesOpened();
            return;
        }
        // The first pages were readable, the whole note is not: nothing of it is shown.
        unbuild();
    }
    if (!opened.document) {
        // In the words the note view has for a note it can't show.
        if (opened.notPaper)
            failure = tr("This is a Paper Note. Paper Notes open in a later version of Velmora; their pages are kept "
                         "as they are.");
        else if (opened.unreadable)
            failure = tr("This note can't be opened: its contents aren't readable by this version. It's kept as it is.");
        else
            failure = tr("This note can't be opened.");
        showFailure();
        return;
    }
    try {
        build(std::move(opened.document), opened.revision);
    } catch (const std::exception &) {
        failure = tr("This note can't be opened.");
        showFailure();
        return;
    }
    delete placeholder;
    placeholder = nullptr;
    // The stored note may have changed between the read and now.
    if (reloadWanted) {
        reloadWanted = false;
        reload();
    }
    emit pagesOpened();
}

void PaperPaneWidget::showFailure()
{
    auto *label = new QLabel(failure, placeholder);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setEnabled(false);
    auto *box = new QVBoxLayout(placeholder);
    box->addWidget(label);
    label->show();
}

void PaperPaneWidget::build(std::unique_ptr<paper::PaperDocument> document, int revision)
{
    paper::PaperSession::Options options;
    options.inkChunks = &chunks;
    options.devicePixelRatio = parentWidget() ? parentWidget()->devicePixelRatioF() : qApp->devicePixelRatio();
    options.timing = timing;
    options.textDrawer = textDrawer();
    options.textHeight = textHeight();
    paperSession = paper::openSession(noteId, *persistence, options, std::move(document), revision);

    editor = std::make_unique<PaperEditor>(*paperSession, tools ? *tools : sharedToolState(), editable, resources,
                                           this);

    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    toolbar = new PaperToolBar(editor.get(), this);
    layout->insertWidget(0, toolbar, 0);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    // Opening in steps, the sidebar's rows follow a slice at a time too.
    auto *pages = new PaperPageSidebar(*editor, splitter, placeholder != nullptr);
    pages->setMinimumWidth(150);
    sidebar = pages;
    splitter->addWidget(sidebar);
    paperCanvas = new PaperCanvas(*editor, splitter);
    splitter->addWidget(paperCanvas);
    splitter->setStretchFactor(splitter->indexOf(sidebar), 0);
    splitter->setStretchFactor(splitter->indexOf(paperCanvas), 1);
    splitter->setSizes({190, 800});
    layout->insertWidget(1, splitter, 1);

    insertPicture = [this] { paperCanvas->choosePictures(std::nullopt, editor->currentPageId()); };
    toolbar->onPicture = insertPicture;

    // Only the user's own toggling is remembered; the harness's setPageSidebarVisible is not.
    connect(toolbar->pagesAction, &QAction::toggled, this, [this](bool on) {
        showSidebar(on);
        QSettings().setValue(showsSidebarKey, on);
    });
    {
        const QSignalBlocker quiet(toolbar->pagesAction);
        toolbar->pagesAction->setChecked(sidebarWanted);
    }
    showSidebar(sidebarWanted);

    setFocusProxy(paperCanvas);
    if (placeholder && placeholder->hasFocus())
        paperCanvas->setFocus(Qt::OtherFocusReason);
}

bool PaperPaneWidget::loading() const
{
    return !paperSession ? failure.isEmpty()
                         : firstPagesOnly || static_cast<PaperPageSidebar *>(sidebar)->filling();
}

PaperPaneWidget::~PaperPaneWidget()
{
    if (!closed && firstPagesOnly) {
        // What the user did while the rest was read is given to the whole note and saved below,
        // however long the rest still takes; with nothing done there is nothing to save.
        if (!heldInput.empty() && opening) {
            opening->await();
            try {
                if (opening->document)
                    takeRest(*opening);
            } catch (const std::exception &) {
                // A destructor has nobody to tell. Failing to take the rest in leaves the pane on
                // its first pages, which are never saved alone; a held action that failed leaves
                // the whole note, saved below.
            }
        }
        if (firstPagesOnly)
            closed = true;
        inputHold.reset();
        heldInput.clear();
    }
    if (!closed && paperSession) {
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
    closed = true;
    dropWidgets();
    if (paperSession) {
        // Saved or journalled by now (the last save holds what it needs of the pages): the pages
        // themselves go on a worker.
        std::unique_ptr<paper::PaperDocument> document = paperSession->releaseDocument();
        paperSession.reset();
        if (savesInBackgroundOnClose)
            letGoOffThread(library, std::move(document));
    }
}

bool PaperPaneWidget::flush()
{
    // Nothing can have been changed before the pages are open: what the user does while the
    // rest is read is held.
    if (closed || !paperSession || firstPagesOnly)
        return true;
    if (editor->textEditing())
        editor->endTextEditing();
    return paperSession->autosave().flush();
}

void PaperPaneWidget::reload()
{
    if (closed)
        return;
    if (!paperSession || firstPagesOnly) {
        reloadWanted = failure.isEmpty();
        return;
    }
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
    // Its commands would act on the first pages alone; the menu is filled again as it next opens.
    if (editor && !firstPagesOnly)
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

velm::doc::Node PaperPaneWidget::shownDocument() const
{
    // While the pages are still being read nothing can have changed them: what is stored is
    // what the pane is about to show.
    return paperSession && !firstPagesOnly ? paperSession->document().toNode()
                                           : library.note(noteId).document;
}

void PaperPaneWidget::print()
{
    flush();
    velm::doc::Node document;
    try {
        document = shownDocument();
    } catch (const std::exception &) {
        return;
    }
    printPaper(library, storedTitle(), document, this);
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
    velm::doc::Node document;
    try {
        document = shownDocument();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (document.type.isEmpty() || !paperui::exportPdf(library, title, document, path, &error)) {
        QMessageBox::warning(this, tr("Export Note as PDF"), tr("The PDF couldn't be written. %1").arg(error),
                             QMessageBox::Ok);
    }
}

void PaperPaneWidget::focus()
{
    if (paperCanvas)
        paperCanvas->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void PaperPaneWidget::setChangedCallback(std::function<void(const store::EditorSave &)> callback)
{
    persistence->listener = std::move(callback);
}

void PaperPaneWidget::command(EditCommand code)
{
    if (!editor)
        return;
    if (firstPagesOnly) {
        hold([self = QPointer<PaperPaneWidget>(this), code] {
            if (self)
                self->command(code);
        });
        return;
    }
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
    sidebarWanted = visible;
    if (!toolbar)
        return;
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
