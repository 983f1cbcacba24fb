/*
 * Builds the labels, icons and texts that the calendar's widgets share, as free functions that
 * keep no state between calls. The label makers set the plain-text format themselves, so callers
 * can pass text from outside as it is, and they leave adding the label to a layout to the caller.
 */
#include "calendar/service/widgets/calendarwidgets.h"

#include <QBoxLayout>
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace velm::app {

QIcon calendarSwatch(const std::optional<QString> &color, int size)
{
    // The pixmap has twice the pixels, but with a ratio of 2 the painter works in logical ones:
    // for size 12 it is 24 pixels wide and the square runs from 1 to 11.
    QPixmap pixmap(2 * size, 2 * size);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color ? QColor(*color) : QColor(142, 142, 147));
    painter.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), 3, 3);
    painter.end();
    return QIcon(pixmap);
}

QLabel *dimLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

void placePopup(QWidget *popup, const QPoint &point)
{
    popup->adjustSize();
    int x = point.x();
    int y = point.y();
    // A point on no screen leaves the position as given. Otherwise, with a right edge of 1919 and
    // a popup 400 wide, x = 1800 becomes 1519. The size must be settled by adjustSize() first.
    if (QScreen *screen = QGuiApplication::screenAt(point)) {
        const QRect area = screen->availableGeometry();
        x = std::min(x, area.right() - popup->width());
        y = std::min(y, area.bottom() - popup->height());
    }
    popup->move(x, y);
    popup->show();
}

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setProperty("secondary", true);
    label->setForegroundRole(QPalette::PlaceholderText);
    // Style sheet rules that select on a property are matched when a widget is polished, so one
    // polished already has to go through it again.
    if (label->testAttribute(Qt::WA_WState_Polished)) {
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
    return label;
}

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text.toUpper(), parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(0, 8, 0, 2);
    return label;
}

QString mnemonicSafe(const QString &text)
{
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

QString relativeTimeText(qint64 from, qint64 to)
{
    // Whole minutes, rounded down; an instant in the future also gives "just now". 90 minutes make
    // 1 hour, 47 hours are still "yesterday" and 48 become "2 days ago".
    const qint64 minutes = (to - from) / 60000;
    const qint64 hours = minutes / 60;
    if (minutes <= 0)
        return QCoreApplication::translate("QObject", "just now");
    if (minutes == 1)
        return QCoreApplication::translate("QObject", "1 minute ago");
    if (minutes <= 59)
        return QCoreApplication::translate("QObject", "%1 minutes ago").arg(minutes);
    if (hours == 1)
        return QCoreApplication::translate("QObject", "1 hour ago");
    if (hours <= 23)
        return QCoreApplication::translate("QObject", "%1 hours ago").arg(hours);
    if (hours <= 47)
        return QCoreApplication::translate("QObject", "yesterday");
    return QCoreApplication::translate("QObject", "%1 days ago").arg(hours / 24);
}

} // namespace velm::app
