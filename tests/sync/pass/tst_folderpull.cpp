// A pull from a folder repository that reads its files many at a time, when another program
// changes the folder between the listing and the reads: a file that can't be used waits for a
// later pass and the rest comes in, any other failure ends the pass with nothing applied, and an
// attachment whose bytes aren't those of its name is stored under no name at all.

#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace tst_folderpull {

using namespace velm;

namespace {

constexpr int stackCount = 300;

// A folder whose listing is followed by what another program does to the folder.
class ChangedAfterListing : public sync::FolderStorageProvider {
public:
    using FolderStorageProvider::FolderStorageProvider;
    std::function<void()> afterListing;

    sync::RemoteChanges changes(const std::optional<QString> &cursor) override
    {
        sync::RemoteChanges listed = FolderStorageProvider::changes(cursor);
        if (afterListing)
            std::exchange(afterListing, {})();
        return listed;
    }
};

// A folder that leaves the last path of every read of many out, without a failure to say so.
class ShortReads : public sync::FolderStorageProvider {
public:
    using FolderStorageProvider::FolderStorageProvider;

    std::vector<sync::ReadOutcome> readMany(const QStringList &paths) override
    {
        std::vector<sync::ReadOutcome> outcomes = FolderStorageProvider::readMany(paths);
        if (!outcomes.empty())
            outcomes.pop_back();
        return outcomes;
    }
};

// A folder that tells, at each read of many attachments, how many of the bytes it gave before are
// held by the pass: read, and not yet stored by the library.
class WatchedBlobReads : public sync::FolderStorageProvider {
public:
    using FolderStorageProvider::FolderStorageProvider;
    store::Library *library = nullptr;
    // As a provider whose listing knows no sizes.
    bool sizesUnknown = false;

    sync::RemoteChanges changes(const std::optional<QString> &cursor) override
    {
        sync::RemoteChanges listed = FolderStorageProvider::changes(cursor);
        if (sizesUnknown)
            for (sync::RemoteEntry &entry : listed.entries)
                entry.size = 0;
        return listed;
    }
    QHash<QString, qint64> given; // SHA-256 text: size
    qint64 mostHeldAtARead = 0;
    qint64 mostHeldAfter = 0;

    std::vector<sync::ReadOutcome> readMany(const QStringList &paths) override
    {
        const bool blobs = !paths.isEmpty() && paths.front().startsWith(QLatin1String("blobs/"));
        if (blobs)
            mostHeldAtARead = std::max(mostHeldAtARead, held());
        std::vector<sync::ReadOutcome> outcomes = FolderStorageProvider::readMany(paths);
        if (blobs) {
            for (const sync::ReadOutcome &outcome : outcomes)
                if (outcome.file)
                    given.insert(outcome.file->path.mid(6), outcome.file->bytes.size());
            mostHeldAfter = std::max(mostHeldAfter, held());
        }
        return outcomes;
    }

private:
    qint64 held() const
    {
        qint64 bytes = 0;
        for (auto it = given.cbegin(); it != given.cend(); ++it)
            if (!library->hasFile(it.key()))
                bytes += it.value();
        return bytes;
    }
};

// A folder that tells, at each read of item files, how many items it gave before are held by the
// pass: read, and not yet recorded by the library as exchanged; and how many of their bytes.
class WatchedItemReads : public sync::FolderStorageProvider {
public:
    using FolderStorageProvider::FolderStorageProvider;
    store::Library *library = nullptr;
    QHash<QString, qint64> given; // item path: size
    int reads = 0;
    qint64 mostItemsAtARead = 0;
    qint64 mostBytesAtARead = 0;
    qint64 mostBytesAfter = 0;

    std::vector<sync::ReadOutcome> readMany(const QStringList &paths) override
    {
        const bool items = !paths.isEmpty() && paths.front().startsWith(QLatin1String("items/"));
        if (items) {
            ++reads;
            const auto [count, bytes] = held();
            mostItemsAtARead = std::max(mostItemsAtARead, count);
            mostBytesAtARead = std::max(mostBytesAtARead, bytes);
        }
        std::vector<sync::ReadOutcome> outcomes = FolderStorageProvider::readMany(paths);
        if (items) {
            for (const sync::ReadOutcome &outcome : outcomes)
                if (outcome.file)
                    given.insert(outcome.file->path, outcome.file->bytes.size());
            mostBytesAfter = std::max(mostBytesAfter, held().second);
        }
        return outcomes;
    }

private:
    std::pair<qint64, qint64> held() const
    {
        qint64 count = 0;
        qint64 bytes = 0;
        for (auto it = given.cbegin(); it != given.cend(); ++it) {
            const auto item = sync::parseItemPath(it.key());
            if (item && !library->syncedItem(QStringLiteral("primary"), item->first, item->second)) {
                ++count;
                bytes += it.value();
            }
        }
        return {count, bytes};
    }
};

sync::SyncOptions pullOptions()
{
    sync::SyncOptions options;
    options.target = QStringLiteral("primary");
    options.deviceName = QStringLiteral("second");
    options.mode = sync::SyncOptions::pullOnly;
    return options;
}

int storageErrorKind(const std::function<void()> &call)
{
    try {
        call();
    } catch (const sync::StorageError &error) {
        return error.kind();
    }
    return -1;
}

// The item files of one kind in the repository, in the order a listing gives them.
QStringList itemFiles(const QString &repository, sync::Kind kind)
{
    QStringList paths;
    QDirIterator it(repository + QStringLiteral("/items/") + sync::kindName(kind), QDir::Files);
    while (it.hasNext())
        paths.append(QDir(repository).relativeFilePath(it.next()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

QStringList storedFiles(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QFileInfo(it.next()).fileName());
    std::sort(found.begin(), found.end());
    return found;
}

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestFolderPull : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_repository;
    QStringList m_blobs; // SHA-256 texts of the attachments the first library pushed

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_repository = m_dir.filePath(QStringLiteral("repository"));
        const auto first = store::Library::open(m_dir.filePath(QStringLiteral("first.sqlite3")));
        first->transaction([&] {
            for (int i = 0; i < stackCount; ++i)
                first->createStack(QStringLiteral("Stack %1").arg(i));
        });
        QRandomGenerator random(5);
        for (int i = 0; i < 40; ++i) {
            QByteArray bytes(int(200 + random.bounded(20000)), Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(random.bounded(256));
            QBuffer device(&bytes);
            device.open(QIODevice::ReadOnly);
            m_blobs.append(first
                               ->addResource(device, QStringLiteral("scan-%1.bin").arg(i), QString(),
                                             QString(), QString())
                               .sha256);
        }
        sync::FolderStorageProvider folder(m_repository);
        sync::SyncOptions options = pullOptions();
        options.mode = sync::SyncOptions::pullAndPush;
        options.deviceName = QStringLiteral("first");
        sync::SyncEngine(first.get(), &folder, options).run();
        QCOMPARE(itemFiles(m_repository, sync::Kind::stack).size(), stackCount);
    }

    // What took one item file's place after the listing, at a place among the first chunk of
    // files read or the next.
    void aFileChangedAfterTheListing_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("ending"); // the failure that ends the pass; -1: the pass goes on
        const int denied = int(sync::StorageError::permissionDenied);
        QTest::newRow("a folder, early") << "folder" << 3 << denied;
        QTest::newRow("a folder, in the next chunk") << "folder" << 270 << denied;
        QTest::newRow("a pipe, in the middle") << "pipe" << 150 << denied;
        QTest::newRow("a link out of the folder") << "link" << 150 << -1;
        QTest::newRow("an oversized file") << "oversized" << 200 << -1;
        QTest::newRow("a file that isn't an item") << "garbage" << 100 << -1;
        QTest::newRow("nothing, the file went away") << "removed" << 120 << -1;
    }
    void aFileChangedAfterTheListing()
    {
        QFETCH(QString, what);
        QFETCH(int, at);
        QFETCH(int, ending);
        QTemporaryDir copy;
        // Each row changes a repository of its own.
        const QString repository = copy.filePath(QStringLiteral("repository"));
        QVERIFY(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), m_repository, repository}) ==
                0);
        const QStringList stacks = itemFiles(repository, sync::Kind::stack);
        const QString changed = stacks.at(at);
        const QString file = repository + u'/' + changed;
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();

        ChangedAfterListing folder(repository);
        folder.afterListing = [&] {
            QVERIFY(QFile::remove(file));
            if (what == "folder") {
                QVERIFY(QDir().mkpath(file));
            } else if (what == "pipe") {
                QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            } else if (what == "link") {
                QFile outside(copy.filePath(QStringLiteral("outside.json")));
                QVERIFY(outside.open(QIODevice::WriteOnly));
                outside.write(bytes);
                outside.close();
                QVERIFY(QFile::link(outside.fileName(), file));
            } else if (what == "oversized" || what == "garbage") {
                QFile out(file);
                QVERIFY(out.open(QIODevice::WriteOnly));
                if (what == "garbage")
                    out.write("{ not an item");
                else
                    QVERIFY(out.resize(sync::FolderStorageProvider::maxReadBytes + 1)); // sparse
            }
        };
        const auto library = store::Library::open(copy.filePath(QStringLiteral("second.sqlite3")));
        sync::SyncEngine engine(library.get(), &folder, pullOptions());
        if (ending >= 0) {
            QCOMPARE(storageErrorKind([&] { engine.run(); }), ending);
            // Nothing was applied, nothing was recorded: the next pass starts over.
            const std::optional<sync::SyncReport> outcome = engine.takeOutcome();
            QVERIFY(outcome);
            QCOMPARE(outcome->pulled, 0);
            QCOMPARE(outcome->deferred, 0);
            QVERIFY(library->syncedItems(QStringLiteral("primary")).isEmpty());
            QCOMPARE(library->syncMeta(QStringLiteral("primary.cursor")), std::nullopt);
            QVERIFY(!library->hasFile(m_blobs.front()));

            QVERIFY(what == "pipe" ? QFile::remove(file) : QDir(file).removeRecursively());
            QFile mended(file);
            QVERIFY(mended.open(QIODevice::WriteOnly));
            mended.write(bytes);
            mended.close();
            const sync::SyncReport again = sync::SyncEngine(library.get(), &folder, pullOptions()).run();
            QCOMPARE(again.deferred, 0);
            QCOMPARE(library->syncedItems(QStringLiteral("primary")).size(),
                     storedFiles(repository + QStringLiteral("/items")).size());
            QCOMPARE(again.blobsDownloaded, int(m_blobs.size()));
            return;
        }

        const sync::SyncReport report = engine.run();
        const bool waits = what != "removed";
        QCOMPARE(report.deferred, waits ? 1 : 0);
        QCOMPARE(library->syncMeta(QStringLiteral("primary.deferred")), waits ? changed : QString());
        QCOMPARE(report.blobsDownloaded, int(m_blobs.size()));
        const auto changedItem = sync::parseItemPath(changed);
        QVERIFY(changedItem);
        QVERIFY(library->itemPayload(sync::Kind::stack, changedItem->second).payload.isUndefined());
        // Every other item is in.
        for (const QString &path : stacks) {
            if (path == changed)
                continue;
            const auto item = sync::parseItemPath(path);
            QVERIFY2(!library->itemPayload(sync::Kind::stack, item->second).payload.isUndefined(),
                     qPrintable(path));
        }
    }

    // Files left out of a read of many would pass their items over for good: the pass ends
    // instead, with nothing applied, and a sound provider brings everything in the next.
    void filesLeftOutEndThePass()
    {
        QTemporaryDir copy;
        const auto library = store::Library::open(copy.filePath(QStringLiteral("second.sqlite3")));
        ShortReads shortReads(m_repository);
        sync::SyncEngine engine(library.get(), &shortReads, pullOptions());
        QCOMPARE(storageErrorKind([&] { engine.run(); }), int(sync::StorageError::unavailable));
        QVERIFY(library->syncedItems(QStringLiteral("primary")).isEmpty());
        QCOMPARE(library->syncMeta(QStringLiteral("primary.cursor")), std::nullopt);

        sync::FolderStorageProvider folder(m_repository);
        const sync::SyncReport report = sync::SyncEngine(library.get(), &folder, pullOptions()).run();
        QCOMPARE(report.deferred, 0);
        QCOMPARE(library->syncedItems(QStringLiteral("primary")).size(),
                 storedFiles(m_repository + QStringLiteral("/items")).size());
    }

    // A pull holds the item files it read, and what it parsed of them, a window at a time: the
    // next window is read once the one before is applied, whether the window ends at its count of
    // items or at its bytes, and every item comes in.
    void receivedItemsAreHeldAWindowAtATime_data()
    {
        QTest::addColumn<int>("windowItems");
        QTest::addColumn<int>("windowBytes");
        QTest::newRow("items") << 40 << (64 << 20);
        QTest::newRow("bytes") << 100000 << 4096;
    }
    void receivedItemsAreHeldAWindowAtATime()
    {
        QFETCH(int, windowItems);
        QFETCH(int, windowBytes);
        const auto restore = qScopeGuard([] { sync::pullCaps() = sync::PullCaps(); });
        sync::pullCaps().windowItems = std::size_t(windowItems);
        sync::pullCaps().windowBytes = windowBytes;
        QTemporaryDir copy;
        QVERIFY(QDir().mkpath(copy.filePath(QStringLiteral("second"))));
        const auto library = store::Library::open(copy.filePath(QStringLiteral("second/library.sqlite3")));
        WatchedItemReads folder(m_repository);
        folder.library = library.get();
        const sync::SyncReport report = sync::SyncEngine(library.get(), &folder, pullOptions()).run();
        QCOMPARE(report.deferred, 0);
        QCOMPARE(library->syncedItems(QStringLiteral("primary")).size(),
                 storedFiles(m_repository + QStringLiteral("/items")).size());
        QVERIFY2(folder.reads >= 4, qPrintable(QString::number(folder.reads)));
        qint64 largest = 0;
        for (const qint64 size : std::as_const(folder.given))
            largest = std::max(largest, size);
        QVERIFY2(folder.mostItemsAtARead < windowItems, qPrintable(QString::number(folder.mostItemsAtARead)));
        QVERIFY2(folder.mostBytesAtARead < windowBytes, qPrintable(QString::number(folder.mostBytesAtARead)));
        QVERIFY2(folder.mostBytesAfter <= qint64(windowBytes) + largest,
                 qPrintable(QString::number(folder.mostBytesAfter)));
    }

    // Attachments read ahead of their items, many at a time, are held within the pass's cap of
    // 64 MiB: a read starts only while less is held, and goes over it by one attachment at most,
    // also when the listing doesn't tell their sizes.
    void attachmentsReadAheadStayWithinTheCap_data()
    {
        QTest::addColumn<bool>("sizesUnknown");
        QTest::newRow("sizes listed") << false;
        QTest::newRow("sizes unknown") << true;
    }
    void attachmentsReadAheadStayWithinTheCap()
    {
        QFETCH(bool, sizesUnknown);
        constexpr qint64 cap = qint64(64) << 20;
        constexpr int size = 4 << 20;
        QTemporaryDir copy;
        const QString repository = copy.filePath(QStringLiteral("repository"));
        {
            const auto first = store::Library::open(copy.filePath(QStringLiteral("first.sqlite3")));
            QRandomGenerator random(11);
            for (int i = 0; i < 20; ++i) {
                QByteArray bytes(size, Qt::Uninitialized);
                random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
                QBuffer device(&bytes);
                device.open(QIODevice::ReadOnly);
                first->addResource(device, QStringLiteral("big-%1.bin").arg(i), QString(), QString(),
                                   QString());
            }
            sync::FolderStorageProvider folder(repository);
            sync::SyncOptions options = pullOptions();
            options.mode = sync::SyncOptions::pullAndPush;
            sync::SyncEngine(first.get(), &folder, options).run();
        }
        QVERIFY(QDir().mkpath(copy.filePath(QStringLiteral("second"))));
        const auto library = store::Library::open(copy.filePath(QStringLiteral("second/library.sqlite3")));
        WatchedBlobReads folder(repository);
        folder.library = library.get();
        folder.sizesUnknown = sizesUnknown;
        const sync::SyncReport report = sync::SyncEngine(library.get(), &folder, pullOptions()).run();
        QCOMPARE(report.blobsDownloaded, 20);
        QCOMPARE(report.deferred, 0);
        QVERIFY2(folder.given.size() >= 16, qPrintable(QString::number(folder.given.size())));
        QVERIFY2(folder.mostHeldAtARead < cap, qPrintable(QString::number(folder.mostHeldAtARead)));
        QVERIFY2(folder.mostHeldAfter <= cap + size, qPrintable(QString::number(folder.mostHeldAfter)));
    }

    // Attachments read ahead of their items, many at a time: one whose file in the repository
    // holds other bytes than its name says is refused and stored under no name, its item waits,
    // and the rest are stored once each under their names.
    void anAttachmentOfOtherBytesIsStoredUnderNoName()
    {
        QTemporaryDir copy;
        const QString repository = copy.filePath(QStringLiteral("repository"));
        QVERIFY(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), m_repository, repository}) ==
                0);
        const QString wrong = m_blobs.at(17);
        const QString blobFile = repository + QStringLiteral("/blobs/") + wrong;
        QFile original(blobFile);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();
        const QByteArray other = "not the attachment's bytes";
        {
            QFile out(blobFile);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(other);
        }

        const auto library = store::Library::open(copy.filePath(QStringLiteral("second.sqlite3")));
        sync::FolderStorageProvider folder(repository);
        const sync::SyncReport report = sync::SyncEngine(library.get(), &folder, pullOptions()).run();
        QCOMPARE(report.deferred, 1);
        QCOMPARE(report.blobsDownloaded, int(m_blobs.size()) - 1);
        QVERIFY(!library->hasFile(wrong));
        QVERIFY(!library->hasFile(sha256Of(other)));
        QStringList expected = m_blobs;
        expected.removeAll(wrong);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(storedFiles(copy.filePath(QStringLiteral("resources"))), expected);

        {
            QFile out(blobFile);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
        }
        const sync::SyncReport mended = sync::SyncEngine(library.get(), &folder, pullOptions()).run();
        QCOMPARE(mended.deferred, 0);
        QCOMPARE(mended.blobsDownloaded, 1);
        QCOMPARE(library->fileBytes(wrong), std::optional<QByteArray>(bytes));
    }
};

VELM_TEST_GUILESS_MAIN(TestFolderPull)

#include "tst_folderpull.moc"

} // namespace tst_folderpull
