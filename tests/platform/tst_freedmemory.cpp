#include "platform/freedmemory.h"
#include "tests/checkedallocator.h"
#include "tests/testmain.h"

#include <QFile>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tst_freedmemory {

using velm::testing::checkedAllocator;
using velm::testing::residentAnonymousKb;

namespace {

constexpr qsizetype blockSize = 32 * 1024;
constexpr int blockCount = 3072; // 96 MiB

// Fills blocks the size a worker's pieces have and frees all but one in 64, so that what is freed
// lies between blocks still in use, where the allocator doesn't give it back by itself. Returns
// the blocks kept.
std::vector<void *> freedBetweenKeptBlocks()
{
    std::vector<char *> blocks;
    blocks.reserve(blockCount);
    for (int i = 0; i < blockCount; ++i) {
        auto *block = static_cast<char *>(std::malloc(size_t(blockSize)));
        if (!block)
            break;
        std::memset(block, i & 0xff, size_t(blockSize));
        blocks.push_back(block);
    }
    std::vector<void *> kept;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i % 64 == 63)
            kept.push_back(blocks[i]);
        else
            std::free(blocks[i]);
    }
    return kept;
}

} // namespace

class TestFreedMemory : public QObject {
    Q_OBJECT
private slots:
    void freedPagesLeave_data()
    {
        QTest::addColumn<bool>("onWorker");
        QTest::newRow("a worker's") << true;
        QTest::newRow("the window thread's") << false;
    }

    // What was freed on a thread stays resident until it is handed back, and then leaves.
    void freedPagesLeave()
    {
        QFETCH(bool, onWorker);
        if (checkedAllocator)
            QSKIP("AddressSanitizer's allocator keeps freed blocks on purpose; only glibc's hands them back");
        if (residentAnonymousKb() < 0)
            QSKIP("this system doesn't tell a process's resident memory");
        std::vector<void *> kept;
        const qint64 before = residentAnonymousKb();
        if (onWorker) {
            std::thread worker([&kept] { kept = freedBetweenKeptBlocks(); });
            worker.join();
        } else {
            kept = freedBetweenKeptBlocks();
        }
        const qint64 freed = residentAnonymousKb();
        velm::platform::returnFreedMemory();
        const qint64 after = residentAnonymousKb();
        for (void *block : kept)
            std::free(block);
        const qint64 blocksKb = qint64(blockCount) * blockSize / 1024 * 63 / 64;
        // Without the hand-back the allocator keeps nearly all of it for later.
        QVERIFY2(freed - before > blocksKb / 2,
                 qPrintable(QStringLiteral("only %1 KiB of %2 stayed after the free").arg(freed - before).arg(blocksKb)));
        QVERIFY2(freed - after > blocksKb / 2,
                 qPrintable(QStringLiteral("only %1 KiB of %2 went back").arg(freed - after).arg(blocksKb)));
    }

    // A large block freed leaves at once, even after large blocks were freed before it and while
    // smaller ones made after it stay: nothing waits for a hand-back.
    void largeBlocksLeaveWhenFreed_data()
    {
        QTest::addColumn<int>("mebibytes");
        QTest::newRow("4 MiB") << 4;
        QTest::newRow("24 MiB") << 24;
    }
    void largeBlocksLeaveWhenFreed()
    {
        QFETCH(int, mebibytes);
        if (checkedAllocator)
            QSKIP("AddressSanitizer's allocator keeps freed blocks on purpose; only glibc's hands them back");
        if (residentAnonymousKb() < 0)
            QSKIP("this system doesn't tell a process's resident memory");
        velm::platform::keepLargeBlocksApart();
        const size_t size = size_t(mebibytes) << 20;
        // Freed first: on its own the allocator would take the next ones of this size from its heap.
        void *earlier = std::malloc(size);
        QVERIFY(earlier);
        std::memset(earlier, 1, size);
        std::free(earlier);
        auto *block = static_cast<char *>(std::malloc(size));
        QVERIFY(block);
        std::memset(block, 2, size);
        // Made after it and kept: the large block is not at the heap's end.
        std::vector<void *> after;
        for (int i = 0; i < 64; ++i) {
            after.push_back(std::malloc(4096));
            std::memset(after.back(), 3, 4096);
        }
        const qint64 before = residentAnonymousKb();
        std::free(block);
        const qint64 freed = residentAnonymousKb();
        for (void *small : after)
            std::free(small);
        const qint64 blockKb = qint64(size / 1024);
        QVERIFY2(before - freed > blockKb * 3 / 4,
                 qPrintable(QStringLiteral("only %1 KiB of %2 left when it was freed").arg(before - freed).arg(blockKb)));
    }

    // Nothing still in use is touched: a block kept across the hand-back holds what it held.
    void keptBlocksStay()
    {
        std::vector<char *> blocks;
        for (int i = 0; i < 512; ++i) {
            auto *block = static_cast<char *>(std::malloc(size_t(blockSize)));
            QVERIFY(block);
            std::memset(block, i & 0xff, size_t(blockSize));
            blocks.push_back(block);
        }
        for (size_t i = 0; i < blocks.size(); i += 2) {
            std::free(blocks[i]);
            blocks[i] = nullptr;
        }
        velm::platform::returnFreedMemory();
        for (size_t i = 1; i < blocks.size(); i += 2) {
            const char expected = char(i & 0xff);
            bool same = true;
            for (qsizetype at = 0; at < blockSize; at += 509)
                same = same && blocks[i][at] == expected;
            QVERIFY2(same, qPrintable(QStringLiteral("block %1 changed").arg(i)));
            std::free(blocks[i]);
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestFreedMemory)

#include "tst_freedmemory.moc"

} // namespace tst_freedmemory
