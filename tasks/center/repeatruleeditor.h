#pragma once

#include "document/localdate.h"
#include "tasks/recurrence.h"

#include <QWidget>

#include <array>

class QComboBox;
class QDateEdit;
class QLabel;
class QSpinBox;
class QToolButton;



namespace velm::app {

// The interval, weekdays, next-due mode and end of a repeat rule; the frequency is chosen by
// the owner, which loads the rule here. Only valid rules are kept, and each accepted change is
// announced once.
class RepeatRuleEditor : public QWidget {
    Q_OBJECT

public:
    explicit RepeatRuleEditor(QWidget *parent = nullptr);

    // Shown as it is, valid or not; announces nothing. The anchor is the day a proposed last
    // date counts from.
    void setRule(const tasks::RecurrenceRule &rule, const tasks::LocalDate &anchor);
    tasks::RecurrenceRule rule() const { return current; }

signals:
    void changed(const velm::tasks::RecurrenceRule &rule);

private:
    void setInterval(int value);
    void toggleWeekday(qint32 day, bool checked);
    void setMode();
    void setEnd();
    void setUntil(const QDate &date);
    void setCount(int value);
    void applyRule(const tasks::RecurrenceRule &candidate);
    void refresh();

    tasks::RecurrenceRule current;
    tasks::LocalDate anchor;
    bool loading = false;

    QWidget *intervalRow = nullptr;
    QSpinBox *intervalBox = nullptr;
    QLabel *unitLabel = nullptr;
    QWidget *weekdayRow = nullptr;
    std::array<QToolButton *, 7> weekdayButtons{};
    QComboBox *modeBox = nullptr;
    QComboBox *endBox = nullptr;
    QDateEdit *untilField = nullptr;
    QSpinBox *countBox = nullptr;
    QLabel *summary = nullptr;
};

// The frequency choices a repeat box offers, "never" first, each with its rule's frequency as data.
void addRepeatChoices(QComboBox *box);

} // namespace velm::app
