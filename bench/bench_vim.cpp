// The Vim engine moving over a 1 MB note of 10,000 lines: each key costs what the distance it
// moves costs, never a copy of the whole text. BM_StepClusters steps ASCII text cluster by cluster
// through the fast path; BM_PlainScan is the floor, a plain QString walk over the same text.
// BM_SubstituteAll runs :%s/e/E/g over the note (70,000 matches, one undo step) and must stay
// under 2 s; BM_SearchPreviewKey is one key typed on a "/" line and must stay under 20 ms.

#include "vim/plainbuffer.h"
#include "vim/textview.h"
#include "vim/vimengine.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velm::vim;

QString megabyteText()
{
    static const QString text = [] {
        QString line = QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod tempor incididunt ut");
        QString all;
        all.reserve(10000 * (line.size() + 1));
        for (int i = 0; i < 10000; ++i) {
            all += line;
            all += (i % 10 == 9) ? QStringLiteral("\n\n") : QStringLiteral("\n");
        }
        return all;
    }();
    return text;
}

void repeatKey(benchmark::State &state, const char *key)
{
    PlainBuffer buffer(megabyteText());
    VimEngine engine(&buffer, VimOptions{0, 0, 0, 0});
    const VimKey parsed = parseKey(QString::fromLatin1(key), false);
    for (auto _ : state) {
        state.PauseTiming();
        buffer.setSelection({0, 0}, false);
        engine.resetMode();
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i)
            engine.handleKey(parsed);
        benchmark::DoNotOptimize(engine.cursorPosition());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_KeyW(benchmark::State &state) { repeatKey(state, "w"); }
void BM_KeyE(benchmark::State &state) { repeatKey(state, "e"); }
void BM_KeyJ(benchmark::State &state) { repeatKey(state, "j"); }
void BM_KeyParagraph(benchmark::State &state) { repeatKey(state, "}"); }

void BM_KeyB(benchmark::State &state)
{
    PlainBuffer buffer(megabyteText());
    VimEngine engine(&buffer, VimOptions{0, 0, 0, 0});
    const VimKey b = parseKey(QStringLiteral("b"), false);
    for (auto _ : state) {
        state.PauseTiming();
        buffer.setSelection({int(buffer.text().size()) - 2, 0}, false);
        engine.resetMode();
        state.ResumeTiming();
        for (int i = 0; i < 10000; ++i)
            engine.handleKey(b);
        benchmark::DoNotOptimize(engine.cursorPosition());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_GoToEndAndBack(benchmark::State &state)
{
    PlainBuffer buffer(megabyteText());
    VimEngine engine(&buffer, VimOptions{0, 0, 0, 0});
    const VimKey g = parseKey(QStringLiteral("g"), false);
    const VimKey bigG = parseKey(QStringLiteral("G"), false);
    for (auto _ : state) {
        engine.handleKey(bigG);
        engine.handleKey(g);
        engine.handleKey(g);
        benchmark::DoNotOptimize(engine.cursorPosition());
    }
}

void BM_StepClusters(benchmark::State &state)
{
    const QString text = megabyteText();
    for (auto _ : state) {
        int clusters = 0;
        for (int at = 0; at < text.size(); at = graphemeAt(text, at).end())
            ++clusters;
        benchmark::DoNotOptimize(clusters);
    }
    state.SetItemsProcessed(state.iterations() * text.size());
}

void BM_PlainScan(benchmark::State &state)
{
    const QString text = megabyteText();
    for (auto _ : state) {
        int newlines = 0;
        for (int at = 0; at < text.size(); ++at)
            newlines += text.at(at) == u'\n';
        benchmark::DoNotOptimize(newlines);
    }
    state.SetItemsProcessed(state.iterations() * text.size());
}

} // namespace

void typeText(VimEngine &engine, const QString &text)
{
    for (const QChar c : text)
        engine.handleKey(parseKey(QString(c), false));
}

void BM_SubstituteAll(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        PlainBuffer buffer(megabyteText());
        VimEngine engine(&buffer, VimOptions{0, 0, 0, 0});
        buffer.setSelection({0, 0}, false);
        typeText(engine, QStringLiteral(":%s/e/E/g"));
        state.ResumeTiming();
        engine.handleKey({QString(), VimKeyKind::enter, false});
        state.PauseTiming();
        if (buffer.closedGroups() != 1 || buffer.text().contains(u'e'))
            state.SkipWithError("the substitution did not replace every match in one step");
        state.ResumeTiming();
    }
}

// The cursor in the middle of the note; each preview searches from there to a match near the end
// (forward) or back towards the start (backward).
void previewKey(benchmark::State &state, QChar prompt)
{
    PlainBuffer buffer(megabyteText());
    VimEngine engine(&buffer, VimOptions{0, 0, 0, 0});
    buffer.setSelection({int(buffer.text().size()) / 2, 0}, false);
    engine.handleKey(parseKey(QString(prompt), false));
    typeText(engine, QStringLiteral("incididunt u"));
    const VimKey t = parseKey(QStringLiteral("t"), false);
    const VimKey backspace{QString(), VimKeyKind::backspace, false};
    for (auto _ : state) {
        engine.handleKey(t);
        benchmark::DoNotOptimize(engine.cursorPosition());
        state.PauseTiming();
        engine.handleKey(backspace);
        state.ResumeTiming();
    }
}

void BM_SearchPreviewKey(benchmark::State &state) { previewKey(state, u'/'); }
void BM_SearchPreviewKeyBackward(benchmark::State &state) { previewKey(state, u'?'); }

BENCHMARK(BM_KeyW);
BENCHMARK(BM_KeyB);
BENCHMARK(BM_KeyE);
BENCHMARK(BM_KeyJ);
BENCHMARK(BM_KeyParagraph);
BENCHMARK(BM_GoToEndAndBack);
BENCHMARK(BM_StepClusters);
BENCHMARK(BM_PlainScan);
BENCHMARK(BM_SubstituteAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchPreviewKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPreviewKeyBackward)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
