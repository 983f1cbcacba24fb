/*
 * Builds the number two people compare: safetyNumberHalf reduces an account and its keys to 30
 * digits by repeated SHA-512, and safetyNumber joins two halves so that both sides get the same
 * text. bytesLess gives the one order used both for sorting keys and for placing the halves.
 * Changing it, the seed layout or the round count changes the resulting numbers, so both sides
 * must use the same.
 */
#include "sealing/safetynumber.h"

#include "sealing/labels.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/crypto/primitives.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace velm::seal {

namespace {

// Each half costs this many further hashes, so that trying many key sets for a matching half
// stays slow.
constexpr int safetyRounds = 5200;

void sha512Into(unsigned char *out, const QByteArray &input)
{
    crypto_hash_sha512(out, reinterpret_cast<const unsigned char *>(input.constData()), quint64(input.size()));
}

} // namespace

bool bytesLess(const QByteArray &a, const QByteArray &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const int order = common ? std::memcmp(a.constData(), b.constData(), size_t(common)) : 0;
    if (order != 0)
        return order < 0;
    return a.size() < b.size();
}

QString safetyNumberHalf(const QString &account, const std::vector<PublishedSealingKey> &keys)
{
    std::vector<QByteArray> pairs;
    pairs.reserve(keys.size());
    for (const PublishedSealingKey &key : keys)
        pairs.push_back(key.agreement + key.signing);
    std::sort(pairs.begin(), pairs.end(), bytesLess);
    QByteArray k;
    for (const QByteArray &pair : pairs)
        k += pair;
    if (!crypto::sodiumReady())
        throw crypto::CryptoError::systemFailure("libsodium unavailable");

    QByteArray seed(labels::safetyNumber);
    // Zero bytes part label, address and keys, so that the end of an address can't be taken for
    // the start of the keys.
    seed.append('\0').append(account.toUtf8()).append('\0').append(k);
    // One buffer of H followed by K; each round's digest is copied over its H.
    QByteArray round(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    round.append(k);
    // Taken after the append, which may move the buffer.
    auto *h = reinterpret_cast<unsigned char *>(round.data());
    unsigned char digest[crypto_hash_sha512_BYTES];
    sha512Into(h, seed);
    for (int i = 0; i < safetyRounds; ++i) {
        // Hashed into a separate array because h lies inside the input.
        sha512Into(digest, round);
        std::memcpy(h, digest, sizeof digest);
    }

    QString digits;
    digits.reserve(30);
    for (int group = 0; group < 6; ++group) {
        quint64 value = 0;
        for (int j = 0; j < 5; ++j)
            value = (value << 8) | h[5 * group + j];
        // Five bytes make one group: 00 00 01 86 A1 is 100001, its remainder 1, written 00001. Six
        // groups use the first 30 of the 64 digest bytes.
        digits += QStringLiteral("%1").arg(value % 100000, 5, 10, QLatin1Char('0'));
    }
    return digits;
}

QString safetyNumber(const QString &accountA, const std::vector<PublishedSealingKey> &keysA,
                     const QString &accountB, const std::vector<PublishedSealingKey> &keysB)
{
    const QString halfA = safetyNumberHalf(accountA, keysA);
    const QString halfB = safetyNumberHalf(accountB, keysB);
    // Compared as UTF-8 bytes, so exchanging two different accounts gives the same 60 digits.
    if (bytesLess(accountB.toUtf8(), accountA.toUtf8()))
        return halfB + halfA;
    return halfA + halfB;
}

QStringList safetyGroups(const QString &text)
{
    QStringList groups;
    for (qsizetype at = 0; at < text.size(); at += 5)
        groups.append(text.mid(at, 5));
    return groups;
}

} // namespace velm::seal
