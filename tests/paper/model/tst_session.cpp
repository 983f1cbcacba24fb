/*
 * Exercises a paper session against a fake persistence and a fake ink chunk store: opening with
 * journal replay, moving inline ink into chunks, flushing, and keeping tiles and thumbnails right
 * after edits. A test fills the fakes, opens a session on them, edits through the session's
 * document, and then reads the fakes' call counters, the scheduled pages or the pixels. The fakes
 * outlive the sessions, so closing one and opening another on the same pair shows what was really
 * stored. Deferred moves of ink need a turn of the event loop, which lets a test look at the state
 * before and after. Picture tests use a second, fresh cache as the reference and demand identical
 * images.
 */
#include "paper/model/session.h"

#include "document/json.h"
#include "document/parse.h"
#include "paper/model/papers.h"
#include "paperfixture.h"
#include "paperstores.h"
#include "papersamples.h"
#include "tests/testmain.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>

namespace tst_session {

namespace pf = velm::testing::paper;
namespace ps = velm::testing::papersamples;
using namespace velm::paper;
using velm::doc::Node;
using velm::testing::paperstores::FakeInkChunks;
using velm::testing::paperstores::FakePersistence;

namespace {

const QString noteId = QStringLiteral("note");

// Matches the ids that emptyPages hands out, so pageId(2) is the first page of a fixture and
// pageId(3) the second.
QString pageId(int n)
{
    return QString::fromLatin1(pf::uuid(n));
}

// Pages numbered 2, 3, ... with nothing on them.
Node emptyPages(int count)
{
    QByteArrayList pages;
    for (int i = 0; i < count; ++i)
        pages.append(pf::page({}, "{\"id\":\"" + pf::uuid(2 + i) + "\"}"));
    const auto result = velm::doc::parseBytes(pf::paperDocument(pages));
    // qFail records the failure but does not leave this function, so a value still has to be
    // returned below; a refused fixture yields an empty node.
    if (!result.document)
        QTest::qFail(qPrintable(QStringLiteral("fixture refused: ") + result.error), __FILE__, __LINE__);
    return result.document.value_or(Node{});
}

// The journal texts of drawing these strokes on page 2 of the document, one entry each.
std::vector<QString> journalOfStrokes(const Node &document, const std::vector<InkStroke> &strokes)
{
    // The strokes go onto a scratch document, so the node passed in stays the bare base on which
    // the texts can later be replayed.
    PaperDocument scratch(document);
    std::vector<QString> texts;
    // Subscribed before the first draw, since changes made earlier would not reach the lambda.
    // Each op becomes one text, so two strokes give two texts as long as a draw makes a single op,
    // which the first test checks.
    scratch.subscribe([&](const PaperDocument::Change &change) {
        for (const ops::Op &op : change.ops)
            texts.push_back(QString::fromUtf8(velm::json::compact(ops::toJson(op))));
    });
    for (const InkStroke &stroke : strokes)
        scratch.draw(stroke, pageId(2));
    return texts;
}

// Three points with a dip of 10 in the middle: y = 300 gives (100, 300), (200, 310), (300, 300).
// Being so short, it stays far below the inline ink limit, so drawing it does not by itself
// schedule a move.
InkStroke smallStroke(const QString &id, double y = 100)
{
    return ps::inlineStroke(id, {{100, y}, {200, y + 10}, {300, y}});
}

// A page's worth of seeded strokes under what a test then draws: five brushes, two colours.
std::vector<PaperObject> groundStrokes(quint32 seed, int count)
{
    const QStringList brushes{"fountain", "ballpoint", "pencil", "marker", "highlighter"};
    // The fixed seed gives the same strokes on each run, so a difference in pixels can be
    // reproduced.
    QRandomGenerator random(seed);
    std::vector<PaperObject> ground;
    for (int i = 0; i < count; ++i) {
        std::vector<QPointF> points;
        // Starts lie within x 20 to 580 and y 20 to 760. Twelve steps of at most 8 along each axis
        // keep a stroke within 96 of its start on that axis.
        QPointF at(20 + random.bounded(560.0), 20 + random.bounded(740.0));
        for (int k = 0; k < 12; ++k) {
            at += QPointF(random.bounded(16.0) - 8, random.bounded(16.0) - 8);
            points.push_back(at);
        }
        // Ids are g0, g1 and so on, which tests use to pick a victim. Brush goes by i % 5 and
        // colour by i % 2, so the ten pairings come round every ten strokes; g3 is a marker and g9
        // a highlighter.
        ground.push_back(ps::inlineStroke(QStringLiteral("g%1").arg(i), points, brushes[i % brushes.size()],
                                          1 + random.bounded(6.0), i % 2 ? "#AA2200" : "#0044CC"));
    }
    return ground;
}

// The page must exist, as the lookup's result is dereferenced at once. Tests call this again after
// an edit instead of holding on to an earlier reference, so they read the page as it is now.
const PaperPage &page(PaperSession &session, int n)
{
    return *findPage(session.document().paper(), pageId(n));
}

// The options carry the store's address, so the store must live longer than the session; callers
// declare it first.
std::unique_ptr<PaperSession> openWithChunks(FakePersistence &persistence, FakeInkChunks &store)
{
    PaperSession::Options options;
    options.inkChunks = &store;
    return openSession(noteId, persistence, options);
}

// The second round gives a turn to work that was queued while the first was running.
void runTimers()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// The class holds no state: each slot builds its own fakes and sessions, so the slots do not
// depend on their order. A slot whose name ends in _data supplies the rows for the slot named
// before it.
class TestSession : public QObject {
    Q_OBJECT

private slots:
    // Replay at open is followed by one save, made of the base's revision and the last journal
    // number read. Numbers 4, 5 and 7 therefore give the pair (1, 7), after which the journal is
    // empty.
    void journalIsReplayedAndSavedAtOpen()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        const auto texts = journalOfStrokes(persistence.document, {smallStroke("a"), smallStroke("b", 300)});
        QCOMPARE(texts.size(), size_t(2));
        // Entry 5 is JSON cut short and number 6 does not occur; neither may keep entry 7 from
        // being replayed.
        persistence.entries = {{4, texts[0]}, {5, QStringLiteral("{\"op\":")}, {7, texts[1]}};
        // This takes up the one expected warning. The failOnWarning below turns a further one into
        // a failure, so entries 4 and 7 have to be readable.
        QTest::ignoreMessage(QtWarningMsg, "paper journal entry 5 unreadable; skipped");
        QTest::failOnWarning(QRegularExpression(QStringLiteral("unreadable")));
        const auto session = openSession(noteId, persistence, {});
        // Both strokes arrived, one from before the unreadable entry and one from after it.
        QCOMPARE(page(*session, 2).objects.size(), size_t(2));
        QCOMPARE(persistence.saveCalls, 1);
        QCOMPARE(persistence.saves.at(0), std::make_pair(1, std::optional<qint64>(7)));
        QVERIFY(persistence.entries.empty());
        QCOMPARE(persistence.document, session->document().toNode());
        // The replayed state has just been written, so nothing is left to save, and the sequence
        // number stands at the highest entry read, not at the number of entries.
        QVERIFY(!session->autosave().dirty());
        QCOMPARE(session->autosave().seq(), qint64(7));
    }

    // A base the caller has just read is not read again; the journal beyond it still is, and is
    // replayed on that base, whose revision the save is made against.
    void aBaseHandedInIsNotReadAgain()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        persistence.revision = 6;
        const auto texts = journalOfStrokes(persistence.document, {smallStroke("a")});
        persistence.entries = {{3, texts[0]}};
        // The base goes in together with its revision, 6, which comes back as the first half of
        // the save's pair. The load counter staying at 0 shows that the stored copy was not
        // consulted.
        const auto session = openSession(noteId, persistence, {}, PaperPersistence::Base{emptyPages(1), 6});
        QCOMPARE(persistence.loadCalls, 0);
        QCOMPARE(persistence.journalCalls, 1);
        QCOMPARE(page(*session, 2).objects.size(), size_t(1));
        QCOMPARE(persistence.saves.at(0), std::make_pair(6, std::optional<qint64>(3)));
        QCOMPARE(session->autosave().seq(), qint64(3));

        // The counterpart: with no base handed in, the document is loaded, and just once.
        FakePersistence reading;
        reading.document = emptyPages(2);
        QCOMPARE(openSession(noteId, reading, {})->document().paper().pages.size(), size_t(2));
        QCOMPARE(reading.loadCalls, 1);
    }

    // Nothing could be replayed, yet the save must still be made, as it is what clears the journal
    // up to number 4. Otherwise the same two entries would be read and warned about at each open.
    void journalOnlyUnreadableStillSaves()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        // Two ways of being unreadable: the first text is not JSON at all, the second is
        // well-formed JSON that names an unknown op.
        persistence.entries = {{3, QStringLiteral("[[[")}, {4, QStringLiteral("{\"op\":\"nothing\"}")}};
        QTest::ignoreMessage(QtWarningMsg, "paper journal entry 3 unreadable; skipped");
        QTest::ignoreMessage(QtWarningMsg, "paper journal entry 4 unreadable; skipped");
        const auto session = openSession(noteId, persistence, {});
        QCOMPARE(persistence.saveCalls, 1);
        QCOMPARE(persistence.saves.at(0).second, std::optional<qint64>(4));
        QVERIFY(persistence.entries.empty());
    }

    // With no journal entries the base is already what is stored, so opening must not write.
    void emptyJournalSavesNothing()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(2);
        const auto session = openSession(noteId, persistence, {});
        QCOMPARE(persistence.saveCalls, 0);
        QCOMPARE(session->document().paper().pages.size(), size_t(2));
        QCOMPARE(session->noteId(), noteId);
    }

    // The number picks the fault to set up: 0 fails the load, 1 fails the journal, and 2 stores a
    // readable document that has no paper in it.
    void openFailures_data()
    {
        QTest::addColumn<int>("failure");
        QTest::newRow("base") << 0;
        QTest::newRow("journal") << 1;
        QTest::newRow("not a paper") << 2;
    }
    void openFailures()
    {
        QFETCH(int, failure);
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        persistence.failLoad = failure == 0;
        persistence.failJournal = failure == 1;
        if (failure == 2)
            persistence.document = *velm::doc::parseBytes(R"({"type":"doc","content":[{"type":"paragraph"}]})").document;
        // Stays false if nothing is thrown, and also if the exception is of the type that belongs
        // to another row.
        bool threw = false;
        // NotPaper is caught ahead of the general runtime_error and counts for row 2 alone, while
        // the general handler counts for rows 0 and 1. A failure reported as the wrong type thus
        // fails the test.
        try {
            openSession(noteId, persistence, {});
        } catch (const PaperDocument::NotPaper &) {
            threw = failure == 2;
        } catch (const std::runtime_error &) {
            threw = failure != 2;
        }
        QVERIFY(threw);
        // A failed open must leave the store as it was; a save here would replace the user's note
        // with something that was never properly read.
        QCOMPARE(persistence.saveCalls, 0);
    }

    // Base64 grows four characters at a time, so "one more" is the next text length there is.
    void largeInlineInkMovesOnce_data()
    {
        QTest::addColumn<qint64>("lastStroke");
        QTest::addColumn<bool>("moves");
        // The first stroke takes the limit less 8, so a last one of 8 lands exactly on the limit,
        // which is still allowed. One of 12 goes 4 beyond it and schedules the page.
        QTest::newRow("at the limit") << qint64(8) << false;
        QTest::newRow("just above") << qint64(12) << true;
    }
    void largeInlineInkMovesOnce()
    {
        QFETCH(qint64, lastStroke);
        QFETCH(bool, moves);
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        FakeInkChunks store;
        const auto session = openWithChunks(persistence, store);
        // Two strokes are used, neither of them above the limit, so it is the page's sum that has
        // to trigger the move.
        session->document().draw(ps::strokeOfLength("big", PaperSession::inlineInkLimit - 8), pageId(2));
        session->document().draw(ps::strokeOfLength("last", lastStroke), pageId(2));
        QCOMPARE(inlineInkSize(page(*session, 2)), PaperSession::inlineInkLimit - 8 + lastStroke);
        QCOMPARE(session->scheduledPages().contains(pageId(2)), moves);
        // In the first row this stroke takes the page over the limit; in the second the page is
        // already waiting. Either way it is scheduled once.
        session->document().draw(smallStroke("more"), pageId(2));
        QCOMPARE(session->scheduledPages().size(), 1);
        runTimers();
        QVERIFY(session->scheduledPages().isEmpty());
        // One put holds the three strokes together. A put for each stroke, or one for each time
        // the limit was passed, would raise this count.
        QCOMPARE(store.putCalls, 1);
        QCOMPARE(inlineInkSize(page(*session, 2)), 0);
        QCOMPARE(store.chunks.value("chunk-1").size(), size_t(3));
    }

    // Being small does not keep ink inline for good: a page that stops being active has its ink
    // moved whatever its size, and its tiles dropped, while the pages still active keep both.
    void pagesLeavingTheActiveSetMoveTheirInk()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(2);
        FakeInkChunks store;
        const auto session = openWithChunks(persistence, store);
        session->document().draw(smallStroke("a"), pageId(2));
        session->document().draw(smallStroke("b"), pageId(3));
        // Neither page was active yet and both are below the limit, so drawing alone schedules
        // nothing. It is the step from active to inactive that counts.
        QVERIFY(session->scheduledPages().isEmpty());
        session->setActivePages({pageId(2), pageId(3)});
        // One tile for each page, so that the count below can show whose tile went.
        for (int n : {2, 3})
            session->tiles().tile(TileKey{pageId(n), 0, 0, 0}, page(*session, n));
        QCOMPARE(session->tiles().count(), 2);
        session->setActivePages({pageId(2)});
        // The tiles go at once, but the ink is only scheduled at this point; the put happens when
        // the event loop runs.
        QCOMPARE(session->scheduledPages(), QSet<QString>{pageId(3)});
        QCOMPARE(session->tiles().count(), 1);
        QVERIFY(session->tiles().contains(TileKey{pageId(2), 0, 0, 0}));
        runTimers();
        QCOMPARE(store.putCalls, 1);
        QVERIFY(inlineInkSize(page(*session, 2)) > 0);
        QCOMPARE(inlineInkSize(page(*session, 3)), 0);
    }

    // While the rest of the note is still being read, a page leaving the active set keeps its
    // ink where it is and nothing is saved; the move follows once the rest is in.
    void inkWaitsForTheRestOfTheNote()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(2);
        FakeInkChunks store;
        const auto session = openWithChunks(persistence, store);
        session->document().draw(smallStroke("b"), pageId(3));
        // Saves the stroke now, so that a save seen later could not be this one arriving late.
        // Flushing the autosave leaves the ink inline, as the check below shows, whereas the
        // session's own flush would move it.
        QVERIFY(session->autosave().flush());
        const int putsBefore = store.putCalls;
        const int savedAfterDrawing = persistence.saveCalls;
        QVERIFY(inlineInkSize(page(*session, 3)) > 0);

        session->setRestLoading(true);
        QVERIFY(session->restLoading());
        // The same step that schedules page 3 in the test before; here the loading flag has to
        // hold it back.
        session->setActivePages({pageId(2), pageId(3)});
        session->setActivePages({pageId(2)});
        QVERIFY(session->scheduledPages().isEmpty());
        runTimers();
        QCOMPARE(store.putCalls, putsBefore);
        QCOMPARE(persistence.saveCalls, savedAfterDrawing);
        QVERIFY(inlineInkSize(page(*session, 3)) > 0);

        // Clearing the flag is enough to schedule the page that left in the meantime; the active
        // set is not given again.
        session->setRestLoading(false);
        QCOMPARE(session->scheduledPages(), QSet<QString>{pageId(3)});
        runTimers();
        QCOMPARE(store.putCalls, putsBefore + 1);
        QCOMPARE(inlineInkSize(page(*session, 3)), 0);
    }

    // An edit drops the tiles it touches and no others, but the thumbnail shows the whole page, so
    // it no longer counts as held after a change anywhere on it.
    void anEditDropsItsTilesAndThumbnail()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        const auto session = openSession(noteId, persistence, {});
        const PaperPage &p = page(*session, 2);
        for (const TileKey &key : pageTiles(p, QRectF(0, 0, 612, 792), 1))
            session->tiles().tile(key, p);
        session->thumbnails().thumbnail(p);
        // Set after the caches are filled, so the list holds just what the one draw reports.
        QList<PaperDamage> seen;
        session->onDamage = [&](const PaperDamage &damage) { seen.append(damage); };
        session->document().draw(ps::inlineStroke("s", {{540, 600}, {560, 620}}), pageId(2));
        QCOMPARE(seen.size(), 1);
        // The page has four tiles at this zoom. The stroke from (540, 600) to (560, 620) lies
        // wholly in the one at column 1, row 1, so 4 - 1 = 3 are left.
        QCOMPARE(session->tiles().count(), 3);
        QVERIFY(!session->tiles().contains(TileKey{pageId(2), 0, 1, 1}));
        QVERIFY(!session->thumbnails().contains(pageId(2)));
    }

    // Objects drawn on top of a page are painted over the tiles they replace instead of drawing
    // the tile's every stroke again; the tiles must come out exactly as a cache drawing each
    // tile whole gives them, at both ratios and two levels, for every kind of object, a
    // multiplying highlighter, two edits in a row, and an insert below older objects (which
    // must be drawn whole).
    void objectsOnTopArePaintedOverTheirTiles_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("edit");
        // Says whether the cache's painted-over counter has to rise. The pixels must match in both
        // cases, so this column catches a tile that is right but was drawn the slow way.
        QTest::addColumn<bool>("paintedOver");
        for (const double ratio : {1.0, 2.0}) {
            for (const double zoom : {1.0, 2.0}) {
                const QString at = QStringLiteral(" ratio %1 zoom %2").arg(ratio).arg(zoom);
                QTest::newRow(qPrintable("stroke" + at)) << ratio << zoom << "stroke" << true;
                QTest::newRow(qPrintable("every kind" + at)) << ratio << zoom << "every kind" << true;
                QTest::newRow(qPrintable("two edits" + at)) << ratio << zoom << "two edits" << true;
            }
        }
        QTest::newRow("highlighter") << 1.0 << 1.0 << "highlighter" << true;
        QTest::newRow("below the others") << 1.0 << 1.0 << "below" << false;
    }
    void objectsOnTopArePaintedOverTheirTiles()
    {
        QFETCH(double, ratio);
        QFETCH(double, zoom);
        QFETCH(QString, edit);
        QFETCH(bool, paintedOver);
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        PaperSession::Options options;
        options.devicePixelRatio = ratio;
        const auto session = openSession(noteId, persistence, options);
        const std::vector<PaperObject> ground = groundStrokes(11, 60);
        session->document().addObjects(ground, pageId(2), "Paste");
        // Looks the page up at each call, so the keys are those of the page after the latest edit.
        const auto allTiles = [&] { return pageTiles(page(*session, 2), QRectF(0, 0, 612, 792), zoom); };
        // A tile has to be held before anything can be painted over it. Skipping this would have
        // each tile drawn whole later and leave the counter at 0.
        for (const TileKey &key : allTiles())
            session->tiles().tile(key, page(*session, 2));

        // Across tile edges at both levels, so more than one tile is painted over.
        const auto crossing = [](const QString &id, const QString &brush) {
            return ps::inlineStroke(id, {{470, 240}, {530, 270}, {560, 300}, {500, 330}}, brush, 5, "#117733");
        };
        std::vector<PaperObject> added;
        if (edit == "every kind") {
            PaperShape shape;
            shape.id = "shape";
            shape.shape = "arrow";
            shape.points = {{480, 250}, {540, 280}};
            shape.color = "#000000";
            shape.width = 3;
            PaperTextBox box;
            box.id = "box";
            box.x = 490;
            box.y = 230;
            box.w = 60;
            box.h = 40;
            box.sticky = "yellow";
            PaperImage picture;
            picture.id = "picture";
            // The test supplies no resource under this id, so both caches paint whatever they show
            // for an image that is not available.
            picture.resourceId = "missing";
            picture.x = 500;
            picture.y = 290;
            picture.w = 30;
            picture.h = 20;
            added = {crossing("new", "fountain"), shape, box, picture};
        } else {
            added = {crossing("new", edit == "highlighter" ? "highlighter" : "pencil")};
        }
        // Painting over may happen before the check, so the test compares the growth of the
        // counter and not its total.
        const int before = session->tiles().paintedOver();
        if (edit == "below") {
            // Position 0 puts the stroke beneath the sixty older ones. Painting it over the
            // finished tiles would lay it on top of them, so they have to be drawn whole. The draw
            // call cannot express this, hence the explicit op.
            session->document().commit("Draw", {ops::insert(*session->document().pageNode(pageId(2)),
                                                             {writeObject(added.front())}, 0)});
        } else {
            session->document().addObjects(added, pageId(2), "Draw");
        }
        // Asking for the tiles between the edits makes the second stroke land on tiles that were
        // themselves painted over, so an error in the first round would carry on into the second.
        if (edit == "two edits") {
            for (const TileKey &key : allTiles())
                session->tiles().tile(key, page(*session, 2));
            session->document().draw(crossing("newer", "marker"), pageId(2));
        }
        const PaperPage &now = page(*session, 2);
        // A fresh cache on the same renderer and ratio has no tile to paint over, so what it
        // returns is drawn whole and can serve as the reference.
        TileCache whole(&session->renderer(), ratio, qint64(1) << 30);
        for (const TileKey &key : allTiles()) {
            const QImage tile = session->tiles().tile(key, now);
            const QImage drawn = whole.tile(key, now);
            QCOMPARE(tile.devicePixelRatio(), drawn.devicePixelRatio());
            QCOMPARE(tile.size(), drawn.size());
            QVERIFY2(tile == drawn, qPrintable(QStringLiteral("tile %1, %2").arg(key.column).arg(key.row)));
        }
        // The new stroke crosses tile edges, so at least two tiles must have been painted over;
        // the exact number depends on ratio and zoom and is left open.
        const int over = session->tiles().paintedOver() - before;
        if (paintedOver)
            QVERIFY2(over >= 2, qPrintable(QStringLiteral("%1 painted over").arg(over)));
        else
            QCOMPARE(over, 0);
    }

    // The same for the pages sidebar's picture of a page: strokes drawn on top are painted over
    // the picture it had, even after several edits the sidebar did not ask in between, and the
    // picture comes out as one drawn whole; an insert below, an erase or a move of an older
    // object draws it whole.
    void objectsOnTopArePaintedOverTheThumbnail_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("paintedOver");
        for (const double ratio : {1.0, 2.0}) {
            const QString at = QStringLiteral(" ratio %1").arg(ratio);
            QTest::newRow(qPrintable("stroke" + at)) << ratio << "stroke" << true;
            QTest::newRow(qPrintable("three unasked" + at)) << ratio << "three unasked" << true;
            QTest::newRow(qPrintable("asked between" + at)) << ratio << "asked between" << true;
        }
        QTest::newRow("highlighter") << 1.0 << "highlighter" << true;
        QTest::newRow("below the others") << 1.0 << "below" << false;
        QTest::newRow("drawn, then an older one deleted") << 1.0 << "then delete" << false;
        QTest::newRow("drawn, then an older one moved") << 1.0 << "then move" << false;
        QTest::newRow("drawn, then undone") << 1.0 << "then undo" << false;
    }
    void objectsOnTopArePaintedOverTheThumbnail()
    {
        QFETCH(double, ratio);
        QFETCH(QString, edit);
        QFETCH(bool, paintedOver);
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        PaperSession::Options options;
        options.devicePixelRatio = ratio;
        const auto session = openSession(noteId, persistence, options);
        const std::vector<PaperObject> ground = groundStrokes(23, 80);
        session->document().addObjects(ground, pageId(2), "Paste");
        ThumbnailCache &thumbnails = session->thumbnails();
        // Makes the picture that later strokes are painted on; without it the first request after
        // the edit would have to draw the page whole.
        thumbnails.thumbnail(page(*session, 2));
        const auto line = [](const QString &id, const QString &brush, double y) {
            return ps::inlineStroke(id, {{100, y}, {300, y + 30}, {500, y - 20}}, brush, 4, "#117733");
        };
        const int before = thumbnails.paintedOver();
        const QString brush = edit == "highlighter" ? "highlighter" : "pencil";
        if (edit == "below") {
            // Inserted at position 0, under the eighty ground strokes, where paint laid on the
            // finished picture would come out in the wrong order.
            session->document().commit("Draw", {ops::insert(*session->document().pageNode(pageId(2)),
                                                             {writeObject(line("new", brush, 300))}, 0)});
        } else {
            session->document().draw(line("new", brush, 300), pageId(2));
        }
        if (edit == "three unasked" || edit == "asked between") {
            // Adds two more strokes, at y = 360 and 420, which makes three with the one above. In
            // the asked-between row the picture is fetched before each of them.
            for (int k = 1; k < 3; ++k) {
                if (edit == "asked between")
                    thumbnails.thumbnail(page(*session, 2));
                session->document().draw(line(QStringLiteral("new%1").arg(k), "marker", 300 + 60 * k), pageId(2));
            }
        } else if (edit == "then delete") {
            // The picture held already shows g3, and paint added on top cannot take it away again.
            // The same goes for the move below, which shifts it by 40 each way.
            session->document().deleteObjects({"g3"}, "Delete");
        } else if (edit == "then move") {
            session->document().transform({"g3"}, Affine{1, 0, 0, 1, 40, 40}, "Move");
        } else if (edit == "then undo") {
            // Takes back the stroke drawn a moment ago. That is a removal, not a stroke put on
            // top, so no painting over is expected.
            session->document().undo();
        }
        const PaperPage &now = page(*session, 2);
        ThumbnailCache whole(&session->renderer(), ratio);
        const QImage picture = thumbnails.thumbnail(now);
        const QImage drawn = whole.thumbnail(now);
        QCOMPARE(picture.devicePixelRatio(), drawn.devicePixelRatio());
        QCOMPARE(picture.size(), drawn.size());
        QVERIFY(picture == drawn);
        QCOMPARE(thumbnails.thumbnail(now).cacheKey(), picture.cacheKey()); // kept
        // Counts requests that painted, not strokes: three strokes fetched once at the end give 1,
        // while fetching before the second and third and again at the end gives 3.
        const int over = thumbnails.paintedOver() - before;
        if (!paintedOver)
            QCOMPARE(over, 0);
        else
            QCOMPARE(over, edit == "asked between" ? 3 : 1);
    }

    // After a change that is more than strokes put on top, a page whose ink lies in a chunk is
    // drawn whole on a worker, and the picture kept is the one the window's thread would draw.
    void changedPageIsDrawnOnAWorker_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("edit");
        for (const double ratio : {1.0, 2.0}) {
            // The last entry is the contrast: a stroke put on top is painted at once and must not
            // go to the worker.
            for (const char *edit : {"erase", "move", "undo", "redo", "resize", "template", "on top"})
                QTest::addRow("ratio %g, %s", ratio, edit) << ratio << QString::fromLatin1(edit);
        }
    }
    void changedPageIsDrawnOnAWorker()
    {
        QFETCH(double, ratio);
        QFETCH(QString, edit);
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        FakeInkChunks store;
        {
            // This first session writes the strokes and closes with the scope. The flush has moved
            // them into a chunk, so the next session starts with a page whose ink is not inline.
            const auto first = openWithChunks(persistence, store);
            first->document().addObjects(groundStrokes(41, 400), pageId(2), "Paste");
            QVERIFY(first->flush());
        }
        QCOMPARE(store.chunks.size(), 1);
        PaperSession::Options options;
        options.inkChunks = &store;
        options.devicePixelRatio = ratio;
        const auto session = openSession(noteId, persistence, options);
        // The empty result means no chunk was unavailable. The ink has to be in before the picture
        // is requested, or there would be no strokes to draw.
        QVERIFY(session->loadPageInk(pageId(2), false).isEmpty());
        ThumbnailCache &thumbnails = session->thumbnails();
        // A null image says that the picture is not ready yet; qWaitFor keeps the event loop
        // turning, so the worker's result can be taken in.
        QVERIFY(thumbnails.request(page(*session, 2)).isNull());
        QVERIFY(QTest::qWaitFor([&] { return thumbnails.contains(pageId(2)); }, 20000));
        PaperDocument &document = session->document();
        if (edit == "erase") {
            document.deleteObjects({"g7"}, "Erase");
        } else if (edit == "move") {
            document.transform({"g3", "g9"}, Affine{1, 0, 0, 1, 30, -20}, "Move");
        } else if (edit == "undo" || edit == "redo") {
            // Undo brings g5 back and redo erases it again, so the two rows end on different pages
            // though they start with the same edit.
            document.deleteObjects({"g5"}, "Erase");
            document.undo();
            if (edit == "redo")
                document.redo();
        } else if (edit == "resize") {
            document.updatePage(pageId(2), "Page Size", [](PaperPage &p) { p.size = QSizeF(842, 595); });
        } else if (edit == "template") {
            document.updatePage(pageId(2), "Template", [](PaperPage &p) { p.templateName = "grid"; });
        } else {
            document.draw(smallStroke("new", 300), pageId(2));
        }
        // Read after the first picture has arrived, so that one is not counted and the difference
        // below concerns the edit alone.
        const int before = thumbnails.drawnOnWorker();
        const QImage now = thumbnails.request(page(*session, 2));
        QCOMPARE(now.isNull(), edit != "on top");
        QVERIFY(QTest::qWaitFor([&] { return thumbnails.contains(pageId(2)); }, 20000));
        QCOMPARE(thumbnails.drawnOnWorker() - before, edit == "on top" ? 0 : 1);
        // Draws the page on this thread with the same renderer; the worker's picture must equal it
        // pixel for pixel.
        ThumbnailCache whole(&session->renderer(), ratio);
        const QImage drawn = whole.thumbnail(page(*session, 2));
        const QImage picture = thumbnails.request(page(*session, 2));
        QCOMPARE(picture.size(), drawn.size());
        QVERIFY(picture == drawn);
    }

    // A session closed while its pictures are drawn goes at once; nothing comes back to it.
    void closingWhileAPictureIsDrawn()
    {
        // The drawing runs on a pool thread while its session may already be gone, so the result
        // has to be discarded and onReady must not be called.
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        FakeInkChunks store;
        {
            const auto first = openWithChunks(persistence, store);
            // The many strokes make a drawing take longer, so that the close can fall while it is
            // still under way.
            first->document().addObjects(groundStrokes(43, 1500), pageId(2), "Paste");
            QVERIFY(first->flush());
        }
        for (int round = 0; round < 3; ++round) {
            auto session = openWithChunks(persistence, store);
            session->loadPageInk(pageId(2), false);
            int ready = 0;
            session->thumbnails().onReady = [&](const QString &) { ++ready; };
            QVERIFY(session->thumbnails().request(page(*session, 2)).isNull());
            // An edit and a second request while the first picture may still be in the making, so
            // that more than one drawing can be pending at the close.
            session->document().deleteObjects({"g1"}, "Erase");
            QVERIFY(session->thumbnails().request(page(*session, 2)).isNull());
            // Round 1 lets the worker finish first. The event loop has not turned since, so the
            // result is still waiting to be delivered when the session goes; rounds 0 and 2 close
            // without waiting.
            if (round == 1)
                velm::paper::drawingPool()->waitForDone();
            session.reset();
            // Waiting for the pool and then running the loop gives a late result every chance to
            // arrive before the counter is checked.
            velm::paper::drawingPool()->waitForDone();
            QCoreApplication::processEvents();
            QCOMPARE(ready, 0);
        }
    }

    void loadingInkDamagesThePageOnce_data()
    {
        QTest::addColumn<bool>("available");
        QTest::newRow("chunk loads") << true;
        QTest::newRow("chunk unavailable") << false;
    }
    void loadingInkDamagesThePageOnce()
    {
        QFETCH(bool, available);
        FakePersistence persistence;
        persistence.document = emptyPages(2);
        FakeInkChunks store;
        {
            const auto first = openWithChunks(persistence, store);
            first->document().draw(smallStroke("a"), pageId(2));
            QVERIFY(first->flush());
        }
        QCOMPARE(store.chunks.size(), 1);
        // Makes the fake refuse the chunk that the first session stored, while the page goes on
        // referring to it.
        if (!available)
            store.refused.insert("chunk-1");
        const auto session = openWithChunks(persistence, store);
        // The stroke is listed on the page before its chunk has been loaded, and also when it
        // cannot be.
        QCOMPARE(page(*session, 2).objects.size(), size_t(1));
        int damages = 0;
        // A failing QCOMPARE in here returns from the lambda alone, but the test is still marked
        // as failed.
        session->onDamage = [&](const PaperDamage &damage) {
            ++damages;
            QCOMPARE(damage.wholePages, QSet<QString>{pageId(2)});
        };
        // A page without ink and an id that names no page both give an empty set and no damage, so
        // callers need not check first.
        QCOMPARE(session->loadPageInk(pageId(3), false), QSet<QString>());
        QCOMPARE(session->loadPageInk("no such page", false), QSet<QString>());
        QCOMPARE(damages, 0);
        const QSet<QString> unavailable = available ? QSet<QString>() : QSet<QString>{"chunk-1"};
        QCOMPARE(session->loadPageInk(pageId(2), false), unavailable);
        QCOMPARE(damages, 1);
        // A repeated load still names the chunk it cannot get but reports no new damage; otherwise
        // each repaint that loads ink could cause the next.
        QCOMPARE(session->loadPageInk(pageId(2), false), unavailable);
        QCOMPARE(damages, 1);
        if (!available) {
            // The note was reloaded and the chunk is there now.
            store.refused.clear();
            // The retry takes no page id, so page 2 is put in the active set first. The chunk now
            // loads, which damages the page a second time and leaves nothing outstanding.
            session->setActivePages({pageId(2)});
            session->retryUnavailableInk();
            QCOMPARE(damages, 2);
            QVERIFY(session->inkCache().missingChunks(page(*session, 2)).isEmpty());
        }
    }

    void flushMovesAllInlineInkAndSaves()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(3);
        FakeInkChunks store;
        const auto session = openWithChunks(persistence, store);
        // With no change there is nothing to write, and that counts as success.
        QVERIFY(session->flush());
        QCOMPARE(persistence.saveCalls, 0);
        session->document().draw(smallStroke("a"), pageId(2));
        session->document().draw(smallStroke("b"), pageId(2));
        session->document().draw(smallStroke("c"), pageId(4));
        QVERIFY(session->flush());
        // One put for each page that has inline ink: the two strokes on page 2 share a chunk, page
        // 4 has its own, and the empty page 3 causes none.
        QCOMPARE(store.putCalls, 2);
        for (int n : {2, 3, 4})
            QCOMPARE(inlineInkSize(page(*session, n)), 0);
        QCOMPARE(persistence.document, session->document().toNode());
        // Looks at what was stored, not just at the session: no stroke in the saved text may still
        // carry its points.
        QVERIFY(!QString::fromUtf8(velm::json::compact(persistence.document.toJson())).contains("\"pts\""));
        // A save that fails must come back as false, so that the caller does not take the last
        // stroke for stored.
        persistence.failSave = true;
        session->document().draw(smallStroke("d"), pageId(3));
        QVERIFY(!session->flush());
    }

    // With no store there is nowhere to move ink to, so a flush must succeed with the points left
    // in the document and saved there.
    void withoutAChunkStoreInkStaysInline()
    {
        FakePersistence persistence;
        persistence.document = emptyPages(1);
        const auto session = openSession(noteId, persistence, {});
        session->document().draw(smallStroke("a"), pageId(2));
        QVERIFY(session->flush());
        QVERIFY(inlineInkSize(page(*session, 2)) > 0);
        QCOMPARE(persistence.document, session->document().toNode());
    }
};

VELM_TEST_MAIN(TestSession)

#include "tst_session.moc"

} // namespace tst_session
