// The menu bar: every entry with its text, shortcut and state for no note, an open note, a note in the
// Trash and a read-only note; entries run their commands; the editor's shortcuts work only in the
// editor; New Note from the keyboard and the button leaves the title ready for typing.
#include "apps/windows/mainwindow.h"
#include "document/blockconversion.h"
#include "editor/companions/findbar.h"
#include "editor/companions/formatbar.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "editor/core/signing/signatureediting.h"
#include "editor/core/signing/signatureprovider.h"
#include "editor/core/tables/tableediting.h"
#include "notes/notelist.h"
#include "notes/noteview.h"
#include "process/model.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "tasks/center/taskdialog.h"
#include "tasks/center/taskswindow.h"
#include "windowtestbed.h"

#include "dialogdriver.h"
#include "tests/testmain.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QStatusBar>
#include <QToolButton>
#include <QTest>

namespace velm::app {

using testbed::documentOf;
using testbed::prepared;

namespace {

// One entry of the menu table: its menu, text, shortcut ("std:" and a standard key's name for those)
// and whether it is on with no note, an open note, a note in the Trash and a read-only note.
struct Row {
    // Menu titles are compared exactly, mnemonic ampersand included, so a title here must be
    // spelled as the menu bar spells it; moving a mnemonic in the window means changing the rows
    // too.
    const char *menu;
    // Looked up through entryOf, which also searches submenus. The ampersand and the ellipsis
    // character are part of the match.
    const char *text;
    // Read by expectedKeys. A "std:" name must also have an entry in that function's hash; other
    // text goes straight to QKeySequence.
    const char *keys;
    // Indexed by the state number from menuTable_data: on[0] is no note, on[1] an open note, on[2]
    // the Trash, on[3] read-only. Print's "0111" is therefore off with nothing open and on in the
    // other three states.
    const char *on; // four of '0' and '1'
};

// clang-format off
const Row kTable[] = {
    {"&File", "&New Note", "std:New", "1111"},
    {"&File", "New Note from &Clipboard", "Ctrl+Alt+Shift+V", "1111"},
    {"&File", "New Note&book…", "Ctrl+Shift+N", "1111"},
    {"&File", "New &Stack…", "", "1111"},
    {"&File", "New &Tag…", "", "1111"},
    {"&File", "New Tas&k…", "Ctrl+Alt+T", "1111"},
    {"&File", "New &Paper Note", "Ctrl+Alt+N", "0000"},
    {"&File", "Export Note as &Markdown…", "Ctrl+Shift+E", "0111"},
    {"&File", "Export Note as P&DF…", "Ctrl+Shift+P", "0111"},
    {"&File", "Export Note as &HTML…", "", "0111"},
    {"&File", "Export Note as &JSON…", "", "0111"},
    {"&File", "D&uplicate Paper Note", "", "0001"},
    {"&File", "Export Pages as P&NG…", "", "0001"},
    {"&File", "Export as N&otability Note…", "", "0001"},
    {"&File", "Send &Encrypted…", "Ctrl+Shift+M", "0000"},
    {"&File", "Open Sea&led Note…", "", "1111"},
    {"&File", "Import Notes from &JSON…", "", "1111"},
    {"&File", "Import &Files…", "", "1111"},
    {"&File", "Import F&older…", "", "1111"},
    {"&File", "Import from &Evernote…", "", "1111"},
    {"&File", "Export &Library…", "", "1111"},
    {"&File", "Import L&ibrary…", "", "1111"},
    {"&File", "&Print…", "std:Print", "0111"},
    {"&File", "Se&ttings…", "Ctrl+,", "1111"},
    {"&File", "&Quit", "Ctrl+Q", "1111"},
    {"&Edit", "&Undo", "std:Undo", "0100"},
    {"&Edit", "&Redo", "std:Redo", "0100"},
    {"&Edit", "Cu&t", "std:Cut", "0100"},
    {"&Edit", "&Copy", "std:Copy", "0111"},
    {"&Edit", "&Paste", "std:Paste", "0100"},
    {"&Edit", "Paste and &Match Style", "Ctrl+Shift+V", "0100"},
    {"&Edit", "Select &All", "std:SelectAll", "0111"},
    {"&Edit", "&Find…", "std:Find", "0111"},
    {"&Edit", "Find and &Replace…", "Ctrl+H", "0111"},
    {"&Edit", "Find &Next", "F3", "0111"},
    {"&Edit", "Find Pre&vious", "Shift+F3", "0111"},
    {"&Edit", "&Search Notes", "Ctrl+Shift+F", "1111"},
    {"F&ormat", "&Bold", "std:Bold", "0100"},
    {"F&ormat", "&Italic", "std:Italic", "0100"},
    {"F&ormat", "&Underline", "std:Underline", "0100"},
    {"F&ormat", "&Strikethrough", "Ctrl+Shift+X", "0100"},
    {"F&ormat", "Inline &Code", "Ctrl+Shift+C", "0100"},
    {"F&ormat", "Su&perscript", "Ctrl+Shift+=", "0100"},
    {"F&ormat", "Subscrip&t", "Ctrl+=", "0100"},
    {"F&ormat", "Text &Color", "", "0100"},
    {"F&ormat", "&Highlight", "", "0100"},
    {"F&ormat", "&Bigger", "Ctrl+Shift+.", "0100"},
    {"F&ormat", "S&maller", "Ctrl+Shift+,", "0100"},
    {"F&ormat", "Clear &Formatting", "Ctrl+Space", "0100"},
    {"F&ormat", "Align &Left", "Ctrl+L", "0100"},
    {"F&ormat", "C&enter", "Ctrl+E", "0100"},
    {"F&ormat", "Align &Right", "Ctrl+R", "0100"},
    {"F&ormat", "&Justify", "Ctrl+J", "0100"},
    {"F&ormat", "Body &Text", "Ctrl+0", "0100"},
    {"F&ormat", "Heading &1", "Ctrl+1", "0100"},
    {"F&ormat", "Heading &2", "Ctrl+2", "0100"},
    {"F&ormat", "Heading &3", "Ctrl+3", "0100"},
    {"F&ormat", "Heading &4", "Ctrl+4", "0100"},
    {"F&ormat", "Bulleted &List", "Ctrl+Shift+8", "0100"},
    {"F&ormat", "&Numbered List", "Ctrl+Shift+7", "0100"},
    {"F&ormat", "Chec&klist", "Ctrl+Shift+L", "0100"},
    {"F&ormat", "Mark as C&hecked", "Ctrl+Shift+U", "0000"},
    {"F&ormat", "&Quote", "Ctrl+Shift+Q", "0100"},
    {"F&ormat", "C&allout", "", "0100"},
    {"F&ormat", "Code &Block", "Ctrl+Alt+Shift+C", "0100"},
    {"F&ormat", "To&ggle", "Ctrl+Alt+G", "0100"},
    {"F&ormat", "Table of C&ontents", "", "0100"},
    {"F&ormat", "Tas&k…", "", "0100"},
    {"F&ormat", "Convert Checklist Items to Tasks", "", "0100"},
    {"F&ormat", "&Divider", "Ctrl+Shift+-", "0100"},
    {"F&ormat", "T&able", "Ctrl+Alt+Shift+T", "0100"},
    {"F&ormat", "Table &Formulas", "", "0100"},
    {"F&ormat", "&Process Diagram", "Ctrl+Alt+Shift+P", "0100"},
    {"F&ormat", "Fold or Unfold Sectio&n", "Ctrl+Alt+Return", "0100"},
    {"F&ormat", "Collapse All Sections", "", "0111"},
    {"F&ormat", "Expand All Sections", "", "0111"},
    {"F&ormat", "&Indent", "Ctrl+]", "0100"},
    {"F&ormat", "&Outdent", "Ctrl+[", "0100"},
    {"F&ormat", "Move &Up", "Alt+Shift+Up", "0100"},
    {"F&ormat", "Move Do&wn", "Alt+Shift+Down", "0100"},
    {"F&ormat", "Add &Link…", "Ctrl+K", "0100"},
    {"F&ormat", "&Remove Link", "Ctrl+Shift+K", "0100"},
    {"F&ormat", "Link to &Note…", "Ctrl+Alt+K", "0100"},
    {"F&ormat", "Calendar &Event…", "Ctrl+Shift+J", "0100"},
    {"F&ormat", "Si&gnature…", "", "0100"},
    {"F&ormat", "Sign &PDF…", "", "0000"},
    {"&View", "as &List", "", "1111"},
    {"&View", "as &Compact List", "", "1111"},
    {"&View", "as C&ards", "", "1111"},
    {"&View", "Show &Sidebar", "Ctrl+Alt+S", "1111"},
    {"&View", "&Focus on Note", "Ctrl+Shift+Return", "1111"},
    {"&View", "&Tasks", "Ctrl+Shift+O", "1111"},
    {"&View", "Show Task Titles in Notifications", "", "1111"},
    {"&View", "&Calendar", "Ctrl+Shift+9", "1111"},
    {"&View", "Show &Agenda", "Ctrl+Shift+G", "1111"},
    {"&Note", "&Attach File…", "Ctrl+Shift+A", "0100"},
    {"&Note", "&Pin to Top", "", "0101"},
    {"&Note", "&Move to Notebook…", "", "0101"},
    {"&Note", "Edit &Tags", "Ctrl+Shift+T", "0101"},
    {"&Note", "&Version History…", "Ctrl+Shift+H", "0101"},
    {"&Note", "Save a &Version", "", "0101"},
    {"&Note", "Send &Encrypted…", "", "0000"},
    {"&Note", "Copy Note &Link", "Ctrl+Alt+L", "0111"},
    {"&Note", "Add to &Shortcuts", "", "0111"},
    {"&Note", "Move to T&rash", "Ctrl+Del", "0101"},
    {"&Help", "&Rebuild Search Index", "", "1111"},
    {"&Help", "Show Sync &Log", "", "1111"},
    {"&Help", "&About Velmora", "", "1111"},
};
// clang-format on

// Takes the folders and files handed to the desktop, as its file manager would.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Urls in the order they arrived; the sync log test counts them to tell whether the folder was
    // handed over.
    QList<QUrl> asked;
public slots:
    // QDesktopServices calls the handler by its method name through the meta-object, which is why
    // this has to be a slot of a Q_OBJECT class, take a single QUrl and keep the name passed to
    // setUrlHandler.
    void open(const QUrl &url) { asked.append(url); }
};

// Turns a row's key text into the sequence the action should carry. Standard keys are resolved at
// run time because their bindings differ between platforms and desktops, and the menu is expected
// to follow the platform.
QKeySequence expectedKeys(const QString &keys)
{
    // A name that isn't listed makes value() return the enum's zero, UnknownKey, which has no
    // bindings, so the function would give an empty sequence. Add the name here before using it in
    // kTable.
    static const QHash<QString, QKeySequence::StandardKey> standard{
        {"New", QKeySequence::New},     {"Print", QKeySequence::Print},
        {"Undo", QKeySequence::Undo},   {"Redo", QKeySequence::Redo},
        {"Cut", QKeySequence::Cut},     {"Copy", QKeySequence::Copy},
        {"Paste", QKeySequence::Paste}, {"SelectAll", QKeySequence::SelectAll},
        {"Find", QKeySequence::Find},   {"Bold", QKeySequence::Bold},
        {"Italic", QKeySequence::Italic}, {"Underline", QKeySequence::Underline}};
    // Dropping the four characters of "std:" leaves the hash key, so "std:New" looks up "New". A
    // platform may bind several sequences to one standard key; the first, its primary one, is
    // compared. With no binding at all, value(0) yields an empty sequence instead of reading past
    // the list.
    if (keys.startsWith(QLatin1String("std:")))
        return QKeySequence::keyBindings(standard.value(keys.mid(4))).value(0);
    return QKeySequence(keys);
}

// Flattens a menu depth first: an entry comes before the contents of its own submenu. Separators
// and the actions that open submenus are in the result as well, so callers that want commands
// alone have to filter them out.
QList<QAction *> allActions(QMenu *menu)
{
    QList<QAction *> actions;
    for (QAction *action : menu->actions()) {
        actions.append(action);
        if (action->menu())
            actions += allActions(action->menu());
    }
    return actions;
}

// A link mark on the text, for notes that link to others.
QJsonObject linkingDocument(const QString &text, const QString &href)
{
    // One text run carrying a link mark, the innermost part of the document tree built below.
    QJsonObject run{{"type", "text"},
                    {"text", text},
                    {"marks", QJsonArray{QJsonObject{{"type", "link"}, {"attrs", QJsonObject{{"href", href}}}}}}};
    // A document with a single paragraph holding that run. It is raw JSON, so the caller passes it
    // through store::prepareNoteJson before creating a note from it.
    return QJsonObject{
        {"type", "doc"},
        {"content", QJsonArray{QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{run}}}}}};
}

} // namespace

// The fixture base supplies the library and the window pointer. Tests put their starting notes in
// the library first and construct the MainWindow over it afterwards, then look entries up by text
// and trigger them or send real key events. Slots ending in _data supply the rows for the slot of
// the same name, which Qt Test runs once for each row.
class TestMenuBar : public testbed::WindowTestCase {
    Q_OBJECT

    QMenu *menuOf(const QString &title) const
    {
        // Matches on the visible title, ampersand included, and gives null when no top-level menu
        // has it.
        for (QAction *top : window->menuBar()->actions()) {
            if (top->menu() && top->text() == title)
                return top->menu();
        }
        return nullptr;
    }

    // Finds an entry by its exact text, in the menu or in its submenus, and gives null if the menu
    // or the entry is missing. The first match in depth-first order wins, so a second entry with
    // the same text can't be reached this way.
    QAction *entryOf(const QString &menu, const QString &text) const
    {
        QMenu *found = menuOf(menu);
        if (!found)
            return nullptr;
        // Hidden and disabled actions are still in the list, so tests can find an entry and then
        // check that it is hidden or off.
        for (QAction *action : allActions(found)) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // Entries are brought up to date when their menu is about to show. Emitting the signal does
    // that without a popup, which would grab input. Top-level menus alone are covered: a submenu
    // or the format bar's menu needs its own emit.
    void openMenus()
    {
        for (QAction *top : window->menuBar()->actions()) {
            if (top->menu())
                emit top->menu()->aboutToShow();
        }
    }

    // Focus changes and shortcuts depend on an active window, so tests that send keys wait for
    // activation here. QVERIFY returns from this helper alone: a failure marks the test as failed,
    // but the calling test goes on to its next line.
    void showWindow()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    // Saves pending edits before reading, then parses what the library holds and not what the
    // editor has in memory. Comparing this result with the editor's own document therefore tests
    // the way to the store.
    blocks::BlockList savedBlocks(const QString &noteId)
    {
        window->noteView->save();
        return blocks::fromDocument(library->note(noteId).document);
    }

private slots:
    void menusInOrder()
    {
        window = std::make_unique<MainWindow>(*library);
        QStringList titles;
        for (QAction *top : window->menuBar()->actions())
            titles.append(top->text());
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "F&ormat", "&View", "&Note", "&Paper", "&Help"}));
        // The Paper menu waits, hidden, for a paper pane to fill it.
        QVERIFY(!menuOf(QStringLiteral("&Paper"))->menuAction()->isVisible());
        // Lock Notes is there, hidden for the whole run: no vault session opened this library.
        QAction *lock = entryOf(QStringLiteral("&File"), QStringLiteral("&Lock Notes"));
        // The entry is found although it is hidden, because a menu's action list doesn't depend on
        // visibility. This separates "present but hidden" from "missing".
        QVERIFY(lock);
        QVERIFY(!lock->isVisible());
        QCOMPARE(lock->shortcut(), QKeySequence(QStringLiteral("Alt+Shift+L")));
    }

    void menuTable_data()
    {
        // The number is used twice by menuTable: to prepare the window and as the index into
        // Row::on, so its order must match the digits in kTable.
        QTest::addColumn<int>("state");
        QTest::newRow("no note") << 0;
        QTest::newRow("note open") << 1;
        QTest::newRow("note in the Trash") << 2;
        QTest::newRow("read-only note") << 3;
    }

    // Puts the window in one of the four states, refreshes the menus and compares each row's
    // shortcut and enabled state. The check goes from the table to the menus: an entry with no
    // row, such as Lock Notes, isn't looked at here.
    void menuTable()
    {
        QFETCH(int, state);
        const QString id = library->createNote({}, QStringLiteral("Talk"), prepared(QStringLiteral("Hello"))).id;
        if (state == 2)
            library->trashNote(id);
        // Changing the stored kind makes the note a Paper Note, which a text window shows
        // read-only. It is written straight to the database before the window exists, so the
        // window reads the note as paper from the start.
        if (state == 3)
            store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                           {id});
        window = std::make_unique<MainWindow>(*library);
        // A trashed note belongs to the Trash scope, so the list is switched to it first and the
        // note is then selected there.
        if (state == 2) {
            window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
            window->selectNote(id);
        }
        // The note stays in the library; the view merely closes it. "No note" here means that
        // nothing is open, not that the library is empty.
        if (state == 0)
            emit window->noteView->closeRequested();
        // Confirms the state before anything is judged. In states 1 and 3 the window has opened
        // the library's single note by itself; without this check a window showing the wrong note
        // would produce misleading row failures.
        QCOMPARE(window->noteView->shownNoteId(), state == 0 ? QString() : id);
        openMenus();

        // Holds the actions already matched. Two rows with the same menu and text resolve to the
        // same pointer, because entryOf returns the first match, and are reported instead of
        // passing twice.
        QSet<QAction *> seen;
        for (const Row &row : kTable) {
            const QString where = QStringLiteral("%1 > %2").arg(QString::fromUtf8(row.menu), QString::fromUtf8(row.text));
            QAction *action = entryOf(QString::fromUtf8(row.menu), QString::fromUtf8(row.text));
            QVERIFY2(action, qPrintable(where + " is missing"));
            QVERIFY2(!seen.contains(action), qPrintable(where + " is listed twice"));
            seen.insert(action);
            QCOMPARE(action->shortcut(), expectedKeys(QString::fromUtf8(row.keys)));
            // With "0101", state 1 reads '1' and the entry must be on; state 2 reads '0' and it
            // must be off. The comparison is strict both ways, so an entry that is wrongly on
            // fails like one that is wrongly off.
            const bool on = row.on[state] == '1';
            QVERIFY2(action->isEnabled() == on, qPrintable(where + (on ? " is off" : " is on")));
        }
    }

    // The signature commands come alive only with a signature service attached to the note view's
    // editor (the window attaches its own): the Format menu's two entries and the format bar's
    // Insert > Signature… follow it.
    void signatureEntriesFollowTheService_data()
    {
        // The two columns are independent causes for the entries being off: no service attached,
        // or an editor that can't be changed. Only the middle row, with a service and a writable
        // editor, expects them on.
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("no service") << false << false;
        QTest::newRow("service") << true << false;
        QTest::newRow("service, read-only editor") << true << true;
    }

    // Swaps in a recording provider or none, then checks the Format menu and the format bar
    // separately, since each has its own action and its own refresh. With the entries on, both are
    // triggered and must reach the provider with this note's editor.
    void signatureEntriesFollowTheService()
    {
        QFETCH(bool, service);
        QFETCH(bool, readOnly);
        // Stands in for the real service: it records who asked and does nothing to the note, so no
        // dialog opens during the test.
        struct Signatures : editor::SignatureProvider {
            QList<editor::NoteEditor *> asked;
            // Must still be 0 at the end, since neither triggered entry is the one that signs a
            // PDF.
            int signings = 0;
            void insertSignature(editor::NoteEditor *editor) override { asked.append(editor); }
            void signPdf(const QString &, int, editor::NoteEditor *) override { ++signings; }
        } signatures;
        library->createNote({}, QStringLiteral("Contract"), prepared(QStringLiteral("Sign here")));
        window = std::make_unique<MainWindow>(*library);
        editor::NoteEditor *noteEditor = window->noteView->editor();
        // The window hands its own service to the editor; each row puts in the one it tests.
        QVERIFY(window->signatures());
        QVERIFY(noteEditor->signatureEditing().hasProvider());
        // Replaces the window's own service; a null pointer stands for having none. This and the
        // read-only switch come before the menus are refreshed, because the entries are judged at
        // that moment.
        noteEditor->setSignatureProvider(service ? &signatures : nullptr);
        noteEditor->setReadOnly(readOnly);
        openMenus();

        QAction *signature = entryOf(QStringLiteral("F&ormat"), QStringLiteral("Si&gnature…"));
        QAction *signPdf = entryOf(QStringLiteral("F&ormat"), QStringLiteral("Sign &PDF…"));
        QVERIFY(signature && signPdf);
        // The three rows give false, true and false.
        const bool on = service && !readOnly;
        QCOMPARE(signature->isEnabled(), on);
        QVERIFY(!signPdf->isEnabled()); // no PDF at the cursor

        QMenu *insert = window->noteView->formatBar()->insertMenu();
        // The format bar's menu isn't part of the menu bar, so openMenus didn't refresh it.
        emit insert->aboutToShow();
        QAction *barEntry = nullptr;
        // This entry's text has no mnemonic ampersand, unlike its counterpart in the Format menu,
        // and is searched for directly.
        for (QAction *action : insert->actions()) {
            if (action->text() == QStringLiteral("Signature…"))
                barEntry = action;
        }
        QVERIFY(barEntry);
        // The bar hides the entry when there is no service, but with a service and a read-only
        // editor it stays visible and is merely off. Visibility and enabled state therefore have
        // different expectations.
        QCOMPARE(barEntry->isVisible(), service);
        QCOMPARE(barEntry->isEnabled(), on);

        if (on) {
            signature->trigger();
            barEntry->trigger();
            // One request from each entry, both for the same editor. A missing call or a doubled
            // one changes the list's length and fails.
            QCOMPARE(signatures.asked, (QList<editor::NoteEditor *>{noteEditor, noteEditor}));
        }
        QCOMPARE(signatures.signings, 0);
        // The provider is a local of this test while the window belongs to the fixture and lives
        // on after the return, so the editor must let go of the pointer here.
        noteEditor->setSignatureProvider(nullptr);
    }

    // Edit and Format shortcuts belong to the editor; the other menus' work anywhere in the window.
    void shortcutContexts()
    {
        // Built without showing it: contexts are fixed properties of the actions and need neither
        // focus nor an open note.
        window = std::make_unique<MainWindow>(*library);
        for (const char *menu : {"&Edit", "F&ormat"}) {
            for (QAction *action : allActions(menuOf(QString::fromUtf8(menu)))) {
                // Separators and submenu openers run no command and needn't have the editor's
                // context; QAction's default is WindowShortcut, which would fail the comparison
                // below.
                if (action->isSeparator() || action->menu())
                    continue;
                // With this context a key fires while the focus is in a widget the action was
                // added to, or in one of its children. The context alone isn't enough, so the next
                // check makes sure that the action was added to the editor.
                QCOMPARE(action->shortcutContext(), Qt::WidgetWithChildrenShortcut);
                QVERIFY2(window->noteView->editor()->actions().contains(action), qPrintable(action->text()));
            }
        }
        // Nothing is skipped here: separators and submenu openers have the window context by
        // default. The Paper menu is in neither loop.
        for (const char *menu : {"&File", "&View", "&Note", "&Help"}) {
            for (QAction *action : allActions(menuOf(QString::fromUtf8(menu))))
                QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
        }
    }

    // The keys change the open note only while the editor has the focus; what the editor shows is what
    // is stored.
    void editorKeys_data()
    {
        // Key and modifiers travel as plain integers and are cast back to Qt's types when pressed.
        // The expected text is a kind, a space and a detail: "heading 4" means a heading block of
        // level 4, and "dialog Add Link" a dialog with that title.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl+B") << int(Qt::Key_B) << ctrl << "mark bold";
        QTest::newRow("Ctrl+I") << int(Qt::Key_I) << ctrl << "mark italic";
        QTest::newRow("Ctrl+U") << int(Qt::Key_U) << ctrl << "mark underline";
        QTest::newRow("Ctrl+Shift+X") << int(Qt::Key_X) << int(ctrl | Qt::ShiftModifier) << "mark strike";
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << ctrl << "heading 1";
        QTest::newRow("Ctrl+4") << int(Qt::Key_4) << ctrl << "heading 4";
        QTest::newRow("Ctrl+Shift+8") << int(Qt::Key_8) << int(ctrl | Qt::ShiftModifier) << "list bullet";
        QTest::newRow("Ctrl+Shift+7") << int(Qt::Key_7) << int(ctrl | Qt::ShiftModifier) << "list ordered";
        QTest::newRow("Ctrl+Shift+Q") << int(Qt::Key_Q) << int(ctrl | Qt::ShiftModifier) << "list quote";
        QTest::newRow("Ctrl+K") << int(Qt::Key_K) << ctrl << "dialog Add Link";
    }

    // Presses the same key twice over the same selected text: first with the focus in the search
    // field, where the note must stay as it was, then in the editor, where the change named by the
    // row must appear in the stored note.
    void editorKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        const QString id = library->createNote({}, QStringLiteral("Keys"), prepared(QStringLiteral("word"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        QCOMPARE(window->noteView->shownNoteId(), id);
        editor::NoteEditor *editor = window->noteView->editor();
        // Taken through savedBlocks, so it is the state after a save. Anything a first save may
        // settle is already in it and can't be mistaken later for an effect of the key.
        const blocks::BlockList before = savedBlocks(id);

        // Moves the focus to the target, presses the row's key and returns the titles of the
        // dialogs that opened. QVERIFY can't be used in a lambda that returns a value, so a focus
        // that doesn't move is reported as a made-up title, which fails the comparison with an
        // empty list.
        const auto press = [&](QWidget *target) -> QStringList {
            QApplication::setActiveWindow(window.get());
            target->setFocus(Qt::OtherFocusReason);
            if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == target; }))
                return {QStringLiteral("the focus didn't move")};
            // The editor's whole text is selected whichever widget gets the key. If the shortcut
            // leaked out of the search field, it would have something to change and the note would
            // show it.
            editor->selectAll();
            // The driver has to exist before the key is sent: a modal dialog keeps keyClick from
            // returning until something closes it, and the driver cancels it.
            DialogDriver driver({cancelling()});
            QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            return driver.titles;
        };

        // In the search field nothing happens to the note.
        const QStringList searchDialogs = press(window->searchField);
        QCOMPARE(searchDialogs, QStringList());
        QVERIFY(savedBlocks(id) == before);
        QCOMPARE(window->searchField->text(), QString());

        const QStringList editorDialogs = press(editor);
        const blocks::BlockList after = savedBlocks(id);
        // Splits at the first space alone: "dialog Add Link" gives the kind "dialog" and the
        // detail "Add Link", with the second space kept.
        const QString kind = expected.section(u' ', 0, 0);
        const QString what = expected.section(u' ', 1);
        // The note is one paragraph, and each row's command changes that block or leaves it; none
        // may split it or add another.
        QCOMPARE(after.size(), std::size_t(1));
        const blocks::Block &block = after.front();
        if (kind == u"mark") {
            // One run with one mark means that the format covered the entire selected word,
            // without splitting the text or bringing a second mark along.
            QCOMPARE(block.runs.size(), 1);
            QCOMPARE(block.runs.first().marks.size(), 1);
            QCOMPARE(block.runs.first().marks.first().type, what);
        } else if (kind == u"heading") {
            QCOMPARE(block.kind, blocks::BlockKind::heading);
            QCOMPARE(block.level, what.toInt());
        } else if (kind == u"list") {
            // Quotes are nesting levels like list items, so all three are found in the block's
            // levels and not in its kind.
            static const QHash<QString, blocks::LevelKind> kinds{{"bullet", blocks::LevelKind::bullet},
                                                                 {"ordered", blocks::LevelKind::ordered},
                                                                 {"quote", blocks::LevelKind::quote}};
            QCOMPARE(block.levels.size(), 1);
            QCOMPARE(block.levels.first().kind, kinds.value(what));
        } else {
            // The dialog was cancelled, so besides its title the test checks that the note is
            // unchanged.
            QCOMPARE(editorDialogs, QStringList{what});
            QVERIFY(after == before);
        }
        // What the editor shows is what was stored.
        QString error;
        // An empty optional means that the editor couldn't turn its contents into a document.
        const std::optional<doc::Node> shown = editor->document(&error);
        QVERIFY(shown);
        // Reduces each block to one line with its kind, level, text, list levels and mark types,
        // joined by bars; a bold paragraph "word" ends in "word|bold". Fields that aren't listed
        // here, such as the checked state, take no part in this comparison.
        const auto shape = [](const blocks::BlockList &list) {
            QStringList lines;
            for (const blocks::Block &each : list) {
                QStringList parts{QString::number(int(each.kind)), QString::number(each.level), each.plainText()};
                for (const blocks::Level &level : each.levels)
                    parts.append(QString::number(int(level.kind)));
                for (const blocks::Run &run : each.runs) {
                    for (const doc::Mark &mark : run.marks)
                        parts.append(mark.type);
                }
                lines.append(parts.join(u'|'));
            }
            return lines;
        };
        QCOMPARE(shape(blocks::fromDocument(*shown)), shape(after));
    }

    // Ctrl+Shift+N (New Notebook) works wherever the focus is in the window.
    void windowShortcutsWorkAnywhere()
    {
        library->createNote({}, QStringLiteral("Keys"), prepared(QStringLiteral("word")));
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        // The casts give the list's elements one common type, which the range loop needs. The
        // three targets are the window's main places for the focus: the search field, the note
        // list and the editor.
        for (QWidget *target : {static_cast<QWidget *>(window->searchField),
                                static_cast<QWidget *>(window->noteList),
                                static_cast<QWidget *>(window->noteView->editor())}) {
            // The dialog of the previous round took the activation away. The window must be active
            // again before the focus can move and the shortcut can fire.
            QApplication::setActiveWindow(window.get());
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            target->setFocus(Qt::OtherFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), target);
            // A new driver each round keeps the titles of earlier presses out, so exactly one
            // dialog is expected from each target.
            DialogDriver driver({cancelling()});
            QTest::keyClick(target, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(driver.titles, QStringList{"New Notebook"});
        }
    }

    // New Note from the keyboard and from the button: the note is selected and open and its title takes
    // what is typed next, in an empty library, an empty notebook and a full list.
    void newNoteTakesTheTitle_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("keyboard");
        // Three places times two ways of asking gives six rows, each with a readable name such as
        // "full list, button".
        for (const char *where : {"empty library", "empty notebook", "full list"}) {
            QTest::addRow("%s, Ctrl+N", where) << QString::fromLatin1(where) << true;
            QTest::addRow("%s, button", where) << QString::fromLatin1(where) << false;
        }
    }

    // Prepares one of the three starting points, asks for a new note and then types without
    // touching the focus. The typed word ending up as the stored title is the real proof that the
    // title field was ready.
    void newNoteTakesTheTitle()
    {
        QFETCH(QString, where);
        QFETCH(bool, keyboard);
        QString notebookId;
        if (where == u"empty notebook")
            notebookId = library->createNotebook(QStringLiteral("Empty"), {}).id;
        if (where == u"full list") {
            for (int i = 0; i < 5; ++i)
                library->createNote({}, QStringLiteral("Older %1").arg(i), prepared(QStringLiteral("x")));
        }
        window = std::make_unique<MainWindow>(*library);
        // The other two rows leave the window's default scope in place.
        if (!notebookId.isEmpty())
            window->setFilter(store::Scope{store::Scope::Kind::notebook, notebookId});
        showWindow();
        // Collected after the window has opened, so a note that exists by then, whatever made it,
        // counts as old. The selected note must not be among these ids, which shows that it is new
        // and not merely reselected.
        const QSet<QString> before = [&] {
            QSet<QString> ids;
            for (const store::NoteSummary &note : library->notes(store::Scope{}, {}, store::NoteSort::updated, false))
                ids.insert(note.id);
            return ids;
        }();
        // Starts from the list in both variants, so the focus has to be moved by the command
        // itself and can't have been in the title beforehand.
        window->noteList->setFocus(Qt::OtherFocusReason);
        if (keyboard)
            QTest::keyClick(window->noteList, Qt::Key_N, Qt::ControlModifier);
        else
            QTest::mouseClick(window->newNoteButton, Qt::LeftButton);

        const QStringList selected = window->selectedNoteIds();
        QCOMPARE(selected.size(), 1);
        QVERIFY(!before.contains(selected.first()));
        QCOMPARE(window->noteView->shownNoteId(), selected.first());
        // The new note gets a notebook even when no notebook is being shown. When one is, the next
        // check requires the note to be in that one.
        QCOMPARE(library->noteSummary(selected.first()).notebookId.isEmpty(), false);
        if (!notebookId.isEmpty())
            QCOMPARE(library->noteSummary(selected.first()).notebookId, notebookId);
        // The title field is recognised by the focus: a line edit that isn't the search field. A
        // null cast means the focus stayed in the list or went to the editor.
        auto *title = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        QVERIFY(title);
        QVERIFY(title != window->searchField);

        // Sent to whichever widget has the focus, as real typing would be; the search field must
        // stay empty and the stored title must be the typed word.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Shopping"));
        QCOMPARE(window->searchField->text(), QString());
        QVERIFY(window->noteView->save());
        QCOMPARE(library->noteSummary(selected.first()).title, QStringLiteral("Shopping"));
        // Saving a new title may move or redraw the note in the list; the selection has to survive
        // it.
        QCOMPARE(window->selectedNoteIds(), selected);
    }

    // Shift+Tab on a paragraph with nothing to outdent keeps the focus in the editor: the next key
    // doesn't replace the title.
    void shiftTabStaysInTheEditor()
    {
        const QString id = library->createNote({}, QStringLiteral("Kept"), prepared(QStringLiteral("plain"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        editor::NoteEditor *editor = window->noteView->editor();
        editor->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor));
        // Qt reports Shift+Tab as Key_Backtab with Shift. A widget that doesn't take the key lets
        // Qt move the focus to the previous widget, so the editor has to consume it even when
        // there is nothing to outdent.
        QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor));
        // Typed into the focused widget and not into the editor by name: had the focus slipped to
        // the title, this letter would have changed it and the stored title would show that.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
        QVERIFY(window->noteView->save());
        QCOMPARE(library->noteSummary(id).title, QStringLiteral("Kept"));
    }

    // Entries whose command can be seen from outside: the dialog it opens, or what it changes.
    void entriesRunTheirCommands_data()
    {
        // The effect is a keyword that picks the check at the end of the test. "dialog" followed
        // by a title demands that title, and "dialog any" demands one dialog of whatever title.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("effect");
        QTest::newRow("new notebook") << "&File" << "New Note&book…" << "dialog New Notebook";
        QTest::newRow("new stack") << "&File" << "New &Stack…" << "dialog New Stack";
        QTest::newRow("new tag") << "&File" << "New &Tag…" << "dialog New Tag";
        QTest::newRow("export markdown") << "&File" << "Export Note as &Markdown…" << "dialog any";
        QTest::newRow("export pdf") << "&File" << "Export Note as P&DF…" << "dialog Export Note as PDF";
        QTest::newRow("import files") << "&File" << "Import &Files…" << "dialog Import Files";
        QTest::newRow("import folder") << "&File" << "Import F&older…" << "dialog Import Folder";
        QTest::newRow("import evernote") << "&File" << "Import from &Evernote…" << "dialog Import from Evernote";
        QTest::newRow("move to notebook") << "&Note" << "&Move to Notebook…" << "dialog Move to Notebook";
        QTest::newRow("version history") << "&Note" << "&Version History…" << "dialog Version History";
        QTest::newRow("add link") << "F&ormat" << "Add &Link…" << "dialog Add Link";
        QTest::newRow("about") << "&Help" << "&About Velmora" << "dialog any";
        QTest::newRow("new note") << "&File" << "&New Note" << "new note";
        QTest::newRow("pin") << "&Note" << "&Pin to Top" << "pinned";
        QTest::newRow("shortcut") << "&Note" << "Add to &Shortcuts" << "shortcut";
        QTest::newRow("trash") << "&Note" << "Move to T&rash" << "trashed";
        QTest::newRow("save a version") << "&Note" << "Save a &Version" << "version";
        QTest::newRow("copy link") << "&Note" << "Copy Note &Link" << "link";
        QTest::newRow("search notes") << "&Edit" << "&Search Notes" << "search focus";
        QTest::newRow("edit tags") << "&Note" << "Edit &Tags" << "tag focus";
        QTest::newRow("tasks") << "&View" << "&Tasks" << "tasks window";
        QTest::newRow("cards") << "&View" << "as C&ards" << "cards";
        QTest::newRow("divider") << "F&ormat" << "&Divider" << "divider";
        QTest::newRow("sync log") << "&Help" << "Show Sync &Log" << "logs";
        QTest::newRow("quit") << "&File" << "&Quit" << "closed";
    }

    // Opens a window on a single note, triggers one entry and checks its outside effect. The entry
    // is triggered through its action, so its shortcut plays no part here.
    void entriesRunTheirCommands()
    {
        QFETCH(QString, menu);
        QFETCH(QString, text);
        QFETCH(QString, effect);
        const QString id = library->createNote({}, QStringLiteral("Plan"), prepared(QStringLiteral("Hello"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        QCOMPARE(window->noteView->shownNoteId(), id);
        openMenus();
        QAction *action = entryOf(menu, text);
        QVERIFY(action);
        QVERIFY(action->isEnabled());
        // Revisions stored before this point are removed, so the "version" row measures what the
        // command adds: the count afterwards must be one higher.
        store::execute(library->database(), QStringLiteral("DELETE FROM note_revisions WHERE note_id = ?"), {id});
        const int versions = int(library->revisions(id).size());

        // Redirects the application's data to an empty temporary folder, so the "logs" row can
        // look for a Logs folder that didn't exist before. The variable is set after the window
        // was built, so it has to be read when the command runs.
        QTemporaryDir data;
        qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
        UrlCatcher opener;
        // Catches folders handed to the desktop, so that no file manager starts during the test.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");

        // In place before the trigger, because an entry that opens a modal dialog doesn't return
        // until the dialog is closed.
        DialogDriver driver({cancelling()});
        action->trigger();
        // The handler and the variable belong to the whole process. They are reset straight after
        // the trigger, ahead of checks that return early when they fail, so later tests aren't
        // affected and no handler points to the local catcher.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qunsetenv("VELMORA_DATA_DIR");

        if (effect.startsWith(u"dialog ")) {
            // Exactly one dialog may appear. mid(7) removes "dialog " with its space, leaving "New
            // Notebook" from "dialog New Notebook".
            QCOMPARE(driver.titles.size(), 1);
            if (effect != u"dialog any")
                QCOMPARE(driver.titles.first(), effect.mid(7));
            return;
        }
        // The remaining effects must happen without a question or a message box.
        QCOMPARE(driver.titles, QStringList());
        if (effect == u"new note") {
            // The note made at the start plus the new one.
            QCOMPARE(library->notes(store::Scope{}, {}, store::NoteSort::updated, false).size(), 2);
        } else if (effect == u"pinned") {
            QVERIFY(library->noteSummary(id).pinned);
        } else if (effect == u"shortcut") {
            QVERIFY(window->hasShortcut(int(store::ShortcutKind::note), id));
        } else if (effect == u"trashed") {
            // Moving to the Trash keeps the note's record and gives it a deletion time; the
            // summary is still readable by id.
            QVERIFY(!library->noteSummary(id).deletedAt.isEmpty());
        } else if (effect == u"version") {
            QCOMPARE(int(library->revisions(id).size()), versions + 1);
        } else if (effect == u"link") {
            const QMimeData *data = editor::AppClipboard::mimeData();
            QVERIFY(data);
            QVERIFY(data->text().contains(QStringLiteral("velmora://note/") + id));
        } else if (effect == u"search focus") {
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window->searchField));
        } else if (effect == u"tag focus") {
            // Found by the focus: a line edit inside the note view, which rules out the search
            // field in the window's own bar.
            auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            QVERIFY(field);
            QVERIFY(field != window->searchField);
            QVERIFY(window->noteView->isAncestorOf(field));
        } else if (effect == u"tasks window") {
            QVERIFY(window->tasksWindowRef);
            QVERIFY(window->tasksWindowRef->isVisible());
        } else if (effect == u"cards") {
            // Style 2 is cards. The choice has to reach both the running window and the settings,
            // where it is kept by name and not by number.
            QCOMPARE(window->listStyle, 2);
            QCOMPARE(QSettings().value(QStringLiteral("list/style")).toString(), QStringLiteral("cards"));
        } else if (effect == u"divider") {
            const blocks::BlockList saved = savedBlocks(id);
            QVERIFY(std::any_of(saved.begin(), saved.end(), [](const blocks::Block &block) {
                return block.objectType() == QLatin1String("horizontalRule");
            }));
        } else if (effect == u"logs") {
            // The folder is made first, so there is something to open.
            QVERIFY(QFileInfo(data.filePath(QStringLiteral("Logs"))).isDir());
        } else if (effect == u"closed") {
            QVERIFY(!window->isVisible());
        } else {
            // A misspelled effect in the data would otherwise pass without checking anything.
            QFAIL("unknown effect");
        }
    }

    // Without Documents or Downloads in the home folder, the file dialogs start in the home folder
    // with no file name filled in, rather than offering the missing folder's name as the file.
    void fileDialogsStartInAFolderThatExists_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("open sealed note") << "Open Sea&led Note…";
        QTest::newRow("import from evernote") << "Import from &Evernote…";
        QTest::newRow("export library") << "Export &Library…";
        QTest::newRow("import library") << "Import L&ibrary…";
    }
    // Points the home folder at an empty temporary one, opens the dialog through its entry and
    // reads where it starts and what file name it offers.
    void fileDialogsStartInAFolderThatExists()
    {
        QFETCH(QString, text);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // A null result means that the variable wasn't set, as opposed to set but empty; the guard
        // below uses this to unset it again instead of leaving an empty value.
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
        // A scope guard, since a failing QVERIFY returns from the middle of the test and the
        // process-wide variables must still be put back.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", savedHome);
            if (savedConfig.isNull())
                qunsetenv("XDG_CONFIG_HOME");
            else
                qputenv("XDG_CONFIG_HOME", savedConfig);
        });
        qputenv("HOME", QFile::encodeName(home.path()));
        // On Linux, Qt reads the user's folder names from a file in the configuration folder,
        // which could point Documents somewhere real. Moving this folder into the temporary home
        // rules that out.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        openMenus();
        QAction *action = entryOf(QStringLiteral("&File"), text);
        QVERIFY(action);
        QString directory;
        // A value that can't pass: if no file dialog appears, the name is never overwritten and
        // the final comparison fails with this text.
        QString name = QStringLiteral("no file dialog");
        // Runs on the opened dialog while the trigger below is waiting. It notes the folder and
        // the offered name, then hands the dialog to the usual cancelling step; without that step
        // the trigger wouldn't return.
        DialogDriver driver({[&](QWidget *dialog) {
            if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
                directory = files->directory().absolutePath();
                // fileNameEdit is the object name of the line edit in Qt's own file dialog. A
                // dialog without that field offers no name, which counts as empty.
                const QList<QLineEdit *> edits = files->findChildren<QLineEdit *>(QStringLiteral("fileNameEdit"));
                name = edits.isEmpty() ? QString() : edits.first()->text();
            }
            cancelling()(dialog);
        }});
        action->trigger();
        // Both paths are made absolute in the same way, so the comparison isn't upset by how the
        // temporary path is written.
        QCOMPARE(directory, QDir(home.path()).absolutePath());
        QCOMPARE(name, QString());
    }

    // Show Sync Log hands the folder to the desktop; when nothing takes it, the user is told where
    // the log is in a box, and when the desktop took it, in the status bar, since the opener it
    // started may still fail.
    void syncLogSaysWhereTheLogIs_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::newRow("the desktop opens the folder") << true;
        QTest::newRow("nothing opens it") << false;
    }
    // Runs the entry once with a desktop that takes the folder and once with none, and checks that
    // the log's path reaches the user by exactly one of the two routes.
    void syncLogSaysWhereTheLogIs()
    {
        QFETCH(bool, opened);
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        openMenus();
        QAction *action = entryOf(QStringLiteral("&Help"), QStringLiteral("Show Sync &Log"));
        QVERIFY(action);
        QTemporaryDir data;
        qputenv("VELMORA_DATA_DIR", data.path().toUtf8());
        UrlCatcher opener;
        // A handler stands for the desktop's file manager; without one, and with no program on the
        // path to hand the folder to, nothing opens it.
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir emptyBin;
        // On Linux, Qt looks for an opener program on the path when there is no handler, so an
        // empty folder as the whole path leaves it nothing to start.
        if (opened)
            QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        else
            qputenv("PATH", QFile::encodeName(emptyBin.path()));
        DialogDriver driver({cancelling()});
        action->trigger();
        // Also run when no handler was set, in which case it changes nothing. All three resets
        // come before the first comparison, which may end the test early.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        qputenv("PATH", path);
        qunsetenv("VELMORA_DATA_DIR");
        // One request when the handler is in place. In the other row the catcher was never
        // registered, so it must have seen nothing.
        QCOMPARE(opener.asked.size(), opened ? 1 : 0);
        const QString log = QDir(data.path()).filePath(QStringLiteral("Logs/sync.log"));
        if (opened) {
            QCOMPARE(driver.texts, QStringList());
            // Started is not shown: the status bar keeps where the log is in sight.
            QVERIFY(window->statusBar()->isVisible());
            // The status bar shows the path with the platform's separators, so the expected path
            // is converted before it is searched for; the current message is printed if the check
            // fails.
            QVERIFY2(window->statusBar()->currentMessage().contains(QDir::toNativeSeparators(log)),
                     qPrintable(window->statusBar()->currentMessage()));
        } else {
            // One box, whose text must name the log file itself and not just its folder.
            QCOMPARE(driver.texts.size(), 1);
            QVERIFY2(driver.texts.first().contains(log), qPrintable(driver.texts.first()));
        }
    }

    // Mark as Checked is on only where it acts, a checklist item, and its key follows the caret
    // without a menu being opened in between; what it checks is stored.
    void markAsCheckedFollowsTheCaret()
    {
        // The line break makes two paragraphs, so the caret can move between one that becomes a
        // checklist item and one that stays plain.
        const QString id =
            library->createNote({}, QStringLiteral("List"), prepared(QStringLiteral("plain\nitem"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        QCOMPARE(window->noteView->shownNoteId(), id);
        openMenus();
        QAction *mark = entryOf(QStringLiteral("F&ormat"), QStringLiteral("Mark as C&hecked"));
        QVERIFY(mark);
        editor::NoteEditor *editor = window->noteView->editor();
        editor->setFocus(Qt::OtherFocusReason);
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == editor; }));
        // Puts the caret in the last paragraph, "item", which is still plain at this point.
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(!mark->isEnabled());
        // The second paragraph becomes a checklist item by its key: the entry comes on at once.
        QTest::keyClick(editor, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(mark->isEnabled());
        // Back to the plain first paragraph. The menus were refreshed once, before the first key,
        // so the changes from here on come from the caret's movement alone.
        QTest::keyClick(editor, Qt::Key_Home, Qt::ControlModifier);
        QVERIFY(!mark->isEnabled());
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(mark->isEnabled());
        // The entry's own shortcut, sent while it is on. A disabled action ignores its key, so an
        // entry that lagged behind the caret would leave the item unchecked.
        QTest::keyClick(editor, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
        const blocks::BlockList saved = savedBlocks(id);
        QCOMPARE(saved.size(), std::size_t(2));
        // The item alone is checked; the plain paragraph before it must not pick up the state.
        QVERIFY(!saved.front().checked);
        QVERIFY(saved.back().checked);
        // A selection over both paragraphs holds an item: the entry stays on.
        editor->selectAll();
        QVERIFY(mark->isEnabled());
    }

    // Ctrl+Q quits from wherever the focus is, the editor included, and what was typed is kept.
    void ctrlQQuits_data()
    {
        QTest::addColumn<bool>("inEditor");
        QTest::newRow("editor") << true;
        QTest::newRow("search field") << false;
    }
    void ctrlQQuits()
    {
        QFETCH(bool, inEditor);
        const QString id = library->createNote({}, QStringLiteral("Quit"), prepared(QStringLiteral("word"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        QCOMPARE(window->noteView->shownNoteId(), id);
        QWidget *target = inEditor ? static_cast<QWidget *>(window->noteView->editor()) : window->searchField;
        target->setFocus(Qt::OtherFocusReason);
        QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == target; }));
        // Left unsaved on purpose: the test doesn't call save, so the text can reach the library
        // only if quitting stores it.
        if (inEditor)
            QTest::keyClicks(target, QStringLiteral("typed "));
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
        // Polled, because closing the window may finish after the key event has been handled.
        QTRY_VERIFY(!window->isVisible());
        // Reads the note's summary from the library, whose snippet must already contain the typed
        // word.
        if (inEditor)
            QVERIFY(library->note(id).summary.snippet.contains(QStringLiteral("typed")));
    }

    // Copying the link of a note without a title labels it "Untitled"; with no note open nothing is copied.
    void copyNoteLinkLabel()
    {
        const QString id = library->createNote({}, QString(), prepared(QStringLiteral("x"))).id;
        window = std::make_unique<MainWindow>(*library);
        // A known value, so the checks below can tell a fresh link from what was on the clipboard
        // earlier.
        editor::AppClipboard::setText(QStringLiteral("before"));
        window->copyNoteLink(id);
        const QMimeData *data = editor::AppClipboard::mimeData();
        QVERIFY(data);
        // The label travels in the HTML form of the clipboard, as the text of the link; the
        // address must be there too.
        QVERIFY(data->html().contains(QStringLiteral("Untitled")));
        QVERIFY(data->html().contains(QStringLiteral("velmora://note/") + id));

        editor::AppClipboard::setText(QStringLiteral("before"));
        emit window->noteView->closeRequested();
        // The menus aren't refreshed here, so the result must hold whether or not the entry has
        // been turned off: without an open note the clipboard keeps its text.
        entryOf(QStringLiteral("&Note"), QStringLiteral("Copy Note &Link"))->trigger();
        QCOMPARE(editor::AppClipboard::mimeData()->text(), QStringLiteral("before"));
    }

    // Format > Table Formulas works in a table cell of the open note; its entries are judged each time
    // it shows, so outside tables they are off.
    void tableFormulasAct()
    {
        library->createNote({}, QStringLiteral("Sums"), prepared(QStringLiteral("Above")));
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        editor::NoteEditor *noteEditor = window->noteView->editor();
        openMenus();
        QAction *submenu = entryOf(QStringLiteral("F&ormat"), QStringLiteral("Table &Formulas"));
        QVERIFY(submenu && submenu->menu());
        QVERIFY(submenu->isEnabled());
        // The entry sits inside the submenu; the lookup reaches it because nested menus are
        // flattened too.
        QAction *insert = entryOf(QStringLiteral("F&ormat"), QStringLiteral("Insert Formula"));
        QVERIFY(insert);
        // openMenus refreshes the top-level menus alone, so the submenu is refreshed by hand. This
        // is repeated after the table is inserted, since the answer depends on where the cursor is
        // at that moment.
        emit submenu->menu()->aboutToShow();
        QVERIFY(!insert->isEnabled());
        // Triggered while off: no formula entry may open outside a table.
        insert->trigger();
        QVERIFY(!noteEditor->tableEditing().formulaEntry());

        // Inserting the table leaves the cursor in one of its cells, as the next check confirms;
        // that is what turns the entry on.
        noteEditor->moveCursor(QTextCursor::End);
        noteEditor->insertTable(2, 2);
        QVERIFY(noteEditor->isInTable());
        emit submenu->menu()->aboutToShow();
        QVERIFY(insert->isEnabled());
        insert->trigger();
        QVERIFY(noteEditor->tableEditing().formulaEntry());
    }

    // The note list's context menu copies the link of the note it was opened on.
    void contextMenuCopiesTheNoteLink()
    {
        // Two notes, so that a link to the wrong one can be noticed. The second is selected and
        // the first must not appear in the copied text.
        const QString first =
            library->createNote({}, QStringLiteral("First"), prepared(QStringLiteral("a"))).id;
        const QString second =
            library->createNote({}, QStringLiteral("Second"), prepared(QStringLiteral("b"))).id;
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(second);
        editor::AppClipboard::setText(QStringLiteral("before"));
        QMenu menu;
        // Fills a menu of the test's own for the selected note, so nothing pops up and the entry
        // can be triggered directly. The texts in this menu have no mnemonic ampersand.
        window->fillNoteMenu(&menu);
        QAction *copy = nullptr;
        for (QAction *action : menu.actions()) {
            if (action->text() == QLatin1String("Copy Note Link"))
                copy = action;
        }
        QVERIFY(copy);
        QVERIFY(copy->isEnabled());
        copy->trigger();
        const QMimeData *data = editor::AppClipboard::mimeData();
        QVERIFY(data);
        QVERIFY(data->html().contains(QStringLiteral("Second")));
        QVERIFY(data->text().contains(QStringLiteral("velmora://note/") + second));
        QVERIFY(!data->text().contains(first));
    }

    // Format > Task… opens a new row's title field: the typed title and Enter make the task, and the
    // saved note holds the row the editor shows.
    void taskEntryMakesASavedRow()
    {
        const QString id = library->createNote({}, QStringLiteral("Plan"), prepared(QStringLiteral("Errands"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        window->selectNote(id);
        editor::NoteEditor *editor = window->noteView->editor();
        editor->setFocus();
        // The new row goes in at the cursor, after the existing paragraph, so that text stays in
        // the note.
        editor->moveCursor(QTextCursor::End);
        entryOf(QStringLiteral("F&ormat"), QStringLiteral("Tas&k…"))->trigger();
        // The field belongs to the row being edited in the editor; it is waited for because it may
        // become visible slightly after the command returns.
        QLineEdit *title = editor->taskBlocks().titleField();
        QVERIFY(title);
        QTRY_VERIFY(title->isVisible());
        QTest::keyClicks(title, QStringLiteral("Call the bank"));
        // Enter finishes the row, and that is when the task is expected in the library.
        QTest::keyClick(title, Qt::Key_Return);

        // The id is found by the typed title, since the editor hands none back; an empty id means
        // that no task was made.
        QString taskId;
        for (const payload::Task &task : library->tasks())
            if (task.title == QLatin1String("Call the bank"))
                taskId = task.id;
        QVERIFY(!taskId.isEmpty());
        // Counts the task blocks that point to this task's id. One row in the editor and one in
        // the stored note rule out a lost row as well as a doubled one.
        const auto taskRows = [&taskId](const blocks::BlockList &list) {
            int rows = 0;
            for (const blocks::Block &block : list)
                if (block.objectType() == QLatin1String("task") &&
                    block.node.value(QLatin1String("attrs")).toObject().value(QLatin1String("taskId")).toString() ==
                        taskId)
                    ++rows;
            return rows;
        };
        const std::optional<doc::Node> document = editor->document(nullptr);
        QVERIFY(document);
        const blocks::BlockList shown = blocks::fromDocument(*document);
        QCOMPARE(taskRows(shown), 1);
        const blocks::BlockList saved = savedBlocks(id);
        QCOMPARE(taskRows(saved), 1);
        // Equal block counts show that saving neither dropped nor added a block beside the task
        // row.
        QCOMPARE(saved.size(), shown.size());
    }

    // Ctrl+Alt+Shift+P over selected lines makes them the steps of one diagram, as the note
    // shows it and as it is saved.
    void processDiagramKeysMakeASavedDiagram()
    {
        const QString id = library->createNote({}, QStringLiteral("Release"), prepared(QStringLiteral("Plan"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        window->selectNote(id);
        editor::NoteEditor *editor = window->noteView->editor();
        editor->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), editor);
        // The note starts with "Plan"; typing after its end adds the lines "Build" and "Ship", so
        // three lines are selected when the diagram key is pressed.
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("Build"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("Ship"));
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);

        // Gives one string for each diagram, its step texts joined by slashes. One diagram of
        // three steps reads "Plan/Build/Ship", while three diagrams of one step would give three
        // strings, so the comparison checks the grouping as well as the texts.
        const auto stepsOf = [](const blocks::BlockList &list) {
            QStringList diagrams;
            for (const blocks::Block &block : list) {
                if (block.objectType() != QLatin1String("processDiagram"))
                    continue;
                QStringList texts;
                for (const process::Step &step : process::Diagram::fromNode(block.node).steps)
                    texts << step.text;
                diagrams << texts.join(u'/');
            }
            return diagrams;
        };
        const std::optional<doc::Node> document = editor->document(nullptr);
        QVERIFY(document);
        const blocks::BlockList shown = blocks::fromDocument(*document);
        QCOMPARE(stepsOf(shown), QStringList{QStringLiteral("Plan/Build/Ship")});
        const blocks::BlockList saved = savedBlocks(id);
        // The stored diagram must match the shown one, and the equal block count below rules out
        // leftover lines in one of them.
        QCOMPARE(stepsOf(saved), stepsOf(shown));
        QCOMPARE(saved.size(), shown.size());
    }

    // Ctrl+Shift+J asks the calendar for an event, and the card it answers with is saved as shown;
    // a note in the Trash doesn't ask.
    void calendarEventKeyAsksTheCalendar()
    {
        struct Calendar : editor::EventProvider {
            int asked = 0;
            // Filled in once the window exists and before the first key press, because insertEvent
            // uses it without a check.
            editor::NoteEditor *editor = nullptr;
            editor::EventLookup lookup(const QString &) override { return {}; }
            void insertEvent(QTextEdit *) override
            {
                ++asked;
                editor->eventCards().insertCard(QStringLiteral("6f1c2a4e-1b2c-4d3e-8f90-123456789abc"));
            }
            void openLink(const QString &) override {}
            void showMenu(const QString &, QWidget *) override {}
        } calendar;

        const QString id = library->createNote({}, QStringLiteral("Standup"), prepared(QStringLiteral("Agenda"))).id;
        window = std::make_unique<MainWindow>(*library);
        showWindow();
        window->selectNote(id);
        editor::NoteEditor *editor = window->noteView->editor();
        calendar.editor = editor;
        editor->setEventProvider(&calendar);
        // The window outlives this test's calendar.
        const auto detach = qScopeGuard([editor] { editor->setEventProvider(nullptr); });
        editor->setFocus(Qt::OtherFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), editor);
        editor->moveCursor(QTextCursor::End);
        // The key has to reach the provider synchronously: the count is compared right after it,
        // without waiting.
        QTest::keyClick(editor, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(calendar.asked, 1);

        // Collects the ids of the event cards in order; the list shows both how many cards there
        // are and which events they stand for.
        const auto linksOf = [](const blocks::BlockList &list) {
            QStringList links;
            for (const blocks::Block &block : list) {
                if (block.objectType() == QLatin1String("calendarEvent"))
                    links << editor::eventLinkId(block.node.toObject());
            }
            return links;
        };
        const std::optional<doc::Node> document = editor->document(nullptr);
        QVERIFY(document);
        const QStringList shown = linksOf(blocks::fromDocument(*document));
        QCOMPARE(shown, QStringList{QStringLiteral("6f1c2a4e-1b2c-4d3e-8f90-123456789abc")});
        // The stored note must hold the same card ids as the editor, so a card that was only drawn
        // would fail here.
        QCOMPARE(linksOf(savedBlocks(id)), shown);

        const QString trashed =
            library->createNote({}, QStringLiteral("Old standup"), prepared(QStringLiteral("Agenda"))).id;
        library->trashNote(trashed);
        // The second half repeats the key on a note in the Trash, which the editor shows
        // read-only.
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        window->selectNote(trashed);
        QCOMPARE(window->noteView->shownNoteId(), trashed);
        QVERIFY(editor->isReadOnly());
        // Attached again for the trashed note, so that a missing provider can't be the reason for
        // the count staying at 1.
        editor->setEventProvider(&calendar);
        editor->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(editor, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(calendar.asked, 1);
    }

    // The Edit menu's find entries open the note's find bar and step through its matches.
    void findEntriesDriveTheFindBar()
    {
        // Three separate matches, enough to tell a step forward from a step back: with two, both
        // would land on the same match.
        const QString id = library->createNote({}, QStringLiteral("Plants"),
                                               prepared(QStringLiteral("fern and fern and fern")))
                               .id;
        window = std::make_unique<MainWindow>(*library);
        // Visibility is all that matters here; the entries are triggered directly, so the window
        // needn't become active first.
        window->show();
        window->selectNote(id);
        editor::FindBar *bar = window->noteView->findBar();
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        entryOf(QStringLiteral("&Edit"), QStringLiteral("&Find…"))->trigger();
        QVERIFY(bar->isVisible());
        QVERIFY(!bar->replaceShown());
        bar->dismiss();
        // The replace row, once asked for, stays with the bar.
        entryOf(QStringLiteral("&Edit"), QStringLiteral("Find and &Replace…"))->trigger();
        QVERIFY(bar->isVisible());
        QVERIFY(bar->replaceShown());
        QLineEdit *field = nullptr;
        // The bar may hold several line edits, so the search field is picked by its accessible
        // name.
        for (QLineEdit *candidate : bar->findChildren<QLineEdit *>())
            if (candidate->accessibleName() == QLatin1String("Find"))
                field = candidate;
        QVERIFY(field);
        field->setText(QStringLiteral("fern"));
        // Waits for the matches, since the search may run a little after the text changes.
        QTRY_COMPARE(int(bar->matches().size()), 3);
        const int first = bar->currentIndex();
        entryOf(QStringLiteral("&Edit"), QStringLiteral("Find &Next"))->trigger();
        // Wraps around at the end: from index 2 the next one is 0. The starting index is read from
        // the bar, so the test doesn't depend on which match comes up first.
        QCOMPARE(bar->currentIndex(), (first + 1) % 3);
        entryOf(QStringLiteral("&Edit"), QStringLiteral("Find Pre&vious"))->trigger();
        QCOMPARE(bar->currentIndex(), first);
    }

    // The spelling entry keeps its choice in the settings.
    void spellingChoiceIsKept()
    {
        // Stored before the window is built, so the entry's initial state has to come from the
        // settings.
        QSettings().setValue(QStringLiteral("editor/checkSpellingWhileTyping"), false);
        window = std::make_unique<MainWindow>(*library);
        QAction *spelling = entryOf(QStringLiteral("&Edit"), QStringLiteral("Check &Spelling While Typing"));
        QVERIFY(spelling);
        QVERIFY(spelling->isCheckable());
        QVERIFY(!spelling->isChecked());
        // Without a spell checker the entry is off and the choice can't be made, so the rest is
        // skipped and reported as such instead of failing.
        if (!spelling->isEnabled())
            QSKIP("No spell checker on this machine");
        spelling->setChecked(true);
        QCOMPARE(QSettings().value(QStringLiteral("editor/checkSpellingWhileTyping")).toBool(), true);
    }

    // A list style changed from the list's own button shows checked in the View menu.
    void viewMenuFollowsTheListStyle()
    {
        window = std::make_unique<MainWindow>(*library);
        // Style 1 is the compact list. It is set through the window's own method, as the list's
        // button would, and the menu has to catch up when it is next opened.
        window->setListStyle(ListStyle(1));
        emit menuOf(QStringLiteral("&View"))->aboutToShow();
        QVERIFY(entryOf(QStringLiteral("&View"), QStringLiteral("as &Compact List"))->isChecked());
        // The styles exclude one another: the previous entry must lose its check when the new one
        // gets it.
        QVERIFY(!entryOf(QStringLiteral("&View"), QStringLiteral("as &List"))->isChecked());
    }

    // High-Risk Security Mode runs the window without a sealing service: Send Encrypted is off in both
    // menus and in the note list's own menu, and each says why.
    void sendEncryptedSaysWhyWithoutSealedNotes()
    {
        // The fixture's window has no sealing service, which is the situation tested here.
        const QString id = library->createNote({}, QStringLiteral("Talk"), prepared(QStringLiteral("Hello"))).id;
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(id);
        showWindow();
        openMenus();
        // The same sentence is expected as status tip and tool tip in both menus and as tool tip
        // in the list's menu, so a change of wording has to be made here too.
        const QString why = QStringLiteral("Sealed notes aren't available while High-Risk Security Mode is on.");
        for (const QString &menu : {QStringLiteral("&File"), QStringLiteral("&Note")}) {
            QAction *send = entryOf(menu, QStringLiteral("Send &Encrypted…"));
            QVERIFY(send);
            QVERIFY(!send->isEnabled());
            QCOMPARE(send->statusTip(), why);
            QCOMPARE(send->toolTip(), why);
        }
        QListView *list = window->noteList;
        QVERIFY(list);
        // Stays empty if no menu pops up or the menu has no such entry, which the test can then
        // tell from an entry that is present but on.
        std::optional<std::pair<bool, QString>> listEntry;
        // Queued before the context menu is asked for, because the menu runs its own event loop
        // and sendEvent doesn't return while it is open. The timer fires inside that loop, reads
        // the entry and closes the menu, which lets the test go on.
        QTimer::singleShot(0, [&listEntry] {
            if (auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                for (QAction *action : shown->actions())
                    if (action->text() == QStringLiteral("Send Encrypted…"))
                        listEntry = std::pair{action->isEnabled(), action->toolTip()};
                shown->close();
            }
        });
        // The library holds one note, so the first row is the one to click. The event takes the
        // position in the viewport and again in screen coordinates, where the menu is placed.
        const QRect row = list->visualRect(list->model()->index(0, 0));
        QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), list->viewport()->mapToGlobal(row.center()));
        QCoreApplication::sendEvent(list->viewport(), &event);
        QVERIFY(listEntry);
        QVERIFY(!listEntry->first);
        QCOMPARE(listEntry->second, why);
    }

    // The Paper Note entries a text note can't take, and the text-note entries a Paper Note can't,
    // say why they are off; a Paper Note's tags are edited from the menu as a text note's are.
    void entriesOffSayWhy_data()
    {
        QTest::addColumn<bool>("paper");
        QTest::newRow("text note") << false;
        QTest::newRow("Paper Note") << true;
    }
    void entriesOffSayWhy()
    {
        QFETCH(bool, paper);
        const QString id = library->createNote({}, QStringLiteral("Talk"), prepared(QStringLiteral("Hello"))).id;
        // Stored before the window is built, so the note opens as a Paper Note.
        if (paper)
            store::execute(library->database(), QStringLiteral("UPDATE notes SET body_kind = 'paper' WHERE id = ?"),
                           {id});
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(id);
        showWindow();
        openMenus();
        const QString openPaper = QStringLiteral("Open a Paper Note to use this.");
        for (const char *text : {"D&uplicate Paper Note", "Export Pages as P&NG…", "Export as N&otability Note…"}) {
            QAction *action = entryOf(QStringLiteral("&File"), QString::fromUtf8(text));
            QVERIFY2(action, text);
            // These three need paper, so they are on exactly when the row is a Paper Note; the
            // reason in the status tip must be gone once they can be used.
            QCOMPARE(action->isEnabled(), paper);
            QCOMPARE(action->statusTip(), paper ? QString() : openPaper);
            // A tool tip remains in both cases: QAction falls back to the entry's text when none
            // is set.
            QCOMPARE(action->toolTip().isEmpty(), false);
        }
        QAction *attach = entryOf(QStringLiteral("&Note"), QStringLiteral("&Attach File…"));
        // The opposite case: attaching needs a text note, so the reason appears for paper.
        QCOMPARE(attach->isEnabled(), !paper);
        QCOMPARE(attach->statusTip(),
                 paper ? QStringLiteral("Files can be attached to text notes only.") : QString());
        QAction *tags = entryOf(QStringLiteral("&Note"), QStringLiteral("Edit &Tags"));
        QVERIFY(tags->isEnabled());
        auto *tagField = window->noteView->findChild<QLineEdit *>(QStringLiteral("tagField"));
        QVERIFY(tagField);
        // Asks whether the field would be visible with its window, so a field hidden inside the
        // note view for paper is noticed.
        QVERIFY(tagField->isVisibleTo(window.get()));
        // Sent to the window itself, since the shortcut works across the window; the tag field has
        // to end up with the focus for both kinds of note.
        QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(tagField->hasFocus());
    }

    // Save a Version in the Trash does nothing, also when the entry is run directly.
    void saveVersionInTheTrashDoesNothing()
    {
        const QString id = library->createNote({}, QStringLiteral("Gone"), prepared(QStringLiteral("x"))).id;
        library->trashNote(id);
        window = std::make_unique<MainWindow>(*library);
        window->setFilter(store::Scope{store::Scope::Kind::trash, {}});
        window->selectNote(id);
        const auto versions = library->revisions(id).size();
        QAction *save = entryOf(QStringLiteral("&Note"), QStringLiteral("Save a &Version"));
        // A disabled action ignores trigger(), so the entry is forced on to reach the command
        // itself. The command has to refuse a trashed note on its own and not rely on the menu
        // being up to date.
        save->setEnabled(true);
        save->trigger();
        QCOMPARE(library->revisions(id).size(), versions);
    }

    // Backlinks open the note that links here.
    void backlinkOpensTheLinkingNote()
    {
        // Made first, because the other note's link needs this id in its address.
        const QString target = library->createNote({}, QStringLiteral("Target"), prepared(QStringLiteral("t"))).id;
        const QString source =
            library
                ->createNote({}, QStringLiteral("Source"),
                             *store::prepareNoteJson(linkingDocument(QStringLiteral("see"),
                                                                     QStringLiteral("velmora://note/") + target)))
                .id;
        window = std::make_unique<MainWindow>(*library);
        window->selectNote(target);
        QCOMPARE(window->noteView->shownNoteId(), target);
        auto *backlinks = window->noteView->findChild<QToolButton *>(QStringLiteral("backlinksButton"));
        QVERIFY(backlinks && backlinks->menu());
        // One linking note, hence one entry; triggering it is the same as picking it from the
        // button's menu.
        QCOMPARE(backlinks->menu()->actions().size(), 1);
        backlinks->menu()->actions().first()->trigger();
        QCOMPARE(window->noteView->shownNoteId(), source);
        // The list has to follow along: the linking note is selected as well as shown.
        QCOMPARE(window->selectedNoteIds(), QStringList{source});
    }
};

} // namespace velm::app

// Provides the program's entry point for this test class. The moc output is included after it
// because UrlCatcher and TestMenuBar declare Q_OBJECT in a source file and not in a header.
VELM_TEST_MAIN(velm::app::TestMenuBar)
#include "tst_menubar.moc"
