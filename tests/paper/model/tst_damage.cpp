/*
 * Checks which areas of a page must be repainted after an edit. Small papers are built by hand, a
 * before and an after go through the damage functions, and the result is turned into one line of
 * text that a table row can spell out. Seeded random edits are then compared with wholeListAreas,
 * a slow reference that looks every object up by id. Rectangles are compared as ordered lists, so
 * their order and their repeats count as much as their values.
 */
#include "paper/model/damage.h"

#include "paper/model/outlines.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace tst_damage {

namespace paper = velm::paper;
using paper::PaperDamage;

namespace {

// A square picture. All of them share one resource, so two pictures with the same id, place and
// side compare equal, and a side of 0 gives an object without area.
paper::PaperImage picture(const QString &id, double x, double y, double side = 10)
{
    paper::PaperImage image;
    image.id = id;
    image.resourceId = "res";
    image.x = x;
    image.y = y;
    image.w = side;
    image.h = side;
    return image;
}

// Sets only the id and the objects. All else keeps its defaults, so two pages with one id made
// here can differ in their objects only.
paper::PaperPage page(const QString &id, std::vector<paper::PaperObject> objects = {})
{
    paper::PaperPage p;
    p.id = id;
    p.objects = std::move(objects);
    return p;
}

// The paper's id is the same each time, so the tests see differences between pages and not between
// papers.
paper::Paper paperOf(std::vector<paper::PaperPage> pages)
{
    paper::Paper p;
    p.id = "paper";
    p.pages = std::move(pages);
    return p;
}

// Asks the library for the rectangle. The reference below therefore checks which objects are named
// and in what order, while strokeAndShapeRects pins the geometry with literal numbers.
QRectF rectOf(const paper::PaperObject &object)
{
    return paper::objectRect(object, {});
}

// The areas found by looking every object of both lists up by id, in the order the damage names
// them: each object of after that is new or changed, with its former self; each one removed;
// then, when the order differs, every object of after that stands elsewhere (with byPosition, or
// without it when the objects both lists hold changed their order among themselves).
QList<QRectF> wholeListAreas(const std::vector<paper::PaperObject> &before,
                             const std::vector<paper::PaperObject> &after, bool byPosition)
{
    // The return type is spelled out because the two returns, a pointer and nullptr, would not
    // deduce to one type. The pointer leads into the list passed in and is null for an id it
    // lacks.
    const auto find = [](const std::vector<paper::PaperObject> &list, const QString &id) -> const paper::PaperObject * {
        for (const paper::PaperObject &object : list)
            if (object.id() == id)
                return &object;
        return nullptr;
    };
    QList<QRectF> areas;
    // Drops what has no area, as PaperDamage::addRect does; otherwise an empty picture would
    // appear here and not in the damage.
    const auto add = [&](const QRectF &rect) {
        if (rect.width() > 0 && rect.height() > 0)
            areas.append(rect);
    };
    for (const paper::PaperObject &object : after) {
        const paper::PaperObject *previous = find(before, object.id());
        if (previous && *previous == object)
            continue;
        // The new place goes before the former one: b moved from 20,0 to 25,1 gives 25,1 and then
        // 20,0.
        add(rectOf(object));
        if (previous)
            add(rectOf(*previous));
    }
    for (const paper::PaperObject &object : before)
        if (!find(after, object.id()))
            add(rectOf(object));
    // The first pair of lists holds every id in order, the second only the ids found on both
    // sides. For a,b,c becoming b,c the first pair differs, while the second is b,c twice.
    QStringList beforeIds, afterIds, keptBefore, keptAfter;
    for (const paper::PaperObject &object : before) {
        beforeIds << object.id();
        if (find(after, object.id()))
            keptBefore << object.id();
    }
    for (const paper::PaperObject &object : after) {
        afterIds << object.id();
        if (find(before, object.id()))
            keptAfter << object.id();
    }
    // Without byPosition, a list that only lost or gained objects stops here, since the ones that
    // stayed kept their order.
    if (beforeIds == afterIds || (!byPosition && keptBefore == keptAfter))
        return areas;
    // Compares index by index and can name an object twice. For a,b becoming a,b,n the new n is
    // added once as new and again here, because index 2 lies past the old list.
    for (qsizetype i = 0; i < afterIds.size(); ++i)
        if (i >= beforeIds.size() || beforeIds.at(i) != afterIds.at(i))
            add(rectOf(after[std::size_t(i)]));
    return areas;
}

// The damage as text: "page:x,y,w,h;…" per page with rectangles, "page:whole", and "layout".
QString describe(const PaperDamage &damage)
{
    QStringList parts;
    for (auto it = damage.rects.constBegin(); it != damage.rects.constEnd(); ++it) {
        QStringList rects;
        for (const QRectF &r : it.value())
            rects << QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        // Pages with rectangles come in the order of the container itself. No expected text here
        // has rectangles on two pages, so none depends on that order.
        parts << it.key() + ':' + rects.join(';');
    }
    QStringList whole(damage.wholePages.begin(), damage.wholePages.end());
    // Sorted so that the text does not depend on the order in which wholePages is iterated.
    whole.sort();
    for (const QString &pageId : whole)
        parts << pageId + ":whole";
    if (damage.layoutChanged)
        parts << "layout";
    return parts.join(' ');
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table of
// rows for the slot of the same name without that ending.
class TestDamage : public QObject {
    Q_OBJECT

private slots:
    void emptyByDefault()
    {
        const PaperDamage damage;
        QVERIFY(damage.isEmpty());
        QVERIFY(damage.pageIds().isEmpty());
        QVERIFY(!damage.touches("p1", QRectF(0, 0, 10, 10)));
    }

    void addRectAndMarkWhole()
    {
        PaperDamage damage;
        // A width of 0 or a negative height leaves the damage empty, so callers may add rectangles
        // without checking them first.
        damage.addRect("p1", QRectF(0, 0, 0, 5));
        damage.addRect("p1", QRectF(0, 0, 5, -1));
        QVERIFY(damage.isEmpty());
        damage.addRect("p1", QRectF(0, 0, 5, 5));
        damage.addRect("p2", QRectF(1, 1, 2, 2));
        // Marking the page whole takes away the rectangle it had, and the rectangle added
        // afterwards is swallowed. A page is thus listed either by rectangles or as whole.
        damage.markWhole("p1");
        QCOMPARE(describe(damage), QStringLiteral("p2:1,1,2,2 p1:whole"));
        damage.addRect("p1", QRectF(0, 0, 5, 5));
        QCOMPARE(describe(damage), QStringLiteral("p2:1,1,2,2 p1:whole"));
        QCOMPARE(damage.pageIds(), (QStringList{"p2", "p1"}));
    }

    void touches()
    {
        PaperDamage damage;
        damage.addRect("p1", QRectF(0, 0, 10, 10));
        damage.markWhole("p3");
        QVERIFY(damage.touches("p1", QRectF(10, 0, 5, 5)));  // an edge
        QVERIFY(damage.touches("p1", QRectF(10, 10, 5, 5))); // a corner
        // The damage ends at x = 0 + 10, so a rectangle starting at 10.01 leaves a gap of 0.01 and
        // does not touch.
        QVERIFY(!damage.touches("p1", QRectF(10.01, 0, 5, 5)));
        QVERIFY(!damage.touches("p2", QRectF(0, 0, 5, 5)));
        // A page marked whole is touched by a rectangle anywhere, even one far from its contents.
        QVERIFY(damage.touches("p3", QRectF(500, 500, 1, 1)));
        // Two rectangles of no size at the same point touch. QRectF::intersects returns false for
        // them, and also for rectangles that only share an edge, so it cannot stand in for
        // rectsTouch.
        QVERIFY(paper::rectsTouch(QRectF(0, 0, 0, 0), QRectF(0, 0, 0, 0)));
    }

    void merge()
    {
        PaperDamage a;
        a.addRect("p2", QRectF(0, 0, 1, 1));
        a.addRect("p1", QRectF(0, 0, 2, 2));
        PaperDamage b;
        // Whole wins from either side: here it replaces the rectangle a already has for p2, and
        // further down the rectangle that c brings for p2 is ignored.
        b.markWhole("p2");
        b.addRect("p1", QRectF(5, 5, 1, 1));
        b.layoutChanged = true;
        a.merge(b);
        QCOMPARE(describe(a), QStringLiteral("p1:0,0,2,2;5,5,1,1 p2:whole layout"));
        PaperDamage c;
        c.addRect("p2", QRectF(0, 0, 3, 3));
        // c has layoutChanged unset, yet the flag in a stays set, as merging only adds.
        a.merge(c);
        QCOMPARE(describe(a), QStringLiteral("p1:0,0,2,2;5,5,1,1 p2:whole layout"));
    }

    void between_data()
    {
        QTest::addColumn<paper::Paper>("before");
        QTest::addColumn<paper::Paper>("after");
        QTest::addColumn<QString>("expected");
        const auto a = picture("a", 0, 0), b = picture("b", 20, 0), c = picture("c", 40, 0);
        // The starting point of most rows: p1 with a at 0,0 and b at 20,0, p2 with c at 40,0, each
        // 10 wide.
        const auto two = paperOf({page("p1", {a, b}), page("p2", {c})});
        QTest::newRow("nothing") << two << two << QString();
        QTest::newRow("a stroke on top")
            << two << paperOf({page("p1", {a, b, picture("n", 5, 5, 3)}), page("p2", {c})})
            << "p1:5,5,3,3;5,5,3,3";
        // The removed a comes first with 0,0. Then b and c each stand one index lower than before,
        // so both are named although they look the same. The same edit in changedAreas_data names
        // a alone.
        QTest::newRow("deleting the lowest of three")
            << paperOf({page("p1", {a, b, c})}) << paperOf({page("p1", {b, c})}) << "p1:0,0,10,10;20,0,10,10;40,0,10,10";
        QTest::newRow("moving an object")
            << two << paperOf({page("p1", {a, picture("b", 25, 1)}), page("p2", {c})}) << "p1:25,1,10,10;20,0,10,10";
        // No object changed, only places: index 0 now holds b (20,0) and index 1 holds a (0,0),
        // while c stays at index 2 and is left out.
        QTest::newRow("bringing one forward over one other")
            << paperOf({page("p1", {a, b, c})}) << paperOf({page("p1", {b, a, c})}) << "p1:20,0,10,10;0,0,10,10";
        paper::Paper tinted = two;
        tinted.pages[0].tint = "blue";
        QTest::newRow("a page's tint") << two << tinted << "p1:whole";
        // The moved picture would give two rectangles, but the changed tint already covers the
        // whole page, so they do not show.
        paper::Paper tintedAndMoved = tinted;
        tintedAndMoved.pages[0].objects[0] = picture("a", 100, 100);
        QTest::newRow("a tint and an object") << two << tintedAndMoved << "p1:whole";
        QTest::newRow("adding a page")
            << two << paperOf({page("p1", {a, b}), page("p2", {c}), page("p3")}) << "p3:whole layout";
        // The deleted page itself is not listed, since it has no place left to repaint; only the
        // layout flag tells of it.
        QTest::newRow("deleting a page") << two << paperOf({page("p1", {a, b})}) << "layout";
        QTest::newRow("moving a page") << two << paperOf({page("p2", {c}), page("p1", {a, b})}) << "layout";
        // A new size counts twice: the page's own contents are repainted and the arrangement of
        // pages changes.
        paper::Paper resized = two;
        resized.pages[1].size = QSizeF(600, 800);
        QTest::newRow("resizing a page") << two << resized << "p2:whole layout";
        // The tint belongs to the paper and not to a page here, and it gives no damage at all.
        paper::Paper renamedPaper = two;
        renamedPaper.tint = "cream";
        QTest::newRow("only the paper's own attributes") << two << renamedPaper << QString();
        QTest::newRow("replacing a page by one of another id")
            << two << paperOf({page("p1", {a, b}), page("p9", {c})}) << "p9:whole layout";
        // The group differs, so the object counts as changed, and its new and former rectangles
        // are the same one, listed twice.
        auto grouped = b;
        grouped.group = "g";
        QTest::newRow("grouping keeps the place") << two << paperOf({page("p1", {a, grouped}), page("p2", {c})})
                                                  << "p1:20,0,10,10;20,0,10,10";
        // An object without area adds nothing.
        QTest::newRow("an empty picture") << two << paperOf({page("p1", {a, b}), page("p2", {c, picture("z", 3, 3, 0)})})
                                          << QString();
    }

    void between()
    {
        QFETCH(paper::Paper, before);
        QFETCH(paper::Paper, after);
        QFETCH(QString, expected);
        QCOMPARE(describe(paper::damageBetween(before, after)), expected);
    }

    // Where pixels can differ: objects that only slid along the list because others before them
    // went or came keep their look; a change of order among the objects both lists hold does not.
    void changedAreas_data()
    {
        QTest::addColumn<paper::Paper>("before");
        QTest::addColumn<paper::Paper>("after");
        QTest::addColumn<QString>("expected");
        const auto a = picture("a", 0, 0), b = picture("b", 20, 0), c = picture("c", 40, 0);
        const auto three = paperOf({page("p1", {a, b, c})});
        QTest::newRow("nothing") << three << three << QString();
        QTest::newRow("deleting the lowest of three")
            << three << paperOf({page("p1", {b, c})}) << "p1:0,0,10,10";
        QTest::newRow("deleting the middle one") << three << paperOf({page("p1", {a, c})}) << "p1:20,0,10,10";
        // a, b and c all move up by one index, but they keep their order among themselves, so only
        // the new n is named.
        QTest::newRow("adding one at the bottom")
            << three << paperOf({page("p1", {picture("n", 5, 5, 3), a, b, c})}) << "p1:5,5,3,3";
        QTest::newRow("moving an object")
            << three << paperOf({page("p1", {a, picture("b", 25, 1), c})}) << "p1:25,1,10,10;20,0,10,10";
        QTest::newRow("bringing one forward over one other")
            << three << paperOf({page("p1", {b, a, c})}) << "p1:20,0,10,10;0,0,10,10";
        // a is removed and gives 0,0. The kept ids went from b,c to c,b, so places are compared
        // too: index 0 held a and now holds c (40,0), while index 1 holds b both times.
        QTest::newRow("deleting one and reordering two")
            << three << paperOf({page("p1", {c, b})}) << "p1:0,0,10,10;40,0,10,10";
    }

    void changedAreas()
    {
        QFETCH(paper::Paper, before);
        QFETCH(paper::Paper, after);
        QFETCH(QString, expected);
        // The list goes through a PaperDamage under a fixed page id so that describe can print it
        // in the same form as the rows of between.
        PaperDamage areas;
        for (const QRectF &rect :
             paper::changedAreas(before.pages.front().objects, after.pages.front().objects))
            areas.addRect("p1", rect);
        QCOMPARE(describe(areas), expected);
    }

    // Edits of a page of many objects, made at random: the areas are those that comparing the
    // whole lists by id gives, with and without counting places, and hold every object added,
    // removed or changed.
    void areasOfRandomEditsAreThoseOfTheWholeLists_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 17u, 4242u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void areasOfRandomEditsAreThoseOfTheWholeLists()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        int next = 0;
        // The counter runs on through all rounds, so no id is ever used twice. Sides run from 2 to
        // 31 and are never 0, which the contains checks below need, as an object without area
        // would not be in the list.
        const auto fresh = [&] {
            ++next;
            return picture(QStringLiteral("o%1").arg(next), random.bounded(500), random.bounded(700),
                           2 + random.bounded(30));
        };
        for (int round = 0; round < 150; ++round) {
            std::vector<paper::PaperObject> before;
            const int count = int(random.bounded(60));
            for (int i = 0; i < count; ++i)
                before.push_back(fresh());
            std::vector<paper::PaperObject> after = before;
            const int edits = 1 + int(random.bounded(4));
            for (int e = 0; e < edits; ++e) {
                const int kind = int(random.bounded(5));
                // An index for the kinds that need one. In an empty list it is 0 and points at
                // nothing, so each kind using it checks for objects first, and such an edit does
                // nothing.
                const int at = after.empty() ? 0 : int(random.bounded(int(after.size())));
                if (kind == 0 && !after.empty()) {
                    after.erase(after.begin() + at);
                } else if (kind == 1) {
                    // The upper bound is one more than the size, so an insert can also land at the
                    // very end.
                    after.insert(after.begin() + int(random.bounded(int(after.size()) + 1)), fresh());
                } else if (kind == 2 && !after.empty()) {
                    // std::get throws for another kind of object; it holds here because all
                    // objects come from fresh().
                    auto &moved = std::get<paper::PaperImage>(after[std::size_t(at)]);
                    // At least 1 is added and nothing moves back, so a picture moved once differs
                    // from its former self for good.
                    moved.x += 1 + random.bounded(20);
                } else if (kind == 3 && after.size() > 1) {
                    // Both indexes may be the same, which leaves the list as it was.
                    std::swap(after[std::size_t(at)], after[std::size_t(random.bounded(int(after.size())))]);
                } else if (kind == 4 && !after.empty()) {
                    // Brought to the top.
                    const paper::PaperObject lifted = after[std::size_t(at)];
                    // The copy has to exist before this, as erase shifts the later objects down
                    // and the index then means another object.
                    after.erase(after.begin() + at);
                    after.push_back(lifted);
                }
            }
            const QString row = QStringLiteral("round %1").arg(round);
            QCOMPARE(paper::changedAreas(before, after), wholeListAreas(before, after, false));
            // The page counterpart also counts places, hence true for byPosition. When nothing
            // changed, p1 has no entry and value() gives an empty list, which is what the
            // reference returns then.
            const auto damage = paper::damageBetween(paperOf({page("p1", before)}), paperOf({page("p1", after)}));
            QVERIFY2(damage.rects.value("p1") == wholeListAreas(before, after, true), qPrintable(row));
            const QList<QRectF> areas = paper::changedAreas(before, after);
            for (const paper::PaperObject &object : after) {
                // These last checks do without the reference: each new, changed or removed object
                // is looked for directly, so a mistake shared by both sides would still show.
                const auto was = std::find_if(before.begin(), before.end(),
                                              [&](const paper::PaperObject &o) { return o.id() == object.id(); });
                if (was == before.end() || !(*was == object))
                    QVERIFY2(areas.contains(rectOf(object)), qPrintable(row));
                if (was != before.end() && !(*was == object))
                    QVERIFY2(areas.contains(rectOf(*was)), qPrintable(row));
            }
            for (const paper::PaperObject &object : before)
                if (std::none_of(after.begin(), after.end(),
                                 [&](const paper::PaperObject &o) { return o.id() == object.id(); }))
                    QVERIFY2(areas.contains(rectOf(object)), qPrintable(row));
        }
    }

    void strokeAndShapeRects()
    {
        paper::InkStroke stroke;
        stroke.id = "s";
        stroke.width = 2.5;
        // With a width of 2.5 the box grows by 2 on each side: 10 - 2 = 8, 20 - 2 = 18, 30 + 4 =
        // 34 and 40 + 4 = 44.
        stroke.box = {10, 20, 30, 40};
        // The test supplies no points for this resource, so the rectangle has to come from the box
        // and the width alone.
        stroke.inkResource = "never loaded";
        const auto before = paperOf({page("p1")});
        const auto after = paperOf({page("p1", {stroke})});
        const auto damage = paper::damageBetween(before, after);
        QCOMPARE(damage.rects.value("p1").value(0), QRectF(8, 18, 34, 44));
        QCOMPARE(rectOf(stroke), QRectF(8, 18, 34, 44));
        paper::PaperShape none;
        none.id = "x";
        none.width = 0;
        QCOMPARE(rectOf(none), QRectF(0, 0, 0, 0));
    }
};

VELM_TEST_GUILESS_MAIN(TestDamage)

#include "tst_damage.moc"

} // namespace tst_damage
