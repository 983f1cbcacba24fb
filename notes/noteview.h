#pragma once

#include "store/notes/editorsave.h"
#include "store/notes/notes.h"
#include "store/notes/preparation.h"
#include "store/sync/syncitems.h"
#include "vim/vimoptions.h"
#include "vim/vimtypes.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QTimer;
class QToolButton;

namespace velm::doc {
struct Node;
}

namespace velm::store {
class Library;
}

namespace velm::editor {
class FindBar;
class FormatBar;
class NoteEditor;
class VimController;
class VimStatusLine;
}

namespace velm::app {

class LibraryNoteLinking;
class PaperPane;
class LocationChip;

// Where "Export Note as PDF" suggests writing a note with that title: in Documents, named after
// the title with the characters file names can't hold replaced.
QString suggestedPdfPath(const QString &title);
class ResourceLibrary;

// The pane that shows one note around the editor and keeps it in the library: an edit is
// stored 400 ms after the last keystroke, a failed store is tried again after 3000 ms, and a
// version that arrived from elsewhere meanwhile is merged or kept apart by the library.
class NoteView : public QWidget {
    Q_OBJECT
public:
    NoteView(store::Library &library, ResourceLibrary *resources, QWidget *parent = nullptr);
    ~NoteView() override;

    // Called with the new options when Vim mode changes them itself.
    std::function<void(const vim::VimOptions &)> vimOptionsChanged;
    // Makes the pane that edits or shows a Paper Note (editable or not); may throw. Unset means
    // Paper Notes can't be shown here.
    std::function<std::unique_ptr<PaperPane>(const store::Note &, bool)> createPaperPane;
    // Whether Paper Notes may be edited on this PC; unset means no.
    std::function<bool()> paperEditingEnabled;
    // The shown note's open sync conflict; unset means there is no sync service to ask.
    std::function<std::optional<store::SyncConflict>(const QString &)> conflictFor;
    // Printing and PDF export of a Paper Note when no paper pane is open; unset means neither is
    // available.
    std::function<void(const QString &)> printPaperNote;
    std::function<void(const QString &)> exportPaperPdf;

    // Stores what is pending, after a save in flight has ended; true when nothing is left unsaved.
    bool save();
    // Notes of at least this many characters are prepared for storing off the GUI thread.
    static constexpr int backgroundSaveFrom = 100'000;
    // Shows the note, or the empty state for an empty id. Edits of the previous note are stored
    // first; while they can't be, the view stays on that note with its edits (shownNoteId tells).
    void showNote(const QString &noteId);
    // Shows the same note again after it changed elsewhere, keeping caret, selection, scroll and
    // focus. Edits not yet stored are stored first; while they can't be, the view keeps them and
    // shows the note as it is.
    void reload();
    // Lets the open paper pane finish its last save unheard and releases it.
    void flushPaperPane();
    void setVimMode(bool on, const vim::VimOptions &options);

    QString shownNoteId() const { return noteId; }
    bool hasUnsavedEdits() const { return dirty; }
    bool showsPaperNote() const { return paper; }
    // The pane of the shown Paper Note; null while none is open.
    PaperPane *paperPane() const { return pane.get(); }
    bool vimMode() const { return vimOn; }
    editor::VimController *vimModeController() const;
    // The strip under the editor that shows Vim mode's status, hidden while the mode is off.
    editor::VimStatusLine *vimStatusLine() const { return vimStatus; }
    vim::VimOptions vimOptions() const { return options; }
    editor::NoteEditor *editor() const { return noteEditor; }
    editor::FindBar *findBar() const { return finder; }
    editor::FormatBar *formatBar() const { return formats; }
    // The version from elsewhere that the shown note's content stands on; a save that finds a
    // newer one merges with it.
    int outsideVersion() const { return baseOutsideVersion; }
    // Someone else (a task command) stored the note exactly as the editor shows it, at that
    // version: the view stands on it, as after its own save.
    void standOnOutsideVersion(int version);

    // The header around the note (notebook, location, tags, shortcut star), its backlinks and the
    // links followed from it.
    void updateTagBar();
    void updateBacklinks();
    // Shows the banner while the shown note has an open sync conflict, hides it otherwise.
    void updateConflictBanner();
    void print();
    void exportPdf();
    void attachFiles();
    void focusTitle();
    void focusTagField();
    LocationChip *locationChip() const { return location; }

signals:
    void paperShown();
    void noteSaved(const velm::store::NoteSummary &summary);
    void restoreRequested(const QString &noteId);
    void noteLinkRequested(const QString &link);
    void organized();
    void keepThisVersionRequested(const QString &noteId);
    void useOtherVersionRequested(const velm::store::SyncConflict &conflict);
    void compareVersionsRequested();
    void closeRequested();
    void conflictKept();

private:
    struct ViewState;
    struct BackgroundSave;

    void markEdited();
    void showTitle(const QString &title);
    // The timers' save: a long note's document is made and prepared off the GUI thread from a
    // snapshot, and stored when that ends; a short one is stored at once.
    void autosave();
    // Whether the editor's note holds a table that a command is still making again.
    bool halfMadeTable() const;
    bool finishBackgroundSave();
    bool storeDocument(const store::PreparedNote &prepared, const QString &title, quint64 edits);
    void mergeUnderLaterEdits(const store::EditorMerge &merged, const QString &savedTitle);
    void showPaperNote(const store::Note &note, bool inTrash);
    // Deletes the pane and then its widget, when that is still there.
    void releasePaperPane();
    void saveCheckpoint(const velm::doc::Node &before, bool largePaste);
    void showBanner(const QString &text, const QString &buttonText);
    ViewState captureViewState() const;
    void restoreViewState(const ViewState &state);

    // Header, backlinks and links.
    QWidget *buildConflictBanner();
    QWidget *buildHeader();
    QToolButton *buildBacklinksButton();
    void followLink(const QString &link);
    void fillNotebookMenu();
    void moveToNotebook(const QString &notebookId);
    void toggleShortcut();
    bool isShortcut() const;
    void addTag(const QString &name);
    void removeTag(const QString &tagId);

    store::Library *library;
    QString noteId;
    bool editable = false;
    bool dirty = false;
    bool loading = false;
    // Counts edits, so a save made from a snapshot knows whether the user typed on meanwhile.
    quint64 editCount = 0;
    std::unique_ptr<BackgroundSave> inFlight;
    QLineEdit *titleField = nullptr;
    editor::NoteEditor *noteEditor = nullptr;
    editor::FormatBar *formats = nullptr;
    editor::FindBar *finder = nullptr;
    QLabel *saveStatus = nullptr;
    std::unique_ptr<LibraryNoteLinking> linking;
    QWidget *banner = nullptr;
    QLabel *bannerLabel = nullptr;
    QPushButton *bannerButton = nullptr;
    QLabel *emptyLabel = nullptr;
    QTimer *saveTimer = nullptr;
    QTimer *retryTimer = nullptr;
    ResourceLibrary *resources;
    bool paper = false;
    std::unique_ptr<PaperPane> pane;
    // The pane's widget, which may go with its parent before the pane does.
    QPointer<QWidget> paneWidget;
    bool paperInTrash = false;
    int baseOutsideVersion = 0;
    bool vimOn = false;
    vim::VimOptions options;
    // Vim mode's controller (deleted through the event loop when the mode goes off) and the
    // status line under the editor.
    QPointer<editor::VimController> vimController;
    editor::VimStatusLine *vimStatus = nullptr;
    std::optional<vim::VimMessage> answerExCommand(vim::VimExCommand command);
    void resetVimMode();

    // Header, backlinks and links.
    QWidget *header = nullptr;
    // Another connection's writes (another window, the sync worker) send no signal here; the
    // header looks at the library's change counter instead.
    QTimer *outsideWrites = nullptr;
    qint64 seenDataVersion = -1;
    void checkOutsideWrites();
    QToolButton *notebookButton = nullptr;
    LocationChip *location = nullptr;
    QWidget *tagChips = nullptr;
    QLineEdit *tagField = nullptr;
    QStringListModel *tagNames = nullptr;
    QToolButton *star = nullptr;
    QToolButton *backlinksButton = nullptr;

    // The conflict banner and the conflict it shows.
    QWidget *conflictBanner = nullptr;
    QLabel *conflictLabel = nullptr;
    QPushButton *useOtherButton = nullptr;
    std::optional<store::SyncConflict> shownConflict;
};

} // namespace velm::app
