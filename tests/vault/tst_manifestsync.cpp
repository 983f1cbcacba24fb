// Key slots between this device's manifest and the repository's "vault.json": publishing, adopting
// on the primary target only, merging changes of both sides against the slot ids last agreed,
// dropping retired and expired pairing slots, and refusing another library's or other keys' copy.

#include "encryptedsync.h"
#include "memoryprovider.h"
#include "vaultfixture.h"

#include "sync/transport/storageerror.h"
#include "tests/testmain.h"
#include "vault/crypto/primitives.h"

#include <QTest>

namespace tst_manifestsync {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;
using crypto::KeySlot;
using crypto::VaultManifest;
using velm::testing::MemoryProvider;
using sync::WriteCondition;

namespace {

// Handed in milliseconds to both syncManifest and addPairingSlot, so a pairing slot's age is a
// plain difference: one made at now - 1000 is a second old.
constexpr qint64 now = 1750000000000;

// One device over an in-memory repository. The provider reads and replaces the manifest through
// callbacks on the store, so a test sees a sync's outcome in store and inner. The callbacks
// capture this, so a Fixture must stay where it was constructed.
struct Fixture {
    const crypto::keymanager::Created &vault = vaultWithSlots();
    std::shared_ptr<MemoryProvider> inner = std::make_shared<MemoryProvider>();
    velm::testing::ClockedLibrary library;
    std::shared_ptr<VaultManifestStore> store;
    std::shared_ptr<EncryptingStorageProvider> provider;
    // Joined with the store's own retired ids at each call, so an id added after construction
    // still counts.
    QSet<QUuid> retired;

    explicit Fixture(const VaultManifest &local = vaultWithSlots().manifest)
    {
        store = VaultManifestStore::inMemory(vault.keys, local);
        EncryptingStorageProvider::Vault record{
            vault.keys, [this] { return store->manifest(); },
            [this](const VaultManifest &proposed, const VaultManifest &expected) {
                return store->replace(proposed, expected);
            },
            [this] { return retired + store->retiredSlots(); }};
        provider = std::make_shared<EncryptingStorageProvider>(inner, record);
    }
    void putRemote(const VaultManifest &manifest)
    {
        inner->put("vault.json", crypto::keymanager::withoutGeneration(manifest, vault.keys).toJson());
    }
    VaultManifest remote() const { return VaultManifest::fromJson(inner->files.value("vault.json").bytes); }
    // The flag picks the target's name as well as its role; agreed slot ids are recorded under
    // that name, as in primary.slots.
    int sync(bool primary = true)
    {
        return provider->syncManifest(library.library(), primary ? "primary" : "secondary", primary, now);
    }
};

// The manifest with one permanent slot of the kind given a new id, as a change of that key on
// another device leaves it.
VaultManifest replaced(const VaultManifest &manifest, KeySlot::Kind kind, int revisionStep = 1)
{
    QList<KeySlot> changed = manifest.keySlots;
    // New ids are enough to count as a change, since merging goes by slot id. Slots that expire
    // keep theirs.
    for (KeySlot &slot : changed) {
        if (slot.kind == kind && !slot.expires)
            slot.id = crypto::randomUuid();
    }
    // The default step puts the result one revision above its source. Two results made from one
    // manifest therefore tie with different slots, the case that needs a merge.
    return crypto::keymanager::withSlots(manifest, changed, manifest.slotsRevision + revisionStep, vaultWithSlots().keys);
}

// Raises slotsRevision by one like replaced(), so the two can meet at equal revisions. Expiry
// counts from atMs.
VaultManifest withPairing(const VaultManifest &manifest, qint64 atMs)
{
    return crypto::keymanager::addPairingSlot(manifest, vaultWithSlots().keys, atMs).manifest;
}

QSet<QUuid> idsOf(const QList<KeySlot> &list)
{
    QSet<QUuid> ids;
    for (const KeySlot &slot : list)
        ids.insert(slot.id);
    return ids;
}

// Looks through the permanent slots alone, so a pairing slot isn't returned whatever its kind.
QList<KeySlot> ofKind(const VaultManifest &manifest, KeySlot::Kind kind)
{
    QList<KeySlot> found;
    for (const KeySlot &slot : manifest.permanentSlots())
        if (slot.kind == kind)
            found.append(slot);
    return found;
}

} // namespace

class ManifestSyncTest : public QObject {
    Q_OBJECT

private slots:
    void publishesToAnEmptyRepository()
    {
        Fixture f;
        QCOMPARE(f.sync(), int(ManifestSync::published));
        QCOMPARE(f.inner->writes.size(), 1);
        // No copy was found, so the write has to be create-only: a copy another device puts there
        // in between isn't overwritten.
        QCOMPARE(f.inner->writes[0].second.mode, int(WriteCondition::createOnly));
        QVERIFY(f.remote().generation.isNull());
        QVERIFY(!f.store->manifest().generation.isNull());
        QVERIFY(f.vault.keys.verify(f.remote()));
        const auto agreed = readSlots(f.library.library(), "primary");
        QVERIFY(agreed);
        QCOMPARE(agreed->value("passphrase"), idsOf(ofKind(f.vault.manifest, KeySlot::passphrase)));
        QCOMPARE(agreed->value("recovery"), idsOf(ofKind(f.vault.manifest, KeySlot::recovery)));
        // Present with no ids is different from absent: it records that both sides agreed on
        // having no pairing slot.
        QVERIFY(agreed->contains("pairing") && agreed->value("pairing").isEmpty());
    }

    void sameSlots_data()
    {
        QTest::addColumn<int>("remoteStep"); // the remote's slotsRevision against the local one
        QTest::addColumn<int>("result");
        QTest::newRow("lower") << -1 << int(ManifestSync::published);
        QTest::newRow("equal") << 0 << int(ManifestSync::unchanged);
        QTest::newRow("higher") << 1 << int(ManifestSync::unchanged);
    }
    // Both sides hold the same slots and differ in revision alone. With the local manifest at 5, a
    // remote at 4 is brought up to 5 by one write, while a remote at 5 or 6 is left as it is.
    void sameSlots()
    {
        QFETCH(int, remoteStep);
        QFETCH(int, result);
        const VaultManifest local = crypto::keymanager::withSlots(vaultWithSlots().manifest, vaultWithSlots().manifest.keySlots,
                                                                  5, vaultWithSlots().keys);
        Fixture f(local);
        f.putRemote(crypto::keymanager::withSlots(local, local.keySlots, 5 + remoteStep, f.vault.keys));
        f.inner->writes.clear();
        QCOMPARE(f.sync(), result);
        QCOMPARE(f.inner->writes.size(), result == ManifestSync::published ? 1 : 0);
        QCOMPARE(f.remote().slotsRevision, quint32(result == ManifestSync::published ? 5 : 5 + remoteStep));
        // The agreement is recorded even when nothing had to be written, so a later merge has ids
        // to compare with.
        QVERIFY(readSlots(f.library.library(), "primary"));
    }

    // A copy that this device's keys don't verify is never adopted: this device's manifest
    // replaces it.
    void unverifiedCopyIsReplaced()
    {
        Fixture f;
        // Three revisions ahead, this copy would be adopted on the primary if it verified; one
        // flipped bit in keyCheck rules it out.
        VaultManifest forged = replaced(f.vault.manifest, KeySlot::passphrase, 3);
        forged.keyCheck[0] = char(forged.keyCheck[0] ^ 1);
        f.putRemote(f.vault.manifest);
        // The forged bytes go in past putRemote, so no step that takes the keys touches them.
        // Clearing the generation gives them the form of a stored copy.
        f.inner->files["vault.json"].bytes = [&] {
            VaultManifest m = forged;
            m.generation = QUuid();
            return m.toJson();
        }();
        QCOMPARE(f.sync(), int(ManifestSync::published));
        QCOMPARE(f.store->manifest(), f.vault.manifest);
        QVERIFY(f.vault.keys.verify(f.remote()));
        QCOMPARE(f.remote().keySlots, f.vault.manifest.keySlots);
    }

    void adoption_data()
    {
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("passphraseChanged"); // else a pairing slot was added
        QTest::addColumn<int>("result");
        QTest::newRow("primary, passphrase") << true << true << int(ManifestSync::adoptedChanged);
        QTest::newRow("primary, pairing") << true << false << int(ManifestSync::adopted);
        QTest::newRow("secondary, passphrase") << false << true << int(ManifestSync::unchanged);
        QTest::newRow("secondary, pairing") << false << false << int(ManifestSync::unchanged);
    }
    // Their manifest is one revision ahead. On the primary it replaces the local slots, and the
    // result tells a changed passphrase (adoptedChanged) from an added pairing slot (adopted). On
    // a secondary target the local manifest stays as it was. The repository isn't written in
    // either case.
    void adoption()
    {
        QFETCH(bool, primary);
        QFETCH(bool, passphraseChanged);
        QFETCH(int, result);
        Fixture f;
        const VaultManifest theirs =
            passphraseChanged ? replaced(f.vault.manifest, KeySlot::passphrase) : withPairing(f.vault.manifest, now);
        f.putRemote(theirs);
        f.inner->writes.clear();
        QCOMPARE(f.sync(primary), result);
        QVERIFY(f.inner->writes.isEmpty());
        if (primary) {
            QCOMPARE(f.store->manifest().keySlots, theirs.keySlots);
            QCOMPARE(f.store->manifest().slotsRevision, theirs.slotsRevision);
            // The stored copy carries no generation, so adoption has to keep the device's own.
            QCOMPARE(f.store->manifest().generation, f.vault.manifest.generation);
        } else {
            QCOMPARE(f.store->manifest(), f.vault.manifest);
        }
    }

    // Both sides changed since the last agreement: each side's changed kind wins.
    void mergesChangesOfBothSides()
    {
        // The seed's sync is run for its slot record. Copied into the second library below, it
        // tells which ids were last agreed, and so which kind each side has changed.
        Fixture seed;
        QCOMPARE(seed.sync(), int(ManifestSync::published));
        const VaultManifest agreed = seed.store->manifest();

        Fixture f(replaced(agreed, KeySlot::recovery));
        f.library.library().setSyncMeta("primary.slots", seed.library->syncMeta("primary.slots"));
        const VaultManifest theirs = replaced(agreed, KeySlot::passphrase);
        // The merge depends on this tie. From agreed revision r both sides stand at r + 1, neither
        // is newer, and the merged manifest gets r + 2, which outranks both.
        QCOMPARE(theirs.slotsRevision, f.store->manifest().slotsRevision);
        f.putRemote(theirs);
        const VaultManifest before = f.store->manifest();
        QCOMPARE(f.sync(), int(ManifestSync::merged));

        const VaultManifest merged = f.store->manifest();
        QCOMPARE(idsOf(ofKind(merged, KeySlot::recovery)), idsOf(ofKind(before, KeySlot::recovery)));
        QCOMPARE(idsOf(ofKind(merged, KeySlot::passphrase)), idsOf(ofKind(theirs, KeySlot::passphrase)));
        QCOMPARE(merged.slotsRevision, theirs.slotsRevision + 1);
        QCOMPARE(f.remote().slotsFingerprint(), merged.slotsFingerprint());
        QCOMPARE(readSlots(f.library.library(), "primary")->value("passphrase"), idsOf(ofKind(theirs, KeySlot::passphrase)));
    }

    // Without a record every local kind counts as changed: this device's permanent slots win.
    void mergeWithoutRecord_data()
    {
        QTest::addColumn<bool>("remoteDiffers");
        QTest::addColumn<int>("result");
        QTest::newRow("remote permanent slots differ") << true << int(ManifestSync::merged);
        QTest::newRow("only pairing differs") << false << int(ManifestSync::published);
    }
    void mergeWithoutRecord()
    {
        QFETCH(bool, remoteDiffers);
        QFETCH(int, result);
        // Ours adds a pairing slot. Theirs has either a new passphrase slot or a pairing slot of
        // its own, and the revisions tie in both rows. The second row gives published, not merged:
        // the permanent slots already match, and joining one pairing slot from each side makes
        // two.
        Fixture f(withPairing(vaultWithSlots().manifest, now));
        const VaultManifest theirs = remoteDiffers ? replaced(vaultWithSlots().manifest, KeySlot::passphrase)
                                                   : withPairing(vaultWithSlots().manifest, now - 1000);
        QCOMPARE(theirs.slotsRevision, f.store->manifest().slotsRevision);
        f.putRemote(theirs);
        const VaultManifest before = f.store->manifest();
        QCOMPARE(f.sync(), result);
        QCOMPARE(idsOf(f.store->manifest().permanentSlots()), idsOf(before.permanentSlots()));
        // Neither side had agreed on a pairing slot: both stay.
        QCOMPARE(f.store->manifest().pairingSlots().size(), remoteDiffers ? 1 : 2);
        QCOMPARE(f.remote().slotsFingerprint(), f.store->manifest().slotsFingerprint());
    }

    void pruning_data()
    {
        QTest::addColumn<qint64>("pairedAgoSeconds");
        QTest::addColumn<bool>("retire");
        QTest::addColumn<bool>("kept");
        // A pairing key opens for 600 s, and an hour after that as grace.
        QTest::newRow("expired within the grace") << qint64(600 + 3500) << false << true;
        QTest::newRow("expired past the grace") << qint64(600 + 3700) << false << false;
        QTest::newRow("retired") << qint64(0) << true << false;
    }
    // The limits add up to 600 + 3600 = 4200 seconds, so a slot paired 4100 seconds ago is kept
    // and one of 4300 seconds is dropped. The repository starts empty in each row, hence published
    // throughout; a dropped slot shows in the revision, which goes up by one.
    void pruning()
    {
        QFETCH(qint64, pairedAgoSeconds);
        QFETCH(bool, retire);
        QFETCH(bool, kept);
        const VaultManifest paired = withPairing(vaultWithSlots().manifest, now - pairedAgoSeconds * 1000);
        Fixture f(paired);
        if (retire)
            f.retired.insert(paired.pairingSlots()[0].id);
        QCOMPARE(f.sync(), int(ManifestSync::published));
        QCOMPARE(f.store->manifest().pairingSlots().size(), kept ? 1 : 0);
        QCOMPARE(f.remote().pairingSlots().size(), kept ? 1 : 0);
        QCOMPARE(f.store->manifest().permanentSlots(), paired.permanentSlots());
        QCOMPARE(f.store->manifest().slotsRevision, paired.slotsRevision + (kept ? 0 : 1));
    }

    // Three pairing slots meet in a merge: the two that expire last stay.
    void threePairingSlots()
    {
        // Ours holds slots made 200 and 100 seconds ago, two revisions above the base; theirs
        // holds one made now, one revision above it. Raising theirs to a tie makes the slots join
        // instead of one side winning by its number. All three still open, so the oldest goes
        // because of the limit of two.
        const VaultManifest base = vaultWithSlots().manifest;
        const VaultManifest ours = withPairing(withPairing(base, now - 200000), now - 100000);
        const VaultManifest theirs = withPairing(base, now);
        const VaultManifest equalRevision =
            crypto::keymanager::withSlots(theirs, theirs.keySlots, ours.slotsRevision, vaultWithSlots().keys);
        Fixture f(ours);
        // The base has no pairing slot, so recording it keeps any of the three from looking like
        // one the other side dropped.
        recordSlots(f.library.library(), "primary", base);
        f.putRemote(equalRevision);
        QCOMPARE(f.sync(), int(ManifestSync::published));
        const QList<KeySlot> kept = f.store->manifest().pairingSlots();
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].id, theirs.pairingSlots()[0].id);
        QCOMPARE(kept[1].id, ours.pairingSlots()[1].id);
    }

    // A copy that can't be parsed is refused with the same kind as another library's. The last row
    // is this library's manifest with a changed epoch, which makes it a copy for other keys.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("copy");
        QTest::addColumn<int>("kind");
        const auto other = slotlessVault();
        QTest::newRow("not JSON") << QByteArray("{") << int(EncryptedRepositoryError::anotherLibrary);
        QTest::newRow("another library") << other.manifest.toJson() << int(EncryptedRepositoryError::anotherLibrary);
        VaultManifest epoch = vaultWithSlots().manifest;
        epoch.epoch = 2;
        epoch.generation = QUuid();
        QTest::newRow("other keys") << epoch.toJson() << int(EncryptedRepositoryError::otherKeys);
    }
    void refusals()
    {
        QFETCH(QByteArray, copy);
        QFETCH(int, kind);
        Fixture f;
        // Set first, so that isReady() being false at the end shows that the refusal cleared it.
        f.provider->setReady(true);
        f.inner->put("vault.json", copy);
        int caught = -1;
        try {
            f.sync();
        } catch (const EncryptedRepositoryError &error) {
            caught = error.kind();
        }
        QCOMPARE(caught, kind);
        QVERIFY(!f.provider->isReady());
        // A refused copy may belong to another library, so it has to remain byte for byte.
        QCOMPARE(f.inner->files.value("vault.json").bytes, copy);
    }

    void slotRecords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("passphrase");
        QTest::addColumn<int>("recovery");
        QTest::addColumn<bool>("pairing");
        const QString a = "0E984725-C51C-4BF4-9960-E1C80E27ABA0", b = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
        QTest::newRow("full") << "passphrase=" + a + ";recovery=" + a + "," + b + ";pairing=" << 1 << 2 << true;
        QTest::newRow("junk ids and names") << "passphrase=x," + a + ",;other=" + b + ";;recovery" << 1 << 0 << false;
    }
    // In the junk row, x and the empty piece after the comma are dropped, which leaves one
    // passphrase id. The unknown kind other is left out, and recovery without an equals sign still
    // counts as recorded, with no ids. Pairing isn't named, so it is absent, not empty.
    void slotRecords()
    {
        QFETCH(QString, text);
        QFETCH(int, passphrase);
        QFETCH(int, recovery);
        QFETCH(bool, pairing);
        velm::testing::ClockedLibrary library;
        library->setSyncMeta("primary.slots", text);
        const auto agreed = readSlots(library.library(), "primary");
        QCOMPARE(agreed->value("passphrase").size(), passphrase);
        QCOMPARE(agreed->value("recovery").size(), recovery);
        QCOMPARE(agreed->contains("recovery"), true);
        QCOMPARE(agreed->contains("pairing"), pairing);
        QCOMPARE(agreed->contains("other"), false);
        // A target without a record gives no value at all, not a record with empty sets.
        QVERIFY(!readSlots(library.library(), "secondary"));
    }
};

VELM_TEST_GUILESS_MAIN(ManifestSyncTest)

} // namespace tst_manifestsync

#include "tst_manifestsync.moc"
