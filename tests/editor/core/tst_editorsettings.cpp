/*
 * Checks how a NoteEditor reacts when its look or surroundings change: contrast, palette, text
 * size, gutter width and the provider of its resources. A test builds its own editor, loads JSON
 * made with doc() where it needs text, changes a setting, and then inspects the QTextDocument
 * underneath or the note that saved() hands back. Signal spies are attached after loading and
 * typing, so that only the step under test is counted. The high-contrast source is set through a
 * free function rather than on an editor, so it outlives a test and cleanup() has to reset it.
 */
#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "platform/contrasthints.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tst_editorsettings {

using velm::editor::NoteEditor;

namespace {

QByteArray doc(const QByteArray &content)
{
    return editorfixture::docJson(content);
}

QByteArray para(const QByteArray &text)
{
    return editorfixture::paragraphJson(text);
}

// A note the editor refuses to hand back turns into a string starting with "refused: ", so a
// failing QCOMPARE prints the reason and an empty optional is not dereferenced. NoteEditor's own
// document() hides the one inherited from QTextEdit, which is why the tests spell out
// QTextEdit::document() to reach the QTextDocument.
QByteArray saved(const NoteEditor &editor)
{
    QString error;
    const std::optional<velm::doc::Node> node = editor.document(&error);
    return node ? editorfixture::canonicalJson(*node) : "refused: " + error.toUtf8();
}

// charFormat() describes the character before the cursor: position 1 reads the first character,
// and position 5 in "old new" reads the "n". A font sized in points would report -1 here.
int pixelSizeAt(const NoteEditor &editor, int position)
{
    QTextCursor at(editor.QTextEdit::document());
    at.setPosition(position);
    return at.charFormat().font().pixelSize();
}

} // namespace

class EditorSettingsTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each data row, also after a failed one, so a faked desktop setting
    // cannot reach the next row.
    void cleanup() { velm::platform::setHighContrastSourceForTesting({}); }

    // The desktop's high-contrast mode counts as much as the program's own setting, and brings the
    // desktop's link colour with it.
    void desktopContrastStylesTheEditor_data()
    {
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<bool>("setting");
        QTest::newRow("neither") << false << false;
        QTest::newRow("the desktop's") << true << false;
        QTest::newRow("the program's") << false << true;
        QTest::newRow("both") << true << true;
    }

    void desktopContrastStylesTheEditor()
    {
        QFETCH(bool, desktop);
        QFETCH(bool, setting);
        // Set before the editor exists, so the faked value is in force for the constructor as well
        // as for the setters below.
        velm::platform::setHighContrastSourceForTesting([desktop] { return desktop; });
        QPalette palette = editorfixture::lightPalette();
        palette.setColor(QPalette::Link, QColor(0x12, 0x34, 0x56));
        NoteEditor editor;
        editor.setPalette(palette);
        editor.setHighContrastColors(setting);
        QCOMPARE(editor.style().highContrastColors, desktop || setting);
        // The link colour tells the two sources apart: in the row "the program's" the style is
        // high contrast, yet the palette's link colour must not be taken over.
        QCOMPARE(editor.style().linkColor == QColor(0x12, 0x34, 0x56), desktop);
    }

    void gutterWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QMargins>("margins");
        // The 28 px left of the text are inside the viewport (fold arrows and the grip are drawn
        // and clicked there); only the gutter lies outside it.
        QTest::newRow("none") << 0 << QMargins(0, 8, 28, 24);
        QTest::newRow("negative counts as none") << -5 << QMargins(0, 8, 28, 24);
        QTest::newRow("line numbers") << 40 << QMargins(40, 8, 28, 24);
    }

    void gutterWidth()
    {
        QFETCH(int, width);
        QFETCH(QMargins, margins);
        NoteEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // Starting from 17 makes the tested width a real change. Otherwise the rows for 0 and -5
        // would pass even if the setter did nothing.
        editor.setGutterWidth(17);
        editor.setGutterWidth(width);
        QCOMPARE(editor.gutterWidth(), std::max(0, width));
        const QRect area = editor.viewport()->geometry();
        // QRect::right() is left + width - 1, hence the extra 1. In an editor 400 px wide with a
        // right margin of 28, right() is 371 and 400 - 371 - 1 gives 28.
        QCOMPARE(QMargins(area.left(), area.top(), editor.width() - area.right() - 1,
                          editor.height() - area.bottom() - 1),
                 margins);
        // The text starts where it always did: 28 px and the document margin right of the gutter.
        const QRect caret = editor.cursorRect(QTextCursor(editor.QTextEdit::document()));
        // cursorRect() is in viewport coordinates, so the viewport's left edge is added to compare
        // within the editor. A gutter of 40 puts the caret at 40 + 28 + 4 = 72.
        QCOMPARE(area.left() + caret.left(), std::max(0, width) + 28 + 4);
    }

    // A change of colours or text size restyles the note; what the user did stays undoable.
    void restyleKeepsTheUndoHistory_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<int>("pixels");
        QTest::newRow("text size") << 0 << 30;
        // 15 is the size a new editor starts with, so this row and the next also check that a
        // colour change leaves the text size alone.
        QTest::newRow("palette") << 1 << 15;
        QTest::newRow("high contrast") << 2 << 15;
    }

    void restyleKeepsTheUndoHistory()
    {
        QFETCH(int, change);
        QFETCH(int, pixels);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(para("old"))));
        QTextCursor cursor = editor.textCursor();
        cursor.movePosition(QTextCursor::End);
        editor.setTextCursor(cursor);
        QTest::keyClicks(&editor, " new");
        const QByteArray typed = saved(editor);
        QSignalSpy edited(&editor, &NoteEditor::edited);
        if (change == 0)
            editor.setTextSize(pixels);
        else if (change == 1)
            editor.setPalette(editorfixture::darkPalette());
        else
            editor.setHighContrastColors(true);
        QCOMPARE(edited.count(), 0);
        QCOMPARE(saved(editor), typed);
        // Position 5 lies in the typed " new", so the restyle must reach what the user typed and
        // not just what was loaded.
        QCOMPARE(pixelSizeAt(editor, 5), pixels);

        // The restyle is no step of its own: Undo takes back the typing and keeps the new look,
        // and Redo brings the typing back.
        QVERIFY(editor.QTextEdit::document()->isUndoAvailable());
        // The number of undo steps the typing makes is left open, so the loop empties the stack. A
        // recorded size change would be taken back here too, and the pixel check below would fail.
        while (editor.QTextEdit::document()->isUndoAvailable())
            editor.undo();
        QCOMPARE(saved(editor),
                 editorfixture::canonicalJson(editorfixture::parsedDocument(doc(para("old")))));
        QCOMPARE(pixelSizeAt(editor, 1), pixels);
        while (editor.QTextEdit::document()->isRedoAvailable())
            editor.redo();
        QCOMPARE(saved(editor), typed);
    }

    // A note that was loaded and then restyled must still count as untouched, so both the undo
    // stack and the document's modified flag are checked.
    void restyleOfAFreshNoteAddsNoUndoStep()
    {
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(para("text"))));
        editor.setTextSize(22);
        QCOMPARE(pixelSizeAt(editor, 1), 22);
        QVERIFY(!editor.QTextEdit::document()->isUndoAvailable());
        QVERIFY(!editor.QTextEdit::document()->isModified());
    }

    void restyleOnlyWhenNeeded_data()
    {
        QTest::addColumn<bool>("sizeCall");
        QTest::addColumn<bool>("restyles");
        QTest::newRow("same text size still restyles") << true << true;
        QTest::newRow("same contrast does nothing") << false << false;
    }

    // sizeCall picks the setter, and both setters get the value already in force. contentsChange
    // on the document shows whether formats were rewritten: setTextSize() does so regardless,
    // setHighContrastColors() leaves the document alone.
    void restyleOnlyWhenNeeded()
    {
        QFETCH(bool, sizeCall);
        QFETCH(bool, restyles);
        NoteEditor editor;
        editor.loadDocument(editorfixture::parsedDocument(doc(para("text"))));
        QSignalSpy changes(editor.QTextEdit::document(), &QTextDocument::contentsChange);
        if (sizeCall)
            editor.setTextSize(editor.textSize());
        else
            editor.setHighContrastColors(false);
        QCOMPARE(changes.count() > 0, restyles);
    }

    void resourceProviderRemeasuresWithoutEdit()
    {
        NoteEditor editor;
        editor.resize(400, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.loadDocument(editorfixture::parsedDocument(doc(para("text"))));
        QSignalSpy edited(&editor, &NoteEditor::edited);
        // Both providers are declared after the editor and so are destroyed before it. The editor
        // is given their bare addresses, and the nullptr call below detaches the second while it
        // still exists.
        editorfixture::FakeResources first;
        editorfixture::FakeResources second;
        editor.setResourceProvider(&first);
        editor.setResourceProvider(&second);
        QCOMPARE(editor.resourceProvider(), &second);
        // Only the current provider's news make the editor measure its atoms again.
        QSignalSpy relaid(editor.QTextEdit::document()->documentLayout(),
                          &QAbstractTextDocumentLayout::update);
        emit first.events().arrived({QStringLiteral("x")});
        QCOMPARE(relaid.count(), 0);
        emit second.events().arrived({QStringLiteral("x")});
        QVERIFY(relaid.count() > 0);
        editor.setResourceProvider(nullptr);
        // Taking the provider away may itself cause a layout update, so counting starts afresh
        // before the detached provider speaks.
        relaid.clear();
        emit second.events().arrived({QStringLiteral("x")});
        QCOMPARE(relaid.count(), 0);
        QCOMPARE(edited.count(), 0);
    }

    // The contents card counts the note's headings, so it can only be measured on the whole note.
    void contentsCardMeasuredOnTheWholeNote()
    {
        QByteArray content = "{\"type\":\"tableOfContents\"}";
        // The loop counter is the last digit of the anchor id, which gives the five headings
        // distinct anchors.
        for (int i = 0; i < 5; ++i)
            content += ",{\"type\":\"heading\",\"attrs\":{\"level\":1,\"anchorId\":"
                       "\"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a0" +
                       QByteArray::number(i) + "\"},\"content\":[{\"type\":\"text\",\"text\":\"H\"}]}";
        NoteEditor editor;
        editor.resize(500, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.loadDocument(editorfixture::parsedDocument(doc(content)));
        QTextDocument *text = editor.QTextEdit::document();
        const QTextBlock card = text->begin();
        const double height = text->documentLayout()->blockBoundingRect(card).height();
        // The bound is 5 * 22 + 34 = 144 px, a minimum and not the exact height. A card measured
        // while the headings were still missing would have none to count.
        QVERIFY2(height >= 5 * 22 + 34, qPrintable(QString::number(height)));
    }
};

// The Q_OBJECT class lives in a source file, so its moc output has to be included after it, as
// below.
VELM_TEST_MAIN(EditorSettingsTest)

#include "tst_editorsettings.moc"

} // namespace tst_editorsettings
