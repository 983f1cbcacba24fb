#pragma once

#include "calendar/event.h"
#include "document/localdate.h"

#include <QWidget>
#include <functional>

class QLabel;
class QMenu;
class QTimer;
class QVBoxLayout;

namespace velm::app {

class CalendarService;

// One day's events beside the notes, for taking meeting notes: the day's events as cards with
// Create Note, Join and their linked notes, paging between days, and which calendars show.
class AgendaPanel : public QWidget {
    Q_OBJECT
public:
    AgendaPanel(CalendarService *service, QWidget *parent = nullptr);
    ~AgendaPanel() override;

    // The notebook new meeting notes go to; unset or empty means the default notebook.
    std::function<QString()> notebookProvider;

    void showDay(const tasks::LocalDate &day);
    void rebuild();
    tasks::LocalDate day() const { return m_day; }

signals:
    void openNoteRequested(const QString &noteId);
    void settingsRequested();

private:
    tasks::LocalDate today() const;
    QWidget *eventCard(const calendar::Event &event, int linkedCount);
    void addNowLine(qint64 now);
    void createNote(const calendar::Event &event);
    void linkExistingNote(const calendar::Event &event);
    void showLinkedNotes(const calendar::Event &event, QWidget *anchor);
    void fillCalendarsMenu();

    CalendarService *m_service;
    tasks::LocalDate m_day;
    QLabel *m_title;
    QLabel *m_status;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QMenu *m_calendarsMenu;
    QTimer *m_timer;
};

} // namespace velm::app
