#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace velm::store {
class Library;
}

namespace velm::app {

class NoteView;

// The editor's task provider and the runner of task commands. Tasks are not built yet:
// the center knows no task and emits nothing.
class TaskCenter : public QObject {
    Q_OBJECT
public:
    TaskCenter(store::Library &library, QObject *parent = nullptr);

    void setEditor(NoteView *view) { editorView = view; }
    void setWindow(QWidget *window) { windowWidget = window; }

signals:
    void openNoteRequested(const QString &noteId, const QString &taskBlockId);
    void detailsRequested(const QString &taskId);
    void followUpRequested(const QString &text);
    void notesChanged();

private:
    NoteView *editorView = nullptr;
    QWidget *windowWidget = nullptr;
};

} // namespace velm::app
