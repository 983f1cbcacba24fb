/*
 * Drives the formatting bar as a user would and checks both the bar and the note it edits. A
 * Window shows a bar and an editor loaded from JSON; a test puts the cursor or selection in place,
 * works a combo, button or dialog, and reads the result from the control or from the saved JSON.
 * Bar and editor are tied in both directions: moving the cursor changes what the bar shows, and a
 * choice in the bar changes the note. Combo items and mark buttons are addressed by number, so
 * their order is part of what the tests expect.
 */
#include "editor/companions/formatbar.h"
#include "editor/core/noteeditor.h"

#include "blocknotation.h"
#include "editorfixture.h"
#include "tests/testmain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace tst_formatbar {

using velm::editor::FormatBar;
using velm::editor::NoteEditor;

namespace {

// The outer widget is held by value and, as Qt parent, deletes the editor and the bar; the two
// pointers do not own them and are valid as long as the Window lives. The window is shown first
// because keys, focus and popups need it on screen.
struct Window {
    QWidget window;
    NoteEditor *editor;
    FormatBar *bar;

    explicit Window(const QByteArray &content, int width = 1100)
    {
        auto *layout = new QVBoxLayout(&window);
        editor = new NoteEditor(&window);
        editor->loadDocument(editorfixture::parsedDocument(editorfixture::docJson(content)));
        bar = new FormatBar(editor, &window);
        layout->addWidget(bar);
        layout->addWidget(editor);
        window.resize(width, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        editor->setFocus();
    }
    void place(int position)
    {
        // textCursor() returns a copy, so moving it does nothing until setTextCursor() hands it
        // back.
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(position);
        editor->setTextCursor(cursor);
    }
    void selectAll()
    {
        QTextCursor cursor = editor->textCursor();
        cursor.select(QTextCursor::Document);
        editor->setTextCursor(cursor);
    }
    // Opens the combo's list with the keyboard, walks to the item and presses Return.
    void choose(QComboBox *combo, int index)
    {
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
        QAbstractItemView *view = combo->view();
        QVERIFY(QTest::qWaitFor([view] { return view->isVisible(); }));
        // The list opens on the combo's current item, so the walk starts there: from row 5 to row
        // 2 it presses Up three times, and when the row already matches it presses no arrow.
        int row = view->currentIndex().row();
        while (row < index) {
            QTest::keyClick(view, Qt::Key_Down);
            ++row;
        }
        while (row > index) {
            QTest::keyClick(view, Qt::Key_Up);
            --row;
        }
        QCOMPARE(view->currentIndex().row(), index);
        QTest::keyClick(view, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([view] { return !view->isVisible(); }));
    }
    // Types into the size box and presses Return.
    void typeSize(const QString &text)
    {
        QLineEdit *edit = bar->sizeBox()->lineEdit();
        edit->setFocus();
        // The typed text has to replace the old size, not be added to it.
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QByteArray saved() const { return blocknotation::saved(*editor); }
};

// The pieces are joined without escaping, so text must hold no quotes or backslashes and marks
// must be a complete JSON array, if only "[]".
QByteArray marked(const QByteArray &text, const QByteArray &marks)
{
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text + R"(","marks":)" + marks + "}]}";
}

// In the loaded document "Head" starts at 0 and "code" at 5, since the paragraph break takes one
// position; position 6 is thus inside the code block. The divider is block 2 and the body block 3,
// which the tests look up by block number.
const QByteArray threeKinds = R"({"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"Head"}]},)"
                              R"({"type":"codeBlock","content":[{"type":"text","text":"code"}]},)"
                              R"({"type":"horizontalRule"},)"
                              R"({"type":"paragraph","content":[{"type":"text","text":"body"}]})";

} // namespace

class TestFormatBar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setPalette(editorfixture::lightPalette()); }
    void namesAndOverflow();
    void styleFollowsTheBlock();
    void codeBlockChoiceKeepsACodeBlock();
    void styleChoicesAreSaved();
    void sizes_data();
    void sizes();
    void unknownFamilyShowsSansSerif();
    void choosingSansSerifRemovesTheMark();
    void markButtonsToggle();
    void linkAddress_data();
    void linkAddress();
    void readOnlyDisables();
    void coloursAreDescribed_data();
    void coloursAreDescribed();
    void signatureEntryStaysHidden();
    void glyphsAtBothRatios();
};

void TestFormatBar::namesAndOverflow()
{
    // At 200 pixels the bar cannot fit its controls, and QToolBar then shows its extension button,
    // which Qt itself names qt_toolbar_ext_button.
    Window w(editorfixture::paragraphJson("x"), 200);
    QCOMPARE(w.bar->objectName(), QStringLiteral("formatBar"));
    QCOMPARE(w.bar->accessibleName(), QStringLiteral("Formatting"));
    QVERIFY(!w.bar->isMovable());
    auto *more = w.bar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
    QVERIFY(more);
    QVERIFY(more->isVisible());
    QCOMPARE(more->accessibleName(), QStringLiteral("More"));
    QCOMPARE(w.bar->markButton(0)->accessibleName(), QStringLiteral("Bold"));
    QCOMPARE(w.bar->markButton(3)->accessibleName(), QStringLiteral("Strikethrough"));
    QCOMPARE(w.bar->markButton(3)->toolTip(), QStringLiteral("Strikethrough (Ctrl+Shift+X)"));
}

// A code block switches off font, size, marks, text colour and alignment but leaves the style box
// on, as the way back to another style. On a divider the style box is off too, though it still
// reads Body Text.
void TestFormatBar::styleFollowsTheBlock()
{
    Window w(threeKinds);
    w.place(1);
    QCOMPARE(w.bar->styleBox()->currentText(), QStringLiteral("Heading 3"));
    QVERIFY(w.bar->fontBox()->isEnabled());
    QVERIFY(w.bar->alignmentButton()->isEnabled());
    w.place(6);
    QCOMPARE(w.bar->styleBox()->currentText(), QStringLiteral("Code Block"));
    QVERIFY(!w.bar->fontBox()->isEnabled());
    QVERIFY(!w.bar->sizeBox()->isEnabled());
    QVERIFY(!w.bar->markButton(0)->isEnabled());
    QVERIFY(!w.bar->textColorButton()->isEnabled());
    QVERIFY(!w.bar->alignmentButton()->isEnabled());
    QVERIFY(w.bar->styleBox()->isEnabled());
    // The divider is a node block.
    w.place(w.editor->document()->findBlockByNumber(2).position());
    QCOMPARE(velm::editor::currentBlock(w.editor).kind, velm::blocks::BlockKind::node);
    QCOMPARE(w.bar->styleBox()->currentText(), QStringLiteral("Body Text"));
    QVERIFY(!w.bar->styleBox()->isEnabled());
    w.place(w.editor->document()->findBlockByNumber(3).position());
    QCOMPARE(w.bar->styleBox()->currentText(), QStringLiteral("Body Text"));
    QVERIFY(w.bar->styleBox()->isEnabled());
}

void TestFormatBar::codeBlockChoiceKeepsACodeBlock()
{
    Window w(threeKinds);
    w.place(6);
    const QByteArray before = w.saved();
    w.choose(w.bar->styleBox(), 5);
    QCOMPARE(w.saved(), before);
    QCOMPARE(w.bar->styleBox()->currentIndex(), 5);
}

void TestFormatBar::styleChoicesAreSaved()
{
    Window w(editorfixture::paragraphJson("words"));
    w.place(2);
    w.choose(w.bar->styleBox(), 2);
    // The caret in this notation marks the cursor, which stays at position 2 through the change of
    // style.
    QCOMPARE(blocknotation::describe(*w.editor), QStringLiteral(":h2:wo^rds"));
    QVERIFY(w.editor->hasFocus());
    w.choose(w.bar->styleBox(), 5);
    QCOMPARE(velm::editor::currentBlock(w.editor).kind, velm::blocks::BlockKind::codeBlock);
    // Save, load again and compare with what the editor showed.
    const QByteArray saved = w.saved();
    // Loading the saved bytes into a second editor and saving again must give the same bytes, so
    // that loading and saving agree with each other on a code block.
    NoteEditor again;
    again.loadDocument(editorfixture::parsedDocument(saved));
    QCOMPARE(again.document()->toPlainText(), w.editor->document()->toPlainText());
    QCOMPARE(blocknotation::saved(again), saved);
    w.choose(w.bar->styleBox(), 0);
    QCOMPARE(blocknotation::describe(*w.editor), QStringLiteral(":p:wo^rds"));
}

// Sizes are limited to 8 to 72: 100 is stored as 72 and 5 as 8. The default, 12, is stored as no
// mark at all, which the empty sizeMark stands for, and letters leave the old 20. The expected
// text has attrs before type because QJsonObject writes its keys sorted.
void TestFormatBar::sizes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("sizeMark");
    QTest::newRow("too big") << "100" << QByteArray(R"({"attrs":{"size":72},"type":"fontSize"})");
    QTest::newRow("too small") << "5" << QByteArray(R"({"attrs":{"size":8},"type":"fontSize"})");
    QTest::newRow("in the list") << "18" << QByteArray(R"({"attrs":{"size":18},"type":"fontSize"})");
    QTest::newRow("not in the list") << "13" << QByteArray(R"({"attrs":{"size":13},"type":"fontSize"})");
    QTest::newRow("twelve removes") << "12" << QByteArray();
    QTest::newRow("letters do nothing") << "abc" << QByteArray(R"({"attrs":{"size":20},"type":"fontSize"})");
}

void TestFormatBar::sizes()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, sizeMark);
    Window w(marked("sized", R"([{"type":"fontSize","attrs":{"size":20}}])"));
    w.selectAll();
    QCOMPARE(w.bar->sizeBox()->currentText(), QStringLiteral("20"));
    const int items = w.bar->sizeBox()->count();
    w.typeSize(typed);
    const QByteArray saved = w.saved();
    if (sizeMark.isEmpty())
        QVERIFY2(!saved.contains("fontSize"), saved.constData());
    else
        QVERIFY2(saved.contains(sizeMark), saved.constData());
    // Typed sizes never join the list.
    QCOMPARE(w.bar->sizeBox()->count(), items);
}

void TestFormatBar::unknownFamilyShowsSansSerif()
{
    {
        // Text without a size mark shows the default size.
        Window plain(editorfixture::paragraphJson("plain"));
        plain.selectAll();
        QCOMPARE(plain.bar->sizeBox()->currentText(), QStringLiteral("12"));
    }
    Window w(editorfixture::paragraphJson("a") + ","
             + marked("b", R"([{"type":"fontFamily","attrs":{"family":"monospace"}}])"));
    // The a is at 0, the break at 1 and the b at 2, so position 3 stands just behind the monospace
    // letter.
    w.place(3);
    QCOMPARE(w.bar->fontBox()->currentText(), QStringLiteral("Monospace"));
    // Notes never store another family, but text pasted or typed may carry one.
    w.place(0);
    QTextCursor cursor = w.editor->textCursor();
    cursor.setPosition(1, QTextCursor::KeepAnchor);
    w.editor->setTextCursor(cursor);
    w.editor->setMark({QStringLiteral("fontFamily"), QJsonObject{{QStringLiteral("family"), QStringLiteral("fantasy")}}});
    w.bar->updateState();
    QCOMPARE(w.bar->fontBox()->currentIndex(), 0);
    QCOMPARE(w.bar->fontBox()->currentText(), QStringLiteral("Sans Serif"));
}

// Sans Serif is item 0 and is stored as the absence of a fontFamily mark, so choosing it removes
// the mark instead of writing one. Item 2 does write a mark, with the family slabSerif.
void TestFormatBar::choosingSansSerifRemovesTheMark()
{
    Window w(marked("abc", R"([{"type":"fontFamily","attrs":{"family":"serif"}}])"));
    w.selectAll();
    QCOMPARE(w.bar->fontBox()->currentIndex(), 1);
    w.choose(w.bar->fontBox(), 0);
    QVERIFY(!w.saved().contains("fontFamily"));
    w.selectAll();
    w.choose(w.bar->fontBox(), 2);
    QVERIFY2(w.saved().contains(R"({"attrs":{"family":"slabSerif"},"type":"fontFamily"})"), w.saved().constData());
}

void TestFormatBar::markButtonsToggle()
{
    Window w(editorfixture::paragraphJson("make it"));
    w.selectAll();
    QVERIFY(!w.bar->markButton(0)->isChecked());
    QTest::mouseClick(w.bar->markButton(0), Qt::LeftButton);
    QVERIFY(w.bar->markButton(0)->isChecked());
    QVERIFY(w.editor->hasFocus());
    // The whole array is compared, so bold has to be the sole mark. For underline just its own
    // object is looked for, because the array then holds both marks.
    QVERIFY(w.saved().contains(R"("marks":[{"type":"bold"}])"));
    QTest::mouseClick(w.bar->markButton(2), Qt::LeftButton);
    QVERIFY(w.saved().contains(R"({"type":"underline"})"));
    QTest::mouseClick(w.bar->markButton(0), Qt::LeftButton);
    QVERIFY(!w.bar->markButton(0)->isChecked());
    QVERIFY(!w.saved().contains("bold"));
}

void TestFormatBar::linkAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("href");
    QTest::newRow("www gets https, case kept") << "  WwW.Example.com/Path " << true << "https://WwW.Example.com/Path";
    QTest::newRow("as typed") << " https://Example.com/a " << true << "https://Example.com/a";
    // No scheme is added; the editor takes no address without one.
    QTest::newRow("no scheme added") << "example.com" << true << "";
    QTest::newRow("mailto kept") << "mailto:a@b.c" << true << "mailto:a@b.c";
    QTest::newRow("empty changes nothing") << "   " << true << "";
    QTest::newRow("cancelled changes nothing") << "www.x.org" << false << "";
}

void TestFormatBar::linkAddress()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QString, href);
    Window w(editorfixture::paragraphJson("linked text"));
    w.selectAll();
    QString title;
    // Triggering the action opens a modal dialog and does not return until it closes, so the
    // answer is queued first and runs in the dialog's own event loop. If no dialog is found, title
    // stays empty and the comparison below fails.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        title = dialog->windowTitle();
        dialog->setTextValue(typed);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    w.bar->insertMenu()->actions().first()->trigger();
    QCOMPARE(title, QStringLiteral("Add Link"));
    w.selectAll();
    QCOMPARE(w.editor->linkHref(), href);
}

void TestFormatBar::readOnlyDisables()
{
    Window w(editorfixture::paragraphJson("text"));
    w.editor->setReadOnly(true);
    w.bar->updateState();
    for (QWidget *control : std::initializer_list<QWidget *>{
             w.bar->styleBox(), w.bar->fontBox(), w.bar->sizeBox(), w.bar->markButton(0), w.bar->markButton(3),
             w.bar->textColorButton(), w.bar->highlightButton(), w.bar->alignmentButton()})
        QVERIFY2(!control->isEnabled(), qPrintable(control->accessibleName()));
    w.editor->setReadOnly(false);
    w.bar->updateState();
    QVERIFY(w.bar->markButton(0)->isEnabled());
}

// Without a mark the buttons say Automatic and None. A palette colour is described by its name,
// Red for the text and Blue for the highlight here, and a colour outside the palettes by its hex
// code.
void TestFormatBar::coloursAreDescribed_data()
{
    QTest::addColumn<QByteArray>("marks");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("highlight");
    QTest::newRow("none") << QByteArray("[]") << "Automatic" << "None";
    QTest::newRow("palette names") << QByteArray(R"([{"type":"textColor","attrs":{"color":"#DC2626"}},)"
                                                 R"({"type":"highlight","attrs":{"color":"#BFDBFE"}}])")
                                   << "Red" << "Blue";
    QTest::newRow("outside the palettes") << QByteArray(R"([{"type":"textColor","attrs":{"color":"#123456"}}])")
                                          << "#123456" << "None";
}

void TestFormatBar::coloursAreDescribed()
{
    QFETCH(QByteArray, marks);
    QFETCH(QString, text);
    QFETCH(QString, highlight);
    Window w(marked("colour", marks));
    w.selectAll();
    QCOMPARE(w.bar->textColorButton()->accessibleDescription(), text);
    QCOMPARE(w.bar->highlightButton()->accessibleDescription(), highlight);
    QCOMPARE(w.bar->alignmentButton()->accessibleDescription(), QStringLiteral("Align Left"));
}

void TestFormatBar::signatureEntryStaysHidden()
{
    Window w(editorfixture::paragraphJson("x"));
    QStringList shown;
    // isVisible() is the action's own setting and does not need the menu to be open. A visible
    // separator would add an empty string, so the list below also demands that there is none.
    for (QAction *action : w.bar->insertMenu()->actions())
        if (action->isVisible())
            shown.append(action->text());
    QCOMPARE(shown, (QStringList{"Link…", "Attach File…", "Table", "Divider", "Quote", "Callout", "Code Block",
                                 "Toggle", "Table of Contents", "Link to Note…"}));
}

void TestFormatBar::glyphsAtBothRatios()
{
    Window w(editorfixture::paragraphJson("x"));
    for (const char *name : {"left", "center", "right", "justify", "bullets", "numbers", "checklist",
                                "textColor", "highlight"}) {
        const QIcon icon = w.bar->glyphIcon(QString::fromLatin1(name), QColor());
        const QList<QSize> sizes = icon.availableSizes();
        QVERIFY2(sizes.contains(QSize(18, 18)) && sizes.contains(QSize(36, 36)), name);
        // Size 18 at ratio 2.0 means 36 by 36 real pixels. The loop counts those that are not
        // fully transparent, and more than 20 of the 1,296 are required, so an empty glyph fails.
        const QImage image = icon.pixmap(QSize(18, 18), 2.0).toImage();
        QCOMPARE(image.size(), QSize(36, 36));
        int painted = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                painted += qAlpha(image.pixel(x, y)) > 0;
        QVERIFY2(painted > 20, name);
    }
    // The colour bar under the letter takes the given colour, or the default red.
    const QImage red = w.bar->glyphIcon("textColor", QColor()).pixmap(QSize(18, 18), 1.0).toImage();
    // Pixel (9, 15) lies near the middle column and the bottom of the 18 by 18 image, inside the
    // colour bar.
    QCOMPARE(red.pixelColor(9, 15), QColor("#DC2626"));
    const QImage blue = w.bar->glyphIcon("textColor", QColor("#2563EB")).pixmap(QSize(18, 18), 1.0).toImage();
    QCOMPARE(blue.pixelColor(9, 15), QColor("#2563EB"));
}

VELM_TEST_MAIN(TestFormatBar)

#include "tst_formatbar.moc"

} // namespace tst_formatbar
