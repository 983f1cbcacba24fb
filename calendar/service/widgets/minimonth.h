#pragma once

#include "calendar/agenda.h"
#include "document/localdate.h"

#include <QRectF>
#include <QWidget>

namespace velm::calendar {
using LocalDate = tasks::LocalDate;
}

namespace velm::app {

// The small month at the top of the calendar window: a title with two arrows, the weekday row and
// six weeks of day numbers. It marks only the selected day, today and the days of the months
// around; the window tells it both days on every reload.
class MiniMonth : public QWidget {
    Q_OBJECT
public:
    explicit MiniMonth(QWidget *parent = nullptr);
    ~MiniMonth() override;

    // Keeps the month the arrows paged to unless it is not the selected day's month.
    void setDays(const tasks::LocalDate &selected, const tasks::LocalDate &today);
    const calendar::MonthGrid &grid() const { return m_grid; }
    QSize sizeHint() const override;

    // Where each part sits, in logical pixels, for a given width.
    static QRectF titleRect(int width);
    static QRectF previousRect(int width);
    static QRectF nextRect(int width);
    static QRectF cellRect(int width, int index);

signals:
    void daySelected(const velm::calendar::LocalDate &day);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    calendar::MonthGrid m_grid;
    tasks::LocalDate m_selected;
    tasks::LocalDate m_today;
};

} // namespace velm::app
