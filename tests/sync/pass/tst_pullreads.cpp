// A pull reads the item files a chunk at a time, as the provider reads many, and parses them on
// as many threads as it is given. Every file is read once; a failure that ends the pass is the
// last file read: nothing after it is asked of the repository, whichever chunk it falls in, and
// the next pass brings everything.

#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/pass/memoryprovider.h"
#include "tests/testmain.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace tst_pullreads {

using namespace velm;

namespace {

constexpr int stackCount = 600;

sync::SyncOptions passOptions(int mode)
{
    sync::SyncOptions options;
    options.target = QStringLiteral("primary");
    options.mode = mode;
    options.deviceName = QStringLiteral("device");
    return options;
}

} // namespace

class TestPullReads : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    testing::MemoryProvider m_repository;
    QStringList m_stacks; // the stacks' item paths, in the order a pull reads them

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const auto first = store::Library::open(m_dir.filePath(QStringLiteral("first.sqlite3")));
        first->transaction([&] {
            for (int i = 0; i < stackCount; ++i)
                first->createStack(QStringLiteral("Stack %1").arg(i));
        });
        sync::SyncEngine(first.get(), &m_repository, passOptions(sync::SyncOptions::pullAndPush)).run();
        for (auto it = m_repository.files.cbegin(); it != m_repository.files.cend(); ++it)
            if (it.key().startsWith(QLatin1String("items/stack/")))
                m_stacks.append(it.key());
        QCOMPARE(m_stacks.size(), stackCount);
    }

    void cleanup() { sync::pullCaps() = sync::PullCaps(); }

    // However many threads parse, every file is read once and every item comes in.
    void everyChunkIsReadOnce_data()
    {
        QTest::addColumn<int>("preparers");
        QTest::newRow("none: this thread parses") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("four") << 4;
    }
    void everyChunkIsReadOnce()
    {
        QFETCH(int, preparers);
        sync::pullCaps().preparers = preparers;
        testing::MemoryProvider repository = m_repository;
        QTemporaryDir dir;
        const auto library = store::Library::open(dir.filePath(QStringLiteral("second.sqlite3")));
        const sync::SyncReport report =
            sync::SyncEngine(library.get(), &repository, passOptions(sync::SyncOptions::pullOnly)).run();
        QCOMPARE(report.deferred, 0);
        QCOMPARE(repository.reads.filter(QStringLiteral("items/stack/")), m_stacks);
        for (const QString &path : std::as_const(m_stacks)) {
            const auto item = sync::parseItemPath(path);
            QVERIFY2(!library->itemPayload(sync::Kind::stack, item->second).payload.isUndefined(),
                     qPrintable(path));
        }
    }

    void aFailureThatEndsThePassIsTheLastRead_data()
    {
        QTest::addColumn<int>("at"); // among the stacks
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("early in the first chunk") << 5 << false;
        QTest::newRow("last of the first chunk") << 250 << false;
        QTest::newRow("first of the next chunk") << 260 << false;
        QTest::newRow("in the last chunk") << 590 << false;
        QTest::newRow("a corrupt file goes on") << 250 << true;
    }
    void aFailureThatEndsThePassIsTheLastRead()
    {
        QFETCH(int, at);
        QFETCH(bool, corrupt);
        const QString failing = m_stacks.at(at);
        testing::MemoryProvider repository = m_repository;
        repository.before = [&](const QString &operation, const QString &path) {
            if (operation == QLatin1String("read") && path == failing) {
                if (corrupt)
                    throw sync::StorageError(sync::StorageError::corrupt, QStringLiteral("size"));
                throw sync::StorageError(sync::StorageError::offline);
            }
        };
        QTemporaryDir dir;
        const auto library = store::Library::open(dir.filePath(QStringLiteral("second.sqlite3")));
        sync::SyncEngine engine(library.get(), &repository, passOptions(sync::SyncOptions::pullOnly));
        if (corrupt) {
            const sync::SyncReport report = engine.run();
            QCOMPARE(report.deferred, 1);
            QVERIFY(repository.reads.contains(m_stacks.back()));
            QCOMPARE(library->syncMeta(QStringLiteral("primary.deferred")), failing);
            return;
        }
        int kind = -1;
        try {
            engine.run();
        } catch (const sync::StorageError &error) {
            kind = error.kind();
        }
        QCOMPARE(kind, int(sync::StorageError::offline));
        // The failing read never got as far as being recorded; everything before it was read.
        QCOMPARE(repository.reads.filter(QStringLiteral("items/stack/")), m_stacks.mid(0, at));
        QVERIFY(library->syncedItems(QStringLiteral("primary")).isEmpty());

        repository.before = {};
        const sync::SyncReport next =
            sync::SyncEngine(library.get(), &repository, passOptions(sync::SyncOptions::pullOnly)).run();
        QCOMPARE(next.deferred, 0);
        const QStringList paths = repository.files.keys();
        QCOMPARE(library->syncedItems(QStringLiteral("primary")).size(),
                 qsizetype(paths.filter(QRegularExpression(QStringLiteral("^items/"))).size()));
    }
};

VELM_TEST_GUILESS_MAIN(TestPullReads)

#include "tst_pullreads.moc"

} // namespace tst_pullreads
