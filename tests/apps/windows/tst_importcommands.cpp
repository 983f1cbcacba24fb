// Import Folder with a driven folder dialog, and the report every import ends with.
#include "apps/windows/mainwindow.h"
#include "store/core/library.h"
#include "transfer/import/report.h"
#include "windowtestbed.h"

#include "dialogdriver.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QtTest>

namespace velm::app {

namespace {

// Chooses the folder in the folder dialog: opens it and accepts with no name typed, which chooses
// the open folder. The choice is read back before the dialog closes. QFileDialog::accept is not
// used: it checks the typed name against the file system model, which fills on a thread of its
// own, and may answer with a message box of its own; opened from inside the driver's timer, that
// box would never be answered and the test would hang.
DialogDriver::Step choosingFolder(const QString &folder)
{
    return [folder](QWidget *dialog) {
        auto *chooser = qobject_cast<QFileDialog *>(dialog);
        if (!chooser) {
            qobject_cast<QDialog *>(dialog)->reject();
            return;
        }
        chooser->setDirectory(folder);
        if (auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->clear();
        const QStringList chosen = chooser->selectedFiles();
        if (chosen.size() != 1 || QFileInfo(chosen.first()) != QFileInfo(folder)) {
            qWarning() << "the folder dialog chose" << chosen << "instead of" << folder;
            chooser->reject();
            return;
        }
        static_cast<QDialog *>(chooser)->done(QDialog::Accepted); // no checks, unlike accept()
    };
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestImportCommands : public testbed::WindowTestCase {
    Q_OBJECT

public:
    // Qt's own folder dialog on every platform, so the steps meet the same dialog everywhere.
    TestImportCommands() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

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
        const int notebooks = int(library->notebooks().size());
        DialogDriver driver({cancelling()});
        window->importFolder();
        QCOMPARE(driver.titles, QStringList{"Import Folder"});
        QCOMPARE(driver.unexpected, 0);
        QCOMPARE(library->notebooks().size(), notebooks);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void importsTheChosenFolder()
    {
        const QString folder = dir.filePath(QStringLiteral("Field &amp; <b>notes"));
        writeFile(folder + QStringLiteral("/a.md"), "# First\n\nbody");
        writeFile(folder + QStringLiteral("/b.txt"), "second");
        window = std::make_unique<MainWindow>(*library);
        const QString other = library->createNotebook(QStringLiteral("Elsewhere"), {}).id;
        window->setFilter(store::Scope{store::Scope::Kind::notebook, other});

        DialogDriver driver({choosingFolder(folder), clicking(QStringLiteral("OK"))});
        window->importFolder();
        QCOMPARE(driver.titles, (QStringList{"Import Folder", "Import"}));
        QCOMPARE(driver.texts, QStringList{"Imported 2 notes."});
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        const QString notebook = notebookNamed(QStringLiteral("Field &amp; <b>notes"));
        QVERIFY(!notebook.isEmpty());
        QCOMPARE(library->scopeNotes(store::Scope{store::Scope::Kind::notebook, notebook}).size(), 2);
        // The window shows All Notes with the last note made selected.
        QCOMPARE(window->filter.kind, store::Scope::Kind::all);
        QCOMPARE(library->noteSummary(window->currentNoteId()).title, QStringLiteral("b"));
    }

    void failuresAreNamedAsPlainText()
    {
        const QString folder = dir.filePath(QStringLiteral("mixed"));
        writeFile(folder + QStringLiteral("/R&D <i>bad.zip"), "not an archive");
        writeFile(folder + QStringLiteral("/fine.txt"), "fine");
        window = std::make_unique<MainWindow>(*library);

        QString format;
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
        QCOMPARE(library->noteSummary(window->currentNoteId()).title, QStringLiteral("fine"));
    }

    void report_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("unreadable");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<bool>("showAll");
        QTest::addColumn<int>("startKind"); // the filter shown before: 1 notebook, 6 Trash
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("endKind");
        QTest::newRow("nothing came, nothing failed")
            << 0 << 0 << false << QStringList() << false << 1 << QStringList() << 1;
        QTest::newRow("notes into the shown notebook")
            << 1 << 0 << false << QStringList() << false << 1 << QStringList{"Imported 1 note."} << 1;
        QTest::newRow("show all notes")
            << 1 << 0 << false << QStringList() << true << 1 << QStringList{"Imported 1 note."} << 0;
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
        const QString noteId = library->createNote(notebook, QStringLiteral("Made")).id;
        window = std::make_unique<MainWindow>(*library);
        window->setFilter(store::Scope{static_cast<store::Scope::Kind>(startKind), notebook});

        transfer::Report report;
        report.notes = notes;
        report.unreadable = unreadable;
        report.damaged = damaged;
        report.failedFiles = failed;
        report.lastNoteId = notes > 0 ? noteId : QString();
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->showImportReport(report, showAll);
        QCOMPARE(driver.texts, texts);
        QCOMPARE(int(window->filter.kind), endKind);
        if (!report.lastNoteId.isEmpty())
            QCOMPARE(window->currentNoteId(), report.lastNoteId);
    }
};

} // namespace velm::app

QTEST_MAIN(velm::app::TestImportCommands)
#include "tst_importcommands.moc"
