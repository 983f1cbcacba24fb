/*
 * Drives a PaperEditor without a window and checks each command against the document, the undo
 * stack and the editor's signals. A test fills an OpenNote with objects, builds an editor on that
 * note's session, selects, runs a command, then compares the resulting paper, the undo label and
 * the selection. The editor listens to the document, so changes made behind its back by deletes,
 * draws and reloads are tested as well. Tests that change the paper often end in savesAndReloads,
 * which sends the result through the storage checks. The editor refers to the note's session and
 * therefore has to be destroyed before the note.
 */
#include "paper/ui/editor.h"
#include "paper/ui/editlimits.h"

#include "document/paperrules.h"
#include "paper/model/papers.h"
#include "store/notes/preparation.h"
#include "paperuifixture.h"
#include "papereditoraccess.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

namespace tst_editor {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

namespace {

// A lowercase UUID made from a short name, so tests read by name.
QString uid(const char *name)
{
    // The hash has 32 hex digits. Digits 12 and 16 are dropped and a fixed 4 and 8 take their
    // places, which gives the 8-4-4-4-12 layout of a version 4 UUID. The same name gives the same
    // id on every call, so tests can write uid("a") again instead of keeping the value.
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Md5).toHex());
    return hex.left(8) + u'-' + hex.mid(8, 4) + QStringLiteral("-4") + hex.mid(13, 3) + QStringLiteral("-8") + hex.mid(17, 3) + u'-' + hex.mid(20);
}

QStringList pageObjectIds(paper::PaperDocument &document, const QString &pageId)
{
    QStringList ids;
    for (const paper::PaperObject &object : paper::findPage(document.paper(), pageId)->objects)
        ids.append(object.id());
    return ids;
}

// The label of the step that the next undo would take back. It is empty when nothing was recorded,
// which the data tables use as an empty label for "no edit".
QString undoText(paper::PaperDocument &document)
{
    return document.undoStack().undoText();
}

QString plainTextOf(paper::PaperDocument &document, const QString &id)
{
    // A missing object gives the marker "<gone>", so a data row can expect a deletion in the same
    // column as a text. An id that belongs to anything but a text box makes std::get throw.
    const paper::PaperObject *object = document.object(id);
    return object ? paper::textBoxPlainText(std::get<paper::PaperTextBox>(*object)) : QStringLiteral("<gone>");
}

// Whether what the note would store now reads back as the same paper.
bool savesAndReloads(paper::PaperDocument &document)
{
    // The node has to stay in a local variable, because paperNode below points into it.
    const velm::doc::Node saved = document.toNode();
    QString error;
    // The null check comes first in the chain, since the later terms dereference the pointer. The
    // last term compares the paper read back with the live one, so a value lost or altered in
    // writing fails the test even when the store accepts the node.
    const velm::doc::Node *paperNode = paper::paperBlock(saved);
    // The store's own checks: what it would refuse makes every later save fail.
    return paperNode && paper::checkLimits(*paperNode, error) && !velm::store::prepareNote(saved).documentJson.isEmpty() &&
           paper::readPaper(*paperNode) == document.paper();
}

} // namespace

// Qt Test runs every slot and every data row on one instance, so the tool state is shared by them
// all, while each run builds its own note and editor. Within a test the note is declared before
// the editor, so the editor goes first and can still unhook itself from the session.
class TestEditor : public QObject {
    Q_OBJECT

    PaperToolState tools{false};

private slots:
    void selectingTheSameTwiceEmitsNothing()
    {
        OpenNote note;
        note.put({rectShape(uid("a"), {10, 10, 50, 50}), rectShape(uid("b"), {100, 10, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        QSignalSpy selection(&editor, &PaperEditor::selectionChanged);
        QSignalSpy announce(&editor, &PaperEditor::announce);
        // Two objects selected in one call give one signal and one announcement, not one for each
        // object.
        editor.select({uid("a"), uid("b")}, note.pageId(0));
        QCOMPARE(selection.count(), 1);
        QCOMPARE(announce.count(), 1);
        QCOMPARE(announce.first().first().toString(), QStringLiteral("Selected 2 objects"));
        editor.select({uid("a"), uid("b")}, note.pageId(0));
        QCOMPARE(selection.count(), 1);
        QCOMPARE(announce.count(), 1);
        editor.select({uid("b"), uid("a")}, note.pageId(0)); // another order is another selection
        QCOMPARE(selection.count(), 2);
        // A page id is passed here, yet selectionPage() ends up empty: an empty selection belongs
        // to no page.
        editor.select({}, note.pageId(0));
        QCOMPARE(editor.selectionPage(), QString());
        // The two announcements are the first selection and the reordered one. The repeated
        // selection and the empty one add none.
        QCOMPARE(announce.count(), 2); // an empty selection says nothing
    }

    void outsideDeletePrunesAndAnnounces()
    {
        OpenNote note;
        note.put({rectShape(uid("a"), {10, 10, 50, 50}), textBox(uid("t"), 100, 100, "Hello"), rectShape(uid("c"), {300, 10, 5, 5})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.selectAll();
        // selectAll lists the ids in the page's own order, the order in which put received them.
        QCOMPARE(editor.selection(), (QList<QString>{uid("a"), uid("t"), uid("c")}));
        QSignalSpy announce(&editor, &PaperEditor::announce);
        QSignalSpy changed(&editor, &PaperEditor::changed);
        // One call deletes two of the three selected objects. The editor drops both ids at once,
        // so the listeners hear a single announcement about what remains and a single change,
        // never a selection that still holds a deleted id.
        note.document().deleteObjects({uid("a"), uid("c")}, QStringLiteral("Delete")); // elsewhere: not through the editor
        QCOMPARE(editor.selection(), QList<QString>{uid("t")});
        QCOMPARE(announce.count(), 1);
        QCOMPARE(announce.first().first().toString(), QStringLiteral("Selected: Text box: Hello"));
        QCOMPARE(changed.count(), 1);
        // With the last selected object gone, both the selection and its page are cleared, and the
        // announcement count stays at 1 as it does for any emptied selection.
        note.document().deleteObjects({uid("t")}, QStringLiteral("Delete"));
        QVERIFY(editor.selection().isEmpty());
        QCOMPARE(editor.selectionPage(), QString());
        QCOMPARE(announce.count(), 1);
    }

    // Each row gives the selection before, the press, whether it toggles, whether it hits, and the
    // selection after. Expected lists are in page order, not click order: toggling the group onto
    // s gives g1, g2, s.
    void selectAtWithGroups_data()
    {
        QTest::addColumn<QList<QString>>("before");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("toggle");
        QTest::addColumn<bool>("hit");
        QTest::addColumn<QList<QString>>("after");
        // g1 and g2 form a group; s is alone. Rectangles are hit on their outline.
        QTest::newRow("a hit takes the whole group") << QList<QString>{} << QPointF(10, 30) << false << true
                                                     << QList<QString>{uid("g1"), uid("g2")};
        // The rectangle s spans x from 200 to 300, so a press at 303 is three points outside its
        // right edge and still counts as a hit.
        QTest::newRow("within four points") << QList<QString>{} << QPointF(303, 30) << false << true
                                            << QList<QString>{uid("s")};
        QTest::newRow("a miss clears") << QList<QString>{uid("s")} << QPointF(500, 500) << false << false
                                       << QList<QString>{};
        QTest::newRow("a toggling miss keeps") << QList<QString>{uid("s")} << QPointF(500, 500) << true << false
                                               << QList<QString>{uid("s")};
        QTest::newRow("toggle adds the group") << QList<QString>{uid("s")} << QPointF(110, 30) << true << true
                                               << QList<QString>{uid("g1"), uid("g2"), uid("s")};
        // Only the outline of g1 is pressed, but g2 leaves the selection with it, as a group is
        // toggled as a whole.
        QTest::newRow("toggle removes the group") << QList<QString>{uid("g1"), uid("g2"), uid("s")} << QPointF(10, 30) << true
                                                  << true << QList<QString>{uid("s")};
    }

    void selectAtWithGroups()
    {
        QFETCH(QList<QString>, before);
        QFETCH(QPointF, point);
        QFETCH(bool, toggle);
        OpenNote note;
        note.put({rectShape(uid("g1"), {10, 10, 50, 50}, uid("grp")), rectShape(uid("g2"), {110, 10, 50, 50}, uid("grp")),
                  rectShape(uid("s"), {200, 10, 100, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select(before, note.pageId(0));
        // The call itself changes the selection, so it has to run before the next line reads it.
        // QTEST fetches the expected column by name, which is why "hit" and "after" have no QFETCH
        // above.
        QTEST(editor.selectAt(point, note.pageId(0), toggle), "hit");
        QTEST(editor.selection(), "after");
    }

    // The command number picks the case in the switch of editsAndTheirLabels, so the two have to
    // be changed together.
    void editsAndTheirLabels_data()
    {
        QTest::addColumn<QList<QString>>("selected");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("label");
        QTest::newRow("nudge") << QList<QString>{uid("a")} << 0 << "Move";
        QTest::newRow("rotate") << QList<QString>{uid("a")} << 1 << "Rotate";
        QTest::newRow("delete") << QList<QString>{uid("a"), uid("b")} << 2 << "Delete";
        QTest::newRow("group") << QList<QString>{uid("a"), uid("b")} << 3 << "Group";
        QTest::newRow("ungroup") << QList<QString>{uid("g")} << 4 << "Ungroup";
        QTest::newRow("arrange") << QList<QString>{uid("a")} << 5 << "Arrange";
        QTest::newRow("style") << QList<QString>{uid("a"), uid("t")} << 6 << "Style";
        QTest::newRow("revert to ink") << QList<QString>{uid("r")} << 7 << "Revert to Ink";
        QTest::newRow("sticky") << QList<QString>{uid("t"), uid("a")} << 8 << "Sticky Note";
    }

    void editsAndTheirLabels()
    {
        QFETCH(QList<QString>, selected);
        QFETCH(int, command);
        OpenNote note;
        // A shape that remembers the ink it was recognised from, which is what revertToInk needs.
        // The remembered stroke carries no id of its own, yet after the revert it has to be an
        // object of the page that can be found by id.
        paper::PaperShape recognised = rectShape(uid("r"), {300, 300, 40, 40});
        recognised.sourceInk = stroke(QString(), {{300, 300}, {340, 300}, {340, 340}});
        recognised.sourceInk->id.reset();
        note.put({rectShape(uid("a"), {10, 10, 50, 50}), rectShape(uid("b"), {100, 10, 50, 50}),
                  rectShape(uid("g"), {200, 10, 50, 50}, uid("grp")), textBox(uid("t"), 10, 200, "Note"), recognised});
        const paper::Paper before = note.document().paper();
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select(selected, note.pageId(0));
        switch (command) {
        case 0: editor.nudge(10, 0); break;
        case 1: editor.rotateSelection(90); break;
        case 2: editor.deleteSelection(); break;
        case 3: editor.group(); break;
        case 4: editor.ungroup(); break;
        case 5: editor.arrange(paper::ops::ZOrder::bringToFront); break;
        case 6: QVERIFY(editor.restyleSelection(QStringLiteral("#C62828"), 4.0, std::nullopt)); break;
        case 7: editor.revertToInk(); break;
        case 8: editor.setSticky(QStringLiteral("blue")); break;
        }
        // put leaves the undo stack empty, so the one entry is the command's. Commands on two
        // objects must also record one step, or a single undo would bring back only half of the
        // edit.
        QCOMPARE(note.document().undoStack().count(), 1);
        QTEST(undoText(note.document()), "label");
        QVERIFY(note.document().paper() != before);
        QVERIFY(savesAndReloads(note.document()));
        if (command == 2)
            QVERIFY(editor.selection().isEmpty());
        // Index 3 is the text box t, as the objects were put in the order a, b, g, t, r. The
        // restyle still reports success because the rectangle a took the style.
        if (command == 6) // text boxes are not restyled
            QCOMPARE(*note.document().object(uid("t")), before.pages[0].objects[3]);
        // The shape is replaced by a stroke, and the selection moves to it. Looking the id up in
        // the document proves that the selected id is a live one.
        if (command == 7) {
            QCOMPARE(editor.selection().size(), 1);
            QVERIFY(std::holds_alternative<paper::InkStroke>(*note.document().object(editor.selection().front())));
        }
        // One undo has to restore the whole paper, including object order and groups, not only the
        // fields the command touched.
        QVERIFY(editor.undo());
        QCOMPARE(note.document().paper(), before);
    }

    // Commands with nothing to act on must not leave empty steps on the undo stack, since the user
    // would then press undo and see no change.
    void commandsThatDoNothing()
    {
        OpenNote note;
        note.put({rectShape(uid("a"), {10, 10, 50, 50}), textBox(uid("t"), 10, 200, "Note"), picture(uid("p"), uid("res"), {300, 300, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({uid("a")}, note.pageId(0));
        editor.group(); // one object
        editor.ungroup(); // no group
        editor.select({uid("t"), uid("p")}, note.pageId(0));
        // Neither a text box nor a picture takes a stroke style, so the call returns false. In the
        // style row of editsAndTheirLabels one rectangle among the selection is enough for true.
        QVERIFY(!editor.restyleSelection(QStringLiteral("#C62828"), std::nullopt, std::nullopt));
        editor.clearSelection();
        editor.nudge(1, 1);
        editor.deleteSelection();
        QCOMPARE(editor.undo(), false);
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    void cutDeletesOnlyInAnEditableNote()
    {
        OpenNote note;
        note.put({rectShape(uid("a"), {10, 10, 50, 50})});
        {
            // The view-only editor lives in its own block so that it has let go of the session
            // before the second editor hooks itself to the same one.
            PaperEditor viewOnly(*note.session, tools, false, nullptr);
            viewOnly.selectAll();
            viewOnly.cutSelection();
            QVERIFY(note.document().object(uid("a")));
            QCOMPARE(note.document().undoStack().count(), 0);
        }
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.cutSelection(); // nothing selected
        QCOMPARE(note.document().undoStack().count(), 0);
        editor.selectAll();
        editor.cutSelection();
        QVERIFY(!note.document().object(uid("a")));
        QVERIFY(editor.selection().isEmpty());
        // A cut is recorded under its own label, though its effect on the page is that of a
        // delete.
        QCOMPARE(undoText(note.document()), QStringLiteral("Cut"));
        QVERIFY(savesAndReloads(note.document()));
    }

    void aStaleIdBeepsAndChangesNothing()
    {
        OpenNote note;
        note.put({rectShape(uid("a"), {10, 10, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        const paper::Paper before = note.document().paper();
        // select takes ids as given and does not check them against the page. Each edit that
        // follows is then refused as a whole: a exists and could be moved alone, but it stays
        // where it is because "gone" cannot be found.
        editor.select({uid("a"), uid("gone")}, note.pageId(0));
        editor.nudge(5, 5);
        editor.deleteSelection();
        editor.arrange(paper::ops::ZOrder::sendToBack);
        QCOMPARE(note.document().undoStack().count(), 0);
        QCOMPARE(note.document().paper(), before);
        QCOMPARE(editor.selection(), (QList<QString>{uid("a"), uid("gone")})); // delete failed: nothing cleared
    }

    void viewOnlyRefusesSilently()
    {
        OpenNote note;
        note.put({rectShape(uid("a"), {10, 10, 50, 50}), textBox(uid("t"), 10, 200, "Note")});
        PaperEditor editor(*note.session, tools, false, nullptr);
        const paper::Paper before = note.document().paper();
        // Selection is not part of the document, so it works in a view-only note. The edits below
        // have a valid selection and are refused only because the editor is not editable.
        QVERIFY(editor.selectAt(QPointF(10, 30), note.pageId(0), false)); // selecting still works
        editor.nudge(5, 5);
        editor.rotateSelection(90);
        editor.deleteSelection();
        QVERIFY(!editor.restyleSelection(QStringLiteral("#C62828"), std::nullopt, std::nullopt));
        editor.select({uid("t")}, note.pageId(0));
        editor.editSelectedText();
        QVERIFY(!editor.textEditing());
        editor.setSticky(QStringLiteral("blue"));
        QCOMPARE(note.document().paper(), before);
        QCOMPARE(note.document().undoStack().count(), 0);
    }

    void outsideReloadDropsThePenDown()
    {
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        // A pen stroke is under way. In the gesture variant, index 1 is this ink gesture and index
        // 0 is the idle state.
        editor.setGesture(PaperEditor::InkGesture{note.pageId(0),
                                                  paper::LiveStroke("ballpoint", "#202020", 2, std::nullopt, uid("t")),
                                                  {}, 0});
        note.document().draw(stroke(uid("s"), {{1, 1}, {20, 20}}), note.pageId(0)); // a local edit keeps it
        QCOMPARE(editor.gesture().index(), std::size_t(1));
        // The spy is created after setGesture and the local draw, so it counts only the change
        // that the reload causes.
        QSignalSpy gesture(&editor, &PaperEditor::gestureChanged);
        velm::doc::Node outside = note.document().toNode();
        // The reloaded content equals the present content, and the gesture is still dropped: the
        // reload itself ends it, not a difference found in the page.
        note.document().reload(outside);
        QCOMPARE(editor.gesture().index(), std::size_t(0));
        QCOMPARE(gesture.count(), 1);
    }

    void undoWhileTypingCommitsThenUndoesIt()
    {
        OpenNote note;
        note.put({textBox(uid("t"), 10, 10, "Before")});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.select({uid("t")}, note.pageId(0));
        editor.editSelectedText();
        QVERIFY(editor.textEditing());
        // There is no text field in these tests. This callback stands in for one, and the editor
        // takes the typed paragraphs from it when editing ends.
        editor.setTextSource([] { return paragraphs({"After"}); });
        // Undo first ends the editing, which records "After" as a Typing step, and then takes that
        // step back. The stack therefore still holds one entry, now available for redo, and the
        // typed words are not lost.
        QVERIFY(editor.undo());
        QVERIFY(!editor.textEditing());
        QCOMPARE(plainTextOf(note.document(), uid("t")), QStringLiteral("Before"));
        QCOMPARE(note.document().undoStack().count(), 1);
        QCOMPARE(note.document().undoStack().redoText(), QStringLiteral("Typing"));
        QVERIFY(editor.redo());
        QCOMPARE(plainTextOf(note.document(), uid("t")), QStringLiteral("After"));
    }

    // An empty label means that no step was recorded. A plain text box left without characters is
    // deleted, and line breaks alone do not count as characters, while one space does. A sticky
    // note stays even when empty, as its coloured square is still visible.
    void endingExistingBoxes_data()
    {
        QTest::addColumn<std::optional<QString>>("sticky");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("selected");
        QTest::newRow("unchanged") << std::optional<QString>() << QStringList{"Note"} << QString() << "Note" << true;
        QTest::newRow("typed") << std::optional<QString>() << QStringList{"Note", "more"} << "Typing"
                               << "Note\nmore" << true;
        QTest::newRow("emptied box") << std::optional<QString>() << QStringList{""} << "Delete" << "<gone>" << false;
        QTest::newRow("only line breaks") << std::optional<QString>() << QStringList{"", "", ""} << "Delete"
                                          << "<gone>" << false;
        QTest::newRow("one space") << std::optional<QString>() << QStringList{" "} << "Typing" << " " << true;
        QTest::newRow("emptied sticky note") << std::optional<QString>("pink") << QStringList{""} << "Typing" << ""
                                             << true;
    }

    void endingExistingBoxes()
    {
        QFETCH(std::optional<QString>, sticky);
        QFETCH(QStringList, typed);
        OpenNote note;
        note.put({textBox(uid("t"), 10, 10, "Note", sticky)});
        PaperEditor editor(*note.session, tools, true, nullptr);
        QSignalSpy editing(&editor, &PaperEditor::textEditingChanged);
        editor.beginTextEditing(std::get<paper::PaperTextBox>(*note.document().object(uid("t"))), note.pageId(0));
        editor.setTextSource([typed] { return paragraphs(typed); });
        editor.endTextEditing();
        // One signal when editing begins and one when it ends, whether the box was kept, changed
        // or deleted.
        QCOMPARE(editing.count(), 2);
        QTEST(undoText(note.document()), "label");
        QTEST(plainTextOf(note.document(), uid("t")), "text");
        QTEST(editor.selection() == QList<QString>{uid("t")}, "selected");
        QVERIFY(savesAndReloads(note.document()));
    }

    // The box starts 12 points above the press and is moved to stay on the page. A press at (500,
    // 100) gives y 88; at width 220 the box moves left to x 392 and at width 180 to x 432, both
    // ending at 612. A press at y 5 would give -7 and is held at 0.
    void newBoxes_data()
    {
        QTest::addColumn<std::optional<QString>>("sticky");
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QPointF>("position");
        QTest::newRow("nothing typed") << std::optional<QString>() << QPointF(50, 50) << QStringList{""} << QString()
                                       << QPointF();
        QTest::newRow("text box at the right edge") << std::optional<QString>() << QPointF(500, 100)
                                                    << QStringList{"x"} << "Add Text Box" << QPointF(392, 88);
        QTest::newRow("sticky note at the right edge") << std::optional<QString>("yellow") << QPointF(500, 100)
                                                       << QStringList{"x"} << "Add Sticky Note" << QPointF(432, 88);
        QTest::newRow("at the top") << std::optional<QString>() << QPointF(40, 5) << QStringList{"x"}
                                    << "Add Text Box" << QPointF(40, 0);
    }

    void newBoxes()
    {
        QFETCH(std::optional<QString>, sticky);
        QFETCH(QPointF, press);
        QFETCH(QStringList, typed);
        QFETCH(QString, label);
        OpenNote note;
        PaperEditor editor(*note.session, tools, true, nullptr);
        PaperEditorTestAccess::addTextBox(editor, press, note.pageId(0), sticky);
        QVERIFY(editor.textEditing() && editor.textEditing()->isNew);
        QVERIFY(note.document().paper().pages[0].objects.empty()); // not in the note while typed
        editor.setTextSource([typed] { return paragraphs(typed); });
        editor.endTextEditing();
        QCOMPARE(undoText(note.document()), label);
        const auto &objects = note.document().paper().pages[0].objects;
        // Nothing was typed, so the box never enters the note: there is no object and no undo
        // step, not an add followed by a delete.
        if (label.isEmpty()) {
            QVERIFY(objects.empty());
            return;
        }
        QCOMPARE(objects.size(), std::size_t(1));
        const auto &box = std::get<paper::PaperTextBox>(objects.front());
        QTEST(QPointF(box.x, box.y), "position");
        QCOMPARE(box.w, sticky ? 180.0 : 220.0);
        // A sticky note has a fixed height of 140. A text box stores no height at all.
        QCOMPARE(box.h, sticky ? std::optional<double>(140) : std::nullopt);
        QCOMPARE(box.sticky, sticky);
        QCOMPARE(editor.selection(), QList<QString>{box.id});
        QVERIFY(savesAndReloads(note.document()));
    }

    // Typing is kept when its box or its page goes while it is typed.
    void typingOutlivesItsBox_data()
    {
        QTest::addColumn<bool>("newBox");
        QTest::addColumn<bool>("pageGoes");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("landsOn");
        QTest::newRow("existing box deleted") << false << false << "Add Text Box" << 1;
        QTest::newRow("existing box's page deleted") << false << true << "Add Text Box" << 0;
        QTest::newRow("new box's page deleted") << true << true << "Add Text Box" << 0;
    }

    // The text is put back as a new box with a new id, so the label is "Add Text Box" even when an
    // existing box was being edited. If only the box went, it lands on the same page, index 1. If
    // the page went, it lands on the one page left, index 0.
    void typingOutlivesItsBox()
    {
        QFETCH(bool, newBox);
        QFETCH(bool, pageGoes);
        QFETCH(int, landsOn);
        OpenNote note(2);
        note.put({textBox(uid("t"), 590, 780, "Old")}, 1); // near the corner: a new page needs clamping
        // The first page is shrunk to 400 by 400, so a box that comes from (590, 780) on the
        // deleted second page has to be moved to fit there.
        note.document().updatePage(note.pageId(0), "Page Style", [](paper::PaperPage &p) { p.size = QSizeF(400, 400); });
        const QString typedOn = note.pageId(1);
        PaperEditor editor(*note.session, tools, true, nullptr);
        if (newBox)
            PaperEditorTestAccess::addTextBox(editor, QPointF(590, 780), typedOn, std::nullopt);
        else
            editor.beginTextEditing(std::get<paper::PaperTextBox>(*note.document().object(uid("t"))), typedOn);
        editor.setTextSource([] { return paragraphs({"Kept words"}); });
        if (pageGoes)
            note.document().deletePage(typedOn);
        else
            note.document().deleteObjects({uid("t")}, "Delete");
        editor.endTextEditing();
        QTEST(undoText(note.document()), "label");
        QCOMPARE(editor.selection().size(), 1);
        const QString id = editor.selection().front();
        QVERIFY(id != uid("t"));
        QCOMPARE(plainTextOf(note.document(), id), QStringLiteral("Kept words"));
        const paper::PaperPage &page = note.document().paper().pages.at(std::size_t(landsOn));
        QCOMPARE(editor.selectionPage(), page.id);
        const auto &box = std::get<paper::PaperTextBox>(*note.document().object(id));
        QVERIFY(box.x >= 0 && box.x + box.w <= page.size.width());
        // Only the top edge is checked against the page's height, because a plain text box has no
        // stored height to add.
        QVERIFY(box.y >= 0 && box.y <= page.size.height());
        QVERIFY(savesAndReloads(note.document()));
    }

    void stickyColourOfSeveral()
    {
        OpenNote note;
        note.put({textBox(uid("s1"), 10, 10, uid("a"), "yellow"), textBox(uid("s2"), 10, 200, uid("b"), "pink"),
                  picture(uid("p"), uid("res"), {300, 300, 50, 50})});
        PaperEditor editor(*note.session, tools, true, nullptr);
        editor.selectAll();
        // No colour turns both sticky notes into plain text boxes in one undo step. The selected
        // picture is passed over and does not make the command fail.
        editor.setSticky(std::nullopt);
        QCOMPARE(note.document().undoStack().count(), 1);
        QCOMPARE(undoText(note.document()), QStringLiteral("Sticky Note"));
        QVERIFY(!std::get<paper::PaperTextBox>(*note.document().object(uid("s1"))).sticky);
        QVERIFY(!std::get<paper::PaperTextBox>(*note.document().object(uid("s2"))).sticky);
        editor.setSticky(std::nullopt); // nothing changes: nothing recorded
        QCOMPARE(note.document().undoStack().count(), 1);
    }

    // An edit whose result the store would refuse is refused like any misfit.
    void editsPastTheStoredLimits_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("moved past 100000 points") << 0;
        QTest::newRow("a 5001st object on the page") << 1;
        QTest::newRow("a 1001st page") << 2;
    }

    void editsPastTheStoredLimits()
    {
        QFETCH(int, command);
        OpenNote note(command == 2 ? int(paper::kMaxPages) : 1);
        // The loop stops one short of the limit because the text box put below takes the last
        // place. The box added later is then the first one too many.
        if (command == 1) {
            std::vector<paper::PaperObject> many;
            for (int i = 0; i < int(paper::kMaxObjectsOnPage) - 1; ++i)
                many.push_back(rectShape(QStringLiteral("r%1").arg(i), {double(i % 500), 10, 5, 5}));
            note.put(many);
        }
        note.put({textBox(uid("t"), 99000, 10, "far")});
        const int pages = int(note.document().paper().pages.size());
        PaperEditor editor(*note.session, tools, true, nullptr);
        if (command == 0) {
            editor.select({uid("t")}, note.pageId(0));
            // The box goes from 99000 to 99500, inside the limit of 100000. The next nudge would
            // take it to 100100 and is refused whole: it is not cut down to the limit, so x stays
            // at 99500 and no second step is recorded.
            editor.nudge(500, 0); // still inside
            QCOMPARE(note.document().undoStack().count(), 1);
            editor.nudge(600, 0);
            QCOMPARE(note.document().undoStack().count(), 1);
            QCOMPARE(std::get<paper::PaperTextBox>(*note.document().object(uid("t"))).x, 99500.0);
        } else {
            PaperEditorTestAccess::addTextBox(editor, QPointF(10, 10), note.pageId(0), std::nullopt);
            editor.setTextSource([] { return paragraphs({"one too many"}); });
            editor.endTextEditing();
            if (command == 1) {
                QCOMPARE(note.document().undoStack().count(), 0);
                QCOMPARE(note.document().paper().pages[0].objects.size(), std::size_t(paper::kMaxObjectsOnPage));
            } else {
                QCOMPARE(note.document().undoStack().count(), 1); // below the object limit it goes in
                // A page more than a paper holds: refused before it is applied; one fewer fits.
                const auto pageOp = [&] {
                    return paper::ops::insertPage(qint32(pages), paper::writePage(paper::newPage(note.document().paper())));
                };
                // The check only judges the list of operations and applies nothing, so the paper
                // can be tested at its limit without being changed. Success is a plain return, as
                // on the last line of this branch, where an exception would fail the test.
                QVERIFY_THROWS_EXCEPTION(paper::ops::OpError, checkEditFits(note.document(), {pageOp()}));
                note.document().deletePage(note.pageId(pages - 1));
                checkEditFits(note.document(), {pageOp()});
            }
        }
        QVERIFY(savesAndReloads(note.document()));
    }

    // The counts the document keeps refuse the same edits, with the same reasons, as counting
    // every page: seeded lists of inserts, removals and pages added and deleted, against a page
    // one object short of its limit.
    void keptCountsRefuseAsTheWalk()
    {
        OpenNote note(3);
        std::vector<paper::PaperObject> many;
        for (int i = 0; i < int(paper::kMaxObjectsOnPage) - 1; ++i)
            many.push_back(rectShape(QStringLiteral("r%1").arg(i), {double(i % 500), 10, 5, 5}));
        note.put(many);
        note.put({rectShape(QStringLiteral("s1"), {1, 1, 5, 5}), rectShape(QStringLiteral("s2"), {9, 1, 5, 5})}, 1);
        paper::PaperDocument &document = note.document();
        // The comparison below depends on this state of the document, so the test stops here if it
        // does not hold.
        QVERIFY(document.pagesKeyed());
        // A fixed seed makes every run build the same lists, so a failing round can be repeated.
        QRandomGenerator random(7);
        int next = 0;
        int refused = 0;
        int fitted = 0;
        int committed = 0;
        for (int round = 0; round < 300; ++round) {
            const auto &pages = document.paper().pages;
            QStringList ids;
            for (const auto &page : pages)
                ids.append(page.id);
            // An id that the paper does not hold. Operations can thus name a page that an earlier
            // operation in the same list inserts, or one that exists nowhere.
            ids.append(uid("new page"));
            // The full page half the time: the limit is reached there.
            const auto anyPage = [&] {
                // With three pages and the extra id, the first page is picked in 1/2 + 1/2 * 1/4 =
                // 5/8 of the draws.
                return random.bounded(2) ? ids.front() : ids.at(random.bounded(int(ids.size())));
            };
            const auto objects = [&](int count) {
                std::vector<velm::doc::Node> nodes;
                // The counter runs on through all rounds, so no two generated objects share an id
                // and a refusal cannot come from a repeated object.
                for (int i = 0; i < count; ++i)
                    nodes.push_back(paper::writeObject(rectShape(uid(QByteArray("n" + QByteArray::number(++next)).constData()), {1, 1, 4, 4})));
                return nodes;
            };
            std::vector<paper::ops::Op> ops;
            for (int k = int(random.bounded(1, 5)); k > 0; --k) {
                // Two of the four values insert objects, one deletes a page and one inserts a
                // page. The upper bounds of the random ranges are exclusive: a list has one to
                // four operations, an insert one to three objects and a new page none to two.
                switch (random.bounded(4)) {
                case 0:
                case 1: {
                    std::vector<paper::ops::Item> items;
                    for (velm::doc::Node &node : objects(int(random.bounded(1, 4))))
                        items.push_back({qint32(0), std::move(node)});
                    ops.push_back(paper::ops::insertItems(anyPage(), std::move(items)));
                    break;
                }
                case 2:
                    ops.push_back(paper::ops::deletePage(anyPage()));
                    break;
                default: {
                    velm::doc::Node page = paper::writePage(paper::newPage(document.paper()));
                    // Half the time the page takes an id from anyPage, so lists that insert a page
                    // under an id already in use are compared too.
                    page.attrs->insert(QStringLiteral("id"), random.bounded(2) ? anyPage() : uid("new page"));
                    page.content = objects(int(random.bounded(0, 3)));
                    ops.push_back(paper::ops::insertPage(qint32(pages.size()), page));
                    break;
                }
                }
            }
            // Runs the same check with or without the walk over every page and returns the reason
            // for refusal, or an empty text if the edit fits. The switch is put back on both ways
            // out, so the commit further down uses the kept counts.
            const auto outcome = [&](bool walks) {
                document.setWalksEveryPage(walks);
                try {
                    checkEditFits(document, ops);
                } catch (const paper::ops::OpError &e) {
                    document.setWalksEveryPage(false);
                    return QString::fromUtf8(e.what());
                }
                document.setWalksEveryPage(false);
                return QString();
            };
            const QString kept = outcome(false);
            // Comparing texts covers both things at once: whether the edit is refused and for what
            // reason.
            QCOMPARE(kept, outcome(true));
            (kept.isEmpty() ? fitted : refused) += 1;
            // Now and then an insert that fits goes in, so the counts move.
            if (kept.isEmpty() && ops.front().kind == paper::ops::Op::Kind::insert &&
                document.pageNode(ops.front().page)) {
                // Only the first operation goes in, and only if the paper has the page it names.
                // The full page has one free place: a commit of one object there fills it, and
                // from then on a single further insert on its own is refused.
                document.commit(QStringLiteral("Add"), {ops.front()});
                ++committed;
            }
        }
        // Without these three checks the test could pass on lists that all fit, all fail or never
        // move the counts.
        QVERIFY(refused > 0);
        QVERIFY(fitted > 0);
        QVERIFY(committed > 0);
    }

    void pictures()
    {
        OpenNote note(2);
        CountingResources resources;
        resources.addPicture(uid("big"), 6000, 3000);
        resources.addPicture(uid("small"), 40, 30);
        note.put({picture(uid("p1"), uid("big"), {10, 10, 300, 150}), picture(uid("p2"), uid("big"), {10, 200, 300, 150}),
                  picture(uid("p3"), uid("missing"), {10, 400, 30, 30})});
        note.put({picture(uid("p4"), uid("small"), {10, 10, 40, 30})}, 1);
        PaperEditor editor(*note.session, tools, true, &resources);
        QSignalSpy damaged(&editor, &PaperEditor::damaged);
        // The large picture is used twice on the page but is read once. It is scaled from 6000 by
        // 3000 to 2048 by 1024, which caps the longer side and keeps the proportions. The missing
        // one is asked for once, and all of this gives a single damage signal.
        editor.loadVisiblePictures(); // the current page only: no page is in view yet
        QCOMPARE(editor.pictures().value(uid("big")).size(), QSize(2048, 1024));
        QVERIFY(!editor.pictures().contains(uid("small")));
        QCOMPARE(resources.asked.value(uid("big")), 1);
        QCOMPARE(resources.asked.value(uid("missing")), 1);
        QCOMPARE(damaged.count(), 1);
        QVERIFY(damaged.first().first().value<paper::PaperDamage>().wholePages.contains(note.pageId(0)));
        editor.nudge(0, 0);
        note.document().draw(stroke(uid("s"), {{1, 1}, {5, 5}}), note.pageId(0)); // another change: nothing read again
        editor.loadVisiblePictures();
        QCOMPARE(resources.asked.value(uid("big")), 1);
        QCOMPARE(resources.asked.value(uid("missing")), 1);
        // The reload starts the new attempt by itself, with no call to loadVisiblePictures. Only
        // the picture that failed is asked for again; the decoded one is kept.
        note.document().reload(note.document().toNode()); // from outside: the unreadable one is tried again
        QCOMPARE(resources.asked.value(uid("missing")), 2);
        QCOMPARE(resources.asked.value(uid("big")), 1);
        // Making the second page active does not fill pictures() by itself in this test: the call
        // on the next line loads them. The 40 by 30 picture is below the cap and keeps its size.
        note.session->setActivePages({note.pageId(1)});
        editor.loadVisiblePictures();
        QCOMPARE(editor.pictures().value(uid("small")).size(), QSize(40, 30));
        // Drawing looks the decoded picture up.
        QCOMPARE(note.session->renderer().pictureLoader(uid("small")).size(), QSize(40, 30));
    }

    void destroyedEditorIsUnhooked()
    {
        OpenNote note;
        {
            PaperEditor editor(*note.session, tools, true, nullptr);
            QVERIFY(note.session->onDamage);
        }
        // Both hooks lead into the editor, so they must be empty once it is destroyed. A hook left
        // behind would make the draw below call into a dead object.
        QVERIFY(!note.session->onDamage);
        QVERIFY(!note.session->renderer().pictureLoader);
        note.document().draw(stroke(uid("s"), {{1, 1}, {5, 5}}), note.pageId(0)); // no call into the gone editor
    }

    void descriptions_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "Nothing selected";
        QTest::newRow("one") << 1 << "Selected: Rectangle";
        QTest::newRow("two") << 2 << "Selected 2 objects";
    }

    void descriptions()
    {
        QFETCH(int, count);
        std::vector<paper::PaperObject> objects;
        for (int i = 0; i < count; ++i)
            objects.push_back(rectShape(QString::number(i), {0, 0, 5, 5}));
        // The description is static and needs no editor or note. The checks after it do not depend
        // on the row and simply run again for each.
        QTEST(PaperEditor::selectionDescription(objects), "text");
        QCOMPARE(countPhrase(0, "object", "objects"), QStringLiteral("0 objects"));
        QCOMPARE(describeObject(textBox(uid("s"), 0, 0, "", QStringLiteral("teal"))), QStringLiteral("Sticky note, teal: empty"));
        paper::PaperShape arrow = rectShape(uid("a"), {0, 0, 1, 1});
        arrow.shape = "arrow";
        // The points run from (100, 100) to (10, 10), and y grows downwards, so the arrow starts
        // at the bottom right. The direction comes from the points, not from the rectangle the
        // shape was made with.
        arrow.points = {{100, 100}, {10, 10}};
        QCOMPARE(describeObject(arrow), QStringLiteral("Arrow from bottom right to top left"));
    }
};

VELM_TEST_MAIN(TestEditor)

#include "tst_editor.moc"

} // namespace tst_editor
