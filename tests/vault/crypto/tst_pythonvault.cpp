#include "cryptofixture.h"
#include "tests/pythonoracle.h"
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

// A second reader and writer of vault.json, written from the file's description with
// python3-cryptography, hmac, struct and the reference Argon2: it builds the "VLVS" records,
// the "VLVM" encoding and the recovery-key text on its own, with the format's fixed labels.
const QString vaultScript = QStringLiteral(R"PY(
import base64, hashlib, hmac, json, os, struct, sys, unicodedata, uuid
import argon2.low_level as a2
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

CHECK = b"Velmora recovery key check v1"
WRAP, NAMES, MANIFEST = b"Velmora vault wrap key v1", b"Velmora vault names key v1", b"Velmora vault manifest key v1"
RECOVERY = b"Velmora vault recovery slot v1"
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"

def hkdf(ikm, salt, info):
    return HKDF(hashes.SHA256(), 32, salt, info).derive(ikm)

def record(slot, ws, epoch):
    kind = 1 if slot["kind"] == "passphrase" else 2
    out = b"VLVS" + bytes([2 if "expires" in slot else 1, kind]) + uuid.UUID(slot["id"]).bytes + ws
    out += struct.pack(">I", epoch) + bytes([kind])
    cost = slot.get("argon2")
    out += struct.pack(">BIIB", cost["version"], cost["memoryKiB"], cost["iterations"], cost["parallelism"]) if cost else bytes(10)
    salt = base64.b64decode(slot["salt"], validate=True)
    out += bytes([slot.get("encoding", 0), len(salt)]) + salt
    if "expires" in slot:
        out += struct.pack(">Q", slot["expires"])
    return out

def vlvm(m):
    ws = uuid.UUID(m["workspaceID"]).bytes
    out = b"VLVM" + bytes([m["version"] & 255]) + ws + struct.pack(">I", m["epoch"])
    out += uuid.UUID(m["generation"]).bytes + struct.pack(">I", m["slotsRevision"]) + bytes([len(m["slots"]) & 255])
    for slot in sorted(m["slots"], key=lambda s: s["id"].upper()):
        out += record(slot, ws, m["epoch"]) + base64.b64decode(slot["nonce"]) + base64.b64decode(slot["wrappedKey"])
    return out

def recovery_text(key):
    n = int.from_bytes(key + hashlib.sha256(CHECK + key).digest()[:2] + b"\0", "big")
    symbols = "".join(ALPHABET[(n >> (275 - 5 * i)) & 31] for i in range(56))
    return "-".join(symbols[i:i + 4] for i in range(0, 56, 4))

def recovery_key(text):
    values = []
    for c in text.upper():
        if c in "- \t\r\n":
            continue
        values.append(0 if c == "O" else 1 if c in "IL" else ALPHABET.index(c))
    assert len(values) == 56
    n = 0
    for v in values:
        n = (n << 5) | v
    raw = n.to_bytes(35, "big")
    assert raw[34] == 0 and hashlib.sha256(CHECK + raw[:32]).digest()[:2] == raw[32:34]
    return raw[:32]

def open_vault(m, mode, secret):
    ws = uuid.UUID(m["workspaceID"]).bytes
    for slot in m["slots"]:
        if (slot["kind"] == "passphrase") != (mode == "passphrase"):
            continue
        salt = base64.b64decode(slot["salt"], validate=True)
        if mode == "passphrase":
            cost = slot["argon2"]
            wrapping = a2.hash_secret_raw(unicodedata.normalize("NFC", secret).encode(), salt, cost["iterations"],
                                          cost["memoryKiB"], 1, 32, a2.Type.ID, 19)
        else:
            key = recovery_key(secret) if mode == "recovery" else bytes.fromhex(secret)
            wrapping = hkdf(key, salt, RECOVERY + ws)
        try:
            root = AESGCM(wrapping).decrypt(base64.b64decode(slot["nonce"]), base64.b64decode(slot["wrappedKey"]),
                                            record(slot, ws, m["epoch"]))
        except Exception:
            continue
        check = hmac.new(hkdf(root, ws, MANIFEST), vlvm(m), hashlib.sha256).digest()
        if not hmac.compare_digest(check, base64.b64decode(m["keyCheck"], validate=True)):
            sys.exit("key check does not verify")
        return root
    sys.exit("no slot opened")

def write_vault(path, passphrase):
    root, ws, recovery, pairing = os.urandom(32), uuid.uuid4(), os.urandom(32), os.urandom(32)
    def wrap(slot, wrapping):
        nonce = os.urandom(12)
        slot["nonce"] = base64.b64encode(nonce).decode()
        slot["wrappedKey"] = base64.b64encode(AESGCM(wrapping).encrypt(nonce, root, record(slot, ws.bytes, 1))).decode()
        return slot
    salt = os.urandom(16)
    cost = {"memoryKiB": 65536, "iterations": 3, "parallelism": 1, "version": 19}
    slots = [wrap({"kind": "passphrase", "id": str(uuid.uuid4()), "argon2": cost, "encoding": 1,
                   "salt": base64.b64encode(salt).decode()},
                  a2.hash_secret_raw(unicodedata.normalize("NFC", passphrase).encode(), salt, 3, 65536, 1, 32, a2.Type.ID, 19))]
    expires = 4102444800
    for key, extra in ((recovery, {}), (pairing, {"expires": expires})):
        salt = os.urandom(32)
        slot = {"kind": "recovery", "id": str(uuid.uuid4()).upper(), "salt": base64.b64encode(salt).decode()}
        slot.update(extra)
        slots.append(wrap(slot, hkdf(key, salt, RECOVERY + ws.bytes)))
    m = {"format": "velmora-vault", "version": 1, "workspaceID": str(ws), "epoch": 1,
         "generation": str(uuid.uuid4()), "slotsRevision": 3, "slots": slots}
    m["keyCheck"] = base64.b64encode(hmac.new(hkdf(root, ws.bytes, MANIFEST), vlvm(m), hashlib.sha256).digest()).decode()
    with open(path, "w") as f:
        json.dump(m, f)
    print(json.dumps({"root": root.hex(), "recovery": recovery_text(recovery), "pairing": pairing.hex(), "expires": expires,
                      "names": hkdf(root, ws.bytes, NAMES).hex(), "wrap": hkdf(root, ws.bytes, WRAP).hex()}))

if sys.argv[1] == "write":
    write_vault(sys.argv[2], bytes.fromhex(sys.argv[3]).decode())
else:
    m = json.load(open(sys.argv[2]))
    print(json.dumps({"root": open_vault(m, sys.argv[3], bytes.fromhex(sys.argv[4]).decode()).hex(), "vlvm": vlvm(m).hex()}))
)PY");

QJsonObject runVaultScript(const QStringList &arguments)
{
    const auto run = velm::testing::runPython(vaultScript, arguments);
    if (!run.ok)
        qWarning("%s", qPrintable(run.error));
    return QJsonDocument::fromJson(run.output).object();
}

QString hexOf(const QString &text)
{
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
        const keymanager::Pairing paired =
            keymanager::addPairingSlot(created.manifest, created.keys, QDateTime::currentMSecsSinceEpoch());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("vault.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(paired.manifest.toJson());
        file.close();
        QString secret = passphrase;
        if (mode == QLatin1String("recovery"))
            secret = created.recoveryKey.toString().toLower().replace(QLatin1Char('-'), QLatin1Char(' '));
        else if (mode == QLatin1String("pairing"))
            secret = QString::fromLatin1(paired.pairingKey.view().toByteArray().toHex());
        const QJsonObject opened = runVaultScript({QStringLiteral("read"), path, mode, hexOf(secret)});
        QCOMPARE(opened.value(QStringLiteral("root")).toString().toLatin1(), created.keys.root.view().toByteArray().toHex());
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
        QCOMPARE(manifest.keySlots.size(), 3);
        QCOMPARE(manifest.slotsRevision, 3u);
        QCOMPARE(manifest.pairingSlots().size(), 1);
        const QByteArray root = written.value(QStringLiteral("root")).toString().toLatin1();

        const VaultKeys byPassphrase = keymanager::unlockWithPassphrase(manifest, passphrase);
        QCOMPARE(byPassphrase.root.view().toByteArray().toHex(), root);
        QCOMPARE(byPassphrase.names.view().toByteArray().toHex(), written.value(QStringLiteral("names")).toString().toLatin1());
        QCOMPARE(byPassphrase.wrap.view().toByteArray().toHex(), written.value(QStringLiteral("wrap")).toString().toLatin1());
        const RecoveryKey recovery = RecoveryKey::parse(written.value(QStringLiteral("recovery")).toString());
        QCOMPARE(recovery.toString(), written.value(QStringLiteral("recovery")).toString());
        QCOMPARE(keymanager::unlockWithRecoveryKey(manifest, recovery.view(), 0).root.view().toByteArray().toHex(), root);
        const QByteArray pairing = QByteArray::fromHex(written.value(QStringLiteral("pairing")).toString().toLatin1());
        const qint64 expires = written.value(QStringLiteral("expires")).toInteger();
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
