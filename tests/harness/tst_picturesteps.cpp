// The shared steps of the screenshot sequences: pictures saved under their names, failed saves
// counted while the sequence goes on, the Vim key replay against the same keys typed on the
// editor, and the mouse events they send.
#include "editor/core/noteeditor.h"
#include "harness/inputsteps.h"
#include "harness/picturesteps.h"
#include "harness/samplelibrary.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "store/core/library.h"
#include "vim/editor/vimcontroller.h"
#include "vim/editor/vimstatusline.h"
#include "tests/testmain.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

namespace tst_picturesteps {

using namespace velm;

struct SeenMouse {
    QEvent::Type type = QEvent::None;
    QPointF position;
    QPointF global;
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    const QPointingDevice *device = nullptr;
};

class MouseRecorder : public QObject {
public:
    QList<SeenMouse> seen;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
            || event->type() == QEvent::MouseMove) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            seen.append({mouse->type(), mouse->position(), mouse->globalPosition(), mouse->button(), mouse->buttons(),
                         mouse->modifiers(), mouse->pointingDevice()});
        }
        return false;
    }
};

// Keys in the replay's notation typed as key presses on the editor, the way a user types them.
void typeOnEditor(QWidget *editor, const QString &keys)
{
    QStringView rest(keys);
    while (!rest.isEmpty()) {
        if (rest.startsWith(QLatin1String("<Esc>"))) {
            QTest::keyClick(editor, Qt::Key_Escape);
            rest = rest.mid(5);
        } else if (rest.startsWith(QLatin1String("<CR>"))) {
            QTest::keyClick(editor, Qt::Key_Return);
            rest = rest.mid(4);
        } else {
            QTest::keyClicks(editor, rest.left(1).toString());
            rest = rest.mid(1);
        }
    }
}

class TestPictureSteps : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    int opened = 0;

    struct VimView {
        std::unique_ptr<store::Library> library;
        std::unique_ptr<app::ResourceLibrary> resources;
        std::unique_ptr<app::NoteView> view;
        ~VimView()
        {
            view.reset();
            resources.reset();
            library.reset();
        }
    };

    // The sample note in a shown note view with Vim mode on, its cursor at the start.
    std::unique_ptr<VimView> sampleNoteInVim(bool vimOn = true)
    {
        auto made = std::make_unique<VimView>();
        made->library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        const QString id = app::fillSampleLibrary(*made->library);
        made->resources = std::make_unique<app::ResourceLibrary>(*made->library);
        made->view = std::make_unique<app::NoteView>(*made->library, made->resources.get());
        made->view->resize(800, 600);
        made->view->show();
        made->view->showNote(id);
        if (vimOn)
            made->view->setVimMode(true, vim::VimOptions{0, 0, 0, 0});
        made->view->editor()->setFocus();
        return made;
    }

private slots:
    void stepsSaveUnderTheirNames_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("file");
        QTest::newRow("paper") << "paper" << "paper-pages.png";
        QTest::newRow("tables") << "tables" << "tables-pages.png";
        QTest::newRow("look") << "look" << "look-pages-dark.png";
    }

    void stepsSaveUnderTheirNames()
    {
        QFETCH(QString, step);
        QFETCH(QString, file);
        QTemporaryDir out;
        QLabel widget(QStringLiteral("Harbour"));
        widget.resize(230, 70);
        widget.show();
        int failures = 0;
        if (step == QLatin1String("paper"))
            app::paperShot(out.path(), failures)(widget, "pages");
        else if (step == QLatin1String("tables"))
            app::tablesShot(widget, out.path(), failures)("pages");
        else
            app::lookShot(out.path(), failures)(widget, QStringLiteral("look-pages-dark"));
        QCOMPARE(failures, 0);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{file});
        const QImage saved(QDir(out.path()).filePath(file), "PNG");
        QCOMPARE(saved.size(), widget.size() * widget.devicePixelRatio());
    }

    // Each picture that cannot be saved counts once; the steps after it still run.
    void aMissingFolderCountsEveryPicture()
    {
        QTemporaryDir out;
        const QString missing = QDir(out.path()).filePath(QStringLiteral("not-there"));
        QLabel widget(QStringLiteral("Harbour"));
        widget.resize(120, 40);
        widget.show();
        int failures = 0;
        const app::WidgetShot paper = app::paperShot(missing, failures);
        const app::WindowShot tables = app::tablesShot(widget, missing, failures);
        const app::LookShot look = app::lookShot(missing, failures);
        paper(widget, "one");
        paper(widget, "two");
        tables("three");
        look(widget, QStringLiteral("look-four"));
        QCOMPARE(failures, 4);
        // A step over a good folder after the failures still saves, and the count stays.
        app::paperShot(out.path(), failures)(widget, "five");
        QCOMPARE(failures, 4);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("paper-five.png")});
        QVERIFY(!QDir(missing).exists());
    }

    // The replay ends where the same keys typed on the editor end: text, cursor, mode, status line
    // and undo steps, one per edit.
    void vimReplayMatchesTypedKeys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("the sequence's search") << "j/seals<CR>";
        QTest::newRow("search further down") << "jjj/seals<CR>";
        QTest::newRow("search cancelled") << "jj/sea<Esc>";
        QTest::newRow("two edits") << "jxx";
        // The edit that "o" and "cw" begin stays open for the typing that follows: the step closes
        // it after the key, as the controller does.
        QTest::newRow("line opened") << "jo";
        QTest::newRow("word changed") << "jjcw";
        QTest::newRow("line opened and left") << "jo<Esc>";
        QTest::newRow("visual line cancelled") << "jjV<Esc>";
        QTest::newRow("nothing") << "";
    }

    void vimReplayMatchesTypedKeys()
    {
        QFETCH(QString, keys);
        const auto replayed = sampleNoteInVim(true);
        const auto typed = sampleNoteInVim(true);
        editor::VimController *replay = replayed->view->vimModeController();
        editor::VimController *byKeys = typed->view->vimModeController();
        QVERIFY(replay && byKeys);
        QTextDocument *replayDocument = replayed->view->editor()->document();
        const int undoBefore = replayDocument->availableUndoSteps();
        // An undo step is added when its edit block closes.
        QSignalSpy replayUndoSteps(replayDocument, &QTextDocument::undoCommandAdded);
        QSignalSpy typedUndoSteps(typed->view->editor()->document(), &QTextDocument::undoCommandAdded);

        app::typeVimKeys(*replay, keys);
        typeOnEditor(typed->view->editor(), keys);
        QCOMPARE(replayUndoSteps.count(), typedUndoSteps.count());

        QCOMPARE(replayed->view->editor()->toPlainText(), typed->view->editor()->toPlainText());
        QCOMPARE(replay->vimEngine().cursorPosition(), byKeys->vimEngine().cursorPosition());
        QCOMPARE(replay->vimEngine().mode, byKeys->vimEngine().mode);
        QCOMPARE(replay->vimEngine().commandLineOpen, false);
        QCOMPARE(replay->vimEngine().lastSearchPattern, byKeys->vimEngine().lastSearchPattern);
        QCOMPARE(replay->status(), byKeys->status());
        QCOMPARE(replayDocument->availableUndoSteps() - undoBefore,
                 typed->view->editor()->document()->availableUndoSteps() - undoBefore);
        // The replay shows at once: the status line already carries the controller's status.
        QCOMPARE(replayed->view->vimStatusLine()->shownStatus(), replay->status());
        QCOMPARE(replayed->view->vimStatusLine()->shownStatus().ruler, replay->vimEngine().ruler());
    }

    // "j/seals<CR>" lands on the first "seals" after the first line: the Enter was fed last.
    void theSearchLandsOnItsMatch()
    {
        const auto shown = sampleNoteInVim(true);
        editor::VimController *controller = shown->view->vimModeController();
        QVERIFY(controller);
        app::typeVimKeys(*controller, QStringLiteral("j/seals<CR>"));
        const QString text = controller->vimEngine().buffer->text();
        const int secondLine = int(text.indexOf(QLatin1Char('\n'))) + 1;
        QCOMPARE(controller->vimEngine().cursorPosition(), int(text.indexOf(QStringLiteral("seals"), secondLine)));
        QCOMPARE(controller->vimEngine().lastSearchPattern, std::optional<QString>(QStringLiteral("seals")));
        QVERIFY(!controller->status().commandLine);
    }

    void vimShotShowsTheStatusAndSaves()
    {
        const auto shown = sampleNoteInVim(true);
        editor::VimController *controller = shown->view->vimModeController();
        QVERIFY(controller);
        app::typeVimKeys(*controller, QStringLiteral("jjj"));
        // The line shows something else until the step sets it from the controller.
        shown->view->vimStatusLine()->setStatus(editor::VimStatus{});
        QTemporaryDir out;
        int failures = 0;
        app::vimShot(*shown->view, *shown->view, QStringLiteral("-green"), out.path(), failures)("motions");
        QCOMPARE(failures, 0);
        QCOMPARE(shown->view->vimStatusLine()->shownStatus(), controller->status());
        QCOMPARE(shown->view->vimStatusLine()->shownStatus().ruler, QStringLiteral("4,1"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("vim-motions-green.png")});
        QCOMPARE(QImage(QDir(out.path()).filePath(QStringLiteral("vim-motions-green.png"))).size(),
                 shown->view->size() * shown->view->devicePixelRatio());
    }

    // Without Vim mode the element the picture should show is missing: one failure, picture saved.
    void vimShotWithoutVimModeCountsAFailure()
    {
        const auto shown = sampleNoteInVim(false);
        QTemporaryDir out;
        int failures = 0;
        app::vimShot(*shown->view, *shown->view, QString(), out.path(), failures)("normal");
        QCOMPARE(failures, 1);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{QStringLiteral("vim-normal.png")});
    }

    void mouseEventsAsSent()
    {
        QPlainTextEdit area;
        area.setPlainText(QStringLiteral("Harbour crane\nNorth quay"));
        area.resize(300, 200);
        area.show();
        // Hovering reaches a widget that tracks the mouse, as the canvases the sequences hover do.
        area.viewport()->setMouseTracking(true);
        MouseRecorder recorder;
        area.viewport()->installEventFilter(&recorder);
        const QPointF at(40.5, 12);
        app::sendMouse(area, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
        app::sendMouse(area, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        app::sendMouse(area, QEvent::MouseMove, at + QPointF(30, 0), Qt::NoButton, Qt::LeftButton);
        app::sendMouse(area, QEvent::MouseButtonRelease, at + QPointF(30, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(recorder.seen.size(), 4);
        const QList<QEvent::Type> types = {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseMove,
                                           QEvent::MouseButtonRelease};
        for (int i = 0; i < 4; ++i) {
            const SeenMouse &seen = recorder.seen[i];
            QCOMPARE(seen.type, types[i]);
            // Qt hands a widget the global position rounded to whole pixels.
            const QPointF global = area.viewport()->mapToGlobal(seen.position);
            QVERIFY(qAbs(seen.global.x() - global.x()) <= 0.5 && qAbs(seen.global.y() - global.y()) <= 0.5);
            QCOMPARE(seen.modifiers, Qt::NoModifier);
            QCOMPARE(seen.device, QPointingDevice::primaryPointingDevice());
        }
        QCOMPARE(recorder.seen[0].position, at);
        QCOMPARE(recorder.seen[1].button, Qt::LeftButton);
        QCOMPARE(recorder.seen[2].buttons, Qt::MouseButtons(Qt::LeftButton));
        QCOMPARE(recorder.seen[3].buttons, Qt::MouseButtons(Qt::NoButton));
        // The drag selected text in the area, as a user's drag does.
        QVERIFY(area.textCursor().hasSelection());
    }
};

VELM_TEST_MAIN(TestPictureSteps)

#include "tst_picturesteps.moc"

} // namespace tst_picturesteps
