// The keys file and its envelopes: strict parsing of the three layouts, sealing and opening with
// the credential and the device key, decoys, and the file written beside the old one and moved
// over it. Python's struct, argon2 and cryptography read a written file on their own.

#include "highrisk/keys/credential.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/keysfile.h"
#include "highrisk/keys/labels.h"
#include "highrisk/keys/securitymodeerror.h"
#include "sealing/secretstore.h"
#include "tests/fuzz/keysfilecheck.h"
#include "tests/highrisk/keys/keyringfixtures.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/cryptoerror.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace tst_keysfile {

using namespace velm;
using namespace velm::hrsm;
using velm::testing::keyring::CheapDerivation;
using velm::testing::keyring::lowCost;

namespace {

// The keys file at argv[1], the KEK label as argv[2]; per envelope a line "credential agreement" in
// hex on standard input. Prints each envelope's id and opened payload in hex.
constexpr char oracleScript[] = R"(
import sys, struct
from argon2.low_level import hash_secret_raw, Type
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
label = sys.argv[2].encode()
magic, version, count = struct.unpack('>4sBB', data[:6])
assert magic == b'VLHK' and version == 2 and len(data) == 6 + 145 * count, 'keys file layout'
lines = [l.split() for l in sys.stdin.read().splitlines() if l.strip()]
for i in range(count):
    env = data[6 + 145 * i:6 + 145 * (i + 1)]
    (magic, v, a, b, c, eid, mem, it, par, ver, salt, nonce, ct) = struct.unpack('>4sBBBB16sIIBB16s12s83s', env)
    assert (magic, v, a, b, c) == (b'VLHE', 2, 1, 1, 2), 'envelope header'
    cred, agreement = (bytes.fromhex(x) for x in lines[i])
    stretched = hash_secret_raw(cred, salt, time_cost=it, memory_cost=mem, parallelism=par,
                                hash_len=32, type=Type.ID, version=ver)
    kek = HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=label + eid).derive(stretched + agreement)
    payload = AESGCM(kek).decrypt(nonce, ct, env[:50])
    assert len(payload) == 67
    print(eid.hex(), payload.hex())
)";

// Role decides the flag: privateNotes gets destroysOnSecond 1, and a payload of another role gets
// 0. Target, root key and vault id are drawn anew on each call, so two samples never serve as
// equal payloads; keep the one you sealed to compare with.
VaultPayload samplePayload(quint8 role)
{
    VaultPayload payload;
    payload.role = role;
    payload.destroysOnSecond = role == privateNotes ? 1 : 0;
    payload.target = crypto::randomBytes(16);
    payload.rootKey = crypto::Key::random();
    payload.vaultId = crypto::randomBytes(16);
    return payload;
}

// One sealed envelope with all that is needed to open it again. The members initialise each other
// from top to bottom: the bindings need the secret store, the device key needs the bindings and
// the id, and the envelope needs all of them. Moving a member above one it reads would use that
// one before it is built.
struct Sealed {
    std::shared_ptr<seal::MemorySecretStore> secrets = std::make_shared<seal::MemorySecretStore>();
    std::shared_ptr<SoftwareBindingStore> bindings = std::make_shared<SoftwareBindingStore>(secrets);
    CheapDerivation derivation;
    QByteArray id = crypto::randomBytes(16);
    BindingKey key = bindings->create(bindingName(id));
    VaultPayload payload = samplePayload(otherNotes);
    Credential credential{QStringLiteral("483920175620"), CredentialKind::pin};
    Envelope envelope = sealEnvelope(payload, id, credential, key, lowCost(), derivation);
};

// Encodes one envelope, or two when count is exactly 2; another count still gives one. The callers
// get neither credential nor device key back, so these bytes serve to test parsing and writing,
// not opening. Sizes are 6 + 145 = 151 bytes and 6 + 290 = 296.
QByteArray validFile(int count)
{
    Sealed one;
    QList<Envelope> envelopes{one.envelope};
    if (count == 2)
        envelopes.append(Sealed().envelope);
    return encodeKeysFile(envelopes);
}

// Gives the kind of the CryptoError that call throws, or -1 when it throws nothing. Detail is
// written only on a throw and otherwise keeps its old text, so compare the kind first. Exceptions
// of another type pass through to the test.
int errorKind(const std::function<void()> &call, std::string *detail)
{
    try {
        call();
    } catch (const crypto::CryptoError &error) {
        *detail = error.detail();
        return error.kind();
    }
    return -1;
}

// The smallest payload that parses: version 2, role 1, the rest zero. The 67 bytes are version,
// role and flag at one byte each, 16 of target, 32 of root key and 16 of vault id.
QByteArray payloadBytes()
{
    QByteArray bytes(67, '\0');
    bytes[0] = 2;
    bytes[1] = 1;
    return bytes;
}

} // namespace

// Slots build their own envelopes and folders and don't lean on one another. The one thing that
// outlives a slot is the write fault set in aFailedWriteLeavesTheOldFile, which has to be cleared
// on the way out.
class TestKeysFile : public QObject {
    Q_OBJECT

private slots:
    void theLabelsNeverChange()
    {
        // Keys files in use were made with these bytes; another value opens none of them.
        QCOMPARE(QByteArray(labels::credentialPointTag),
                 QByteArray("Velmora-HighRisk-v2-CredentialPoint-P256_XMD:SHA-256_SSWU_RO_"));
        // This label goes into HKDF's info ahead of the envelope id, as the Python script below
        // does it too, so a changed byte gives a different KEK for each envelope.
        QCOMPARE(QByteArray(labels::envelopeKek), QByteArray("Velmora high-risk envelope KEK v2"));
        // The ending is the RFC 9380 suite name for hashing to P-256, so the tag states which
        // mapping made the point.
        QVERIFY(QByteArray(labels::credentialPointTag).endsWith("P256_XMD:SHA-256_SSWU_RO_"));
    }

    // Each row damages a valid file in one place, or cuts it, and names the error expected.
    // Offsets written as 6 + n mean byte n of the first envelope, after the file's own six bytes
    // of magic, version and count. An empty detail means that only the kind is checked.
    void parsingRefuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        const QByteArray one = validFile(1);
        const QByteArray two = validFile(2);
        const int malformed = crypto::CryptoError::Malformed;
        const int unsupported = crypto::CryptoError::Unsupported;
        QTest::newRow("five bytes") << one.left(5) << malformed << "keys file";
        QTest::newRow("wrong magic") << QByteArray("VLHX").append(one.mid(4)) << malformed << "keys file";
        QByteArray v3 = one;
        v3[4] = 3;
        // Cut to 20 bytes, this file breaks both the version and the size rule. Expecting the
        // version error fixes the order: a newer layout is reported as unsupported, not as a
        // damaged file.
        QTest::newRow("version 3 before size") << v3.left(20) << unsupported << "keys file version";
        QByteArray countTwo = one;
        countTwo[5] = 2;
        // A count of 2 asks for 6 + 2 * 145 = 296 bytes, and there are 151.
        QTest::newRow("151 bytes counted 2") << countTwo << malformed << "keys file size";
        // Six bytes are just what 6 + 145 * 0 gives, so the length alone would agree with the
        // count. The row holds only if zero envelopes are refused as such.
        QByteArray countZero = one.left(6);
        countZero[5] = 0;
        QTest::newRow("count 0") << countZero << malformed << "keys file size";
        QByteArray countThree = two;
        countThree[5] = 3;
        QTest::newRow("count 3") << countThree << malformed << "keys file size";
        // One byte over the 296 of a full file: the size must match exactly, trailing bytes aren't
        // ignored.
        QTest::newRow("297 bytes") << QByteArray(two).append('\0') << malformed << "keys file size";
        QByteArray envelopeMagic = one;
        envelopeMagic[6] = 'X';
        QTest::newRow("envelope magic") << envelopeMagic << malformed << "envelope magic";
        QByteArray suite = one;
        // Byte 7 is the last of the four version and algorithm bytes after the envelope magic;
        // sealing writes 2 there.
        suite[6 + 7] = 1;
        QTest::newRow("algorithm byte") << suite << unsupported << "envelope version or algorithm";
        // Bytes 24 to 27 hold the Argon2 memory in KiB, highest byte first. 0x80 in byte 26 stands
        // for 0x8000 = 32768 KiB; byte 27 stays as sealed.
        QByteArray memory = one;
        memory[6 + 24] = 0;
        memory[6 + 25] = 0;
        memory[6 + 26] = 0x80; // 32 MiB
        QTest::newRow("memory too small") << memory << int(crypto::CryptoError::ParametersOutOfBounds) << "";
        QByteArray passes = one;
        // The passes fill bytes 28 to 31, highest byte first, so byte 31 alone sets a small
        // number.
        passes[6 + 31] = 2;
        QTest::newRow("two passes") << passes << int(crypto::CryptoError::ParametersOutOfBounds) << "";
        QByteArray argonVersion = one;
        // 16 is 0x10, Argon2 version 1.0; the current version 1.3 is 0x13, or 19.
        argonVersion[6 + 33] = 16;
        QTest::newRow("argon2 version 16") << argonVersion << unsupported << "";
    }

    void parsingRefuses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        std::string got;
        QCOMPARE(errorKind([&] { parseKeysFile(bytes); }, &got), kind);
        if (!detail.isEmpty())
            QCOMPARE(QString::fromStdString(got), detail);
    }

    // Pins which error wins when an envelope breaks several rules: magic, then version and
    // algorithm, then size. The detail text tells the first from the last, as both are Malformed.
    void envelopeChecksComeInOrder()
    {
        const QByteArray envelope = validFile(1).mid(6);
        std::string detail;
        // The algorithm check comes before the size.
        QByteArray shortWrongSuite = envelope.left(40);
        // Forty bytes are also too short, so a size check placed first would give Malformed here
        // instead of Unsupported.
        shortWrongSuite[7] = 1;
        QCOMPARE(errorKind([&] { parseEnvelope(shortWrongSuite); }, &detail), int(crypto::CryptoError::Unsupported));
        QCOMPARE(detail, std::string("envelope version or algorithm"));
        // Seven bytes end one short of the eight that hold magic, version and algorithms, and this
        // counts as a magic error, not as one of size.
        QCOMPARE(errorKind([&] { parseEnvelope(envelope.left(7)); }, &detail), int(crypto::CryptoError::Malformed));
        QCOMPARE(detail, std::string("envelope magic"));
        // 144 bytes here and 146 below: one to either side of 145, so neither a minimum nor a
        // maximum alone would pass both.
        QCOMPARE(errorKind([&] { parseEnvelope(envelope.left(144)); }, &detail), int(crypto::CryptoError::Malformed));
        QCOMPARE(detail, std::string("envelope size"));
        QCOMPARE(errorKind([&] { parseEnvelope(envelope + 'x'); }, &detail), int(crypto::CryptoError::Malformed));
        QCOMPARE(detail, std::string("envelope size"));
    }

    void filesParseAndEncodeBack()
    {
        for (int count : {1, 2}) {
            const QByteArray bytes = validFile(count);
            QCOMPARE(bytes.size(), 6 + 145 * count);
            const QList<Envelope> parsed = parseKeysFile(bytes);
            QCOMPARE(parsed.size(), count);
            QCOMPARE(encodeKeysFile(parsed), bytes);
            // The header is the first 50 bytes of an envelope: 8 of magic and suite, 16 of id, 10
            // of Argon2 parameters and 16 of salt. It is what the tag covers besides the
            // ciphertext, so it must equal the stored bytes exactly.
            QCOMPARE(parsed[0].header(), bytes.mid(6, 50));
        }
    }

    // Only roles 1 and 2 parse, only version 2, and only 67 bytes; the rows sit right beside each
    // of these limits.
    void payloadLayout_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("parses");
        QByteArray good = payloadBytes();
        QTest::newRow("private") << good << true;
        QByteArray other = good;
        other[1] = 2;
        QTest::newRow("other") << other << true;
        QByteArray role3 = good;
        role3[1] = 3;
        QTest::newRow("role 3") << role3 << false;
        QByteArray role0 = good;
        role0[1] = 0;
        QTest::newRow("role 0") << role0 << false;
        QByteArray version = good;
        version[0] = 1;
        QTest::newRow("version 1") << version << false;
        QTest::newRow("66 bytes") << good.left(66) << false;
        QTest::newRow("68 bytes") << QByteArray(good).append('\0') << false;
    }

    void payloadLayout()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, parses);
        std::string detail;
        if (parses) {
            // Encoding the parsed payload again shows that no field is lost or normalised on the
            // way.
            QCOMPARE(encodeVaultPayload(parseVaultPayload(bytes)), bytes);
        } else {
            QCOMPARE(errorKind([&] { parseVaultPayload(bytes); }, &detail), int(crypto::CryptoError::Malformed));
            QCOMPARE(detail, std::string("vault payload"));
        }
    }

    // Fills the fields with separate ranges, 0x10 to 0x1F for the target, 0x40 to 0x5F for the
    // root key and 0x80 to 0x8F for the vault id, so an offset wrong by even one byte shows in a
    // comparison. Zeros or one repeated value would hide it.
    void payloadFieldsSitWhereTheyShould()
    {
        QByteArray bytes = payloadBytes();
        bytes[2] = 7;
        for (int i = 0; i < 16; ++i) {
            bytes[3 + i] = char(0x10 + i);
            bytes[51 + i] = char(0x80 + i);
        }
        for (int i = 0; i < 32; ++i)
            bytes[19 + i] = char(0x40 + i);
        const VaultPayload payload = parseVaultPayload(bytes);
        // The flag comes through as the byte that was stored, here 7; parsing doesn't reduce it to
        // 0 or 1.
        QCOMPARE(payload.destroysOnSecond, quint8(7));
        QCOMPARE(payload.target, bytes.mid(3, 16));
        QCOMPARE(payload.rootKey.toByteArray(), bytes.mid(19, 32));
        QCOMPARE(payload.vaultId, bytes.mid(51, 16));
        // Gives a new payload and leaves the first as it was. The root key has to stay the same,
        // or what it protects could no longer be reached after a reseal.
        const VaultPayload fresh = payload.withFreshTarget();
        QVERIFY(fresh.target != payload.target);
        QCOMPARE(fresh.target.size(), 16);
        QCOMPARE(fresh.rootKey, payload.rootKey);
    }

    void sealedEnvelopesOpenOnlyWithBoth()
    {
        Sealed sealed;
        QCOMPARE(sealed.envelope.encode().size(), 145);
        QCOMPARE(sealed.envelope.id, sealed.id);
        const crypto::Key kek = sealed.envelope.deriveKek(sealed.credential, sealed.key, sealed.derivation);
        QCOMPARE(encodeVaultPayload(sealed.envelope.open(kek)), encodeVaultPayload(sealed.payload));

        // Differs from the right PIN in its last digit only.
        const Credential wrong(QStringLiteral("483920175621"), CredentialKind::pin);
        const crypto::Key wrongKek = sealed.envelope.deriveKek(wrong, sealed.key, sealed.derivation);
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError, sealed.envelope.open(wrongKek));
        // Without a device key deriveKek still gives a key, just not the right one. The derivation
        // stands outside the throw check on purpose: it's the open that must refuse.
        const crypto::Key unbound = sealed.envelope.deriveKek(sealed.credential, nullptr, sealed.derivation);
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError, sealed.envelope.open(unbound));
        // Another device key of this computer does not stand in for the envelope's own.
        const BindingKey other = sealed.bindings->create(QStringLiteral("hrsm.other"));
        const crypto::Key otherKek = sealed.envelope.deriveKek(sealed.credential, other, sealed.derivation);
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError, sealed.envelope.open(otherKek));
    }

    // The KEK is derived before the damage, so a changed id or salt can't fail by way of a
    // different key. It fails because the header goes into the tag as associated data.
    void everyChangedByteFailsToOpen()
    {
        Sealed sealed;
        const crypto::Key kek = sealed.envelope.deriveKek(sealed.credential, sealed.key, sealed.derivation);
        const QByteArray bytes = sealed.envelope.encode();
        // Parameters and suite bytes fail the parse already; everything else the tag.
        for (int at : {8, 23, 34, 49, 50, 61, 62, 100, 144}) {
            QByteArray changed = bytes;
            changed[at] = char(changed[at] ^ 0x01);
            const Envelope damaged = parseEnvelope(changed);
            try {
                damaged.open(kek);
                QFAIL(qPrintable(QStringLiteral("byte %1 changed and it opened").arg(at)));
            } catch (const crypto::CryptoError &error) {
                QCOMPARE(error.kind(), int(crypto::CryptoError::AuthenticationFailed));
            }
        }
    }

    void resealKeepsIdentityAndDecoysKeepShape()
    {
        Sealed sealed;
        const crypto::Key kek = sealed.envelope.deriveKek(sealed.credential, sealed.key, sealed.derivation);
        const VaultPayload fresh = sealed.payload.withFreshTarget();
        // Resealing uses the KEK at hand, without another stretch. Id, salt and parameters must
        // therefore stay, since the KEK hangs on them, while the nonce must be new: AES-GCM breaks
        // down when one key uses a nonce twice.
        const Envelope resealed = sealed.envelope.reseal(fresh, kek);
        QCOMPARE(resealed.id, sealed.envelope.id);
        QCOMPARE(resealed.salt, sealed.envelope.salt);
        QCOMPARE(resealed.header(), sealed.envelope.header());
        QVERIFY(resealed.nonce != sealed.envelope.nonce);
        QCOMPARE(resealed.open(kek).target, fresh.target);

        // A decoy keeps the id and the Argon2 parameters, so it has the same size and costs the
        // same to try, but salt, nonce and ciphertext are replaced.
        const Envelope decoy = decoyEnvelope(sealed.envelope);
        QCOMPARE(decoy.id, sealed.envelope.id);
        QCOMPARE(decoy.argon2, sealed.envelope.argon2);
        QVERIFY(decoy.salt != sealed.envelope.salt);
        QVERIFY(decoy.nonce != sealed.envelope.nonce);
        QVERIFY(decoy.ciphertext != sealed.envelope.ciphertext);
        QCOMPARE(decoy.encode().size(), 145);
        QCOMPARE(parseEnvelope(decoy.encode()).encode(), decoy.encode());
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError, decoy.open(kek));
        // The first KEK belongs to the old salt and would fail for that reason alone. Deriving
        // again over the decoy's own salt shows that the right credential and device key don't
        // open it either.
        const crypto::Key decoyKek = decoy.deriveKek(sealed.credential, sealed.key, sealed.derivation);
        QVERIFY_THROWS_EXCEPTION(crypto::CryptoError, decoy.open(decoyKek));
    }

    void bindingNames()
    {
        QCOMPARE(bindingName(QByteArray(16, char(0xAB))), QStringLiteral("hrsm.") + QStringLiteral("ab").repeated(16));
        // Five characters of prefix and two lowercase hex digits for each of the 16 id bytes: 5 +
        // 32 = 37.
        QCOMPARE(bindingName(QByteArray(16, char(0xAB))).size(), 37);
    }

    void writingAndReading()
    {
        QTemporaryDir dir;
        // Neither hsrm nor inner exists yet, so the write has to create both levels.
        const QString folder = dir.filePath(QStringLiteral("hrsm/inner"));
        try {
            readKeysFile(folder);
            QFAIL("a missing file was read");
        } catch (const SecurityModeError &error) {
            QCOMPARE(error.kind(), int(SecurityModeError::notProvisioned));
            QCOMPARE(QByteArray(error.what()), QByteArray("notProvisioned"));
        }
        const QList<Envelope> envelopes = parseKeysFile(validFile(2));
        writeKeysFile(folder, envelopes);
        QFile file(keysFilePath(folder));
        // Masks out the owner's bits and expects nothing to be left: group and others may neither
        // read nor write.
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), encodeKeysFile(envelopes));
        QCOMPARE(encodeKeysFile(readKeysFile(folder)), encodeKeysFile(envelopes));
        // QDir::Hidden is needed to list dot files, which is how a temporary file left behind
        // would show.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keys")});
    }

    void aLongerFileFailsTheSizeRule()
    {
        QTemporaryDir dir;
        QFile file(keysFilePath(dir.path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first 296 bytes are a valid file on their own. A reader that stopped at the longest
        // allowed length would accept them, so it has to notice that more follows.
        file.write(validFile(2) + QByteArray(4096, 'x'));
        file.close();
        std::string detail;
        QCOMPARE(errorKind([&] { readKeysFile(dir.path()); }, &detail), int(crypto::CryptoError::Malformed));
        QCOMPARE(detail, std::string("keys file size"));
    }

    void anUnreadableFile()
    {
        // A folder where the file should be: there, but nothing to read.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(keysFilePath(dir.path())));
        try {
            readKeysFile(dir.path());
            QFAIL("read");
        } catch (const SecurityModeError &error) {
            // Same kind as for a missing file; only the text after the colon tells the two apart.
            QCOMPARE(error.kind(), int(SecurityModeError::notProvisioned));
            QCOMPARE(QByteArray(error.what()), QByteArray("notProvisioned: unreadable"));
        }
    }

    void leftoversGoCaseSensitively()
    {
        QTemporaryDir dir;
        // A write clears away names that begin with .keys- in lowercase, even with nothing after
        // the dash. The other two stay: one differs in case, the other lacks the dot.
        for (const char *name : {".keys-0d9c", ".keys-", ".KEYS-1234", "keys-1234"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        writeKeysFile(dir.path(), parseKeysFile(validFile(1)));
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral(".KEYS-1234"), QStringLiteral("keys"), QStringLiteral("keys-1234")}));
    }

    void aFailedWriteLeavesTheOldFile()
    {
        QTemporaryDir dir;
        const QByteArray old = validFile(2);
        writeKeysFile(dir.path(), parseKeysFile(old));
        // The fault is a hook shared by the whole program and makes a write fail when it returns
        // true. Both ways out below clear it before a check can return from the slot, or later
        // writes would fail too.
        setKeysFileWriteFault([](const QString &) { return true; });
        try {
            writeKeysFile(dir.path(), parseKeysFile(validFile(2)));
            setKeysFileWriteFault({});
            QFAIL("the write went through");
        } catch (const SecurityModeError &error) {
            setKeysFileWriteFault({});
            QCOMPARE(error.kind(), int(SecurityModeError::verificationFailed));
            QCOMPARE(QByteArray(error.what()), QByteArray("verificationFailed: write"));
        }
        // The refused file was sealed separately with its own random ids and keys, so equal bytes
        // prove that the old content survived, not just some valid file.
        QCOMPARE(encodeKeysFile(readKeysFile(dir.path())), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keys")});
    }

    void aFolderThatCantBeMade()
    {
        QTemporaryDir dir;
        // A plain file in the place of a parent folder: no folder can be created below it.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        try {
            writeKeysFile(dir.filePath(QStringLiteral("file/hrsm")), parseKeysFile(validFile(1)));
            QFAIL("written");
        } catch (const SecurityModeError &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("verificationFailed: folder"));
        }
    }

    void theFuzzCheckHoldsOverTheCorpusAndItsMutations()
    {
        QList<QByteArray> seeds;
        QDirIterator files(QStringLiteral(VELMORA_FUZZ_CORPUS "/keysfile"), QDir::Files);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            seeds.append(file.readAll());
        }
        // Without this a wrong or empty corpus folder would leave almost nothing to check and
        // still pass.
        QVERIFY(seeds.size() >= 4);
        seeds.append(validFile(2));
        // A fixed seed repeats the same draws for the same inputs. The file appended above is new
        // in each run, which is why a failing input is printed in hex.
        QRandomGenerator random(153);
        for (const QByteArray &seed : std::as_const(seeds)) {
            QVERIFY(velm::fuzzing::keysFileCheck(seed));
            for (int round = 0; round < 400; ++round) {
                QByteArray bytes = seed;
                switch (random.bounded(4)) {
                case 0:
                    bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
                    break;
                case 1:
                    // Cuts to a length from 0 to one below the present size, so at least one byte
                    // goes.
                    bytes.truncate(random.bounded(int(bytes.size())));
                    break;
                case 2:
                    // Adds one to seven copies of a single byte, as the upper bound is exclusive.
                    bytes.append(QByteArray(random.bounded(1, 8), char(random.bounded(256))));
                    break;
                default:
                    // Aims at the first eight bytes: file magic, version, count and the start of
                    // the envelope magic. Values from 0 to 3 often hit a version or count that is
                    // valid or just beyond, which a random byte over the whole file seldom does.
                    bytes[random.bounded(int(std::min<qsizetype>(bytes.size(), 8)))] = char(random.bounded(4));
                }
                QVERIFY2(velm::fuzzing::keysFileCheck(bytes), bytes.toHex().constData());
            }
        }
    }

    void pythonOpensWhatWasWritten()
    {
        // Real Argon2id at the smallest cost an envelope may carry; the agreement comes from the
        // device key on the point the test computes, which Python can't reach.
        auto secrets = std::make_shared<seal::MemorySecretStore>();
        auto bindings = std::make_shared<SoftwareBindingStore>(secrets);
        const LibsodiumKeyDerivation derivation;
        QList<Envelope> envelopes;
        QByteArray expected;
        QByteArray input;
        for (const char *text : {"483920175620", "alpha-bravo-kilo"}) {
            const QByteArray id = crypto::randomBytes(16);
            const BindingKey key = bindings->create(bindingName(id));
            const Credential credential(QString::fromLatin1(text), CredentialKind::passcode);
            // The list is still empty on the first pass, so the first envelope holds the private
            // role and the second the other.
            const VaultPayload payload = samplePayload(envelopes.isEmpty() ? privateNotes : otherNotes);
            const Envelope envelope = sealEnvelope(payload, id, credential, key, lowCost(), derivation);
            envelopes.append(envelope);
            // Repeats what sealing did, with the salt that sealEnvelope chose. The point comes
            // from the stretched key and the id, and the device key's agreement on it is the half
            // of the HKDF input that the script can't work out.
            const crypto::Key stretched = derivation.derive(credential.bytes(), envelope.salt, envelope.argon2);
            const QByteArray agreement = key->agree(credentialPoint(stretched.view(), id));
            // The script pairs line i with envelope i, so input, expected output and envelopes
            // must grow in the same order.
            input += credential.bytes().toByteArray().toHex() + ' ' + agreement.toHex() + '\n';
            expected += id.toHex() + ' ' + encodeVaultPayload(payload).toHex() + '\n';
        }
        QTemporaryDir dir;
        writeKeysFile(dir.path(), envelopes);
        const testing::PythonRun run =
            testing::runPython(QString::fromLatin1(oracleScript),
                               {keysFilePath(dir.path()), QString::fromLatin1(labels::envelopeKek)}, input);
        // Checked ahead of the output, so a failed assert or missing Python module shows its own
        // message instead of a bare mismatch.
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output, expected);
    }
};

VELM_TEST_GUILESS_MAIN(TestKeysFile)

#include "tst_keysfile.moc"

} // namespace tst_keysfile
