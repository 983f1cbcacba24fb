/*
 * Exercises the cryptographic building blocks: error texts, limits on Argon2id costs, key
 * derivation, digests, AES-GCM, keys that wipe themselves, and the reading and writing of bytes,
 * UUIDs and hex. Many tests reach the same result in two ways, such as in pieces and whole, or in
 * place and into a new buffer; others hold a fixed expected value. Refusals pass through
 * catchCryptoError and are compared by kind or detail, so changing an error text breaks tests
 * here. The slots share no state, and the seeded ones repeat their piece sizes but draw fresh keys
 * and data.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/primitives.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

#include <new>

namespace tst_primitives {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

Key keyOf(char fill)
{
    return Key::fromBytes(QByteArray(32, fill));
}

} // namespace

// The numbers 0 to 4 in the kind columns stand for authenticationFailed, malformed, unsupported,
// parametersOutOfBounds and systemFailure, as errorMessages_data spells out. In argon2Check_data,
// -1 means that no error is expected.
class PrimitivesTest : public QObject {
    Q_OBJECT

private slots:
    void errorMessages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message");
        QTest::newRow("bare kind") << 0 << QString() << QStringLiteral("authenticationFailed");
        QTest::newRow("malformed") << 1 << QStringLiteral("key length") << QStringLiteral("malformed: key length");
        QTest::newRow("unsupported") << 2 << QStringLiteral("x") << QStringLiteral("unsupported: x");
        QTest::newRow("bounds") << 3 << QStringLiteral("HKDF length") << QStringLiteral("parametersOutOfBounds: HKDF length");
        QTest::newRow("system") << 4 << QString() << QStringLiteral("systemFailure");
        QTest::newRow("other kind") << 9 << QStringLiteral("y") << QStringLiteral("unknown: y");
        QTest::newRow("negative kind") << -1 << QString() << QStringLiteral("unknown");
    }
    void errorMessages()
    {
        QFETCH(int, kind);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        // Any int is taken as a kind. An unlisted one such as 9 reads as unknown in the text, yet
        // kind() still gives back 9. An empty detail leaves out the colon as well.
        const CryptoError error(kind, detail.toStdString());
        QCOMPARE(QString::fromLatin1(error.what()), message);
        QCOMPARE(error.kind(), kind);
        QCOMPARE(CryptoError::authenticationFailed().what(), std::string("authenticationFailed"));
    }

    void argon2Check_data()
    {
        QTest::addColumn<int>("memory");
        QTest::addColumn<uint>("iterations");
        QTest::addColumn<int>("parallelism");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("kind"); // -1: passes
        QTest::addColumn<QString>("detail");
        // The limits themselves are accepted: 65536 to 1048576 KiB, which is 64 MiB to 1 GiB, and
        // 3 to 16 iterations. The rows named below and above lie one step outside.
        QTest::newRow("lowest") << 65536 << 3u << 1 << 19 << -1 << QString();
        QTest::newRow("highest") << 1048576 << 16u << 1 << 19 << -1 << QString();
        QTest::newRow("memory below") << 65535 << 3u << 1 << 19 << 3 << QStringLiteral("Argon2id memory 65535 KiB");
        QTest::newRow("memory above") << 1048577 << 3u << 1 << 19 << 3 << QStringLiteral("Argon2id memory 1048577 KiB");
        // Read as an unsigned 32-bit number, -1 is 4294967295, so negative memory is refused for
        // being too large and the text shows the unsigned value.
        QTest::newRow("negative memory as unsigned")
            << -1 << 3u << 1 << 19 << 3 << QStringLiteral("Argon2id memory 4294967295 KiB");
        QTest::newRow("iterations below") << 65536 << 2u << 1 << 19 << 3 << QStringLiteral("Argon2id iterations 2");
        QTest::newRow("iterations above") << 65536 << 17u << 1 << 19 << 3 << QStringLiteral("Argon2id iterations 17");
        QTest::newRow("huge iterations unsigned")
            << 65536 << 4294967295u << 1 << 19 << 3 << QStringLiteral("Argon2id iterations 4294967295");
        QTest::newRow("parallelism") << 65536 << 3u << 2 << 19 << 3 << QStringLiteral("Argon2id parallelism must be 1");
        // Rows with several wrong values fix the order of the checks: version, parallelism,
        // memory, iterations. Here all three costs are wrong and the parallelism is the one
        // reported.
        QTest::newRow("parallelism before memory")
            << 1 << 1u << 4 << 19 << 3 << QStringLiteral("Argon2id parallelism must be 1");
        QTest::newRow("memory before iterations") << 1 << 1u << 1 << 19 << 3 << QStringLiteral("Argon2id memory 1 KiB");
        QTest::newRow("version first") << 65536 << 3u << 2 << 16 << 2 << QStringLiteral("Argon2 version 16");
        QTest::newRow("version 0") << 65536 << 3u << 1 << 0 << 2 << QStringLiteral("Argon2 version 0");
    }
    void argon2Check()
    {
        QFETCH(int, memory);
        QFETCH(uint, iterations);
        QFETCH(int, parallelism);
        QFETCH(int, version);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const Argon2Parameters parameters{memory, iterations, quint8(parallelism), quint8(version)};
        const auto caught = catchCryptoError([&] { parameters.check(); });
        QCOMPARE(caught.thrown, kind >= 0);
        if (kind >= 0) {
            QCOMPARE(caught.kind, kind);
            QCOMPARE(caught.detail, detail);
        }
        // The same check runs before any derivation: a refused cost never reaches libsodium.
        const auto derived = catchCryptoError([&] { argon2id("x", QByteArray(3, 'a'), parameters); });
        if (kind >= 0) {
            QCOMPARE(derived.kind, kind);
            QCOMPARE(derived.detail, detail);
        } else {
            // Accepted costs get as far as the salt check, which the 3-byte salt fails. This shows
            // that costs are checked before the salt, and it spares the row a derivation taking 64
            // MiB or more.
            QCOMPARE(derived.detail, QStringLiteral("Argon2id salt must be 16 bytes"));
        }
    }

    void argon2idPassesEmptyPassphraseAndDiffersBySalt()
    {
        const Argon2Parameters cost;
        const Key a = argon2id({}, QByteArray(16, 'a'), cost);
        const Key b = argon2id({}, QByteArray(16, 'b'), cost);
        QVERIFY(!(a == b));
        QVERIFY(a == argon2id(QByteArrayView(), QByteArray(16, 'a'), cost));
        QCOMPARE(catchCryptoError([&] { argon2id("pw", QByteArray(17, 'a'), cost); }).detail,
                 QStringLiteral("Argon2id salt must be 16 bytes"));
    }

    void hkdfLengths_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0") << 0 << true;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("33") << 33 << true;
        // HKDF with SHA-256 yields at most 255 blocks of 32 bytes, and 255 * 32 = 8160. One byte
        // more has to be refused.
        QTest::newRow("8160") << 8160 << true;
        QTest::newRow("8161") << 8161 << false;
        QTest::newRow("-1") << -1 << false;
    }
    void hkdfLengths()
    {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        if (!accepted) {
            const auto caught = catchCryptoError([&] { hkdfSha256("ikm", "salt", "info", length); });
            QCOMPARE(caught.kind, int(CryptoError::ParametersOutOfBounds));
            QCOMPARE(caught.detail, QStringLiteral("HKDF length"));
            return;
        }
        const QByteArray out = hkdfSha256("ikm", "salt", "info", length);
        QCOMPARE(out.size(), length);
        // A longer output starts with every shorter one.
        QCOMPARE(hkdfSha256("ikm", "salt", "info", 8160).left(length), out);
    }

    void hkdfEmptySaltIsZeroSalt()
    {
        // HMAC fills a key shorter than its block with zeros, so no salt and a salt of 32 zero
        // bytes lead to the same output. The comparison with bytes of value 1 shows that the salt
        // counts at all.
        QCOMPARE(hkdfSha256("ikm", {}, "info", 64), hkdfSha256("ikm", QByteArray(32, '\0'), "info", 64));
        QVERIFY(hkdfSha256("ikm", {}, "info", 64) != hkdfSha256("ikm", QByteArray(32, '\1'), "info", 64));
    }

    void emptyDigests()
    {
        // Fixed values, because a comparison between two of these functions could pass with both
        // giving the same wrong bytes. The HMAC has an empty key as well as an empty message.
        QCOMPARE(sha256({}).toHex(), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(hmacSha256({}, {}).toHex(),
                 QByteArray("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
    }

    // Every length around SHA-256's 64-byte blocks and its padding, and a long one, against Qt's
    // own digest.
    void sha256AsQtHashes()
    {
        QByteArray bytes(3 * 65536 + 7, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + i / 251) & 0xff);
        // SHA-256 adds a marker byte and an 8-byte length, so 55 bytes still fit one block (55 + 9
        // = 64) and 56 need a second. The same edge comes one block later at 119 and 120.
        for (const qsizetype length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 65536, 3 * 65536 + 7}) {
            const QByteArrayView piece = QByteArrayView(bytes).first(length);
            QCOMPARE(sha256(piece), QCryptographicHash::hash(piece, QCryptographicHash::Sha256));
        }
    }

    void keyFromBytesNeedsThirtyTwo()
    {
        for (int size : {0, 31, 33}) {
            const auto caught = catchCryptoError([&] { Key::fromBytes(QByteArray(size, 'k')); });
            QCOMPARE(caught.kind, int(CryptoError::Malformed));
            QCOMPARE(caught.detail, QStringLiteral("key length"));
        }
        const Key key = keyOf('k');
        QCOMPARE(key.view().toByteArray(), QByteArray(32, 'k'));
        QCOMPARE(Key::mac("m", key), hmacSha256("m", QByteArray(32, 'k')));
        // The salt comes before the info. Both are byte strings, so swapping them would compile,
        // and the two different letters make such a swap visible.
        QCOMPARE(Key::derive(key, "s", "i").view().toByteArray(), hkdfSha256(QByteArray(32, 'k'), "s", "i", 32));
    }

    void keyDestroyedInABufferLeavesZeros()
    {
        // Building the key in a buffer that the test owns lets its bytes be looked at after the
        // key's life has ended. The buffer needs the alignment of Key.
        alignas(Key) unsigned char buffer[sizeof(Key)] = {};
        Key *key = new (buffer) Key(Key::random());
        QVERIFY(!velm::testing::allZero(buffer, sizeof buffer));
        Key *copy = new (buffer) Key(*key); // a copy made in place wipes just the same
        // Leaving the scope doesn't destroy an object made by placement new, so the destructor,
        // which does the wiping, is called by hand.
        copy->~Key();
        QVERIFY(velm::testing::allZero(buffer, sizeof buffer));
    }

    void wipeClearsEveryByte()
    {
        // QByteArray copies share their storage until one of them changes. Wiping secret must
        // therefore empty it without touching what shared reads. It also means that wipe doesn't
        // reach copies made earlier, which need a wipe of their own.
        QByteArray secret(64, 's');
        const QByteArray shared = secret; // a shared copy keeps its own bytes
        wipe(secret);
        QVERIFY(secret.isEmpty());
        QCOMPARE(shared, QByteArray(64, 's'));
        QByteArray empty;
        wipe(empty);
        QVERIFY(empty.isEmpty());
    }

    void equalConstantTime_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
        QTest::newRow("same") << QByteArray("abc") << QByteArray("abc") << true;
        QTest::newRow("last byte") << QByteArray("abc") << QByteArray("abd") << false;
        QTest::newRow("prefix") << QByteArray("ab") << QByteArray("abc") << false;
    }
    void equalConstantTime()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        // The namespace is needed, because inside the class the plain name finds the test slot of
        // the same name first.
        QCOMPARE(crypto::equalConstantTime(a, b), equal);
    }

    void randomness()
    {
        QVERIFY(randomBytes(0).isEmpty());
        QCOMPARE(randomBytes(48).size(), 48);
        QVERIFY(randomBytes(32) != randomBytes(32));
        for (int i = 0; i < 200; ++i) {
            const QByteArray bytes = uuidBytes(randomUuid());
            // A random UUID carries version 4 in the high half of byte 6 and the variant bits 10,
            // which read as 2, at the top of byte 8. A version left to chance would be right once
            // in 16, hence the 200 rounds.
            QCOMPARE(quint8(bytes[6]) >> 4, 4);
            QCOMPARE(quint8(bytes[8]) >> 6, 2);
        }
    }

    void sealAndOpenEdges()
    {
        const Key key = keyOf('k');
        const QByteArray nonce(12, 'n');
        // Without plaintext the result is the tag alone. Opening it gives an empty array, while a
        // failed opening throws, so empty content can't be mistaken for a failure.
        const QByteArray tagOnly = aesGcmSeal({}, key, nonce, "ad");
        QCOMPARE(tagOnly.size(), 16);
        QCOMPARE(aesGcmOpen(tagOnly, key, nonce, "ad"), QByteArray());
        const QByteArray sealed = aesGcmSeal("plain text", key, nonce, {});
        QCOMPARE(sealed.size(), 10 + 16);
        QCOMPARE(aesGcmOpen(sealed, key, nonce, {}), QByteArray("plain text"));

        for (int size : {11, 13, 0}) {
            // Both directions need exactly 12 bytes. Opening reports a wrong nonce length with the
            // same detail as input that is too short, so the detail alone doesn't tell the two
            // apart.
            const QByteArray wrongNonce(size, 'n');
            const auto sealing = catchCryptoError([&] { aesGcmSeal("p", key, wrongNonce, {}); });
            QCOMPARE(sealing.kind, int(CryptoError::Malformed));
            QCOMPARE(sealing.detail, QStringLiteral("nonce length"));
            const auto opening = catchCryptoError([&] { aesGcmOpen(sealed, key, wrongNonce, {}); });
            QCOMPARE(opening.kind, int(CryptoError::Malformed));
            QCOMPARE(opening.detail, QStringLiteral("short ciphertext"));
        }
        const auto shortInput = catchCryptoError([&] { aesGcmOpen(QByteArray(15, 'c'), key, nonce, {}); });
        QCOMPARE(shortInput.detail, QStringLiteral("short ciphertext"));

        const SealedPair pair = sealWithRandomNonce("x", key, "ad");
        QCOMPARE(pair.nonce.size(), 12);
        QCOMPARE(aesGcmOpen(pair.ciphertext, key, pair.nonce, "ad"), QByteArray("x"));
        // Each call must draw a new nonce, even for equal input, since GCM breaks when a nonce
        // repeats under one key. The nonce has to be kept with the ciphertext for opening.
        QVERIFY(sealWithRandomNonce("x", key, "ad").nonce != pair.nonce);
    }

    // Sealing in place writes what sealing into a new buffer returns, for sizes around the block
    // and a large one, and touches nothing past the tag.
    void sealInPlaceMatchesSeal_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {0, 1, 15, 16, 17, 4095, (5 << 20) + 3})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    void sealInPlaceMatchesSeal()
    {
        QFETCH(int, size);
        const Key key = Key::random();
        const QByteArray nonce = randomBytes(12);
        const QByteArray plaintext = randomBytes(size);
        const QByteArray expected = aesGcmSeal(plaintext, key, nonce, "prefix");
        // The tag is written behind the message, so the caller must provide size + 16 writable
        // bytes. The text after them shows whether the call writes too far.
        QByteArray buffer = plaintext + QByteArray(16, '\0') + "after";
        aesGcmSealInPlace(buffer.data(), size, key, nonce, "prefix");
        QVERIFY(buffer.first(size + 16) == expected);
        QCOMPARE(buffer.sliced(size + 16), QByteArray("after"));
        QCOMPARE(aesGcmOpen(buffer.first(size + 16), key, nonce, "prefix"), plaintext);

        // The 5-byte nonce must be refused before the first byte is encrypted. An error halfway
        // would leave the caller's buffer neither plain nor sealed.
        QByteArray untouched = plaintext + QByteArray(16, '\0');
        const auto wrongNonce = catchCryptoError([&] { aesGcmSealInPlace(untouched.data(), size, key, "short", {}); });
        QCOMPARE(wrongNonce.detail, QStringLiteral("nonce length"));
        QVERIFY(untouched.first(size) == plaintext);
    }

    // Seeded: the digest of a message given in pieces of any sizes is the digest of the whole.
    void sha256InPiecesIsSha256Whole()
    {
        QRandomGenerator random(41);
        for (int round = 0; round < 20; ++round) {
            // bounded(1) gives 0, so the first two rounds have an empty message. No add is called
            // then, and the result must still be the digest of nothing.
            const QByteArray message = randomBytes(qsizetype(random.bounded(round < 2 ? 1 : 300000)));
            Sha256Pieces pieces;
            for (qsizetype at = 0; at < message.size();) {
                // The + 1 rules out an empty piece, so the loop advances, and qMin stops it at the
                // message's end. Borders seldom fall on 64-byte blocks, so leftover bytes must
                // carry over to the next add.
                const qsizetype piece = qMin(message.size() - at, qsizetype(random.bounded(70000)) + 1);
                pieces.add(QByteArrayView(message).sliced(at, piece));
                at += piece;
            }
            QCOMPARE(pieces.result(), sha256(message));
        }
    }

    // Seeded: a message sealed in pieces of any sizes is the message sealed whole, and opened in
    // pieces it gives every byte back and accepts only its own tag.
    void gcmInPiecesIsGcmWhole_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 8; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void gcmInPiecesIsGcmWhole()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const Key key = Key::random();
        const QByteArray nonce = randomBytes(12);
        const QByteArray associated = randomBytes(qsizetype(random.bounded(200)));
        const QByteArray plaintext = randomBytes(qsizetype(random.bounded(3 << 20)));
        const QByteArray whole = aesGcmSeal(plaintext, key, nonce, associated);

        // Splits the plaintext anew on each call, so sealing and the two openings use different
        // borders. A coin toss picks sizes of 1 to 17 or of 1 to 300000 bytes, mixing pieces that
        // stay within a 16-byte block with ones that span many.
        const auto pieceSizes = [&] {
            QList<qsizetype> sizes;
            for (qsizetype at = 0; at < plaintext.size();) {
                const qsizetype piece = qMin(plaintext.size() - at, qsizetype(random.bounded(random.bounded(2) ? 17 : 300000)) + 1);
                sizes.append(piece);
                at += piece;
            }
            return sizes;
        };
        // The nonce and associated data are given at the start. The updates follow in message
        // order, and finishSeal comes last and returns the tag.
        AesGcmPieces sealing(AesGcmPieces::sealing, key, nonce, associated);
        QByteArray sealed(plaintext.size(), Qt::Uninitialized);
        qsizetype at = 0;
        for (const qsizetype piece : pieceSizes()) {
            sealing.update(plaintext.constData() + at, sealed.data() + at, piece);
            at += piece;
        }
        sealed += sealing.finishSeal();
        QVERIFY(sealed == whole);

        for (const bool damaged : {false, true}) {
            AesGcmPieces opening(AesGcmPieces::opening, key, nonce, associated);
            // A copy of the ciphertext without its tag. The updates below decrypt it in place,
            // with input and output at the same address.
            QByteArray opened = sealed.first(plaintext.size());
            at = 0;
            for (const qsizetype piece : pieceSizes()) {
                opening.update(opened.constData() + at, opened.data() + at, piece);
                at += piece;
            }
            // This holds in both rounds, because the tag plays no part before finishOpen. Bytes
            // that update has given out are therefore unproven, and a caller must not act on them
            // until finishOpen has returned true.
            QVERIFY(opened == plaintext);
            // One flipped bit in the tag must make finishOpen answer false. It returns its
            // verdict, where aesGcmOpen throws.
            QByteArray tag = sealed.sliced(plaintext.size());
            if (damaged)
                tag[int(random.bounded(16))] ^= char(1 << random.bounded(8));
            QCOMPARE(opening.finishOpen(tag), !damaged);
        }
        const auto wrongNonce = catchCryptoError([&] { AesGcmPieces(AesGcmPieces::sealing, key, "short", {}); });
        QCOMPARE(wrongNonce.detail, QStringLiteral("nonce length"));
    }

    // One flipped bit anywhere in the ciphertext, the tag, the nonce, the associated data or the
    // key makes opening fail with nothing but the kind.
    void everyFlippedBitFails()
    {
        const Key key = Key::random();
        const QByteArray nonce = randomBytes(12);
        const QByteArray associated = randomBytes(21);
        const QByteArray sealed = aesGcmSeal(randomBytes(37), key, nonce, associated);
        // Returns a bool instead of checking here, as a QVERIFY would leave the lambda and not the
        // test. The message must be the bare kind, since a detail could tell which of the inputs
        // was wrong.
        auto expectFailure = [](const QByteArray &input, const Key &k, const QByteArray &n, const QByteArray &ad) {
            const auto caught = catchCryptoError([&] { aesGcmOpen(input, k, n, ad); });
            return caught.thrown && caught.kind == CryptoError::AuthenticationFailed
                && caught.message == QLatin1String("authenticationFailed");
        };
        // Takes the array by value, so the original stays whole for the next bit. Bit 11, for
        // example, is bit 3 of byte 1, with the mask 0x08.
        auto flipped = [](QByteArray bytes, int bit) {
            bytes[bit / 8] = char(bytes[bit / 8] ^ (1 << (bit % 8)));
            return bytes;
        };
        for (int bit = 0; bit < sealed.size() * 8; ++bit)
            QVERIFY2(expectFailure(flipped(sealed, bit), key, nonce, associated), qPrintable(QString::number(bit)));
        for (int bit = 0; bit < 96; ++bit)
            QVERIFY(expectFailure(sealed, key, flipped(nonce, bit), associated));
        for (int bit = 0; bit < associated.size() * 8; ++bit)
            QVERIFY(expectFailure(sealed, key, nonce, flipped(associated, bit)));
        for (int bit = 0; bit < 256; ++bit)
            QVERIFY(expectFailure(sealed, Key::fromBytes(flipped(key.view().toByteArray(), bit)), nonce, associated));
        // Leaving something out must fail like changing it. The input cut by one byte still has 52
        // of its 53 bytes, more than a tag, so it fails on authentication and not as a short
        // ciphertext.
        QVERIFY(expectFailure(sealed, key, nonce, {}));
        QVERIFY(expectFailure(sealed.left(sealed.size() - 1), key, nonce, associated));
    }

    void shortBytes_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("0") << 0;
        QTest::newRow("255") << 255;
        QTest::newRow("256") << 256;
    }
    void shortBytes()
    {
        QFETCH(int, size);
        QByteArray out("pre");
        const auto caught = catchCryptoError([&] { appendShortBytes(out, QByteArray(size, 'b')); });
        if (size >= 256) {
            QCOMPARE(caught.detail, QStringLiteral("short byte string"));
            // A refused string must leave nothing behind, not even its length byte, or whatever is
            // appended next would be misread.
            QCOMPARE(out, QByteArray("pre"));
        } else {
            QVERIFY(!caught.thrown);
            QCOMPARE(out.size(), 3 + 1 + size);
            QCOMPARE(quint8(out[3]), quint8(size));
        }
    }

    void byteReaderAndWriters()
    {
        QByteArray out;
        out.append(char(0xAB));
        appendU16(out, 0x0102);
        appendU32(out, 0x03040506);
        appendU64(out, 0x0708090A0B0C0D0EULL);
        QCOMPARE(bigEndianU64(0x0102030405060708ULL).toHex(), QByteArray("0102030405060708"));
        out.append("tail");
        ByteReader reader(out);
        QCOMPARE(reader.u8(), quint8(0xAB));
        QCOMPARE(reader.u16(), quint16(0x0102));
        QCOMPARE(reader.u32(), quint32(0x03040506));
        QCOMPARE(reader.u64(), quint64(0x0708090A0B0C0D0EULL));
        // The 4 bytes of the tail are still unread, so finish throws. Requests for 5 or 8 bytes
        // reach past the end, and a negative count is refused too.
        QCOMPARE(catchCryptoError([&] { reader.finish(); }).detail, QStringLiteral("trailing bytes"));
        QCOMPARE(catchCryptoError([&] { reader.bytes(-1); }).detail, QStringLiteral("truncated"));
        QCOMPARE(catchCryptoError([&] { reader.bytes(5); }).detail, QStringLiteral("truncated"));
        QCOMPARE(catchCryptoError([&] { reader.u64(); }).detail, QStringLiteral("truncated"));
        // The failed reads must not have moved the position from 1 + 2 + 4 + 8 = 15, so that the
        // tail can still be read whole.
        QCOMPARE(reader.position(), 15);
        QCOMPARE(reader.bytes(4), QByteArray("tail"));
        reader.finish();
        QCOMPARE(catchCryptoError([&] { reader.u8(); }).detail, QStringLiteral("truncated"));
    }

    void uuidTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("upper") << QStringLiteral("0123ABCD-4567-89EF-0123-456789ABCDEF") << true;
        QTest::newRow("lower") << QStringLiteral("0123abcd-4567-89ef-0123-456789abcdef") << true;
        QTest::newRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000") << true;
        // Accepted text has 36 characters with hyphens in fixed places. The rows with a moved
        // hyphen and a leading space are also 36 long, so a check of the length alone would let
        // them through.
        QTest::newRow("braces") << QStringLiteral("{0123ABCD-4567-89EF-0123-456789ABCDEF}") << false;
        QTest::newRow("no hyphens") << QStringLiteral("0123ABCD456789EF0123456789ABCDEF") << false;
        QTest::newRow("moved hyphen") << QStringLiteral("0123ABC-D4567-89EF-0123-456789ABCDEF") << false;
        QTest::newRow("not hex") << QStringLiteral("0123ABCG-4567-89EF-0123-456789ABCDEF") << false;
        QTest::newRow("space") << QStringLiteral(" 0123ABC-4567-89EF-0123-456789ABCDEF") << false;
    }
    void uuidTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto id = parseUuid(text);
        QCOMPARE(id.has_value(), valid);
        if (valid)
            QCOMPARE(uuidText(*id), text.toUpper());
    }

    void uuidBytesRoundTrip()
    {
        // Sixteen different values, so a swapped byte would show. The bytes stand in the order of
        // the text, 00112233 first, with no group reversed.
        const QByteArray bytes = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const auto id = uuidFromBytes(bytes);
        QVERIFY(id);
        QCOMPARE(uuidText(*id), QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
        QCOMPARE(uuidBytes(*id), bytes);
        QVERIFY(!uuidFromBytes(bytes.left(15)));
        // The nil UUID is valid text, so the optional holds a value that is itself null. Callers
        // that want to refuse it must ask isNull as well.
        QVERIFY(parseUuid(QStringLiteral("00000000-0000-0000-0000-000000000000"))->isNull());
    }

    void hexTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QString() << true << QByteArray();
        QTest::newRow("mixed case") << QStringLiteral("0aFf") << true << QByteArray("\x0a\xff", 2);
        QTest::newRow("odd") << QStringLiteral("abc") << false << QByteArray();
        // QByteArray::fromHex skips characters that aren't hex digits. The fromHex tested here has
        // to refuse the whole text instead.
        QTest::newRow("not hex") << QStringLiteral("0g") << false << QByteArray();
        QTest::newRow("space") << QStringLiteral("0 ") << false << QByteArray();
    }
    void hexTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QByteArray, bytes);
        const auto decoded = fromHex(text);
        QCOMPARE(decoded.has_value(), valid);
        if (valid)
            QCOMPARE(*decoded, bytes);
    }
};

VELM_TEST_GUILESS_MAIN(PrimitivesTest)

} // namespace tst_primitives

#include "tst_primitives.moc"
