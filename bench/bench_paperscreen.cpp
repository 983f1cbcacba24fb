// Paper Notes on screen: tiles, one pen stroke's repaint, opening and flushing a session.
//
// Goals, on a page of 5,000 strokes of 200 points covering every brush (the object limit of a
// page): the four level-0 tiles drawn warm (outlines cached) within 1.5 times the time QPainter
// takes to fill the same outline paths built beforehand; the cold draw (decode and outline) is
// reported. One stroke drawn on that page (4,999 strokes, so the strict edit fits under the
// limit) invalidates only the tiles its box touches, which the benchmark checks; commit,
// invalidation and redraw of those tiles under 33 ms. openSession of a note with 1,000 journal
// entries and flush of a paper of 1,000 pages are reported.
//
// The pen and erasers: a live stroke of 5,000 samples outlined for one paint under 4 ms;
// erasePartial and eraseStrokes of a 20-point path (one pointer move) over the 5,000-stroke page
// under 16 ms each, the box test first, reported beside the plain form that decodes every
// stroke; recognizeShape of a 50,000-point stroke under 5 ms; pageSvg of the 5,000-stroke page
// is reported.

#include "document/inkcodec.h"
#include "document/json.h"
#include "paper/model/brushes.h"
#include "paper/model/drawing.h"
#include "paper/model/erasers.h"
#include "paper/model/livestroke.h"
#include "paper/model/pagesvg.h"
#include "paper/model/shapes.h"
#include "paper/model/pagetiles.h"
#include "paper/model/session.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <map>

namespace {

using namespace velm::paper;

// Painting and the session's timers want an application object; made once, on first use.
void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_paperscreen";
    static char *argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
}

QString uuid(int n)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// A pen-like walk of n points with pressure, starting anywhere on a letter page.
InkStroke walkStroke(int id, int n, QRandomGenerator &random)
{
    static const QStringList brushNames{"fountain", "ballpoint", "pencil", "marker", "highlighter"};
    // x, y, time and pressure: "tp" takes four channels, and a stroke whose channels don't match
    // its layout can't be decoded, so it would draw nothing at all.
    Points points{QStringLiteral("tp"), std::vector<std::vector<qint32>>(4, std::vector<qint32>(size_t(n)))};
    qint32 x = qint32(random.bounded(400, 11800));
    qint32 y = qint32(random.bounded(400, 15400));
    qint32 t = 0;
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int i = 0; i < n; ++i) {
        x = std::clamp(x + qint32(random.bounded(-40, 41)), 0, 12240);
        y = std::clamp(y + qint32(random.bounded(-40, 41)), 0, 15840);
        t += qint32(random.bounded(5, 12));
        points.channels[0][size_t(i)] = x;
        points.channels[1][size_t(i)] = y;
        points.channels[2][size_t(i)] = t;
        points.channels[3][size_t(i)] = qint32(random.bounded(60, 230));
        minX = std::min(minX, x / 20.0);
        minY = std::min(minY, y / 20.0);
        maxX = std::max(maxX, x / 20.0);
        maxY = std::max(maxY, y / 20.0);
    }
    InkStroke stroke;
    stroke.id = uuid(id);
    stroke.brush = brushNames[id % brushNames.size()];
    stroke.color = QStringLiteral("#1A2B3C");
    stroke.width = 2;
    stroke.n = n;
    stroke.ch = points.layout;
    stroke.pts = velm::ink::toBase64(*velm::ink::encodePoints(points));
    stroke.box = {minX, minY, maxX - minX, maxY - minY};
    return stroke;
}

PaperPage busyPage(int strokes)
{
    QRandomGenerator random(7);
    PaperPage page;
    page.id = uuid(2);
    page.size = QSizeF(612, 792);
    for (int i = 0; i < strokes; ++i)
        page.objects.push_back(walkStroke(100 + i, 200, random));
    return page;
}

velm::doc::Node documentOf(const std::vector<PaperPage> &pages)
{
    Paper paper;
    paper.id = uuid(1);
    paper.pages = pages;
    velm::doc::Node document;
    document.type = QStringLiteral("doc");
    document.content.push_back(writePaper(paper));
    return document;
}

class MemoryPersistence final : public PaperPersistence {
public:
    Base loadBase(const QString &) override { return {document, revision}; }
    std::vector<JournalEntry> journal(const QString &) override
    {
        std::vector<JournalEntry> out;
        for (const auto &[seq, text] : entries)
            out.push_back({seq, text});
        return out;
    }
    void appendJournal(const QString &, const std::vector<JournalEntry> &added) override
    {
        for (const JournalEntry &entry : added)
            entries[entry.seq] = entry.opJson;
    }
    SaveOutcome saveBase(const QString &, const velm::doc::Node &saved, int, std::optional<qint64> upTo) override
    {
        document = saved;
        ++revision;
        if (upTo)
            entries.erase(entries.begin(), entries.upper_bound(*upTo));
        return {revision, false, std::nullopt};
    }
    velm::doc::Node document;
    int revision = 1;
    std::map<qint64, QString> entries;
};

class MemoryChunks final : public InkChunkStore {
public:
    std::optional<QString> put(const std::vector<QByteArray> &entries) override
    {
        const QString id = QStringLiteral("chunk-%1").arg(++next);
        chunks.insert(id, entries);
        return id;
    }
    std::optional<std::vector<QByteArray>> get(const QString &id) override
    {
        const auto found = chunks.constFind(id);
        return found == chunks.constEnd() ? std::nullopt : std::optional(*found);
    }
    QHash<QString, std::vector<QByteArray>> chunks;
    int next = 0;
};

const PaperPage &fullPage()
{
    static const PaperPage page = busyPage(5000);
    return page;
}

std::vector<TileKey> levelZeroTiles(const PaperPage &page)
{
    return pageTiles(page, QRectF(QPointF(0, 0), page.size), 1);
}

void BM_TilesCold(benchmark::State &state)
{
    ensureApplication();
    const PaperPage &page = fullPage();
    MemoryChunks store;
    for (auto _ : state) {
        PaperInkCache cache(&store, 32);
        PaperRenderer renderer(&cache, {}, {});
        TileCache tiles(&renderer, 1, qint64(1) << 30);
        for (const TileKey &key : levelZeroTiles(page))
            benchmark::DoNotOptimize(tiles.tile(key, page));
    }
}
BENCHMARK(BM_TilesCold)->Unit(benchmark::kMillisecond);

void BM_TilesWarm(benchmark::State &state)
{
    ensureApplication();
    const PaperPage &page = fullPage();
    MemoryChunks store;
    PaperInkCache cache(&store, 32);
    PaperRenderer renderer(&cache, {}, {});
    {
        TileCache warmup(&renderer, 1, qint64(1) << 30);
        for (const TileKey &key : levelZeroTiles(page))
            warmup.tile(key, page);
    }
    for (auto _ : state) {
        TileCache tiles(&renderer, 1, qint64(1) << 30);
        for (const TileKey &key : levelZeroTiles(page))
            benchmark::DoNotOptimize(tiles.tile(key, page));
    }
}
BENCHMARK(BM_TilesWarm)->Unit(benchmark::kMillisecond);

// What the warm tiles are measured against: the same outlines as paths made beforehand, filled
// into the same four images with the same transforms.
void BM_FillOutlinePaths(benchmark::State &state)
{
    ensureApplication();
    const PaperPage &page = fullPage();
    MemoryChunks store;
    PaperInkCache cache(&store, 32);
    // Each tile gets the paths whose bounds meet it, as the tiles draw only the strokes whose
    // box meets them; filling all 5,000 into every tile would measure clipping instead.
    std::vector<std::vector<std::pair<QPainterPath, QColor>>> tilePaths;
    const std::vector<TileKey> keys = levelZeroTiles(page);
    for (const TileKey &key : keys) {
        const QRectF rect = tileRect(key);
        auto &paths = tilePaths.emplace_back();
        for (const PaperObject &object : page.objects) {
            const auto &stroke = std::get<InkStroke>(object);
            if (const auto outline = cache.outline(stroke, page.id)) {
                QPainterPath path = polygonsPath(outline->polygons);
                if (path.controlPointRect().intersects(rect))
                    paths.emplace_back(std::move(path), QColor(0x1A, 0x2B, 0x3C));
            }
        }
    }
    for (auto _ : state) {
        for (size_t k = 0; k < keys.size(); ++k) {
            QImage image(512, 512, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF rect = tileRect(keys[k]);
            painter.translate(-rect.left(), -rect.top());
            painter.setClipRect(rect);
            for (const auto &[path, color] : tilePaths[k])
                painter.fillPath(path, color);
            painter.end();
            benchmark::DoNotOptimize(image);
        }
    }
    size_t filled = 0;
    for (const auto &paths : tilePaths)
        filled += paths.size();
    state.counters["paths"] = double(filled);
}
BENCHMARK(BM_FillOutlinePaths)->Unit(benchmark::kMillisecond);

void BM_DrawOneStroke(benchmark::State &state)
{
    ensureApplication();
    PaperPage page = fullPage();
    page.objects.pop_back();
    MemoryPersistence persistence;
    persistence.document = documentOf({page});
    MemoryChunks store;
    PaperSession::Options options;
    options.inkChunks = &store;
    const auto session = openSession(QStringLiteral("note"), persistence, options);
    const QString pageId = page.id;
    QRandomGenerator random(3);
    InkStroke stroke = walkStroke(900000, 200, random);
    const QRectF box(stroke.box[0], stroke.box[1], stroke.box[2], stroke.box[3]);
    size_t expected = 0;
    for (const TileKey &key : levelZeroTiles(page))
        expected += rectsTouch(tileRect(key).adjusted(-1, -1, 1, 1), box.adjusted(-8, -8, 8, 8)) ? 1 : 0;
    size_t lastRemoved = 0;
    qint64 commitNs = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const PaperPage &current = *findPage(session->document().paper(), pageId);
        for (const TileKey &key : levelZeroTiles(current))
            session->tiles().tile(key, current);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        session->document().draw(stroke, pageId);
        commitNs += clock.nsecsElapsed();
        const PaperPage &drawn = *findPage(session->document().paper(), pageId);
        size_t removed = 0;
        for (const TileKey &key : levelZeroTiles(drawn)) {
            if (!session->tiles().contains(key)) {
                ++removed;
                benchmark::DoNotOptimize(session->tiles().tile(key, drawn));
            }
        }
        state.PauseTiming();
        ++rounds;
        lastRemoved = removed;
        session->document().undo();
        state.ResumeTiming();
    }
    if (lastRemoved == 0 || lastRemoved > expected)
        state.SkipWithError("the stroke dropped tiles its box does not touch");
    state.counters["tilesRedrawn"] = double(lastRemoved);
    // Of the tiles redrawn, those finished by painting the new stroke over the tile replaced.
    state.counters["paintedOver"] = double(session->tiles().paintedOver()) / std::max(rounds, 1);
    state.counters["tilesOfPage"] = double(levelZeroTiles(page).size());
    // The draw itself (the edit, its damage and journal entry) apart from the tiles drawn again.
    state.counters["commitMs"] = rounds ? commitNs / 1e6 / rounds : 0;
}
BENCHMARK(BM_DrawOneStroke)->Unit(benchmark::kMillisecond);

void BM_OpenSession1000Entries(benchmark::State &state)
{
    ensureApplication();
    PaperPage empty;
    empty.id = uuid(2);
    empty.size = QSizeF(612, 792);
    const velm::doc::Node base = documentOf({empty});
    std::map<qint64, QString> entries;
    {
        PaperDocument source(base);
        source.subscribe([&entries](const PaperDocument::Change &change) {
            for (const ops::Op &op : change.ops)
                entries[qint64(entries.size()) + 1] = QString::fromUtf8(velm::json::compact(ops::toJson(op)));
        });
        QRandomGenerator random(5);
        for (int i = 0; i < 1000; ++i)
            source.draw(walkStroke(500000 + i, 200, random), empty.id);
    }
    for (auto _ : state) {
        state.PauseTiming();
        MemoryPersistence persistence;
        persistence.document = base;
        persistence.entries = entries;
        state.ResumeTiming();
        benchmark::DoNotOptimize(openSession(QStringLiteral("note"), persistence, {}));
    }
}
BENCHMARK(BM_OpenSession1000Entries)->Unit(benchmark::kMillisecond);

void BM_Flush1000Pages(benchmark::State &state)
{
    ensureApplication();
    std::vector<PaperPage> pages;
    QRandomGenerator random(9);
    for (int i = 0; i < 1000; ++i) {
        PaperPage page;
        page.id = uuid(10 + i);
        page.size = QSizeF(612, 792);
        page.objects.push_back(walkStroke(200000 + i, 200, random));
        pages.push_back(page);
    }
    const velm::doc::Node base = documentOf(pages);
    for (auto _ : state) {
        state.PauseTiming();
        MemoryPersistence persistence;
        persistence.document = base;
        MemoryChunks store;
        PaperSession::Options options;
        options.inkChunks = &store;
        auto session = openSession(QStringLiteral("note"), persistence, options);
        session->autosave().schedule();
        state.ResumeTiming();
        if (!session->flush())
            state.SkipWithError("flush left something unsaved");
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Flush1000Pages)->Unit(benchmark::kMillisecond);

void BM_LiveStrokeOutline(benchmark::State &state)
{
    ensureApplication();
    LiveStroke live(QStringLiteral("fountain"), QStringLiteral("#000000"), 2, std::nullopt, QStringLiteral("tp"));
    QRandomGenerator random(4);
    double x = 100, y = 100;
    for (int i = 0; i < 5000; ++i) {
        x += random.bounded(2.0) - 1;
        y += random.bounded(2.0) - 1;
        StylusPoint point;
        point.x = x;
        point.y = y;
        point.time = i * 0.004;
        point.pressure = 0.3 + random.bounded(0.5);
        live.add({point}, {});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(live.outline());
}
BENCHMARK(BM_LiveStrokeOutline)->Unit(benchmark::kMillisecond);

std::vector<QPointF> pointerMove()
{
    std::vector<QPointF> path;
    for (int i = 0; i < 20; ++i)
        path.emplace_back(300 + i * 0.5, 400 + i * 0.3);
    return path;
}

void BM_ErasePartial(benchmark::State &state)
{
    ensureApplication();
    const PaperPage &page = fullPage();
    const auto path = pointerMove();
    size_t records = 0;
    for (auto _ : state)
        records = erasePartial(page, path, 8, {}, state.range(0) != 0).size();
    state.counters["records"] = double(records);
}
BENCHMARK(BM_ErasePartial)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_EraseStrokes(benchmark::State &state)
{
    ensureApplication();
    const PaperPage &page = fullPage();
    const auto path = pointerMove();
    qsizetype ids = 0;
    for (auto _ : state)
        ids = eraseStrokes(page, path, 8, {}, state.range(0) != 0).size();
    state.counters["ids"] = double(ids);
}
BENCHMARK(BM_EraseStrokes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_RecognizeShape(benchmark::State &state)
{
    ensureApplication();
    Points points{QString(), {{}, {}}};
    QRandomGenerator random(6);
    for (int i = 0; i < 50000; ++i) {
        const double a = 2 * 3.141592653589793 * i / 50000;
        // 50,000 samples only come from a long stroke: spread over a small ellipse they would
        // sit closer together than the jitter of one unit of the stored grid (1/20 point).
        points.channels[0].push_back(qint32(std::lround((2200 + 2000 * std::cos(a)) * 20) + random.bounded(-1, 2)));
        points.channels[1].push_back(qint32(std::lround((1600 + 1400 * std::sin(a)) * 20) + random.bounded(-1, 2)));
    }
    // Argument 1 measures the drawn points once for every length and resampling; 0 is the plain
    // form that measures them again in each pass, given beside it for the ratio.
    const bool onePass = state.range(0) != 0;
    bool found = false;
    for (auto _ : state)
        found = recognizeShape(points, onePass).has_value();
    if (!found)
        state.SkipWithError("the ellipse was not recognised");
}
BENCHMARK(BM_RecognizeShape)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PageSvg(benchmark::State &state)
{
    ensureApplication();
    const PaperPage &page = fullPage();
    qsizetype size = 0;
    for (auto _ : state)
        size = pageSvg(page, {}).size();
    state.counters["characters"] = double(size);
}
BENCHMARK(BM_PageSvg)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
