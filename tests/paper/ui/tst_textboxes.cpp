/*
 * Tests text boxes from the bare layout up to a saved note. The first tests draw, measure and
 * cache rich text without any widget, then check how a text document is read back into paragraph
 * nodes. The middle ones send keys and focus changes to a live editor in a window, and the last
 * ones run that editor as an overlay on a canvas over an open note. Most expected results are
 * compared as the short strings that shape() makes from the content. The layout cache is shared by
 * the whole process, so tests that count its entries use text unique to the run.
 */
#include "paper/ui/textboxes.h"

#include "document/blockconversion.h"
#include "editor/core/text/textdocument.h"
#include "paper/model/drawing.h"
#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "paper/ui/canvas.h"
#include "paper/ui/textboxcache.h"
#include "paperreopen.h"
#include "paperuifixture.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QJsonDocument>
#include <QScrollBar>
#include <QUuid>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

namespace tst_textboxes {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;
using velm::doc::Mark;
using velm::doc::Node;

namespace {

// The fixed part has 35 characters, so exactly one more gives the 36 of a UUID. Calls with the
// same letter give the same id, which lets a test put a box and look it up again later.
QString oid(const char *letter)
{
    return QStringLiteral("00000000-0000-4000-8000-00000000000") + QLatin1String(letter);
}

// The marks are given by type name and get no attributes of their own.
Node textNode(const QString &text, const QStringList &marks = {})
{
    Node node;
    node.type = QStringLiteral("text");
    node.text = text;
    for (const QString &mark : marks)
        node.marks.append(Mark{mark, {}});
    return node;
}

// The attributes stay unset, not an empty object, when no alignment is given. The tests for
// left-aligned text depend on that difference.
Node paragraph(std::vector<Node> inlines, const QString &align = {})
{
    Node node;
    node.type = QStringLiteral("paragraph");
    node.content = std::move(inlines);
    if (!align.isEmpty())
        node.attrs = QJsonObject{{QStringLiteral("textAlign"), align}};
    return node;
}

// Without a height the box is as tall as its text measures. Each box made here has the same id, so
// in the cache tests only content and width can tell two boxes apart.
paper::PaperTextBox boxOf(std::vector<Node> content, double width = 200, std::optional<double> height = {})
{
    paper::PaperTextBox box;
    box.id = oid("t");
    box.w = width;
    box.h = height;
    box.content = std::move(content);
    return box;
}

// One line a paragraph: its alignment, then each text run with its marks, e.g.
// "center: [bold]He|lo".
QStringList shape(const std::vector<Node> &content)
{
    QStringList lines;
    for (const Node &node : content) {
        // A centred paragraph with a bold "He" and a plain "lo" becomes: paragraph
        // {"textAlign":"center"}: [bold]He []lo. The space after the type is there even without
        // attributes, which gives "paragraph : []abc".
        QString line = node.type + QLatin1Char(' ');
        if (node.attrs)
            line += QString::fromUtf8(QJsonDocument(*node.attrs).toJson(QJsonDocument::Compact));
        line += QLatin1Char(':');
        for (const Node &child : node.content) {
            QStringList marks;
            for (const Mark &mark : child.marks)
                marks.append(mark.type);
            // Sorted so that expected strings do not depend on the order in which marks were
            // stored.
            marks.sort();
            // A space that belongs to a run is kept, so "item " followed by a bold run shows two
            // spaces before the next bracket. A node without text, such as a line break, shows as
            // the arrow sign.
            line += QStringLiteral(" [%1]%2").arg(marks.join(QLatin1Char(',')), child.text.value_or(QStringLiteral("⏎")));
        }
        lines.append(line);
    }
    return lines;
}

// The ground is transparent, not white, so that a pixel nobody painted can be told from painted
// ones and two blank images compare equal.
QImage blankImage(int width = 240, int height = 160)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Pixels darker than mid grey that are not transparent: the text's own ink.
int inkPixels(const QImage &image, const QRect &area)
{
    // The area is cut to the image first, so it may reach past the edges. QRect's bottom() and
    // right() are inclusive, hence the <= in both loops: QRect(0, 20, 240, 140) covers rows 20 to
    // 159.
    int count = 0;
    for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y)
        for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The alpha test is needed because a transparent pixel reads as black, with lightness
            // 0, and would otherwise count as ink. It also leaves out the faintest edges of
            // smoothed glyphs.
            if (c.alpha() > 100 && c.lightness() < 128)
                ++count;
        }
    return count;
}

// Gives the session the same drawer and height functions that the tests call directly, so hit
// tests and drawing in a note can be compared with their results.
paper::PaperSession::Options drawingOptions()
{
    paper::PaperSession::Options options;
    options.textDrawer = textDrawer();
    options.textHeight = textHeight();
    return options;
}

// A text box editor in a window of its own with a second widget to move the focus to.
struct Typing {
    // The editor and the line edit are children of the window and are deleted with it. The
    // constructor can't fail a test itself, so each test has to check ok before it relies on the
    // window being on screen.
    explicit Typing(const paper::PaperTextBox &box, double zoom = 1)
    {
        auto *layout = new QVBoxLayout(&window);
        editor = new PaperTextBoxEditor(box, std::nullopt, zoom, &window);
        other = new QLineEdit(&window);
        layout->addWidget(editor);
        layout->addWidget(other);
        window.show();
        ok = QTest::qWaitForWindowExposed(&window);
        window.activateWindow();
        // Focus may arrive only after the window becomes active, so a test that depends on it
        // waits with QTRY_VERIFY. Tests that only send keys needn't wait, as QTest delivers those
        // straight to the widget it is given.
        editor->setFocus(Qt::OtherFocusReason);
    }
    // Selects from..to of the document.
    void select(int from, int to)
    {
        // Positions count characters, and each paragraph break takes one as well. Equal values
        // leave a bare caret without a selection, which is how the typing format is tested.
        QTextCursor cursor(editor->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    }
    QWidget window;
    PaperTextBoxEditor *editor = nullptr;
    QLineEdit *other = nullptr;
    bool ok = false;
};

// Opens a canvas on a note the caller owns. The note has to outlive this object, because the
// editor works on its session.
struct Shown {
    explicit Shown(OpenNote &note) : tools(false), editor(*note.session, tools, true, nullptr), canvas(editor)
    {
        canvas.resize(500, 400);
        canvas.show();
        ok = QTest::qWaitForWindowExposed(&canvas);
        canvas.activateWindow();
    }
    // Looked up on each call, since the overlay comes and goes with the editing. The result is
    // null while no box is being edited, and a pointer kept from before must not be used after
    // editing has ended.
    PaperTextBoxEditor *overlay() { return canvas.viewport()->findChild<PaperTextBoxEditor *>(); }
    // The order of these members matters: they are built from top to bottom, and the editor needs
    // the tools while the canvas needs the editor. They are destroyed in reverse, so the canvas
    // goes first.
    PaperToolState tools;
    PaperEditor editor;
    PaperCanvas canvas;
    bool ok = false;
};

// The id must name a text box that is in the note. The lookup is dereferenced without a check, and
// std::get throws when the object is of another kind.
const paper::PaperTextBox &storedBox(OpenNote &note, const QString &id)
{
    return std::get<paper::PaperTextBox>(*note.document().object(id));
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once for each row.
class TestTextBoxes : public QObject {
    Q_OBJECT

private slots:
    // ---- Drawing and measuring ----

    void aBoxWithoutTextDrawsNothingAndAnswersTrue_data()
    {
        QTest::addColumn<int>("paragraphs");
        QTest::newRow("no content") << 0;
        QTest::newRow("one empty paragraph") << 1;
        QTest::newRow("two empty paragraphs") << 2;
    }
    void aBoxWithoutTextDrawsNothingAndAnswersTrue()
    {
        QFETCH(int, paragraphs);
        // The parentheses matter: they ask for that many copies of an empty paragraph, so 0 gives
        // a box with no content at all.
        std::vector<Node> content(std::size_t(paragraphs), paragraph({}));
        paper::PaperTextBox box = boxOf(content);
        box.x = 10;
        box.y = 10;
        QImage image = blankImage();
        {
            // The inner block ends the painter before the image is compared.
            QPainter painter(&image);
            // The answer has to be true although nothing was painted, since it tells the caller
            // that the text has been dealt with.
            QVERIFY(textDrawer()(box, painter, QRectF(0, 0, 200, 100)));
        }
        QCOMPARE(image, blankImage());
        // Nor does the model fall back to its own plain text around it.
        paper::PaperRenderer renderer(nullptr, {}, textDrawer());
        {
            QPainter painter(&image);
            renderer.drawTextBox(box, painter);
        }
        QCOMPARE(image, blankImage());
    }

    void textIsDrawnInsideTheBoxRectangleOnly()
    {
        // Three paragraphs, so that there is ink both in the top 20 rows and in the 40 below them.
        const paper::PaperTextBox box =
            boxOf({paragraph({textNode(QStringLiteral("Hello"))}), paragraph({textNode(QStringLiteral("World"))}),
                   paragraph({textNode(QStringLiteral("Again"))})});
        QImage whole = blankImage();
        {
            QPainter painter(&whole);
            QVERIFY(textDrawer()(box, painter, QRectF(0, 0, 200, 100)));
        }
        // The limits for ink are low on purpose, because the exact number of dark pixels depends
        // on the font of the machine.
        QVERIFY(inkPixels(whole, QRect(0, 0, 200, 20)) > 20);
        QVERIFY(inkPixels(whole, QRect(0, 20, 200, 40)) > 20);

        // A rectangle lower than the text shows only what lies inside it.
        QImage clipped = blankImage();
        {
            QPainter painter(&clipped);
            // The box has no height of its own, so only the rectangle passed in, 20 high, can cut
            // off the second and third paragraph.
            QVERIFY(textDrawer()(box, painter, QRectF(0, 0, 200, 20)));
        }
        QVERIFY(inkPixels(clipped, QRect(0, 0, 200, 20)) > 20);
        // Exactly zero, not just few. The area also takes in the 40 columns to the right of the
        // box.
        QCOMPARE(inkPixels(clipped, QRect(0, 20, 240, 140)), 0);

        // A painter that already clips keeps clipping to the intersection.
        QImage both = blankImage();
        {
            QPainter painter(&both);
            // The painter's clip is 30 wide and the box 200, so what is left is 30 by 100. A
            // drawer that replaced the clip instead of intersecting it would put ink to the right
            // of column 30.
            painter.setClipRect(QRectF(0, 0, 30, 100));
            QVERIFY(textDrawer()(box, painter, QRectF(0, 0, 200, 100)));
            // The drawer has to put back the caller's clipping when it is done, not switch it off.
            QVERIFY(painter.hasClipping());
        }
        QVERIFY(inkPixels(both, QRect(0, 0, 30, 100)) > 5);
        QCOMPARE(inkPixels(both, QRect(30, 0, 210, 160)), 0);
    }

    // The empty row is there for the lower limit, as a box without text must still measure 24.
    void theMeasuredHeightIsTheLaidOutHeightAtLeast24Points_data()
    {
        QTest::addColumn<int>("lines");
        QTest::newRow("empty") << 0;
        QTest::newRow("one line") << 1;
        QTest::newRow("twelve lines") << 12;
    }
    void theMeasuredHeightIsTheLaidOutHeightAtLeast24Points()
    {
        QFETCH(int, lines);
        std::vector<Node> content;
        for (int i = 0; i < lines; ++i)
            content.push_back(paragraph({textNode(QStringLiteral("line %1").arg(i))}));
        const paper::PaperTextBox box = boxOf(content);
        const double height = textHeight()(box);
        QVERIFY(height >= 24);
        // A second layout made without the cache, at the width boxOf() uses by default and at
        // scale 1, to compare the measured height with.
        QTextDocument laidOut;
        fillTextDocument(laidOut, content, 200, 1);
        // The twelve lines are then held against 10 * 0.5, that is five times the height of a
        // one-line box. The bound is loose because margins and the minimum count in that single
        // line too: at a height of 24 it asks for more than 120.
        QCOMPARE(height, std::max(laidOut.size().height(), 24.0));
        // Twelve lines are taller than one, and every line counts.
        if (lines == 12)
            QVERIFY(height > 10 * textHeight()(boxOf({paragraph({textNode(QStringLiteral("x"))})})) * 0.5);
    }

    void oneDocumentServesEachContentAndWidth()
    {
        // The random text makes sure no earlier test has already put this content in the cache.
        const std::vector<Node> content{paragraph({textNode(QStringLiteral("shared %1").arg(QUuid::createUuid().toString()))})};
        // Holding the shared pointer keeps the first document alive, so its address can't be used
        // again and comparing pointers below is meaningful.
        const auto first = textboxcache::documentFor(boxOf(content, 200));
        // The count is compared with this value and not with a fixed number, because other tests
        // leave entries behind.
        const qsizetype held = textboxcache::count();
        const auto again = textboxcache::documentFor(boxOf(content, 200));
        QCOMPARE(again.get(), first.get());
        QCOMPARE(textboxcache::count(), held);
        const auto wider = textboxcache::documentFor(boxOf(content, 300));
        QVERIFY(wider.get() != first.get());
        QCOMPARE(textboxcache::count(), held + 1);
        // The wider box must get a layout of its own. Changing the width of the shared document
        // would wrap the text anew for whoever still holds it.
        QCOMPARE(wider->textWidth(), 300.0);
        QCOMPARE(first->textWidth(), 200.0);
    }

    // The cache takes up to 257 layouts. The next new one clears it and is then its only entry.
    void the258thLayoutEmptiesTheCacheFirst()
    {
        // Each number gives a content of its own under this prefix, so no call below with a new n
        // can find a layout that is already there.
        const QString run = QUuid::createUuid().toString();
        const auto boxNumber = [&](int n) { return boxOf({paragraph({textNode(run + QString::number(n))})}); };
        std::shared_ptr<QTextDocument> held = textboxcache::documentFor(boxNumber(0));
        // Fill up to exactly 257 entries, whatever earlier tests left.
        int n = 1;
        while (textboxcache::count() < 257) {
            const qsizetype before = textboxcache::count();
            textboxcache::documentFor(boxNumber(n++));
            // A new content adds exactly one entry, unless it was the one that emptied the cache,
            // which leaves a count of 1.
            QVERIFY(textboxcache::count() == before + 1 || textboxcache::count() == 1);
        }
        QCOMPARE(textboxcache::count(), 257);
        // From 257 entries the count goes to 0 and then to 1, not to 258.
        textboxcache::documentFor(boxNumber(n++));
        QCOMPARE(textboxcache::count(), 1);
        // A document handed out before stays usable after the cache let go of it.
        QVERIFY(held->toPlainText().startsWith(run));
        // Asking for the size makes the document use its layout, so this checks more than that the
        // text is still readable.
        QVERIFY(held->size().height() > 0);
        // And the box it belonged to gets a new one.
        QVERIFY(textboxcache::documentFor(boxNumber(0)).get() != held.get());
        // The two entries are the box that emptied the cache and box 0, which has just been laid
        // out again.
        QCOMPARE(textboxcache::count(), 2);
    }

    // The font is 14 pixels at scale 1. At 0.25 that is 3.5, which rounds up to 4, and at 0.01 it
    // is 0.14, which would round to 0. Qt needs a pixel size above zero, so 1 is the least.
    void theStyleFollowsTheScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("pixels");
        QTest::newRow("1") << 1.0 << 14;
        QTest::newRow("1.5") << 1.5 << 21;
        QTest::newRow("0.25 rounds half away") << 0.25 << 4;
        QTest::newRow("tiny") << 0.01 << 1;
    }
    void theStyleFollowsTheScale()
    {
        QFETCH(double, scale);
        QFETCH(int, pixels);
        const velm::editor::Style style = textBoxStyle(scale);
        QCOMPARE(style.font.pixelSize(), pixels);
        QCOMPARE(style.textColor, QColor(32, 32, 32));
        QCOMPARE(style.baseColor, QColor(Qt::white));
        QTextDocument document;
        fillTextDocument(document, {paragraph({textNode(QStringLiteral("a"))})}, 100, scale);
        // Margin and width are scaled without rounding, unlike the font: at 1.5 they are 6 and
        // 150.
        QCOMPARE(document.documentMargin(), 4 * scale);
        QCOMPARE(document.textWidth(), 100 * scale);
        // Filling the document must leave no undo step, or the first undo in an editor could take
        // away the text it was opened with.
        QVERIFY(!document.isUndoAvailable());
        // Without margins of their own, paragraphs follow each other with no extra gap in the
        // measured height.
        QCOMPARE(document.begin().blockFormat().topMargin(), 0.0);
        QCOMPARE(document.begin().blockFormat().bottomMargin(), 0.0);
    }

    // ---- Reading back ----

    void readingBackKeepsInlineTextAndDropsTheRest()
    {
        // One block of each sort that a text box can't store as it is: a heading, a list item, an
        // image and a code block.
        velm::blocks::BlockList blocks(4);
        blocks[0].kind = velm::blocks::BlockKind::heading;
        blocks[0].level = 1;
        blocks[0].runs = {{QStringLiteral("Title"), {Mark{QStringLiteral("italic"), {}}}, false}};
        velm::blocks::Level bullet;
        bullet.id = QStringLiteral("l1");
        blocks[1].levels = {bullet};
        blocks[1].runs = {{QStringLiteral("item "), {}, false}, {QStringLiteral("bold"), {Mark{QStringLiteral("bold"), {}}}, false}};
        // The image has no inline text, so it must vanish entirely and not leave an empty
        // paragraph. That is why four blocks give three lines.
        blocks[2].kind = velm::blocks::BlockKind::node;
        blocks[2].node = QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                     {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("src"), QStringLiteral("x")}}}};
        blocks[3].kind = velm::blocks::BlockKind::codeBlock;
        blocks[3].runs = {{QStringLiteral("code"), {}, false}};
        QTextDocument document;
        velm::editor::buildTextDocument(&document, blocks, textBoxStyle(1));
        // The block's kind is lost but the marks on its runs stay. The title comes back italic
        // without a bold mark from being a heading, and the code block's text comes back without a
        // code mark.
        QCOMPARE(shape(textBoxContent(document)), (QStringList{QStringLiteral("paragraph : [italic]Title"),
                                                             QStringLiteral("paragraph : []item  [bold]bold"),
                                                             QStringLiteral("paragraph : []code")}));
    }

    void alignmentIsStoredOnlyWhenNotLeft_data()
    {
        QTest::addColumn<QString>("alignment");
        QTest::addColumn<QString>("stored");
        QTest::newRow("left") << QStringLiteral("left") << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("center") << QStringLiteral("center") << QStringLiteral("center");
        QTest::newRow("right") << QStringLiteral("right") << QStringLiteral("right");
        QTest::newRow("justify") << QStringLiteral("justify") << QStringLiteral("justify");
    }
    void alignmentIsStoredOnlyWhenNotLeft()
    {
        QFETCH(QString, alignment);
        QFETCH(QString, stored);
        // The second paragraph is right-aligned in every row, which shows that each paragraph
        // keeps its own alignment and takes none from its neighbour.
        const std::vector<Node> content{paragraph({textNode(QStringLiteral("one"))}, alignment),
                                        paragraph({textNode(QStringLiteral("two"))}, QStringLiteral("right"))};
        QTextDocument document;
        fillTextDocument(document, content, 200, 1);
        const std::vector<Node> back = textBoxContent(document);
        QCOMPARE(back.size(), std::size_t(2));
        // Left is the default, so the attributes must be unset, not hold "left" or be an empty
        // object.
        if (stored.isEmpty())
            QVERIFY(!back[0].attrs);
        else
            QCOMPARE(*back[0].attrs, (QJsonObject{{QStringLiteral("textAlign"), stored}}));
        QCOMPARE(*back[1].attrs, (QJsonObject{{QStringLiteral("textAlign"), QStringLiteral("right")}}));
    }

    void anEmptyDocumentReadsAsOneEmptyParagraph()
    {
        // A QTextDocument has at least one block even when nothing was put in it, so an empty list
        // doesn't come back as an empty list.
        QTextDocument document;
        fillTextDocument(document, {}, 200, 1);
        QCOMPARE(shape(textBoxContent(document)), QStringList{QStringLiteral("paragraph :")});
        QVERIFY(contentIsBlank(textBoxContent(document)));
        // A single space counts as content, so a box holding only that is not blank.
        QVERIFY(!contentIsBlank({paragraph({textNode(QStringLiteral(" "))})}));
    }

    // ---- The live editor ----

    void alignmentKeysSetTheSelectedParagraphs_data()
    {
        // The paragraphs start out centred. The Ctrl+E row therefore checks that the key for the
        // current alignment keeps it and does not toggle it off.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("visible");
        QTest::newRow("Ctrl+E") << int(Qt::Key_E) << QStringLiteral("center") << int(Qt::AlignHCenter);
        QTest::newRow("Ctrl+R") << int(Qt::Key_R) << QStringLiteral("right") << int(Qt::AlignRight);
        QTest::newRow("Ctrl+J") << int(Qt::Key_J) << QStringLiteral("justify") << int(Qt::AlignJustify);
        QTest::newRow("Ctrl+L") << int(Qt::Key_L) << QString() << int(Qt::AlignLeft);
    }
    void alignmentKeysSetTheSelectedParagraphs()
    {
        QFETCH(int, key);
        QFETCH(QString, stored);
        QFETCH(int, visible);
        Typing typing(boxOf({paragraph({textNode(QStringLiteral("one"))}, QStringLiteral("center")),
                             paragraph({textNode(QStringLiteral("two"))}, QStringLiteral("center")),
                             paragraph({textNode(QStringLiteral("three"))}, QStringLiteral("center"))}));
        QVERIFY(typing.ok);
        // From inside the first paragraph to the start of the second: both change, not the third.
        typing.select(1, 4);
        // "one" takes positions 0 to 2 and its paragraph break position 3, so the selection ends
        // at 4, before the first letter of "two". Touching a paragraph is enough to align it.
        QTest::keyClick(typing.editor, Qt::Key(key), Qt::ControlModifier);
        const std::vector<Node> content = typing.editor->content();
        for (int i = 0; i < 2; ++i) {
            if (stored.isEmpty())
                QVERIFY(!content[std::size_t(i)].attrs);
            else
                QCOMPARE(content[std::size_t(i)].attrs->value(QLatin1String("textAlign")).toString(), stored);
        }
        QCOMPARE(content[2].attrs->value(QLatin1String("textAlign")).toString(), QStringLiteral("center"));
        // The mask drops vertical flags, which may be set in the same value.
        QCOMPARE(int(typing.editor->document()->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask),
                 visible);
        // One undo step.
        typing.editor->undo();
        // Only one undo has been made, so both paragraphs must have been changed as a single edit
        // for them to be centred again.
        QCOMPARE(shape(typing.editor->content()).first(), QStringLiteral("paragraph {\"textAlign\":\"center\"}: []one"));
        QCOMPARE(shape(typing.editor->content()).at(1), QStringLiteral("paragraph {\"textAlign\":\"center\"}: []two"));
    }

    void markKeysToggleOverTheSelection_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("mark");
        QTest::newRow("Ctrl+B") << int(Qt::Key_B) << int(Qt::ControlModifier) << QStringLiteral("bold");
        QTest::newRow("Ctrl+I") << int(Qt::Key_I) << int(Qt::ControlModifier) << QStringLiteral("italic");
        QTest::newRow("Ctrl+U") << int(Qt::Key_U) << int(Qt::ControlModifier) << QStringLiteral("underline");
        QTest::newRow("Ctrl+Shift+X") << int(Qt::Key_X) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                      << QStringLiteral("strike");
    }
    void markKeysToggleOverTheSelection()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, mark);
        // The mark on "wor" only: the toggle over "Hello world" makes all of it marked.
        Typing typing(boxOf({paragraph({textNode(QStringLiteral("Hello ")), textNode(QStringLiteral("wor"), {mark}),
                                        textNode(QStringLiteral("ld"))})}));
        QVERIFY(typing.ok);
        // 6 + 3 + 2 characters make 11, so the selection covers all three runs. It is mixed, and a
        // mixed selection turns the mark on.
        typing.select(0, 11);
        QTest::keyClick(typing.editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The three runs now have equal marks and read back as one.
        QCOMPARE(shape(typing.editor->content()), QStringList{QStringLiteral("paragraph : [%1]Hello world").arg(mark)});
        // All of it marked: the toggle removes it everywhere.
        QTest::keyClick(typing.editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(shape(typing.editor->content()), QStringList{QStringLiteral("paragraph : []Hello world")});
        // Part of a run: only that part.
        typing.select(2, 4);
        // Positions 2 to 4 hold "ll", so the single run splits into "He ", "ll" and "o world" with
        // the mark on the middle one.
        QTest::keyClick(typing.editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(shape(typing.editor->content()),
                 QStringList{QStringLiteral("paragraph : []He [%1]ll []o world").arg(mark)});
        QVERIFY(!QSignalSpy(typing.editor, &PaperTextBoxEditor::ended).count());
    }

    void codeReplacesTheMarksOfASelectionButJoinsTheTypingFormat()
    {
        Typing typing(boxOf({paragraph({textNode(QStringLiteral("abc"), {QStringLiteral("bold"), QStringLiteral("italic")}),
                                        textNode(QStringLiteral("def"))})}));
        QVERIFY(typing.ok);
        typing.select(0, 3);
        QTest::keyClick(typing.editor, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // Bold and italic are gone from "abc", not merely hidden under code.
        QCOMPARE(shape(typing.editor->content()), QStringList{QStringLiteral("paragraph : [code]abc []def")});
        // Over a selection all in code, it comes off and nothing else comes back.
        typing.select(0, 3);
        QTest::keyClick(typing.editor, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // With no marks left on either side, the two runs join into one.
        QCOMPARE(shape(typing.editor->content()), QStringList{QStringLiteral("paragraph : []abcdef")});

        // Without a selection: bold, italic, then code all go into the typing format.
        typing.select(6, 6);
        // Reads the format that the next typed character will take, which can hold marks that the
        // stored content does not show.
        const auto typingMarks = [&] {
            QStringList types;
            for (const Mark &mark : velm::editor::readMarks(typing.editor->currentCharFormat()))
                types.append(mark.type);
            return types;
        };
        QTest::keyClick(typing.editor, Qt::Key_B, Qt::ControlModifier);
        QTest::keyClick(typing.editor, Qt::Key_I, Qt::ControlModifier);
        QTest::keyClick(typing.editor, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // The list isn't sorted here, so the order in which the marks are read is part of what is
        // checked.
        QCOMPARE(typingMarks(), (QStringList{"bold", "italic", "code"}));
        // Stored, code stands alone, as the document model keeps it.
        QTest::keyClicks(typing.editor, QStringLiteral("xy"));
        QCOMPARE(shape(typing.editor->content()), QStringList{QStringLiteral("paragraph : []abcdef [code]xy")});
        // Toggled off again before typing on.
        QTest::keyClick(typing.editor, Qt::Key_B, Qt::ControlModifier);
        // Bold comes off while code is still on, although the stored text showed only code. The
        // typing format has kept track of each mark by itself.
        QCOMPARE(typingMarks(), (QStringList{"italic", "code"}));
        // Taking code off uncovers the italic that was left in the typing format, so "z" is stored
        // as italic.
        QTest::keyClick(typing.editor, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClicks(typing.editor, QStringLiteral("z"));
        QCOMPARE(shape(typing.editor->content()),
                 QStringList{QStringLiteral("paragraph : []abcdef [code]xy [italic]z")});
    }

    void escapeEndsWhateverModifierIsHeld_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("none") << int(Qt::NoModifier);
        QTest::newRow("shift") << int(Qt::ShiftModifier);
        QTest::newRow("control alt") << int(Qt::ControlModifier | Qt::AltModifier);
    }
    void escapeEndsWhateverModifierIsHeld()
    {
        QFETCH(int, modifiers);
        Typing typing(boxOf({paragraph({textNode(QStringLiteral("abc"))})}));
        QVERIFY(typing.ok);
        // The spy must exist before the key is sent, because it records only the signals sent
        // after it was made.
        QSignalSpy ended(typing.editor, &PaperTextBoxEditor::ended);
        QTest::keyClick(typing.editor, Qt::Key_Escape, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(ended.count(), 1);
        // Escape ends the editing but does not throw away or change the text.
        QCOMPARE(typing.editor->toPlainText(), QStringLiteral("abc"));
    }

    void controlShiftBIsNotAMarkKey()
    {
        Typing typing(boxOf({paragraph({textNode(QStringLiteral("abc"))})}));
        QVERIFY(typing.ok);
        QSignalSpy ended(typing.editor, &PaperTextBoxEditor::ended);
        typing.select(0, 3);
        // The extra Shift makes it a different key. It must neither set bold on the selected text
        // nor end the editing.
        QTest::keyClick(typing.editor, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(shape(typing.editor->content()), QStringList{QStringLiteral("paragraph : []abc")});
        QCOMPARE(ended.count(), 0);
    }

    void aContextMenuKeepsEditingAndClickingElsewhereEndsIt()
    {
        Typing typing(boxOf({paragraph({textNode(QStringLiteral("abc"))})}));
        QVERIFY(typing.ok);
        // The editor must really have the focus first, or moving it away would cause no focus loss
        // to test.
        QTRY_VERIFY(typing.editor->hasFocus());
        QSignalSpy ended(typing.editor, &PaperTextBoxEditor::ended);
        // The focus goes to a context menu: editing goes on, also once it comes back.
        typing.other->setFocus(Qt::PopupFocusReason);
        QTRY_VERIFY(typing.other->hasFocus());
        // A signal that should not come can't be polled for. The short wait gives an end that was
        // put off the chance to arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(ended.count(), 0);
        typing.editor->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(typing.editor->hasFocus());
        QTest::qWait(20);
        QCOMPARE(ended.count(), 0);

        // Clicking elsewhere takes the focus for good.
        QTest::mouseClick(typing.other, Qt::LeftButton);
        // Moves the focus with a mouse reason even if the click alone has not done so. However it
        // moved, the count has to reach exactly one.
        typing.other->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(ended.count(), 1);
    }

    void theEditorIsNeverSmallerThanTheBox_data()
    {
        // A height of 0 in this table means that the box gets no height at all.
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::newRow("1, no height") << 1.0 << 220.0 << 0.0;
        QTest::newRow("2, no height") << 2.0 << 180.0 << 0.0;
        QTest::newRow("0.5, 140 high") << 0.5 << 180.0 << 140.0;
        QTest::newRow("1.25, 10 high") << 1.25 << 101.0 << 10.0;
    }
    void theEditorIsNeverSmallerThanTheBox()
    {
        QFETCH(double, zoom);
        QFETCH(double, width);
        QFETCH(double, height);
        paper::PaperTextBox box = boxOf({paragraph({})}, width);
        if (height > 0)
            box.h = height;
        QWidget parent;
        // Made at zoom 1 and placed at another, so place() has to apply the new zoom itself and
        // can't rely on the constructor.
        PaperTextBoxEditor editor(box, std::nullopt, 1, &parent);
        editor.place(QPointF(10.4, 20.6), zoom);
        // The position is rounded to whole pixels, so 10.4 becomes 10 and 20.6 becomes 21.
        QCOMPARE(editor.pos(), QPoint(10, 21));
        QCOMPARE(editor.zoom, zoom);
        // Rounded up so that no part of the box is left uncovered: 101 * 1.25 is 126.25, which
        // gives 127 and with the 2 extra pixels 129.
        QCOMPARE(editor.width(), int(std::ceil(width * zoom)) + 2);
        // Heights under 28 count as 28. The box 10 high at zoom 1.25 needs 28 * 1.25 + 2 = 37
        // pixels at least, and the one 140 high at zoom 0.5 needs 72.
        QVERIFY(editor.height() >= int(std::ceil(std::max(height, 28.0) * zoom)) + 2);
        // It grows with its text.
        const int before = editor.height();
        for (int i = 0; i < 20; ++i)
            editor.insertPlainText(QStringLiteral("line\n"));
        QVERIFY(editor.height() > before);
    }

    void theEditorShowsTheBoxOnItsBackground_data()
    {
        QTest::addColumn<QString>("sticky");
        QTest::addColumn<QString>("tint");
        QTest::addColumn<QString>("name");
        QTest::newRow("sticky") << QStringLiteral("yellow") << QString() << QStringLiteral("Sticky note");
        QTest::newRow("tinted page") << QString() << QStringLiteral("blue") << QStringLiteral("Text box");
        QTest::newRow("white page") << QString() << QString() << QStringLiteral("Text box");
    }
    void theEditorShowsTheBoxOnItsBackground()
    {
        QFETCH(QString, sticky);
        QFETCH(QString, tint);
        QFETCH(QString, name);
        paper::PaperTextBox box = boxOf({paragraph({textNode(QStringLiteral("abc"))})});
        if (!sticky.isEmpty())
            box.sticky = sticky;
        const std::optional<QString> pageTint = tint.isEmpty() ? std::nullopt : std::optional(tint);
        PaperTextBoxEditor editor(box, pageTint, 1);
        // A sticky note's colour wins over the page. Without one the page's tint is used, and a
        // page without a tint counts as white.
        const QColor expected = !sticky.isEmpty() ? paper::stickyColor(sticky) : paper::tintColor(tint.isEmpty() ? QStringLiteral("white") : tint);
        QCOMPARE(editor.palette().color(QPalette::Base), expected);
        // The text colour is the same dark grey on each background, and it equals the one
        // textBoxStyle() gives.
        QCOMPARE(editor.palette().color(QPalette::Text), QColor(32, 32, 32));
        QCOMPARE(editor.accessibleName(), name);
        // With rich text refused, QTextEdit pastes plain text only, so foreign formatting can't
        // get into the box.
        QVERIFY(!editor.acceptRichText());
        // Tab has to type a tab. If it moved the focus, the user would leave the box by pressing
        // it.
        QVERIFY(!editor.tabChangesFocus());
    }

    // ---- On the canvas, saved and opened again ----

    void typingInAnExistingBoxIsRecordedAndReopens()
    {
        OpenNote note(1, QSizeF(612, 792), drawingOptions());
        note.put({textBox(oid("f"), 50, 50, QStringLiteral("hello"))});
        Shown view(note);
        QVERIFY(view.ok);
        view.tools.setTool(int(Tool::Lasso));
        // The page point (60, 55) lies just inside the box, whose corner is at (50, 50), and is
        // turned into viewport pixels for the click.
        const QPoint at = view.canvas.mapFromPage(note.pageId(0), QPointF(60, 55)).toPoint();
        QTest::mouseDClick(view.canvas.viewport(), Qt::LeftButton, {}, at);
        QVERIFY(view.editor.textEditing());
        PaperTextBoxEditor *overlay = view.overlay();
        QVERIFY(overlay);
        QTRY_VERIFY(overlay->hasFocus());
        // Placed at the box's corner, with all its text selected.
        QCOMPARE(overlay->pos(), view.canvas.mapFromPage(note.pageId(0), QPointF(50, 50)).toPoint());
        QCOMPARE(overlay->textCursor().selectedText(), QStringLiteral("hello"));

        // All the text is selected at this point, so typing at once would replace "hello". End
        // drops the selection and puts the caret behind it.
        QTest::keyClick(overlay, Qt::Key_End);
        QTest::keyClicks(overlay, QStringLiteral(" big"));
        // Three steps to the left with Shift select "big" but not the space before it, which
        // therefore stays plain in the stored text.
        QTest::keyClick(overlay, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(overlay, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(overlay, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(overlay, Qt::Key_B, Qt::ControlModifier);
        // Alignment belongs to the paragraph, so it applies to the whole line though only "big" is
        // selected.
        QTest::keyClick(overlay, Qt::Key_E, Qt::ControlModifier);
        // A tool letter while typing is text, not a tool.
        QCOMPARE(view.tools.tool, int(Tool::Lasso));
        QTest::keyClick(overlay, Qt::Key_Escape);
        QVERIFY(!view.editor.textEditing());
        // Editing has ended at once, but the widget may go a little later, so this check waits.
        QTRY_VERIFY(!view.overlay());

        QCOMPARE(note.document().undoStack().undoText(), QStringLiteral("Typing"));
        QCOMPARE(shape(storedBox(note, oid("f")).content),
                 QStringList{QStringLiteral("paragraph {\"textAlign\":\"center\"}: []hello  [bold]big")});
        // The box that was edited is the selection once the editing has ended.
        QVERIFY(view.editor.selection() == QList<QString>{oid("f")});
        QString why;
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void aNewBoxTypedInIsAddedAndAnUntypedOneIsNot_data()
    {
        // An empty label means that the row expects no object and no undo step.
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("label");
        QTest::newRow("text box") << int(Tool::TextBox) << QStringLiteral("note") << QStringLiteral("Add Text Box");
        QTest::newRow("sticky note") << int(Tool::StickyNote) << QStringLiteral("n") << QStringLiteral("Add Sticky Note");
        QTest::newRow("nothing typed") << int(Tool::TextBox) << QString() << QString();
    }
    void aNewBoxTypedInIsAddedAndAnUntypedOneIsNot()
    {
        QFETCH(int, tool);
        QFETCH(QString, typed);
        QFETCH(QString, label);
        OpenNote note(1, QSizeF(612, 792), drawingOptions());
        Shown view(note);
        QVERIFY(view.ok);
        view.tools.setTool(tool);
        const QPoint at = view.canvas.mapFromPage(note.pageId(0), QPointF(100, 100)).toPoint();
        QTest::mouseClick(view.canvas.viewport(), Qt::LeftButton, {}, at);
        // The box is only marked as new so far. Whether it goes into the note is decided when the
        // editing ends, by what has been typed.
        QVERIFY(view.editor.textEditing() && view.editor.textEditing()->isNew);
        PaperTextBoxEditor *overlay = view.overlay();
        QVERIFY(overlay);
        QTRY_VERIFY(overlay->hasFocus());
        QTest::keyClicks(overlay, typed);
        // Clicking elsewhere on the canvas ends the editing through the focus loss.
        view.tools.setTool(int(Tool::Lasso));
        // The lasso has replaced the tool whose click began the box, and (400, 300) is well away
        // from the box's corner at (100, 100).
        QTest::mouseClick(view.canvas.viewport(), Qt::LeftButton, {},
                          view.canvas.mapFromPage(note.pageId(0), QPointF(400, 300)).toPoint());
        QTRY_VERIFY(!view.editor.textEditing());
        QTRY_VERIFY(!view.overlay());
        const auto &objects = paper::findPage(note.document().paper(), note.pageId(0))->objects;
        if (label.isEmpty()) {
            QVERIFY(objects.empty());
            // Giving up an untyped box must leave no trace. An undo step here would make the user
            // undo something that never showed.
            QVERIFY(!note.document().undoStack().canUndo());
        } else {
            QCOMPARE(objects.size(), std::size_t(1));
            QCOMPARE(note.document().undoStack().undoText(), label);
            QCOMPARE(paper::textBoxPlainText(std::get<paper::PaperTextBox>(objects.front())), typed);
        }
        QString why;
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void theOverlayFollowsScrollingAndAZoomChangeCommitsIt()
    {
        OpenNote note(2, QSizeF(612, 792), drawingOptions());
        note.put({textBox(oid("f"), 50, 300, QStringLiteral("hello"))});
        Shown view(note);
        QVERIFY(view.ok);
        // Starts the editing without a click, so this test does not depend on hit testing or on
        // the current tool.
        view.editor.beginTextEditing(storedBox(note, oid("f")), note.pageId(0));
        PaperTextBoxEditor *overlay = view.overlay();
        QVERIFY(overlay);
        view.canvas.verticalScrollBar()->setValue(view.canvas.verticalScrollBar()->value() + 100);
        // Checked without waiting: the overlay must have moved by the time the scroll bar's value
        // is set. Otherwise it would trail behind the page.
        QCOMPARE(overlay->pos(), view.canvas.mapFromPage(note.pageId(0), QPointF(50, 300)).toPoint());
        QTRY_VERIFY(overlay->hasFocus());
        QTest::keyClick(overlay, Qt::Key_End);
        QTest::keyClicks(overlay, QStringLiteral("!"));
        // The zoom change must end the editing before it returns, as the next checks don't wait
        // either.
        view.canvas.zoomAt(2, QPointF(100, 100));
        QVERIFY(!view.editor.textEditing());
        QCOMPARE(paper::textBoxPlainText(storedBox(note, oid("f"))), QStringLiteral("hello!"));
        QString why;
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void textTypedSurvivesTheCanvasGoingFirst()
    {
        OpenNote note(1, QSizeF(612, 792), drawingOptions());
        note.put({textBox(oid("f"), 50, 50, QStringLiteral("hello"))});
        // These two are declared outside the block below so that they outlive the canvas. Shown
        // would destroy all three together and could not test this order.
        PaperToolState tools(false);
        PaperEditor editor(*note.session, tools, true, nullptr);
        {
            PaperCanvas canvas(editor);
            canvas.resize(400, 300);
            canvas.show();
            QVERIFY(QTest::qWaitForWindowExposed(&canvas));
            editor.beginTextEditing(storedBox(note, oid("f")), note.pageId(0));
            auto *overlay = canvas.viewport()->findChild<PaperTextBoxEditor *>();
            QVERIFY(overlay);
            // With everything selected, the typed word replaces "hello" and is not added to it.
            overlay->selectAll();
            QTest::keyClicks(overlay, QStringLiteral("kept"));
        }
        // The overlay was a child of the canvas's viewport and is gone by now. The typed text must
        // have reached the editor by then, since the widget can no longer be asked for it.
        editor.endTextEditing();
        QCOMPARE(paper::textBoxPlainText(storedBox(note, oid("f"))), QStringLiteral("kept"));
        QString why;
        QVERIFY2(reopensAsHeld(note, &why), qPrintable(why));
    }

    void theSessionDrawsBoxesThroughTheRichText()
    {
        // A box tall with text and no height of its own measures as laid out, so hits and the
        // selection cover its whole text.
        OpenNote note(1, QSizeF(612, 792), drawingOptions());
        paper::PaperTextBox box = textBox(oid("f"), 50, 50, QString());
        box.content = {};
        for (int i = 0; i < 10; ++i)
            box.content.push_back(paragraph({textNode(QStringLiteral("line"))}));
        note.put({box});
        // The context comes from the session, so the hit test measures the box through the height
        // function given in drawingOptions().
        const paper::GeometryContext context = note.session->inkCache().geometryContext();
        const double expected = textHeight()(box);
        // Makes sure the ten lines really reach far below the 24 minimum, or the hit near the
        // bottom would prove nothing.
        QVERIFY(expected > 100);
        // The point is 5 above the lower edge of the laid-out text: with a height of 200 it would
        // be at 50 + 200 - 5 = 245. A box measured too low would be missed there.
        QCOMPARE(paper::objectAt(*paper::findPage(note.document().paper(), note.pageId(0)), 60, 50 + expected - 5, 1,
                                 context)
                     ->id(),
                 oid("f"));
    }
};

// The moc file has to be included after the class because a class with Q_OBJECT is defined here in
// a .cpp file and not in a header.
VELM_TEST_MAIN(TestTextBoxes)

#include "tst_textboxes.moc"

} // namespace tst_textboxes
