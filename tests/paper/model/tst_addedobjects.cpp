/*
 * Checks that a PaperDocument keeps right records and reports right damage through edits that add
 * or delete objects. documentOf fills pages with seeded random objects, and a Checked subscribes
 * to the document and compares each change with a fresh read and with damageBetween. The tests
 * then draw, paste, delete, undo and redo, and look at the failures Checked gathered. Checked has
 * to be made before the first edit, as it measures from the paper it finds when constructed.
 */
#include "paper/model/document.h"

#include "paper/model/damage.h"
#include "paper/model/papers.h"
#include "papersamples.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

namespace tst_addedobjects {

namespace ps = velm::testing::papersamples;
using namespace velm::paper;
using velm::doc::Node;

// An edit that only adds objects, or only deletes them, keeps the page's other records and works
// out the page's damage from where the objects went. Both must be what the plain way gives: the records as a
// fresh read of the applied node, the damage as damageBetween of the papers before and after.
namespace {

// The number is padded to twelve decimal digits, so pageId(2) ends in 000000000002. The paper
// takes 1 and its pages count up from 2.
QString pageId(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The number picks the kind: multiples of 4 are strokes, then come rectangles, text boxes and
// pictures. Callers that need a stroke pass a multiple of 4. The id comes from the number alone,
// so a number used twice gives two objects with one id.
PaperObject objectNumbered(int n, QRandomGenerator &random)
{
    const QString id = QStringLiteral("object-%1").arg(n);
    const double x = 20 + random.bounded(500.0), y = 20 + random.bounded(700.0);
    switch (n % 4) {
    case 0: {
        std::vector<QPointF> points;
        for (int k = 0; k < 6; ++k)
            points.emplace_back(x + random.bounded(40.0), y + random.bounded(40.0));
        return ps::inlineStroke(id, points);
    }
    case 1: {
        PaperShape shape;
        shape.id = id;
        shape.shape = "rect";
        shape.points = {{x, y}, {x + 30, y}, {x + 30, y + 20}, {x, y + 20}};
        shape.color = "#223344";
        shape.width = 2;
        return shape;
    }
    case 2: {
        PaperTextBox box;
        box.id = id;
        box.x = x;
        box.y = y;
        box.w = 80;
        box.h = 30;
        return box;
    }
    default: {
        PaperImage picture;
        picture.id = id;
        picture.resourceId = "resource";
        picture.x = x;
        picture.y = y;
        picture.w = 25;
        picture.h = 25;
        return picture;
    }
    }
}

// Object numbers run on from page to page, which keeps ids unique in the whole paper. The first
// object of the first page is number 0, a stroke.
Node documentOf(int pages, int objectsEach, QRandomGenerator &random)
{
    Paper paper;
    paper.id = pageId(1);
    int next = 0;
    for (int p = 0; p < pages; ++p)
        paper.pages.push_back(ps::pageOf(pageId(2 + p), {}));
    for (PaperPage &page : paper.pages)
        for (int i = 0; i < objectsEach; ++i)
            page.objects.push_back(objectNumbered(next++, random));
    Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(writePaper(paper));
    return document;
}

bool sameDamage(const PaperDamage &a, const PaperDamage &b)
{
    return a.rects == b.rects && a.wholePages == b.wholePages && a.layoutChanged == b.layoutChanged;
}

// A short form for failure messages, such as "02: 3 rects, 0 whole", with each page named by the
// last two digits of its id. It gives counts, not positions, and leaves out layoutChanged.
QString describe(const PaperDamage &damage)
{
    QStringList parts;
    for (auto it = damage.rects.constBegin(); it != damage.rects.constEnd(); ++it)
        parts << QStringLiteral("%1: %2 rects").arg(it.key().right(2)).arg(it.value().size());
    parts << QStringLiteral("%1 whole").arg(damage.wholePages.size());
    return parts.join(QStringLiteral(", "));
}

// Follows every change and checks it against the plain way.
struct Checked {
    // The callback holds this object's address, so a Checked must stay where it is for as long as
    // the document is edited.
    PaperDocument &document;
    // The paper as the last change left it, from which the next damage is measured.
    Paper before;
    int changes = 0;
    // Gathered here instead of checked on the spot, because a failed QVERIFY only returns from the
    // function it stands in, and the callback is not the test.
    QStringList failures;

    explicit Checked(PaperDocument &document) : document(document), before(document.paper())
    {
        document.subscribe([this](const PaperDocument::Change &change) {
            ++changes;
            const auto read = readPaper(this->document.paperNode());
            // A node that can't be read at all counts as a difference too.
            if (!read || !(*read == this->document.paper()))
                failures << QStringLiteral("change %1: the records differ from the node read afresh").arg(changes);
            const PaperDamage plain = damageBetween(before, this->document.paper());
            if (!sameDamage(change.damage, plain))
                failures << QStringLiteral("change %1: damage %2, plainly %3")
                                .arg(changes)
                                .arg(describe(change.damage), describe(plain));
            // This comes last, after the damage has been compared; any earlier and damageBetween
            // would see two equal papers.
            before = this->document.paper();
        });
    }
};

} // namespace

class TestAddedObjects : public QObject {
    Q_OBJECT

private slots:
    void drawingKeepsTheOlderRecords()
    {
        QRandomGenerator random(5);
        PaperDocument document(documentOf(2, 40, random));
        Checked checked(document);
        // A QByteArray copy shares its buffer, so the address comparisons below hold only if the
        // record still has that same buffer. Keeping the copy also stops the buffer from being
        // freed and its address used again.
        const QByteArray older = std::get<InkStroke>(document.paper().pages[0].objects[0]).pts.bytes();
        document.draw(ps::inlineStroke("drawn", {{100, 100}, {140, 130}}), pageId(2));
        QVERIFY2(checked.failures.isEmpty(), qPrintable(checked.failures.join('\n')));
        QCOMPARE(checked.changes, 1);
        const PaperPage &page = document.paper().pages[0];
        QCOMPARE(page.objects.size(), size_t(41));
        QCOMPARE(page.objects.back().id(), QStringLiteral("drawn"));
        // Carried, not read again: the older stroke's points are the very text it had.
        QCOMPARE(std::get<InkStroke>(page.objects[0]).pts.bytes().constData(), older.constData());
        // Undoing the drawing is an edit that only deletes, so the older records must be carried
        // through it as well.
        document.undo();
        QCOMPARE(document.paper().pages[0].objects.size(), size_t(40));
        QCOMPARE(std::get<InkStroke>(document.paper().pages[0].objects[0]).pts.bytes().constData(), older.constData());
        QCOMPARE(checked.changes, 2);
        QVERIFY2(checked.failures.isEmpty(), qPrintable(checked.failures.join('\n')));
    }

    // Inserts at any position, several at once, on two pages in one edit, out of range (undo and
    // redo apply leniently and clamp), an id that is taken, and undo and redo of all of them.
    void randomEditsAgreeWithThePlainWay_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 12; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void randomEditsAgreeWithThePlainWay()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        // Each page starts with 0 to 11 objects, so empty pages are tried too.
        PaperDocument document(documentOf(3, int(random.bounded(0, 12)), random));
        Checked checked(document);
        // New numbers start well above the at most 33 used by the document. Strokes drawn below
        // use four times the number, from 4000 up, while the others stay under 1200, so the two
        // ranges never meet.
        int next = 1000;
        for (int step = 0; step < 40; ++step) {
            // Seven choices, of which 6 is undo and redo. Choice 4 on an empty page has no id to
            // take and ends up there as well.
            const int what = int(random.bounded(7));
            const QString page = pageId(2 + int(random.bounded(3)));
            const Node *node = document.pageNode(page);
            QVERIFY(node);
            const qint32 size = qint32(node->content.size());
            if (what == 0) {
                document.draw(std::get<InkStroke>(objectNumbered(4 * next++, random)), page);
            } else if (what == 1) {
                std::vector<PaperObject> objects;
                for (int k = int(random.bounded(1, 4)); k > 0; --k)
                    objects.push_back(objectNumbered(next++, random));
                document.addObjects(objects, page, "Paste");
            } else if (what == 2) {
                // Each position is drawn from 0 to size for the page as it is now, so two items
                // may share one, and size itself means the end.
                std::vector<ops::Item> items;
                for (int k = int(random.bounded(1, 4)); k > 0; --k)
                    items.push_back({qint32(random.bounded(0, size + 1)), writeObject(objectNumbered(next++, random))});
                document.commit("Paste", {ops::insertItems(page, items)});
            } else if (what == 3) {
                // The second page may be the first one again, and then one edit holds two inserts
                // on the same page.
                const QString other = pageId(2 + int(random.bounded(3)));
                document.commit("Paste", {ops::insert(*node, {writeObject(objectNumbered(next++, random))},
                                                      qint32(random.bounded(0, size + 1))),
                                          ops::insert(*document.pageNode(other),
                                                      {writeObject(objectNumbered(next++, random))})});
            } else if (what == 4 && size > 0) {
                // A taken id: the strict edit is refused and changes nothing.
                const Node taken = node->content.front();
                QVERIFY_THROWS_EXCEPTION(ops::OpError, document.commit("Paste", {ops::insert(*node, {taken})}));
            } else if (what == 5) {
                // Deletes alone go the planned way too, one page or several.
                QStringList ids;
                // The ids are gathered before anything is deleted, so the loop never walks records
                // that are changing. About one object in eight is picked, from any page, and
                // sometimes none.
                for (const PaperPage &p : document.paper().pages)
                    for (const PaperObject &object : p.objects)
                        if (random.bounded(8) == 0)
                            ids << object.id();
                document.deleteObjects(ids, "Delete");
            } else {
                for (int k = int(random.bounded(1, 4)); k > 0; --k) {
                    if (random.bounded(2))
                        document.undo();
                    else
                        document.redo();
                }
            }
        }
        // The checks run only when a change is reported, so a run in which few steps changed
        // anything would prove little.
        QVERIFY(checked.changes > 20);
        QVERIFY2(checked.failures.isEmpty(), qPrintable(checked.failures.join('\n')));
    }

    // A page with an unreadable object or repeated ids goes the plain way, with the same answers.
    void pagesThatDoNotQualifyGoThePlainWay_data()
    {
        QTest::addColumn<bool>("repeated");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("repeated ids") << true << false;
        QTest::newRow("unreadable object") << false << true;
        QTest::newRow("both") << true << true;
    }
    void pagesThatDoNotQualifyGoThePlainWay()
    {
        QFETCH(bool, repeated);
        QFETCH(bool, unreadable);
        QRandomGenerator random(9);
        Node document = documentOf(1, 6, random);
        Node &page = document.content[0].content[0];
        // Overwriting one object with another's copy repeats an id but leaves six objects.
        if (repeated)
            page.content[2] = page.content[4];
        if (unreadable) {
            Node broken;
            broken.type = QStringLiteral("inkStroke");
            // A stroke without attributes stays in the node but yields no record. That is why six
            // objects are expected below in every row, and why positions in the node and in the
            // records differ from here on.
            page.content.insert(page.content.begin() + 3, broken);
        }
        PaperDocument paper(document);
        QCOMPARE(paper.paper().pages[0].objects.size(), size_t(6));
        Checked checked(paper);
        paper.draw(ps::inlineStroke("drawn", {{10, 10}, {60, 60}}), pageId(2));
        paper.commit("Paste", {ops::insert(*paper.pageNode(pageId(2)), {writeObject(objectNumbered(8, random))}, 1)});
        paper.undo();
        paper.redo();
        // One change each for the drawing, the paste, the undo and the redo.
        QCOMPARE(checked.changes, 4);
        QVERIFY2(checked.failures.isEmpty(), qPrintable(checked.failures.join('\n')));
    }
};

VELM_TEST_MAIN(TestAddedObjects)

#include "tst_addedobjects.moc"

} // namespace tst_addedobjects
