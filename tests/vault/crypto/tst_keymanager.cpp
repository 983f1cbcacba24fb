/*
 * Takes one vault through its life: creating it, opening it with each kind of secret, and making
 * the changes that follow. initTestCase builds the vault, and the tests read it through manifest()
 * and keys(). A call that changes a vault takes a manifest with the keys that verify it and
 * returns a new manifest, so tests compare the input with an earlier copy to show that nothing
 * changed in place. Opened vaults are judged by sameKeys, refusals by authenticationFails or by
 * the error's detail text. Tests must leave the shared vault alone, since later ones count on its
 * slots and revision.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/keymanager.h"

#include <QDateTime>
#include <QTest>

#include <new>

namespace tst_keymanager {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

// The order is memory in KiB, iterations, parallelism and Argon2 version. Three iterations is the
// least accepted: tst_keyslots sees two refused.
const Argon2Parameters cost{65536, 3, 1, 19};
const QString passphrase = QStringLiteral("correct horse battery staple");
const qint64 now = 1'800'000'000'123;

bool sameKeys(const VaultKeys &a, const VaultKeys &b)
{
    return a.workspaceId == b.workspaceId && a.epoch == b.epoch && a.root == b.root && a.wrap == b.wrap
        && a.names == b.names && a.manifest == b.manifest;
}

// The empty detail is part of the rule: a failed unlock must not say which check refused it. A
// malformed manifest or a key of the wrong length carries a detail text and so does not count
// here.
bool authenticationFails(const std::function<void()> &call)
{
    const auto caught = catchCryptoError(call);
    return caught.thrown && caught.kind == CryptoError::AuthenticationFailed && caught.detail.isEmpty();
}

} // namespace

class KeyManagerTest : public QObject {
    Q_OBJECT

    // One vault made once for the whole class: Argon2id is slow.
    std::optional<keymanager::Created> vault;

    // Both accessors dereference the optional, so they may be used only between initTestCase and
    // cleanupTestCase. They refer to the shared vault itself; a test that alters a manifest, or
    // compares it after a call, takes a copy first.
    const VaultManifest &manifest() const { return vault->manifest; }
    const VaultKeys &keys() const { return vault->keys; }

private slots:
    void initTestCase()
    {
        vault.emplace(keymanager::create(passphrase, QUuid::createUuid(), cost));
    }

    void newVault()
    {
        QCOMPARE(manifest().epoch, 1u);
        QCOMPARE(manifest().slotsRevision, 1u);
        QCOMPARE(manifest().keySlots.size(), 2);
        // The positions matter to other tests, which take slot 0 for the passphrase and slot 1 for
        // the recovery key.
        QCOMPARE(manifest().keySlots[0].kind, KeySlot::passphrase);
        QCOMPARE(manifest().keySlots[1].kind, KeySlot::recovery);
        QVERIFY(keys().verify(manifest()));
        manifest().check();
        QVERIFY(sameKeys(keymanager::unlockWithPassphrase(manifest(), passphrase), keys()));
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(manifest(), vault->recoveryKey.view(), now), keys()));
        // The recovery key read back from its text opens it too, and so does the root key.
        const RecoveryKey typed = RecoveryKey::parse(vault->recoveryKey.toString().toLower());
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(manifest(), typed.view(), now), keys()));
        // The device key is the root key itself, so no slot is opened; rootKeyVault does the same
        // on a manifest without slots.
        QVERIFY(sameKeys(keymanager::unlockWithDeviceKey(keys().root.view(), manifest()), keys()));
        // Through vault.json and back.
        QVERIFY(sameKeys(keymanager::unlockWithPassphrase(VaultManifest::fromJson(manifest().toJson()), passphrase), keys()));
    }

    void createRefusesBadPassphrases()
    {
        for (const QString &bad : {QString(), QString(4097, QLatin1Char('p'))}) {
            try {
                keymanager::create(bad, QUuid::createUuid(), cost);
                QFAIL("accepted");
            } catch (const keymanager::PassphraseError &error) {
                QCOMPARE(error.kind(), bad.isEmpty() ? keymanager::PassphraseError::empty : keymanager::PassphraseError::tooLong);
            }
        }
        // A one-letter passphrase is allowed, so this refusal is about the cost. Its last field is
        // 16 (0x10, Argon2 1.0) in place of 19 (0x13, Argon2 1.3).
        QCOMPARE(catchCryptoError([] { keymanager::create(QStringLiteral("x"), QUuid::createUuid(), {65536, 3, 1, 16}); }).detail,
                 QStringLiteral("Argon2 version 16"));
    }

    void wrongSecretsFail_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("wrong") << QStringLiteral("correct horse battery stapl");
        QTest::newRow("empty") << QString();
        QTest::newRow("4097 bytes") << QString(4097, QLatin1Char('p'));
        QTest::newRow("recovery text as passphrase") << QStringLiteral("recovery");
    }
    void wrongSecretsFail()
    {
        QFETCH(QString, secret);
        const QString given = secret == QLatin1String("recovery") ? vault->recoveryKey.toString() : secret;
        // Empty and over-long passphrases raise PassphraseError when a vault is made, but on
        // unlocking they fail as any wrong secret does.
        QVERIFY(authenticationFails([&] { keymanager::unlockWithPassphrase(manifest(), given); }));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithRecoveryKey(manifest(), randomBytes(32), now); }));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithDeviceKey(randomBytes(32), manifest()); }));
    }

    void keyLengthsAreChecked()
    {
        // 31 and 33 lie on either side of the 32 bytes needed. A wrong length is reported by name
        // and not as a failed authentication.
        QCOMPARE(catchCryptoError([&] { keymanager::unlockWithDeviceKey(randomBytes(31), manifest()); }).detail,
                 QStringLiteral("device key"));
        QCOMPARE(catchCryptoError([&] { keymanager::createForRootKey(randomBytes(33), QUuid::createUuid()); }).detail,
                 QStringLiteral("root key"));
    }

    void rootKeyVault()
    {
        // The caller supplies the root key, so the manifest holds no slots and only these 32 bytes
        // open the vault.
        const QByteArray root = randomBytes(32);
        const QUuid workspace = QUuid::createUuid();
        const keymanager::ManifestAndKeys made = keymanager::createForRootKey(root, workspace);
        QVERIFY(made.manifest.keySlots.isEmpty());
        QCOMPARE(made.keys.root.view().toByteArray(), root);
        QVERIFY(sameKeys(keymanager::unlockWithDeviceKey(root, made.manifest), made.keys));
        // The same root key under another epoch does not verify.
        const keymanager::Created rekeyed = keymanager::rekey(made.manifest, made.keys, passphrase, cost);
        QVERIFY(authenticationFails([&] { keymanager::unlockWithDeviceKey(root, rekeyed.manifest); }));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithDeviceKey(root, manifest()); }));
    }

    void pairingKeysOpenUntilAnHourAfterExpiry()
    {
        const VaultManifest before = manifest();
        const keymanager::Pairing pairing = keymanager::addPairingSlot(manifest(), keys(), now);
        QCOMPARE(manifest(), before);
        QCOMPARE(pairing.manifest.slotsRevision, before.slotsRevision + 1);
        QCOMPARE(pairing.manifest.keySlots.size(), 3);
        const KeySlot &slot = pairing.manifest.keySlots.last();
        QCOMPARE(slot.id, pairing.slotId);
        // The slot stores whole seconds, so the last 123 ms of now are dropped: 1,800,000,000 +
        // 600 = 1,800,000,600.
        const quint64 expires = quint64(now / 1000) + 600;
        QCOMPARE(slot.expires, std::optional<quint64>(expires));
        // An hour of grace follows the stored expiry, its last millisecond included:
        // (1,800,000,600 + 3,600) * 1000 = 1,800,004,200,000 still opens, one millisecond more
        // does not. Unlocking and isExpired() must agree on this edge.
        const qint64 lastMoment = qint64(expires + 3600) * 1000;
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(pairing.manifest, pairing.pairingKey.view(), lastMoment), keys()));
        QVERIFY(!slot.isExpired(lastMoment));
        QVERIFY(authenticationFails(
            [&] { keymanager::unlockWithRecoveryKey(pairing.manifest, pairing.pairingKey.view(), lastMoment + 1); }));
        QVERIFY(slot.isExpired(lastMoment + 1));
        // The permanent recovery key is not bound by the pairing expiry.
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(pairing.manifest, vault->recoveryKey.view(), lastMoment + 1), keys()));
        QCOMPARE(pairingCode(pairing.pairingKey.view()).size(), 84);
        // Of the three slots only one has an expiry and counts as a pairing slot. It is of the
        // recovery kind as well, so the kind alone cannot tell it from the permanent recovery
        // slot.
        QCOMPARE(pairing.manifest.pairingSlots().size(), 1);
    }

    void pairingSlotRoom()
    {
        // Two pairing slots may exist at once, besides the permanent ones. The revision is 1 in
        // the shared vault, 2 after the first pairing, 3 after the second and 4 once a slot is
        // removed.
        const keymanager::Pairing first = keymanager::addPairingSlot(manifest(), keys(), now);
        const keymanager::Pairing second = keymanager::addPairingSlot(first.manifest, keys(), now);
        const VaultManifest full = second.manifest;
        const auto third = catchCryptoError([&] { keymanager::addPairingSlot(full, keys(), now); });
        QCOMPARE(third.kind, int(CryptoError::Malformed));
        QCOMPARE(third.detail, QStringLiteral("no room for a pairing key"));
        QCOMPARE(second.manifest, full);

        const VaultManifest removed = keymanager::removePairingSlot(first.slotId, full, keys());
        QCOMPARE(full, second.manifest);
        QCOMPARE(removed.keySlots.size(), 3);
        QCOMPARE(removed.slotsRevision, full.slotsRevision + 1);
        QVERIFY(keys().verify(removed));
        // The first pairing key is still in time, so it fails only because its slot is gone.
        QVERIFY(authenticationFails([&] { keymanager::unlockWithRecoveryKey(removed, first.pairingKey.view(), now); }));
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(removed, second.pairingKey.view(), now), keys()));
        QCOMPARE(keymanager::addPairingSlot(removed, keys(), now).manifest.pairingSlots().size(), 2);

        // A permanent slot's id leaves the manifest as it was.
        const VaultManifest same = keymanager::removePairingSlot(manifest().keySlots[1].id, full, keys());
        QCOMPARE(same, full);
        QCOMPARE(same.slotsRevision, full.slotsRevision);
    }

    void replaceRecoveryKey()
    {
        // The pairing slot is here to show what survives: it is of the recovery kind too, yet only
        // the slot without an expiry is replaced. The count stays at three and the revision goes
        // from 2 to 3.
        const keymanager::Pairing paired = keymanager::addPairingSlot(manifest(), keys(), now);
        const VaultManifest before = paired.manifest;
        const keymanager::RecoveryChange change = keymanager::replaceRecoveryKey(paired.manifest, keys());
        QCOMPARE(paired.manifest, before);
        QCOMPARE(change.manifest.slotsRevision, before.slotsRevision + 1);
        QCOMPARE(change.manifest.keySlots.size(), 3);
        QVERIFY(!(change.recoveryKey.bytes() == vault->recoveryKey.bytes()));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithRecoveryKey(change.manifest, vault->recoveryKey.view(), now); }));
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(change.manifest, change.recoveryKey.view(), now), keys()));
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(change.manifest, paired.pairingKey.view(), now), keys()));
        QVERIFY(sameKeys(keymanager::unlockWithPassphrase(change.manifest, passphrase), keys()));
        // The old copy still opens with the old key: nothing was changed in place.
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(before, vault->recoveryKey.view(), now), keys()));
    }

    void changePassphrase()
    {
        const VaultManifest before = manifest();
        const QString fresh = QStringLiteral("new passphrase");
        const VaultManifest changed = keymanager::changePassphrase(manifest(), keys(), fresh, {70000, 3, 1, 19});
        QCOMPARE(manifest(), before);
        QCOMPARE(changed.slotsRevision, before.slotsRevision + 1);
        QCOMPARE(changed.keySlots.size(), 2);
        // The old passphrase slot is taken out and the new one added at the end, so the recovery
        // slot moves to position 0. Code that looks for a slot has to go by its kind, not its
        // position.
        QCOMPARE(changed.keySlots[0].kind, KeySlot::recovery);
        QCOMPARE(changed.keySlots[1].argon2->memoryKiB, 70000);
        // The keys are the old ones: only the wrapping of the root key changed.
        QVERIFY(sameKeys(keymanager::unlockWithPassphrase(changed, fresh), keys()));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithPassphrase(changed, passphrase); }));
        try {
            keymanager::changePassphrase(manifest(), keys(), QString(), cost);
            QFAIL("accepted");
        } catch (const keymanager::PassphraseError &error) {
            QCOMPARE(error.kind(), keymanager::PassphraseError::empty);
        }
    }

    void rekeyDropsEveryOldSlot()
    {
        const keymanager::Pairing paired = keymanager::addPairingSlot(manifest(), keys(), now);
        const VaultManifest before = paired.manifest;
        const VaultKeys keysBefore = keys();
        const keymanager::Created rekeyed = keymanager::rekey(paired.manifest, keys(), passphrase, cost);
        QCOMPARE(paired.manifest, before);
        QVERIFY(sameKeys(keys(), keysBefore));
        QCOMPARE(rekeyed.manifest.epoch, before.epoch + 1);
        QCOMPARE(rekeyed.keys.epoch, before.epoch + 1);
        // The pairing had taken the revision to 2. A new epoch starts counting again at 1, so
        // revisions can be compared only within one epoch.
        QCOMPARE(rekeyed.manifest.slotsRevision, 1u);
        QCOMPARE(rekeyed.manifest.workspaceID, before.workspaceID);
        QVERIFY(rekeyed.manifest.generation != before.generation);
        QCOMPARE(rekeyed.manifest.keySlots.size(), 2);
        QVERIFY(rekeyed.manifest.pairingSlots().isEmpty());
        // The old keys differ in root and epoch, so whoever still holds them can neither open nor
        // change the new manifest.
        QVERIFY(!keys().verify(rekeyed.manifest));
        QVERIFY(!(rekeyed.keys.root == keys().root));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithRecoveryKey(rekeyed.manifest, paired.pairingKey.view(), now); }));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithRecoveryKey(rekeyed.manifest, vault->recoveryKey.view(), now); }));
        QVERIFY(sameKeys(keymanager::unlockWithRecoveryKey(rekeyed.manifest, rekeyed.recoveryKey.view(), now), rekeyed.keys));
        // The passphrase still works because it was handed to rekey, which wrapped the new root
        // key with it.
        QVERIFY(sameKeys(keymanager::unlockWithPassphrase(rekeyed.manifest, passphrase), rekeyed.keys));
    }

    void adoptSlots()
    {
        const keymanager::Pairing elsewhere = keymanager::addPairingSlot(manifest(), keys(), now);
        const VaultManifest current = keymanager::nextGeneration(manifest(), keys());
        const VaultManifest incomingBefore = elsewhere.manifest;
        const VaultManifest currentBefore = current;
        const VaultManifest adopted = keymanager::adoptSlots(elsewhere.manifest, current, keys());
        QCOMPARE(elsewhere.manifest, incomingBefore);
        QCOMPARE(current, currentBefore);
        // The result takes the slots and their revision from the incoming manifest and the
        // generation from the current one. Neither input held this mix, so the key check has to be
        // made anew for the keys to verify it.
        QCOMPARE(adopted.keySlots, elsewhere.manifest.keySlots);
        QCOMPARE(adopted.slotsRevision, elsewhere.manifest.slotsRevision);
        QCOMPARE(adopted.generation, current.generation);
        QVERIFY(keys().verify(adopted));

        // Another vault's manifest is refused, and so is one whose key check was not made with these keys.
        const keymanager::Created other = keymanager::create(passphrase, QUuid::createUuid(), cost);
        QVERIFY(authenticationFails([&] { keymanager::adoptSlots(other.manifest, current, keys()); }));
        QVERIFY(authenticationFails([&] { keymanager::adoptSlots(current, other.manifest, keys()); }));
        VaultManifest forged = elsewhere.manifest;
        forged.keySlots.removeFirst();
        QVERIFY(authenticationFails([&] { keymanager::adoptSlots(forged, current, keys()); }));
        VaultManifest broken = elsewhere.manifest;
        // A changed version breaks the key check as well; that the format is named shows that the
        // form is checked first.
        broken.version = 3;
        QCOMPARE(catchCryptoError([&] { keymanager::adoptSlots(broken, current, keys()); }).detail, QStringLiteral("vault format 3"));
    }

    void withSlotsAndGenerations()
    {
        const VaultManifest before = manifest();
        // The caller sets the revision outright: 9 is accepted after 1, so it need not be the next
        // number.
        const VaultManifest reduced = keymanager::withSlots(manifest(), {manifest().keySlots[1]}, 9, keys());
        QCOMPARE(manifest(), before);
        QCOMPARE(reduced.keySlots.size(), 1);
        QCOMPARE(reduced.slotsRevision, 9u);
        QVERIFY(keys().verify(reduced));
        // Three copies of one slot break two rules, the limit of two passphrase slots and the
        // unique ids. The detail is that of the count, which is therefore checked first.
        const QList<KeySlot> tooMany(3, manifest().keySlots[0]);
        QCOMPARE(catchCryptoError([&] { keymanager::withSlots(manifest(), tooMany, 2, keys()); }).detail, QStringLiteral("key slots"));

        const VaultManifest next = keymanager::nextGeneration(manifest(), keys());
        // The generation is covered by the key check, so these calls have to make a new one.
        // Setting the field by hand would leave a manifest that does not verify.
        QVERIFY(next.generation != before.generation && !next.generation.isNull());
        QVERIFY(keys().verify(next));
        const VaultManifest bare = keymanager::withoutGeneration(next, keys());
        QVERIFY(bare.generation.isNull());
        QVERIFY(keys().verify(bare));
        const QUuid chosen = QUuid::createUuid();
        QCOMPARE(keymanager::withGeneration(chosen, bare, keys()).generation, chosen);
        QCOMPARE(manifest(), before);
    }

    // Every change needs keys that verify the manifest it changes.
    void changesNeedTheKeys()
    {
        // Right workspace and epoch but a random root, so the key check alone can turn these keys
        // away.
        const VaultKeys stranger(Key::random(), manifest().workspaceID, manifest().epoch);
        const VaultManifest m = manifest();
        QVERIFY(authenticationFails([&] { keymanager::addPairingSlot(m, stranger, now); }));
        // An id that names no pairing slot is no error with the right keys, so this refusal shows
        // that the keys are checked before the slot is looked for.
        QVERIFY(authenticationFails([&] { keymanager::removePairingSlot(QUuid(), m, stranger); }));
        QVERIFY(authenticationFails([&] { keymanager::changePassphrase(m, stranger, passphrase, cost); }));
        QVERIFY(authenticationFails([&] { keymanager::replaceRecoveryKey(m, stranger); }));
        QVERIFY(authenticationFails([&] { keymanager::rekey(m, stranger, passphrase, cost); }));
        QVERIFY(authenticationFails([&] { keymanager::withSlots(m, {}, 2, stranger); }));
        QVERIFY(authenticationFails([&] { keymanager::nextGeneration(m, stranger); }));
        QVERIFY(authenticationFails([&] { keymanager::withoutGeneration(m, stranger); }));
        QCOMPARE(m, manifest());
    }

    // A wrapped key that opens but whose manifest was changed since does not give keys.
    void unlockVerifiesTheKeyCheck()
    {
        VaultManifest tampered = manifest();
        // The revision is not in a slot's record, so the wrapped key still opens and only the key
        // check over the manifest notices. A device key opens no slot at all, which leaves it the
        // key check alone.
        tampered.slotsRevision += 1;
        QVERIFY(authenticationFails([&] { keymanager::unlockWithRecoveryKey(tampered, vault->recoveryKey.view(), now); }));
        QVERIFY(authenticationFails([&] { keymanager::unlockWithDeviceKey(keys().root.view(), tampered); }));
    }

    // vault.json may come from a synced repository: a manifest asking for a third passphrase slot
    // or a cost outside the accepted range is refused before anything is derived.
    void hostileManifestsAreRefusedBeforeDeriving_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("detail");
        QTest::newRow("third passphrase slot") << QStringLiteral("slots") << QStringLiteral("key slots");
        QTest::newRow("4 GiB of memory") << QStringLiteral("memory") << QStringLiteral("Argon2id memory 4194304 KiB");
        QTest::newRow("a million passes") << QStringLiteral("passes") << QStringLiteral("Argon2id iterations 1000000");
    }
    void hostileManifestsAreRefusedBeforeDeriving()
    {
        QFETCH(QString, change);
        QFETCH(QString, detail);
        VaultManifest hostile = manifest();
        if (change == QLatin1String("slots")) {
            // With the original this makes three passphrase slots. Fresh ids keep the duplicate
            // rule out of it.
            for (int i = 0; i < 2; ++i) {
                KeySlot copy = manifest().keySlots[0];
                copy.id = randomUuid();
                hostile.keySlots.append(copy);
            }
        } else if (change == QLatin1String("memory")) {
            hostile.keySlots[0].argon2->memoryKiB = 4194304;
        } else {
            hostile.keySlots[0].argon2->iterations = 1000000;
        }
        // The passphrase is right, so the refusal is about the manifest. These edits break the key
        // check too, but a named detail, unlike the empty one of a failed authentication, shows
        // that the limits come first.
        const auto caught = catchCryptoError([&] { keymanager::unlockWithPassphrase(hostile, passphrase); });
        QCOMPARE(caught.detail, detail);
        QCOMPARE(catchCryptoError([&] { VaultManifest::fromJson(hostile.toJson()); }).detail, detail);
    }

    void destroyedResultsLeaveZeros()
    {
        // Starts as zeros so that padding, which the constructor need not write, cannot spoil the
        // last check.
        alignas(keymanager::Created) unsigned char buffer[sizeof(keymanager::Created)] = {};
        auto *created = new (buffer) keymanager::Created(*vault);
        QVERIFY(!velm::testing::allZero(buffer, sizeof buffer));
        // Ending the object's life by hand leaves its storage in place to be looked at. All its
        // own bytes have to be zero, the manifest's included; memory that its members hold
        // elsewhere is not seen here.
        created->~Created();
        QVERIFY(velm::testing::allZero(buffer, sizeof buffer));
    }

    void cleanupTestCase()
    {
        vault.reset();
    }
};

VELM_TEST_GUILESS_MAIN(KeyManagerTest)

} // namespace tst_keymanager

#include "tst_keymanager.moc"
