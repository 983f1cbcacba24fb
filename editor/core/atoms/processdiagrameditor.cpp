/*
 * Runs a dialog that edits a process diagram as a column of step rows under a live preview,
 * together with the popup that picks where a new way leads. The step list in `model` holds the
 * state; the rows, menus and shortcuts change it by step key and then redraw from it. A change to
 * the structure goes through `rebuildRows`, which replaces the row widgets, while typing goes
 * through `refresh`, which updates the existing ones in place; both end in `updatePreview`. The
 * `rebuilding` flag mutes handlers while rows are swapped, and `closing` lets just one way out set
 * `result` and finish the dialog.
 */
#include "editor/core/atoms/processdiagrameditor.h"

#include "process/ui/scaledsize.h"
#include "document/ids.h"
#include "editor/companions/notelinkpicker.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/text/style.h"
#include "platform/flowlayout.h"
#include "process/mermaid.h"
#include "process/starters.h"
#include "process/ui/processdrawing.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace velm::editor {

using velm::process::StepList;
using Key = StepList::Key;

namespace {

const QString kRightArrow = QStringLiteral("\u2192");
// Margin between the preview widget's edge and the drawing. Painting, hit testing and scrolling
// all shift by it, and `updatePreview` adds 24, twice this value, to the widget's size, so the
// numbers must change together.
constexpr int kPreviewInset = 12;

// A way: a pill holding its label, its target and its remove button.
class Chip : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // Both colours are the palette's text colour at low opacity, so the pill follows a light or
    // dark palette without colours of its own.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one unit wide is centred on its path, so the half-unit inset keeps the outline
        // inside the widget. A chip of 100 by 24 gets a rectangle of 99 by 23 and, with half the
        // height as radius, ends rounded at 11.5.
        const QRectF rect = QRectF(this->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = palette().color(QPalette::Text);
        fill.setAlphaF(0.08f);
        QColor line = palette().color(QPalette::Text);
        line.setAlphaF(0.22f);
        painter.setPen(QPen(line, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    }
};

// Makes a pixmap with the device pixels the widget's screen needs. Because the ratio is set on the
// pixmap, callers go on painting in logical units, such as 30 by 20. A null widget counts as ratio
// 1.
QPixmap iconPixmap(QWidget *widget, const QSize &logical)
{
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    QPixmap pixmap(velm::app::look::scaledSize(logical, ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it is cleared before anyone paints an icon on it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The point just under the widget's lower left corner in screen coordinates, where menus and
// pickers open.
QPoint bottomLeft(QWidget *widget)
{
    return widget->mapToGlobal(QPoint(0, widget->height()));
}

QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// A step's text: grows with its lines up to six, and keeps Tab for moving on.
class StepField : public QPlainTextEdit {
public:
    explicit StepField(QWidget *parent) : QPlainTextEdit(parent)
    {
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The vertical policy is fixed because `fitHeight` alone decides the height; the layout
        // may stretch just the width.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Works out the height by laying the text out a second time, paragraph by paragraph, at the
    // field's current width and counting the wrapped lines. It must run again whenever the text or
    // the width changes, which the text handler in `buildRow` and `resizeEvent` see to.
    void fitHeight()
    {
        const double margin = document()->documentMargin();
        // A field that has not been laid out yet can have a tiny viewport; the floor of 40 keeps
        // the wrapping from breaking the text into a line per letter.
        const double lineWidth = std::max(40.0, viewport()->width() - 2 * margin);
        int lines = 0;
        for (const QString &part : toPlainText().split(QLatin1Char('\n'))) {
            QTextLayout layout(part, font());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(lineWidth);
            layout.endLayout();
            // An empty paragraph still takes up a line. The text "a", blank, "b" splits into three
            // parts and counts as three lines.
            lines += std::max(1, layout.lineCount());
        }
        // Beyond six lines the height stays put and the vertical scroll bar takes over.
        lines = std::clamp(lines, 1, 6);
        // Margins, lines and frame are added up and rounded up, with 2 to spare. With a margin of
        // 4, a line spacing of 16, a frame of 1 and three lines this gives 8 + 48 + 2 + 2 = 60.
        const int height =
            int(std::ceil(2 * margin + lines * QFontMetricsF(font()).lineSpacing() + 2 * frameWidth())) + 2;
        // This also runs from `resizeEvent`, so an unchanged height is left alone to avoid setting
        // off another round of layout.
        if (minimumHeight() != height || maximumHeight() != height)
            setFixedHeight(height);
    }

protected:
    // A new width wraps the text differently. The base class goes first so that the viewport
    // already has its new width when the lines are counted.
    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        fitHeight();
    }
};

// Takes the answer from the same `editorFont` call, at size 15, that `updatePreview` uses for its
// font, so icons and drawing agree on dark or light. A null widget falls back to a default
// palette.
bool isDarkLook(QWidget *widget)
{
    return editorFont(widget ? widget->palette() : QPalette(), 15).dark;
}

// Measures the placeholder while the field is empty, so the hint stays readable. 14 is added for
// padding and the sum is held between 36 and 180: an advance of 50 gives 64, one of 10 gives 36,
// and one of 300 gives 180, where the field scrolls.
int wayLabelWidth(QLineEdit *field)
{
    const QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
    const int advance = int(std::ceil(QFontMetricsF(field->font()).horizontalAdvance(text)));
    return std::clamp(advance + 14, 36, 180);
}

// Tries three places in turn: 8 below the anchor, 8 above it, and, if neither fits on the screen,
// centred on the parent's window. With an anchor bottom at 500, a height of 300 and a screen
// bottom at 1079, 808 fits and the widget lands at y 508.
void placeNear(QWidget *widget, const QRect &anchor)
{
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize size = widget->frameSize().expandedTo(widget->size());
    // Without any screen the bounds shrink to the widget's own size at the anchor, which keeps the
    // arithmetic below defined.
    const QRect bounds = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), size);
    const int width = size.width();
    const int height = size.height();
    // `std::clamp` needs an upper limit no smaller than the lower one. The inner `max` ensures
    // that for a widget wider than the screen, which then starts at the left edge.
    const auto clampX = [&](int x) { return std::clamp(x, bounds.left(), std::max(bounds.left(), bounds.right() - width)); };
    int x = clampX(anchor.left());
    int y = 0;
    if (anchor.bottom() + 8 + height <= bounds.bottom()) {
        y = anchor.bottom() + 8;
    } else {
        y = anchor.top() - 8 - height;
        if (y < bounds.top()) {
            const QWidget *parent = widget->parentWidget();
            const QPoint centre = parent ? parent->window()->frameGeometry().center() : bounds.center();
            x = clampX(centre.x() - width / 2);
            y = std::clamp(centre.y() - height / 2, bounds.top(), std::max(bounds.top(), bounds.bottom() - height));
        }
    }
    widget->move(x, y);
}

// Opens a picker at a point, pushed left if it would cross the right edge and lifted above the
// point if it would cross the bottom. When no screen contains the point, it is used as given.
void showPopupAt(QWidget *picker, const QPoint &globalPoint)
{
    QPoint position = globalPoint;
    if (QScreen *screen = QGuiApplication::screenAt(globalPoint)) {
        const QRect bounds = screen->availableGeometry();
        if (globalPoint.x() + picker->width() > bounds.right())
            position.setX(bounds.right() - picker->width());
        // The point is normally the lower edge of a button, so the extra 32 lifts the picker past
        // that button too. With a point at y 900, a picker 360 high and a screen bottom at 1000,
        // the top goes to 900 - 360 - 32 = 508.
        if (globalPoint.y() + picker->height() > bounds.bottom())
            position.setY(globalPoint.y() - picker->height() - 32);
    }
    picker->move(position);
    picker->show();
    // Focus moves after `show`, so that typing filters the steps at once. Other kinds of picker
    // fail the cast and keep their own focus.
    if (auto *way = qobject_cast<ProcessWayPicker *>(picker))
        way->filterField()->setFocus(Qt::OtherFocusReason);
}

// ---- preview

ProcessPreview::ProcessPreview(QWidget *parent) : QWidget(parent)
{
    // A click on the preview must not take the keyboard from the step fields; the click handler
    // moves the focus to the chosen step's field itself.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

ProcessPreview::~ProcessPreview() = default;

// Swaps in a finished drawing and the index of the step to highlight, then asks for a repaint. The
// widget's size is not touched here; `updatePreview` sets it right after.
void ProcessPreview::setDrawing(std::shared_ptr<const ProcessDrawing> drawing, std::optional<int> selected)
{
    drawing_ = std::move(drawing);
    selected_ = selected;
    update();
}

void ProcessPreview::paintEvent(QPaintEvent *)
{
    if (!drawing_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(kPreviewInset, kPreviewInset);
    // The index comes from the model's rows and is checked against the steps of the drawing, so an
    // index the drawing lacks leaves the highlight out.
    if (selected_ && *selected_ >= 0 && *selected_ < drawing_->steps().size()) {
        const QRectF halo = drawing_->steps().at(*selected_).rect.adjusted(-3, -3, 3, 3);
        const QColor accent = palette().color(QPalette::Highlight);
        QColor fill = accent;
        fill.setAlphaF(drawing_->dark() ? 0.28f : 0.16f);
        painter.setPen(QPen(accent, 2));
        painter.setBrush(fill);
        painter.drawRoundedRect(halo, 8, 8);
    }
    // Painted after the halo, so the step and its lines lie on top of the highlight.
    drawing_->paint(painter);
}

void ProcessPreview::mousePressEvent(QMouseEvent *event)
{
    if (!drawing_ || event->button() != Qt::LeftButton)
        return;
    // The drawing knows nothing of the inset, so it is taken off first: a click at (40, 30) in the
    // widget is looked up at (28, 18) in the drawing. A click that hits no step does nothing.
    const std::optional<int> step = drawing_->stepAt(event->position() - QPointF(kPreviewInset, kPreviewInset));
    if (step && onStepClicked)
        onStepClicked(*step);
}

// ---- dialog

ProcessDiagramEditor::ProcessDiagramEditor(const velm::process::Diagram &diagram, std::optional<int> step,
                                           NoteLinking *noteLinking, double previewWidth, QWidget *parent)
    : QDialog(parent), model(diagram, step), noteLinking(noteLinking)
{
    // The order below matters: `rebuildRows` near the end calls `refresh` and `updatePreview`,
    // which use the preview, the direction buttons and the Done button, so these must exist by
    // then.
    setWindowTitle(tr("Edit Steps"));
    setObjectName(QStringLiteral("processDiagramEditor"));
    setSizeGripEnabled(true);
    // Kept as a dynamic property that `updatePreview` and `resizeEvent` read. A positive value
    // fixes the drawing's width; zero or less makes it follow the preview area.
    setProperty("previewWidth", previewWidth);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    previewArea = new QScrollArea(this);
    // The preview keeps the size `updatePreview` gives it, and the area scrolls when the drawing
    // is larger. The rows area below does the opposite and fits its content to the width.
    previewArea->setWidgetResizable(false);
    previewArea->setFrameShape(QFrame::NoFrame);
    previewArea->setFixedHeight(190);
    previewArea->setBackgroundRole(QPalette::Base);
    previewArea->viewport()->setBackgroundRole(QPalette::Base);
    previewArea->viewport()->setAutoFillBackground(true);
    previewArea->setAccessibleName(tr("Preview"));
    previewArea->setToolTip(tr("Click a step to edit it."));
    preview = new ProcessPreview;
    preview->onStepClicked = [this](int index) { selectStep(index); };
    previewArea->setWidget(preview);
    main->addWidget(previewArea);
    main->addWidget(separator(this));

    auto *directionRow = new QHBoxLayout;
    directionRow->setContentsMargins(12, 6, 12, 6);
    directionRow->setSpacing(4);
    directionRow->addWidget(new QLabel(tr("Direction:"), this));
    const auto directionButton = [this](const QString &arrow, const QString &word, velm::process::Direction direction) {
        auto *button = new QToolButton(this);
        button->setText(arrow + u' ' + word);
        button->setAccessibleName(tr("Direction: %1").arg(word));
        button->setCheckable(true);
        // Exclusive among checkable buttons with the same parent. Both direction buttons belong to
        // the dialog, so checking one unchecks the other.
        button->setAutoExclusive(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // `clicked` answers to the user and not to `setChecked`, so `refresh` can set the checked
        // state without coming back here. Clicking the current direction changes nothing and skips
        // the redraw.
        connect(button, &QToolButton::clicked, this, [this, direction] {
            if (model.direction != direction) {
                model.direction = direction;
                refresh();
            }
        });
        return button;
    };
    rightButton = directionButton(kRightArrow, tr("Right"), velm::process::Direction::right);
    downButton = directionButton(QStringLiteral("\u2193"), tr("Down"), velm::process::Direction::down);
    directionRow->addWidget(rightButton);
    directionRow->addWidget(downButton);
    directionRow->addStretch();
    moreButton = new QToolButton(this);
    moreButton->setText(QStringLiteral("\u22ef"));
    moreButton->setToolTip(tr("More"));
    moreButton->setAccessibleName(tr("More"));
    moreButton->setAutoRaise(true);
    // The menu is filled on each click, since its entries depend on the model at that moment.
    connect(moreButton, &QToolButton::clicked, this, [this] {
        auto *menu = new QMenu(this);
        fillMoreMenu(menu);
        popupMenu(menu, moreButton);
    });
    directionRow->addWidget(moreButton);
    main->addLayout(directionRow);
    main->addWidget(separator(this));

    rowsArea = new QScrollArea(this);
    rowsArea->setWidgetResizable(true);
    rowsArea->setFrameShape(QFrame::NoFrame);
    rowsContainer = new QWidget;
    rowsLayout = new QVBoxLayout(rowsContainer);
    rowsLayout->setContentsMargins(12, 8, 12, 8);
    rowsLayout->setSpacing(10);
    addStepButton = new QPushButton(QStringLiteral("+ ") + tr("Add Step"), rowsContainer);
    addStepButton->setFlat(true);
    // Push buttons in a dialog are auto-default, which would let Enter press them. Turning that
    // off here and on the footer buttons leaves Enter to the step fields.
    addStepButton->setAutoDefault(false);
    connect(addStepButton, &QPushButton::clicked, this, [this] {
        // The new step follows the selected one. When the model refuses, it returns false and the
        // rows stay as they are.
        if (model.insertStepAfter(model.selected))
            rebuildRows();
    });
    rowsLayout->addWidget(addStepButton, 0, Qt::AlignLeft);
    rowsLayout->addStretch(1);
    rowsArea->setWidget(rowsContainer);
    main->addWidget(rowsArea, 1);
    main->addWidget(separator(this));

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(12, 10, 12, 10);
    footer->setSpacing(8);
    auto *hint = new QLabel(tr("Alt+Shift+%1%2 move  \u00b7  Ctrl+Shift+S shape  \u00b7  Ctrl+Shift+L add way")
                                .arg(QStringLiteral("\u2191"), QStringLiteral("\u2193")),
                            this);
    hint->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(hint, 1);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &ProcessDiagramEditor::reject);
    footer->addWidget(cancel);
    doneButton = new QPushButton(tr("Done"), this);
    doneButton->setAutoDefault(false);
    doneButton->setToolTip(tr("Done (Ctrl+Enter)"));
    connect(doneButton, &QPushButton::clicked, this, &ProcessDiagramEditor::acceptResult);
    footer->addWidget(doneButton);
    main->addLayout(footer);

    // Finishing is listed twice because the main Enter key and the one on the keypad have
    // different key codes.
    const QList<QPair<QKeySequence, StepList::StepAction>> shortcuts = {
        {QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Up), StepList::StepAction::moveUp},
        {QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Down), StepList::StepAction::moveDown},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), StepList::StepAction::openShapeMenu},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), StepList::StepAction::addWay},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), StepList::StepAction::finish},
        {QKeySequence(Qt::CTRL | Qt::Key_Enter), StepList::StepAction::finish},
    };
    for (const auto &[keys, action] : shortcuts) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        // Each handler needs its own copy of the action, as the list it is read from is gone once
        // the constructor returns.
        connect(shortcut, &QShortcut::activated, this, [this, action = action] { dispatch(action); });
    }

    resize(600, 640);
    rebuildRows();
    if (!model.rows().isEmpty()) {
        // A missing initial step counts as 0 and one past the end becomes the last row: with four
        // rows, 9 turns into 3. The emptiness check above is needed because with no rows the upper
        // limit would be -1.
        const int index = std::clamp(model.initialStep().value_or(0), 0, int(model.rows().size()) - 1);
        model.selected = model.rows().at(index).key;
        focusStep(*model.selected);
        // The explicit redraw is needed: the selection is already set when the field gets the
        // focus, so the focus handler in `eventFilter` sees no change and skips it.
        updatePreview();
    }
}

ProcessDiagramEditor::~ProcessDiagramEditor() = default;

QToolButton *ProcessDiagramEditor::directionButton(velm::process::Direction direction) const
{
    return direction == velm::process::Direction::right ? rightButton : downButton;
}

// Finds the widgets of a step, or null if it has no row. The pointer leads into `rows` and dies
// with the next `rebuildRows`, so use it at once and don't store it.
const ProcessDiagramEditor::RowWidgets *ProcessDiagramEditor::recordOf(Key key) const
{
    for (const RowWidgets &record : rows) {
        if (record.key == key)
            return &record;
    }
    return nullptr;
}

// Tells which row a text field belongs to, or -1. Fields of replaced rows live on until the event
// loop deletes them; they are no longer in `rows`, so their late events find no row here.
int ProcessDiagramEditor::rowOfField(QObject *field) const
{
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].field == field)
            return int(i);
    }
    return -1;
}

// Selects by position, as the preview reports clicks. An index outside the rows is ignored. The
// selection is set before the focus moves, so the focus handler stays quiet and the preview is
// redrawn once, here.
void ProcessDiagramEditor::selectStep(int index)
{
    if (index < 0 || index >= model.rows().size())
        return;
    model.selected = model.rows().at(index).key;
    focusStep(*model.selected);
    updatePreview();
}

void ProcessDiagramEditor::focusStep(Key key)
{
    if (!model.rowIndex(key))
        return;
    const RowWidgets *record = recordOf(key);
    if (!record || !record->field)
        return;
    record->field->setFocus(Qt::OtherFocusReason);
    record->field->moveCursor(QTextCursor::End);
    // The row may be replaced before the timer fires, and the guarded pointer then turns null
    // instead of dangling.
    QPointer<QWidget> row(record->row);
    // Scrolling waits for the event loop because rows just added have no final position until
    // their layout has run.
    QTimer::singleShot(0, this, [this, row] {
        if (row)
            rowsArea->ensureWidgetVisible(row, 50, 50);
    });
}

// Throws the row widgets away and builds new ones from the model. Handlers call it after changes
// to steps, shapes, colours, links or ways; typed text goes through `refresh` instead, since a
// rebuild would replace the field under the cursor.
void ProcessDiagramEditor::rebuildRows()
{
    // Hiding the focused field can push the focus into another row. While this is set, the focus
    // handler leaves the selection alone and `refresh` returns at once.
    rebuilding = true;
    const std::optional<Key> selection = model.selected;
    const int scroll = rowsArea->verticalScrollBar()->value();
    for (RowWidgets &record : rows) {
        rowsLayout->removeWidget(record.row);
        record.row->hide();
        // The rebuild is often started by a button inside one of these rows, such as a way's
        // remove button. Deleting it on the spot would destroy the sender during its own signal,
        // so deletion waits for the event loop.
        record.row->deleteLater();
    }
    rows.clear();
    // Taken out and added again below, so that it follows the last new row.
    rowsLayout->removeWidget(addStepButton);
    for (int i = 0; i < model.rows().size(); ++i) {
        RowWidgets record;
        QWidget *row = buildRow(i, record);
        rowsLayout->addWidget(row);
        rows.push_back(record);
    }
    rowsLayout->addWidget(addStepButton, 0, Qt::AlignLeft);
    rowsLayout->addStretch(1);
    // Removes the old stretch and keeps the one just added as the last item. With two rows the
    // layout is old stretch, row, row, button, new stretch; the loop runs from index 3 down to 0
    // and deletes index 0. Going backwards keeps the indexes still to visit valid, and `takeAt`
    // hands the item over, so it is deleted here.
    for (int i = rowsLayout->count() - 2; i >= 0; --i) {
        QLayoutItem *item = rowsLayout->itemAt(i);
        if (item && item->spacerItem())
            delete rowsLayout->takeAt(i);
    }
    // Steps can be added from this button up to a hundred rows: it is enabled at 99 and disabled
    // at 100.
    addStepButton->setEnabled(model.rows().size() < 100);
    // The selection is restored by key, so it follows a step that moved. If the step is gone,
    // whatever the model has selected stands.
    if (selection && model.rowIndex(*selection))
        model.selected = selection;
    // Must be cleared before the calls below, because `refresh` does nothing while it is set.
    rebuilding = false;
    // The old scroll position comes back first, so that `focusStep` has to scroll just as far as
    // the selected row requires.
    rowsArea->verticalScrollBar()->setValue(scroll);
    if (model.selected)
        focusStep(*model.selected);
    refresh();
}

namespace {

void setChangedName(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

} // namespace

// Brings texts, names and button states in line with the model without replacing a widget, so a
// field being typed in keeps its focus and cursor.
void ProcessDiagramEditor::refresh()
{
    if (rebuilding)
        return;
    for (RowWidgets &record : rows) {
        if (!record.row || !model.rowIndex(record.key))
            continue;
        // Only what a keystroke changed is handed on: each new accessible name is an event.
        setChangedName(record.row, model.stepDescription(record.key));
        const QList<velm::process::Link> ways = model.explicitWays(record.key);
        // Button i shows way i, as the chips are built in that order. Both lengths are checked, so
        // a difference between model and widgets leaves the surplus untouched. Every row is
        // visited because editing one step's text can change the label of ways leading to it from
        // others.
        for (int i = 0; i < record.targetButtons.size() && i < ways.size(); ++i) {
            const QString target = model.wayTargetText(ways.at(i).to, record.key);
            QAbstractButton *button = record.targetButtons.at(i);
            const QString text = kRightArrow + u' ' + target;
            if (button->text() != text)
                button->setText(text);
            setChangedName(button, tr("Goes to %1").arg(target));
        }
    }
    rightButton->setChecked(model.direction == velm::process::Direction::right);
    downButton->setChecked(model.direction == velm::process::Direction::down);
    // Done is available only while the model has a result to hand over; `acceptResult` checks
    // again, as the shortcut does not pass through the button.
    doneButton->setEnabled(model.hasResult());
    updatePreview();
}

// Builds a new drawing from the model and gives it to the preview, with the selected key turned
// into a row index. The drawing is replaced whole, never altered, so the preview can hold on to it
// between calls.
void ProcessDiagramEditor::updatePreview()
{
    const double wanted = property("previewWidth").toDouble();
    // A positive preview width wins; otherwise the viewport less both insets is used, and neither
    // goes below 80. A viewport of 600 gives 576, and one of 60 gives 80 instead of 36.
    const double width = std::max(80.0, wanted > 0 ? wanted : previewArea->viewport()->width() - 24.0);
    const Style look = editorFont(palette(), 15);
    const velm::process::Diagram shown = model.previewDiagram();
    auto drawing =
        std::make_shared<const ProcessDrawing>(shown, width, 13, isDarkLook(this), look.font, &previewMeasures);
    std::optional<int> selected;
    if (model.selected)
        selected = model.rowIndex(*model.selected);
    // Read before the drawing is moved into the preview, since the local pointer is empty
    // afterwards.
    const QSizeF size = drawing->size();
    preview->setDrawing(std::move(drawing), selected);
    // Rounded up and widened by the insets on both sides: a drawing of 300.2 by 120 gets a widget
    // of 325 by 144.
    preview->setFixedSize(int(std::ceil(size.width())) + 24, int(std::ceil(size.height())) + 24);
    previewArea->setAccessibleName(velm::process::StepList::previewDescription(shown));
    // Waits until the scroll area has taken in the new size. The drawing and index are read from
    // the preview when the timer fires, so after several quick updates the latest one counts.
    QTimer::singleShot(0, this, [this] {
        const auto &shown = preview->drawing();
        const std::optional<int> index = preview->selected();
        if (!shown || !index || *index < 0 || *index >= shown->steps().size())
            return;
        const QPointF centre = shown->steps().at(*index).rect.center();
        // With margins of half the viewport the step is brought to the middle as far as the scroll
        // range allows.
        previewArea->ensureVisible(int(centre.x()) + kPreviewInset, int(centre.y()) + kPreviewInset,
                                   previewArea->viewport()->width() / 2, previewArea->viewport()->height() / 2);
    });
}

// Finishes with the model's result. If there is none, the dialog stays open and unchanged, which
// lets the shortcut call this at any time.
void ProcessDiagramEditor::acceptResult()
{
    if (closing)
        return;
    const std::optional<velm::process::Diagram> finished = model.result();
    if (!finished)
        return;
    closing = true;
    // Stored before `done`, because that emits the dialog's finishing signals and a listener may
    // read the result straight away.
    result = finished;
    done(QDialog::Accepted);
}

// Cancel and the dialog's Escape key both end here. Edits are dropped and `result` is left empty.
void ProcessDiagramEditor::reject()
{
    // Only the first way out finishes the dialog: a second finish would hand the result on twice.
    if (closing)
        return;
    closing = true;
    result.reset();
    QDialog::reject();
}

// Closing the window keeps the work, unlike Cancel: a valid result that differs from the original
// is accepted. An unchanged diagram, or one without a result, ends as rejected with `result`
// empty.
void ProcessDiagramEditor::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (closing)
        return;
    closing = true;
    const std::optional<velm::process::Diagram> finished = model.result();
    if (finished && !(*finished == model.original())) {
        result = finished;
        done(QDialog::Accepted);
        return;
    }
    result.reset();
    done(QDialog::Rejected);
}

void ProcessDiagramEditor::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // With a fixed preview width the drawing does not depend on the dialog's size, so it needs no
    // new layout.
    if (property("previewWidth").toDouble() <= 0)
        updatePreview();
}

// Watches the step fields for keys that act on whole steps and for focus changes. Events of
// objects that are not a current row's field go to the base class.
bool ProcessDiagramEditor::eventFilter(QObject *watched, QEvent *event)
{
    const int index = rowOfField(watched);
    if (index < 0)
        return QDialog::eventFilter(watched, event);
    const Key key = rows[size_t(index)].key;
    if (event->type() == QEvent::KeyPress) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        // Enter on the keypad carries a keypad modifier. Masking it out lets that key pass as an
        // unmodified Enter.
        const Qt::KeyboardModifiers modifiers = keyEvent->modifiers() & ~Qt::KeypadModifier;
        const int pressed = keyEvent->key();
        if ((pressed == Qt::Key_Return || pressed == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            model.selected = key;
            if (model.insertStepAfter(key))
                rebuildRows();
            // The key is swallowed even when no step could be inserted, so plain Enter never puts
            // a line break into the text. With a modifier such as Shift the key goes on to the
            // field.
            return true;
        }
        if (pressed == Qt::Key_Backspace && modifiers == Qt::ControlModifier) {
            model.selected = key;
            // Ctrl+Backspace removes the step only when the model allows it for a blank one.
            // Otherwise the key falls through to the field and edits text as usual.
            if (model.canPerform(StepList::StepAction::removeBlankStep) &&
                model.perform(StepList::StepAction::removeBlankStep)) {
                rebuildRows();
                return true;
            }
        }
    } else if (event->type() == QEvent::FocusIn) {
        // Moving between fields with Tab or the mouse also moves the selection. The event is not
        // consumed, as the field needs it to show its cursor.
        if (!rebuilding && model.selected != key) {
            model.selected = key;
            updatePreview();
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Carries out an action from a shortcut on the selected step. The model is asked first and does
// its part; the switch then does what needs widgets: rebuilding rows, or opening a menu or picker.
void ProcessDiagramEditor::dispatch(StepList::StepAction action)
{
    if (action == StepList::StepAction::finish) {
        acceptResult();
        return;
    }
    if (!model.canPerform(action) || !model.perform(action))
        return;
    switch (action) {
    case StepList::StepAction::moveUp:
    case StepList::StepAction::moveDown:
        rebuildRows();
        break;
    case StepList::StepAction::openShapeMenu: {
        // The request is cleared from the model because the menu is opened right here, at the
        // selected row's own button. The way picker below is treated the same way.
        model.shapeMenuStep.reset();
        const RowWidgets *record = model.selected ? recordOf(*model.selected) : nullptr;
        if (record) {
            auto *menu = new QMenu(this);
            fillShapeMenu(menu, record->key);
            popupMenu(menu, record->shapeButton);
        }
        break;
    }
    case StepList::StepAction::addWay:
        model.wayPickerStep.reset();
        if (model.selected)
            if (const std::optional<int> index = model.rowIndex(*model.selected))
                openWayPicker(*index);
        break;
    default:
        break;
    }
}

void ProcessDiagramEditor::popupMenu(QMenu *menu, QWidget *button)
{
    // `popup` returns while the menu is still open, so the menu has to delete itself on closing.
    // Otherwise menus would pile up as children of the dialog until it is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(bottomLeft(button));
}

QIcon ProcessDiagramEditor::shapeIcon(const QString &shape, const QString &color, bool filled) const
{
    auto *self = const_cast<ProcessDiagramEditor *>(this);
    QPixmap pixmap = iconPixmap(self, QSize(30, 20));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintShapeIcon(painter, shape, QRectF(0, 0, 30, 20), color, filled, isDarkLook(self));
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QIcon ProcessDiagramEditor::colorIcon(const QString &color, bool filled) const
{
    auto *self = const_cast<ProcessDiagramEditor *>(this);
    QPixmap pixmap = iconPixmap(self, QSize(16, 16));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    velm::process::Step sample;
    // The gray swatch stands for a step without a colour, so the button is never empty.
    sample.color = color.isEmpty() ? QStringLiteral("gray") : color;
    const StepColors colours = stepColors(sample, isDarkLook(self));
    QColor brush = colours.stroke;
    // An unfilled step shows a pale disc at 18 % opacity with a solid outline; a filled one uses
    // the outline's colour throughout.
    if (!filled)
        brush.setAlphaF(0.18f);
    painter.setBrush(brush);
    painter.setPen(QPen(colours.stroke, 1.5));
    // The circle spans 1.75 to 14.25 and its pen adds 0.75 on each side, so the ink runs from 1 to
    // 15 and stays clear of the 16-unit edge.
    painter.drawEllipse(QRectF(1.75, 1.75, 12.5, 12.5));
    painter.end();
    return QIcon(pixmap);
}

// Builds one row and notes its widgets in `record`. The handlers capture the step's key and not
// the index, since inserting or moving steps changes indexes while the key still finds the step.
QWidget *ProcessDiagramEditor::buildRow(int index, RowWidgets &record)
{
    const StepList::Row &modelRow = model.rows().at(index);
    const Key key = modelRow.key;
    const velm::process::Step &step = modelRow.step;
    record.key = key;

    auto *row = new QWidget(rowsContainer);
    row->setAccessibleName(model.stepDescription(key));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Set early because `buildWayChip` uses it as the parent of its chips.
    record.row = row;

    auto *shape = new QToolButton(row);
    shape->setAutoRaise(true);
    shape->setIcon(shapeIcon(step.shape, step.color, step.filled));
    shape->setIconSize(QSize(30, 20));
    shape->setToolTip(tr("Shape (Ctrl+Shift+S)"));
    shape->setAccessibleName(model.shapeDescription(key));
    connect(shape, &QToolButton::clicked, this, [this, key, shape] {
        auto *menu = new QMenu(this);
        fillShapeMenu(menu, key);
        popupMenu(menu, shape);
    });
    layout->addWidget(shape, 0, Qt::AlignTop);
    record.shapeButton = shape;

    auto *color = new QToolButton(row);
    color->setAutoRaise(true);
    color->setIcon(colorIcon(step.color, step.filled));
    color->setIconSize(QSize(16, 16));
    color->setToolTip(tr("Color"));
    color->setAccessibleName(model.colorDescription(key));
    connect(color, &QToolButton::clicked, this, [this, key, color] {
        auto *menu = new QMenu(this);
        fillColorMenu(menu, key);
        popupMenu(menu, color);
    });
    layout->addWidget(color, 0, Qt::AlignTop);
    record.colorButton = color;

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *field = new StepField(row);
    // The hint for an empty field is the shape's title for a gate and a default text made from the
    // position for other shapes. It is a placeholder, so it does not enter the model.
    field->setPlaceholderText(
        tr("%1 (text optional)")
            .arg(velm::process::isGate(step.shape) ? velm::process::shapeTitle(step.shape)
                                                   : velm::process::defaultStepText(index)));
    // Filled before the handler is connected, so showing the stored text is not taken for an edit.
    field->setPlainText(step.text);
    field->setAccessibleName(tr("Step %1 text").arg(index + 1));
    field->installEventFilter(this);
    // Typing updates the model and then just `refresh`, which leaves this field in place. The
    // height is fitted either way, since it depends on the text alone.
    connect(field, &QPlainTextEdit::textChanged, this, [this, key, field] {
        if (!rebuilding) {
            model.setText(key, field->toPlainText());
            refresh();
        }
        field->fitHeight();
    });
    field->fitHeight();
    column->addWidget(field);
    record.field = field;

    // A linked step shows its note and a button to unlink it. Without note linking the note button
    // is disabled, yet the link can still be removed.
    if (step.note) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        const std::optional<QString> title = model.linkedNoteTitle(key);
        auto *note = new QToolButton(row);
        note->setAutoRaise(true);
        note->setText(QStringLiteral("\u2197 ") + (title ? *title : tr("Linked note")));
        note->setToolTip(tr("Choose another note"));
        note->setAccessibleName(tr("Linked note: %1").arg(title ? *title : tr("a note")));
        note->setEnabled(noteLinking != nullptr);
        connect(note, &QToolButton::clicked, this, [this, key, note] { pickNote(key, note); });
        line->addWidget(note);
        auto *remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setText(QStringLiteral("\u00d7"));
        remove->setToolTip(tr("Remove Link"));
        remove->setAccessibleName(tr("Remove Link"));
        connect(remove, &QToolButton::clicked, this, [this, key] {
            model.setNote(std::nullopt, std::nullopt, key);
            rebuildRows();
        });
        line->addWidget(remove);
        line->addStretch();
        column->addLayout(line);
    } else if (step.shape == QLatin1String("subprocess") && noteLinking) {
        auto *link = new QToolButton(row);
        link->setAutoRaise(true);
        link->setText(QStringLiteral("\u2197 ") + tr("Link to Note…"));
        connect(link, &QToolButton::clicked, this, [this, key, link] { pickNote(key, link); });
        column->addWidget(link, 0, Qt::AlignLeft);
    }

    auto *waysWidget = new QWidget(row);
    auto *flow = new velm::app::FlowLayout(waysWidget);
    auto *flowLabel = new QLabel(waysWidget);
    flowLabel->setForegroundRole(QPalette::PlaceholderText);
    flow->addWidget(flowLabel);
    record.flowLabel = flowLabel;
    const StepList::Continuation continuation = model.continuation(key);
    // The model decides how the step goes on, and the row words it. Only the `ways` case creates
    // chips, so in the other cases the record's button list stays empty and `refresh` has no
    // targets to update.
    switch (continuation.kind) {
    case StepList::ContinuationKind::next:
        flowLabel->setText(tr("Then %1 next step").arg(kRightArrow));
        break;
    case StepList::ContinuationKind::ends:
        flowLabel->setText(tr("Ends here"));
        break;
    case StepList::ContinuationKind::stops: {
        flowLabel->setText(tr("Then"));
        auto *stops = new QLabel(tr("Stops here"), waysWidget);
        stops->setForegroundRole(QPalette::PlaceholderText);
        QFont italic = stops->font();
        italic.setItalic(true);
        stops->setFont(italic);
        flow->addWidget(stops);
        break;
    }
    case StepList::ContinuationKind::ways: {
        flowLabel->setText(tr("Then"));
        const QList<velm::process::Link> ways = model.explicitWays(key);
        for (int i = 0; i < ways.size(); ++i)
            flow->addWidget(buildWayChip(key, i, ways.at(i), record));
        break;
    }
    }
    if (model.canAddWay(key)) {
        auto *addWay = new QToolButton(waysWidget);
        addWay->setAutoRaise(true);
        addWay->setText(QStringLiteral("+ ") + tr("Add Way"));
        addWay->setToolTip(tr("Add Way (Ctrl+Shift+L)"));
        addWay->setAccessibleDescription(tr("Adds a way on from this step"));
        connect(addWay, &QToolButton::clicked, this, [this, key, addWay] {
            model.selected = key;
            // The row index is looked up at the time of the click, as the picker is opened by
            // index.
            if (const std::optional<int> at = model.rowIndex(key)) {
                // `openWayPicker` has already shown the picker under the text field. This second
                // placing moves it under the button that was pressed.
                if (ProcessWayPicker *picker = openWayPicker(*at))
                    showPopupAt(picker, bottomLeft(addWay));
            }
        });
        flow->addWidget(addWay);
        record.addWayButton = addWay;
    }
    column->addWidget(waysWidget);
    layout->addLayout(column, 1);

    auto *actions = new QToolButton(row);
    actions->setAutoRaise(true);
    actions->setText(QStringLiteral("\u22ef"));
    actions->setToolTip(tr("Step %1 Actions").arg(index + 1));
    actions->setAccessibleName(tr("Step %1 Actions").arg(index + 1));
    connect(actions, &QToolButton::clicked, this, [this, key, actions] {
        auto *menu = new QMenu(this);
        fillStepActions(menu, key);
        popupMenu(menu, actions);
    });
    layout->addWidget(actions, 0, Qt::AlignTop);
    record.actionsButton = actions;
    return row;
}

// Builds the pill for one way. Its handlers capture the way's position, which shifts when ways are
// removed or reordered; those changes are therefore followed by `rebuildRows`, which makes new
// chips with the right positions.
QWidget *ProcessDiagramEditor::buildWayChip(Key key, int way, const velm::process::Link &link, RowWidgets &record)
{
    auto *chip = new Chip(record.row);
    chip->setAccessibleName(model.wayDescription(key, way));
    auto *layout = new QHBoxLayout(chip);
    layout->setContentsMargins(9, 1, 3, 1);
    layout->setSpacing(2);

    auto *label = new QLineEdit(chip);
    label->setFrame(false);
    label->setMaxLength(80);
    label->setPlaceholderText(model.wayLabelPlaceholder(key, way));
    label->setText(link.label.value_or(QString()));
    label->setAccessibleName(tr("Label of way %1").arg(way + 1));
    QPalette clear = label->palette();
    // The base colour is made transparent for each colour group, so the pill's fill shows through
    // whether the window is active, inactive or disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        clear.setBrush(group, QPalette::Base, Qt::transparent);
    label->setPalette(clear);
    label->setFixedWidth(wayLabelWidth(label));
    // `textEdited` reports typing and not `setText`, so filling in the label does not write back
    // to the model. The chip keeps its place; its width and name are updated here and the rest by
    // `refresh`.
    connect(label, &QLineEdit::textEdited, this, [this, key, way, label, chip](const QString &text) {
        model.setWayLabel(text, key, way);
        label->setFixedWidth(wayLabelWidth(label));
        chip->setAccessibleName(model.wayDescription(key, way));
        refresh();
    });
    layout->addWidget(label);

    const QString target = model.wayTargetText(link.to, key);
    auto *targetButton = new QToolButton(chip);
    targetButton->setAutoRaise(true);
    targetButton->setText(kRightArrow + u' ' + target);
    targetButton->setToolTip(tr("Choose another step"));
    targetButton->setAccessibleName(tr("Goes to %1").arg(target));
    connect(targetButton, &QToolButton::clicked, this, [this, key, way, targetButton] {
        QMenu *menu = wayTargetMenu(key, way, this);
        popupMenu(menu, targetButton);
    });
    layout->addWidget(targetButton);

    auto *remove = new QToolButton(chip);
    remove->setAutoRaise(true);
    remove->setText(QStringLiteral("\u00d7"));
    remove->setToolTip(tr("Remove Way"));
    remove->setAccessibleName(tr("Remove Way"));
    connect(remove, &QToolButton::clicked, this, [this, key, way] {
        model.removeWay(key, way);
        rebuildRows();
    });
    layout->addWidget(remove);

    chip->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(chip, &QWidget::customContextMenuRequested, this, [this, key, way, chip](const QPoint &point) {
        auto *menu = new QMenu(this);
        fillWayMenu(menu, key, way);
        // This menu opens at the pointer rather than under a button, so it bypasses `popupMenu`
        // and sets its own deletion on closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(chip->mapToGlobal(point));
    });
    // Appended in the order of the ways; `refresh` relies on entry i belonging to way i.
    record.labelFields.append(label);
    record.targetButtons.append(targetButton);
    return chip;
}

// ---- menus

void ProcessDiagramEditor::fillShapeMenu(QMenu *menu, Key key)
{
    menu->setTitle(tr("Shape"));
    // A step that no longer exists leaves the menu empty. The other step menus check the key in
    // the same way.
    const std::optional<int> index = model.rowIndex(key);
    if (!index)
        return;
    const velm::process::Step step = model.rows().at(*index).step;
    const QString current = velm::process::effectiveShape(step.shape);
    for (const QString &shape : velm::process::shapeNames()) {
        QAction *action = menu->addAction(shapeIcon(shape, step.color, step.filled), velm::process::shapeTitle(shape));
        action->setCheckable(true);
        action->setChecked(shape == current);
        action->setData(shape);
        connect(action, &QAction::triggered, this, [this, key, shape] {
            model.setShape(shape, key);
            rebuildRows();
        });
    }
}

void ProcessDiagramEditor::fillColorMenu(QMenu *menu, Key key)
{
    const std::optional<int> index = model.rowIndex(key);
    if (!index)
        return;
    const velm::process::Step step = model.rows().at(*index).step;
    QAction *none = menu->addAction(tr("No Color"));
    none->setCheckable(true);
    none->setChecked(step.color.isEmpty());
    none->setData(QString());
    connect(none, &QAction::triggered, this, [this, key] {
        model.setColor(key, QString());
        rebuildRows();
    });
    for (const QString &name : velm::process::colorNames()) {
        // The swatches are drawn unfilled whatever the step's state, so the list shows colours
        // alone and filling stays a separate entry below.
        QAction *action = menu->addAction(colorIcon(name, false), velm::process::colorLabel(name));
        action->setCheckable(true);
        action->setChecked(step.color == name);
        action->setData(name);
        connect(action, &QAction::triggered, this, [this, key, name] {
            model.setColor(key, name);
            rebuildRows();
        });
    }
    menu->addSeparator();
    QAction *filled = menu->addAction(tr("Filled"));
    filled->setCheckable(true);
    filled->setChecked(step.filled);
    // The wanted value is the opposite of the state when the menu was built, so the handler does
    // not depend on how the checkable action toggles itself.
    connect(filled, &QAction::triggered, this, [this, key, wanted = !step.filled] {
        model.setFilled(key, wanted);
        rebuildRows();
    });
}

void ProcessDiagramEditor::fillStepActions(QMenu *menu, Key key)
{
    const std::optional<int> index = model.rowIndex(key);
    if (!index)
        return;
    const int i = *index;
    const int n = int(model.rows().size());
    const velm::process::Step step = model.rows().at(i).step;
    const RowWidgets *record = recordOf(key);
    // Choosing a note may happen after the row has been replaced. The guarded pointer is then
    // null, and `pickNote` centres its picker on the dialog.
    QPointer<QWidget> anchor = record ? record->actionsButton : nullptr;
    if (noteLinking) {
        QAction *link = menu->addAction(step.note ? tr("Change Linked Note…") : tr("Link to Note…"));
        connect(link, &QAction::triggered, this, [this, key, anchor] { pickNote(key, anchor); });
    }
    if (step.note) {
        connect(menu->addAction(tr("Remove Link")), &QAction::triggered, this, [this, key] {
            model.setNote(std::nullopt, std::nullopt, key);
            rebuildRows();
        });
    }
    menu->addSeparator();
    // `links` has three states: absent means the step simply goes on, present but empty means it
    // stops here, and present with entries means explicit ways. The entries below are offered
    // according to these states.
    const bool stops = step.links && step.links->isEmpty();
    if (step.shape != QLatin1String("end") && !stops) {
        connect(menu->addAction(tr("Stops Here")), &QAction::triggered, this, [this, key] {
            model.stopHere(key);
            rebuildRows();
        });
    }
    if (step.links) {
        // The last step has no next one, so the same action is worded differently there. With four
        // steps, index 2 offers the next step and index 3 offers removing the ways.
        QAction *follow = menu->addAction(i + 1 < n ? tr("On to the Next Step") : tr("Remove Ways"));
        connect(follow, &QAction::triggered, this, [this, key] {
            model.followNextStep(key);
            rebuildRows();
        });
    }
    menu->addSeparator();
    QAction *up = menu->addAction(tr("Move Up"));
    up->setEnabled(i > 0);
    connect(up, &QAction::triggered, this, [this, key] {
        if (model.moveStep(key, -1))
            rebuildRows();
    });
    QAction *down = menu->addAction(tr("Move Down"));
    down->setEnabled(i + 1 < n);
    connect(down, &QAction::triggered, this, [this, key] {
        if (model.moveStep(key, 1))
            rebuildRows();
    });
    menu->addSeparator();
    QAction *remove = menu->addAction(tr("Remove Step"));
    // The last remaining step cannot be removed from this menu.
    remove->setEnabled(n > 1);
    connect(remove, &QAction::triggered, this, [this, key] {
        if (model.removeStep(key))
            rebuildRows();
    });
}

void ProcessDiagramEditor::fillMoreMenu(QMenu *menu)
{
    // Templates are offered just while the diagram is blank, so applying one from here does not
    // replace steps already written.
    if (model.isBlank()) {
        QMenu *templates = menu->addMenu(tr("Start From a Template"));
        for (int index : velm::process::templateIndexes()) {
            connect(templates->addAction(velm::process::templateTitle(index)), &QAction::triggered, this,
                    [this, index] {
                        model.applyTemplate(index);
                        rebuildRows();
                    });
        }
    }
    connect(menu->addAction(tr("Copy as Mermaid")), &QAction::triggered, this, [this] {
        // Copies the finished result if there is one and the diagram as it stands otherwise, so
        // the command also works while Done is disabled.
        const std::optional<velm::process::Diagram> finished = model.result();
        AppClipboard::setText(velm::process::mermaidBlock(finished ? *finished : model.diagram()));
    });
}

void ProcessDiagramEditor::fillWayMenu(QMenu *menu, Key key, int way)
{
    if (!model.rowIndex(key))
        return;
    // The count is taken when the menu is built. With three ways, the way at index 0 cannot move
    // earlier and the one at index 2 cannot move later.
    const int count = int(model.explicitWays(key).size());
    QAction *earlier = menu->addAction(tr("Move Earlier"));
    earlier->setEnabled(way > 0);
    connect(earlier, &QAction::triggered, this, [this, key, way] {
        model.moveWay(key, way, way - 1);
        rebuildRows();
    });
    QAction *later = menu->addAction(tr("Move Later"));
    later->setEnabled(way + 1 < count);
    connect(later, &QAction::triggered, this, [this, key, way] {
        model.moveWay(key, way, way + 1);
        rebuildRows();
    });
    menu->addSeparator();
    connect(menu->addAction(tr("Remove Way")), &QAction::triggered, this, [this, key, way] {
        model.removeWay(key, way);
        rebuildRows();
    });
}

// Lists the steps this way could lead to, split into loops back and steps further on. If the step
// is gone the menu is empty but not null, so the caller can open it regardless.
QMenu *ProcessDiagramEditor::wayTargetMenu(Key key, int way, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    if (!model.rowIndex(key))
        return menu;
    const StepList::WayTargets targets = model.wayTargets(key);
    const QList<velm::process::Link> ways = model.explicitWays(key);
    // A way position outside the list leaves this empty, so the menu still opens instead of
    // reading past the end.
    const QString current = way >= 0 && way < ways.size() ? ways.at(way).to : QString();
    const auto section = [&](const QString &title, const QList<StepList::WayTarget> &list) {
        if (list.isEmpty())
            return;
        menu->addSection(title);
        for (const StepList::WayTarget &target : list) {
            QAction *action = menu->addAction(shapeIcon(target.shape, target.color, target.filled),
                                              QString::number(target.index + 1) + QStringLiteral(". ") + target.label);
            action->setData(target.id);
            // The present target is ticked and cannot be chosen again. Targets that another way
            // already uses are disabled too, which keeps two ways of a step from being pointed at
            // the same place here.
            if (target.id == current) {
                action->setCheckable(true);
                action->setChecked(true);
                action->setEnabled(false);
            } else {
                action->setEnabled(!target.alreadyWay);
            }
            // The id is copied into the handler because `target` belongs to a local list that is
            // gone by the time the user picks an entry.
            connect(action, &QAction::triggered, this, [this, key, way, id = target.id] {
                model.setWayTarget(key, way, id);
                rebuildRows();
            });
        }
    };
    section(tr("Back to (loop)"), targets.back);
    section(tr("On to"), targets.onward);
    return menu;
}

// Lets the user choose a note and stores its link and title on the step. Without note linking it
// just beeps. The step is named by key, so it is found again however the rows changed while the
// picker was open.
void ProcessDiagramEditor::pickNote(Key key, QWidget *anchor)
{
    if (!noteLinking) {
        QApplication::beep();
        return;
    }
    auto *picker = new NoteLinkPicker(noteLinking, QString(), this);
    connect(picker, &NoteLinkPicker::chosen, this, [this, key](const NoteLinkCandidate &candidate) {
        const QString link = velm::ids::noteLink({candidate.id, QString()});
        // A note without a title is stored as "Untitled", so the row has something to show.
        model.setNote(link, candidate.title.isEmpty() ? tr("Untitled") : candidate.title, key);
        rebuildRows();
    });
    // A null anchor, from a row replaced in the meantime, puts the picker at the dialog's centre.
    picker->popup(anchor ? bottomLeft(anchor) : mapToGlobal(rect().center()));
}

// Opens the picker for a new way from the step in this row and returns it so the caller can move
// it. Returns null for an index outside the rows or a step that can take no further way.
ProcessWayPicker *ProcessDiagramEditor::openWayPicker(int rowIndex)
{
    if (rowIndex < 0 || rowIndex >= model.rows().size())
        return nullptr;
    const Key key = model.rows().at(rowIndex).key;
    if (!model.canAddWay(key))
        return nullptr;
    // An earlier picker is closed first, so two are not open side by side.
    if (wayPicker)
        wayPicker->close();
    auto *picker = new ProcessWayPicker(model.wayTargets(key), isDarkLook(this), this);
    wayPicker = picker;
    connect(picker, &ProcessWayPicker::chosen, this, [this, key](const QString &id) {
        model.addWayTo(key, id);
        rebuildRows();
    });
    const RowWidgets *record = recordOf(key);
    // The cast gives both branches the common type the conditional needs. Without a row the dialog
    // itself is the anchor.
    QWidget *anchor = record && record->field ? static_cast<QWidget *>(record->field) : this;
    showPopupAt(picker, bottomLeft(anchor));
    return picker;
}

// ---- way picker

ProcessWayPicker::ProcessWayPicker(const StepList::WayTargets &targets, bool dark, QWidget *parent)
    : QWidget(parent, Qt::Popup), back(targets.back), onward(targets.onward), dark(dark)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("processWayPicker"));
    resize(320, 360);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);
    filter = new QLineEdit(this);
    filter->setPlaceholderText(tr("Go to step…"));
    filter->setClearButtonEnabled(true);
    filter->setAccessibleName(tr("Go to step"));
    // The text field keeps the focus throughout; the filter turns its arrow, Enter and Escape keys
    // into actions on the list.
    filter->installEventFilter(this);
    layout->addWidget(filter);
    list = new QListWidget(this);
    list->setAccessibleName(tr("Steps"));
    list->setFrameShape(QFrame::NoFrame);
    list->setIconSize(QSize(28, 18));
    layout->addWidget(list, 1);
    emptyLabel = new QLabel(tr("No matching steps"), this);
    emptyLabel->setAlignment(Qt::AlignHCenter);
    emptyLabel->setEnabled(false);
    emptyLabel->hide();
    layout->addWidget(emptyLabel);

    connect(filter, &QLineEdit::textChanged, this, &ProcessWayPicker::refilter);
    const auto pick = [this](QListWidgetItem *item) {
        if (item && (item->flags() & Qt::ItemIsEnabled))
            choose(item->data(Qt::UserRole).toString());
    };
    // On some platforms one click sends both signals. The `picked` flag in `choose` lets the first
    // through and drops the second.
    connect(list, &QListWidget::itemActivated, this, pick);
    connect(list, &QListWidget::itemClicked, this, pick);
    refilter();
}

ProcessWayPicker::~ProcessWayPicker() = default;

namespace {

// An empty filter matches everything. Text matches anywhere in the label in either case, while a
// number must equal the step's whole number: "1" finds step 1 but not step 12, unless that label
// contains a 1.
bool matches(const StepList::WayTarget &target, const QString &filter)
{
    return filter.isEmpty() || target.label.contains(filter, Qt::CaseInsensitive) ||
           filter == QString::number(target.index + 1);
}

} // namespace

// Rebuilds the list for the present filter text. A section adds its heading only with a match, so
// an empty list means that nothing matched and the label takes its place.
void ProcessWayPicker::refilter()
{
    list->clear();
    addSection(tr("Back to (loop)"), back);
    addSection(tr("On to"), onward);
    const bool any = list->count() > 0;
    list->setVisible(any);
    emptyLabel->setVisible(!any);
    // Preselects the first row that can be chosen, so Enter works at once. Row 0 is a heading and
    // is passed over, as are steps that are already ways.
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->flags() & Qt::ItemIsEnabled) {
            list->setCurrentRow(row);
            break;
        }
    }
}

void ProcessWayPicker::addSection(const QString &title, const QList<StepList::WayTarget> &targets)
{
    const QString text = filter->text().trimmed();
    bool header = false;
    for (const StepList::WayTarget &target : targets) {
        if (!matches(target, text))
            continue;
        // The heading waits for the first match, so a section without matches leaves no trace.
        if (!header) {
            auto *item = new QListWidgetItem(title, list);
            // Without flags the heading can be neither selected nor chosen, and the loops that
            // test for enabled rows skip it.
            item->setFlags(Qt::NoItemFlags);
            QFont bold = item->font();
            bold.setWeight(QFont::Bold);
            item->setFont(bold);
            header = true;
        }
        QPixmap pixmap = iconPixmap(this, QSize(28, 18));
        {
            // The painter lives in its own block so that it has finished before the pixmap is
            // copied into the item's icon.
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            paintShapeIcon(painter, target.shape, QRectF(0, 0, 28, 18), target.color, target.filled, dark);
        }
        QString label = QString::number(target.index + 1) + QStringLiteral("  ") + target.label;
        if (target.alreadyWay)
            label += QStringLiteral("  \u2713");
        auto *item = new QListWidgetItem(QIcon(pixmap), label, list);
        item->setData(Qt::UserRole, target.id);
        // Says in words what the tick shows, for assistive tools.
        item->setData(Qt::AccessibleTextRole,
                      target.alreadyWay ? tr("%1, already a way").arg(target.label) : target.label);
        // A step that is already a way stays visible but disabled, so the user sees why it can't
        // be picked.
        if (target.alreadyWay)
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
}

// Moves to the next enabled row in the given direction and stays put if there is none; it does not
// wrap round. With row 2 disabled and row 3 a heading, moving down from 1 lands on 4. With no
// current row, -1, moving down starts at row 0.
void ProcessWayPicker::moveCurrent(int direction)
{
    for (int row = list->currentRow() + direction; row >= 0 && row < list->count(); row += direction) {
        if (list->item(row)->flags() & Qt::ItemIsEnabled) {
            list->setCurrentRow(row);
            return;
        }
    }
}

void ProcessWayPicker::choose(const QString &stepId)
{
    if (stepId.isEmpty() || picked)
        return;
    // Set before closing, so a second signal or key press cannot send another choice.
    picked = true;
    // Closing only schedules the deletion, so the signal still goes out from a live picker.
    close();
    emit chosen(stepId);
}

bool ProcessWayPicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != filter || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        QListWidgetItem *item = list->currentItem();
        // Headings carry no step id and already-used steps are disabled, so neither can be chosen
        // here.
        if (item && (item->flags() & Qt::ItemIsEnabled) && !item->data(Qt::UserRole).toString().isEmpty()) {
            choose(item->data(Qt::UserRole).toString());
            return true;
        }
        const QString text = filter->text().trimmed();
        // Used when no enabled row is current: the first matching step that is not yet a way is
        // taken, with onward steps tried before loops back.
        for (const QList<StepList::WayTarget> *section : {&onward, &back}) {
            for (const StepList::WayTarget &target : *section) {
                if (matches(target, text) && !target.alreadyWay) {
                    choose(target.id);
                    return true;
                }
            }
        }
        // Swallowed even without a match, so the picker stays open for a better filter text.
        return true;
    }
    // Up and Down move the list's row while the text cursor stays in the filter; keys not handled
    // here go on to the text field.
    case Qt::Key_Up:
        moveCurrent(-1);
        return true;
    case Qt::Key_Down:
        moveCurrent(1);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace velm::editor
