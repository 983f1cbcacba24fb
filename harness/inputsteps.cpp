/*
 * Builds Qt mouse and key events by hand and delivers them with sendEvent, so the target's
 * handlers have run when a helper returns. Vim text takes another way: typeVimKeys splits it into
 * keys and hands them to the controller's engine without a Qt event. Plain text goes through
 * sendKey, one press and one release for each character.
 */
#include "harness/inputsteps.h"

#include "vim/editor/vimcontroller.h"
#include "vim/editor/vimeditorbuffer.h"
#include "vim/vimengine.h"
#include "vim/vimtypes.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>

namespace velm::app {

void sendMouse(QAbstractScrollArea &area, QEvent::Type type, const QPointF &position, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // A scroll area takes its mouse input through the viewport, so the event is sent there and the
    // position counts from the viewport's corner, not from the frame's.
    QWidget *viewport = area.viewport();
    const QPointF global = viewport->mapToGlobal(position);
    QMouseEvent event(type, position, global, button, buttons, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    QCoreApplication::sendEvent(viewport, &event);
}

void typeVimKeys(editor::VimController &controller, const QString &keys)
{
    static const QString escape = QStringLiteral("<Esc>");
    static const QString enter = QStringLiteral("<CR>");
    vim::VimEngine &engine = controller.vimEngine();
    editor::VimEditorBuffer &buffer = controller.vimBuffer();
    QStringView rest(keys);
    while (!rest.isEmpty()) {
        vim::VimKey key;
        // The named keys are tested before the single character: "<Esc>x" gives Escape and then x,
        // while a "<" that starts neither name is parsed as a key of its own.
        if (rest.startsWith(escape)) {
            key.kind = vim::VimKeyKind::escape;
            rest = rest.mid(escape.size());
        } else if (rest.startsWith(enter)) {
            key.kind = vim::VimKeyKind::enter;
            rest = rest.mid(enter.size());
        } else {
            // One character, also when it lies outside the Basic Multilingual Plane.
            const qsizetype width = rest.size() > 1 && rest.front().isHighSurrogate() ? 2 : 1;
            key = vim::parseKey(rest.left(width).toString(), false);
            rest = rest.mid(width);
        }
        engine.handleKey(key);
        buffer.suspendEdit();
    }
    // What refresh reads as a moved cursor: it scrolls the caret into view before drawing.
    buffer.scrollRequested = true;
    controller.refresh();
}

void sendKey(QObject *target, int key, const QString &text, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text, false, 1);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text, false, 1);
    QCoreApplication::sendEvent(target, &release);
}

void typeText(QObject *target, const QString &text)
{
    for (const QChar character : text) {
        int key = Qt::Key_unknown;
        // Qt's codes for Latin letters are those of the capitals, so "a" goes out as key 0x41 with
        // the text "a". The case survives only in the text, as no Shift is sent.
        if (character.isLetter())
            key = character.toUpper().unicode();
        else if (character == u' ')
            key = Qt::Key_Space;
        else if (character == u'#')
            key = Qt::Key_NumberSign;
        else if (character == u'-')
            key = Qt::Key_Minus;
        sendKey(target, key, QString(character));
    }
}

} // namespace velm::app
