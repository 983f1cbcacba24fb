// Device lists as the directory meets them: verifying a ten-device list, a safety-number half of
// ten devices (5,201 SHA-512 rounds), rewriting the pins entry of forty ten-device contacts, and
// reading the largest people look-up answer (twenty people, each with a ten-device list).

#include "sealing/devicekeys.h"
#include "sealing/devicelist.h"
#include "sealing/knownlist.h"
#include "sealing/safetynumber.h"
#include "sealing/sealingpins.h"
#include "sealing/sealingrequests.h"
#include "sealing/sealingtext.h"
#include "sync/transport/httptransport.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Makes ten devices with real key pairs once and times the work done on lists of them.
// tenDevices() holds the published entries and the private key of device 0, and tenDeviceList()
// signs those entries for a given account. The benchmarks prepare their signed lists before their
// loops, so signing isn't in the measured time. What is timed is rebuilding a list from its bytes,
// deriving a safety-number half, storing a contact and reading a people answer.
struct TenDevices {
    std::vector<velm::seal::PublishedSealingKey> entries;
    std::shared_ptr<velm::seal::SigningKey> signer;
    QString by;
};

// Generated at the first call and shared by all benchmarks here, so key generation is paid once.
const TenDevices &tenDevices()
{
    static const TenDevices made = [] {
        TenDevices out;
        for (int i = 0; i < 10; ++i) {
            auto [agreement, signing] = velm::seal::generateSoftwareKeys();
            velm::seal::PublishedSealingKey entry;
            // The id is the first 16 bytes of a SHA-256 over the digit, so ids are the same in
            // every run while the keys are new each time.
            entry.id = velm::seal::toBase64Url(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).left(16));
            entry.agreement = agreement->publicKey();
            entry.signing = signing->publicKey();
            entry.name = QStringLiteral("Device %1").arg(i);
            entry.added = 1700000000000 + i;
            out.entries.push_back(entry);
            // Device 0 signs for all ten. The entries hold just public keys, so its private key is
            // kept separately.
            if (i == 0) {
                out.signer = signing;
                out.by = entry.id;
            }
        }
        return out;
    }();
    return made;
}

// Signs anew at each call, so it belongs outside timed loops.
velm::seal::SealingDeviceList tenDeviceList(const QString &account = QStringLiteral("ada@example.com"))
{
    const TenDevices &d = tenDevices();
    return velm::seal::signDeviceList(account, 1, {}, 5, d.by, d.signer->publicKey(), d.entries,
                                      [&](QByteArrayView m) { return d.signer->sign(m); });
}

void verifyTenDeviceList(benchmark::State &state)
{
    const velm::seal::SealingDeviceList list = tenDeviceList();
    for (auto _ : state) {
        // Building a list from its bytes and signature is the verification being measured; using
        // the key count afterwards keeps the compiler from dropping it.
        velm::seal::SealingDeviceList again(list.bytes(), list.signature());
        benchmark::DoNotOptimize(again.keys().size());
    }
}
BENCHMARK(verifyTenDeviceList)->Unit(benchmark::kMicrosecond);

void safetyNumberHalfOfTen(benchmark::State &state)
{
    const TenDevices &d = tenDevices();
    for (auto _ : state)
        benchmark::DoNotOptimize(velm::seal::safetyNumberHalf(QStringLiteral("ada@example.com"), d.entries));
}
BENCHMARK(safetyNumberHalfOfTen)->Unit(benchmark::kMillisecond);

void pinFortyContacts(benchmark::State &state)
{
    const velm::seal::SealingDeviceList list = tenDeviceList();
    // Shared with the pins, so the size of the stored entry can be read back after the loop.
    auto storage = std::make_shared<velm::storage::MemorySealingPinStorage>();
    velm::storage::SealingPins pins(storage);
    // Fills the entry with forty contacts before timing, so each timed change works on its full
    // size.
    for (int i = 0; i < 40; ++i)
        pins.setContact(QStringLiteral("c%1@example.com").arg(i),
                        velm::seal::KnownDeviceList::fromList(list, QStringLiteral("C"), i, false, std::nullopt, {}));
    // Counts on through the loop, so the record for c0 differs from the one before it at each
    // round.
    int i = 0;
    for (auto _ : state) {
        // One change rewrites the whole entry.
        pins.setContact(QStringLiteral("c0@example.com"),
                        velm::seal::KnownDeviceList::fromList(list, QStringLiteral("C"), ++i, false, std::nullopt, {}));
    }
    state.counters["entryBytes"] = double(storage->read()->size());
}
BENCHMARK(pinFortyContacts)->Unit(benchmark::kMillisecond);

void readTwentyPeople(benchmark::State &state)
{
    QStringList asked;
    QJsonArray people;
    for (int i = 0; i < 20; ++i) {
        const QString email = QStringLiteral("p%1@example.com").arg(i);
        asked.append(email);
        QJsonObject joined;
        for (const velm::seal::PublishedSealingKey &entry : tenDevices().entries)
            joined.insert(entry.id, qint64(1700000000000));
        // Each person's list is signed for their own address, which takes twenty signatures, all
        // before the timing starts.
        QJsonObject envelope = tenDeviceList(email).toEnvelope();
        envelope.insert(QStringLiteral("joined"), joined);
        people.append(QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("name"), QStringLiteral("P")},
                                  {QStringLiteral("lists"), QJsonArray{envelope}},
                                  {QStringLiteral("confirmations"), QJsonArray{}}});
    }
    velm::sync::HttpResponse response;
    response.status = 200;
    response.body = QJsonDocument(QJsonObject{{QStringLiteral("people"), people}}).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        const std::vector<velm::storage::PublishedPerson> read =
            velm::storage::readPeople(velm::storage::sealingAnswer(response), asked);
        // A reader that drops people would look fast, so a short result is reported as an error.
        if (read.size() != 20)
            state.SkipWithError("people were dropped");
        benchmark::DoNotOptimize(read.data());
    }
    // The size of the JSON body, to set against the time.
    state.counters["answerBytes"] = double(response.body.size());
}
BENCHMARK(readTwentyPeople)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
