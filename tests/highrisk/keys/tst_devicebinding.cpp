// Device-bound keys over this computer's bound-key provider (the machine key file stand-in for a
// TPM) and over software keys, with a secret store in memory; agreement and the opaque blobs
// checked with Python's cryptography, and blobs that come back changed refused.

#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/securitymodeerror.h"
#include "platform/boundkeys.h"
#include "sealing/devicekeys.h"
#include "sealing/secretstore.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/cryptoerror.h"
#include "vault/crypto/p256.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tst_devicebinding {

using namespace velm;
using namespace velm::hrsm;

namespace {

// Per line "machine key, blob, peer point" in hex: the blob opened with AES-GCM under the machine
// key (header as associated data), then that scalar's point and its exchange with the peer.
constexpr char openBlobScript[] = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives import serialization
for line in sys.stdin:
    key, blob, peer = (bytes.fromhex(x) for x in line.split())
    scalar = AESGCM(key).decrypt(blob[8:20], blob[20:], blob[:8])
    d = ec.derive_private_key(int.from_bytes(scalar, 'big'), ec.SECP256R1())
    peer_key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), peer)
    point = d.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    print(point.hex(), d.exchange(ec.ECDH(), peer_key).hex())
)";

// Machine key and header in hex as arguments: blobs sealing the scalars 0, n, 2^256 - 1 and 1.
constexpr char sealScalarsScript[] = R"(
import sys, os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, header = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
n = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
for d in (0, n, 2**256 - 1, 1):
    nonce = os.urandom(12)
    print((header + nonce + AESGCM(key).encrypt(nonce, d.to_bytes(32, 'big'), header)).hex())
)";

// Forgets a name on its second read, as if another program removed the binding meanwhile.
class VanishingStore : public seal::MemorySecretStore {
public:
    // The counter moves only while the flag is set. The first read after that still finds the
    // bytes and every later one reports nothing, although the base class keeps them.
    std::optional<QByteArray> read(const QString &name) override
    {
        if (vanishOnSecondRead && ++reads >= 2)
            return std::nullopt;
        return MemorySecretStore::read(name);
    }
    // Writes are counted whether or not the flag is set, so a test can show that a call wrote once
    // or not at all.
    void write(const QString &name, const QByteArray &bytes) override
    {
        ++writes;
        MemorySecretStore::write(name, bytes);
    }
    bool vanishOnSecondRead = false;
    int reads = 0;
    int writes = 0;
};

// Turns the outcome of a call into a text that QCOMPARE can print. A call that returns normally
// gives "(no failure)", so an expected exception that never comes shows up as a mismatch.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no failure)");
}

} // namespace

// Slots with a kind column run once for each binding store, which holds both to the same contract.
// The others concern only the machine key file and the blobs sealed under it.
class TestDeviceBinding : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void lifecycle_data();
    void lifecycle();
    void replaceWithoutFreshWritesBackTheSameBytes_data();
    void replaceWithoutFreshWritesBackTheSameBytes();
    void bindingThatVanishedStaysGone_data();
    void bindingThatVanishedStaysGone();
    void notAPointFailsFirst_data();
    void notAPointFailsFirst();
    void replacedMachineKeyPlaysAClearedTpm();
    void changedBlobsDoNotLoad_data();
    void changedBlobsDoNotLoad();
    void scalarsOutOfRangeDoNotLoad();
    void agreementMatchesPython();
    void probeAndReport();
    void unusableMachineKey();
    void statusDetails();

private:
    // Any kind other than "tpm" gets the software store, so a misspelt row would silently test
    // that one.
    std::shared_ptr<DeviceBindingStore> makeStore(const QString &kind, std::shared_ptr<seal::SecretStore> secrets)
    {
        if (kind == u"tpm")
            return std::make_shared<TpmBindingStore>(std::move(secrets));
        return std::make_shared<SoftwareBindingStore>(std::move(secrets));
    }
    // Call this only from a _data slot, since addColumn and newRow act on the table Qt is filling
    // at that moment.
    void kinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("machine-bound") << QStringLiteral("tpm");
        QTest::newRow("software") << QStringLiteral("software");
    }
    QString machineKeyPath() const
    {
        return platform::boundkeys::machineKeyFolder() + u'/' + platform::boundkeys::machineKeyFileName();
    }

    // The folder stands in for the user's data folder and is deleted with the test object,
    // together with the machine key inside it.
    QTemporaryDir home;
};

void TestDeviceBinding::initTestCase()
{
    QVERIFY(home.isValid());
    // This has to happen before the first store is made, because making one creates the machine
    // key file in the data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    qunsetenv("VELMORA_DATA_DIR");
    // init() deletes the machine key file before every test. If the folder were not the temporary
    // one, that would remove a real key; a failure here keeps Qt from running the tests at all.
    QVERIFY(platform::boundkeys::machineKeyFolder().startsWith(home.path()));
}

void TestDeviceBinding::init()
{
    // Every test starts with a machine key of its own.
    QFile::remove(machineKeyPath());
}

void TestDeviceBinding::lifecycle_data()
{
    kinds();
}

void TestDeviceBinding::lifecycle()
{
    QFETCH(QString, kind);
    auto secrets = std::make_shared<seal::MemorySecretStore>();
    const auto store = makeStore(kind, secrets);
    QVERIFY(!store->isHardware());

    // Loading an unknown name gives a null key and does not throw. Replacing one throws
    // bindingMissing with either value of the flag.
    QVERIFY(!store->load(QStringLiteral("never")));
    QCOMPARE(messageOf([&] { store->replace(QStringLiteral("never"), false); }), QStringLiteral("bindingMissing"));
    QCOMPARE(messageOf([&] { store->replace(QStringLiteral("never"), true); }), QStringLiteral("bindingMissing"));
    // A failed replace must not leave an entry behind. Bindings are stored under "binding."
    // followed by the name.
    QVERIFY(!secrets->read(QStringLiteral("binding.never")));

    const BindingKey made = store->create(QStringLiteral("private"));
    QVERIFY(crypto::p256::isPoint(made->publicKey()));
    QVERIFY(secrets->read(QStringLiteral("binding.private")));
    const BindingKey loaded = store->load(QStringLiteral("private"));
    QVERIFY(loaded);
    QCOMPARE(loaded->publicKey(), made->publicKey());

    // The key agrees with a software key from both sides, big-endian X either way.
    const auto peer = seal::SoftwareAgreementKey::generate();
    const QByteArray ours = loaded->agree(peer->publicKey());
    // The shared secret is the X coordinate, 32 bytes on P-256. Both sides must get the same
    // bytes, and the created and the loaded key must behave alike.
    QCOMPARE(ours.size(), 32);
    QCOMPARE(ours, peer->agree(made->publicKey()));
    QCOMPARE(made->agree(peer->publicKey()), ours);

    const BindingKey fresh = store->replace(QStringLiteral("private"), true);
    QVERIFY(fresh->publicKey() != made->publicKey());
    // Loading again shows that the new key was stored and not merely returned.
    QCOMPARE(store->load(QStringLiteral("private"))->publicKey(), fresh->publicKey());

    store->remove(QStringLiteral("private"));
    QVERIFY(!store->load(QStringLiteral("private")));
    // Removing a binding that is already gone passes silently.
    store->remove(QStringLiteral("private"));
    QCOMPARE(messageOf([&] { store->replace(QStringLiteral("private"), true); }), QStringLiteral("bindingMissing"));
}

void TestDeviceBinding::replaceWithoutFreshWritesBackTheSameBytes_data()
{
    kinds();
}

void TestDeviceBinding::replaceWithoutFreshWritesBackTheSameBytes()
{
    QFETCH(QString, kind);
    // The store is used only for its count of writes here; the vanishing stays switched off.
    auto secrets = std::make_shared<VanishingStore>();
    const auto store = makeStore(kind, secrets);
    const BindingKey made = store->create(QStringLiteral("second"));
    const QByteArray before = *secrets->read(QStringLiteral("binding.second"));
    const int writes = secrets->writes;
    const BindingKey kept = store->replace(QStringLiteral("second"), false);
    // One write is expected although the bytes do not change. Returning the loaded key without
    // storing it would fail here.
    QCOMPARE(secrets->writes, writes + 1);
    QCOMPARE(*secrets->read(QStringLiteral("binding.second")), before);
    QCOMPARE(kept->publicKey(), made->publicKey());
}

void TestDeviceBinding::bindingThatVanishedStaysGone_data()
{
    kinds();
}

void TestDeviceBinding::bindingThatVanishedStaysGone()
{
    QFETCH(QString, kind);
    auto secrets = std::make_shared<VanishingStore>();
    const auto store = makeStore(kind, secrets);
    store->create(QStringLiteral("private"));
    const int writes = secrets->writes;
    // Set after create(), so only the reads made by replace() count. The first finds the binding
    // and the second finds it gone.
    secrets->vanishOnSecondRead = true;
    QCOMPARE(messageOf([&] { store->replace(QStringLiteral("private"), true); }), QStringLiteral("bindingMissing"));
    // A replace that wrote its new key without looking again would bring back a binding that was
    // removed in the meantime.
    QCOMPARE(secrets->writes, writes);
}

void TestDeviceBinding::notAPointFailsFirst_data()
{
    kinds();
}

void TestDeviceBinding::notAPointFailsFirst()
{
    QFETCH(QString, kind);
    const auto store = makeStore(kind, std::make_shared<seal::MemorySecretStore>());
    const BindingKey key = store->create(QStringLiteral("k"));
    QByteArray notOnCurve = seal::randomPublicPoint();
    // Byte 64 is the last of Y in the 65-byte uncompressed form. Only two values of Y fit a given
    // X, so flipping the lowest bit takes a random point off the curve, barring a negligible
    // chance.
    notOnCurve[64] = char(notOnCurve[64] ^ 1);
    // The other three peers are of the right length but all zero, one byte short with a plausible
    // first byte, and empty.
    for (const QByteArray &peer : {notOnCurve, QByteArray(65, '\0'), QByteArray(64, '\x04'), QByteArray()}) {
        try {
            key->agree(peer);
            // QFAIL leaves the function, so a peer that is accepted ends the test at once.
            QFAIL("agreement with a non-point succeeded");
        } catch (const crypto::CryptoError &error) {
            // The same kind and text are expected from both stores, so callers need not know which
            // one made the key.
            QCOMPARE(error.kind(), int(crypto::CryptoError::Malformed));
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("malformed: not a P-256 point"));
        }
    }
}

void TestDeviceBinding::replacedMachineKeyPlaysAClearedTpm()
{
    auto secrets = std::make_shared<seal::MemorySecretStore>();
    // The temporary store is gone after this line, but the key it made stays usable for the
    // comparison further down.
    const BindingKey before = TpmBindingStore(secrets).create(QStringLiteral("private"));
    const QByteArray blob = *secrets->read(QStringLiteral("binding.private"));

    QVERIFY(QFile::remove(machineKeyPath()));
    // The new store works with a new machine key, while the secret store still holds the blob
    // sealed under the old one.
    TpmBindingStore cleared(secrets);
    QCOMPARE(messageOf([&] { cleared.load(QStringLiteral("private")); }),
             QStringLiteral("tpmUnavailable: load 0x80090005"));
    // load() reports that the stored key cannot be opened; replace() without a fresh key turns the
    // same state into bindingMissing.
    QCOMPARE(messageOf([&] { cleared.replace(QStringLiteral("private"), false); }), QStringLiteral("bindingMissing"));
    // A failed replace leaves the old blob as it was.
    QCOMPARE(*secrets->read(QStringLiteral("binding.private")), blob);

    // Asking for a fresh key does not need the old one to open, so this is the way out after the
    // machine key has changed.
    const BindingKey fresh = cleared.replace(QStringLiteral("private"), true);
    QVERIFY(fresh->publicKey() != before->publicKey());
    QCOMPARE(cleared.load(QStringLiteral("private"))->publicKey(), fresh->publicKey());
}

void TestDeviceBinding::changedBlobsDoNotLoad_data()
{
    // A position of -1 changes no byte. A positive cut removes that many bytes from the end, and a
    // negative one appends a single zero byte.
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("cut");
    // The positions follow the layout that openBlobScript reads: 8 bytes of header, 12 of nonce,
    // then the sealed scalar from 20 to 51 and the tag from 52 to 67, 68 bytes in all.
    QTest::newRow("header") << 0 << 0;
    QTest::newRow("version") << 4 << 0;
    QTest::newRow("nonce") << 10 << 0;
    QTest::newRow("sealed scalar") << 30 << 0;
    QTest::newRow("tag") << 67 << 0;
    QTest::newRow("one byte short") << -1 << 1;
    // Cutting all 68 bytes leaves an empty blob; a change to the blob size would need a new number
    // here.
    QTest::newRow("empty") << -1 << 68;
    QTest::newRow("one byte more") << -1 << -1;
}

void TestDeviceBinding::changedBlobsDoNotLoad()
{
    QFETCH(int, position);
    QFETCH(int, cut);
    auto secrets = std::make_shared<seal::MemorySecretStore>();
    TpmBindingStore store(secrets);
    store.create(QStringLiteral("k"));
    QByteArray blob = *secrets->read(QStringLiteral("binding.k"));
    // The rows above depend on this size, so it is checked before a byte is touched.
    QCOMPARE(blob.size(), platform::boundkeys::opaqueBlobSize);
    if (position >= 0)
        blob[position] = char(blob[position] ^ 0x10);
    if (cut > 0)
        blob.chop(cut);
    if (cut < 0)
        blob.append('\0');
    secrets->write(QStringLiteral("binding.k"), blob);
    const QString message = messageOf([&] { store.load(QStringLiteral("k")); });
    // One message covers every kind of damage, the wrong lengths included.
    QCOMPARE(message, QStringLiteral("tpmUnavailable: load 0x80090005"));
    // The lower function reports the failure as a null key; turning it into an exception is the
    // work of load().
    QVERIFY(tryLoadTpmKey(std::make_shared<const TpmBindingStore::Provider>(), blob) == nullptr);
}

void TestDeviceBinding::scalarsOutOfRangeDoNotLoad()
{
    // The object is made for its side effect: the constructor creates the machine key file, which
    // is read just below.
    TpmBindingStore(std::make_shared<seal::MemorySecretStore>());
    QFile keyFile(machineKeyPath());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray machineKey = keyFile.readAll();
    QCOMPARE(machineKey.size(), 32);
    // The length is given because the header contains a zero byte, at which a plain C string would
    // end.
    const QByteArray header("VLBK\x01\x01\x00\x20", 8);
    // Python seals the scalars with the real machine key and the right header, so the blobs
    // decrypt correctly and only the range of the scalar can make them fail.
    const velm::testing::PythonRun run = velm::testing::runPython(
        QString::fromLatin1(sealScalarsScript),
        {QString::fromLatin1(machineKey.toHex()), QString::fromLatin1(header.toHex())});
    QVERIFY2(run.ok, qPrintable(run.error));
    const QList<QByteArray> blobs = run.output.trimmed().split('\n');
    QCOMPARE(blobs.size(), 4);
    auto secrets = std::make_shared<seal::MemorySecretStore>();
    TpmBindingStore store(secrets);
    // The first three blobs hold 0, n and 2^256 - 1. A P-256 private scalar must lie from 1 to n -
    // 1, so each of them is refused with the same message as a damaged blob.
    for (int i = 0; i < 3; ++i) {
        secrets->write(QStringLiteral("binding.k"), QByteArray::fromHex(blobs.at(i)));
        QCOMPARE(messageOf([&] { store.load(QStringLiteral("k")); }), QStringLiteral("tpmUnavailable: load 0x80090005"));
    }
    // The scalar 1 is in range: its key is the generator.
    secrets->write(QStringLiteral("binding.k"), QByteArray::fromHex(blobs.at(3)));
    QCOMPARE(store.load(QStringLiteral("k"))->publicKey().toHex(),
             QByteArray("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
                        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5"));
}

void TestDeviceBinding::agreementMatchesPython()
{
    auto secrets = std::make_shared<seal::MemorySecretStore>();
    // The store has to exist before the key file is opened, since its constructor creates that
    // file.
    TpmBindingStore store(secrets);
    QFile keyFile(machineKeyPath());
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray machineKey = keyFile.readAll().toHex();
    QByteArray input;
    QList<QByteArray> expected;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("k%1").arg(i);
        const BindingKey key = store.create(name);
        const QByteArray peer = seal::randomPublicPoint();
        // Each input line has the three hex fields the script unpacks, in its order: machine key,
        // blob, peer point.
        input += machineKey + ' ' + secrets->read(QStringLiteral("binding.") + name)->toHex() + ' ' + peer.toHex() + '\n';
        // The point comes from the key as created and the secret from the same key loaded again,
        // so a difference between the two also shows up against Python.
        expected.append(key->publicKey().toHex() + ' ' + store.load(name)->agree(peer).toHex());
    }
    const velm::testing::PythonRun run =
        velm::testing::runPython(QString::fromLatin1(openBlobScript), {}, input);
    QVERIFY2(run.ok, qPrintable(run.error));
    // The script prints a point and a secret for each input line, so the lists must agree in order
    // as well as in content.
    QCOMPARE(run.output.trimmed().split('\n'), expected);
}

void TestDeviceBinding::probeAndReport()
{
    // No value means that the provider can be used; otherwise the value is the reason, as in
    // unusableMachineKey.
    QCOMPARE(probeTpm(), std::nullopt);
    QCOMPARE(tpmPlatformType(), QStringLiteral("no TPM: machine key file"));
    const auto store = makeTpmBindingStore(std::make_shared<seal::MemorySecretStore>());
    QVERIFY(store);
    // The machine key file makes the provider usable, but it must not be presented as hardware.
    QVERIFY(!store->isHardware());
    QVERIFY(store->load(QStringLiteral("anything")) == nullptr);
}

void TestDeviceBinding::unusableMachineKey()
{
    TpmBindingStore(std::make_shared<seal::MemorySecretStore>());
    // A key file that its group may read is refused, although its content is still good. init()
    // deletes the file before the next test, so the permission does not carry over.
    QVERIFY(QFile::setPermissions(machineKeyPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    const QString reason = QStringLiteral("tpmUnavailable: provider 0x80090030");
    QCOMPARE(probeTpm(), reason);
    // The factory's failure carries the probe's whole reason as its detail.
    QCOMPARE(messageOf([] { makeTpmBindingStore(std::make_shared<seal::MemorySecretStore>()); }),
             QStringLiteral("tpmUnavailable: ") + reason);
    // The constructor throws the reason as it is; only the factory puts its own prefix before it.
    QCOMPARE(messageOf([] { TpmBindingStore(std::make_shared<seal::MemorySecretStore>()); }), reason);
    // The type is looked up anew: with the same process and folder it was the machine key file in
    // probeAndReport.
    QCOMPARE(tpmPlatformType(), QStringLiteral("no Platform Crypto Provider"));
}

void TestDeviceBinding::statusDetails()
{
    // The number is written in hex without leading zeros, so zero becomes 0x0 and 0x30 stays two
    // digits. The label is copied as given, spaces included.
    QCOMPARE(statusDetail("load", 0x80090005), std::string("load 0x80090005"));
    QCOMPARE(statusDetail("raw secret", 0), std::string("raw secret 0x0"));
    QCOMPARE(statusDetail("provider", 0x30), std::string("provider 0x30"));
}

} // namespace tst_devicebinding

VELM_TEST_GUILESS_MAIN(tst_devicebinding::TestDeviceBinding)
#include "tst_devicebinding.moc"
