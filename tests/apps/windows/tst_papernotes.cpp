// The window's side of Paper Notes: New Paper Note from the keyboard with the Labs switch on and off
// under every kind of filter, Duplicate, the PNG, PDF and Notability exports with their dialogs and
// failure boxes, the export folder, Rebuild Search Index, and the Paper menu with the shortcuts the
// window hands to a shown paper pane.
#include "apps/windows/mainwindow.h"
#include "preferences/preferences.h"
#include "notability/notability.h"
#include "notes/exportgate.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "notes/paperpane.h"
#include "paper/model/papers.h"
#include "paper/ui/paperexport.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "transfer/export/noteexport.h"
#include "windowtestbed.h"

#include "../../pythonoracle.h"
#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>
#include <QSignalSpy>
#include <QTest>

namespace velm::app {

using testbed::prepared;

namespace {

// Chooses the folder in the folder dialog without QFileDialog::accept, whose checks run against a
// file system model that fills on a thread of its own and may open a box the driver never answers.
DialogDriver::Step choosingFolder(const QString &folder, QStringList *starts = nullptr)
{
    // The step holds only a pointer to `starts`, so the caller's list has to outlive the driver
    // that runs it. The folder is copied into the step.
    return [folder, starts](QWidget *dialog) {
        auto *chooser = qobject_cast<QFileDialog *>(dialog);
        if (!chooser) {
            // Another kind of dialog is turned down, so its event loop ends and the test can go on
            // to the checks that will show the mix-up.
            qobject_cast<QDialog *>(dialog)->reject();
            return;
        }
        // Read before setDirectory below, which would replace the folder the dialog was opened in.
        if (starts)
            starts->append(chooser->directory().absolutePath());
        chooser->setDirectory(folder);
        // With the name field empty the selection is expected to be the folder itself; a name left
        // in it would be taken as an entry inside that folder. The check below confirms which one
        // it was.
        if (auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->clear();
        const QStringList chosen = chooser->selectedFiles();
        // Compared as QFileInfo, not as text, so two spellings of the same folder count as equal.
        if (chosen.size() != 1 || QFileInfo(chosen.first()) != QFileInfo(folder)) {
            // A step has no way to fail the test by itself. It leaves a line in the log and
            // rejects the dialog, and the caller's checks on files and folder then fail.
            qWarning() << "the folder dialog chose" << chosen << "instead of" << folder;
            chooser->reject();
            return;
        }
        // QFileDialog declares done as protected, so it is reached through QDialog, where it is
        // public. The call is still virtual and ends the dialog as accepted, without the checks in
        // accept.
        static_cast<QDialog *>(chooser)->done(QDialog::Accepted);
    };
}

// Picks an item of the resolution dialog, noting which item it offered first.
DialogDriver::Step choosingItem(const QString &item, QStringList *offered = nullptr)
{
    // As with choosingFolder, the list behind `offered` must outlive the driver, since the step
    // keeps only its address.
    return [item, offered](QWidget *dialog) {
        auto *input = qobject_cast<QInputDialog *>(dialog);
        if (!input) {
            qobject_cast<QDialog *>(dialog)->reject();
            return;
        }
        // Taken before setTextValue, so it is the dialog's own proposal and not the test's choice.
        if (offered)
            offered->append(input->textValue());
        // The item is named by its text, so it must be spelled as the dialog lists it, such as
        // "150 dpi".
        input->setTextValue(item);
        input->accept();
    };
}

// A Paper Note's document with its pages' sizes in points: the first page's size names the paper.
doc::Node paperDocument(const QList<QSizeF> &pageSizes)
{
    // The new document brings one page, which takes the first size, and each further size adds a
    // page. The list must therefore hold at least one size. {kLetter, kLetterAcross} gives page 1
    // of 612 by 792 points and page 2 of 792 by 612.
    doc::Node document = paper::newDocument(QStringLiteral("letter"), QStringLiteral("ruled"), 24.0);
    // The paper is read out as a value and changed there. The document keeps its old block until
    // writePaper's result is assigned back at the end.
    std::optional<paper::Paper> paper = paper::readPaper(*paper::paperBlock(document));
    paper->pages.front().size = pageSizes.front();
    for (qsizetype i = 1; i < pageSizes.size(); ++i) {
        // Made from the paper as it stands, and only then given its own size.
        paper::PaperPage page = paper::newPage(*paper);
        page.size = pageSizes.at(i);
        paper->pages.push_back(page);
    }
    *paper::paperBlock(document) = paper::writePaper(*paper);
    return document;
}

// Width by height at 72 points to the inch: 8.5 × 72 = 612 and 11 × 72 = 792.
const QSizeF kLetter(612, 792);
// The same sheet turned on its side. A second page of this size lets a test tell the pages apart
// by more than their number.
const QSizeF kLetterAcross(792, 612);

// 33,334 double-headed arrows on seven letter pages, each three Notability curves: 100,002 curves,
// more than a package holds.
doc::Node tooMuchInkDocument()
{
    // Each page takes 5,000 arrows: six full pages hold 30,000 and the seventh the last 3,334.
    doc::Node document = paperDocument(QList<QSizeF>(7, kLetter));
    std::optional<paper::Paper> paper = paper::readPaper(*paper::paperBlock(document));
    // The smallest count that passes 100,000 curves: 33,333 arrows would make 99,999.
    for (int i = 0; i < 33'334; ++i) {
        paper::PaperShape arrow;
        arrow.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        arrow.shape = QStringLiteral("arrow");
        arrow.heads = QStringLiteral("both");
        // The arrows of a page stand in a grid of 50 columns and 100 rows. The last column starts
        // at 20 + 49 × 11 = 559 and the last row at 20 + 99 × 7 = 713, so with 8 and 4 points more
        // the arrows end at 567 and 717, inside the 612 by 792 page. Arrow 5,000 starts at 20, 20
        // again, on the next page.
        const double x = 20 + (i % 50) * 11;
        const double y = 20 + (i / 50 % 100) * 7;
        arrow.points = {{x, y}, {x + 8, y + 4}};
        arrow.color = QStringLiteral("#202020");
        arrow.width = 1;
        // The whole-number division gives the page: arrow 4,999 falls on page index 0, arrow 5,000
        // on 1, and the last one, 33,333, on 6.
        paper->pages[std::size_t(i / 5000)].objects.emplace_back(std::move(arrow));
    }
    *paper::paperBlock(document) = paper::writePaper(*paper);
    return document;
}

// A package codec that makes known bytes, or fails with a text of its own.
class FakeCodec final : public notability::Codec {
public:
    // exportNotability compares the written file with these bytes, which shows that the window
    // passes the codec's output on unchanged.
    QByteArray bytes = QByteArrayLiteral("PK\x03\x04 a package");
    // Empty means the export succeeds. Any other text is thrown as the reason, and the test looks
    // for it in the failure box.
    QString failure;
    // Counts the calls, failed ones included, as it goes up before the throw.
    int exports = 0;
    notability::ExportResult exportNote(const notability::ExportInput &, const notability::ExportIds &) override
    {
        ++exports;
        if (!failure.isEmpty())
            throw notability::Failure(failure.toStdString());
        return {bytes};
    }
    std::unique_ptr<notability::Package> readPackage(const QString &, const notability::PackageLimits &) override
    {
        // Exporting needs no reading, so a call that lands here fails loudly and doesn't hand back
        // a made-up package.
        throw notability::Failure("not read here");
    }
    notability::ImportResult importPaper(const notability::Session &, const QHash<qint32, QString> &,
                                         const notability::ImportIds &) override
    {
        throw notability::Failure("not read here");
    }
};

// A pane that records what the window asks of it.
class FakePane final : public PaperPane {
public:
    // The widget starts without a parent, so the pane answers for it until a host takes it in.
    explicit FakePane(bool canEdit) : editable(canEdit), shown(new QWidget) {}
    // The host may have deleted the widget along with its own children by now. The QPointer is
    // null in that case, and deleting null does nothing, so the widget isn't deleted twice.
    ~FakePane() override { delete shown.data(); }
    QWidget *widget() override { return shown; }
    // The fake holds no edits, so there is never anything that could fail to be stored.
    bool flush() override { return true; }
    void reload() override {}
    bool isEditable() const override { return editable; }
    // Adds an entry at each call and clears nothing. A menu filled twice without being emptied in
    // between would show two, which paneGetsTheMenusKeys looks for.
    void fillMenu(QMenu *menu) override { menu->addAction(QStringLiteral("Pen")); }
    void print() override {}
    void exportPdf() override {}
    void focus() override {}
    void setChangedCallback(std::function<void(const store::EditorSave &)>) override {}
    // Writes down the number behind the enum value, so the expected "command 0" to "command 5"
    // depend on the order in which EditCommand lists its values.
    void command(EditCommand command) override { asked.append(QStringLiteral("command %1").arg(int(command))); }
    bool toggleMark(const QString &mark) override
    {
        asked.append(QStringLiteral("mark ") + mark);
        return true;
    }
    bool setTextAlign(const QString &alignment) override
    {
        // The blank after the word stays even when no alignment name follows. Align Left is
        // expected in just that form, as "align ".
        asked.append(QStringLiteral("align ") + alignment);
        return true;
    }

    // Set once by the constructor. A change of the right to edit therefore shows as a new pane,
    // which is what labsSwitchReopensTheNote counts.
    bool editable;
    QPointer<QWidget> shown;
    // Requests in the order they came. A test clears the list before each entry it tries, so one
    // entry's request can't pass for another's.
    QStringList asked;
};

} // namespace

// Each test function and each of its data rows runs between init and cleanup, on a library of its
// own. The tests build the window themselves, because many need the Labs switch, notes or a pane
// factory in place at a certain point before or after that.
class TestPaperNotes : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after the folder its file lies in and before the window that refers to it. Members
    // are destroyed in reverse order, so the window goes first, then the library, then the folder.
    std::unique_ptr<store::Library> library;
    std::unique_ptr<MainWindow> window;
    // The number in the library's file name. rebuildSearchIndexOnTheJobThread puts the file's path
    // together from it, so it has to match the library now open.
    int libraries = 0;

    // New for each test, so files written by one export can't be found by the checks of the next.
    std::unique_ptr<QTemporaryDir> outDir;
    // What each save dialog was asked with, one entry per dialog in the three lists, in the order
    // they came up.
    QStringList saveStarts;
    QStringList saveCaptions;
    QStringList saveFilters;
    // Answers still to be given, taken from the front.
    QStringList saveAnswers;

    // Written through the shared Preferences object, so a window that is already open takes the
    // change up as well. The Labs tests near the end depend on that.
    void setPaperNotes(bool on) { QVERIFY(Preferences::instance().setValue(Preferences::labsPaperNotes, on)); }

    void answerSaveDialogs(const QStringList &paths)
    {
        // Cleared at each call, so the records hold only the dialogs asked for after it.
        saveStarts.clear();
        saveCaptions.clear();
        saveFilters.clear();
        saveAnswers = paths;
        // Replaces the save dialog for the whole program until cleanup puts the real one back. No
        // dialog widget opens, so a DialogDriver never sees these; its titles hold the other boxes
        // only.
        transfer::saveFileDialog() = [this](QWidget *, const QString &caption, const QString &start,
                                            const QString &filter) {
            saveCaptions.append(caption);
            saveStarts.append(start);
            saveFilters.append(filter);
            // An empty path is what QFileDialog::getSaveFileName gives on Cancel. Running out of
            // answers therefore acts as a cancelled dialog and doesn't hang the test.
            return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
        };
    }

    QString createPaperNote(const QString &title, const QList<QSizeF> &pages = {kLetter},
                            const QString &notebookId = {})
    {
        return library->createNote(notebookId, title, store::prepareNote(paperDocument(pages))).id;
    }

    // Builds the window without showing it, which is enough for its actions, menus and note view.
    // Tests that need focus, keys or visible buttons show it themselves. A check that fails in
    // here leaves this helper only; the test is marked as failed but runs on.
    void openWindowOn(const QString &noteId)
    {
        window = std::make_unique<MainWindow>(*library);
        // An empty id leaves the window with whatever it opened by itself.
        if (!noteId.isEmpty()) {
            window->selectNote(noteId);
            QCOMPARE(window->noteView->shownNoteId(), noteId);
        }
    }

    void showWindow()
    {
        window->show();
        // Keys and focus belong to the active window. Without this, and the wait after it,
        // focusWidget() could stay null and shortcuts could go nowhere.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // The text must match to the letter, mnemonic ampersand and ellipsis included. Entries inside
    // submenus aren't searched. The answer is null when nothing matches, so callers check it
    // before use.
    QAction *fileEntry(const QString &text) const
    {
        for (QAction *top : window->menuBar()->actions()) {
            if (top->menu() && top->menu()->title() == QLatin1String("&File")) {
                for (QAction *action : top->menu()->actions()) {
                    if (action->text() == text)
                        return action;
                }
            }
        }
        return nullptr;
    }

    // fileEntry's search for any top menu, whose title is also given with its mnemonic, such as
    // "F&ormat".
    QAction *menuEntry(const QString &menuTitle, const QString &text) const
    {
        for (QAction *top : window->menuBar()->actions()) {
            if (top->menu() && top->menu()->title() == menuTitle) {
                for (QAction *action : top->menu()->actions()) {
                    if (action->text() == text)
                        return action;
                }
            }
        }
        return nullptr;
    }

    // The paper notes in the library, newest first.
    QList<store::NoteSummary> paperNotes(const store::Scope &scope = {}) const
    {
        QList<store::NoteSummary> found;
        // The default scope leaves the Trash out: duplicateIsOffInTheTrashAndForTextNotes counts
        // none here while its note is in the Trash.
        for (const store::NoteSummary &note : library->notes(scope, {}, store::NoteSort::created, false)) {
            if (note.bodyKind == u"paper")
                found.append(note);
        }
        return found;
    }

    // Opens the note with a recording pane when the note view makes panes; null when it makes none.
    FakePane *openWithFakePane(const QString &noteId, QList<bool> *editableFlags = nullptr)
    {
        window = std::make_unique<MainWindow>(*library);
        // The view keeps this factory as long as the window lives, and with it the address of the
        // caller's list. The list grows by one flag with each pane made, so it also tells how
        // often the note was opened.
        window->noteView->createPaperPane = [editableFlags](const store::Note &, bool editable) {
            auto pane = std::make_unique<FakePane>(editable);
            if (editableFlags)
                editableFlags->append(editable);
            // Ownership passes to the note view; the helper keeps no pointer of its own.
            return std::unique_ptr<PaperPane>(std::move(pane));
        };
        // The window may have shown the note with a real pane before the factory was replaced.
        window->noteView->showNote(QString());
        window->selectNote(noteId);
        // Selecting a note that is already current in the list need not open it again, so the view
        // is asked directly if it still shows something else.
        if (window->noteView->shownNoteId() != noteId)
            window->noteView->showNote(noteId);
        // The pointer is only borrowed from the note view and is not to be used after the note has
        // been opened again. The cast gives null for a pane that isn't the recording one.
        return window->noteView->paperPane() ? dynamic_cast<FakePane *>(window->noteView->paperPane()) : nullptr;
    }

private slots:
    void initTestCase()
    {
        // Checked first, because the settings and the libraries of the whole run are kept in this
        // folder.
        QVERIFY(dir.isValid());
        testbed::keepSettingsIn(dir);
        // The environment must not force the Labs switch either way.
        qunsetenv("VELMORA_FEATURES");
    }

    void init()
    {
        library = testbed::freshLibrary(dir, libraries);
        QVERIFY(library);
        outDir = std::make_unique<QTemporaryDir>();
        QVERIFY(outDir->isValid());
        // The page size of new paper depends on the default locale, and newPaperFollowsTheRegion
        // changes it for the whole program. Setting it here keeps the other tests free of the
        // machine's region and of that test's last row.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Runs after a failed test too, which is why the program-wide hooks are put back here and not
    // at the end of the tests that set them.
    void cleanup()
    {
        // The fake codec is a local of its test and no longer exists at this point, so its address
        // is dropped before anything can ask for a codec.
        notability::installCodec(nullptr);
        // The gate set by exportsAskTheGate also refers to a local of its test. With no gate set,
        // the other export tests reach their dialogs.
        exportGate() = {};
        // Wrapped in a lambda because getSaveFileName takes further parameters with defaults,
        // which a plain function pointer would not fill in.
        transfer::saveFileDialog() = [](QWidget *parent, const QString &caption, const QString &start,
                                        const QString &filter) {
            return QFileDialog::getSaveFileName(parent, caption, start, filter);
        };
        // The window was built on a reference to the library, so it has to go first.
        window.reset();
        library.reset();
    }

    // Ctrl+Alt+N makes a Paper Note where the filter points, opens it with the title ready, and moves
    // the filter where the note can be seen; with the Labs switch off the keys make nothing.
    void newPaperNoteFromTheKeyboard_data()
    {
        // Seven filters with the switch on and off make 14 rows. The test picks its case by
        // comparing this text; "all notes" matches none of them and so runs with the default
        // scope.
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("labs");
        for (const char *where : {"all notes", "notebook", "stack", "empty stack", "tag", "trash", "untagged"}) {
            QTest::addRow("%s, on", where) << QString::fromLatin1(where) << true;
            QTest::addRow("%s, off", where) << QString::fromLatin1(where) << false;
        }
    }

    // Off, File › New Paper Note says what turns it on, where the menu shows it; on, it says nothing more.
    void newPaperNoteSaysWhatTurnsItOn_data()
    {
        QTest::addColumn<bool>("labs");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void newPaperNoteSaysWhatTurnsItOn()
    {
        QFETCH(bool, labs);
        setPaperNotes(labs);
        window = std::make_unique<MainWindow>(*library);
        QAction *entry = fileEntry(QStringLiteral("New &Paper Note"));
        QVERIFY(entry);
        QMenu *file = window->menuBar()->actions().first()->menu();
        // The entry's state and tips are brought up to date when the menu is about to show.
        // Sending the signal does that without opening a popup.
        emit file->aboutToShow();
        QCOMPARE(entry->isEnabled(), labs);
        const QString why =
            QStringLiteral("Turn on Settings \u203a Labs \u203a Create and edit Paper Notes to make Paper Notes.");
        QCOMPARE(entry->statusTip(), labs ? QString() : why);
        // An action with no tool tip of its own answers with its text without the ampersand, which
        // here reads "New Paper Note". The explanation must therefore be gone, and not merely be
        // replaced by an empty text.
        QCOMPARE(entry->toolTip(), labs ? QStringLiteral("New Paper Note") : why);
        // A QMenu doesn't show its entries' tool tips unless told to, so without this the
        // explanation would be set but never seen.
        QVERIFY(file->toolTipsVisible());
        // Turned on while the window is open, the entry comes on at the menu's next showing.
        setPaperNotes(true);
        emit file->aboutToShow();
        QVERIFY(entry->isEnabled());
        QCOMPARE(entry->statusTip(), QString());
    }

    void newPaperNoteFromTheKeyboard()
    {
        QFETCH(QString, where);
        QFETCH(bool, labs);
        setPaperNotes(labs);
        const QString defaultNotebook = library->defaultNotebookId();
        const QString loose = library->createNotebook(QStringLiteral("Loose"), {}).id;
        const QString stack = library->createStack(QStringLiteral("Work")).id;
        // Zeta is made before Alpha, so the order of making and the order of names differ. The
        // expected notebook is then looked up in the library's list and not assumed.
        library->createNotebook(QStringLiteral("Zeta"), stack);
        library->createNotebook(QStringLiteral("Alpha"), stack);
        const QString emptyStack = library->createStack(QStringLiteral("Empty")).id;
        const QString tag = library->createTag(QStringLiteral("ink"), {}).id;
        // Gives the search text used below something to find.
        library->createNote({}, QStringLiteral("Text"), prepared(QStringLiteral("words")));

        // The stack's first notebook in the library's own order.
        QString stackFirst;
        for (const store::Notebook &notebook : library->notebooks()) {
            if (notebook.stackId == stack) {
                stackFirst = notebook.id;
                break;
            }
        }
        QVERIFY(!stackFirst.isEmpty());

        store::Scope scope;
        // "trash" and "untagged" change neither of these two: the note is expected in the default
        // notebook, and the filter back at the scope the "all notes" row starts with.
        QString expectedNotebook = defaultNotebook;
        store::Scope expectedScope;
        if (where == "notebook") {
            scope = {store::Scope::Kind::notebook, loose};
            expectedNotebook = loose;
            expectedScope = scope;
        } else if (where == "stack") {
            scope = {store::Scope::Kind::stack, stack};
            expectedNotebook = stackFirst;
            expectedScope = scope;
        } else if (where == "empty stack") {
            scope = {store::Scope::Kind::stack, emptyStack};
            // A stack without notebooks has no place for a note, so the note goes to the default
            // notebook and the filter has to follow it there.
            expectedScope = {store::Scope::Kind::notebook, defaultNotebook};
        } else if (where == "tag") {
            // A tag says nothing about the notebook, so the default one stays expected. The note
            // gets the tag instead and can be seen without moving the filter.
            scope = {store::Scope::Kind::tag, tag};
            expectedScope = scope;
        } else if (where == "trash") {
            scope = {store::Scope::Kind::trash, {}};
        } else if (where == "untagged") {
            scope = {store::Scope::Kind::untagged, {}};
        }

        window = std::make_unique<MainWindow>(*library);
        window->setFilter(scope);
        // The new note has no text and wouldn't match this search. The command has to empty the
        // field for the note to be in the list, which is checked further down.
        window->setSearchText(QStringLiteral("words"));
        showWindow();
        // The search field can take the focus under every filter, the Trash's empty list included.
        window->searchField->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), window->searchField);

        QCOMPARE(window->newPaperNoteAction->isEnabled(), labs);
        auto *button = window->findChild<QToolButton *>(QStringLiteral("newPaperNoteButton"));
        QVERIFY(button);
        // A button is visible only inside a shown window, so this could not be checked without
        // showWindow.
        QCOMPARE(button->isVisible(), labs);

        // No steps are given because no box is expected, with the switch on or off.
        DialogDriver driver;
        // Sent to the search field, so the shortcut has to work while a text field has the focus.
        QTest::keyClick(window->searchField, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(driver.titles, QStringList());

        const QList<store::NoteSummary> made = paperNotes();
        if (!labs) {
            QVERIFY(made.isEmpty());
            // The switch being off must also leave the filter alone, not only make no note.
            QCOMPARE(window->filter.kind, scope.kind);
            QCOMPARE(window->filter.id, scope.id);
            return;
        }
        QCOMPARE(made.size(), 1);
        const store::NoteSummary note = made.first();
        QCOMPARE(note.title, QString());
        QCOMPARE(note.notebookId, expectedNotebook);
        QCOMPARE(note.tagIds, where == "tag" ? QStringList{tag} : QStringList());
        QCOMPARE(window->filter.kind, expectedScope.kind);
        QCOMPARE(window->filter.id, expectedScope.id);
        QCOMPARE(window->searchField->text(), QString());
        QCOMPARE(window->currentNoteId(), note.id);
        QCOMPARE(window->noteView->shownNoteId(), note.id);
        QVERIFY(window->noteView->showsPaperNote());
        // The focus moves through events, and for a moment no widget may have it. The null case is
        // read as an empty name, so the check can simply be tried again.
        QTRY_COMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(),
                     QStringLiteral("noteTitle"));

        // The stored document is a paper on engineering ruling of 20 points.
        const std::optional<paper::Paper> paper = paperui::paperOf(library->note(note.id).document);
        QVERIFY(paper);
        QCOMPARE(paper->pages.size(), std::size_t(1));
        // Template name and spacing are optional. A missing one is read as an empty name or as 0,
        // so it fails the comparison and is never read while unset.
        QCOMPARE(paper->templateName.value_or(QString()), QStringLiteral("engineering"));
        QCOMPARE(paper->spacing.value_or(0), 20.0);
    }

    // The button makes the same note as the keys.
    void newPaperNoteFromTheButton()
    {
        setPaperNotes(true);
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        auto *button = window->findChild<QToolButton *>(QStringLiteral("newPaperNoteButton"));
        QVERIFY(button && button->isVisible() && button->isEnabled());
        // A real click, so the button's own connection is tried and not just the action behind the
        // shortcut.
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(paperNotes().size(), 1);
        QCOMPARE(window->noteView->shownNoteId(), paperNotes().first().id);
    }

    // The page size follows the region of the locale: letter where it is the custom, A4 elsewhere.
    void newPaperFollowsTheRegion_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("size");
        // The rows separate region from language: English gives letter in the United States and A4
        // in the United Kingdom, while French gives letter in Canada.
        QTest::newRow("United States") << QLocale(QLocale::English, QLocale::UnitedStates) << "letter";
        QTest::newRow("Germany") << QLocale(QLocale::German, QLocale::Germany) << "a4";
        QTest::newRow("Canada") << QLocale(QLocale::French, QLocale::Canada) << "letter";
        QTest::newRow("United Kingdom") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "a4";
    }

    void newPaperFollowsTheRegion()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, size);
        // Set before the command runs. init puts the United States back for the next row.
        QLocale::setDefault(locale);
        setPaperNotes(true);
        window = std::make_unique<MainWindow>(*library);
        window->newPaperNote();
        QCOMPARE(paperNotes().size(), 1);
        const std::optional<paper::Paper> paper = paperui::paperOf(library->note(paperNotes().first().id).document);
        QVERIFY(paper);
        QCOMPARE(paper->size.value_or(QString()), size);
        // The name alone isn't enough: the page itself has to have the measures that belong to it.
        QCOMPARE(paper->pages.front().size, paper::pageSizeNamed(size));
    }

    // A library that can't take the note reports it with the command's sentence and leaves the filter.
    void newPaperNoteFailure()
    {
        setPaperNotes(true);
        const QString notebook = library->createNotebook(QStringLiteral("Loose"), {}).id;
        window = std::make_unique<MainWindow>(*library);
        window->setFilter({store::Scope::Kind::notebook, notebook});
        // With the table under another name, every statement on notes fails while the database
        // stays open. It is done after the window and its filter are set up, since both still have
        // to read the notes.
        store::execute(library->database(), QStringLiteral("ALTER TABLE notes RENAME TO notes_gone"));
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->newPaperNote();
        QCOMPARE(driver.titles, QStringList{"Velmora"});
        // Only the start is compared, up to the blank line. What follows is the store's own
        // reason.
        QVERIFY2(driver.texts.value(0).startsWith(QStringLiteral("The Paper Note couldn't be made.\n\n")),
                 qPrintable(driver.texts.value(0)));
        QCOMPARE(window->filter.kind, store::Scope::Kind::notebook);
        QCOMPARE(window->filter.id, notebook);
    }

    // Duplicate copies the open Paper Note with its tags beside it and opens the copy, from the File
    // menu and from the note list's menu; never in the Trash, and never for a text note.
    void duplicate_data()
    {
        QTest::addColumn<bool>("fromList");
        QTest::newRow("File menu") << false;
        QTest::newRow("note list menu") << true;
    }

    void duplicate()
    {
        QFETCH(bool, fromList);
        const QString notebook = library->createNotebook(QStringLiteral("Sketches"), {}).id;
        const QString tag = library->createTag(QStringLiteral("ink"), {}).id;
        // Two pages, so the check at the end can tell a full copy from a new note with a single
        // page.
        const QString original = createPaperNote(QStringLiteral("Plan"), {kLetter, kLetterAcross}, notebook);
        library->setNoteTags(original, {tag});
        // A text note in the same library, which the count of Paper Notes must leave out.
        library->createNote({}, QStringLiteral("Other"), prepared(QStringLiteral("x")));
        openWindowOn(original);

        if (fromList) {
            QMenu menu;
            // The menu is filled but never popped up. The entry is triggered inside this block,
            // while the menu and whatever entries it owns still exist.
            window->fillNoteMenu(&menu);
            QAction *duplicate = nullptr;
            for (QAction *action : menu.actions()) {
                if (action->text() == QLatin1String("Duplicate"))
                    duplicate = action;
            }
            QVERIFY(duplicate);
            QVERIFY(duplicate->isEnabled());
            duplicate->trigger();
        } else {
            // Opening the File menu isn't part of this test, so the entries are matched to the
            // open note by hand before their state is checked.
            window->updatePaperActions();
            QAction *duplicate = fileEntry(QStringLiteral("D&uplicate Paper Note"));
            QVERIFY(duplicate);
            QVERIFY(duplicate->isEnabled());
            duplicate->trigger();
        }

        const QList<store::NoteSummary> notes = paperNotes();
        QCOMPARE(notes.size(), 2);
        // The two notes may carry the same time of making, so the copy is told by its id and not
        // by its place in the list.
        const store::NoteSummary copy = notes.first().id == original ? notes.last() : notes.first();
        QCOMPARE(copy.title, QStringLiteral("Plan copy"));
        QCOMPARE(copy.notebookId, notebook);
        QCOMPARE(copy.tagIds, QStringList{tag});
        QCOMPARE(window->currentNoteId(), copy.id);
        QCOMPARE(window->noteView->shownNoteId(), copy.id);
        // rowOf gives a row from 0 up for a note in the list. The copy has to be there as well as
        // in the view.
        QVERIFY(window->listModel->rowOf(copy.id) >= 0);
        QCOMPARE(paperui::paperOf(library->note(copy.id).document)->pages.size(), std::size_t(2));
    }

    void duplicateIsOffInTheTrashAndForTextNotes()
    {
        const QString paperId = createPaperNote(QStringLiteral("Plan"));
        const QString textId = library->createNote({}, QStringLiteral("Text"), prepared(QStringLiteral("x"))).id;
        openWindowOn(textId);
        window->updatePaperActions();
        for (QAction *action : window->paperNoteActions)
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        // Called directly, past the disabled entry: the command itself has to refuse a text note.
        // The one Paper Note counted is the one made above.
        window->duplicatePaperNote();
        QCOMPARE(paperNotes().size(), 1);

        library->trashNote(paperId);
        window->setFilter({store::Scope::Kind::trash, {}});
        window->selectNote(paperId);
        QCOMPARE(window->noteView->shownNoteId(), paperId);
        window->updatePaperActions();
        // These checks go by position: in the Trash the first entry, the duplicating one, is off,
        // and the two after it stay on.
        QVERIFY(!window->paperNoteActions.at(0)->isEnabled());
        QVERIFY(window->paperNoteActions.at(1)->isEnabled());
        QVERIFY(window->paperNoteActions.at(2)->isEnabled());
        window->duplicatePaperNote();
        // The Trash still holds the one note, and the next check finds none outside it, so no copy
        // was made in either place.
        QCOMPARE(library->notes({store::Scope::Kind::trash, {}}, {}, store::NoteSort::created, false).size(), 1);
        QCOMPARE(paperNotes().size(), 0);
    }

    // A Paper Note carries tags as a text note does: Note › Edit Tags, clicked in the menu bar, puts
    // the keys in the tag field above the pages, and the typed tag is the note's, in its chips and
    // in the library, while the note stays a Paper Note.
    void editTagsFromTheMenuTagsAPaperNote()
    {
        const QString paperId = createPaperNote(QStringLiteral("Sketch"));
        openWindowOn(paperId);
        QVERIFY(window->noteView->showsPaperNote());
        showWindow();
        QMenuBar *bar = window->menuBar();
        QAction *noteTop = nullptr;
        for (QAction *top : bar->actions())
            if (top->menu() && top->menu()->title() == QLatin1String("&Note"))
                noteTop = top;
        QVERIFY(noteTop);
        // Clicked on the drawn menu bar and not triggered, because an open menu holds the
        // keyboard. The focus has to reach the tag field through the menu's closing.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(noteTop).center());
        QMenu *menu = noteTop->menu();
        QTRY_VERIFY(menu->isVisible());
        QAction *tags = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QLatin1String("Edit &Tags"))
                tags = action;
        QVERIFY(tags);
        // If the entry is off, its status tip is printed as the reason for the failure.
        QVERIFY2(tags->isEnabled(), qPrintable(tags->statusTip()));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(tags).center());
        // While the popup is open it takes the keys, so typing has to wait until it is gone.
        QTRY_VERIFY(!menu->isVisible());
        auto *tagField = window->noteView->findChild<QLineEdit *>(QStringLiteral("tagField"));
        QVERIFY(tagField);
        QTRY_COMPARE(QApplication::focusWidget(), tagField);
        QTest::keyClicks(tagField, QStringLiteral("sketches"));
        QTest::keyClick(tagField, Qt::Key_Return);

        QString tagId;
        // The tag didn't exist before. Finding it by name shows that typing made it, and its id is
        // then compared with the note's.
        for (const store::Tag &tag : library->tags())
            if (tag.name == QLatin1String("sketches"))
                tagId = tag.id;
        QVERIFY(!tagId.isEmpty());
        const store::NoteSummary summary = library->noteSummary(paperId);
        QCOMPARE(summary.tagIds, QStringList{tagId});
        QCOMPARE(summary.bodyKind, QStringLiteral("paper"));
        // Chips are told by their accessible name. isVisibleTo leaves out buttons hidden inside
        // the window, such as chips kept but not in use.
        const auto chips = [this] {
            QStringList shown;
            for (QToolButton *button : window->noteView->findChildren<QToolButton *>())
                if (button->accessibleName().startsWith(QLatin1String("Tag ")) && button->isVisibleTo(window.get()))
                    shown.append(button->accessibleName());
            return shown;
        };
        QTRY_COMPARE(chips(), QStringList{QStringLiteral("Tag sketches")});
    }

    void duplicateFailure()
    {
        const QString paperId = createPaperNote(QStringLiteral("Plan"));
        openWindowOn(paperId);
        // The notes table is still there and could take the copy. Only the tags can't be read or
        // written, so the count at the end shows whether half a copy was left behind.
        store::execute(library->database(), QStringLiteral("ALTER TABLE note_tags RENAME TO note_tags_gone"));
        // A second answer is ready in case another box comes up while the table is missing. Only
        // the first text is checked.
        DialogDriver driver({clicking(QStringLiteral("OK")), clicking(QStringLiteral("OK"))});
        window->duplicatePaperNote();
        QVERIFY(!driver.texts.isEmpty());
        QVERIFY2(driver.texts.first().startsWith(
                     QStringLiteral("The note couldn't be duplicated. Nothing was changed.\n\n")),
                 qPrintable(driver.texts.first()));
        // The notes are listed with their tags, so the table has to be back before they are
        // counted.
        store::execute(library->database(), QStringLiteral("ALTER TABLE note_tags_gone RENAME TO note_tags"));
        QCOMPARE(paperNotes().size(), 1);
    }

    // The pages go out as "<title made safe> page N.png" at the chosen resolution, which is kept and
    // offered first next time; the folder becomes the export folder.
    void exportPages_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("dpi");
        QTest::newRow("150 dpi") << "150 dpi" << 150;
        QTest::newRow("300 dpi") << "300 dpi" << 300;
    }

    void exportPages()
    {
        QFETCH(QString, choice);
        QFETCH(int, dpi);
        const QString noteId = createPaperNote(QStringLiteral("Trip: day 1"), {kLetter, kLetterAcross});
        openWindowOn(noteId);
        const QString folder = outDir->filePath(QStringLiteral("pages"));
        QVERIFY(QDir().mkpath(folder));
        // The export folder starts one level above the folder to be chosen, so the dialog's start
        // and the folder kept afterwards can be told apart.
        setExportFolder(outDir->path());

        QStringList offered;
        QStringList starts;
        {
            // The steps run in the order the dialogs open: resolution first, then folder. The
            // block ends this driver before the next one is set up.
            DialogDriver driver({choosingItem(choice, &offered), choosingFolder(folder, &starts)});
            window->updatePaperActions();
            QAction *png = fileEntry(QStringLiteral("Export Pages as P&NG…"));
            QVERIFY(png && png->isEnabled());
            png->trigger();
            QCOMPARE(driver.titles, QStringList({"Export Pages as PNG", "Export Pages as PNG"}));
            QCOMPARE(driver.unexpected, 0);
        }
        // Nothing has chosen 300 dpi up to here in either row, so both are offered 150 dpi.
        QCOMPARE(offered, QStringList{"150 dpi"});
        QCOMPARE(starts, QStringList{QDir(outDir->path()).absolutePath()});
        QCOMPARE(paperui::pngResolution(), dpi);
        // Compared by canonical path, since the temporary folder may be reached through a link and
        // the dialog may spell it differently.
        QCOMPARE(QFileInfo(exportFolder()).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());

        // Sorted by name, so page 1 comes first and the sizes below can be matched by position.
        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"Trip- day 1 page 1.png", "Trip- day 1 page 2.png"}));
        // PIL reads what the pages are: a letter page and a letter page across, at the chosen dots.
        const testing::PythonRun run = testing::runPython(
            QStringLiteral("import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
                           "    im = Image.open(p)\n    print(im.size[0], im.size[1], round(im.info['dpi'][0]))\n"),
            {QDir(folder).filePath(files.at(0)), QDir(folder).filePath(files.at(1))});
        QVERIFY2(run.ok, qPrintable(run.error));
        // At 150 dpi the long side is 11 × 150 = 1650 dots and the short one 8.5 × 150 = 1275; at
        // 300 dpi they are 3300 and 2550.
        const int across = 11 * dpi;
        const int down = int(8.5 * dpi);
        // For 150 dpi the lines are "1275 1650 150" and "1650 1275 150". A PNG stores whole dots
        // per metre, which turn back into about 150.01 dpi, so the script rounds before printing.
        QCOMPARE(QString::fromUtf8(run.output).split(u'\n', Qt::SkipEmptyParts),
                 QStringList({QStringLiteral("%1 %2 %3").arg(down).arg(across).arg(dpi),
                              QStringLiteral("%1 %2 %3").arg(across).arg(down).arg(dpi)}));

        // The next export offers the resolution chosen now.
        offered.clear();
        {
            // The folder is cancelled this time; only the resolution offered first matters here.
            DialogDriver driver({choosingItem(choice, &offered), cancelling()});
            window->exportPaperPng();
        }
        QCOMPARE(offered, QStringList{choice});
    }

    // Cancelling either dialog ends the command; a cancelled resolution keeps the stored one.
    void exportPagesCancelled()
    {
        const QString noteId = createPaperNote(QStringLiteral("Trip"));
        openWindowOn(noteId);
        // Not the 150 dpi a fresh start offers, so falling back to that would not pass for keeping
        // the stored value.
        paperui::setPngResolution(300);
        setExportFolder(outDir->path());
        {
            DialogDriver driver({cancelling()});
            window->exportPaperPng();
            QCOMPARE(driver.titles, QStringList{"Export Pages as PNG"});
        }
        QCOMPARE(paperui::pngResolution(), 300);
        {
            // This time the resolution is accepted and only the folder is cancelled. The choice is
            // kept all the same, as the check for 150 shows, although no picture is written.
            DialogDriver driver({choosingItem(QStringLiteral("150 dpi")), cancelling()});
            window->exportPaperPng();
            QCOMPARE(driver.titles.size(), 2);
        }
        QCOMPARE(paperui::pngResolution(), 150);
        QCOMPARE(exportFolder(), outDir->path());
        QCOMPARE(QDir(outDir->path()).entryList(QDir::Files), QStringList());
    }

    // A page that can't be written is reported in the command's own box; the chosen folder is kept.
    void exportPagesFailure()
    {
        // The second page is there to show whether the export goes on after the first one fails.
        const QString noteId = createPaperNote(QStringLiteral("Trip"), {kLetter, kLetter});
        openWindowOn(noteId);
        const QString folder = outDir->filePath(QStringLiteral("pages"));
        // A folder where the first picture would go: the picture can't take its place.
        QVERIFY(QDir().mkpath(QDir(folder).filePath(QStringLiteral("Trip page 1.png"))));
        DialogDriver driver({choosingItem(QStringLiteral("150 dpi")), choosingFolder(folder),
                             clicking(QStringLiteral("OK"))});
        window->exportPaperPng();
        QCOMPARE(driver.titles, QStringList({"Export Pages as PNG", "Export Pages as PNG", "Export Pages as PNG"}));
        // The command's sentence and the reason below it are compared in full.
        QCOMPARE(driver.texts, QStringList{"The pages couldn't be written there.\n\nA page picture couldn't be written."});
        QCOMPARE(QFileInfo(exportFolder()).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
        // The export stops at the first page that fails, so the second is never written.
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("Trip page 2.png"))));
    }

    // The export gate refusing ends the command before any dialog.
    void exportsAskTheGate()
    {
        const QString noteId = createPaperNote(QStringLiteral("Trip"));
        openWindowOn(noteId);
        int asked = 0;
        exportGate() = [&asked](QWidget *) {
            ++asked;
            return false;
        };
        // An answer lies ready, so an export that went past the gate would ask for a file and
        // leave a trace in saveStarts.
        answerSaveDialogs({outDir->filePath(QStringLiteral("x.note"))});
        DialogDriver driver;
        window->exportPaperPng();
        window->exportNotability();
        window->exportPaperPdf(noteId);
        // Each of the three commands asks exactly once.
        QCOMPARE(asked, 3);
        QCOMPARE(driver.titles, QStringList());
        QVERIFY(saveStarts.isEmpty());
    }

    // The Notability export proposes the package name in the export folder, keeps the chosen folder,
    // writes what the codec makes, and says why when it can't.
    void exportNotability_data()
    {
        QTest::addColumn<int>("codec"); // 0 this build's, 1 a working one, 2 one that fails, 3 this build's
                                        // on a note with too much ink
        QTest::addColumn<bool>("targetIsFolder");
        QTest::addColumn<QString>("message");
        const QString sentence = "The note couldn't be exported for Notability. Nothing in the note was changed.";
        QTest::newRow("written by this build") << 0 << false << QString();
        QTest::newRow("refused by this build") << 3 << false
                                               << sentence + "\n\nmore ink than a Notability note holds here";
        QTest::newRow("written") << 1 << false << QString();
        QTest::newRow("codec fails") << 2 << false << sentence + "\n\ntoo large for a .note";
        // The codec does its work here and only the file can't be written, so the box holds the
        // sentence with no reason under it.
        QTest::newRow("target can't be written") << 1 << true << sentence;
    }

    void exportNotability()
    {
        QFETCH(int, codec);
        QFETCH(bool, targetIsFolder);
        QFETCH(QString, message);
        FakeCodec fake;
        if (codec == 2)
            fake.failure = QStringLiteral("too large for a .note");
        // For 0 and 3 nothing is installed, and the build's own codec does the work.
        if (codec == 1 || codec == 2)
            notability::installCodec(&fake);
        // The title has a colon and a slash, which the proposed file name can't simply take over.
        const QString noteId = codec == 3 ? library->createNote(QString(), QStringLiteral("Plan: a/b"),
                                                                store::prepareNote(tooMuchInkDocument()))
                                                .id
                                          : createPaperNote(QStringLiteral("Plan: a/b"));
        openWindowOn(noteId);
        setExportFolder(outDir->path());
        const QString target = outDir->filePath(QStringLiteral("chosen/Plan.note"));
        // In the failing row a folder already stands under the file's own name, so no file can
        // take its place. Otherwise only the folder around it is made.
        QVERIFY(QDir().mkpath(outDir->filePath(targetIsFolder ? QStringLiteral("chosen/Plan.note")
                                                              : QStringLiteral("chosen"))));
        answerSaveDialogs({target});

        // The answer stays unused in the rows that succeed, and their empty list of titles proves
        // that no box came up.
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->updatePaperActions();
        QAction *entry = fileEntry(QStringLiteral("Export as N&otability Note…"));
        QVERIFY(entry && entry->isEnabled());
        entry->trigger();

        QCOMPARE(saveCaptions, QStringList{"Export as Notability Note"});
        QCOMPARE(saveFilters, QStringList{"Notability note (*.note)"});
        QCOMPARE(saveStarts,
                 QStringList{QDir(outDir->path()).filePath(notability::noteFileName("Plan: a/b") + ".note")});
        // Checked in every row: the folder is kept once a file has been chosen, even if the export
        // then fails.
        QCOMPARE(exportFolder(), outDir->filePath(QStringLiteral("chosen")));
        if (message.isEmpty() && codec == 0) {
            // The package this build wrote imports back as the note it was.
            QCOMPARE(driver.titles, QStringList());
            const std::unique_ptr<notability::Package> package =
                notability::readPackage(target, {1000, 1 << 24, 1 << 20, 1 << 24});
            const notability::Session session = package->session({1000, 100'000, 100, 100'000});
            // The package carries the name made fit for a file, not the title as typed.
            QCOMPARE(session.name, std::optional<QString>(notability::noteFileName("Plan: a/b")));
            QCOMPARE(session.paperSize, std::optional<QString>("letter"));
            const notability::ImportResult back = notability::importPaper(session, {}, {});
            QCOMPARE(back.paper.pages.size(), std::size_t(1));
            QCOMPARE(back.paper.pages[0].size, kLetter);
            QCOMPARE(back.paper.templateName, QStringLiteral("ruled"));
        } else if (message.isEmpty()) {
            QCOMPARE(driver.titles, QStringList());
            QFile written(target);
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), fake.bytes);
            // One export makes one call to the codec, with no trial run before it.
            QCOMPARE(fake.exports, 1);
        } else {
            QCOMPARE(driver.titles, QStringList{"Export as Notability Note"});
            QCOMPARE(driver.texts, QStringList{message});
            // Asks for a file and not for mere existence, since in the failing target row a folder
            // of that name is there on purpose.
            QVERIFY(!QFileInfo(target).isFile());
        }
    }

    // The File menu's PDF entry on a Paper Note: with no pane open, the window's dialog in the export
    // folder; with the pane open, the pane's own in Documents. The pages are written as a PDF, and
    // the failure box shows when the file can't be written.
    void exportPdf_data()
    {
        QTest::addColumn<bool>("targetIsFolder");
        QTest::addColumn<bool>("paneOpen");
        QTest::newRow("written") << false << false;
        QTest::newRow("target can't be written") << true << false;
        QTest::newRow("written by the pane") << false << true;
        QTest::newRow("the pane's target can't be written") << true << true;
    }

    void exportPdf()
    {
        QFETCH(bool, targetIsFolder);
        QFETCH(bool, paneOpen);
        const QString noteId = createPaperNote(QStringLiteral("Trip: day 1"), {kLetter, kLetterAcross});
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(noteId);
        if (!paneOpen) {
            // The note shown again by a view that can make no pane.
            window->noteView->createPaperPane = [](const store::Note &, bool) { return std::unique_ptr<PaperPane>(); };
            // Showing nothing in between makes the next call open the note afresh, through the new
            // factory.
            window->noteView->showNote(QString());
            window->noteView->showNote(noteId);
        }
        // Makes sure the row really runs with or without a pane, as everything expected below
        // depends on it.
        QCOMPARE(window->noteView->paperPane() != nullptr, paneOpen);
        setExportFolder(outDir->path());
        const QString target = outDir->filePath(QStringLiteral("out/Trip.pdf"));
        // A folder under the PDF's own name makes the writing fail, as in exportNotability.
        QVERIFY(QDir().mkpath(targetIsFolder ? target : outDir->filePath(QStringLiteral("out"))));
        answerSaveDialogs({target});
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        // The PDF entry also serves text notes and is brought up to date by this call, not by
        // updatePaperActions.
        window->updateMenuState();
        QAction *pdf = fileEntry(QStringLiteral("Export Note as P&DF…"));
        QVERIFY(pdf && pdf->isEnabled());
        pdf->trigger();

        QCOMPARE(saveCaptions, QStringList{"Export Note as PDF"});
        QCOMPARE(saveFilters, QStringList{"PDF (*.pdf)"});
        if (paneOpen) {
            QCOMPARE(saveStarts, QStringList{suggestedPdfPath(QStringLiteral("Trip: day 1"))});
            QVERIFY(saveStarts.value(0).endsWith(QStringLiteral("Trip- day 1.pdf")));
            // The pane's export leaves the shared export folder as it was, though the file went
            // elsewhere; the window's own export moves it to "out".
            QCOMPARE(exportFolder(), outDir->path());
        } else {
            QCOMPARE(saveStarts, QStringList{QDir(outDir->path()).filePath(QStringLiteral("Trip- day 1.pdf"))});
            QCOMPARE(exportFolder(), outDir->filePath(QStringLiteral("out")));
        }
        if (targetIsFolder) {
            QCOMPARE(driver.titles, QStringList{"Export Note as PDF"});
            // The two ways word the failure differently: the pane goes on with the reason on the
            // same line, the window puts it below a blank line. Only the fixed start is compared.
            const QString sentence = paneOpen ? QStringLiteral("The PDF couldn't be written. ")
                                              : QStringLiteral("The PDF couldn't be written there.\n\n");
            QVERIFY2(driver.texts.value(0).startsWith(sentence), qPrintable(driver.texts.value(0)));
            return;
        }
        QCOMPARE(driver.titles, QStringList());
        // A separate program counts the pages, so the file has to be a PDF that others can open.
        QProcess pdfinfo;
        pdfinfo.start(QStringLiteral("pdfinfo"), {target});
        QVERIFY(pdfinfo.waitForFinished(60000));
        const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
        // The line end after the 2 keeps a count such as 20 from matching.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))), qPrintable(info));
    }

    // Printing and PDF export report a note that can't be read with their own sentences.
    void printAndPdfFailures_data()
    {
        QTest::addColumn<bool>("print");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("print") << true << "The note couldn't be printed.";
        QTest::newRow("pdf") << false << "The note couldn't be exported.";
    }

    void printAndPdfFailures()
    {
        QFETCH(bool, print);
        QFETCH(QString, sentence);
        const QString noteId = createPaperNote(QStringLiteral("Trip"));
        openWindowOn(noteId);
        // Ready in case the export asks for a file. The last check shows that it doesn't, because
        // the note is read first.
        answerSaveDialogs({outDir->filePath(QStringLiteral("Trip.pdf"))});
        // The note is already open and its pages are shown, yet printing and exporting read it
        // from the library again and fail there.
        store::execute(library->database(), QStringLiteral("ALTER TABLE notes RENAME TO notes_gone"));
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        if (print)
            window->noteView->printPaperNote(noteId);
        else
            window->noteView->exportPaperPdf(noteId);
        QCOMPARE(driver.titles, QStringList{"Velmora"});
        QVERIFY2(driver.texts.value(0).startsWith(sentence + QStringLiteral("\n\n")), qPrintable(driver.texts.value(0)));
        QVERIFY(saveStarts.isEmpty());
    }

    // The export folder starts in Documents (the home folder where there is no Documents) and is the
    // one every export dialog starts in.
    void exportFolderIsShared()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QCOMPARE(exportFolder(), QFileInfo(documents).isDir() ? documents : QDir::homePath());
        setExportFolder(outDir->path());
        // Read straight from the settings, so the folder is known to be stored and not just
        // remembered by the program.
        QCOMPARE(QSettings().value(QStringLiteral("export/folder")).toString(), outDir->path());
        // With no answer the dialog counts as cancelled; only the folder it started in is of
        // interest.
        answerSaveDialogs({});
        transfer::chooseExportFile(nullptr, QStringLiteral("Export Note as JSON"), QStringLiteral("a.json"),
                                   QStringLiteral("Velmora note (*.json)"));
        QCOMPARE(saveStarts, QStringList{QDir(outDir->path()).filePath(QStringLiteral("a.json"))});
    }

    // Rebuild Search Index refills the search tables from the notes and the list from them, and says
    // how many notes it read; a failed rebuild says so and leaves the list as it was.
    void rebuildSearchIndex()
    {
        library->createNote({}, QStringLiteral("One"), prepared(QStringLiteral("zebra crossing")));
        library->createNote({}, QStringLiteral("Two"), prepared(QStringLiteral("zebra stripes")));
        library->createNote({}, QStringLiteral("Three"), prepared(QStringLiteral("lion")));
        window = std::make_unique<MainWindow>(*library);
        // The index is emptied behind the library's back while the notes stay. The search then
        // finds nothing, which shows that it reads the index and not the notes.
        store::execute(library->database(), QStringLiteral("DELETE FROM notes_fts"));
        window->setSearchText(QStringLiteral("zebra"));
        QCOMPARE(window->listModel->rowCount(), 0);

        QAction *rebuild = menuEntry(QStringLiteral("&Help"), QStringLiteral("&Rebuild Search Index"));
        QVERIFY(rebuild && rebuild->isEnabled());
        // Set up before the trigger, because the message box holds the command until someone
        // answers it.
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        rebuild->trigger();
        QCOMPARE(driver.titles, QStringList{"Rebuild Search Index"});
        // The count covers all three notes read, not the two that match the search.
        QCOMPARE(driver.texts, QStringList{"The search index was rebuilt from 3 note(s). Text in pictures, PDFs "
                                           "and documents that hasn't been read yet is read in the background."});
        // The search for "zebra" is still in force, so two of the three notes come back.
        QCOMPARE(window->listModel->rowCount(), 2);
    }

    // With the background jobs started, the rebuild runs on their thread: the command returns at
    // once with a word in the status bar, and the answer comes when the thread is done.
    void rebuildSearchIndexOnTheJobThread()
    {
        library->createNote({}, QStringLiteral("One"), prepared(QStringLiteral("zebra crossing")));
        library->createNote({}, QStringLiteral("Two"), prepared(QStringLiteral("zebra stripes")));
        window = std::make_unique<MainWindow>(*library);
        // The path has to name the file of the library now open, so it is put together from the
        // same counter. No sync service is needed, hence the null.
        window->setSyncService(nullptr, dir.filePath(QStringLiteral("library%1.sqlite3").arg(libraries)));
        window->startJobs();
        store::execute(library->database(), QStringLiteral("DELETE FROM notes_fts"));
        window->setSearchText(QStringLiteral("zebra"));
        QCOMPARE(window->listModel->rowCount(), 0);

        QAction *rebuild = menuEntry(QStringLiteral("&Help"), QStringLiteral("&Rebuild Search Index"));
        QVERIFY(rebuild);
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        rebuild->trigger();
        // Straight after the trigger there is no box yet. A rebuild done within the command would
        // already have shown one.
        QCOMPARE(driver.titles, QStringList());
        // The box comes up through the event loop once the job is done, so the check is repeated
        // for up to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(driver.titles, QStringList{"Rebuild Search Index"}, 10000);
        QCOMPARE(driver.texts, QStringList{"The search index was rebuilt from 2 note(s). Text in pictures, PDFs "
                                           "and documents that hasn't been read yet is read in the background."});
        QCOMPARE(window->listModel->rowCount(), 2);
    }

    void rebuildSearchIndexFailure()
    {
        library->createNote({}, QStringLiteral("One"), prepared(QStringLiteral("zebra")));
        window = std::make_unique<MainWindow>(*library);
        QCOMPARE(window->listModel->rowCount(), 1);
        // A note the list hasn't shown yet: a refill would show it.
        library->createNote({}, QStringLiteral("Two"), prepared(QStringLiteral("zebra")));
        // Done after both notes are stored, since storing a note fills the index as well.
        store::execute(library->database(), QStringLiteral("ALTER TABLE notes_fts RENAME TO notes_fts_gone"));
        DialogDriver driver({clicking(QStringLiteral("OK"))});
        window->rebuildSearchIndex();
        QCOMPARE(driver.titles, QStringList{"Rebuild Search Index"});
        QCOMPARE(driver.texts, QStringList{"The search index couldn't be rebuilt."});
        // Still one row, so the failed rebuild didn't refill the list with the second note.
        QCOMPARE(window->listModel->rowCount(), 1);
    }

    // Text found in files refreshes a shown search once per 500 ms however many reports come, and
    // not at all without a search.
    void textFoundRefreshesTheSearch()
    {
        library->createNote({}, QStringLiteral("One"), prepared(QStringLiteral("zebra")));
        window = std::make_unique<MainWindow>(*library);
        window->setSearchText(QStringLiteral("zebra"));
        QCOMPARE(window->listModel->rowCount(), 1);
        // Added to the library directly. The window isn't told, so the list keeps one row until
        // something refreshes it.
        library->createNote({}, QStringLiteral("Two"), prepared(QStringLiteral("zebra")));
        // Each refill of the list resets its model once, so the resets count the refreshes.
        QSignalSpy resets(window->listModel, &QAbstractItemModel::modelReset);
        for (int i = 0; i < 5; ++i)
            window->textFoundInFile();
        // Well within the 500 ms, so no refresh may have happened yet, for all the five reports.
        QTest::qWait(200);
        QCOMPARE(resets.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(window->listModel->rowCount(), 2, 2000);
        // Longer than another 500 ms, so a second refresh left over from the five reports would
        // show up before the count.
        QTest::qWait(600);
        QCOMPARE(resets.count(), 1);

        window->setSearchText(QString());
        // Emptying the search refills the list too, so the count starts again only after that.
        resets.clear();
        window->textFoundInFile();
        QTest::qWait(700);
        QCOMPARE(resets.count(), 0);
    }

    // The Paper menu sits before Help and shows only while a paper pane does.
    void paperMenuPlace()
    {
        const QString textId = library->createNote({}, QStringLiteral("Text"), prepared(QStringLiteral("x"))).id;
        const QString paperId = createPaperNote(QStringLiteral("Plan"));
        openWindowOn(textId);
        const QList<QAction *> tops = window->menuBar()->actions();
        QStringList titles;
        for (QAction *top : tops)
            titles.append(top->text());
        // The whole row of titles is compared, which also makes sure that index 5 below is the
        // Paper menu.
        QCOMPARE(titles, QStringList({"&File", "&Edit", "F&ormat", "&View", "&Note", "&Paper", "&Help"}));
        QAction *paperTop = tops.at(5);
        QCOMPARE(paperTop->menu(), window->paperMenu);
        QVERIFY(!paperTop->isVisible());
        window->selectNote(paperId);
        QCOMPARE(window->noteView->shownNoteId(), paperId);
        // Whether this window makes a pane is not taken for granted; the menu only has to agree
        // with the view.
        QCOMPARE(paperTop->isVisible(), window->noteView->paperPane() != nullptr);
        window->selectNote(textId);
        QVERIFY(!paperTop->isVisible());
    }

    // With a pane shown: the Paper menu is the pane's, and the Edit and Format entries' keys reach it.
    void paneGetsTheMenusKeys()
    {
        setPaperNotes(true);
        const QString paperId = createPaperNote(QStringLiteral("Plan"));
        FakePane *pane = openWithFakePane(paperId);
        QVERIFY(pane);
        QVERIFY(window->paperMenu->menuAction()->isVisible());
        emit window->paperMenu->aboutToShow();
        QCOMPARE(window->paperMenu->actions().size(), 1);
        // A second showing must not add to the first. The pane adds one entry each time, so a menu
        // that wasn't emptied would now hold two.
        emit window->paperMenu->aboutToShow();
        QCOMPARE(window->paperMenu->actions().size(), 1);

        const std::pair<const char *, const char *> routes[] = {
            {"&Undo", "command 0"},         {"&Redo", "command 1"},         {"Cu&t", "command 2"},
            {"&Copy", "command 3"},         {"&Paste", "command 4"},        {"Select &All", "command 5"},
        };
        for (const auto &[text, expected] : routes) {
            pane->asked.clear();
            QAction *action = menuEntry(QStringLiteral("&Edit"), QString::fromUtf8(text));
            QVERIFY2(action, text);
            // The signal is sent directly, because trigger() does nothing on a disabled action.
            // The routing is thus tried whatever state the entry is in.
            emit action->triggered();
            QCOMPARE(pane->asked, QStringList{QString::fromLatin1(expected)});
        }
        // A null expectation means the pane must not be asked for anything: Bigger has no
        // counterpart there.
        const std::pair<const char *, const char *> formats[] = {
            {"&Bold", "mark bold"},          {"&Italic", "mark italic"},   {"&Underline", "mark underline"},
            {"&Strikethrough", "mark strike"}, {"Inline &Code", "mark code"}, {"Su&perscript", "mark superscript"},
            {"Subscrip&t", "mark subscript"}, {"Align &Left", "align "},     {"C&enter", "align center"},
            {"Align &Right", "align right"}, {"&Justify", "align justify"}, {"&Bigger", nullptr},
        };
        for (const auto &[text, expected] : formats) {
            pane->asked.clear();
            QAction *action = menuEntry(QStringLiteral("F&ormat"), QString::fromUtf8(text));
            QVERIFY2(action, text);
            emit action->triggered();
            QCOMPARE(pane->asked, expected ? QStringList{QString::fromLatin1(expected)} : QStringList());
        }
    }

    // Turning the Labs switch on while a Paper Note is open opens it again, now editable.
    void labsSwitchReopensTheNote()
    {
        // Off at first, so the first pane is made read-only and the later change can be seen.
        setPaperNotes(false);
        const QString paperId = createPaperNote(QStringLiteral("Plan"));
        QList<bool> editable;
        FakePane *pane = openWithFakePane(paperId, &editable);
        QVERIFY(pane);
        QCOMPARE(editable, QList<bool>{false});
        setPaperNotes(true);
        // Checked without waiting: the note has been opened again by the time the preference is
        // set. From here on `pane` points to a pane the view may have dropped, so it isn't used.
        QCOMPARE(editable, QList<bool>({false, true}));
        QCOMPARE(window->noteView->shownNoteId(), paperId);
    }

    // The Labs switch turns New Paper Note and its button on and off as it changes, and the open
    // Paper Note stays open.
    void labsSwitchTurnsTheCommandOnAndOff()
    {
        const QString paperId = createPaperNote(QStringLiteral("Plan"));
        openWindowOn(paperId);
        // Being shown is enough for the button's visibility. Nothing is typed here, so the window
        // needn't be active.
        window->show();
        auto *button = window->findChild<QToolButton *>(QStringLiteral("newPaperNoteButton"));
        QVERIFY(button);
        QVERIFY(!window->newPaperNoteAction->isEnabled());
        QVERIFY(!button->isVisible());
        setPaperNotes(true);
        // No menu is opened in between: the action and the button follow the preference itself.
        QVERIFY(window->newPaperNoteAction->isEnabled());
        QVERIFY(button->isVisible());
        QCOMPARE(window->noteView->shownNoteId(), paperId);
        QVERIFY(window->noteView->showsPaperNote());
        setPaperNotes(false);
        QVERIFY(!window->newPaperNoteAction->isEnabled());
        QVERIFY(!button->isVisible());
        // Losing the right to edit must not close the note either; it stays open after both
        // changes.
        QCOMPARE(window->noteView->shownNoteId(), paperId);
    }
};

} // namespace velm::app

VELM_TEST_MAIN(velm::app::TestPaperNotes)
#include "tst_papernotes.moc"
