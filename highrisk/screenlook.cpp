/*
 * Gives the High-Risk dialogs their shared fields, labels, fonts and a check box whose text wraps.
 * The free functions each set up or return one widget, font or word and keep nothing afterwards,
 * except that keepRoomBesideLabel() leaves a watcher on the button that measures it again later.
 * In WrappingCheckBox, the size methods and the painting both go through textRect(), so the height
 * a layout reserves is the height the words are drawn in.
 */
#include "highrisk/screenlook.h"

#include "platform/settingslook.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace velm::app::highrisk {

void makeCredentialField(QLineEdit *field, int credentialKind)
{
    field->setEchoMode(QLineEdit::Password);
    Qt::InputMethodHints hints = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                 Qt::ImhNoPredictiveText;
    // The digits hint only steers an on-screen keyboard or input method; letters from a hardware
    // keyboard still arrive.
    if (credentialKind == 0)
        hints |= Qt::ImhDigitsOnly;
    field->setInputMethodHints(hints);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setMaxLength(512);
}

QLabel *errorText(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    // QPalette::All sets the active, inactive and disabled groups, so the red stays when the
    // window loses focus.
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(QColor(196, 43, 28)));
    label->setPalette(palette);
    return label;
}

QLabel *secondaryText(const QString &text, QWidget *parent)
{
    return settingslook::note(text, parent, true);
}

// The font needs a size in points, because pointSizeF() is -1 for one sized in pixels. A 10 point
// font with factor 1.3 becomes 13 points.
QFont headingFont(QFont font, double factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(QFont::DemiBold);
    return font;
}

QString kindWord(int credentialKind)
{
    // The context named here is the set-up dialog's, so the words are looked up among its
    // translations from whichever screen asks.
    return credentialKind == 0 ? QCoreApplication::translate("velm::app::HighRiskSetupDialog", "PIN")
                               : QCoreApplication::translate("velm::app::HighRiskSetupDialog", "passcode");
}

namespace {

// Works the minimum out afresh from the present font and style, so it can shrink as well as grow.
// With a size hint of 200 and a style margin of 8, the button gets at least 216 pixels.
void makeRoomBesideLabel(QPushButton *button)
{
    button->setMinimumWidth(0);
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    button->setMinimumWidth(button->sizeHint().width() + 2 * margin);
}

class LabelRoom : public QObject {
public:
    explicit LabelRoom(QPushButton *button) : QObject(button) { button->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The button measures its label again only after this event reaches it.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
            auto *button = static_cast<QPushButton *>(watched);
            // Queued on this object, so the measuring runs after the button has handled the event.
            // The watcher is the button's child, so if the button goes first the call is dropped
            // and its pointer is never used.
            QMetaObject::invokeMethod(this, [button] { makeRoomBesideLabel(button); }, Qt::QueuedConnection);
        }
        // False passes the event on; true would keep the button from seeing its own font or style
        // change.
        return false;
    }
};

} // namespace

// Set the button's text before calling this: the watcher reacts to font and style changes, not to
// a new label.
void keepRoomBesideLabel(QPushButton *button)
{
    makeRoomBesideLabel(button);
    // The button is the parent and deletes it, so no pointer is kept.
    new LabelRoom(button);
}

namespace {

// Wide enough for a few words a line; the dialog gives it more.
constexpr int shortestTextWidth = 160;

} // namespace

WrappingCheckBox::WrappingCheckBox(QWidget *parent) : WrappingCheckBox(QString(), parent) {}

WrappingCheckBox::WrappingCheckBox(const QString &text, QWidget *parent) : QCheckBox(text, parent)
{
    // Preferred lets a layout go below sizeHint(), down to minimumSizeHint(), which is what makes
    // the sentence wrap.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::indicatorSpace() const
{
    QStyleOptionButton option;
    option.initFrom(this);
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this) +
           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
}

QRect WrappingCheckBox::textRect(int width) const
{
    const int left = indicatorSpace();
    const int textWidth = std::max(1, width - left);
    // The rectangle is far taller than a sentence needs, so only the width limits the wrapping. At
    // width 200 with 22 for the indicator, the words wrap at 178 and start at x 22; the floor of 1
    // above keeps a very narrow box from giving a zero or negative width.
    const QRect needed = fontMetrics().boundingRect(QRect(0, 0, textWidth, 1 << 20), Qt::TextWordWrap, text());
    return QRect(left, 0, textWidth, needed.height());
}

int WrappingCheckBox::heightForWidth(int width) const
{
    QStyleOptionButton option;
    option.initFrom(this);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    // The two spare pixels leave room for the words being painted one pixel down. Three lines of
    // 15 beside a 16 pixel indicator give 47; a single line gives 18.
    return std::max(indicator, textRect(width).height()) + 2;
}

QSize WrappingCheckBox::sizeHint() const
{
    // As wide as the sentence on one line, but a layout may give it less and it wraps.
    const int oneLine = indicatorSpace() + fontMetrics().horizontalAdvance(text()) + 2;
    return {oneLine, heightForWidth(oneLine)};
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // A short sentence asks for no more than its own line: one 90 pixels wide needs 92 beside the
    // indicator, while a long one stops at 160.
    const int width = indicatorSpace() + std::min(shortestTextWidth, fontMetrics().horizontalAdvance(text()) + 2);
    return {width, heightForWidth(width)};
}

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect words = textRect(width());

    QStyleOptionButton indicator = option;
    // The copy keeps the checked, enabled and hover state but drops the text, which is drawn
    // separately below.
    indicator.text.clear();
    const int indicatorWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int indicatorHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    const int lineHeight = fontMetrics().height();
    // Centres the indicator on the first line rather than on the whole text: a line of 20 and an
    // indicator of 16 put it at y 3. The added pixel matches the shift of the words, and an
    // indicator taller than the line starts at 1.
    indicator.rect = QRect(0, std::max(0, (lineHeight - indicatorHeight) / 2) + 1, indicatorWidth, indicatorHeight);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &indicator, &painter, this);

    style()->drawItemText(&painter, words.translated(0, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          option.palette, isEnabled(), text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Two pixels more at the bottom take in the words' shift; the frame leaves the indicator
        // out.
        focus.rect = words.adjusted(-1, 0, 1, 2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

bool WrappingCheckBox::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

} // namespace velm::app::highrisk
