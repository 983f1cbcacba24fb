// The encrypting provider over a repository in memory: where every logical path is stored and
// sealed, the item counters that refuse a rolled-back file, conflicts over lower and equal
// counters, what list and changes show of files this library knows and of other devices' new
// ones, the read cache with its cap, and the shared repository id.

#include "encryptedsync.h"
#include "memoryprovider.h"
#include "vaultfixture.h"

#include "document/ids.h"
#include "document/json.h"
#include "store/core/statements.h"
#include "sync/engine/itemfiles.h"
#include "sync/engine/repository.h"
#include "sync/migration/migrationengine.h"
#include "sync/pass/syncengine.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/primitives.h"
#include "vault/crypto/stream.h"

#include <QJsonObject>
#include <QTest>

namespace tst_encryptingprovider {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::testing::MemoryProvider;
using sync::Kind;
using sync::StorageError;
using sync::WriteCondition;

namespace {

struct Fixture {
    crypto::keymanager::ManifestAndKeys vault = slotlessVault();
    std::shared_ptr<MemoryProvider> inner = std::make_shared<MemoryProvider>();
    velm::testing::ClockedLibrary library;
    std::shared_ptr<EncryptingStorageProvider> provider;

    Fixture()
    {
        provider = std::make_shared<EncryptingStorageProvider>(inner,
                                                               VaultManifestStore::inMemory(vault.keys, vault.manifest));
        provider->setLedger(&library.library());
    }
    QString storedItem(Kind kind, const QString &id) const
    {
        return "e1/items/" + vault.keys.nameMac("item:" + sync::kindName(kind) + ':' + id).toHex();
    }
    quint64 storedCounter(const QString &stored) const
    {
        const QByteArray objectId = QByteArray::fromHex(stored.mid(9).toLatin1());
        return splitItemHeader(crypto::envelope::open(inner->files.value(stored).bytes, 1, objectId, vault.keys).content)
            .counter;
    }
    // An item file as another device of this vault writes it.
    QByteArray sealedItem(const QString &label, const QByteArray &item, std::optional<quint64> counter) const
    {
        const QByteArray plaintext = counter ? itemWithHeader(*counter, item) : item;
        return crypto::envelope::seal(plaintext, 1, vault.keys.nameMac(label), vault.keys, crypto::randomUuid());
    }
};

QByteArray itemJson(Kind kind, const QString &id, const QString &text = QStringLiteral("x"))
{
    return velm::json::compact(QJsonObject{{"format", "velmora-item"},
                                           {"kind", sync::kindName(kind)},
                                           {"id", id},
                                           {"text", text}});
}

int storageKind(const std::function<void()> &call)
{
    try {
        call();
    } catch (const StorageError &error) {
        return error.kind();
    }
    return -1;
}

QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    capturedMessages.append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
}

// The counter of an item file as stored.
quint64 counterOf(const crypto::keymanager::ManifestAndKeys &vault, const QString &stored,
                  const QByteArray &bytes)
{
    const QByteArray objectId = QByteArray::fromHex(stored.mid(9).toLatin1());
    return splitItemHeader(crypto::envelope::open(bytes, 1, objectId, vault.keys).content).counter;
}

// A note synced as "first text", then as "second text", with its item file's first sealed copy
// kept for a test to put back.
struct NoteSyncedTwice {
    std::shared_ptr<MemoryProvider> inner = std::make_shared<MemoryProvider>();
    crypto::keymanager::ManifestAndKeys vault = slotlessVault();
    EncryptedDevice desk{QStringLiteral("Desk"), vault.keys, vault.manifest, inner};
    QString id;
    QString storedPath;
    QByteArray older;

    NoteSyncedTwice()
    {
        id = desk.note("Plan", "first text");
        desk.sync();
        storedPath = "e1/items/" + vault.keys.nameMac("item:note:" + id).toHex();
        older = inner->files.value(storedPath).bytes;
        desk.library->saveNote(id, "Plan", velm::testing::ClockedLibrary::prepared("second text"));
        desk.sync();
    }
};

} // namespace

class EncryptingProviderTest : public QObject {
    Q_OBJECT

private slots:
    void locations_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("stored"); // a prefix; empty when the path has no place
        QTest::addColumn<QString>("label");
        const QString id = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
        const QString hash = QString(64, u'a');
        QTest::newRow("descriptor") << "velm.json" << "e1/velm.vlv" << "descriptor";
        QTest::newRow("settings") << "settings.json" << "e1/settings.vls" << "settings";
        QTest::newRow("item") << sync::itemPath(Kind::note, id) << "e1/items/" << "item:note:" + id;
        QTest::newRow("blob") << "blobs/" + hash << "e1/blobs/" << "blob:" + hash;
        QTest::newRow("blob upper case") << "blobs/" + hash.toUpper() << "" << "";
        QTest::newRow("blob 63") << "blobs/" + hash.left(63) << "" << "";
        QTest::newRow("blob 65") << "blobs/" + hash + 'a' << "" << "";
        QTest::newRow("vault.json") << "vault.json" << "" << "";
        QTest::newRow("repository id") << "e1/repository" << "" << "";
        QTest::newRow("nested descriptor") << "a/velm.json" << "" << "";
    }
    void locations()
    {
        QFETCH(QString, path);
        QFETCH(QString, stored);
        QFETCH(QString, label);
        Fixture f;
        const auto location = f.provider->locate(path);
        if (stored.isEmpty()) {
            QVERIFY(!location);
            QVERIFY(!f.provider->read(path));
            QCOMPARE(storageKind([&] { f.provider->write(path, "x", {WriteCondition::overwrite, {}}); }),
                     int(StorageError::permissionDenied));
            QVERIFY(f.inner->files.isEmpty());
            return;
        }
        QVERIFY(location);
        QCOMPARE(location->label, label);
        if (stored.endsWith(u'/'))
            QCOMPARE(location->storedPath, stored + f.vault.keys.nameMac(label).toHex());
        else
            QCOMPARE(location->storedPath, stored);
        QCOMPARE(location->attachmentHash.has_value(), label.startsWith("blob:"));

        // Written sealed where the table says, read back as written.
        const QByteArray content = "content of " + path.toUtf8();
        f.provider->write(path, content, {WriteCondition::createOnly, {}});
        QVERIFY(f.inner->files.contains(location->storedPath));
        QVERIFY(!f.inner->files.value(location->storedPath).bytes.contains(content));
        QCOMPARE(f.provider->read(path)->bytes, content);
        QCOMPARE(f.provider->read(path)->revision, f.inner->files.value(location->storedPath).revision);
    }

    // The engine's own first pass: its descriptor lands sealed in e1/velm.vlv, items carry
    // counters that rise with each write, and nothing readable reaches the repository.
    void aPassStoresOnlySealedFiles()
    {
        Fixture f;
        QVERIFY(!f.provider->read("velm.json"));
        const QString id = f.library->createNote(QString(), "Secret plan", velm::testing::ClockedLibrary::prepared("uniqueword"))
                               .id;
        const auto resource = addResource(f.library.library(), "attachment-token");
        passOver(f.library.library(), *f.provider);

        const QByteArray descriptor = f.inner->files.value("e1/velm.vlv").bytes;
        QCOMPARE(crypto::envelope::readHeader(descriptor).type, quint8(1));
        QVERIFY(sync::readDescriptor(crypto::envelope::open(descriptor, 1, f.vault.keys.nameMac("descriptor"), f.vault.keys)
                                         .content,
                                     99));
        const QString stored = f.storedItem(Kind::note, id);
        QCOMPARE(f.storedCounter(stored), quint64(1));
        const QString blob = "e1/blobs/" + f.vault.keys.nameMac("blob:" + resource.sha256).toHex();
        QCOMPARE(crypto::stream::openBytes(f.inner->files.value(blob).bytes, f.vault.keys.nameMac("blob:" + resource.sha256),
                                           f.vault.keys),
                 QByteArray("attachment-token"));
        for (auto it = f.inner->files.cbegin(); it != f.inner->files.cend(); ++it) {
            QVERIFY2(it.key().startsWith("e1/"), qPrintable(it.key()));
            QVERIFY(!it->bytes.contains("uniqueword") && !it->bytes.contains("attachment-token"));
        }

        f.library->saveNote(id, "Secret plan 2", std::nullopt);
        passOver(f.library.library(), *f.provider);
        QCOMPARE(f.storedCounter(stored), quint64(2));
    }

    // A file without the header reads with counter 0 until a counter above 0 was recorded.
    void itemsWithoutHeader()
    {
        Fixture f;
        const QString id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
        const QString label = "item:note:" + id;
        const QString stored = f.storedItem(Kind::note, id);
        f.inner->put(stored, f.sealedItem(label, itemJson(Kind::note, id), std::nullopt));
        QCOMPARE(f.provider->read(sync::itemPath(Kind::note, id))->bytes, itemJson(Kind::note, id));
        f.provider->write(sync::itemPath(Kind::note, id), itemJson(Kind::note, id, "newer"),
                          {WriteCondition::overwrite, {}});
        QCOMPARE(f.storedCounter(stored), quint64(1));
        f.inner->put(stored, f.sealedItem(label, itemJson(Kind::note, id), std::nullopt));
        QVERIFY(!f.provider->read(sync::itemPath(Kind::note, id)));
    }

    // Written counters wait to be recorded together; a later write of the same file counts on from
    // the waiting one, and any other call of the provider, or 64 waiting files, records them.
    void writtenCountersAreRecordedTogether()
    {
        Fixture f;
        const QString id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
        const QString path = sync::itemPath(Kind::note, id);
        const QString stored = f.storedItem(Kind::note, id);
        const QString key = "seen." + f.provider->repositoryId() + '/' + stored;
        f.provider->write(path, itemJson(Kind::note, id), {WriteCondition::overwrite, {}});
        f.provider->write(path, itemJson(Kind::note, id), {WriteCondition::overwrite, {}});
        QCOMPARE(f.storedCounter(stored), quint64(2));
        QVERIFY(!f.library->syncMeta(key));
        f.provider->recordCounters();
        QCOMPARE(f.library->syncMeta(key), QStringLiteral("2"));

        f.provider->write(path, itemJson(Kind::note, id), {WriteCondition::overwrite, {}});
        QCOMPARE(f.library->syncMeta(key), QStringLiteral("2"));
        f.provider->list(QStringLiteral("items"));
        QCOMPARE(f.library->syncMeta(key), QStringLiteral("3"));

        QString firstKey;
        for (int i = 0; i < 64; ++i) {
            const QString other = velm::ids::newId();
            f.provider->write(sync::itemPath(Kind::note, other), itemJson(Kind::note, other),
                              {WriteCondition::overwrite, {}});
            if (i == 0)
                firstKey = "seen." + f.provider->repositoryId() + '/' + f.storedItem(Kind::note, other);
            QCOMPARE(f.library->syncMeta(firstKey).has_value(), i == 63);
        }
    }

    // A pass's pushed items are committed as exchanged only after their counters are recorded.
    void pushedItemsHaveTheirCountersRecorded()
    {
        Fixture f;
        QStringList ids;
        for (int i = 0; i < 3; ++i)
            ids.append(f.library->createNote(QString(), "Note", velm::testing::ClockedLibrary::prepared("text")).id);
        sync::SyncOptions options;
        options.target = QStringLiteral("primary");
        int recordings = 0;
        options.beforeRecordingPushed = [&] {
            ++recordings;
            f.provider->recordCounters();
        };
        sync::SyncEngine(&f.library.library(), f.provider.get(), options).run();
        QVERIFY(recordings > 0);
        for (const QString &id : std::as_const(ids)) {
            QVERIFY(f.library->syncedItem("primary", Kind::note, id));
            QCOMPARE(f.library->syncMeta("seen." + f.provider->repositoryId() + '/' + f.storedItem(Kind::note, id)),
                     QStringLiteral("1"));
        }
    }

    // Counters recorded a batch at a time end as they would, recorded one write at a time in the
    // order written: a row per written file, each holding the counter its file carries.
    void batchedCountersMatchThoseRecordedOneByOne_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("rounds");
        QTest::newRow("one file") << 1 << 1;
        QTest::newRow("under a batch") << 10 << 2;
        QTest::newRow("a batch exactly") << 64 << 1;
        QTest::newRow("rewrites across batches") << 150 << 3;
    }
    void batchedCountersMatchThoseRecordedOneByOne()
    {
        QFETCH(int, items);
        QFETCH(int, rounds);
        Fixture f;
        velm::testing::ClockedLibrary plain;
        LibraryItemLedger oneByOne(&plain.library());
        QStringList ids;
        for (int i = 0; i < items; ++i)
            ids.append(velm::ids::newId());
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < items; ++i) {
                // Item i is written (i % rounds) + 1 times, so files reach different counters.
                if (round > i % rounds)
                    continue;
                const QString &id = ids.at(i);
                f.provider->write(sync::itemPath(Kind::note, id), itemJson(Kind::note, id, QString::number(round)),
                                  {WriteCondition::overwrite, {}});
                const QString stored = f.storedItem(Kind::note, id);
                oneByOne.setSeen(f.provider->repositoryId() + '/' + stored, f.storedCounter(stored));
            }
        }
        f.provider->recordCounters();

        const auto ledgerRows = [](store::Library &library) {
            QStringList rows;
            for (const QList<QVariant> &row : store::queryRows(
                     library.database(), QStringLiteral("SELECT key, value FROM sync_meta WHERE key LIKE 'seen.%' ORDER BY key")))
                rows.append(row.at(0).toString() + '=' + row.at(1).toString());
            return rows;
        };
        const QStringList batched = ledgerRows(f.library.library());
        QCOMPARE(batched, ledgerRows(plain.library()));
        QCOMPARE(batched.size(), items);
        for (int i = 0; i < items; ++i) {
            const QString stored = f.storedItem(Kind::note, ids.at(i));
            QCOMPARE(f.library->syncMeta("seen." + f.provider->repositoryId() + '/' + stored),
                     QString::number(quint64(i % rounds) + 1));
            QCOMPARE(f.storedCounter(stored), quint64(i % rounds) + 1);
        }
    }

    void conflictingWrites_data()
    {
        QTest::addColumn<quint64>("storedCounter");
        QTest::addColumn<bool>("replaced");
        // This device wrote counter 3 before the conflicting file came.
        QTest::newRow("lower") << quint64(2) << true;
        QTest::newRow("equal") << quint64(3) << false;
        QTest::newRow("higher") << quint64(4) << false;
    }
    void conflictingWrites()
    {
        QFETCH(quint64, storedCounter);
        QFETCH(bool, replaced);
        Fixture f;
        const QString id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
        const QString path = sync::itemPath(Kind::note, id);
        const QString stored = f.storedItem(Kind::note, id);
        QString revision;
        for (int i = 0; i < 3; ++i)
            revision = f.provider->write(path, itemJson(Kind::note, id), {WriteCondition::overwrite, {}});
        QCOMPARE(f.storedCounter(stored), quint64(3));
        f.inner->put(stored, f.sealedItem("item:note:" + id, itemJson(Kind::note, id, "theirs"), storedCounter));

        const auto write = [&] {
            return f.provider->write(path, itemJson(Kind::note, id, "mine"), {WriteCondition::ifRevision, revision});
        };
        if (replaced) {
            const QString written = write();
            QCOMPARE(written, f.inner->files.value(stored).revision);
            QCOMPARE(f.storedCounter(stored), quint64(4));
            QCOMPARE(f.provider->read(path)->bytes, itemJson(Kind::note, id, "mine"));
            QCOMPARE(f.inner->writes.last().second.mode, int(WriteCondition::ifRevision));
        } else {
            QCOMPARE(storageKind([&] { write(); }), int(StorageError::conflict));
            QCOMPARE(f.provider->read(path)->bytes, itemJson(Kind::note, id, "theirs"));
        }
    }

    void listShowsOnlyKnownFiles()
    {
        Fixture f;
        const QString known = f.library->createStack("Work").id;
        const QString unknown = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
        f.inner->put(f.storedItem(Kind::note, unknown), f.sealedItem("item:note:" + unknown, itemJson(Kind::note, unknown), 1));
        f.provider->write(sync::itemPath(Kind::stack, known), itemJson(Kind::stack, known), {WriteCondition::overwrite, {}});
        f.inner->put("e1/items/zz", "junk");

        for (const QString &prefix : {QString("items"), QString("items/stack"), QString()}) {
            const auto entries = f.provider->list(prefix);
            QCOMPARE(entries.size(), size_t(1));
            QCOMPARE(entries[0].path, sync::itemPath(Kind::stack, known));
            QCOMPARE(entries[0].size, f.inner->files.value(f.storedItem(Kind::stack, known)).bytes.size());
        }
        QVERIFY(f.provider->list("blobs").empty());
        f.provider->setLedger(nullptr);
        QVERIFY(f.provider->list("items").empty());
    }

    // The name table of list and changes gives every known item and attachment the stored name
    // that locate gives it, on the first call and from the kept names on the next; a known file's
    // name in upper-case digits is none of this provider's.
    void namesMapAsLocateDoes()
    {
        Fixture f;
        QStringList items;
        for (int i = 0; i < 5; ++i)
            items.append(sync::itemPath(Kind::stack, f.library->createStack(QStringLiteral("Stack %1").arg(i)).id));
        items.append(sync::itemPath(Kind::note, f.library->createNote(QString(), "Note").id));
        const store::Resource resource = addResource(f.library.library(), "attachment");
        items.append(sync::itemPath(Kind::resource, resource.id));
        const QString blob = "blobs/" + resource.sha256;
        for (const QString &path : std::as_const(items) + QStringList{blob})
            f.inner->put(f.provider->locate(path)->storedPath, "not opened");
        const QString stored = f.provider->locate(items.first())->storedPath;
        f.inner->put("e1/items/" + stored.mid(9).toUpper(), "not opened");
        items.sort();
        QStringList everything = items + QStringList{blob};
        everything.sort();

        for (int call = 0; call < 2; ++call) {
            QStringList listed;
            for (const auto &entry : f.provider->list(QString()))
                listed.append(entry.path);
            listed.sort();
            QCOMPARE(listed, everything);
            QStringList changed;
            for (const auto &entry : f.provider->changes(std::nullopt).entries)
                changed.append(entry.path);
            changed.sort();
            QCOMPARE(changed, items);
        }
    }

    // A new item of another device comes through changes under its own path; the engine's next
    // read of it costs no second download, the one after does.
    void changesIdentifyNewItems()
    {
        Fixture f;
        const QString id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
        const QString stored = f.storedItem(Kind::note, id);
        f.inner->put(stored, f.sealedItem("item:note:" + id, itemJson(Kind::note, id), 1));
        const QString other = "0e984725-c51c-4bf4-9960-e1c80e27aba0";
        // Names a note whose MAC isn't this file's name: left out, nothing cached.
        f.inner->put(f.storedItem(Kind::note, other), f.sealedItem("item:note:" + other, itemJson(Kind::note, id), 1));
        f.inner->put("e1/items/" + QString(62, u'a'), "short name");
        f.inner->put("e1/items/" + QString(64, u'g'), "not hex");

        const sync::RemoteChanges changes = f.provider->changes(std::nullopt);
        QCOMPARE(changes.entries.size(), size_t(1));
        QCOMPARE(changes.entries[0].path, sync::itemPath(Kind::note, id));
        QCOMPARE(changes.entries[0].revision, f.inner->files.value(stored).revision);
        QVERIFY(changes.full);

        f.inner->reads.clear();
        QCOMPARE(f.provider->read(sync::itemPath(Kind::note, id))->bytes, itemJson(Kind::note, id));
        QVERIFY(f.inner->reads.isEmpty());
        // The file that names another item wasn't cached: the engine's read downloads it, and the
        // engine's item reader refuses it for the path.
        f.inner->reads.clear();
        f.provider->read(sync::itemPath(Kind::note, other));
        QCOMPARE(f.inner->reads, QStringList{f.storedItem(Kind::note, other)});
        f.inner->reads.clear();
        QCOMPARE(f.provider->read(sync::itemPath(Kind::note, id))->bytes, itemJson(Kind::note, id));
        QCOMPARE(f.inner->reads, QStringList{stored});
    }

    // An envelope of a newer format stops the pass instead of being skipped.
    void newerEnvelopeStopsThePass()
    {
        Fixture f;
        const QString id = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
        QByteArray sealed = f.sealedItem("item:note:" + id, itemJson(Kind::note, id), 1);
        sealed[4] = 9; // the envelope's version
        f.inner->put(f.storedItem(Kind::note, id), sealed);
        bool newer = false;
        try {
            f.provider->changes(std::nullopt);
        } catch (const sync::SyncError &error) {
            newer = error.kind() == sync::SyncError::newerVersion;
        }
        QVERIFY(newer);
    }

    // Past 64 MiB the oldest files opened by changes are dropped and read again from the
    // repository when the engine asks for them; clearing at the end of a pass empties it.
    void readCacheIsCapped()
    {
        Fixture f;
        QStringList ids;
        const QString padding(12 * 1024 * 1024, u'p');
        for (int i = 0; i < 7; ++i) {
            const QString id = crypto::uuidText(crypto::randomUuid()).toLower();
            ids.append(id);
            f.inner->put(f.storedItem(Kind::note, id), f.sealedItem("item:note:" + id, itemJson(Kind::note, id, padding), 1));
        }
        const auto entries = f.provider->changes(std::nullopt).entries;
        QCOMPARE(entries.size(), size_t(7));
        // The order in which changes opened them, oldest first.
        ids.clear();
        for (const auto &entry : entries)
            ids.append(sync::parseItemPath(entry.path)->second);
        QVERIFY(f.provider->readCacheBytes() <= EncryptingStorageProvider::readCacheLimit);
        QVERIFY(f.provider->readCacheBytes() >= 4 * padding.size());

        f.inner->reads.clear();
        for (const QString &id : std::as_const(ids))
            QCOMPARE(f.provider->read(sync::itemPath(Kind::note, id))->bytes.size(), itemJson(Kind::note, id, padding).size());
        // Every file is read whole once in all: the dropped ones now, the rest earlier.
        QVERIFY(!f.inner->reads.isEmpty());
        QVERIFY(f.inner->reads.size() < 7);
        QVERIFY(f.inner->reads.contains(f.storedItem(Kind::note, ids.first())));
        QVERIFY(!f.inner->reads.contains(f.storedItem(Kind::note, ids.last())));
        QCOMPARE(f.provider->readCacheBytes(), qsizetype(0));

        f.provider->changes(std::nullopt);
        QVERIFY(f.provider->readCacheBytes() > 0);
        f.provider->clearReadCache();
        QCOMPARE(f.provider->readCacheBytes(), qsizetype(0));
    }

    // Both devices that create "e1/repository" at once end with the winner's id.
    void repositoryIdRace()
    {
        Fixture f;
        const QString winner = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
        f.inner->before = [&](const QString &operation, const QString &path) {
            if (operation == "write" && path == "e1/repository" && !f.inner->files.contains(path))
                f.inner->put(path, winner.toUtf8());
        };
        QCOMPARE(f.provider->repositoryId(), winner);
        f.inner->before = {};

        Fixture g;
        const QString made = g.provider->repositoryId();
        QVERIFY(crypto::parseUuid(made));
        QCOMPARE(made, made.toUpper());
        QCOMPARE(g.inner->files.value("e1/repository").bytes, made.toUtf8());
        QCOMPARE(EncryptingStorageProvider(g.inner, VaultManifestStore::inMemory(g.vault.keys, g.vault.manifest))
                     .repositoryId(),
                 made);

        // A file that is no id is left alone (create only), and nothing can agree on it.
        Fixture h;
        h.inner->put("e1/repository", "not an id");
        QCOMPARE(storageKind([&] { h.provider->repositoryId(); }), int(StorageError::corrupt));
        Fixture k;
        k.inner->put("e1/repository", "0E984725-C51C-4BF4-9960-E1C80E27ABA0" + QByteArray(64, ' '));
        QCOMPARE(storageKind([&] { k.provider->repositoryId(); }), int(StorageError::corrupt));
    }

    // The id file is sealed beside itself, and every device that synced the repository keeps the
    // id it synced under: an id put in its place, with its seal or without, a seal that doesn't
    // open, the seal of another id, or the id file gone, is refused as another repository's by
    // the device that made the id and by one that joined, started again with nothing in memory.
    // Nothing is written to the repository, and each keeps its newer edit.
    void aReplacedRepositoryIdIsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("device");
        const QList<std::pair<const char *, QString>> changes{
            {"a new id", "id"},
            {"a new id, its seal gone", "id and seal gone"},
            {"the seal damaged", "seal"},
            {"the seal of another id", "swapped seal"},
            {"the id gone, the seal of another id", "id removed, swapped seal"},
        };
        for (const QString device : {"restarted", "second"}) {
            for (const auto &[name, change] : changes)
                QTest::addRow("%s, %s device", name, qPrintable(device)) << change << device;
        }
    }
    void aReplacedRepositoryIdIsRefused()
    {
        QFETCH(QString, change);
        QFETCH(QString, device);
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, inner);
        laptop.sync();
        const QString repository = desk.provider->repositoryId();
        QCOMPARE(laptop.provider->repositoryId(), repository);
        QVERIFY(inner->files.contains("e1/repository.vls"));

        const QString other = crypto::uuidText(crypto::randomUuid());
        if (change == "id" || change == "id and seal gone")
            inner->put("e1/repository", other.toUtf8());
        if (change == "id removed, swapped seal")
            inner->remove("e1/repository");
        if (change == "id and seal gone")
            inner->remove("e1/repository.vls");
        if (change == "seal") {
            QByteArray seal = inner->files.value("e1/repository.vls").bytes;
            seal[seal.size() - 3] = char(seal[seal.size() - 3] ^ 0x20);
            inner->put("e1/repository.vls", seal);
        }
        if (change == "swapped seal" || change == "id removed, swapped seal") {
            const auto elsewhere = std::make_shared<MemoryProvider>();
            EncryptingStorageProvider made(elsewhere, VaultManifestStore::inMemory(vault.keys, vault.manifest));
            QVERIFY(made.repositoryId() != repository);
            inner->put("e1/repository.vls", elsewhere->files.value("e1/repository.vls").bytes);
        }
        const auto contents = [repositoryFiles = inner] {
            QMap<QString, QByteArray> files;
            for (auto it = repositoryFiles->files.cbegin(); it != repositoryFiles->files.cend(); ++it)
                files.insert(it.key(), it->bytes);
            return files;
        };
        const QMap<QString, QByteArray> changed = contents();

        EncryptedDevice &syncing = device == "restarted" ? desk : laptop;
        syncing.library->saveNote(id, "Plan", velm::testing::ClockedLibrary::prepared("third text"));
        syncing.provider = std::make_shared<EncryptingStorageProvider>(inner, syncing.manifests);
        QCOMPARE(storageKind([&] { syncing.sync(); }), int(StorageError::corrupt));
        QCOMPARE(contents(), changed);
        QVERIFY(syncing.noteText(id).contains("third text"));
        QCOMPARE(syncing.library->syncMeta(repositoryIdKey("primary")), repository);
        // Refused again on the next pass: nothing of the refusal was taken as the new state.
        QCOMPARE(storageKind([&] { syncing.sync(); }), int(StorageError::corrupt));
        QCOMPARE(contents(), changed);
    }

    // The id file gone, its seal left or gone too, and an item file put back to an older copy: a
    // device that synced before puts its id back, seals it again, refuses the older copy and
    // writes its own back, so that a device joining afterwards takes the same id and the newer
    // note. The one that didn't sync first finds nothing older either.
    void aRemovedRepositoryIdIsPutBack_data()
    {
        QTest::addColumn<bool>("sealRemoved");
        QTest::newRow("the seal left") << false;
        QTest::newRow("the seal removed") << true;
    }
    void aRemovedRepositoryIdIsPutBack()
    {
        QFETCH(bool, sealRemoved);
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, inner);
        laptop.sync();
        const QString repository = desk.provider->repositoryId();

        inner->put(storedPath, older);
        inner->remove("e1/repository");
        if (sealRemoved)
            inner->remove("e1/repository.vls");
        // The program started again: nothing of the id is cached.
        desk.provider = std::make_shared<EncryptingStorageProvider>(inner, desk.manifests);
        capturedMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        QCOMPARE(storageKind([&f] { f.desk.sync(); }), -1);
        qInstallMessageHandler(previous);
        QVERIFY(capturedMessages.contains(QStringLiteral("velm.sync SYNC_REPOSITORY_ID_RESTORED")));
        QCOMPARE(QString::fromUtf8(inner->files.value("e1/repository").bytes), repository);
        QCOMPARE(desk.provider->openContent({"e1/repository.vls", "repository", std::nullopt},
                                            inner->files.value("e1/repository.vls").bytes),
                 repository.toUtf8());
        QVERIFY(desk.noteText(id).contains("second text"));
        QVERIFY(inner->files.value(storedPath).bytes != older);

        EncryptedDevice tablet("Tablet", vault.keys, vault.manifest, inner);
        tablet.sync();
        QCOMPARE(tablet.provider->repositoryId(), repository);
        QVERIFY(tablet.noteText(id).contains("second text"));
        laptop.provider = std::make_shared<EncryptingStorageProvider>(inner, laptop.manifests);
        QCOMPARE(storageKind([&laptop] { laptop.sync(); }), -1);
        QVERIFY(laptop.noteText(id).contains("second text"));
    }

    // An item file put back to an older copy with a new id beside it, its seal left or removed:
    // every device refuses the repository, and each keeps the newer edit.
    void aRollbackUnderANewIdIsRefused_data()
    {
        QTest::addColumn<bool>("sealRemoved");
        QTest::newRow("the seal left") << false;
        QTest::newRow("the seal removed") << true;
    }
    void aRollbackUnderANewIdIsRefused()
    {
        QFETCH(bool, sealRemoved);
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, inner);
        laptop.sync();
        QVERIFY(laptop.noteText(id).contains("second text"));

        inner->put(storedPath, older);
        inner->put("e1/repository", crypto::uuidText(crypto::randomUuid()).toUtf8());
        if (sealRemoved)
            inner->remove("e1/repository.vls");
        for (EncryptedDevice *device : {&desk, &laptop}) {
            // The program started again: nothing of the old id is cached.
            device->provider = std::make_shared<EncryptingStorageProvider>(inner, device->manifests);
            bool refused = false;
            try {
                const sync::SyncReport report = device->sync();
                refused = report.pulled == 0 && !device->noteText(id).contains("first text");
            } catch (const StorageError &error) {
                refused = error.kind() == StorageError::corrupt;
            }
            QVERIFY2(refused, qPrintable(device->name));
            QVERIFY2(device->noteText(id).contains("second text"), qPrintable(device->name));
        }
        QVERIFY(!inner->files.contains("e1/repository.vls") || !sealRemoved);
    }

    // A repository whose id was never sealed, synced by devices that kept no id: the next pass of
    // each, with nothing to send, takes the same id, seals it once and keeps it; from then on a
    // new id in its place, its seal gone, beside an older copy of an item file, is refused.
    void anIdFromBeforeSealingIsTakenOnce()
    {
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, inner);
        laptop.sync();
        const QString repository = desk.provider->repositoryId();
        inner->remove("e1/repository.vls");
        for (EncryptedDevice *device : {&desk, &laptop})
            device->library->setSyncMeta(repositoryIdKey("primary"), std::nullopt);

        for (EncryptedDevice *device : {&desk, &laptop}) {
            device->provider = std::make_shared<EncryptingStorageProvider>(inner, device->manifests);
            QCOMPARE(device->sync().pulled, 0);
            QCOMPARE(device->library->syncMeta(repositoryIdKey("primary")), repository);
            QVERIFY(device->noteText(id).contains("second text"));
        }
        const QByteArray seal = inner->files.value("e1/repository.vls").bytes;
        QVERIFY(!seal.isEmpty());
        QCOMPARE(desk.provider->openContent({"e1/repository.vls", "repository", std::nullopt}, seal),
                 repository.toUtf8());

        inner->put(storedPath, older);
        inner->put("e1/repository", crypto::uuidText(crypto::randomUuid()).toUtf8());
        inner->remove("e1/repository.vls");
        for (EncryptedDevice *device : {&desk, &laptop}) {
            device->provider = std::make_shared<EncryptingStorageProvider>(inner, device->manifests);
            QCOMPARE(storageKind([&] { device->sync(); }), int(StorageError::corrupt));
            QVERIFY(device->noteText(id).contains("second text"));
        }
        QVERIFY(!inner->files.contains("e1/repository.vls"));
    }

    // The id a device keeps follows its storage: moved to a new one, after Start Over joined to
    // one that another device already syncs, or over its storage emptied of every file, the next
    // pass syncs, keeps the new id, and a device joining there gets the newer edit.
    void aNewStorageTakesANewId_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("moved") << QStringLiteral("moved");
        QTest::newRow("started over") << QStringLiteral("started over");
        QTest::newRow("emptied") << QStringLiteral("emptied");
    }
    void aNewStorageTakesANewId()
    {
        QFETCH(QString, how);
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        const QString first = desk.provider->repositoryId();
        QCOMPARE(desk.library->syncMeta(repositoryIdKey("primary")), first);

        std::shared_ptr<MemoryProvider> next = std::make_shared<MemoryProvider>();
        if (how == "moved") {
            // As the sync service moves a library: the copy's state becomes the primary's.
            EncryptingStorageProvider destination(next, desk.manifests);
            destination.setLedger(&desk.library.library());
            destination.prepareRepository();
            sync::MigrationEngine engine(&desk.library.library(), desk.provider.get(), &destination, "move", false,
                                         {}, std::nullopt);
            engine.run();
            desk.library->moveSyncTarget(engine.target(), "primary");
            desk.library->setSyncMeta("primary.sealed", QStringLiteral("1"));
        } else if (how == "started over") {
            // Then joined to a storage that another device of this vault already syncs.
            EncryptedDevice tablet("Tablet", vault.keys, vault.manifest, next);
            tablet.note("Elsewhere", "tablet text");
            tablet.sync();
            desk.library->clearSyncTarget("primary");
            desk.library->clearSyncTarget("secondary");
        } else {
            next = inner;
            next->files.clear();
        }
        desk.provider = std::make_shared<EncryptingStorageProvider>(next, desk.manifests);
        QCOMPARE(storageKind([&f] { f.desk.sync(); }), -1);
        const QString second = desk.provider->repositoryId();
        QVERIFY(second != first);
        QCOMPARE(desk.library->syncMeta(repositoryIdKey("primary")), second);
        QCOMPARE(QString::fromUtf8(next->files.value("e1/repository").bytes), second);
        desk.provider = std::make_shared<EncryptingStorageProvider>(next, desk.manifests);
        desk.sync();
        // What goes up again to an emptied storage is the engine's own matter: here only the id.
        if (how == "emptied")
            return;

        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, next);
        laptop.sync();
        QVERIFY(laptop.noteText(id).contains("second text"));
        QCOMPARE(laptop.library->syncMeta(repositoryIdKey("primary")), second);
    }

    // An id file longer than any id is refused from its first bytes.
    void aLongIdFileIsReadOnlyAsFarAsAnId()
    {
        Fixture f;
        f.inner->put("e1/repository", "0E984725-C51C-4BF4-9960-E1C80E27ABA0" + QByteArray(4 << 20, ' '));
        QStringList whole;
        f.inner->before = [&](const QString &operation, const QString &path) {
            if (path == "e1/repository" && operation != "readHead")
                whole << operation;
        };
        QCOMPARE(storageKind([&] { f.provider->repositoryId(); }), int(StorageError::corrupt));
        // Left as it is (the id is made create-only), and never read whole.
        QCOMPARE(whole, QStringList{"write"});
    }

    // Leaving the storage for this PC alone proves that every item the repository holds is here,
    // including sealed items of another device that this library set aside and so never knew:
    // a note whose notebook this PC never got. An older copy of a note this PC has is no loss.
    void leavingSeesItemsThisLibraryDoesNotKnow_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<int>("notHere");
        QTest::newRow("another device's set-aside note") << QStringLiteral("deferred") << 1;
        QTest::newRow("an older copy of a known note") << QStringLiteral("rolled back") << 0;
        QTest::newRow("a readable note not yet replaced") << QStringLiteral("readable") << 1;
    }
    void leavingSeesItemsThisLibraryDoesNotKnow()
    {
        QFETCH(QString, left);
        QFETCH(int, notHere);
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        if (left == "deferred") {
            // A note of a newer version, holding a kind of content this one doesn't know.
            EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, inner);
            laptop.sync();
            const QString far = laptop.note("Elsewhere", "far text");
            laptop.sync();
            const QString stored = "e1/items/" + vault.keys.nameMac("item:note:" + far).toHex();
            const QByteArray objectId = vault.keys.nameMac("item:note:" + far);
            const ItemPlaintext plain =
                splitItemHeader(crypto::envelope::open(inner->files.value(stored).bytes, 1, objectId, vault.keys).content);
            QByteArray item = plain.item;
            QVERIFY(item.contains("paragraph"));
            item.replace("paragraph", "hologram0");
            inner->put(stored, crypto::envelope::seal(itemWithHeader(plain.counter + 1, item), 1, objectId, vault.keys,
                                                      crypto::randomUuid()));
            const sync::SyncReport report = desk.sync();
            QVERIFY(report.deferred >= 1);
            QVERIFY(desk.library->itemPayload(Kind::note, far).payload.isUndefined());
        } else if (left == "rolled back") {
            inner->put(storedPath, older);
        } else {
            const QString stray = ids::newId();
            const sync::ItemEnvelope envelope = sync::ItemEnvelope::make(
                Kind::note, stray, QJsonObject{{"title", "Left readable"}}, {}, "other", "Other", 1);
            inner->put(sync::itemPath(Kind::note, stray), sync::writeItem(envelope));
        }
        const int notes = desk.library->libraryStats().notes;
        try {
            sync::MigrationEngine(&desk.library.library(), desk.provider.get(), nullptr, "leaving", false, {},
                                  std::nullopt)
                .run();
            QCOMPARE(notHere, 0);
        } catch (const sync::MigrationError &error) {
            QCOMPARE(error.detail(), QStringLiteral("items not on this PC"));
            QCOMPARE(error.count(), notHere);
        }
        QCOMPARE(desk.library->libraryStats().notes, notes);
        QVERIFY(desk.noteText(id).contains("second text"));
    }

    // An older copy put back by hand reads as absent to a device that saw the newer one: it says
    // so in its sync log and writes its own copy back, so that every device, one that joins later
    // too, ends with the newer note; its next edit replaces the file as any edit does.
    void rolledBackItemIsWrittenBack_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("the writer syncs first") << QStringLiteral("Desk");
        QTest::newRow("the other device syncs first") << QStringLiteral("Laptop");
    }
    void rolledBackItemIsWrittenBack()
    {
        QFETCH(QString, first);
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, inner);
        laptop.sync();
        QVERIFY(laptop.noteText(id).contains("second text"));

        inner->put(storedPath, older);
        EncryptedDevice &refusing = first == "Desk" ? desk : laptop;
        capturedMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        const sync::SyncReport report = refusing.sync();
        qInstallMessageHandler(previous);
        QCOMPARE(report.pulled, 0);
        QVERIFY(refusing.noteText(id).contains("second text"));
        QVERIFY2(
            capturedMessages.contains(QStringLiteral("velm.sync SYNC_ITEM_OLDER_REFUSED counter 1 below 2")),
            qPrintable(capturedMessages.join(u'|')));
        QVERIFY(capturedMessages.contains(QStringLiteral("velm.sync SYNC_ITEM_WRITTEN_BACK note")));
        QVERIFY(inner->files.value(storedPath).bytes != older);
        QVERIFY(counterOf(vault, storedPath, inner->files.value(storedPath).bytes) > 2);

        // A device that never saw the newer copy gets it now, and so does the other one.
        EncryptedDevice tablet("Tablet", vault.keys, vault.manifest, inner);
        tablet.sync();
        QVERIFY(tablet.noteText(id).contains("second text"));
        for (EncryptedDevice *device : {&desk, &laptop}) {
            device->sync();
            QVERIFY2(device->noteText(id).contains("second text"), qPrintable(device->name));
            QVERIFY(device->library->conflicts().empty());
        }
        // Written back once: a pass after it finds nothing older.
        capturedMessages.clear();
        qInstallMessageHandler(captureMessage);
        const sync::SyncReport again = refusing.sync();
        qInstallMessageHandler(previous);
        QCOMPARE(again.pushed, 0);
        QVERIFY(!capturedMessages.join(u'|').contains("OLDER_REFUSED"));

        desk.library->saveNote(id, "Plan", velm::testing::ClockedLibrary::prepared("third text"));
        desk.sync();
        for (EncryptedDevice *device : {&laptop, &tablet}) {
            device->sync();
            QVERIFY2(device->noteText(id).contains("third text"), qPrintable(device->name));
        }
    }

    // The rolled-back file arrives through changes while this device has an edit of the same note
    // waiting to go out: the old copy reads as absent, so the edit is neither merged with it nor
    // set aside as a conflict, and it replaces the file for every device.
    void rolledBackItemMeetsALocalEdit()
    {
        NoteSyncedTwice f;
        auto &[inner, vault, desk, id, storedPath, older] = f;
        EncryptedDevice laptop("Laptop", vault.keys, vault.manifest, inner);
        laptop.sync();
        QVERIFY(laptop.noteText(id).contains("second text"));

        inner->put(storedPath, older);
        desk.library->saveNote(id, "Plan", velm::testing::ClockedLibrary::prepared("third text"));
        QStringList operations;
        inner->before = [&](const QString &operation, const QString &) { operations.append(operation); };
        desk.sync();
        inner->before = {};
        QVERIFY(desk.library->conflicts().empty());
        QVERIFY(operations.contains("changes"));
        QVERIFY(desk.noteText(id).contains("third text"));
        QVERIFY(!desk.noteText(id).contains("first text"));
        QCOMPARE(desk.library->libraryStats().notes, 1);
        // The file now holds the edit, under a counter above the rolled-back one's.
        QVERIFY(inner->files.value(storedPath).bytes != older);

        laptop.sync();
        QVERIFY(laptop.noteText(id).contains("third text"));
        QCOMPARE(laptop.library->libraryStats().notes, 1);
    }
};

VELM_TEST_GUILESS_MAIN(EncryptingProviderTest)

} // namespace tst_encryptingprovider

#include "tst_encryptingprovider.moc"
