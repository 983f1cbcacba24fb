// P-256 agreement and signing keys, in memory and persisted in the software provider, checked
// against Python's cryptography and the openssl tool; the key blobs, status texts and the provider's
// files.

#include "sealing/devicekeys.h"
#include "sealing/softwarekeyprovider.h"
#include "tests/pythonoracle.h"
#include "tests/sealing/keyfixtures.h"
#include "tests/testmain.h"
#include "vault/crypto/p256.h"
#include "vault/crypto/primitives.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace tst_devicekeys {

using namespace velm;
using platform::keys::statusBadData;
using platform::keys::statusBadKeyset;

namespace {

// One line per key of ours: its point in hex. Python answers per line: its own point, the exchange
// of its key with ours, and its signature (DER) of the message "velmora" under a key of its own
// with that key's point.
constexpr char exchangeScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import hashes, serialization
enc = serialization.Encoding.X962
fmt = serialization.PublicFormat.UncompressedPoint
for line in sys.stdin:
    ours = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(line.strip()))
    mine = ec.generate_private_key(ec.SECP256R1())
    print(mine.public_key().public_bytes(enc, fmt).hex(), mine.exchange(ec.ECDH(), ours).hex())
)";

// Lines of point, message and r||s in hex: "ok" or "bad" per line; a PEM of the point for openssl
// goes to the folder named in the argument, with the DER signature.
constexpr char verifyScript[] = R"(
import sys, os
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.exceptions import InvalidSignature
folder = sys.argv[1]
for n, line in enumerate(sys.stdin):
    point, message, sig = (bytes.fromhex(x) for x in line.split())
    key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), point)
    der = encode_dss_signature(int.from_bytes(sig[:32], 'big'), int.from_bytes(sig[32:], 'big'))
    open(os.path.join(folder, '%d.pem' % n), 'wb').write(key.public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    open(os.path.join(folder, '%d.sig' % n), 'wb').write(der)
    open(os.path.join(folder, '%d.msg' % n), 'wb').write(message)
    try:
        key.verify(der, message, ec.ECDSA(hashes.SHA256()))
        print('ok')
    except InvalidSignature:
        print('bad')
)";

// Pads r and s to 32 bytes each, since either number may have leading zero bytes, so that the
// signature is 64 bytes long every time.
constexpr char signScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature
from cryptography.hazmat.primitives import hashes, serialization
for n in range(int(sys.argv[1])):
    key = ec.generate_private_key(ec.SECP256R1())
    message = ('message %d' % n).encode()
    r, s = decode_dss_signature(key.sign(message, ec.ECDSA(hashes.SHA256())))
    point = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    print(point.hex(), message.hex(), (r.to_bytes(32, 'big') + s.to_bytes(32, 'big')).hex())
)";

// Per line of a candidate point in hex: "refused" when Python's cryptography will not take it.
constexpr char pointScript[] = R"(
import sys
from cryptography.hazmat.primitives.asymmetric import ec
for line in sys.stdin:
    try:
        ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(line.strip()))
        print('accepted')
    except ValueError:
        print('refused')
)";

// The last row needs its newline as well, because join only puts one between rows.
QByteArray lines(const QList<QByteArray> &rows)
{
    return rows.join('\n') + '\n';
}

// Turns the outcome of a call into text that can be compared, the error's kind and detail with a
// space between, such as "systemFailure key blob size". Exceptions of other types pass through and
// fail the test.
QString cryptoDetail(const std::function<void()> &call)
{
    try {
        call();
    } catch (const crypto::CryptoError &error) {
        return QString::fromLatin1(crypto::CryptoError::kindName(error.kind())) + u' ' +
               QString::fromStdString(error.detail());
    }
    return QStringLiteral("no error");
}

} // namespace

class TestDeviceKeys : public QObject {
    Q_OBJECT

    testing::SoftwareProviderFixture m_fixture;
    // Shared by most tests, which therefore use key names of their own; tests that alter the
    // wrapping key open a separate fixture.
    std::shared_ptr<seal::SoftwareKeyProvider> m_provider;

    // Agreement keys of every kind: software, and persisted in the software provider.
    std::vector<std::shared_ptr<seal::AgreementKey>> agreementKeys()
    {
        // Returns an empty list when the persisted key cannot be made, which callers detect by
        // checking for two keys. Calling it again replaces the stored key "test.agree", since
        // creation overwrites a key of the same name.
        QString error;
        auto persisted = seal::createPersistedKey(m_provider, platform::keys::ecdhP256,
                                                  QStringLiteral("test.agree"), error);
        if (!persisted)
            return {};
        return {seal::SoftwareAgreementKey::generate(), seal::persistedAgreementKey(std::move(persisted))};
    }
    std::vector<std::shared_ptr<seal::SigningKey>> signingKeys()
    {
        QString error;
        auto persisted = seal::createPersistedKey(m_provider, platform::keys::ecdsaP256,
                                                  QStringLiteral("test.sign"), error);
        if (!persisted)
            return {};
        return {seal::SoftwareSigningKey::generate(), seal::persistedSigningKey(std::move(persisted))};
    }

private slots:
    void initTestCase()
    {
        // When this fails, Qt Test runs none of the test functions, so they may use m_provider
        // without checking it.
        m_provider = m_fixture.open();
        QVERIFY(m_provider);
    }

    void publicBlobs_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<QString>("outcome");
        // The header is "ECK1" followed by 32 as a little-endian number; with 64 bytes of
        // coordinates the blob is 72 bytes. The coordinates need not be on the curve, because the
        // conversion under test only looks at the layout.
        QByteArray good = QByteArray::fromHex("45434b3120000000") + QByteArray(64, '\x11');
        QTest::newRow("71 bytes") << good.left(71) << QStringLiteral("systemFailure key blob");
        // Byte 4 is the low byte of the coordinate size, so this claims 48-byte coordinates while
        // the length stays at 72.
        QByteArray size48 = good;
        size48[4] = 48;
        QTest::newRow("size 48") << size48 << QStringLiteral("systemFailure key blob size");
        // The magic is not examined when a point is taken out, so a blob with an unknown one still
        // converts.
        QByteArray otherMagic = good;
        otherMagic[0] = 'Z';
        QTest::newRow("any magic") << otherMagic << QStringLiteral("no error");
        QTest::newRow("longer") << good + "tail" << QStringLiteral("no error");
    }
    void publicBlobs()
    {
        // For accepted blobs the point must be 0x04 and the 64 bytes after the header; in the
        // "longer" row this also shows that the tail is ignored.
        QFETCH(QByteArray, blob);
        QFETCH(QString, outcome);
        QByteArray point;
        QCOMPARE(cryptoDetail([&] { point = seal::pointFromPublicBlob(blob); }), outcome);
        if (outcome == u"no error")
            QCOMPARE(point, '\x04' + blob.mid(8, 64));
    }

    void blobOfAPoint()
    {
        const QByteArray point = seal::randomPublicPoint();
        QVERIFY(crypto::p256::isPoint(point));
        const QByteArray blob = seal::publicBlobFromPoint(point, seal::ecdhPublicMagic);
        QCOMPARE(blob.left(8), QByteArray::fromHex("45434b3120000000"));
        QCOMPARE(blob.size(), 72);
        QCOMPARE(seal::pointFromPublicBlob(blob), point);
        // Only the magic tells a signing key's blob from an agreement key's, "ECS1" against
        // "ECK1".
        QCOMPARE(seal::publicBlobFromPoint(point, seal::ecdsaPublicMagic).left(4), QByteArray("ECS1"));
        QByteArray bytes("abc");
        seal::reverseBytes(bytes);
        QCOMPARE(bytes, QByteArray("cba"));
    }

    void agreementMatchesPython()
    {
        const auto ours = agreementKeys();
        QCOMPARE(ours.size(), size_t(2));
        // Our points go out first because Python needs them to compute its side. It answers with
        // its own point and the secret it got, and agree must reach the same bytes in the same
        // order, so a reversed secret would fail here.
        QList<QByteArray> rows;
        for (const auto &key : ours)
            rows.append(key->publicKey().toHex());
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(exchangeScript), {}, lines(rows));
        QVERIFY2(run.ok, qPrintable(run.error));
        const QList<QByteArray> answers = run.output.trimmed().split('\n');
        QCOMPARE(answers.size(), 2);
        for (size_t i = 0; i < ours.size(); ++i) {
            const QList<QByteArray> parts = answers[int(i)].split(' ');
            const QByteArray theirs = QByteArray::fromHex(parts[0]);
            QCOMPARE(ours[i]->agree(theirs).toHex(), parts[1]);
        }
        // Ours with each other, both ways, for every mix of software and persisted keys.
        for (const auto &a : ours) {
            // Two keys make four ordered pairs. The mixed pairs show that software and persisted
            // keys give secrets in the same form.
            for (const auto &b : ours)
                QCOMPARE(a->agree(b->publicKey()), b->agree(a->publicKey()));
        }
    }

    void signaturesVerifyElsewhere()
    {
        // Two keys with three messages each make six rows, which is where the six "ok" lines
        // expected from Python come from; a new message or key kind changes that number.
        const auto keys = signingKeys();
        QCOMPARE(keys.size(), size_t(2));
        QList<QByteArray> rows;
        for (const auto &key : keys) {
            // A message added here must not be empty: its hex would be blank, and the script's
            // split would find two fields where it unpacks three.
            for (const QByteArray &message :
                 {QByteArray("velmora"), QByteArray(1, '\0'), QByteArray(5000, 'x')}) {
                const QByteArray signature = key->sign(message);
                QCOMPARE(signature.size(), 64);
                QVERIFY(seal::verifySignature(key->publicKey(), message, signature));
                rows.append(key->publicKey().toHex() + ' ' + message.toHex() + ' ' + signature.toHex());
            }
        }
        QTemporaryDir folder;
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(verifyScript), {folder.path()}, lines(rows));
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output, QByteArray("ok\nok\nok\nok\nok\nok\n"));
        // The script named its files after the row number, so row n is checked from n.pem, n.sig
        // and n.msg. This repeats the check with the openssl tool, which must be on the path, or
        // waitForFinished returns false.
        for (int n = 0; n < rows.size(); ++n) {
            QProcess openssl;
            const QString base = folder.filePath(QString::number(n));
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                           base + QStringLiteral(".pem"), QStringLiteral("-signature"),
                           base + QStringLiteral(".sig"), base + QStringLiteral(".msg")});
            QVERIFY(openssl.waitForFinished(20000));
            QCOMPARE(openssl.readAllStandardOutput().trimmed(), QByteArray("Verified OK"));
        }
    }

    void pythonSignaturesVerifyHere()
    {
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(signScript), {QStringLiteral("20")});
        QVERIFY2(run.ok, qPrintable(run.error));
        const QList<QByteArray> rows = run.output.trimmed().split('\n');
        QCOMPARE(rows.size(), 20);
        for (const QByteArray &row : rows) {
            const QList<QByteArray> parts = row.split(' ');
            const QByteArray point = QByteArray::fromHex(parts[0]);
            const QByteArray message = QByteArray::fromHex(parts[1]);
            const QByteArray signature = QByteArray::fromHex(parts[2]);
            QVERIFY(seal::verifySignature(point, message, signature));
            // From here on one input at a time is spoiled while the others stay valid, so each
            // refusal has a single cause. A signature of 63 or 65 bytes must be refused as well,
            // not padded or cut.
            QVERIFY(!seal::verifySignature(point, message + 'x', signature));
            QVERIFY(!seal::verifySignature(point, message, signature.left(63)));
            QVERIFY(!seal::verifySignature(point, message, signature + 'x'));
            // Byte 63 is the last byte of s, so r stays intact.
            QByteArray flipped = signature;
            flipped[63] = char(flipped[63] ^ 1);
            QVERIFY(!seal::verifySignature(point, message, flipped));
            // Byte 64 is the last byte of Y. A given X has at most two matching Y values, y and p
            // - y, so changing Y by one takes the point off the curve.
            QByteArray offCurve = point;
            offCurve[64] = char(offCurve[64] ^ 1);
            QVERIFY(!seal::verifySignature(offCurve, message, signature));
        }
    }

    void pointsPythonRefusesAreRefused()
    {
        const QByteArray valid = seal::randomPublicPoint();
        QList<QByteArray> candidates;
        // Each candidate breaks a different rule of point decoding: off the curve, all zero,
        // coordinates above the field prime, X equal to the prime, and a wrong prefix byte.
        QByteArray offCurve = valid;
        offCurve[64] = char(offCurve[64] ^ 1);
        candidates << offCurve;
        candidates << QByteArray(1, '\x04') + QByteArray(64, '\0');
        candidates << QByteArray(1, '\x04') + QByteArray(64, '\xff');
        // x = p, y of the valid point
        candidates << QByteArray::fromHex(
                          "04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff") +
                          valid.mid(33);
        // 0x06 is the prefix of the hybrid encoding. The coordinates are still those of a valid
        // point, so only the prefix can cause the refusal.
        QByteArray hybrid = valid;
        hybrid[0] = '\x06';
        candidates << hybrid;
        // Random coordinates satisfy the curve equation with a chance of about 1 in 2^256, so
        // these count as invalid without a check beforehand.
        for (int i = 0; i < 20; ++i)
            candidates << QByteArray(1, '\x04') + crypto::randomBytes(64);
        QList<QByteArray> rows;
        for (const QByteArray &point : candidates)
            rows.append(point.toHex());
        const testing::PythonRun run = testing::runPython(QString::fromLatin1(pointScript), {}, lines(rows));
        QVERIFY2(run.ok, qPrintable(run.error));
        const QList<QByteArray> answers = run.output.trimmed().split('\n');
        QCOMPARE(answers.size(), candidates.size());
        const auto keys = agreementKeys();
        for (int i = 0; i < candidates.size(); ++i) {
            // Python's refusal confirms that the candidate really is invalid before our own
            // answers are judged.
            QCOMPARE(answers[i], QByteArray("refused"));
            QVERIFY(!crypto::p256::isPoint(candidates[i]));
            for (const auto &key : keys)
                QCOMPARE(cryptoDetail([&] { key->agree(candidates[i]); }),
                         QStringLiteral("malformed not a P-256 point"));
            // Verification answers false for a bad point where agree throws. Both halves of this
            // signature are small nonzero numbers within range, so its format gives no reason to
            // refuse it.
            QVERIFY(!seal::verifySignature(candidates[i], "m", QByteArray(64, '\x01')));
        }
    }

    void privateBlobs()
    {
        const auto key = seal::SoftwareAgreementKey::generate();
        // Layout: bytes 0 to 7 hold the magic "ECK2" and the size 32, 8 to 71 the coordinates, 72
        // to 103 the scalar, which makes 104 bytes.
        QByteArray blob = key->privateBlob();
        QCOMPARE(blob.size(), 104);
        QCOMPARE(blob.left(8), QByteArray::fromHex("45434b3220000000"));
        QCOMPARE(blob.mid(8, 64), key->publicKey().mid(1));
        // Python derives the point from the scalar alone, reading it as a big-endian number. A
        // match shows that the stored scalar belongs to the stored point and has the right byte
        // order.
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(testing::scalarPointScript), {}, blob.mid(72).toHex() + '\n');
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output.trimmed(), key->publicKey().toHex());
        QCOMPARE(seal::SoftwareAgreementKey::fromPrivateBlob(blob)->publicKey(), key->publicKey());
        const QByteArray peer = seal::randomPublicPoint();
        QCOMPARE(seal::SoftwareAgreementKey::fromPrivateBlob(blob)->agree(peer), key->agree(peer));

        const QString notAKey = QStringLiteral("malformed not a P-256 key");
        QCOMPARE(cryptoDetail([&] { seal::SoftwareAgreementKey::fromPrivateBlob(blob.left(103)); }), notAKey);
        QCOMPARE(cryptoDetail([&] { seal::SoftwareAgreementKey::fromPrivateBlob(blob + 'x'); }), notAKey);
        // Both the point and the scalar are valid here but do not belong together, so loading must
        // compare them and not just accept each one.
        QByteArray otherPoint = blob;
        otherPoint.replace(8, 64, seal::randomPublicPoint().mid(1));
        QCOMPARE(cryptoDetail([&] { seal::SoftwareAgreementKey::fromPrivateBlob(otherPoint); }), notAKey);
        // Zero is not a private scalar, as it would give the point at infinity.
        QByteArray zeroScalar = blob;
        zeroScalar.replace(72, 32, QByteArray(32, '\0'));
        QCOMPARE(cryptoDetail([&] { seal::SoftwareAgreementKey::fromPrivateBlob(zeroScalar); }), notAKey);
        // Changing "ECK2" to "ECK1" marks the blob as public. The magic does count for private
        // blobs, unlike in pointFromPublicBlob.
        QByteArray publicMagic = blob;
        publicMagic[3] = '1';
        QCOMPARE(cryptoDetail([&] { seal::SoftwareAgreementKey::fromPrivateBlob(publicMagic); }), notAKey);
        crypto::wipe(blob);
    }

    void statusTexts_data()
    {
        QTest::addColumn<QByteArray>("what");
        QTest::addColumn<quint32>("status");
        QTest::addColumn<QString>("text");
        // The status is printed as unsigned, lower-case hex without leading zeros: 5 becomes 0x5,
        // and a value with its top bit set does not turn negative.
        QTest::newRow("bad keyset") << QByteArray("finalize") << quint32(0x80090016)
                                    << QStringLiteral("finalize 0x80090016");
        QTest::newRow("small") << QByteArray("finalize") << quint32(5) << QStringLiteral("finalize 0x5");
        QTest::newRow("letters") << QByteArray("provider") << quint32(0xABCDEF)
                                 << QStringLiteral("provider 0xabcdef");
        QTest::newRow("zero") << QByteArray("create") << quint32(0) << QStringLiteral("create 0x0");
    }
    void statusTexts()
    {
        QFETCH(QByteArray, what);
        QFETCH(quint32, status);
        QFETCH(QString, text);
        QCOMPARE(seal::describeStatus(what.constData(), status), text);
    }

    void keyPrefixOfATestRun()
    {
        // The variable may be inherited from the environment, so it is cleared first to get the
        // plain prefix.
        qunsetenv("VELMORA_DATA_DIR");
        QCOMPARE(seal::sealingKeyPrefix(), QStringLiteral("Velmora.Sealing"));
        qputenv("VELMORA_DATA_DIR", "/tmp/velmora-keys-test");
        const QString prefix = seal::sealingKeyPrefix();
        // Cleared before the check, because a failing QVERIFY2 returns at once and would leave the
        // variable set for later tests.
        qunsetenv("VELMORA_DATA_DIR");
        QVERIFY2(QRegularExpression(QStringLiteral("^Velmora\\.Sealing\\.test-[0-9a-f]{12}$"))
                     .match(prefix)
                     .hasMatch(),
                 qPrintable(prefix));
    }

    void theTpmNeverOpens()
    {
        quint32 status = 0;
        QVERIFY(!platform::keys::openTpmProvider(status));
        QCOMPARE(status, platform::keys::statusDeviceNotFound);
        // Provider 0 of the system's list gives the same answer as opening the TPM directly, so
        // callers see "device not found" and can go on to another provider.
        QVERIFY(!seal::systemKeyProviders()(0, status));
        QCOMPARE(status, platform::keys::statusDeviceNotFound);
    }

    void providerFiles()
    {
        QString error;
        const QString name = QStringLiteral("test.files");
        auto made = seal::createPersistedKey(m_provider, platform::keys::ecdhP256, name, error);
        QVERIFY2(made, qPrintable(error));
        const QString path = m_fixture.folder() + u'/' + name + QStringLiteral(".key");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits that stat reports along with the permissions. Only the
        // owner may read the key file or enter its folder.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(m_fixture.folder()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));

        // Starts as true so that the later check proves openPersistedKey cleared it.
        bool missing = true;
        auto opened = seal::openPersistedKey(m_provider, name, missing);
        QVERIFY(opened);
        QVERIFY(!missing);
        QCOMPARE(opened->point, made->point);
        // Equal points alone would only show that the stored public half was read back. Equal
        // secrets with a fresh peer show that the scalar was recovered too. Both keys are moved
        // away here, so their points have to be compared before.
        const QByteArray peer = seal::randomPublicPoint();
        QCOMPARE(seal::persistedAgreementKey(std::move(opened))->agree(peer),
                 seal::persistedAgreementKey(std::move(made))->agree(peer));

        // Creating again replaces the key.
        auto again = seal::createPersistedKey(m_provider, platform::keys::ecdhP256, name, error);
        QVERIFY(again);
        auto reopened = seal::openPersistedKey(m_provider, name, missing);
        QVERIFY(reopened);
        QCOMPARE(reopened->point, again->point);

        // Another user's wrapping key opens nothing.
        auto foreign = std::make_shared<seal::SoftwareKeyProvider>(m_fixture.folder(),
                                                                   crypto::Key::random().toByteArray());
        std::unique_ptr<platform::keys::ProviderKey> key;
        QCOMPARE(foreign->openKey(name, key), statusBadData);

        // A file under another name: the name is bound to the sealed scalar.
        QVERIFY(QFile::copy(path, m_fixture.folder() + QStringLiteral("/test.renamed.key")));
        // The copy is identical byte for byte and the wrapping key is the right one, so the
        // changed name alone makes it fail.
        QCOMPARE(m_provider->openKey(QStringLiteral("test.renamed"), key), statusBadData);

        // After deletion the key is reported as missing, not damaged, and deleting it a second
        // time gives the status for an unknown key.
        QCOMPARE(m_provider->deleteKey(name), platform::keys::statusSuccess);
        QVERIFY(!seal::openPersistedKey(m_provider, name, missing));
        QVERIFY(missing);
        QCOMPARE(m_provider->deleteKey(name), statusBadKeyset);
        // A name with a path separator is treated on opening as a key that does not exist, but
        // refused on creation as an invalid parameter.
        QCOMPARE(m_provider->openKey(QStringLiteral("../escape"), key), statusBadKeyset);
        QCOMPARE(m_provider->createKey(platform::keys::ecdhP256, QStringLiteral("a/b"), key),
                 platform::keys::statusInvalidParameter);
    }

    void damagedKeyFiles_data()
    {
        // Each row names the part of the file that the offset falls in. Offset 130 is the last
        // byte of a 131-byte file.
        QTest::addColumn<int>("offset"); // -1: cut short
        QTest::newRow("magic") << 0;
        QTest::newRow("algorithm") << 5;
        QTest::newRow("point") << 40;
        QTest::newRow("nonce") << 75;
        QTest::newRow("sealed scalar") << 90;
        QTest::newRow("tag") << 130;
        QTest::newRow("cut short") << -1;
    }
    void damagedKeyFiles()
    {
        QFETCH(int, offset);
        QString error;
        const QString name = QStringLiteral("test.damaged");
        QVERIFY(seal::createPersistedKey(m_provider, platform::keys::ecdsaP256, name, error));
        QFile file(m_fixture.folder() + u'/' + name + QStringLiteral(".key"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Pins the file size that the offsets rely on. If the format grows, this fails first and
        // the table above has to be adjusted.
        QCOMPARE(bytes.size(), 131);
        if (offset < 0)
            bytes.chop(1);
        else
            bytes[offset] = char(bytes[offset] ^ 0x40);
        // Reading left the position at the end, so without the seek the write would start at byte
        // 131 and leave a gap of zeros before it.
        file.resize(0);
        file.seek(0);
        file.write(bytes);
        file.close();
        // Starts as true because a damaged file must be reported as present: missing has to come
        // back false although no key is returned.
        bool missing = true;
        std::unique_ptr<platform::keys::ProviderKey> key;
        QCOMPARE(m_provider->openKey(name, key), statusBadData);
        QVERIFY(!seal::openPersistedKey(m_provider, name, missing));
        QVERIFY(!missing);
    }

    void symbolicLinksAreNotFollowed()
    {
        QString error;
        QVERIFY(seal::createPersistedKey(m_provider, platform::keys::ecdhP256, QStringLiteral("test.target"),
                                         error));
        // The link points at an intact key file in the same folder, so neither a broken target nor
        // a foreign folder explains the refusal.
        const QString link = m_fixture.folder() + QStringLiteral("/test.link.key");
        QVERIFY(QFile::link(m_fixture.folder() + QStringLiteral("/test.target.key"), link));
        std::unique_ptr<platform::keys::ProviderKey> key;
        QCOMPARE(m_provider->openKey(QStringLiteral("test.link"), key), statusBadData);
        // Making a key of that name replaces the link instead of writing through it.
        const QByteArray target = [&] {
            // The target is read before the key is made under the link's name, so that the
            // comparison afterwards would reveal a write that went through the link.
            QFile f(m_fixture.folder() + QStringLiteral("/test.target.key"));
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        QVERIFY(seal::createPersistedKey(m_provider, platform::keys::ecdhP256, QStringLiteral("test.link"),
                                         error));
        QVERIFY(!QFileInfo(link).isSymLink());
        QFile f(m_fixture.folder() + QStringLiteral("/test.target.key"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), target);

        // A link in the folder's place: the provider does not open.
        QTemporaryDir other;
        // The link leads to a folder that works with these same secrets, as m_provider shows, so
        // being a link is the only reason for the failure.
        const QString linkedFolder = other.filePath(QStringLiteral("velmora-keys"));
        QVERIFY(QFile::link(m_fixture.folder(), linkedFolder));
        quint32 status = 0;
        QVERIFY(!seal::SoftwareKeyProvider::open(linkedFolder, m_fixture.secrets, status));
        QCOMPARE(status, platform::keys::statusFailure);
    }

    void theWrappingKeyIsMadeOnce()
    {
        // Uses its own fixture because the end of the test overwrites the wrapping key, which
        // would spoil the shared one.
        testing::SoftwareProviderFixture fixture;
        QCOMPARE(fixture.secrets->read(QString::fromLatin1(seal::softwareWrappingKeyName)), std::nullopt);
        QString error;
        auto first = fixture.open();
        QVERIFY(first);
        // The first open found no wrapping key and stored a new one of 32 bytes. The second open
        // must leave it unchanged, or the key file made in between could no longer be read.
        const std::optional<QByteArray> wrapping =
            fixture.secrets->read(QString::fromLatin1(seal::softwareWrappingKeyName));
        QVERIFY(wrapping && wrapping->size() == 32);
        auto made =
            seal::createPersistedKey(first, platform::keys::ecdhP256, QStringLiteral("test.once"), error);
        QVERIFY(made);
        bool missing = false;
        auto second = fixture.open();
        QVERIFY(second);
        QCOMPARE(fixture.secrets->read(QString::fromLatin1(seal::softwareWrappingKeyName)), wrapping);
        auto opened = seal::openPersistedKey(second, QStringLiteral("test.once"), missing);
        QVERIFY(opened);
        QCOMPARE(opened->point, made->point);
        // A damaged wrapping key opens no provider.
        fixture.secrets->write(QString::fromLatin1(seal::softwareWrappingKeyName), "short");
        // Calls the provider's open directly, since the fixture's open drops the status and
        // returns only null. The stored value now has 5 bytes instead of 32, and it is reported as
        // bad data instead of being replaced by a new key.
        quint32 status = 0;
        QVERIFY(!seal::SoftwareKeyProvider::open(fixture.folder(), fixture.secrets, status));
        QCOMPARE(status, statusBadData);
    }

    // Two programs opening the provider at once on a keyring with no wrapping key yet, each read
    // answered late (as a keyring over the bus may be): the second waits for the first, so both
    // keep the one key the keyring holds, and a key made by either opens in the other. Without
    // the wait each kept the key it wrote, and one of them sealed key files nobody could reopen.
    void programsStartingAtOnceShareTheWrappingKey()
    {
        // Reads take their answer when asked and give it 100 ms later.
        class SlowStore : public seal::SecretStore {
        public:
            std::optional<QByteArray> read(const QString &name) override
            {
                // The value is taken before the pause, so a caller can be holding an outdated "no
                // key" while another program writes one. Pausing first would hide that case.
                std::optional<QByteArray> value = inner.read(name);
                QThread::msleep(100);
                return value;
            }
            void write(const QString &name, const QByteArray &bytes) override { inner.write(name, bytes); }
            void remove(const QString &name) override { inner.remove(name); }

        private:
            seal::MemorySecretStore inner;
        };
        testing::SoftwareProviderFixture fixture;
        // Both threads share this one store, as two programs share one keyring.
        auto store = std::make_shared<SlowStore>();
        std::shared_ptr<seal::SoftwareKeyProvider> providers[2];
        // Nonzero at the start, so an untouched status cannot be mistaken for success.
        quint32 statuses[2] = {1, 1};
        std::unique_ptr<QThread> threads[2];
        for (int i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it while the thread runs.
            // Each thread writes only its own slots in the two arrays, so these need no lock.
            threads[i].reset(QThread::create([&, i] {
                providers[i] = seal::SoftwareKeyProvider::open(fixture.folder(), store, statuses[i]);
            }));
            threads[i]->start();
            // Starts the second thread about 10 ms after the first, well inside the 100 ms that
            // the first one's read takes, so the two openings overlap.
            QThread::msleep(10);
        }
        // The providers may be read only once both threads have ended. The limit of 10 seconds
        // turns two openings that block each other into a failure instead of a hang.
        for (auto &thread : threads)
            QVERIFY(thread->wait(10000));
        QVERIFY(providers[0] && providers[1]);
        QString error;
        // The key is sealed by one provider and opened by the other, which works only if both hold
        // the same wrapping key; comparing the stored key alone would not show what each keeps in
        // memory.
        auto made = seal::createPersistedKey(providers[0], platform::keys::ecdhP256, QStringLiteral("test.race"), error);
        QVERIFY2(made, qPrintable(error));
        bool missing = false;
        auto opened = seal::openPersistedKey(providers[1], QStringLiteral("test.race"), missing);
        QVERIFY2(opened, "a key made by the first program does not open in the second");
        QCOMPARE(opened->point, made->point);
    }
};

VELM_TEST_GUILESS_MAIN(TestDeviceKeys)

#include "tst_devicekeys.moc"

} // namespace tst_devicekeys
