// Import Folder with a driven folder dialog, and the report every import ends with.
#include "apps/windows/mainwindow.h"
#include "editor/core/atoms/resourcerecord.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "store/core/library.h"
#include "transfer/archive/library/libraryarchive.h"
#include "store/core/statements.h"
#include "transfer/import/importparts.h"
#include "transfer/import/report.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTest>

namespace velm::app {

namespace {

// Chooses the folder in the folder dialog: opens it and accepts with no name typed, which chooses
// the open folder. The choice is read back before the dialog closes. QFileDialog::accept is not
// used: it checks the typed name against the file system model, which fills on a thread of its
// own, and may answer with a message box of its own; opened from inside the driver's timer, that
// box would never be answered and the test would hang.
DialogDriver::Step choosingFolder(const QString &folder)
{
    // The lambda keeps its own copy of the path, since the step runs later, once the dialog is
    // open.
    return [folder](QWidget *dialog) {
        auto *chooser = qobject_cast<QFileDialog *>(dialog);
        // A dialog of another kind is rejected so that the call that opened it can return; the
        // test then fails on its checks instead of waiting for an answer.
        if (!chooser) {
            qobject_cast<QDialog *>(dialog)->reject();
            return;
        }
        // The folder has to be open before the name is cleared, because with an empty name the
        // open folder is the choice.
        chooser->setDirectory(folder);
        if (auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->clear();
        const QStringList chosen = chooser->selectedFiles();
        // QFileInfo compares the files meant rather than the text of the paths, so another
        // spelling of the same folder still passes. Rejecting on a mismatch keeps the import from
        // running on a wrong folder, and the warning says which one it was.
        if (chosen.size() != 1 || QFileInfo(chosen.first()) != QFileInfo(folder)) {
            qWarning() << "the folder dialog chose" << chosen << "instead of" << folder;
            chooser->reject();
            return;
        }
        // The cast to QDialog is needed because done() is protected in QFileDialog and public in
        // its base.
        static_cast<QDialog *>(chooser)->done(QDialog::Accepted); // no checks, unlike accept()
    };
}

// Chooses a file in the open-file dialog by its name in its folder.
DialogDriver::Step choosingFile(const QString &path)
{
    // Follows the same pattern as choosingFolder, but without reading the choice back: a wrong
    // choice shows up in what the test finds imported.
    return [path](QWidget *dialog) {
        auto *chooser = qobject_cast<QFileDialog *>(dialog);
        if (!chooser) {
            qobject_cast<QDialog *>(dialog)->reject();
            return;
        }
        // The folder is opened first, since just the bare file name is selected afterwards and it
        // is resolved against the open folder.
        chooser->setDirectory(QFileInfo(path).absolutePath());
        chooser->selectFile(QFileInfo(path).fileName());
        static_cast<QDialog *>(chooser)->done(QDialog::Accepted);
    };
}

using testbed::writeFile;

} // namespace

// Each dialog test follows one order: prepare files and the library, build the window, queue the
// answers in a DialogDriver, then call the command. The driver must exist before the call, because
// the command returns once its dialogs are closed. Afterwards driver.titles and driver.texts tell
// which dialogs came and what they said. The library, dir and window used throughout aren't
// declared here.
class TestImportCommands : public testbed::WindowTestCase {
    Q_OBJECT

public:
    // Qt's own folder dialog on every platform, so the steps meet the same dialog everywhere.
    TestImportCommands() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    // Finds the notebook an import made, which is named after the chosen folder or file. The name
    // must match exactly, the first match wins, and an empty id means there is none.
    QString notebookNamed(const QString &name)
    {
        for (const auto &notebook : library->notebooks()) {
            if (notebook.name == name)
                return notebook.id;
        }
        return {};
    }

private slots:
    void cancellingChangesNothing()
    {
        window = std::make_unique<MainWindow>(*library);
        // Counted before the command runs, so a notebook made ahead of the user's choice would
        // show as a difference.
        const int notebooks = int(library->notebooks().size());
        DialogDriver driver({cancelling()});
        window->importFolder();
        // One title means that cancelling ends the command at once: no report box follows the
        // folder dialog.
        QCOMPARE(driver.titles, QStringList{"Import Folder"});
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(library->notebooks().size(), notebooks);
        // A null override cursor shows that a busy cursor, if one was set, was also taken back.
        // The other commands are checked the same way.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void importsTheChosenFolder()
    {
        // The name holds an entity and a tag on purpose. The notebook must carry it character for
        // character, neither decoded nor escaped.
        const QString folder = dir.filePath(QStringLiteral("Field &amp; <b>notes"));
        writeFile(folder + QStringLiteral("/a.md"), "# First\n\nbody");
        writeFile(folder + QStringLiteral("/b.txt"), "second");
        window = std::make_unique<MainWindow>(*library);
        const QString other = library->createNotebook(QStringLiteral("Elsewhere"), {}).id;
        // The window starts on another notebook, so that ending on All Notes is a change the
        // import made and not the state it began in.
        window->setFilter(store::Scope{store::Scope::Kind::notebook, other});

        // The steps answer the dialogs in the order they open: first the folder chooser, then the
        // report box.
        DialogDriver driver({choosingFolder(folder), clicking(QStringLiteral("OK"))});
        window->importFolder();
        // Two titles but one text: the folder dialog adds its title to the record and no message.
        QCOMPARE(driver.titles, (QStringList{"Import Folder", "Import"}));
        QCOMPARE(driver.texts, QStringList{"Imported 2 notes."});
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        const QString notebook = notebookNamed(QStringLiteral("Field &amp; <b>notes"));
        QVERIFY(!notebook.isEmpty());
        QCOMPARE(library->scopeNotes(store::Scope{store::Scope::Kind::notebook, notebook}).size(), 2);
        // The window shows All Notes with the last note made selected.
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        // b.txt has no heading, so its title comes from the file name without the extension. It is
        // also the later of the two files, hence the last note made.
        QCOMPARE(library->noteSummary(window->currentNoteId()).title, QStringLiteral("b"));
    }

    // Import Folder… of a Markdown note with pictures beside it and below it: the note the window
    // shows holds each picture as the file it named, which the note view finds and shows as a
    // picture, and nothing else of the folder comes in as a note. A path out of the folder and a
    // missing file keep their words. Saved back from the editor, the note is what was stored.
    void aFoldersPicturesShowInTheirNote()
    {
        const QString folder = dir.filePath(QStringLiteral("harbour"));
        // The four pictures cover the cases: one inside a line of text, one in a subfolder, one
        // outside the chosen folder and one that doesn't exist.
        writeFile(folder + QStringLiteral("/harbour.md"),
                  "# Harbour\n\nBefore ![pic](pic.png) after\n\n![deep](img/deep.png)\n\n"
                  "![out](../outside.png)\n\n![gone](missing.png)\n");
        // QImage::save doesn't create folders, so img has to be there before deep.png is written.
        QDir().mkpath(folder + QStringLiteral("/img"));
        // Width and height differ, so the size check further down would also notice swapped sides.
        QImage picture(6, 4, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(folder + QStringLiteral("/pic.png")));
        QVERIFY(picture.save(folder + QStringLiteral("/img/deep.png")));
        // This file really exists beside the chosen folder. The link to it is therefore turned
        // down for leading out of the folder, not because the file is missing.
        QVERIFY(picture.save(dir.filePath(QStringLiteral("outside.png"))));
        window = std::make_unique<MainWindow>(*library);

        DialogDriver driver({choosingFolder(folder), clicking(QStringLiteral("OK"))});
        window->importFolder();
        QCOMPARE(driver.titles, (QStringList{"Import Folder", "Import"}));
        // The two pictures are stored with the note, not made notes of their own.
        QCOMPARE(driver.texts, QStringList{"Imported 1 note, 2 files."});
        const QString notebook = notebookNamed(QStringLiteral("harbour"));
        QCOMPARE(library->scopeNotes(store::Scope{store::Scope::Kind::notebook, notebook}).size(), 1);
        QCOMPARE(library->noteSummary(window->currentNoteId()).title, QStringLiteral("Harbour"));

        // The stored document is the reference: what the editor gives back must equal it node for
        // node, so showing a note doesn't alter it.
        const store::Note stored = library->note(window->currentNoteId());
        editor::NoteEditor *shown = window->noteView->editor();
        QVERIFY(shown);
        const std::optional<doc::Node> saved = shown->document(nullptr);
        QVERIFY(saved);
        QCOMPARE(*saved, stored.document);
        // The document is flattened to one string per top-level block: "picture " and the alt text
        // for an image, the joined text for others. The order and kind of the blocks can then be
        // compared in one go.
        QStringList blocks;
        for (const doc::Node &node : saved->content) {
            if (node.type == QLatin1String("image")) {
                // The image node holds just a resource id. Looking it up through the window's own
                // resources takes the same way from id to file that the shown note depends on.
                const std::optional<editor::ResourceInfo> info =
                    window->resources()->resource(node.attrs->value(QStringLiteral("resourceId")).toString());
                QVERIFY(info);
                QCOMPARE(info->kind, QStringLiteral("image"));
                // Loads the file the id leads to. A missing or unreadable file gives a null image
                // of size 0 by 0, which fails here.
                QCOMPARE(QImage(info->path).size(), QSize(6, 4));
                blocks.append(QStringLiteral("picture ") + node.attrs->value(QStringLiteral("alt")).toString());
                continue;
            }
            // Inline nodes without text count as empty. Trimming drops the space left where the
            // picture split the line, so "Before " becomes "Before".
            QString text;
            for (const doc::Node &inline_ : node.content)
                text += inline_.text.value_or(QString());
            blocks.append(text.trimmed());
        }
        // The line with the inline picture has become three blocks: "Before", the picture and
        // "after". The heading isn't among the blocks, as it became the note's title. The two
        // pictures that couldn't be taken leave their alt texts "out" and "gone".
        QCOMPARE(blocks, (QStringList{"Before", "picture pic", "after", "picture deep", "out", "gone"}));
    }

    // Cancel on the import's progress, clicked or pressed as Escape, stops the import between two
    // batches of a folder or two notes of an Evernote export: the notes committed stay, whole, and
    // the report counts exactly those.
    void cancellingTheProgress_data()
    {
        // The four rows cross the two sources with the two ways to cancel.
        QTest::addColumn<bool>("evernote");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("Cancel clicked") << false << false;
        QTest::newRow("Escape pressed") << false << true;
        QTest::newRow("Evernote, Cancel clicked") << true << false;
        QTest::newRow("Evernote, Escape pressed") << true << true;
    }
    void cancellingTheProgress()
    {
        QFETCH(bool, evernote);
        QFETCH(bool, byKey);
        // Large enough that the import is still running when the cancel arrives; the checks below
        // fail if it finishes first.
        const int files = 2000;
        const QString folder = dir.filePath(QStringLiteral("Many"));
        const QString enex = dir.filePath(QStringLiteral("Many.enex"));
        if (evernote) {
            QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>";
            // Builds a single export file with 2000 notes in it, so here the notes must be
            // committed one after another from within one file.
            for (int i = 0; i < files; ++i)
                out += "<note><title>Note " + QByteArray::number(i) + "</title><content><![CDATA[<en-note><p>kiwi " +
                       QByteArray::number(i) + "</p></en-note>]]></content></note>\n";
            writeFile(enex, out + "</en-export>\n");
        } else {
            // The number is padded to four digits, so 7 gives n0007.md and the names sort in the
            // order of the numbers.
            for (int i = 0; i < files; ++i)
                writeFile(folder + QStringLiteral("/n%1.md").arg(i, 4, 10, QLatin1Char('0')),
                          QStringLiteral("# Note %1\n\nkiwi %1\n").arg(i).toUtf8());
        }
        // With batches of five, 2000 files make 400 batches, which leaves many points at which a
        // cancel can take hold. The setting is shared by the whole process and must be in place
        // before the import starts.
        transfer::detail::caps().batchFiles = 5;
        window = std::make_unique<MainWindow>(*library);
        const QSqlDatabase &db = library->database();
        // A folder's progress counts its files; an export's tells only its counts, so the notes in
        // the library (committed by the import's own connection) show how far it has come.
        const auto cameIn = [&](QProgressDialog *progress) {
            return evernote ? store::queryValue(db, QStringLiteral("SELECT count(*) FROM notes")).toInt()
                            : progress->value();
        };

        // Filled in by the timer below while the import runs. The starting -1 fails the later
        // range check if the timer never got as far as cancelling.
        QString label;
        int shownAt = -1;
        DialogDriver driver({evernote ? choosingFile(enex) : choosingFolder(folder),
                             [&](QWidget *dialog) {
                                 // This step just starts a timer and returns. Waiting here for
                                 // progress would hold up the import it waits for.
                                 auto *progress = qobject_cast<QProgressDialog *>(dialog);
                                 if (!progress) {
                                     qobject_cast<QDialog *>(dialog)->reject();
                                     return;
                                 }
                                 // Cancel once some batches are in, so that there is something to keep.
                                 auto *later = new QTimer(progress);
                                 // The timer is a child of the progress dialog and goes with it,
                                 // so it can't fire once the dialog is gone.
                                 later->setInterval(10);
                                 // progress and later are locals of the enclosing step and gone
                                 // when it returns, so they are captured by value. The rest
                                 // belongs to the test function, which outlasts the import, and
                                 // may be captured by reference.
                                 QObject::connect(later, &QTimer::timeout, progress, [&, progress, later] {
                                     // With batches of five, 20 files are four batches.
                                     if (cameIn(progress) < 20)
                                         return;
                                     // Stopped before the click or key press, so that events
                                     // handled while the import winds down can't bring a second
                                     // cancel.
                                     later->stop();
                                     // Label and count are read before cancelling, while they
                                     // still describe a running import.
                                     label = progress->labelText();
                                     shownAt = cameIn(progress);
                                     if (byKey) {
                                         QTest::keyClick(progress, Qt::Key_Escape);
                                         return;
                                     }
                                     auto *cancel = progress->findChild<QPushButton *>();
                                     // A check that fails in here leaves just this callback. The
                                     // import would then run to its end, and the check that fewer
                                     // than all notes were kept would fail too.
                                     QVERIFY(cancel && cancel->isVisible());
                                     QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
                                     QTest::mouseClick(cancel, Qt::LeftButton);
                                 });
                                 later->start();
                             },
                             clicking(QStringLiteral("OK"))});
        // With this off, the progress dialog is handed to the steps like any other dialog, which
        // is why it needs a step and a title of its own here.
        driver.leavesProgressAlone = false;
        if (evernote)
            window->importNoteFiles(true);
        else
            window->importFolder();
        // Put back before the first check of this function, because a failing check returns at
        // once and would leave the small batches to the tests that follow.
        transfer::detail::caps() = {};

        // The first "Import" is the progress dialog, the second is the report.
        QCOMPARE(driver.titles,
                 (QStringList{evernote ? "Import from Evernote" : "Import Folder", "Import", "Import"}));
        QCOMPARE(driver.unexpected, 0);
        QVERIFY2(label.startsWith(QStringLiteral("Importing\u2026 ")), qPrintable(label));
        // Proves that the cancel came midway: at least 20 were in and some were still to come.
        QVERIFY(shownAt >= 20 && shownAt < files);
        // The folder "Many" and the export "Many.enex" both give a notebook called "Many".
        const QString notebook = notebookNamed(QStringLiteral("Many"));
        const int kept = int(library->scopeNotes(store::Scope{store::Scope::Kind::notebook, notebook}).size());
        // The lower bound shows that cancelling didn't roll back what was committed, the upper one
        // that it did stop the import.
        QVERIFY2(kept >= 20 && kept < files, qPrintable(QString::number(kept)));
        QCOMPARE(driver.texts, QStringList{QStringLiteral("Import cancelled. Imported %1 note%2.")
                                                .arg(kept)
                                                .arg(kept == 1 ? QString() : QStringLiteral("s"))});
        // Counts over the whole library: if each note has its document row and its search row, the
        // three tables are equally long. A note cut off halfway by the cancel would make them
        // differ.
        const int notes = store::queryValue(db, QStringLiteral("SELECT count(*) FROM notes")).toInt();
        QCOMPARE(store::queryValue(db, QStringLiteral("SELECT count(*) FROM note_documents")).toInt(), notes);
        QCOMPARE(store::queryValue(db, QStringLiteral("SELECT count(*) FROM notes_fts")).toInt(), notes);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void failuresAreNamedAsPlainText()
    {
        const QString folder = dir.filePath(QStringLiteral("mixed"));
        // Plain text under a .zip name, so opening it as an archive fails. The name holds an
        // ampersand and a tag, which rich text would swallow or change.
        writeFile(folder + QStringLiteral("/R&D <i>bad.zip"), "not an archive");
        writeFile(folder + QStringLiteral("/fine.txt"), "fine");
        window = std::make_unique<MainWindow>(*library);

        QString format;
        // The format is read inside the step, since the box exists just while it is open. After
        // that the step presses OK itself, as clicking() would.
        DialogDriver driver({choosingFolder(folder), [&format](QWidget *dialog) {
                                 if (auto *box = qobject_cast<QMessageBox *>(dialog))
                                     format = box->textFormat() == Qt::PlainText ? "plain" : "rich";
                                 clickButton(dialog, QStringLiteral("OK"));
                             }});
        window->importFolder();
        // Only the failure is told, not the count of what came in.
        QCOMPARE(
            driver.texts,
            QStringList{"Not everything came in: R&D <i>bad.zip (couldn't be opened as a .zip archive)."});
        QCOMPARE(format, QStringLiteral("plain"));
        // The failed file doesn't stop its neighbour: fine.txt came in and is the note selected.
        QCOMPARE(library->noteSummary(window->currentNoteId()).title, QStringLiteral("fine"));
    }

    void report_data()
    {
        // Each row gives the fields of a report, the filter before it, and the texts and filter
        // expected after it. An empty list of texts means that no box may open.
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<bool>("showAll");
        QTest::addColumn<int>("startKind"); // the filter shown before: 1 notebook, 6 Trash
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("endKind");
        // With nothing to tell, the report stays silent and the filter is left alone.
        QTest::newRow("nothing came, nothing failed")
            << 0 << 0 << false << QStringList() << false << 1 << QStringList() << 1;
        QTest::newRow("notes into the shown notebook")
            << 1 << 0 << false << QStringList() << false << 1 << QStringList{"Imported 1 note."} << 1;
        QTest::newRow("show all notes")
            << 1 << 0 << false << QStringList() << true << 1 << QStringList{"Imported 1 note."} << 0;
        // The new note isn't in the Trash, so the window goes from kind 6 to kind 0, All Notes,
        // even though showAll is false.
        QTest::newRow("never stays in the Trash")
            << 1 << 0 << false << QStringList() << false << 6 << QStringList{"Imported 1 note."} << 0;
        QTest::newRow("only unreadable items")
            << 0 << 2 << false << QStringList() << false << 1
            << QStringList{"Imported 0 notes. 2 items couldn't be read."} << 1;
        QTest::newRow("damaged export") << 0 << 0 << true << QStringList() << false << 1
                                        << QStringList{"Imported 0 notes. An export ended early or is "
                                                       "damaged: the notes before that point "
                                                       "came in."}
                                        << 1;
        // One note came in and one item was unreadable, yet the text names just the two failed
        // files: with failures, the warning takes the place of the counts.
        QTest::newRow("failures only warn") << 1 << 1 << false << QStringList{"a.txt", "b.zip"} << false << 1
                                            << QStringList{"Not everything came in: a.txt, b.zip."} << 1;
    }

    void report()
    {
        QFETCH(int, notes);
        QFETCH(int, unreadable);
        QFETCH(bool, damaged);
        QFETCH(QStringList, failed);
        QFETCH(bool, showAll);
        QFETCH(int, startKind);
        QFETCH(QStringList, texts);
        QFETCH(int, endKind);
        const QString notebook = library->createNotebook(QStringLiteral("Shown"), {}).id;
        // A real note in the shown notebook, so the window has something to select when the report
        // names it.
        const QString noteId = library->createNote(notebook, QStringLiteral("Made")).id;
        window = std::make_unique<MainWindow>(*library);
        // The notebook id goes along for the Trash rows too; the kind decides what is shown.
        window->setFilter(store::Scope{static_cast<store::Scope::Kind>(startKind), notebook});

        transfer::Report report;
        report.notes = notes;
        report.unreadable = unreadable;
        report.damaged = damaged;
        report.failedFiles = failed;
        // The last note is named only when the row says that notes came in, as an import would
        // leave it empty otherwise.
        report.lastNoteId = notes > 0 ? noteId : QString();
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->showImportReport(report, showAll);
        QCOMPARE(driver.texts, texts);
        QCOMPARE(int(window->filter.kind), endKind);
        // Without a last note there is no selection to expect, so the check is left out.
        if (!report.lastNoteId.isEmpty())
            QCOMPARE(window->currentNoteId(), report.lastNoteId);
    }

    // Export Library from the File menu: a new folder named after the minute, and a summary.
    void exportsTheLibraryFromTheMenu()
    {
        library->createNote(library->defaultNotebookId(), QStringLiteral("Kept"), testbed::prepared(QStringLiteral("x")));
        window = std::make_unique<MainWindow>(*library);
        QAction *command = nullptr;
        // The command is found by its menu text, ampersand and ellipsis included, so a change of
        // the wording there has to be repeated here.
        for (QAction *action : window->findChildren<QAction *>()) {
            if (action->text() == QStringLiteral("Export &Library…"))
                command = action;
        }
        // The null test comes first: if no action has that text, the test fails instead of
        // crashing.
        QVERIFY(command && command->isEnabled());
        const QString parent = dir.filePath(QStringLiteral("exports"));
        QDir().mkpath(parent);
        DialogDriver driver({choosingFolder(parent), clicking(QStringLiteral("OK"))});
        command->trigger();
        const QStringList made = QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Exactly one new folder: the export makes its own inside the chosen one and doesn't
        // spread its files there.
        QCOMPARE(made.size(), 1);
        // Just the fixed start of the name is checked, since the rest depends on the time of the
        // run.
        QVERIFY(made.first().startsWith(QStringLiteral("Velmora Library ")));
        QVERIFY(QFileInfo::exists(parent + "/" + made.first() + "/library.json"));
        QCOMPARE(driver.titles, (QStringList{"Choose where to put the library folder", "Export Library"}));
        // The path appears with the platform's own separators, so the expected text has to be
        // converted the same way.
        QCOMPARE(driver.texts, QStringList{QStringLiteral("Exported 1 note.\n\nThe library is in \u201c%1\u201d.")
                                               .arg(QDir::toNativeSeparators(parent + "/" + made.first()))});
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void importLibrary_data()
    {
        // The rows cover two good sources and two manifests that must be refused. A refused one
        // adds no notes, so its count is 0.
        QTest::addColumn<QString>("choose"); // "folder": its library.json; "zip": a zip of the folder
        QTest::addColumn<QByteArray>("manifest"); // written over the exported one when not empty
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("notes");
        QTest::newRow("library.json") << "folder" << QByteArray() << "Imported 1 note." << 1;
        QTest::newRow("zip") << "zip" << QByteArray() << "Imported 1 note." << 1;
        // The format name is right and just the version is too high, which must lead to advice to
        // update instead of the general refusal below.
        QTest::newRow("newer") << "folder" << QByteArray(R"({"format":"velmora-library","formatVersion":2})")
                               << "That library was exported by a newer version of Velmora. Update Velmora to import it."
                               << 0;
        // Valid JSON, but an array where an object is expected: parsing it isn't enough to accept
        // it.
        QTest::newRow("not a library") << "folder" << QByteArray("[]")
                                       << "That isn't a Velmora library this version can read. Nothing was imported." << 0;
    }

    void importLibrary()
    {
        QFETCH(QString, choose);
        QFETCH(QByteArray, manifest);
        QFETCH(QString, text);
        QFETCH(int, notes);
        // Gives each row files of its own. The dots are replaced, so the row "library.json" works
        // in "lib library-json".
        const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char('.'), QLatin1Char('-'));
        const QString base = dir.filePath(QStringLiteral("lib ") + row);
        const QString folder = base + QStringLiteral("/Archive");
        {
            // A second library is the source, so the note that arrives can't have been in the
            // receiving one. Its database lies beside the base folder, outside what is exported
            // and zipped.
            auto other = store::Library::open(base + QStringLiteral(".sqlite3"));
            other->createNote(other->defaultNotebookId(), QStringLiteral("From afar"), testbed::prepared(QStringLiteral("x")));
            archive::exportArchive(*other, folder, 1718000000000LL);
        }
        // Overwritten after a real export, so the manifest is the one thing wrong with the
        // archive.
        if (!manifest.isEmpty())
            writeFile(folder + QStringLiteral("/library.json"), manifest);
        QString chosen = folder + QStringLiteral("/library.json");
        if (choose == u"zip") {
            QProcess zip;
            // Run from the base folder, so the paths in the zip start with "Archive/". The
            // upper-case ending also checks that the file type is recognised whatever its case.
            zip.setWorkingDirectory(base);
            zip.start(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("Archive.ZIP"), QStringLiteral("Archive")});
            // The zip program must be installed: if it can't be started, waitForFinished returns
            // false and the row fails here, before any import.
            QVERIFY(zip.waitForFinished(60000) && zip.exitCode() == 0);
            chosen = base + QStringLiteral("/Archive.ZIP");
        }
        window = std::make_unique<MainWindow>(*library);
        // Compared as a difference, so notes already in the library don't matter.
        const int before = int(library->notes({}, {}, store::NoteSort::updated, false).size());
        DialogDriver driver({choosingFile(chosen), clicking(QStringLiteral("OK"))});
        window->importLibrary();
        // The file chooser and the box with the outcome share one title, for refusals as well.
        QCOMPARE(driver.titles, (QStringList{"Import Library", "Import Library"}));
        QCOMPARE(driver.texts, QStringList{text});
        QCOMPARE(int(library->notes({}, {}, store::NoteSort::updated, false).size()), before + notes);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }
};

} // namespace velm::app

// The .moc file is included because the Q_OBJECT class is defined in this source file and not in a
// header.
VELM_TEST_MAIN(velm::app::TestImportCommands)
#include "tst_importcommands.moc"
