#include "apps/windows/appearance.h"

#include "platform/contrast.h"
#include "platform/stylesheet.h"
#include "preferences/preferences.h"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>
#include <limits>

namespace velm::app {

namespace {

bool lastGreenScreen = false;

const QString &appearanceKey()
{
    return Preferences::appearance;
}

QString currentAppearance()
{
    return Preferences::instance().value(appearanceKey()).toString();
}

QColor grey(int level)
{
    return QColor(level, level, level);
}

// Rules are concatenated with nothing between them; each ends in " }".
constexpr std::array<const char *, 36> kRules{
    "QTreeWidget#sidebar { background: {side}; border: none; padding-top: 8px; }",
    "QWidget#sidebarPane { background: {side}; }",
    "QTreeWidget#sidebar::item { height: 30px; border-radius: 5px; color: {text}; }",
    "QTreeWidget#sidebar::item:hover { background: {hover}; }",
    "QTreeWidget#sidebar::item:selected { background: {selected}; color: {text}; }",
    "QWidget#listPane { background: {list}; }",
    "QWidget#listPane QListView { background: {list}; }",
    "QStackedWidget#noteSide { background: {page}; border: none; }",
    "QLineEdit#noteTitle { background: {page}; border: none; }",
    "QLineEdit#tagField { background: transparent; border: none; }",
    "QTextEdit { background: {page}; }",
    "QLabel#saveStatus { background: {page}; }",
    "QWidget#banner { background: {banner}; }",
    "QWidget#vimStatusLine { background: {page}; }",
    "QWidget#paperPageSidebar QListWidget { background: {page}; border: 1px solid {line}; "
    "border-radius: 4px; }",
    "QWidget#findBar { background: {side}; border-bottom: 1px solid {line}; }",
    "QToolBar#formatBar { background: {page}; border: none; border-top: 1px solid {line}; "
    "border-bottom: 1px solid {line}; }",
    "QToolBar#formatBar::separator { background: {line}; width: 1px; margin: 6px 5px; }",
    "QSplitter::handle { background: {line}; }",
    "QDialog#settings { background: {side}; }",
    "QTabWidget#settingsTabs::pane { border: none; background: transparent; }",
    "QTabWidget#settingsTabs::tab-bar { left: 20px; }",
    "QTabWidget#settingsTabs QTabBar { qproperty-drawBase: 0; background: transparent; }",
    "QTabWidget#settingsTabs QTabBar::tab { background: transparent; border: none; border-bottom: "
    "2px solid transparent; padding: 7px 1px 5px 1px; margin: 2px 16px 0px 0px; color: {text}; }",
    "QTabWidget#settingsTabs QTabBar::tab:hover { border-bottom: 2px solid {hoverLine}; }",
    "QTabWidget#settingsTabs QTabBar::tab:selected { border-bottom: 2px solid {accent}; }",
    "QTabWidget#settingsTabs QScrollArea { background: transparent; border: none; }",
    "QTabWidget#settingsTabs QScrollArea > QWidget#qt_scrollarea_viewport { background: "
    "transparent; }",
    "QTabWidget#settingsTabs QScrollArea > QWidget#qt_scrollarea_viewport > QWidget { background: "
    "transparent; }",
    "QTabWidget#settingsTabs QGroupBox { background: {card}; border: 1px solid {cardLine}; "
    "border-radius: 8px; margin-top: 24px; padding: 6px 6px 4px 6px; }",
    "QTabWidget#settingsTabs QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top "
    "left; left: 3px; top: 1px; padding: 0px; }",
    "QTabWidget#settingsTabs QGroupBox[untitled=\"true\"] { margin-top: 0px; }",
    "QTabWidget#settingsTabs QGroupBox[collapsed=\"true\"] { background: transparent; "
    "border-color: transparent; }",
    "QTabWidget#settingsTabs QLabel:disabled { color: {secondary}; }",
    "QLabel[secondary=\"true\"] { color: {secondary}; placeholder-text-color: {secondary}; }",
    "QDialog#about { background: {page}; }",
};

} // namespace

platform::ColorScheme colorSchemeForAppearance(const QString &appearance)
{
    if (appearance == QLatin1String("light"))
        return platform::ColorScheme::Light;
    if (appearance == QLatin1String("dark") || appearance == QLatin1String("greenScreen"))
        return platform::ColorScheme::Dark;
    return platform::ColorScheme::Unknown;
}

void applyColorScheme()
{
    platform::ColorSchemeHints::instance().setColorScheme(colorSchemeForAppearance(currentAppearance()));
    applyPalette();
}

namespace {

// What a colour drawn with its alpha over the background shows.
QColor over(const QColor &colour, const QColor &background)
{
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

// Secondary text (hints, notes, a dialog's subtitle) is drawn in the placeholder colour, over
// the window and over fields and cards. Qt's own light palette makes it the text at half
// opacity, too faint to read on grey: it becomes the look's secondary grey, moved toward the
// text until it reads on both.
void keepPlaceholderReadable()
{
    constexpr double readable = 4.5;
    QPalette palette = QApplication::palette();
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor shown = palette.color(QPalette::Active, QPalette::PlaceholderText);
    const auto reads = [&](const QColor &colour) {
        return platform::contrastRatio(over(colour, window), window) >= readable &&
               platform::contrastRatio(over(colour, base), base) >= readable;
    };
    if (reads(shown))
        return;
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    QColor secondary = look::surfaceColours(palette, false).secondary;
    for (int step = 1; step <= 20 && !reads(secondary); ++step) {
        const double t = step / 20.0;
        const QColor from = look::surfaceColours(palette, false).secondary;
        secondary = QColor::fromRgbF(float(from.redF() + (text.redF() - from.redF()) * t),
                                     float(from.greenF() + (text.greenF() - from.greenF()) * t),
                                     float(from.blueF() + (text.blueF() - from.blueF()) * t));
    }
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::PlaceholderText, secondary);
    QApplication::setPalette(palette);
}

// Fusion's close buttons (a dialog's Close, a dock's) show a cross drawn once in black: it stood
// out in the light look only. This one is drawn each time it is shown, in the button text colour
// of the look in effect, so it follows a look chosen while the program runs.
class CloseCrossEngine : public QIconEngine {
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        const QPalette palette = QApplication::palette();
        const QColor ink = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                         QPalette::ButtonText);
        const qreal side = std::min(rect.width(), rect.height());
        const qreal inset = side * 0.25;
        const QRectF cross(QPointF(rect.center()) - QPointF(side / 2 - inset, side / 2 - inset),
                           QSizeF(side - 2 * inset, side - 2 * inset));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPen pen(ink, std::max(1.5, side / 9.0));
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->drawLine(cross.topLeft(), cross.bottomRight());
        painter->drawLine(cross.topRight(), cross.bottomLeft());
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new CloseCrossEngine; }
};

// Fusion outlines an unchecked check box and radio button in a shade of the window colour, which
// stands out from the box and the card around it at under 2:1 in the light look and not at all on
// the green screen's ground: the box read as plain text. The outline is drawn again over Fusion's,
// in a colour between the field's and the text's that stands out from the field, the window and
// the buttons' ground. Disabled controls keep their faint outline.
class ReadableControlsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override
    {
        if ((icon == SP_DialogCloseButton || icon == SP_DockWidgetCloseButton ||
             icon == SP_TitleBarCloseButton) &&
            baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0)
            return QIcon(new CloseCrossEngine);
        return QProxyStyle::standardIcon(icon, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if ((element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) || !(option->state & State_Enabled)
            || baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
            return;
        const QPalette &palette = option->palette;
        const bool focused = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        const QColor text = palette.color(QPalette::WindowText);
        // A little over the 3:1 an outline needs, so that its antialiased curve reaches it.
        const QColor outline = platform::standingOut(
            focused ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base), text,
            {palette.color(QPalette::Base), palette.color(QPalette::Window), palette.color(QPalette::Button)},
            3.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(outline));
        const QRect rect = option->rect;
        if (element == PE_IndicatorCheckBox) {
            // Fusion's box: the rectangle less a pixel, on the pixels' centres.
            painter->translate(0.5, 0.5);
            painter->drawRect(rect.adjusted(0, 0, -1, -1));
        } else {
            // Fusion's circle.
            const QPointF centre = QPointF(rect.center() + QPoint(1, 1));
            const qreal radius = (rect.width() + (rect.width() + 1) % 2) / 2.0 - 1;
            painter->drawEllipse(centre, radius, radius);
        }
        painter->restore();
    }
};

void keepControlsVisible()
{
    QStyle *style = QApplication::style();
    if (!style || dynamic_cast<ReadableControlsStyle *>(style))
        return;
    QApplication::setStyle(new ReadableControlsStyle(style->name()));
}

// Qt gives a link in rich text the application's link colour when the text is set, and keeps it:
// after a look change every shown link would stay in the old look's colour, blue on dark. Each
// label with a link takes its text again, in the new palette.
void recolourLinks()
{
    for (QWidget *widget : QApplication::allWidgets()) {
        auto *label = qobject_cast<QLabel *>(widget);
        if (!label || label->textFormat() == Qt::PlainText || !label->text().contains(QLatin1String("<a "), Qt::CaseInsensitive))
            continue;
        const QString text = label->text();
        label->clear();
        label->setText(text);
    }
}

} // namespace

void applyPalette()
{
    keepControlsVisible();
    if (currentAppearance() == QLatin1String("greenScreen"))
        QApplication::setPalette(greenScreenPalette());
    else
        QApplication::setPalette(platform::ColorSchemeHints::instance().schemePalette());
    keepPlaceholderReadable();
    recolourLinks();
}

void applyLook(QWidget *widget, std::optional<bool> greenScreen)
{
    look::applyStyleSheet(widget, greenScreen.value_or(currentAppearance() == QLatin1String("greenScreen")));
}

QPalette greenScreenPalette()
{
    const QColor ground = QColor::fromRgbF(0.01f, 0.04f, 0.015f);
    const QColor phosphor = QColor::fromRgbF(0.3f, 1.0f, 0.45f);

    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QColor &colour) {
        palette.setBrush(QPalette::All, role, QBrush(colour));
    };
    for (QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button, QPalette::ToolTipBase})
        set(role, ground);
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText,
          QPalette::ToolTipText, QPalette::Link, QPalette::HighlightedText})
        set(role, phosphor);
    set(QPalette::Highlight, phosphor.darker(300));
    set(QPalette::PlaceholderText, phosphor.darker(170));
    set(QPalette::Mid, phosphor.darker(400));
    set(QPalette::Light, phosphor.darker(500));
    set(QPalette::Midlight, phosphor.darker(450));
    set(QPalette::Dark, phosphor.darker(600));
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setBrush(QPalette::Disabled, role, QBrush(phosphor.darker(200)));
    return palette;
}

void followAppearance(QWidget *window)
{
    QPointer<QWidget> target(window);
    QObject::connect(&platform::ColorSchemeHints::instance(), &platform::ColorSchemeHints::colorSchemeChanged,
                     window, [target] {
                         applyPalette();
                         if (target)
                             applyLook(target);
                     });
    QObject::connect(&Preferences::instance(), &Preferences::changed, window, [target](const QString &key) {
        if (key != appearanceKey())
            return;
        applyColorScheme();
        if (target)
            applyLook(target);
    });
}

namespace look {

QColor accentColour(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

SurfaceColours surfaceColours(const QPalette &palette, bool greenScreen)
{
    SurfaceColours c;
    c.dark = palette.color(QPalette::Base).lightnessF() < 0.5;
    c.green = greenScreen;
    if (greenScreen) {
        const QColor base = palette.color(QPalette::Base);
        c.side = c.list = c.page = c.card = base;
        c.line = c.cardLine = palette.color(QPalette::Mid);
        c.secondary = palette.color(QPalette::PlaceholderText);
        return c;
    }
    c.side = grey(c.dark ? 32 : 243);
    c.list = grey(c.dark ? 39 : 249);
    c.page = grey(c.dark ? 28 : 255);
    c.line = grey(c.dark ? 51 : 229);
    c.card = grey(c.dark ? 43 : 255);
    c.cardLine = grey(c.dark ? 58 : 225);
    c.secondary = grey(c.dark ? 168 : 97);
    return c;
}

QString styleSheetTemplate()
{
    QString sheet;
    for (const char *rule : kRules)
        sheet += QLatin1String(rule);
    return sheet;
}

QString styleSheet(const QPalette &palette, bool greenScreen)
{
    const SurfaceColours s = surfaceColours(palette, greenScreen);
    // The green-screen palette is dark, so its fixed colours come from the dark column.
    const bool dark = s.dark || greenScreen;
    const std::array<std::pair<const char *, QColor>, 13> colours{{
        {"{list}", s.list},
        {"{side}", s.side},
        {"{page}", s.page},
        {"{line}", s.line},
        {"{cardLine}", s.cardLine},
        {"{card}", s.card},
        {"{secondary}", s.secondary},
        {"{text}", palette.color(QPalette::Text)},
        {"{banner}", dark ? QColor(58, 50, 32) : QColor(255, 244, 206)},
        {"{hover}", grey(dark ? 45 : 234)},
        {"{selected}", grey(dark ? 56 : 225)},
        {"{hoverLine}", greenScreen ? palette.color(QPalette::Mid) : grey(dark ? 90 : 200)},
        {"{accent}", accentColour(palette)},
    }};
    QString sheet = styleSheetTemplate();
    for (const auto &[placeholder, colour] : colours)
        sheet.replace(QLatin1String(placeholder), colour.name(), Qt::CaseSensitive);
    return sheet;
}

void applyStyleSheet(QWidget *widget, bool greenScreen)
{
    lastGreenScreen = greenScreen;
    // An application palette change reaches existing widgets as a posted event; settle
    // it now so a look applied right after a palette change reads the new colours. A shown
    // window has it posted to its native window, which hands it on to the widget: without it
    // the sheet would keep the old look's backgrounds under the new look's text.
    QCoreApplication::sendPostedEvents(widget, QEvent::ApplicationPaletteChange);
    if (QWindow *handle = widget->windowHandle())
        QCoreApplication::sendPostedEvents(handle, QEvent::ApplicationPaletteChange);
    widget->setStyleSheet(platform::supportedStyleSheet(styleSheet(widget->palette(), greenScreen)));
}

bool isGreenScreen()
{
    return lastGreenScreen;
}

} // namespace look

} // namespace velm::app
