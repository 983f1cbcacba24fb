/*
 * Checks that a vault manifest written by C++ or by Python can be unlocked by the other side with
 * a passphrase, a recovery key or a pairing key. The manifest passes between them as a JSON file
 * in a temporary folder, and the script reports its results as JSON on stdout. Agreement is judged
 * by the root key, which has to be the same whichever secret opens the vault.
 */
#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/vault/crypto/pythonreaders.h"
#include "tests/testmain.h"
#include "vault/crypto/keymanager.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_pythonvault {

using namespace velm;
using namespace velm::crypto;

namespace {

// The write command takes a path and a passphrase, while the other branch takes a path, a mode and
// a secret. Secrets arrive as hex of their UTF-8 bytes.
const QString vaultScript = velm::testing::vaultPython() + QStringLiteral(R"PY(
if sys.argv[1] == "write":
    write_vault(sys.argv[2], bytes.fromhex(sys.argv[3]).decode())
else:
    m = json.load(open(sys.argv[2]))
    print(json.dumps({"root": open_vault(m, sys.argv[3], bytes.fromhex(sys.argv[4]).decode()).hex(), "vlvm": vlvm(m).hex()}))
)PY");

QJsonObject runVaultScript(const QStringList &arguments)
{
    // A failed run is logged but does not stop the test here. Output that is not a JSON object
    // becomes an empty one, so the caller fails when it looks for "root".
    const auto run = velm::testing::runPython(vaultScript, arguments);
    if (!run.ok)
        qWarning("%s", qPrintable(run.error));
    return QJsonDocument::fromJson(run.output).object();
}

QString hexOf(const QString &text)
{
    // Hex keeps the arguments in ASCII, so the combining marks in the passphrase do not depend on
    // the encoding of the command line.
    return QString::fromLatin1(text.toUtf8().toHex());
}

// Decomposed letters: both sides must compose them before deriving.
const QString passphrase = QStringLiteral("Gru\u0308n und Wei\u00df \u2014 cafe\u0301");

} // namespace

class PythonVaultTest : public QObject {
    Q_OBJECT

private slots:
    void pythonOpensWhatWeWrite_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("passphrase") << QStringLiteral("passphrase");
        QTest::newRow("recovery text") << QStringLiteral("recovery");
        QTest::newRow("pairing key") << QStringLiteral("pairing");
    }
    void pythonOpensWhatWeWrite()
    {
        QFETCH(QString, mode);
        const keymanager::Created created = keymanager::create(passphrase, QUuid::createUuid(), {65536, 3, 1, 19});
        // The manifest returned here is the one to write out, since it holds the pairing slot as
        // well. The root is still compared with the one from create.
        const keymanager::Pairing paired =
            keymanager::addPairingSlot(created.manifest, created.keys, QDateTime::currentMSecsSinceEpoch());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("vault.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(paired.manifest.toJson());
        // Closing flushes the buffered bytes, without which the Python process could read an
        // incomplete file.
        file.close();
        QString secret = passphrase;
        // The recovery text is changed to lower case with spaces for dashes, so the Python reader
        // must accept that looser form. The pairing key becomes hex text, which hexOf encodes
        // again; the script undoes just the outer layer and passes the hex text on.
        if (mode == QLatin1String("recovery"))
            secret = created.recoveryKey.toString().toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
        else if (mode == QLatin1String("pairing"))
            secret = QString::fromLatin1(paired.pairingKey.view().toByteArray().toHex());
        const QJsonObject opened = runVaultScript({QStringLiteral("read"), path, mode, hexOf(secret)});
        QCOMPARE(opened.value(QStringLiteral("root")).toString().toLatin1(), created.keys.root.view().toByteArray().toHex());
        // Beyond the root, both sides must derive identical bytes from the manifest, compared here
        // as hex.
        QCOMPARE(opened.value(QStringLiteral("vlvm")).toString().toLatin1(), paired.manifest.checkedBytes().toHex());
    }

    void weOpenWhatPythonWrites()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("vault.json"));
        const QJsonObject written = runVaultScript({QStringLiteral("write"), path, hexOf(passphrase)});
        QVERIFY(written.contains(QStringLiteral("root")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const VaultManifest manifest = VaultManifest::fromJson(file.readAll());
        // The vault from Python has three slots and revision 3, and exactly one slot is for
        // pairing.
        QCOMPARE(manifest.keySlots.size(), 3);
        QCOMPARE(manifest.slotsRevision, 3u);
        QCOMPARE(manifest.pairingSlots().size(), 1);
        const QByteArray root = written.value(QStringLiteral("root")).toString().toLatin1();

        const VaultKeys byPassphrase = keymanager::unlockWithPassphrase(manifest, passphrase);
        QCOMPARE(byPassphrase.root.view().toByteArray().toHex(), root);
        QCOMPARE(byPassphrase.names.view().toByteArray().toHex(), written.value(QStringLiteral("names")).toString().toLatin1());
        QCOMPARE(byPassphrase.wrap.view().toByteArray().toHex(), written.value(QStringLiteral("wrap")).toString().toLatin1());
        const RecoveryKey recovery = RecoveryKey::parse(written.value(QStringLiteral("recovery")).toString());
        // Parsing and printing must give back Python's exact text, so both sides agree on how the
        // key is written.
        QCOMPARE(recovery.toString(), written.value(QStringLiteral("recovery")).toString());
        QCOMPARE(keymanager::unlockWithRecoveryKey(manifest, recovery.view(), 0).root.view().toByteArray().toHex(), root);
        const QByteArray pairing = QByteArray::fromHex(written.value(QStringLiteral("pairing")).toString().toLatin1());
        const qint64 expires = written.value(QStringLiteral("expires")).toInteger();
        // The script gives the expiry in seconds and the unlock takes milliseconds. A pairing key
        // still works 3600 seconds after expiry and is refused one second later: with an expiry of
        // 1000, 4600000 opens and 4601000 throws.
        QCOMPARE(keymanager::unlockWithRecoveryKey(manifest, pairing, (expires + 3600) * 1000).root.view().toByteArray().toHex(), root);
        QVERIFY(velm::testing::catchCryptoError([&] { keymanager::unlockWithRecoveryKey(manifest, pairing, (expires + 3601) * 1000); })
                    .thrown);
        // Written back, the same manifest still verifies.
        QVERIFY(byPassphrase.verify(VaultManifest::fromJson(manifest.toJson())));
    }
};

VELM_TEST_GUILESS_MAIN(PythonVaultTest)

} // namespace tst_pythonvault

#include "tst_pythonvault.moc"
