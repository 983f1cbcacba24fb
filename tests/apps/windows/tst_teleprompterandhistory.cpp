// The version history dialog, and the window's Teleprompter and Version History commands with their
// menu entries.
#include "apps/windows/mainwindow.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "notes/teleprompterwindow.h"
#include "notes/versionhistorydialog.h"
#include "platform/clocktime.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "store/core/statements.h"
#include "windowtestbed.h"

#include "dialogdriver.h"

#include "document/timecodec.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QSignalSpy>
#include <QTest>

namespace velm::app {

using testbed::documentOf;
using testbed::prepared;

namespace {

// Turns a local day and clock time into the UTC text the store keeps. The detour through
// milliseconds does the zone shift: 09:05 on a machine two hours ahead of UTC is written as 07:05
// UTC, and the dialog is still expected to list it under the local day.
QString isoAt(const QDate &day, const QTime &time)
{
    return time::isoUtc(QDateTime(day, time).toMSecsSinceEpoch());
}

// Reads the body back from the store and not from an editor, so a check on it proves what was
// saved. It compares the list snippet, which equals the whole body only for texts as short as the
// ones used here.
QString bodyOf(store::Library &library, const QString &noteId)
{
    return library.note(noteId).summary.snippet;
}

} // namespace

// Tests the history dialog in two ways. openDialog builds it directly without blocking, so a test
// can inspect it line by line. window->showVersionHistory() returns only when the dialog is
// closed, so those tests hand their steps to a DialogDriver first and check what the steps
// collected afterwards. Rows are identified by the version id kept under Qt::UserRole + 1, which
// is empty for a day header. The library and the window come from the base class; the dialog is
// owned here.
class TestTeleprompterAndHistory : public testbed::WindowTestCase {
    Q_OBJECT

    std::unique_ptr<VersionHistoryDialog> dialog;

    // A note without versions of its own, so a test lists only those it records.
    QString bareNote(const QString &title, const QString &body)
    {
        const QString id = library->createNote({}, title, prepared(body)).id;
        // Deletes straight from the table, so row counts in the tests start from zero: a note with
        // no recorded versions must give an empty list, and one recorded version gives two rows,
        // its day header and itself.
        store::execute(library->database(), QStringLiteral("DELETE FROM note_revisions WHERE note_id = ?"),
                       {id});
        return id;
    }

    // Stores a version with a chosen time and returns its id, or an empty string when the library
    // records none. The same text is passed for both time arguments, so a test controls where the
    // row lands in the list. The note's own body isn't touched.
    QString record(const QString &noteId, const QString &title, const QString &body, const QString &contentAt,
                   const QString &reason = QStringLiteral("manual"))
    {
        const auto version = library->recordRevision(
            noteId, title, QString::fromUtf8(QJsonDocument(documentOf(body)).toJson(QJsonDocument::Compact)),
            19, reason, contentAt, contentAt, false);
        return version ? version->id : QString();
    }

    void openDialog(const QString &noteId)
    {
        // The old dialog goes before the new one is built; assigning alone would construct the
        // second while the first still existed. show() is used and not exec(), so control comes
        // back to the test at once.
        dialog.reset();
        dialog = std::make_unique<VersionHistoryDialog>(library.get(), nullptr, noteId);
        dialog->show();
    }

    // The list as text: "# group" for a day header, the version's name for a row.
    QStringList listed(const QHash<QString, QString> &names) const
    {
        QStringList out;
        for (int i = 0; i < dialog->list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = dialog->list->topLevelItem(i);
            const QString id = item->data(0, Qt::UserRole + 1).toString();
            // An id that names doesn't know is listed as itself, so an unexpected version turns up
            // in the failed comparison and isn't dropped. The header text is trimmed, which leaves
            // any padding in it out of the comparison.
            out << (id.isEmpty() ? QStringLiteral("# ") + item->text(0).trimmed() : names.value(id, id));
        }
        return out;
    }

    // Finds the row by version id, since positions shift with the day headers and with each
    // version added. Returns null for an id that isn't listed, and the tests use the result
    // without checking it, so pass only recorded ids.
    QTreeWidgetItem *rowOf(const QString &revisionId) const
    {
        for (int i = 0; i < dialog->list->topLevelItemCount(); ++i) {
            if (dialog->list->topLevelItem(i)->data(0, Qt::UserRole + 1).toString() == revisionId)
                return dialog->list->topLevelItem(i);
        }
        return nullptr;
    }

    // The visible text belongs to a QLabel placed over the row, not to the item, so item->text()
    // wouldn't give it. What comes back is the label's rich text source: tags are included and a
    // title's special characters appear escaped.
    QString rowText(const QString &revisionId) const
    {
        auto *label = qobject_cast<QLabel *>(dialog->list->itemWidget(rowOf(revisionId), 0));
        return label ? label->text() : QString();
    }

    // Builds a new window over the shared library and makes sure the note is really showing.
    // Changes made directly in the database must come before this call if the window is to load
    // them.
    void openWindowOn(const QString &noteId)
    {
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(noteId);
        QCOMPARE(window->noteView->shownNoteId(), noteId);
    }

    // Compares the title as it is written in code, mnemonic included, so "&View" matches and
    // "View" doesn't. The first match wins; menuEntries checks separately that there is just one
    // View menu.
    QMenu *menuOf(const QString &title) const
    {
        for (QAction *top : window->menuBar()->actions()) {
            if (top->text() == title && top->menu())
                return top->menu();
        }
        return nullptr;
    }

    // Matches on the entry's current text, so fetch the action before anything renames it: once
    // the View menu is about to show, the Teleprompter entry may read "Teleprompter — Nothing to
    // read yet" and would no longer be found. Returns null when either the menu or the entry is
    // missing.
    QAction *menuEntry(const QString &menu, const QString &entry) const
    {
        if (QMenu *found = menuOf(menu)) {
            for (QAction *action : found->actions())
                if (action->text() == entry)
                    return action;
        }
        return nullptr;
    }

    // Takes the dialog as an argument because the one opened by the window isn't the dialog
    // member. Making the row current loads its preview at once, which callers rely on when they
    // read the preview on the next line. An unknown id leaves the choice as it was.
    static void chooseVersion(VersionHistoryDialog *history, const QString &revisionId)
    {
        for (int i = 0; i < history->list->topLevelItemCount(); ++i)
            if (history->list->topLevelItem(i)->data(0, Qt::UserRole + 1).toString() == revisionId)
                history->list->setCurrentItem(history->list->topLevelItem(i));
    }

    // Presses the button once the driver's step has returned, so the driver sees the boxes it opens.
    static void pressLater(QWidget *dialog, const QString &button)
    {
        // With the dialog as context object, the timer is dropped if the dialog is destroyed
        // before it fires. A direct click here would open the confirmation inside the running
        // step, and that step couldn't finish until the box was answered.
        QTimer::singleShot(0, dialog, [dialog, button] { clickButton(dialog, button); });
    }

    // Deletes the windows outright, as they have no parent that would do it. teleprompters() hands
    // back its own list, so deleting doesn't disturb the loop. Without this, a window left open
    // would be counted by the next test.
    static void closeTeleprompters()
    {
        for (TeleprompterWindow *prompter : teleprompters())
            delete prompter;
    }

    // Searches the application's top-level widgets, because the command that opens a teleprompter
    // gives the test no pointer to it. Hidden windows are skipped, so the size of the list is the
    // number on screen.
    static QList<TeleprompterWindow *> teleprompters()
    {
        QList<TeleprompterWindow *> found;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *prompter = qobject_cast<TeleprompterWindow *>(widget);
                prompter && prompter->isVisible())
                found << prompter;
        return found;
    }

public:
    TestTeleprompterAndHistory()
    {
        // Group separators are part of what the rows show.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

private slots:
    // Records versions from oldest to newest and expects the reverse, grouped under day headers.
    // Two versions share the time 09:05, so the time alone can't order them; the one recorded
    // later has to come first.
    void versionsAreListedNewestFirstByDay()
    {
        const QString id = bareNote(QStringLiteral("Talk"), QStringLiteral("now"));
        const QDate today = QDate::currentDate();
        // 35 days is more than the longest month, so this day is never today or yesterday and its
        // header must be the written-out date.
        const QDate lastMonth = today.addDays(-35);
        QStringList many;
        // Joined with spaces below, this gives a body of exactly 1234 words, enough to need a
        // group separator in the row.
        for (int i = 0; i < 1234; ++i)
            many << QStringLiteral("w");
        QHash<QString, QString> names;
        names.insert(record(id, QStringLiteral("Old"), QStringLiteral("a b"), isoAt(lastMonth, QTime(10, 0))),
                     "month");
        names.insert(
            record(id, QStringLiteral("Eve"), QStringLiteral("c d"), isoAt(today.addDays(-1), QTime(18, 0))),
            "yesterday");
        const QString first = record(id, QString(), QStringLiteral("one"), isoAt(today, QTime(9, 5)));
        names.insert(first, "0905 first");
        const QString second = record(id, QStringLiteral("<b>Tag</b> & co"), QStringLiteral("two words"),
                                      isoAt(today, QTime(9, 5)), QStringLiteral("restore"));
        names.insert(second, "0905 second");
        const QString big = record(id, QStringLiteral("Long"), many.join(u' '), isoAt(today, QTime(14, 30)));
        names.insert(big, "1430");
        // The map is keyed by version id, so five entries show that the five versions got
        // different ids. Two sharing one would overwrite each other and make the list comparison
        // misleading.
        QCOMPARE(names.size(), 5);

        openDialog(id);
        // Eight rows: three headers and five versions. The last header is formatted with the same
        // default locale the constructor sets, so the test holds on a machine with other regional
        // settings.
        QCOMPARE(listed(names),
                 (QStringList{"# Today", "1430", "0905 second", "0905 first", "# Yesterday", "yesterday",
                              "# " + QLocale().toString(lastMonth, QLocale::LongFormat), "month"}));
        // A header can't be selected with the mouse, but it can still become the current item,
        // which chosenVersionIsShownReadOnly covers.
        QVERIFY(!dialog->list->topLevelItem(0)->flags().testFlag(Qt::ItemIsSelectable));
        QVERIFY2(rowText(first).contains(QStringLiteral("Untitled")), qPrintable(rowText(first)));
        // The "<" that starts the next tag pins the singular: "1 words<" wouldn't contain this
        // text.
        QVERIFY2(rowText(first).contains(QStringLiteral("1 word<")), qPrintable(rowText(first)));
        QVERIFY2(rowText(big).contains(QStringLiteral("1,234 words")), qPrintable(rowText(big)));
        // A title is shown as it stands, never as markup.
        QVERIFY2(rowText(second).contains(QStringLiteral("&lt;b&gt;Tag&lt;/b&gt; &amp; co")),
                 qPrintable(rowText(second)));
        // The expected time is made by the platform's own formatting function, so the check
        // doesn't assume a 12 or 24 hour clock.
        QVERIFY(rowText(big).startsWith(
            QStringLiteral("<b>%1</b>").arg(velm::platform::shortTime(QTime(14, 30)))));
        // The item carries a plain text of its own for screen readers, with the date, the time and
        // the reason, as the label over the row holds markup.
        QCOMPARE(rowOf(first)->data(0, Qt::AccessibleTextRole).toString(),
                 velm::platform::shortDateTime(QDateTime(today, QTime(9, 5))) +
                     QStringLiteral(", ") + store::revisionReasonLabel(QStringLiteral("manual")));
        // The newest is chosen and shown.
        QCOMPARE(dialog->selectedRevisionId(), big);
        // Page 0 is the preview, page 1 the message for a version that can't be shown and page 2
        // the text for an empty history. The tests below rely on these positions.
        QCOMPARE(dialog->pages->currentIndex(), 0);
    }

    // The newest version is chosen on opening, so "Plan" is expected before anything is clicked.
    // The older one has an empty title, which the dialog must show as "Untitled".
    void chosenVersionIsShownReadOnly()
    {
        const QString id = bareNote(QStringLiteral("Talk"), QStringLiteral("now"));
        const QString older =
            record(id, QString(), QStringLiteral("first words"), isoAt(QDate::currentDate(), QTime(8, 0)));
        const QString newer = record(id, QStringLiteral("Plan"), QStringLiteral("second words"),
                                     isoAt(QDate::currentDate(), QTime(9, 0)));
        openDialog(id);
        QCOMPARE(dialog->titleLabel->text(), QStringLiteral("Plan"));
        QCOMPARE(dialog->preview->toPlainText(), QStringLiteral("second words"));
        QVERIFY(dialog->restoreButton->isEnabled());
        dialog->list->setCurrentItem(rowOf(older));
        QCOMPARE(dialog->titleLabel->text(), QStringLiteral("Untitled"));
        QCOMPARE(dialog->preview->toPlainText(), QStringLiteral("first words"));
        QVERIFY(dialog->preview->isReadOnly());
        QVERIFY(dialog->restoreButton->isEnabled());

        // A day header chosen with the keyboard shows nothing new and can't be restored.
        dialog->list->setCurrentItem(dialog->list->topLevelItem(0));
        QCOMPARE(dialog->selectedRevisionId(), QString());
        QVERIFY(!dialog->restoreButton->isEnabled());
        QCOMPARE(dialog->pages->currentIndex(), 0);
        // The text stays that of the version chosen before, while the selected id is already
        // empty. The disabled button is what keeps that leftover preview from being restored.
        QCOMPARE(dialog->preview->toPlainText(), QStringLiteral("first words"));
        QVERIFY(!newer.isEmpty());
    }

    // Each damage statement takes the version's id as its one parameter. The first cuts the stored
    // JSON down to an unclosed brace. The second leaves the JSON whole and raises only its schema
    // number, so that message must come from the number alone.
    void unreadableVersionSaysSo_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged") << QStringLiteral(
                                        "UPDATE note_revisions SET document_json = '{' WHERE id = ?")
                                 << QStringLiteral("This version couldn't be read.");
        QTest::newRow("from a newer program")
            << QStringLiteral("UPDATE note_revisions SET document_schema_version = 99 WHERE id = ?")
            << QStringLiteral(
                   "That version was saved by a newer version of Velmora. Update Velmora to restore it.");
    }

    void unreadableVersionSaysSo()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QString id = bareNote(QStringLiteral("Talk"), QStringLiteral("now"));
        const QString good = record(id, QStringLiteral("Good"), QStringLiteral("kept"),
                                    isoAt(QDate::currentDate(), QTime(8, 0)));
        const QString bad = record(id, QStringLiteral("Bad"), QStringLiteral("lost"),
                                   isoAt(QDate::currentDate(), QTime(9, 0)));
        // The damage is done between recording and opening, because the dialog loads the newest
        // version as it opens. The bad version is the later one, at 09:00, so it is the first
        // thing shown.
        store::execute(library->database(), damage, {bad});
        openDialog(id);
        QCOMPARE(dialog->selectedRevisionId(), bad);
        QCOMPARE(dialog->pages->currentIndex(), 1);
        QCOMPARE(dialog->messageLabel->text(), message);
        QVERIFY(!dialog->restoreButton->isEnabled());
        // The list stays usable.
        dialog->list->setCurrentItem(rowOf(good));
        QCOMPARE(dialog->pages->currentIndex(), 0);
        QVERIFY(dialog->restoreButton->isEnabled());

        // Asked to restore it all the same, the window restores nothing and says why.
        openWindowOn(id);
        // restoreVersion reports failure in a box and waits for an answer, so the driver must
        // exist before the call or the test would hang there.
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        QVERIFY(!window->restoreVersion(id, bad));
        QCOMPARE(bodyOf(*library, id), QStringLiteral("now"));
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Restore Version")});
    }

    // Both cases must end on the same page: a history that can't be read is shown like one that is
    // empty.
    void emptyHistory_data()
    {
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("no versions") << false;
        QTest::newRow("history can't be read") << true;
    }

    void emptyHistory()
    {
        QFETCH(bool, unreadable);
        const QString id = bareNote(QStringLiteral("Talk"), QStringLiteral("now"));
        if (unreadable) {
            // A version does exist in this case, so the empty list can only come from the failed
            // read.
            record(id, QStringLiteral("Hidden"), QStringLiteral("x"),
                   isoAt(QDate::currentDate(), QTime(8, 0)));
            // With the table renamed, queries on note_revisions fail while the data stays intact
            // under the other name.
            store::execute(library->database(), QStringLiteral("ALTER TABLE note_revisions RENAME TO held"));
        }
        openDialog(id);
        QCOMPARE(dialog->list->topLevelItemCount(), 0);
        QCOMPARE(dialog->pages->currentIndex(), 2);
        QVERIFY(dialog->emptyLabel->text().contains(QStringLiteral("No Earlier Versions")));
        QVERIFY(!dialog->restoreButton->isEnabled());
        // Puts the name back, so anything that uses this library afterwards finds its table again.
        if (unreadable)
            store::execute(library->database(), QStringLiteral("ALTER TABLE held RENAME TO note_revisions"));
    }

    // Someone reading an older version may save a new one, and the list is then filled again. The
    // choice must stay on the older version and not jump to the newest, as it does when the dialog
    // first opens.
    void savingANewVersionKeepsTheChoice()
    {
        const QString id = bareNote(QStringLiteral("Talk"), QStringLiteral("now"));
        const QString older =
            record(id, QStringLiteral("A"), QStringLiteral("a"), isoAt(QDate::currentDate(), QTime(8, 0)));
        record(id, QStringLiteral("B"), QStringLiteral("b"), isoAt(QDate::currentDate(), QTime(9, 0)));
        openDialog(id);
        dialog->list->setCurrentItem(rowOf(older));
        int asked = 0;
        // The dialog records nothing itself; it only asks through this signal. The slot runs
        // during the click, so the new version is in the library when the dialog lists its rows
        // again.
        connect(dialog.get(), &VersionHistoryDialog::saveVersionRequested, this, [&] {
            ++asked;
            record(id, QStringLiteral("C"), QStringLiteral("c"), isoAt(QDate::currentDate(), QTime(10, 0)));
        });
        QVERIFY(clickButton(dialog.get(), QStringLiteral("Save a Version Now")));
        QCOMPARE(asked, 1);
        // One "Today" header and the versions A, B and C.
        QCOMPARE(dialog->list->topLevelItemCount(), 4);
        QCOMPARE(dialog->selectedRevisionId(), older);
        QCOMPARE(dialog->preview->toPlainText(), QStringLiteral("a"));
    }

    void restoreIsConfirmed_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("restore") << true;
        QTest::newRow("cancel") << false;
    }

    // The dialog confirms and then only announces the choice through restoreRequested; putting the
    // version back is the window's part. The note is therefore unchanged here even after
    // "Restore", and the signal count is what tells the two cases apart.
    void restoreIsConfirmed()
    {
        QFETCH(bool, confirm);
        const QString id = bareNote(QStringLiteral("Talk"), QStringLiteral("now"));
        // One value serves both the recorded version and the expected question, so the two can't
        // drift apart.
        const QDateTime when(QDate::currentDate(), QTime(8, 15));
        const QString version =
            record(id, QStringLiteral("A"), QStringLiteral("a"), isoAt(when.date(), when.time()));
        openDialog(id);
        QSignalSpy restore(dialog.get(), &VersionHistoryDialog::restoreRequested);
        // click() doesn't return while the confirmation is open, so the answer has to be queued
        // first.
        DialogDriver driver(
            {confirm ? clicking(QStringLiteral("Restore")) : clicking(QStringLiteral("Cancel"))});
        dialog->restoreButton->click();
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Restore Version")});
        QCOMPARE(driver.texts.value(0), QStringLiteral("Restore the version from %1?")
                                            .arg(velm::platform::shortDateTime(when)));
        QCOMPARE(
            driver.details.value(0),
            QStringLiteral("The note's current content is kept in its history, so you can return to it."));
        QCOMPARE(driver.defaults.value(0), QStringLiteral("Restore"));
        // Cancelling must emit nothing at all. When confirmed, the signal's first argument is the
        // id of the version to restore.
        QCOMPARE(restore.count(), confirm ? 1 : 0);
        if (confirm)
            QCOMPARE(restore.first().first().toString(), version);
    }

    // Runs the whole path: the first draft is recorded as a version, the note is saved with a
    // second draft, and the version is then restored through the window's dialog. The store and
    // the open editor are checked separately, as either could be left behind with the old text.
    void restoringFromTheWindowKeepsTheReplacedContent()
    {
        const QString id =
            library->createNote({}, QStringLiteral("Talk"), prepared(QStringLiteral("first draft"))).id;
        const auto first = library->addRevision(id, QStringLiteral("manual"));
        QVERIFY(first);
        library->saveNote(id, std::nullopt, prepared(QStringLiteral("second draft")));
        openWindowOn(id);
        QCOMPARE(window->noteView->editor()->toPlainText(), QStringLiteral("second draft"));

        // Starts at a value that is neither Accepted (1) nor Rejected (0), so a dialog that never
        // finished can't pass for a closed one.
        int result = -1;
        QString previewed;
        // The first step gets the history dialog and the second the confirmation. The connection
        // to finished is made inside the step because the dialog doesn't exist until
        // showVersionHistory() opens it.
        DialogDriver driver({[&](QWidget *shown) {
                                 auto *history = qobject_cast<VersionHistoryDialog *>(shown);
                                 connect(history, &QDialog::finished, this, [&](int code) { result = code; });
                                 chooseVersion(history, first->id);
                                 previewed = history->preview->toPlainText();
                                 pressLater(history, QStringLiteral("Restore This Version…"));
                             },
                             clicking(QStringLiteral("Restore"))});
        window->showVersionHistory();
        QCOMPARE(driver.titles, (QStringList{"Version History", "Restore Version"}));
        QCOMPARE(previewed, QStringLiteral("first draft"));
        // Closed by the window once the version was back.
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(bodyOf(*library, id), QStringLiteral("first draft"));
        QCOMPARE(window->noteView->editor()->toPlainText(), QStringLiteral("first draft"));
        // Nothing is lost: the content that was replaced is itself a version now.
        bool replacedKept = false;
        for (const store::NoteRevision &version : library->revisions(id)) {
            // Versions are stored as documents, so each is prepared again to get its plain text.
            // The trim ignores whitespace at the ends of the body.
            if (store::prepareNote(library->revision(version.id).document).bodyText.trimmed() ==
                u"second draft")
                replacedKept = true;
        }
        QVERIFY(replacedKept);
    }

    // A version's task row shows the task as the note does, and the preview changes nothing of it.
    void previewShowsTheTaskRow()
    {
        const QString id = library->createNote({}, QStringLiteral("Plan"), prepared(QStringLiteral("Errands"))).id;
        openWindowOn(id);
        // The task's title field must be visible and take key presses, so unlike most tests here
        // this one shows the window and waits until it is on screen.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        editor::NoteEditor *editor = window->noteView->editor();
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        editor->taskBlocks().insertTask();
        QLineEdit *title = editor->taskBlocks().titleField();
        QVERIFY(title);
        // The field may appear only after some events have been handled, so this keeps trying and
        // doesn't check just once.
        QTRY_VERIFY(title->isVisible());
        QTest::keyClicks(title, QStringLiteral("Call the bank"));
        QTest::keyClick(title, Qt::Key_Return);
        // Return must have created the task in the library. It is looked up by title, since its id
        // is made there; the row's block id comes with it and is needed to ask for the row's
        // state.
        std::optional<payload::Task> task;
        for (const payload::Task &each : library->tasks())
            if (each.title == QLatin1String("Call the bank"))
                task = each;
        QVERIFY(task);
        QCOMPARE(editor->taskBlocks().rowState(task->id, task->blockId), editor::TaskRowState::own);
        // addRevision is given only the note's id, so it works from what is stored. Without this
        // save the version would lack the task row that was just typed.
        window->noteView->save();
        const auto version = library->addRevision(id, QStringLiteral("manual"));
        QVERIFY(version);

        // Optionals, so a step that never ran leaves them empty and fails the checks below, where
        // a default state might have passed.
        std::optional<editor::TaskRowState> shown;
        std::optional<payload::Task> shownTask;
        DialogDriver driver({[&](QWidget *dialog) {
            auto *history = qobject_cast<VersionHistoryDialog *>(dialog);
            chooseVersion(history, version->id);
            shown = history->preview->taskBlocks().rowState(task->id, task->blockId);
            shownTask = history->preview->taskBlocks().taskFor(task->id);
            // Whatever reaches the row there, the task stays as it was.
            history->preview->taskBlocks().toggleCompletion(task->id);
            history->reject();
        }});
        window->showVersionHistory();
        QCOMPARE(driver.titles, QStringList{"Version History"});
        QCOMPARE(shown, std::optional<editor::TaskRowState>(editor::TaskRowState::own));
        QVERIFY(shownTask);
        QCOMPARE(shownTask->title, QStringLiteral("Call the bank"));
        // The toggle in the preview must not reach the library, so the status is compared with the
        // copy read before the dialog opened.
        QCOMPARE(library->task(task->id)->status, task->status);
    }

    // A restore that fails must return the user to the open dialog with the note as it was. The
    // driver meets four dialogs in turn: the history, the confirmation, the failure message under
    // the same title, and the history again.
    void failedRestoreLeavesTheDialogOpen()
    {
        const QString id =
            library->createNote({}, QStringLiteral("Talk"), prepared(QStringLiteral("first draft"))).id;
        const auto first = library->addRevision(id, QStringLiteral("manual"));
        library->saveNote(id, std::nullopt, prepared(QStringLiteral("second draft")));
        openWindowOn(id);
        bool stillOpen = false;
        DialogDriver driver({[&](QWidget *shown) {
                                 auto *history = qobject_cast<VersionHistoryDialog *>(shown);
                                 chooseVersion(history, first->id);
                                 // Renamed only after the version is chosen, so the dialog has
                                 // already opened and loaded its preview. What fails is the
                                 // restore, which needs note_documents.
                                 store::execute(library->database(),
                                                QStringLiteral("ALTER TABLE note_documents RENAME TO held"));
                                 pressLater(history, QStringLiteral("Restore This Version…"));
                             },
                             clicking(QStringLiteral("Restore")), clicking(QStringLiteral("OK")),
                             [&](QWidget *shown) {
                                 stillOpen =
                                     qobject_cast<VersionHistoryDialog *>(shown) && shown->isVisible();
                                 // The table must be back before the dialog closes, as the window
                                 // and the body check below read the note again.
                                 store::execute(library->database(),
                                                QStringLiteral("ALTER TABLE held RENAME TO note_documents"));
                                 qobject_cast<QDialog *>(shown)->reject();
                             }});
        window->showVersionHistory();
        QCOMPARE(driver.titles,
                 (QStringList{"Version History", "Restore Version", "Restore Version", "Version History"}));
        // Only the message boxes add to texts, so index 1 is the failure message although it is
        // the third dialog in titles.
        QCOMPARE(driver.texts.value(1), QStringLiteral("That version couldn't be restored."));
        QVERIFY(stillOpen);
        QCOMPARE(bodyOf(*library, id), QStringLiteral("second draft"));
    }

    // The counterpart of savingANewVersionKeepsTheChoice with the real window answering the
    // signal: the window records the version, and the dialog stays open and lists it.
    void savingAVersionLeavesTheDialogOpen()
    {
        const QString id = bareNote(QStringLiteral("Talk"), QStringLiteral("latest words"));
        openWindowOn(id);
        int listedAfter = -1;
        bool stillOpen = false;
        DialogDriver driver({[&](QWidget *shown) {
            auto *history = qobject_cast<VersionHistoryDialog *>(shown);
            QCOMPARE(history->list->topLevelItemCount(), 0);
            clickButton(history, QStringLiteral("Save a Version Now"));
            stillOpen = history->isVisible();
            // Read inside the step, right after the click, so the list must have been filled again
            // by the time the click returns.
            listedAfter = history->list->topLevelItemCount();
            history->reject();
        }});
        window->showVersionHistory();
        QVERIFY(stillOpen);
        // A day header and the new version.
        QCOMPARE(listedAfter, 2);
        QCOMPARE(library->revisions(id).size(), size_t(1));
        QCOMPARE(library->revisions(id).front().reason, QStringLiteral("manual"));
        QCOMPARE(driver.unexpected, 0);
    }

    void versionHistoryOpensOnlyOutsideTheTrash()
    {
        const QString id =
            library->createNote({}, QStringLiteral("Talk"), prepared(QStringLiteral("words"))).id;
        openWindowOn(id);
        {
            // The inner block ends this driver before the second one is made, so the titles
            // collected for the trashed note start out empty.
            DialogDriver driver({cancelling()});
            emit window->noteView->compareVersionsRequested();
            QCOMPARE(driver.titles, QStringList{QStringLiteral("Version History")});
        }
        library->trashNote(id);
        // A trashed note is listed only in the trash, so the window switches there first. The
        // check that it is showing matters: without it, no dialog could simply mean no note was
        // selected.
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        window->selectNote(id);
        QCOMPARE(window->noteView->shownNoteId(), id);
        // Has no steps, but still notes the title of any dialog that opens. Both the direct call
        // and the menu entry are tried, since either could skip the check for the trash.
        DialogDriver driver;
        window->showVersionHistory();
        versionHistoryActionTriggers();
        QCOMPARE(driver.titles, QStringList());
    }

    // The lookups and the shortcuts are checked without opening a menu, so the entries have the
    // texts they were built with.
    void menuEntries()
    {
        window = std::make_unique<MainWindow>(*library);
        QAction *teleprompter = menuEntry(QStringLiteral("&View"), QStringLiteral("Tele&prompter"));
        QVERIFY(teleprompter);
        QCOMPARE(teleprompter->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+P")));
        QAction *history = menuEntry(QStringLiteral("&Note"), QStringLiteral("&Version History…"));
        QVERIFY(history);
        QCOMPARE(history->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+H")));
        // Added to the View menu that was there, not to a second one.
        int views = 0;
        for (QAction *top : window->menuBar()->actions())
            views += top->text() == u"&View" ? 1 : 0;
        QCOMPARE(views, 1);
    }

    // A disabled entry swaps its name for the reason it can't be used. The enabled one keeps
    // "Tele&prompter", mnemonic included.
    void teleprompterEntry_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("no note") << "none" << false << "Teleprompter — Nothing to read yet";
        QTest::newRow("empty note") << "empty" << false << "Teleprompter — Nothing to read yet";
        QTest::newRow("paper note") << "paper" << false << "Teleprompter — Paper Notes have no text to read";
        QTest::newRow("text note") << "text" << true << "Tele&prompter";
    }

    void teleprompterEntry()
    {
        QFETCH(QString, state);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        const QString id =
            library
                ->createNote({}, QStringLiteral("Talk"),
                             prepared(state == u"empty" ? QString() : QStringLiteral("Good evening")))
                .id;
        // Changes only the kind, so the stored text is still "Good evening". The entry must be
        // refused because the note is a paper note, not because it is empty. This comes before the
        // window is built, so the window loads the changed kind.
        if (state == u"paper")
            store::execute(library->database(),
                           QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"), {id});
        window = std::make_unique<MainWindow>(*library);
        // The window shows the note on its own when it opens, so the case without a note is
        // reached by closing it.
        if (state == u"none")
            emit window->noteView->closeRequested();
        QCOMPARE(window->noteView->shownNoteId().isEmpty(), state == u"none");
        QAction *action = menuEntry(QStringLiteral("&View"), QStringLiteral("Tele&prompter"));
        QVERIFY(action);
        QMenu *view = menuOf(QStringLiteral("&View"));
        QVERIFY(view);
        // The entry's state is worked out when the menu is about to show. Emitting the signal
        // triggers that without a real popup, which would need closing again.
        emit view->aboutToShow();
        QCOMPARE(action->isEnabled(), enabled);
        QCOMPARE(action->text(), text);

        // The command opens a window only when there is something to read.
        window->showTeleprompter();
        const QList<TeleprompterWindow *> opened = teleprompters();
        QCOMPARE(opened.size(), enabled ? 1 : 0);
        if (enabled) {
            QCOMPARE(opened.first()->windowTitle(), QStringLiteral("Teleprompter — Talk"));
            QVERIFY(opened.first()->isFullScreen());
            QVERIFY(!opened.first()->parent());
            closeTeleprompters();
        }

        // After the menu closes, the shortcut reaches the command again.
        emit view->aboutToHide();
        QVERIFY(action->isEnabled());
    }

    // The script must come from the live editor, so text typed a moment ago is read even though
    // the test never saves it.
    void teleprompterReadsWhatTheEditorHolds()
    {
        const QString id = library->createNote({}, QString(), prepared(QStringLiteral("stored"))).id;
        openWindowOn(id);
        window->noteView->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(window->noteView->editor(), QStringLiteral(" and typed"));
        const auto script = window->teleprompterScript();
        QVERIFY(script);
        QCOMPARE(script->paragraphs.size(), size_t(1));
        QCOMPARE(script->paragraphs.front().runs.front().text, QStringLiteral("stored and typed"));
        window->showTeleprompter();
        QCOMPARE(teleprompters().size(), 1);
        // The note has no title, so the window's title is the bare name without the dash that
        // "Teleprompter — Talk" has.
        QCOMPARE(teleprompters().first()->windowTitle(), QStringLiteral("Teleprompter"));
        closeTeleprompters();
    }

private:
    // Kept out of the private slots, because Qt Test would otherwise run it as a test. A missing
    // entry is passed over silently here; menuEntries is where its presence is checked.
    void versionHistoryActionTriggers()
    {
        if (QAction *action = menuEntry(QStringLiteral("&Note"), QStringLiteral("&Version History…")))
            action->trigger();
    }
};

} // namespace velm::app

// The test class is declared in a source file, so the code moc generates for Q_OBJECT has to be
// included here, after the class is complete.
VELM_TEST_MAIN(velm::app::TestTeleprompterAndHistory)
#include "tst_teleprompterandhistory.moc"
