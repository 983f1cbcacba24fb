/*
 * Tests the pane that shows and edits a Paper Note, from a library file on disk through the widget
 * and back to the stored document. A test gets a new library and cleared settings from init, acts
 * through pane commands, the document or mouse events, and mostly judges the result by what
 * storedPaper reads back. A closed pane's last save may still be running on a worker, so several
 * tests wait with awaitClosingSave or awaitClosingSaves before they read the library. The tests of
 * long notes catch the steps of opening with RestHeldBack, runUntil and FirstPaint instead of
 * fixed delays. The executable is also its own child process for the kill test: paneMain chooses
 * between the two by an environment variable.
 */
#include "paper/ui/pane.h"

#include "document/json.h"
#include "document/node.h"
#include "document/output.h"
#include "notes/exportgate.h"
#include "paper/model/pagetiles.h"
#include "paper/model/papers.h"
#include "paper/model/session.h"
#include "paper/ui/canvas.h"
#include "paper/ui/editor.h"
#include "paper/ui/librarypersistence.h"
#include "paper/ui/pagesidebar.h"
#include "paper/ui/toolbar.h"
#include "paper/ui/toolstate.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "papereditoraccess.h"
#include "tests/testmain.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSemaphore>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <iostream>

namespace tst_pane {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;
namespace store = velm::store;

namespace {

// When set, it turns the process into the kill test's child. Its value is the library's path and
// the note's id joined by '|', which runChild splits again, so the path itself must hold no '|'.
constexpr const char *childVariable = "VELM_PAPER_PANE_CHILD";
// Used only for panes that are constructed directly, in the child process, in its parent and in
// the test of an outside change. createPane takes no timing, so this has no say over panes made
// through it.
const paper::PaperAutosave::Timing paneTiming{100, 400, 2000};

// Returns only the id, so that callers read the note back from the library and a pane starts from
// what was stored. The new document has one page, on which the page counts below rest.
QString newPaperNote(store::Library &library, const QString &title = QStringLiteral("Sketch"))
{
    return library.createNote(QString(), title, store::prepareNote(paper::newDocument())).id;
}

// Null when there is no pane as well as when the pane's widget is of another class; tests that
// could meet either check the result before using it.
PaperPaneWidget *widgetOf(const std::unique_ptr<velm::app::PaperPane> &pane)
{
    return pane ? qobject_cast<PaperPaneWidget *>(pane->widget()) : nullptr;
}

// Reads the library and never the pane, so an edit shows here only once it is saved. The note must
// hold a readable paper, because both lookups are dereferenced unchecked.
paper::Paper storedPaper(store::Library &library, const QString &noteId)
{
    return *paper::readPaper(*paper::paperBlock(library.note(noteId).document));
}

// The ids come in page order and, within a page, in the order the page holds its objects. The kill
// test compares this list with the ids the child printed, so the order is part of the result.
QStringList objectIds(const paper::Paper &held)
{
    QStringList ids;
    for (const paper::PaperPage &page : held.pages) {
        for (const paper::PaperObject &object : page.objects)
            ids.append(object.id());
    }
    return ids;
}

QString textOf(const paper::Paper &held, const QString &id)
{
    for (const paper::PaperPage &page : held.pages) {
        if (const paper::PaperObject *object = paper::findObject(page, id)) {
            if (const auto *box = std::get_if<paper::PaperTextBox>(object))
                return paper::textBoxPlainText(*box);
        }
    }
    return QStringLiteral("<none>");
}

// Every write of the note is refused, as by a disk that filled up.
void refuseWrites(store::Library &library)
{
    // Three tables times three events makes nine triggers, such as refuse_notes_INSERT. Being
    // BEFORE triggers that abort, they make the statement fail with no row changed. They are
    // ordinary triggers stored in the database file, so they hold for every connection to it and
    // cannot be lifted by opening the library again; the next test is free of them because it has
    // a file of its own.
    for (const char *table : {"notes", "note_documents", "paper_journal"}) {
        for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
            store::execute(library.database(),
                           QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 BEGIN SELECT "
                                          "RAISE(ABORT, 'disk full'); END")
                               .arg(QLatin1String(table), QLatin1String(event)),
                           {});
        }
    }
}

// A note of the given pages, each with two strokes, as stored after a close: a long note to open.
QString longPaperNote(store::Library &library, int pages)
{
    // The paper is read out as a value, extended and then written back over the document's paper
    // block. Without that last assignment the stored note would keep just the single empty page of
    // a new document.
    velm::doc::Node document = paper::newDocument();
    paper::Paper held = *paper::readPaper(*paper::paperBlock(document));
    int n = 0;
    for (int p = 0; p < pages; ++p) {
        // The new document already has its first page, so a page is added only from the second
        // round on. The ids run on across pages: page index 0 holds idOf(1) and idOf(2), index 1
        // holds idOf(3) and idOf(4), and 30 pages end at idOf(60). No id occurs twice in the note.
        if (p > 0)
            held.pages.push_back(paper::newPage(held));
        for (int s = 0; s < 2; ++s) {
            const double y = 80 + 40 * s;
            held.pages.back().objects.push_back(
                stroke(idOf(++n), {QPointF(60, y), QPointF(120, y + 10), QPointF(200, y - 5)}));
        }
    }
    *paper::paperBlock(document) = paper::writePaper(held);
    return library.createNote(QString(), QStringLiteral("Lectures"), store::prepareNote(document)).id;
}

// An empty text note, to switch to from a Paper Note.
QString wordsNote(store::Library &library)
{
    // The document holds no paper block, so createPane gives no pane for this note and a view that
    // switches to it ends up without one.
    return library
        .createNote(QString(), QStringLiteral("Words"), store::prepareNote(velm::doc::emptyDocument()))
        .id;
}

// A stroke drawn with the mouse across the top of the canvas's first page, as a user draws it.
void drawAcross(PaperCanvas &canvas)
{
    // Only the starting point is mapped from the page. The later offsets are in viewport pixels,
    // so how long the stroke is on the page depends on the zoom. It starts at height 300, well
    // below the strokes that longPaperNote puts between 75 and 130.
    QWidget *viewport = canvas.viewport();
    const QPointF start = canvas.mapFromPage(canvas.paperEditor().session().document().paper().pages.front().id,
                                             QPointF(100, 300));
    // One press and twelve moves, 8 pixels apart, reach 96 pixels from the start, and the release
    // follows at 104. sendEvent delivers each event before it returns, so the event loop does not
    // turn during the stroke. Tests rely on this to draw while the sidebar is still filling.
    for (int i = 0; i <= 12; ++i) {
        const QPointF at = start + QPointF(i * 8, 10 * std::sin(i * 0.6));
        QMouseEvent event(i == 0 ? QEvent::MouseButtonPress : QEvent::MouseMove, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    }
    const QPointF end = start + QPointF(104, 0);
    // A release names the button that went up as its cause and lists only the buttons still held,
    // hence LeftButton followed by NoButton.
    QMouseEvent release(QEvent::MouseButtonRelease, end, viewport->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
}

// Runs the event loop until the first event after `done` holds, so that work the window does an
// event at a time, such as the page sidebar's fill, is seen under way however fast the machine is.
class StopWhen : public QObject {
public:
    // Keeps a reference to the loop, which must therefore outlive the filter; runUntil declares
    // the loop first for that reason.
    StopWhen(std::function<bool()> done, QEventLoop &loop) : done(std::move(done)), loop(loop) {}
    // An application-wide filter sees an event before its receiver does, so the condition is
    // judged on the state the previous event left behind. The return value false lets the event go
    // on to its receiver, so watching changes nothing. The condition is called for each event and
    // should neither be slow nor process events itself.
    bool eventFilter(QObject *, QEvent *) override
    {
        if (done())
            loop.quit();
        return false;
    }

private:
    std::function<bool()> done;
    QEventLoop &loop;
};

// Returns whether the condition holds at the end, so a timeout shows as false. Unlike a wait that
// polls at intervals, it stops within one event of the change, and a short-lived state can still
// be tested by the caller.
bool runUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    // `done` may hold for a moment inside an event that goes on to undo it, such as a pane being
    // built: the loop then runs again.
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QEventLoop loop;
        StopWhen stop(done, loop);
        qApp->installEventFilter(&stop);
        // Ends the loop at the deadline even if no event ever meets the condition. The lower bound
        // of 1 covers a deadline that runs out between the check above and this call. With the
        // loop as its context object, a timer left over from an earlier round is dropped when that
        // loop is destroyed.
        QTimer::singleShot(std::max<qint64>(deadline.remainingTime(), 1), &loop, &QEventLoop::quit);
        loop.exec();
        qApp->removeEventFilter(&stop);
    }
    return done();
}

// Tells when a paper canvas's viewport first paints.
class FirstPaint : public QObject {
public:
    // Set once and never reset, so a test that wants to see a second first paint needs a new
    // object.
    bool painted = false;
    // Installed on the application because the canvas does not exist yet when a test starts
    // watching. The comparison with viewport() keeps paints of the canvas's other children from
    // counting. The flag is set just before the paint is delivered, so the painting itself follows
    // once the filter returns.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *canvas = qobject_cast<PaperCanvas *>(watched->parent());
            if (canvas && watched == canvas->viewport())
                painted = true;
        }
        return false;
    }
};

// The note view of the main window over the library, making panes as the main window does.
struct ShownView {
    // The view is given a pointer to the resources, so they must be constructed first and
    // destroyed last. The order in which the two members are declared takes care of both.
    ShownView(store::Library &library) : resources(library), view(library, &resources)
    {
        view.paperEditingEnabled = [] { return true; };
        // The callback captures this and a reference to the library. The object must stay where it
        // was built, and the library must outlive it; tests that close the window early hold it in
        // a unique_ptr and reset that. The view becomes the parent handed to createPane.
        view.createPaperPane = [this, &library](const store::Note &note, bool editable) {
            return createPane(library, &resources, note, editable, &view);
        };
        view.resize(1000, 700);
        view.show();
    }
    // Null while the view shows no paper pane, as after switching to a text note or when the note
    // was refused at once. Tests use that to tell whether the pane is gone.
    PaperPaneWidget *pane() const
    {
        return view.paperPane() ? qobject_cast<PaperPaneWidget *>(view.paperPane()->widget()) : nullptr;
    }

    velm::app::ResourceLibrary resources;
    velm::app::NoteView view;
};

// Holds back the worker that reads a long note's pages after its first ones, until let go.
struct RestHeldBack {
    // The semaphore starts with no permits, so the worker blocks in acquire until release adds
    // one. The hook is static and shared by all panes, so the object must exist before the note is
    // shown. A single permit lets a single held read go on.
    RestHeldBack()
    {
        PaperPaneWidget::beforeReadingTheRest = [this] { go.acquire(); };
    }
    // The hook is cleared before the worker is let go, so that reads started later do not call
    // into this object. Tests declare it after the view: on leaving the scope, even through a
    // failed check, it is destroyed first. Otherwise the view would wait for a worker that nobody
    // releases.
    ~RestHeldBack()
    {
        PaperPaneWidget::beforeReadingTheRest = {};
        release();
    }
    void release()
    {
        // A test may release early and the destructor calls this again; the flag keeps the second
        // call from adding another permit.
        if (!released)
            go.release();
        released = true;
    }

    QSemaphore go;
    bool released = false;
};

// Whether the paper holds the stored one's pages, with only the first ones' objects.
bool holdsFirstPagesOf(const paper::Paper &shown, const paper::Paper &stored)
{
    // The page count must be right from the start, even though most of the content is still
    // missing.
    if (shown.pages.size() != stored.pages.size())
        return false;
    for (std::size_t p = 0; p < shown.pages.size(); ++p) {
        // Works on a copy, because the objects are removed from it before the comparison. A page
        // from index pagesReadFirst on must equal the stored page in everything but its objects
        // and must hold none. This tells a partly read note from a whole one only if the later
        // pages have objects, as those of longPaperNote do.
        paper::PaperPage bare = stored.pages[p];
        if (qsizetype(p) >= PaperPaneWidget::pagesReadFirst)
            bare.objects.clear();
        if (!(shown.pages[p] == bare))
            return false;
    }
    return true;
}

// The child of the kill test: opens a pane, draws a stroke and finishes a text box, names what is
// on the page and waits to be killed.
int runChild(int argc, char **argv)
{
    // Shows no window. The stroke and the text box are made by calls on the editor, so the child
    // does not depend on layout or on mouse delivery.
    QApplication app(argc, argv);
    const QStringList parts = qEnvironmentVariable(childVariable).split(u'|');
    auto library = store::Library::open(parts.at(0));
    // Declared before the pane, which keeps a pointer to it, so that it is destroyed after the
    // pane.
    PaperToolState tools(false);
    PaperPaneWidget pane(*library, nullptr, library->note(parts.at(1)), true, &tools, paneTiming);
    PaperEditor &editor = pane.paperEditor();
    const QString pageId = editor.session().document().paper().pages.front().id;
    // One stroke: the press at (100, 100), three later points and the lift. It is made before the
    // text box, and the parent relies on that order when it expects the first printed id to be
    // ink.
    editor.pointerDown(mouseAt(100, 100, 0), pageId, QStringLiteral("t"), false);
    editor.pointerMove({mouseAt(140, 120, 0.02), mouseAt(190, 110, 0.04), mouseAt(240, 150, 0.06)}, false);
    editor.pointerUp();
    tools.setTool(int(Tool::TextBox));
    PaperEditorTestAccess::addTextBox(editor, QPointF(100, 300), pageId);
    // Supplies the text that ending the edit commits, in place of words typed into a widget. It
    // has to be set between opening the text box and endTextEditing.
    editor.setTextSource([] { return paragraphs({QStringLiteral("journalled")}); });
    editor.endTextEditing();
    QStringList ids;
    // Reads the ids from the document after both edits, so the parent compares with what the page
    // really held and not with ids fixed in advance.
    for (const paper::PaperObject &object : paper::findPage(editor.session().document().paper(), pageId)->objects)
        ids.append(object.id());
    // endl flushes as well as ending the line. Standard output is a pipe here and would otherwise
    // be buffered, and the parent waits for the newline before it starts counting down to the
    // kill.
    std::cout << "drawn " << ids.join(u',').toStdString() << std::endl;
    // Keeps the event loop turning, so that work due on a timer can still run until the parent
    // kills the process.
    return app.exec();
}

} // namespace

// Qt Test runs the private slots in the order they are declared and takes the rows for a test from
// the slot of the same name ending in _data. initTestCase runs once; init and cleanup run around
// each test and each data row. The library is a member, not a local, so that it outlives the panes
// a test holds and is still there when cleanup waits for their saves.
class TestPane : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Numbers the library files, including the one with its own clock, so that no two tests or
    // data rows share a file.
    int opened = 0;
    QString libraryPath;
    std::unique_ptr<store::Library> library;

private slots:
    // Points the settings into the temporary directory before any pane is made, so the tests
    // neither read nor change the settings of the person running them. The default format has to
    // be set too, because a plain QSettings() uses that format while setPath applies to IniFormat
    // only.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_pane"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    }

    // Runs when the test's local panes are already gone, including after a failed check, and so
    // catches the saves their destruction started.
    void cleanup()
    {
        // A closed pane's last save runs on a worker, which the library must outlive.
        if (library)
            awaitClosingSaves(*library);
    }

    // Settings are cleared because a pane reads the sidebar setting as it opens, and a value left
    // by one test would change the next. Assigning the new library destroys the previous one,
    // whose closing saves cleanup has already waited for.
    void init()
    {
        QSettings().clear();
        libraryPath = dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened));
        library = store::Library::open(libraryPath);
    }

    void aPaneOpensOnlyAPaperNote()
    {
        const QString paperId = newPaperNote(*library);
        const auto pane = createPane(*library, nullptr, library->note(paperId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        QVERIFY(widget);
        QVERIFY(pane->isEditable());
        QCOMPARE(widget->session().noteId(), paperId);
        // Giving the pane the keyboard focus must give it to the canvas.
        QCOMPARE(widget->focusProxy(), static_cast<QWidget *>(widget->canvas()));

        const QString textId = wordsNote(*library);
        // A document without a paper yields no pane at all, rather than an empty or failed one.
        QVERIFY(!createPane(*library, nullptr, library->note(textId), true, nullptr));
    }

    void twoPanesShareOneToolState()
    {
        const QString first = newPaperNote(*library);
        const QString second = newPaperNote(*library, QStringLiteral("Other"));
        auto one = createPane(*library, nullptr, library->note(first), true, nullptr);
        QVERIFY(widgetOf(one));
        widgetOf(one)->paperEditor().tools().setTool(int(Tool::Highlighter));
        // The first pane is destroyed before the second is made, so the chosen tool can only have
        // survived outside both panes.
        one.reset();
        auto two = createPane(*library, nullptr, library->note(second), true, nullptr);
        QVERIFY(widgetOf(two));
        QCOMPARE(widgetOf(two)->paperEditor().tools().tool, int(Tool::Highlighter));
        // And both at once: a choice in one shows in the other's toolbar.
        auto three = createPane(*library, nullptr, library->note(first), true, nullptr);
        widgetOf(three)->paperEditor().tools().setTool(int(Tool::Eraser));
        // Exactly the eraser's button may be checked in the pane whose tool was not touched
        // directly. The choice stays in the shared state after this test, which is why tests that
        // draw with the mouse choose the pen first.
        for (const auto &[kind, button] : widgetOf(two)->toolBar()->toolButtons)
            QCOMPARE(button->isChecked(), kind == int(Tool::Eraser));
    }

    // Opened at its own size, with pages enough to scroll the sidebar, the pane shows each page
    // row's thumbnail whole with its number and label under it, and a horizontal scroll bar only
    // where the content is wider than its view.
    void pageRowsFitTheSidebar_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("label");
        QTest::newRow("one page") << 1 << QString();
        QTest::newRow("twelve pages") << 12 << QString();
        QTest::newRow("a labelled page") << 3 << QStringLiteral("Intro");
        QTest::newRow("a label wider than the column")
            << 3 << QStringLiteral("Introduction to the whole of the second term");
    }

    void pageRowsFitTheSidebar()
    {
        QFETCH(int, pages);
        QFETCH(QString, label);
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        QVERIFY(widget);
        PaperEditor &editor = widget->paperEditor();
        // Starts at 1 because a new note already has a page; with 12 pages wanted, 11 are added.
        for (int i = 1; i < pages; ++i)
            editor.addPage();
        if (!label.isEmpty())
            widget->session().document().updatePage(editor.session().document().paper().pages.front().id,
                                                    QStringLiteral("Label"),
                                                    [&](paper::PaperPage &page) { page.label = label; });
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
        auto *sidebar = static_cast<PaperPageSidebar *>(widget->pageSidebar());
        QCOMPARE(sidebar->width(), 190);
        // Builds the rows now, so that the new pages and the label are in the list without waiting
        // for an update. The event pass after it lets the list lay itself out before it is
        // measured.
        sidebar->rebuild();
        QApplication::processEvents();

        QListWidget *list = sidebar->list;
        QCOMPARE(list->count(), pages);
        const QRect view = list->viewport()->rect();
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem *item = list->item(row);
            // visualItemRect is relative to the viewport, and a row further down would lie outside
            // it. Scrolling first measures each row where a user would see it.
            list->scrollToItem(item);
            QApplication::processEvents();
            const QRect rect = list->visualItemRect(item);
            // The size the icon is really drawn at, which may be smaller than the list's icon size
            // but never larger.
            const QSize icon = item->icon().actualSize(list->iconSize());
            QVERIFY2(rect.left() >= view.left() && rect.right() <= view.right() &&
                         rect.width() >= icon.width(),
                     qPrintable(QStringLiteral("row %1 at %2..%3 in a view %4 wide")
                                    .arg(row)
                                    .arg(rect.left())
                                    .arg(rect.right())
                                    .arg(view.width())));
            // The number and label stand under the thumbnail.
            QVERIFY(rect.height() >= icon.height() + list->fontMetrics().height());
        }
        // Expected with a single page as well, so the rows are measured with the vertical bar
        // taking its share of the width in every data row.
        QVERIFY(list->verticalScrollBar()->isVisible());
        QVERIFY(!list->horizontalScrollBar()->isVisible());

        // The canvas: a page at 100% in the pane's own width is wider than the view; fitted to the
        // width, or with room enough, no horizontal bar.
        PaperCanvas *canvas = widget->canvas();
        // The width of the laid-out pages times the zoom. It is taken before zoomToFit changes the
        // zoom, and so describes the 100% that setZoom(1.0) brings back further down.
        const double content =
            paper::layoutPages(editor.session().document().paper().pages, 24).size.width() * editor.zoom();
        QCOMPARE(canvas->horizontalScrollBar()->isVisible(), content > canvas->viewport()->width());
        canvas->zoomToFit();
        QApplication::processEvents();
        QVERIFY(!canvas->horizontalScrollBar()->isVisible());
        canvas->setZoom(1.0);
        // Widens the pane by just what the viewport lacks. If the pane were 900 wide, its viewport
        // 690 and the content 794.2, the new width would be 900 + 795 - 690 = 1005, and the
        // viewport would grow by the same 105 to 795. This is the narrowest whole width that needs
        // no bar, so a layout that is one pixel off fails.
        widget->resize(widget->width() + int(std::ceil(content)) - canvas->viewport()->width(), 600);
        QApplication::processEvents();
        QCOMPARE(canvas->viewport()->width(), int(std::ceil(content)));
        QVERIFY(!canvas->horizontalScrollBar()->isVisible());
        QVERIFY(!list->horizontalScrollBar()->isVisible());
    }

    void onlyThePagesActionWritesTheSidebarSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("shows");
        // An invalid QVariant stands for a key that is absent, and the test then writes no
        // setting. The sidebar shows in that case.
        QTest::newRow("never set") << QVariant() << true;
        QTest::newRow("hidden") << QVariant(false) << false;
        QTest::newRow("shown") << QVariant(true) << true;
    }

    void onlyThePagesActionWritesTheSidebarSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, shows);
        const QString key = QStringLiteral("paper.showsPageSidebar");
        if (stored.isValid())
            QSettings().setValue(key, stored);
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        QAction *pages = widget->toolBar()->pagesAction;
        QVERIFY(pages->isCheckable());
        QCOMPARE(pages->isChecked(), shows);
        // Opening read the setting and wrote nothing back.
        QCOMPARE(QSettings().value(key), stored);

        // Changing the sidebar from code moves the action's check mark but must leave the setting
        // alone, or opening and arranging panes would overwrite the user's choice.
        widget->setPageSidebarVisible(!shows);
        QCOMPARE(pages->isChecked(), !shows);
        QCOMPARE(QSettings().value(key), stored);

        // Triggered twice on purpose. In the "hidden" row the first trigger goes from shown back
        // to hidden and stores false, which was stored already; only the second, which stores
        // true, proves that the action writes. In the "never set" row the first trigger creates
        // the key.
        pages->trigger();
        QCOMPARE(pages->isChecked(), shows);
        QCOMPARE(QSettings().value(key), QVariant(shows));
        pages->trigger();
        QCOMPARE(QSettings().value(key), QVariant(!shows));
    }

    void aReadOnlyPaneIgnoresCutAndPaste_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("cut") << int(velm::app::PaperPane::Cut);
        QTest::newRow("paste") << int(velm::app::PaperPane::Paste);
        // This row and the next give codes that belong to no command. They must be ignored like
        // Cut and Paste.
        QTest::newRow("below the commands") << -1;
        QTest::newRow("above the commands") << 6;
    }

    void aReadOnlyPaneIgnoresCutAndPaste()
    {
        QFETCH(int, code);
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), false, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        QVERIFY(widget);
        QVERIFY(!pane->isEditable());
        paper::PaperDocument &document = widget->session().document();
        // The object is added through the document, which does not go through the pane's commands
        // and so works although the pane is read-only.
        const QString pageId = document.paper().pages.front().id;
        // An edit that came in while the pane was open, selected as a read-only pane can.
        document.addObjects({rectShape(idOf(1), {40, 40, 100, 60})}, pageId, QStringLiteral("Add Rectangle"));
        pane->command(velm::app::PaperPane::SelectAll);
        QCOMPARE(widget->paperEditor().selection(), QList<QString>{idOf(1)});
        // Text put on the clipboard beforehand serves both cases: Paste has something it could
        // insert, and Cut would show by replacing it.
        QApplication::clipboard()->setText(QStringLiteral("pasted text"));
        const QJsonObject before = document.toNode().toJson();

        // The cast lets any int reach command, including -1 and 6. The whole document is compared
        // as JSON, so a change to any part of it would show, not only a lost or added object.
        pane->command(velm::app::PaperPane::EditCommand(code));
        QCOMPARE(document.toNode().toJson(), before);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("pasted text"));

        // Undo and Redo do act in a read-only pane: the rectangle goes and comes back.
        pane->command(velm::app::PaperPane::Undo);
        QVERIFY(!document.object(idOf(1)));
        pane->command(velm::app::PaperPane::Redo);
        QVERIFY(document.object(idOf(1)));
    }

    // The Edit menu's Copy and Paste go through the paper clipboard: the copy lands beside the
    // original and is what the library holds after the flush.
    void copyAndPasteFromTheEditMenu()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        QVERIFY(widget);
        paper::PaperDocument &document = widget->session().document();
        const QString pageId = document.paper().pages.front().id;
        document.addObjects({rectShape(idOf(1), {40, 40, 100, 60})}, pageId, QStringLiteral("Add Rectangle"));
        pane->command(velm::app::PaperPane::SelectAll);
        pane->command(velm::app::PaperPane::Copy);
        // The paper's own format must be on the clipboard, which plain text or a picture alone
        // would not satisfy.
        QVERIFY(QApplication::clipboard()->mimeData()->hasFormat(
            QStringLiteral("application/x-velmora-paper-fragment")));
        pane->command(velm::app::PaperPane::Paste);
        QVERIFY(pane->flush());
        const QStringList stored = objectIds(storedPaper(*library, noteId));
        // Only the original's id is known here, so the pasted copy is proved by the count of two.
        QCOMPARE(stored.size(), 2);
        QVERIFY(stored.contains(idOf(1)));
    }

    void reloadAfterAnIdenticalSaveKeepsTheUndoHistory()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        paper::PaperDocument &document = widget->session().document();
        document.addObjects({rectShape(idOf(2), {40, 40, 100, 60})}, document.paper().pages.front().id,
                            QStringLiteral("Add Rectangle"));
        QVERIFY(pane->flush());
        // Raises the version in the row while the content stays as it was, as if others had saved
        // the same note. With an outside version of 1, the row would then say 4, and the pane must
        // hold 4 after the reload. Replacing the document would satisfy that too, but it would
        // lose the undo history.
        const int outside = library->note(noteId).outsideVersion + 3;
        store::execute(library->database(), QStringLiteral("UPDATE notes SET outside_version = ? WHERE id = ?"),
                       {outside, noteId});

        pane->reload();
        QVERIFY(document.undoStack().canUndo());
        QCOMPARE(document.undoStack().undoText(), QStringLiteral("Add Rectangle"));
        QCOMPARE(widget->session().autosave().revision(), outside);

        // The next save stands on the version just read: stored plainly, nothing kept apart.
        document.addObjects({rectShape(idOf(3), {40, 200, 100, 60})}, document.paper().pages.front().id,
                            QStringLiteral("Add Rectangle"));
        // Stays empty if the callback is never called, which the check after the flush tells apart
        // from a save that reports no conflict.
        std::optional<store::EditorSave> saved;
        pane->setChangedCallback([&](const store::EditorSave &save) { saved = save; });
        QVERIFY(pane->flush());
        QVERIFY(saved);
        QCOMPARE(saved->summary.id, noteId);
        QVERIFY(!saved->conflictKept);
        QVERIFY(!saved->merged);
        QCOMPARE(objectIds(storedPaper(*library, noteId)), (QStringList{idOf(2), idOf(3)}));
        QVERIFY(reopensAsHeldIn(noteId, document));
    }

    // Ink that arrived inline moves into chunks while the note is open, but that is no edit: after
    // opening and closing without one, the note keeps its modified time and its place in the list.
    // An edit still moves it to the top.
    void housekeepingKeepsTheModifiedTime_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::newRow("open and close") << false;
        QTest::newRow("an edit") << true;
    }

    void housekeepingKeepsTheModifiedTime()
    {
        QFETCH(bool, edit);
        // The library keeps the clock function and is a member that outlives this test's locals,
        // since cleanup still uses it. The shared pointer keeps the time alive for as long as the
        // function does.
        auto now = std::make_shared<qint64>(1750000000000);
        // Takes the place of the library that init opened; this one tells the time by the test's
        // clock, so modified times can be compared exactly.
        library = store::Library::open(dir.filePath(QStringLiteral("clocked%1.sqlite3").arg(++opened)),
                                       [now] { return *now; });
        paper::Paper held = *paper::readPaper(*paper::paperBlock(paper::newDocument()));
        held.pages.front().objects.push_back(stroke(idOf(1), {{100, 100}, {140, 120}, {190, 110}, {240, 150}}));
        // Makes sure the stroke does start with its points inline; otherwise the check at the end
        // that they moved would prove nothing.
        QVERIFY(!std::get<paper::InkStroke>(held.pages.front().objects.front()).pts.isEmpty());
        velm::doc::Node document;
        document.type = QStringLiteral("doc");
        document.content = {paper::writePaper(held)};
        const QString inked = library->createNote(QString(), QStringLiteral("Inked"), store::prepareNote(document)).id;
        *now += 60000;
        // The clock moves a minute before and after this note. The inked note is from minute 0,
        // this one from minute 1, and the pane opens at minute 2. Without an edit the inked note
        // must still say minute 0 and stand second; with one it says minute 2 and stands first.
        const QString later = newPaperNote(*library, QStringLiteral("Later"));
        *now += 60000;
        const auto listed = [&] {
            QStringList ids;
            for (const store::NoteSummary &note : library->notes({}, QString(), store::NoteSort::updated, false))
                ids.append(note.id);
            return ids;
        };
        const QStringList orderBefore = listed();
        QCOMPARE(orderBefore, (QStringList{later, inked}));
        const QString modifiedBefore = library->note(inked).summary.updatedAt;

        {
            // The pane lives in this block only, so its closing save falls within the test as
            // well.
            auto pane = createPane(*library, nullptr, library->note(inked), true, nullptr);
            QVERIFY(widgetOf(pane));
            if (edit) {
                paper::PaperDocument &open = widgetOf(pane)->session().document();
                open.addObjects({rectShape(idOf(2), {40, 300, 100, 60})}, open.paper().pages.front().id,
                                QStringLiteral("Add Rectangle"));
            }
            // Lets the event loop run for a while, which moving the ink may need, before the flush
            // saves what has changed.
            QTest::qWait(50);
            QVERIFY(pane->flush());
        }
        // The closing save may still be writing; the stored note is read only after it has ended.
        awaitClosingSave(*library, inked);

        // The ink did move: the stored stroke now names a chunk.
        const paper::Paper stored = storedPaper(*library, inked);
        // The stroke is still the first object in both rows, because the edit appends its
        // rectangle after it.
        const auto &ink = std::get<paper::InkStroke>(stored.pages.front().objects.front());
        QVERIFY(ink.pts.isEmpty());
        QVERIFY(!ink.inkResource.isEmpty());
        if (edit) {
            QCOMPARE(library->note(inked).summary.updatedAt, library->now());
            QCOMPARE(listed(), (QStringList{inked, later}));
        } else {
            QCOMPARE(library->note(inked).summary.updatedAt, modifiedBefore);
            QCOMPARE(listed(), orderBefore);
        }
    }

    void reloadTakesInAnOutsideChange()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        // Another window of the same library draws on the note and saves it.
        {
            // A second connection to the same file, with its own pane and tool state. At the end
            // of the block they are destroyed in reverse order, the pane first, while its library
            // and tools still exist. The pane is not flushed, so it is its closing that saves the
            // rectangle.
            auto elsewhere = store::Library::open(libraryPath);
            PaperToolState tools(false);
            PaperPaneWidget other(*elsewhere, nullptr, elsewhere->note(noteId), true, &tools, paneTiming);
            paper::PaperDocument &theirs = other.session().document();
            theirs.addObjects({rectShape(idOf(4), {10, 10, 50, 50})}, theirs.paper().pages.front().id,
                              QStringLiteral("Add Rectangle"));
        }
        // The outside change does not reach the open pane by itself; only reload brings it in.
        QVERIFY(!widget->session().document().object(idOf(4)));
        pane->reload();
        QVERIFY(widget->session().document().object(idOf(4)));
        // The pane must also take over the version it read, or its next save would be based on a
        // state that is no longer the stored one.
        QCOMPARE(widget->session().autosave().revision(), library->note(noteId).outsideVersion);
    }

    void reloadWhileTheFlushFailsKeepsTheDocument()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        paper::PaperDocument &document = widget->session().document();
        document.addObjects({rectShape(idOf(5), {40, 40, 100, 60})}, document.paper().pages.front().id,
                            QStringLiteral("Add Rectangle"));
        // Called after the edit, so the document holds a rectangle that the library does not. That
        // makes the pane's copy the only one.
        refuseWrites(*library);
        QVERIFY(!pane->flush());
        // A reload saves first and replaces the document only if that worked. Here it cannot, so
        // the edit, its undo step and the dirty state all have to survive.
        pane->reload();
        QVERIFY(document.object(idOf(5)));
        QVERIFY(document.undoStack().canUndo());
        QVERIFY(widget->session().autosave().dirty());
        QVERIFY(objectIds(storedPaper(*library, noteId)).isEmpty());
    }

    // The Format menu's marks and alignments reach the text box being edited, and only it.
    void formatShortcutsGoToTheTextBoxBeingEdited()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperPaneWidget *widget = widgetOf(pane);
        widget->resize(900, 700);
        widget->show();
        // With no text box being edited, both calls answer false and change nothing, so the caller
        // knows the shortcut was not taken.
        QVERIFY(!pane->toggleMark(QStringLiteral("bold")));
        QVERIFY(!pane->setTextAlign(QStringLiteral("center")));

        PaperEditor &editor = widget->paperEditor();
        const QString pageId = editor.session().document().paper().pages.front().id;
        PaperEditorTestAccess::addTextBox(editor, QPointF(80, 120), pageId);
        QTextEdit *box = widget->canvas()->textBoxEditor();
        QVERIFY(box);
        // Bold is switched on before anything is typed and must apply to the keys that follow. The
        // alignment is set after typing and applies to the paragraph already there.
        QVERIFY(pane->toggleMark(QStringLiteral("bold")));
        QTest::keyClicks(box, QStringLiteral("Bold"));
        QVERIFY(pane->setTextAlign(QStringLiteral("center")));
        QVERIFY(pane->flush());

        const paper::Paper stored = storedPaper(*library, noteId);
        const QStringList ids = objectIds(stored);
        QCOMPARE(ids.size(), 1);
        QCOMPARE(textOf(stored, ids.front()), QStringLiteral("Bold"));
        // The compact form has no spaces between names and values, which the two searches below
        // count on.
        const QByteArray json = velm::json::compact(library->note(noteId).document.toJson());
        QVERIFY2(json.contains(R"("type":"bold")"), json.constData());
        QVERIFY2(json.contains(R"("textAlign":"center")"), json.constData());
    }

    void destroyingThePaneWhileTypingCommitsAndSaves()
    {
        const QString noteId = newPaperNote(*library);
        // The pane's owner, which hears of the save that ends after the pane.
        QWidget owner;
        // The owner is passed as the parent and declared before the pane, so it is still there
        // when the closing save reports back.
        auto pane = createPane(*library, nullptr, library->note(noteId), true, &owner);
        PaperEditor &editor = widgetOf(pane)->paperEditor();
        const QString pageId = editor.session().document().paper().pages.front().id;
        PaperEditorTestAccess::addTextBox(editor, QPointF(80, 120), pageId);
        QVERIFY(editor.textEditing());
        editor.setTextSource([] { return paragraphs({QStringLiteral("typed before closing")}); });
        int told = 0;
        pane->setChangedCallback([&](const store::EditorSave &) { ++told; });
        // Nothing was flushed and the text box is still open. Destroying the pane has to commit
        // the text, save it and tell the callback, all without help.
        pane.reset();

        awaitClosingSave(*library, noteId);
        // Waits with the event loop running, because the news of the save comes after the pane is
        // gone and may arrive later than the save itself.
        QTRY_VERIFY(told >= 1);
        const paper::Paper stored = storedPaper(*library, noteId);
        const QStringList ids = objectIds(stored);
        QCOMPARE(ids.size(), 1);
        QCOMPARE(textOf(stored, ids.front()), QStringLiteral("typed before closing"));
        // Saved whole, not merely journalled.
        QVERIFY(library->paperJournal(noteId).empty());
    }

    void flushCommitsTheTextBoxBeingEdited()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        PaperEditor &editor = widgetOf(pane)->paperEditor();
        PaperEditorTestAccess::addTextBox(editor, QPointF(80, 120),
                                          editor.session().document().paper().pages.front().id);
        editor.setTextSource([] { return paragraphs({QStringLiteral("flushed")}); });
        QVERIFY(pane->flush());
        // The flush has ended the editing, not merely copied the text out of the box.
        QVERIFY(!editor.textEditing());
        const paper::Paper stored = storedPaper(*library, noteId);
        QCOMPARE(objectIds(stored).size(), 1);
        QCOMPARE(textOf(stored, objectIds(stored).front()), QStringLiteral("flushed"));
    }

    void anEmptyCallbackHearsNothing()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        paper::PaperDocument &document = widgetOf(pane)->session().document();
        int told = 0;
        pane->setChangedCallback([&](const store::EditorSave &) { ++told; });
        // An empty std::function throws when it is called, so the pane has to take it as "nobody
        // listens". The flush must still save, which the stored ids show.
        pane->setChangedCallback({});
        document.addObjects({rectShape(idOf(6), {40, 40, 100, 60})}, document.paper().pages.front().id,
                            QStringLiteral("Add Rectangle"));
        QVERIFY(pane->flush());
        QCOMPARE(told, 0);
        QCOMPARE(objectIds(storedPaper(*library, noteId)), QStringList{idOf(6)});
    }

    void exportPdfSavesThenAsksTheGate_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("refused") << false;
        QTest::newRow("allowed, then cancelled") << true;
    }

    void exportPdfSavesThenAsksTheGate()
    {
        QFETCH(bool, allowed);
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        paper::PaperDocument &document = widgetOf(pane)->session().document();
        document.addObjects({rectShape(idOf(7), {40, 40, 100, 60})}, document.paper().pages.front().id,
                            QStringLiteral("Add Rectangle"));
        int asked = 0;
        QStringList stored;
        // exportGate returns a reference to a function held outside this test. The one set here
        // captures locals by reference, so it is taken away again before any check can end the
        // test.
        velm::app::exportGate() = [&](QWidget *parent) {
            ++asked;
            // The note is saved before anything leaves the program.
            stored = objectIds(storedPaper(*library, noteId));
            // Refuses as well when the pane passes some other widget as the parent, so the
            // "allowed" row covers that too.
            return allowed && parent == pane->widget();
        };
        QString dialogTitle;
        // Stopped with the test when no dialog came.
        QTimer closer;
        closer.setSingleShot(true);
        // A modal dialog blocks exportPdf in an event loop of its own, so the timer is started
        // beforehand and fires inside that loop. It notes the title and cancels the dialog, which
        // lets exportPdf return. When the gate refuses, no dialog appears and the title stays
        // empty.
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                dialogTitle = dialog->windowTitle();
                dialog->reject();
            }
        });
        closer.start(0);
        pane->exportPdf();
        velm::app::exportGate() = nullptr;
        QCOMPARE(asked, 1);
        QCOMPARE(stored, QStringList{idOf(7)});
        QCOMPARE(dialogTitle, allowed ? QStringLiteral("Export Note as PDF") : QString());
    }

    void fillMenuStartsFromAnEmptyMenu()
    {
        const QString noteId = newPaperNote(*library);
        auto pane = createPane(*library, nullptr, library->note(noteId), true, nullptr);
        QMenu menu;
        QAction *stale = menu.addAction(QStringLiteral("left from before"));
        pane->fillMenu(&menu);
        // Compares the pointer only and never follows it, because clearing the menu may already
        // have deleted the action.
        QVERIFY(!menu.actions().contains(stale));
    }

    // Killed 300 ms after drawing and finishing a text box: everything journalled comes back.
    // The note view opens a long note in steps: it shows the pane at once and reads nothing of the
    // pages meanwhile; the pages open on a later pass of the window's loop, and the canvas paints
    // the first page while the sidebar's last rows are still to be made.
    void aLongNoteOpensInSteps()
    {
        constexpr int pages = 60;
        const QString noteId = longPaperNote(*library, pages);
        // With two rows to a slice, 60 pages take at least 30 slices, so the fill lasts long
        // enough to be seen under way. The old value comes back at the end of the scope.
        const QScopedValueRollback<int> slices(PaperPageSidebar::rowsPerSlice, 2);
        ShownView shown(*library);
        QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
        FirstPaint paint;
        // Installed before the note is shown, because the canvas it waits for is made only as the
        // pages open.
        qApp->installEventFilter(&paint);
        shown.view.showNote(noteId);
        PaperPaneWidget *pane = shown.pane();
        QVERIFY(pane);
        // Checked before the event loop runs again: showNote returned with a pane whose pages are
        // not open yet.
        QVERIFY(!pane->opened());
        QVERIFY(pane->loading());
        QVERIFY(pane->flush()); // nothing to save yet
        // Stops at the first event after both hold. A wait that polls could return when the
        // sidebar is already full, and the checks that follow would fail on a fast machine.
        QVERIFY(runUntil([&] { return paint.painted && pane->opened(); }));
        auto *sidebar = static_cast<PaperPageSidebar *>(pane->pageSidebar());
        qApp->removeEventFilter(&paint);
        QVERIFY(sidebar->filling());
        QVERIFY(sidebar->list->count() < pages);
        QVERIFY(pane->loading());
        // loading stays true until the last row is made, so it ends later than opened becomes
        // true.
        QTRY_VERIFY(!pane->loading());
        QCOMPARE(sidebar->list->count(), pages);
        for (int row = 0; row < pages; ++row)
            QCOMPARE(sidebar->list->item(row)->text(), QString::number(row + 1));
        QVERIFY(pane->flush());
        QVERIFY(pane->session().document().paper() == storedPaper(*library, noteId));
    }

    void editsWhileTheRestLoadsAreKept_data()
    {
        QTest::addColumn<QString>("leaving");
        QTest::newRow("switching to another note") << "switch";
        QTest::newRow("closing the window") << "close";
    }

    // A stroke drawn with the mouse while the sidebar is still being made, then the note left:
    // opened again, it shows every page and the stroke, as stored.
    void editsWhileTheRestLoadsAreKept()
    {
        QFETCH(QString, leaving);
        constexpr int pages = 60;
        const QString noteId = longPaperNote(*library, pages);
        const QString textId = wordsNote(*library);
        const paper::Paper before = storedPaper(*library, noteId);
        const QScopedValueRollback<int> slices(PaperPageSidebar::rowsPerSlice, 2);
        // Held by pointer so that one of the rows can close the window in the middle of the test.
        auto shown = std::make_unique<ShownView>(*library);
        QVERIFY(QTest::qWaitForWindowExposed(&shown->view));
        // The tool is shared by the panes that createPane makes, and an earlier test leaves the
        // eraser chosen; without this line the mouse would not draw.
        sharedToolState().setTool(int(Tool::Pen));
        shown->view.showNote(noteId);
        PaperPaneWidget *pane = shown->pane();
        QVERIFY(pane);
        QVERIFY(runUntil([pane] { return pane->opened(); }));
        QVERIFY(static_cast<PaperPageSidebar *>(pane->pageSidebar())->filling());
        paper::PaperDocument &document = pane->session().document();
        drawAcross(*pane->canvas());
        // Checked again after drawing: the fill was under way before and after, so the whole
        // stroke fell within it.
        QVERIFY(static_cast<PaperPageSidebar *>(pane->pageSidebar())->filling());
        QCOMPARE(document.paper().pages.front().objects.size(), before.pages.front().objects.size() + 1);
        // What the pane shows up to its end, the ink the close moves into chunks included.
        paper::Paper held = document.paper();
        // The document goes with the pane, so its paper is copied out at each change and the last
        // copy is what the pane held at its end. The reference to the document must not be used
        // after the note is left.
        document.subscribe([&](const paper::PaperDocument::Change &) { held = document.paper(); });

        if (leaving == u"switch") {
            shown->view.showNote(textId);
            QVERIFY(!shown->pane());
        } else {
            shown.reset();
        }
        awaitClosingSaves(*library);
        QCOMPARE(held.pages.size(), std::size_t(pages));
        // Compares the whole papers, so a lost page, a lost stroke or ink that differs from what
        // was shown would all fail.
        QVERIFY(storedPaper(*library, noteId) == held);

        // After a close a new window is made over the same library; after a switch the old one
        // goes back to the note.
        if (!shown)
            shown = std::make_unique<ShownView>(*library);
        shown->view.showNote(noteId);
        QTRY_VERIFY(shown->pane() && shown->pane()->opened() && !shown->pane()->loading());
        QVERIFY(shown->pane()->session().document().paper() == held);
        QCOMPARE(static_cast<PaperPageSidebar *>(shown->pane()->pageSidebar())->list->count(), pages);
    }

    void leavingBeforeThePagesOpen_data()
    {
        QTest::addColumn<QString>("leaving");
        QTest::newRow("switching to another note") << "switch";
        QTest::newRow("closing the window") << "close";
    }

    // Left before its pages are read, the note is as it was, and opens again whole.
    void leavingBeforeThePagesOpen()
    {
        QFETCH(QString, leaving);
        constexpr int pages = 30;
        const QString noteId = longPaperNote(*library, pages);
        const QString textId = wordsNote(*library);
        const paper::Paper before = storedPaper(*library, noteId);
        // An unchanged revision shows that nothing was written, which equal contents alone would
        // not prove.
        const qint64 revision = library->note(noteId).revision;
        auto shown = std::make_unique<ShownView>(*library);
        shown->view.showNote(noteId);
        // The pages open on a later turn of the event loop, and none has run since showNote, so
        // the pane is still waiting for its read here.
        QVERIFY(shown->pane() && !shown->pane()->opened());
        if (leaving == u"switch")
            shown->view.showNote(textId);
        else
            shown.reset();
        awaitClosingSaves(*library);
        QCoreApplication::processEvents(); // the read's end, told to a pane that is gone
        QVERIFY(storedPaper(*library, noteId) == before);
        QCOMPARE(library->note(noteId).revision, revision);

        if (!shown)
            shown = std::make_unique<ShownView>(*library);
        shown->view.showNote(noteId);
        QTRY_VERIFY(shown->pane() && shown->pane()->opened() && !shown->pane()->loading());
        QVERIFY(shown->pane()->session().document().paper() == before);
    }

    // A long note's first pages are laid out and painted while the rest is still being read;
    // then the rest comes in, and the pane shows the note as stored.
    void aLongNoteShowsItsFirstPagesFirst()
    {
        constexpr int pages = 30;
        const QString noteId = longPaperNote(*library, pages);
        const paper::Paper stored = storedPaper(*library, noteId);
        ShownView shown(*library);
        // Let go before the view goes, which waits for the reading worker.
        RestHeldBack rest;
        QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
        FirstPaint paint;
        qApp->installEventFilter(&paint);
        shown.view.showNote(noteId);
        PaperPaneWidget *pane = shown.pane();
        QVERIFY(pane);
        // The worker is held, so this state lasts until release and cannot pass between two polls.
        QTRY_VERIFY(pane->showsFirstPagesOnly());
        QTRY_VERIFY(paint.painted);
        qApp->removeEventFilter(&paint);
        // Checked again after the paint, so the picture was made while the rest of the pages was
        // still missing.
        QVERIFY(pane->showsFirstPagesOnly());
        QVERIFY(!pane->opened());
        QVERIFY(pane->loading());
        QVERIFY(holdsFirstPagesOf(pane->session().document().paper(), stored));
        QVERIFY(pane->flush()); // nothing to save: nothing can have changed
        // From here on the worker reads the remaining pages. Up to this point the pane could not
        // count as opened, however long the waits above took.
        rest.release();
        QTRY_VERIFY(pane->opened());
        QVERIFY(!pane->showsFirstPagesOnly());
        QTRY_VERIFY(!pane->loading());
        QVERIFY(pane->session().document().paper() == stored);
        // Taking in the rest is no edit: the user must not be able to undo it.
        QCOMPARE(pane->session().document().undoStack().count(), 0);
        QCOMPARE(static_cast<PaperPageSidebar *>(pane->pageSidebar())->list->count(), pages);
    }

    void inputWhileTheRestIsReadIsHeld_data()
    {
        QTest::addColumn<QString>("leaving");
        QTest::addColumn<bool>("draws");
        QTest::newRow("drawing, then waiting") << "wait" << true;
        QTest::newRow("drawing, then switching to another note") << "switch" << true;
        QTest::newRow("drawing, then closing the window") << "close" << true;
        QTest::newRow("switching to another note") << "switch" << false;
        QTest::newRow("closing the window") << "close" << false;
    }

    // Two strokes drawn with the mouse and an Undo while the rest of the pages are read: none of
    // it acts on the first pages alone; once the rest is in (waited for, or met by leaving the
    // note) it all acts on the whole note, in its order, and is saved. Left with nothing done,
    // the note is as it was.
    void inputWhileTheRestIsReadIsHeld()
    {
        QFETCH(QString, leaving);
        QFETCH(bool, draws);
        constexpr int pages = 30;
        const QString noteId = longPaperNote(*library, pages);
        const QString textId = wordsNote(*library);
        const paper::Paper before = storedPaper(*library, noteId);
        const qint64 revision = library->note(noteId).revision;
        auto shown = std::make_unique<ShownView>(*library);
        // Destroyed before the view, being declared after it, so a check that fails early does not
        // leave the view waiting for a blocked worker.
        RestHeldBack rest;
        QVERIFY(QTest::qWaitForWindowExposed(&shown->view));
        sharedToolState().setTool(int(Tool::Pen));
        shown->view.showNote(noteId);
        QTRY_VERIFY(shown->pane() && shown->pane()->showsFirstPagesOnly());
        PaperPaneWidget *pane = shown->pane();
        paper::PaperDocument &document = pane->session().document();
        if (draws) {
            // What is held back is two strokes and then an Undo. Carried out in that order they
            // leave one stroke more than before, three instead of two on the first page, with one
            // stroke to undo and one to redo. Any other order would give another count or no step
            // to redo.
            drawAcross(*pane->canvas());
            drawAcross(*pane->canvas());
            pane->command(velm::app::PaperPane::Undo);
            // The input has arrived but nothing has acted on it: the paper is still the first
            // pages as stored, and there is no step to undo.
            QVERIFY(holdsFirstPagesOf(document.paper(), before));
            QCOMPARE(document.undoStack().count(), 0);
        }

        // Only allows the worker to go on. In the rows that leave the note at once it may still be
        // reading, so leaving has to wait for the rest, apply the held input and save.
        rest.release();
        if (leaving == u"wait") {
            QTRY_VERIFY(pane->opened());
            QCOMPARE(document.paper().pages.size(), std::size_t(pages));
            QCOMPARE(document.paper().pages.front().objects.size(), before.pages.front().objects.size() + 1);
            QVERIFY(document.undoStack().canUndo());
            QVERIFY(document.undoStack().canRedo());
            QVERIFY(pane->flush());
            QVERIFY(storedPaper(*library, noteId) == document.paper());
            return;
        }
        if (leaving == u"switch") {
            shown->view.showNote(textId);
            QVERIFY(!shown->pane());
        } else {
            shown.reset();
        }
        awaitClosingSaves(*library);
        QCoreApplication::processEvents();
        const paper::Paper stored = storedPaper(*library, noteId);
        QCOMPARE(stored.pages.size(), std::size_t(pages));
        if (!draws) {
            QVERIFY(stored == before);
            // With no input, leaving must not even write the same content again.
            QCOMPARE(library->note(noteId).revision, revision);
            return;
        }
        QCOMPARE(stored.pages.front().objects.size(), before.pages.front().objects.size() + 1);
        // Starts at 1 because the first page was checked just above. The other pages must have
        // kept their objects, which saving only the first pages would have lost.
        for (std::size_t p = 1; p < stored.pages.size(); ++p)
            QCOMPARE(stored.pages[p].objects.size(), before.pages[p].objects.size());
    }

    // The first pages of a note are readable, a later one is not: the pane shows none of it and
    // says why, and the note is kept as it is.
    void aNoteWhoseRestCantBeReadSaysSo()
    {
        constexpr int pages = 12;
        const QString noteId = longPaperNote(*library, pages);
        // The JSON is taken from the table as text and put back there by hand, past the library's
        // own way of storing a note, so that it can hold something the program would not write.
        QString stored =
            store::queryValue(library->database(),
                              QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                              {noteId})
                .toString();
        // The last "width" in the text belongs to the end of the note, beyond the pages that are
        // read first.
        const qsizetype width = stored.lastIndexOf(QLatin1String("\"width\":"));
        // Fails too when the name is not found, since lastIndexOf then gives -1.
        QVERIFY(width > stored.size() / 2);
        // Still JSON, but no stroke's width.
        stored.insert(width + 8, QLatin1String("\"wide\",\"was\":"));
        // The inserted text goes in right behind the 8 characters of "width": with its quotes and
        // colon. A value of 2.5 then reads "width":"wide","was":2.5, so the text still parses but
        // the width is no longer a number.
        store::execute(library->database(),
                       QStringLiteral("UPDATE note_documents SET document_json = ? WHERE note_id = ?"),
                       {stored, noteId});
        ShownView shown(*library);
        // Keeps the first pages on show until the test has seen them; without it the failure could
        // come before the first check.
        RestHeldBack rest;
        shown.view.showNote(noteId);
        QTRY_VERIFY(shown.pane() && shown.pane()->showsFirstPagesOnly());
        rest.release();
        QTRY_VERIFY(!shown.pane()->loading());
        QVERIFY(!shown.pane()->opened());
        QVERIFY(!shown.pane()->showsFirstPagesOnly());
        // The pages already shown are taken away again, so nobody can draw on a part of a note
        // that cannot be read whole.
        QVERIFY(!shown.pane()->canvas());
        QCOMPARE(shown.pane()->openFailure(),
                 QStringLiteral(
                     "This note can't be opened: its contents aren't readable by this version. It's kept "
                     "as it is."));
        // True because there is nothing to save: the failed opening must not keep the view from
        // leaving the note.
        QVERIFY(shown.pane()->flush());
        // Compares the stored text itself and not a paper read from it, which this note could not
        // give.
        QCOMPARE(store::queryValue(
                     library->database(),
                     QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {noteId})
                     .toString(),
                 stored);
    }

    void aNoteThatCantBeOpenedSaysSo_data()
    {
        QTest::addColumn<QString>("stored");
        // Whether the view gets a pane at all. If it does not, the words stand in the view's
        // banner; if it does, in a label of the pane.
        QTest::addColumn<bool>("paneMade");
        QTest::addColumn<QString>("words");
        const QString later = QStringLiteral(
            "This is a Paper Note. Paper Notes open in a later version of Velmora; their pages are kept as they are.");
        // Refused at once, as a pane opened at once refuses it: the view says so itself.
        QTest::newRow("a text document") << R"({"content":[{"type":"paragraph"}],"type":"doc"})" << false << later;
        // Found out by the read: the pane says so in its place.
        QTest::newRow("a paper without pages")
            << R"({"content":[{"attrs":{"id":"p1"},"content":[],"type":"paper"}],"type":"doc"})" << true
            << QStringLiteral("This note can't be opened: its contents aren't readable by this version. It's kept as "
                              "it is.");
    }

    // A note marked as a Paper Note that holds no paper with pages is never shown as pages.
    void aNoteThatCantBeOpenedSaysSo()
    {
        QFETCH(QString, stored);
        QFETCH(bool, paneMade);
        QFETCH(QString, words);
        const QString noteId = newPaperNote(*library);
        // Only the document is replaced. The note was created as a Paper Note and the rest of its
        // row stays so, which makes the view try to open it as one.
        store::execute(library->database(),
                       QStringLiteral("UPDATE note_documents SET document_json = ? WHERE note_id = ?"), {stored, noteId});
        ShownView shown(*library);
        shown.view.showNote(noteId);
        QCOMPARE(shown.pane() != nullptr, paneMade);
        if (!paneMade) {
            // Looked up by object name in the view, since there is no pane to ask.
            auto *banner = shown.view.findChild<QWidget *>(QStringLiteral("banner"));
            QVERIFY(banner && banner->isVisible());
            QCOMPARE(banner->findChild<QLabel *>()->text(), words);
            return;
        }
        QTRY_VERIFY(!shown.pane()->loading());
        QVERIFY(!shown.pane()->opened());
        QCOMPARE(shown.pane()->openFailure(), words);
        QVERIFY(shown.pane()->flush());
        QCOMPARE(shown.pane()->findChild<QLabel *>()->text(), words);
        // Kept as it is.
        QCOMPARE(store::queryValue(library->database(),
                                   QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {noteId})
                     .toString(),
                 stored);
    }

    void killedAfterDrawingKeepsTheJournalledWork()
    {
        const QString noteId = newPaperNote(*library);
        QProcess child;
        startChildToKill(child, childVariable, libraryPath + u'|' + noteId);
        QVERIFY(child.waitForStarted());
        // Collects what has come so far, because a pipe may deliver the line in pieces. Each poll
        // adds to it and looks for the newline, and a timeout shows the child's error output too.
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains('\n'),
                                  (said + child.readAllStandardError()).constData(), 120000);
        QElapsedTimer sinceDrawing;
        // Counts from when the parent has read the line, which is after the child finished both
        // edits, so the child has had at least 300 ms.
        sinceDrawing.start();
        while (sinceDrawing.elapsed() < 300)
            QTest::qWait(5);
        // Ends the child with no chance to close its pane or run a destructor, so nothing but what
        // was already on disk can come back.
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        // Shows that the child was still running when it was killed and had not ended by itself,
        // which would have let it save in the normal way.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // For the output "drawn a,b" the text from position 6 is "a,b", which splits into two ids.
        // trimmed removes a carriage return where the platform writes one.
        const QByteArray line = said.left(said.indexOf('\n')).trimmed();
        QVERIFY2(line.startsWith("drawn "), line.constData());
        const QStringList drawn = QString::fromUtf8(line.mid(6)).split(u',', Qt::SkipEmptyParts);
        QCOMPARE(drawn.size(), 2); // the stroke and the text box

        library = store::Library::open(libraryPath); // a fresh connection after the crash
        PaperToolState tools(false);
        // Constructed directly, so the pages are there to read as soon as the constructor returns.
        // Reading the document right away shows that opening the note brings the journalled work
        // back.
        PaperPaneWidget reopened(*library, nullptr, library->note(noteId), true, &tools, paneTiming);
        const paper::Paper held = reopened.session().document().paper();
        // Same objects in the same order, with nothing lost, doubled or added.
        QCOMPARE(objectIds(held), drawn);
        QVERIFY(std::holds_alternative<paper::InkStroke>(*reopened.session().document().object(drawn.at(0))));
        QCOMPARE(textOf(held, drawn.at(1)), QStringLiteral("journalled"));
    }

private:
    // Whether the note as stored now reads back as the paper the document holds.
    bool reopensAsHeldIn(const QString &noteId, paper::PaperDocument &document)
    {
        // Goes through the library again, so the result depends on what was written and not on the
        // pane's memory. The document must have been flushed before.
        return storedPaper(*library, noteId) == document.paper();
    }
};

static int paneMain(int argc, char **argv)
{
    // Decided before an application object is made, because runChild makes its own and a process
    // may have only one. Were the variable not looked at first, the child would run the tests and
    // start children of its own.
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestPane test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(paneMain)

#include "tst_pane.moc"

} // namespace tst_pane
