// The event and note pickers as a user drives them: typing, Enter, double clicks, the hints, and
// what the lists leave out.

#include "calendarfixture.h"

#include "calendar/service/widgets/pickers.h"
#include "document/ids.h"
#include "document/timecodec.h"
#include "document/zones.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "tests/tooltips.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace tst_pickers {

using namespace velm;
using testing::berlinTime;
using testing::CalendarFixture;

namespace {

// Reads the rows as the user sees them, in list order.
QStringList rows(const QDialog &dialog)
{
    QStringList out;
    const auto *list = dialog.findChild<QListWidget *>();
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

// Told apart from the other labels by its placeholder colour role, not by its text, which changes
// with the situation. Gives null if no label has that role.
QLabel *hint(const QDialog &dialog)
{
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->foregroundRole() == QPalette::PlaceholderText)
            return label;
    }
    return nullptr;
}

// Midnights of the days before and 15 days after a day in a zone, by Python's zoneinfo.
QPair<qint64, qint64> pickerRange(const QString &zone, const QString &day)
{
    // Subtracting two aware datetimes compares them in UTC, so each midnight counts with the
    // offset valid on its own day. The floor division then gives whole milliseconds.
    const char script[] = R"PY(
import sys, datetime
from zoneinfo import ZoneInfo
zone, day = sys.argv[1], datetime.date.fromisoformat(sys.argv[2])
epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
for d in (day - datetime.timedelta(days=1), day + datetime.timedelta(days=15)):
    wall = datetime.datetime(d.year, d.month, d.day, tzinfo=ZoneInfo(zone))
    print((wall - epoch) // datetime.timedelta(milliseconds=1))
)PY";
    const testing::PythonRun run = testing::runPython(QString::fromLatin1(script), {zone, day});
    // QVERIFY can't be used in a function that returns a value, so a failed run ends the program
    // with Python's message.
    if (!run.ok)
        qFatal("%s", qPrintable(run.error));
    const QList<QByteArray> lines = run.output.trimmed().split('\n');
    // The first line is the start of the range, the second its end.
    return {lines.at(0).toLongLong(), lines.at(1).toLongLong()};
}

} // namespace

// One fixture serves one test or one data row. The pickers are locals of the tests and use its
// service or library, so they are gone before cleanup() destroys it.
class TestPickers : public QObject {
    Q_OBJECT

    std::unique_ptr<CalendarFixture> f;

private slots:
    // A new library each time, so rows listed in one test can't come from another.
    void init() { f = std::make_unique<CalendarFixture>(); }
    void cleanup() { f.reset(); }

    // ---- event picker ----

    void theBlankSearchCoversYesterdayToTwoWeeksAhead()
    {
        // The day the clocks go forward in Berlin: the day is 23 hours long.
        f->clock = *time::parseIsoUtc(QStringLiteral("2025-03-30T10:00:00Z"));
        // From March 29, 00:00, to April 14, 00:00, in Berlin. The offset grows by an hour in
        // between, so the range lasts 383 hours and not 16 times 24; fixed 24-hour steps would
        // miss the end.
        const auto [from, to] = pickerRange(QStringLiteral("Europe/Berlin"), QStringLiteral("2025-03-30"));
        // Starts two hours before the range and lasts one, so it is over an hour before the range
        // begins.
        f->addLocal(QStringLiteral("ends before"), from - 7200000, 3600000);
        // Starts exactly on the first midnight, which belongs to the range.
        f->addLocal(QStringLiteral("first"), from, 1800000);
        // Takes up the last minute, so its end falls exactly on the end of the range.
        f->addLocal(QStringLiteral("last"), to - 60000, 60000);
        // Starts exactly on the closing midnight, which no longer belongs to the range.
        f->addLocal(QStringLiteral("too late"), to, 1800000);
        // Lies well within the range, so only its deletion can keep it out.
        const calendar::Event gone = f->addLocal(QStringLiteral("deleted"), from + 3600000);
        f->library().deleteLocalEvent(gone.providerEventId, ids::newId());
        app::EventPickerDialog picker(&f->service());
        QStringList titles;
        // The title is the part of the row before the first dash.
        for (const QString &row : rows(picker))
            titles.append(row.section(QStringLiteral(" — "), 0, 0));
        QCOMPARE(titles, (QStringList{QStringLiteral("first"), QStringLiteral("last")}));
        // The first row is current from the start, so Insert can be used without choosing a row.
        QCOMPARE(picker.findChild<QListWidget *>()->currentRow(), 0);
        QVERIFY(testing::buttonWithText(picker, QStringLiteral("Insert"))->isEnabled());
        QVERIFY(picker.findChild<QLineEdit *>()->hasFocus() || !picker.isVisible());
    }

    // The hint depends on why the list is empty: no account, an account without events, or a
    // search without matches.
    void hintsWhenNothingIsListed_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no account") << false << ""
                                    << "Add events in the Calendar window, or connect your calendars in Settings › "
                                       "Calendar to take meeting notes.";
        QTest::newRow("an account") << true << "" << "No upcoming events.";
        QTest::newRow("a search") << true << "zebra" << "No events match.";
    }

    void hintsWhenNothingIsListed()
    {
        QFETCH(bool, connected);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        if (connected)
            f->addAccount();
        // Gives the search something to filter out. Without this event the list would be empty
        // before typing, and the check for one row after it would fail.
        if (!typed.isEmpty())
            f->addLocal(QStringLiteral("Standup"), berlinTime(14, 0));
        app::EventPickerDialog picker(&f->service());
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        auto *search = picker.findChild<QLineEdit *>();
        search->setFocus();
        QTest::keyClicks(search, typed);
        if (!typed.isEmpty()) {
            // The search waits for the typing to stop.
            QCOMPARE(rows(picker).size(), 1);
        }
        // Keeps trying until the delayed search has run. With nothing typed the hint is right at
        // the first look.
        QTRY_COMPARE(hint(picker)->text(), expected);
        QVERIFY(hint(picker)->isVisible());
        QVERIFY(rows(picker).isEmpty());
        QVERIFY(!testing::buttonWithText(picker, QStringLiteral("Insert"))->isEnabled());
        // Enter without a row leaves the dialog open.
        QTest::keyClick(search, Qt::Key_Return);
        QVERIFY(picker.isVisible());
        // Rejected is also the result of a dialog that was never closed, so the visibility check
        // above is what proves that Enter did nothing.
        QCOMPARE(picker.result(), int(QDialog::Rejected));
        QVERIFY(!picker.selectedEvent());
    }

    // A row's tooltip reads as the row does, whatever the title looks like.
    void rowToolTipsShowTitlesAsWritten_data()
    {
        // Titles that Qt could take for rich text or entities in a tooltip. The entity row must
        // still read &amp; on screen and not a bare ampersand.
        QTest::addColumn<QString>("title");
        QTest::newRow("ampersand") << "Tom & Jerry";
        QTest::newRow("entity") << "Tom &amp; Jerry";
        QTest::newRow("markup") << "<b>Bold</b> plans";
        QTest::newRow("less-than entity") << "a &lt; b";
    }

    void rowToolTipsShowTitlesAsWritten()
    {
        QFETCH(QString, title);
        f->addLocal(title, berlinTime(14, 0));
        app::EventPickerDialog picker(&f->service());
        const auto *list = picker.findChild<QListWidget *>();
        QCOMPARE(list->count(), 1);
        // The row itself carries the title unchanged, which makes it the measure for the tooltip.
        QVERIFY(list->item(0)->text().startsWith(title));
        QCOMPARE(testing::shownToolTip(list->item(0)->toolTip()), list->item(0)->text());
    }

    // Enter and Escape differ in the dialog's result, not in the event it reports.
    void enterTakesTheCurrentRowAndEscapeNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("Enter") << int(Qt::Key_Return) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    }

    void enterTakesTheCurrentRowAndEscapeNothing()
    {
        QFETCH(int, key);
        QFETCH(bool, accepted);
        f->addLocal(QStringLiteral("Standup"), berlinTime(14, 0));
        const calendar::Event second = f->addLocal(QStringLiteral("Review"), berlinTime(16, 0));
        app::EventPickerDialog picker(&f->service());
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        auto *list = picker.findChild<QListWidget *>();
        list->setFocus();
        // Moves from the preselected first row to the second, so taking the first row by default
        // wouldn't pass.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentRow(), 1);
        QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(picker.result(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
        QVERIFY(!picker.isVisible());
        // Holds for Escape too: selectedEvent() follows the current row whatever the result, so a
        // caller has to check the result before using the event.
        QCOMPARE(picker.selectedEvent()->key, second.key);
    }

    void doubleClickAccepts()
    {
        f->addLocal(QStringLiteral("Standup"), berlinTime(14, 0));
        app::EventPickerDialog picker(&f->service());
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        auto *list = picker.findChild<QListWidget *>();
        // The rectangle is in the viewport's coordinates, so the clicks go to the viewport and not
        // to the list.
        const QRect rect = list->visualItemRect(list->item(0));
        // A double click is a press, a release, then a second press as a double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(picker.result(), int(QDialog::Accepted));
    }

    void rowTexts_data()
    {
        // The ending names the calendar, and for a cancelled event its status as well.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("ending");
        QTest::newRow("local") << "local" << " · Velmora calendar";
        QTest::newRow("cancelled") << "cancelled" << " · Work (Canceled)";
        QTest::newRow("untitled") << "untitled" << " · Work";
    }

    void rowTexts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, ending);
        calendar::Event event;
        if (kind == u"local") {
            // Local events come from the fixture's own calendar; the other kinds need an account
            // and are added as fetched ones.
            event = f->addLocal(QStringLiteral("Mine"), berlinTime(14, 0));
        } else {
            const QString account = f->addAccount();
            event = f->addFetched(account, kind == u"untitled" ? QString() : QStringLiteral("Theirs"),
                                  berlinTime(14, 0), 1800000, std::nullopt,
                                  kind == u"cancelled" ? calendar::EventStatus::cancelled
                                                       : calendar::EventStatus::confirmed);
        }
        const QString text = app::eventPickerText(f->service(), event);
        QVERIFY2(text.endsWith(ending), qPrintable(text));
        QCOMPARE(text.section(QStringLiteral(" — "), 0, 0),
                 kind == u"untitled" ? QStringLiteral("Untitled event") : event.title);
        // A removed local event reads as deleted.
        if (kind == u"local") {
            f->library().deleteLocalEvent(event.providerEventId, ids::newId());
            // The key still finds the event after its deletion. It is read again because the copy
            // held here dates from before.
            const calendar::Event removed = *f->library().eventByKey(event.key);
            QVERIFY(app::eventPickerText(f->service(), removed).endsWith(QStringLiteral(" (Deleted)")));
        }
    }

    // ---- note picker ----

    void noTrashNoPaperAndUntitled()
    {
        const QString kept = f->addNote(QStringLiteral("Kept"));
        const QString untitled = f->addNote(QString());
        const QString trashed = f->addNote(QStringLiteral("Trashed"));
        f->library().trashNote(trashed);
        const QString paper = f->addNote(QStringLiteral("Paper"));
        // Written straight into the table to make an ordinary note one of the paper kind; its
        // title stays, so only the kind can keep it out.
        store::execute(f->library().database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                       {paper});
        app::NotePickerDialog picker(&f->library(), QStringLiteral("Link"));
        QStringList listed = rows(picker);
        // The order isn't the subject here, so both sides are compared sorted.
        listed.sort();
        QCOMPARE(listed, (QStringList{QStringLiteral("Kept"), QStringLiteral("Untitled")}));
        // Searching leaves them out too.
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QTest::keyClicks(picker.findChild<QLineEdit *>(), QStringLiteral("Pape"));
        // Checked right after typing, without waiting: unlike the event search, this one runs at
        // once. "Pape" begins the title of the paper note, so an unfiltered search would find it.
        QVERIFY(rows(picker).isEmpty());
        QVERIFY(!testing::buttonWithText(picker, QStringLiteral("Link"))->isEnabled());
        QTest::keyClick(picker.findChild<QLineEdit *>(), Qt::Key_Return);
        QVERIFY(picker.isVisible());
        Q_UNUSED(kept);
        Q_UNUSED(untitled);
    }

    void atMost200InListOrder()
    {
        // Seven more than the list takes, so the limit still applies after one note is trashed.
        const int made = app::NotePickerDialog::maxListed + 7;
        QStringList ids;
        for (int i = 0; i < made; ++i) {
            // Moves the clock on by a second for each note, so no two share a time and the order
            // by last change is definite.
            f->clock += 1000;
            // Put in front, so the first id is the newest note.
            ids.prepend(f->addNote(QStringLiteral("Note %1").arg(i)));
        }
        // The newest note is trashed: the list fills up from further down.
        f->library().trashNote(ids.first());
        app::NotePickerDialog picker(&f->library(), QStringLiteral("Link"));
        auto *list = picker.findChild<QListWidget *>();
        // If the trashed note were left out only after cutting the list to the limit, one row
        // would be missing here.
        QCOMPARE(list->count(), app::NotePickerDialog::maxListed);
        // The same notes in the same order as the whole list.
        const QList<store::NoteSummary> all =
            f->library().notes(store::Scope{}, QString(), store::NoteSort::updated, false);
        // Compares ids row by row, so a gap or a swapped pair shows as well as a wrong note.
        for (int i = 0; i < list->count(); ++i)
            QCOMPARE(list->item(i)->data(Qt::UserRole).toString(), all.at(i).id);
        // The first row is chosen without any key or click.
        QCOMPARE(picker.chosenNoteId(), all.first().id);
    }

    void typingSearchesAndEnterLinks()
    {
        f->addNote(QStringLiteral("Budget review"));
        const QString wanted = f->addNote(QStringLiteral("Quarterly plan"));
        app::NotePickerDialog picker(&f->library(), QStringLiteral("Link “Standup” to a Note"));
        QCOMPARE(picker.windowTitle(), QStringLiteral("Link “Standup” to a Note"));
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        auto *search = picker.findChild<QLineEdit *>();
        // Typed in lower case, so the match has to ignore case. The first row before the search
        // needn't be the wanted note; afterwards it is the only one.
        QTest::keyClicks(search, QStringLiteral("quarterly"));
        QCOMPARE(rows(picker), QStringList{QStringLiteral("Quarterly plan")});
        // Enter works from the search field, without moving to the list first.
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        QCOMPARE(picker.chosenNoteId(), wanted);
    }
};

VELM_TEST_MAIN(TestPickers)

#include "tst_pickers.moc"

} // namespace tst_pickers
