#pragma once

#include <QtGlobal>

#include <functional>

class QMenu;
class QString;
class QWidget;

namespace velm::store {
struct EditorSave;
}

namespace velm::app {

// An open Paper Note as the note view and the main window drive it. The pane that implements it
// lives with the Paper Notes editor; the shell only holds this interface, so it needn't link the
// editor's widgets.
class PaperPane {
public:
    enum EditCommand : qint32 { Undo = 0, Redo = 1, Cut = 2, Copy = 3, Paste = 4, SelectAll = 5 };

    // Ends text editing and saves what is left.
    virtual ~PaperPane() = default;
    virtual QWidget *widget() = 0;
    // Saves everything now; true when nothing is left unsaved.
    virtual bool flush() = 0;
    // Takes in a change made to the note outside the pane.
    virtual void reload() = 0;
    virtual bool isEditable() const = 0;
    virtual void fillMenu(QMenu *menu) = 0;
    virtual void print() = 0;
    virtual void exportPdf() = 0;
    virtual void focus() = 0;
    // Told after each save of the whole note.
    virtual void setChangedCallback(std::function<void(const store::EditorSave &)> callback) = 0;
    // Any other code than the six above does nothing.
    virtual void command(EditCommand command) = 0;
    // On the text box being edited; false when no text box is being edited.
    virtual bool toggleMark(const QString &mark) = 0;
    virtual bool setTextAlign(const QString &alignment) = 0;
};

} // namespace velm::app
