#pragma once

#include "calendar/agenda.h"
#include "calendar/event.h"
#include "document/localdate.h"
#include "document/payload.h"

#include <QDate>
#include <QFont>
#include <QHash>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QTimeZone>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace velm::app {

class CalendarPreferences;
class CalendarService;
class MiniMonth;
class TaskCenter;

// The calendar's own window: the mini month and the calendars on the left, one day's events and
// tasks on the right. It reads through the calendar service and the task center and writes only
// through them; of its own it keeps the two show choices and its geometry.
class CalendarWindow : public QMainWindow {
    Q_OBJECT
public:
    // taskCenter may be null: then no tasks are listed. Without preferences the window keeps its
    // own in memory.
    CalendarWindow(CalendarService *service, TaskCenter *taskCenter, QWidget *parent = nullptr,
                   CalendarPreferences *preferences = nullptr);
    ~CalendarWindow() override;

    void showDay(const tasks::LocalDate &day);
    void reload();
    void rebuildDay();
    void newEvent();

    tasks::LocalDate selectedDay() const { return m_selectedDay; }
    bool compact() const { return m_compact; }
    MiniMonth *miniMonth() const { return m_miniMonth; }


signals:
    void newTaskRequested(const QDate &due);
    void openNoteRequested(const QString &noteId);
    void openTaskRequested(const QString &noteId, const QString &taskId);
    void taskDetailsRequested(const QString &taskId);
    void settingsRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildToolBar();
    void rebuildSidebar();
    void connectProvider(calendar::Provider provider);
    tasks::LocalDate today() const;
    void moveTo(const tasks::LocalDate &day);
    bool preference(const QString &key) const;

    void addSection(const QString &title);
    void addNowMarker();
    QString eventTimeText(const calendar::Event &event) const;
    QString taskTimeText(const payload::Task &task) const;
    void fitTimeColumns(const calendar::DayItems &items);
    QWidget *eventRow(const calendar::Event &event, int linkedNotes);
    QWidget *taskRow(const payload::Task &task);
    void showEventDetails(const calendar::Event &event);
    void showEventMenu(QWidget *row, const calendar::Event &event, const QPoint &position);
    void createNoteFor(const calendar::Event &event);
    void linkExistingNote(const calendar::Event &event);
    void editEvent(const calendar::Event &event);
    void toggleTask(const payload::Task &task, bool completed);
    void placeRows();

    struct DayRows;

    CalendarService *m_service;
    QPointer<TaskCenter> m_taskCenter;
    CalendarPreferences *m_preferences;
    tasks::LocalDate m_selectedDay;
    MiniMonth *m_miniMonth = nullptr;
    QWidget *m_sidePanel = nullptr;
    QVBoxLayout *m_sideLayout = nullptr;
    QLabel *m_dateTitle = nullptr;
    QLabel *m_status = nullptr;
    QScrollArea *m_dayScroll = nullptr;
    QWidget *m_dayWidget = nullptr;
    QVBoxLayout *m_dayLayout = nullptr;
    QTimer *m_timer = nullptr;
    bool m_compact = false;
    int m_eventTimeWidth = 112;
    int m_taskTimeWidth = 88;
    // The instants that hold every timed due of the day in the zone.
    struct DueRange {
        tasks::LocalDate day;
        QTimeZone zone;
        std::pair<qint64, qint64> instants;
    };
    std::optional<DueRange> m_dueRange;
    // The titles of the notes of the tasks the day list shows, read once per rebuild.
    QHash<QString, QString> m_noteTitles;
    // The time texts of the day's events by key, made once per rebuild for the column's width and
    // the rows; and the widths of the time texts measured so far in the list's font.
    QHash<QString, QString> m_eventTimeTexts;
    QHash<QString, int> m_timeTextWidths;
    QFont m_timeTextFont;
    // The time texts of timed dues by instant, in the zone and locale they were written for.
    mutable QHash<qint64, QString> m_taskTimeTexts;
    QLocale m_taskTimeLocale;
    QTimeZone m_taskTimeZone;
    // The day list's widgets, kept from one rebuild to the next and filled again.
    std::unique_ptr<DayRows> m_rows;
};

// A small upper-case heading of the day list and the side panel.
QLabel *scheduleSectionLabel(const QString &text, QWidget *parent);

} // namespace velm::app
