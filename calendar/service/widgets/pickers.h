#pragma once

#include "calendar/event.h"

#include <QDialog>
#include <QList>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace velm::store {
class Library;
}

namespace velm::app {

class CalendarService;

// Chooses one calendar event: the coming days, or what a search finds.
class EventPickerDialog : public QDialog {
    Q_OBJECT
public:
    EventPickerDialog(CalendarService *service, QWidget *parent = nullptr);
    ~EventPickerDialog() override;

    std::optional<calendar::Event> selectedEvent() const;

private:
    void search();
    void updateInsert();

    CalendarService *m_service;
    QLineEdit *m_search;
    QListWidget *m_list;
    QLabel *m_hint;
    QPushButton *m_insert;
    QTimer *m_timer;
    QList<calendar::Event> m_events;
};

// Chooses one note of the library to link to an event.
class NotePickerDialog : public QDialog {
    Q_OBJECT
public:
    NotePickerDialog(store::Library *library, const QString &title, QWidget *parent = nullptr);
    ~NotePickerDialog() override;

    QString chosenNoteId() const;

    static constexpr int maxListed = 200;

private:
    void search();

    store::Library *m_library;
    QLineEdit *m_search;
    QListWidget *m_list;
    QPushButton *m_link;
};

// The title, time, calendar and state of an event as one line of the event picker.
QString eventPickerText(const CalendarService &service, const calendar::Event &event);

} // namespace velm::app
