/*
 * Checks the language badge of a code block: its text and place, the menu that a press on it
 * opens, and how a choice there is stored. Tests load a note made from JSON, find its first code
 * block, and then read the badge or the block's stored language. A stored null means automatic
 * detection, whose answer comes later from a highlighter and shows in the label. Tests that depend
 * on such answers wait for them, and tests that measure or click wait until the window is exposed.
 */
#include "editorfixture.h"

#include "editor/companions/highlight/codehighlighter.h"
#include "editor/companions/highlight/highlighter.h"
#include "editor/companions/highlight/languages.h"
#include "editor/core/noteeditor.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

namespace tst_codelanguage {

using velm::editor::NoteEditor;

namespace {

// Both arguments are spliced into the JSON as they are. The language must be a complete JSON
// value, quotes included, such as "cpp" in quotes or a bare null, and the text must already be
// escaped for a JSON string. Each copy adds a paragraph and a code block.
QByteArray codeDoc(const QByteArray &language, const QByteArray &text, int copies = 1)
{
    QByteArray blocks;
    for (int i = 0; i < copies; ++i) {
        // The comma goes before every copy but the first, so the blocks form a valid JSON list
        // without a trailing comma.
        if (i)
            blocks += ',';
        blocks += R"({"type":"paragraph","content":[{"type":"text","text":"before"}]},)"
                  R"({"type":"codeBlock","attrs":{"language":)" +
                  language + R"(},"content":[{"type":"text","text":")" + text + R"("}]})";
    }
    return editorfixture::docJson(blocks);
}

// Returns the first code block in document order, also when the note has several copies, and an
// invalid block when there is none.
QTextBlock codeBlockOf(const NoteEditor &editor)
{
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next())
        if (velm::editor::readBlock(block.blockFormat()).kind == velm::blocks::BlockKind::codeBlock)
            return block;
    return {};
}

// Reads the language from the block's format, where it is kept as a JSON value, so null for
// automatic detection stays distinct from a string.
QJsonValue storedLanguage(const NoteEditor &editor)
{
    return velm::editor::readBlock(codeBlockOf(editor).blockFormat()).language;
}

// Waits until the editor's highlighter has every answer it asked for.
bool highlighted(NoteEditor &editor)
{
    // The spy notices only signals sent after it is made. Call this directly after loading: if
    // idle had already been sent, the wait would run its full minute and return false.
    QSignalSpy idle(editor.codeHighlighter(), &velm::editor::CodeHighlighter::idle);
    return idle.wait(60000);
}

// Escaped twice: after the C++ literal is read, the string still holds backslash-n and
// backslash-quote, which codeDoc needs. Only JSON parsing turns them into line breaks and quotes,
// giving four lines of code.
const QString jsonCode = QStringLiteral("{\\n  \\\"name\\\": \\\"velmora\\\",\\n  \\\"count\\\": 3\\n}");

// Compares the exact text and looks only at the menu's own entries, not inside submenus. The
// result is null when nothing matches, so callers check it before use.
QAction *entry(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class TestCodeLanguage : public QObject {
    Q_OBJECT

private slots:
    void badgeText_data();
    void badgeText();
    void badgeRect_data();
    void badgeRect();
    void menuChoice_data();
    void menuChoice();
    void allLanguagesFilledOnce();
    void pressOnTheBadgeOpensTheMenu_data();
    void pressOnTheBadgeOpensTheMenu();
    void wideCodeKeepsTheNoteInView_data();
    void wideCodeKeepsTheNoteInView();
};

void TestCodeLanguage::badgeText_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("waitForDetection");
    QTest::addColumn<QString>("label");
    QTest::newRow("chosen language") << QByteArray("\"cpp\"") << "int a;" << false << "C++";
    QTest::newRow("plain text") << QByteArray("\"plaintext\"") << "x" << false << "Plain Text";
    // A language without a display name falls back to its stored id, so the badge still tells the
    // user what the note contains.
    QTest::newRow("unknown id stands as it is") << QByteArray("\"erlang\"") << "x" << false << "erlang";
    QTest::newRow("automatic, not yet detected") << QByteArray("null") << jsonCode << false << "auto";
    QTest::newRow("automatic, detected")
        << QByteArray("null") << jsonCode << true << QString::fromUtf8("auto · JSON");
    // The code is JSON and the highlighter is given time to finish, yet the badge must keep naming
    // the language that was chosen.
    QTest::newRow("chosen language is not replaced by detection")
        << QByteArray("\"python\"") << jsonCode << true << "Python";
}

void TestCodeLanguage::badgeText()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, code);
    QFETCH(bool, waitForDetection);
    QFETCH(QString, label);
    NoteEditor editor;
    editor.loadDocument(editorfixture::parsedDocument(codeDoc(language, code.toUtf8())));
    // Rows that don't wait read the label without running the event loop in this test, which is
    // how "auto" can be seen before a detected name is added.
    if (waitForDetection)
        QVERIFY(highlighted(editor));
    QCOMPARE(editor.codeLanguageLabel(codeBlockOf(editor)), label);
}

void TestCodeLanguage::badgeRect_data()
{
    QTest::addColumn<double>("textPixels");
    QTest::addColumn<int>("badgePixels");
    // The badge font is three quarters of the text size, rounded down, but at least 10 pixels. 13
    // gives 9.75, cut to 9 and raised to 10; 24 gives exactly 18; 15 gives 11.25, so 11.
    QTest::newRow("small text keeps the smallest badge") << 13.0 << 10;
    QTest::newRow("three quarters of the text") << 24.0 << 18;
    QTest::newRow("fraction dropped") << 15.0 << 11;
}

void TestCodeLanguage::badgeRect()
{
    QFETCH(double, textPixels);
    QFETCH(int, badgePixels);
    NoteEditor editor;
    editor.resize(500, 200);
    editor.setTextSize(textPixels);
    // Twelve copies make the note taller than the 200 pixel window, which gives the vertical
    // scroll bar the range needed further down.
    editor.loadDocument(editorfixture::parsedDocument(codeDoc("\"cpp\"", "int a;", 12)));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QTextBlock block = codeBlockOf(editor);
    // The expected font is the editor's own with just the pixel size replaced, so the metrics
    // follow whatever family the style uses.
    QFont font = editor.style().font;
    font.setPixelSize(badgePixels);
    const QFontMetricsF metrics(font);
    // This rectangle is in document coordinates. It can be compared with the badge directly only
    // while the view is still unscrolled, so these checks come before the scroll bar is moved.
    const QRectF blockRect = editor.document()->documentLayout()->blockBoundingRect(block);

    const QRectF badge = editor.codeLanguageBadgeRect(block);
    QCOMPARE(badge.height(), metrics.height());
    // The badge is 4 pixels wider than its label, and its right edge keeps 6 pixels from the inner
    // side of the block's right margin.
    QCOMPARE(badge.width(), metrics.horizontalAdvance(QStringLiteral("C++")) + 4);
    QCOMPARE(badge.right(), blockRect.right() - block.blockFormat().rightMargin() - 6);
    // It stands in the band that the block's top margin leaves above the code.
    QVERIFY(badge.bottom() <= blockRect.top());
    QVERIFY(badge.top() >= blockRect.top() - block.blockFormat().topMargin());

    // The rectangle is in viewport coordinates: scrolling moves it.
    QVERIFY(editor.verticalScrollBar()->maximum() > 0);
    // Scrolling down by 30 moves the badge up by 30 and changes nothing else. setValue stops at
    // the maximum, so the note must have at least that much to scroll.
    editor.verticalScrollBar()->setValue(30);
    QCOMPARE(editor.codeLanguageBadgeRect(block), badge.translated(0, -30));

    // A block that isn't laid out has no badge.
    QTextBlock hidden = block;
    hidden.setVisible(false);
    // Hiding the block only sets a flag; marking its range dirty makes the layout take notice.
    // QTextBlock is a handle, so "hidden" and "block" refer to the same block of the document.
    editor.document()->markContentsDirty(hidden.position(), hidden.length());
    QVERIFY(editor.codeLanguageBadgeRect(hidden).isEmpty());
}

void TestCodeLanguage::menuChoice_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QJsonValue>("after");
    // Tells whether the choice must add an undo step. Choosing what is already stored must not, or
    // the user would have to undo something that had no effect.
    QTest::addColumn<bool>("changes");
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("featured language")
        << false << QByteArray("null") << "Python" << QJsonValue("python") << true;
    QTest::newRow("plain text") << false << QByteArray("null") << "Plain Text" << QJsonValue("plaintext")
                                << true;
    QTest::newRow("auto-detect stores null")
        << false << QByteArray("\"cpp\"") << "Auto-detect" << null << true;
    QTest::newRow("the stored language changes nothing")
        << false << QByteArray("\"cpp\"") << "C++" << QJsonValue("cpp") << false;
    QTest::newRow("auto-detect again changes nothing")
        << false << QByteArray("null") << "Auto-detect" << null << false;
    // In a read-only editor the menu can still be built and its entry triggered, but the stored
    // value must stay null.
    QTest::newRow("read-only editor") << true << QByteArray("null") << "Python" << null << false;
}

void TestCodeLanguage::menuChoice()
{
    QFETCH(bool, readOnly);
    QFETCH(QByteArray, stored);
    QFETCH(QString, choice);
    QFETCH(QJsonValue, after);
    QFETCH(bool, changes);
    NoteEditor editor;
    editor.loadDocument(editorfixture::parsedDocument(codeDoc(stored, "x = 1")));
    editor.setReadOnly(readOnly);
    // Counted after loading, so whatever loading leaves on the undo stack isn't mistaken for the
    // effect of the choice.
    const int undoBefore = editor.document()->availableUndoSteps();
    const QJsonValue before = storedLanguage(editor);
    std::unique_ptr<QMenu> menu(editor.buildCodeLanguageMenu(codeBlockOf(editor)));

    // Only the entry of the stored language is checked.
    const QString current = before.isString() ? before.toString() : QString();
    for (QAction *action : menu->actions()) {
        // Separators and the entry that holds a submenu stand for no language, so they have no
        // check mark to test.
        if (action->isSeparator() || action->menu())
            continue;
        QVERIFY(action->isCheckable());
        // A null language has become an empty string here and belongs to "Auto-detect". Any other
        // id is translated to its label first, since entries show names and not ids: "cpp" is
        // found as "C++".
        const bool isCurrent =
            action->text() ==
            (current.isEmpty() ? QStringLiteral("Auto-detect") : velm::highlight::languageLabel(current));
        QCOMPARE(action->isChecked(), isCurrent);
    }
    QAction *chosen = entry(menu.get(), choice);
    QVERIFY(chosen);
    chosen->trigger();
    QCOMPARE(storedLanguage(editor), after);
    QCOMPARE(editor.document()->availableUndoSteps() != undoBefore, changes);
    if (changes) {
        // A single undo must bring back the earlier language, so the change has to be recorded as
        // one step.
        editor.undo();
        QCOMPARE(storedLanguage(editor), before);
    }
}

void TestCodeLanguage::allLanguagesFilledOnce()
{
    NoteEditor editor;
    editor.loadDocument(editorfixture::parsedDocument(codeDoc("\"rust\"", "fn main() {}")));
    std::unique_ptr<QMenu> menu(editor.buildCodeLanguageMenu(codeBlockOf(editor)));
    QAction *allEntry = entry(menu.get(), QStringLiteral("All Languages"));
    QVERIFY(allEntry && allEntry->menu());
    QMenu *all = allEntry->menu();
    QVERIFY(all->isEmpty());
    // The list arrives from the highlighting thread once its engine is up; until then the submenu
    // stays empty and is filled the next time it opens.
    velm::highlight::Highlighter *service = velm::highlight::Highlighter::instance();
    // Waiting runs the event loop, so the answer from the other thread can be delivered. The long
    // limit leaves room for a slow start of the engine.
    QVERIFY(QTest::qWaitFor([service] { return !service->languages().empty(); }, 60000));
    // The menu is never shown here; sending the signal by hand stands in for opening it. The
    // second signal below must leave the number of entries as it is, so a filled submenu isn't
    // filled again.
    emit all->aboutToShow();
    const auto languages = service->languages();
    QVERIFY(!languages.empty());
    QCOMPARE(all->actions().size(), qsizetype(languages.size()));
    emit all->aboutToShow();
    QCOMPARE(all->actions().size(), qsizetype(languages.size()));
    // Entries carry the bundle's names, the current language checked; choosing one stores its id.
    QAction *rust = entry(all, QStringLiteral("Rust"));
    // The note was loaded with "rust", so that entry alone of the two looked up here carries the
    // check mark.
    QVERIFY(rust && rust->isChecked());
    QAction *haskell = entry(all, QStringLiteral("Haskell"));
    QVERIFY(haskell && !haskell->isChecked());
    haskell->trigger();
    QCOMPARE(storedLanguage(editor), QJsonValue("haskell"));
}

void TestCodeLanguage::pressOnTheBadgeOpensTheMenu_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("onBadge");
    QTest::addColumn<bool>("opens");
    QTest::newRow("on the badge") << false << true << true;
    QTest::newRow("beside the badge") << false << false << false;
    QTest::newRow("read-only editor") << true << true << false;
}

void TestCodeLanguage::pressOnTheBadgeOpensTheMenu()
{
    QFETCH(bool, readOnly);
    QFETCH(bool, onBadge);
    QFETCH(bool, opens);
    NoteEditor editor;
    editor.resize(500, 300);
    editor.loadDocument(editorfixture::parsedDocument(codeDoc("\"go\"", "package main")));
    editor.setReadOnly(readOnly);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QRectF badge = editor.codeLanguageBadgeRect(codeBlockOf(editor));
    QVERIFY(!badge.isEmpty());
    // The point beside the badge is 40 pixels left of its lower left corner, roughly at the
    // badge's height, so a hit test that looked only at the vertical position would fail this row.
    const QPoint point = onBadge ? badge.center().toPoint() : badge.bottomLeft().toPoint() + QPoint(-40, 0);

    QStringList shown;
    // Queued before the press because an open menu may run its own event loop, and then sendEvent
    // returns only after the menu closes. The timer fires inside that loop, notes the entries and
    // closes the menu; set up afterwards, it would come too late.
    QTimer::singleShot(0, [&shown] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *action : menu->actions())
                shown.append(action->text());
            menu->close();
        }
    });
    QMouseEvent press(QEvent::MouseButtonPress, point, editor.viewport()->mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &press);
    // If no menu ran a loop, the timer is still pending. It has to fire here, while the list it
    // captured by reference exists; with no popup open the list stays empty.
    QApplication::processEvents();
    QCOMPARE(!shown.isEmpty(), opens);
    if (opens)
        QCOMPARE(shown.first(), QStringLiteral("Auto-detect"));
}

void TestCodeLanguage::wideCodeKeepsTheNoteInView_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("line");
    // This line has 21 + 20 × 22 + 2 = 463 characters and can be wrapped at its spaces. The other
    // row is 400 letters without a break, so it fits only if the layout may also split inside a
    // word.
    QTest::newRow("words") << QByteArray("\"cpp\"") << QByteArray("auto value = compute(").repeated(1)
                                                          + QByteArray("first, second, third, ").repeated(20) + ");";
    QTest::newRow("one unbroken token") << QByteArray("null") << QByteArray("x").repeated(400);
}

// A code line far wider than the editor: the note never scrolls sideways, so the paragraphs around
// the code stay in view, and the language badge covers none of the code's text.
void TestCodeLanguage::wideCodeKeepsTheNoteInView()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, line);
    NoteEditor editor;
    editor.resize(400, 300);
    editor.loadDocument(editorfixture::parsedDocument(editorfixture::docJson(
        R"({"type":"paragraph","content":[{"type":"text","text":"before"}]},)"
        R"({"type":"codeBlock","attrs":{"language":)" + language + R"(},"content":[{"type":"text","text":")" +
        line + R"("}]},{"type":"paragraph","content":[{"type":"text","text":"after"}]})")));
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    const QTextBlock code = codeBlockOf(editor);
    QVERIFY(code.isValid());

    for (const bool farRight : {false, true}) {
        QScrollBar *sideways = editor.horizontalScrollBar();
        sideways->setValue(farRight ? sideways->maximum() : 0);
        // Zero is expected in both passes. In the second the bar was set to its maximum, so this
        // proves that there is no sideways range at all.
        QCOMPARE(sideways->value(), 0);
        // "before" starts at the left of the view, "after" too.
        for (const QTextBlock &block : {editor.document()->begin(), editor.document()->lastBlock()}) {
            QTextCursor cursor(block);
            const QRect at = editor.cursorRect(cursor);
            QVERIFY2(at.left() >= 0 && at.left() < 40, qPrintable(block.text()));
        }
        // Every line of the code lies inside the view's width and apart from the badge.
        const QRectF badge = editor.codeLanguageBadgeRect(code);
        QVERIFY(!badge.isEmpty());
        QVERIFY(badge.right() <= editor.viewport()->width());
        // The lines of a text layout are placed relative to the layout, and the layout relative to
        // the document. Subtracting the scroll offsets gives viewport coordinates, the same as the
        // badge's.
        const QPointF origin = code.layout()->position() -
                               QPointF(sideways->value(), editor.verticalScrollBar()->value());
        // Confirms that the code really was wrapped; with a single line the loop below would show
        // little.
        QVERIFY(code.layout()->lineCount() > 1);
        for (int i = 0; i < code.layout()->lineCount(); ++i) {
            // The natural rectangle covers just the text and not the full width available to the
            // line, so the badge may stand beside a short line but not over its characters.
            const QRectF text = code.layout()->lineAt(i).naturalTextRect().translated(origin);
            QVERIFY2(text.right() <= editor.viewport()->width(), qPrintable(QString::number(i)));
            QVERIFY2(!badge.intersects(text), qPrintable(QString::number(i)));
        }
    }
    // What the editor shows is what it stores: the line is one line of code, unbroken.
    QString error;
    // With an error pointer, document() gives the note tree to be stored instead of the
    // QTextDocument. An empty optional means failure, with the reason in the string.
    const std::optional<velm::doc::Node> stored = editor.document(&error);
    QVERIFY2(stored, qPrintable(error));
    NoteEditor reloaded;
    reloaded.loadDocument(*stored);
    // Wrapping is a matter of layout alone: a round trip through the stored form must return the
    // very same characters, with no line break added where the view broke the line.
    QCOMPARE(codeBlockOf(reloaded).text(), QString::fromUtf8(line));
    QCOMPARE(codeBlockOf(reloaded).text(), code.text());
}

VELM_TEST_MAIN(TestCodeLanguage)

#include "tst_codelanguage.moc"

} // namespace tst_codelanguage
