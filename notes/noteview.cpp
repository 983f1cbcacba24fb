#include "notes/noteview.h"
#include "notes/paperpane.h"

#include "notes/notelinking.h"
#include "notes/resourcelibrary.h"

#include "editor/companions/findbar.h"
#include "editor/companions/formatbar.h"
#include "editor/core/noteeditor.h"
#include "editor/core/tables/tableediting.h"
#include "vim/editor/vimcontroller.h"
#include "vim/editor/vimstatusline.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/engine/merge.h"

#include "document/output.h"
#include "document/parse.h"

#include <QDateTime>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>

namespace velm::app {

namespace {

constexpr int saveDelayMs = 400;
constexpr int retryDelayMs = 3000;

// Every character of the document, paragraph ends as U+2029 and the last one included, so a
// position in the editor is an index into it.
QString documentText(const QTextDocument *document)
{
    QString text;
    const int count = document->characterCount();
    text.reserve(count);
    for (int i = 0; i < count; ++i)
        text.append(document->characterAt(i));
    return text;
}

// A title longer than its field stays scrolled to wherever its caret last stood, showing its end
// without its beginning. Leaving the field for another part of the window puts the caret back at
// the start; leaving for another window or a popup keeps it, so typing goes on where it stopped.
class TitleStartsShown : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            auto *field = qobject_cast<QLineEdit *>(watched);
            if (field && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                field->setCursorPosition(0);
        }
        return false;
    }
};

} // namespace

// What a reload or a merge must not lose of the user's place.
struct NoteView::ViewState {
    QString text;
    int anchor = 0;
    int position = 0;
    int scroll = 0;
    bool editorFocused = false;
    QString title;
    int titleCursor = 0;
    bool titleFocused = false;
};

// A save whose document is being prepared on a worker thread from a snapshot of the editor.
struct NoteView::BackgroundSave {
    struct Prepared {
        std::optional<store::PreparedNote> note;
        QString error;
    };
    QString noteId;
    QString title;
    quint64 edits = 0;
    std::future<Prepared> result;
};

NoteView::NoteView(store::Library &library, ResourceLibrary *resources, QWidget *parent)
    : QWidget(parent), library(&library), resources(resources)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    banner = new QWidget(this);
    banner->setObjectName(QStringLiteral("banner"));
    auto *bannerLayout = new QHBoxLayout(banner);
    bannerLayout->setContentsMargins(16, 8, 16, 8);
    bannerLabel = new QLabel(banner);
    bannerLabel->setWordWrap(true);
    bannerLabel->setTextFormat(Qt::PlainText);
    bannerButton = new QPushButton(banner);
    bannerLayout->addWidget(bannerLabel, 1);
    bannerLayout->addWidget(bannerButton);
    banner->hide();
    connect(bannerButton, &QPushButton::clicked, this, [this] { emit restoreRequested(noteId); });
    layout->addWidget(banner);
    layout->addWidget(buildConflictBanner());
    layout->addWidget(buildHeader());

    titleField = new QLineEdit(this);
    titleField->setObjectName(QStringLiteral("noteTitle"));
    titleField->setPlaceholderText(tr("Title"));
    titleField->setFrame(false);
    QFont titleFont = titleField->font();
    titleFont.setPixelSize(26);
    titleFont.setWeight(QFont::Weight(600));
    titleField->setFont(titleFont);
    titleField->setTextMargins(30, 18, 30, 6);
    titleField->setAccessibleName(tr("Title"));
    layout->addWidget(titleField);
    titleField->installEventFilter(new TitleStartsShown(titleField));

    noteEditor = new editor::NoteEditor(this);
    noteEditor->setResourceProvider(resources);
    noteEditor->setAccessibleName(tr("Note"));
    layout->addWidget(noteEditor, 1);
    // Both bars stand above the editor, the formatting bar first.
    formats = new editor::FormatBar(noteEditor, this);
    layout->insertWidget(layout->indexOf(noteEditor), formats);
    finder = new editor::FindBar(noteEditor, this);
    finder->setAttribute(Qt::WA_StyledBackground);
    layout->insertWidget(layout->indexOf(noteEditor), finder);
    vimStatus = new editor::VimStatusLine(this);
    vimStatus->hide();
    layout->addWidget(vimStatus);

    emptyLabel = new QLabel(tr("Select a note, or press Ctrl+N to write a new one."), this);
    emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLabel->setEnabled(false);
    layout->addWidget(emptyLabel, 1);

    auto *statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 24, 0);
    saveStatus = new QLabel(this);
    saveStatus->setObjectName(QStringLiteral("saveStatus"));
    saveStatus->setTextFormat(Qt::PlainText);
    saveStatus->setContentsMargins(30, 4, 30, 6);
    saveStatus->setEnabled(false);
    statusRow->addWidget(saveStatus, 1);
    statusRow->addWidget(buildBacklinksButton());
    layout->addLayout(statusRow);

    saveTimer = new QTimer(this);
    saveTimer->setSingleShot(true);
    saveTimer->setInterval(saveDelayMs);
    retryTimer = new QTimer(this);
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(retryDelayMs);
    connect(saveTimer, &QTimer::timeout, this, [this] { autosave(); });
    connect(retryTimer, &QTimer::timeout, this, [this] { autosave(); });

    connect(noteEditor, &editor::NoteEditor::edited, this, &NoteView::markEdited);
    connect(titleField, &QLineEdit::textEdited, this, &NoteView::markEdited);
    connect(titleField, &QLineEdit::returnPressed, this,
            [this] { noteEditor->setFocus(Qt::OtherFocusReason); });
    connect(noteEditor, &editor::NoteEditor::checkpointRequested, this, &NoteView::saveCheckpoint);
    connect(noteEditor, &editor::NoteEditor::linkActivated, this, &NoteView::followLink);

    linking = std::make_unique<LibraryNoteLinking>(library);
    noteEditor->noteLinking = linking.get();

    showNote(QString());
}

void NoteView::showTitle(const QString &title)
{
    titleField->setText(title);
    // A title put in from the library shows its beginning, unless the user is typing in it.
    if (!titleField->hasFocus())
        titleField->setCursorPosition(0);
}

NoteView::~NoteView()
{
    delete vimController;
    const bool wasBlocked = blockSignals(true);
    try {
        save();
    } catch (...) {
        // Teardown goes on whatever the last save met.
    }
    blockSignals(wasBlocked);
    flushPaperPane();
    if (noteEditor)
        noteEditor->noteLinking = nullptr;
}

void NoteView::markEdited()
{
    if (loading || !editable || noteId.isEmpty())
        return;
    dirty = true;
    ++editCount;
    saveStatus->setText(tr("Editing"));
    saveTimer->start();
}

bool NoteView::save()
{
    // A save in flight ends first: nothing is stored out of order, and closing waits for it.
    if (inFlight) {
        inFlight->result.wait();
        finishBackgroundSave();
    }
    if (paper && !noteId.isEmpty()) {
        // The pane stores its own pages; only the title can be pending here.
        const bool flushed = !pane || pane->flush();
        if (dirty && editable) {
            saveTimer->stop();
            try {
                const store::NoteSummary summary = library->saveNote(noteId, titleField->text(), std::nullopt);
                dirty = false;
                saveStatus->setText(tr("Saved"));
                emit noteSaved(summary);
            } catch (const store::StoreError &) {
                saveStatus->setText(tr("Not saved — will retry"));
                retryTimer->start();
                return false;
            }
        }
        // No retry timer for the pages: the pane's autosave tries again on its own.
        if (!flushed)
            saveStatus->setText(tr("Not saved — will retry"));
        return flushed;
    }
    if (!dirty || noteId.isEmpty() || !editable)
        return true;
    if (halfMadeTable()) {
        // Saved once the table stands whole again; what is stored stays as it was.
        saveTimer->start();
        return false;
    }
    saveTimer->stop();

    QString error;
    const std::optional<doc::Node> document = noteEditor->document(&error);
    if (!document) {
        saveStatus->setText(tr("Not saved — this change can't be stored (%1)").arg(error));
        return false;
    }
    return storeDocument(store::prepareNote(*document), titleField->text(), editCount);
}

bool NoteView::halfMadeTable() const
{
    return noteEditor && noteEditor->tableEditing().changingWholeTable();
}

void NoteView::autosave()
{
    // The save in flight looks again when it ends.
    if (inFlight)
        return;
    // A table command that makes the whole table again lets the window paint between its steps;
    // the note is saved once the command has ended.
    if (halfMadeTable()) {
        saveTimer->start();
        return;
    }
    if (!dirty || noteId.isEmpty() || !editable || paper
        || noteEditor->QTextEdit::document()->characterCount() < backgroundSaveFrom) {
        save();
        return;
    }
    saveTimer->stop();
    auto job = std::make_unique<BackgroundSave>();
    job->noteId = noteId;
    job->title = titleField->text();
    job->edits = editCount;
    try {
        job->result = std::async(std::launch::async, [this, snapshot = noteEditor->snapshot()] {
            BackgroundSave::Prepared prepared;
            try {
                if (const std::optional<doc::Node> document = editor::NoteEditor::documentOf(snapshot, &prepared.error))
                    prepared.note = store::prepareNote(*document);
            } catch (const std::exception &failure) {
                prepared.error = QString::fromLocal8Bit(failure.what());
            } catch (...) {
                prepared.error = tr("the note could not be prepared");
            }
            // Posted to the view's thread; the view waits for this worker before it goes.
            QMetaObject::invokeMethod(this, [this] { finishBackgroundSave(); }, Qt::QueuedConnection);
            return prepared;
        });
    } catch (const std::system_error &) {
        // No thread to be had: the note is saved here instead, as a short one is.
        save();
        return;
    }
    inFlight = std::move(job);
}

bool NoteView::finishBackgroundSave()
{
    if (!inFlight)
        return !dirty;
    const std::unique_ptr<BackgroundSave> job = std::move(inFlight);
    BackgroundSave::Prepared prepared;
    try {
        prepared = job->result.get();
    } catch (const std::exception &failure) {
        prepared.error = QString::fromLocal8Bit(failure.what());
    } catch (...) {
        prepared.error = tr("the note could not be prepared");
    }
    // Another note is shown only after this one's saves have ended; a note that stopped being
    // writable meanwhile is left as it is stored.
    if (job->noteId != noteId || !editable)
        return false;
    if (!prepared.note) {
        saveStatus->setText(tr("Not saved — this change can't be stored (%1)").arg(prepared.error));
        return false;
    }
    const bool stored = storeDocument(*prepared.note, job->title, job->edits);
    // Edits made while it was prepared are saved next. Their own autosave may have come and gone
    // while this one was in flight, so the timer is started again here, unless a failed store
    // has its retry waiting.
    if (dirty && !retryTimer->isActive() && !saveTimer->isActive())
        saveTimer->start();
    return stored;
}

bool NoteView::storeDocument(const store::PreparedNote &prepared, const QString &title, quint64 edits)
{
    try {
        const store::EditorSave result = library->saveFromEditor(noteId, title, prepared, baseOutsideVersion);
        dirty = editCount != edits;
        retryTimer->stop();
        if (!dirty)
            saveStatus->setText(tr("Saved"));
        if (result.outsideVersion && *result.outsideVersion > baseOutsideVersion)
            baseOutsideVersion = *result.outsideVersion;
        if (result.merged && dirty) {
            mergeUnderLaterEdits(*result.merged, title);
        } else if (result.merged) {
            const ViewState state = captureViewState();
            loading = true;
            if (titleField->text() != result.merged->title)
                showTitle(result.merged->title);
            resetVimMode();
            noteEditor->loadDocument(result.merged->document);
            loading = false;
            baseOutsideVersion = result.merged->outsideVersion;
            restoreViewState(state);
        }
        if (result.conflictKept)
            emit conflictKept();
        emit noteSaved(result.summary);
        return !dirty;
    } catch (const std::exception &) {
        // Called from timers and from a finished worker's posted call: nothing may reach the
        // event loop. The edits stay in the editor, marked unsaved, and are tried again.
        loading = false;
        saveStatus->setText(tr("Not saved — will retry"));
        retryTimer->start();
        return false;
    }
}

// What arrived from elsewhere was merged with the saved snapshot while the user typed on: the
// later edits are merged into that the same way, so neither side is lost, and saved next.
void NoteView::mergeUnderLaterEdits(const store::EditorMerge &merged, const QString &savedTitle)
{
    baseOutsideVersion = merged.outsideVersion;
    const std::optional<doc::Node> now = noteEditor->document(nullptr);
    std::optional<merge::Merged> both;
    if (now)
        both = merge::mergeDocument(merged.editedDocument.toJson(), now->toJson(), merged.document.toJson());
    const std::optional<doc::Node> document = both ? doc::parse(both->value).document : std::nullopt;
    if (!document)
        return;
    if (both->overlaps > 0) {
        // The later typing wins where it met what arrived; what is stored now (the received
        // version merged with the snapshot) is kept whole as a conflict before the next save
        // replaces it, so nothing that arrived is lost.
        library->recordConflict(library->itemPayloadOf(sync::Kind::note, noteId), std::nullopt);
        emit conflictKept();
    }
    const ViewState state = captureViewState();
    loading = true;
    // A title typed since the snapshot stays; otherwise the merged one shows.
    if (titleField->text() == savedTitle && titleField->text() != merged.title)
        showTitle(merged.title);
    resetVimMode();
    noteEditor->loadDocument(*document);
    loading = false;
    restoreViewState(state);
    if (!saveTimer->isActive())
        saveTimer->start();
}

void NoteView::standOnOutsideVersion(int version)
{
    if (version > baseOutsideVersion)
        baseOutsideVersion = version;
}

void NoteView::showNote(const QString &id)
{
    // A table command making the whole table again lets the window paint, and a sync pass's
    // reload may come meanwhile: the note stays as the command leaves it, and the save that
    // follows merges what arrived.
    if (halfMadeTable())
        return;
    // Typing that can't be stored yet is never dropped for another note: the view stays on it, the
    // status says why, and the retry goes on.
    if (dirty && !save())
        return;

    resetVimMode();
    releasePaperPane();
    paper = false;
    paperInTrash = false;
    saveTimer->stop();
    retryTimer->stop();
    noteId = id;
    dirty = false;
    loading = true;
    editable = false;

    if (!finder->isHidden())
        finder->dismiss();
    const bool shown = !id.isEmpty();
    formats->setVisible(false);
    titleField->setVisible(shown);
    header->setVisible(shown);
    noteEditor->setVisible(shown);
    saveStatus->setVisible(shown);
    emptyLabel->setVisible(!shown);
    vimStatus->setVisible(shown && vimController);

    noteEditor->setNoteId(id);
    linking->currentNoteId = id;
    updateBacklinks();
    updateTagBar();
    showBanner(QString(), QString());
    saveStatus->clear();

    if (!shown) {
        titleField->clear();
        titleField->setReadOnly(true);
        noteEditor->setReadOnly(true);
        noteEditor->loadDocument(doc::emptyDocument());
        loading = false;
        updateConflictBanner();
        emit paperShown();
        return;
    }

    try {
        // A Paper Note's pane reads its pages itself, off the window's thread: its document is not
        // read here.
        store::Note note = library->noteWithoutDocument(id);
        if (note.summary.bodyKind != u"paper")
            note = library->note(id);
        showTitle(note.summary.title);
        baseOutsideVersion = note.outsideVersion;
        const bool inTrash = !note.summary.deletedAt.isEmpty();
        paper = note.summary.bodyKind == u"paper";
        if (paper) {
            noteEditor->loadDocument(doc::emptyDocument());
            showPaperNote(note, inTrash);
        } else {
            noteEditor->loadDocument(note.document);
            if (inTrash)
                showBanner(tr("This note is in the Trash."), tr("Restore"));
        }
        // A Paper Note is written through its pane, so only an editable pane makes it editable.
        editable = !inTrash && (!paper || (pane && pane->isEditable()));
    } catch (const store::StoreError &error) {
        titleField->clear();
        noteEditor->loadDocument(doc::emptyDocument());
        showBanner(
            error.code() == store::StoreError::invalidContent
                ? tr("This note can't be opened: its contents aren't readable by this version. It's kept "
                     "as it is.")
                : tr("This note can't be opened."),
            QString());
        editable = false;
        paper = false;
    }

    titleField->setReadOnly(!editable);
    noteEditor->setReadOnly(!editable || paper);
    noteEditor->setVisible(!paper);
    formats->setVisible(editable && !paper);
    // Vim's keys and ruler belong to a text the user can change: a Paper Note or a note in the
    // Trash shows no status line for them.
    vimStatus->setVisible(vimController && editable && !paper);
    formats->updateState();
    loading = false;
    if (editable)
        noteEditor->retryFailedRemoteImages();
    updateConflictBanner();
    emit paperShown();
}

void NoteView::showPaperNote(const store::Note &note, bool inTrash)
{
    paperInTrash = inTrash;
    const bool allowed = paperEditingEnabled && paperEditingEnabled();
    if (createPaperPane) {
        releasePaperPane();
        try {
            pane = createPaperPane(note, allowed && !inTrash);
        } catch (const std::exception &) {
            pane.reset();
        }
    }
    if (!pane) {
        showBanner(tr("This is a Paper Note. Paper Notes open in a later version of Velmora; their "
                      "pages are kept as they are."),
                   QString());
        return;
    }
    paneWidget = pane->widget();
    if (paneWidget) {
        auto *box = static_cast<QVBoxLayout *>(layout());
        box->insertWidget(box->indexOf(noteEditor), paneWidget, 1);
        paneWidget->show();
    }
    noteEditor->hide();
    pane->setChangedCallback([this](const store::EditorSave &saved) {
        // A pane's last save may end after the view has moved on to another note.
        if (saved.summary.id == noteId)
            saveStatus->setText(tr("Saved"));
        emit noteSaved(saved.summary);
        if (saved.conflictKept)
            emit conflictKept();
    });
    if (inTrash)
        showBanner(tr("This note is in the Trash."), tr("Restore"));
    else if (!allowed)
        showBanner(tr("Paper Notes are read-only on this PC. Turn on Settings › Labs › Create and edit Paper Notes "
                      "to edit them."),
                   QString());
}

void NoteView::releasePaperPane()
{
    pane.reset();
    // A widget the pane didn't take with it would stay in the layout over the next note.
    delete paneWidget.data();
    paneWidget.clear();
}

void NoteView::showBanner(const QString &text, const QString &buttonText)
{
    bannerLabel->setText(text);
    bannerButton->setText(buttonText);
    bannerButton->setVisible(!buttonText.isEmpty());
    banner->setVisible(!text.isEmpty());
}

void NoteView::reload()
{
    const QString id = noteId;
    // Typing not yet stored goes in first, merged with what arrived or kept beside it; while it
    // can't be stored the view keeps it (the retry runs) rather than show the note over it.
    if (dirty && !save())
        return;
    // The pane takes the change in itself, keeping its place, its tools and its undo history, as
    // long as the note is still a Paper Note in the same place.
    if (pane && paper && !id.isEmpty()) {
        try {
            const store::Note note = library->note(id);
            const bool inTrash = !note.summary.deletedAt.isEmpty();
            if (note.summary.bodyKind == u"paper" && inTrash == paperInTrash) {
                loading = true;
                showTitle(note.summary.title);
                loading = false;
                pane->reload();
                updateTagBar();
                updateConflictBanner();
                return;
            }
        } catch (const store::StoreError &) {
            // Shown again from scratch below, which says what is wrong with it.
        }
    }
    std::optional<ViewState> state;
    if (!id.isEmpty() && !paper && !noteEditor->isHidden())
        state = captureViewState();
    showNote(id);
    if (state && noteId == id && !paper)
        restoreViewState(*state);
}

NoteView::ViewState NoteView::captureViewState() const
{
    ViewState state;
    state.text = documentText(noteEditor->document());
    const QTextCursor cursor = noteEditor->textCursor();
    state.anchor = cursor.anchor();
    state.position = cursor.position();
    state.scroll = noteEditor->verticalScrollBar()->value();
    state.editorFocused = noteEditor->hasFocus();
    state.title = titleField->text();
    state.titleCursor = titleField->cursorPosition();
    state.titleFocused = titleField->hasFocus();
    return state;
}

void NoteView::restoreViewState(const ViewState &state)
{
    const QString text = documentText(noteEditor->document());
    const int last = std::max(int(text.size()) - 1, 0);
    const int anchor = std::clamp(merge::mapPosition(state.anchor, state.text, text), 0, last);
    const int position = std::clamp(merge::mapPosition(state.position, state.text, text), 0, last);
    QTextCursor cursor(noteEditor->document());
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    noteEditor->setTextCursor(cursor);
    noteEditor->verticalScrollBar()->setValue(state.scroll);
    titleField->setCursorPosition(merge::mapPosition(state.titleCursor, state.title, titleField->text()));
    if (state.editorFocused)
        noteEditor->setFocus(Qt::OtherFocusReason);
    else if (state.titleFocused)
        titleField->setFocus(Qt::OtherFocusReason);
}

void NoteView::saveCheckpoint(const doc::Node &before, bool largePaste)
{
    if (!editable || noteId.isEmpty())
        return;
    try {
        library->addRevision(
            noteId, largePaste ? QStringLiteral("large_paste") : QStringLiteral("destructive_change"),
            titleField->text(), store::prepareNote(before), QDateTime::currentMSecsSinceEpoch());
    } catch (const store::StoreError &) {
        // A checkpoint is a courtesy; the edit goes on without it.
    }
}

void NoteView::flushPaperPane()
{
    if (pane)
        pane->setChangedCallback({});
    releasePaperPane();
}

void NoteView::setVimMode(bool on, const vim::VimOptions &newOptions)
{
    vimOn = on;
    options = newOptions;
    if (!on) {
        if (vimController) {
            vimController->detach();
            vimController->deleteLater();
            vimController = nullptr;
        }
        vimStatus->hide();
        return;
    }
    if (vimController) {
        vimController->setOptions(newOptions);
        return;
    }
    vimController = new editor::VimController(noteEditor, newOptions);
    vimController->setExHandler([this](vim::VimExCommand command) { return answerExCommand(command); });
    vimController->optionsChanged = [this](const vim::VimOptions &changed) {
        options = changed;
        if (vimOptionsChanged)
            vimOptionsChanged(changed);
    };
    editor::VimController *controller = vimController;
    connect(controller, &editor::VimController::statusChanged, vimStatus,
            [this, controller] { vimStatus->setStatus(controller->status()); });
    vimStatus->setStatus(controller->status());
    vimStatus->setVisible(!noteId.isEmpty() && editable && !paper);
}

editor::VimController *NoteView::vimModeController() const
{
    return vimController;
}

// Another note, or the shown one merged with a change from elsewhere, replaces the document:
// the insert typed so far is recorded and its edit group closed before it goes.
void NoteView::resetVimMode()
{
    if (vimController)
        vimController->resetMode();
}

std::optional<vim::VimMessage> NoteView::answerExCommand(vim::VimExCommand command)
{
    const bool saved = save();
    if (command == vim::VimExCommand::write) {
        if (!saved)
            return vim::VimMessage{tr("E: not saved yet; Velmora will try again"), true};
        const QString title = titleField->text().trimmed();
        return vim::VimMessage{
            tr("\"%1\" written").arg(title.isEmpty() ? tr("Untitled") : title), false};
    }
    QTimer::singleShot(0, this, [this] { emit closeRequested(); });
    return std::nullopt;
}

} // namespace velm::app
