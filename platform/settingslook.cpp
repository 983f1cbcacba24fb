/*
 * Builds the widgets that the settings pages share, and asks the question that precedes a
 * destructive action. The look of a section hangs on two dynamic properties, "untitled" and
 * "collapsed", and a style sheet notices a change to one only when the style is applied again, so
 * section() follows each change it makes with a repolish. Painting is split so that the frame, the
 * check box and the title can each get their own colours or weight. Widgets made here belong to
 * the parent passed in, while confirmAction keeps its box on the stack and blocks until it is
 * answered.
 */
#include "platform/settingslook.h"

#include "platform/palettefollow.h"
#include "platform/secondarytext.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>

namespace velm::app::settingslook {

namespace {

// Unpolish comes first so that what the earlier match applied is withdrawn before the rules are
// matched against the new property values.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

Section::Section(const QString &title, QWidget *parent) : QGroupBox(title, parent)
{
    setObjectName(QStringLiteral("settingsSection"));
    if (title.isEmpty())
        setProperty("untitled", true);
}

Section::~Section() = default;

// Both rectangles are asked of the style while the option still holds the title and the check box
// flag, because these are taken out before the frame is drawn and the style would then no longer
// place them.
void Section::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QString title = option.text;
    QRect labelRect;
    if (!title.isEmpty())
        labelRect = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    QRect checkRect;
    if (option.subControls & QStyle::SC_GroupBoxCheckBox) {
        checkRect = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxCheckBox, this);
        option.subControls &= ~QStyle::SC_GroupBoxCheckBox;
    }
    option.text.clear();
    style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, this);
    if (!checkRect.isEmpty()) {
        // The settings window's style sheet gives a section a card or, switched off, a transparent
        // background, and the style draws the check box from the section's colours: it came out
        // without its outline, and switched off not at all. Drawn from the window's own colours.
        QStyleOptionButton box;
        // Fills in the section's own rectangle, palette and state, so the assignments that replace
        // them have to come after it.
        box.initFrom(this);
        box.rect = checkRect;
        box.palette = QApplication::palette();
        // Both flags are cleared before one is set, so the indicator can't be on and off at once;
        // the other state bits carry over.
        box.state = (option.state & ~(QStyle::State_On | QStyle::State_Off)) |
                    (isChecked() ? QStyle::State_On : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, nullptr);
    }
    if (title.isEmpty())
        return;
    QFont bold = font();
    bold.setWeight(QFont::DemiBold);
    painter.setFont(bold);
    // The style measures the title in the regular weight: the semi-bold one is wider.
    const int advance = QFontMetrics(bold).horizontalAdvance(title) + 4;
    // With a style rectangle 80 wide and a semi-bold title of 90, advance is 94 and the rectangle
    // grows to 94; one that is already wider stays as it is.
    if (labelRect.width() < advance)
        labelRect.setWidth(advance);
    style()->drawItemText(&painter, labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextHideMnemonic, palette(),
                          isEnabled(), title, QPalette::WindowText);
}

Section *section(const QString &title, QWidget *parent)
{
    auto *box = new Section(title, parent);
    if (title.isEmpty()) {
        box->setProperty("untitled", true);
        repolish(box);
        // sendEvent delivers before it returns, so the event can live on the stack and the box has
        // reacted to the restyling before the caller gets it.
        QEvent styleChange(QEvent::StyleChange);
        QCoreApplication::sendEvent(box, &styleChange);
    }
    // The property is the inverse of the signal's value: unchecking passes false and stores true.
    // A box that has never toggled doesn't have the property at all.
    QObject::connect(box, &QGroupBox::toggled, box, [box](bool checked) {
        box->setProperty("collapsed", !checked);
        repolish(box);
        box->update();
    });
    return box;
}

// The page must not have a layout yet, since a widget takes only one. The margins sit on the inner
// widget, so they scroll along with the content.
QVBoxLayout *scrollingPage(QWidget *page)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    // Lets the inner widget follow the width of the viewport, which is what makes wrapped labels
    // break their lines there.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(scroll);
    auto *content = new QVBoxLayout(inner);
    content->setContentsMargins(20, 10, 20, 16);
    content->setSpacing(14);
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    return content;
}

QLabel *note(const QString &text, QWidget *parent, bool secondary)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (secondary)
        look::markSecondary(label);
    return label;
}

QLabel *errorLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    look::followTextColour(label, QColor(216, 108, 0));
    label->setObjectName(QStringLiteral("accountError"));
    return label;
}

QLabel *versionLabel(QWidget *parent)
{
    auto *label = new QLabel(QObject::tr("Version %1").arg(QCoreApplication::applicationVersion()), parent);
    label->setTextFormat(Qt::PlainText);
    label->setEnabled(false);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    // A 10-point font becomes 8.5 points, hence the fractional size.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

} // namespace velm::app::settingslook

namespace velm::app {

bool confirmAction(QWidget *parent, const QString &title, const QString &text, const QString &actionText)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    QPushButton *action = box.addButton(actionText, QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Compares buttons rather than the result of exec(), which has no standard value for a button
    // added with its own text.
    return box.clickedButton() == action;
}

} // namespace velm::app
