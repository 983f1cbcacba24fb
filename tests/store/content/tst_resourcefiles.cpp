/*
 * Drives a content-addressed file store and the helpers that recognise, describe and name files,
 * using real temporary folders and in-memory devices. Bytes go in through a QIODevice, come back
 * as a SHA-256 and a size, and are read again by that hash; after a failed store the tests also
 * look for leftovers on disk. The same store runs plain or with a cipher that reverses bytes and
 * names, so sealing can be checked without real cryptography. The naming and sniffing tests touch
 * no folder and are plain tables of input and expected output.
 */
#include "failingdevice.h"
#include "store/content/resourcefiles.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tst_resourcefiles {

using namespace velm::store;
using velm::testing::FailingDevice;

namespace {

// A device of n zero bytes that never holds them all in memory.
class ZeroDevice : public QIODevice {
public:
    // Opens itself, so a test can hand it straight to the store.
    explicit ZeroDevice(qint64 size) : m_size(size) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return m_size; }
    // Random access matters here: for a sequential device pos() stays 0, and readData, which works
    // out the remainder from pos(), would never reach the end.
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        // What is left caps each read: with m_size 10, pos() 8 and max 4, n is 2.
        const qint64 n = std::min(max, m_size - pos());
        // Zero marks the end, while -1 would count as a read error. The check also keeps a
        // negative n out of the size_t cast below, where it would become a huge length.
        if (n <= 0)
            return 0;
        std::memset(data, 0, size_t(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
};

// Seals by reversing the bytes, names files by the reversed hash; can be told to refuse.
class ReversingCipher : public BlobCipher {
public:
    // Affects seal() only; names can still be asked for and sealed bytes opened while it is set.
    bool refuse = false;
    // Reversing keeps the 64 hexadecimal digits but changes the folder: a hash ending in "3f" gets
    // a name starting with "f3".
    QString storedName(const QString &sha256) override
    {
        QString name = sha256;
        std::reverse(name.begin(), name.end());
        return name;
    }
    // Has to agree with the length seal() really returns; reversing adds nothing, so both lengths
    // are equal.
    qint64 sealedSize(qint64 plainLength) override { return plainLength; }
    QByteArray seal(const QString &, const QByteArray &plain) override
    {
        if (refuse)
            throw std::runtime_error("The vault is locked.");
        QByteArray sealed = plain;
        std::reverse(sealed.begin(), sealed.end());
        return sealed;
    }
    // Undoes seal() and then proves the result against the hash asked for, so altered bytes or a
    // file put under another name throw instead of being returned. The comparison is with
    // lower-case digits, as toHex() writes them.
    QByteArray open(const QString &sha256, const QByteArray &sealed) override
    {
        QByteArray plain = sealed;
        std::reverse(plain.begin(), plain.end());
        if (QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex() != sha256.toLatin1())
            throw std::runtime_error("The file doesn't belong to its name.");
        return plain;
    }
};

// Callers pass a width that differs from the height, so a swapped pair of dimensions would show up
// in the comparison.
QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A QImage made from a size starts with uninitialised pixels; filling it gives the encoder
    // defined input.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// JPEG counterpart of pngBytes() with a fixed size of 4 by 3, again two different numbers.
QByteArray jpegBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Builds one PNG chunk: a four-byte length, the type, the data and a checksum. The length counts
// the data alone, while the checksum covers type and data.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray chunk;
    // Most significant byte first: 13 bytes of data give 00 00 00 0d.
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char((quint32(data.size()) >> shift) & 0xff));
    const QByteArray body = type + data;
    quint32 crc = 0xffffffffu;
    for (const char c : body) {
        crc ^= quint8(c);
        // One pass per bit. 0u - (crc & 1u) is all ones when the lowest bit is set and zero when
        // it isn't, so the constant is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The final inversion belongs to the checksum; a reader that verifies chunks would reject the
    // header without it.
    crc ^= 0xffffffffu;
    chunk.append(body);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.append(char((crc >> shift) & 0xff));
    return chunk;
}

// A PNG that claims a size without carrying the pixels.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    QByteArray ihdr;
    // Width first, then height, each big-endian: 20000 is 0x4e20 and becomes 00 00 4e 20.
    for (quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char((v >> shift) & 0xff));
    // The length is given because the literal contains zero bytes; without it the append would
    // stop after two bytes. Eight bytes of size and these five make the 13 that an IHDR chunk
    // holds.
    ihdr.append("\x08\x02\x00\x00\x00", 5);
    // Lengths and checksums are right, so a reader can take the size from the header, and the
    // empty IDAT leaves it nothing to decode.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", QByteArray()) +
           pngChunk("IEND", QByteArray());
}

// Walks all subfolders and returns files only. An empty folder left by a failed store therefore
// doesn't count, but a forgotten temporary file does, wherever it lies.
QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDir dir(folder);
    // Without NoDotAndDotDot the recursion would enter "." and ".." and never finish.
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir())
            out += filesUnder(info.absoluteFilePath());
        else
            out += info.absoluteFilePath();
    }
    return out;
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. Tests that write files make their own temporary
// folder, so no test depends on what another has stored.
class TestResourceFiles : public QObject {
    Q_OBJECT
private slots:
    void storesUnderContentAddress_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("hello, notes");
        // 17 bytes past 2^20, so the content is no whole number of large blocks and the last read
        // comes up short.
        QTest::newRow("two blocks") << QByteArray(1'048'576 + 17, 'x');
    }
    void storesUnderContentAddress()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        // A null cipher means the bytes are stored as they are, under their plain hash.
        ResourceFiles files(dir.path(), nullptr);
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QString error;
        const auto stored = files.store(device, &error);
        QVERIFY2(stored, qPrintable(error));
        const QString expected = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        QCOMPARE(stored->sha256, expected);
        QCOMPARE(stored->size, bytes.size());
        // The store hands the device back rewound, so a caller can read the same content again
        // without seeking.
        QCOMPARE(device.pos(), 0);
        // The first two digits of the name form the subfolder, so a hash starting "ab12" lies at
        // ab/ab12 and so on.
        QCOMPARE(files.pathOf(expected), dir.path() + "/" + expected.left(2) + "/" + expected);
        QVERIFY(files.exists(expected));
        // The fallback is a word rather than empty bytes: in the "empty" row a missing file would
        // otherwise look like a correct result.
        QCOMPARE(files.read(expected).value_or(QByteArray("missing")), bytes);
        // The "user" bits describe the running user's access (root may always write), so
        // compare what the file itself carries.
        const auto fileBits = QFileDevice::Permissions(0x7777) & ~QFileDevice::Permissions(0x0700);
        // Read bits and nothing else: not even the owner has a write bit, since changed content
        // would no longer match its name.
        QCOMPARE(QFile::permissions(files.pathOf(expected)) & fileBits,
                 QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // Nothing may stay behind in "incoming" once the file has its final name.
        QVERIFY(QDir(dir.path() + "/incoming").isEmpty());
    }

    void sameBytesTwiceKeepOneFile()
    {
        QTemporaryDir dir;
        ResourceFiles files(dir.path(), nullptr);
        QByteArray bytes("same bytes");
        QBuffer first(&bytes), second(&bytes);
        first.open(QIODevice::ReadOnly);
        second.open(QIODevice::ReadOnly);
        // The error pointer is optional; here the hashes tell enough.
        const auto a = files.store(first, nullptr);
        const auto b = files.store(second, nullptr);
        QVERIFY(a && b);
        QCOMPARE(a->sha256, b->sha256);
        // Searches the whole folder, so a second copy would be found under another name or in
        // "incoming" too.
        const QStringList all = filesUnder(dir.path());
        QCOMPARE(all, QStringList{files.pathOf(a->sha256)});
    }

    // Writers of the same bytes race for one target; every one of them must succeed, and the file
    // must only ever hold those bytes.
    void sameBytesFromSeveralThreads()
    {
        QTemporaryDir dir;
        constexpr int threads = 4;
        // Each round has bytes of its own, so exactly this many files must exist at the end.
        // Repeating keeps them apart: round 1 gives 4096 ones and round 11 gives 8192.
        constexpr int rounds = 200;
        std::barrier start(threads);
        // One list per thread, sized before the threads start, so no lock is needed. QVERIFY can't
        // be used inside the writers: it returns from the lambda on failure, and the other threads
        // would then wait at the barrier for a partner that has left.
        std::vector<QStringList> failures(threads);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                // Each writer has its own object and shares only the folder, so the race has to be
                // settled in the file system and not by state inside one object.
                const ResourceFiles files(dir.path(), nullptr);
                for (int round = 0; round < rounds; ++round) {
                    QByteArray bytes = QByteArray::number(round).repeated(4096);
                    QBuffer device(&bytes);
                    device.open(QIODevice::ReadOnly);
                    // Waits after the bytes are prepared, so that all four enter store() as close
                    // together as possible. Every thread has to come here in every round, which is
                    // why a failure is noted and the loop goes on.
                    start.arrive_and_wait();
                    QString error;
                    const auto stored = files.store(device, &error);
                    if (!stored)
                        failures[size_t(t)] << QStringLiteral("round %1: %2").arg(round).arg(error);
                    else if (files.read(stored->sha256) != bytes)
                        failures[size_t(t)] << QStringLiteral("round %1: other bytes read back").arg(round);
                }
            });
        }
        // Joining comes before the lists are read and before anything the lambdas hold by
        // reference goes away; destroying a thread that is still joinable would end the program.
        for (std::thread &writer : writers)
            writer.join();
        for (const QStringList &failed : failures)
            QVERIFY2(failed.isEmpty(), qPrintable(failed.join(u'\n')));
        QVERIFY(QDir(dir.path() + "/incoming").isEmpty());
        QCOMPARE(filesUnder(dir.path()).size(), rounds);
    }

    // Two ways to fail, each with and without a cipher. The large rows declare 3145728 bytes and
    // deliver 1048586, so failure comes after a good part has been taken in; the small one fails
    // after 100 of 5000 bytes.
    void deviceFailureStoresNothing_data()
    {
        QTest::addColumn<qint64>("declared");
        QTest::addColumn<qint64>("delivered");
        QTest::addColumn<bool>("readError");
        QTest::addColumn<bool>("sealed");
        for (const bool sealed : {false, true}) {
            const char *form = sealed ? "sealed" : "plain";
            QTest::addRow("%s, ends short of its size", form)
                << qint64(3 << 20) << qint64((1 << 20) + 10) << false << sealed;
            QTest::addRow("%s, read error after a block", form)
                << qint64(3 << 20) << qint64((1 << 20) + 10) << true << sealed;
            QTest::addRow("%s, read error in the first block", form)
                << qint64(5000) << qint64(100) << true << sealed;
        }
    }
    void deviceFailureStoresNothing()
    {
        QFETCH(qint64, declared);
        QFETCH(qint64, delivered);
        QFETCH(bool, readError);
        QFETCH(bool, sealed);
        QTemporaryDir dir;
        ResourceFiles files(dir.path(), sealed ? std::make_shared<ReversingCipher>() : nullptr);
        FailingDevice device(declared, delivered, readError);
        QString error;
        const auto stored = files.store(device, &error);
        // The message must cope with both outcomes, since its arguments are evaluated even when
        // nothing was stored.
        QVERIFY2(!stored, qPrintable(QStringLiteral("stored %1 bytes").arg(stored ? stored->size : 0)));
        QVERIFY(!error.isEmpty());
        // A failing device has its own error text, which must reach the caller unchanged. A device
        // that merely ends early has none, so there any non-empty message will do.
        if (readError)
            QCOMPARE(error, QString::fromLatin1(FailingDevice::errorText));
        // Covers final names and temporary files alike, so no part of the delivered bytes may
        // remain.
        QVERIFY(filesUnder(dir.path()).isEmpty());
    }

    // Stored under the name given only when it is the bytes' hash: bytes of another hash leave
    // nothing behind, under either name, and come back with their own hash.
    void storeAsTakesOnlyTheBytesOfTheName_data()
    {
        // The hash check must hold in both forms, so each name case is run plain and sealed.
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<bool>("rightName");
        for (const bool sealed : {false, true}) {
            const char *form = sealed ? "sealed" : "plain";
            QTest::addRow("%s, the bytes' own hash", form) << sealed << true;
            QTest::addRow("%s, another file's hash", form) << sealed << false;
        }
    }
    void storeAsTakesOnlyTheBytesOfTheName()
    {
        QFETCH(bool, sealed);
        QFETCH(bool, rightName);
        QTemporaryDir dir;
        ResourceFiles files(dir.path(), sealed ? std::make_shared<ReversingCipher>() : nullptr);
        QByteArray bytes(3 << 20, 'a'); // more than one block
        bytes.append("the attachment");
        const QString own =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        // A well-formed content address that belongs to different bytes, so only comparing the
        // hashes can tell it from the right one.
        const QString other =
            QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex());
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QString error;
        const auto stored = files.storeAs(device, rightName ? own : other, &error);
        // A wrong name is no error: storeAs() still returns a value. A caller has to compare the
        // returned sha256 with the name it passed to know whether the file was kept.
        QVERIFY2(stored, qPrintable(error));
        QCOMPARE(stored->sha256, own);
        QCOMPARE(stored->size, bytes.size());
        if (rightName) {
            QCOMPARE(files.read(own).value_or(QByteArray()), bytes);
            QCOMPARE(filesUnder(dir.path()).size(), 1);
            return;
        }
        QVERIFY(!files.exists(own));
        QVERIFY(!files.exists(other));
        // Temporary files count as well, so the rejected bytes must be gone from the whole folder.
        QCOMPARE(filesUnder(dir.path()), QStringList());
    }

    void sealedStoreReadsFromTheStart()
    {
        QTemporaryDir dir;
        ResourceFiles files(dir.path(), std::make_shared<ReversingCipher>());
        QByteArray bytes("the whole attachment");
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        // Position 9 is just after "the whole". Reading from there would store 11 of the 20 bytes,
        // and the size check below would fail.
        device.seek(9);
        QString error;
        // Called directly rather than through store(), so the rewinding has to happen in this path
        // itself.
        const auto stored = files.storeEncrypted(device, &error);
        QVERIFY2(stored, qPrintable(error));
        QCOMPARE(stored->size, bytes.size());
        QCOMPARE(files.read(stored->sha256).value_or(QByteArray()), bytes);
    }

    // Only a content address names a file; any other text names none, with or without a cipher.
    void pathOfTakesOnlyContentAddresses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent folders") << "../../etc/passwd";
        // The right length and valid hexadecimal, but hashes are written in lower case, and one
        // content must not have two spellings.
        QTest::newRow("upper-case digits") << QString(64, 'A');
        QTest::newRow("63 digits") << QString(63, 'a');
        QTest::newRow("65 digits") << QString(65, 'a');
        // 31 + 3 + 30 characters make 64, so the length check passes and only looking at every
        // character catches the path inside.
        QTest::newRow("slash inside") << QString(31, 'a') + "/.." + QString(30, 'a');
        // "g" is the first letter after the hexadecimal digits.
        QTest::newRow("not hexadecimal") << QString(64, 'g');
        QTest::newRow("empty") << "";
    }
    void pathOfTakesOnlyContentAddresses()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        // The cipher turns a hash into another name, so the check has to come first: "aaa"
        // reversed would still be a bad name.
        for (const bool sealed : {false, true}) {
            ResourceFiles files(dir.path(), sealed ? std::make_shared<ReversingCipher>() : nullptr);
            QCOMPARE(files.pathOf(name), QString());
            QVERIFY(!files.exists(name));
            QVERIFY(!files.read(name));
        }
        const QString good(64, 'a');
        // The counterpart to the refusals: a proper address gets its path although no such file
        // was ever stored. pathOf() judges the form and doesn't ask the disk.
        QCOMPARE(ResourceFiles(dir.path(), nullptr).pathOf(good), dir.path() + "/aa/" + good);
    }

    // The limit is inclusive, so the two rows sit on either side of it, one byte apart.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exactly the limit") << kMaxStoredFileBytes << true;
        QTest::newRow("one byte over") << kMaxStoredFileBytes + 1 << false;
    }
    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        ResourceFiles files(dir.path(), nullptr);
        // Supplies the full length without the test allocating it.
        ZeroDevice device(size);
        QString error;
        const auto stored = files.store(device, &error);
        QCOMPARE(bool(stored), accepted);
        if (accepted) {
            QCOMPARE(stored->size, size);
        } else {
            QCOMPARE(error, QStringLiteral("The file is larger than 250 MB."));
        }
        // Checked for both rows: an accepted file has moved to its final name, and a refused one
        // must leave no partial copy.
        QVERIFY(QDir(dir.path() + "/incoming").isEmpty());
    }

    // A plain file standing where the folder should be makes creating it fail for any user.
    // Withdrawn permissions wouldn't do that for root.
    void unwritableFolderReportsTheFileError()
    {
        QTemporaryDir dir;
        QFile blocker(dir.path() + "/store");
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        ResourceFiles files(dir.path() + "/store", nullptr);
        QByteArray bytes("x");
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QString error;
        QVERIFY(!files.store(device, &error));
        QVERIFY(!error.isEmpty());
    }

    void cipherSealsAndNamesFiles()
    {
        QTemporaryDir dir;
        // Kept in a variable because the test later asks the same cipher for the stored name.
        auto cipher = std::make_shared<ReversingCipher>();
        ResourceFiles files(dir.path(), cipher);
        QByteArray bytes("secret attachment");
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QString error;
        const auto stored = files.store(device, &error);
        QVERIFY2(stored, qPrintable(error));
        // The returned sha256 is that of the plain bytes; only the name on disk comes from the
        // cipher. Callers go on using the plain hash.
        const QString name = cipher->storedName(stored->sha256);
        QCOMPARE(files.pathOf(stored->sha256), dir.path() + "/" + name.left(2) + "/" + name);
        QFile raw(files.pathOf(stored->sha256));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // The text is no palindrome, so its reversed form is sure to differ from it.
        QVERIFY(raw.readAll() != bytes);
        QCOMPARE(files.read(stored->sha256).value_or(QByteArray()), bytes);
        // Stricter than the plain tests, which ask for an empty folder: a sealed store mustn't
        // even create "incoming", where unsealed bytes could lie.
        QVERIFY(!QDir(dir.path() + "/incoming").exists());
    }

    void cipherFailures()
    {
        QTemporaryDir dir;
        auto cipher = std::make_shared<ReversingCipher>();
        // Makes seal() throw. The store has to turn the exception into a failed result and pass
        // its text on as the error.
        cipher->refuse = true;
        ResourceFiles files(dir.path(), cipher);
        QByteArray bytes("will not seal");
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        QString error;
        QVERIFY(!files.store(device, &error));
        QCOMPARE(error, QStringLiteral("The vault is locked."));
        QVERIFY(filesUnder(dir.path()).isEmpty());

        // A sealed file that doesn't open reads as missing.
        const QString sha = QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex();
        // Nothing has been stored, so the two-character subfolder has to be made before a file can
        // be planted in it.
        QDir().mkpath(QFileInfo(files.pathOf(sha)).absolutePath());
        QFile tampered(files.pathOf(sha));
        QVERIFY(tampered.open(QIODevice::WriteOnly));
        tampered.write("garbage");
        tampered.close();
        // "garbage" reversed has a different hash, so open() throws, and read() answers with an
        // empty optional instead of passing the exception on. The refusal set above plays no part,
        // as it concerns sealing only.
        QVERIFY(!files.read(sha));
        QVERIFY(!files.read(QString(64, 'a')));
    }

    // Literals containing zero bytes are given with their length, because QByteArray would
    // otherwise stop at the first one.
    void sniff_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("extension");
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\nrest", 12) << "png";
        QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0", 4) << "jpg";
        QTest::newRow("gif87") << QByteArray("GIF87a...") << "gif";
        QTest::newRow("gif89") << QByteArray("GIF89a...") << "gif";
        // The four bytes after RIFF are a length and say nothing about the type; the format name
        // starts at offset 8. The next row has the same container with another name there and must
        // not match.
        QTest::newRow("webp") << QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16) << "webp";
        QTest::newRow("riff not webp") << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) << "";
        QTest::newRow("bmp") << QByteArray("BM\0\0", 4) << "bmp";
        QTest::newRow("tiff le") << QByteArray("II*\0", 4) << "tiff";
        QTest::newRow("tiff be") << QByteArray("MM\0*", 4) << "tiff";
        QTest::newRow("tiff wrong fourth byte") << QByteArray("II*\1", 4) << "";
        // The literal is split because a hex escape takes every hexadecimal digit that follows:
        // written in one piece, the "f" of "ftyp" would become part of \x18.
        QTest::newRow("heic") << QByteArray("\0\0\0\x18"
                                            "ftypheic",
                                            12)
                              << "heic";
        QTest::newRow("heif") << QByteArray("\0\0\0\x18"
                                            "ftypmif1",
                                            12)
                              << "heif";
        QTest::newRow("ftyp other brand") << QByteArray("\0\0\0\x18"
                                                        "ftypisom",
                                                        12)
                                          << "";
        // The brand fills bytes 8 to 11, so at least 12 bytes are needed; with 11 the sniffer must
        // neither match nor read beyond the end.
        QTest::newRow("heic too short") << QByteArray("\0\0\0\x18"
                                                      "ftyphei",
                                                      11)
                                        << "";
        QTest::newRow("text") << QByteArray("hello") << "";
    }
    void sniff()
    {
        QFETCH(QByteArray, head);
        QFETCH(QString, extension);
        const auto sniffed = sniffMimeType(head);
        // No match is compared as an empty extension, which is how the tables write it.
        QCOMPARE(sniffed ? QString(sniffed->first) : QString(), extension);
    }

    void describe_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QSize>("size");
        QTest::newRow("pdf") << QByteArray("%PDF-1.7\n...") << "pdf"
                             << "application/pdf"
                             << "pdf" << QSize(0, 0);
        QTest::newRow("png") << pngBytes(7, 5) << "image"
                             << "image/png"
                             << "png" << QSize(7, 5);
        QTest::newRow("jpeg") << jpegBytes() << "image"
                              << "image/jpeg"
                              << "jpg" << QSize(4, 3);
        // 20000 by 20000 is 400 million pixels. The type is still recognised, but the file is
        // treated as an ordinary one, without a pixel size.
        QTest::newRow("huge png header") << pngHeaderOnly(20000, 20000) << "file"
                                         << "image/png"
                                         << "png" << QSize(0, 0);
        // An unreadable HEIC keeps the kind "image" with an unknown size, while the broken GIF in
        // the next row falls back to "file".
        QTest::newRow("unreadable heic") << QByteArray("\0\0\0\x18"
                                                       "ftypheic\0\0\0\0",
                                                       16)
                                         << "image"
                                         << "image/heic"
                                         << "heic" << QSize(0, 0);
        QTest::newRow("broken gif") << QByteArray("GIF89a") << "file"
                                    << "image/gif"
                                    << "gif" << QSize(0, 0);
        QTest::newRow("plain text") << QByteArray("just some words\n") << "file"
                                    << "text/plain"
                                    << "" << QSize(0, 0);
        QTest::newRow("binary") << QByteArray("\x01\x02\x03\x00\xfe", 5) << "file"
                                << "application/octet-stream"
                                << "" << QSize(0, 0);
    }
    void describe()
    {
        QFETCH(QByteArray, bytes);
        // Compared as a QByteArray, since == on two char pointers would compare addresses. If the
        // handmade header couldn't be read at all, the row would still get "file" and no size, but
        // for the wrong reason; the probe rules that out.
        if (QByteArray(QTest::currentDataTag()) == "huge png header") {
            QBuffer probe(&bytes);
            QCOMPARE(QImageReader(&probe).size(), QSize(20000, 20000)); // the fixture must announce its size
        }
        QBuffer device(&bytes);
        device.open(QIODevice::ReadOnly);
        // Starts in the middle on purpose: the description must come from the beginning of the
        // content, and the device must end up rewound.
        device.seek(bytes.size() / 2);
        const FileDescription d = describeFile(device);
        QTEST(d.kind, "kind");
        QTEST(d.mimeType, "mimeType");
        QTEST(d.extension, "extension");
        QTEST(QSize(d.pixelWidth, d.pixelHeight), "size");
        QCOMPARE(device.pos(), 0);
    }

    void baseName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Both kinds of slash separate folders whatever system the test runs on, so only the part
        // after the last of them remains.
        QTest::newRow("mixed separators") << "C:\\Users\\me/notes\\a/report.pdf"
                                          << "report.pdf";
        // Names that would mean a folder, or from which nothing is left after cleaning, become
        // "File".
        QTest::newRow("dot dot") << ".."
                                 << "File";
        QTest::newRow("dot") << "."
                             << "File";
        QTest::newRow("empty") << ""
                               << "File";
        QTest::newRow("control only") << QString("\x01\x02\x7f") << "File";
        QTest::newRow("controls dropped") << QString("a\tb\x7f.txt") << "ab.txt";
        QTest::newRow("trimmed") << "  name.txt  "
                                 << "name.txt";
        QTest::newRow("long") << QString(300, 'n') << QString(255, 'n');
        // The limit is 255 UTF-16 units and the emoji takes two. After 254 letters it would end at
        // 256, so it is dropped whole instead of leaving half a pair.
        QTest::newRow("cut before a pair")
            << QString(254, 'n') + QString::fromUtf8("😀x") << QString(254, 'n');
        // 253 + 2 is exactly 255: the emoji stays and the "x" goes.
        QTest::newRow("pair just fits")
            << QString(253, 'n') + QString::fromUtf8("😀x") << QString(253, 'n') + QString::fromUtf8("😀");
        // Built from a QChar, since a string literal would end at the NUL.
        QTest::newRow("NUL first") << QString(QChar(0)) + "Work.txt"
                                   << "Work.txt";
        // A high surrogate before "a" and a low one after it have no partner; both are dropped and
        // the letters around them kept.
        QTest::newRow("lone surrogates") << QString(QChar(0xD800)) + "a" + QChar(0xDC00) + "b"
                                         << "ab";
    }
    void baseName()
    {
        QFETCH(QString, input);
        QTEST(fileBaseName(input), "expected");
    }

    void defaultName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        // "jpeg" and, in the next row, "tif" are accepted as other spellings of the detected type,
        // so the name isn't touched.
        QTest::newRow("jpeg kept") << "photo.jpeg"
                                   << "image"
                                   << "jpg"
                                   << ""
                                   << "photo.jpeg";
        QTest::newRow("tif kept") << "scan.tif"
                                  << "image"
                                  << "tiff"
                                  << ""
                                  << "scan.tif";
        QTest::newRow("wrong suffix") << "picture.png"
                                      << "image"
                                      << "jpg"
                                      << ""
                                      << "picture.jpg";
        // Nothing stands before the dot, so ".png" counts as the name itself and the extension is
        // added, not exchanged.
        QTest::newRow("only a dot suffix") << ".png"
                                           << "image"
                                           << "jpg"
                                           << ""
                                           << ".png.jpg";
        QTest::newRow("no suffix") << "picture"
                                   << "image"
                                   << "png"
                                   << ""
                                   << "picture.png";
        QTest::newRow("fallback pdf") << ""
                                      << "pdf"
                                      << "pdf"
                                      << "Report"
                                      << "Report.pdf";
        QTest::newRow("nothing known") << ""
                                       << "file"
                                       << ""
                                       << ""
                                       << "File";
        // A given PDF name is left without a suffix, whereas the fallback name above gets one;
        // correcting given names is done for images.
        QTest::newRow("pdf name kept") << "report"
                                       << "pdf"
                                       << "pdf"
                                       << ""
                                       << "report";
        // The fallback is cleaned like a file name: folders are cut off and the line break is
        // removed before the extension is added.
        QTest::newRow("fallback from elsewhere") << ""
                                                 << "pdf"
                                                 << "pdf"
                                                 << "../../evil\nname"
                                                 << "evilname.pdf";
        QTest::newRow("blank fallback") << ""
                                        << "file"
                                        << ""
                                        << "\x01 "
                                        << "File";
        // "File" is also what cleaning returns when there is no name, so it is treated as none and
        // the fallback takes over.
        QTest::newRow("File counts as none") << "dir/File"
                                             << "image"
                                             << "png"
                                             << "Clip"
                                             << "Clip.png";
    }
    void defaultName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, kind);
        QFETCH(QString, extension);
        QFETCH(QString, fallback);
        // Only kind and extension are set, the two parts of the description that the table varies.
        FileDescription d;
        d.kind = kind;
        d.extension = extension;
        QTEST(defaultFileName(fileName, d, fallback), "expected");
    }
};

VELM_TEST_GUILESS_MAIN(TestResourceFiles)

#include "tst_resourcefiles.moc"

} // namespace tst_resourcefiles
