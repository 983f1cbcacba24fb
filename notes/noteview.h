#pragma once

#include "store/notes.h"
#include "vim/vimoptions.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace velm::store {
class Library;
}

namespace velm::app {

class ResourceLibrary;

// The pane that shows and saves the open note. The editor, saving, conflicts and Paper
// Notes are not built yet: the view shows no note, so there is never anything to save.
class NoteView : public QWidget {
    Q_OBJECT
public:
    NoteView(store::Library &library, ResourceLibrary *resources, QWidget *parent = nullptr);

    // True when nothing had to be saved or the save succeeded.
    bool save();
    void flushPaperPane();
    void setVimMode(bool on, const vim::VimOptions &options);

    QString shownNoteId() const { return QString(); }
    bool hasUnsavedEdits() const { return false; }
    bool showsPaperNote() const { return false; }
    bool vimMode() const { return vimOn; }
    vim::VimOptions vimOptions() const { return options; }

    // Called with the new options when Vim mode changes them itself.
    std::function<void(const vim::VimOptions &)> vimOptionsChanged;

signals:
    void noteSaved(const velm::store::NoteSummary &summary);
    void conflictKept();
    void keepThisVersionRequested(const QString &noteId);
    void compareVersionsRequested();
    void restoreRequested(const QString &noteId);
    void noteLinkRequested(const QString &link);
    void organized();
    void closeRequested();

private:
    bool vimOn = false;
    vim::VimOptions options;
};

} // namespace velm::app
