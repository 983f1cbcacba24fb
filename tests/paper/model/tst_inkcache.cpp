/*
 * Tests a cache that stands between pages of ink strokes and a store of encoded chunks. Loading a
 * page asks the store for chunks the cache lacks, and points and outlines are then produced from
 * those chunks or from ink held in the stroke itself. Two kinds of state are checked apart:
 * chunks, which are evicted in loading order beyond a capacity, and results per page and stroke,
 * which outlive their chunk until the page is no longer retained. The fake store records what it
 * was asked, so the tests can also prove that nothing was fetched needlessly.
 */
#include "paper/model/inkcache.h"

#include "paperstores.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_inkcache {

namespace paper = velm::paper;
using paper::PaperInkCache;
using velm::testing::paperstores::FakeInkChunks;

namespace {

// Different seeds give different points, so comparing with line(n) shows which source was read.
// line(1) has 100, 140, 180 in the first channel, 7, 27, 47 in the second and 0, 8, 16 in the
// third.
paper::Points line(int seed, int count = 3)
{
    paper::Points p;
    p.layout = "t";
    p.channels.resize(3);
    for (int i = 0; i < count; ++i) {
        p.channels[0].push_back(seed * 100 + i * 40);
        p.channels[1].push_back(seed * 7 + i * 20);
        p.channels[2].push_back(i * 8);
    }
    return p;
}

// Chunk entries hold this encoding as it is, while inline strokes hold it as base64.
QByteArray bytes(const paper::Points &p)
{
    return *velm::ink::encodePoints(p);
}

// The count n has to match the number of points in the entry, or the cache returns none. The
// default of 3 fits what line() makes by default.
paper::InkStroke chunkStroke(const QString &id, const QString &resource, qint64 entry, qint64 n = 3)
{
    paper::InkStroke s;
    s.id = id;
    s.brush = "ballpoint";
    s.width = 2;
    s.n = n;
    s.ch = "t";
    s.inkResource = resource;
    s.inkEntry = entry;
    return s;
}

paper::InkStroke inlineStroke(const QString &id, const paper::Points &p)
{
    paper::InkStroke s;
    // An empty argument leaves the id unset, which differs from an id that is an empty string. The
    // test of strokes without id relies on this.
    if (!id.isEmpty())
        s.id = id;
    s.brush = "fountain";
    s.width = 1.5;
    s.n = qint64(p.channels[0].size());
    s.ch = p.layout;
    s.pts = velm::ink::toBase64(bytes(p));
    return s;
}

// A page whose strokes each use entry 0 of one of the given chunks.
paper::PaperPage pageOf(const QString &pageId, const QStringList &resources)
{
    paper::PaperPage page;
    page.id = pageId;
    // Ids contain the page id and a running number, such as "p1-s0", so strokes of different pages
    // do not share cached results by accident.
    int i = 0;
    for (const QString &resource : resources)
        page.objects.push_back(chunkStroke(pageId + "-s" + QString::number(i++), resource, 0));
    return page;
}

// A store with chunks "c<i>" for i in [0, count), each holding the points line(i) in entry 0.
void fill(FakeInkChunks &store, int count)
{
    // Entry 1 holds line(i + 1000), which lets a test tell a second stroke in the same chunk from
    // the first.
    for (int i = 0; i < count; ++i)
        store.add(QStringLiteral("c%1").arg(i), {bytes(line(i)), bytes(line(i + 1000))});
}

// The end is excluded: chunkNames(0, 40) gives c0 to c39.
QStringList chunkNames(int from, int to)
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << QStringLiteral("c%1").arg(i);
    return out;
}

} // namespace

class TestInkCache : public QObject {
    Q_OBJECT

private slots:
    void capacityKeepsTheLatestLoaded()
    {
        FakeInkChunks store;
        fill(store, 3);
        PaperInkCache cache(&store, 2);
        const auto p1 = pageOf("p1", {"c0"}), p2 = pageOf("p2", {"c1"}), p3 = pageOf("p3", {"c2"});
        const auto &s1 = std::get<paper::InkStroke>(p1.objects[0]);
        QVERIFY(cache.load(p1).isEmpty());
        // Asking for the outline while c0 is loaded is what stores this stroke's points and
        // outline for p1. The checks after c0 has gone depend on it.
        QVERIFY(cache.outline(s1, "p1"));
        QVERIFY(cache.load(p2).isEmpty());
        QVERIFY(cache.load(p3).isEmpty());
        // The third load exceeds the capacity of two, and c0 goes because it was loaded first.
        QCOMPARE(cache.loadedChunks(), (QList<QString>{"c1", "c2"}));
        QCOMPARE(cache.missingChunks(p1), QSet<QString>{"c0"});
        // Drawn before: still there from the cached points; never drawn: nothing.
        QCOMPARE(cache.points(s1, "p1"), std::optional(line(0)));
        QVERIFY(cache.outline(s1, "p1"));
        // Uses the evicted chunk too, but its entry 1 was never read, so nothing can be cached for
        // it.
        auto other = chunkStroke("other", "c0", 1);
        QVERIFY(!cache.points(other, "p1"));
        // Unlike points(), this does not fall back on what was cached for the page, so it is empty
        // once the chunk is gone.
        QVERIFY(!cache.decodedPoints(s1));
        QVERIFY(cache.load(p1).isEmpty());
        QCOMPARE(cache.points(other, "p1"), std::optional(line(1000)));
        // Reloading puts c0 at the end and pushes out c1, by now the oldest.
        QCOMPARE(cache.loadedChunks(), (QList<QString>{"c2", "c0"}));
        QCOMPARE(store.asked, (QStringList{"c0", "c1", "c2", "c0"}));
    }

    void loadedPagesAskNothing()
    {
        FakeInkChunks store;
        fill(store, 3);
        PaperInkCache cache(&store, 8);
        cache.load(pageOf("p1", {"c0", "c1"}));
        cache.load(pageOf("p2", {"c2"}));
        const int calls = store.getCalls;
        QVERIFY(cache.load(pageOf("p1", {"c0", "c1"})).isEmpty());
        // The second argument asks for failed chunks to be tried again. With none failed, it must
        // not fetch loaded chunks a second time.
        QVERIFY(cache.load(pageOf("p1", {"c0", "c1"}), true).isEmpty());
        QCOMPARE(store.getCalls, calls);
        // The order is that of loading, not of use.
        QCOMPARE(cache.loadedChunks(), (QList<QString>{"c0", "c1", "c2"}));
    }

    void inlineInkNeedsNoStore()
    {
        // With ink held in the strokes nothing has to be fetched, so a null store is enough.
        PaperInkCache cache(nullptr, 2);
        paper::PaperPage page;
        page.id = "p1";
        page.objects.push_back(inlineStroke("s1", line(1)));
        QVERIFY(cache.missingChunks(page).isEmpty());
        QVERIFY(cache.load(page).isEmpty());
        QCOMPARE(cache.points(std::get<paper::InkStroke>(page.objects[0]), "p1"), std::optional(line(1)));
    }

    void unavailableUntilRetried_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("no answer") << false;
        QTest::newRow("an exception") << true;
    }

    void unavailableUntilRetried()
    {
        QFETCH(bool, throws);
        FakeInkChunks store;
        fill(store, 2);
        (throws ? store.throwing : store.refused).insert("c1");
        PaperInkCache cache(&store, 4);
        const auto page = pageOf("p1", {"c0", "c1"});
        const auto &bad = std::get<paper::InkStroke>(page.objects[1]);
        // The result names the chunks that could not be had. An exception from the store ends up
        // there as well and does not leave load().
        QCOMPARE(cache.load(page), QSet<QString>{"c1"});
        QVERIFY(cache.isUnavailable(bad));
        QVERIFY(!cache.isUnavailable(std::get<paper::InkStroke>(page.objects[0])));
        // c9 was never asked for, so it does not count as unavailable: that state needs a failed
        // attempt.
        QCOMPARE(cache.unavailableAmong({"c0", "c1", "c9"}), QSet<QString>{"c1"});
        // A failed chunk still counts as missing, so the two sets overlap.
        QCOMPARE(cache.missingChunks(page), QSet<QString>{"c1"});
        QVERIFY(!cache.outline(bad, "p1"));
        // The failure is remembered: a plain load reports c1 again without a call to the store,
        // which keeps repeated loads from asking in vain.
        const int calls = store.getCalls;
        QCOMPARE(cache.load(page), QSet<QString>{"c1"});
        QCOMPARE(store.getCalls, calls);
        // A retry asks again; still failing, still unavailable.
        QCOMPARE(cache.load(page, true), QSet<QString>{"c1"});
        QCOMPARE(store.getCalls, calls + 1);
        // Each data row filled one of the two sets; clearing both makes the store answer in either
        // case.
        store.refused.clear();
        store.throwing.clear();
        QVERIFY(cache.load(page, true).isEmpty());
        QVERIFY(!cache.isUnavailable(bad));
        QVERIFY(cache.unavailableAmong({"c1"}).isEmpty());
        QVERIFY(cache.outline(bad, "p1"));
    }

    // A page that refers to more chunks than the capacity keeps all of them: evicting its own
    // first chunks would leave their strokes undrawn and reload them at every visit.
    void aPageBeyondCapacityKeepsAllItsChunks()
    {
        FakeInkChunks store;
        fill(store, 40);
        PaperInkCache cache(&store, 32);
        const auto page = pageOf("p1", chunkNames(0, 40));
        QVERIFY(cache.load(page).isEmpty());
        // All 40 chunks stay despite the capacity of 32, since the page being loaded protects its
        // own.
        QCOMPARE(cache.loadedChunks().size(), 40);
        QVERIFY(cache.missingChunks(page).isEmpty());
        for (const auto &object : page.objects)
            QVERIFY(cache.points(std::get<paper::InkStroke>(object), "p1"));
        const int calls = store.getCalls;
        QVERIFY(cache.load(page).isEmpty());
        QCOMPARE(store.getCalls, calls);
    }

    void retainedPagesKeepTheirChunks()
    {
        FakeInkChunks store;
        fill(store, 7);
        PaperInkCache cache(&store, 2);
        const auto p1 = pageOf("p1", {"c0", "c1"}), p2 = pageOf("p2", {"c2", "c3"}), p3 = pageOf("p3", {"c4", "c5"});
        cache.load(p1);
        cache.load(p2);
        // Without retainPages only the page being loaded is kept.
        QCOMPARE(cache.loadedChunks(), (QList<QString>{"c2", "c3"}));
        // Names the pages whose chunks are protected from now on. p2 is already loaded and p3 is
        // not, so the call may come before the load.
        cache.retainPages({"p2", "p3"});
        cache.load(p3);
        QCOMPARE(cache.loadedChunks(), (QList<QString>{"c2", "c3", "c4", "c5"}));
        // p1 is not in the retained set but is protected while it is being loaded. With p2 and p3
        // retained, six chunks stay in a cache meant for two.
        cache.load(p1);
        QCOMPARE(cache.loadedChunks(), (QList<QString>{"c2", "c3", "c4", "c5", "c0", "c1"}));
        // Once p2 and p1 are no longer kept, their chunks go at the next load.
        cache.retainPages({"p3"});
        // Eviction happens in this load and not in retainPages(): c2, c3, c0 and c1 go, c4 and c5
        // are retained, and c6 belongs to the page being loaded.
        cache.load(pageOf("p4", {"c6"}));
        QCOMPARE(cache.loadedChunks(), (QList<QString>{"c4", "c5", "c6"}));
    }

    void entryOutOfRangeHasNoPoints()
    {
        FakeInkChunks store;
        std::vector<QByteArray> five;
        for (int i = 0; i < 5; ++i)
            five.push_back(bytes(line(i)));
        store.add("r", five);
        PaperInkCache cache(&store, 4);
        paper::PaperPage page;
        page.id = "p";
        // Five entries make 4 the last valid index. The others fail in different ways: one past
        // the end, below zero, and a count of 4 where the entry holds 3 points.
        page.objects = {chunkStroke("a", "r", 4), chunkStroke("b", "r", 5), chunkStroke("c", "r", -1),
                        chunkStroke("d", "r", 0, 4)};
        cache.load(page);
        QCOMPARE(cache.points(std::get<paper::InkStroke>(page.objects[0]), "p"), std::optional(line(4)));
        for (int i = 1; i < 4; ++i) {
            const auto &s = std::get<paper::InkStroke>(page.objects[size_t(i)]);
            QVERIFY(!cache.points(s, "p"));
            QVERIFY(!cache.outline(s, "p"));
        }
        // The reader hands out the encoded bytes of loaded chunks. An index past the end or a
        // chunk that was not loaded gives an empty result, not an error.
        const auto context = cache.geometryContext();
        QCOMPARE(context.chunkReader("r", 4), std::optional(bytes(line(4))));
        QVERIFY(!context.chunkReader("r", 5));
        QVERIFY(!context.chunkReader("other", 0));
    }

    void shapesWithChunkInkNeedTheirChunk()
    {
        FakeInkChunks store;
        fill(store, 1);
        PaperInkCache cache(&store, 4);
        paper::PaperPage page;
        page.id = "p";
        paper::PaperShape shape;
        shape.id = "sh";
        shape.shape = "line";
        shape.sourceInk = chunkStroke({}, "c0", 0);
        // The helper has set an empty string as the id; resetting it makes the id truly absent.
        // The chunk must be found through the shape even so.
        shape.sourceInk->id.reset();
        page.objects.push_back(shape);
        QCOMPARE(cache.missingChunks(page), QSet<QString>{"c0"});
        cache.load(page);
        QVERIFY(cache.missingChunks(page).isEmpty());
    }

    void outlineKeys()
    {
        auto a = chunkStroke("a", "r", 0);
        auto b = chunkStroke("b", "r", 0);
        QVERIFY(PaperInkCache::outlineKey(a) != PaperInkCache::outlineKey(b));
        // The parts are id, brush, width and opacity, with "-" for an opacity that is not set.
        QCOMPARE(PaperInkCache::outlineKey(a), QStringLiteral("a|ballpoint|2|-"));
        a.width = 0.1;
        a.opacity = 0.35;
        // Numbers are written with 17 significant digits, enough to tell any two doubles apart, so
        // a tiny change of width still gives a new key.
        QCOMPARE(PaperInkCache::outlineKey(a), QStringLiteral("a|ballpoint|0.10000000000000001|0.34999999999999998"));
        a.id.reset();
        // Strokes without id but with the same style would share this key, so it cannot identify
        // them in a cache.
        QVERIFY(PaperInkCache::outlineKey(a).startsWith("|ballpoint|"));
    }

    void outlinesAreCachedByKey()
    {
        PaperInkCache cache(nullptr, 2);
        auto stroke = inlineStroke("s1", line(1));
        const auto first = cache.outline(stroke, "p1");
        QVERIFY(first);
        QCOMPARE(*first, paper::strokeOutline(line(1), "fountain", 1.5, std::nullopt));
        // The cached points stay, whatever the stroke now holds; a new width is a new outline.
        stroke.pts = velm::ink::toBase64(bytes(line(2)));
        QCOMPARE(cache.points(stroke, "p1"), std::optional(line(1)));
        QCOMPARE(cache.outline(stroke, "p1"), first);
        // The width is part of the key, so a new outline is made, but from the cached line(1) and
        // not from the replaced line(2).
        stroke.width = 3;
        QCOMPARE(cache.outline(stroke, "p1"), std::optional(paper::strokeOutline(line(1), "fountain", 3, std::nullopt)));
    }

    void strokesWithoutIdAreNeverCached()
    {
        PaperInkCache cache(nullptr, 2);
        auto stroke = inlineStroke("", line(1));
        QCOMPARE(cache.points(stroke, "p1"), std::optional(line(1)));
        QVERIFY(cache.outline(stroke, "p1"));
        // With an id the old points would stay; here the new ones must show at once, in the points
        // and in the outline.
        stroke.pts = velm::ink::toBase64(bytes(line(2)));
        QCOMPARE(cache.points(stroke, "p1"), std::optional(line(2)));
        QCOMPARE(cache.outline(stroke, "p1"), std::optional(paper::strokeOutline(line(2), "fountain", 1.5, std::nullopt)));
    }

    void retainPagesForgetsOtherPages()
    {
        PaperInkCache cache(nullptr, 2);
        auto s1 = inlineStroke("s1", line(1));
        auto s2 = inlineStroke("s2", line(2));
        cache.outline(s1, "p1");
        cache.outline(s2, "p2");
        cache.retainPages({"p2"});
        // Both strokes get new ink after the call, so whichever still returns its old points was
        // kept, and whichever returns line(3) was forgotten.
        s1.pts = velm::ink::toBase64(bytes(line(3)));
        s2.pts = velm::ink::toBase64(bytes(line(3)));
        // s1 is read afresh; s2 keeps what was cached.
        QCOMPARE(cache.points(s1, "p1"), std::optional(line(3)));
        QCOMPARE(cache.outline(s1, "p1"), std::optional(paper::strokeOutline(line(3), "fountain", 1.5, std::nullopt)));
        QCOMPARE(cache.points(s2, "p2"), std::optional(line(2)));
        // An empty set retains no page, so the results for p2 go too.
        cache.retainPages({});
        QCOMPARE(cache.points(s2, "p2"), std::optional(line(3)));
    }

    void textHeightIsHandedOn()
    {
        // The optional third argument supplies text heights, and the context passes it on: a width
        // of 50 gives 25.
        PaperInkCache cache(nullptr, 2, [](const paper::PaperTextBox &box) { return box.w / 2; });
        paper::PaperTextBox box;
        box.w = 50;
        QCOMPARE(cache.geometryContext().textHeight(box), 25.0);
        // Without that argument the context's function is empty, so code that uses it has to test
        // it before calling.
        QVERIFY(!PaperInkCache(nullptr, 2).geometryContext().textHeight);
    }
};

VELM_TEST_GUILESS_MAIN(TestInkCache)

#include "tst_inkcache.moc"

} // namespace tst_inkcache
