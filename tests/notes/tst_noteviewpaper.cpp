// The note view's Paper Note side: the pane the factory makes takes the editor's place, saves with
// the view, takes in outside changes and is let go when the view moves on or closes.
#include "notes/noteview.h"
#include "notes/paperpane.h"
#include "notes/resourcelibrary.h"

#include "editor/core/noteeditor.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace tst_noteviewpaper {

using namespace velm;

namespace {

// What the panes made in one test did, kept past their lifetime.
struct PaneLog {
    // Counts constructions, which tells a kept pane from a replaced one: a reload after an outside
    // rename leaves this at 1, while a reload after the note went to the Trash brings it to 2.
    int made = 0;
    int destroyed = 0;
    int flushes = 0;
    int reloads = 0;
    int prints = 0;
    int exports = 0;
    bool lastEditable = false;
    // What flush answers.
    bool flushSucceeds = true;
    // Whether a pane going away saves once more and tells its callback, as a real one does.
    bool savesWhenDestroyed = true;
};

// A pane as the note view sees one: a widget, an answer to flush, and a callback it calls
// after each save of the whole note.
class FakePane final : public app::PaperPane {
public:
    // The widget starts without a parent; the note view is expected to put it under itself when it
    // shows the pane, which thePaneTakesTheEditorsPlace checks. The summary is copied, so later
    // changes in the library don't show in what the pane reports.
    FakePane(PaneLog &log, const store::Note &note, bool editable)
        : log(log), summary(note.summary), editable(editable), view(new QWidget)
    {
        view->setObjectName(QStringLiteral("fakePane"));
        ++log.made;
        log.lastEditable = editable;
    }
    // The last save is reported from the destructor body, while the summary and the widget still
    // exist. That is how a test can tell whether the view was still listening when it let the pane
    // go.
    ~FakePane() override
    {
        ++log.destroyed;
        // The callback may be empty, either because none was set or because an empty one replaced
        // it, and calling an empty std::function throws. An owner that wants no word of the last
        // save can therefore clear it first.
        if (log.savesWhenDestroyed && changed)
            changed(store::EditorSave{summary, std::nullopt, false, std::nullopt});
        // If a parent widget has already deleted the view, the QPointer is null and this delete
        // does nothing; otherwise the pane frees the widget itself.
        delete view.data();
    }
    QWidget *widget() override { return view; }
    bool flush() override
    {
        ++log.flushes;
        return log.flushSucceeds;
    }
    void reload() override { ++log.reloads; }
    bool isEditable() const override { return editable; }
    void fillMenu(QMenu *) override {}
    void print() override { ++log.prints; }
    void exportPdf() override { ++log.exports; }
    void focus() override {}
    // Replaces whatever was set before, so there is one listener at a time. An empty function
    // silences the save made on destruction.
    void setChangedCallback(std::function<void(const store::EditorSave &)> callback) override
    {
        changed = std::move(callback);
    }
    void command(EditCommand) override {}
    bool toggleMark(const QString &) override { return false; }
    bool setTextAlign(const QString &) override { return false; }

    // Tells the view of a save the pane made on its own.
    void saved(bool conflictKept) { changed(store::EditorSave{summary, std::nullopt, conflictKept, std::nullopt}); }

    // Refers to the test object's log, which must outlive the pane since the destructor still
    // writes to it. It also lets a test change flushSucceeds after the pane was made and have the
    // next flush answer accordingly.
    PaneLog &log;
    store::NoteSummary summary;
    bool editable;
    // Guarded because a parent widget may delete it before the pane goes.
    QPointer<QWidget> view;
    std::function<void(const store::EditorSave &)> changed;
};

// A hidden banner reads as an empty string, so text left over in its label doesn't count as shown.
// isVisible() needs the whole chain of parents to be visible too, which is why init() shows the
// view. A banner child holding a label must exist.
QString bannerText(app::NoteView &view)
{
    auto *banner = view.findChild<QWidget *>(QStringLiteral("banner"));
    return banner->isVisible() ? banner->findChild<QLabel *>()->text() : QString();
}

QString statusOf(app::NoteView &view)
{
    return view.findChild<QLabel *>(QStringLiteral("saveStatus"))->text();
}

} // namespace

class TestNoteViewPaper : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared in order of dependence: the resources are built on the library and the view on
    // both, so they have to be released from the bottom up.
    std::unique_ptr<store::Library> library;
    std::unique_ptr<app::ResourceLibrary> resources;
    std::unique_ptr<app::NoteView> view;
    PaneLog log;
    bool editingAllowed = true;
    // Numbers the database files. The temporary directory is shared by the whole run, so without a
    // new name per test the notes of one would turn up in the next.
    int opened = 0;

    // Creates an ordinary text note with one empty paragraph and, for a Paper Note, then changes
    // its kind directly in the database. This has to happen before the view shows the note, or the
    // view would have read it as text.
    QString makeNote(const QString &title, bool paper)
    {
        const QString id =
            library->createNote(QString(), title, *store::prepareNoteJson(QJsonObject{
                                                      {"type", "doc"},
                                                      {"content", QJsonArray{QJsonObject{{"type", "paragraph"}}}}}))
                .id;
        if (paper)
            store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                           {id});
        return id;
    }

    // The cast holds as long as the factory set in init() made the pane. With no pane it gives
    // null, so tests check for that before they use it.
    FakePane *pane() const { return static_cast<FakePane *>(view->paperPane()); }
    QLineEdit *title() const { return view->findChild<QLineEdit *>(QStringLiteral("noteTitle")); }

private slots:
    // Qt Test runs this before every test function and again for every data row, so a row never
    // sees the counts or notes of another.
    void init()
    {
        log = PaneLog{};
        editingAllowed = true;
        library = store::Library::open(dir.filePath(QStringLiteral("library%1.sqlite3").arg(++opened)));
        resources = std::make_unique<app::ResourceLibrary>(*library);
        view = std::make_unique<app::NoteView>(*library, resources.get());
        // Set before any note is shown, as the view calls it to get a pane. It passes on the
        // view's decision about editing, which the log then keeps as lastEditable.
        view->createPaperPane = [this](const store::Note &note, bool editable) -> std::unique_ptr<app::PaperPane> {
            return std::make_unique<FakePane>(log, note, editable);
        };
        // Reads the member at the time of the call, so a test can still switch editing off after
        // init() as long as it does so before showing the note.
        view->paperEditingEnabled = [this] { return editingAllowed; };
        view->resize(700, 500);
        view->show();
    }

    void cleanup()
    {
        // The view goes first because it was given the library and the resources. A pane still
        // open is destroyed here as well and writes to the log, which is a member and still there.
        view.reset();
        resources.reset();
        library.reset();
    }

    void thePaneTakesTheEditorsPlace_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("inTrash");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<QString>("banner");
        QTest::newRow("editing on") << true << false << true << QString();
        QTest::newRow("editing off") << false << false << false
                                     << "Paper Notes are read-only on this PC. Turn on Settings › Labs › Create and "
                                        "edit Paper Notes to edit them.";
        // Editing is allowed in this row, yet the pane must be read-only: being in the Trash
        // outweighs the setting, and the banner names the Trash instead of the setting.
        QTest::newRow("in the Trash") << true << true << false << "This note is in the Trash.";
    }

    void thePaneTakesTheEditorsPlace()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, inTrash);
        QFETCH(bool, editable);
        QFETCH(QString, banner);
        editingAllowed = allowed;
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        if (inTrash)
            library->trashNote(id);
        // Set up before showNote(), since a signal sent during that call would otherwise be
        // missed.
        QSignalSpy shown(view.get(), &app::NoteView::paperShown);
        view->showNote(id);

        QCOMPARE(shown.count(), 1);
        QCOMPARE(log.made, 1);
        QCOMPARE(log.lastEditable, editable);
        QVERIFY(pane());
        QVERIFY(view->showsPaperNote());
        // QCOMPARE wants the same type on both sides, hence the cast. The first view here is the
        // fake's widget, the second the note view.
        QCOMPARE(pane()->view->parentWidget(), static_cast<QWidget *>(view.get()));
        QVERIFY(pane()->view->isVisible());
        QVERIFY(!view->editor()->isVisible());
        QCOMPARE(bannerText(*view), banner);
        QCOMPARE(title()->isReadOnly(), !editable);
        QCOMPARE(title()->text(), QStringLiteral("Sketch"));
    }

    void withoutAPaneTheNoticeShows()
    {
        // Stands in for a pane that can't be built. The exception must not get out of showNote();
        // the view has to fall back to a notice and a read-only title, and must not bring up the
        // text editor for a paper body.
        view->createPaperPane = [](const store::Note &, bool) -> std::unique_ptr<app::PaperPane> {
            throw std::runtime_error("no paper in this note");
        };
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        QVERIFY(!view->paperPane());
        QCOMPARE(bannerText(*view), QStringLiteral("This is a Paper Note. Paper Notes open in a later version of "
                                                   "Velmora; their pages are kept as they are."));
        QVERIFY(title()->isReadOnly());
        QVERIFY(!view->editor()->isVisible());
    }

    void savingFlushesThePane_data()
    {
        QTest::addColumn<bool>("flushSucceeds");
        QTest::addColumn<QString>("status");
        QTest::newRow("stored") << true << "Saved";
        QTest::newRow("not stored") << false << "Not saved — will retry";
    }

    // Title and pages are stored apart: a failing flush makes save() return false and changes the
    // status, but the title still gets into the library and no longer counts as an unsaved edit.
    void savingFlushesThePane()
    {
        QFETCH(bool, flushSucceeds);
        QFETCH(QString, status);
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        log.flushSucceeds = flushSucceeds;
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);
        title()->setFocus();
        // Puts the cursor at the end without selecting, so that typing adds to the title: "Sketch"
        // becomes "Sketch two". With the text selected, the typing would replace it.
        title()->end(false);
        QTest::keyClicks(title(), QStringLiteral(" two"));
        QVERIFY(view->hasUnsavedEdits());

        QCOMPARE(view->save(), flushSucceeds);
        QCOMPARE(log.flushes, 1);
        // The title is stored whatever the pages met.
        QCOMPARE(library->noteSummary(id).title, QStringLiteral("Sketch two"));
        QVERIFY(!view->hasUnsavedEdits());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(statusOf(*view), status);
        // Nothing pending: still the pane is asked, and its answer is the view's.
        QCOMPARE(view->save(), flushSucceeds);
        QCOMPARE(log.flushes, 2);
    }

    void thePanesSavesReachTheWindow()
    {
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        QStringList heard;
        // Both signals write into one list because their order matters. A plain save gives one
        // "saved" entry; a save that kept a conflict gives "saved" and then "conflict", so the two
        // calls below make three entries.
        connect(view.get(), &app::NoteView::noteSaved, this,
                [&](const store::NoteSummary &summary) { heard.append(QStringLiteral("saved ") + summary.id); });
        connect(view.get(), &app::NoteView::conflictKept, this, [&] { heard.append(QStringLiteral("conflict")); });
        pane()->saved(false);
        pane()->saved(true);
        QCOMPARE(heard, (QStringList{QStringLiteral("saved ") + id, QStringLiteral("saved ") + id,
                                     QStringLiteral("conflict")}));
        QCOMPARE(statusOf(*view), QStringLiteral("Saved"));
    }

    void reloadLetsThePaneTakeTheChange()
    {
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        // Kept to compare after the reload. The count of panes made is checked as well, as a new
        // pane could by chance get the old one's address.
        FakePane *shown = pane();
        // Goes straight to the library, past the view, the way a change from elsewhere would.
        library->saveNote(id, QStringLiteral("Renamed elsewhere"), std::nullopt);
        QSignalSpy edits(view.get(), &app::NoteView::noteSaved);
        view->reload();
        QCOMPARE(pane(), shown);
        QCOMPARE(log.made, 1);
        QCOMPARE(log.reloads, 1);
        QCOMPARE(title()->text(), QStringLiteral("Renamed elsewhere"));
        // Taking the title in is no edit of the user's.
        QVERIFY(!view->hasUnsavedEdits());
        QCOMPARE(edits.count(), 0);
    }

    // In both rows the old pane must go without being asked to reload. A trashed note is still
    // paper and gets a second, read-only pane, so two are made in all; a note turned into text
    // gets the editor back, and the count stays at 1.
    void reloadShowsANoteThatMovedOnAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("made");
        QTest::addColumn<QString>("banner");
        QTest::newRow("into the Trash") << "trash" << 2 << "This note is in the Trash.";
        QTest::newRow("no longer paper") << "text" << 1 << QString();
    }

    void reloadShowsANoteThatMovedOnAgain()
    {
        QFETCH(QString, change);
        QFETCH(int, made);
        QFETCH(QString, banner);
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        if (change == u"trash")
            library->trashNote(id);
        else
            store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'text' WHERE id = ?"),
                           {id});
        view->reload();
        QCOMPARE(log.reloads, 0);
        QCOMPARE(log.made, made);
        QCOMPARE(log.destroyed, 1);
        QCOMPARE(view->showsPaperNote(), change == u"trash");
        QCOMPARE(view->editor()->isVisible(), change != u"trash");
        // The text row has no pane left to ask.
        if (pane())
            QVERIFY(!pane()->editable);
        QCOMPARE(bannerText(*view), banner);
    }

    void anotherNoteLetsThePaneGo()
    {
        const QString paperId = makeNote(QStringLiteral("Sketch"), true);
        const QString textId = makeNote(QStringLiteral("Words"), false);
        view->showNote(paperId);
        // Taken while the pane still exists. The QPointer turns null once the widget is deleted,
        // which proves that the widget went too and not just the pane object.
        QPointer<QWidget> paneView = pane()->view;
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);
        view->showNote(textId);
        QCOMPARE(log.destroyed, 1);
        QVERIFY(!view->paperPane());
        QVERIFY(!paneView);
        QVERIFY(view->editor()->isVisible());
        QVERIFY(!view->showsPaperNote());
        // The pane's last save still reached the window.
        QCOMPARE(saved.count(), 1);
        view->showNote(QString());
        QCOMPARE(log.made, 1);
    }

    // Unlike moving on to another note, where the pane's parting save is heard once, this lets the
    // pane go without a noteSaved, although the fake still tries to report one.
    void flushPaperPaneLetsItGoUnheard()
    {
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        QSignalSpy saved(view.get(), &app::NoteView::noteSaved);
        view->flushPaperPane();
        QCOMPARE(log.destroyed, 1);
        QVERIFY(!view->paperPane());
        QCOMPARE(saved.count(), 0);
        view->flushPaperPane(); // nothing left to let go
        QCOMPARE(log.destroyed, 1);
    }

    void closingTheViewLetsThePaneGo()
    {
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        int heard = 0;
        connect(view.get(), &app::NoteView::noteSaved, this, [&] { ++heard; });
        // Destroys the view with the pane open. The parting save must not come out as a signal of
        // a view that is going away. The later reset in cleanup() then finds a null pointer and
        // does nothing.
        view.reset();
        QCOMPARE(log.destroyed, 1);
        QCOMPARE(heard, 0);
    }

    void printAndExportGoThroughThePane()
    {
        int hooks = 0;
        // With a pane present these hooks must stay unused, so one shared counter is enough: 0
        // after the first print and export, 2 after the second pair.
        view->printPaperNote = [&](const QString &) { ++hooks; };
        view->exportPaperPdf = [&](const QString &) { ++hooks; };
        const QString id = makeNote(QStringLiteral("Sketch"), true);
        view->showNote(id);
        view->print();
        view->exportPdf();
        QCOMPARE(log.prints, 1);
        QCOMPARE(log.exports, 1);
        QCOMPARE(hooks, 0);
        // Without a pane the window's hooks print and export from the library.
        view->createPaperPane = nullptr;
        // Shows no note in between, which lets the first pane go, so that showing the note again
        // really starts without one.
        view->showNote(QString());
        view->showNote(id);
        view->print();
        view->exportPdf();
        QCOMPARE(hooks, 2);
    }
};

VELM_TEST_MAIN(TestNoteViewPaper)

#include "tst_noteviewpaper.moc"

} // namespace tst_noteviewpaper
