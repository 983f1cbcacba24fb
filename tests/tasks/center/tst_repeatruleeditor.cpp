// The repeat rule editor, driven with real keys and clicks.
#include "tasks/center/repeatruleeditor.h"
#include "tests/testmain.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

namespace tst_repeatruleeditor {

using namespace velm;
using Rule = tasks::RecurrenceRule;

// Each test gets a fresh, shown editor, fills it with setRule and then works its widgets. What the
// user did is judged by how often changed was emitted and by the rule it carried, so an extra
// emission fails a test just as a wrong rule does.
class RepeatRuleEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<app::RepeatRuleEditor> editor;

    // Buttons are found by their exact visible text, so the day labels are part of what these
    // tests pin down. Null when no button carries the text.
    QToolButton *weekday(const char *text)
    {
        for (QToolButton *button : editor->findChildren<QToolButton *>())
            if (button->text() == QLatin1String(text))
                return button;
        return nullptr;
    }

    template <typename T>
    T *named(const char *accessibleName)
    {
        for (T *widget : editor->findChildren<T *>())
            if (widget->accessibleName() == QLatin1String(accessibleName))
                return widget;
        return nullptr;
    }

    QString summary() { return editor->findChild<QLabel *>(QStringLiteral("repeatSummary"))->text(); }

    // The signal carries the rule as its first argument. The spy must hold at least one emission.
    static Rule lastOf(const QSignalSpy &spy) { return spy.last().at(0).value<Rule>(); }

private slots:
    void init()
    {
        editor = std::make_unique<app::RepeatRuleEditor>();
        editor->show();
        // Key events, focus and the isVisible checks depend on a shown window: a child of a hidden
        // parent reports itself invisible even when its own row is switched on.
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    }

    void cleanup() { editor.reset(); }

    void lastWeekdayStaysChecked()
    {
        editor->setRule(Rule::weekly({3}, 1), tasks::LocalDate{2025, 6, 4});
        QSignalSpy spy(editor.get(), &app::RepeatRuleEditor::changed);
        // Wednesday is the one checked day (3, counting from Monday as 1). Releasing it would
        // leave a weekly rule without days, so the click must change neither the button nor the
        // rule, and emit nothing.
        QTest::mouseClick(weekday("Wed"), Qt::LeftButton);
        QVERIFY(weekday("Wed")->isChecked());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(editor->rule().days, (std::set<qint32>{3}));

        QTest::mouseClick(weekday("Fri"), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(lastOf(spy).days, (std::set<qint32>{3, 5}));
        // The keyboard path: space on the focused Wed button releases it now that Fri is on.
        weekday("Wed")->setFocus();
        QTest::keyClick(weekday("Wed"), Qt::Key_Space);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(lastOf(spy).days, (std::set<qint32>{5}));
        QVERIFY(!weekday("Wed")->isChecked());
        QCOMPARE(summary(), lastOf(spy).describe());
    }

    void lastDateProposedFromTheAnchor()
    {
        // The anchor is a month's end on purpose. The proposed last date lies three months later,
        // and as February 2026 has no 30th, it falls back to the 28th.
        editor->setRule(Rule::defaultFor(QStringLiteral("daily"), tasks::LocalDate{2025, 11, 30}),
                        tasks::LocalDate{2025, 11, 30});
        QSignalSpy spy(editor.get(), &app::RepeatRuleEditor::changed);
        auto *ends = named<QComboBox>("Ends");
        auto *until = named<QDateEdit>("Last date");
        QVERIFY(!until->isVisible());
        QTest::keyClick(ends, Qt::Key_Down);
        // One step in the combo box gives one signal, although the date field is filled and shown
        // by the same step.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(lastOf(spy).end, Rule::End::until);
        QCOMPARE(lastOf(spy).until, (tasks::LocalDate{2026, 2, 28}));
        QVERIFY(until->isVisible());
        QCOMPARE(until->date(), QDate(2026, 2, 28));

        until->setDate(QDate(2026, 5, 1));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(lastOf(spy).until, (tasks::LocalDate{2026, 5, 1}));
        // Choosing the same item again keeps the date the user set and announces nothing.
        emit ends->activated(ends->currentIndex());
        // The signal is emitted by hand because activated also fires when the current item is
        // picked again. A second proposal here would replace May 1 with February 28.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(editor->rule().until, (tasks::LocalDate{2026, 5, 1}));
    }

    void countProposedAgainAfterNever()
    {
        editor->setRule(Rule::defaultFor(QStringLiteral("daily"), tasks::LocalDate{2025, 6, 1}), tasks::LocalDate{2025, 6, 1});
        QSignalSpy spy(editor.get(), &app::RepeatRuleEditor::changed);
        auto *ends = named<QComboBox>("Ends");
        auto *count = named<QSpinBox>("Number of times");
        QTest::keyClick(ends, Qt::Key_End);
        QCOMPARE(lastOf(spy).end, Rule::End::count);
        QCOMPARE(lastOf(spy).count, 10);
        QCOMPARE(count->value(), 10);
        count->setFocus();
        // With the old text selected, the typed 4 replaces the proposed 10 instead of being added
        // to its digits.
        count->selectAll();
        QTest::keyClicks(count, QStringLiteral("4"));
        QCOMPARE(lastOf(spy).count, 4);
        QTest::keyClick(ends, Qt::Key_Home);
        QCOMPARE(lastOf(spy).end, Rule::End::never);
        QCOMPARE(lastOf(spy).count, 4); // kept while the rule never ends
        // The rule still holds 4 at this point, yet choosing the count again proposes 10 afresh.
        QTest::keyClick(ends, Qt::Key_End);
        QCOMPARE(lastOf(spy).count, 10);
        // The four signals are the first choice of a count, the typed 4, the change to never, and
        // the second choice of a count.
        QCOMPARE(spy.count(), 4);
    }

    void fillingEmitsNothing()
    {
        // The spy is in place before the first setRule, so a signal from filling any of the
        // widgets would be counted. The rules differ in frequency, end and mode to make many of
        // them change value.
        QSignalSpy spy(editor.get(), &app::RepeatRuleEditor::changed);
        Rule rule = Rule::weekly({1, 4}, 2);
        rule.end = Rule::End::count;
        rule.count = 3;
        rule.mode = Rule::Mode::afterCompletion;
        editor->setRule(rule, tasks::LocalDate{2025, 6, 2});
        rule.end = Rule::End::until;
        rule.until = tasks::LocalDate{2025, 12, 24};
        editor->setRule(rule, tasks::LocalDate{2025, 6, 2});
        editor->setRule(Rule::defaultFor(QStringLiteral("monthly"), tasks::LocalDate{2025, 6, 2}), tasks::LocalDate{2025, 6, 2});
        QCOMPARE(spy.count(), 0);
        // Choosing the mode already shown proposes the same rule.
        auto *mode = named<QComboBox>("Next due date");
        emit mode->activated(mode->currentIndex());
        QCOMPARE(spy.count(), 0);
        QTest::keyClick(mode, Qt::Key_Down);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(lastOf(spy).mode, Rule::Mode::afterCompletion);
    }

    void rowsFollowTheFrequency()
    {
        auto *interval = named<QSpinBox>("Repeat every");
        editor->setRule(Rule::weekly({2}, 2), tasks::LocalDate{2025, 6, 3});
        QVERIFY(interval->isVisible());
        QVERIFY(weekday("Mon")->isVisible());
        QCOMPARE(interval->value(), 2);
        bool weeks = false;
        // The unit label is searched by its text; at an interval of 2 it must be the plural.
        for (QLabel *label : editor->findChildren<QLabel *>())
            weeks = weeks || label->text() == QLatin1String("weeks");
        QVERIFY(weeks);
        editor->setRule(Rule::defaultFor(QStringLiteral("weekdays"), tasks::LocalDate{2025, 6, 3}), tasks::LocalDate{2025, 6, 3});
        QVERIFY(!interval->isVisible());
        QVERIFY(!weekday("Mon")->isVisible());

        editor->setRule(Rule::defaultFor(QStringLiteral("monthly"), tasks::LocalDate{2025, 6, 3}), tasks::LocalDate{2025, 6, 3});
        // The spy starts after the last setRule, so the single emission expected below belongs to
        // the typed digit.
        QSignalSpy spy(editor.get(), &app::RepeatRuleEditor::changed);
        interval->setFocus();
        interval->selectAll();
        QTest::keyClicks(interval, QStringLiteral("3"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(lastOf(spy).interval, 3);
        QCOMPARE(summary(), lastOf(spy).describe());
        // Stepping goes through the same path as typing: the 3 just entered becomes 4.
        QTest::keyClick(interval, Qt::Key_Up);
        QCOMPARE(lastOf(spy).interval, 4);
    }
};

VELM_TEST_MAIN(RepeatRuleEditorTest)

#include "tst_repeatruleeditor.moc"

} // namespace tst_repeatruleeditor
