/*
 * Checks the parts that vault keys are built from: the subkeys derived from the root, the
 * passphrase rule, the slots that wrap the root, the byte record that binds a slot to its vault,
 * and the reading of slots from JSON. Many expected bytes are recomputed from a fixed root key and
 * workspace with HKDF, Argon2id and AES-GCM directly. A change in these derivations or layouts
 * therefore fails here even if writing and reading still agree with each other.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/labels.h"
#include "vault/crypto/vaultkeys.h"

#include <QJsonDocument>
#include <QTest>

#include <new>

namespace tst_keyslots {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

const QUuid workspace = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

VaultKeys someKeys(quint32 epoch = 1)
{
    return VaultKeys(Key::fromBytes(QByteArray(32, 'r')), workspace, epoch);
}

QByteArray labelled(const char *label)
{
    return QByteArray(label);
}

// Opens a slot's wrapped root key the way any reader would: AES-GCM with the record as associated data.
QByteArray unwrap(const KeySlot &slot, const Key &wrapping, const QUuid &id, quint32 epoch)
{
    // The id and epoch come from the caller, not the slot, so a test can give wrong ones and see
    // the tag fail.
    return aesGcmOpen(slot.wrappedKey, wrapping, slot.nonce, slot.record(id, epoch));
}

} // namespace

class KeySlotsTest : public QObject {
    Q_OBJECT

private slots:
    void subkeysAreDerivedFromTheRoot()
    {
        // The 7 appears in none of the expected HKDF inputs, which are the root, the workspace as
        // salt and one label for each subkey. Two epochs that shared a root would share these
        // subkeys as well.
        const VaultKeys keys = someKeys(7);
        const QByteArray salt = uuidBytes(workspace);
        QCOMPARE(keys.wrap.view().toByteArray(), hkdfSha256(QByteArray(32, 'r'), salt, labelled(labels::vaultWrapKey), 32));
        QCOMPARE(keys.names.view().toByteArray(), hkdfSha256(QByteArray(32, 'r'), salt, labelled(labels::vaultNamesKey), 32));
        QCOMPARE(keys.manifest.view().toByteArray(),
                 hkdfSha256(QByteArray(32, 'r'), salt, labelled(labels::vaultManifestKey), 32));
        QCOMPARE(keys.epoch, 7u);
        // The MAC runs over UTF-8, so the nine characters here are ten bytes.
        QCOMPARE(keys.nameMac(QStringLiteral("journal/é")), hmacSha256(QStringLiteral("journal/é").toUtf8(), keys.names.view()));
    }

    void keysDestroyedInABufferLeaveZeros()
    {
        // Zeroed first so that unwritten padding cannot fail the final check, which covers the
        // whole object and not just its key bytes.
        alignas(VaultKeys) unsigned char buffer[sizeof(VaultKeys)] = {};
        auto *keys = new (buffer) VaultKeys(Key::random(), QUuid::createUuid(), 3);
        QVERIFY(!velm::testing::allZero(buffer, sizeof buffer));
        keys->~VaultKeys();
        QVERIFY(velm::testing::allZero(buffer, sizeof buffer));
    }

    void passphraseRule_data()
    {
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<int>("error"); // -1: accepted
        QTest::newRow("empty") << QString() << int(keymanager::PassphraseError::empty);
        QTest::newRow("one letter") << QStringLiteral("a") << -1;
        QTest::newRow("4096 bytes") << QString(4096, QLatin1Char('a')) << -1;
        QTest::newRow("4097 bytes") << QString(4097, QLatin1Char('a')) << int(keymanager::PassphraseError::tooLong);
        // 2048 decomposed "é" are 6144 bytes, but 4096 once NFC composes them.
        QTest::newRow("4096 bytes after NFC") << QStringLiteral("e\u0301").repeated(2048) << -1;
        QTest::newRow("4097 bytes after NFC") << QStringLiteral("e\u0301").repeated(2048) + QLatin1Char('x')
                                               << int(keymanager::PassphraseError::tooLong);
        // The limit counts bytes, not characters: 4094 + 3 = 4097 bytes in only 4095 characters.
        QTest::newRow("4097 with a 3-byte character") << QString(4094, QLatin1Char('a')) + QChar(0x20AC)
                                                       << int(keymanager::PassphraseError::tooLong);
    }
    void passphraseRule()
    {
        QFETCH(QString, passphrase);
        QFETCH(int, error);
        try {
            keymanager::checkPassphrase(passphrase);
            QCOMPARE(error, -1);
        } catch (const keymanager::PassphraseError &thrown) {
            QCOMPARE(int(thrown.kind()), error);
            // Relies on PassphraseError::empty having the value 0.
            QCOMPARE(QByteArray(thrown.what()), error == 0 ? QByteArray("empty") : QByteArray("tooLong"));
        }
    }

    void passphraseSlotWrapsTheRoot()
    {
        const VaultKeys keys = someKeys();
        const Argon2Parameters cost;
        const KeySlot slot = keymanager::passphraseSlot(QStringLiteral("caf\u00e9"), keys, cost);
        QCOMPARE(slot.kind, KeySlot::passphrase);
        QCOMPARE(slot.salt.size(), 16);
        QCOMPARE(slot.nonce.size(), 12);
        // The 32-byte root key plus the 16-byte GCM tag.
        QCOMPARE(slot.wrappedKey.size(), 48);
        QCOMPARE(slot.encoding, std::optional<quint8>(1));
        QVERIFY(!slot.expires);
        // NFC: the decomposed spelling derives the same wrapping key.
        const Key wrapping = argon2id(QStringLiteral("cafe\u0301").normalized(QString::NormalizationForm_C).toUtf8(),
                                      slot.salt, cost);
        QCOMPARE(unwrap(slot, wrapping, workspace, 1), QByteArray(32, 'r'));
        QCOMPARE(argon2id(QStringLiteral("caf\u00e9").toUtf8(), slot.salt, cost).view(), wrapping.view());
        // Bound to the vault and epoch.
        QCOMPARE(catchCryptoError([&] { unwrap(slot, wrapping, workspace, 2); }).kind, int(CryptoError::AuthenticationFailed));
        QCOMPARE(catchCryptoError([&] { unwrap(slot, wrapping, QUuid::createUuid(), 1); }).kind,
                 int(CryptoError::AuthenticationFailed));
        // Out-of-range costs fail before anything is derived.
        QCOMPARE(catchCryptoError([&] { keymanager::passphraseSlot(QStringLiteral("x"), keys, {65536, 2, 1, 19}); }).detail,
                 QStringLiteral("Argon2id iterations 2"));
    }

    void recoverySlotWrapsTheRoot()
    {
        const VaultKeys keys = someKeys();
        const QByteArray recovery = randomBytes(32);
        const KeySlot slot = keymanager::recoverySlot(recovery, keys, std::nullopt);
        QCOMPARE(slot.kind, KeySlot::recovery);
        QCOMPARE(slot.salt.size(), 32);
        // The secret is 32 random bytes here, not a typed phrase, so HKDF takes the place of
        // Argon2id and the slot carries no cost or encoding.
        QVERIFY(!slot.argon2 && !slot.encoding && !slot.expires);
        // The label and the 16 workspace bytes go into the HKDF info, so one recovery key gives a
        // different wrapping key in each vault. The epoch is not in there; it is bound by the
        // record.
        QByteArray info(labels::vaultRecoverySlot);
        info.append(uuidBytes(workspace));
        const Key wrapping = Key::fromBytes(hkdfSha256(recovery, slot.salt, info, 32));
        QVERIFY(keymanager::recoverySlotKey(recovery, slot.salt, workspace) == wrapping);
        QCOMPARE(unwrap(slot, wrapping, workspace, 1), QByteArray(32, 'r'));
        // A pairing slot is a recovery slot with an expiry. Its wrapping key comes about in the
        // same way, and the expiry enters only through the record.
        const KeySlot pairing = keymanager::recoverySlot(recovery, keys, 1234567);
        QCOMPARE(pairing.expires, std::optional<quint64>(1234567));
        QCOMPARE(unwrap(pairing, keymanager::recoverySlotKey(recovery, pairing.salt, workspace), workspace, 1),
                 QByteArray(32, 'r'));
    }

    void records()
    {
        const VaultKeys keys = someKeys();
        const KeySlot passphrase = keymanager::passphraseSlot(QStringLiteral("pw"), keys, {65536, 3, 1, 19});
        const QByteArray record = passphrase.record(workspace, 0x01020304);
        // Six header bytes, slot id (16), workspace (16), epoch (4), cost block (12), salt length
        // (1) and the salt (16) make 71. The record is the associated data of slots already
        // written, so a change of layout would keep those from opening.
        QCOMPARE(record.size(), 71);
        QCOMPARE(record.left(6), QByteArray("VLVS\x01\x01"));
        QCOMPARE(record.mid(6, 16), uuidBytes(passphrase.id));
        QCOMPARE(record.mid(22, 16), uuidBytes(workspace));
        QCOMPARE(record.mid(38, 4).toHex(), QByteArray("01020304"));
        // In the cost block, 13 is version 19, 00010000 is 65536 KiB and 00000003 the iterations,
        // all big-endian.
        QCOMPARE(record.mid(42, 12).toHex(), QByteArray("011300010000000000030101"));
        QCOMPARE(quint8(record[54]), quint8(16));
        QCOMPARE(record.mid(55), passphrase.salt);

        const KeySlot recovery = keymanager::recoverySlot(randomBytes(32), keys, std::nullopt);
        const QByteArray recoveryRecord = recovery.record(workspace, 1);
        // The same 55 bytes before the salt, now followed by 32 bytes of it. The cost block keeps
        // its place but holds zeros after the leading 02, so the salt starts at 55 for both kinds.
        QCOMPARE(recoveryRecord.size(), 87);
        QCOMPARE(recoveryRecord.left(6), QByteArray("VLVS\x01\x02"));
        QCOMPARE(recoveryRecord.mid(42, 13), QByteArray::fromHex("02" "0000000000000000000000" "20"));

        const KeySlot pairing = keymanager::recoverySlot(randomBytes(32), keys, 0x0102030405060708ULL);
        const QByteArray pairingRecord = pairing.record(workspace, 1);
        // An expiry adds eight bytes at the end, 87 + 8 = 95, and raises the fifth byte from 1 to
        // 2, so a record with an expiry cannot be taken for one without.
        QCOMPARE(pairingRecord.size(), 95);
        QCOMPARE(pairingRecord.left(6), QByteArray("VLVS\x02\x02"));
        QCOMPARE(pairingRecord.right(8).toHex(), QByteArray("0102030405060708"));

        KeySlot oversized = recovery;
        // The salt length has one byte, which ends at 255. A length of 256 is refused instead of
        // wrapping round to 0.
        oversized.salt = QByteArray(256, 's');
        QCOMPARE(catchCryptoError([&] { oversized.record(workspace, 1); }).detail, QStringLiteral("short byte string"));
    }

    void expiry()
    {
        KeySlot slot;
        QVERIFY(!slot.isExpired(std::numeric_limits<qint64>::max()));
        slot.expires = 1000;
        // 1000 s plus the hour of grace is 4600 s, so 4,600,000 ms is still in time and 4,600,001
        // is not.
        QVERIFY(!slot.isExpired((1000 + 3600) * 1000LL));
        QVERIFY(slot.isExpired((1000 + 3600) * 1000LL + 1));
        QVERIFY(!slot.isExpired(0));
    }

    void jsonRoundTrip()
    {
        const VaultKeys keys = someKeys();
        // The last expiry is 2^53, the largest that refusedJson sees accepted.
        for (const KeySlot &slot : {keymanager::passphraseSlot(QStringLiteral("pw"), keys, {70000, 4, 1, 19}),
                                    keymanager::recoverySlot(randomBytes(32), keys, std::nullopt),
                                    keymanager::recoverySlot(randomBytes(32), keys, 9007199254740992ULL)}) {
            const QJsonObject json = slot.toJson();
            QCOMPARE(KeySlot::fromJson(json), slot);
            QCOMPARE(json.value(QStringLiteral("id")).toString(), uuidText(slot.id));
            QCOMPARE(json.value(QStringLiteral("salt")).toString(), QString::fromLatin1(slot.salt.toBase64()));
        }
    }

    void refusedJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // Four Base64 characters are three bytes, far from the 48 a wrapped key has, yet rows with
        // this tail are accepted: fromJson looks at types and ranges, and the lengths are left to
        // the manifest's check().
        const QByteArray tail = R"("salt":"AAAAAAAAAAAAAAAAAAAAAA==","nonce":"AAAAAAAAAAAAAAAA","wrappedKey":"AAAA")";
        const QByteArray id = R"("id":"01234567-89AB-CDEF-0123-456789ABCDEF",)";
        const QByteArray cost = R"("argon2":{"memoryKiB":65536,"iterations":3,"parallelism":1,"version":19},)";
        QTest::newRow("passphrase") << "{\"kind\":\"passphrase\"," + id + cost + "\"encoding\":1," + tail + "}" << true;
        // An explicit null reads as a missing member.
        QTest::newRow("argon2 null") << "{\"kind\":\"recovery\"," + id + "\"argon2\":null,\"encoding\":null," + tail + "}" << true;
        QTest::newRow("encoding 2") << "{\"kind\":\"passphrase\"," + id + cost + "\"encoding\":2," + tail + "}" << false;
        QTest::newRow("encoding 1.5") << "{\"kind\":\"passphrase\"," + id + cost + "\"encoding\":1.5," + tail + "}" << false;
        QTest::newRow("kind case") << "{\"kind\":\"Passphrase\"," + id + cost + "\"encoding\":1," + tail + "}" << false;
        QTest::newRow("kind missing") << "{" + id + tail + "}" << false;
        QTest::newRow("braced id") << "{\"kind\":\"recovery\",\"id\":\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"," + tail + "}" << false;
        QTest::newRow("base64 space") << "{\"kind\":\"recovery\"," + id + R"("salt":"AAAA AAAA","nonce":"AAAA","wrappedKey":"AAAA"})" << false;
        QTest::newRow("base64url") << "{\"kind\":\"recovery\"," + id + R"("salt":"-_-_","nonce":"AAAA","wrappedKey":"AAAA"})" << false;
        QTest::newRow("padding inside") << "{\"kind\":\"recovery\"," + id + R"("salt":"AA==AAAA","nonce":"AAAA","wrappedKey":"AAAA"})" << false;
        QTest::newRow("salt not a string") << "{\"kind\":\"recovery\"," + id + R"("salt":5,"nonce":"AAAA","wrappedKey":"AAAA"})" << false;
        QTest::newRow("negative memory") << "{\"kind\":\"passphrase\"," + id + R"("argon2":{"memoryKiB":-1,"iterations":3,"parallelism":1,"version":19},)" + tail + "}" << false;
        QTest::newRow("memory 2^32") << "{\"kind\":\"passphrase\"," + id + R"("argon2":{"memoryKiB":4294967296,"iterations":3,"parallelism":1,"version":19},)" + tail + "}" << false;
        QTest::newRow("parallelism 256") << "{\"kind\":\"passphrase\"," + id + R"("argon2":{"memoryKiB":1,"iterations":3,"parallelism":256,"version":19},)" + tail + "}" << false;
        QTest::newRow("argon2 not an object") << "{\"kind\":\"passphrase\"," + id + R"("argon2":[],)" + tail + "}" << false;
        QTest::newRow("expires 2^53") << "{\"kind\":\"recovery\"," + id + tail + ",\"expires\":9007199254740992}" << true;
        // Above 2^53 not every integer has a double of its own: 9007199254740993 would be rounded,
        // so the next number to try is 2^53 + 2.
        QTest::newRow("expires above 2^53") << "{\"kind\":\"recovery\"," + id + tail + ",\"expires\":9007199254740994}" << false;
        QTest::newRow("expires negative") << "{\"kind\":\"recovery\"," + id + tail + ",\"expires\":-1}" << false;
        QTest::newRow("not an object") << QByteArray("[1]") << false;
    }
    void refusedJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // Each row has to be valid JSON, so that a refusal comes from fromJson and not from the
        // parser.
        QVERIFY(!document.isNull());
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        const auto caught = catchCryptoError([&] { KeySlot::fromJson(value); });
        QCOMPARE(caught.thrown, !valid);
        if (!valid) {
            QCOMPARE(caught.kind, int(CryptoError::Malformed));
            // The faults share one detail, so the error does not say which member was bad.
            QCOMPARE(caught.detail, QStringLiteral("manifest unreadable"));
        }
    }
};

VELM_TEST_GUILESS_MAIN(KeySlotsTest)

} // namespace tst_keyslots

#include "tst_keyslots.moc"
