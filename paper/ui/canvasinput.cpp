/*
 * Turns mouse, pen, wheel, key and drag events into calls on the editor. A left-button or pen
 * press goes to startGesture, which finds the page, hands the editor the first sample and keeps
 * the page's id in gesturePage; moves add samples while that id is set, and endPointer closes the
 * gesture. While the pen is down, tabletActive keeps the mouse press, move and release handlers
 * out, and spaceHeld turns a left press into a pan. A key can pass through handleKey twice, first
 * as a question during shortcut handling and then to act.
 */
#include "paper/ui/canvas.h"

#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "paper/ui/menus.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QMimeData>
#include <QStandardPaths>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTabletEvent>
#include <QTextEdit>
#include <QWheelEvent>
#include <cmath>
#include <numbers>

namespace velm::paperui {

namespace paper = velm::paper;
using velm::paper::ops::ZOrder;

// ---- Events the scroll area would route elsewhere ----------------------------------------------

bool PaperCanvas::event(QEvent *event)
{
    // Keys the text box overlay leaves alone reach the canvas as its parent; they are typing, not
    // the canvas's commands.
    const bool typing = textEditor && textEditor->hasFocus();
    // Qt asks with ShortcutOverride before it matches shortcuts. Accepting makes the key arrive as
    // an ordinary key press instead, so a bound key wins over a menu shortcut with the same keys.
    // Nothing runs here: the action follows in keyPressEvent, and running it in both places would
    // do it twice.
    if (event->type() == QEvent::ShortcutOverride && !typing) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (handleKey(key, true)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Pen events are handed straight to tabletEvent, in the viewport's coordinates like the mouse
// positions. The result is the event's accepted flag, which tabletEvent sets before anything else.
bool PaperCanvas::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TabletMove:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        tabletEvent(static_cast<QTabletEvent *>(event));
        return event->isAccepted();
    default:
        return QAbstractScrollArea::viewportEvent(event);
    }
}

// Qt reports a pen leaving the tablet's range to the application object, not to a widget, so it is
// caught by a filter. The event is still passed on, as other receivers may want it. Without this,
// lifting the eraser end away would leave the eraser tool selected until the pen's tip is next
// seen.
bool PaperCanvas::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::TabletLeaveProximity && eraserSwitched)
        giveToolBack();
    return QAbstractScrollArea::eventFilter(watched, event);
}

// Refusing to move the focus lets Tab and Shift+Tab go on to keyPressEvent, where handleKey uses
// them to step through the page's objects.
bool PaperCanvas::focusNextPrevChild(bool)
{
    return false;
}

// ---- Pointer gestures --------------------------------------------------------------------------

void PaperCanvas::startGesture(const QPointF &w, paper::InkSample sample, const QString &channels, bool shift,
                               PressKind kind)
{
    setFocus(Qt::MouseFocusReason);
    paper::PaperSession &session = editor.session();

    // A double click opens a text box for editing only when it lands on one and the editor is
    // editable. Otherwise it falls through and is handled as a plain press, so two quick strokes
    // or taps both count.
    if (kind == PressKind::doubleClick) {
        if (const std::optional<PageHit> hit = hitPage(w, false)) {
            if (const paper::PaperPage *page = paper::findPage(session.document().paper(), hit->pageId)) {
                const paper::PaperObject *object = paper::objectAt(*page, hit->point.x(), hit->point.y(), 2,
                                                                   session.inkCache().geometryContext());
                const auto *box = object ? std::get_if<paper::PaperTextBox>(object) : nullptr;
                if (box && editor.editable()) {
                    // A copy: the edit that begins may change the page the object lives on.
                    const paper::PaperTextBox edited = *box;
                    editor.beginTextEditing(edited, hit->pageId);
                    return;
                }
            }
        }
    }

    const int tool = editor.tools().tool;
    // The picture tool starts no gesture: gesturePage stays as it is, and a press beside the pages
    // does nothing.
    if (tool == int(Tool::Picture)) {
        if (const std::optional<PageHit> hit = hitPage(w, false))
            choosePictures(hit->point, hit->pageId);
        return;
    }

    // With the lasso and a selection in place, a press off the pages finds no hit and so drops the
    // selection. In the other cases the press is taken to the nearest page, so a stroke can begin
    // in the margin beside it.
    const bool nearest = tool != int(Tool::Lasso) || editor.selection().isEmpty();
    const std::optional<PageHit> hit = hitPage(w, nearest);
    if (!hit) {
        editor.clearSelection();
        return;
    }
    gesturePage = hit->pageId;
    // The callers build the sample before the page is known, with an empty page id, so its
    // position is replaced by the one on the page that was hit. Pressure, tilt and the other
    // values stay.
    sample.x = hit->point.x();
    sample.y = hit->point.y();
    // gesturePage is set before the call and cleared again when the editor refuses the press.
    // Moves and the release then find it empty and send nothing. Event compression is turned off
    // only after the editor has accepted.
    if (!editor.pointerDown(sample, hit->pageId, channels, shift)) {
        gesturePage.clear();
        return;
    }
    keepEverySample();
    if (editor.gesture().index() == 1)
        holdTimer->start();
}

// Remembers the pointer and both scroll values at the press; mouseMoveEvent works out each new
// position from these and not from the previous move.
void PaperCanvas::startPan(const QPointF &w)
{
    panning = true;
    panStart = w;
    panStartScroll[0] = horizontalScrollBar()->value();
    panStartScroll[1] = verticalScrollBar()->value();
    viewport()->setCursor(Qt::ClosedHandCursor);
}

// Must be paired with mergeSamplesAgain, because the attributes belong to the whole application
// and not to this widget.
void PaperCanvas::keepEverySample()
{
    // Saved only once: a second call before the values are restored would read the false set below
    // and take it for the original setting.
    if (!compressionBefore)
        compressionBefore.emplace(QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents),
                                  QCoreApplication::testAttribute(Qt::AA_CompressTabletEvents));
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, false);
}

// Does nothing when no values are saved, so endPointer can call it after a press that started no
// gesture.
void PaperCanvas::mergeSamplesAgain()
{
    if (!compressionBefore)
        return;
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, compressionBefore->first);
    QCoreApplication::setAttribute(Qt::AA_CompressTabletEvents, compressionBefore->second);
    compressionBefore.reset();
}

// Stops the timer and restores event compression even when no gesture is open, then tells the
// editor only if one was.
void PaperCanvas::endPointer()
{
    holdTimer->stop();
    mergeSamplesAgain();
    if (gesturePage.isEmpty())
        return;
    // Cleared before the editor is called, so anything that reaches endPointer again while
    // pointerUp runs finds no gesture and does not end it twice.
    gesturePage.clear();
    editor.pointerUp();
}

void PaperCanvas::mousePressEvent(QMouseEvent *event)
{
    // Mouse events that arrive while the pen is down are dropped; otherwise the same movement
    // could start or feed a second gesture.
    if (tabletActive)
        return;
    if (event->button() == Qt::MiddleButton) {
        startPan(event->position());
    } else if (event->button() == Qt::LeftButton) {
        if (spaceHeld)
            startPan(event->position());
        else
            startGesture(event->position(), sampleAt(QString(), event->position()), QStringLiteral("t"),
                         event->modifiers().testFlag(Qt::ShiftModifier), PressKind::press);
    }
}

void PaperCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (tabletActive)
        return;
    if (panning) {
        // The pages follow the hand, so the scroll value goes against the movement: with a start
        // value of 200, dragging 30 pixels to the right gives 170. Measuring from the press keeps
        // rounding errors from adding up over many moves.
        const QPointF moved = event->position() - panStart;
        horizontalScrollBar()->setValue(panStartScroll[0] - int(std::lround(moved.x())));
        verticalScrollBar()->setValue(panStartScroll[1] - int(std::lround(moved.y())));
        return;
    }
    // Samples are mapped to the page the gesture began on, even when the pointer has wandered over
    // another one.
    if (!gesturePage.isEmpty() && event->buttons().testFlag(Qt::LeftButton))
        editor.pointerMove({sampleAt(gesturePage, event->position())}, event->modifiers().testFlag(Qt::ShiftModifier));
}

void PaperCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (tabletActive)
        return;
    if (panning) {
        panning = false;
        // Replaces the closed hand that startPan put on the viewport.
        updateCursor();
        return;
    }
    if (event->button() == Qt::LeftButton)
        endPointer();
}

// Qt delivers the second press of a quick pair as a double click and not as a press, so this has
// to start a pan or a gesture itself. The release that follows goes through mouseReleaseEvent as
// usual.
void PaperCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (tabletActive || event->button() != Qt::LeftButton)
        return;
    if (spaceHeld) {
        startPan(event->position());
        return;
    }
    startGesture(event->position(), sampleAt(QString(), event->position()), QStringLiteral("t"),
                 event->modifiers().testFlag(Qt::ShiftModifier), PressKind::doubleClick);
}

// ---- Tablet ------------------------------------------------------------------------------------

paper::InkSample PaperCanvas::tabletSample(const QString &pageId, const QTabletEvent &event) const
{
    paper::InkSample sample = sampleAt(pageId, event.position());
    sample.pressure = std::clamp(double(event.pressure()), 0.0, 1.0);
    // Tilt is given in degrees from upright. Dividing by 60 makes 60 degrees or more count as
    // fully tilted, on each axis and in either direction.
    const double tx = std::clamp(double(event.xTilt()) / 60, -1.0, 1.0);
    const double ty = std::clamp(double(event.yTilt()) / 60, -1.0, 1.0);
    // Tilt on both axes can add up to more than 1, so the length is capped; the altitude then
    // cannot go below 0.
    const double m = std::min(1.0, std::sqrt(tx * tx + ty * ty));
    // Altitude is the angle above the page in radians: an upright pen gives pi/2, a fully tilted
    // one 0. With an x tilt of 30 and a y tilt of 0, m is 0.5 and the altitude pi/4.
    sample.altitude = (1 - m) * std::numbers::pi / 2;
    double azimuth = 0;
    // A nearly upright pen has no meaningful direction and small jitter would make it jump, so the
    // azimuth stays 0. Otherwise it is brought into the range from 0 to 2 pi: an x tilt of 0 and a
    // y tilt of -30 give -pi/2, which becomes 3 pi/2.
    if (m > 0.01) {
        azimuth = std::atan2(ty, tx);
        if (azimuth < 0)
            azimuth += 2 * std::numbers::pi;
    }
    sample.azimuth = azimuth;
    return sample;
}

// Ends the switch made by the pen's eraser end. The flags are cleared, so a second call changes no
// tool.
void PaperCanvas::giveToolBack()
{
    eraserSwitched = false;
    if (restoreTool)
        editor.tools().setTool(savedTool);
    restoreTool = false;
}

void PaperCanvas::tabletEvent(QTabletEvent *event)
{
    // Accepted first, on behalf of every return below: Qt makes mouse events out of tablet events
    // that are not accepted, and the stroke would arrive a second time.
    event->accept();
    const QPointingDevice::PointerType pointer =
        event->pointingDevice() ? event->pointingDevice()->pointerType() : QPointingDevice::PointerType::Unknown;
    // Looked at before the event type, so a hovering pen already switches the tool ahead of its
    // press. The eraserSwitched test matters: without it the next event would save the eraser
    // itself as the tool to go back to.
    if (pointer == QPointingDevice::PointerType::Eraser && !eraserSwitched) {
        eraserSwitched = true;
        savedTool = editor.tools().tool;
        restoreTool = true;
        editor.tools().setTool(int(Tool::Eraser));
    } else if (eraserSwitched && pointer == QPointingDevice::PointerType::Pen) {
        giveToolBack();
    }

    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->type()) {
    case QEvent::TabletPress:
        // Only the tip, reported as the left button, draws; the pen's other buttons start nothing.
        if (event->button() != Qt::LeftButton)
            return;
        tabletActive = true;
        startGesture(event->position(), tabletSample(QString(), *event), QStringLiteral("tpa"), shift,
                     PressKind::press);
        break;
    case QEvent::TabletMove:
        // Hover moves come here too and are ignored, as is a press that opened no gesture.
        if (tabletActive && !gesturePage.isEmpty())
            editor.pointerMove({tabletSample(gesturePage, *event)}, shift);
        break;
    case QEvent::TabletRelease:
        if (!tabletActive)
            return;
        // Cleared before the gesture ends, so the mouse handlers work again from here on.
        tabletActive = false;
        endPointer();
        break;
    default:
        break;
    }
}

// ---- Wheel -------------------------------------------------------------------------------------

void PaperCanvas::wheelEvent(QWheelEvent *event)
{
    if (!event->modifiers().testFlag(Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    double steps = event->angleDelta().y();
    // Devices that report only pixels have an angle of 0; their pixel distance is doubled to stand
    // in for it.
    if (steps == 0)
        steps = 2.0 * event->pixelDelta().y();
    // The factor is exponential, so equal turns up and down cancel out and fast or slow turning
    // ends at the same zoom. A common wheel notch of 120 multiplies the zoom by about 1.2. The
    // point under the pointer stays in place.
    zoomAt(zoom * std::pow(1.0015, steps), event->position());
    event->accept();
}

// ---- Drops, pictures and the context menu ------------------------------------------------------

void PaperCanvas::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    // Decides by the kinds of data offered, without reading them; whether anything can really be
    // added is found out by paste at the drop.
    if (!editor.editable() || !data ||
        !(data->hasUrls() || data->hasImage() || data->hasText() || data->hasFormat(fragmentMimeType()))) {
        event->ignore();
        return;
    }
    event->setDropAction(event->proposedAction());
    event->accept();
}

void PaperCanvas::dragMoveEvent(QDragMoveEvent *event)
{
    if (!editor.editable()) {
        event->ignore();
        return;
    }
    event->setDropAction(event->proposedAction());
    event->accept();
}

void PaperCanvas::dropEvent(QDropEvent *event)
{
    // A drop that added nothing is refused, so that a moving source keeps its data.
    const std::optional<PageHit> hit = hitPage(event->position(), true);
    // The nearest page is used, so a drop in the margin still lands on one.
    if (hit && editor.paste(event->mimeData(), hit->point, hit->pageId)) {
        event->setDropAction(event->proposedAction());
        event->accept();
        return;
    }
    event->ignore();
}

// The function is returned by reference, so assigning to it replaces the dialog for every canvas
// in the process. The native file dialog is the initial value.
PaperCanvas::PictureDialog &PaperCanvas::pictureDialog()
{
    static PictureDialog dialog = [](QWidget *parent, const QString &title, const QString &folder,
                                     const QString &filter) {
        return QFileDialog::getOpenFileNames(parent, title, folder, filter);
    };
    return dialog;
}

// Both arguments are held by value because the dialog runs its own event loop, during which the
// pages and the selection can change. Without a point, the placing is left to the editor.
void PaperCanvas::choosePictures(std::optional<QPointF> point, QString pageId)
{
    if (!editor.editable())
        return;
    QStringList patterns;
    // Builds one filter from the formats Qt can read here: png and jpg would give "Pictures (*.png
    // *.jpg)".
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
    const QString filter = tr("Pictures (%1)").arg(patterns.join(QLatin1Char(' ')));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QStringList paths = pictureDialog()(this, tr("Choose pictures for the page"), folder, filter);
    // A cancelled dialog returns an empty list, and the editor is not called.
    if (!paths.isEmpty())
        editor.insertPictureFiles(paths, pageId, point);
}

void PaperCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    // Beside the pages there is no menu, and the ignored event can go on to the parent widget.
    const std::optional<PageHit> hit = hitPage(QPointF(event->pos()), false);
    if (!hit) {
        event->ignore();
        return;
    }
    event->accept();
    // The menu acts on what lies under the pointer, unless a selection on this page is kept.
    if (editor.selection().isEmpty() || editor.selectionPage() != hit->pageId)
        editor.selectAt(hit->point, hit->pageId, false);
    QMenu menu(this);
    fillContextMenu(menu, editor, hit->pageId, hit->point);
    menu.exec(event->globalPos());
}

// ---- Keys --------------------------------------------------------------------------------------

void PaperCanvas::keyPressEvent(QKeyEvent *event)
{
    // Mirrors the test in event: while the text box has the focus, keys such as Delete must not
    // act on the selected objects.
    if (textEditor && textEditor->hasFocus()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (handleKey(event, false)) {
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void PaperCanvas::keyReleaseEvent(QKeyEvent *event)
{
    // Holding a key makes some systems send repeated releases as well. Those are skipped, so the
    // pan mode lasts until Space is really let go.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        spaceHeld = false;
        updateCursor();
        return;
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

// One table serves both questions, so the keys claimed in event and the keys performed in
// keyPressEvent cannot drift apart. A bound key counts as handled even when its action finds
// nothing to do.
bool PaperCanvas::handleKey(QKeyEvent *event, bool test)
{
    // Other flags, such as the one for the number pad, are masked out; the exact comparisons below
    // would fail for keypad arrows and Enter otherwise.
    const Qt::KeyboardModifiers held = event->modifiers() &
                                       (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    // Runs the action unless only asked, and reports the key as bound either way.
    const auto act = [test](auto &&action) {
        if (!test)
            action();
        return true;
    };
    // These keys work with or without Shift, which for the arrows only raises the step from 1 to
    // 10. Keys not listed fall through to the later tests.
    if (held == Qt::NoModifier || held == Qt::ShiftModifier) {
        const bool shift = held == Qt::ShiftModifier;
        const double step = shift ? 10 : 1;
        switch (key) {
        case Qt::Key_Escape:
            return act([this] {
                // Escape works in stages: during a gesture it cancels that and leaves the
                // selection alone; pressed again, it clears the selection.
                if (editor.gesture().index() != 0)
                    editor.cancelGesture();
                else
                    editor.clearSelection();
            });
        case Qt::Key_Tab:
            return act([this] { cycleObjects(true); });
        case Qt::Key_Backtab:
            return act([this] { cycleObjects(false); });
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            return act([this] { editor.deleteSelection(); });
        case Qt::Key_Left:
            return act([this, step] { editor.nudge(-step, 0); });
        case Qt::Key_Up:
            return act([this, step] { editor.nudge(0, -step); });
        case Qt::Key_Right:
            return act([this, step] { editor.nudge(step, 0); });
        case Qt::Key_Down:
            return act([this, step] { editor.nudge(0, step); });
        default:
            break;
        }
    }

    if (held == Qt::ControlModifier) {
        switch (key) {
        // Plus shares its key with the equals sign on many layouts, so both are bound, here and
        // again with Shift below.
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return act([this] { editor.zoomIn(); });
        case Qt::Key_Minus:
            return act([this] { editor.zoomOut(); });
        case Qt::Key_0:
            return act([this] { editor.setZoom(1); });
        case Qt::Key_9:
            return act([this] { editor.resetZoom(); });
        case Qt::Key_A:
            return act([this] { editor.selectAll(); });
        case Qt::Key_C:
            return act([this] { editor.copySelection(); });
        case Qt::Key_D:
            return act([this] { editor.duplicateSelection(); });
        case Qt::Key_V:
            return act([this] { editor.paste(nullptr, std::nullopt, QString()); });
        case Qt::Key_G:
            return act([this] { editor.group(); });
        case Qt::Key_X:
            return act([this] { editor.cutSelection(); });
        case Qt::Key_Y:
            return act([this] { editor.redo(); });
        case Qt::Key_Z:
            return act([this] { editor.undo(); });
        case Qt::Key_BracketLeft:
            return act([this] { editor.arrange(ZOrder::sendBackward); });
        case Qt::Key_BracketRight:
            return act([this] { editor.arrange(ZOrder::bringForward); });
        // A brace is typed with Shift on most layouts, which some report as part of the key
        // and not as a modifier: it means what Ctrl+Shift with it means.
        case Qt::Key_BraceLeft:
            return act([this] { editor.arrange(ZOrder::sendToBack); });
        case Qt::Key_BraceRight:
            return act([this] { editor.arrange(ZOrder::bringToFront); });
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return act([this] { editor.addPage(); });
        case Qt::Key_Up:
            return act([this] { editor.stepPage(-1); });
        case Qt::Key_Down:
            return act([this] { editor.stepPage(1); });
        default:
            return false;
        }
    }

    if (held == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (key) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            return act([this] { editor.zoomIn(); });
        case Qt::Key_G:
            return act([this] { editor.ungroup(); });
        case Qt::Key_Z:
            return act([this] { editor.redo(); });
        case Qt::Key_BracketLeft:
        case Qt::Key_BraceLeft:
            return act([this] { editor.arrange(ZOrder::sendToBack); });
        case Qt::Key_BracketRight:
        case Qt::Key_BraceRight:
            return act([this] { editor.arrange(ZOrder::bringToFront); });
        default:
            return false;
        }
    }

    // From here on only keys without modifiers count, so Shift with a letter never picks a tool.
    if (held != Qt::NoModifier)
        return false;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return act([this] { editor.editSelectedText(); });
    case Qt::Key_Space:
        // The first press has already set spaceHeld, so its repeats are reported as not bound.
        if (event->isAutoRepeat())
            return false;
        return act([this] {
            spaceHeld = true;
            viewport()->setCursor(Qt::OpenHandCursor);
        });
    default:
        break;
    }
    const QString text = event->text();
    if (text.size() != 1 || !editor.editable())
        return false;
    // Looked up by the typed character and not by the key code, so it follows the keyboard layout;
    // lowering the case keeps it working with Caps Lock on.
    const std::optional<int> tool = toolForShortcut(text.front().toLower());
    if (!tool)
        return false;
    return act([this, tool] {
        // The picture shortcut opens the dialog at once and leaves the current tool selected.
        // There is no pointer position to go with a key, so only the current page is passed.
        if (*tool == int(Tool::Picture)) {
            const paper::PaperPage *current = editor.currentPage();
            choosePictures(std::nullopt, current ? current->id : QString());
            return;
        }
        editor.tools().setTool(*tool);
        emit editor.announce(toolName(*tool));
    });
}

// Steps in the order of the page's object list and wraps around at both ends. The selection's page
// is used when there is one, the current page otherwise.
void PaperCanvas::cycleObjects(bool forward)
{
    const paper::Paper &note = editor.session().document().paper();
    const paper::PaperPage *page =
        editor.selection().isEmpty() ? nullptr : paper::findPage(note, editor.selectionPage());
    if (!page)
        page = editor.currentPage();
    if (!page || page->objects.empty())
        return;
    QStringList ids;
    for (const paper::PaperObject &object : page->objects)
        ids.append(object.id());
    const int n = int(ids.size());

    // The step goes on past the selected objects: from the top member of a selected group,
    // one step back would land in the same group again, and Shift+Tab could never leave it.
    QSet<int> selected;
    for (const QString &id : editor.selection())
        selected.insert(int(ids.indexOf(id)));
    // The last id of the selection is where the step starts. It is -1 when nothing is selected or
    // the id is not on the page; Tab then begins at the first object and Shift+Tab at the last.
    const int last = editor.selection().isEmpty() ? -1 : int(ids.indexOf(editor.selection().last()));
    int next = forward ? 0 : n - 1;
    if (last >= 0) {
        next = last;
        // With four objects and 1 and 2 selected, starting from 2, a step back passes 1 and stops
        // at 0, while a step forward gives 3. Adding n before the remainder keeps it from going
        // negative: from 0 back gives (0 + 3) % 4 = 3. The loop is limited to n steps, so when
        // everything is selected it ends where it started.
        for (int step = 0; step < n; ++step) {
            next = forward ? (next + 1) % n : (next + n - 1) % n;
            if (!selected.contains(next))
                break;
        }
    }
    // Landing on one member selects its whole group, which is why the loop above has to skip every
    // selected object and not just the last.
    editor.select(paper::withWholeGroups(*page, {ids.at(next)}), page->id);
}

} // namespace velm::paperui
