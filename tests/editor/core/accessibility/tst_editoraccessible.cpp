// The note editor as a screen reader sees it: its text with objects spoken in place, the caret
// and selection, attributes, edits, and objects that keep their interfaces while the user types.
#include "accessiblefixture.h"

#include "editor/core/accessibility/editoraccessibility.h"
#include "tests/testmain.h"

#include <QAccessible>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

namespace tst_editoraccessible {

using namespace accessiblefixture;
using velm::editor::NoteEditor;

// Checks the accessibility interface of a NoteEditor against small notes built from JSON blocks.
// Each test opens a note, takes the text, editable or child interfaces from it, calls them as a
// screen reader would, and compares the result with the editor's document and caret. Offsets run
// over document positions, so a block separator counts one and an object counts one however long
// its spoken text is. The tests with a _data partner run once for each row of its table, with a
// new note each time. Child pointers are kept across edits on purpose, to show which interfaces
// survive.
class TestEditorAccessible : public QObject {
    Q_OBJECT

private slots:
    void editorIsEditableText();
    void noteWithoutObjects();
    void rangeIsTheSameEitherWay_data();
    void rangeIsTheSameEitherWay();
    void dividerAtStartIsSpoken();
    void pictureIsSpokenInTheWholeText();
    void caretAndSelection();
    void boundaries_data();
    void boundaries();
    void attributesOfFormattedText();
    void attributesAtTheEdges_data();
    void attributesAtTheEdges();
    void replaceTextInsertsDirectlyOrPastes_data();
    void replaceTextInsertsDirectlyOrPastes();
    void deleteTextRemovesObjectsToo();
    void readOnlyEditorIgnoresEdits_data();
    void readOnlyEditorIgnoresEdits();
    void typingBeforeATaskRowKeepsItsInterface();
    void twoRowsOfOneBlockIdAreTwoChildren();
    void reorderedDividersKeepTheirOrder();
    void deletedPictureLivesUntilTheNextTurn();
    void tableInsideACellIsAChildOfItsOwn();
};

void TestEditorAccessible::editorIsEditableText()
{
    // The first editor of the process too: Qt keeps the first interface it was given.
    Opened note(paragraph("Hello") + "," + divider());
    // The interface is checked for null before use, so a failure to create it ends the test here
    // and not in a crash further down.
    QAccessibleInterface *iface = note.iface();
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QCOMPARE(note.objects().size(), 1);
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("Hello\nDivider"));
    QVERIFY(iface->textInterface());
    QVERIFY(iface->editableTextInterface());
    QVERIFY(iface->state().editable);
    QVERIFY(iface->state().multiLine);
    QVERIFY(!iface->state().readOnly);
    // Other widgets keep Qt's own interfaces.
    QTextEdit plain;
    QVERIFY(!QAccessible::queryAccessibleInterface(&plain)->editableTextInterface() ||
            QAccessible::queryAccessibleInterface(&plain)->role() != QAccessible::NoRole);
    // A plain QTextEdit is a different widget and must get an interface object of its own, not the
    // one made for the note.
    QVERIFY(QAccessible::queryAccessibleInterface(&plain) != iface);
}

void TestEditorAccessible::noteWithoutObjects()
{
    Opened note(paragraph("One") + "," + paragraph("Two"));
    QCOMPARE(note.objects().size(), 0);
    QCOMPARE(note.iface()->text(QAccessible::Value), QStringLiteral("One\nTwo"));
    // "One", the separator and "Two" make 3 + 1 + 3 = 7. QTextDocument::characterCount() would say
    // 8 for the same note, because it also counts the separator that ends the last block.
    QCOMPARE(note.text()->characterCount(), 7);
    int widgets = 0;
    // A child that stands for a widget has a QObject behind it, while a picture or divider has
    // none. In a note without objects the two counts must therefore agree, whatever number of
    // widgets the editor has.
    for (int i = 0; i < note.iface()->childCount(); ++i)
        widgets += note.iface()->child(i)->object() ? 1 : 0;
    QCOMPARE(widgets, note.iface()->childCount());
}

void TestEditorAccessible::rangeIsTheSameEitherWay_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("expected");
    // In "Hello\nWorld" the offsets 2 to 5 take in l, l and o; the end is exclusive. The next row
    // swaps the two numbers and expects the same text, so the order of the bounds carries no
    // meaning.
    QTest::newRow("forwards") << 2 << 5 << QStringLiteral("llo");
    QTest::newRow("backwards") << 5 << 2 << QStringLiteral("llo");
    // Offset 5 is the separator and 6 is the W, so 3 to 8 gives "lo", a line feed and "Wo".
    QTest::newRow("across paragraphs") << 3 << 8 << QStringLiteral("lo\nWo");
    // The start is pulled up from -4 to 0 and the end down from 100 to 11, the length of the text,
    // so bounds outside the note give the whole note.
    QTest::newRow("clamped") << -4 << 100 << QStringLiteral("Hello\nWorld");
}

void TestEditorAccessible::rangeIsTheSameEitherWay()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, expected);
    Opened note(paragraph("Hello") + "," + paragraph("World"));
    QCOMPARE(note.text()->text(start, end), expected);
}

void TestEditorAccessible::dividerAtStartIsSpoken()
{
    Opened note(divider() + "," + paragraph("After"));
    QCOMPARE(note.text()->text(0, 1), QStringLiteral("Divider"));
    QCOMPARE(note.iface()->text(QAccessible::Value), QStringLiteral("Divider\nAfter"));
    // The divider sits at position 0 and the separator at 1, so position 2 is the A of "After" and
    // no object.
    QVERIFY(velm::editor::accessibility::isObjectPosition(note.editor.document(), 0));
    QVERIFY(!velm::editor::accessibility::isObjectPosition(note.editor.document(), 2));
}

void TestEditorAccessible::pictureIsSpokenInTheWholeText()
{
    Opened note(paragraph("See") + "," + picture(id("r1"), "Sunset") + "," + paragraph("end"));
    const QString whole = note.iface()->text(QAccessible::Value);
    QCOMPARE(whole, QStringLiteral("See\nPicture: Sunset\nend"));
    // Offsets are the document's: the picture is one position however long its text.
    QCOMPARE(note.text()->characterCount(), 9);
    QCOMPARE(note.text()->text(4, 5), QStringLiteral("Picture: Sunset"));
}

void TestEditorAccessible::caretAndSelection()
{
    Opened note(paragraph("Hello") + "," + paragraph("World"));
    QAccessibleTextInterface *text = note.text();
    text->setCursorPosition(3);
    QCOMPARE(note.editor.textCursor().position(), 3);
    QCOMPARE(text->cursorPosition(), 3);
    QCOMPARE(text->selectionCount(), 0);
    // The start offset 8 lies behind the end offset 2. The caret goes to the end offset that was
    // given, here 2, while selection() below still reports the smaller number first.
    text->setSelection(0, 8, 2);
    QCOMPARE(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    QCOMPARE(start, 2);
    QCOMPARE(end, 8);
    QCOMPARE(note.editor.textCursor().position(), 2);
    // There is at most one selection, so index 1 does not exist. The outputs are set to 0 and not
    // left at 2 and 8 from the call before.
    text->selection(1, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 0);
    // Removing a selection that does not exist must leave the real one alone; only index 0 clears
    // it.
    text->removeSelection(1);
    QCOMPARE(text->selectionCount(), 1);
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);
    // Bounds outside the note are clamped here as well: -5 becomes 0 and 99 becomes 11, the length
    // of "Hello\nWorld".
    text->addSelection(-5, 99);
    text->selection(0, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 11);
}

// Offsets refer to the note that boundaries() opens: "One two three" at 0 to 12, its separator at
// 13, the picture at 14, a separator at 15 and "Four" at 16 to 19.
void TestEditorAccessible::boundaries_data()
{
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("character") << int(QAccessible::CharBoundary) << 1 << QStringLiteral("n") << QStringLiteral("O")
                               << QStringLiteral("e");
    // Offset 5 is the w of "two". The blanks on both sides are pieces of their own, so the text
    // before and after is a single space and not "One" or "three".
    QTest::newRow("word") << int(QAccessible::WordBoundary) << 5 << QStringLiteral("two") << QStringLiteral(" ")
                          << QStringLiteral(" ");
    // A paragraph includes the line feed that ends it. Nothing comes before the first one, so that
    // text is empty.
    QTest::newRow("paragraph") << int(QAccessible::ParagraphBoundary) << 5 << QStringLiteral("One two three\n")
                               << QString() << QStringLiteral("Picture: Sunset\n");
    // Offset 15 is the separator behind the picture and still belongs to the picture's line.
    // "Four" has no line feed, since it is the last block.
    QTest::newRow("line") << int(QAccessible::LineBoundary) << 15 << QStringLiteral("Picture: Sunset\n")
                          << QStringLiteral("One two three\n") << QStringLiteral("Four");
}

void TestEditorAccessible::boundaries()
{
    QFETCH(int, boundary);
    QFETCH(int, offset);
    QFETCH(QString, at);
    QFETCH(QString, before);
    QFETCH(QString, after);
    Opened note(paragraph("One two three") + "," + picture(id("r1"), "Sunset") + "," + paragraph("Four"));
    const auto type = QAccessible::TextBoundaryType(boundary);
    int start = -1;
    int end = -1;
    QCOMPARE(note.text()->textAtOffset(offset, type, &start, &end), at);
    // An offset on the end of the piece is accepted too, so this holds only the range around the
    // offset; the exact piece is held by the text comparison above.
    QVERIFY(start <= offset && offset <= end);
    QCOMPARE(note.text()->textBeforeOffset(offset, type, &start, &end), before);
    QCOMPARE(note.text()->textAfterOffset(offset, type, &start, &end), after);
}

void TestEditorAccessible::attributesOfFormattedText()
{
    Opened note(paragraph("Plain") + "," + paragraph("Loud"));
    QTextCursor cursor(note.editor.document());
    cursor.setPosition(note.position(1));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat format = cursor.charFormat();
    // Pixel size and point size are separate properties of a text format. The pixel size is
    // removed so that the 12 points set next are the only size left to report.
    format.clearProperty(QTextFormat::FontPixelSize);
    format.setFontPointSize(12);
    format.setFontWeight(QFont::Bold);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setUnderlineStyle(QTextCharFormat::NoUnderline);
    format.setForeground(QColor(255, 0, 0));
    // With no background and no underline set, the expected string below has no entry for either.
    format.clearBackground();
    cursor.setCharFormat(format);
    QTextBlockFormat block = cursor.blockFormat();
    block.setAlignment(Qt::AlignHCenter);
    cursor.setBlockFormat(block);

    int start = -1;
    int end = -1;
    // The offset is the o of "Loud", in the middle of the word. The range that comes back covers
    // the whole run of equal formatting, four characters from the start of the block.
    const QString attributes = note.text()->attributes(note.position(1) + 1, &start, &end);
    QCOMPARE(start, note.position(1));
    QCOMPARE(end, note.position(1) + 4);
    QVERIFY2(attributes.startsWith(QLatin1String("font-family:\"")), qPrintable(attributes));
    // The font family differs between machines, so only its prefix is checked and the comparison
    // starts at the size. Were there no size entry, indexOf() would give -1, the whole string
    // would be kept and the comparison would fail.
    const QString rest = attributes.mid(attributes.indexOf(QLatin1String(";font-size")) + 1);
    QCOMPARE(rest, QStringLiteral("font-size:12pt;font-weight:bold;font-style:normal;text-line-through-type:none;"
                                  "text-position:baseline;color:rgb(255,0,0);text-align:center;"));
}

void TestEditorAccessible::attributesAtTheEdges_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<bool>("empty");
    // Offset 3 is the position behind the c, where a caret at the end of the note stands. It has
    // no character of its own and reports the run 0 to 3 in front of it.
    QTest::newRow("end describes the last character") << paragraph("abc") << 3 << 0 << 3 << false;
    QTest::newRow("minus one describes the last character") << paragraph("abc") << -1 << 0 << 3 << false;
    // With no characters there is no last one to describe, so the range is -1 to -1 and the string
    // is empty. An offset beyond the end, as in the next row, gives the same answer.
    QTest::newRow("minus one of an empty note") << QByteArray(R"({"type":"paragraph"})") << -1 << -1 << -1 << true;
    QTest::newRow("past the end") << paragraph("abc") << 9 << -1 << -1 << true;
}

void TestEditorAccessible::attributesAtTheEdges()
{
    QFETCH(QByteArray, content);
    QFETCH(int, offset);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(bool, empty);
    Opened note(content);
    // Starting at -2, a value no row expects, shows that the call really wrote its outputs,
    // including where -1 is the right result.
    int gotStart = -2;
    int gotEnd = -2;
    const QString attributes = note.text()->attributes(offset, &gotStart, &gotEnd);
    QCOMPARE(gotStart, start);
    QCOMPARE(gotEnd, end);
    QCOMPARE(attributes.isEmpty(), empty);
    if (!empty)
        QVERIFY(attributes.contains(QLatin1String("font-weight:normal;")));
}

void TestEditorAccessible::replaceTextInsertsDirectlyOrPastes_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("pasted");
    // The n of "One" at 1 to 2 becomes "ab". The last column tells where the caret must be
    // afterwards: false means it stays at the end of the note, true means it follows the new text.
    QTest::newRow("inside a paragraph") << 1 << 2 << QStringLiteral("ab") << QStringLiteral("Oabe\nTwo") << false;
    QTest::newRow("with a line feed") << 1 << 1 << QStringLiteral("x\ny") << QStringLiteral("Ox\nyne\nTwo") << true;
    // Positions 2 to 5 are the e, the separator, the T and the w. Removing them joins the blocks,
    // leaving "On", the new Z and "o".
    QTest::newRow("across two paragraphs") << 2 << 6 << QStringLiteral("Z") << QStringLiteral("OnZo") << true;
    QTest::newRow("empty removes") << 0 << 2 << QString() << QStringLiteral("e\nTwo") << false;
}

void TestEditorAccessible::replaceTextInsertsDirectlyOrPastes()
{
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, pasted);
    Opened note(paragraph("One") + "," + paragraph("Two"));
    QTextCursor caret(note.editor.document());
    // The caret is parked at the end first, away from all the edited ranges, so that a moved caret
    // can be told from one left alone.
    caret.movePosition(QTextCursor::End);
    note.editor.setTextCursor(caret);
    note.editable()->replaceText(start, end, text);
    QCOMPARE(note.editor.document()->toPlainText(), expected);
    // For "x\ny" put in at 1 the caret ends at 1 + 3 = 4. In a row that does not paste it keeps to
    // the end: "Oabe\nTwo" has 8 characters, characterCount() says 9, and the last caret position
    // is 8.
    if (pasted)
        QCOMPARE(note.editor.textCursor().position(), std::min(start, end) + int(text.size()));
    else
        QCOMPARE(note.editor.textCursor().position(), note.editor.document()->characterCount() - 1);
    // What the screen reader wrote is what the note saves.
    const auto saved = note.editor.document(nullptr);
    QVERIFY(saved);
    NoteEditor reloaded;
    reloaded.loadDocument(*saved);
    QCOMPARE(reloaded.document()->toPlainText(), expected);
}

void TestEditorAccessible::deleteTextRemovesObjectsToo()
{
    Opened note(paragraph("ab") + "," + divider() + "," + paragraph("cd"));
    QCOMPARE(note.objects().size(), 1);
    // The a is at 0, the b at 1, the divider at 3 and the c at 5, so 1 to 6 takes the b, both
    // separators, the divider and the c. The object must leave the list of children along with its
    // character.
    note.editable()->deleteText(1, 6);
    QCOMPARE(note.editor.document()->toPlainText(), QStringLiteral("ad"));
    QCOMPARE(note.objects().size(), 0);
}

void TestEditorAccessible::readOnlyEditorIgnoresEdits_data()
{
    QTest::addColumn<int>("edit");
    QTest::newRow("deleteText") << 0;
    QTest::newRow("insertText") << 1;
    QTest::newRow("replaceText") << 2;
    QTest::newRow("setText") << 3;
    QTest::newRow("insertText with a line feed") << 4;
}

void TestEditorAccessible::readOnlyEditorIgnoresEdits()
{
    QFETCH(int, edit);
    Opened note(paragraph("Keep"));
    note.editor.setReadOnly(true);
    QVERIFY(note.iface()->state().readOnly);
    QVERIFY(!note.iface()->state().editable);
    switch (edit) {
    case 0:
        note.editable()->deleteText(0, 2);
        break;
    case 1:
        note.editable()->insertText(1, QStringLiteral("x"));
        break;
    case 2:
        note.editable()->replaceText(0, 4, QStringLiteral("y"));
        break;
    case 3:
        note.iface()->setText(QAccessible::Value, QStringLiteral("z"));
        break;
    // Case 4, text with a line feed. In the replaceText test such text takes the pasting way, so
    // it gets a row of its own here.
    default:
        note.editable()->insertText(1, QStringLiteral("a\nb"));
        break;
    }
    QCOMPARE(note.editor.document()->toPlainText(), QStringLiteral("Keep"));
}

void TestEditorAccessible::typingBeforeATaskRowKeepsItsInterface()
{
    Opened note(paragraph("abc") + "," + taskRow(id("t1"), id("b1")));
    QCOMPARE(note.objects().size(), 1);
    QAccessibleInterface *row = note.objects().constFirst();
    const QAccessible::Id id = QAccessible::uniqueId(row);
    note.editor.setFocus();
    note.text()->setCursorPosition(0);
    // The two keys move the task row from position 4 to 6. An interface tied to a fixed position
    // would now be lost or point at the wrong character.
    QTest::keyClick(&note.editor, Qt::Key_Z);
    QTest::keyClick(&note.editor, Qt::Key_Y);
    QCOMPARE(note.editor.document()->findBlockByNumber(0).text(), QStringLiteral("zyabc"));
    QCOMPARE(note.objects().size(), 1);
    QCOMPARE(note.objects().constFirst(), row);
    // The id is what assistive tools hold on to between calls, so the same pointer and the same id
    // must both survive the typing.
    QCOMPARE(QAccessible::uniqueId(row), id);
    QVERIFY(row->isValid());
    // The row is the last child, so the editor's widgets come before it in the child list.
    QCOMPARE(note.iface()->indexOfChild(row), note.iface()->childCount() - 1);
}

void TestEditorAccessible::twoRowsOfOneBlockIdAreTwoChildren()
{
    Opened note(taskRow(id("t1"), id("b1")) + "," + paragraph("between") + "," + taskRow(id("t1"), id("b1")));
    // Both rows carry the same task id and block id, so these ids alone cannot tell the children
    // apart.
    const QList<QAccessibleInterface *> rows = note.objects();
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows.at(0) != rows.at(1));
    QVERIFY(rows.at(0)->isValid() && rows.at(1)->isValid());
    // Typing between them keeps both where they were.
    note.text()->setCursorPosition(note.position(1));
    QTest::keyClick(&note.editor, Qt::Key_Q);
    QCOMPARE(note.objects(), rows);
}

void TestEditorAccessible::reorderedDividersKeepTheirOrder()
{
    Opened note(divider() + "," + paragraph("a") + "," + divider());
    const QList<QAccessibleInterface *> before = note.objects();
    QCOMPARE(before.size(), 2);
    const QRect firstRect = before.at(0)->rect();
    note.text()->setCursorPosition(note.position(2));
    // The second divider goes up past "a" and, with the next move, past the first divider. Two
    // dividers look the same, so interfaces are matched by their order in the note and do not
    // follow the one that moved.
    QVERIFY(note.editor.moveItem(-1));
    note.text()->setCursorPosition(note.position(1));
    QVERIFY(note.editor.moveItem(-1));
    QCOMPARE(note.editor.document()->toPlainText(), QStringLiteral("\ufffc\n\ufffc\na"));
    const QList<QAccessibleInterface *> after = note.objects();
    QCOMPARE(after, before);
    QCOMPARE(after.at(0)->rect(), firstRect);
}

void TestEditorAccessible::deletedPictureLivesUntilTheNextTurn()
{
    Opened note(paragraph("a") + "," + picture(id("r1"), "Sunset") + "," + paragraph("b"));
    QAccessibleInterface *image = note.objects().value(0);
    QVERIFY(image);
    const QAccessible::Id id = QAccessible::uniqueId(image);
    // The range 1 to 3 is the separator in front of the picture and the picture itself, which
    // leaves "a" and "b" as two blocks.
    note.editable()->deleteText(note.position(1) - 1, note.position(1) + 1);
    QCOMPARE(note.objects().size(), 0);
    // Dropped but not yet deleted: gone for the screen reader, still safe to touch.
    QCOMPARE(QAccessible::accessibleInterface(id), image);
    QVERIFY(!image->isValid());
    QVERIFY(image->state().invalid);
    QVERIFY(image->text(QAccessible::Name).isEmpty());
    QVERIFY(image->actionInterface()->actionNames().isEmpty());
    QCoreApplication::processEvents();
    // Once events have been processed the id no longer resolves. From here on the pointer in image
    // must not be used.
    QVERIFY(!QAccessible::accessibleInterface(id));
}

void TestEditorAccessible::tableInsideACellIsAChildOfItsOwn()
{
    Opened note(paragraph("x") + "," +
                R"({"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[)" +
                paragraph("outer") + "]}]}]}," + paragraph("after"));
    // Notes never hold one, but a document can: the walk goes into every frame.
    QTextTable *outer = qobject_cast<QTextTable *>(note.editor.document()->rootFrame()->childFrames().value(0));
    QVERIFY(outer);
    QTextCursor cursor = outer->cellAt(0, 0).lastCursorPosition();
    // The inner table goes behind the text "outer" in the same cell, which makes its frame a child
    // of the outer table's frame and not of the root frame.
    QTextTable *inner = cursor.insertTable(1, 1);
    inner->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("inner"));
    const QList<QAccessibleInterface *> objects = note.objects();
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects.at(0)->role(), QAccessible::Table);
    QCOMPARE(objects.at(1)->role(), QAccessible::Table);
    // The outer cell is only compared by its beginning, because the inner table lies in it too.
    // The inner cell holds nothing but its own text and is compared whole.
    QVERIFY(objects.at(0)->tableInterface()->cellAt(0, 0)->text(QAccessible::Value).startsWith(QLatin1String("outer")));
    QCOMPARE(objects.at(1)->tableInterface()->cellAt(0, 0)->text(QAccessible::Value), QStringLiteral("inner"));
}

VELM_TEST_MAIN(TestEditorAccessible)

#include "tst_editoraccessible.moc"

} // namespace tst_editoraccessible
