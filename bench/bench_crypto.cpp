// AES-GCM through the crypto library against the bare OpenSSL EVP calls it wraps, for one journal
// entry (1 KiB) and a large attachment (16 MiB); both make a fresh context per message, as the
// library does. Argon2id at the vault's cost against libsodium's crypto_pwhash, and the whole
// passphrase unlock that a user waits for.

#include "vault/crypto/keymanager.h"
#include "vault/crypto/primitives.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace velm::crypto;

// Times sealing, opening and key derivation in pairs, once through the library and once through
// the underlying calls. All AES-GCM runs share one key, nonce and block of associated data, so
// within a pair the wrapper is what differs. A sealed message is the ciphertext followed by a
// 16-byte tag; BM_OpenBareEvp opens what the library sealed, so the bare functions must keep to
// that layout. The Argon2id runs and the unlock all use this cost, which keeps their times
// comparable.
const Argon2Parameters vaultCost{65536, 3, 1, 19};

// Made at the first call and then shared: a message opens only under the key that sealed it.
const Key &benchKey()
{
    static const Key key = Key::random();
    return key;
}

// 12 bytes is the default GCM nonce length in OpenSSL, so the bare calls needn't set it.
const QByteArray nonce(12, 'n');
const QByteArray associated(63, 'a'); // about the size of an envelope header

// The caller provides room for the plaintext and 16 bytes more, since the tag goes right behind
// the ciphertext: 1,024 bytes of plaintext put it at bytes 1024 to 1039.
void bareEvpSeal(const EVP_CIPHER *cipher, const QByteArray &plain, std::vector<unsigned char> &out)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex2(context, cipher, benchKey().data(), reinterpret_cast<const unsigned char *>(nonce.data()), nullptr);
    // A null output marks the input as associated data, which has to go in before any plaintext.
    EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char *>(associated.data()), int(associated.size()));
    EVP_EncryptUpdate(context, out.data(), &length, reinterpret_cast<const unsigned char *>(plain.data()), int(plain.size()));
    // GCM adds no padding, so this writes no bytes, but it completes the tag, which can't be read
    // before.
    EVP_EncryptFinal_ex(context, out.data() + length, &length);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(context);
}

void bareEvpOpen(const EVP_CIPHER *cipher, const QByteArray &sealed, std::vector<unsigned char> &out)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    int length = 0;
    // The message must hold at least the tag: 1,040 sealed bytes leave a body of 1,024.
    const int body = int(sealed.size() - 16);
    EVP_DecryptInit_ex2(context, cipher, benchKey().data(), reinterpret_cast<const unsigned char *>(nonce.data()), nullptr);
    // OpenSSL's control call takes a pointer to non-const data but just reads the expected tag
    // from it.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<char *>(sealed.constData() + body));
    EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char *>(associated.data()), int(associated.size()));
    EVP_DecryptUpdate(context, out.data(), &length, reinterpret_cast<const unsigned char *>(sealed.data()), body);
    // This is where the tag is checked. A mismatch stops the program, as the time of a failed open
    // would mean nothing.
    if (EVP_DecryptFinal_ex(context, out.data() + length, &length) != 1)
        abort();
    EVP_CIPHER_CTX_free(context);
}

void BM_SealLibrary(benchmark::State &state)
{
    const QByteArray plain = randomBytes(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(aesGcmSeal(plain, benchKey(), nonce, associated));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SealBareEvp(benchmark::State &state)
{
    // Fetched once outside the loop, so the algorithm look-up isn't charged to each message.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    const QByteArray plain = randomBytes(state.range(0));
    std::vector<unsigned char> out(plain.size() + 16);
    for (auto _ : state) {
        bareEvpSeal(cipher, plain, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_CIPHER_free(cipher);
}

void BM_OpenLibrary(benchmark::State &state)
{
    const QByteArray sealed = aesGcmSeal(randomBytes(state.range(0)), benchKey(), nonce, associated);
    for (auto _ : state)
        benchmark::DoNotOptimize(aesGcmOpen(sealed, benchKey(), nonce, associated));
    // Throughput counts plaintext bytes without the tag, as in the sealing runs, so the rates
    // compare directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenBareEvp(benchmark::State &state)
{
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    const QByteArray sealed = aesGcmSeal(randomBytes(state.range(0)), benchKey(), nonce, associated);
    std::vector<unsigned char> out(sealed.size());
    for (auto _ : state) {
        bareEvpOpen(cipher, sealed, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_CIPHER_free(cipher);
}

void BM_Argon2idLibrary(benchmark::State &state)
{
    const QByteArray salt = randomBytes(16);
    for (auto _ : state)
        benchmark::DoNotOptimize(argon2id("correct horse battery staple", salt, vaultCost));
}

void BM_Argon2idSodium(benchmark::State &state)
{
    const QByteArray salt = randomBytes(16);
    const QByteArray passphrase("correct horse battery staple");
    unsigned char out[32];
    for (auto _ : state) {
        // crypto_pwhash takes its memory limit in bytes: 65,536 KiB * 1024 = 67,108,864.
        if (crypto_pwhash(out, sizeof out, passphrase.constData(), quint64(passphrase.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), vaultCost.iterations,
                          size_t(vaultCost.memoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13)
            != 0)
            abort();
        benchmark::DoNotOptimize(out);
    }
}

// What a user waits for at the lock screen: the manifest check, one Argon2id and the unwrap.
void BM_UnlockWithPassphrase(benchmark::State &state)
{
    const QString passphrase = QStringLiteral("correct horse battery staple");
    // Created outside the loop, so the cost of making a vault isn't part of the unlock time.
    const keymanager::Created vault = keymanager::create(passphrase, QUuid::createUuid(), vaultCost);
    for (auto _ : state)
        benchmark::DoNotOptimize(keymanager::unlockWithPassphrase(vault.manifest, passphrase));
}

} // namespace

BENCHMARK(BM_SealLibrary)->Arg(1024)->Arg(16 << 20);
BENCHMARK(BM_SealBareEvp)->Arg(1024)->Arg(16 << 20);
BENCHMARK(BM_OpenLibrary)->Arg(1024)->Arg(16 << 20);
BENCHMARK(BM_OpenBareEvp)->Arg(1024)->Arg(16 << 20);
BENCHMARK(BM_Argon2idLibrary)->Unit(benchmark::kMillisecond);
// sodium_init must run before other libsodium calls; Setup does it outside the timed loop.
BENCHMARK(BM_Argon2idSodium)->Unit(benchmark::kMillisecond)->Setup([](const benchmark::State &) { sodium_init(); });
BENCHMARK(BM_UnlockWithPassphrase)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
