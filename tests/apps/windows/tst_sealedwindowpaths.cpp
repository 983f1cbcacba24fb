// The ways a received sealed note reaches its dialog in the main window, each through the events a
// user makes: one file dropped on the note list or on the editor, a path or file URL handed over
// as at start, and File › Open Sealed Note… walked by keyboard through its file dialog. Each time
// the PIN is typed into the boxes, the note is added, and the window shows it; a drop on the
// editor puts nothing into the open note. A sealed note picked in Settings › Import goes to its
// dialog too.

#include "apps/windows/commandline.h"
#include "apps/windows/mainwindow.h"
#include "editor/core/noteeditor.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/pinboxes.h"
#include "store/core/statements.h"
#include "tests/apps/windows/windowtestbed.h"
#include "tests/sealing/ui/sealeduirig.h"
#include "tests/testmain.h"
#include "transfer/import/report.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace tst_sealedwindowpaths {

using namespace velm;
using app::OpenSealedNoteDialog;

namespace {

const QString pin = QStringLiteral("739184");

// Answers whatever the command opens: the file dialog gets the path typed, the sealed-note dialog
// the PIN typed into its boxes, and its result page "Open Note".
struct SealedDialogDriver {
    explicit SealedDialogDriver(QString path) : path(std::move(path))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }

    void poll()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            if (files == answeredFiles || !files->isVisible())
                return;
            answeredFiles = files;
            fileDialogTitle = files->windowTitle();
            fileDialogFilters = files->nameFilters();
            auto *name = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name) {
                files->reject();
                return;
            }
            // Set whole rather than typed, so that no completion list takes the Return.
            name->setFocus();
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
            return;
        }
        auto *dialog = qobject_cast<OpenSealedNoteDialog *>(modal);
        if (!dialog || !dialog->isVisible())
            return;
        if (dialog != seen) {
            seen = dialog;
            ++dialogs;
            openedBeforeReturn = openedBeforeReturn || !handedOver;
            typed = false;
        }
        if (dialog->stage() == OpenSealedNoteDialog::needsPin && !typed && dialog->pinBoxes()) {
            typed = true;
            for (QChar c : pin)
                QTest::keyClick(dialog->pinBoxes(), Qt::Key(Qt::Key_0 + (c.unicode() - '0')));
            QTest::keyClick(dialog->pinBoxes(), Qt::Key_Enter);
        } else if (dialog->stage() == OpenSealedNoteDialog::added) {
            addedId = dialog->noteId().value_or(QString());
            for (QPushButton *button : dialog->findChildren<QPushButton *>(QStringLiteral("sealedOpenNote")))
                if (button->isVisible())
                    QTest::mouseClick(button, Qt::LeftButton);
        } else if (dialog->stage() != OpenSealedNoteDialog::reading && dialog->stage() != OpenSealedNoteDialog::opening &&
                   dialog->stage() != OpenSealedNoteDialog::adding && dialog->stage() != OpenSealedNoteDialog::needsPin) {
            failure = dialog->message();
            dialog->reject();
        }
    }

    QString path;
    QTimer timer;
    QPointer<QFileDialog> answeredFiles;
    QPointer<OpenSealedNoteDialog> seen;
    QString fileDialogTitle;
    QStringList fileDialogFilters;
    int dialogs = 0;
    bool typed = false;
    // Whether the dialog was seen before the command that handed the file over had returned.
    bool handedOver = false;
    bool openedBeforeReturn = false;
    QString addedId;
    QString failure;
};

QListView *noteListOf(QWidget *window)
{
    for (QListView *list : window->findChildren<QListView *>())
        if (list->accessibleName() == QStringLiteral("Notes"))
            return list;
    return nullptr;
}

} // namespace

class TestSealedWindowPaths : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    QTemporaryDir m_files;
    QString m_sealed;

private slots:
    void initTestCase()
    {
        app::testbed::keepSettingsIn(m_settings);
        // Ada's note, sealed for Bob's device "b" and saved where a download would land.
        const auto ada = store::Library::open(m_files.filePath(QStringLiteral("ada.db")));
        const std::optional<store::PreparedNote> prepared =
            store::prepareNoteJson(testing::paragraphDoc(QStringLiteral("Meet at nine")));
        QVERIFY(prepared);
        const QString noteId = ada->importNote(QString(), QStringLiteral("Trip plans"), *prepared, 1'700'000'000'000,
                                               1'700'000'001'000, false, QJsonValue(QJsonValue::Null), QString())
                                   .id;
        const QByteArray sealed = testing::sealedFor(*ada, noteId, {testing::device("b").recipient}, pin);
        m_sealed = m_files.filePath(QStringLiteral("From Ada.velmseal"));
        app::testbed::writeFile(m_sealed, sealed);
    }

    // A copy without an account service can't send sealed notes: the File and Note menus' entries
    // and the note list's are off and say why, and the command does nothing; a sealed note made for
    // this PC still opens.
    void sendingNeedsAnAccountService()
    {
        testing::SealedUiRig rig(false);
        rig.service.reset();
        rig.account = app::AccountService::create(*rig.settings, true);
        rig.service = std::make_unique<app::SealingService>(*rig.account, rig.device);
        const QString open = rig.note(QStringLiteral("Groceries"), testing::paragraphDoc(QStringLiteral("Milk")));
        app::MainWindow window(*rig.library);
        window.setSealing(rig.service.get());
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.selectNote(open);
        QTRY_COMPARE(window.currentNoteId(), open);
        for (QAction *top : window.menuBar()->actions())
            if (top->menu())
                emit top->menu()->aboutToShow();
        int entries = 0;
        for (QAction *action : window.findChildren<QAction *>()) {
            if (action->text() != QStringLiteral("Send &Encrypted…"))
                continue;
            ++entries;
            QVERIFY(!action->isEnabled());
            QCOMPARE(action->statusTip(), app::SealingService::cantSendText());
        }
        QCOMPARE(entries, 2);
        QVERIFY(app::SealingService::cantSendText().contains(QStringLiteral("no account service")));
        // The note list's own entry, from its context menu.
        QListView *list = noteListOf(&window);
        QVERIFY(list);
        std::optional<bool> listEntryOn;
        QTimer::singleShot(0, [&listEntryOn] {
            if (auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *action : shown->actions())
                    if (action->text() == QStringLiteral("Send Encrypted…"))
                        listEntryOn = action->isEnabled();
                shown->close();
            }
        });
        const QRect row = list->visualRect(list->model()->index(0, 0));
        QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), list->viewport()->mapToGlobal(row.center()));
        QCoreApplication::sendEvent(list->viewport(), &event);
        QCOMPARE(listEntryOn, std::optional<bool>(false));
        // The command itself, were it reached, opens nothing.
        QString opened;
        QTimer::singleShot(200, [&opened] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                opened = modal->windowTitle();
                modal->close();
            }
        });
        for (QAction *action : window.findChildren<QAction *>()) {
            if (action->text() == QStringLiteral("Send &Encrypted…")) {
                action->setEnabled(true);
                action->trigger();
                break;
            }
        }
        QTest::qWait(300);
        QCOMPARE(opened, QString());
        // File › Open Sealed Note stays.
        bool opening = false;
        for (QAction *action : window.findChildren<QAction *>())
            opening = opening || (action->text() == QStringLiteral("Open Sea&led Note…") && action->isEnabled());
        QVERIFY(opening);
    }

    void reachesItsDialog_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("dropped on the note list") << QStringLiteral("list");
        QTest::newRow("dropped on the open note") << QStringLiteral("editor");
        QTest::newRow("path handed over at start") << QStringLiteral("path");
        QTest::newRow("file URL handed over at start") << QStringLiteral("url");
        QTest::newRow("File > Open Sealed Note by keyboard") << QStringLiteral("menu");
        QTest::newRow("chosen in Settings > Import") << QStringLiteral("settings");
    }

    void reachesItsDialog()
    {
        QFETCH(QString, way);
        testing::SealedUiRig rig(false);
        const QString open = rig.note(QStringLiteral("Groceries"), testing::paragraphDoc(QStringLiteral("Milk")));
        app::MainWindow window(*rig.library);
        window.setSealing(rig.service.get());
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.selectNote(open);
        QTRY_COMPARE(window.currentNoteId(), open);
        const int notesBefore = rig.countNotes();

        SealedDialogDriver driver(m_sealed);
        if (way == u"list") {
            QListView *list = noteListOf(&window);
            QVERIFY(list);
            QVERIFY(app::testbed::dropFile(list->viewport(), m_sealed));
        } else if (way == u"editor") {
            auto *editor = window.findChild<editor::NoteEditor *>();
            QVERIFY(editor);
            QVERIFY(app::testbed::dropFile(editor->viewport(), m_sealed));
        } else if (way == u"path" || way == u"url") {
            const QString line = way == u"path" ? m_sealed : app::commandLineTarget({QStringLiteral("Velmora"), m_sealed});
            if (way == u"url")
                QVERIFY(line.startsWith(QStringLiteral("file:///")));
            window.handleUrl(line);
        } else if (way == u"settings") {
            // A sealed note picked among files to import goes to its dialog, not in as an attachment.
            const app::transfer::Report report = window.importForSettings({m_sealed}, QString());
            QVERIFY(report.lastNoteId.isEmpty());
            QVERIFY(report.failedFiles.isEmpty());
            QCOMPARE(rig.countNotes(), notesBefore);
        } else {
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
            QMenu *file = nullptr;
            QTRY_VERIFY((file = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
            // "Export &Library…" shares the L: the first press highlights the entry, Enter runs it.
            QTest::keyClick(file, Qt::Key_L);
            QVERIFY(file->activeAction());
            QCOMPARE(file->activeAction()->text(), QStringLiteral("Open Sea&led Note…"));
            QTest::keyClick(file, Qt::Key_Return);
        }
        // What handed the file over has returned; the dialog opens after it.
        driver.handedOver = true;
        QTRY_VERIFY_WITH_TIMEOUT(!driver.addedId.isEmpty() || !driver.failure.isEmpty(), 60000);
        QVERIFY2(driver.failure.isEmpty(), qPrintable(driver.failure));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(driver.dialogs, 1);
        // A menu command opens its dialog at once; a file handed over from outside opens it only
        // after the hand-over has returned.
        if (way != u"menu")
            QVERIFY2(!driver.openedBeforeReturn, "the dialog ran inside the event that handed the file over");
        if (way == u"menu") {
            QCOMPARE(driver.fileDialogTitle, QStringLiteral("Open Sealed Note"));
            QCOMPARE(driver.fileDialogFilters, QStringList{QStringLiteral("Sealed notes (*.velmseal)")});
        }

        QCOMPARE(rig.countNotes(), notesBefore + 1);
        QCOMPARE(store::queryValue(rig.library->database(), QStringLiteral("SELECT title FROM notes WHERE id = ?"),
                                   {driver.addedId})
                     .toString(),
                 QStringLiteral("Trip plans"));
        QTRY_COMPARE(window.currentNoteId(), driver.addedId);
        // The dropped file went to its dialog only: nothing came into the note that was open.
        QCOMPARE(store::queryValue(rig.library->database(), QStringLiteral("SELECT count(*) FROM resources")).toInt(), 0);
    }
};

} // namespace tst_sealedwindowpaths

VELM_TEST_MAIN(tst_sealedwindowpaths::TestSealedWindowPaths)
#include "tst_sealedwindowpaths.moc"
