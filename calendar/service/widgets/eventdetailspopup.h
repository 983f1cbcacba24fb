#pragma once

#include "calendar/event.h"

#include <QFrame>

namespace velm::app {

class CalendarService;

// Everything known about one event, with its actions, in a popup at the pointer. It only reads
// and opens meeting links; making and linking notes, editing and deleting go to its owner.
class EventDetailsPopup : public QFrame {
    Q_OBJECT
public:
    EventDetailsPopup(CalendarService *service, const calendar::Event &event, QWidget *parent = nullptr);
    ~EventDetailsPopup() override;

signals:
    void createNoteRequested(const velm::calendar::Event &event);
    void linkNoteRequested(const velm::calendar::Event &event);
    void editRequested(const velm::calendar::Event &event);
    void deleteRequested(const velm::calendar::Event &event);
    void openNoteRequested(const QString &noteId);

private:
    CalendarService *m_service;
    calendar::Event m_event;
};

} // namespace velm::app
