#pragma once

class QKeyEvent;
class QMouseEvent;
class QPoint;
class QTextBlock;

namespace velm::editor {

class NoteEditor;

// What the editor's keys and mouse try first on process diagram atoms: opening a diagram for
// editing, its clickable parts.
class ProcessDiagrams {
public:
    explicit ProcessDiagrams(NoteEditor &editor) : editor(editor) {}

    // True when Enter was used up.
    bool handleEnter();
    // True when the pointer is over a clickable part of a diagram.
    bool mouseMove(const QPoint &point, int modifiers);
    bool mousePress(QMouseEvent *event);
    bool mouseDoubleClick(QMouseEvent *event);
    // True when it showed the menu of the diagram in the block.
    bool contextMenu(const QTextBlock &block, const QPoint &globalPoint);

private:
    NoteEditor &editor;
};

} // namespace velm::editor
