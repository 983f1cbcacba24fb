// The answer to a change of the list's selection, new notes from the clipboard, new tasks, the tasks
// window, missed reminders, Add Link, exports of the open note and the sync conflicts dialog.
#include "apps/windows/mainwindow.h"
#include "platform/clocktime.h"
#include "sync/service/ui/syncconflictsdialog.h"
#include "apps/windows/systemend.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "editor/core/noteeditor.h"
#include "notes/exportgate.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/service/syncservice.h"
#include "sync/service/storagesettings.h"
#include "sync/service/ui/syncstatus.h"
#include "settingsstandins.h"
#include "tasks/center/taskcenter.h"
#include "document/zones.h"
#include "tasks/taskcommand.h"
#include "document/ids.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QTest>

#include <functional>

namespace velm::app {

namespace {

store::PreparedNote preparedText(const QString &text)
{
    const QJsonObject paragraph{{"type", "paragraph"},
                                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", QJsonArray{paragraph}}});
}

// Missed reminders a minute or an hour apart from a morning in March, with the lines the box is
// to show for them.
struct MissedList {
    std::vector<ReminderScheduler::Missed> missed;
    QStringList lines;
};

MissedList missedListOf(int count, qint64 secondsApart, const std::function<QString(int)> &titleOf)
{
    MissedList list;
    for (int i = 0; i < count; ++i) {
        const qint64 at =
            QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addSecs(qint64(i) * secondsApart).toMSecsSinceEpoch();
        const QString title = titleOf(i);
        list.missed.push_back({QStringLiteral("k%1#1").arg(i), QString(), title, at});
        list.lines.append(velm::platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(at)) +
                          QStringLiteral(" — ") + title);
    }
    return list;
}

} // namespace

class TestWindowCommands : public testbed::WindowTestCase {
    Q_OBJECT

    void openWindow() { window = std::make_unique<MainWindow>(*library); }

    QString openNoteWith(const QString &text)
    {
        const QString id = library->createNote({}, QStringLiteral("Note"), preparedText(text)).id;
        openWindow();
        window->selectNote(id);
        return id;
    }

private slots:
    void missedReminders_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("titles");
        QTest::addColumn<bool>("show");
        QTest::addColumn<QString>("text");
        QTest::newRow("one, with its title") << 1 << true << false << "You missed a reminder.";
        QTest::newRow("two, bare times, shown") << 2 << false << true << "You missed 2 reminders.";
    }

    void missedReminders()
    {
        QFETCH(int, count);
        QFETCH(bool, titles);
        QFETCH(bool, show);
        QFETCH(QString, text);
        setShowTaskTitlesInReminders(titles);
        openWindow();
        std::vector<ReminderScheduler::Missed> missed;
        QStringList lines;
        for (int i = 0; i < count; ++i) {
            const qint64 at = QDateTime(QDate(2026, 3, 9 + i), QTime(8, 30)).toMSecsSinceEpoch();
            missed.push_back({QStringLiteral("k%1#1").arg(i), QString(), QStringLiteral("<b>Call</b> %1").arg(i), at});
            const QString when = velm::platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(at));
            lines.append(titles ? when + QStringLiteral(" — <b>Call</b> %1").arg(i) : when);
        }
        DialogDriver driver({clicking(show ? QStringLiteral("Show Reminders") : QStringLiteral("OK"))});
        window->showMissedReminders(missed);
        // The call returns with the box still open: waiting for the user holds nothing else up.
        QVERIFY(driver.titles.isEmpty());
        QPointer<QMessageBox> box = window->findChild<QMessageBox *>();
        QVERIFY(box && box->isVisible());
        // Task titles are the user's own text, shown as written rather than read as markup.
        int titled = 0;
        for (const QLabel *label : box->findChildren<QLabel *>())
            if (label->text().contains(QStringLiteral("<b>Call</b>"))) {
                ++titled;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        QCOMPARE(titled, titles ? 1 : 0);
        QTRY_COMPARE(driver.titles, QStringList{QStringLiteral("Missed Reminders")});
        QTRY_VERIFY(box.isNull());
        QCOMPARE(driver.texts, QStringList{text});
        QCOMPARE(driver.details.value(0),
                 QStringLiteral(
                     "They came due while your PC was asleep or off, or Velmora couldn't show them.\n\n") +
                     lines.join('\n'));
        QCOMPARE(!window->tasksWindowRef.isNull(), show);
        if (show)
            QCOMPARE(window->tasksWindowRef->mode(), TasksWindow::Mode::reminders);
    }

    // A hundred missed reminders: the box stays within the screen, its list scrolling, its words
    // as they are, and its OK button in reach of the mouse and the keyboard.
    void longMissedRemindersListScrollsWithinTheScreen_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("OK clicked") << true;
        QTest::newRow("Enter") << false;
    }

    void longMissedRemindersListScrollsWithinTheScreen()
    {
        QFETCH(bool, click);
        setShowTaskTitlesInReminders(true);
        openWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const auto [missed, lines] = missedListOf(
            100, 3600, [](int i) { return QStringLiteral("Call the bank about the standing order %1").arg(i); });
        window->showMissedReminders(missed);
        QPointer<QMessageBox> box = window->findChild<QMessageBox *>();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->informativeText(),
                 QStringLiteral(
                     "They came due while your PC was asleep or off, or Velmora couldn't show them.\n\n") +
                     lines.join('\n'));
        const QRect screen = box->screen()->availableGeometry();
        QVERIFY2(box->height() <= screen.height(),
                 qPrintable(QStringLiteral("%1 high on a screen of %2").arg(box->height()).arg(screen.height())));
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        QVERIFY(ok && ok->isVisible());
        const QRect okOnScreen(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        QVERIFY2(screen.contains(okOnScreen), qPrintable(QStringLiteral("OK at %1,%2 on a screen of %3x%4")
                                                              .arg(okOnScreen.x())
                                                              .arg(okOnScreen.y())
                                                              .arg(screen.width())
                                                              .arg(screen.height())));
        // Every line is there to scroll to: the last one's words are in the box's text as shown.
        bool lastShown = false;
        for (const QLabel *label : box->findChildren<QLabel *>())
            lastShown = lastShown || (label->isVisibleTo(box) && label->text().endsWith(lines.last()));
        QVERIFY(lastShown);
        if (click)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(box.isNull());
        QVERIFY(window->tasksWindowRef.isNull());
    }

    // Missed reminders with titles of every length, a few hundred made at once and more in shares:
    // the box holds every line once, in order, and wherever the list is scrolled to, by the keys of
    // its scroll bar, it shows what a label holding the whole text shows there.
    void longMissedRemindersListShowsWhatALabelShows_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("keys");
        for (const int count : {300, 1300}) {
            const QByteArray lines = QByteArray::number(count) + " lines, ";
            QTest::newRow(lines + "at the top") << count << QList<int>{};
            QTest::newRow(lines + "a page down") << count << QList<int>{Qt::Key_PageDown};
            QTest::newRow(lines + "three pages and a line down")
                << count << QList<int>{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_Down};
            QTest::newRow(lines + "at the end") << count << QList<int>{Qt::Key_End};
            QTest::newRow(lines + "at the end and a line up") << count << QList<int>{Qt::Key_End, Qt::Key_Up};
        }
    }

    void longMissedRemindersListShowsWhatALabelShows()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, keys);
        setShowTaskTitlesInReminders(true);
        openWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const auto [missed, lines] = missedListOf(count, 60, [](int i) {
            return QStringLiteral("Call <i>%1</i> ").arg(i) + QString(i % 37, QLatin1Char('w'));
        });
        window->showMissedReminders(missed);
        QPointer<QMessageBox> box;
        QTRY_VERIFY((box = window->findChild<QMessageBox *>()) && box->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QCOMPARE(box->informativeText(),
                 QStringLiteral(
                     "They came due while your PC was asleep or off, or Velmora couldn't show them.\n\n") +
                     lines.join('\n'));
        auto *scroll = box->findChild<QScrollArea *>(QStringLiteral("missedRemindersList"));
        QVERIFY(scroll && scroll->widget());
        auto *shown = qobject_cast<QLabel *>(scroll->widget());
        QVERIFY(shown);
        QCOMPARE(shown->text(), box->informativeText());
        for (const int key : keys)
            QTest::keyClick(scroll->verticalScrollBar(), Qt::Key(key));
        const int offset = scroll->verticalScrollBar()->value();
        if (!keys.isEmpty())
            QVERIFY(offset > 0);
        // The oracle: Qt's own label, its whole text laid out, in the same font and colours.
        QLabel whole;
        whole.setTextFormat(Qt::PlainText);
        whole.setFont(shown->font());
        whole.setPalette(shown->palette());
        whole.setText(shown->text());
        QCOMPARE(shown->sizeHint(), whole.sizeHint());
        whole.resize(shown->size());
        const QRect inView(QPoint(0, offset), scroll->viewport()->size());
        const QImage expected =
            whole.grab(inView).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage seen =
            shown->grab(inView).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(seen.size(), expected.size());
        QVERIFY2(
            seen == expected,
            qPrintable(QStringLiteral("the lines in view differ from the label's, %1 px down").arg(offset)));
        QTest::keyClick(box, Qt::Key_Escape);
        QTRY_VERIFY(box.isNull());
    }

    // The window goes while a long list's lines are still being made: nothing is shown after it.
    void windowGoneWhileMissedLinesAreMade()
    {
        openWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        std::vector<ReminderScheduler::Missed> missed;
        for (int i = 0; i < 2000; ++i)
            missed.push_back(
                {QStringLiteral("k%1#1").arg(i), QString(), QStringLiteral("Call"), qint64(i) * 60000});
        window->showMissedReminders(missed);
        QPointer<QMessageBox> box = window->findChild<QMessageBox *>();
        QVERIFY(box && !box->isVisible());
        window.reset();
        QVERIFY(box.isNull());
        QTest::qWait(100);
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!qobject_cast<QMessageBox *>(widget), qPrintable(widget->windowTitle()));
    }

    // The box can be left with Escape or by closing it, as the OK button leaves it.
    void missedRemindersBoxLeavesWithoutItsButtons_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("closing the box") << false;
    }

    void missedRemindersBoxLeavesWithoutItsButtons()
    {
        QFETCH(bool, escape);
        openWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->showMissedReminders({{QStringLiteral("k#1"), QString(), QStringLiteral("Call"), 0}});
        QPointer<QMessageBox> box = window->findChild<QMessageBox *>();
        QVERIFY(box && box->isVisible());
        if (escape)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QVERIFY(box->close());
        QTRY_VERIFY(box.isNull());
        QVERIFY(window->tasksWindowRef.isNull());
    }

    // The system asks the program to end while a box waits for the user: the box goes, the window
    // closes and the edit typed just before is in the library.
    void endingOnRequestSavesWhateverBoxIsOpen_data()
    {
        QTest::addColumn<bool>("missed");
        QTest::newRow("Missed Reminders") << true;
        QTest::newRow("a box waiting in its own loop") << false;
    }

    void endingOnRequestSavesWhateverBoxIsOpen()
    {
        QFETCH(bool, missed);
        const QString id = openNoteWith(QStringLiteral("old"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        editor::NoteEditor *editor = window->noteView->editor();
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral(" new"));
        QVERIFY(window->noteView->hasUnsavedEdits());
        QPointer<QMessageBox> box;
        int answer = -1;
        if (missed) {
            window->showMissedReminders({{QStringLiteral("k#1"), QString(), QStringLiteral("Call"), 0}});
            box = window->findChild<QMessageBox *>();
            QVERIFY(box && box->isVisible());
            endOnSystemRequest();
        } else {
            // OK and an action: a box that finds no escape button, run in a loop of its own.
            box = new QMessageBox(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Sure?"),
                                  QMessageBox::Ok, window.get());
            box->addButton(QStringLiteral("Later"), QMessageBox::ActionRole);
            box->setAttribute(Qt::WA_DeleteOnClose);
            QTimer::singleShot(0, window.get(), [] { endOnSystemRequest(); });
            answer = box->exec();
            QCOMPARE(answer, int(QDialog::Rejected));
        }
        QTRY_VERIFY(box.isNull() || !box->isVisible());
        // No window is left open, so the program's loop ends.
        for (QWidget *widget : QApplication::topLevelWidgets())
            QVERIFY2(!widget->isVisible(), qPrintable(widget->metaObject()->className()));
        QVERIFY(!window->noteView->hasUnsavedEdits());
        QCOMPARE(library->note(id).summary.snippet, QStringLiteral("old new"));
    }

    void addLink_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("href");
        QTest::addColumn<int>("boxes");
        QTest::newRow("web address") << "www.example.com"
                                     << "https://www.example.com" << 0;
        QTest::newRow("blank changes nothing") << "  "
                                               << "" << 0;
        QTest::newRow("script refused") << "javascript:alert(1)"
                                        << "" << 1;
    }

    void addLink()
    {
        QFETCH(QString, typed);
        QFETCH(QString, href);
        QFETCH(int, boxes);
        openNoteWith(QStringLiteral("Read this"));
        editor::NoteEditor *editor = window->noteView->editor();
        QTextCursor cursor(editor->document());
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
        DialogDriver driver({answering(typed), clicking(QStringLiteral("OK"))});
        window->addLink();
        QCOMPARE(driver.titles.value(0), QStringLiteral("Add Link"));
        QCOMPARE(driver.texts.size(), boxes);
        cursor.setPosition(2);
        editor->setTextCursor(cursor);
        QCOMPARE(editor->linkHref(), href);
    }

    void addLinkWithoutANoteAsksNothing()
    {
        openWindow();
        DialogDriver driver;
        window->addLink();
        QCOMPARE(driver.titles, QStringList{});
    }

    void tasksWindowIsMadeOnce_data()
    {
        QTest::addColumn<bool>("savedGeometry");
        QTest::newRow("first time") << false;
        QTest::newRow("after a saved place") << true;
    }

    void tasksWindowIsMadeOnce()
    {
        QFETCH(bool, savedGeometry);
        openWindow();
        if (savedGeometry) {
            TasksWindow earlier(nullptr, nullptr);
            earlier.resize(900, 560);
            earlier.show();
            earlier.close();
        }
        TasksWindow *first = window->tasksWindow();
        QCOMPARE(first->size(), savedGeometry ? QSize(900, 560) : QSize(1100, 680));
        QVERIFY(first->isVisible());
        first->close();
        QVERIFY(!first->isVisible());
        // A task stored while the window was hidden, past the task center: showing it again lists it.
        const QString note = library->createNote({}, QStringLiteral("Note"), preparedText(QStringLiteral("x"))).id;
        payload::Task task(note, ids::newId(), QStringLiteral("Hidden"),
                           QDateTime::currentMSecsSinceEpoch());
        task.due = tasks::TaskDate::forDay(
            tasks::localDayAt(QDateTime::currentMSecsSinceEpoch(), tasks::timeZone(tasks::systemZoneId())),
            tasks::systemZoneId());
        library->runTaskCommand(tasks::TaskCommand::create(task), QString());
        QVERIFY(!first->listedTaskIds().contains(task.id));
        TasksWindow *again = window->tasksWindow();
        QCOMPARE(again, first);
        QVERIFY(again->isVisible());
        QVERIFY(again->listedTaskIds().contains(task.id));
        delete again;
        QVERIFY(window->tasksWindow());
        QVERIFY(window->tasksWindow() != nullptr);
    }

    void runWithOpenNote_data()
    {
        QTest::addColumn<bool>("noteOpen");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("called");
        QTest::newRow("open note") << true << true << true;
        QTest::newRow("no open note") << false << true << false;
        QTest::newRow("exports not allowed") << true << false << false;
    }

    void runWithOpenNote()
    {
        QFETCH(bool, noteOpen);
        QFETCH(bool, allowed);
        QFETCH(bool, called);
        const QString id = openNoteWith(QStringLiteral("Body"));
        if (!noteOpen)
            window->noteView->showNote({});
        exportGate() = [allowed](QWidget *) { return allowed; };
        QString exported;
        QWidget *parent = nullptr;
        store::Library *given = nullptr;
        window->runWithOpenNote([&](QWidget *widget, store::Library &each, const QString &noteId) -> bool {
            parent = widget;
            given = &each;
            exported = noteId;
            return true;
        });
        exportGate() = nullptr;
        QCOMPARE(exported, called ? id : QString());
        if (called) {
            QCOMPARE(parent, window.get());
            QCOMPARE(given, library.get());
        }
    }

    // With nothing the clipboard can make a note of, the status bar says so and nothing is made.
    void newNoteFromEmptyClipboard()
    {
        openWindow();
        const int before = library->sidebarCounts().live;
        window->newNoteFromClipboard();
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("There's nothing on the clipboard to make a note of."));
        QCOMPARE(library->sidebarCounts().live, before);
    }

    void newTask_data()
    {
        QTest::addColumn<bool>("followUp");
        QTest::addColumn<bool>("noteOpen");
        QTest::addColumn<bool>("presetNote");
        QTest::newRow("new task beside the open note") << false << true << true;
        QTest::newRow("new task without a note") << false << false << false;
        QTest::newRow("follow-up, in its task's note") << true << false << true;
    }

    void newTask()
    {
        QFETCH(bool, followUp);
        QFETCH(bool, noteOpen);
        QFETCH(bool, presetNote);
        const QString id = openNoteWith(QStringLiteral("Body"));
        QString followUpOf;
        if (followUp) {
            const payload::Task task(id, ids::newId(), QStringLiteral("Call"),
                                     QDateTime::currentMSecsSinceEpoch());
            QVERIFY(window->taskCenter->execute(tasks::TaskCommand::create(task)));
            followUpOf = task.id;
        }
        if (!noteOpen)
            window->noteView->showNote({});
        QString note = QStringLiteral("unset");
        QString followed = QStringLiteral("unset");
        QWidget *parent = nullptr;
        DialogDriver driver({[&](QWidget *dialog) {
            auto *taskDialog = qobject_cast<TaskDialog *>(dialog);
            QVERIFY(taskDialog);
            note = taskDialog->chosenNote();
            followed = taskDialog->followUpTask();
            parent = taskDialog->parentWidget();
            taskDialog->done(QDialog::Rejected);
        }});
        window->newTask(followUpOf);
        QCOMPARE(driver.titles.size(), 1);
        QCOMPARE(note, presetNote ? id : QString());
        QCOMPARE(followed, followUpOf);
        QCOMPARE(parent, window.get());
    }

    // One selected note is shown with the search's words marked; several show the selection page.
    void updateForSelection()
    {
        const QString first = library->createNote({}, QStringLiteral("One"), preparedText("apple pie")).id;
        const QString second = library->createNote({}, QStringLiteral("Two"), preparedText("apple tart")).id;
        openWindow();
        window->setSearchText(QStringLiteral("apple"));
        window->selectNote(first);
        QCOMPARE(window->noteView->shownNoteId(), first);
        QCOMPARE(window->noteSide->currentWidget(), window->noteView);
        QVERIFY(!window->noteView->editor()->extraSelections().isEmpty());
        window->noteList->selectAll();
        QCOMPARE(window->noteSide->currentWidget(), window->selectionPanel);
        window->selectNote(second);
        QCOMPARE(window->noteView->shownNoteId(), second);
        QCOMPARE(window->noteSide->currentWidget(), window->noteView);
    }

    void reviewConflictsWithoutSyncDoesNothing()
    {
        openWindow();
        DialogDriver driver;
        window->reviewConflicts();
        QCOMPARE(driver.titles, QStringList{});
    }

    // The sidebar's bottom row holds the sync status while the notes sync across devices; its
    // details open Settings on the Storage & Sync tab and the conflicts dialog, and a window without
    // a sync service has none.
    void syncStatusInTheSidebar()
    {
        const QString noteId = library->createNote({}, QStringLiteral("Clash")).id;
        QTemporaryDir data;
        storage::ProviderConfiguration dropbox;
        dropbox.kind = sync::ProviderKind::dropbox;
        storage::saveStorageSettings(storage::storageSettingsPath(data.path()), storage::makeStorageSettings(dropbox));
        storage::SyncService service(data.path());
        service.conflictSource = [&] {
            store::SyncConflict conflict;
            conflict.id = QStringLiteral("c1");
            conflict.itemId = noteId;
            return QList<store::SyncConflict>{conflict};
        };
        const SettingsPageMakers saved = settingsPageMakers();
        settingsPageMakers().storage = [](storage::SyncService *, store::Library *, QWidget *parent) {
            return testbed::namedPage(QStringLiteral("storage"), parent);
        };
        openWindow();
        window->show();
        window->setSyncService(&service, {});
        SyncStatusButton *status = window->syncStatus();
        QVERIFY(status);
        QCOMPARE(status->parentWidget(), window->sidebarFooter);
        QVERIFY(status->isVisibleTo(window.get()));
        QCOMPARE(status->accessibleName(), QStringLiteral("Sync: Ready to sync"));

        QString shownTab;
        {
            DialogDriver settings({[&](QWidget *dialog) {
                if (auto *tabs = dialog->findChild<QTabWidget *>())
                    shownTab = tabs->currentWidget()->objectName();
                static_cast<QDialog *>(dialog)->reject();
            }});
            status->togglePopup();
            QVERIFY(clickButton(status->popup(), QStringLiteral("Settings…")));
        }
        QCOMPARE(shownTab, QStringLiteral("storage"));

        DialogDriver conflicts({clicking(QStringLiteral("Done"))});
        status->togglePopup();
        QVERIFY(clickButton(status->popup(), QStringLiteral("Review 1 Conflict…")));
        QCOMPARE(conflicts.titles, QStringList{QStringLiteral("Sync Conflicts")});

        window->setSyncService(nullptr, {});
        QVERIFY(!window->syncStatus());
        settingsPageMakers() = saved;
    }

    // Open Note selects the note in the window, showing All Notes when the list doesn't hold it.
    void conflictOpensTheNote()
    {
        const QString id = library->createNote({}, QStringLiteral("Clash")).id;
        library->trashNote(library->createNote({}, QStringLiteral("Gone")).id);
        openWindow();
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        storage::SyncService service(std::nullopt);
        service.conflictSource = [&] {
            store::SyncConflict conflict;
            conflict.id = QStringLiteral("c1");
            conflict.itemId = id;
            return QList<store::SyncConflict>{conflict};
        };
        window->setSyncService(&service, {});
        DialogDriver driver({clicking(QStringLiteral("Open Note"))});
        window->reviewConflicts();
        window->setSyncService(nullptr, {});
        QCOMPARE(driver.titles, QStringList{QStringLiteral("Sync Conflicts")});
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        QCOMPARE(window->currentNoteId(), id);
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestWindowCommands)
#include "tst_windowcommands.moc"
