// The three-way merge at its limits. The largest table the matcher allows (1,999 changed
// paragraphs against 1,999) should cost little more than filling the same table with integer
// compares, since the editor's save may run it; a 10,000-block note edited near both ends and a
// 5,000-object page changed on both sides report whether they merge and how long that takes. A
// note of 5,000 paragraphs with 100 edits on each side is merged as a pass merges it, and as the
// note view's save merges it with a version that a pass wrote meanwhile, where "stallMs" is the
// longest gap of a 1 ms heartbeat on the window's thread (and "cpuStallMs" the same gap on that
// thread's own CPU clock, which the machine's load stretches less).

#include "bench/widgetbenchmarks.h"
#include "document/inkcodec.h"
#include "document/parse.h"
#include "editor/core/noteeditor.h"
#include "notes/noteview.h"
#include "notes/resourcelibrary.h"
#include "store/core/library.h"
#include "store/notes/preparation.h"
#include "sync/engine/mergeparts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include "bench/heartbeat.h"
#include "bench/machineload.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

using namespace velm::merge;

QJsonObject paragraph(const QString &text)
{
    return QJsonObject{{"type", "paragraph"},
                       {"attrs", QJsonObject{{"textAlign", QJsonValue()}}},
                       {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

NodeList paragraphs(const QString &prefix, int count)
{
    NodeList out;
    for (int i = 0; i < count; ++i)
        out.push_back(paragraph(QStringLiteral("%1 paragraph number %2 of a long note").arg(prefix).arg(i)));
    return out;
}

QJsonObject doc(const NodeList &blocks)
{
    return QJsonObject{{"type", "doc"}, {"content", toArray(blocks)}};
}

// align over the largest changed middle the cap allows: every node compared with every node.
void BM_AlignLargestTable(benchmark::State &state)
{
    const NodeList base = paragraphs(QStringLiteral("base"), 1999);
    const NodeList local = paragraphs(QStringLiteral("local"), 1999);
    for (auto _ : state) {
        const auto alignment = align(base, local);
        if (!alignment)
            state.SkipWithError("the table was refused");
        benchmark::DoNotOptimize(alignment);
    }
}
BENCHMARK(BM_AlignLargestTable)->Unit(benchmark::kMillisecond);

// The same table filled with integer compares alone, the floor the alignment is held to.
void BM_IntegerTable(benchmark::State &state)
{
    std::vector<int> a(1999);
    std::vector<int> b(1999);
    for (int i = 0; i < 1999; ++i) {
        a[size_t(i)] = i;
        b[size_t(i)] = 1999 + i;
    }
    for (auto _ : state) {
        const auto matched = matchClasses(a, b);
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_IntegerTable)->Unit(benchmark::kMillisecond);

// A 10,000-block note whose local side changed blocks near both ends and whose remote side
// changed one in the middle.
void BM_LongNoteEditedNearBothEnds(benchmark::State &state)
{
    const NodeList base = paragraphs(QStringLiteral("block"), 10000);
    NodeList local = base;
    local[3] = paragraph(QStringLiteral("changed near the start"));
    local.insert(local.begin() + 10, paragraph(QStringLiteral("inserted near the start")));
    local[local.size() - 5] = paragraph(QStringLiteral("changed near the end"));
    local.erase(local.end() - 2);
    NodeList remote = base;
    remote[5000] = paragraph(QStringLiteral("changed in the middle"));
    const QJsonObject b = velm::doc::parse(doc(base)).document->toJson();
    const QJsonObject l = velm::doc::parse(doc(local)).document->toJson();
    const QJsonObject r = velm::doc::parse(doc(remote)).document->toJson();
    bool merged = false;
    for (auto _ : state) {
        const auto result = mergeDocument(b, l, r);
        merged = result.has_value();
        benchmark::DoNotOptimize(result);
    }
    state.counters["merged"] = merged ? 1 : 0;
}
BENCHMARK(BM_LongNoteEditedNearBothEnds)->Unit(benchmark::kMillisecond);

// The words of a paragraph of the long note: each paragraph its own words beside common ones.
QString sentence(int i, const QString &changed = QString())
{
    QStringList words{QStringLiteral("The"), QStringLiteral("meeting"), QStringLiteral("on"),
                      QStringLiteral("day%1").arg(i), QStringLiteral("covered"), QStringLiteral("item%1").arg(i),
                      QStringLiteral("and"), QStringLiteral("the"), QStringLiteral("budget"),
                      QStringLiteral("for"), QStringLiteral("team%1").arg(i % 37), QStringLiteral("today.")};
    if (!changed.isEmpty())
        words[size_t(i % 3) * 4 + 1] = changed;
    return words.join(u' ');
}

// A note of 5,000 paragraphs edited on two devices: each changes words inside 100 paragraphs,
// ten of them the same paragraphs in other words, and adds and removes a few paragraphs. With
// the edits spread over the whole note (the first run) the changed middle is too large for one
// matcher table; with them in one stretch of 1,900 paragraphs (the second run) it fits.
void BM_LongNoteHundredEditsEachSide(benchmark::State &state)
{
    const int spread = int(state.range(0));
    const int from = spread == 49 ? 7 : 1000;
    NodeList base;
    for (int i = 0; i < 5000; ++i)
        base.push_back(paragraph(sentence(i)));
    NodeList local = base;
    NodeList remote = base;
    for (int k = 0; k < 100; ++k) {
        const int l = from + k * spread;
        local[size_t(l)] = paragraph(sentence(l, QStringLiteral("local%1").arg(k)));
        const int r = k < 10 ? l : l + spread / 2;
        QString text = sentence(r);
        text.replace(QStringLiteral("budget"), QStringLiteral("remote%1").arg(k));
        remote[size_t(r)] = paragraph(text);
    }
    local.insert(local.begin() + from + 50 * spread, paragraph(QStringLiteral("a new paragraph here")));
    remote.erase(remote.begin() + from + 80 * spread + 3);
    const QJsonObject b = velm::doc::parse(doc(base)).document->toJson();
    const QJsonObject l = velm::doc::parse(doc(local)).document->toJson();
    const QJsonObject r = velm::doc::parse(doc(remote)).document->toJson();
    bool merged = false;
    int overlaps = 0;
    for (auto _ : state) {
        const auto result = mergeDocument(b, l, r);
        merged = result.has_value();
        overlaps = result ? result->overlaps : -1;
        benchmark::DoNotOptimize(result);
    }
    state.counters["merged"] = merged ? 1 : 0;
    state.counters["overlaps"] = overlaps;
}
BENCHMARK(BM_LongNoteHundredEditsEachSide)->Arg(49)->Arg(19)->Unit(benchmark::kMillisecond);

using velm::bench::Heartbeat;
using velm::bench::load1;

// The note view's save of the long note, typed into at 100 paragraphs, after a pass wrote another
// device's version with 100 other edits (ten in the same paragraphs) on its own connection: the
// save merges the two on the window's thread and shows the merge.
void BM_NoteViewSavesOverAReceivedVersion(benchmark::State &state)
{
    double longest = 0;
    double longestCpu = 0;
    bool merged = false;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("library.sqlite3"));
        const auto library = velm::store::Library::open(path);
        NodeList base;
        for (int i = 0; i < 5000; ++i)
            base.push_back(paragraph(sentence(i)));
        const QString id =
            library->createNote(QString(), QStringLiteral("Minutes"), *velm::store::prepareNoteJson(doc(base))).id;
        velm::app::ResourceLibrary resources(*library);
        auto view = std::make_unique<velm::app::NoteView>(*library, &resources);
        view->resize(900, 700);
        view->show();
        view->showNote(id);
        velm::editor::NoteEditor *editor = view->editor();
        for (int k = 0; k < 100; ++k) {
            const QTextBlock block = editor->document()->findBlockByNumber(7 + k * 49);
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock);
            cursor.insertText(QStringLiteral(" local%1").arg(k));
        }
        {
            const auto worker = velm::store::Library::open(path);
            velm::store::SyncItem received = worker->itemPayloadOf(velm::sync::Kind::note, id);
            NodeList remote = base;
            for (int k = 0; k < 100; ++k) {
                const int r = k < 10 ? 7 + k * 49 : 30 + k * 49;
                QString text = sentence(r);
                text.replace(QStringLiteral("budget"), QStringLiteral("remote%1").arg(k));
                remote[size_t(r)] = paragraph(text);
            }
            QJsonObject payload = received.payload.toObject();
            payload.insert(QStringLiteral("document"), velm::doc::parse(doc(remote)).document->toJson());
            received.payload = payload;
            worker->applyRemoteItem(received);
        }
        QTimer *saveTimer = nullptr;
        for (QTimer *timer : view->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            if (timer->interval() == 400)
                saveTimer = timer;
        if (!saveTimer || !saveTimer->isActive()) {
            state.SkipWithError("no save waiting");
            return;
        }
        bool saved = false;
        QEventLoop waiting;
        QObject::connect(view.get(), &velm::app::NoteView::noteSaved, &waiting, [&] {
            saved = true;
            waiting.quit();
        });
        QTimer::singleShot(120000, &waiting, &QEventLoop::quit);
        state.ResumeTiming();

        Heartbeat heartbeat;
        heartbeat.start();
        saveTimer->stop();
        QMetaObject::invokeMethod(saveTimer, "timeout", Qt::DirectConnection);
        if (!saved)
            waiting.exec();
        if (!saved) {
            state.SkipWithError("the save never ended");
            return;
        }
        QCoreApplication::processEvents();
        heartbeat.stop();
        longest = std::max(longest, heartbeat.longest);
        longestCpu = std::max(longestCpu, heartbeat.longestCpu);

        state.PauseTiming();
        const QString shown = editor->toPlainText();
        merged = shown.contains(QStringLiteral("local3")) && shown.contains(QStringLiteral("remote50")) &&
                 shown.contains(QStringLiteral("remote5 ")) && shown.contains(QStringLiteral("local5"));
        view.reset();
        state.ResumeTiming();
    }
    state.counters["stallMs"] = longest;
    state.counters["cpuStallMs"] = longestCpu;
    state.counters["merged"] = merged ? 1 : 0;
    state.counters["load1"] = load1();
}
BENCHMARK(BM_NoteViewSavesOverAReceivedVersion)->Unit(benchmark::kMillisecond)->Iterations(3);

QJsonObject stroke(int i)
{
    velm::paper::Points points{QStringLiteral("t"), std::vector<std::vector<qint32>>(3)};
    for (int k = 0; k < 12; ++k) {
        points.channels[0].push_back(i % 500 + 20 * k);
        points.channels[1].push_back(i / 10 + k);
        points.channels[2].push_back(k * 8);
    }
    const QString id = QStringLiteral("0190c4a2-7f3e-7a1b-8c2d-%1").arg(i, 12, 10, QLatin1Char('0'));
    return QJsonObject{{"type", "inkStroke"},
                       {"attrs", QJsonObject{{"id", id},
                                             {"n", 12},
                                             {"pts", velm::ink::toBase64(*velm::ink::encodePoints(points))},
                                             {"color", "#000000"},
                                             {"width", 2}}}};
}

QJsonObject withAttr(const QJsonValue &node, const QString &key, const QJsonValue &value)
{
    QJsonObject object = node.toObject();
    QJsonObject attrs = object.value("attrs").toObject();
    attrs.insert(key, value);
    object.insert("attrs", attrs);
    return object;
}

// A page of 5,000 strokes: local recolours every tenth and erases part of some, remote widens
// others and adds strokes.
void BM_LargePageChangedOnBothSides(benchmark::State &state)
{
    NodeList base;
    for (int i = 0; i < 5000; ++i)
        base.push_back(stroke(i));
    NodeList local;
    NodeList remote;
    for (int i = 0; i < 5000; ++i) {
        if (i % 10 == 0) {
            local.push_back(withAttr(base[size_t(i)], "color", "#ff0000"));
        } else if (i % 97 == 0) {
            const QJsonObject attrs = base[size_t(i)].toObject().value("attrs").toObject();
            for (const auto &[from, to] : {std::pair{0.0, 3.5}, std::pair{6.25, 11.0}})
                local.push_back(QJsonObject{{"type", "inkStroke"},
                                            {"attrs", *strokePiece(attrs, attrs.value("id").toString(), from, to)}});
        } else {
            local.push_back(base[size_t(i)]);
        }
        remote.push_back(i % 7 == 0 ? withAttr(base[size_t(i)], "width", 4) : base[size_t(i)]);
    }
    for (int i = 5000; i < 5100; ++i)
        remote.push_back(stroke(i));
    const auto pageOf = [](const NodeList &objects) {
        return QJsonObject{{"type", "paperPage"},
                           {"attrs", QJsonObject{{"id", "page"}, {"w", 600}, {"h", 800}}},
                           {"content", toArray(objects)}};
    };
    const auto paperOf = [&](const NodeList &objects) {
        return QJsonObject{{"type", "paper"}, {"attrs", QJsonObject{{"id", "paper"}}}, {"content", QJsonArray{pageOf(objects)}}};
    };
    const QJsonObject b = paperOf(base);
    const QJsonObject l = paperOf(local);
    const QJsonObject r = paperOf(remote);
    bool merged = false;
    int overlaps = 0;
    for (auto _ : state) {
        Context context;
        const auto result = mergePaper(b, l, r, context);
        merged = result.has_value();
        overlaps = context.overlaps;
        benchmark::DoNotOptimize(result);
    }
    state.counters["merged"] = merged ? 1 : 0;
    state.counters["overlaps"] = overlaps;
}
BENCHMARK(BM_LargePageChangedOnBothSides)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
