/*
 * Draws a small month calendar and turns clicks on it into paging or a chosen day. Static
 * functions place the title, the arrows and the day cells from the width alone, and painting and
 * hit testing share them, so what is drawn is what answers. An arrow only changes the grid shown.
 * A day cell only emits daySelected; the highlight moves when the owner then calls setDays.
 */
#include "calendar/service/widgets/minimonth.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace velm::app {

namespace {

constexpr int titleTop = 4;
constexpr int weekdayTop = 32;
constexpr int daysTop = 52;
constexpr int rowHeight = 30;

// Leaves 4 px free at each side: at the hinted width of 248 a column is 240 / 7, about 34.3 px.
double columnWidth(int width)
{
    return (width - 8) / 7.0;
}

} // namespace

MiniMonth::MiniMonth(QWidget *parent) : QWidget(parent)
{
    m_grid.month = tasks::LocalDate{1970, 1, 1};
    m_grid.firstDayOfWeek = 1;
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Month"));
}

MiniMonth::~MiniMonth() = default;

void MiniMonth::setDays(const tasks::LocalDate &selected, const tasks::LocalDate &today)
{
    m_selected = selected;
    m_today = today;
    // Only year and month are compared, so choosing another day of the shown month keeps the grid,
    // while a call made after paging away brings the selected day's month back.
    if (m_grid.days.isEmpty() || m_grid.month.year != selected.year || m_grid.month.month != selected.month)
        m_grid = calendar::monthGrid(selected, 1);
    update();
}

QSize MiniMonth::sizeHint() const
{
    // Room for six weeks: 52 + 6 * 30 gives a height of 232.
    return {248, daysTop + 6 * rowHeight};
}

QRectF MiniMonth::titleRect(int width)
{
    return {6, titleTop, double(width - 70), 24};
}

QRectF MiniMonth::previousRect(int width)
{
    return {double(width - 60), titleTop, 26, 24};
}

QRectF MiniMonth::nextRect(int width)
{
    return {double(width - 30), titleTop, 26, 24};
}

// The index counts days row by row, seven to a week. Index 9 is column 2 of row 1, so at width 248
// it starts at x = 4 + 2 * 34.3, about 72.6, and y = 52 + 30 = 82.
QRectF MiniMonth::cellRect(int width, int index)
{
    const double cw = columnWidth(width);
    return {4 + (index % 7) * cw, double(daysTop + (index / 7) * rowHeight), cw, double(rowHeight)};
}

void MiniMonth::mousePressEvent(QMouseEvent *event)
{
    const QPointF p = event->position();
    const int w = width();
    if (previousRect(w).contains(p)) {
        m_grid = m_grid.shifted(-1);
        update();
        return;
    }
    if (nextRect(w).contains(p)) {
        m_grid = m_grid.shifted(1);
        update();
        return;
    }
    // The same bound as in paintEvent, so only a drawn cell can be chosen.
    for (int i = 0; i < m_grid.days.size() && i < 42; ++i) {
        if (cellRect(w, i).contains(p)) {
            emit daySelected(m_grid.days.at(i));
            return;
        }
    }
}

void MiniMonth::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QLocale locale;
    const int w = width();

    QFont titleFont = font();
    titleFont.setWeight(QFont::Medium);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    painter.setFont(titleFont);
    painter.setPen(pal.color(QPalette::Text));
    painter.drawText(titleRect(w), Qt::AlignLeft | Qt::AlignVCenter,
                     locale.standaloneMonthName(m_grid.month.month, QLocale::LongFormat) + u' ' +
                         QString::number(m_grid.month.year));

    QPen arrowPen(pal.color(QPalette::Text), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(arrowPen);
    painter.setBrush(Qt::NoBrush);
    for (int d : {-1, 1}) {
        const QPointF c = (d < 0 ? previousRect(w) : nextRect(w)).center();
        // The sign of d mirrors the arrow: for -1 the outer points lie 2.5 px right of the centre
        // and the tip 2.5 px left of it.
        const QPointF points[3] = {{c.x() - 2.5 * d, c.y() - 5}, {c.x() + 2.5 * d, c.y()}, {c.x() - 2.5 * d, c.y() + 5}};
        painter.drawPolyline(points, 3);
    }

    QFont weekdayFont = font();
    weekdayFont.setPointSizeF(weekdayFont.pointSizeF() * 0.85);
    painter.setFont(weekdayFont);
    painter.setPen(pal.color(QPalette::PlaceholderText));
    const QList<qint32> weekdays = m_grid.weekdays();
    const double cw = columnWidth(w);
    for (int c = 0; c < weekdays.size(); ++c)
        painter.drawText(QRectF(4 + c * cw, weekdayTop, cw, 20), Qt::AlignCenter,
                         locale.standaloneDayName(weekdays.at(c), QLocale::ShortFormat));

    for (int i = 0; i < m_grid.days.size() && i < 42; ++i) {
        const tasks::LocalDate &day = m_grid.days.at(i);
        const QRectF content = cellRect(w, i).adjusted(3, 2, -3, -2);
        const bool selected = day == m_selected;
        const bool today = day == m_today;
        if (selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(pal.color(QPalette::Highlight));
            painter.drawRoundedRect(content, 6, 6);
            painter.setBrush(Qt::NoBrush);
        }
        // Later tests win: today overrides the grey of a neighbouring month, and selected
        // overrides both, since today's highlight colour would vanish on the highlight fill.
        QColor colour = pal.color(QPalette::Text);
        if (day.year != m_grid.month.year || day.month != m_grid.month.month)
            colour = pal.color(QPalette::PlaceholderText);
        if (today)
            colour = pal.color(QPalette::Highlight);
        if (selected)
            colour = pal.color(QPalette::HighlightedText);
        QFont dayFont = font();
        dayFont.setWeight(today ? QFont::DemiBold : QFont::Normal);
        painter.setFont(dayFont);
        painter.setPen(colour);
        painter.drawText(content, Qt::AlignCenter, QString::number(day.day));
    }
}

} // namespace velm::app
