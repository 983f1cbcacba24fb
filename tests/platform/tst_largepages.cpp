/*
 * Checks that big buffers get the kernel's advice for large pages, and that reading a file into
 * such a buffer gives the same bytes as readAll(). The tests see the effect from outside: they
 * parse this process's own smaps listing and look up the mapping that holds a given address.
 * Buffers come from malloc, so their edges lie inside pages shared with other data, and the tests
 * therefore probe the middle. The advice is checked before memory is touched, and pages are
 * counted only after that.
 */
#include "platform/largepages.h"
#include "tests/testmain.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tst_largepages {

namespace {

struct Mapping {
    bool found = false;
    bool advised = false;      // "hg" among the mapping's flags
    qint64 largePagesKb = 0;   // AnonHugePages
};

// The mapping of this process that holds the address, as the kernel lists it.
Mapping mappingAt(const void *address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    QFile maps(QStringLiteral("/proc/self/smaps"));
    Mapping result;
    if (!maps.open(QIODevice::ReadOnly))
        return result;
    bool inside = false;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // A mapping's first line starts "begin-end perms …"; the lines of its fields "Name: …".
        const QByteArray first = line.left(line.indexOf(' '));
        const int dash = first.indexOf('-');
        // A header such as "7f0000000000-7f0000200000 rw-p" has a dash in its first word and no
        // colon at its end; "AnonHugePages:" fails both tests. Both halves must also parse as
        // hexadecimal.
        if (dash > 0 && !first.endsWith(':')) {
            bool beginRead = false;
            bool endRead = false;
            const std::uintptr_t begin = first.left(dash).toULongLong(&beginRead, 16);
            const std::uintptr_t end = first.mid(dash + 1).toULongLong(&endRead, 16);
            if (beginRead && endRead) {
                // The next header ends the mapping that matched, so its fields are complete. The
                // last mapping in the list has no following header and is returned after the loop.
                if (inside)
                    return result;
                inside = at >= begin && at < end;
                result.found = inside;
                continue;
            }
        }
        if (!inside)
            continue;
        // The value follows the 14 characters of the name: "AnonHugePages:   2048 kB" gives 2048.
        if (line.startsWith("AnonHugePages:"))
            result.largePagesKb = line.mid(14).trimmed().split(' ').first().toLongLong();
        else if (line.startsWith("VmFlags:"))
            result.advised = line.mid(8).split(' ').contains("hg");
    }
    return result;
}

QByteArray largePagesMode()
{
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!mode.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = mode.readAll();
    // The kernel lists every mode and brackets the active one: "always [madvise] never" gives
    // "madvise". Without brackets the result is empty, as when the file can't be opened.
    const int open = text.indexOf('[');
    const int close = text.indexOf(']');
    return open >= 0 && close > open ? text.mid(open + 1, close - open - 1) : QByteArray();
}

// Memory from malloc must go back through free, not the delete that unique_ptr uses by default.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

} // namespace

class TestLargePages : public QObject {
    Q_OBJECT

private slots:
    void aLargeBufferIsAdvisedInside();
    void smallAndEmptyBuffersAreLeftAlone();
    void readingAFileGivesWhatReadAllGives_data();
    void readingAFileGivesWhatReadAllGives();
};

void TestLargePages::aLargeBufferIsAdvisedInside()
{
    constexpr qsizetype size = qsizetype(64) << 20;
    // Not page-aligned on purpose, as an allocator hands it out: its first page holds the
    // allocator's own bookkeeping.
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char *>(std::malloc(size_t(size))));
    QVERIFY(buffer);
    char *data = buffer.get();
    QVERIFY(reinterpret_cast<std::uintptr_t>(data) % 4096 != 0);

    // Without this check, a mapping already advised beforehand would let the later one pass.
    QVERIFY(!mappingAt(data + size / 2).advised);
    velm::platform::preferLargePages(data, size);

    const Mapping middle = mappingAt(data + size / 2);
    QVERIFY(middle.found);
    QVERIFY(middle.advised);
    // The page the buffer shares with what lies before it is not advised.
    const Mapping first = mappingAt(data);
    QVERIFY(first.found);
    QVERIFY(!first.advised);

    // Pages are only handed out when first written, so AnonHugePages can't count anything until
    // the buffer has been filled.
    std::memset(data, 0x5a, size_t(size));
    QCOMPARE(data[size - 1], char(0x5a));
    const QByteArray mode = largePagesMode();
    if (mode != "always" && mode != "madvise")
        QSKIP("this system gives no large pages, so none can be counted");
    // smaps counts in kB, so 2048 is a single large page of 2 MiB.
    QVERIFY2(mappingAt(data + size / 2).largePagesKb >= 2048,
             "the touched buffer holds no large page");
}

void TestLargePages::smallAndEmptyBuffersAreLeftAlone()
{
    constexpr qsizetype size = qsizetype(3) << 20;
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char *>(std::malloc(size_t(size))));
    QVERIFY(buffer);
    velm::platform::preferLargePages(buffer.get(), size);
    // An address in no mapping also reads as not advised, so the mapping has to be found first.
    QVERIFY(mappingAt(buffer.get() + size / 2).found);
    QVERIFY(!mappingAt(buffer.get() + size / 2).advised);
    velm::platform::preferLargePages(nullptr, qsizetype(64) << 20);
    velm::platform::preferLargePages(buffer.get(), 0);
    velm::platform::preferLargePages(buffer.get(), -1);
}

void TestLargePages::readingAFileGivesWhatReadAllGives_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("start");
    // True demands an advised buffer; false demands nothing about the advice, only the right
    // bytes.
    QTest::addColumn<bool>("large");
    const qint64 mib = qint64(1) << 20;
    QTest::newRow("empty") << qint64(0) << qint64(0) << false;
    QTest::newRow("small") << qint64(1000) << qint64(0) << false;
    QTest::newRow("just under four megabytes") << 4 * mib - 1 << qint64(0) << false;
    QTest::newRow("four megabytes") << 4 * mib << qint64(0) << true;
    // What counts is the part still to be read: 4194304 - 17 = 4194287 bytes, under the four
    // megabytes.
    QTest::newRow("four megabytes, less the bytes already read") << 4 * mib << qint64(17) << false;
    QTest::newRow("large") << 64 * mib + 3 << qint64(0) << true;
    QTest::newRow("large, from inside") << 64 * mib + 3 << qint64(5) << true;
}

void TestLargePages::readingAFileGivesWhatReadAllGives()
{
    QFETCH(qint64, size);
    QFETCH(qint64, start);
    QFETCH(bool, large);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    {
        QByteArray bytes(qsizetype(size), Qt::Uninitialized);
        // Seeding with the size gives a row the same bytes on each run.
        QRandomGenerator random{quint32(size)};
        for (char &byte : bytes)
            byte = char(random.bounded(256));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), size);
    }
    // Two separate handles, so that reading one doesn't move the position of the other.
    QFile plain(path);
    QFile file(path);
    QVERIFY(plain.open(QIODevice::ReadOnly) && file.open(QIODevice::ReadOnly));
    QVERIFY(plain.seek(start) && file.seek(start));
    const QByteArray expected = plain.readAll();
    const QByteArray read = velm::platform::readAllInLargePages(file);
    QCOMPARE(read.size(), expected.size());
    QVERIFY(read == expected);
    QVERIFY(file.atEnd());
    if (large)
        QVERIFY(mappingAt(read.constData() + read.size() / 2).advised);
}

VELM_TEST_GUILESS_MAIN(TestLargePages)

#include "tst_largepages.moc"

} // namespace tst_largepages
