#pragma once

#include "vim/editor/vimstatus.h"
#include "vim/vimengine.h"
#include "vim/vimtypes.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QPainter;
class QVariantAnimation;

namespace velm::editor {

class NoteEditor;
class VimController;
class VimEditorBuffer;

// The Vim cursor as drawn, in viewport coordinates.
struct VimCursorShape {
    QRectF rect;
    // "block", "ring", "halo" or "char".
    QString style;
    bool focused = false;
};

struct VimGutterNumber {
    QString text;
    double x = 0;
    double baseline = 0;
    bool current = false;
};

// Draws the Vim cursor, the jump highlight and the line numbers over the editor's viewport and
// the gutter left of it; transparent for the mouse.
class VimOverlay : public QWidget {
    Q_OBJECT
public:
    VimOverlay(VimController *controller, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VimController *controller;
};

// The editor side of Vim mode: hands the editor's keys to the engine, keeps engine and editor in
// step, draws through the overlay and reports the status line's content.
class VimController : public QObject {
    Q_OBJECT
public:
    VimController(NoteEditor *editor, const velm::vim::VimOptions &options);
    ~VimController() override;

    std::function<void(const velm::vim::VimOptions &)> optionsChanged;

    void detach();
    void setOptions(const velm::vim::VimOptions &options);
    void setExHandler(std::function<std::optional<velm::vim::VimMessage>(velm::vim::VimExCommand)> handler);
    void resetMode();
    void refresh();
    VimStatus status() const;
    bool handleKeyPress(QKeyEvent *event);
    void feedKey(const velm::vim::VimKey &key);
    void flushInsert();
    void syncFromEditorCursor();
    void ensureCursorVisible();

    // Geometry and drawing (vimoverlay.cpp).
    std::optional<QRectF> caretRect() const;
    std::optional<VimCursorShape> cursorShape() const;
    void updateGutter();
    void placeOverlay();
    QList<VimGutterNumber> gutterNumbers() const;
    void paintCursor(QPainter *painter);
    void paintGutter(QPainter *painter);

    NoteEditor *noteEditor() const;
    velm::vim::VimEngine &vimEngine() { return *engine; }
    VimEditorBuffer &vimBuffer() { return *buffer; }
    VimOverlay *overlayWidget() const { return overlay; }
    int gutter() const { return gutterWidth; }
    bool jumpRunning() const;

signals:
    void statusChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool takesShortcut(QKeyEvent *event);
    bool escapeKey(const QKeyEvent *event) const;
    std::optional<QString> controlKeyFor(const QKeyEvent *event) const;
    std::optional<velm::vim::VimKey> vimKeyFor(const QKeyEvent *event) const;
    bool engineTakesPlainKeys() const;
    bool alive() const;
    void repaintOverlay();

    QPointer<NoteEditor> editor;
    std::unique_ptr<VimEditorBuffer> buffer;
    std::unique_ptr<velm::vim::VimEngine> engine;
    QPointer<VimOverlay> overlay;
    QVariantAnimation *animation = nullptr;
    QRectF jumpTarget;
    bool reducedMotion = false;
    int gutterWidth = 0;
    bool nativeCaretShown = true;
    bool dispatching = false;
    bool mouseSelecting = false;
    VimStatus lastStatus;
    QList<QMetaObject::Connection> connections;
};

} // namespace velm::editor
