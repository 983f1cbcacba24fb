/*
 * Runs the vault's file helpers against real temporary folders and compares what they leave on
 * disk with exact bytes and exact lists of names. A byte pattern supplies contents, a recursive
 * listing exposes leftovers, and a step hook looks at a write before its file is in place. The
 * hook is global state shared with the code under test, so a guard clears it when the test that
 * set it ends. Failures are provoked with real obstacles, such as a folder or a socket where a
 * file belongs, and are recognised by the error text.
 */
#include "vaultfixture.h"

#include "tests/testmain.h"
#include "vault/fileops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tst_fileops {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;

namespace {

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The low byte of i * 131 runs through 256 values, and i >> 9 shifts that run every 512 bytes:
    // byte 0 is 0, byte 1 is 131, byte 512 is 1. Neighbouring 512-byte stretches therefore differ,
    // so a swapped or repeated one shows.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    return bytes;
}

// Every name below the folder, relative to it.
QStringList namesBelow(const QString &folder)
{
    QStringList names;
    const QDir root(folder);
    // Hidden entries are asked for too, so a leftover temporary file whose name starts with a dot
    // would still turn up in the comparison.
    for (const QFileInfo &info : root.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        names.append(info.fileName());
        if (info.isDir()) {
            for (const QString &inner : namesBelow(info.filePath()))
                names.append(info.fileName() + QLatin1Char('/') + inner);
        }
    }
    // Sorting after the recursion gives one order for the whole list, so callers can compare it
    // with a literal: "blobs", then "blobs/ab", then "blobs/ab/abcdef".
    names.sort();
    return names;
}

// The hook captures locals of the test by reference. Clearing it in a destructor also covers the
// early return of a failed QCOMPARE, after which a later write would otherwise call into dead
// variables.
struct HookGuard {
    ~HookGuard() { setFileStepHook({}); }
};

} // namespace

// The files of a copy being built are written without a flush each; they must still be whole or
// absent, exactly the bytes a save file writes, and nothing they were written through may stay.
class FileOpsTest : public QObject {
    Q_OBJECT

private slots:
    void newFilesHoldTheirBytes_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("replacing");
        QTest::newRow("empty") << qsizetype(0) << false;
        QTest::newRow("one byte") << qsizetype(1) << false;
        QTest::newRow("three blocks and a bit") << qsizetype(3 * (1 << 20) + 7) << false;
        QTest::newRow("over a longer file") << qsizetype(5000) << true;
    }
    void newFilesHoldTheirBytes()
    {
        QFETCH(qsizetype, size);
        QFETCH(bool, replacing);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("blobs/ab/abcdef"));
        const QString saved = dir.filePath(QStringLiteral("saved"));
        if (replacing) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // The old file is longer than the new one and made of other bytes: 5000 gives 15000
            // patterned bytes, which are 30000 as hex. A write over it without truncation would
            // leave a tail.
            writeFile(path, patterned(size * 3).toHex());
        }
        const QByteArray bytes = patterned(size);
        HookGuard guard;
        QStringList seen;
        // A failed check in here returns from the lambda alone. The failure is still recorded for
        // the test, while the write that called the hook goes on.
        setFileStepHook([&](FileStep step, const QString &at) {
            QCOMPARE(step, FileStep::write);
            // Not in place yet, and what will be put there is whole.
            if (at == path) {
                // When replacing, the old file must still have its full size * 6 bytes at this
                // step; otherwise the path must not exist yet. The new bytes sit complete beside
                // it under the ".writing" name.
                QVERIFY(!replacing || QFileInfo(path).size() == size * 6);
                QVERIFY(replacing || !QFileInfo::exists(path));
                QCOMPARE(readFile(path + QStringLiteral(".writing")), bytes);
            }
            seen.append(at);
        });
        writeNewFile(path, bytes);
        writeVaultFile(saved, bytes);
        // The hook ran once per file, with the final path and not the temporary one, in the order
        // of the two writes.
        QCOMPARE(seen, (QStringList{path, saved}));
        QCOMPARE(readFile(path), bytes);
        QCOMPARE(readFile(path), readFile(saved));
        // The exact list also proves that no ".writing" file stayed behind after either write.
        QCOMPARE(namesBelow(dir.path()),
                 (QStringList{QStringLiteral("blobs"), QStringLiteral("blobs/ab"), QStringLiteral("blobs/ab/abcdef"),
                              QStringLiteral("saved")}));
        QVERIFY_THROWS_NO_EXCEPTION(flushNewCopy({dir.path()}));
    }

    void aNewFileThatCantBeWrittenLeavesNothing()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("plain")), "x");
        // "plain" is a file, so no folder of that name can be made for "inner", and the error is
        // the one about the folder rather than the one about the file.
        const CaughtError noFolder = catchError([&] { writeNewFile(dir.filePath(QStringLiteral("plain/inner")), "y"); });
        QCOMPARE(noFolder.text, QStringLiteral("the vault's folder can't be made"));
        // A folder where the file goes: the bytes are written, the rename fails.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("taken/inside"))));
        const CaughtError taken = catchError([&] { writeNewFile(dir.filePath(QStringLiteral("taken")), "y"); });
        QCOMPARE(taken.kind, 1);
        QCOMPARE(taken.text, QStringLiteral("a vault file couldn't be written"));
        // "taken" still holds its inner folder, and the temporary file written before the failed
        // rename is gone.
        QCOMPARE(namesBelow(dir.path()),
                 (QStringList{QStringLiteral("plain"), QStringLiteral("taken"), QStringLiteral("taken/inside")}));
        // Nothing to flush is no failure: a library without attachments builds no folder for them.
        QVERIFY_THROWS_NO_EXCEPTION(flushNewCopy({dir.filePath(QStringLiteral("missing"))}));
    }

    // The flushes of a tree run side by side; any one that fails still fails the whole, wherever
    // it lies among the others.
    void aTreeThatCantBeFlushedSaysSo_data()
    {
        // The index of the one file among 64 that can't be flushed; -1 leaves the tree intact.
        QTest::addColumn<int>("at");
        QTest::newRow("none") << -1;
        QTest::newRow("first") << 0;
        QTest::newRow("among many") << 37;
        QTest::newRow("last") << 63;
    }
    void aTreeThatCantBeFlushedSaysSo()
    {
        QFETCH(int, at);
        QTemporaryDir dir;
        for (int i = 0; i < 64; ++i) {
            // Spreads 64 files over 16 folders, four in each. Index 37 gives 37 % 16 = 5, so its
            // path is "blobs/05/37"; index 63 lands in "blobs/0f/63".
            const QString path = dir.filePath(QStringLiteral("blobs/%1/%2").arg(i % 16, 2, 16, QLatin1Char('0')).arg(i));
            if (i != at) {
                writeNewFile(path, patterned(i * 100));
                continue;
            }
            // A socket can't be opened to be flushed.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // bind creates the socket's file but not its folder, and with index 0 no earlier file
            // has made one.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            // The strict comparison keeps room for the closing zero byte, which the
            // zero-initialised address already holds.
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            // bind leaves a file of type socket at the path, and closing the descriptor doesn't
            // remove it.
            QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
            ::close(fd);
        }
        const CaughtError error = catchError([&] { flushNewCopy({dir.filePath(QStringLiteral("blobs"))}); });
        QCOMPARE(error.thrown, at >= 0);
        if (error.thrown)
            QCOMPARE(error.text, QStringLiteral("a vault file couldn't be written"));
    }

    void copiesAreWholeOrAbsent()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QByteArray bytes = patterned(2 * (1 << 20) + 11);
        writeFile(source, bytes);
        // The last argument is the largest size accepted, and it is inclusive: a file of exactly
        // 2097163 bytes is copied, while a limit one lower makes the copy return false.
        QVERIFY(copyFile(source, dir.filePath(QStringLiteral("into/copy")), bytes.size()));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("into/copy"))), bytes);
        QVERIFY(!copyFile(source, dir.filePath(QStringLiteral("into/large")), bytes.size() - 1));
        QVERIFY(QFile::link(source, dir.filePath(QStringLiteral("link"))));
        // The limit would admit the link's target, so the refusal is due to the link itself.
        QVERIFY(!copyFile(dir.filePath(QStringLiteral("link")), dir.filePath(QStringLiteral("into/linked")), bytes.size()));
        QCOMPARE(namesBelow(dir.path()), (QStringList{QStringLiteral("into"), QStringLiteral("into/copy"),
                                                      QStringLiteral("link"), QStringLiteral("source")}));
    }

    void fileHoldsOnlyTheSameBytes_data()
    {
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<bool>("same");
        const QByteArray bytes = patterned(3 * (1 << 20) + 5);
        // The rows differ from the expected bytes by as little as possible: one flipped bit at the
        // very end or at index 4, or one byte too few or too many. A comparison that stopped at
        // the first block or at the shorter length would pass some of them wrongly.
        QByteArray lastByte = bytes;
        lastByte[lastByte.size() - 1] = char(lastByte.back() ^ 1);
        QByteArray firstBlock = bytes;
        firstBlock[4] = char(firstBlock[4] ^ 0x40);
        QTest::newRow("the same") << bytes << true;
        QTest::newRow("the last byte differs") << lastByte << false;
        QTest::newRow("a byte of the first block differs") << firstBlock << false;
        QTest::newRow("shorter") << bytes.left(bytes.size() - 1) << false;
        QTest::newRow("longer") << bytes + '\0' << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void fileHoldsOnlyTheSameBytes()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(bool, same);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        writeFile(path, onDisk);
        QCOMPARE(fileHolds(path, patterned(3 * (1 << 20) + 5)), same);
        // A file that can't be read throws instead of returning false, so a caller can tell it
        // from one with other bytes.
        QCOMPARE(catchError([&] { fileHolds(dir.filePath(QStringLiteral("missing")), onDisk); }).text,
                 QStringLiteral("a file can't be read"));
    }
};

VELM_TEST_GUILESS_MAIN(FileOpsTest)

} // namespace tst_fileops

#include "tst_fileops.moc"
