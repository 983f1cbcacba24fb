#pragma once

#include <QEvent>
#include <QPointF>
#include <QString>
#include <Qt>

class QAbstractScrollArea;
class QObject;

namespace velm::editor {
class VimController;
}

// Synthetic input for the screenshot sequences: no key or mouse hooks of the desktop are
// involved, and everything is delivered synchronously on the GUI thread.
namespace velm::app {

// Sends a mouse event of the type at a position in the area's viewport, with no modifiers, from
// the primary pointing device.
void sendMouse(QAbstractScrollArea &area, QEvent::Type type, const QPointF &position, Qt::MouseButton button,
               Qt::MouseButtons buttons);

// Replays Vim keys on the controller's engine: "<Esc>" and "<CR>" stand for Escape and Enter,
// every other character is one key. The controller is refreshed once at the end, so the
// result shows at once without the cursor's animation; an empty text only refreshes.
void typeVimKeys(editor::VimController &controller, const QString &keys);

// One key stroke, pressed and released, sent straight to the target as the desktop would deliver it.
void sendKey(QObject *target, int key, const QString &text, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Types the text one character at a time through sendKey, with no modifiers, so that it goes
// through the target's own key handling (the editor's "## " and "- " prefixes among it). Letters
// are sent with their upper-case key code, space, "#" and "-" with theirs, and every other
// character with the code Qt gives a key it has no name for.
void typeText(QObject *target, const QString &text);

} // namespace velm::app
