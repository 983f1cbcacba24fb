// Change Passphrase and New Recovery Key as a user runs them: the dialog over a vault made with the
// passphrase Argon2id that every vault uses (64 MiB, 3 passes), its fields typed and its button
// clicked. Timed from the click to the dialog's answer (the passphrase written, or the new key
// shown); the counters are the window's longest stall meanwhile, on the wall clock and on the
// window thread's CPU clock (a 1 ms timer's largest gap), and the machine's load.

#include "bench/heartbeat.h"
#include "bench/machineload.h"
#include "bench/widgetbenchmarks.h"
#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"
#include "vault/manifeststore.h"
#include "vault/session/securitydialogs.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace velm;

namespace {

const QString passphrase = QStringLiteral("correct horse battery staple");

QLineEdit *fieldNamed(QWidget *dialog, const QString &name)
{
    for (QLineEdit *field : dialog->findChildren<QLineEdit *>())
        if (field->accessibleName() == name)
            return field;
    return nullptr;
}

QPushButton *buttonNamed(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

struct Vault {
    QTemporaryDir dir;
    std::shared_ptr<vault::VaultManifestStore> store;

    Vault()
    {
        const crypto::keymanager::Created created =
            crypto::keymanager::create(passphrase, crypto::randomUuid(), {65536, 3, 1, 0x13});
        store = vault::VaultManifestStore::inFolder(created.keys, created.manifest, dir.path());
    }
};

void reportStall(benchmark::State &state, const bench::Heartbeat &heartbeat)
{
    state.counters["longestStallMs"] = heartbeat.longest;
    state.counters["longestStallCpuMs"] = heartbeat.longestCpu;
    state.counters["load1"] = bench::load1();
}

void BM_ChangePassphrase(benchmark::State &state)
{
    Vault made;
    bench::Heartbeat worst;
    for (auto _ : state) {
        state.PauseTiming();
        app::ChangePassphraseDialog dialog(made.store, nullptr);
        dialog.show();
        fieldNamed(&dialog, QStringLiteral("Current passphrase"))->setText(passphrase);
        fieldNamed(&dialog, QStringLiteral("New passphrase"))->setText(passphrase);
        fieldNamed(&dialog, QStringLiteral("Type the new one again"))->setText(passphrase);
        QApplication::processEvents();
        bench::Heartbeat heartbeat;
        heartbeat.start();
        state.ResumeTiming();
        buttonNamed(&dialog, QStringLiteral("Change Passphrase"))->click();
        state.PauseTiming();
        heartbeat.stop();
        if (dialog.result() != QDialog::Accepted)
            state.SkipWithError("the passphrase wasn't changed");
        worst.longest = std::max(worst.longest, heartbeat.longest);
        worst.longestCpu = std::max(worst.longestCpu, heartbeat.longestCpu);
        state.ResumeTiming();
    }
    reportStall(state, worst);
}

void BM_NewRecoveryKey(benchmark::State &state)
{
    Vault made;
    bench::Heartbeat worst;
    for (auto _ : state) {
        state.PauseTiming();
        app::NewRecoveryKeyDialog dialog(made.store, nullptr);
        dialog.show();
        fieldNamed(&dialog, QStringLiteral("Vault passphrase"))->setText(passphrase);
        QApplication::processEvents();
        bench::Heartbeat heartbeat;
        heartbeat.start();
        state.ResumeTiming();
        buttonNamed(&dialog, QStringLiteral("Make a New Key"))->click();
        state.PauseTiming();
        heartbeat.stop();
        if (!dialog.holdsKey())
            state.SkipWithError("no key was made");
        worst.longest = std::max(worst.longest, heartbeat.longest);
        worst.longestCpu = std::max(worst.longestCpu, heartbeat.longestCpu);
        state.ResumeTiming();
    }
    reportStall(state, worst);
}

BENCHMARK(BM_ChangePassphrase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewRecoveryKey)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
