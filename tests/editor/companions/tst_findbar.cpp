/*
 * Drives the find bar through a real, shown window: keys go into its fields, buttons are clicked,
 * and the outcome is read from the bar's matches and count text and from the editor's cursor,
 * extra selections and saved document. A test loads its paragraphs through Window, opens the bar,
 * types a search and then steps, replaces or closes. Positions in the assertions are document
 * positions, where a paragraph break takes one place. The application palette outlives a single
 * test, so the theme test sets it back to light at its end.
 */
#include "editor/companions/findbar.h"
#include "editor/core/noteeditor.h"

#include "blocknotation.h"
#include "editorfixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace tst_findbar {

using velm::editor::FindBar;
using velm::editor::NoteEditor;

namespace {

// A window holding the bar above its editor, as the note view places them.
struct Window {
    // Owns the editor and the bar as child widgets, so the two raw pointers below are valid as
    // long as this object and need no delete.
    QWidget window;
    NoteEditor *editor;
    FindBar *bar;

    // Takes the JSON of the blocks, separated by commas. The window is shown and exposed before a
    // test goes on because isVisible and hasFocus depend on a shown, active window; focus starts
    // in the editor.
    explicit Window(const QByteArray &content)
    {
        auto *layout = new QVBoxLayout(&window);
        editor = new NoteEditor(&window);
        bar = new FindBar(editor, &window);
        layout->addWidget(bar);
        layout->addWidget(editor);
        editor->loadDocument(editorfixture::parsedDocument(editorfixture::docJson(content)));
        window.resize(700, 500);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        editor->setFocus();
    }

    // Finds a field by accessible name, the same name assistive tools read, so renaming one breaks
    // these tests. Names passed here must exist, since an unknown one gives null and callers use
    // the result directly.
    QLineEdit *field(const QString &name) const
    {
        for (QLineEdit *edit : bar->findChildren<QLineEdit *>())
            if (edit->accessibleName() == name)
                return edit;
        return nullptr;
    }
    // Matches the accessible name or the visible text, and looks again on each call: the replace
    // toggle is found as Show Replace before a click and as Hide Replace after it.
    QAbstractButton *button(const QString &name) const
    {
        for (QAbstractButton *button : bar->findChildren<QAbstractButton *>())
            if (button->accessibleName() == name || button->text() == name)
                return button;
        return nullptr;
    }
    QString selected() const { return editor->textCursor().selectedText(); }
    int selectionStart() const { return editor->textCursor().selectionStart(); }
    // Anchor at from, cursor at to; KeepAnchor is what turns the second move into a selection.
    // Equal values select nothing.
    void select(int from, int to)
    {
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    }
};

// The comma is added once something has been written, so two texts give A,B and no leading comma
// that would break the JSON.
QByteArray paragraphs(const QList<QByteArray> &texts)
{
    QByteArray out;
    for (const QByteArray &text : texts)
        out += (out.isEmpty() ? "" : ",") + editorfixture::paragraphJson(text);
    return out;
}

QString documentText(const NoteEditor &editor)
{
    return editor.document()->toPlainText();
}

} // namespace

class TestFindBar : public QObject {
    Q_OBJECT

private slots:
    void typingFindsAndCounts();
    void emptyFieldShowsNothing();
    void f3AndShiftF3Wrap();
    void returnInFieldSteps();
    void findNextFromHiddenBarSeeds();
    void seeding_data();
    void seeding();
    void capShowsPlus();
    void readOnlyHidesReplace();
    void replaceCurrentMovesOn();
    void replaceAllIsOneUndoStep();
    void replacedCountStaysWhileEditing();
    void matchInCollapsedToggleIsRevealed();
    void escapeDismisses();
    void highlightsFollowTheTheme();
};

void TestFindBar::typingFindsAndCounts()
{
    Window w(paragraphs({"One cat, two Cats.", "A third cat"}));
    w.bar->openBar(false);
    QTest::keyClicks(w.field("Find"), "cat");
    // The search ignores case by default: it finds cat, the start of Cats, and the cat in the
    // second paragraph.
    QCOMPARE(int(w.bar->matches().size()), 3);
    QCOMPARE(w.bar->countText(), QStringLiteral("1 of 3"));
    QCOMPARE(w.selected(), QStringLiteral("cat"));
    QCOMPARE(w.editor->extraSelections().size(), 3);
    // Whole Words refuses "Cats".
    w.button("Whole Words")->click();
    QCOMPARE(int(w.bar->matches().size()), 2);
    QTest::keyClicks(w.field("Find"), "x");
    QCOMPARE(w.bar->countText(), QStringLiteral("Not found"));
    QVERIFY(w.editor->extraSelections().isEmpty());
}

void TestFindBar::emptyFieldShowsNothing()
{
    Window w(paragraphs({"abc"}));
    w.bar->openBar(false);
    QCOMPARE(w.bar->countText(), QString());
    QVERIFY(w.bar->matches().empty());
    QVERIFY(w.editor->extraSelections().isEmpty());
}

void TestFindBar::f3AndShiftF3Wrap()
{
    Window w(paragraphs({"ab ab", "ab"}));
    w.bar->openBar(false);
    QTest::keyClicks(w.field("Find"), "ab");
    QCOMPARE(w.bar->currentIndex(), 0);
    QTest::keyClick(w.field("Find"), Qt::Key_F3);
    QCOMPARE(w.bar->countText(), QStringLiteral("2 of 3"));
    QTest::keyClick(w.field("Find"), Qt::Key_F3);
    QCOMPARE(w.bar->currentIndex(), 2);
    QTest::keyClick(w.field("Find"), Qt::Key_F3);
    QCOMPARE(w.bar->currentIndex(), 0);
    QCOMPARE(w.selectionStart(), 0);
    QTest::keyClick(w.field("Find"), Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(w.bar->currentIndex(), 2);
    // The first paragraph fills 0 to 4 and its break is 5, so the match in the second starts at 6.
    QCOMPARE(w.selectionStart(), 6);
    // The buttons step the same way.
    w.button("Next")->click();
    QCOMPARE(w.bar->currentIndex(), 0);
    w.button("Previous")->click();
    QCOMPARE(w.bar->currentIndex(), 2);
}

void TestFindBar::returnInFieldSteps()
{
    Window w(paragraphs({"xy xy xy"}));
    w.bar->openBar(false);
    QTest::keyClicks(w.field("Find"), "xy");
    QTest::keyClick(w.field("Find"), Qt::Key_Return);
    QCOMPARE(w.bar->currentIndex(), 1);
    QTest::keyClick(w.field("Find"), Qt::Key_Enter, Qt::ShiftModifier);
    QCOMPARE(w.bar->currentIndex(), 0);
    QVERIFY(w.field("Find")->hasFocus());
}

void TestFindBar::findNextFromHiddenBarSeeds()
{
    Window w(paragraphs({"red green red blue red"}));
    w.select(10, 13);
    QVERIFY(w.bar->isHidden());
    // The selected red at 10 becomes the search text, and the step starts from it, so the first
    // result is the one at 19, not 10 again. Going back visits 10 and 0, then wraps to 19.
    w.bar->findNext(1);
    QVERIFY(w.bar->isVisible());
    QCOMPARE(w.field("Find")->text(), QStringLiteral("red"));
    QCOMPARE(w.selectionStart(), 19);
    w.bar->findNext(-1);
    QCOMPARE(w.selectionStart(), 10);
    w.bar->findNext(-1);
    QCOMPARE(w.selectionStart(), 0);
    w.bar->findNext(-1);
    QCOMPARE(w.selectionStart(), 19);
}

void TestFindBar::seeding_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("field");
    QTest::newRow("a word") << 0 << 5 << "alpha";
    QTest::newRow("two paragraphs keep the field") << 3 << 10 << "kept";
    // 213 - 12 is 201, one over the limit; the next row with 200 is still taken over.
    QTest::newRow("over 200 units keep the field") << 12 << 213 << "kept";
    QTest::newRow("exactly 200 units") << 12 << 212 << QString(200, u'z');
    QTest::newRow("nothing selected") << 2 << 2 << "kept";
}

void TestFindBar::seeding()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, field);
    Window w(paragraphs({"alpha", QByteArray(220, 'z')}));
    w.bar->openBar(false);
    QTest::keyClicks(w.field("Find"), "kept");
    // Closing keeps the field's text, so kept shows up again in the rows whose selection is not
    // taken.
    w.bar->dismiss();
    w.select(from, to);
    w.bar->openBar(false);
    QCOMPARE(w.field("Find")->text(), field);
    QVERIFY(w.field("Find")->hasFocus());
}

void TestFindBar::capShowsPlus()
{
    QList<QByteArray> texts;
    // 60 paragraphs with 100 matches each make 6000, above the cap of 5000; the plus sign tells
    // that there are more.
    for (int i = 0; i < 60; ++i)
        texts.append(QByteArray("ab ").repeated(100));
    Window w(paragraphs(texts));
    w.bar->openBar(false);
    QTest::keyClicks(w.field("Find"), "ab");
    QCOMPARE(int(w.bar->matches().size()), 5000);
    QCOMPARE(w.bar->countText(), QStringLiteral("1 of 5000+"));
}

void TestFindBar::readOnlyHidesReplace()
{
    Window w(paragraphs({"cat cat"}));
    w.editor->setReadOnly(true);
    w.bar->openBar(true);
    QVERIFY(!w.button("Show Replace")->isVisible());
    QVERIFY(!w.field("Replace with")->isVisible());
    QVERIFY(!w.bar->replaceShown());
    QTest::keyClicks(w.field("Find"), "cat");
    // The field is hidden, so the text is set directly. Both replace methods are then called
    // without their buttons, which shows that they refuse a read-only editor themselves.
    w.field("Replace with")->setText(QStringLiteral("dog"));
    w.bar->replaceCurrent();
    QCOMPARE(w.bar->replaceAll(), 0);
    QCOMPARE(documentText(*w.editor), QStringLiteral("cat cat"));
}

void TestFindBar::replaceCurrentMovesOn()
{
    Window w(paragraphs({"cat cat cat"}));
    w.bar->openBar(false);
    QVERIFY(w.button("Show Replace")->isVisible());
    w.button("Show Replace")->click();
    QVERIFY(w.field("Replace with")->isVisible());
    QCOMPARE(w.button("Hide Replace")->toolTip(), QStringLiteral("Hide Replace"));
    QTest::keyClicks(w.field("Find"), "cat");
    QTest::keyClick(w.field("Find"), Qt::Key_F3);
    QCOMPARE(w.bar->currentIndex(), 1);
    w.field("Replace with")->setFocus();
    QTest::keyClicks(w.field("Replace with"), "dog");
    QTest::keyClick(w.field("Replace with"), Qt::Key_Return);
    QCOMPARE(documentText(*w.editor), QStringLiteral("cat dog cat"));
    // The match at 4 is gone, leaving those at 0 and 8; the bar moves on to the one after the
    // replacement, now the second of two.
    QCOMPARE(w.bar->countText(), QStringLiteral("2 of 2"));
    QCOMPARE(w.selectionStart(), 8);
    // The replace row's state survives closing and reopening.
    w.bar->dismiss();
    w.bar->openBar(false);
    QVERIFY(w.bar->replaceShown());
}

void TestFindBar::replaceAllIsOneUndoStep()
{
    QByteArray bold = R"({"type":"paragraph","content":[{"type":"text","text":"a "},)"
                      R"({"type":"text","text":"Cat","marks":[{"type":"bold"}]},{"type":"text","text":" cat"}]})";
    Window w(bold + "," + editorfixture::paragraphJson("CAT"));
    const QByteArray before = blocknotation::saved(*w.editor);
    w.bar->openBar(true);
    QTest::keyClicks(w.field("Find"), "cat");
    QTest::keyClicks(w.field("Replace with"), "dog");
    w.button("Replace All")->click();
    QCOMPARE(w.bar->countText(), QStringLiteral("Replaced 3"));
    QCOMPARE(documentText(*w.editor), QStringLiteral("a dog dog\ndog"));
    // What the editor shows is what it saves and loads again; the bold survives.
    const QByteArray after = blocknotation::saved(*w.editor);
    QVERIFY2(after.contains(R"({"marks":[{"type":"bold"}],"text":"dog","type":"text"})"), after.constData());
    NoteEditor reloaded;
    reloaded.loadDocument(editorfixture::parsedDocument(after));
    QCOMPARE(documentText(reloaded), documentText(*w.editor));
    QCOMPARE(blocknotation::saved(reloaded), after);
    // A single undo has to take back all three replacements, marks and letter case included, which
    // is why the saved JSON is compared and not the plain text.
    w.editor->undo();
    QCOMPARE(blocknotation::saved(*w.editor), before);
}

void TestFindBar::replacedCountStaysWhileEditing()
{
    Window w(paragraphs({"nothing here"}));
    w.bar->openBar(true);
    QTest::keyClicks(w.field("Find"), "zzz");
    w.button("Replace All")->click();
    QCOMPARE(w.bar->countText(), QStringLiteral("Replaced 0"));
    w.editor->setFocus();
    QTest::keyClicks(w.editor, "more");
    // Leaves time for an update that follows the edit with a delay; even then the replace result
    // must stay.
    QTest::qWait(150);
    QCOMPARE(w.bar->countText(), QStringLiteral("Replaced 0"));
    // Changing the search text ends that state: zzzz is searched anew and the count text returns
    // to the usual wording.
    QTest::keyClicks(w.field("Find"), "z");
    QCOMPARE(w.bar->countText(), QStringLiteral("Not found"));
}

void TestFindBar::matchInCollapsedToggleIsRevealed()
{
    const QByteArray toggle = R"({"type":"toggle","attrs":{"open":false},"content":[)"
                              + editorfixture::paragraphJson("Summary") + ","
                              + editorfixture::paragraphJson("hidden needle") + "]}";
    Window w(editorfixture::paragraphJson("top") + "," + toggle);
    // Blocks are numbered through the toggle: top is 0, Summary 1 and the folded paragraph 2.
    const QTextBlock hidden = w.editor->document()->findBlockByNumber(2);
    QCOMPARE(hidden.text(), QStringLiteral("hidden needle"));
    QVERIFY(!hidden.isVisible());
    w.bar->openBar(false);
    QTest::keyClicks(w.field("Find"), "needle");
    QCOMPARE(w.bar->countText(), QStringLiteral("1 of 1"));
    QVERIFY(w.editor->document()->findBlockByNumber(2).isVisible());
    QCOMPARE(w.selected(), QStringLiteral("needle"));
}

void TestFindBar::escapeDismisses()
{
    Window w(paragraphs({"abc abc"}));
    w.bar->openBar(false);
    QTest::keyClicks(w.field("Find"), "abc");
    QVERIFY(!w.editor->extraSelections().isEmpty());
    QTest::keyClick(w.field("Find"), Qt::Key_Escape);
    QVERIFY(w.bar->isHidden());
    QVERIFY(w.editor->extraSelections().isEmpty());
    QCOMPARE(w.bar->currentIndex(), -1);
    QVERIFY(w.editor->hasFocus());
}

void TestFindBar::highlightsFollowTheTheme()
{
    for (const bool dark : {false, true}) {
        // Set before Window is built, so that the editor starts out with this theme.
        QApplication::setPalette(dark ? editorfixture::darkPalette() : editorfixture::lightPalette());
        Window w(paragraphs({"ab ab"}));
        QCOMPARE(w.editor->style().dark, dark);
        w.bar->openBar(false);
        QTest::keyClicks(w.field("Find"), "ab");
        const auto selections = w.editor->extraSelections();
        QCOMPARE(selections.size(), 2);
        // The first match is the current one and gets the stronger colour; the other gets the
        // paler one.
        QCOMPARE(selections[0].format.background().color(), dark ? QColor(199, 122, 16) : QColor(255, 181, 76));
        QCOMPARE(selections[1].format.background().color(), dark ? QColor(107, 91, 26) : QColor(255, 241, 168));
    }
    QApplication::setPalette(editorfixture::lightPalette());
}

VELM_TEST_MAIN(TestFindBar)

#include "tst_findbar.moc"

} // namespace tst_findbar
