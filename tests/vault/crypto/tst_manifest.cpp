/*
 * Checks the vault manifest as signed bytes and as a JSON file: what the key check covers, which
 * limits check() sets, and which text fromJson() accepts. Three layers are told apart. fromJson()
 * refuses text it cannot read, check() refuses a form out of bounds, and verify() tests the key
 * check against the keys, which the other two do not have. Tests start from a valid manifest made
 * by signedManifest or newManifest and then change it, in memory or, through jsonWith, in its
 * text.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/manifest.h"

#include <QJsonDocument>
#include <QTest>

// limits_data puts QList<KeySlot> in a test column, so KeySlot has to be known to Qt's meta types.
// The macro specializes a global template and must stand outside the namespaces, before that use.
Q_DECLARE_METATYPE(velm::crypto::KeySlot)

namespace tst_manifest {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

// Has letters in it, which nilGenerationAndLowerCase needs to tell the two cases apart.
const QUuid workspace = QUuid::fromString(QStringLiteral("AABBCCDD-0011-4233-8455-66778899AABB"));

// A slot of the right shape without real cryptography: the form check never opens it.
KeySlot shapedSlot(KeySlot::Kind kind, std::optional<quint64> expires = std::nullopt)
{
    KeySlot slot;
    slot.kind = kind;
    slot.id = randomUuid();
    // The kind settles the shape that check() asks for: cost, encoding and a 16-byte salt for a
    // passphrase; a 32-byte salt and neither of the others for a recovery key. An expiry turns a
    // recovery slot into a pairing slot.
    if (kind == KeySlot::passphrase) {
        slot.argon2 = Argon2Parameters{};
        slot.encoding = 1;
        slot.salt = randomBytes(16);
    } else {
        slot.salt = randomBytes(32);
    }
    slot.nonce = randomBytes(12);
    slot.wrappedKey = randomBytes(48);
    slot.expires = expires;
    return slot;
}

VaultManifest signedManifest(const VaultKeys &keys, const QList<KeySlot> &list)
{
    VaultManifest manifest = newManifest(keys.workspaceId, keys.epoch);
    manifest.keySlots = list;
    // Has to come after the slots are set: the MAC covers them, so a slot changed after this line
    // leaves a manifest that no longer verifies. The key check itself is not among the checked
    // bytes.
    manifest.keyCheck = Key::mac(manifest.checkedBytes(), keys.manifest);
    return manifest;
}

VaultKeys keysOf(quint32 epoch = 1)
{
    return VaultKeys(Key::fromBytes(QByteArray(32, 'r')), workspace, epoch);
}

QList<KeySlot> fullSet()
{
    // The most that check() allows, two each of passphrase, permanent recovery and pairing slots.
    // Tests pick slots by these positions: 0 and 1, 2 and 3, 4 and 5.
    return {shapedSlot(KeySlot::passphrase), shapedSlot(KeySlot::passphrase), shapedSlot(KeySlot::recovery),
            shapedSlot(KeySlot::recovery), shapedSlot(KeySlot::recovery, 100), shapedSlot(KeySlot::recovery, 200)};
}

QByteArray jsonWith(const VaultManifest &manifest, const QString &key, const QByteArray &valueText)
{
    // The edit is made in the text and not in a JSON object, so that 1.0, 4294967296 or a wrong
    // type reaches the reader just as written. The first match of the key is replaced. A
    // passphrase slot has a version of its own in its cost, which could be hit instead of the
    // manifest's, so the manifest passed in should hold recovery slots only.
    QByteArray text = manifest.toJson();
    const QByteArray marker = "\"" + key.toUtf8() + "\" : ";
    const qsizetype at = text.indexOf(marker);
    const qsizetype valueStart = at + marker.size();
    qsizetype end = 0;
    if (text[valueStart] == '[') {
        // A top-level member's array closes on its own line at the members' indentation.
        end = text.indexOf("\n  ]", valueStart) + 4;
    } else {
        const qsizetype lineEnd = text.indexOf('\n', valueStart);
        // A comma after the value is kept, since it still separates the next member: putting 1.5
        // for the 1 in "epoch" : 1, gives "epoch" : 1.5, with the comma in place. The last member
        // has none and ends at the line break.
        end = text[lineEnd - 1] == ',' ? lineEnd - 1 : lineEnd;
    }
    return text.left(valueStart) + valueText + text.mid(end);
}

} // namespace

class ManifestTest : public QObject {
    Q_OBJECT

private slots:
    void newManifestDefaults()
    {
        const VaultManifest manifest = newManifest(workspace, 4);
        QCOMPARE(manifest.format, QStringLiteral("velmora-vault"));
        QCOMPARE(manifest.version, 1);
        QCOMPARE(manifest.workspaceID, workspace);
        QCOMPARE(manifest.epoch, 4u);
        QCOMPARE(manifest.slotsRevision, 1u);
        QVERIFY(!manifest.generation.isNull());
        QVERIFY(manifest.generation != newManifest(workspace, 4).generation);
        QCOMPARE(manifest.keyCheck, QByteArray(32, '\0'));
        QVERIFY(manifest.keySlots.isEmpty());
    }

    void encoding()
    {
        const VaultKeys keys = keysOf(0x0A0B0C0D);
        VaultManifest manifest = signedManifest(keys, {shapedSlot(KeySlot::recovery), shapedSlot(KeySlot::passphrase)});
        manifest.slotsRevision = 0x01020304;
        // The layout is five header bytes, workspace at 5, epoch at 21, generation at 25, slots
        // revision at 41, the slot count in one byte at 45 and the slots from 46. Integers are
        // big-endian, which the four different bytes of each test value make visible.
        const QByteArray bytes = manifest.checkedBytes();
        QCOMPARE(bytes.left(5), QByteArray("VLVM\x01"));
        QCOMPARE(bytes.mid(5, 16), uuidBytes(workspace));
        QCOMPARE(bytes.mid(21, 4).toHex(), QByteArray("0a0b0c0d"));
        QCOMPARE(bytes.mid(25, 16), uuidBytes(manifest.generation));
        QCOMPARE(bytes.mid(41, 4).toHex(), QByteArray("01020304"));
        QCOMPARE(quint8(bytes[45]), quint8(2));
        QList<KeySlot> sorted = manifest.keySlots;
        // Slots are encoded in the order of their id text, whatever their order in the list. That
        // is why slotOrderChangesNothing can reverse the list and still verify.
        std::sort(sorted.begin(), sorted.end(), [](const KeySlot &a, const KeySlot &b) { return uuidText(a.id) < uuidText(b.id); });
        QByteArray slotsPart;
        for (const KeySlot &slot : sorted)
            slotsPart += slot.record(workspace, 0x0A0B0C0D) + slot.nonce + slot.wrappedKey;
        QCOMPARE(bytes.mid(46), slotsPart);
        // The fingerprint takes the slot part alone, so a new generation or slots revision leaves
        // it as it was.
        QCOMPARE(manifest.slotsFingerprint(), QString::fromLatin1(sha256(slotsPart).toHex()));
    }

    void slotOrderChangesNothing()
    {
        const VaultKeys keys = keysOf();
        const VaultManifest manifest = signedManifest(keys, fullSet());
        VaultManifest reordered = manifest;
        std::reverse(reordered.keySlots.begin(), reordered.keySlots.end());
        QCOMPARE(reordered.checkedBytes(), manifest.checkedBytes());
        QCOMPARE(reordered.slotsFingerprint(), manifest.slotsFingerprint());
        QVERIFY(keys.verify(reordered));
    }

    void verifyCoversEveryField_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change : {"workspace", "epoch", "generation", "slotsRevision", "version", "slot count", "slot id",
                                   "slot salt", "slot nonce", "slot wrapped key", "slot expiry", "slot cost", "key check"})
            QTest::newRow(change) << QString::fromLatin1(change);
        // The format text is the one field here that the key check does not cover; check()
        // compares it instead. Hence the opposite result for this row at the end of the test.
        QTest::newRow("format only") << QStringLiteral("format");
    }
    void verifyCoversEveryField()
    {
        QFETCH(QString, change);
        const VaultKeys keys = keysOf();
        VaultManifest manifest = signedManifest(keys, fullSet());
        QVERIFY(keys.verify(manifest));
        // One bit changes and the length stays, so a refusal cannot come from a length check.
        auto flip = [](QByteArray &bytes) { bytes[0] = char(bytes[0] ^ 1); };
        // The indices follow fullSet: 0 is a passphrase slot with a cost, 4 the pairing slot that
        // expires at 100.
        if (change == QLatin1String("workspace"))
            manifest.workspaceID = QUuid::createUuid();
        else if (change == QLatin1String("epoch"))
            manifest.epoch = 2;
        else if (change == QLatin1String("generation"))
            manifest.generation = QUuid();
        else if (change == QLatin1String("slotsRevision"))
            manifest.slotsRevision = 2;
        else if (change == QLatin1String("version"))
            manifest.version = 2;
        else if (change == QLatin1String("slot count"))
            manifest.keySlots.removeLast();
        else if (change == QLatin1String("slot id"))
            manifest.keySlots[2].id = randomUuid();
        else if (change == QLatin1String("slot salt"))
            flip(manifest.keySlots[1].salt);
        else if (change == QLatin1String("slot nonce"))
            flip(manifest.keySlots[3].nonce);
        else if (change == QLatin1String("slot wrapped key"))
            flip(manifest.keySlots[0].wrappedKey);
        else if (change == QLatin1String("slot expiry"))
            manifest.keySlots[4].expires = 101;
        else if (change == QLatin1String("slot cost"))
            manifest.keySlots[0].argon2->iterations = 4;
        else if (change == QLatin1String("key check"))
            flip(manifest.keyCheck);
        else if (change == QLatin1String("format"))
            manifest.format = QStringLiteral("other");
        QCOMPARE(keys.verify(manifest), change == QLatin1String("format"));
        // Keys of another epoch never verify.
        QVERIFY(!keysOf(2).verify(signedManifest(keys, {})));
    }

    void limits_data()
    {
        QTest::addColumn<QList<KeySlot>>("list");
        QTest::addColumn<QString>("detail");
        const QList<KeySlot> full = fullSet();
        QTest::newRow("six") << full << QString();
        // A manifest without slots is valid; a vault made for a given root key has none.
        QTest::newRow("none") << QList<KeySlot>() << QString();
        // Breaks two limits at once, six slots in all and two pairing slots; the detail is the
        // same for both.
        QTest::newRow("seventh slot") << full + QList<KeySlot>{shapedSlot(KeySlot::recovery, 5)} << QStringLiteral("key slots");
        QTest::newRow("third pairing") << QList<KeySlot>{shapedSlot(KeySlot::recovery, 1), shapedSlot(KeySlot::recovery, 2),
                                                         shapedSlot(KeySlot::recovery, 3)}
                                       << QStringLiteral("key slots");
        QTest::newRow("third passphrase") << QList<KeySlot>{shapedSlot(KeySlot::passphrase), shapedSlot(KeySlot::passphrase),
                                                            shapedSlot(KeySlot::passphrase)}
                                          << QStringLiteral("key slots");
        QTest::newRow("third recovery") << QList<KeySlot>{shapedSlot(KeySlot::recovery), shapedSlot(KeySlot::recovery),
                                                          shapedSlot(KeySlot::recovery)}
                                        << QStringLiteral("key slots");
        // From here on each row spoils one property of a valid slot, so the detail belongs to that
        // property. The twin gets its own salt: the id alone makes it a duplicate.
        KeySlot twin = full[2];
        twin.salt = randomBytes(32);
        QTest::newRow("duplicate id") << QList<KeySlot>{full[2], twin} << QStringLiteral("duplicate key slots");
        KeySlot shortNonce = full[2];
        shortNonce.nonce.chop(1);
        QTest::newRow("nonce 11") << QList<KeySlot>{shortNonce} << QStringLiteral("key slot lengths");
        KeySlot longKey = full[2];
        longKey.wrappedKey.append('x');
        QTest::newRow("wrapped key 49") << QList<KeySlot>{longKey} << QStringLiteral("key slot lengths");
        KeySlot noCost = full[0];
        noCost.argon2.reset();
        QTest::newRow("passphrase without cost") << QList<KeySlot>{noCost} << QStringLiteral("passphrase slot");
        KeySlot noEncoding = full[0];
        noEncoding.encoding.reset();
        QTest::newRow("passphrase without encoding") << QList<KeySlot>{noEncoding} << QStringLiteral("passphrase slot");
        KeySlot expiringPassphrase = full[0];
        expiringPassphrase.expires = 5;
        QTest::newRow("passphrase with expiry") << QList<KeySlot>{expiringPassphrase} << QStringLiteral("passphrase slot");
        KeySlot longSalt = full[0];
        longSalt.salt = randomBytes(32);
        QTest::newRow("passphrase salt 32") << QList<KeySlot>{longSalt} << QStringLiteral("passphrase slot");
        // Costs have a lower bound as well as the upper one seen in tst_keymanager.
        KeySlot cheap = full[0];
        cheap.argon2->memoryKiB = 1024;
        QTest::newRow("cheap cost") << QList<KeySlot>{cheap} << QStringLiteral("Argon2id memory 1024 KiB");
        KeySlot oldVersion = full[0];
        oldVersion.argon2->version = 16;
        QTest::newRow("argon2 version") << QList<KeySlot>{oldVersion} << QStringLiteral("Argon2 version 16");
        KeySlot recoveryWithCost = full[2];
        recoveryWithCost.argon2 = Argon2Parameters{};
        QTest::newRow("recovery with cost") << QList<KeySlot>{recoveryWithCost} << QStringLiteral("recovery slot");
        KeySlot recoveryShortSalt = full[2];
        recoveryShortSalt.salt = randomBytes(16);
        QTest::newRow("recovery salt 16") << QList<KeySlot>{recoveryShortSalt} << QStringLiteral("recovery slot");
    }
    void limits()
    {
        QFETCH(QList<KeySlot>, list);
        QFETCH(QString, detail);
        VaultManifest manifest = newManifest(workspace, 1);
        manifest.keySlots = list;
        // The manifest was never signed: check() looks at the form and the length of the key
        // check, not at whether it matches.
        const auto caught = catchCryptoError([&] { manifest.check(); });
        QCOMPARE(caught.detail, detail);
        if (!detail.isEmpty()) {
            // The same refusal comes from reading the file.
            QCOMPARE(catchCryptoError([&] { VaultManifest::fromJson(manifest.toJson()); }).detail, detail);
        } else {
            // An empty detail alone would also fit a failed authentication; reading the manifest
            // back shows that it was accepted.
            QCOMPARE(VaultManifest::fromJson(manifest.toJson()), manifest);
        }
    }

    void checkOrder()
    {
        // Three things are wrong at once, and each one mended brings out the next: format,
        // version, key check. With this order a manifest of another version is reported as
        // unsupported and not as damaged, even if its other fields would not pass.
        VaultManifest manifest = newManifest(workspace, 1);
        manifest.format = QStringLiteral("Velmora-vault");
        manifest.version = 2;
        manifest.keyCheck.clear();
        QCOMPARE(catchCryptoError([&] { manifest.check(); }).detail, QStringLiteral("not a Velmora vault"));
        manifest.format = QStringLiteral("velmora-vault");
        const auto unsupported = catchCryptoError([&] { manifest.check(); });
        QCOMPARE(unsupported.kind, int(CryptoError::Unsupported));
        QCOMPARE(unsupported.detail, QStringLiteral("vault format 2"));
        manifest.version = 1;
        QCOMPARE(catchCryptoError([&] { manifest.check(); }).detail, QStringLiteral("key check"));
    }

    void jsonRoundTrip()
    {
        const VaultKeys keys = keysOf();
        const VaultManifest manifest = signedManifest(keys, fullSet());
        const QByteArray text = manifest.toJson();
        // The text layout is fixed: two spaces of indentation and a space on each side of the
        // colon. jsonWith depends on it.
        QVERIFY(text.startsWith("{\n  \"epoch\" : 1,\n"));
        QVERIFY(!text.contains("\\/"));
        const VaultManifest read = VaultManifest::fromJson(text);
        QCOMPARE(read, manifest);
        // The key check still matches after the trip, so the fields under it were read back
        // exactly.
        QVERIFY(keys.verify(read));
        QCOMPARE(read.pairingSlots().size(), 2);
        QCOMPARE(read.permanentSlots().size(), 4);
        QCOMPARE(read.pairingSlots()[0].expires, std::optional<quint64>(100));
        // Python's json module agrees on every value.
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        QCOMPARE(object.value(QStringLiteral("workspaceID")).toString(), uuidText(workspace));
        QCOMPARE(object.value(QStringLiteral("keyCheck")).toString(), QString::fromLatin1(manifest.keyCheck.toBase64()));
        QCOMPARE(object.value(QStringLiteral("slots")).toArray().size(), 6);
    }

    void nilGenerationAndLowerCase()
    {
        VaultManifest manifest = newManifest(workspace, 1);
        manifest.generation = QUuid();
        const QByteArray text = manifest.toJson();
        QVERIFY(text.contains("\"generation\" : \"00000000-0000-0000-0000-000000000000\""));
        QVERIFY(VaultManifest::fromJson(text).generation.isNull());
        QByteArray lower = text;
        lower.replace(uuidText(workspace).toLatin1(), uuidText(workspace).toLower().toLatin1());
        QVERIFY(lower != text);
        const VaultManifest read = VaultManifest::fromJson(lower);
        QCOMPARE(read.workspaceID, workspace);
        // Reading takes either case and writing gives capitals, so a lower-case file turns back
        // into the first text. The key check does not suffer, since it covers the bytes of the
        // UUID and not its spelling.
        QCOMPARE(read.toJson(), text);
    }

    void fieldReading_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("kind"); // -1: read
        QTest::addColumn<QString>("detail");
        const int malformed = CryptoError::Malformed;
        const QString unreadable = QStringLiteral("manifest unreadable");
        // A number is judged by its value, not its spelling: 1.0 is the integer 1, while 1.5 is
        // refused.
        QTest::newRow("version 1.0") << QStringLiteral("version") << QByteArray("1.0") << -1 << QString();
        QTest::newRow("version 1.5") << QStringLiteral("version") << QByteArray("1.5") << malformed << unreadable;
        QTest::newRow("version \"1\"") << QStringLiteral("version") << QByteArray("\"1\"") << malformed << unreadable;
        QTest::newRow("version 2") << QStringLiteral("version") << QByteArray("2") << int(CryptoError::Unsupported)
                                   << QStringLiteral("vault format 2");
        // A whole number in range is read and then reported as unsupported, with its value in the
        // detail. Just above 1e9 the member counts as unreadable instead.
        QTest::newRow("version -1e9") << QStringLiteral("version") << QByteArray("-1000000000") << int(CryptoError::Unsupported)
                                      << QStringLiteral("vault format -1000000000");
        QTest::newRow("version 1e9+1") << QStringLiteral("version") << QByteArray("1000000001") << malformed << unreadable;
        // The largest value of 32 bits. The epoch no longer fits the key check, yet the text is
        // read, as fromJson has no keys to verify with.
        QTest::newRow("epoch 2^32-1") << QStringLiteral("epoch") << QByteArray("4294967295") << -1 << QString();
        QTest::newRow("epoch 2^32") << QStringLiteral("epoch") << QByteArray("4294967296") << malformed << unreadable;
        QTest::newRow("epoch -1") << QStringLiteral("epoch") << QByteArray("-1") << malformed << unreadable;
        QTest::newRow("epoch 1.5") << QStringLiteral("epoch") << QByteArray("1.5") << malformed << unreadable;
        QTest::newRow("slotsRevision string") << QStringLiteral("slotsRevision") << QByteArray("\"1\"") << malformed << unreadable;
        QTest::newRow("format number") << QStringLiteral("format") << QByteArray("1") << malformed << unreadable;
        QTest::newRow("format other") << QStringLiteral("format") << QByteArray("\"velmora-Vault\"") << malformed
                                      << QStringLiteral("not a Velmora vault");
        QTest::newRow("braced workspace") << QStringLiteral("workspaceID")
                                          << QByteArray("\"{AABBCCDD-0011-4233-8455-66778899AABB}\"") << malformed << unreadable;
        // A digit stands where the first hyphen belongs, so the length is still 36 and only the
        // position gives it away.
        QTest::newRow("generation missing hyphen") << QStringLiteral("generation")
                                                   << QByteArray("\"AABBCCDD00011-4233-8455-66778899AABB\"") << malformed << unreadable;
        QTest::newRow("slots object") << QStringLiteral("slots") << QByteArray("{}") << malformed << unreadable;
        QTest::newRow("slots empty") << QStringLiteral("slots") << QByteArray("[]") << -1 << QString();
        QTest::newRow("slot not an object") << QStringLiteral("slots") << QByteArray("[1]") << malformed << unreadable;
        // Good Base64 of the wrong length gets through the reading and is stopped by check(),
        // hence the other detail.
        QTest::newRow("key check of 31 bytes") << QStringLiteral("keyCheck") << QByteArray("\"") + QByteArray(31, 'a').toBase64() + "\""
                                               << malformed << QStringLiteral("key check");
        QTest::newRow("key check base64url") << QStringLiteral("keyCheck") << QByteArray("\"___\"") << malformed << unreadable;
    }
    void fieldReading()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const VaultManifest manifest = signedManifest(keysOf(), {shapedSlot(KeySlot::recovery)});
        const QByteArray text = jsonWith(manifest, key, value);
        // Makes sure the edit took effect; only a row that expects success may write back the
        // value that was there.
        QVERIFY(text != manifest.toJson() || kind == -1);
        const auto caught = catchCryptoError([&] { VaultManifest::fromJson(text); });
        QCOMPARE(caught.kind, kind);
        QCOMPARE(caught.detail, detail);
    }

    void hostileText()
    {
        const VaultManifest manifest = newManifest(workspace, 1);
        QByteArray text = manifest.toJson();
        // Spaces after the closing brace are valid JSON, so they can fill the text up to exactly
        // the limit of 65536 bytes. One more byte is refused.
        QByteArray exact = text + QByteArray(65536 - text.size(), ' ');
        QCOMPARE(exact.size(), 65536);
        QCOMPARE(VaultManifest::fromJson(exact), manifest);
        const auto tooLarge = catchCryptoError([&] { VaultManifest::fromJson(exact + ' '); });
        QCOMPARE(tooLarge.detail, QStringLiteral("manifest too large"));
        // Refused before parsing: not even JSON of that size is looked at.
        QCOMPARE(catchCryptoError([&] { VaultManifest::fromJson(QByteArray(70000, '[')); }).detail,
                 QStringLiteral("manifest too large"));

        auto nested = [&](int depth) {
            QByteArray deep = text;
            // The manifest's own object counts as the first level, so depth - 1 arrays are added:
            // nested(192) has the object and 191 arrays. The new member goes in before the last
            // brace and brings its own comma.
            deep.insert(deep.lastIndexOf('}'), ",\"extra\" : " + QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']'));
            return deep;
        };
        QCOMPARE(VaultManifest::fromJson(nested(192)), manifest); // unknown keys are ignored
        // 192 levels is the limit, and deeper nesting is refused even inside a member that would
        // be ignored.
        QCOMPARE(catchCryptoError([&] { VaultManifest::fromJson(nested(193)); }).detail, QStringLiteral("manifest unreadable"));
        for (const QByteArray &junk : {QByteArray(), QByteArray("[]"), QByteArray("\"x\""), text.left(text.size() - 1),
                                       text + "{}", QByteArray("\xff\xfe")})
            QCOMPARE(catchCryptoError([&] { VaultManifest::fromJson(junk); }).detail, QStringLiteral("manifest unreadable"));
    }
};

VELM_TEST_GUILESS_MAIN(ManifestTest)

} // namespace tst_manifest

#include "tst_manifest.moc"
