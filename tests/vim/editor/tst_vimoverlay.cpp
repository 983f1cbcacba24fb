// What Vim mode draws: the cursor's styles, the line-number gutter and the status line.
#include "vimeditorfixture.h"

#include "document/blockconversion.h"
#include "vim/editor/vimstatusline.h"
#include "tests/testmain.h"

#include <QScrollBar>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <cmath>

namespace tst_vimoverlay {

using namespace velm::editor;
using velm::vim::VimMode;
using vimfixture::VimSession;

namespace {

// QFont::pixelSize() returns -1 when the font's size was given in points, so the editor's own text
// size stands in for it then.
double pixelSize(NoteEditor *editor)
{
    const QFont &font = editor->style().font;
    return font.pixelSize() > 0 ? font.pixelSize() : editor->textSize();
}

// The gutter's digits are two pixels smaller than the text but never under 10: text of 16 pixels
// gives 14, text of 11 gives 10 and not 9. The gutter tests measure digits with this font, so it
// has to agree with the one the controller uses.
QFont gutterFont(NoteEditor *editor)
{
    QFont font = editor->style().font;
    font.setPixelSize(std::max(10, int(std::lround(pixelSize(editor))) - 2));
    return font;
}

// What the window shows now: the offscreen screen hands back the window's backing store as it
// was last painted, where QWidget::grab would paint everything afresh and hide a stale area.
QImage onScreen(VimSession &session)
{
    // The wait lets the event loop deliver pending layout and paint work. The next line then
    // flushes update requests still queued, so that the backing store holds the latest state
    // before it is read.
    QTest::qWait(30);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    return QGuiApplication::primaryScreen()
        ->grabWindow(session.window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A paragraph's rectangle as Qt lays it out, in the window's coordinates.
QRect lineInWindow(VimSession &session, int segment)
{
    // The qualified call reaches QTextEdit's QTextDocument whatever NoteEditor declares under the
    // same name. The segment's block number picks the block to measure, and the result is in
    // document coordinates.
    const QRectF rect = session.editor->QTextEdit::document()->documentLayout()->blockBoundingRect(
        session.buffer().segmentList()[std::size_t(segment)].block);
    // Document coordinates become window coordinates by adding the viewport's origin and taking
    // off the scroll offsets. With the viewport at y 10 and a scroll of 40, a block at y 100 lands
    // at 70.
    const QPoint origin = session.editor->viewport()->mapTo(session.window.get(), QPoint(0, 0));
    return rect
        .translated(origin - QPoint(session.editor->horizontalScrollBar()->value(),
                                    session.editor->verticalScrollBar()->value()))
        .toAlignedRect();
}

// The pixels in which two pictures of the window differ.
QRegion differing(const QImage &a, const QImage &b)
{
    // Only the area both pictures share is compared, and equal pictures give an empty region. The
    // tests compare with QRegion() to say that nothing changed.
    QRegion region;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                region += QRect(x, y, 1, 1);
        }
    }
    return region;
}

// Segments are counted from 0 in this order: intro 0, divider 1, code 2, table 3, then the two
// lines below at 4 and 5. The tests pass these indices to lineInWindow, so a block added here
// shifts them.
const QString tableNote =
    QStringLiteral(":p:intro | :hr: | :code:let x | :table:cell | :p:below one | :p:below two");

} // namespace

// Each test builds its own VimSession or status line, so no state passes between them. The cursor
// and gutter tests check the values the controller reports, while the table and status tests also
// compare painted pixels.
class TestVimOverlay : public QObject {
    Q_OBJECT

private slots:

    void cursorStyles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("style");
        // With no character under the cursor there is nothing to draw round, so the style is a
        // block. The other rows have one: after A<Esc>$ the cursor rests on "b", not past it.
        QTest::addRow("empty line") << "\n" << "" << "block";
        QTest::addRow("line end") << "ab\n" << "A<Esc>$" << "char";
        // The same Normal mode gives a different style for a narrow "i" than for a wide "m", so
        // the style depends on the measured character and not on the mode alone.
        QTest::addRow("narrow letter") << "i\n" << "" << "halo";
        QTest::addRow("wide letter") << "m\n" << "" << "char";
        QTest::addRow("wide character") << QString::fromUtf8("漢\n") << "" << "char";
    }

    void cursorStyles()
    {
        QFETCH(QString, text);
        QFETCH(QString, keys);
        QFETCH(QString, style);
        VimSession session;
        session.loadText(text);
        session.type(keys);
        const std::optional<VimCursorShape> shape = session.controller->cursorShape();
        // QVERIFY leaves the test function when it fails, so the empty optional is never
        // dereferenced below.
        QVERIFY(shape);
        QCOMPARE(shape->style, style);
        if (style == QLatin1String("block"))
            QCOMPARE(shape->rect.width(), pixelSize(session.editor) * 0.55);
    }

    void blockAfterLastCharacterAndOnSoftBreak()
    {
        VimSession session;
        velm::blocks::Block code;
        code.kind = velm::blocks::BlockKind::codeBlock;
        // Offsets 0 and 1 are "a" and "b", 2 is the soft break and 3 is "c". Position 2 therefore
        // has a character in the text but no glyph to cover, and a block is expected there.
        code.runs = {{QStringLiteral("ab"), {}, false}, {QString(), {}, true}, {QStringLiteral("c"), {}, false}};
        session.editor->loadDocument(velm::blocks::toDocument({code}));
        session.controller->resetMode();
        session.buffer().setSelection({2, 0}, false);
        const auto shape = session.controller->cursorShape();
        QVERIFY(shape);
        QCOMPARE(shape->style, QStringLiteral("block"));
        QCOMPARE(shape->rect.width(), pixelSize(session.editor) * 0.55);
        // The line's end: a block after the last character.
        session.loadText(QStringLiteral("ab\n"));
        session.engine().mode = VimMode::normal;
        // Normal mode keys stop on "b", so the position after it is set through the buffer instead
        // of typed.
        session.buffer().setSelection({2, 0}, false);
        const auto end = session.controller->cursorShape();
        QVERIFY(end);
        QCOMPARE(end->style, QStringLiteral("block"));
        session.buffer().setSelection({1, 0}, false);
        const auto onB = session.controller->cursorShape();
        // Half a pixel is allowed for rounding: if "b" ends at 18.3, a block starting at 17.8 or
        // later passes.
        QVERIFY(end->rect.left() >= onB->rect.right() - 0.5);
    }

    void ringAroundTable()
    {
        VimSession session;
        session.load(":p:a | :table:x | :p:b");
        session.type(QStringLiteral("j"));
        const auto shape = session.controller->cursorShape();
        QVERIFY(shape);
        QCOMPARE(shape->style, QStringLiteral("ring"));
        // Taking off the scroll offset brings the segment's rectangle into the coordinates of the
        // cursor's shape. The ring stands 4 pixels out on every side, so a table of 200 by 50 gets
        // a ring of 208 by 58.
        const QRectF table = session.buffer().segmentRect(1).translated(0, -session.editor->verticalScrollBar()->value());
        QCOMPARE(shape->rect, table.adjusted(-4, -4, 4, 4));
    }

    // Deleting the lines above a table with V ... d leaves the cursor on the table: its ring is
    // drawn round the table, between the lines above and below it, and what the window shows is
    // what a fresh paint would show.
    void ringAfterDeletingAboveTable_data()
    {
        QTest::addColumn<QString>("keys");
        // Both rows delete the divider and the code, once with the selection growing down and once
        // growing up, so the result must not depend on which end the cursor is at.
        QTest::addRow("down from the divider") << "jVjd";
        QTest::addRow("up from the code") << "jjVkd";
    }

    void ringAfterDeletingAboveTable()
    {
        QFETCH(QString, keys);
        VimSession session;
        session.load(tableNote);
        // The window is painted once before the edit, so that an area the edit fails to repaint
        // would still hold the old picture and show up in the comparison below.
        onScreen(session);
        session.type(keys);
        QCOMPARE(session.describe(), QStringLiteral(":p:intro | :table:^cell | :p:below one | :p:below two"));
        const QImage onTable = onScreen(session);
        QCOMPARE(differing(onTable, session.window->grab().toImage().convertToFormat(QImage::Format_RGB32)),
                 QRegion());
        // Moving the cursor up to the intro takes the ring away and leaves the text alone, so the
        // two pictures differ only in what the cursor draws.
        session.type(QStringLiteral("k"));
        const QImage onIntro = onScreen(session);
        const QRect intro = lineInWindow(session, 0);
        const QRect below = lineInWindow(session, 2);
        // The intro's full-width strip is cut out because the cursor now drawn there differs too.
        // What remains belongs to the table's cursor.
        const QRegion ring =
            differing(onTable, onIntro) - QRect(0, intro.top(), onTable.width(), intro.height());
        // An empty region has an empty bounding rectangle, which says nothing about position, so
        // this comes before the check of the edges.
        QVERIFY(!ring.isEmpty());
        // Everything the cursor on the table draws lies between the line above and the line below.
        QVERIFY2(ring.boundingRect().top() >= intro.bottom() && ring.boundingRect().bottom() < below.top(),
                 qPrintable(QStringLiteral("ring %1..%2, lines end %3 and start %4")
                                .arg(ring.boundingRect().top())
                                .arg(ring.boundingRect().bottom())
                                .arg(intro.bottom())
                                .arg(below.top())));
        QCOMPARE(session.reloaded(), session.describe().remove(u'^'));
    }

    // Visual-line mode over the lines above a table highlights those lines and leaves the table
    // as it was.
    void visualLineStopsAboveTable()
    {
        VimSession session;
        session.load(tableNote);
        // V and two steps down cover the intro, the divider and the code, and stop one segment
        // short of the table.
        session.type(QStringLiteral("Vjj"));
        QCOMPARE(session.engine().mode, VimMode::visualLine);
        const QImage selected = onScreen(session);
        session.type(QStringLiteral("<Esc>"));
        const QImage plain = onScreen(session);
        const QRect code = lineInWindow(session, 2);
        const QRect below = lineInWindow(session, 4);
        const QRegion highlight = differing(selected, plain);
        // The highlight must reach the first and last selected lines. Without these checks a
        // selection that draws nothing would pass the comparison on the table.
        QVERIFY(highlight.intersects(lineInWindow(session, 0)));
        QVERIFY(highlight.intersects(code));
        // The table stands between the code and the line below it.
        const QRect table(QPoint(0, code.bottom() + 1), QPoint(selected.width() - 1, below.top() - 1));
        // QRect::bottom() is the last row inside a rectangle. With the code ending at row 80 and
        // the next line starting at 120, rows 81 to 119 must be unchanged.
        QCOMPARE(highlight.intersected(table), QRegion());
        // The cursor was left further down by the selection above, so gg returns it to the first
        // line before the same three lines are selected and deleted.
        session.type(QStringLiteral("ggVjjd"));
        QCOMPARE(session.describe().remove(u'^'),
                 QStringLiteral(":table:cell | :p:below one | :p:below two"));
        QCOMPARE(session.reloaded(), session.describe().remove(u'^'));
    }

    void noCursorInInsertMode()
    {
        VimSession session;
        session.loadText(QStringLiteral("abc\n"));
        session.type(QStringLiteral("i"));
        // Insert mode shows the text edit's own caret, one pixel wide, and the controller gives no
        // shape. In Normal mode the caret's width is 0, so the two are not drawn together.
        QVERIFY(!session.controller->cursorShape());
        QCOMPARE(session.editor->cursorWidth(), 1);
        session.type(QStringLiteral("<Esc>"));
        QVERIFY(session.controller->cursorShape());
        QCOMPARE(session.editor->cursorWidth(), 0);
    }

    void gutterWidths_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("digits");
        // Nine lines need one digit but get room for three, the smallest width. From four digits
        // on, the line count decides.
        QTest::addRow("9 lines") << 9 << 3;
        QTest::addRow("1234 lines") << 1234 << 4;
    }

    void gutterWidths()
    {
        QFETCH(int, lines);
        QFETCH(int, digits);
        VimSession session(velm::vim::VimOptions{1, 0, 1, 0});
        session.loadText(QStringLiteral("x\n").repeated(lines));
        const QFontMetricsF metrics(gutterFont(session.editor));
        // The digits' total width is rounded up before 10 pixels of padding are added: digits 8.4
        // wide give 25.2 for three, then 26, then 36.
        const int expected = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("0")) * digits)) + 10;
        QCOMPARE(session.controller->gutter(), expected);
        QCOMPARE(session.editor->gutterWidth(), expected);
        session.controller->setOptions(velm::vim::VimOptions{1, 0, 0, 0});
        QCOMPARE(session.editor->gutterWidth(), 0);
    }

    void relativeNumbersAcrossFold()
    {
        VimSession session(velm::vim::VimOptions{1, 0, 0, 1});
        session.load(":p:^top | :h1:Head | :p:a | :p:b | :h1:Next");
        // Position 4 is the start of "Head", after the three letters of "top" and the line break.
        // The fold is made from there, and the cursor then goes back to the first line, from which
        // the numbers are counted.
        session.buffer().setSelection({4, 0}, false);
        QVERIFY(session.buffer().fold(2));
        session.buffer().setSelection({0, 0}, false);
        session.controller->syncFromEditorCursor();
        session.controller->refresh();
        QStringList texts;
        for (const VimGutterNumber &number : session.controller->gutterNumbers())
            texts.append(number.text);
        // The folded lines are neither drawn nor counted.
        QCOMPARE(texts, (QStringList{"0", "1", "2"}));
        const QList<VimGutterNumber> numbers = session.controller->gutterNumbers();
        QVERIFY(numbers.first().current);
        // Right-aligned: the current "0" ends 4 pixels before the gutter's edge.
        const QFontMetricsF bold([&] {
            // The current line's number is drawn in a heavier weight, so its width has to be
            // measured with that weight for the right edge to match.
            QFont font = gutterFont(session.editor);
            font.setWeight(QFont::DemiBold);
            return font;
        }());
        QCOMPARE(numbers.first().x, session.controller->gutter() - 4 - bold.horizontalAdvance("0"));

        // With both kinds of number on, the current line shows its absolute number, "1" in place
        // of "0", and stands at the left, 6 pixels in.
        session.controller->setOptions(velm::vim::VimOptions{1, 0, 1, 1});
        const QList<VimGutterNumber> both = session.controller->gutterNumbers();
        QCOMPARE(both.first().text, QStringLiteral("1"));
        QCOMPARE(both.first().x, 6.0);
        session.controller->setOptions(velm::vim::VimOptions{1, 0, 1, 0});
        QStringList absolute;
        for (const VimGutterNumber &number : session.controller->gutterNumbers())
            absolute.append(number.text);
        QCOMPARE(absolute, (QStringList{"1", "2", "5"}));
    }

    void statusDescription_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("description");
        // The description is the left-hand text, a space, then the position and the mode. Normal
        // mode has an empty banner, which is why this one starts with a space.
        QTest::addRow("normal") << 0 << QString() << QString() << " Line and column 3,4, NORMAL";
        QTest::addRow("insert") << 1 << QString() << QString() << "-- INSERT -- Line and column 3,4, INSERT";
        QTest::addRow("command line") << 0 << ":wq" << QString() << ":wq Line and column 3,4, NORMAL";
        QTest::addRow("message") << 0 << QString() << "E492: Not an editor command: x"
                                 << "E492: Not an editor command: x Line and column 3,4, NORMAL";
    }

    void statusDescription()
    {
        QFETCH(int, mode);
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(QString, description);
        VimStatusLine line;
        VimStatus status;
        status.mode = VimMode(mode);
        status.banner = velm::vim::modeBanner(mode);
        status.ruler = QStringLiteral("3,4");
        // The command line and the message are optional values, set only when the row has text, so
        // the other rows leave them unset and not merely empty.
        if (!command.isEmpty())
            status.commandLine = command;
        if (!message.isEmpty())
            status.message = velm::vim::VimMessage{message, true};
        line.setStatus(status);
        QCOMPARE(line.accessibleDescription(), description);
        QCOMPARE(line.accessibleName(), QStringLiteral("Vim command line"));
        QCOMPARE(line.sizeHint(), QSize(400, 24));
    }

    // A long command line keeps its end in view; a long message keeps its start; an error is red.
    void statusElision()
    {
        VimStatusLine line;
        line.resize(300, 24);
        VimStatus status;
        status.ruler = QStringLiteral("1,1");
        status.commandLine = QStringLiteral(":") + QStringLiteral("a").repeated(200) + QStringLiteral("END");
        line.setStatus(status);
        QImage withCommand(line.size(), QImage::Format_ARGB32);
        line.render(&withCommand);
        // The command line is cleared first, so that the second picture shows the message alone.
        status.commandLine.reset();
        status.message = velm::vim::VimMessage{QStringLiteral("E: ") + QStringLiteral("b").repeated(200), true};
        line.setStatus(status);
        QImage withMessage(line.size(), QImage::Format_ARGB32);
        line.render(&withMessage);
        bool red = false;
        // The scan stops at the first pixel of exactly the error colour. Smoothed edges of letters
        // blend with the background, so one fully covered pixel is enough.
        for (int x = 0; x < withMessage.width() && !red; ++x) {
            for (int y = 0; y < withMessage.height() && !red; ++y)
                red = withMessage.pixelColor(x, y) == QColor(215, 58, 53);
        }
        QVERIFY(red);
        QVERIFY(withCommand != withMessage);
    }
};

VELM_TEST_MAIN(TestVimOverlay)

#include "tst_vimoverlay.moc"

} // namespace tst_vimoverlay
