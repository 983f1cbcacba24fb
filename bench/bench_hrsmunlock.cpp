// One High-Risk unlock at the program's stretching cost (128 MiB, 3 passes), against its floor:
// two bare crypto_pwhash runs of that cost, the one derivation per envelope every try makes. What
// is left between the two is the agreement, the envelope opening and the commit's rewrites of the
// bindings, the keys file and the journal, which must stay small beside the stretching. Set-up
// (six derivations and the first keys file) is timed too. Stores in memory, the keys file on disk.
//
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_hrsmunlock --benchmark_repetitions=3

#include "highrisk/keys/credential.h"
#include "highrisk/keys/credentialpairs.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keyring.h"
#include "sealing/limiter.h"
#include "sealing/secretstore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sodium.h>

namespace {

using namespace velm;

const crypto::Argon2Parameters appCost{131072, 3, 1, 19};

struct Ring {
    QTemporaryDir dir;
    std::shared_ptr<seal::MemorySecretStore> secrets = std::make_shared<seal::MemorySecretStore>();
    hrsm::Keyring keyring{dir.filePath(QStringLiteral("hrsm")),
                          std::make_shared<hrsm::SoftwareBindingStore>(secrets),
                          secrets,
                          std::make_shared<seal::SystemLimiterClock>(),
                          // Room for every iteration: the limit is not what is measured.
                          seal::FailurePolicy{seal::FailurePolicy::decaying, 1'000'000, 600.0},
                          std::make_shared<hrsm::LibsodiumKeyDerivation>(),
                          appCost};
    QString privateText = hrsm::suggestCredential(hrsm::CredentialKind::pin, {});
    QString secondText = hrsm::suggestCredential(hrsm::CredentialKind::pin, privateText);
};

void BM_Unlock(benchmark::State &state)
{
    Ring ring;
    ring.keyring.provision(hrsm::Credential(ring.privateText, hrsm::CredentialKind::pin),
                           hrsm::Credential(ring.secondText, hrsm::CredentialKind::pin), state.range(0) != 0);
    const hrsm::Credential credential(ring.privateText, hrsm::CredentialKind::pin);
    for (auto _ : state) {
        const hrsm::UnlockResult result = ring.keyring.unlock(credential);
        if (result.status != hrsm::UnlockStatus::privateOpened)
            state.SkipWithError("the private credential did not open");
        ring.keyring.forgetUnlocked();
    }
}
BENCHMARK(BM_Unlock)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TwoBareStretches(benchmark::State &state)
{
    if (sodium_init() < 0)
        state.SkipWithError("libsodium");
    unsigned char out[32];
    unsigned char salt[crypto_pwhash_SALTBYTES] = {};
    const char password[] = "483920175620";
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            if (crypto_pwhash(out, sizeof out, password, sizeof password - 1, salt, appCost.iterations,
                              size_t(appCost.memoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13)
                != 0)
                state.SkipWithError("crypto_pwhash");
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TwoBareStretches)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Provision(benchmark::State &state)
{
    for (auto _ : state) {
        Ring ring;
        const hrsm::ProvisionedKeys keys =
            ring.keyring.provision(hrsm::Credential(ring.privateText, hrsm::CredentialKind::pin),
                                   hrsm::Credential(ring.secondText, hrsm::CredentialKind::pin), true);
        benchmark::DoNotOptimize(keys.privateVaultId.data());
    }
}
BENCHMARK(BM_Provision)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
