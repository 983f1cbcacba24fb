/*
 * Compares the AES-GCM, HKDF, HMAC and SHA-256 functions with published test vectors, and HKDF
 * also with the openssl command. Each vector test reads one file into records, decodes their hex
 * fields and compares the result with the expected bytes. It also counts the records it used,
 * because a loop over an empty list would otherwise pass without testing anything. The vector
 * files and the openssl program have to be installed for these tests to succeed.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/primitives.h"

#include <QProcess>
#include <QTest>

namespace tst_vectors {

using namespace velm;
using namespace velm::crypto;
using namespace velm::testing;

namespace {

QList<VectorRecord> vectors(const QString &relative)
{
    const QList<VectorRecord> records = readVectorFile(cryptoVectorPath(relative));
    // This only warns; the test itself fails later, when its count of checked records stays at 0.
    if (records.isEmpty())
        qWarning("no vectors in %s (python3-cryptography-vectors)", qPrintable(relative));
    return records;
}

// The cases this API can express: 96-bit nonces and 128-bit tags.
bool ourShape(const VectorRecord &record)
{
    return record.value(QStringLiteral("IVlen")) == QLatin1String("96")
        && record.value(QStringLiteral("Taglen")) == QLatin1String("128");
}

} // namespace

class VectorsTest : public QObject {
    Q_OBJECT

private slots:
    void gcmEncrypt()
    {
        int checked = 0;
        for (const VectorRecord &r : vectors(QStringLiteral("ciphers/AES/GCM/gcmEncryptExtIV256.rsp"))) {
            if (!ourShape(r))
                continue;
            const Key key = Key::fromBytes(hexBytes(r.value(QStringLiteral("Key"))));
            const QByteArray iv = hexBytes(r.value(QStringLiteral("IV")));
            const QByteArray plain = hexBytes(r.value(QStringLiteral("PT")));
            const QByteArray ad = hexBytes(r.value(QStringLiteral("AAD")));
            // The tag follows the ciphertext directly, the order in which aesGcmSeal returns them
            // and aesGcmOpen expects them.
            const QByteArray expected = hexBytes(r.value(QStringLiteral("CT")) + r.value(QStringLiteral("Tag")));
            QCOMPARE(aesGcmSeal(plain, key, iv, ad), expected);
            QCOMPARE(aesGcmOpen(expected, key, iv, ad), plain);
            ++checked;
        }
        // The file also has shapes that are skipped, so this is a lower bound and not an exact
        // count.
        QVERIFY2(checked >= 100, qPrintable(QString::number(checked)));
    }

    void gcmDecrypt()
    {
        int passes = 0;
        int failures = 0;
        for (const VectorRecord &r : vectors(QStringLiteral("ciphers/AES/GCM/gcmDecrypt256.rsp"))) {
            if (!ourShape(r))
                continue;
            const Key key = Key::fromBytes(hexBytes(r.value(QStringLiteral("Key"))));
            const QByteArray iv = hexBytes(r.value(QStringLiteral("IV")));
            const QByteArray ad = hexBytes(r.value(QStringLiteral("AAD")));
            const QByteArray sealed = hexBytes(r.value(QStringLiteral("CT")) + r.value(QStringLiteral("Tag")));
            // A record with FAIL must not open. The error carries no detail, so it tells the
            // caller nothing more than that authentication failed.
            if (r.contains(QStringLiteral("FAIL"))) {
                const auto caught = catchCryptoError([&] { aesGcmOpen(sealed, key, iv, ad); });
                QCOMPARE(caught.kind, int(CryptoError::AuthenticationFailed));
                QCOMPARE(caught.detail, QString());
                ++failures;
            } else {
                QCOMPARE(aesGcmOpen(sealed, key, iv, ad), hexBytes(r.value(QStringLiteral("PT"))));
                ++passes;
            }
        }
        // Counted apart, so that neither accepted nor refused messages can be missing from the run
        // without notice.
        QVERIFY(passes >= 50);
        QVERIFY(failures >= 50);
    }

    void hkdf()
    {
        int checked = 0;
        for (const VectorRecord &r : vectors(QStringLiteral("KDF/rfc-5869-HKDF-SHA256.txt"))) {
            const QByteArray okm = hexBytes(r.value(QStringLiteral("OKM")));
            // L is the number of bytes to derive, and OKM has that same length.
            QCOMPARE(hkdfSha256(hexBytes(r.value(QStringLiteral("IKM"))), hexBytes(r.value(QStringLiteral("salt"))),
                                hexBytes(r.value(QStringLiteral("info"))), r.value(QStringLiteral("L")).toInt()),
                     okm);
            ++checked;
        }
        // RFC 5869 has three cases for SHA-256, and a lost record should fail the test.
        QCOMPARE(checked, 3);
    }

    void hmac()
    {
        int checked = 0;
        for (const VectorRecord &r : vectors(QStringLiteral("HMAC/rfc-4231-sha256.txt"))) {
            QCOMPARE(hmacSha256(hexBytes(r.value(QStringLiteral("Msg"))), hexBytes(r.value(QStringLiteral("Key")))),
                     hexBytes(r.value(QStringLiteral("MD"))));
            ++checked;
        }
        QVERIFY(checked >= 6);
    }

    void sha256ShortMessages()
    {
        int checked = 0;
        for (const VectorRecord &r : vectors(QStringLiteral("hashes/SHA2/SHA256ShortMsg.rsp"))) {
            // Len counts bits, so 24 means 3 bytes. The empty message is written as 00 with a Len
            // of 0, and left(0) removes that byte.
            const int bytes = r.value(QStringLiteral("Len")).toInt() / 8;
            QCOMPARE(sha256(hexBytes(r.value(QStringLiteral("Msg"))).left(bytes)), hexBytes(r.value(QStringLiteral("MD"))));
            ++checked;
        }
        // One message for each length from 0 to 64 bytes.
        QCOMPARE(checked, 65);
    }

    // OpenSSL's own HKDF, at the shortest and the longest length, with random inputs.
    void hkdfAgainstOpenssl_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("emptySalt");
        QTest::newRow("1") << 1 << false;
        // HKDF can give at most 255 blocks of the hash length, and 255 × 32 is 8160.
        QTest::newRow("8160") << 8160 << false;
        QTest::newRow("8160, empty salt") << 8160 << true;
    }
    void hkdfAgainstOpenssl()
    {
        QFETCH(int, length);
        QFETCH(bool, emptySalt);
        // New inputs in each run, which the fixed vectors cannot offer.
        const QByteArray ikm = randomBytes(45);
        const QByteArray salt = emptySalt ? QByteArray() : randomBytes(19);
        const QByteArray info = randomBytes(30);
        QStringList arguments{QStringLiteral("kdf"), QStringLiteral("-keylen"), QString::number(length),
                              QStringLiteral("-kdfopt"), QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"),
                              QStringLiteral("hexkey:") + QString::fromLatin1(ikm.toHex())};
        // HKDF treats a missing salt like an empty one, so the option is simply left out.
        if (!emptySalt)
            arguments << QStringLiteral("-kdfopt") << QStringLiteral("hexsalt:") + QString::fromLatin1(salt.toHex());
        // The name of the function has to come after all the options.
        arguments << QStringLiteral("-kdfopt") << QStringLiteral("hexinfo:") + QString::fromLatin1(info.toHex())
                  << QStringLiteral("HKDF");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        // This is also false when the program could not be started, so the exit code below belongs
        // to a real run.
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        // openssl prints the bytes as hex pairs with colons between them and a line break at the
        // end.
        const QByteArray expected = QByteArray::fromHex(openssl.readAllStandardOutput().trimmed().replace(':', ""));
        // Checked first, so that unexpected output shows up as a wrong size and is not blamed on
        // hkdfSha256.
        QCOMPARE(expected.size(), length);
        QCOMPARE(hkdfSha256(ikm, salt, info, length), expected);
    }
};

VELM_TEST_GUILESS_MAIN(VectorsTest)

} // namespace tst_vectors

#include "tst_vectors.moc"
