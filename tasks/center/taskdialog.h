#pragma once

#include <QDate>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QUndoStack;
class QVBoxLayout;
class QWidget;

namespace velm::app {

class RepeatRuleEditor;
class TaskCenter;
class TaskDescriptionEditor;

// The date and time of one extra reminder for a task being made.
class CustomReminderPicker : public QDialog {
    Q_OBJECT
public:
    CustomReminderPicker(qint64 initialMs, const QString &zoneId, QWidget *parent);
    ~CustomReminderPicker() override;

    QDateEdit *dateField = nullptr;
    QTimeEdit *timeField = nullptr;

private:
    QString zone;
};

// Makes one task outside a note's text, or a follow-up of another task, through the task
// center. Typed text is never dropped without asking.
class TaskDialog : public QDialog {
    Q_OBJECT
public:
    TaskDialog(TaskCenter *center, QWidget *parent);
    ~TaskDialog() override;

    // Stand in for the picker's exec (true = accepted) and for the discard question
    // (true = discard) where no one is there to answer.
    static std::function<bool(CustomReminderPicker *)> runCustomReminderPicker;
    static std::function<bool()> confirmDiscard;

    void setNote(const QString &noteId);
    void setFollowUpOf(const QString &taskId);
    void setDueChoice(int days);
    void setDueDate(const QDate &date);
    void setFlagged(bool flagged);

    QString createdTaskId() const { return created; }
    QString followUpTask() const { return followUpOf; }
    QString chosenNote() const;
    // The reminder instants chosen so far: the custom ones in order, then the quick one.
    std::vector<qint64> chosenReminderTimes() const;

    // Not owned; the Create steps go there as one macro.
    QUndoStack *undoStack = nullptr;

    void reject() override;

    // The dialog's own fields and choices, for the harness that fills it as a user would.
    QLineEdit *titleEdit() const { return titleField; }
    QComboBox *repeatChoice() const { return repeatBox; }
    RepeatRuleEditor *repeatRule() const { return ruleEditor; }
    void remindInHours(int hours) { addQuickReminder(hours); }
    void chooseCustomReminder() { addCustomReminder(); }

private:
    friend class TaskDialogTest;

    void fillNotes();
    void updateControls();
    void updateRepeatEditor();
    void addQuickReminder(int hours);
    void addCustomReminder();
    void rebuildReminderChips();
    void removeChosenReminder(int index);
    bool createTask();
    QDate today() const;

    TaskCenter *center;
    QString followUpOf;
    QString created;
    bool ruleLoaded = false;
    struct Quick {
        QString label;
        qint64 at = 0;
    };
    std::optional<Quick> quick;
    std::vector<qint64> customTimes;

    QComboBox *noteBox = nullptr;
    QLineEdit *titleField = nullptr;
    TaskDescriptionEditor *description = nullptr;
    QComboBox *dueKindBox = nullptr;
    QDateEdit *dueDateField = nullptr;
    QCheckBox *atBox = nullptr;
    QTimeEdit *dueTimeField = nullptr;
    QComboBox *repeatBox = nullptr;
    RepeatRuleEditor *ruleEditor = nullptr;
    QComboBox *remindBox = nullptr;
    QWidget *chips = nullptr;
    QVBoxLayout *chipsLayout = nullptr;
    QComboBox *assigneeBox = nullptr;
    QComboBox *priorityBox = nullptr;
    QCheckBox *flaggedBox = nullptr;
    QCheckBox *completeOriginalBox = nullptr;
    QLabel *hint = nullptr;
    QPushButton *createButton = nullptr;
};

} // namespace velm::app
