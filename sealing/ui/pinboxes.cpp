/*
 * Draws and edits the PIN digits held in m_digits. Key presses change the string and emit
 * edited(), Enter emits submitted(), and painting works from the string's length and the active
 * and focus state. Whether the digits make a valid PIN is left to the user of the widget.
 */
#include "sealing/ui/pinboxes.h"

#include "platform/fonts.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace velm::app {

namespace {
constexpr int maxDigits = 8;
constexpr int gap = 8;
} // namespace

PinBoxes::PinBoxes(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("sealedPinBoxes"));
    setAccessibleName(tr("PIN"));
    setAccessibleDescription(tr("Type the PIN's digits."));
    setMinimumHeight(52);
}

void PinBoxes::setActive(bool active)
{
    m_active = active;
    update();
}

void PinBoxes::clear()
{
    m_digits.clear();
    update();
    emit edited();
}

QSize PinBoxes::sizeHint() const
{
    return {376, 52};
}

void PinBoxes::keyPressEvent(QKeyEvent *event)
{
    if (!m_active) {
        event->accept();
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Backspace) {
        if (!m_digits.isEmpty()) {
            m_digits.chop(1);
            update();
            emit edited();
        }
        event->accept();
        return;
    }
    // Sent with any number of digits, even none. Accepting the key keeps it from also reaching the
    // dialog's default button.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        emit submitted();
        return;
    }
    const QString text = event->text();
    // Compared with ASCII 0 to 9, so digits of other scripts aren't taken. A ninth digit changes
    // nothing and falls through to the base class.
    if (text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9') &&
        m_digits.size() < maxDigits) {
        m_digits.append(text.at(0));
        update();
        emit edited();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PinBoxes::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::OtherFocusReason);
    QWidget::mousePressEvent(event);
}

void PinBoxes::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 452 wide, (452 - 56) / 8 is 49, capped at 40, so the row takes 376 and starts at x = 38.
    // At 296 the boxes shrink to 30 and the row starts at 0.
    const int box = std::min((width() - 7 * gap) / maxDigits, 40);
    int x = (width() - (maxDigits * box + 7 * gap)) / 2;
    const int y = (height() - box - gap) / 2;
    // The focus box is the next one to fill; with eight digits no index matches and none is drawn.
    const bool focusBox = hasFocus() && m_active;
    for (int i = 0; i < maxDigits; ++i) {
        const QRectF rect(x, y, box, box + gap);
        const bool filled = i < m_digits.size();
        if (filled) {
            painter.setPen(Qt::NoPen);
        } else if (focusBox && i == m_digits.size()) {
            painter.setPen(QPen(platform::accentColor(palette()), 2));
        } else {
            painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        }
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(rect, 6, 6);
        if (filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().color(QPalette::Text));
            painter.drawEllipse(rect.center(), 5, 5);
        }
        x += box + gap;
    }
}

} // namespace velm::app
