// Importing from the window: Import Files…, files dropped on the note list, files handed over by
// another program, and the Evernote command while no Evernote reader is built.
#include "apps/windows/mainwindow.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "transfer/export/noteexport.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "sidebarfixture.h"
#include "tests/testmain.h"

#include <QAction>
#include <QDir>
#include <QJsonArray>
#include <QMenu>
#include <QMenuBar>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTest>

namespace velm::app {

namespace {

using testbed::writeFile;

// Chooses these files of the folder in the file dialog.
DialogDriver::Step choosingFiles(const QString &folder, const QStringList &names)
{
    return [folder, names](QWidget *dialog) {
        auto *chooser = qobject_cast<QFileDialog *>(dialog);
        if (!chooser) {
            qobject_cast<QDialog *>(dialog)->reject();
            return;
        }
        chooser->setDirectory(folder);
        QStringList quoted;
        for (const QString &name : names)
            quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
        chooser->selectFile(quoted.join(QLatin1Char(' ')));
        static_cast<QDialog *>(chooser)->accept();
    };
}

// Sends a drag of these URLs over the widget and drops it; whether the drag was welcomed and the drop
// taken, each of which starts out refused.
QPair<bool, bool> dropOn(QWidget *target, const QList<QUrl> &urls, const QByteArray &noteIds = {})
{
    QMimeData data;
    data.setUrls(urls);
    if (!noteIds.isEmpty())
        data.setData(QStringLiteral("application/x-velmora-note-ids"), noteIds);
    const QPointF point(10, 10);
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    enter.ignore();
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(point, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    drop.ignore();
    QCoreApplication::sendEvent(target, &drop);
    return {enter.isAccepted() && enter.dropAction() == Qt::CopyAction,
            drop.isAccepted() && drop.dropAction() == Qt::CopyAction};
}

} // namespace

class TestFileImports : public testbed::WindowTestCase {
    Q_OBJECT

    QStringList titlesIn(const store::Scope &scope) const
    {
        QStringList titles;
        for (const store::NoteSummary &note : library->notes(scope, {}, store::NoteSort::title, true))
            titles.append(note.title);
        return titles;
    }

    // A folder of Markdown, HTML and text files.
    QString mixedFolder(const QString &name)
    {
        const QString folder = dir.filePath(name);
        writeFile(folder + QStringLiteral("/plan.md"), "# Plan\n\n- one\n- two\n");
        writeFile(folder + QStringLiteral("/page.html"),
                  "<!doctype html><html><head><title>Page</title></head><body><p>Hi <b>there</b></p></body></html>");
        writeFile(folder + QStringLiteral("/notes.txt"), "plain words\n");
        return folder;
    }

private slots:
    // Import Files… brings the chosen files into the notebook shown and tells what came in.
    void importFilesFromTheDialog()
    {
        const QString folder = mixedFolder(QStringLiteral("chosen"));
        window = std::make_unique<MainWindow>(*library);
        const QString notebook = library->createNotebook(QStringLiteral("Target"), {}).id;
        window->reloadSidebar();
        window->setFilter(store::Scope{store::Scope::Kind::notebook, notebook});

        QStringList filters;
        QString accept;
        DialogDriver driver({[&](QWidget *dialog) {
                                 if (auto *chooser = qobject_cast<QFileDialog *>(dialog)) {
                                     filters = chooser->nameFilters();
                                     accept = chooser->labelText(QFileDialog::Accept);
                                 }
                                 choosingFiles(folder, {"plan.md", "page.html", "notes.txt"})(dialog);
                             },
                             clicking(QStringLiteral("OK"))});
        window->importFilesFromDialog();
        QCOMPARE(driver.titles, (QStringList{"Import Files", "Import"}));
        QCOMPARE(driver.texts, QStringList{"Imported 3 notes."});
        QCOMPARE(filters.size(), 5);
        QCOMPARE(filters.first(), QStringLiteral("All files (*)"));
        QCOMPARE(filters.last(), QStringLiteral("Archives (*.zip)"));
        QCOMPARE(accept, QStringLiteral("Import"));
        QCOMPARE(titlesIn(store::Scope{store::Scope::Kind::notebook, notebook}).size(), 3);
        // The notebook stays shown, with a new note selected.
        QCOMPARE(window->filter.kind, store::Scope::Kind::notebook);
        QCOMPARE(window->selectedNoteIds().size(), 1);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void cancellingImportFilesChangesNothing()
    {
        window = std::make_unique<MainWindow>(*library);
        DialogDriver driver({cancelling()});
        window->importFilesFromDialog();
        QCOMPARE(driver.titles, QStringList{"Import Files"});
        QCOMPARE(titlesIn(store::Scope{}), QStringList());
    }

    // Files dropped on the list come in as attachment notes in the notebook shown, once the drop has
    // ended; in the Trash, or for note rows dragged inside the list, the list is left to itself.
    void droppedFiles_data()
    {
        QTest::addColumn<int>("filter"); // 0 all notes, 1 a notebook, 3 a tag, 6 the Trash
        QTest::addColumn<bool>("noteRows");
        QTest::addColumn<bool>("taken");
        QTest::newRow("all notes") << 0 << false << true;
        QTest::newRow("a notebook") << 1 << false << true;
        QTest::newRow("a tag") << 3 << false << true;
        QTest::newRow("the Trash") << 6 << false << false;
        QTest::newRow("note rows") << 0 << true << false;
    }

    void droppedFiles()
    {
        QFETCH(int, filter);
        QFETCH(bool, noteRows);
        QFETCH(bool, taken);
        const QString folder = mixedFolder(QStringLiteral("dropped"));
        window = std::make_unique<MainWindow>(*library);
        const QString notebook = library->createNotebook(QStringLiteral("Dropped here"), {}).id;
        const QString tag = library->createTag(QStringLiteral("tagged"), {}).id;
        window->reloadSidebar();
        if (filter == 1)
            window->setFilter(store::Scope{store::Scope::Kind::notebook, notebook});
        if (filter == 3)
            window->setFilter(store::Scope{store::Scope::Kind::tag, tag});
        if (filter == 6)
            window->setFilter(store::Scope{store::Scope::Kind::trash, {}});

        DialogDriver driver({clicking(QStringLiteral("OK"))});
        const QList<QUrl> files{QUrl::fromLocalFile(folder + "/plan.md"), QUrl::fromLocalFile(folder + "/notes.txt")};
        const QByteArray rows = noteRows ? QByteArray("[]") : QByteArray();
        // A web address among them: the drag isn't welcomed, so no drop follows and nothing comes in.
        const QPair<bool, bool> mixed =
            dropOn(window->noteList->viewport(), files + QList<QUrl>{QUrl("https://example.com/x.txt")}, rows);
        QCOMPARE(mixed, qMakePair(false, false));
        QCOMPARE(titlesIn(store::Scope{}), QStringList());
        QCOMPARE(dropOn(window->noteList->viewport(), {}, rows), qMakePair(false, false));
        const auto [welcomed, took] = dropOn(window->noteList->viewport(), files, rows);
        QCOMPARE(welcomed, taken);
        QCOMPARE(took, taken);
        if (!taken) {
            QCOMPARE(driver.titles, QStringList());
            QCOMPARE(titlesIn(store::Scope{}), QStringList());
            return;
        }
        // The import runs once the drop has ended, on a thread of its own.
        QCOMPARE(titlesIn(store::Scope{}), QStringList());
        QTRY_COMPARE(driver.texts, QStringList{"Imported 2 notes, 2 files."});
        const QStringList all = titlesIn(store::Scope{});
        QCOMPARE(all.size(), 2);
        const QStringList inNotebook = titlesIn(store::Scope{store::Scope::Kind::notebook, notebook});
        QCOMPARE(inNotebook.size(), filter == 1 ? 2 : 0);
        // The new note is selected where the list shows it; a tag's list doesn't.
        QCOMPARE(window->selectedNoteIds().size(), filter == 3 ? 0 : 1);
    }

    // Paths handed over by another program: only absolute paths of things that exist come in, into the
    // default notebook, and the list switches to all notes with the new note selected.
    void handedOverPaths()
    {
        const QString folder = mixedFolder(QStringLiteral("handed"));
        window = std::make_unique<MainWindow>(*library);
        const QString notebook = library->createNotebook(QStringLiteral("Shown"), {}).id;
        window->reloadSidebar();
        window->setFilter(store::Scope{store::Scope::Kind::notebook, notebook});
        window->setSearchText(QStringLiteral("nothing matches"));

        DialogDriver driver;
        window->importFiles({QStringLiteral("relative.txt"), folder + QStringLiteral("/missing.txt"), QString()});
        QCOMPARE(titlesIn(store::Scope{}), QStringList());
        QCOMPARE(window->searchField->text(), QStringLiteral("nothing matches"));

        window->importFiles({folder + QStringLiteral("/plan.md"), folder + QStringLiteral("/../handed/notes.txt")});
        QCOMPARE(driver.titles, QStringList());
        QCOMPARE(titlesIn(store::Scope{}).size(), 2);
        QCOMPARE(titlesIn(store::Scope{store::Scope::Kind::notebook, notebook}), QStringList());
        QCOMPARE(window->searchField->text(), QString());
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        // The note opens in the turn after the list is shown.
        QTRY_COMPARE(window->selectedNoteIds().size(), 1);
        QCOMPARE(window->noteView->shownNoteId(), window->selectedNoteIds().first());
    }

    // After handed-over paths the sidebar's counts and the list of all notes are those of the
    // library as it stands, in the list's order and with its filters where they stay, whatever the
    // window showed before; the last note that came in is chosen.
    void handedOverPathsLeaveTheWindowAsTheLibraryStands_data()
    {
        QTest::addColumn<bool>("fromNotebook");
        QTest::addColumn<bool>("pinnedOnly");
        QTest::addColumn<int>("sort");
        QTest::addColumn<bool>("ascending");
        QTest::newRow("from a notebook, newest first") << true << false << int(store::NoteSort::updated) << false;
        QTest::newRow("from a notebook with a filter") << true << true << int(store::NoteSort::title) << true;
        QTest::newRow("all notes by title") << false << false << int(store::NoteSort::title) << true;
        QTest::newRow("all notes, pinned only") << false << true << int(store::NoteSort::title) << false;
    }

    void handedOverPathsLeaveTheWindowAsTheLibraryStands()
    {
        QFETCH(bool, fromNotebook);
        QFETCH(bool, pinnedOnly);
        QFETCH(int, sort);
        QFETCH(bool, ascending);
        const QString folder = mixedFolder(QStringLiteral("refreshed"));
        const QString kept = library->createNotebook(QStringLiteral("Kept"), {}).id;
        for (const char *title : {"Alpha", "Omega"}) {
            const QString id = library->createNote(kept, QString::fromLatin1(title)).id;
            library->setPinned(id, true);
        }
        window = std::make_unique<MainWindow>(*library);
        window->setSort(store::NoteSort(sort), ascending);
        if (fromNotebook)
            window->setFilter(store::Scope{store::Scope::Kind::notebook, kept});
        if (pinnedOnly) {
            ListFilters filters;
            filters.pinned = true;
            window->setListFilters(filters);
        }

        DialogDriver driver;
        window->importFiles({folder + QStringLiteral("/plan.md"), folder + QStringLiteral("/notes.txt")});
        QCOMPARE(driver.titles, QStringList());

        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        // A filter stays only where the list showed all notes already.
        const bool filtered = pinnedOnly && !fromNotebook;
        QCOMPARE(window->listFlags.pinned, filtered);
        QStringList expected;
        for (const store::NoteSummary &note :
             library->notes(store::Scope{}, filtered ? QStringLiteral("is:pinned") : QString(), store::NoteSort(sort),
                            ascending))
            expected.append(note.id);
        QStringList listed;
        for (int row = 0; row < window->listModel->rowCount(); ++row)
            listed.append(window->listModel->summaryAt(row).id);
        QCOMPARE(listed, expected);

        const store::SidebarCounts counts = library->sidebarCounts();
        QCOMPARE(counts.live, 4);
        QCOMPARE(rowOf(window->sidebar, "all")->text(1), QString::number(counts.live));
        QCOMPARE(rowOf(window->sidebar, "notebook", library->defaultNotebookId())->text(1), QStringLiteral("2"));
        QCOMPARE(rowOf(window->sidebar, "notebook", kept)->text(1), QStringLiteral("2"));
        if (!filtered) {
            // The note opens in the turn after the list is shown.
            QTRY_COMPARE(library->noteSummary(window->noteView->shownNoteId()).notebookId, library->defaultNotebookId());
            QCOMPARE(window->selectedNoteIds().size(), 1);
            QCOMPARE(window->noteView->shownNoteId(), window->selectedNoteIds().first());
        }
    }

    // The note that came in opens a turn after the list shows it; a note the user clicks in the
    // list before then stays open.
    void noteClickedBeforeTheImportedOneOpensStays_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("clicked first") << true;
        QTest::newRow("left alone") << false;
    }

    void noteClickedBeforeTheImportedOneOpensStays()
    {
        QFETCH(bool, click);
        const QString folder = mixedFolder(QStringLiteral("clicked"));
        const QStringList earlier = {library->createNote(library->defaultNotebookId(), QStringLiteral("Older")).id,
                                     library->createNote(library->defaultNotebookId(), QStringLiteral("Other")).id};
        window = std::make_unique<MainWindow>(*library);
        window->resize(1280, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        DialogDriver driver;
        window->importFiles({folder + QStringLiteral("/plan.md")});
        // The one of the earlier notes not chosen when the import ended.
        const QString older = window->selectedNoteIds().contains(earlier.first()) ? earlier.last() : earlier.first();
        const int row = window->listModel->rowOf(older);
        QVERIFY(row >= 0);
        if (click) {
            const QRect rect = window->noteList->visualRect(window->listModel->index(row, 0));
            QVERIFY(!rect.isEmpty());
            QTest::mouseClick(window->noteList->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
            QCOMPARE(window->selectedNoteIds(), QStringList{older});
        }
        QString imported;
        for (const store::NoteSummary &note : library->notes(store::Scope{}, QString(), store::NoteSort::updated, false))
            if (!earlier.contains(note.id))
                imported = note.id;
        QVERIFY(!imported.isEmpty());
        if (click) {
            // The turn the imported note would open in comes and goes.
            for (int turn = 0; turn < 3; ++turn) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::processEvents();
            }
        }
        QTRY_COMPARE(window->noteView->shownNoteId(), click ? older : imported);
        QCOMPARE(window->selectedNoteIds(), QStringList{click ? older : imported});
    }

    // A handed-over path that can't be read is named; what did come in stays.
    void handedOverFailureIsNamed()
    {
        const QString folder = dir.filePath(QStringLiteral("bad"));
        writeFile(folder + QStringLiteral("/broken.zip"), "not an archive");
        writeFile(folder + QStringLiteral("/fine.txt"), "fine");
        window = std::make_unique<MainWindow>(*library);
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->importFiles({folder + QStringLiteral("/broken.zip"), folder + QStringLiteral("/fine.txt")});
        QCOMPARE(driver.titles, QStringList{"Import"});
        QVERIFY(driver.texts.value(0).startsWith(QStringLiteral("Not everything came in: broken.zip")));
        QCOMPARE(titlesIn(store::Scope{}), QStringList{"fine"});
    }

    // Import Notes from JSON… in the File menu brings back a note that the window exported, as a new
    // note in the notebook shown, and names the chosen file that is no note.
    void noteExportedFromTheWindowComesBack()
    {
        const QString folder = dir.filePath(QStringLiteral("json round trip"));
        QDir().mkpath(folder);
        const auto prepared = store::prepareNoteJson(QJsonObject{
            {"type", "doc"},
            {"content", QJsonArray{QJsonObject{
                            {"type", "paragraph"},
                            {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Packing list"}}}}}}}});
        QVERIFY(prepared);
        const QString original = library->createNote({}, QStringLiteral("Trip <b>plans</b>"), *prepared).id;
        library->setPinned(original, true);
        library->setNoteTags(original, {library->createTag(QStringLiteral("travel"), {}).id});
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(original);

        const auto savedDialog = transfer::saveFileDialog();
        transfer::saveFileDialog() = [&](QWidget *, const QString &, const QString &, const QString &) {
            return folder + QStringLiteral("/exported.json");
        };
        window->noteExportActions().at(2)->trigger();
        transfer::saveFileDialog() = savedDialog;
        QVERIFY(QFile::exists(folder + QStringLiteral("/exported.json")));
        writeFile(folder + QStringLiteral("/settings.json"), "{\"theme\": \"dark\"}");

        const QString notebook = library->createNotebook(QStringLiteral("Shown"), {}).id;
        window->reloadSidebar();
        window->setFilter(store::Scope{store::Scope::Kind::notebook, notebook});
        QAction *entry = nullptr;
        for (QAction *top : window->menuBar()->actions()) {
            if (!top->menu())
                continue;
            for (QAction *action : top->menu()->actions()) {
                if (action->text() == QStringLiteral("Import Notes from &JSON\u2026"))
                    entry = action;
            }
        }
        QVERIFY(entry);
        QVERIFY(entry->isEnabled());
        DialogDriver driver({choosingFiles(folder, {"exported.json", "settings.json"}),
                             clicking(QStringLiteral("OK")), clicking(QStringLiteral("OK"))});
        entry->trigger();
        QCOMPARE(driver.titles, (QStringList{"Import Notes from JSON", "Import", "Import"}));
        QCOMPARE(driver.texts.value(0),
                 QStringLiteral("These files aren't Velmora notes this version can read: settings.json."));
        QVERIFY(driver.texts.value(1).startsWith(QStringLiteral("Imported 1 note")));

        QCOMPARE(titlesIn(store::Scope{store::Scope::Kind::notebook, notebook}),
                 QStringList{"Trip <b>plans</b>"});
        const QStringList selected = window->selectedNoteIds();
        QCOMPARE(selected.size(), 1);
        QVERIFY(selected.first() != original);
        const store::Note copy = library->note(selected.first());
        const store::Note source = library->note(original);
        QCOMPARE(copy.document, source.document);
        QVERIFY(copy.summary.pinned);
        QCOMPARE(copy.summary.tagIds, source.summary.tagIds);
        QCOMPARE(copy.summary.createdAt, source.summary.createdAt);
        QCOMPARE(window->filter.kind, store::Scope::Kind::notebook);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // A file that is no Evernote export is named as unreadable, and nothing else is said; an
    // export cut inside its first note is called damaged, not foreign.
    void evernoteExportsAreNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("told");
        QTest::newRow("no export")
            << "My <b>export.enex" << QByteArray("<html><body>no export</body></html>")
            << "These files aren't Evernote exports this version can read: My <b>export.enex.";
        QTest::newRow("cut in its first note")
            << "Cut.enex"
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export><note><title>A</ti")
            << "Imported 0 notes. An export ended early or is damaged: the notes before that point came in.";
    }

    void evernoteExportsAreNamed()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, told);
        const QString file = dir.filePath(QStringLiteral("enex/") + name);
        writeFile(file, content);
        window = std::make_unique<MainWindow>(*library);
        DialogDriver driver({choosingFiles(QFileInfo(file).absolutePath(), {QFileInfo(file).fileName()}),
                             clicking(QStringLiteral("OK"))});
        window->importNoteFiles(true);
        QCOMPARE(driver.titles, (QStringList{"Import from Evernote", "Import"}));
        QCOMPARE(driver.texts, QStringList{told});
        QCOMPARE(titlesIn(store::Scope{}), QStringList());
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestFileImports)
#include "tst_fileimports.moc"
