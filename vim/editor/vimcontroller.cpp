// Which key goes where in Vim mode, and keeping the engine and the editor in step.
#include "vim/editor/vimcontroller.h"

#include "editor/core/noteeditor.h"
#include "platform/motionhints.h"
#include "vim/editor/vimeditorbuffer.h"
#include "vim/textview.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

namespace velm::editor {

using velm::vim::VimKey;
using velm::vim::VimKeyKind;
using velm::vim::VimMode;

namespace {

constexpr int jumpMs = 450;
constexpr int reducedJumpMs = 600;

// The physical "[" key: scan code 26 on a PC keyboard; X11 and Wayland report evdev codes
// moved up by 8.
bool isBracketScanCode(quint32 code)
{
    if (code == 26)
        return true;
    const QString platform = QGuiApplication::platformName();
    // The shifted code, 26 + 8 = 34, counts as the bracket under these platforms only, since
    // elsewhere 34 is another key. The prefix test also admits longer names such as "wayland-egl".
    return code == 34 && (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")));
}

VimKey namedKey(VimKeyKind kind)
{
    VimKey key;
    key.kind = kind;
    return key;
}

} // namespace

// The buffer comes before the engine, which is handed a raw pointer to it, and the callbacks come
// after both because they read engine. Without an editor the constructor stops early: engine,
// buffer and animation exist, but no hooks, filters or overlay, and alive() stays false.
VimController::VimController(NoteEditor *noteEditor, const velm::vim::VimOptions &options) : editor(noteEditor)
{
    buffer = std::make_unique<VimEditorBuffer>(noteEditor);
    if (noteEditor)
        connectTaskRows(*buffer, noteEditor);
    engine = std::make_unique<velm::vim::VimEngine>(buffer.get(), options);
    // While a key is being handled the buffer takes document changes as the engine's own and
    // merely marks its text stale, instead of reporting them through outsideEdit.
    buffer->busy = [this] { return engine->busy > 0 || dispatching; };
    buffer->outsideEdit = [this](velm::vim::VimRange range, int delta) { engine->textChanged(range, delta); };
    buffer->tracksOutsideEdits = [this] { return engine->mode != VimMode::normal; };
    // setSelection asks for the moving end of a visual selection, so that one extended backwards
    // keeps the caret at its start.
    buffer->visualHead = [this]() -> std::optional<int> {
        if (engine->mode == VimMode::visual || engine->mode == VimMode::visualLine)
            return engine->visualHead;
        return std::nullopt;
    };
    engine->optionsChanged = [this](const velm::vim::VimOptions &changed) {
        updateGutter();
        if (optionsChanged)
            optionsChanged(changed);
    };
    animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(jumpMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    if (!noteEditor)
        return;
    noteEditor->setKeyHook([this](QKeyEvent *event) { return handleKeyPress(event); });
    // Closes the undo block that handleKeyPress opened through beginTyping, so the next typed key
    // can join the same undo step.
    noteEditor->setPostKeyHook([this] {
        buffer->endTyping();
        refresh();
    });
    noteEditor->installEventFilter(this);
    noteEditor->viewport()->installEventFilter(this);
    overlay = new VimOverlay(this, noteEditor);
    // These connections are kept because the scroll bars and the layout are separate senders that
    // a disconnect on the editor alone would not reach. The animation's two belong to the
    // controller and outlive detach; repaintOverlay then finds no overlay.
    connections << connect(noteEditor, &QTextEdit::cursorPositionChanged, this, &VimController::syncFromEditorCursor);
    const auto repaint = [this] { repaintOverlay(); };
    connections << connect(noteEditor->verticalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    connections << connect(noteEditor->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaint);
    connections << connect(noteEditor->document()->documentLayout(), &QAbstractTextDocumentLayout::update, this,
                           repaint);
    connect(animation, &QVariantAnimation::valueChanged, this, repaint);
    connect(animation, &QVariantAnimation::finished, this, repaint);
    updateGutter();
    placeOverlay();
    overlay->show();
    engine->resetMode();
    refresh();
}

VimController::~VimController()
{
    // Detaching still needs the engine to leave its mode, and the engine must go before the buffer
    // it points to.
    detach();
    engine.reset();
    buffer.reset();
}

NoteEditor *VimController::noteEditor() const
{
    return editor;
}

bool VimController::alive() const
{
    return !editor.isNull();
}

void VimController::repaintOverlay()
{
    if (overlay)
        overlay->update();
}

bool VimController::jumpRunning() const
{
    return animation->state() == QAbstractAnimation::Running;
}

void VimController::detach()
{
    if (!alive())
        return;
    // Resetting in the middle of a key would re-enter the engine, as when a command run from
    // feedKey leads to this detach.
    if (!dispatching && engine->busy == 0)
        engine->resetMode();
    NoteEditor *was = editor;
    // Cleared first so that hooks or events arriving during the teardown see alive() as false and
    // do nothing.
    editor = nullptr;
    was->setKeyHook({});
    was->setPostKeyHook({});
    was->removeEventFilter(this);
    was->viewport()->removeEventFilter(this);
    for (const QMetaObject::Connection &connection : std::as_const(connections))
        disconnect(connection);
    connections.clear();
    disconnect(was, nullptr, this, nullptr);
    was->setCursorWidth(1);
    nativeCaretShown = true;
    was->setGutterWidth(0);
    gutterWidth = 0;
    delete overlay;
    was->viewport()->update();
}

void VimController::setOptions(const velm::vim::VimOptions &options)
{
    if (engine->options == options)
        return;
    engine->options = options;
    updateGutter();
    refresh();
}

void VimController::setExHandler(std::function<std::optional<velm::vim::VimMessage>(velm::vim::VimExCommand)> handler)
{
    engine->exHandler = std::move(handler);
}

void VimController::resetMode()
{
    if (!alive())
        return;
    engine->resetMode();
    buffer->scrollRequested = false;
    refresh();
}

void VimController::flushInsert()
{
    if (!alive())
        return;
    engine->flushInsert();
    refresh();
}

VimStatus VimController::status() const
{
    VimStatus status;
    status.mode = engine->mode;
    if (engine->commandLineOpen)
        status.commandLine = QString(engine->commandPrompt) + engine->commandText;
    status.message = engine->message;
    status.banner = engine->banner();
    status.pending = engine->shownPending;
    // The engine's ruler counts line ends from the start of the note; the buffer finds the line
    // by bisection over its paragraphs, which keeps a long note's ruler quick.
    if (alive()) {
        const int cursor = engine->cursorPosition();
        const auto [line, column] = buffer->lineAndColumn(cursor);
        status.ruler = QStringLiteral("%1,%2").arg(line).arg(column);
    }
    return status;
}

// ---- Keys ------------------------------------------------------------------------------------

bool VimController::engineTakesPlainKeys() const
{
    return engine->mode != VimMode::insert || engine->commandLineOpen;
}

// Besides the Escape key, Ctrl with "[" counts, recognised by its text, its key code or its
// physical place, the last for layouts that print another character there. Alt rules the Ctrl
// forms out, so an AltGr character is not mistaken for Escape.
bool VimController::escapeKey(const QKeyEvent *event) const
{
    if (event->key() == Qt::Key_Escape)
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (!(modifiers & Qt::ControlModifier) || (modifiers & Qt::AltModifier))
        return false;
    return event->text() == QString(QChar(0x1b)) || event->key() == Qt::Key_BracketLeft
        || isBracketScanCode(event->nativeScanCode());
}

// Works from the key code, because with Ctrl held the text may be a control character; Key_A + 20
// gives "u". No value means the engine does not want the combination.
std::optional<QString> VimController::controlKeyFor(const QKeyEvent *event) const
{
    const int key = event->key();
    if (key < Qt::Key_A || key > Qt::Key_Z)
        return std::nullopt;
    const QString letter(QChar(u'a' + (key - Qt::Key_A)));
    if (engine->commandLineOpen) {
        if (letter == u"u" || letter == u"w" || letter == u"h" || letter == u"c")
            return letter;
        return std::nullopt;
    }
    if (engine->mode == VimMode::normal && letter == u"r")
        return letter;
    return std::nullopt;
}

std::optional<VimKey> VimController::vimKeyFor(const QKeyEvent *event) const
{
    switch (event->key()) {
    case Qt::Key_Escape: return namedKey(VimKeyKind::escape);
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return namedKey(VimKeyKind::tab);
    case Qt::Key_Backspace: return namedKey(VimKeyKind::backspace);
    case Qt::Key_Return:
    case Qt::Key_Enter: return namedKey(VimKeyKind::enter);
    case Qt::Key_Left: return namedKey(VimKeyKind::left);
    case Qt::Key_Right: return namedKey(VimKeyKind::right);
    case Qt::Key_Up: return namedKey(VimKeyKind::up);
    case Qt::Key_Down: return namedKey(VimKeyKind::down);
    default: break;
    }
    const QString typed = event->text();
    // A dead key has no text until the next key, so it is turned into its own accent here. This
    // lets the backtick and the caret sign work as commands on layouts where they are dead.
    if (typed.isEmpty()) {
        switch (event->key()) {
        case Qt::Key_Dead_Grave: return velm::vim::parseKey(QStringLiteral("`"), false);
        case Qt::Key_Dead_Acute: return velm::vim::parseKey(QString(QChar(0xB4)), false);
        case Qt::Key_Dead_Circumflex: return velm::vim::parseKey(QStringLiteral("^"), false);
        case Qt::Key_Dead_Tilde: return velm::vim::parseKey(QStringLiteral("~"), false);
        case Qt::Key_Dead_Diaeresis: return velm::vim::parseKey(QString(QChar(0xA8)), false);
        default: return std::nullopt;
        }
    }
    const QStringList clusters = velm::vim::graphemes(typed);
    if (clusters.isEmpty())
        return std::nullopt;
    const QString cluster = clusters.first();
    if (cluster.size() == 1) {
        const char16_t c = cluster.at(0).unicode();
        if ((c < 0x20 && c != u'\t' && c != u'\r' && c != 0x1b) || c == 0x7f)
            return std::nullopt;
    }
    return velm::vim::parseKey(cluster, false);
}

// True means the key is used up. In insert mode just Escape is, and the editor types the rest
// itself; in the other modes plain keys go to the engine.
bool VimController::handleKeyPress(QKeyEvent *event)
{
    if (!alive() || editor->isReadOnly() || dispatching)
        return false;
    // A key press ends any drag, so cursor moves are followed again even if the release never
    // came.
    mouseSelecting = false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool control = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    // AltGr can arrive as Ctrl and Alt together, as it does on Windows; that pair is treated as
    // typing, not as a shortcut.
    const bool altGr = control && alt;
    if (engine->mode == VimMode::insert && !engine->commandLineOpen) {
        if (escapeKey(event)) {
            feedKey(namedKey(VimKeyKind::escape));
            return true;
        }
        // beginTyping refuses when the undo step count has changed since the last key, and the
        // insert session is then flushed instead of being joined to the wrong step.
        if (buffer->joinTyping && !buffer->beginTyping())
            flushInsert();
        return false;
    }
    if (escapeKey(event)) {
        feedKey(namedKey(VimKeyKind::escape));
        return true;
    }
    if (alt && !altGr)
        return false;
    if (control && !altGr) {
        if (const auto letter = controlKeyFor(event)) {
            feedKey(velm::vim::parseKey(*letter, true));
            return true;
        }
        return false;
    }
    // A plain key with no meaning for the engine is still used up, or the editor would type it
    // into the note outside insert mode.
    if (const auto key = vimKeyFor(event))
        feedKey(*key);
    return true;
}

// Answers Qt's ShortcutOverride: accepting it makes the key arrive as an ordinary key press
// instead of firing a shortcut. The tests have to stay in step with handleKeyPress, which then
// gets the key.
bool VimController::takesShortcut(QKeyEvent *event)
{
    if (!alive() || editor->isReadOnly())
        return false;
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        if (engine->mode == VimMode::insert)
            flushInsert();
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool control = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    bool take = escapeKey(event);
    if (!take && control && !alt && controlKeyFor(event))
        take = true;
    if (!take && engineTakesPlainKeys()) {
        if (!control && !alt && vimKeyFor(event))
            take = true;
        else if (control && alt && !event->text().isEmpty())
            take = true;
    }
    if (take)
        event->accept();
    return take;
}

void VimController::feedKey(const VimKey &key)
{
    const std::optional<QRectF> before = caretRect();
    const int scrollBefore = alive() ? editor->verticalScrollBar()->value() : 0;
    // While set, cursor signals caused by the engine are not fed back to it and nested key presses
    // are refused.
    dispatching = true;
    engine->handleKey(key);
    dispatching = false;
    // The key may have run a command that detached the controller or closed the editor.
    if (!alive())
        return;
    buffer->suspendEdit();
    refresh();
    const std::optional<QRectF> after = caretRect();
    if (!before || !after || engine->mode == VimMode::insert)
        return;
    const int scrollAfter = editor->verticalScrollBar()->value();
    // Caret rectangles move with the view, so the scroll value is added to compare places in the
    // document: y 100 at scroll 0 to y 300 at scroll 900 is a move of 1100. The limit is a third
    // of the viewport height but at least 120, so a height of 600 gives 200 and one of 300 gives
    // 120.
    const double moved = std::abs((scrollAfter + after->center().y()) - (scrollBefore + before->center().y()));
    if (moved > std::max(120.0, editor->viewport()->height() / 3.0)) {
        jumpTarget = *after;
        // start() does nothing on a running animation, so a second jump has to stop the first.
        animation->stop();
        reducedMotion = velm::platform::prefersReducedMotion();
        animation->setDuration(reducedMotion ? reducedJumpMs : jumpMs);
        animation->start();
    }
}

// ---- Following the editor ----------------------------------------------------------------------

void VimController::syncFromEditorCursor()
{
    // Cursor moves made by the engine, by the buffer or during a mouse drag are not reported to
    // the engine; a drag is taken up once, after the release.
    if (!alive() || dispatching || mouseSelecting || engine->busy > 0 || buffer->suppress > 0
        || editor->isReadOnly()) {
        repaintOverlay();
        return;
    }
    const QTextCursor cursor = editor->textCursor();
    // A selection of exactly one replacement character is a selected embedded object. The engine
    // is not told about that move, which leaves the object selected.
    const bool clickedObject = engine->mode == VimMode::normal
        && std::abs(cursor.position() - cursor.anchor()) == 1
        && cursor.selectedText() == QString(QChar::ObjectReplacementCharacter);
    if (!clickedObject)
        engine->cursorMoved();
    refresh();
}

void VimController::refresh()
{
    if (!alive() || !overlay)
        return;
    const bool nativeWanted = editor->isReadOnly() || engine->mode == VimMode::insert;
    if (nativeWanted != nativeCaretShown) {
        nativeCaretShown = nativeWanted;
        editor->setCursorWidth(nativeWanted ? 1 : 0);
    }
    updateGutter();
    if (buffer->scrollRequested) {
        buffer->scrollRequested = false;
        ensureCursorVisible();
    }
    repaintOverlay();
    const VimStatus now = status();
    // The new status is stored before the signal goes out, so a slot that calls refresh does not
    // set off another signal.
    if (!(now == lastStatus)) {
        lastStatus = now;
        emit statusChanged();
    }
}

void VimController::ensureCursorVisible()
{
    if (!alive())
        return;
    std::optional<QRectF> rect;
    if (const auto shape = cursorShape())
        rect = shape->rect;
    else
        rect = caretRect();
    if (!rect)
        return;
    QScrollBar *bar = editor->verticalScrollBar();
    const int h = editor->viewport()->height();
    // A top of -20 scrolls by -28, which leaves 8 pixels clear. At the bottom the smaller distance
    // wins, so a shape taller than the view keeps its top in sight: with height 100, top 20 and
    // bottom 150 it scrolls 12, not 58.
    if (rect->top() < 8)
        bar->setValue(bar->value() + int(std::floor(rect->top())) - 8);
    else if (rect->bottom() > h - 8)
        bar->setValue(bar->value() + int(std::ceil(std::min(rect->top() - 8, rect->bottom() - h + 8))));
}

// ---- Events ----------------------------------------------------------------------------------

bool VimController::eventFilter(QObject *watched, QEvent *event)
{
    if (!alive())
        return false;
    if (watched == editor->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            mouseSelecting = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
            flushInsert();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // The filter sees the release before the editor does, so the cursor is read one event
            // loop turn later.
            QTimer::singleShot(0, this, [this] {
                mouseSelecting = false;
                syncFromEditorCursor();
            });
        }
        return false;
    }
    if (watched != editor)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::ActivationChange:
    case QEvent::ReadOnlyChange:
        QTimer::singleShot(0, this, [this] { refresh(); });
        return false;
    case QEvent::FocusOut:
        flushInsert();
        repaintOverlay();
        return false;
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        QTimer::singleShot(0, this, [this] { placeOverlay(); });
        return false;
    case QEvent::ShortcutOverride:
        return takesShortcut(static_cast<QKeyEvent *>(event));
    case QEvent::InputMethod: {
        if (editor->isReadOnly() || engine->mode == VimMode::insert)
            return false;
        auto *input = static_cast<QInputMethodEvent *>(event);
        const QStringList clusters = velm::vim::graphemes(input->commitString());
        // Outside insert mode committed text is not inserted but fed key by key, so "dd" becomes
        // two keys. One of them may detach the controller, hence the check inside the loop.
        for (const QString &cluster : clusters) {
            if (!alive())
                break;
            feedKey(velm::vim::parseKey(cluster, false));
        }
        event->accept();
        return true;
    }
    default: return false;
    }
}

} // namespace velm::editor
