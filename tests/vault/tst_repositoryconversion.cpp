// Getting a target's repository into the encrypted layout: an empty one set up, a readable one of
// this library pulled in and its readable copies replaced (leaving what the pull couldn't take),
// another library's refused; markers that carry the work over passes, restarts and a failure at
// any write.

#include "encryptedsync.h"
#include "memoryprovider.h"
#include "vaultfixture.h"

#include "sync/engine/itemfiles.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_repositoryconversion {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::testing::ClockedLibrary;
using velm::testing::MemoryProvider;
using sync::Kind;
using sync::WriteCondition;

namespace {

// The readable files of a repository: everything outside "e1/" but its top files.
QStringList readablePaths(const MemoryProvider &repository)
{
    QStringList paths;
    for (auto it = repository.files.cbegin(); it != repository.files.cend(); ++it) {
        if (it.key().startsWith("items/") || it.key().startsWith("blobs/") || it.key() == "settings.json")
            paths.append(it.key());
    }
    return paths;
}

QStringList notReplaced(const MemoryProvider &repository)
{
    QStringList paths;
    for (const QString &path : readablePaths(repository)) {
        if (repository.files.value(path).bytes != readableNote())
            paths.append(path);
    }
    return paths;
}

// A readable repository that the desk synced with, in which a laptop's attachment is missing, so
// the desk's pull can't take the laptop's resource item.
struct ReadableRepository {
    crypto::keymanager::ManifestAndKeys vault = slotlessVault();
    std::shared_ptr<MemoryProvider> inner = std::make_shared<MemoryProvider>();
    EncryptedDevice desk{"Desk", vault.keys, vault.manifest, inner};
    ClockedLibrary laptop;
    QString deskNote;
    QString laptopNote;
    QString heldResource;

    ReadableRepository()
    {
        deskNote = desk.note("Desk note", "desk-token");
        addResource(desk.library.library(), "desk attachment");
        passOver(desk.library.library(), *inner);
        laptopNote = laptop->createNote(QString(), "Laptop note", ClockedLibrary::prepared("laptop-token")).id;
        heldResource = addResource(laptop.library(), "laptop attachment").id;
        passOver(laptop.library(), *inner);
        for (const QString &path : inner->files.keys()) {
            if (path.startsWith("blobs/") && inner->files.value(path).bytes == "laptop attachment")
                inner->remove(path);
        }
        inner->put("settings.json", "{\"entries\":{}}");
    }
};

} // namespace

class RepositoryConversionTest : public QObject {
    Q_OBJECT

private slots:
    void emptyRepository()
    {
        const auto vault = slotlessVault();
        auto inner = std::make_shared<MemoryProvider>();
        EncryptedDevice desk("Desk", vault.keys, vault.manifest, inner);
        desk.note("Plan", "one");
        const auto result = desk.provider->reconcile(&desk.library.library(), "primary", true, desk.library.now);
        QVERIFY(result.conversionPending);
        QCOMPARE(result.manifestResult, int(ManifestSync::unchanged));
        const auto remote = crypto::VaultManifest::fromJson(inner->files.value("vault.json").bytes);
        QVERIFY(remote.generation.isNull());
        QVERIFY(vault.keys.verify(remote));
        QVERIFY(isEncryptedDescriptor(inner->files.value("velm.json").bytes));
        QVERIFY(!inner->files.contains("e1/converted"));
        QVERIFY(!desk.library->syncMeta("sealing.primary.pull"));
        QCOMPARE(desk.library->syncMeta("primary.sealed"), QString("1"));

        desk.pass();
        QCOMPARE(desk.provider->convertReadable(&desk.library.library(), "primary"), 0);
        QVERIFY(inner->files.contains("e1/converted"));
        QVERIFY(desk.provider->isReady());
        QVERIFY(readablePaths(*inner).isEmpty());
    }

    void readableRepositoryOfThisLibrary_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("primary") << "primary";
        QTest::newRow("secondary") << "secondary";
    }
    void readableRepositoryOfThisLibrary()
    {
        QFETCH(QString, target);
        const bool primary = target == "primary";
        ReadableRepository r;
        if (!primary)
            r.desk.library->moveSyncTarget("primary", "secondary");
        const QString descriptorRevision = r.inner->files.value("velm.json").revision;
        r.inner->writes.clear();

        const auto result = r.desk.provider->reconcile(&r.desk.library.library(), target, primary, r.desk.library.now);
        QVERIFY(result.conversionPending);
        QCOMPARE(r.inner->writes[0].first, QString("vault.json"));
        QCOMPARE(r.inner->writes[0].second.mode, int(WriteCondition::createOnly));
        QCOMPARE(r.inner->writes[1].first, QString("velm.json"));
        QCOMPARE(r.inner->writes[1].second.mode, int(WriteCondition::ifRevision));
        QCOMPARE(r.inner->writes[1].second.revision, descriptorRevision);
        QVERIFY(isEncryptedDescriptor(r.inner->files.value("velm.json").bytes));
        const QString held = sync::itemPath(Kind::resource, r.heldResource);
        if (primary) {
            // The pull took the laptop's note; its resource, whose attachment is missing, stays.
            QCOMPARE(r.desk.noteText(r.laptopNote).section('\n', 0, 0), QString("Laptop note"));
            QCOMPARE(r.desk.library->syncMeta(keepKey(target)), held);
        } else {
            QVERIFY(!r.desk.library->syncMeta(keepKey(target)));
        }
        QVERIFY(!r.desk.library->syncMeta("sealing." + target + ".pull"));

        r.desk.pass(target);
        const int readableBefore = readablePaths(*r.inner).size();
        const int count = r.desk.provider->convertReadable(&r.desk.library.library(), target);
        QCOMPARE(r.desk.provider->lastConversionCount(), primary ? 1 : 0);
        QCOMPARE(notReplaced(*r.inner), primary ? QStringList{held} : QStringList());
        QCOMPARE(count, readableBefore - (primary ? 1 : 0));
        QVERIFY(r.inner->files.contains("e1/converted"));
        for (const QString &path : readablePaths(*r.inner))
            QVERIFY(!r.inner->files.value(path).bytes.contains("token"));

        // A second conversion finds every file equal to the note already.
        r.inner->writes.clear();
        QCOMPARE(r.desk.provider->convertReadable(&r.desk.library.library(), target), 0);
        QCOMPARE(r.inner->writes.size(), 1); // the marker alone
    }

    // A device that synced the readable repository joins after another one converted it: the
    // notes it finds there can't be taken, but they are no readable files, and only what is still
    // readable counts as left as it was.
    void aDeviceJoiningAfterTheConversion()
    {
        ReadableRepository r;
        EncryptedDevice joiner("Laptop", r.vault.keys, r.vault.manifest, r.inner);
        passOver(joiner.library.library(), *r.inner);
        r.desk.sync();
        QCOMPARE(r.desk.provider->lastConversionCount(), 1);
        const QStringList left = notReplaced(*r.inner);
        QCOMPARE(left.size(), 1);

        joiner.sync();
        QVERIFY(joiner.library->syncMeta(keepKey("primary")).value_or(QString()).split('\n').size() > 1);
        QCOMPARE(joiner.provider->lastConversionCount(), int(left.size()));
        QCOMPARE(notReplaced(*r.inner), left);
        QCOMPARE(joiner.noteText(r.deskNote).section('\n', 0, 0), QString("Desk note"));
    }

    void refusedRepositories_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("readable, never synced") << int(EncryptedRepositoryError::readable);
        QTest::newRow("vault.json not JSON") << int(EncryptedRepositoryError::anotherLibrary);
        QTest::newRow("another vault") << int(EncryptedRepositoryError::anotherLibrary);
        QTest::newRow("other keys") << int(EncryptedRepositoryError::otherKeys);
    }
    void refusedRepositories()
    {
        QFETCH(int, kind);
        const auto vault = slotlessVault();
        auto inner = std::make_shared<MemoryProvider>();
        const QByteArray tag = QTest::currentDataTag();
        if (tag.startsWith("readable")) {
            ClockedLibrary other;
            other->createStack("Theirs");
            passOver(other.library(), *inner);
        } else if (tag.startsWith("vault.json")) {
            inner->put("vault.json", "not JSON");
        } else if (tag.startsWith("another")) {
            inner->put("vault.json", slotlessVault().manifest.toJson());
        } else {
            crypto::VaultManifest epoch = vault.manifest;
            epoch.epoch = 2;
            inner->put("vault.json", epoch.toJson());
        }
        const auto before = inner->files;
        EncryptedDevice desk("Desk", vault.keys, vault.manifest, inner);
        int caught = -1;
        try {
            desk.provider->reconcile(&desk.library.library(), "primary", true, 0);
        } catch (const EncryptedRepositoryError &error) {
            caught = error.kind();
        }
        QCOMPARE(caught, kind);
        QCOMPARE(inner->files.keys(), before.keys());
        QVERIFY(!desk.library->syncMeta("primary.sealed"));

        if (tag.startsWith("readable")) {
            caught = -1;
            try {
                desk.provider->prepareRepository();
            } catch (const EncryptedRepositoryError &error) {
                caught = error.kind();
            }
            QCOMPARE(caught, kind);
        }
    }

    // Until a conversion finishes every pass asks for one; after a restart the marker is found
    // and later passes leave the repository's top alone.
    void markersAcrossPassesAndRestarts()
    {
        const auto vault = slotlessVault();
        auto inner = std::make_shared<MemoryProvider>();
        EncryptedDevice desk("Desk", vault.keys, vault.manifest, inner);
        QVERIFY(desk.provider->reconcile(&desk.library.library(), "primary", true, 0).conversionPending);
        QVERIFY(desk.provider->reconcile(&desk.library.library(), "primary", true, 0).conversionPending);
        desk.provider->convertReadable(&desk.library.library(), "primary");
        QVERIFY(!desk.provider->reconcile(&desk.library.library(), "primary", true, 0).conversionPending);

        EncryptingStorageProvider restarted(inner, desk.manifests);
        QVERIFY(!restarted.reconcile(&desk.library.library(), "primary", true, 0).conversionPending);
        QVERIFY(restarted.isReady());
        inner->reads.clear();
        QVERIFY(!restarted.reconcile(&desk.library.library(), "primary", true, 0).conversionPending);
        QCOMPARE(inner->reads, QStringList{"vault.json"});
    }

    // A pass that fails at any write of the preparation or the conversion (as a killed one does)
    // leaves markers from which the next passes finish: only the kept file stays readable, and
    // nothing of the library is lost.
    void failureAtEveryWrite()
    {
        int writes = 0;
        {
            ReadableRepository r;
            int seen = 0;
            r.inner->before = [&](const QString &operation, const QString &) {
                if (operation == "write")
                    ++seen;
            };
            r.desk.sync();
            writes = seen;
        }
        QVERIFY(writes > 5);
        for (int failAt = 1; failAt <= writes; ++failAt) {
            ReadableRepository r;
            int seen = 0;
            r.inner->before = [&](const QString &operation, const QString &) {
                if (operation == "write" && ++seen == failAt)
                    throw sync::StorageError(sync::StorageError::offline);
            };
            bool failed = false;
            try {
                r.desk.sync();
            } catch (const sync::StorageError &) {
                failed = true;
            }
            QVERIFY(failed);
            r.inner->before = {};
            for (int pass = 0; pass < 3 && !r.desk.provider->isReady(); ++pass) {
                // A restart: a new provider over the same repository and manifest.
                r.desk.provider = std::make_shared<EncryptingStorageProvider>(r.inner, r.desk.manifests);
                r.desk.sync();
            }
            r.desk.sync();
            QVERIFY2(r.inner->files.contains("e1/converted"), qPrintable(QString::number(failAt)));
            QCOMPARE(notReplaced(*r.inner), QStringList{sync::itemPath(Kind::resource, r.heldResource)});
            QCOMPARE(r.desk.noteText(r.laptopNote).section('\n', 0, 0), QString("Laptop note"));
            QCOMPARE(r.desk.noteText(r.deskNote).section('\n', 0, 0), QString("Desk note"));

            // A second device of the vault joins and reads everything sealed.
            EncryptedDevice tablet("Tablet", r.vault.keys, r.vault.manifest, r.inner);
            tablet.sync();
            QCOMPARE(tablet.noteText(r.deskNote).section('\n', 0, 0), QString("Desk note"));
            QCOMPARE(tablet.noteText(r.laptopNote).section('\n', 0, 0), QString("Laptop note"));
        }
    }
};

VELM_TEST_GUILESS_MAIN(RepositoryConversionTest)

} // namespace tst_repositoryconversion

#include "tst_repositoryconversion.moc"
