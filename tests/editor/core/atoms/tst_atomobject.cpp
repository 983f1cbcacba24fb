/*
 * Checks how AtomObject measures, places and paints the atoms of a text document: images, rules,
 * tables, attachments, tasks, events and process diagrams. Tests that need a document build an
 * AtomDocument, which puts a node in each atom block, then ask an AtomObject about the block's
 * position. Style reaches the AtomObject through a callback, and pictures, task rows, event cards
 * and diagram layouts through pointers or functions that a test sets on it. Sizes and rectangles
 * are compared with numbers worked out by hand, and painting by reading pixels back from a QImage.
 * The image tests share the files and records that initTestCase creates, so that must run first.
 */
#include "editorfixture.h"

#include "editor/core/atoms/atomobject.h"
#include "editor/core/text/style.h"
#include "editor/core/text/textproperty.h"
#include "process/ui/processdrawing.h"
#include "tests/testmain.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

namespace tst_atomobject {

namespace {

// Parses a JSON literal into a node. Text that does not parse gives an empty object and no error,
// so a typo in a test's JSON shows up only as a node without a type.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// A table node of the given rows, each a list of colspans.
QJsonObject table(const QList<QList<int>> &rows)
{
    // An empty inner list still makes a row, with an empty content array: {{1}, {2, 1}, {}} gives
    // three rows of one, two and no cells.
    QJsonArray content;
    for (const QList<int> &row : rows) {
        QJsonArray cells;
        for (int span : row) {
            QJsonObject cell{{"type", "tableCell"}};
            // A span of 0 leaves the attribute out altogether, which gives a cell without attrs.
            if (span > 0)
                cell.insert("attrs", QJsonObject{{"colspan", span}});
            cells.append(cell);
        }
        content.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
    }
    return {{"type", "table"}, {"content", content}};
}

// Answers one pixel less than the width it is offered, so a test can tell from the result which
// width was passed in: 687 means it was offered 688.
struct FixedTask : velm::editor::TaskRowPainter {
    QSizeF rowSize(const QJsonObject &, double width) override { return {width - 1, 31}; }
    void paintRow(QPainter *, const QRectF &, const QJsonObject &, const velm::editor::Style &) override
    {
        // Paints nothing and only counts, which is enough to show that drawObject handed the row
        // over.
        ++painted;
    }
    int painted = 0;
};

// Ignores the offered width, so an atom of exactly 300 x 77 shows that the card's own size was
// used and not stretched to the column.
struct FixedEvent : velm::editor::EventCardPainter {
    QSizeF cardSize(const QJsonObject &, double) override { return {300, 77}; }
    void paintCard(QPainter *, const QRectF &, const QJsonObject &, const velm::editor::Style &) override {}
};

// A chain of steps flowing right, each with a few words.
velm::process::Diagram chain(int steps)
{
    velm::process::Diagram diagram;
    // Zero steps gives an empty diagram. Step texts count from 1, so chain(3) ends with "Step
    // number 3".
    for (int i = 0; i < steps; ++i) {
        velm::process::Step step;
        step.text = QStringLiteral("Step number %1").arg(i + 1);
        diagram.steps.append(step);
    }
    return diagram;
}

// Has the same order of width, unit, brightness and font as the processLayout callback, so the
// tests' lambdas can pass their arguments straight on.
std::shared_ptr<const velm::editor::ProcessDrawing> drawing(const velm::process::Diagram &diagram, double width,
                                                            double unit, bool dark, const QFont &font)
{
    return std::make_shared<const velm::editor::ProcessDrawing>(diagram, width, unit, dark, font);
}

// A document whose text is 700 pixels wide, holding the given nodes as atoms after a heading
// count of headings.
struct AtomDocument {
    // The document and style are initialised before the constructor body runs, which already needs
    // both to write the blocks.
    QTextDocument document;
    velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);

    // Fills the document in two passes, headings first and then atoms, so every atom comes after
    // the headings. The heading levels run 1, 2, 3, 1 and so on.
    AtomDocument(const QList<QJsonObject> &nodes, int headings = 0, double width = 700)
    {
        document.setTextWidth(width);
        document.setDocumentMargin(4);
        velm::blocks::BlockList blocks;
        for (int i = 0; i < headings; ++i) {
            velm::blocks::Block heading;
            heading.kind = velm::blocks::BlockKind::heading;
            heading.level = 1 + i % 3;
            heading.runs.append({QStringLiteral("Heading %1").arg(i), {}, false});
            blocks.push_back(heading);
        }
        editorfixture::putBlocks(document, blocks, style);
        // Atoms go in one by one: the loader would turn a table node into a Qt table.
        QTextCursor cursor(&document);
        cursor.movePosition(QTextCursor::End);
        // Without headings the cursor stands in the document's first, still empty block. The first
        // atom takes that block over; inserting a new one would leave an empty paragraph above it.
        bool first = headings == 0;
        for (const QJsonObject &node : nodes) {
            velm::blocks::Block atom;
            atom.kind = velm::blocks::BlockKind::node;
            atom.node = node;
            // The node is stored in the block format and the layout margins are added on top of
            // it, so the second call must start from the format the first one filled.
            QTextBlockFormat format;
            velm::editor::writeBlock(format, atom);
            format = velm::editor::applyBlockLayout(format, atom, style);
            if (first)
                cursor.setBlockFormat(format);
            else
                cursor.insertBlock(format);
            first = false;
            // The object type on this one character is what makes the text layout ask a registered
            // handler for its size and painting. The character is the first of its block, so the
            // block's position is also the atom's.
            QTextCharFormat object;
            object.setObjectType(velm::editor::kAtomObjectType);
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
        }
    }
    // Position of the n-th atom.
    int atomPosition(int n) const
    {
        // Walks the blocks in order and counts from 0. The && lets seen++ run only for blocks
        // whose kind property is 4, so headings are not counted. An n beyond the last atom gives
        // -1.
        int seen = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (block.blockFormat().intProperty(velm::editor::BlockKind) == 4 && seen++ == n)
                return block.position();
        }
        return -1;
    }
};

} // namespace

// Qt Test calls initTestCase once before the other slots and runs them in the order declared. A
// slot ending in _data fills the rows for the slot of the same name without that ending, which
// then runs once for each row.
class AtomObjectTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void imageSize_data();
    void imageSize();
    void imageRect_data();
    void imageRect();
    void intrinsicSize_data();
    void intrinsicSize();
    void contentWidth();
    void companionsSizeTheirAtoms();
    void drawingsCacheEmptiesPastLimit();
    void drawingRepaintsAfterChanges();
    void processAtomRect();
    void displayNames_data();
    void displayNames();
    void nodeTextJoins();
    void signatureOnDarkPage_data();
    void signatureOnDarkPage();
    void imageOnHighDensityScreen();
    void signatureKeepsItsInk_data();
    void signatureKeepsItsInk();

private:
    // Holds the picture files and deletes them together with the test object, so paths into it are
    // good for every slot.
    QTemporaryDir dir;
    QString whitePng;
    // Tests hand out its address and AtomObjects do not own it. As a member it outlives the
    // AtomObjects, which are local to each slot.
    editorfixture::FakeResources resources;
};

// Writes two white pictures and registers five records, three of them unusable as an image in a
// different way each, so that a failing size can be traced to one cause.
void AtomObjectTest::initTestCase()
{
    QVERIFY(dir.isValid());
    whitePng = dir.filePath("white.png");
    QImage white(100, 50, QImage::Format_RGB32);
    white.fill(Qt::white);
    QVERIFY(white.save(whitePng));
    QImage wide(450, 90, QImage::Format_RGB32);
    wide.fill(Qt::white);
    QVERIFY(wide.save(dir.filePath("wide.png")));
    resources.records.insert("white",
                             {"white", "image", "white.png", "image/png", whitePng, 1234, 100, 50, {}, {}});
    resources.records.insert(
        "wide", {"wide", "image", "wide.png", "image/png", dir.filePath("wide.png"), 99, 450, 90, {}, {}});
    // The record gives a plausible 100 x 50, but no file of this name is written. Only a look at
    // the disk can tell it from a usable one.
    resources.records.insert(
        "gone", {"gone", "image", "gone.png", "image/png", dir.filePath("gone.png"), 1, 100, 50, {}, {}});
    // Here the file exists and is readable, but the record's size is 0 x 0.
    resources.records.insert("nosize", {"nosize", "image", "n.png", "image/png", whitePng, 1, 0, 0, {}, {}});
    // The path leads to a real PNG, so only the record's kind or type can rule it out as a
    // picture.
    resources.records.insert("pdf", {"pdf", "pdf", "a.pdf", "application/pdf", whitePng, 1, 0, 0, {}, {}});
}

void AtomObjectTest::imageSize_data()
{
    QTest::addColumn<QByteArray>("attrs");
    QTest::addColumn<bool>("withProvider");
    QTest::addColumn<double>("available");
    // A default QSizeF is -1 x -1, so the rows that expect it ask for "no size" and would not
    // accept 0 x 0.
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("own width") << QByteArray(R"({"resourceId":"white"})") << true << 700.0 << QSizeF(100, 50);
    QTest::newRow("display width 1000 capped at four times")
        << QByteArray(R"({"resourceId":"white","displayWidth":1000})") << true << 700.0 << QSizeF(400, 200);
    QTest::newRow("display width 5 raised to 16")
        << QByteArray(R"({"resourceId":"white","displayWidth":5})") << true << 700.0 << QSizeF(16, 8);
    // The room available limits the width after the display width: 300 asked for, 150 available,
    // and the height follows the picture's 2:1 ratio to 75.
    QTest::newRow("narrow editor") << QByteArray(R"({"resourceId":"white","displayWidth":300})") << true
                                   << 150.0 << QSizeF(150, 75);
    // A width given as a JSON string is not converted, so the picture falls back to its own 100
    // pixels.
    QTest::newRow("display width text ignored")
        << QByteArray(R"({"resourceId":"white","displayWidth":"300"})") << true << 700.0 << QSizeF(100, 50);
    QTest::newRow("no provider") << QByteArray(R"({"resourceId":"white"})") << false << 700.0 << QSizeF();
    QTest::newRow("unknown id") << QByteArray(R"({"resourceId":"nope"})") << true << 700.0 << QSizeF();
    QTest::newRow("file missing") << QByteArray(R"({"resourceId":"gone"})") << true << 700.0 << QSizeF();
    QTest::newRow("no pixel size") << QByteArray(R"({"resourceId":"nosize"})") << true << 700.0 << QSizeF();
    QTest::newRow("not an image record")
        << QByteArray(R"({"resourceId":"pdf"})") << true << 700.0 << QSizeF();
}

void AtomObjectTest::imageSize()
{
    QFETCH(QByteArray, attrs);
    QFETCH(bool, withProvider);
    QFETCH(double, available);
    QFETCH(QSizeF, size);
    velm::editor::AtomObject atoms([] { return velm::editor::Style(); });
    // Without a provider there is nothing to look the id up in, which must give no size and not a
    // crash.
    if (withProvider)
        atoms.resourceProvider = &resources;
    const QJsonObject node{{"type", "image"}, {"attrs", object(attrs)}};
    QCOMPARE(atoms.imageSize(node, available), size);
}

void AtomObjectTest::imageRect_data()
{
    QTest::addColumn<QByteArray>("attrs");
    QTest::addColumn<QRectF>("rect");
    // Atom rectangle (10, 20, 500 x 58); the image is 100 x 50.
    QTest::newRow("left") << QByteArray(R"({"resourceId":"white"})") << QRectF(10, 24, 100, 50);
    // An alignment of center wins over the wrap: 10 + (500 - 100) / 2 = 210. The top is 4 below
    // the atom's, as the atom is 8 higher than the picture.
    QTest::newRow("centre") << QByteArray(R"({"resourceId":"white","alignment":"center","wrap":"right"})")
                            << QRectF(210, 24, 100, 50);
    QTest::newRow("right") << QByteArray(R"({"resourceId":"white","alignment":"right"})")
                           << QRectF(410, 24, 100, 50);
    // With left alignment the wrap decides, and the picture goes to the right edge: 10 + 500 - 100
    // = 410.
    QTest::newRow("left but wrapped right")
        << QByteArray(R"({"resourceId":"white","alignment":"left","wrap":"right"})")
        << QRectF(410, 24, 100, 50);
    QTest::newRow("cannot be sized") << QByteArray(R"({"resourceId":"gone"})") << QRectF();
}

void AtomObjectTest::imageRect()
{
    QFETCH(QByteArray, attrs);
    QFETCH(QRectF, rect);
    AtomDocument doc({QJsonObject{{"type", "image"}, {"attrs", object(attrs)}}});
    velm::editor::AtomObject atoms([&] { return doc.style; });
    atoms.resourceProvider = &resources;
    // The rectangle is passed in, so the document need not be laid out; it only supplies the node
    // stored at that position.
    QCOMPARE(atoms.imageRect(&doc.document, doc.atomPosition(0), QRectF(10, 20, 500, 58)), rect);
}

void AtomObjectTest::intrinsicSize_data()
{
    QTest::addColumn<QJsonObject>("node");
    QTest::addColumn<int>("headings");
    QTest::addColumn<double>("textWidth");
    QTest::addColumn<QSizeF>("size");
    // 700 less two margins of 4 less 4 leaves 688.
    QTest::newRow("rule") << object(R"({"type":"horizontalRule"})") << 0 << 700.0 << QSizeF(688, 22);
    // The atom takes the whole column, not the picture's 300 pixels. Its height is the scaled 150
    // plus 8.
    QTest::newRow("image") << object(R"({"type":"image","attrs":{"resourceId":"white","displayWidth":300}})")
                           << 0 << 700.0 << QSizeF(688, 158);
    QTest::newRow("image that cannot be sized")
        << object(R"({"type":"image","attrs":{"resourceId":"gone"}})") << 0 << 700.0 << QSizeF(420, 48);
    // Both table heights fit 30 pixels a row plus 2, with no more than 30 rows counted: 3 * 30 + 2
    // = 92, and 45 rows stop at 30 * 30 + 2 = 902.
    QTest::newRow("table of 45 rows")
        << table(QList<QList<int>>(45, {1, 1})) << 0 << 700.0 << QSizeF(688, 902);
    QTest::newRow("table of 3 rows") << table({{1}, {2, 1}, {}}) << 0 << 700.0 << QSizeF(688, 92);
    QTest::newRow("contents without headings")
        << object(R"({"type":"tableOfContents"})") << 0 << 700.0 << QSizeF(688, 34);
    // Three headings add 66 to the 34 of an empty contents list, which is 22 for each heading.
    QTest::newRow("contents with 3 headings")
        << object(R"({"type":"tableOfContents"})") << 3 << 700.0 << QSizeF(688, 100);
    QTest::newRow("attachment") << object(R"({"type":"attachment","attrs":{"filename":"a.txt"}})") << 0
                                << 700.0 << QSizeF(420, 48);
    // A card is 420 wide unless the column is narrower: 300 - 8 - 4 = 288.
    QTest::newRow("attachment, narrow")
        << object(R"({"type":"attachment"})") << 0 << 300.0 << QSizeF(288, 48);
    // The column would be 50 - 8 - 4 = 38 pixels wide, which is raised to 120.
    QTest::newRow("very narrow stays 120")
        << object(R"({"type":"horizontalRule"})") << 0 << 50.0 << QSizeF(120, 22);
    QTest::newRow("task without painter") << object(R"({"type":"task"})") << 0 << 700.0 << QSizeF(420, 48);
    QTest::newRow("event without painter")
        << object(R"({"type":"calendarEvent"})") << 0 << 700.0 << QSizeF(420, 48);
    // Diagrams are drawn: one of no steps is 0 x 4, its atom at least 1 wide and 12 higher.
    QTest::newRow("diagram of no steps")
        << object(R"({"type":"processDiagram"})") << 0 << 700.0 << QSizeF(1, 16);
    QTest::newRow("unknown type") << object(R"({"type":"hologram"})") << 0 << 700.0 << QSizeF(420, 48);
}

void AtomObjectTest::intrinsicSize()
{
    QFETCH(QJsonObject, node);
    QFETCH(int, headings);
    QFETCH(double, textWidth);
    QFETCH(QSizeF, size);
    AtomDocument doc({node}, headings, textWidth);
    velm::editor::AtomObject atoms([&] { return doc.style; });
    atoms.resourceProvider = &resources;
    // The format passed is empty, so the size has to come from the node in the block at the given
    // position.
    QCOMPARE(atoms.intrinsicSize(&doc.document, doc.atomPosition(0), QTextFormat()), size);
}

void AtomObjectTest::contentWidth()
{
    // An atom two containers deep loses two indents.
    QTextDocument document;
    document.setTextWidth(700);
    document.setDocumentMargin(4);
    QTextBlockFormat format;
    format.setLeftMargin(52);
    format.setRightMargin(10);
    QTextCursor(&document).setBlockFormat(format);
    // With the document margin of 4 on both sides this is 626.
    QCOMPARE(velm::editor::blockContentWidth(&document, 0), 700.0 - 8 - 52 - 10 - 4);
    // Room the editor keeps left of the text (for fold arrows) is not content width.
    QTextFrameFormat root = document.rootFrame()->frameFormat();
    root.setLeftMargin(32);
    document.rootFrame()->setFrameFormat(root);
    QCOMPARE(velm::editor::textColumnLeft(&document), 32.0);
    // The 36 is the new left margin of 32 plus the right margin of 4, which stays, and the result
    // is 598.
    QCOMPARE(velm::editor::blockContentWidth(&document, 0), 700.0 - 36 - 52 - 10 - 4);
    // A text width of -1 means that no width is set on the document, so there is nothing to
    // subtract from and the minimum applies.
    document.setTextWidth(-1);
    QCOMPARE(velm::editor::blockContentWidth(&document, 0), 120.0);
}

void AtomObjectTest::companionsSizeTheirAtoms()
{
    AtomDocument doc({object(R"({"type":"task"})"), object(R"({"type":"calendarEvent"})"),
                      object(R"({"type":"processDiagram","content":[]})")});
    velm::editor::AtomObject atoms([&] { return doc.style; });
    FixedTask task;
    FixedEvent event;
    atoms.taskPainter = &task;
    atoms.eventPainter = &event;
    // Laid out for four times the page's width: a long chain comes out wider than the page.
    atoms.processLayout = [](const QJsonObject &, double width, double unit, bool dark, const QFont &font) {
        return drawing(chain(30), width * 4, unit, dark, font);
    };
    // The painter was offered the content width of 688 and took one pixel off.
    QCOMPARE(atoms.intrinsicSize(&doc.document, doc.atomPosition(0), {}), QSizeF(687, 31));
    QCOMPARE(atoms.intrinsicSize(&doc.document, doc.atomPosition(1), {}), QSizeF(300, 77));
    // Wider than the page: the atom is as wide as the page, and 12 higher than the drawing.
    const auto wide = drawing(chain(30), 688 * 4, 13, false, doc.style.font);
    // Makes sure the chain really overflows the page; otherwise the next check would not test the
    // limit on the width.
    QVERIFY(wide->size().width() > 688);
    QCOMPARE(atoms.intrinsicSize(&doc.document, doc.atomPosition(2), {}), QSizeF(688, wide->size().height() + 12));
    atoms.processLayout = [](const QJsonObject &, double width, double unit, bool dark, const QFont &font) {
        return drawing(velm::process::Diagram(), width, unit, dark, font);
    };
    // A different layout does not change what the cache already holds; a new width does. A
    // drawing of no steps is 0 x 4, and the atom at least 1 wide.
    QCOMPARE(atoms.intrinsicSize(&doc.document, doc.atomPosition(2), {}), QSizeF(688, wide->size().height() + 12));
    // The content width becomes 600 - 12 = 588, for which no drawing is cached. The new layout is
    // called at last and its 0 x 4 drawing becomes an atom of max(0, 1) x (4 + 12).
    doc.document.setTextWidth(600);
    QCOMPARE(atoms.intrinsicSize(&doc.document, doc.atomPosition(2), {}), QSizeF(1, 16));

    // The image is not filled, because only the number of paint calls is checked.
    QImage image(700, 400, QImage::Format_ARGB32);
    QPainter painter(&image);
    atoms.drawObject(&painter, QRectF(0, 0, 687, 31), &doc.document, doc.atomPosition(0), {});
    QCOMPARE(task.painted, 1);
}

void AtomObjectTest::drawingsCacheEmptiesPastLimit()
{
    velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    velm::editor::AtomObject atoms([&] { return style; });
    int made = 0;
    atoms.processLayout = [&](const QJsonObject &node, double width, double unit, bool dark, const QFont &font) {
        // Counts real layouts. A call to processDrawing that leaves the count alone was answered
        // from the cache.
        ++made;
        return velm::editor::drawProcessNode(node, width, unit, dark, font);
    };
    const QJsonObject node = object(R"({"type":"processDiagram"})");
    // Each width from 100 to 164 is a key of its own, so the same node gives 65 drawings.
    for (int i = 0; i < 65; ++i)
        atoms.processDrawing(node, 100 + i);
    QCOMPARE(made, 65);
    // All 65 are still there.
    for (int i = 0; i < 65; ++i)
        atoms.processDrawing(node, 100 + i);
    QCOMPARE(made, 65);
    // A 66th empties the cache first, so the first ones are laid out again.
    atoms.processDrawing(node, 500);
    // The cache now holds only the drawing for width 500. That is why 500 is found again below,
    // while 100, cached earlier, has to be made anew.
    QCOMPARE(made, 66);
    atoms.processDrawing(node, 500);
    QCOMPARE(made, 66);
    atoms.processDrawing(node, 100);
    QCOMPARE(made, 67);
    // Brightness and font are part of the key.
    style.dark = true;
    atoms.processDrawing(node, 500);
    QCOMPARE(made, 68);
    style.font.setFamilies({"Other"});
    // The callback returns the current value of style, so each change made here is seen by the
    // next call without telling the AtomObject.
    atoms.processDrawing(node, 500);
    QCOMPARE(made, 69);
    style.font.setWeight(QFont::Bold);
    atoms.processDrawing(node, 500);
    QCOMPARE(made, 70);
    style.font.setItalic(true);
    atoms.processDrawing(node, 500);
    QCOMPARE(made, 71);
    // The drawing sizes its fonts from the unit: another text size draws the same diagram.
    style.font.setPixelSize(style.font.pixelSize() + 7);
    atoms.processDrawing(node, 500);
    QCOMPARE(made, 71);
    // The node is read afresh from its block for every paint: a copy finds the same drawing,
    // another diagram a drawing of its own.
    atoms.processDrawing(object(R"({"type":"processDiagram"})"), 500);
    QCOMPARE(made, 71);
    // Same type and width but another direction: the content of the node takes part in the key,
    // not just its type.
    atoms.processDrawing(object(R"({"type":"processDiagram","attrs":{"direction":"down"}})"), 500);
    QCOMPARE(made, 72);
}

void AtomObjectTest::drawingRepaintsAfterChanges()
{
    // The atom paints from pictures its drawing keeps; a changed diagram or font paints what a
    // drawing made afresh for it paints, not the pictures of the one before.
    const auto diagramNode = [](const QString &first) {
        // Only the first step's text differs between the diagrams, so nothing but that text can
        // tell their drawings apart.
        velm::process::Diagram diagram = chain(4);
        diagram.steps[0].text = first;
        return diagram.toNode();
    };
    AtomDocument before({diagramNode(QStringLiteral("Order in"))});
    AtomDocument after({diagramNode(QStringLiteral("Order taken at the desk"))});
    // A copy of the style, so that the font can be changed for the AtomObject while both documents
    // stay as they were built.
    velm::editor::Style style = before.style;
    velm::editor::AtomObject atoms([&] { return style; });
    const auto paintAtom = [&](AtomDocument &doc) {
        QImage image(700, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        atoms.drawObject(&painter, QRectF(10, 20, 600, 200), &doc.document, doc.atomPosition(0), {});
        return image;
    };
    // Paints the expected picture without the AtomObject or its cache. The width and the unit of
    // 13 must match what the atom is laid out with, or the pixels would differ for a reason other
    // than the one tested.
    const auto plain = [&](const QJsonObject &node) {
        const velm::editor::ProcessDrawing fresh(
            velm::process::Diagram::fromNode(node),
            velm::editor::blockContentWidth(&before.document, before.atomPosition(0)), 13, style.dark,
            style.font);
        QImage image(700, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        // The atom's rectangle starts at (10, 20) and the drawing sits 6 below its top, hence 26.
        painter.translate(10, 26);
        fresh.paintShapes(painter, QRectF(QPointF(0, 0), fresh.size()));
        return image;
    };

    const QImage first = paintAtom(before);
    QCOMPARE(first, plain(diagramNode(QStringLiteral("Order in"))));
    // Asking with an equal node and the same width returns the cached drawing that the paint used,
    // and it now keeps one picture.
    QCOMPARE(atoms
                 .processDrawing(diagramNode(QStringLiteral("Order in")),
                                 velm::editor::blockContentWidth(&before.document, before.atomPosition(0)))
                 ->keptPictures(),
             1);
    const QImage changed = paintAtom(after);
    // If both texts gave the same pixels, the comparison after this could not show an old picture
    // being reused.
    QVERIFY(changed != first);
    QCOMPARE(changed, plain(diagramNode(QStringLiteral("Order taken at the desk"))));

    style.font.setWeight(QFont::Bold);
    const QImage bold = paintAtom(after);
    QVERIFY(bold != changed);
    QCOMPARE(bold, plain(diagramNode(QStringLiteral("Order taken at the desk"))));
}

void AtomObjectTest::processAtomRect()
{
    AtomDocument doc({object(R"({"type":"processDiagram"})"), object(R"({"type":"horizontalRule"})")});
    velm::editor::AtomObject atoms([&] { return doc.style; });
    // While no layout is set, diagrams are cards.
    atoms.processLayout = nullptr;
    // A card has no drawing to locate, so the answer is an empty rectangle.
    QCOMPARE(atoms.atomRect(&doc.document, doc.atomPosition(0)), QRectF());
    const auto three = drawing(chain(3), 600, 13, false, doc.style.font);
    atoms.processLayout = [&](const QJsonObject &, double, double, bool, const QFont &) { return three; };
    // The document was built without a handler for this object type. Registering one does not
    // measure the text again, so the contents are marked dirty before the size is asked for.
    doc.document.documentLayout()->registerHandler(velm::editor::kAtomObjectType, &atoms);
    doc.document.markContentsDirty(0, doc.document.characterCount());
    doc.document.size(); // lays the document out
    const QRectF rect = atoms.atomRect(&doc.document, doc.atomPosition(0));
    QCOMPARE(rect.size(), three->size());
    // The diagram sits 6 pixels below the top of its block's line.
    const QTextBlock block = doc.document.findBlock(doc.atomPosition(0));
    // An atom's block holds a single character, so its first line is the only one needed.
    const QTextLine line = block.layout()->lineAt(0);
    // An inline object stands on the baseline, which is at line.y() + ascent below the block's
    // top. Going up by the atom's height (drawing plus 12) reaches its top, and 6 down from there
    // the drawing starts, with the other 6 left below it.
    QCOMPARE(rect.top(), block.layout()->position().y() + line.y() + line.ascent() - (three->size().height() + 12) + 6);
    // The rule is laid out too, but only diagrams have a rectangle here.
    QCOMPARE(atoms.atomRect(&doc.document, doc.atomPosition(1)), QRectF());
}

void AtomObjectTest::displayNames_data()
{
    QTest::addColumn<QJsonObject>("node");
    QTest::addColumn<QString>("name");
    // A null alt counts as none, so no dash follows the name.
    QTest::newRow("picture") << object(R"({"type":"image","attrs":{"alt":null}})") << "Picture";
    QTest::newRow("picture with alt")
        << object(R"({"type":"image","attrs":{"alt":"A cat"}})") << QString::fromUtf8("Picture — A cat");
    QTest::newRow("attachment") << object(R"({"type":"attachment","attrs":{"filename":"plan.pdf"}})")
                                << "plan.pdf";
    QTest::newRow("attachment without name")
        << object(R"({"type":"attachment","attrs":{"filename":""}})") << "Attached file";
    QTest::newRow("task") << object(R"({"type":"task"})") << "Task";
    QTest::newRow("event") << object(R"({"type":"calendarEvent"})") << "Calendar event";
    QTest::newRow("contents") << object(R"({"type":"tableOfContents"})") << "Table of contents";
    // The columns are those of the widest row with colspans added up: 1 + 1 = 2, 2 + 1 = 3 and 1,
    // so 3.
    QTest::newRow("table 3 by 3") << table({{1, 1}, {2, 1}, {1}}) << QString::fromUtf8("Table, 3 × 3");
    QTest::newRow("table without cells") << table({{}, {}}) << QString::fromUtf8("Table, 2 × 0");
    QTest::newRow("diagram") << object(R"({"type":"processDiagram"})") << "Process diagram";
    // A type without a name of its own is shown by its raw type string.
    QTest::newRow("other") << object(R"({"type":"horizontalRule"})") << "horizontalRule";
}

void AtomObjectTest::displayNames()
{
    QFETCH(QJsonObject, node);
    QFETCH(QString, name);
    QCOMPARE(velm::editor::atomDisplayName(node), name);
}

void AtomObjectTest::nodeTextJoins()
{
    // Covers the places where words could run together: a hard break, the border between two
    // paragraphs and a nested list. Each must give exactly one space, however deep the nesting.
    const QJsonObject cell = object(R"({"type":"tableCell","content":[
        {"type":"paragraph","content":[{"type":"text","text":"one"},{"type":"hardBreak"},{"type":"text","text":"two"}]},
        {"type":"paragraph","content":[{"type":"text","text":"three"}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"four"}]}]}]}]})");
    QCOMPARE(velm::editor::nodeText(cell), QString("one two three four"));
    QCOMPARE(velm::editor::nodeText(object(R"({"type":"text","text":"x"})")), QString("x"));
    // A value that is neither an object nor an array gives empty text.
    QCOMPARE(velm::editor::nodeText(QJsonValue(5)), QString());
}

void AtomObjectTest::signatureOnDarkPage_data()
{
    QTest::addColumn<bool>("darkPage");
    QTest::addColumn<bool>("signature");
    QTest::addColumn<QColor>("centre");
    // The picture is plain white, so black at its centre shows that its colours were turned round.
    // The other two rows show that this takes both the signature mark and a dark page.
    QTest::newRow("signature, dark page") << true << true << QColor(Qt::black);
    QTest::newRow("signature, light page") << false << true << QColor(Qt::white);
    QTest::newRow("picture, dark page") << true << false << QColor(Qt::white);
}

void AtomObjectTest::signatureOnDarkPage()
{
    QFETCH(bool, darkPage);
    QFETCH(bool, signature);
    QFETCH(QColor, centre);
    const QJsonObject node{{"type", "image"},
                           {"attrs", QJsonObject{{"resourceId", "white"}, {"signature", signature}}}};
    AtomDocument doc({node});
    // The style is replaced after the document was built. The callback reads doc.style while
    // drawing, so the page counts as dark or light at that moment.
    doc.style =
        velm::editor::editorFont(darkPage ? editorfixture::darkPalette() : editorfixture::lightPalette(), 15);
    velm::editor::AtomObject atoms([&] { return doc.style; });
    atoms.resourceProvider = &resources;
    QImage canvas(700, 80, QImage::Format_RGB32);
    canvas.fill(Qt::red);
    {
        QPainter painter(&canvas);
        atoms.drawObject(&painter, QRectF(0, 0, 688, 58), &doc.document, doc.atomPosition(0), {});
    }
    // The 100 x 50 picture sits at the left, 4 pixels down.
    QCOMPARE(canvas.pixelColor(50, 29), centre);
    // x = 150 is beyond the picture's 100 pixels but inside the atom, and must keep the canvas
    // colour.
    QCOMPARE(canvas.pixelColor(150, 29), QColor(Qt::red));
}

void AtomObjectTest::imageOnHighDensityScreen()
{
    // On a screen of ratio 2 the picture still fills exactly its display rectangle.
    const QJsonObject node{{"type", "image"},
                           {"attrs", QJsonObject{{"resourceId", "wide"}, {"displayWidth", 300}}}};
    AtomDocument doc({node});
    velm::editor::AtomObject atoms([&] { return doc.style; });
    atoms.resourceProvider = &resources;
    QImage canvas(1400, 200, QImage::Format_RGB32);
    // The canvas is now 700 x 100 in painter units, while pixelColor still counts device pixels.
    // The picture's top at 4 is therefore at device row 8.
    canvas.setDevicePixelRatio(2);
    canvas.fill(Qt::red);
    QPainter painter(&canvas);
    const int before = resources.lookups;
    atoms.drawObject(&painter, QRectF(0, 0, 688, 68), &doc.document, doc.atomPosition(0), {});
    painter.end();
    // Painting has to ask the provider for the picture, so the number of lookups must have gone
    // up.
    QVERIFY(resources.lookups > before);
    // The whole 300 x 60 area is the white picture, in device pixels 600 x 120.
    QCOMPARE(canvas.pixelColor(598, 8 + 118), QColor(Qt::white));
    // The picture ends at device column 600. White at 598 and red at 604 hold its right edge to
    // within a few pixels.
    QCOMPARE(canvas.pixelColor(604, 8 + 60), QColor(Qt::red));
}

void AtomObjectTest::signatureKeepsItsInk_data()
{
    QTest::addColumn<bool>("signature");
    QTest::addColumn<int>("alpha"); // of the drawn ink
    QTest::newRow("signature") << true << 255;
    // Ink that was half transparent in the file must stay so; making every stroke fully opaque
    // would fail this row.
    QTest::newRow("signature of paler ink") << true << 160;
    QTest::newRow("picture") << false << 255;
}

// A signature drawn on the pad is stored as the ink colour with the strokes' coverage as alpha,
// 1.6 pixels a pad unit, and shown 180 pixels wide: its strokes, about 5 pixels wide in the
// file, come out under one pixel. Shown, the ink stays as dark as it was drawn (as opaque as the
// stored file's ink); a plain picture is scaled as it is, its colours kept.
void AtomObjectTest::signatureKeepsItsInk()
{
    QFETCH(bool, signature);
    QFETCH(int, alpha);
    const QColor ink(22, 52, 160, alpha);
    QImage drawn(1000, 300, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before only the stroke is painted on
    // it.
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        // Shown at 180 / 1000 of its size, the line is 4.8 * 0.18 = 0.86 pixels thick, so no row
        // of the result is fully covered by it.
        painter.setPen(QPen(ink, 4.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(40, 150), QPointF(960, 150));
    }
    const QString path = dir.filePath(QStringLiteral("ink%1.png").arg(alpha));
    QVERIFY(drawn.save(path));
    // Rows of the same alpha write the same file and record again with equal content; another
    // alpha gets its own file and id.
    const QString id = QStringLiteral("ink%1").arg(alpha);
    resources.records.insert(id, {id, "image", "Signature.png", "image/png", path, QFileInfo(path).size(), 1000, 300,
                                  {}, {}});
    const QJsonObject node{{"type", "image"},
                           {"attrs", QJsonObject{{"resourceId", id}, {"displayWidth", 180}, {"signature", signature}}}};
    AtomDocument doc({node});
    velm::editor::AtomObject atoms([&] { return doc.style; });
    atoms.resourceProvider = &resources;
    QImage canvas(700, 80, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        atoms.drawObject(&painter, QRectF(0, 0, 688, 70), &doc.document, doc.atomPosition(0), {});
    }
    // The darkest pixel of the horizontal stroke, which runs along the picture's middle row.
    QColor darkest(Qt::white);
    // The line runs from x = 40 to 960 in the file, which is about 7 to 173 when shown. Columns 20
    // to 79 lie well inside it, away from its round ends.
    for (int y = 0; y < 70; ++y)
        for (int x = 20; x < 80; ++x)
            if (canvas.pixelColor(x, y).lightness() < darkest.lightness())
                darkest = canvas.pixelColor(x, y);
    // Ink of that opacity over white, as the stored file shows it.
    const auto over = [alpha](int channel) { return (channel * alpha + 255 * (255 - alpha)) / 255; };
    // For alpha 255 this is the ink itself. For 160 the red is (22 * 160 + 255 * 95) / 255 = 108,
    // and the whole colour is (108, 127, 195).
    const QColor drawnInk(over(22), over(52), over(160));
    // The largest difference of the three channels counts, so one channel that is off is not
    // averaged away by the others.
    const int off = std::max({std::abs(darkest.red() - drawnInk.red()), std::abs(darkest.green() - drawnInk.green()),
                              std::abs(darkest.blue() - drawnInk.blue())});
    // The picture row is expected to miss the ink colour: plain scaling mixes the thin line with
    // the white around it. This also shows that the limit of 24 can tell the two ways of drawing
    // apart.
    if (signature)
        QVERIFY2(off <= 24, qPrintable(QStringLiteral("%1 for %2").arg(darkest.name(), drawnInk.name())));
    else
        QVERIFY2(off > 24, qPrintable(QStringLiteral("%1 for %2").arg(darkest.name(), drawnInk.name())));
    // Scaled or not, the ink keeps its hue: nothing of the transparent pixels' colour runs into it.
    // Over white, this ink at any opacity has (blue - red) / (255 - red) = 138 / 233.
    QVERIFY(darkest.red() < 250);
    // The check on red above keeps the divisor at 6 or more and fails if no ink was found. For
    // paler ink the ratio is (195 - 108) / (255 - 108) = 0.592, the same as 138 / 233.
    const double hue = double(darkest.blue() - darkest.red()) / (255 - darkest.red());
    QVERIFY2(std::abs(hue - 138.0 / 233) < 0.08, qPrintable(QStringLiteral("%1: %2").arg(darkest.name()).arg(hue)));
}

// The class uses Q_OBJECT in a .cpp file, so its generated moc code has to be included here, after
// the class is defined.
VELM_TEST_MAIN(AtomObjectTest)

#include "tst_atomobject.moc"

} // namespace tst_atomobject
