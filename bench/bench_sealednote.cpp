// Sealing and opening a note with 45 MiB of files for 32 devices, with the PIN stretching, the
// per-device slot work and the rest measured apart.
//
// The rest of sealing (sealing minus stretching minus slot work; the files' hashes run beside the
// stretching, so compare the CPU of all threads too) and of opening (openBody: AES-GCM,
// the body parse, the resources' hashes and copies) should stay within twice one AES-256-GCM pass
// plus one SHA-256 over the same bytes; peak memory under four times the file. Slot work on the
// sealing side includes each device's sender MAC, which covers the whole body by its format.
// The peak is read from VmHWM after resetting it: run one benchmark a process for the memory figures.

#include "sealing/devicekeys.h"
#include "sealing/identitystore.h"
#include "sealing/limiter.h"
#include "sealing/sealedfile.h"
#include "sealing/sealingtext.h"
#include "vault/crypto/p256.h"
#include "vault/crypto/primitives.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <cstring>

#include <memory>

namespace {

using namespace velm;

constexpr qsizetype filesSize = qsizetype(45) << 20;
constexpr int deviceCount = 32;
const QString pin = QStringLiteral("48151623");

seal::SealingIdentity identity()
{
    seal::SealingIdentity made;
    made.id = crypto::randomBytes(16);
    made.storage = seal::KeyStorage::memory;
    auto [agreement, signing] = seal::generateSoftwareKeys();
    made.agreementKey = agreement;
    made.signingKey = signing;
    return made;
}

struct Inputs {
    seal::SealingIdentity sender = identity();
    std::vector<seal::SealingIdentity> devices;
    QList<seal::RecipientKey> recipients;
    QList<seal::sealednote::Resource> resources;
    seal::sealednote::Note note;

    Inputs()
    {
        for (int i = 0; i < deviceCount; ++i) {
            devices.push_back(identity());
            recipients.append({seal::toBase64Url(devices.back().id), devices.back().agreementKey->publicKey(),
                               devices.back().signingKey->publicKey()});
        }
        // Nine pictures of 5 MiB each, incompressible as photos are.
        for (int i = 0; i < 9; ++i)
            resources.append({QStringLiteral("r%1").arg(i), QStringLiteral("image/jpeg"),
                              QStringLiteral("photo %1.jpg").arg(i), crypto::randomBytes(filesSize / 9)});
        note.title = QStringLiteral("Holiday");
        note.document = QByteArrayLiteral("{\"blocks\":[]}");
        note.created = note.updated = 1'700'000'000'000;
    }
};

Inputs &inputs()
{
    static Inputs made;
    return made;
}

const QByteArray &sealedFile()
{
    static const QByteArray file = seal::sealNote(inputs().note, inputs().resources,
                                                  {QStringLiteral("a@example.org"), QStringLiteral("A"), inputs().sender},
                                                  inputs().recipients, pin);
    return file;
}

class StillClock : public seal::LimiterClock {
public:
    qint64 now() override { return 1'700'000'000'000; }
    std::optional<QString> bootId() override { return QStringLiteral("boot"); }
    double monotonic() override { return 1.0; }
};

// One line of /proc/self/status, in MiB.
double statusMiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Starts the peak anew, so that what the inputs took before does not count.
double startPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return statusMiB("VmRSS:");
}

// The most the operation held beyond its inputs, beside the file's size.
void memoryCounters(benchmark::State &state, double startMiB, qsizetype fileSize)
{
    state.counters["peakAboveInputsMiB"] = statusMiB("VmHWM:") - startMiB;
    state.counters["fileMiB"] = double(fileSize) / 1048576.0;
}

// One AES-256-GCM pass and one SHA-256 over the file's bytes: the yardstick of the rest.
void BM_AesGcmPlusSha256(benchmark::State &state)
{
    QByteArray bytes = crypto::randomBytes(filesSize);
    const crypto::Key key = crypto::Key::random();
    const QByteArray nonce(12, 'n');
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto::aesGcmSeal(bytes, key, nonce, {}));
        benchmark::DoNotOptimize(crypto::sha256(bytes));
    }
}

void BM_Argon2idWrittenCost(benchmark::State &state)
{
    const QByteArray salt(16, 's');
    for (auto _ : state)
        benchmark::DoNotOptimize(crypto::argon2id(pin.toUtf8(), salt, seal::sealingPinCost));
}

// What sealing spends per device: two agreements, the PIN mask, the wrap, and the sender MAC
// (a third agreement and an HMAC over the whole body).
void BM_SealSlotWork(benchmark::State &state)
{
    Inputs &in = inputs();
    QByteArray body;
    for (const auto &resource : in.resources)
        body.append(resource.data);
    const crypto::Key pinKey = crypto::Key::random();
    const QByteArray fileId(16, 'f');
    const double start = startPeak();
    for (auto _ : state) {
        for (const seal::RecipientKey &recipient : in.recipients) {
            const auto first = seal::SoftwareAgreementKey::generate();
            const auto second = seal::SoftwareAgreementKey::generate();
            benchmark::DoNotOptimize(first->agree(recipient.agreement));
            benchmark::DoNotOptimize(second->agree(recipient.agreement));
            benchmark::DoNotOptimize(crypto::p256::hashToCurve(fileId + recipient.agreement + pinKey.toByteArray(), "tag"));
            QByteArray secret = in.sender.agreementKey->agree(recipient.agreement);
            const QByteArray key = crypto::hkdfSha256(secret, fileId, "info", 32);
            benchmark::DoNotOptimize(crypto::hmacSha256(body, key));
        }
    }
    memoryCounters(state, start, body.size());
}

void BM_SealWhole(benchmark::State &state)
{
    Inputs &in = inputs();
    qsizetype size = 0;
    const double start = startPeak();
    for (auto _ : state) {
        const QByteArray file = seal::sealNote(in.note, in.resources,
                                               {QStringLiteral("a@example.org"), QStringLiteral("A"), in.sender},
                                               in.recipients, pin);
        size = file.size();
    }
    memoryCounters(state, start, size);
}

// One device: the stretching, one slot, one sender MAC (as long as BM_VerifySender) and the rest.
void BM_SealOneDevice(benchmark::State &state)
{
    Inputs &in = inputs();
    const QList<seal::RecipientKey> one{in.recipients.first()};
    for (auto _ : state)
        benchmark::DoNotOptimize(seal::sealNote(in.note, in.resources,
                                                {QStringLiteral("a@example.org"), QStringLiteral("A"), in.sender}, one, pin));
}

void BM_OpenFindSlot(benchmark::State &state)
{
    const seal::SealedFile file = seal::SealedFile::parse(sealedFile());
    for (auto _ : state)
        benchmark::DoNotOptimize(file.findSlot(inputs().devices.back()));
}

// Opening after the content key: AES-GCM, the body parse, the hashes and the copies.
void BM_OpenBody(benchmark::State &state)
{
    const seal::SealedFile file = seal::SealedFile::parse(sealedFile());
    const seal::SealingIdentity &device = inputs().devices.back();
    const int slot = *file.findSlot(device);
    const crypto::Key pinKey = crypto::argon2id(pin.toUtf8(), file.salt, file.cost);
    const crypto::Key contentKey = *file.unwrapContentKey(slot, device, pinKey);
    const double start = startPeak();
    for (auto _ : state)
        benchmark::DoNotOptimize(file.openBody(contentKey, slot, device));
    memoryCounters(state, start, file.bytes.size());
}

void BM_OpenWhole(benchmark::State &state)
{
    const seal::SealingIdentity &device = inputs().devices.back();
    auto limiter = seal::SealedNoteLimiter(std::make_shared<seal::MemorySecretStore>(), std::make_shared<StillClock>());
    qsizetype size = 0;
    sealedFile();
    const double start = startPeak();
    for (auto _ : state) {
        const seal::SealedFile file = seal::SealedFile::parse(sealedFile());
        size = file.bytes.size();
        benchmark::DoNotOptimize(file.open(device, pin, limiter));
    }
    memoryCounters(state, start, size);
}

void BM_VerifySender(benchmark::State &state)
{
    const seal::SealedFile file = seal::SealedFile::parse(sealedFile());
    const seal::SealingIdentity &device = inputs().devices.back();
    const int slot = *file.findSlot(device);
    const crypto::Key pinKey = crypto::argon2id(pin.toUtf8(), file.salt, file.cost);
    const seal::SealedFile::Opened opened = file.openBody(*file.unwrapContentKey(slot, device, pinKey), slot, device);
    const QList<seal::RecipientKey> keys{{seal::toBase64Url(inputs().sender.id),
                                          inputs().sender.agreementKey->publicKey(), QByteArray()}};
    for (auto _ : state)
        benchmark::DoNotOptimize(seal::verifySender(opened, keys));
}

} // namespace

BENCHMARK(BM_AesGcmPlusSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Argon2idWrittenCost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealSlotWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealOneDevice)->Unit(benchmark::kMillisecond);
// The same with the CPU time of every thread: the hashes run beside the stretching, so the time
// above hides work that this shows.
BENCHMARK(BM_SealOneDevice)->Name("BM_SealOneDevice/allThreadsCpu")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFindSlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySender)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
