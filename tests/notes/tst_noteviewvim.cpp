// Vim mode in the note view: switching it on and off, the status line, the answers to :w and
// :q, and an outside change arriving while the user types in insert mode.
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"

#include "editor/core/noteeditor.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "vim/editor/vimcontroller.h"
#include "vim/editor/vimeditorbuffer.h"
#include "vim/editor/vimstatusline.h"
#include "tests/testmain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

namespace tst_noteviewvim {

using namespace velm;

namespace {

// Turns each line of the body into a paragraph: "Milk\n\nBread" gives three, the middle one empty.
// The result is taken without a check, as the document built here is expected to be well formed.
store::PreparedNote preparedText(const QString &body)
{
    QJsonArray content;
    for (const QString &line : body.split(u'\n')) {
        QJsonObject paragraph{{"type", "paragraph"}};
        // An empty line becomes a paragraph without a content key, rather than one holding a text
        // node with an empty string.
        if (!line.isEmpty())
            paragraph["content"] = QJsonArray{QJsonObject{{"type", "text"}, {"text", line}}};
        content.append(paragraph);
    }
    return *store::prepareNoteJson(QJsonObject{{"type", "doc"}, {"content", content}});
}

// Recognises the timer by its interval of 400 ms among the view's direct children, as it has no
// name to go by here. If the view's interval changes, this returns null and the caller's check
// fails.
QTimer *saveTimerOf(app::NoteView &view)
{
    for (QTimer *timer : view.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->interval() == 400)
            return timer;
    return nullptr;
}

} // namespace

class TestNoteViewVim : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::ResourceLibrary> resources;
    std::unique_ptr<app::NoteView> view;
    int opened = 0;

    // Also finds the line while it is hidden, which lets tests ask about it before Vim mode is
    // switched on.
    editor::VimStatusLine *statusLine() { return view->findChild<editor::VimStatusLine *>(); }

private slots:
    void init()
    {
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        resources = std::make_unique<app::ResourceLibrary>(*library);
        view = std::make_unique<app::NoteView>(*library, resources.get());
        view->resize(700, 500);
        view->show();
    }

    void cleanup()
    {
        // The view was built on the other two, so it is released before them.
        view.reset();
        resources.reset();
        library.reset();
    }

    void switchingOnAndOff()
    {
        const QString id = library->createNote(QString(), QStringLiteral("Plan"), preparedText("abc")).id;
        view->showNote(id);
        QVERIFY(!statusLine()->isVisible());
        view->setVimMode(true, vim::VimOptions{1, 0, 1, 0});
        QVERIFY(view->vimModeController());
        QVERIFY(statusLine()->isVisible());
        QCOMPARE(statusLine()->shownStatus().ruler, QStringLiteral("1,1"));
        QVERIFY(view->editor()->gutterWidth() > 0);
        // In normal mode x deletes the character under the cursor, so "abc" becomes "bc"; l then
        // moves one to the right and the ruler goes from 1,1 to 1,2.
        QTest::keyClicks(view->editor(), QStringLiteral("x"));
        QCOMPARE(view->editor()->toPlainText(), QStringLiteral("bc"));
        QTest::keyClicks(view->editor(), QStringLiteral("l"));
        QCOMPARE(statusLine()->shownStatus().ruler, QStringLiteral("1,2"));
        view->setVimMode(false, vim::VimOptions{});
        QVERIFY(!statusLine()->isVisible());
        QCOMPARE(view->editor()->gutterWidth(), 0);
        QTest::keyClicks(view->editor(), QStringLiteral("x"));
        // With Vim mode off the same key types a letter. Where it lands depends on the cursor, so
        // the test just looks for it.
        QVERIFY(view->editor()->toPlainText().contains(u'x'));
    }

    // The status line stands under a text the user can change: not under a Paper Note, a note
    // in the Trash or no note, whether Vim mode was on before the note was shown or after.
    void statusLineOnlyUnderAnEditableText_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("onFirst");
        QTest::addColumn<bool>("visible");
        // Makes eight rows, four kinds of note for each of the two orders. The order is part of
        // the row's name, which keeps the names distinct.
        for (const bool onFirst : {true, false}) {
            const char *when = onFirst ? ", Vim mode on before" : ", Vim mode on after";
            QTest::addRow("a text note%s", when) << "text" << onFirst << true;
            QTest::addRow("a Paper Note%s", when) << "paper" << onFirst << false;
            QTest::addRow("a note in the Trash%s", when) << "trash" << onFirst << false;
            QTest::addRow("no note%s", when) << "none" << onFirst << false;
        }
    }
    void statusLineOnlyUnderAnEditableText()
    {
        QFETCH(QString, shown);
        QFETCH(bool, onFirst);
        QFETCH(bool, visible);
        // No pane is made for the paper rows, so what they test is the status line alone.
        view->createPaperPane = nullptr;
        QString id = library->createNote(QString(), QStringLiteral("Plan"), preparedText("abc")).id;
        if (shown == QLatin1String("paper"))
            store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                           {id});
        if (shown == QLatin1String("trash"))
            library->trashNote(id);
        // An empty id makes the view show no note at all.
        if (shown == QLatin1String("none"))
            id.clear();
        // A text note shown first, so that the line was there before the note changed.
        const QString before = library->createNote(QString(), QStringLiteral("Before"), preparedText("x")).id;
        if (onFirst) {
            view->showNote(before);
            view->setVimMode(true, vim::VimOptions{});
            QVERIFY(statusLine()->isVisible());
            view->showNote(id);
        } else {
            view->showNote(id);
            view->setVimMode(true, vim::VimOptions{});
        }
        QCOMPARE(statusLine()->isVisible(), visible);
        // Whatever the row showed, going back to a text note must bring the line up again without
        // another call to setVimMode().
        view->showNote(before);
        QVERIFY(statusLine()->isVisible());
    }

    // Calls the engine's handler directly instead of typing the commands, so it tests the view's
    // answers and not the command line. The title is stored with spaces around it, while the
    // message must name it as "Plan".
    void exCommands()
    {
        const QString id = library->createNote(QString(), QStringLiteral("  Plan  "), preparedText("abc")).id;
        view->showNote(id);
        view->setVimMode(true, vim::VimOptions{});
        auto &engine = view->vimModeController()->vimEngine();
        QTest::keyClicks(view->editor(), QStringLiteral("x"));
        QVERIFY(view->hasUnsavedEdits());
        const std::optional<vim::VimMessage> written = engine.exHandler(vim::VimExCommand::write);
        QVERIFY(written);
        QCOMPARE(written->text, QStringLiteral("\"Plan\" written"));
        QVERIFY(!written->error);
        QVERIFY(!view->hasUnsavedEdits());
        QSignalSpy close(view.get(), &app::NoteView::closeRequested);
        // Quitting gives no message, and the request to close must not come during the call: the
        // count is still 0 right after it and reaches 1 once the event loop has run.
        QCOMPARE(engine.exHandler(vim::VimExCommand::quit), std::nullopt);
        QCOMPARE(close.count(), 0);
        QTRY_COMPARE(close.count(), 1);
    }

    void outsideChangeArrivesInInsertMode()
    {
        const QString id =
            library->createNote(QString(), QStringLiteral("Plan"), preparedText("Milk\n\nBread")).id;
        view->showNote(id);
        view->setVimMode(true, vim::VimOptions{0, 0, 0, 0});
        editor::VimController *controller = view->vimModeController();
        // G goes to the last line and A opens insert mode at its end, so the rest is typed as text
        // and gives "Bread and rye". No Escape follows, which leaves the insert open for the
        // reload.
        QTest::keyClicks(view->editor(), QStringLiteral("GA and rye"));
        QCOMPARE(controller->vimEngine().mode, vim::VimMode::insert);

        // Someone else changes the first paragraph meanwhile.
        store::SyncItem received = library->itemPayloadOf(sync::Kind::note, id);
        QJsonObject payload = received.payload.toObject();
        // Changes the first paragraph while the typing went into the last, so the two edits don't
        // touch the same text. The other fields of the payload stay as the library gave them.
        payload.insert(QStringLiteral("document"), preparedText("Oat milk\n\nBread").document.toJson());
        received.payload = payload;
        QVERIFY(library->applyRemoteItem(received));

        QTimer *timer = saveTimerOf(*view);
        // A running timer shows that the typing hasn't been saved yet. Had it been stored already,
        // the reload would have nothing of the user's to bring together with the change.
        QVERIFY(timer && timer->isActive());
        // The view stores the typing against what arrived and shows the note again, replacing the
        // document under the open insert, which was recorded and closed first.
        view->reload();
        const QString shown = view->editor()->toPlainText();
        // Checks that the typed words survived at the end; the full text is kept in shown to
        // compare against below.
        QVERIFY2(shown.endsWith(QStringLiteral("Bread and rye")), qPrintable(shown));
        QCOMPARE(controller->vimEngine().mode, vim::VimMode::normal);
        QCOMPARE(controller->vimBuffer().editDepth(), 0);
        QVERIFY(!controller->vimBuffer().editBlockOpen());
        QCOMPARE(statusLine()->shownStatus().mode, vim::VimMode::normal);
        // Undo is usable on what follows.
        QTest::keyClicks(view->editor(), QStringLiteral("ggx"));
        // gg goes to the start and x removes the first character, so the text must equal shown
        // without it; u must then bring back exactly that character and nothing of the earlier
        // insert.
        QCOMPARE(view->editor()->toPlainText(), shown.mid(1));
        QTest::keyClicks(view->editor(), QStringLiteral("u"));
        QCOMPARE(view->editor()->toPlainText(), shown);
    }

    void anotherNoteResetsTheMode()
    {
        const QString first = library->createNote(QString(), QStringLiteral("One"), preparedText("abc")).id;
        const QString second = library->createNote(QString(), QStringLiteral("Two"), preparedText("def")).id;
        view->showNote(first);
        view->setVimMode(true, vim::VimOptions{});
        // Leaves the insert open, so showing the second note has to close it as well as return to
        // normal mode.
        QTest::keyClicks(view->editor(), QStringLiteral("Axy"));
        view->showNote(second);
        QCOMPARE(view->vimModeController()->vimEngine().mode, vim::VimMode::normal);
        QVERIFY(!view->vimModeController()->vimBuffer().editBlockOpen());
        // Nothing here calls save(): moving to the second note must itself have stored "abcxy" in
        // the first.
        QCOMPARE(library->note(first).summary.snippet, QStringLiteral("abcxy"));
    }
};

VELM_TEST_MAIN(TestNoteViewVim)

#include "tst_noteviewvim.moc"

} // namespace tst_noteviewvim
