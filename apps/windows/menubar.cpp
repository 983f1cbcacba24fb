// The menu bar: File, Edit, Format, View, Note and Help, each entry wired to a command of the window,
// the note view or the editor. Entries whose subsystem this build lacks are shown and stay off.

#include "apps/windows/aboutdialog.h"
#include "apps/windows/instance.h"
#include "apps/windows/mainwindow.h"
#include "document/ids.h"
#include "editor/companions/findbar.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/menus/colourmenus.h"
#include "editor/core/noteeditor.h"
#include "editor/core/signing/signatureediting.h"
#include "editor/core/spelling/spellchecker.h"
#include "editor/core/tables/tableediting.h"
#include "notes/exportgate.h"
#include "notes/noteview.h"
#include "notes/paperpane.h"
#include "sealing/app/sealingservice.h"
#include "signatures/pdfpageworker.h"
#include "signatures/signatureservice.h"
#include "store/core/library.h"
#include "tasks/center/taskcenter.h"
#include "tasks/reminders/reminderscheduler.h"
#include "transfer/export/noteexport.h"
#include "vault/session/vaultsession.h"

#include <QAction>
#include <QActionGroup>
#include <QDesktopServices>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QToolButton>
#include <QUrl>

namespace velm::app {

namespace {

// Builds the window's menus once, then works out again which entries are on whenever a top-level
// menu is about to open. An entry carries its requirement as a dynamic property holding a
// MenuNeed, and updateMenuState reads that property back against the shown note, the selection and
// the current scope. Edit and Format entries are also attached to the note editor, so their
// shortcuts act from there and can be recognised by editorShortcutWanted. Because a shortcut can
// arrive long after a menu was last opened, several commands check the note again before they act.
const char *const kNeedProperty = "velmMenuNeed";
// Set on the entries that send sealed notes, which a copy without an account service can't do.
const char *const kSendsSealedProperty = "velmSendsSealed";
// Set on the entries a Paper Note's header answers as a text note's does (its tag field).
const char *const kHeaderEntryProperty = "velmHeaderEntry";
// Set on the entries that only a text note can take, with the reason a Paper Note can't.
const char *const kTextNoteOnlyProperty = "velmTextNoteOnly";
// Read with a default of true when the Edit menu is built, so spelling is checked until the user
// turns it off; the entry's toggled handler writes it back.
const QString kSpellingKey = QStringLiteral("editor/checkSpellingWhileTyping");

// An entry with its shortcut (none when the sequence is empty) and what it needs to be on.
QAction *entry(QMenu *menu, const QString &text, const QKeySequence &keys, MenuNeed need)
{
    // The menu creates and owns the action, so callers may keep the pointer but must not delete
    // it.
    QAction *action = menu->addAction(text);
    if (!keys.isEmpty())
        action->setShortcut(keys);
    // Stored as a plain int and cast back in updateMenuState. An action added without going
    // through here has to be given the property by hand, or that pass leaves it alone.
    action->setProperty(kNeedProperty, int(need));
    return action;
}

// Which of the Edit and Format entries an open Paper Note's pane answers, found by the shortcut the
// window routes to it: undo, redo, copy and select all work in any pane, the rest change the note.
enum class PaneNeed { none, pane, editablePane };

// Compares the entry's shortcut with fixed lists, so Ctrl+C gives pane, Ctrl+J gives editablePane
// and F3 gives none. With none, updateMenuState keeps the state it had already worked out from the
// MenuNeed.
PaneNeed paneNeed(const QAction *action)
{
    // This is the first of the action's shortcuts. A QKeySequence made from a standard key also
    // takes the first platform binding, so entries given a whole list of bindings still compare
    // equal below.
    const QKeySequence keys = action->shortcut();
    // A standard key without a binding on this platform yields an empty sequence, which would
    // equal that of an entry with no shortcut; leaving here prevents such a false match.
    if (keys.isEmpty())
        return PaneNeed::none;
    for (const QKeySequence::StandardKey key :
         {QKeySequence::Undo, QKeySequence::Redo, QKeySequence::Copy, QKeySequence::SelectAll}) {
        if (keys == QKeySequence(key))
            return PaneNeed::pane;
    }
    for (const QKeySequence::StandardKey key : {QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Bold,
                                                QKeySequence::Italic, QKeySequence::Underline}) {
        if (keys == QKeySequence(key))
            return PaneNeed::editablePane;
    }
    // These strings repeat the shortcuts given in buildFormatMenu to strikethrough, inline code,
    // superscript, subscript and the four alignments. If one changes there but not here, its entry
    // falls through to none and stays off under a Paper Note.
    for (const char *text :
         {"Ctrl+Shift+X", "Ctrl+Shift+C", "Ctrl+Shift+=", "Ctrl+=", "Ctrl+L", "Ctrl+E", "Ctrl+R", "Ctrl+J"}) {
        if (keys == QKeySequence(QString::fromLatin1(text)))
            return PaneNeed::editablePane;
    }
    return PaneNeed::none;
}

// Every action of the menu and of its submenus.
void collectActions(QMenu *menu, QList<QAction *> &into)
{
    // A submenu's own action is added before its children, so a tagged submenu can be switched off
    // as a whole while its entries are still judged one by one.
    for (QAction *action : menu->actions()) {
        into.append(action);
        if (action->menu())
            collectActions(action->menu(), into);
    }
}

} // namespace

// Adds a tagged entry and wires its command. The returned action lets callers set further
// properties or shortcuts on it.
QAction *MainWindow::menuEntry(QMenu *menu, const QString &text, const QKeySequence &keys, MenuNeed need,
                               const std::function<void()> &command)
{
    QAction *action = entry(menu, text, keys, need);
    // The command is copied into the connection because the caller's function object is gone by
    // the time the entry is used. With the window as context, the connection ends when the window
    // does.
    connect(action, &QAction::triggered, this, [command] { command(); });
    return action;
}

QAction *MainWindow::unavailableEntry(QMenu *menu, const QString &text, const QKeySequence &keys)
{
    // Its subsystem isn't part of this build: the entry is there and stays off.
    QAction *action = entry(menu, text, keys, MenuNeed::unavailable);
    // Set once here and kept, since updateMenuState skips the unavailable need and so doesn't turn
    // the entry on again.
    action->setEnabled(false);
    return action;
}

// The note view, teleprompterAction and versionHistoryAction must exist before this runs, because
// the builders below use them straight away.
void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    buildFileMenu(bar->addMenu(tr("&File")));
    QMenu *edit = bar->addMenu(tr("&Edit"));
    buildEditMenu(edit);
    // Runs after the menu is filled because it walks the actions present at that moment; an entry
    // added to Edit later would keep Qt's default shortcut context. The same order holds for
    // Format.
    scopeToEditor(edit);
    QMenu *format = bar->addMenu(tr("F&ormat"));
    buildFormatMenu(format);
    scopeToEditor(format);
    buildViewMenu(bar->addMenu(tr("&View")));
    buildNoteMenu(bar->addMenu(tr("&Note")));
    buildHelpMenu(bar->addMenu(tr("&Help")));

    // Opening one menu refreshes the entries of them all. Handlers that the builders connected to
    // the same signal were connected earlier, so Qt runs them before updateMenuState.
    for (QAction *top : bar->actions()) {
        if (QMenu *menu = top->menu())
            connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateMenuState);
    }
    // The editor's own keys would otherwise take Ctrl+K and the like before the menus see them.
    noteView->editor()->installEventFilter(this);
    // A disabled action ignores its shortcut, so the states have to be right before the user has
    // opened a menu for the first time.
    updateMenuState();
}

// Ties a menu's shortcuts to the note editor: they fire while the focus is in the editor or one of
// its children, so Ctrl+B typed in some other field doesn't format the note.
void MainWindow::scopeToEditor(QMenu *menu)
{
    QList<QAction *> actions;
    collectActions(menu, actions);
    editor::NoteEditor *editor = noteView->editor();
    for (QAction *action : std::as_const(actions)) {
        // Separators and submenu titles carry no command, and a submenu's entries are already in
        // the flattened list.
        if (action->isSeparator() || action->menu())
            continue;
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The shortcut context is judged against the widgets that hold the action, so the editor
        // must hold it too; being in the menu alone would not make the key work while typing.
        editor->addAction(action);
        editorShortcuts.append(action);
    }
}

// Answers whether a key press belongs to an Edit or Format entry that is on at this moment. Ctrl+K
// gives true while Add Link is enabled and false while it is off.
bool MainWindow::editorShortcutWanted(QKeyEvent *event) const
{
    // The key and its modifiers become a sequence of one chord, the same form as the shortcuts it
    // is compared with.
    const QKeySequence pressed(event->keyCombination());
    for (QAction *action : editorShortcuts) {
        if (!action->isEnabled())
            continue;
        // Looks at each binding and not just the first, since a standard command such as Redo may
        // have several on one platform. Entries without a shortcut have an empty list and never
        // match.
        for (const QKeySequence &keys : action->shortcuts()) {
            if (keys.matches(pressed) == QKeySequence::ExactMatch)
                return true;
        }
    }
    return false;
}

void MainWindow::buildFileMenu(QMenu *menu)
{
    // notesCanBeMade is judged by canMakeNotes() in updateMenuState, so this entry can be off
    // while the other entries for new items stay on.
    menuEntry(menu, tr("&New Note"), QKeySequence::New, MenuNeed::notesCanBeMade, [this] { newNote(); });
    menuEntry(menu, tr("New Note from &Clipboard"), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+V")),
              MenuNeed::always, [this] { newNoteFromClipboard(); });
    menuEntry(menu, tr("New Note&book…"), QKeySequence(QStringLiteral("Ctrl+Shift+N")), MenuNeed::always,
              [this] { newNotebook(); });
    menuEntry(menu, tr("New &Stack…"), {}, MenuNeed::always, [this] { newStack({}); });
    menuEntry(menu, tr("New &Tag…"), {}, MenuNeed::always, [this] { newTag({}); });
    menuEntry(menu, tr("New Tas&k…"), QKeySequence(QStringLiteral("Ctrl+Alt+T")), MenuNeed::always,
              [this] { newTask({}); });
    addPaperActions(menu, false);
    menu->addSeparator();

    // The positions matter: the first action takes the shortcut and goes above the PDF entry, the
    // next two below it. The list must hold at least three actions, as they are reached by index.
    const QList<QAction *> exports = noteExportActions();
    exports.at(0)->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+E")));
    menu->addAction(exports.at(0));
    menuEntry(menu, tr("Export Note as P&DF…"), QKeySequence(QStringLiteral("Ctrl+Shift+P")), MenuNeed::note,
              [this] {
                  // Asked when the command runs and not when the menu is built, so the answer is
                  // current. The PDF, library and print commands all go through this check before
                  // producing output.
                  if (exportsAllowed(this))
                      noteView->exportPdf();
              });
    menu->addAction(exports.at(1));
    menu->addAction(exports.at(2));
    // These actions weren't made by entry(), so they carry no need yet; without this loop
    // updateMenuState would skip them and they would stay on with no note open.
    for (QAction *action : exports)
        action->setProperty(kNeedProperty, int(MenuNeed::note));
    addPaperActions(menu, true);
    menu->addSeparator();
    // The Note menu offers the same command without a key. Giving both actions Ctrl+Shift+M would
    // make the shortcut ambiguous, and Qt triggers neither action in that case.
    menuEntry(menu, tr("Send &Encrypted…"), QKeySequence(QStringLiteral("Ctrl+Shift+M")), MenuNeed::noteOutsideTrash,
              [this] { sendEncrypted(noteView->shownNoteId()); })
        ->setProperty(kSendsSealedProperty, true);
    menuEntry(menu, tr("Open Sea&led Note…"), {}, MenuNeed::always, [this] { chooseSealedNote(); });
    menu->addSeparator();
    menuEntry(menu, tr("Import Notes from &JSON…"), {}, MenuNeed::always, [this] { importNoteFiles(false); });
    menuEntry(menu, tr("Import &Files…"), {}, MenuNeed::always, [this] { importFilesFromDialog(); });
    menuEntry(menu, tr("Import F&older…"), {}, MenuNeed::always, [this] { importFolder(); });
    menuEntry(menu, tr("Import from &Evernote…"), {}, MenuNeed::always, [this] { importNoteFiles(true); });
    menu->addSeparator();
    menuEntry(menu, tr("Export &Library…"), {}, MenuNeed::always, [this] {
        if (exportsAllowed(this))
            exportLibrary();
    });
    menuEntry(menu, tr("Import L&ibrary…"), {}, MenuNeed::always, [this] { importLibrary(); });
    menu->addSeparator();
    menuEntry(menu, tr("&Print…"), QKeySequence::Print, MenuNeed::note, [this] {
        if (exportsAllowed(this))
            noteView->print();
    });
    menu->addSeparator();
    menuEntry(menu, tr("Se&ttings…"), QKeySequence(QStringLiteral("Ctrl+,")), MenuNeed::always,
              [this] { showSettings(false); });
    // The session is looked up again at the moment of locking, so the command does nothing if none
    // exists by then. Visibility, in contrast, is settled once, when the menu is built.
    QAction *lock = menuEntry(menu, tr("&Lock Notes"), QKeySequence(QStringLiteral("Alt+Shift+L")), MenuNeed::always, [] {
        if (VaultSession *session = VaultSession::instance())
            session->lock();
    });
    // Shown only for a library opened through a vault session.
    lock->setVisible(VaultSession::instance() != nullptr);
    menu->addSeparator();
    // Quit, with the desktop's own key for it, as every program here names the entry; Ctrl+Q where
    // the desktop's key scheme names none.
    QAction *quit = menuEntry(menu, tr("&Quit"), {}, MenuNeed::always, [this] { close(); });
    // An action can hold several bindings, so the entry is made without a key and then takes the
    // platform's full list. The fallback is used only when that list is empty.
    const QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    quit->setShortcuts(quitKeys.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : quitKeys);
}

void MainWindow::buildEditMenu(QMenu *menu)
{
    // The pointer is captured by the commands below and used for as long as the menu lives, so the
    // note view must keep this same editor object.
    editor::NoteEditor *editor = noteView->editor();
    // Makes the entry without a key and then gives it every binding the platform has for the
    // command. Copy on Windows, for example, answers both Ctrl+C and Ctrl+Insert.
    const auto standard = [&](const QString &text, QKeySequence::StandardKey key, MenuNeed need,
                              const std::function<void()> &command) {
        QAction *action = menuEntry(menu, text, {}, need, command);
        action->setShortcuts(key);
        return action;
    };
    standard(tr("&Undo"), QKeySequence::Undo, MenuNeed::writableNote, [editor] { editor->undo(); });
    standard(tr("&Redo"), QKeySequence::Redo, MenuNeed::writableNote, [editor] { editor->redo(); });
    menu->addSeparator();
    standard(tr("Cu&t"), QKeySequence::Cut, MenuNeed::writableNote, [editor] { editor->cut(); });
    // Copy and Select All need only an open note because they change nothing, so they stay on in a
    // read-only note where Cut and Paste are off.
    standard(tr("&Copy"), QKeySequence::Copy, MenuNeed::note, [editor] { editor->copy(); });
    standard(tr("&Paste"), QKeySequence::Paste, MenuNeed::writableNote, [editor] { editor->paste(); });
    menuEntry(menu, tr("Paste and &Match Style"), QKeySequence(QStringLiteral("Ctrl+Shift+V")),
              MenuNeed::writableNote, [editor] { editor->pasteAndMatchStyle(); });
    standard(tr("Select &All"), QKeySequence::SelectAll, MenuNeed::note, [editor] { editor->selectAll(); });
    menu->addSeparator();
    QAction *find = menuEntry(menu, tr("&Find…"), {}, MenuNeed::note, [this] { noteView->findBar()->openBar(false); });
    find->setShortcuts(QKeySequence::Find);
    menuEntry(menu, tr("Find and &Replace…"), QKeySequence(QStringLiteral("Ctrl+H")), MenuNeed::note,
              [this] { noteView->findBar()->openBar(true); });
    menu->addSeparator();

    editor::SpellChecker &checker = editor::SpellChecker::instance();
    // The stored choice goes into the shared checker first, because the check mark set below comes
    // from isActive().
    checker.checkWhileTyping = QSettings().value(kSpellingKey, true).toBool();
    QAction *spelling = entry(menu, tr("Check &Spelling While Typing"), {}, MenuNeed::spelling);
    spelling->setCheckable(true);
    // Set before the handler is connected, so building the menu neither writes the setting nor
    // starts a recheck. If isActive() is false although the stored choice is true, that choice is
    // left as it was.
    spelling->setChecked(checker.isActive());
    // Judged once, here. The spelling need is skipped by updateMenuState, so opening a menu
    // doesn't change this state.
    spelling->setEnabled(checker.isAvailable());
    // The checker gets the new value before the recheck, so the open note is gone over again under
    // the new choice instead of waiting for the next edit.
    connect(spelling, &QAction::toggled, this, [this](bool on) {
        editor::SpellChecker::instance().checkWhileTyping = on;
        QSettings().setValue(kSpellingKey, on);
        noteView->editor()->recheckSpelling();
    });
    menuEntry(menu, tr("Find &Next"), QKeySequence(QStringLiteral("F3")), MenuNeed::note,
              [this] { noteView->findBar()->findNext(1); });
    menuEntry(menu, tr("Find Pre&vious"), QKeySequence(QStringLiteral("Shift+F3")), MenuNeed::note,
              [this] { noteView->findBar()->findNext(-1); });
    menu->addSeparator();
    menuEntry(menu, tr("&Search Notes"), QKeySequence(QStringLiteral("Ctrl+Shift+F")), MenuNeed::always,
              [this] {
                  searchField->setFocus(Qt::OtherFocusReason);
                  // With the old query selected, typing replaces it at once.
                  searchField->selectAll();
              });
}

void MainWindow::buildFormatMenu(QMenu *menu)
{
    editor::NoteEditor *editor = noteView->editor();
    // Entries made this way are off without a note, in a read-only note and under a Paper Note.
    // For a Paper Note, updateMenuState may turn on again those whose shortcut paneNeed lists.
    const auto edit = [&](const QString &text, const QKeySequence &keys, const std::function<void()> &command) {
        return menuEntry(menu, text, keys, MenuNeed::writableNote, command);
    };
    // The type string is the name handed to toggleMark and is never translated, unlike the label.
    // It is captured by value because the command outlives this call.
    const auto mark = [&](const QString &text, const QKeySequence &keys, const QString &type) {
        edit(text, keys, [editor, type] { editor->toggleMark(type); });
    };
    mark(tr("&Bold"), QKeySequence::Bold, QStringLiteral("bold"));
    mark(tr("&Italic"), QKeySequence::Italic, QStringLiteral("italic"));
    mark(tr("&Underline"), QKeySequence::Underline, QStringLiteral("underline"));
    mark(tr("&Strikethrough"), QKeySequence(QStringLiteral("Ctrl+Shift+X")), QStringLiteral("strike"));
    mark(tr("Inline &Code"), QKeySequence(QStringLiteral("Ctrl+Shift+C")), QStringLiteral("code"));
    mark(tr("Su&perscript"), QKeySequence(QStringLiteral("Ctrl+Shift+=")), QStringLiteral("superscript"));
    mark(tr("Subscrip&t"), QKeySequence(QStringLiteral("Ctrl+=")), QStringLiteral("subscript"));
    const std::function<editor::NoteEditor *()> editorOf = [this] { return noteView->editor(); };
    QMenu *textColor = menu->addMenu(tr("Text &Color"));
    // addMenu doesn't go through entry(), so the submenu's title is tagged by hand. Turning the
    // title off keeps the user from opening the colours for a note that can't be edited.
    textColor->menuAction()->setProperty(kNeedProperty, int(MenuNeed::writableNote));
    editor::colorMenu(textColor, QStringLiteral("textColor"), editorOf, nullptr);
    QMenu *highlight = menu->addMenu(tr("&Highlight"));
    highlight->menuAction()->setProperty(kNeedProperty, int(MenuNeed::writableNote));
    editor::colorMenu(highlight, QStringLiteral("highlight"), editorOf, nullptr);
    edit(tr("&Bigger"), QKeySequence(QStringLiteral("Ctrl+Shift+.")), [editor] { editor->stepFontSize(true); });
    edit(tr("S&maller"), QKeySequence(QStringLiteral("Ctrl+Shift+,")), [editor] { editor->stepFontSize(false); });
    edit(tr("Clear &Formatting"), QKeySequence(QStringLiteral("Ctrl+Space")), [editor] { editor->clearFormatting(); });
    menu->addSeparator();
    edit(tr("Align &Left"), QKeySequence(QStringLiteral("Ctrl+L")), [editor] { editor->setAlignment(QString()); });
    edit(tr("C&enter"), QKeySequence(QStringLiteral("Ctrl+E")),
         [editor] { editor->setAlignment(QStringLiteral("center")); });
    edit(tr("Align &Right"), QKeySequence(QStringLiteral("Ctrl+R")),
         [editor] { editor->setAlignment(QStringLiteral("right")); });
    edit(tr("&Justify"), QKeySequence(QStringLiteral("Ctrl+J")),
         [editor] { editor->setAlignment(QStringLiteral("justify")); });
    menu->addSeparator();
    edit(tr("Body &Text"), QKeySequence(QStringLiteral("Ctrl+0")), [editor] { editor->setBodyText(); });
    for (int level = 1; level <= 4; ++level) {
        // Qt numbers the digit keys in sequence, so level 1 gives Key_1 and Ctrl+1, and level 4
        // gives Ctrl+4. Ctrl+0 is already taken by Body Text.
        edit(tr("Heading &%1").arg(level), QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + level)),
             [editor, level] { editor->setHeading(level); });
    }
    menu->addSeparator();
    const auto container = [&](const QString &text, const QKeySequence &keys, blocks::LevelKind kind) {
        edit(text, keys, [editor, kind] { editor->toggleContainer(kind); });
    };
    container(tr("Bulleted &List"), QKeySequence(QStringLiteral("Ctrl+Shift+8")), blocks::LevelKind::bullet);
    container(tr("&Numbered List"), QKeySequence(QStringLiteral("Ctrl+Shift+7")), blocks::LevelKind::ordered);
    container(tr("Chec&klist"), QKeySequence(QStringLiteral("Ctrl+Shift+L")), blocks::LevelKind::task);
    // Kept in a member because two places set its state: updateMenuState when a menu opens, and
    // the handler below as the caret moves.
    markCheckedAction = menuEntry(menu, tr("Mark as C&hecked"), QKeySequence(QStringLiteral("Ctrl+Shift+U")),
                                  MenuNeed::checklistItem, [editor] { editor->toggleChecked(); });
    // It acts only on a checklist item: its key must follow the caret, not the last opened menu.
    const auto followCaret = [this] {
        const QString noteId = noteView->shownNoteId();
        // Must stay in step with the checklistItem case of updateMenuState. If the two differed,
        // whether Ctrl+Shift+U works would depend on which of them ran last.
        markCheckedAction->setEnabled(!noteId.isEmpty() && !noteView->editor()->isReadOnly() &&
                                      !noteView->showsPaperNote() && noteView->editor()->canToggleChecked());
    };
    // The action itself is the context object, so these connections end with it and the handler
    // can't run on a deleted action.
    connect(editor, &QTextEdit::cursorPositionChanged, markCheckedAction, followCaret);
    connect(editor, &QTextEdit::selectionChanged, markCheckedAction, followCaret);
    // A paragraph turned into a checklist item (or back) leaves the caret where it was.
    connect(editor, &QTextEdit::textChanged, markCheckedAction, followCaret);
    container(tr("&Quote"), QKeySequence(QStringLiteral("Ctrl+Shift+Q")), blocks::LevelKind::quote);
    QMenu *callout = menu->addMenu(tr("C&allout"));
    callout->menuAction()->setProperty(kNeedProperty, int(MenuNeed::writableNote));
    // The first part is the translated label, the second the fixed name passed to setCallout.
    // Translating the second would make the stored tone depend on the interface language.
    const std::pair<QString, const char *> tones[] = {
        {tr("Info"), "info"}, {tr("Note"), "note"}, {tr("Success"), "success"},
        {tr("Warning"), "warning"}, {tr("Danger"), "danger"}};
    for (const auto &[label, tone] : tones) {
        // Each entry needs its own copy, since the command runs long after the loop has ended.
        const QString kind = QString::fromLatin1(tone);
        menuEntry(callout, label, {}, MenuNeed::writableNote, [editor, kind] { editor->setCallout(kind); });
    }
    edit(tr("Code &Block"), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+C")), [editor] { editor->toggleCodeBlock(); });
    container(tr("To&ggle"), QKeySequence(QStringLiteral("Ctrl+Alt+G")), blocks::LevelKind::toggle);
    edit(tr("Table of C&ontents"), {}, [editor] { editor->insertTableOfContents(); });
    edit(tr("Tas&k…"), {}, [editor] { editor->taskBlocks().insertTask(); });
    edit(tr("Convert Checklist Items to Tasks"), {}, [editor] { editor->taskBlocks().convertChecklistToTasks(); });
    edit(tr("&Divider"), QKeySequence(QStringLiteral("Ctrl+Shift+-")), [editor] { editor->insertDivider(); });
    edit(tr("T&able"), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+T")), [editor] { editor->insertTable(3, 3); });
    fillFormulaMenu(menu->addMenu(tr("Table &Formulas")));
    edit(tr("&Process Diagram"), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+P")),
         [editor] { editor->processDiagrams().insertDiagram(); });
    menu->addSeparator();
    edit(tr("Fold or Unfold Sectio&n"), QKeySequence(QStringLiteral("Ctrl+Alt+Return")),
         [editor] { editor->toggleSection(); });
    // Needs only an open note, so it stays on in a read-only one, where the single fold entry
    // above is off.
    menuEntry(menu, tr("Collapse All Sections"), {}, MenuNeed::note, [editor] { editor->collapseAllSections(); });
    menuEntry(menu, tr("Expand All Sections"), {}, MenuNeed::note, [editor] { editor->expandAllSections(); });
    menu->addSeparator();
    edit(tr("&Indent"), QKeySequence(QStringLiteral("Ctrl+]")), [editor] { editor->indent(); });
    edit(tr("&Outdent"), QKeySequence(QStringLiteral("Ctrl+[")), [editor] { editor->outdent(); });
    edit(tr("Move &Up"), QKeySequence(QStringLiteral("Alt+Shift+Up")), [editor] { editor->moveItem(-1); });
    edit(tr("Move Do&wn"), QKeySequence(QStringLiteral("Alt+Shift+Down")), [editor] { editor->moveItem(1); });
    menu->addSeparator();
    edit(tr("Add &Link…"), QKeySequence(QStringLiteral("Ctrl+K")), [this] { addLink(); });
    edit(tr("&Remove Link"), QKeySequence(QStringLiteral("Ctrl+Shift+K")), [editor] { editor->removeLink(); });
    edit(tr("Link to &Note…"), QKeySequence(QStringLiteral("Ctrl+Alt+K")), [editor] { editor->linkToNote(); });
    addInsertEventAction(menu);
    addSignatureMenu(menu);
}

// These two entries carry no need property, so updateMenuState passes over them and the
// aboutToShow handler below is what sets their state. They have no shortcuts, so it only has to be
// right while the menu shows.
void MainWindow::addSignatureMenu(QMenu *menu)
{
    menu->addSeparator();
    // Both follow the note view's editor rather than the generic note states: they need a signature
    // service attached to it, and Sign PDF a PDF attachment at the cursor.
    QAction *signature = menu->addAction(tr("Si&gnature…"));
    QAction *signPdf = menu->addAction(tr("Sign &PDF…"));
    // Both start off and stay so until the Format menu first opens and the handler has judged
    // them.
    signature->setEnabled(false);
    signPdf->setEnabled(false);
    connect(signature, &QAction::triggered, this, [this] {
        // Checked again on use, because the enabled state dates from the moment the menu opened.
        if (noteEditorShown())
            noteView->editor()->signatureEditing().insertSignature();
    });
    connect(signPdf, &QAction::triggered, this, [this] {
        if (noteEditorShown())
            noteView->editor()->signatureEditing().signPdf();
    });
    connect(menu, &QMenu::aboutToShow, this, [this, signature, signPdf] {
        const bool shown = noteEditorShown();
        const editor::SignatureEditing &signing = noteView->editor()->signatureEditing();
        // The signing object is asked only when a text note is shown; otherwise the editor is out
        // of view and whatever it holds must not turn the entry on.
        signature->setEnabled(shown && signing.canInsertSignature());
        signPdf->setEnabled(shown && signing.canSignPdf());
    });
}

void MainWindow::attachSignatures()
{
    // library and resourceLibrary are handed over here, so both must be set before this is called.
    // The service must also exist before the editor receives it on the next line.
    signatureService = new SignatureService(library, resourceLibrary, this, this);
    noteView->editor()->setSignatureProvider(signatureService);
    signatureService->purgeDeleted();
    // Page copies a crashed run left in memory.
    sweepTemporaryPdfs();
}

// True when a note is open and it is the text editor that shows it. Read-only notes count as well,
// so a caller that wants to change the note has to check that separately.
bool MainWindow::noteEditorShown() const
{
    return !noteView->shownNoteId().isEmpty() && !noteView->showsPaperNote();
}

void MainWindow::fillFormulaMenu(QMenu *menu)
{
    // The submenu is on with a note that can be edited; its entries, judged each time it shows, while
    // the cursor is in a table cell.
    menu->menuAction()->setProperty(kNeedProperty, int(MenuNeed::writableNote));
    // The function is called for the current editor instead of holding a fixed pointer, and gives
    // null when no note is open or a Paper Note covers the editor.
    editor::TableEditing::fillFormulaMenu(
        menu, [this] { return noteEditorShown() ? noteView->editor() : nullptr; });
}

void MainWindow::buildViewMenu(QMenu *menu)
{
    // Owned by the menu. Being exclusive, the group clears the old check mark when another style
    // is chosen.
    auto *styles = new QActionGroup(menu);
    styles->setExclusive(true);
    const QString styleTexts[] = {tr("as &List"), tr("as &Compact List"), tr("as C&ards")};
    QList<QAction *> styleEntries;
    // The index doubles as the ListStyle value, so the order of styleTexts must follow that enum:
    // index 1 is labelled as the compact list and calls setListStyle(ListStyle(1)).
    for (int style = 0; style < 3; ++style) {
        QAction *action = entry(menu, styleTexts[style], {}, MenuNeed::always);
        action->setCheckable(true);
        action->setChecked(style == listStyle);
        styles->addAction(action);
        // Connected to triggered and not toggled, so the check marks refreshed when the menu opens
        // don't set the style again.
        connect(action, &QAction::triggered, this, [this, style] { setListStyle(ListStyle(style)); });
        styleEntries.append(action);
    }
    menu->addSeparator();

    showSidebarAction = entry(menu, tr("Show &Sidebar"), QKeySequence(QStringLiteral("Ctrl+Alt+S")), MenuNeed::always);
    showSidebarAction->setCheckable(true);
    // Checked before the handlers are connected, so building the menu neither lays out the panels
    // nor saves a layout.
    showSidebarAction->setChecked(true);
    focusNoteAction = entry(menu, tr("&Focus on Note"), QKeySequence(QStringLiteral("Ctrl+Shift+Return")), MenuNeed::always);
    focusNoteAction->setCheckable(true);
    connect(showSidebarAction, &QAction::toggled, this, [this] { applyPanels(); });
    connect(focusNoteAction, &QAction::toggled, this, [this](bool on) {
        // The entry works both ways, so while focus is on its label names the way back. Changing
        // the text doesn't emit toggled again.
        focusNoteAction->setText(on ? tr("Show Sidebar and Note &List") : tr("&Focus on Note"));
        applyPanels();
    });
    // Connected after the handlers that call applyPanels, so the layout is saved once the panels
    // have taken their new state.
    connect(showSidebarAction, &QAction::toggled, this, &MainWindow::savePanelLayout);
    connect(focusNoteAction, &QAction::toggled, this, &MainWindow::savePanelLayout);
    menu->addSeparator();

    // With this need updateMenuState leaves the enabled state alone, so what
    // updateTeleprompterAction sets just before the menu shows is kept.
    teleprompterAction->setProperty(kNeedProperty, int(MenuNeed::always));
    menu->addAction(teleprompterAction);
    menuEntry(menu, tr("&Tasks"), QKeySequence(QStringLiteral("Ctrl+Shift+O")), MenuNeed::always,
              [this] { tasksWindow(); });
    QAction *titles = entry(menu, tr("Show Task Titles in Notifications"), {}, MenuNeed::always);
    titles->setCheckable(true);
    titles->setChecked(showTaskTitlesInReminders());
    connect(titles, &QAction::toggled, this, [this](bool on) {
        setShowTaskTitlesInReminders(on);
        // Alerts already handed over take the new form now.
        if (reminders)
            reminders->recompute();
    });
    addCalendarMenu(menu);

    // Brings the check marks in line with the current values each time, since they may have
    // changed by some other way than this menu.
    connect(menu, &QMenu::aboutToShow, this, [this, styleEntries, titles] {
        for (int style = 0; style < styleEntries.size(); ++style)
            styleEntries.at(style)->setChecked(style == listStyle);
        // Without the blocker, correcting the check mark would emit toggled, which would store the
        // setting again and recompute the reminders just because the menu opened.
        const QSignalBlocker quiet(titles);
        titles->setChecked(showTaskTitlesInReminders());
        updateTeleprompterAction(teleprompterAction);
    });
    // The entry is judged only while the menu shows; the shortcut stays live for the next note, and the
    // command itself beeps when there is nothing to read.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        teleprompterAction->setEnabled(true);
        teleprompterAction->setText(tr("Tele&prompter"));
    });
}

void MainWindow::buildNoteMenu(QMenu *menu)
{
    menuEntry(menu, tr("&Attach File…"), QKeySequence(QStringLiteral("Ctrl+Shift+A")), MenuNeed::writableNote,
              [this] { noteView->attachFiles(); })
        ->setProperty(kTextNoteOnlyProperty, tr("Files can be attached to text notes only."));
    // Qt menus don't show tooltips unless told to, and the reason why Attach File is off under a
    // Paper Note is given in one.
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    menuEntry(menu, tr("&Pin to Top"), {}, MenuNeed::noteOutsideTrash, [this] { togglePin(); });
    // Acts on the selection, so it can be on when several notes are selected and none is shown.
    // Pin to Top, above, needs a shown note.
    menuEntry(menu, tr("&Move to Notebook…"), {}, MenuNeed::notesOutsideTrash, [this] { moveNotesToNotebook(); });
    // The need alone would turn this off under a Paper Note, which never counts as writable here;
    // the header property makes updateMenuState turn it on again outside the trash.
    menuEntry(menu, tr("Edit &Tags"), QKeySequence(QStringLiteral("Ctrl+Shift+T")), MenuNeed::writableNote,
              [this] { noteView->focusTagField(); })
        ->setProperty(kHeaderEntryProperty, true);
    // Made before the menus are built, so its need is set by hand here.
    versionHistoryAction->setProperty(kNeedProperty, int(MenuNeed::noteOutsideTrash));
    menu->addAction(versionHistoryAction);
    menuEntry(menu, tr("Save a &Version"), {}, MenuNeed::noteOutsideTrash, [this] {
        // The same conditions as the entry's need, asked again because the shown note or the scope
        // may have changed since the state was last set.
        if (!noteView->shownNoteId().isEmpty() && filter.kind != store::Scope::Kind::trash)
            saveVersion(noteView->shownNoteId());
    });
    menu->addSeparator();
    menuEntry(menu, tr("Send &Encrypted…"), {}, MenuNeed::noteOutsideTrash,
              [this] { sendEncrypted(noteView->shownNoteId()); })
        ->setProperty(kSendsSealedProperty, true);
    menuEntry(menu, tr("Copy Note &Link"), QKeySequence(QStringLiteral("Ctrl+Alt+L")), MenuNeed::note, [this] {
        // The shortcut works without opening a menu, so the entry can still be on from an earlier
        // note when none is shown; the empty id is stopped here.
        if (!noteView->shownNoteId().isEmpty())
            copyNoteLink(noteView->shownNoteId());
    });
    menuEntry(menu, tr("Add to &Shortcuts"), {}, MenuNeed::note, [this] {
        if (!noteView->shownNoteId().isEmpty())
            toggleShortcut(int(store::ShortcutKind::note), noteView->shownNoteId());
    });
    menu->addSeparator();
    addLocationActions(menu);
    menu->addSeparator();
    menuEntry(menu, tr("Move to T&rash"), QKeySequence(QStringLiteral("Ctrl+Delete")), MenuNeed::notesOutsideTrash,
              [this] { trashSelection(); });
}

void MainWindow::buildHelpMenu(QMenu *menu)
{
    menuEntry(menu, tr("&Rebuild Search Index"), {}, MenuNeed::always, [this] { rebuildSearchIndex(); });
    menuEntry(menu, tr("Show Sync &Log"), {}, MenuNeed::always, [this] { showSyncLog(); });
    menu->addSeparator();
    menuEntry(menu, tr("&About Velmora"), {}, MenuNeed::always, [this] {
        // Lives on the stack: exec() returns when the dialog is closed, and the dialog is
        // destroyed right after.
        AboutDialog about(this);
        about.exec();
    });
}

// Sets each tagged entry from its need and then lets later steps override that, so their order
// matters. Example: with an editable Paper Note open, Bold is first turned off because writable is
// false, then turned on because paneNeed gives editablePane.
void MainWindow::updateMenuState()
{
    const QString noteId = noteView->shownNoteId();
    const bool note = !noteId.isEmpty();
    // A Paper Note never counts as writable here, even when its pane can be edited, because this
    // value speaks for the text editor.
    const bool writable = note && !noteView->editor()->isReadOnly() && !noteView->showsPaperNote();
    const bool trash = filter.kind == store::Scope::Kind::trash;
    // With three notes selected and none shown, notes is true and note is false: Move to Trash is
    // on while Copy Note Link is off.
    const bool notes = note || !selectedNoteIds().isEmpty();
    PaperPane *pane = noteView->paperPane();
    const bool paperNote = note && noteView->showsPaperNote();
    // Gathered anew on each call, so entries added to a menu after it was built are judged too.
    QList<QAction *> actions;
    for (QAction *top : menuBar()->actions()) {
        if (top->menu())
            collectActions(top->menu(), actions);
    }
    for (QAction *action : std::as_const(actions)) {
        const QVariant need = action->property(kNeedProperty);
        // Separators and entries that manage their own state, such as the signature ones, have no
        // need and are left untouched.
        if (!need.isValid())
            continue;
        switch (MenuNeed(need.toInt())) {
        case MenuNeed::always:
        case MenuNeed::spelling:
        case MenuNeed::unavailable:
            break;
        case MenuNeed::notesCanBeMade:
            action->setEnabled(canMakeNotes());
            break;
        case MenuNeed::note:
            action->setEnabled(note);
            break;
        case MenuNeed::writableNote:
            action->setEnabled(writable);
            break;
        case MenuNeed::noteOutsideTrash:
            action->setEnabled(note && !trash);
            break;
        case MenuNeed::checklistItem:
            // canToggleChecked() is asked only for a writable text note, the same rule that
            // follows the caret in buildFormatMenu.
            action->setEnabled(writable && noteView->editor()->canToggleChecked());
            break;
        case MenuNeed::notesOutsideTrash:
            action->setEnabled(notes && !trash);
            break;
        }
        // This step can only turn an entry off. The tips are set even when the reason is empty, so
        // an old reason doesn't linger once sending is possible again.
        if (action->property(kSendsSealedProperty).toBool()) {
            const QString why = cantSendSealedText();
            if (!why.isEmpty())
                action->setEnabled(false);
            action->setStatusTip(why);
            action->setToolTip(why);
        }
        // The note editor is hidden under a Paper Note; its pane takes these entries instead.
        const MenuNeed kind = MenuNeed(need.toInt());
        // Only these two needs are handed to the pane. Copy is then on in any pane and Paste only
        // in an editable one, while an entry that paneNeed doesn't know keeps the state from the
        // switch.
        if (pane && (kind == MenuNeed::note || kind == MenuNeed::writableNote)) {
            const PaneNeed answered = paneNeed(action);
            if (answered != PaneNeed::none)
                action->setEnabled(answered == PaneNeed::pane || pane->isEditable());
        }
        // A Paper Note shows the same tag field above its pages as a text note.
        if (paperNote && action->property(kHeaderEntryProperty).toBool())
            action->setEnabled(!trash);
        // Changes only the tips: the entry is already off under a Paper Note through its
        // writableNote need, and this tells the user why.
        const QString textOnly = action->property(kTextNoteOnlyProperty).toString();
        if (!textOnly.isEmpty()) {
            const QString why = paperNote ? textOnly : QString();
            // With no reason to give, the tooltip goes back to the label without its mnemonic
            // mark, so "&Attach File…" reads "Attach File…". text() returns a copy, so the label
            // itself keeps the mark.
            action->setToolTip(why.isEmpty() ? action->text().remove(QLatin1Char('&')) : why);
            action->setStatusTip(why);
        }
    }
}

void MainWindow::copyNoteLink(const QString &noteId)
{
    try {
        // Saved before the summary is read, so a title the user has just typed is the one that
        // goes into the link's label.
        noteView->save();
        const store::NoteSummary summary = library->noteSummary(noteId);
        const QString link = ids::noteLink(ids::NoteLink{noteId, {}});
        const QString label = summary.title.isEmpty() ? tr("Untitled") : summary.title;
        // The clipboard is written last, so a StoreError from the steps above leaves its content
        // as it was.
        editor::AppClipboard::setMimeData(editor::copyLink(label, link));
    } catch (const store::StoreError &) {
        // A note that can't be read gives no link; the command ends quietly.
    }
}

// Opens the folder that holds the log and not the log itself, and names the full path in both
// outcomes. Neither path checks that sync.log exists.
void MainWindow::showSyncLog()
{
    const QString folder = QDir(dataFolder()).filePath(QStringLiteral("Logs"));
    // Used only for display, so it takes the platform's separators, backslashes on Windows; the
    // URL below is built from the folder path with Qt's forward slashes.
    const QString log = QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("sync.log")));
    // mkpath also succeeds when the folder is already there. If it can't be made, the file manager
    // isn't asked at all and the message box below follows.
    if (QDir().mkpath(folder) && QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        // The desktop only says it started its opener, which may still fail: where the log is
        // stays in sight either way.
        showNotice(this, tr("Velmora asked your file manager to open the Logs folder. If it doesn't appear, the "
                            "sync log is in \u201c%1\u201d.")
                             .arg(log));
        return;
    }
    // Without a file manager to take the folder, the user still learns where the log is.
    QMessageBox box(QMessageBox::Information, tr("Sync Log"),
                    tr("Velmora couldn't open the Logs folder. The sync log is in \u201c%1\u201d.").arg(log),
                    QMessageBox::Ok, this);
    // The text contains a path, and Qt would otherwise guess the format and could take characters
    // in a folder name for markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace velm::app
