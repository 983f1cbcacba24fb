#pragma once

#include "calendar/event.h"
#include "document/localdate.h"
#include "document/payloadevent.h"

#include <QDialog>
#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace velm::app {

class CalendarService;

// What the event dialog holds while the user edits: one event of the built-in calendar.
struct LocalEventDraft {
    QString id;
    std::optional<calendar::Event> original;
    QString title;
    qint64 startAt = 0;
    qint64 endAt = 0;
    tasks::LocalDate firstDay;
    tasks::LocalDate lastDay; // inclusive
    QString location;
    QString details;
    bool triedToSave = false;
    bool allDay = false;
    QString zoneId;
    qint64 now = 0;
    payload::LocalEvent snapshot;
    std::optional<tasks::LocalDate> rememberedDay;
    std::optional<std::pair<qint64, qint64>> rememberedTimes;
    struct TimedSpan {
        qint64 startAt = 0;
        qint64 endAt = 0;
        tasks::LocalDate day;
    };
    std::optional<TimedSpan> rememberedTimed;
};

// The record a draft stands for: all-day days with an exclusive end, or instants in the zone.
payload::LocalEvent draftLocalEvent(const LocalEventDraft &draft);

// Creates or edits one event of the built-in calendar, which stays on this computer. The draft is
// checked after every change; saving goes through the calendar service as one undo step.
class LocalEventDialog : public QDialog {
    Q_OBJECT
public:
    LocalEventDialog(CalendarService *service, const calendar::Event &event, QWidget *parent = nullptr);
    LocalEventDialog(CalendarService *service, const tasks::LocalDate &day, QWidget *parent = nullptr);
    ~LocalEventDialog() override;

    std::optional<calendar::Event> savedEvent() const { return m_savedEvent; }
    const LocalEventDraft &draft() const { return m_draft; }

    // Answers the discard question in place of the message box while set: true discards.
    static std::function<bool()> &confirmDiscardHook();

    QLineEdit *titleField() const { return m_title; }
    // Makes the title part of the event the dialog started from, so that it is no change.
    void setStartingTitle(const QString &title) { m_draft.snapshot.title = title; }

public slots:
    void reject() override;

private:
    void build();
    void showDraft();
    void updateProblem();
    void save();
    bool hasChanges() const;
    void setAllDay(bool allDay);
    void chooseZone(const QString &zoneId);
    QStringList zoneChoices() const;

    CalendarService *m_service;
    LocalEventDraft m_draft;
    QString m_saveError;
    bool m_updating = false;
    std::optional<calendar::Event> m_savedEvent;

    QLineEdit *m_title = nullptr;
    QCheckBox *m_allDay = nullptr;
    QStackedWidget *m_pages = nullptr;
    QDateTimeEdit *m_starts = nullptr;
    QDateTimeEdit *m_ends = nullptr;
    QComboBox *m_zone = nullptr;
    QLabel *m_hint = nullptr;
    QDateEdit *m_firstDay = nullptr;
    QDateEdit *m_lastDay = nullptr;
    QLineEdit *m_location = nullptr;
    QPlainTextEdit *m_details = nullptr;
    QLabel *m_problem = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace velm::app
