#pragma once

#include "process/model.h"

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QTextBlock>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QMimeData;
class QMouseEvent;
class QPoint;
class QPointF;
class QWidget;

namespace velm::editor {

class AtomObject;
class NoteEditor;
class ProcessDrawing;

// The process diagrams of one note editor: finding them under positions and the pointer,
// opening the step editor on them and writing its result back as one undo step, the typed
// "/process" command, Insert Process Diagram, the diagram's menu and copies. Keeps no document
// state between calls: every operation reads the block records afresh.
class ProcessDiagrams : public QObject {
    Q_OBJECT

public:
    // The diagram the user finished with, or nothing when the dialog was cancelled.
    using Completion = std::function<void(const std::optional<velm::process::Diagram> &)>;
    using DialogHook = std::function<void(const velm::process::Diagram &, std::optional<int> step,
                                          const QRect &anchor, Completion completion)>;

    explicit ProcessDiagrams(NoteEditor &editor);

    // Shown instead of the step editor when set: tests complete the edit through it.
    DialogHook dialogHook;

    // Opens the step editor for the diagram at the position; false when there is none or the
    // note is read-only.
    bool edit(int position, std::optional<int> step = std::nullopt);
    // True when Enter was used up.
    bool handleEnter();
    // The Insert Process Diagram command: the selected list text as steps, or a new diagram.
    void insertDiagram();
    void deleteDiagram(int position);

    // True when the pointer is over a part of a diagram that opens a linked note.
    bool mouseMove(const QPointF &point, Qt::KeyboardModifiers modifiers);
    bool mousePress(QMouseEvent *event);
    bool mouseDoubleClick(QMouseEvent *event);
    // True when it showed the menu of the diagram in the block.
    bool contextMenu(const QTextBlock &block, const QPoint &globalPoint);
    // Plain text only: the outline, or the fenced Mermaid block; null without a diagram there.
    QMimeData *mimeData(int position, bool asMermaid) const;
    // The diagram's menu, owned by the caller; null without a diagram at the position.
    QMenu *diagramMenu(int position, QWidget *parent);

    std::optional<velm::process::Diagram> diagramAt(int position) const;
    // The diagram block whose atom, grown by 2 pixels, holds the viewport point.
    QTextBlock atomBlockAt(const QPointF &point) const;

private:
    void newDiagram(const velm::process::Diagram &diagram, int insertPosition, std::optional<int> replacePosition,
                    const QString &paragraphText);
    std::shared_ptr<const ProcessDrawing> drawingOf(const QTextBlock &block) const;
    QRectF atomRectInViewport(const QTextBlock &block) const;
    QRect anchorRect(int position) const;
    void selectAtom(int position);
    void openEditor(const velm::process::Diagram &diagram, std::optional<int> step, const QRect &anchor,
                    Completion completion);
    void insertDiagramAt(const velm::process::Diagram &diagram, int position);
    void replaceParagraph(const QTextBlock &paragraph, const velm::process::Diagram &diagram);
    void openNote(const QString &link);
    // The note shown now is not the one the dialog was opened on: the result goes to the clipboard.
    bool keptForClosedNote(const QString &noteId, const velm::process::Diagram &diagram);
    AtomObject *atoms() const;
    std::optional<int> stepUnder(const QTextBlock &block, const QPointF &viewportPoint, bool noteIcons,
                                 bool control) const;

    NoteEditor &editor;
};

} // namespace velm::editor
