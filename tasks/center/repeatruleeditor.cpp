/*
 * Edits a recurrence rule through a form whose controls mirror one stored rule, current. A
 * control's signal reaches a setter, which copies current, changes the copy and passes it to
 * applyRule(). That keeps only a valid, different rule, redraws the form and emits changed().
 * refresh() writes the rule back into the controls with loading set, so the signals this causes
 * are ignored by the setters instead of being taken for edits.
 */
#include "tasks/center/repeatruleeditor.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QToolButton>

namespace velm::app {

namespace {

using Rule = tasks::RecurrenceRule;

// The parent owns the row, and the row owns the layout handed back through the reference. The
// constructor reuses one pointer for all its rows, so each row has to be filled before the next is
// made.
QWidget *rowWidget(QWidget *parent, QHBoxLayout *&layout)
{
    auto *row = new QWidget(parent);
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    return row;
}

// A value the box has no item for leaves the selection as it was.
void selectData(QComboBox *box, int value)
{
    const int index = box->findData(value);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

RepeatRuleEditor::RepeatRuleEditor(QWidget *parent)
    : QWidget(parent)
{
    qRegisterMetaType<tasks::RecurrenceRule>();
    setObjectName(QStringLiteral("repeatRuleEditor"));
    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);

    QHBoxLayout *layout = nullptr;
    intervalRow = rowWidget(this, layout);
    intervalBox = new QSpinBox(intervalRow);
    intervalBox->setRange(1, 999);
    intervalBox->setAccessibleName(tr("Repeat every"));
    unitLabel = new QLabel(intervalRow);
    layout->addWidget(intervalBox);
    layout->addWidget(unitLabel);
    layout->addStretch();
    form->addRow(tr("Every:"), intervalRow);

    weekdayRow = rowWidget(this, layout);
    layout->setSpacing(2);
    for (qint32 day = 1; day <= 7; ++day) {
        auto *button = new QToolButton(weekdayRow);
        // Fixed English abbreviations, as the rule's own text writes them.
        button->setText(tasks::weekdayAbbreviation(day));
        button->setAccessibleName(button->text());
        button->setCheckable(true);
        layout->addWidget(button);
        weekdayButtons[std::size_t(day - 1)] = button;
        // The day is captured by value, as the loop variable changes; day 1 sits at index 0 of
        // weekdayButtons.
        connect(button, &QToolButton::toggled, this, [this, day](bool checked) { toggleWeekday(day, checked); });
    }
    layout->addStretch();
    form->addRow(tr("On:"), weekdayRow);

    modeBox = new QComboBox(this);
    modeBox->setAccessibleName(tr("Next due date"));
    // The item data are the numbers setMode() casts to Rule::Mode and refresh() searches for, so
    // they must stay equal to the enum's values. The end choices below depend on Rule::End in the
    // same way.
    modeBox->addItem(tr("On schedule"), 0);
    modeBox->addItem(tr("After completion"), 1);
    form->addRow(tr("Next due date:"), modeBox);

    QWidget *endRow = rowWidget(this, layout);
    endBox = new QComboBox(endRow);
    endBox->setAccessibleName(tr("Ends"));
    endBox->addItem(tr("Never"), 0);
    endBox->addItem(tr("On a Date"), 1);
    endBox->addItem(tr("After a Number of Times"), 2);
    untilField = new QDateEdit(endRow);
    untilField->setCalendarPopup(true);
    untilField->setAccessibleName(tr("Last date"));
    countBox = new QSpinBox(endRow);
    countBox->setRange(1, 999);
    countBox->setSuffix(tr(" times"));
    countBox->setAccessibleName(tr("Number of times"));
    layout->addWidget(endBox);
    layout->addWidget(untilField);
    layout->addWidget(countBox);
    layout->addStretch();
    form->addRow(tr("Ends:"), endRow);

    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("repeatSummary"));
    summary->setWordWrap(true);
    summary->setEnabled(false);
    form->addRow(summary);

    // Connected only after ranges and items are in place, so setting up the controls doesn't reach
    // the setters.
    connect(intervalBox, &QSpinBox::valueChanged, this, &RepeatRuleEditor::setInterval);
    // activated is emitted for a user's choice and not when refresh() sets the index, which is why
    // setMode() and setEnd() don't test loading.
    connect(modeBox, &QComboBox::activated, this, &RepeatRuleEditor::setMode);
    connect(endBox, &QComboBox::activated, this, &RepeatRuleEditor::setEnd);
    connect(untilField, &QDateEdit::dateChanged, this, &RepeatRuleEditor::setUntil);
    connect(countBox, &QSpinBox::valueChanged, this, &RepeatRuleEditor::setCount);
    refresh();
}

// Takes the rule as given, without the validity test of applyRule() and without emitting
// changed(), so loading a rule is not reported as an edit. The anchor day is used only to propose
// an end date.
void RepeatRuleEditor::setRule(const tasks::RecurrenceRule &rule, const tasks::LocalDate &anchorDay)
{
    current = rule;
    anchor = anchorDay;
    refresh();
}

void RepeatRuleEditor::setInterval(int value)
{
    if (loading)
        return;
    Rule candidate = current;
    candidate.interval = std::clamp(value, 1, 999);
    applyRule(candidate);
}

void RepeatRuleEditor::toggleWeekday(qint32 day, bool checked)
{
    if (loading || current.frequency != Rule::Frequency::weekly)
        return;
    Rule candidate = current;
    // A weekly rule keeps at least one day: with only day 3 set, releasing its button leaves the
    // candidate equal to current, and nothing is emitted.
    if (checked)
        candidate.days.insert(day);
    else if (candidate.days.size() > 1)
        candidate.days.erase(day);
    applyRule(candidate);
    // The last day's button is pressed again when it could not be released.
    refresh();
}

void RepeatRuleEditor::setMode()
{
    Rule candidate = current;
    candidate.mode = Rule::Mode(modeBox->currentData().toInt());
    applyRule(candidate);
}

void RepeatRuleEditor::setEnd()
{
    Rule candidate = current;
    candidate.end = Rule::End(endBox->currentData().toInt());
    // A starting value is proposed only when this kind of end is newly chosen, so picking the same
    // item again keeps the date or count already set. An anchor of 15 January proposes 15 April.
    if (candidate.end == Rule::End::until && current.end != Rule::End::until)
        candidate.until = anchor.addMonths(3);
    if (candidate.end == Rule::End::count && current.end != Rule::End::count)
        candidate.count = 10;
    applyRule(candidate);
    refresh();
}

void RepeatRuleEditor::setUntil(const QDate &date)
{
    // The date counts only while the rule ends on a date; otherwise a change in the field must not
    // touch the rule.
    if (loading || current.end != Rule::End::until || !date.isValid())
        return;
    Rule candidate = current;
    candidate.until = tasks::LocalDate{date.year(), date.month(), date.day()};
    applyRule(candidate);
}

void RepeatRuleEditor::setCount(int value)
{
    if (loading || current.end != Rule::End::count)
        return;
    Rule candidate = current;
    candidate.count = std::max(value, 1);
    applyRule(candidate);
}

void RepeatRuleEditor::applyRule(const tasks::RecurrenceRule &candidate)
{
    // Nothing changed, so nothing is emitted, but the controls are still brought back in line with
    // the rule.
    if (candidate == current) {
        refresh();
        return;
    }
    // A rejected candidate is dropped, and the redraw returns the control to the last accepted
    // value.
    if (!candidate.isValid()) {
        refresh();
        return;
    }
    // The rule is stored and shown before the signal goes out, so a receiver that calls back into
    // the editor finds it up to date.
    current = candidate;
    refresh();
    emit changed(current);
}

void RepeatRuleEditor::refresh()
{
    // Must be cleared again on every way out; an early return in between would leave most setters
    // ignoring the user.
    loading = true;
    const bool one = current.interval == 1;
    QString unit;
    switch (current.frequency) {
    case Rule::Frequency::daily:
    case Rule::Frequency::weekdays:
        unit = one ? tr("day") : tr("days");
        break;
    case Rule::Frequency::weekly:
        unit = one ? tr("week") : tr("weeks");
        break;
    case Rule::Frequency::monthly:
        unit = one ? tr("month") : tr("months");
        break;
    case Rule::Frequency::yearly:
        unit = one ? tr("year") : tr("years");
        break;
    }
    intervalBox->setValue(current.interval);
    unitLabel->setText(unit);
    intervalRow->setVisible(current.frequency != Rule::Frequency::weekdays);
    weekdayRow->setVisible(current.frequency == Rule::Frequency::weekly);
    for (qint32 day = 1; day <= 7; ++day)
        weekdayButtons[std::size_t(day - 1)]->setChecked(current.days.contains(day));
    selectData(modeBox, int(current.mode));
    selectData(endBox, int(current.end));
    untilField->setVisible(current.end == Rule::End::until);
    countBox->setVisible(current.end == Rule::End::count);
    // The date and the count are written only while their kind of end is in use; otherwise the
    // hidden field keeps its old content.
    if (current.end == Rule::End::until)
        untilField->setDate(QDate(current.until.year, current.until.month, current.until.day));
    if (current.end == Rule::End::count)
        countBox->setValue(std::max(current.count, 1));
    summary->setText(current.describe());
    loading = false;
}

// The second argument is the item's data and stays untranslated, so code can recognize a choice in
// any language. As a free function it borrows the editor's tr(), which puts the labels in that
// class's translation context.
void addRepeatChoices(QComboBox *box)
{
    box->addItem(RepeatRuleEditor::tr("Never"), QStringLiteral("never"));
    box->addItem(RepeatRuleEditor::tr("Daily"), QStringLiteral("daily"));
    box->addItem(RepeatRuleEditor::tr("Every Weekday"), QStringLiteral("weekdays"));
    box->addItem(RepeatRuleEditor::tr("Weekly"), QStringLiteral("weekly"));
    box->addItem(RepeatRuleEditor::tr("Monthly"), QStringLiteral("monthly"));
    box->addItem(RepeatRuleEditor::tr("Yearly"), QStringLiteral("yearly"));
}

} // namespace velm::app
