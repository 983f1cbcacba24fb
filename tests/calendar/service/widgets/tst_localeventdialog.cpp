// The local event dialog driven by keys and clicks: the checks while typing, saving and what the
// library then holds, the end following the start, all day and back, another zone, discarding.

#include "calendarfixture.h"

#include "calendar/localevents.h"
#include "calendar/service/widgets/localeventdialog.h"
#include "document/zones.h"
#include "store/core/library.h"
#include "tests/testmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace tst_localeventdialog {

using namespace velm;
using testing::berlinTime;
using testing::CalendarFixture;

namespace {

// Recognises the message label by its accessible name, since the dialog holds other labels as
// well. It gives null when no label has that name, and the tests use the result unchecked, so the
// dialog's accessible name and this text must stay the same.
QLabel *problem(const QDialog &dialog)
{
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->accessibleName() == u"Problem")
            return label;
    }
    return nullptr;
}

// Matches on the placeholder because a recursive search for line edits also finds the ones inside
// date and time edits. Taking the first line edit found could type the title into a date.
QLineEdit *titleEdit(const QDialog &dialog)
{
    for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
        if (edit->placeholderText() == u"Event title")
            return edit;
    }
    return nullptr;
}

// QDateEdit derives from QDateTimeEdit, so the search returns both kinds and the cast drops the
// plain day edits. The order found is kept: the tests take index 0 as the start and index 1 as the
// end.
QList<QDateTimeEdit *> timeEdits(const QDialog &dialog)
{
    QList<QDateTimeEdit *> out;
    for (QDateTimeEdit *edit : dialog.findChildren<QDateTimeEdit *>()) {
        if (!qobject_cast<QDateEdit *>(edit))
            out.append(edit);
    }
    return out;
}

// Index 0 is the first day of an all-day event, which the tests rely on.
QList<QDateEdit *> dayEdits(const QDialog &dialog)
{
    return dialog.findChildren<QDateEdit *>();
}

} // namespace

// Each test declares its fixture before its dialog. The dialog works on a pointer to the fixture's
// service, and locals are destroyed in reverse order, so the service outlives the dialog.
class TestLocalEventDialog : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test and each data row. The hook is static and discarding() fills it with a
    // lambda that refers to its own locals, so leaving it set would let a later dialog call into a
    // finished function.
    void cleanup()
    {
        app::LocalEventDialog::confirmDiscardHook() = nullptr;
    }

    // A missing title is reported on the attempt to save, not before. Until then the button stays
    // enabled and no message shows, so a new dialog doesn't open with a complaint.
    void emptyTitleShowsOnlyAfterSave()
    {
        CalendarFixture f;
        app::LocalEventDialog dialog(&f.service(), testing::fixtureDay());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(titleEdit(dialog)->hasFocus());
        QPushButton *create = testing::buttonWithText(dialog, QStringLiteral("Create Event"));
        QVERIFY(create->isEnabled());
        // isHidden() asks only about the label itself, while isVisible() would also depend on the
        // dialog being shown.
        QVERIFY(problem(dialog)->isHidden());
        QTest::keyClick(titleEdit(dialog), Qt::Key_Return);
        QCOMPARE(problem(dialog)->text(), QStringLiteral("Enter a title."));
        QVERIFY(!problem(dialog)->isHidden());
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.savedEvent());
        // Typing a title and pressing Return saves: the library holds what the dialog showed.
        QTest::keyClicks(titleEdit(dialog), QStringLiteral("Dentist"));
        // Typing alone takes the message away; no second attempt to save is needed.
        QVERIFY(problem(dialog)->isHidden());
        QTest::keyClick(titleEdit(dialog), Qt::Key_Return);
        QVERIFY(dialog.savedEvent());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Read back from the library by key, so the checks below cover what was stored and not
        // what the dialog remembers.
        const auto stored = f.library().eventByKey(dialog.savedEvent()->key);
        QVERIFY(stored);
        QCOMPARE(stored->title, QStringLiteral("Dentist"));
        // Noon in Berlin: the next half hour.
        QCOMPARE(stored->time.startAt, berlinTime(12, 0));
        QCOMPARE(stored->time.endAt, berlinTime(13, 0));
        // One undo step in total: the refused first Return left none behind.
        QCOMPARE(f.service().undoStack()->count(), 1);
    }

    // Opens on the day after the fixture's, where the start defaults to 09:00 and not to the next
    // half hour. The end goes to 08:30, which is refused; then the start moves to 10:00 and the
    // end follows to 11:00.
    void endBeforeStartAndTheStartMovingOn()
    {
        CalendarFixture f;
        app::LocalEventDialog dialog(&f.service(), tasks::addDays(testing::fixtureDay(), 1));
        dialog.show();
        QTest::keyClicks(titleEdit(dialog), QStringLiteral("Walk"));
        QDateTimeEdit *starts = timeEdits(dialog).at(0);
        QDateTimeEdit *ends = timeEdits(dialog).at(1);
        QCOMPARE(starts->time(), QTime(9, 0));
        ends->setFocus();
        // Built from the start's full date and time, so the end stays on the same day: 09:00 less
        // 1800 seconds is 08:30.
        ends->setDateTime(starts->dateTime().addSecs(-1800));
        QCOMPARE(problem(dialog)->text(), QStringLiteral("The event must end after it starts."));
        // Unlike the missing title, a wrong end disables the button at once.
        QVERIFY(!testing::buttonWithText(dialog, QStringLiteral("Create Event"))->isEnabled());
        starts->setDateTime(starts->dateTime().addSecs(3600));
        // The length is a full hour again, 3600000 ms. The minus 30 minutes typed before isn't
        // carried along with the start.
        QCOMPARE(dialog.draft().endAt - dialog.draft().startAt, qint64(3600000));
        QCOMPARE(ends->time(), QTime(11, 0));
        QVERIFY(problem(dialog)->isHidden());
        QVERIFY(testing::buttonWithText(dialog, QStringLiteral("Create Event"))->isEnabled());
    }

    // Ticking all day and unticking it with no change between must restore the same start, to the
    // millisecond.
    void allDayAndBack()
    {
        CalendarFixture f;
        const tasks::LocalDate day{2025, 6, 20};
        app::LocalEventDialog dialog(&f.service(), day);
        dialog.show();
        auto *allDay = dialog.findChild<QCheckBox *>();
        const qint64 start = dialog.draft().startAt;
        // Clicks near the left edge, on the box itself. A check box stretched by its layout
        // ignores clicks beyond its label, so its centre could miss.
        QTest::mouseClick(allDay, Qt::LeftButton, {}, QPoint(4, allDay->height() / 2));
        QVERIFY(dialog.draft().allDay);
        QCOMPARE(dialog.draft().firstDay, day);
        QCOMPARE(dialog.draft().lastDay, day);
        QTest::mouseClick(allDay, Qt::LeftButton, {}, QPoint(4, allDay->height() / 2));
        QCOMPARE(dialog.draft().startAt, start);
        // A first day changed in between gives that day's default times.
        QTest::mouseClick(allDay, Qt::LeftButton, {}, QPoint(4, allDay->height() / 2));
        // Moving the first day from the 20th to the 22nd passes the last day, which has to move
        // along so that the range never runs backwards.
        dayEdits(dialog).at(0)->setDate(QDate(2025, 6, 22));
        QCOMPARE(dialog.draft().lastDay, (tasks::LocalDate{2025, 6, 22}));
        QTest::mouseClick(allDay, Qt::LeftButton, {}, QPoint(4, allDay->height() / 2));
        QCOMPARE(dialog.draft().startAt, berlinTime(9, 0, {2025, 6, 22}));
    }

    // An event from 22:00 lasting two hours ends at 00:00 of the next day. The end is exclusive,
    // so turning it into an all-day event must give one day and not two.
    void lateEveningToMidnightIsOneDay()
    {
        CalendarFixture f;
        const calendar::Event event = f.addLocal(QStringLiteral("Party"), berlinTime(22, 0), 2 * 3600000);
        app::LocalEventDialog dialog(&f.service(), event);
        dialog.show();
        // A dialog opened on an existing event, not on a day, has its own title and a Save button
        // in place of Create Event.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Event"));
        QVERIFY(testing::buttonWithText(dialog, QStringLiteral("Save")));
        dialog.findChild<QCheckBox *>()->click();
        QCOMPARE(dialog.draft().firstDay, testing::fixtureDay());
        QCOMPARE(dialog.draft().lastDay, testing::fixtureDay());
    }

    // Choosing a zone keeps the clock time shown and moves the instant behind it: 09:00 stays
    // 09:00, but now in Tokyo.
    void anotherZoneKeepsTheWallClock()
    {
        CalendarFixture f;
        app::LocalEventDialog dialog(&f.service(), tasks::addDays(testing::fixtureDay(), 1));
        dialog.show();
        auto *zone = dialog.findChild<QComboBox *>();
        QTest::keyClicks(titleEdit(dialog), QStringLiteral("Call Tokyo"));
        auto *hint = dialog.findChild<QLabel *>(QStringLiteral("zoneHint"));
        // Looked up by item data, which holds the zone's id. The visible text differs from it, as
        // the New York entry shows with a space for the underscore.
        const int tokyo = zone->findData(QStringLiteral("Asia/Tokyo"));
        QVERIFY(tokyo >= 0);
        QCOMPARE(zone->itemText(zone->findData(QStringLiteral("America/New_York"))), QStringLiteral("America/New York"));
        zone->setFocus();
        zone->setCurrentIndex(tokyo);
        // Setting the index from code doesn't emit activated(), which Qt sends only for a user's
        // choice, so the test emits it itself.
        emit zone->activated(tokyo);
        QCOMPARE(timeEdits(dialog).at(0)->time(), QTime(9, 0));
        const QDateTime there = QDateTime::fromMSecsSinceEpoch(dialog.draft().startAt, tasks::timeZone(QStringLiteral("Asia/Tokyo")));
        QCOMPARE(there.time(), QTime(9, 0));
        QVERIFY(hint);
        // isVisible() needs the dialog to be shown too, which is why show() comes first here.
        QVERIFY(hint->isVisible());
        // 09:00 in Tokyo is 02:00 in Berlin in June.
        QVERIFY2(hint->text().contains(QStringLiteral("2:00")), qPrintable(hint->text()));
        const int berlin = zone->findData(QStringLiteral("Europe/Berlin"));
        zone->setCurrentIndex(berlin);
        emit zone->activated(berlin);
        // Back in Berlin the hint has nothing to tell and goes away.
        QVERIFY(!hint->isVisible());
    }

    // A date past the limit is pulled back to 9999-12-30, so the day after any chosen day still
    // has a four-digit year.
    void dayEditsStopBeforeTheLastDay()
    {
        CalendarFixture f;
        app::LocalEventDialog dialog(&f.service(), testing::fixtureDay());
        QDateEdit *first = dayEdits(dialog).at(0);
        first->setDate(QDate(9999, 12, 31));
        QCOMPARE(first->date(), QDate(9999, 12, 30));
    }

    // Blanks count as no title, so only the last row has something to lose and must lead to a
    // question.
    void discarding_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asked");
        QTest::newRow("untouched") << QString() << false;
        QTest::newRow("blanks only") << "   " << false;
        QTest::newRow("a title") << "Lunch" << true;
    }
    void discarding()
    {
        QFETCH(QString, typed);
        QFETCH(bool, asked);
        CalendarFixture f;
        int questions = 0;
        bool answer = false;
        // Answers in place of the user and counts the questions. The variables are captured by
        // reference, so changing answer further down changes the reply of the same hook.
        app::LocalEventDialog::confirmDiscardHook() = [&] {
            ++questions;
            return answer;
        };
        app::LocalEventDialog dialog(&f.service(), testing::fixtureDay());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClicks(titleEdit(dialog), typed);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(questions, asked ? 1 : 0);
        // With a refusal as the answer, the dialog stays open exactly when it asked.
        QCOMPARE(dialog.isVisible(), asked);
        if (!asked)
            return;
        QCOMPARE(dialog.draft().title, typed);
        // From here the question is answered with yes, so Cancel closes the dialog without saving.
        answer = true;
        QTest::mouseClick(testing::buttonWithText(dialog, QStringLiteral("Cancel")), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QVERIFY(!dialog.savedEvent());
    }

    void failedSaveKeepsTheDraft()
    {
        CalendarFixture f;
        const calendar::Event event = f.addLocal(QStringLiteral("Sync"), berlinTime(9, 0));
        app::LocalEventDialog dialog(&f.service(), event);
        dialog.show();
        // Another window changes the event meanwhile: this older edit is refused and nothing is lost.
        std::unique_ptr<store::Library> other = f.openAgain();
        // Starts from the same stored event that the dialog was opened with, so after this write
        // the dialog's copy is out of date.
        payload::LocalEvent changed = calendar::toLocalEvent(event);
        changed.title = QStringLiteral("Renamed elsewhere");
        other->updateLocalEvent(event.providerEventId, changed, std::nullopt, QString());
        QLineEdit *title = titleEdit(dialog);
        title->selectAll();
        QTest::keyClicks(title, QStringLiteral("<b>Sync</b> & more"));
        QTest::mouseClick(testing::buttonWithText(dialog, QStringLiteral("Save")), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.savedEvent());
        QVERIFY(!problem(dialog)->text().isEmpty());
        // Plain text keeps any markup within a message from being rendered.
        QCOMPARE(problem(dialog)->textFormat(), Qt::PlainText);
        QCOMPARE(title->text(), QStringLiteral("<b>Sync</b> & more"));
    }
};

VELM_TEST_MAIN(TestLocalEventDialog)

#include "tst_localeventdialog.moc"

} // namespace tst_localeventdialog
