/*
 * Drives the process diagram feature of a NoteEditor through key presses, mouse events and direct
 * calls, and compares the note's layout string before and after. A Hook stands in for the step
 * dialog: the editor hands it a diagram, a starting step, an anchor and a completion, and the test
 * calls that completion when the dialog is meant to end. In layout strings " ; " separates blocks,
 * ^ is the caret and * marks a selected diagram. Tests that write a diagram mostly go on to undo
 * it or to save and reload it, so the stored node is checked along with the shown one. The
 * clipboard setter is shared by the whole process, so a test that replaces it puts the original
 * back.
 */
#include "editorfixture.h"
#include "editorshapes.h"

#include "document/ids.h"
#include "editor/core/atoms/atomobject.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "process/mermaid.h"
#include "process/model.h"
#include "process/outline.h"
#include "process/starters.h"
#include "process/ui/processdrawing.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

namespace tst_processdiagrams {

using editorshapes::doc;
using editorshapes::layout;
using editorshapes::para;
using velm::editor::NoteEditor;
using velm::editor::ProcessDiagrams;
using velm::process::Diagram;

namespace {

// Titles knows this note and no other, so in the menu test kNoteB is the link whose note is
// missing. In the note switch test the two ids are the notes shown one after the other.
const QString kNoteA = QStringLiteral("0190a000-0000-7000-8000-000000000001");
const QString kNoteB = QStringLiteral("0190a000-0000-7000-8000-000000000002");

// Takes step objects already joined by commas, without brackets around them.
QByteArray diagramJson(const QByteArray &steps)
{
    return R"({"type":"processDiagram","content":[)" + steps + "]}";
}

// Both arguments are pasted in unescaped: a quote or backslash in text would break the JSON, and
// attrs has to be a complete object with its braces.
QByteArray stepJson(const QByteArray &text, const QByteArray &attrs = R"({"color":"blue"})")
{
    return R"({"type":"processStep","attrs":)" + attrs + R"(,"content":[{"type":"text","text":")" + text + R"("}]})";
}

// Neither step links to a note, which linkedNoteEntries relies on when it expects a menu without a
// submenu.
const QByteArray kTwoSteps = diagramJson(stepJson("Plan") + "," + stepJson("Ship"));

// What the dialog would hand back, recorded for the test to complete.
struct Hook {
    // Counts dialog starts. Zero after an action means it was refused or was carried out without
    // asking.
    int calls = 0;
    Diagram diagram;
    // Index of the step the dialog should start on, counted from 0; empty when the diagram is
    // opened as a whole, as edit() does.
    std::optional<int> step;
    // In viewport coordinates, so a test can compare it with the point it clicked.
    QRect anchor;
    // Stays callable after the start returns, which lets a test change the note in between. A
    // diagram means Done, nullopt means Cancel.
    ProcessDiagrams::Completion completion;

    // The lambda keeps a pointer to this Hook, so the Hook must stay where it is for as long as
    // the editor can start a dialog. A second start overwrites what the first one recorded,
    // including its completion.
    void install(NoteEditor &editor)
    {
        editor.processDiagrams().dialogHook = [this](const Diagram &d, std::optional<int> s, const QRect &a,
                                                     ProcessDiagrams::Completion c) {
            ++calls;
            diagram = d;
            step = s;
            anchor = a;
            completion = std::move(c);
        };
    }
};

// The steps have no colour and no note. A different last text lets a test tell the dialog's result
// from a diagram already in the note.
Diagram threeSteps(const QString &last = QStringLiteral("Ship"))
{
    Diagram d;
    for (const QString &text : {QStringLiteral("Plan"), QStringLiteral("Build"), last}) {
        velm::process::Step step;
        step.text = text;
        d.steps.append(step);
    }
    return d;
}

// A refused save comes back as "refused: " and the reason, so a failing comparison prints why the
// editor would not save instead of just an empty value.
QByteArray saved(const NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> node = editor.document(&error);
    return node ? editorfixture::canonicalJson(*node) : "refused: " + error.toUtf8();
}

// Saves, reloads into a new editor and compares what both show.
void checkReload(const NoteEditor &editor)
{
    // The reload starts from the saved JSON, so anything shown but not written to the node makes
    // the two layouts differ.
    NoteEditor reloaded;
    reloaded.loadDocument(editorfixture::parsedDocument(saved(editor)));
    // Caret and selection are not part of a saved note and differ in a fresh editor, so their
    // marks are taken out on both sides.
    const QString shown = layout(editor).remove(u'^').remove(u'*');
    QCOMPARE(layout(reloaded).remove(u'^').remove(u'*'), shown);
}

// The number counts every text block from 0, table cells included. A block of another kind, or a
// number past the end, has no matching node and gives nullopt.
std::optional<Diagram> diagramOfBlock(const NoteEditor &editor, int number)
{
    const QTextBlock block = editor.document()->findBlockByNumber(number);
    const QJsonObject node = block.blockFormat().property(velm::editor::NodeJson).toJsonObject();
    if (node.value("type") != "processDiagram")
        return std::nullopt;
    return Diagram::fromNode(node);
}

class Titles : public velm::editor::NoteLinking {
public:
    // The menu tests look up titles by id and do not search, so no candidates are needed.
    QList<velm::editor::NoteLinkCandidate> findNotes(const QString &) override { return {}; }
    std::optional<QString> noteTitle(const QString &id) override
    {
        if (id == kNoteA)
            return QStringLiteral("Minutes");
        // An unknown id is what the menu turns into "A note not on this PC".
        return std::nullopt;
    }
};

// Separators become "-", so a comparison covers the grouping and order of the entries as well as
// their texts.
QStringList actionTexts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            out << QStringLiteral("-");
        else
            out << action->text();
    }
    return out;
}

// The editor shown with the diagram JSON between two paragraphs, laid out.
void showWith(NoteEditor &editor, const QByteArray &diagram)
{
    // The diagram ends up as block 1, between "Before" and "After". Mouse tests need the window
    // exposed, because before that the viewport has no settled geometry to click on.
    editor.resize(820, 600);
    editor.loadDocument(editorfixture::parsedDocument(doc(para("Before") + "," + diagram + "," + para("After"))));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
}

// The handler answers in document coordinates; taking off the scroll offsets gives the viewport
// coordinates that mouse events use. The position is that of the diagram's block.
QRectF atomInViewport(NoteEditor &editor, int position)
{
    auto *atoms = dynamic_cast<velm::editor::AtomObject *>(
        editor.document()->documentLayout()->handlerForObject(velm::editor::kAtomObjectType));
    return atoms->atomRect(editor.document(), position)
        .translated(-editor.horizontalScrollBar()->value(), -editor.verticalScrollBar()->value());
}

// Asks for the drawing with the block's own node and the content width at that position, so the
// step rectangles match what is on screen. They are relative to the drawing's top left corner;
// callers add the atom's corner to reach the viewport.
std::shared_ptr<const velm::editor::ProcessDrawing> drawingAt(NoteEditor &editor, int position)
{
    auto *atoms = dynamic_cast<velm::editor::AtomObject *>(
        editor.document()->documentLayout()->handlerForObject(velm::editor::kAtomObjectType));
    const QTextBlock block = editor.document()->findBlock(position);
    return atoms->processDrawing(block.blockFormat().property(velm::editor::NodeJson).toJsonObject(),
                                 velm::editor::blockContentWidth(editor.document(), position));
}

// A point of the step's note icon, found through the drawing's own hit test.
std::optional<QPointF> noteIconPoint(const velm::editor::ProcessDrawing &drawing, int step)
{
    // Tries the step's rectangle in one-pixel steps, row by row from the top left, and returns the
    // first hit. No test has to repeat where the icon is drawn, and a step without an icon gives
    // nullopt.
    const QRectF rect = drawing.steps().at(step).rect;
    for (double y = rect.top(); y <= rect.bottom(); y += 1)
        for (double x = rect.left(); x <= rect.right(); x += 1)
            if (drawing.noteIconAt(QPointF(x, y), 0) == step)
                return QPointF(x, y);
    return std::nullopt;
}

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot once per row of the
// function with the same name plus _data. Each test builds its own editor, so none depends on the
// one before it.
class TestProcessDiagrams : public QObject {
    Q_OBJECT
private slots:
    void typedCommandOpensTheEditor_data();
    void typedCommandOpensTheEditor();
    void typedCommandCompletion_data();
    void typedCommandCompletion();
    void commandInAListItemContinuesTheItem();
    void selectedListTextBecomesSteps();
    void mixedSelectionOpensTheEditorOnBlueSteps();
    void insertAfterTableAndAtTheEnd();
    void deleting_data();
    void deleting();
    void editingWritesBackOnce();
    void diagramChangedMeanwhileIsNotOverwritten();
    void noteSwitchCopiesInsteadOfWriting();
    void readOnlyRefusesEditing();
    void enterOnSelectedDiagramEdits();
    void clickSelectsWithinTwoPixels();
    void noteIconAndControlClickOpenTheNote();
    void doubleClickEditsAtTheStep();
    void menuEntries_data();
    void menuEntries();
    void linkedNoteEntries();
    void copiesArePlainText();
    void noteAfterDoneInBothLooks();
};

void TestProcessDiagrams::typedCommandOpensTheEditor_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("opens");
    // The two true rows differ in letter case and in the command word: the match ignores case, and
    // "/process" and "/flow" both work.
    QTest::newRow("/Process at the end") << doc(para("/Process^")) << true;
    QTest::newRow("/FLOW at the end") << doc(para("/FLOW^")) << true;
    // Each false row breaks one condition: the caret at the end, nothing else in the paragraph, a
    // plain paragraph rather than a heading or code.
    QTest::newRow("mid-text") << doc(para("/pro^cess")) << false;
    QTest::newRow("more text") << doc(para("a /process^")) << false;
    QTest::newRow("in a heading") << doc(editorshapes::heading(2, "/process^")) << false;
    QTest::newRow("in code") << doc(editorshapes::code("/process^")) << false;
}

void TestProcessDiagrams::typedCommandOpensTheEditor()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, opens);
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editorshapes::loadAtMarker(editor, json);
    const QString before = layout(editor);
    QTest::keyClick(&editor, Qt::Key_Return);
    QCOMPARE(hook.calls, opens ? 1 : 0);
    if (opens) {
        // The typed paragraph stays while the dialog is open.
        QCOMPARE(layout(editor), before);
        // A typed command starts from three prepared steps with the first one chosen, not from an
        // empty diagram.
        QCOMPARE(hook.diagram.steps.size(), 3);
        QCOMPARE(hook.step, std::optional<int>(0));
    } else {
        // A command that is not recognised must leave Return its ordinary work, so the layout has
        // to change; a swallowed key would fail here.
        QVERIFY(layout(editor) != before);
    }
}

void TestProcessDiagrams::typedCommandCompletion_data()
{
    QTest::addColumn<bool>("finish");
    QTest::addColumn<bool>("editMeanwhile");
    QTest::addColumn<QString>("expected");
    // Done puts the diagram in place of the typed paragraph and adds an empty one after it, since
    // nothing followed to type in.
    QTest::newRow("done replaces") << true << false << "p:Intro ; node(processDiagram)* ; p:";
    QTest::newRow("cancel keeps") << false << false << "p:Intro ; p:/process^";
    // The extra x makes the paragraph "/processx", which is no longer the command, so the user's
    // text is kept and the diagram goes after it.
    QTest::newRow("edited paragraph: inserted after") << true << true
                                                       << "p:Intro ; p:/processx ; node(processDiagram)* ; p:";
}

void TestProcessDiagrams::typedCommandCompletion()
{
    QFETCH(bool, finish);
    QFETCH(bool, editMeanwhile);
    QFETCH(QString, expected);
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editorshapes::loadAtMarker(editor, doc(para("Intro") + "," + para("/process^")));
    QTest::keyClick(&editor, Qt::Key_Return);
    QCOMPARE(hook.calls, 1);
    if (editMeanwhile)
        QTest::keyClick(&editor, Qt::Key_X);
    // Taken after the extra key press, so that only the steps added by the completion count as
    // new.
    const int undoBefore = editor.document()->availableUndoSteps();
    QString beforeDone = layout(editor);
    hook.completion(finish ? std::optional<Diagram>(threeSteps()) : std::nullopt);
    QCOMPARE(layout(editor), expected);
    if (finish) {
        // With the edited paragraph kept, the blocks are Intro 0, "/processx" 1 and the diagram 2;
        // when the command is replaced, the diagram is block 1.
        const std::optional<Diagram> written = diagramOfBlock(editor, editMeanwhile ? 2 : 1);
        QVERIFY(written);
        QCOMPARE(written->steps.size(), 3);
        QCOMPARE(written->steps[1].text, QStringLiteral("Build"));
        // One undo step brings the paragraph back.
        QVERIFY(editor.document()->availableUndoSteps() > undoBefore);
        // A single undo must take back both the insertion and the removal of the command. The
        // caret mark is left out of the comparison because undo may put it elsewhere.
        editor.undo();
        QCOMPARE(layout(editor).remove(u'^'), beforeDone.remove(u'^'));
        // Redo brings the diagram back, so the reload checks a note that contains it.
        editor.redo();
        checkReload(editor);
    }
}

void TestProcessDiagrams::commandInAListItemContinuesTheItem()
{
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    // The first Return makes a second list item, the typed text fills it, and the second Return
    // starts the dialog.
    editorshapes::loadAtMarker(editor, doc(editorshapes::list("bulletList", "First^") + "," + para("x")));
    // Typed the way a user does: a new item, then the command.
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, "/flow");
    QTest::keyClick(&editor, Qt::Key_Return);
    QCOMPARE(hook.calls, 1);
    hook.completion(threeSteps());
    // The item that held the command is gone and the diagram belongs to the item "First", shown as
    // "/bullet+". No empty paragraph is added because "x" already follows.
    QCOMPARE(layout(editor), QStringLiteral("p/bullet:First ; node(processDiagram)/bullet+* ; p:x"));
    checkReload(editor);
}

void TestProcessDiagrams::selectedListTextBecomesSteps()
{
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editorshapes::loadAtMarker(editor, doc(para("^Plan") + "," + para("Build") + "," + para("Ship")));
    // Selects from the caret before "Plan" to the end of the note, which covers all three
    // paragraphs.
    QTest::keyClick(&editor, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    editor.processDiagrams().insertDiagram();
    // A selection of nothing but text is turned into steps at once, without the dialog.
    QCOMPARE(hook.calls, 0);
    QCOMPARE(layout(editor), QStringLiteral("node(processDiagram)* ; p:"));
    const std::optional<Diagram> written = diagramOfBlock(editor, 0);
    QVERIFY(written);
    QStringList texts;
    for (const auto &step : written->steps) {
        texts << step.text;
        // Steps made directly from text carry no colour, unlike those offered in the dialog for a
        // mixed selection, which are blue.
        QVERIFY(step.color.isEmpty());
    }
    QCOMPARE(texts, (QStringList{"Plan", "Build", "Ship"}));
    editor.undo();
    QCOMPARE(layout(editor).remove(u'^'), QStringLiteral("p:Plan ; p:Build ; p:Ship"));
    // One undo restored the three paragraphs and emptied the stack, so the whole conversion was a
    // single undo step.
    QVERIFY(!editor.document()->isUndoAvailable());
    editor.redo();
    checkReload(editor);
}

void TestProcessDiagrams::mixedSelectionOpensTheEditorOnBlueSteps()
{
    const QByteArray table =
        R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"cell"}]}]}]}]})";
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    // The table between the paragraphs cannot become a step, so the selection is not converted
    // directly.
    editorshapes::loadAtMarker(editor, doc(para("^Plan") + "," + table + "," + para("Ship")));
    QTest::keyClick(&editor, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    const QString before = layout(editor);
    editor.processDiagrams().insertDiagram();
    QCOMPARE(hook.calls, 1);
    QStringList texts;
    for (const auto &step : hook.diagram.steps) {
        texts << step.text;
        QCOMPARE(step.color, QStringLiteral("blue"));
    }
    // Only the paragraphs outside the table are offered; "cell" is left out.
    QCOMPARE(texts, (QStringList{"Plan", "Ship"}));
    QCOMPARE(layout(editor), before);
    // Handing the offered diagram back unchanged still inserts it, because it is not in the note
    // yet. The selected text stays, and the diagram goes after "Ship".
    hook.completion(hook.diagram);
    QVERIFY(layout(editor).endsWith(QStringLiteral("p:Ship ; node(processDiagram)* ; p:")));
}

void TestProcessDiagrams::insertAfterTableAndAtTheEnd()
{
    const QByteArray table =
        R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"ce^ll"}]}]}]}]})";
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editorshapes::loadAtMarker(editor, doc(para("Intro") + "," + table));
    editor.processDiagrams().insertDiagram();
    QCOMPARE(hook.calls, 1);
    hook.completion(threeSteps());
    // Not in the cell: in the empty paragraph after the table, with a paragraph to type in after it.
    const QString shown = layout(editor);
    QVERIFY2(shown.endsWith(QStringLiteral("p:cell ; node(processDiagram)* ; p:")), qPrintable(shown));
    // An inline object stands in the text as U+FFFC, so finding that character in a block inside a
    // table would mean a diagram had landed in a cell.
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next())
        if (QTextCursor(block).currentTable())
            QVERIFY(!block.text().contains(QChar(0xfffc)));
    checkReload(editor);

    // At the end of the note an empty paragraph follows the diagram.
    NoteEditor last;
    // Assigning a fresh Hook clears the count and the old completion but keeps the address, so the
    // same object can be installed in the second editor.
    hook = Hook();
    hook.install(last);
    editorshapes::loadAtMarker(last, doc(para("Only^")));
    last.processDiagrams().insertDiagram();
    hook.completion(threeSteps());
    QCOMPARE(layout(last), QStringLiteral("p:Only ; node(processDiagram)* ; p:"));
    checkReload(last);
}

void TestProcessDiagrams::deleting_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("expected");
    // The rows fix where the caret goes: an empty paragraph if the note would otherwise have no
    // block, the end of the block before, or the start of the next block when there is none
    // before.
    QTest::newRow("only block") << doc(kTwoSteps) << 0 << "p:^";
    QTest::newRow("between two") << doc(para("A") + "," + kTwoSteps + "," + para("B")) << 1 << "p:A^ ; p:B";
    QTest::newRow("first of several") << doc(kTwoSteps + "," + para("B")) << 0 << "p:^B";
}

void TestProcessDiagrams::deleting()
{
    QFETCH(QByteArray, json);
    QFETCH(int, block);
    QFETCH(QString, expected);
    NoteEditor editor;
    editor.loadDocument(editorfixture::parsedDocument(json));
    // The rows name a block number, while deleteDiagram expects a position in the document.
    const int position = editor.document()->findBlockByNumber(block).position();
    editor.processDiagrams().deleteDiagram(position);
    QCOMPARE(layout(editor), expected);
    editor.undo();
    QVERIFY(layout(editor).contains("processDiagram"));
    // Loading leaves the undo stack empty, so an empty stack after one undo shows that deleting
    // took exactly one step.
    QVERIFY(!editor.document()->isUndoAvailable());
}

void TestProcessDiagrams::editingWritesBackOnce()
{
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editor.loadDocument(editorfixture::parsedDocument(doc(para("A") + "," + kTwoSteps)));
    const int position = editor.document()->findBlockByNumber(1).position();
    QVERIFY(editor.processDiagrams().edit(position));
    // edit() opens the diagram without pointing at a step, unlike a double click.
    QCOMPARE(hook.step, std::nullopt);
    // Done without a change leaves the undo stack alone.
    hook.completion(hook.diagram);
    QCOMPARE(editor.document()->availableUndoSteps(), 0);

    // The first completion has been used, so a second start is needed to get a new one.
    QVERIFY(editor.processDiagrams().edit(position));
    Diagram changed = hook.diagram;
    changed.steps[1].text = QStringLiteral("Ship it");
    changed.direction = velm::process::Direction::down;
    hook.completion(changed);
    QVERIFY(editor.document()->isUndoAvailable());
    const std::optional<Diagram> written = diagramOfBlock(editor, 1);
    QVERIFY(written);
    QCOMPARE(written->steps[1].text, QStringLiteral("Ship it"));
    QCOMPARE(written->direction, velm::process::Direction::down);
    QVERIFY(layout(editor).startsWith(QStringLiteral("p:A ; node(processDiagram)*")));
    checkReload(editor);
    editor.undo();
    // The text and the direction were changed together, and one undo takes both back.
    QCOMPARE(diagramOfBlock(editor, 1)->steps[1].text, QStringLiteral("Ship"));
    QVERIFY(!editor.document()->isUndoAvailable());
}

void TestProcessDiagrams::diagramChangedMeanwhileIsNotOverwritten()
{
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    // The blocks are A at 0, the diagram at 1 and B at 2. The dialog is opened on the diagram as
    // it stands now, before the other edit.
    editor.loadDocument(editorfixture::parsedDocument(doc(para("A") + "," + kTwoSteps + "," + para("B"))));
    const int position = editor.document()->findBlockByNumber(1).position();
    QVERIFY(editor.processDiagrams().edit(position));
    // Meanwhile another edit rewrites the diagram (a sync, a second window).
    {
        QTextCursor cursor(editor.document());
        // Only the node inside the block record is replaced, so the rest of the record is written
        // back as it was read and the block stays where it is.
        velm::blocks::Block record = velm::editor::readBlock(editor.document()->findBlock(position).blockFormat());
        Diagram other = Diagram::fromNode(record.node);
        other.steps[0].text = QStringLiteral("Elsewhere");
        record.node = other.toNode();
        editor.setBlockRecord(cursor, editor.document()->findBlock(position), record);
    }
    // The caret is moved into "B", away from the diagram being edited.
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    editor.setTextCursor(end);
    hook.completion(threeSteps(QStringLiteral("Mine")));
    // The diagram in the note is no longer the one the dialog started from, so the result is
    // inserted as a new block after "B". Both versions survive: block 1 keeps "Elsewhere" and
    // block 3 holds "Mine".
    QCOMPARE(layout(editor), QStringLiteral("p:A ; node(processDiagram) ; p:B ; node(processDiagram)* ; p:"));
    QCOMPARE(diagramOfBlock(editor, 1)->steps[0].text, QStringLiteral("Elsewhere"));
    QCOMPARE(diagramOfBlock(editor, 3)->steps[2].text, QStringLiteral("Mine"));
}

void TestProcessDiagrams::noteSwitchCopiesInsteadOfWriting()
{
    QStringList copied;
    auto &set = velm::editor::AppClipboard::systemSet();
    const auto original = set;
    // The setter takes over the QMimeData it receives, so this replacement must delete it. It
    // writes to a local list and must not stay installed after the test returns.
    set = [&copied](QMimeData *data) {
        copied << data->text();
        delete data;
    };
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editor.setNoteId(kNoteA);
    editorshapes::loadAtMarker(editor, doc(para("/process^")));
    QTest::keyClick(&editor, Qt::Key_Return);
    QCOMPARE(hook.calls, 1);
    // A link from a second start shows another note in the same editor.
    editor.setNoteId(kNoteB);
    editor.loadDocument(editorfixture::parsedDocument(doc(para("Other note"))));
    const QByteArray before = saved(editor);
    hook.completion(threeSteps());
    // Put back before the first comparison, because a failing QCOMPARE leaves the function at once
    // and later tests would then call a lambda whose list is gone.
    set = original;
    // The other note must be unchanged; the finished diagram goes to the clipboard as a Mermaid
    // block instead.
    QCOMPARE(saved(editor), before);
    QCOMPARE(copied, QStringList{velm::process::mermaidBlock(threeSteps())});
    // The completion has already returned and gives no handle to the message box, so it is looked
    // up among the application's top-level widgets.
    QMessageBox *box = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<QMessageBox *>(widget))
            box = found;
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("The note was closed, so the diagram was copied to the clipboard."));
    // Closed here so that the box does not stay open while the following tests run.
    box->close();
}

void TestProcessDiagrams::readOnlyRefusesEditing()
{
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editor.loadDocument(editorfixture::parsedDocument(doc(kTwoSteps + "," + para("/process"))));
    editor.setReadOnly(true);
    // Position 0 is the diagram itself, so the refusal comes from the read-only state and not from
    // a wrong position.
    QVERIFY(!editor.processDiagrams().edit(0));
    editor.processDiagrams().insertDiagram();
    editor.processDiagrams().deleteDiagram(0);
    // The caret now stands after "/process", where Enter would open the dialog in a writable note.
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    editor.setTextCursor(end);
    QVERIFY(!editor.processDiagrams().handleEnter());
    QCOMPARE(hook.calls, 0);
    QVERIFY(layout(editor).startsWith("node(processDiagram)"));
}

void TestProcessDiagrams::enterOnSelectedDiagramEdits()
{
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    editor.loadDocument(editorfixture::parsedDocument(doc(para("A") + "," + kTwoSteps + "," + para("B"))));
    editorshapes::selectAtom(editor, 1);
    QTest::keyClick(&editor, Qt::Key_Return);
    QCOMPARE(hook.calls, 1);
    QCOMPARE(hook.diagram.steps.size(), 2);
    // Return on the selected diagram opens the dialog and nothing more: no paragraph is added and
    // the diagram is not replaced.
    QCOMPARE(layout(editor), QStringLiteral("p:A ; node(processDiagram)* ; p:B"));
}

void TestProcessDiagrams::clickSelectsWithinTwoPixels()
{
    NoteEditor editor;
    showWith(editor, kTwoSteps);
    const int position = editor.document()->findBlockByNumber(1).position();
    const QRectF atom = atomInViewport(editor, position);
    QVERIFY(!atom.isEmpty());
    // Starts with the caret in "Before", so that a selected diagram afterwards can only come from
    // the click.
    QTextCursor start(editor.document());
    editor.setTextCursor(start);
    // Below the atom's bottom edge by 2 pixels still counts; by 5 it does not.
    const QPoint near(int(atom.center().x()), int(std::floor(atom.bottom())) + 2);
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, near);
    QCOMPARE(layout(editor), QStringLiteral("p:Before ; node(processDiagram)* ; p:After"));
    QVERIFY(editor.processDiagrams().atomBlockAt(atom.center()).isValid());
    QVERIFY(!editor.processDiagrams().atomBlockAt(QPointF(atom.center().x(), atom.bottom() + 5)).isValid());
}

void TestProcessDiagrams::noteIconAndControlClickOpenTheNote()
{
    const QString link = velm::ids::noteLink({kNoteA, QString()});
    // Only the middle step has a note, so the steps beside it show what a click does without one.
    const QByteArray steps = stepJson("Plan") + "," +
                             stepJson("Review", R"({"color":"blue","note":")" + link.toUtf8() + R"("})") + "," +
                             stepJson("Ship");
    NoteEditor editor;
    showWith(editor, diagramJson(steps));
    const int position = editor.document()->findBlockByNumber(1).position();
    const auto drawing = drawingAt(editor, position);
    QVERIFY(drawing);
    // Step rectangles and the icon point are relative to the drawing; adding this corner turns
    // them into viewport points for the mouse.
    const QPointF origin = atomInViewport(editor, position).topLeft();
    const std::optional<QPointF> icon = noteIconPoint(*drawing, 1);
    QVERIFY(icon);
    QSignalSpy opened(&editor, &NoteEditor::linkActivated);

    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, (origin + *icon).toPoint());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), link);

    // Control anywhere on the step with a note opens it; on a step without one, only selects.
    const QPoint onReview = (origin + drawing->steps()[1].rect.center()).toPoint();
    // True means the pointer is over something that a click would open.
    QVERIFY(editor.processDiagrams().mouseMove(onReview, Qt::ControlModifier));
    // The middle of the step may lie close to the icon, so a true answer without Control is
    // accepted if the drawing's own hit test also finds the icon there.
    QVERIFY(!editor.processDiagrams().mouseMove(onReview, Qt::NoModifier) ||
            drawing->noteIconAt(drawing->steps()[1].rect.center(), 4));
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::ControlModifier, onReview);
    QCOMPARE(opened.size(), 2);
    const QPoint onPlan = (origin + drawing->steps()[0].rect.center()).toPoint();
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::ControlModifier, onPlan);
    // The count stays at 2: "Plan" has no note, so the click only selected the diagram, as the
    // layout below shows.
    QCOMPARE(opened.size(), 2);
    QCOMPARE(layout(editor), QStringLiteral("p:Before ; node(processDiagram)* ; p:After"));
    // Read-only notes still open linked notes.
    editor.setReadOnly(true);
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, {}, (origin + *icon).toPoint());
    QCOMPARE(opened.size(), 3);
}

void TestProcessDiagrams::doubleClickEditsAtTheStep()
{
    NoteEditor editor;
    Hook hook;
    hook.install(editor);
    showWith(editor, diagramJson(stepJson("Plan") + "," + stepJson("Build") + "," + stepJson("Ship")));
    const int position = editor.document()->findBlockByNumber(1).position();
    const auto drawing = drawingAt(editor, position);
    const QRectF atom = atomInViewport(editor, position);
    const QPoint onBuild = (atom.topLeft() + drawing->steps()[1].rect.center()).toPoint();
    QTest::mouseDClick(editor.viewport(), Qt::LeftButton, {}, onBuild);
    QCOMPARE(hook.calls, 1);
    QCOMPARE(hook.step, std::optional<int>(1));
    // The dialog is anchored at the clicked step.
    QVERIFY(hook.anchor.contains(onBuild));
    editor.setReadOnly(true);
    QTest::mouseDClick(editor.viewport(), Qt::LeftButton, {}, onBuild);
    // The count is still 1, so in a read-only note the double click did not start the dialog.
    QCOMPARE(hook.calls, 1);
}

void TestProcessDiagrams::menuEntries_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("writable") << false
                              << QStringList{"Edit Steps…", "-", "Copy as Text", "Copy as Mermaid", "-",
                                             "Delete Process Diagram"};
    // Leaving out the edit entry makes a separator the first action. QMenu hides a leading
    // separator by default when it is shown, but the list of actions still contains it.
    QTest::newRow("read-only") << true << QStringList{"-", "Copy as Text", "Copy as Mermaid"};
}

void TestProcessDiagrams::menuEntries()
{
    QFETCH(bool, readOnly);
    QFETCH(QStringList, entries);
    NoteEditor editor;
    editor.loadDocument(editorfixture::parsedDocument(doc(para("A") + "," + kTwoSteps)));
    editor.setReadOnly(readOnly);
    const int position = editor.document()->findBlockByNumber(1).position();
    // The caller owns the menu even though the editor is passed in; it is destroyed before the
    // editor, so it is not deleted twice.
    std::unique_ptr<QMenu> menu(editor.processDiagrams().diagramMenu(position, &editor));
    QVERIFY(menu);
    QCOMPARE(actionTexts(menu.get()), entries);
    // Position 0 is in paragraph "A", where there is no diagram and so no menu.
    QVERIFY(!editor.processDiagrams().diagramMenu(0, &editor));
}

void TestProcessDiagrams::linkedNoteEntries()
{
    const QString known = velm::ids::noteLink({kNoteA, QString()});
    const QString missing = velm::ids::noteLink({kNoteB, QString()});
    // Two steps share the text "Review" but link to different notes, and the fourth has a note but
    // no text, so its entry has to name it in another way.
    const QByteArray steps =
        stepJson("Plan") + "," + stepJson("Review", R"({"note":")" + known.toUtf8() + R"("})") + "," +
        stepJson("Review", R"({"note":")" + missing.toUtf8() + R"("})") + "," +
        R"({"type":"processStep","attrs":{"note":")" + known.toUtf8() + R"("}})";
    NoteEditor editor;
    Titles titles;
    editor.noteLinking = &titles;
    editor.loadDocument(editorfixture::parsedDocument(doc(diagramJson(steps))));
    std::unique_ptr<QMenu> menu(editor.processDiagrams().diagramMenu(0, &editor));
    QVERIFY(menu);
    QMenu *linked = nullptr;
    for (QAction *action : menu->actions())
        if (action->menu() && action->text() == QStringLiteral("Linked Notes"))
            linked = action->menu();
    QVERIFY(linked);
    // Entries follow the order of the steps and pair the note's title with the step's text. The
    // fourth step has no text and is named by its number counted from 1; "Plan" has no link and
    // gets no entry.
    QCOMPARE(actionTexts(linked),
             (QStringList{"Minutes (Review)", "A note not on this PC (Review)", "Minutes (Step 4)"}));
    QSignalSpy opened(&editor, &NoteEditor::linkActivated);
    // The entry of a missing note can still be chosen and passes on its link unchanged.
    linked->actions().at(1)->trigger();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), missing);

    // Without note linking every note is one not on this PC; without valid links, no submenu.
    editor.noteLinking = nullptr;
    // This deletes the old menu and its submenu, so linked has to be looked up again.
    menu.reset(editor.processDiagrams().diagramMenu(0, &editor));
    linked = nullptr;
    for (QAction *action : menu->actions())
        if (action->menu())
            linked = action->menu();
    QVERIFY(linked);
    QCOMPARE(linked->actions().at(0)->text(), QStringLiteral("A note not on this PC (Review)"));
    editor.loadDocument(editorfixture::parsedDocument(doc(kTwoSteps)));
    menu.reset(editor.processDiagrams().diagramMenu(0, &editor));
    for (QAction *action : menu->actions())
        QVERIFY(!action->menu());
}

void TestProcessDiagrams::copiesArePlainText()
{
    NoteEditor editor;
    editor.loadDocument(editorfixture::parsedDocument(doc(para("A") + "," + kTwoSteps)));
    const int position = editor.document()->findBlockByNumber(1).position();
    const Diagram diagram = *diagramOfBlock(editor, 1);
    for (bool mermaid : {false, true}) {
        // The caller owns the returned data. False asks for the outline text, true for the Mermaid
        // block.
        std::unique_ptr<QMimeData> data(editor.processDiagrams().mimeData(position, mermaid));
        QVERIFY(data);
        // Plain text is the only format offered, so a paste yields the text and not a diagram.
        QCOMPARE(data->formats(), QStringList{"text/plain"});
        QCOMPARE(data->text(), mermaid ? velm::process::mermaidBlock(diagram) : velm::process::outlineText(diagram));
    }
    QVERIFY(velm::process::mermaidBlock(diagram).startsWith("```mermaid"));
    // A position outside a diagram gives null.
    QVERIFY(!editor.processDiagrams().mimeData(0, true));

    // Through the menu entry to the program's clipboard.
    QStringList copied;
    auto &set = velm::editor::AppClipboard::systemSet();
    const auto original = set;
    set = [&copied](QMimeData *data) {
        // The formats are recorded in front of the text, so one comparison covers both.
        copied << data->formats().join(u',') + u'|' + data->text();
        delete data;
    };
    std::unique_ptr<QMenu> menu(editor.processDiagrams().diagramMenu(position, &editor));
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Copy as Mermaid"))
            action->trigger();
    set = original;
    QCOMPARE(copied, QStringList{"text/plain|" + velm::process::mermaidBlock(diagram)});
}

void TestProcessDiagrams::noteAfterDoneInBothLooks()
{
    // "/process", Done on the first template: the note draws it in its own look. VELMORA_SAVE_SHOTS
    // names a folder for the pictures, to look at.
    for (const QPalette &palette : {editorfixture::lightPalette(), editorfixture::darkPalette()}) {
        NoteEditor editor;
        editor.setPalette(palette);
        editor.resize(820, 600);
        Hook hook;
        hook.install(editor);
        editorshapes::loadAtMarker(editor, doc(para("Steps of the week") + "," + para("/process^")));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTest::keyClick(&editor, Qt::Key_Return);
        QCOMPARE(hook.calls, 1);
        // The completion is called with a ready template, as if the user had pressed Done without
        // changing anything.
        hook.completion(velm::process::normalized(velm::process::starterDiagram(0)));
        // Lets pending layout and paint events run before positions and pixels are read.
        QCoreApplication::processEvents();
        const int position = editor.document()->findBlockByNumber(1).position();
        const auto drawing = drawingAt(editor, position);
        QVERIFY(drawing);
        // A page colour of less than half lightness counts as dark; the drawing must have come to
        // the same answer.
        const bool dark = palette.color(QPalette::Base).lightnessF() < 0.5;
        QCOMPARE(drawing->dark(), dark);
        if (const QString folder = qEnvironmentVariable("VELMORA_SAVE_SHOTS"); !folder.isEmpty())
            editor.viewport()->grab().toImage().save(QDir(folder).filePath(dark ? "note-dark.png" : "note-light.png"));
        // Done leaves the diagram selected; with the caret elsewhere it shows its own colours.
        QCOMPARE(layout(editor), QStringLiteral("p:Steps of the week ; node(processDiagram)* ; p:"));
        // Moves the caret to the start of the note, which takes the selection off the diagram
        // before the picture is taken.
        editor.setTextCursor(QTextCursor(editor.document()));
        const QImage shot = editor.viewport()->grab().toImage();
        const QRectF draft = drawing->steps().at(1).rect.translated(atomInViewport(editor, position).topLeft());
        // The step's fill, laid over the page where it is translucent.
        const QColor fill = velm::editor::stepColors(drawing->diagram().steps.at(1), dark).fill;
        const QColor page = palette.color(QPalette::Base);
        const double a = fill.alphaF();
        // Six pixels in from the left edge at half height, a point clear of the step's border.
        const QColor seen = shot.pixelColor(QPoint(int(draft.left()) + 6, int(draft.center().y())));
        // Works out the colour of a translucent fill over the page and allows 4 levels for
        // rounding. A fill of 100 at alpha 0.2 on a page of 255 gives 20 + 204 = 224, so 220 to
        // 228 pass.
        const auto near = [a](int over, int under, int got) { return std::abs(over * a + under * (1 - a) - got) <= 4; };
        QVERIFY2(near(fill.red(), page.red(), seen.red()) && near(fill.green(), page.green(), seen.green()) &&
                     near(fill.blue(), page.blue(), seen.blue()),
                 qPrintable(seen.name() + " " + fill.name(QColor::HexArgb)));
        checkReload(editor);
    }
}

// The test class is declared in a .cpp file, so the moc output has to be included here as well;
// without it the class's meta object would be missing at link time.
VELM_TEST_MAIN(TestProcessDiagrams)

#include "tst_processdiagrams.moc"

} // namespace tst_processdiagrams
