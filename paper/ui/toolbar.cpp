#include "paper/ui/toolbar.h"

#include "editor/companions/toolbaraccessibility.h"
#include "paper/model/drawing.h"
#include "paper/ui/editor.h"
#include "paper/ui/toolstate.h"
#include "platform/iconfont.h"

#include <QAction>
#include <QColorDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QToolButton>
#include <QUndoStack>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>

namespace velm::paperui {

namespace {

// Side of the icons in logical pixels, also used as the bar's icon size. drawnShapesIcon has
// coordinates made for exactly this square.
constexpr int iconPixels = 20;
const QString fillColor = QStringLiteral("#FFF3B0");
// Marks the Fill entry among the shape entries. It must differ from every shapeKey, since refresh
// tells them apart by this text.
const QString fillData = QStringLiteral("fill");

// 1.6, not 1.60; 4, not 4.0.
QString shortest(double value)
{
    // 15 digits are few enough to hide binary rounding: at 17, the value 1.6 would read
    // 1.6000000000000001.
    return QString::number(value, 'g', 15);
}

QString swatchKey(const QColor &color)
{
    // An invalid colour has the RGB values of black, so without a key of its own it would share
    // black's icon.
    return color.isValid() ? QStringLiteral("s") + color.name(QColor::HexArgb) : QStringLiteral("s-");
}

QString capitalised(const QString &name)
{
    // The empty name is returned as it is, because at(0) needs a character.
    return name.isEmpty() ? name : name.at(0).toUpper() + name.mid(1);
}

QIcon drawnGlyphIcon(char16_t glyph, const QString &fallback, const QColor &color, int size);
QIcon drawnSwatch(const QColor &color, bool rainbow);
QIcon drawnShapesIcon(const QColor &color);

// The icons a toolbar is made with, by what they show: a Paper Note's toolbar is made again at
// each open, and drawing its icons each time was a good part of the open. Icons belong to the
// window's thread, and live as long as the process.
QIcon keptIcon(const QString &key, const std::function<QIcon()> &draw)
{
    // Never deleted on purpose: a QIcon destroyed with the other statics would go after the
    // application object has gone.
    static auto *const kept = new QHash<QString, QIcon>;
    auto found = kept->constFind(key);
    if (found == kept->constEnd()) {
        // Emptied before the insert, so there are never more than 256. Callers hold their own
        // QIcon copies, which share the pixmap, so clearing does not touch icons on show.
        if (kept->size() >= 256)
            kept->clear();
        found = kept->insert(key, draw());
    }
    return *found;
}

} // namespace

QIcon renderIcon(const std::function<void(QPainter &, const QRectF &)> &draw, int size)
{
    // Twice the pixels at a device pixel ratio of 2: a size of 20 gives a 40 by 40 pixmap, sharp
    // on high-density screens, while the draw function still works in coordinates from 0 to 20.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into the icon; a pixmap
        // should not be copied while it is being painted on.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, QRectF(0, 0, size, size));
    }
    return QIcon(pixmap);
}

QIcon glyphIcon(char16_t glyph, const QString &fallback, const QColor &color, int size)
{
    // Everything the drawing depends on is in the key; anything missing would bring back an icon
    // of another colour or size. Undo's glyph 0xE7A7 in black at 20 starts with "g59303 #ff000000
    // 20 ". The fallback is appended last, outside arg, so a percent sign in it would stay as it
    // is.
    const QString key = QStringLiteral("g%1 %2 %3 ").arg(int(glyph)).arg(color.name(QColor::HexArgb)).arg(size) + fallback;
    return keptIcon(key, [&] { return drawnGlyphIcon(glyph, fallback, color, size); });
}

namespace {

QIcon drawnGlyphIcon(char16_t glyph, const QString &fallback, const QColor &color, int size)
{
    QFont icons;
    icons.setFamilies(platform::iconFontFamilies());
    // At size 20 the glyph gets 16 pixels and the fallback text 11. The floor of 1 keeps a tiny
    // size from rounding down to 0, which QFont refuses.
    icons.setPixelSize(std::max(1, int(size * 0.8)));
    // Without either icon font the font system stands another font in, and some of those put
    // unrelated pictures at these private-use code points: only a real icon font is asked.
    const bool hasGlyph = platform::iconFontInstalled() && QFontMetricsF(icons).inFontUcs4(glyph);
    return renderIcon(
        [&](QPainter &painter, const QRectF &rect) {
            painter.setPen(color);
            if (hasGlyph) {
                painter.setFont(icons);
                painter.drawText(rect, Qt::AlignCenter, QString(QChar(glyph)));
                return;
            }
            QFont text = painter.font();
            text.setPixelSize(std::max(1, int(size * 0.55)));
            text.setWeight(QFont::Bold);
            painter.setFont(text);
            painter.drawText(rect, Qt::AlignCenter, fallback);
        },
        size);
}

} // namespace

QIcon swatch(const QColor &color, bool rainbow)
{
    // The rainbow ignores the colour, so one fixed key serves it.
    return keptIcon(rainbow ? QStringLiteral("rainbow") : swatchKey(color), [&] { return drawnSwatch(color, rainbow); });
}

namespace {

QIcon drawnSwatch(const QColor &color, bool rainbow)
{
    return renderIcon(
        [&](QPainter &painter, const QRectF &rect) {
            const QRectF inner = rect.adjusted(3, 3, -3, -3);
            if (rainbow) {
                painter.setPen(Qt::NoPen);
                // Six slices of 60 degrees; drawPie counts in sixteenths of a degree, so 960 is
                // one slice. Slice 2 starts at 1920, which is 120 degrees, and has the hue 120.
                for (int k = 0; k < 6; ++k) {
                    painter.setBrush(QColor::fromHsv(60 * k, 200, 230, 255));
                    painter.drawPie(inner, 960 * k, 960);
                }
                return;
            }
            // The faint outline keeps a white or very pale colour visible on a light bar.
            painter.setPen(QPen(QColor(0, 0, 0, 70), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(color);
            painter.drawEllipse(inner);
        },
        iconPixels);
}

} // namespace

// Not kept by keptIcon: refresh keeps these in the bar's own madeIcon.
QIcon widthIcon(double width, const QColor &color)
{
    return renderIcon(
        [&](QPainter &painter, const QRectF &rect) {
            // Clamped so that a thin width still shows and a thick one fits: 0.4 is drawn as 1 and
            // 12 as 9. Widths beyond either end therefore look alike.
            painter.setPen(QPen(color, std::clamp(width, 1.0, 9.0), Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
            const double y = rect.center().y();
            painter.drawLine(QPointF(rect.left() + 4, y), QPointF(rect.right() - 4, y));
        },
        iconPixels);
}

QIcon shapesIcon(const QColor &color)
{
    return keptIcon(QStringLiteral("shapes ") + color.name(QColor::HexArgb), [&] { return drawnShapesIcon(color); });
}

namespace {

QIcon drawnShapesIcon(const QColor &color)
{
    return renderIcon(
        [&](QPainter &painter, const QRectF &) {
            painter.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.setBrush(Qt::NoBrush);
            // The square covers 3 to 12 across and 7 to 16 down, the circle 8 to 17 and 3 to 12,
            // so that they overlap in the middle. The rect passed in is not used.
            painter.drawRect(QRectF(3, 7, 9, 9));
            painter.drawEllipse(QRectF(8, 3, 9, 9));
        },
        iconPixels);
}

} // namespace

PaperToolBar::PaperToolBar(PaperEditor *shown, QWidget *parent) : QToolBar(parent), editor(shown)
{
    setObjectName(QStringLiteral("paperToolBar"));
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(iconPixels, iconPixels));
    setAccessibleName(tr("Paper tools"));
    velm::editor::accessibility::nameToolbarOverflow(this);

    // Read before the first icon is made, as the glyph icons below are drawn in it once. The width
    // icons take the palette's colour anew at each refresh.
    iconColor = palette().color(QPalette::ButtonText);

    pagesAction = addAction(glyphIcon(0xE90C, QStringLiteral("\u25A4"), iconColor, iconPixels), tr("Pages"));
    pagesAction->setCheckable(true);
    pagesAction->setToolTip(tr("Show or hide the pages"));
    addSeparator();

    undoAction = addAction(glyphIcon(0xE7A7, QStringLiteral("\u21B6"), iconColor, iconPixels), tr("Undo"));
    undoAction->setToolTip(tr("Undo (Ctrl+Z)"));
    connect(undoAction, &QAction::triggered, this, [this] { editor->undo(); });
    redoAction = addAction(glyphIcon(0xE7A6, QStringLiteral("\u21B7"), iconColor, iconPixels), tr("Redo"));
    redoAction->setToolTip(tr("Redo (Ctrl+Y)"));
    connect(redoAction, &QAction::triggered, this, [this] { editor->redo(); });
    addSeparator();

    addToolButton(int(Tool::Lasso), glyphIcon(0xEF20, QStringLiteral("L"), iconColor, iconPixels));
    addToolButton(int(Tool::Pen), glyphIcon(0xEDFB, QStringLiteral("P"), iconColor, iconPixels))->setMenu(penMenu());
    addToolButton(int(Tool::Highlighter), glyphIcon(0xE7E6, QStringLiteral("H"), iconColor, iconPixels));
    addToolButton(int(Tool::Eraser), glyphIcon(0xE75C, QStringLiteral("E"), iconColor, iconPixels))
        ->setMenu(eraserMenu());
    addToolButton(int(Tool::TextBox), glyphIcon(0xE8D2, QStringLiteral("T"), iconColor, iconPixels));
    addToolButton(int(Tool::StickyNote), glyphIcon(0xE70B, QStringLiteral("N"), iconColor, iconPixels))
        ->setMenu(stickyMenu());
    addToolButton(int(Tool::Shapes), shapesIcon(iconColor))->setMenu(shapesMenu());
    addToolButton(int(Tool::Picture), glyphIcon(0xE8B9, QStringLiteral("I"), iconColor, iconPixels));
    // With this mode a click on the button picks the tool and only the arrow opens the menu.
    // fillOverflowMenu depends on it too: it treats a button in InstantPopup mode as nothing but a
    // menu.
    for (const auto &[tool, button] : std::as_const(toolButtons)) {
        if (button->menu())
            button->setPopupMode(QToolButton::MenuButtonPopup);
    }

    addSeparator();
    // A click toggles such a button by itself, and the buttons are in no exclusive group; refresh
    // puts the check marks right afterwards. The signal is clicked, not toggled, so that refresh's
    // setChecked does not come back as a choice.
    const auto choiceButton = [this](const std::function<void()> &slot) {
        auto *button = new QToolButton(this);
        button->setCheckable(true);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, slot);
        addWidget(button);
        return button;
    };
    for (int i = 0; i < 3; ++i)
        widthButtons.append(choiceButton([this, i] { chooseWidth(i); }));
    for (int i = 0; i < 3; ++i)
        colorButtons.append(choiceButton([this, i] { chooseColor(i); }));

    otherColorButton = choiceButton([this] { chooseOtherColor(); });
    otherColorButton->setIcon(swatch(QColor(), true));
    otherColorButton->setToolTip(tr("Other Colour…"));
    otherColorButton->setAccessibleName(tr("Other Colour"));

    opacitySlider = new QSlider(Qt::Horizontal, this);
    // Whole percent, which chooseOpacity divides by 100. The lower end of 10 keeps ink from being
    // set fully transparent here.
    opacitySlider->setRange(10, 100);
    opacitySlider->setFixedWidth(80);
    opacitySlider->setToolTip(tr("Opacity"));
    opacitySlider->setAccessibleName(tr("Opacity"));
    // valueChanged also fires when the program moves the slider, which is why chooseOpacity looks
    // at the updating flag.
    connect(opacitySlider, &QSlider::valueChanged, this, [this](int value) { chooseOpacity(value); });
    addWidget(opacitySlider);

    recogniseAction = addAction(tr("Recognise Shapes"));
    recogniseAction->setCheckable(true);
    recogniseAction->setToolTip(
        tr("Turn finished strokes into shapes when they look like one. Draw and hold always does."));
    connect(recogniseAction, &QAction::triggered, this, [this](bool on) { editor->tools().setAutoRecognize(on); });

    readOnlyLabel = new QLabel(tr("Read-only"), this);
    readOnlyLabel->setToolTip(tr("Paper Notes can be viewed here; editing them is turned off on this PC (Settings › "
                                 "Labs › Create and edit Paper Notes)."));
    readOnlyLabel->setContentsMargins(8, 0, 8, 0);
    // The action is kept because a toolbar shows or hides an added widget through its action;
    // hiding the label itself would not last through the next layout.
    readOnlyAction = addWidget(readOnlyLabel);

    // Takes up the free width and so pushes the zoom controls to the far end. fillOverflowMenu
    // leaves it out by comparing with this pointer.
    spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);

    QAction *zoomOut = addAction(glyphIcon(0xE71F, QStringLiteral("\u2212"), iconColor, iconPixels), tr("Zoom Out"));
    zoomOut->setToolTip(tr("Zoom Out (Ctrl+\u2212)"));
    connect(zoomOut, &QAction::triggered, this, [this] { editor->zoomOut(); });

    zoomButton = new QToolButton(this);
    zoomButton->setPopupMode(QToolButton::InstantPopup);
    zoomButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    zoomButton->setAccessibleName(tr("Zoom"));
    zoomButton->setMenu(zoomMenu());
    addWidget(zoomButton);

    QAction *zoomIn = addAction(glyphIcon(0xE8A3, QStringLiteral("+"), iconColor, iconPixels), tr("Zoom In"));
    zoomIn->setToolTip(tr("Zoom In (Ctrl+=)"));
    connect(zoomIn, &QAction::triggered, this, [this] { editor->zoomIn(); });
    QAction *fitWidth = addAction(glyphIcon(0xE9A6, QStringLiteral("\u2194"), iconColor, iconPixels), tr("Fit Width"));
    fitWidth->setToolTip(tr("Fit Width (Ctrl+9)"));
    connect(fitWidth, &QAction::triggered, this, [this] { editor->resetZoom(); });

    // The tool state is shared by every pane and outlives this toolbar; the connections end with it.
    connect(&editor->tools(), &PaperToolState::changed, this, &PaperToolBar::refresh);
    connect(editor, &PaperEditor::zoomChanged, this, &PaperToolBar::refresh);
    connect(editor, &PaperEditor::changed, this, &PaperToolBar::refresh);
    connect(editor, &PaperEditor::selectionChanged, this, &PaperToolBar::refresh);
    // Undo and redo texts and their enabled state follow the stack's position, so each step on the
    // stack refreshes the bar.
    connect(&editor->session().document().undoStack(), &QUndoStack::indexChanged, this, &PaperToolBar::refresh);
    // The width and colour buttons have no icons, tooltips or check marks until this first call.
    refresh();
}

PaperToolBar::~PaperToolBar() = default;

QToolButton *PaperToolBar::addToolButton(int tool, const QIcon &icon)
{
    auto *button = new QToolButton(this);
    button->setIcon(icon);
    button->setAutoRaise(true);
    // Picture is a one-time action and not a mode, so its button never stays pressed.
    button->setCheckable(tool != int(Tool::Picture));
    button->setToolTip(tr("%1 (%2)").arg(toolName(tool), QString(toolShortcut(tool).toUpper())));
    button->setAccessibleName(toolName(tool));
    connect(button, &QToolButton::clicked, this, [this, tool] { chooseTool(tool); });
    addWidget(button);
    // refresh walks this list to set the check marks of the buttons and of their menus.
    toolButtons.append({tool, button});
    return button;
}

QMenu *PaperToolBar::penMenu()
{
    auto *menu = new QMenu(this);
    for (int pen : allPens()) {
        QAction *action = menu->addAction(penName(pen));
        action->setCheckable(true);
        // refresh compares this key with that of the current pen to place the check mark.
        action->setData(penKey(pen));
        connect(action, &QAction::triggered, this, [this, pen] {
            PaperToolState &tools = editor->tools();
            // Set before setTool, so whatever setTool sets off already sees the new pen. The
            // eraser, sticky note and shape menus keep the same order.
            tools.pen = pen;
            tools.setTool(int(Tool::Pen));
        });
    }
    return menu;
}

QMenu *PaperToolBar::eraserMenu()
{
    auto *menu = new QMenu(this);
    for (int mode : allEraserModes()) {
        QAction *action = menu->addAction(eraserModeName(mode));
        action->setCheckable(true);
        action->setData(eraserModeKey(mode));
        connect(action, &QAction::triggered, this, [this, mode] {
            PaperToolState &tools = editor->tools();
            tools.eraserMode = mode;
            tools.setTool(int(Tool::Eraser));
        });
    }
    menu->addSeparator();
    // Doubles on purpose: the mode entries above carry text, and refresh tells sizes from modes by
    // the type of the data. Written as integers, the sizes would be compared as modes and never
    // get a check mark.
    for (double size : {4.0, 6.0, 12.0, 24.0}) {
        QAction *action = menu->addAction(tr("Size %1 pt").arg(shortest(size)));
        action->setCheckable(true);
        action->setData(size);
        // Unlike a mode, a size does not pick the eraser as the tool.
        connect(action, &QAction::triggered, this, [this, size] { editor->tools().setEraserSize(size); });
    }
    return menu;
}

QMenu *PaperToolBar::stickyMenu()
{
    auto *menu = new QMenu(this);
    for (const QString &name : stickyColors()) {
        QAction *action = menu->addAction(swatch(paper::stickyColor(name), false), capitalised(name));
        action->setCheckable(true);
        // The plain name is the value that is stored and compared; only the entry's text is
        // capitalised.
        action->setData(name);
        connect(action, &QAction::triggered, this, [this, name] {
            PaperToolState &tools = editor->tools();
            tools.setStickyColor(name);
            tools.setTool(int(Tool::StickyNote));
        });
    }
    return menu;
}

QMenu *PaperToolBar::shapesMenu()
{
    auto *menu = new QMenu(this);
    for (int kind : allShapeKinds()) {
        QAction *action = menu->addAction(shapeName(kind));
        action->setCheckable(true);
        action->setData(shapeKey(kind));
        connect(action, &QAction::triggered, this, [this, kind] {
            PaperToolState &tools = editor->tools();
            tools.shapeKind = kind;
            tools.setTool(int(Tool::Shapes));
        });
    }
    menu->addSeparator();
    QAction *fill = menu->addAction(tr("Fill"));
    fill->setCheckable(true);
    fill->setData(fillData);
    connect(fill, &QAction::triggered, this, [this] {
        PaperToolState &tools = editor->tools();
        // Decided by the state and not by the entry's check mark. An existing fill of any colour
        // is taken away; without one the fixed fill colour is set.
        tools.setFill(tools.fill ? std::nullopt : std::optional<QString>(fillColor));
    });
    return menu;
}

QMenu *PaperToolBar::zoomMenu()
{
    auto *menu = new QMenu(this);
    connect(menu->addAction(tr("Zoom In")), &QAction::triggered, this, [this] { editor->zoomIn(); });
    connect(menu->addAction(tr("Zoom Out")), &QAction::triggered, this, [this] { editor->zoomOut(); });
    connect(menu->addAction(tr("Actual Size")), &QAction::triggered, this, [this] { editor->setZoom(1); });
    connect(menu->addAction(tr("Fit Width")), &QAction::triggered, this, [this] { editor->resetZoom(); });
    menu->addSeparator();
    for (double step : zoomSteps) {
        // Rounded, because a step is a fraction: 1.25 is shown as 125 %.
        connect(menu->addAction(tr("%1 %").arg(qRound(step * 100))), &QAction::triggered, this,
                [this, step] { editor->setZoom(step); });
    }
    return menu;
}

void PaperToolBar::chooseTool(int tool)
{
    // Picture runs the callback, when one is set, and leaves the current tool as it is.
    if (tool == int(Tool::Picture)) {
        if (onPicture)
            onPicture();
        return;
    }
    editor->tools().setTool(tool);
}

void PaperToolBar::chooseWidth(int index)
{
    PaperToolState &tools = editor->tools();
    // The key says whose width, colour and opacity the bar is showing; each is remembered per key,
    // so every choice reads it first.
    const QString key = tools.brushKey();
    tools.setWidthIndex(key, index);
    // The width is read after the index has been stored, so the selection gets the new one. The
    // arguments are colour, width and opacity; an empty one is no change to that property.
    editor->restyleSelection(std::nullopt, tools.currentWidth(key), std::nullopt);
}

void PaperToolBar::chooseColor(int index)
{
    PaperToolState &tools = editor->tools();
    const QString key = tools.brushKey();
    const QStringList palette = tools.colorsFor(key);
    // A palette shorter than the three buttons gives the empty text for a missing place, as
    // refresh does.
    const QString color = index < palette.size() ? palette.at(index) : QString();
    // setColor takes the colour first and the key second, the other way round from setWidthIndex
    // and setOpacity. Where both are text, the compiler does not notice a swap.
    tools.setColor(color, key);
    editor->restyleSelection(color, std::nullopt, std::nullopt);
}

void PaperToolBar::chooseOpacity(int value)
{
    // refresh sets the slider, which signals; that is no choice of the user's.
    if (updating)
        return;
    PaperToolState &tools = editor->tools();
    const QString key = tools.brushKey();
    // The slider's 45 is stored as 0.45.
    tools.setOpacity(key, value / 100.0);
    // The selection gets what opacityOverride returns for the key, not the slider's number
    // directly.
    editor->restyleSelection(std::nullopt, std::nullopt, tools.opacityOverride(key));
}

void PaperToolBar::chooseOtherColor()
{
    PaperToolState &tools = editor->tools();
    const QString key = tools.brushKey();
    const QColor chosen = QColorDialog::getColor(QColor(tools.colorFor(key)), this, tr("Other Colour"));
    // An invalid colour means the dialog was cancelled, and nothing is stored.
    if (!chosen.isValid()) {
        // The click toggled the button; refresh puts it back.
        refresh();
        return;
    }
    // Stored as upper-case #RRGGBB without alpha, since opacity is chosen separately: pure red
    // becomes "#FF0000".
    const QString hex = chosen.name(QColor::HexRgb).toUpper();
    tools.setColor(hex, key);
    editor->restyleSelection(hex, std::nullopt, std::nullopt);
}

// The key must name everything the drawing depends on, as a known key returns its icon without
// calling draw. Swatches pass through keptIcon beneath this; width icons are kept only here.
QIcon PaperToolBar::madeIcon(const QString &key, const std::function<QIcon()> &draw)
{
    auto found = iconsMade.constFind(key);
    if (found == iconsMade.constEnd()) {
        // Emptied before the insert, so a bar holds at most 64 icons even when the user tries out
        // many custom colours.
        if (iconsMade.size() >= 64)
            iconsMade.clear();
        found = iconsMade.insert(key, draw());
    }
    return *found;
}

void PaperToolBar::refresh()
{
    // Makes chooseOpacity ignore the slider movement below. It must be reset at the very end, so
    // an early return from this method would leave the slider without effect.
    updating = true;
    const bool editable = editor->editable();
    const PaperToolState &tools = editor->tools();
    const QUndoStack &stack = editor->session().document().undoStack();

    // Stays on for a read-only paper as well, since showing the pages changes nothing in it.
    pagesAction->setEnabled(true);
    undoAction->setEnabled(editable && stack.canUndo());
    redoAction->setEnabled(editable && stack.canRedo());
    undoAction->setText(stack.undoText().isEmpty() ? tr("Undo") : tr("Undo %1").arg(stack.undoText()));
    redoAction->setText(stack.redoText().isEmpty() ? tr("Redo") : tr("Redo %1").arg(stack.redoText()));

    for (const auto &[tool, button] : std::as_const(toolButtons)) {
        // The lasso alone among the tools stays usable on a read-only paper.
        button->setEnabled(editable || tool == int(Tool::Lasso));
        button->setChecked(tool != int(Tool::Picture) && tool == tools.tool);
        if (!button->menu())
            continue;
        for (QAction *action : button->menu()->actions()) {
            if (action->isSeparator())
                continue;
            const QVariant data = action->data();
            bool checked = false;
            // What an entry's data means depends on the tool its menu belongs to; tools without a
            // case here leave their entries unchecked.
            switch (Tool(tool)) {
            case Tool::Pen:
                checked = data.toString() == penKey(tools.pen);
                break;
            case Tool::Eraser:
                // A number is an eraser size, anything else a mode key. Sizes are compared
                // exactly, so a size not in the menu checks none of them.
                checked = data.typeId() == QMetaType::Double ? data.toDouble() == tools.eraserSize
                                                             : data.toString() == eraserModeKey(tools.eraserMode);
                break;
            case Tool::StickyNote:
                checked = data.toString() == tools.stickyColor;
                break;
            case Tool::Shapes:
                checked = data.toString() == fillData ? tools.fill.has_value()
                                                      : data.toString() == shapeKey(tools.shapeKind);
                break;
            default:
                break;
            }
            // setChecked does not emit triggered, which the menu entries listen to, so this sets
            // off no choice.
            action->setChecked(checked);
        }
    }

    const QString key = tools.brushKey();
    const std::vector<double> widths = tools.widthsFor(key);
    // A key with no stored choice starts at the middle width. The clamp keeps exactly one of the
    // three buttons checked, whatever is stored: 5 becomes 2.
    const int widthIndex = std::clamp(tools.widthIndex.value(key, 1), 0, 2);
    // Brings both kinds of width into the 1 to 9 pixels widthIcon can show: a 2.5 pt pen is drawn
    // 4 pixels thick, a 20 pt highlighter 8.
    const double iconScale = key == u"highlighter" ? 0.4 : 1.6;
    const QColor textColor = palette().color(QPalette::ButtonText);
    for (int i = 0; i < widthButtons.size(); ++i) {
        QToolButton *button = widthButtons.at(i);
        const double width = i < int(widths.size()) ? widths[std::size_t(i)] : 1.0;
        // Every change of the paper refreshes the bar, and most change none of the icons: each
        // is drawn once for what it shows.
        const double drawn = width * iconScale;
        // The width goes into the key with 17 digits, so no two widths share an icon, and the text
        // colour makes a palette change draw new ones.
        button->setIcon(madeIcon(QStringLiteral("w%1 %2").arg(drawn, 0, 'g', 17).arg(textColor.name(QColor::HexArgb)),
                                 [&] { return widthIcon(drawn, textColor); }));
        button->setChecked(i == widthIndex);
        button->setToolTip(tr("Width %1 pt").arg(shortest(width)));
        button->setAccessibleName(tr("Width %1 points").arg(shortest(width)));
        button->setEnabled(editable);
    }

    const QStringList colors = tools.colorsFor(key);
    const int colorIndex = tools.colorIndex.value(key, 0);
    for (int i = 0; i < colorButtons.size(); ++i) {
        QToolButton *button = colorButtons.at(i);
        const QString color = i < colors.size() ? colors.at(i) : QString();
        // The empty text makes an invalid QColor, which has its own key in swatchKey.
        button->setIcon(madeIcon(swatchKey(QColor(color)), [&] { return swatch(QColor(color), false); }));
        button->setChecked(colorIndex == i);
        button->setToolTip(colorName(color));
        button->setAccessibleName(colorName(color));
        button->setEnabled(editable);
    }
    // Indices 0 to 2 are the palette buttons; anything above means a custom colour, which this
    // button then shows in place of the rainbow.
    otherColorButton->setChecked(colorIndex > 2);
    otherColorButton->setEnabled(editable);
    if (colorIndex < 3) {
        otherColorButton->setIcon(madeIcon(QStringLiteral("rainbow"), [] { return swatch(QColor(), true); }));
        otherColorButton->setToolTip(tr("Other Colour…"));
    } else {
        const QString custom = tools.colorFor(key);
        otherColorButton->setIcon(madeIcon(swatchKey(QColor(custom)), [&] { return swatch(QColor(custom), false); }));
        otherColorButton->setToolTip(tr("Other Colour: %1").arg(colorName(custom)));
    }

    // Rounded and not cut off: 0.29 * 100 is slightly under 29 in floating point and would
    // otherwise show as 28.
    opacitySlider->setValue(qRound(tools.opacityFor(key) * 100));
    opacitySlider->setEnabled(editable);
    recogniseAction->setChecked(tools.autoRecognize);
    recogniseAction->setEnabled(editable);
    readOnlyAction->setVisible(!editable);
    zoomButton->setText(tr("%1 %").arg(qRound(editor->zoom() * 100)));
    updating = false;
}

QToolButton *PaperToolBar::overflowButton() const
{
    // Found by the object name Qt gives its own extension button, as QToolBar has no call for it.
    // Only direct children count, and callers must expect null.
    return findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
}

bool PaperToolBar::event(QEvent *event)
{
    // The layout has placed the items by the time the toolbar itself hears of a resize or of a
    // new layout, so the cut-off items are known here.
    const bool handled = QToolBar::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::Show:
    // Also sent when an action is shown or hidden, as the read-only label is, which can change
    // what fits.
    case QEvent::ActionChanged:
        watchOverflow();
        break;
    default:
        break;
    }
    return handled;
}

void PaperToolBar::watchOverflow()
{
    QToolButton *more = overflowButton();
    if (!more || !more->menu())
        return;
    QMenu *menu = more->menu();
    if (menu != watchedOverflow) {
        watchedOverflow = menu;
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillOverflowMenu(menu); });
    }
    // Qt disables the button when only widgets are cut off, as its menu would be empty; ours
    // never is.
    if (!more->isHidden())
        more->setEnabled(true);
}

void PaperToolBar::fillOverflowMenu(QMenu *menu)
{
    // Stand-ins of an earlier opening go (clear deletes the actions the menu owns, not its
    // submenus); the toolbar's own actions stay the toolbar's.
    menu->clear();
    // findChildren returns a list of its own, so deleting the children while walking it is fine.
    // Without this, submenus would pile up with every opening.
    for (QMenu *sub : menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        delete sub;
    bool separatorDue = false;
    for (QAction *action : actions()) {
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            // A separator is only noted here and added before the next entry. The menu therefore
            // never starts or ends with one, and several in a row become one.
            separatorDue = !menu->isEmpty();
            continue;
        }
        QWidget *widget = widgetForAction(action);
        // A hidden widget under a visible action is one the bar had no room for; those still on
        // the bar are not repeated in the menu.
        if (!widget || !widget->isHidden() || widget == spacer)
            continue;
        if (separatorDue) {
            menu->addSeparator();
            separatorDue = false;
        }
        auto *widgetAction = qobject_cast<QWidgetAction *>(action);
        if (!widgetAction || widgetAction->defaultWidget() != widget) {
            menu->addAction(action); // an action of the toolbar's own shows as it is
            continue;
        }
        if (auto *button = qobject_cast<QToolButton *>(widget)) {
            // Icon buttons have no text of their own. The zoom button has both, and appears as
            // Zoom rather than as its percentage.
            const QString name = button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
            QMenu *options = button->menu();
            QAction *standIn = nullptr;
            if (options && button->popupMode() == QToolButton::InstantPopup) {
                // The button only opens its menu: the menu itself stands in.
                QMenu *sub = menu->addMenu(button->icon(), name);
                // These are the very actions of the button's menu, so their check marks and
                // handlers work here without copying.
                sub->addActions(options->actions());
                continue;
            }
            if (options) {
                QMenu *sub = new QMenu(name, menu);
                sub->setIcon(button->icon());
                // An entry that opens a submenu cannot be chosen itself, so the tool becomes the
                // first entry inside, with its options below.
                standIn = sub->addAction(button->icon(), name);
                sub->addSeparator();
                sub->addActions(options->actions());
                menu->addMenu(sub);
            } else {
                standIn = new QAction(button->icon(), name, menu);
                menu->addAction(standIn);
            }
            standIn->setCheckable(button->isCheckable());
            standIn->setChecked(button->isChecked());
            standIn->setEnabled(button->isEnabled());
            standIn->setToolTip(button->toolTip());
            // Clicking the hidden button takes the same path as a click on the bar. The button is
            // the context, so the connection ends with it.
            connect(standIn, &QAction::triggered, button, [button] { button->click(); });
        } else if (auto *slider = qobject_cast<QSlider *>(widget)) {
            // A slider can't be a menu entry: a second one in the menu moves the first.
            auto *standIn = new QWidgetAction(menu);
            auto *copy = new QSlider(slider->orientation());
            // The range comes before the value: in a new slider's range of 0 to 99, a value of 100
            // would be cut to 99.
            copy->setRange(slider->minimum(), slider->maximum());
            copy->setValue(slider->value());
            copy->setEnabled(slider->isEnabled());
            copy->setFixedWidth(slider->width());
            copy->setToolTip(slider->toolTip());
            copy->setAccessibleName(slider->accessibleName());
            // Moving the copy moves the real slider, whose own signal calls chooseOpacity. The
            // link goes one way and is made after the copy has its value, so opening the menu
            // chooses nothing.
            connect(copy, &QSlider::valueChanged, slider, &QSlider::setValue);
            // The action takes ownership of the slider, which was made without a parent, and the
            // menu owns the action; the next clear therefore removes both.
            standIn->setDefaultWidget(copy);
            menu->addAction(standIn);
        } else if (auto *label = qobject_cast<QLabel *>(widget)) {
            // Words that explain, shown as they are; choosing them changes nothing.
            auto *standIn = new QAction(label->text(), menu);
            standIn->setToolTip(label->toolTip());
            menu->addAction(standIn);
        }
    }
    // Menus hide tooltips by default; without this the explanation behind the read-only label
    // could not be read here.
    menu->setToolTipsVisible(true);
}

} // namespace velm::paperui
