// The open note in the window: switching away from typing the library won't store, and the note's
// header following organising changes made from the sidebar.
#include "apps/windows/mainwindow.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QLabel>
#include <QListView>
#include <QToolButton>
#include <QTest>

namespace velm::app {

class TestOpenNote : public testbed::WindowTestCase {
    Q_OBJECT

    NoteView *view() const { return window->findChild<NoteView *>(); }
    QListView *list() const { return window->findChild<QWidget *>(QStringLiteral("listPane"))->findChild<QListView *>(); }
    QString headerNotebook() const
    {
        return view()->findChild<QToolButton *>(QStringLiteral("notebookButton"))->text();
    }

    void openWindowOn(const QString &noteId)
    {
        window = std::make_unique<MainWindow>(*library);
        window->resize(1100, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->selectNote(noteId);
        QCOMPARE(view()->shownNoteId(), noteId);
    }

private slots:
    // With the library refusing writes, moving down the list with the keyboard keeps the typed
    // note open with its typing and the list's selection on it; once writes are taken again the
    // retry stores the typing and the next move opens the other note.
    void switchingWhileStoresFail()
    {
        const QString notebook = library->createNotebook(QStringLiteral("Plans"), {}).id;
        const QString older = library->createNote(notebook, QStringLiteral("Older")).id;
        const QString newer = library->createNote(notebook, QStringLiteral("Newer")).id;
        library->saveNote(newer, QStringLiteral("Newer"), std::nullopt); // newest first in the list
        openWindowOn(newer);
        const QString top = window->currentNoteId();
        const QString below = top == newer ? older : newer;

        editor::NoteEditor *editor = view()->editor();
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("kept"));
        store::execute(library->database(),
                       QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON notes "
                                      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));

        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Down);
        QCOMPARE(view()->shownNoteId(), top);
        QCOMPARE(window->currentNoteId(), top);
        QCOMPARE(editor->toPlainText(), QStringLiteral("kept"));
        QVERIFY(view()->hasUnsavedEdits());
        QCOMPARE(view()->findChild<QLabel *>(QStringLiteral("saveStatus"))->text(),
                 QStringLiteral("Not saved — will retry"));

        store::execute(library->database(), QStringLiteral("DROP TRIGGER refuse"));
        QTRY_VERIFY_WITH_TIMEOUT(!view()->hasUnsavedEdits(), 5000);
        QCOMPARE(library->note(top).summary.snippet, QStringLiteral("kept"));
        QTest::keyClick(list(), Qt::Key_Down);
        QCOMPARE(view()->shownNoteId(), below);
    }

    // The open note is moved with Move to Notebook, then its notebook is renamed from the sidebar:
    // the header names the notebook the note is in, as it is now called.
    void headerFollowsOrganisingChanges()
    {
        const QString home = library->createNotebook(QStringLiteral("Home"), {}).id;
        const QString work = library->createNotebook(QStringLiteral("Work"), {}).id;
        const QString note = library->createNote(home, QStringLiteral("Plan")).id;
        openWindowOn(note);
        QCOMPARE(headerNotebook(), QStringLiteral("Home"));

        {
            DialogDriver moving({answering(QStringLiteral("Work"))});
            window->moveNotesToNotebook();
            QCOMPARE(moving.titles, QStringList{"Move to Notebook"});
        }
        QCOMPARE(library->noteSummary(note).notebookId, work);
        QCOMPARE(view()->shownNoteId(), note);
        QCOMPARE(headerNotebook(), QStringLiteral("Work"));

        DialogDriver renaming({answering(QStringLiteral("Office"))});
        window->renameNotebook(work);
        QCOMPARE(renaming.titles, QStringList{"Rename Notebook"});
        QCOMPARE(view()->shownNoteId(), note);
        QCOMPARE(headerNotebook(), QStringLiteral("Office"));
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestOpenNote)
#include "tst_opennote.moc"
