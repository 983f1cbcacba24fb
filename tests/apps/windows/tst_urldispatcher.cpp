// The lines that reach the running program from outside: note links, task links, send-to paths over
// the single-instance channel, and lines from other programs that must change nothing.
#include "apps/windows/commandline.h"
#include "apps/windows/instance.h"
#include "apps/windows/mainwindow.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "document/ids.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/service/icloudcallback.h"
#include "sync/service/syncservice.h"
#include "tasks/reminderdelivery.h"
#include "tasks/taskcommand.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPointer>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QTest>

namespace velm::app {

namespace {

QJsonObject paragraphs(const QJsonArray &content)
{
    return QJsonObject{{"type", "doc"}, {"content", content}};
}

QJsonObject paragraph(const QString &text)
{
    return QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

QJsonObject heading(const QString &text, const QString &anchorId)
{
    return QJsonObject{{"type", "heading"},
                       {"attrs", QJsonObject{{"level", 2}, {"anchorId", anchorId}}},
                       {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

using testbed::writeFile;

// The receiving end of the single-instance channel, wired as the running program wires it, with its
// requests going to the window.
struct RunningProgram {
    explicit RunningProgram(const std::unique_ptr<MainWindow> &window)
        : requests(
              [this, &window](const QString &line) { routeInstanceLine(line, window.get(), nullptr, queue); })
    {}

    bool listen(const QString &dataFolder)
    {
        QDir().mkpath(dataFolder);
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(instanceServerName(dataFolder));
        if (!server.listen(instanceServerName(dataFolder)))
            return false;
        acceptInstanceConnections(&server, requests);
        return true;
    }

    QStringList queue;
    InstanceRequests requests;
    // Goes first, with the connections that hand their lines to the requests.
    QLocalServer server;
};

int visibleMessageBoxes()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<QMessageBox *>(widget) && widget->isVisible() ? 1 : 0;
    return count;
}

} // namespace

class TestUrlDispatcher : public testbed::WindowTestCase {
    Q_OBJECT

    QString note(const QString &title, const QString &notebookId = {})
    {
        return library->createNote(notebookId, title, *store::prepareNoteJson(paragraphs({paragraph(title)}))).id;
    }

    int noteCount() const
    {
        return int(library->notes(store::Scope{}, {}, store::NoteSort::updated, false).size());
    }

private slots:
    // A note link from outside opens its note, in All Notes when the list doesn't show it, and empties
    // the search.
    void noteLinkOpensItsNote()
    {
        const QString elsewhere = library->createNotebook(QStringLiteral("Elsewhere"), {}).id;
        const QString here = library->createNotebook(QStringLiteral("Here"), {}).id;
        const QString wanted = note(QStringLiteral("Wanted"), elsewhere);
        note(QStringLiteral("Shown"), here);
        window = std::make_unique<MainWindow>(*library);
        window->setFilter(store::Scope{store::Scope::Kind::notebook, here});
        window->setSearchText(QStringLiteral("Shown"));

        DialogDriver driver;
        window->handleUrl(QStringLiteral("  velmora://note/") + wanted + QStringLiteral("\n"));
        QCOMPARE(driver.titles, QStringList());
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        QCOMPARE(window->searchField->text(), QString());
        QCOMPARE(window->selectedNoteIds(), QStringList{wanted});
        QCOMPARE(window->noteView->shownNoteId(), wanted);
    }

    // A link that names a heading puts the cursor on that heading; a heading that is gone leaves the note
    // open at its start.
    void noteLinkRevealsItsHeading()
    {
        const QString anchor = ids::newId();
        const QString id =
            library
                ->createNote({}, QStringLiteral("Long"),
                             *store::prepareNoteJson(paragraphs(
                                 {paragraph(QStringLiteral("intro")), paragraph(QStringLiteral("more")),
                                  heading(QStringLiteral("Target"), anchor), paragraph(QStringLiteral("after"))})))
                .id;
        note(QStringLiteral("Other"));
        window = std::make_unique<MainWindow>(*library);
        window->openNoteLink(ids::noteLink(ids::NoteLink{id, anchor}));
        QCOMPARE(window->noteView->shownNoteId(), id);
        QCOMPARE(window->noteView->editor()->textCursor().block().text(), QStringLiteral("Target"));

        window->openNoteLink(ids::noteLink(ids::NoteLink{id, ids::newId()}));
        QCOMPARE(window->noteView->shownNoteId(), id);
    }

    // A link to a note in the Trash shows it there; a link to a note gone for good says so and changes
    // nothing.
    void trashedAndMissingNotes()
    {
        const QString kept = note(QStringLiteral("Kept"));
        const QString trashed = note(QStringLiteral("Trashed"));
        library->trashNote(trashed);
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(kept);

        window->handleUrl(ids::noteLink(ids::NoteLink{trashed, {}}));
        QCOMPARE(window->filter.kind, store::Scope::Kind::trash);
        QCOMPARE(window->selectedNoteIds(), QStringList{trashed});
        QVERIFY(window->noteView->editor()->isReadOnly());

        window->setFilter(store::Scope{});
        window->selectNote(kept);
        const QString gone = ids::newId();
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->handleUrl(ids::noteLink(ids::NoteLink{gone, {}}));
        QCOMPARE(driver.titles, QStringList{"Velmora"});
        QCOMPARE(driver.texts, QStringList{"The linked note doesn't exist anymore."});
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        QCOMPARE(window->selectedNoteIds(), QStringList{kept});
    }

    // A link clicked inside a note opens the note it names.
    void clickedLinkOpensTheNote()
    {
        const QString first = note(QStringLiteral("First"));
        const QString second = note(QStringLiteral("Second"));
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(first);
        emit window->noteView->editor()->linkActivated(ids::noteLink(ids::NoteLink{second, {}}));
        QCOMPARE(window->noteView->shownNoteId(), second);
        QCOMPARE(window->selectedNoteIds(), QStringList{second});
    }

    // Lines from other programs that are no valid request change nothing and show nothing.
    void hostileLinesDoNothing_data()
    {
        QTest::addColumn<QString>("line");
        const QString id = QStringLiteral("01890a5d-ac96-7774-b06c-7b5d7e8f2c3a");
        QTest::newRow("note id not an id") << "velmora://note/../../etc/passwd";
        QTest::newRow("upper-case id") << "velmora://note/" + id.toUpper();
        QTest::newRow("query after the id") << "velmora://note/" + id + "?delete=1";
        QTest::newRow("block id not an id") << "velmora://note/" + id + "#<script>";
        QTest::newRow("another scheme") << "javascript:alert(1)";
        QTest::newRow("a web page") << "https://example.com/velmora://note/" + id;
        QTest::newRow("a plain file") << "file:///etc/passwd";
        QTest::newRow("a task id not an id") << "velmora://task/; rm -rf";
        QTest::newRow("a reminder that doesn't parse") << "velmora://reminder?action=run&key=";
        QTest::newRow("blank before send-to") << " velmora-send-to:/etc/passwd";
        QTest::newRow("send-to in capitals") << "VELMORA-SEND-TO:/etc/passwd";
    }

    void hostileLinesDoNothing()
    {
        QFETCH(QString, line);
        const QString kept = note(QStringLiteral("Kept"));
        note(QStringLiteral("Other"));
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(kept);
        const int notes = noteCount();
        DialogDriver driver;
        window->handleUrl(line);
        QTest::qWait(450);
        QCOMPARE(driver.titles, QStringList());
        QCOMPARE(window->selectedNoteIds(), QStringList{kept});
        QCOMPARE(noteCount(), notes);
        QVERIFY(!window->tasksWindowRef);
        QCOMPARE(window->pendingSendTo, QStringList());
    }

    // Apple's callback goes to the sync service's waiting iCloud sign-in, never anywhere else.
    void iCloudCallbackReachesTheWaitingSignIn()
    {
        storage::SyncService service(std::nullopt);
        window = std::make_unique<MainWindow>(*library);
        window->setSyncService(&service, QString());
        const QString url = QStringLiteral("cloudkit-icloud.com.velmora://windows?ckWebAuthToken=abc");
        DialogDriver driver;
        window->handleUrl(url);
        service.callbackWait = std::make_shared<storage::icloud::CallbackWait>();
        window->handleUrl(url);
        service.callbackWait->pageOpened();
        window->handleUrl(QStringLiteral("cloudkit-icloud.com.velmora://windowsx?ckWebAuthToken=abc"));
        window->handleUrl(QStringLiteral(" ") + url + QStringLiteral("\n"));
        QCOMPARE(storage::icloud::waitForCallback(*service.callbackWait, 0, nullptr), url);
        QCOMPARE(driver.titles, QStringList());
        window.reset();
    }

    // A notification's button comes back as a reminder link and acts on the task where it is.
    void reminderLinkReachesTheScheduler()
    {
        window = std::make_unique<MainWindow>(*library);
        const payload::Task task(library->tasksInboxNote(), ids::newId(), QStringLiteral("Water plants"),
                                 QDateTime::currentMSecsSinceEpoch());
        library->runTaskCommand(tasks::TaskCommand::create(task), QString());
        const payload::Reminder reminder =
            tasks::absoluteReminder(task.id, QDateTime::currentMSecsSinceEpoch() + 3600000);
        library->runTaskCommand(tasks::TaskCommand::setReminders(task.id, {reminder}), QString());
        const QString url = QStringLiteral("velmora://reminder?action=complete&key=") +
                            QString::fromLatin1(QUrl::toPercentEncoding(tasks::alertKey(reminder)));

        // Before reminders start there is nobody to act.
        window->handleUrl(url);
        QCOMPARE(library->task(task.id)->status, QStringLiteral("open"));

        window->startReminders();
        QVERIFY(window->reminderScheduler());
        window->handleUrl(url);
        QCOMPARE(library->task(task.id)->status, QStringLiteral("completed"));
        QVERIFY(!window->tasksWindowRef);
    }

    // A task link opens the tasks window, from outside and from inside a note.
    void taskLinkOpensTheTasksWindow()
    {
        window = std::make_unique<MainWindow>(*library);
        const QString task = ids::newId();
        window->handleUrl(QStringLiteral("velmora://task/") + task);
        QVERIFY(window->tasksWindowRef);
        QVERIFY(window->tasksWindowRef->isVisible());
        window->tasksWindowRef->close();
        window->openNoteLink(QStringLiteral("velmora://task/") + task);
        QVERIFY(window->tasksWindowRef->isVisible());
    }

    // Send-to lines 100 ms apart become one import of all their paths, about 400 ms after the last;
    // paths that are relative or don't exist are left out.
    void sendToLinesBecomeOneImport()
    {
        const QString first = dir.filePath(QStringLiteral("send/first.txt"));
        const QString second = dir.filePath(QStringLiteral("send/second.md"));
        writeFile(first, "one");
        writeFile(second, "# Two\n\nbody");
        window = std::make_unique<MainWindow>(*library);
        window->setSearchText(QStringLiteral("nothing matches this"));
        const int notes = noteCount();
        DialogDriver driver;
        const QStringList lines{"velmora-send-to:" + first, "velmora-send-to: relative/path.txt",
                                "velmora-send-to:" + dir.filePath("send/missing.txt"),
                                "velmora-send-to:" + second};
        QElapsedTimer clock;
        for (const QString &line : lines) {
            window->handleUrl(line);
            clock.start();
            QTest::qWait(100);
            QCOMPARE(noteCount(), notes);
        }
        QTRY_COMPARE_WITH_TIMEOUT(noteCount(), notes + 2, 2000);
        QVERIFY(clock.elapsed() >= 350);
        QCOMPARE(driver.titles, QStringList());
        QCOMPARE(window->pendingSendTo, QStringList());
        // The list shows all notes with the imported note selected, whatever the search was.
        QCOMPARE(window->searchField->text(), QString());
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        // The imported note opens in the turn after the list shows it.
        QTRY_COMPARE(window->selectedNoteIds().size(), 1);
    }

    // More than 1000 pending paths no longer postpone the import.
    void aLongBurstIsNotPostponed()
    {
        window = std::make_unique<MainWindow>(*library);
        for (int i = 0; i < 1001; ++i)
            window->handleUrl(QStringLiteral("velmora-send-to:/no/such/file%1").arg(i));
        QVERIFY(window->sendToTimer && window->sendToTimer->isActive());
        const int left = window->sendToTimer->remainingTime();
        QTest::qWait(150);
        window->handleUrl(QStringLiteral("velmora-send-to:/no/such/late"));
        QVERIFY(window->sendToTimer->remainingTime() <= left - 100);
        QTRY_COMPARE_WITH_TIMEOUT(window->pendingSendTo.size(), 0, 2000);
    }

    // "Velmora --send-to a b" while Velmora runs: the second start's lines come over the channel and
    // both files come in.
    void sendToFromASecondStart()
    {
        const QString first = dir.filePath(QStringLiteral("second/a.txt"));
        const QString second = dir.filePath(QStringLiteral("second/b.html"));
        writeFile(first, "alpha");
        writeFile(second, "<html><body><h1>Beta</h1><p>text</p></body></html>");
        window = std::make_unique<MainWindow>(*library);
        const QString data = dir.filePath(QStringLiteral("data"));
        RunningProgram program(window);
        QVERIFY(program.listen(data));

        const QStringList arguments{"Velmora", "--send-to", first, second};
        const QStringList files = sendToFiles(arguments);
        QCOMPARE(files, (QStringList{first, second}));
        const int notes = noteCount();
        DialogDriver driver;
        for (const QString &line : handOverLines(files, commandLineTarget(arguments)))
            QVERIFY(sendToRunningInstance(data, line));
        QTRY_COMPARE_WITH_TIMEOUT(noteCount(), notes + 2, 3000);
        QCOMPARE(driver.titles, QStringList());
        QCOMPARE(program.queue, QStringList());
        QStringList titles;
        for (const store::NoteSummary &summary : library->notes(store::Scope{}, {}, store::NoteSort::title, true))
            titles.append(summary.title);
        QVERIFY(titles.contains(QStringLiteral("a")));
        QCOMPARE(titles.size(), 2);
    }

    // Second starts hand over a link to a note that is gone, and while its box is open more requests,
    // each over its own connection. The program stays up, shows one box at a time, and carries out
    // the requests that waited, in order, once the box before them is closed.
    void handOversWhileABoxIsOpen_data()
    {
        QTest::addColumn<QStringList>("later");
        QTest::newRow("a file") << QStringList{"file"};
        QTest::newRow("a note link, then a file") << QStringList{"note", "file"};
        QTest::newRow("a file, then a gone note") << QStringList{"file", "gone"};
    }

    void handOversWhileABoxIsOpen()
    {
        QFETCH(QStringList, later);
        const QString file = dir.filePath(QStringLiteral("handed/Handed over.txt"));
        writeFile(file, "from a second start");
        const QString kept = note(QStringLiteral("Kept"));
        const QString linked = note(QStringLiteral("Linked"));
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(kept);
        const QString data = dir.filePath(QStringLiteral("handover"));
        RunningProgram program(window);
        QVERIFY(program.listen(data));
        const QHash<QString, QString> lines{{"file", "velmora-send-to:" + file},
                                            {"note", ids::noteLink(ids::NoteLink{linked, {}})},
                                            {"gone", ids::noteLink(ids::NoteLink{ids::newId(), {}})}};
        const int gone = int(later.count(QStringLiteral("gone"))) + 1;

        // The first second start is still connected when its box opens, and goes away while it is open.
        QLocalSocket firstStart;
        firstStart.connectToServer(instanceServerName(data));
        QVERIFY(firstStart.waitForConnected(1000));
        firstStart.write(lines.value(QStringLiteral("gone")).toUtf8() + '\n');
        QVERIFY(firstStart.waitForBytesWritten(1000));

        const int notes = noteCount();
        QList<int> boxesShown;
        QStringList selectedUnderTheBox;
        DialogDriver::Step first = [&](QWidget *box) {
            firstStart.disconnectFromServer();
            for (const QString &kind : later)
                QVERIFY(sendToRunningInstance(data, lines.value(kind)));
            // The box stays open while the program reads them, and is closed from the event loop.
            QTimer::singleShot(300, box, [&, box] {
                boxesShown << visibleMessageBoxes();
                selectedUnderTheBox = window->selectedNoteIds();
                QVERIFY(clickButton(box, QStringLiteral("OK")));
            });
        };
        DialogDriver::Step next = [&](QWidget *box) {
            boxesShown << visibleMessageBoxes();
            QVERIFY(clickButton(box, QStringLiteral("OK")));
        };
        DialogDriver driver({first, next});
        QTRY_COMPARE_WITH_TIMEOUT(noteCount(), notes + 1, 5000);
        QTRY_COMPARE(driver.texts.size(), gone);
        QCOMPARE(driver.texts, QStringList(gone, QStringLiteral("The linked note doesn't exist anymore.")));
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(boxesShown, QList<int>(gone, 1));
        QCOMPARE(selectedUnderTheBox, QStringList{kept});
        QCOMPARE(program.queue, QStringList());

        // The handed-over file came in and, as every import from a second start, is the selected note.
        QStringList titles;
        QString imported;
        for (const store::NoteSummary &summary :
             library->notes(store::Scope{}, {}, store::NoteSort::title, true)) {
            titles.append(summary.title);
            if (summary.title == QLatin1String("Handed over"))
                imported = summary.id;
        }
        QCOMPARE(titles, (QStringList{"Handed over", "Kept", "Linked"}));
        QTRY_COMPARE(window->selectedNoteIds(), QStringList{imported});

        // The channel still serves: a further second start is carried out at once.
        QVERIFY(sendToRunningInstance(data, lines.value(QStringLiteral("note"))));
        QTRY_COMPARE(window->noteView->shownNoteId(), linked);
    }

    // Opening a note by id shows it, in All Notes when the list doesn't show it; the search stays.
    void openNoteKeepsTheSearch()
    {
        const QString notebook = library->createNotebook(QStringLiteral("Other"), {}).id;
        const QString wanted = note(QStringLiteral("Wanted"), notebook);
        const QString defaultNotebook = library->noteSummary(note(QStringLiteral("Plain"))).notebookId;
        window = std::make_unique<MainWindow>(*library);
        window->setFilter(store::Scope{store::Scope::Kind::notebook, defaultNotebook});
        window->openNote(wanted);
        QTRY_COMPARE(window->filter.kind, store::Scope::Kind::all);
        QTRY_COMPARE(window->selectedNoteIds(), QStringList{wanted});
    }

    // A note another connection wrote after the list was read, opened by id: the window doesn't read
    // the list's order itself (a hundred thousand notes' order holds it for tens of milliseconds); the
    // order comes from a worker, and the note is then listed, chosen and shown. A write that comes
    // while the order is on its way has the list read here instead, with that write in it; a list
    // asked for meanwhile stays, and the late order is not taken.
    void openNoteWrittenElsewhereReadsTheListAside_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("another note written") << "written";
        QTest::newRow("another list chosen") << "list";
    }
    void openNoteWrittenElsewhereReadsTheListAside()
    {
        QFETCH(QString, meanwhile);
        const QString notebook = library->createNotebook(QStringLiteral("Other"), {}).id;
        const QString shown = note(QStringLiteral("Shown"));
        note(QStringLiteral("Elsewhere"), notebook);
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(shown);
        QCOMPARE(window->noteView->shownNoteId(), shown);
        const std::unique_ptr<store::Library> other = store::Library::open(library->database().databaseName());
        QVERIFY(other);
        const auto written = [&](const QString &title) {
            return other->createNote(QString(), title, *store::prepareNoteJson(paragraphs({paragraph(title)}))).id;
        };
        const QString wanted = written(QStringLiteral("Wanted"));
        window->openNote(wanted);
        QCOMPARE(window->listModel->rowOf(wanted), -1);
        QCOMPARE(window->noteView->shownNoteId(), shown);
        // The worker done, its order not taken yet.
        QVERIFY(!window->searchesAside.isEmpty());
        const QPointer<QThread> reading = window->searchesAside.constLast();
        QVERIFY(reading && reading->wait(20000));
        QString later;
        if (meanwhile == QLatin1String("written")) {
            later = written(QStringLiteral("Later"));
        } else if (meanwhile == QLatin1String("list")) {
            window->setFilter(store::Scope{store::Scope::Kind::notebook, notebook});
            QCOMPARE(window->listModel->rowCount(), 1);
        }
        QTRY_VERIFY(window->searchesAside.isEmpty());
        if (meanwhile == QLatin1String("list")) {
            QCOMPARE(window->filter.kind, store::Scope::Kind::notebook);
            QCOMPARE(window->listModel->rowCount(), 1);
            QVERIFY(window->noteView->shownNoteId() != wanted);
            return;
        }
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        QCOMPARE(window->selectedNoteIds(), QStringList{wanted});
        QCOMPARE(window->noteView->shownNoteId(), wanted);
        QCOMPARE(window->listModel->rowCount(), noteCount());
        if (!later.isEmpty())
            QVERIFY(window->listModel->rowOf(later) >= 0);
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestUrlDispatcher)
#include "tst_urldispatcher.moc"
