// The set-up dialog judges its four fields at every key press: the strength rules and the
// comparison with the private credential over the longest candidates (128 graphemes, some of them
// accented letters and emoji made of several code points), and a suggestion drawn until it passes.

#include "highrisk/keys/credentialpairs.h"
#include "highrisk/keys/credentialrules.h"
#include "document/text.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velm::hrsm;

// 128 graphemes in some 200 UTF-16 units, with no pattern the rules stop early on.
QString longCandidate(char32_t variant)
{
    const QString piece = QStringLiteral("kx7-pqe\u0301z9wm-") + QString::fromUcs4(&variant, 1) +
                          QStringLiteral("\U0001F469\u200D\U0001F4BB");
    QString text;
    while (velm::text::graphemeCount(text) < 128)
        text += piece;
    return velm::text::truncateGraphemes(text, 128);
}

const QString &candidate()
{
    static const QString text = longCandidate(U'q');
    return text;
}

const QString &privateOne()
{
    static const QString text = longCandidate(U'r');
    return text;
}

void BM_checkCredential128(benchmark::State &state)
{
    const QString text = candidate();
    for (auto _ : state)
        benchmark::DoNotOptimize(checkCredential(text, CredentialKind::passcode));
}
BENCHMARK(BM_checkCredential128)->Unit(benchmark::kMicrosecond);

void BM_checkPin12(benchmark::State &state)
{
    const QString text = QStringLiteral("830295716428");
    for (auto _ : state)
        benchmark::DoNotOptimize(checkCredential(text, CredentialKind::pin));
}
BENCHMARK(BM_checkPin12)->Unit(benchmark::kMicrosecond);

void BM_compareWithPrivate128(benchmark::State &state)
{
    const QString second = candidate();
    const QString first = privateOne();
    for (auto _ : state)
        benchmark::DoNotOptimize(compareWithPrivate(second, first));
}
BENCHMARK(BM_compareWithPrivate128)->Unit(benchmark::kMicrosecond);

void BM_suggestPin(benchmark::State &state)
{
    const QString other = suggestCredential(CredentialKind::pin, QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(suggestCredential(CredentialKind::pin, other));
}
BENCHMARK(BM_suggestPin)->Unit(benchmark::kMicrosecond);

void BM_suggestPasscode(benchmark::State &state)
{
    const QString other = suggestCredential(CredentialKind::passcode, QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(suggestCredential(CredentialKind::passcode, other));
}
BENCHMARK(BM_suggestPasscode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
