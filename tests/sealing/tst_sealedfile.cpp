// Sealed-note files end to end: what the writer produces read back by a Python reader, a Python
// body opened here, the reader's checks in their order, the one-bit changes of a slot, the
// wrong-PIN limit (over more notes than one index entry lists, across a kill -9 during the
// stretching and across kills at random moments), the sender check, the committed fixture, the
// text helpers, and logs that never carry the PIN, a key or the note.

#include "sealing/labels.h"
#include "sealing/limiter.h"
#include "sealing/sealednoteerror.h"
#include "sealing/sealedfile.h"
#include "sealing/sealedpin.h"
#include "sealing/sealingtext.h"
#include "tests/guardedbytes.h"
#include "tests/keyringsession.h"
#include "tests/limiterclock.h"
#include "tests/pythonoracle.h"
#include "tests/sealing/sealfixtures.h"
#include "tests/testmain.h"
#include "vault/crypto/p256.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <cstdio>

namespace tst_sealedfile {

using namespace velm;
using seal::SealedNoteError;
using testing::Device;

namespace {

// Set in the environment when a test starts this same program as its child. sealedFileMain() reads
// it: "loop" leads to runLoopChild(), any other value to runChild().
constexpr char childVariable[] = "VELMORA_SEALED_CHILD";
const QString pin = QStringLiteral("48151623");
// Differs from the right PIN in its last digit only, so it has the form of a PIN and goes through
// the stretching before it is refused, unlike the "0" and "12" used elsewhere.
const QString wrongPin = QStringLiteral("48151624");
// The source folder of these tests, fixed when the program is built. It holds the Python reader,
// sealedoracle.py, and the committed data/fixed.velmseal.
const QString sealingFolder = QStringLiteral(VELMORA_SEALING_TESTS);

// A clock that stands still: the wall time, the boot id and the monotonic time are constants. A
// wait that has begun therefore can't run out during a test, however slow the machine is.
class FakeClock : public seal::LimiterClock {
public:
    qint64 now() override { return 1'700'000'000'000; }
    std::optional<QString> bootId() override { return QStringLiteral("boot"); }
    double monotonic() override { return 1000.0; }
};

// The kind of SealedNoteError the call throws; -1 when it returns.
int kindOf(const std::function<void()> &call)
{
    // Only SealedNoteError is turned into a number. Any other exception passes through to the
    // test, so it can't be mistaken for one of the expected refusals.
    try {
        call();
    } catch (const SealedNoteError &error) {
        return error.kind();
    }
    return -1;
}

// Keeps what went into a file next to the file itself. Tests use the content key to reach the body
// without the PIN and the decoys to check the unused slots. devices[i] sits in the slot given by
// the i-th position.
struct Sealing {
    Device sender = testing::device("sender");
    std::vector<Device> devices;
    seal::SealingRandomness randomness;
    QByteArray file;
};

// A file for the first n known devices, at the given positions, with fixed randomness and time.
Sealing sealFixed(int n, const std::vector<int> &positions, const crypto::Argon2Parameters &cost = testing::testCost,
                  const QList<seal::sealednote::Resource> &resources = testing::smallResources())
{
    Sealing s;
    QList<seal::RecipientKey> recipients;
    // The keys follow from the names, so a test or a child process can make "device 0" again with
    // testing::device() and open a file sealed here.
    for (int i = 0; i < n; ++i) {
        s.devices.push_back(testing::device("device " + QByteArray::number(i)));
        recipients.append(s.devices.back().recipient);
    }
    // The slot count depends only on whether there are more than 10 recipients, and the fixed
    // randomness has to bring decoys for exactly the slots left over.
    const int slotCount = n <= 10 ? 10 : 32;
    s.randomness = testing::fixedRandomness("fixed", positions, slotCount);
    const seal::SealingSender sender{QStringLiteral("  Sender@Example.ORG "), QStringLiteral("Ada \u202eLovelace"),
                                     s.sender.identity};
    s.file = seal::sealNoteWith(testing::smallNote(), resources, sender, recipients, pin, s.randomness,
                                testing::fixedSentMs, cost);
    return s;
}

QByteArray headerOf(const QByteArray &file)
{
    // A file starts with 4 bytes of magic, 1 version byte and the header length as 4 big-endian
    // bytes at offset 5, so the header begins at offset 9.
    return file.sliced(9, seal::readBigEndian32(file, 5));
}

// The same body behind another header; the body no longer opens, the header parses or not.
QByteArray withHeader(const QByteArray &file, const QByteArray &header)
{
    // The old length locates the body, and a new length is written for the new header, so an edit
    // may change the header's size. The body fails to open afterwards because the bytes before it
    // are its associated data, as plaintextOf() shows.
    const qsizetype oldLength = seal::readBigEndian32(file, 5);
    return file.first(5) + seal::bigEndian32(int(header.size())) + header + file.sliced(9 + oldLength);
}

QByteArray replaced(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    // Stops the program when the text to change isn't there. Otherwise a case could run on an
    // unchanged file and pass or fail for the wrong reason.
    if (!text.contains(from))
        qFatal("nothing to replace: %s", from.constData());
    return text.replace(from, to);
}

QByteArray plaintextOf(const seal::SealedFile &file, const crypto::Key &contentKey)
{
    // Decrypts with the content key alone, past slots, PIN and limiter. Everything before
    // bodyOffset goes in as associated data, so this works only while the header is byte for byte
    // the one the body was sealed with.
    return crypto::aesGcmOpen(QByteArrayView(file.bytes).sliced(file.bodyOffset), contentKey, file.bodyNonce,
                              QByteArrayView(file.bytes).first(file.bodyOffset));
}

// The same header over another plaintext, sealed again under the content key.
QByteArray withPlaintext(const seal::SealedFile &file, const crypto::Key &contentKey, const QByteArray &plaintext)
{
    // The prefix is both copied and authenticated, so the result passes decryption. That lets a
    // test reach the checks that come after it with a plaintext the writer would not produce.
    const QByteArray prefix = file.bytes.first(file.bodyOffset);
    return prefix + crypto::aesGcmSeal(plaintext, contentKey, file.bodyNonce, prefix);
}

// A slot member flipped in one bit of its decoded bytes, written back in place.
QByteArray flipSlotMember(const QByteArray &file, int slot, const char *member, int byte)
{
    // The slot is parsed to get its decoded bytes, since flipping a character of the base64url
    // text could change several bits or make the text invalid. A name other than tag, epk or mask
    // selects wrap, which is the 12-byte nonce followed by the ciphertext.
    const seal::SealedFile parsed = seal::SealedFile::parse(file);
    const seal::SealedFile::Slot &s = parsed.keySlots[size_t(slot)];
    QByteArray value = QByteArrayView(member) == "tag"    ? s.tag
                       : QByteArrayView(member) == "epk"  ? s.epk
                       : QByteArrayView(member) == "mask" ? s.mask
                                                          : s.wrapNonce + s.wrapCiphertext;
    const QByteArray before = seal::toBase64Url(value).toLatin1();
    // The index counts decoded bytes, and one bit is flipped: byte 0 of a point goes from 0x04 to
    // 0x14, and byte 3 of wrap lies in the nonce while byte 40 lies in the ciphertext. The length
    // stays the same, so the base64url text keeps its size too.
    value[byte] = char(value[byte] ^ 0x10);
    const QByteArray after = seal::toBase64Url(value).toLatin1();
    return withHeader(file, replaced(headerOf(file), before, after));
}

std::shared_ptr<seal::MemorySecretStore> freshStore()
{
    return std::make_shared<seal::MemorySecretStore>();
}

QJsonObject recordOf(seal::SecretStore &store, QByteArrayView fileId)
{
    // A count is stored under "sealed." plus the file id in hex. A missing record gives an empty
    // object, which is what tests compare with to show that nothing is counted.
    const std::optional<QByteArray> bytes =
        store.read(QStringLiteral("sealed.") + QString::fromLatin1(fileId.toByteArray().toHex()));
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

QJsonObject indexOf(seal::SecretStore &store)
{
    // Reads only the part named exactly "sealed.index". When there are many records the index is
    // spread over more names, and tests that need all of it go through names() with this prefix.
    const std::optional<QByteArray> bytes = store.read(QStringLiteral("sealed.index"));
    return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives empty bytes, which SealedFile::parse() refuses as
    // malformed, so a wrong path shows up as a failed test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject knownKeyJson(const testing::KnownKey &key)
{
    return {{QStringLiteral("scalar"), QString::fromLatin1(key.scalar.toHex())},
            {QStringLiteral("point"), QString::fromLatin1(key.point().toHex())}};
}

// The child of the kill -9 test: opens the file with the right PIN at the highest cost, and is
// killed while it stretches.
int runChild(const QStringList &arguments)
{
    // The first argument is the prefix of the parent's store, so both processes see the same
    // records; the second is the path of the note.
    auto store = std::make_shared<seal::CredentialSecretStore>(arguments.value(0));
    seal::SealedNoteLimiter limiter(store, std::make_shared<seal::SystemLimiterClock>());
    const seal::SealedFile file = seal::SealedFile::parse(readFile(arguments.value(1)));
    const Device device = testing::device("device 0");
    try {
        // The limiter writes its record before the stretching begins. The parent watches for that
        // record and kills the process in the middle of this call.
        file.open(device.identity, pin, limiter);
        std::printf("opened\n");
    } catch (const std::exception &error) {
        // The outcome goes to standard output, where the parent compares it with "opened" exactly.
        // A child killed in time has printed nothing.
        std::printf("%s\n", error.what());
    }
    std::fflush(stdout);
    return 0;
}

// The child of the random-kill test: wrong PINs on the notes in the folder, in a random order,
// each reported once it is counted, until it is killed.
int runLoopChild(const QStringList &arguments)
{
    auto store = std::make_shared<seal::CredentialSecretStore>(arguments.value(0));
    seal::SealedNoteLimiter limiter(store, std::make_shared<seal::SystemLimiterClock>());
    QList<seal::SealedFile> files;
    // Sorted by name, so that the seed from the parent picks the same sequence of notes whatever
    // order the file system lists them in.
    for (const QFileInfo &entry : QDir(arguments.value(1)).entryInfoList(QDir::Files, QDir::Name))
        files.append(seal::SealedFile::parse(readFile(entry.filePath())));
    QRandomGenerator random(arguments.value(2).toUInt());
    const Device device = testing::device("device 0");
    // The limiter is asked once before "ready" is printed. The parent starts its random delay at
    // that word, so the kills fall among the attempts and not into the loading of the files.
    limiter.waitFor(files.first().fileId);
    std::printf("ready\n");
    std::fflush(stdout);
    // There is no way out of this loop but the kill. Attempts the limiter answers with a wait end
    // in another kind and go unreported.
    for (;;) {
        const seal::SealedFile &file = files[random.bounded(int(files.size()))];
        // Not a PIN at all: counted as a wrong one without the stretching.
        if (kindOf([&] { file.open(device.identity, QStringLiteral("0"), limiter); }) ==
            int(SealedNoteError::IncorrectPIN)) {
            // Printed only after open() has thrown, when the attempt must already be stored, so
            // the parent may take each line as a lower bound for the count. The flush matters
            // because text still in the buffer is lost in a kill.
            std::printf("counted %s\n", file.fileId.toHex().constData());
            std::fflush(stdout);
        }
    }
}

// Global because a Qt message handler is a plain function and can't carry state of its own.
QStringList capturedMessages;

// The category is kept in front of the text so that it is searched as well. It may be null in the
// context, which then counts as an empty name.
void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    capturedMessages.append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
}

} // namespace

class TestSealedFile : public QObject {
    Q_OBJECT

    testing::KeyringSession m_keyring;
    // The store prefix for the tests over the real keyring, also passed to their child processes.
    // These tests share it and run in the order they are declared, so each has to leave no records
    // behind for the next.
    QString m_prefix = QStringLiteral("test.sealedfile");
    bool m_keyringUp = false;

    // Started by the first test over the real keyring, and kept for the rest.
    bool startKeyring(QString *error)
    {
        // A start that fails leaves the flag false, so the next test tries again and reports the
        // error itself instead of going on without a keyring.
        if (!m_keyringUp)
            m_keyringUp = m_keyring.start(error);
        return m_keyringUp;
    }

private slots:
    void padme_data()
    {
        QTest::addColumn<qint64>("x");
        QTest::addColumn<qint64>("padded");
        // Sizes below the least of 16384 are raised to it. Above that the step grows with the
        // size: 16385 goes to 17 × 1024 = 17408, 100000 to 49 × 2048 = 100352, and 1000000 to 62 ×
        // 16384 = 1015808. A power of two is already on a step and stays.
        QTest::newRow("0") << qint64(0) << qint64(16384);
        QTest::newRow("16384") << qint64(16384) << qint64(16384);
        QTest::newRow("16385") << qint64(16385) << qint64(17408);
        QTest::newRow("100000") << qint64(100000) << qint64(100352);
        QTest::newRow("1000000") << qint64(1000000) << qint64(1015808);
        QTest::newRow("power of two") << (qint64(1) << 20) << (qint64(1) << 20);
    }

    void padme()
    {
        QFETCH(qint64, x);
        QFETCH(qint64, padded);
        QCOMPARE(seal::padmeSize(x), padded);
    }

    void randomnessShape_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("slotCount");
        // The rows sit on both sides of the change from 10 to 32 slots, and at the largest count.
        // With 10 or 32 recipients no slot is left for a decoy.
        QTest::newRow("1") << 1 << 10;
        QTest::newRow("10") << 10 << 10;
        QTest::newRow("11") << 11 << 32;
        QTest::newRow("32") << 32 << 32;
    }

    // Distinct positions inside the slots, decoys of the exact sizes for the rest, fresh keys.
    void randomnessShape()
    {
        QFETCH(int, n);
        QFETCH(int, slotCount);
        const seal::SealingRandomness r = seal::SealingRandomness::generate(n);
        QCOMPARE(r.fileId.size(), 16);
        QCOMPARE(r.salt.size(), 16);
        QCOMPARE(r.bodyNonce.size(), 12);
        QCOMPARE(int(r.ephemerals.size()), n);
        QCOMPARE(int(r.positions.size()), n);
        QCOMPARE(int(r.decoys.size()), slotCount - n);
        // A set drops repeats, so having n members proves that no two recipients were given the
        // same slot.
        const QSet<int> positions(r.positions.begin(), r.positions.end());
        QCOMPARE(positions.size(), n);
        for (const int position : r.positions)
            QVERIFY(position >= 0 && position < slotCount);
        QSet<QByteArray> points;
        // Each recipient gets two ephemeral keys of its own, one for each of the two points in a
        // slot.
        for (const seal::SealingRandomness::Ephemeral &e : r.ephemerals) {
            QCOMPARE(e.wrapNonce.size(), 12);
            points << e.first->publicKey() << e.second->publicKey();
        }
        for (const seal::SealingRandomness::Decoy &d : r.decoys) {
            // Decoy points have to lie on the curve. One that didn't could be told from a real
            // slot by anyone, without a key.
            QVERIFY(crypto::p256::isPoint(d.epk) && crypto::p256::isPoint(d.mask));
            QCOMPARE(d.tag.size(), 16);
            // The same 60 bytes as in a real slot: a nonce of 12 followed by 48 of ciphertext.
            QCOMPARE(d.wrap.size(), 60);
            QCOMPARE(d.mac.size(), 32);
            points << d.epk << d.mask;
        }
        // Two points for each recipient and two for each decoy make 2 × slotCount, 20 or 64. The
        // set reaches that size only if no point is used twice, between real slots and decoys as
        // well.
        QCOMPARE(points.size(), 2 * slotCount);
    }

    // Recipient counts: 10 slots up to 10 devices, 32 up to 32; every device finds its own slot,
    // and the sizes of a small note are fixed.
    void recipientCounts_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<int>("headerSize");
        QTest::addColumn<int>("fileSize");
        // A slot count of -1 marks a number of recipients the writer must refuse. The header is
        // equally long for 1 and 10 devices, so its size gives away only the range. The 22 further
        // slots add 22 × 316 = 6952 bytes, and the rest is 9 bytes of prefix, 16384 of padded body
        // and a tag of 16: 9 + 3293 + 16400 = 19702.
        QTest::newRow("0") << 0 << -1 << 0 << 0;
        QTest::newRow("1") << 1 << 10 << 3293 << 19702;
        QTest::newRow("10") << 10 << 10 << 3293 << 19702;
        QTest::newRow("11") << 11 << 32 << 10245 << 26654;
        QTest::newRow("32") << 32 << 32 << 10245 << 26654;
        QTest::newRow("33") << 33 << -1 << 0 << 0;
    }

    void recipientCounts()
    {
        QFETCH(int, n);
        QFETCH(int, slotCount);
        QFETCH(int, headerSize);
        QFETCH(int, fileSize);
        std::vector<Device> devices;
        QList<seal::RecipientKey> recipients;
        for (int i = 0; i < n; ++i) {
            devices.push_back(testing::device("count " + QByteArray::number(i)));
            recipients.append(devices.back().recipient);
        }
        const Device sender = testing::device("sender");
        const seal::SealingSender from{QStringLiteral("a@example.org"), QStringLiteral("A"), sender.identity};
        seal::sealednote::Note note = testing::smallNote();
        if (slotCount < 0) {
            // None and 33 are both refused as a matter of recipients, with a note and a PIN that
            // are fine.
            QCOMPARE(kindOf([&] { seal::sealNote(note, {}, from, recipients, pin); }),
                     int(SealedNoteError::InvalidRecipients));
            return;
        }
        // Sealed with fresh randomness and the real cost, unlike sealFixed(). Only sizes, slots
        // and cost can be compared here, since the bytes differ each time.
        const QByteArray bytes = seal::sealNote(note, {}, from, recipients, pin);
        QCOMPARE(bytes.size(), fileSize);
        QCOMPARE(qsizetype(seal::readBigEndian32(bytes, 5)), qsizetype(headerSize));
        const seal::SealedFile file = seal::SealedFile::parse(bytes);
        QCOMPARE(int(file.keySlots.size()), slotCount);
        QCOMPARE(file.cost, seal::sealingPinCost);
        QSet<int> found;
        for (const Device &device : devices) {
            // Finding the slot takes the device's identity but no PIN, so a device can tell that a
            // note is meant for it before anything is asked or counted.
            const std::optional<int> slot = file.findSlot(device.identity);
            QVERIFY(slot);
            found.insert(*slot);
        }
        // As many different slots as devices: no two of them took the same slot for theirs.
        QCOMPARE(found.size(), n);
        QCOMPARE(file.findSlot(testing::device("stranger").identity), std::nullopt);
    }

    // Python reads what the writer wrote, and writes a body of its own that opens here.
    void pythonReadsTheFile_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<std::vector<int>>("positions");
        QTest::addColumn<std::vector<int>>("largeFiles");
        // Eleven positions out of order, with the first slot and the last among them, so a writer
        // that put recipients in the order given, or was off by one at an end, would be noticed.
        const std::vector<int> eleven{31, 0, 5, 9, 12, 17, 20, 24, 27, 29, 3};
        QTest::newRow("2 of 10") << 2 << std::vector<int>{7, 2} << std::vector<int>{};
        QTest::newRow("11 of 32") << 11 << eleven << std::vector<int>{};
        // Large enough for the sender MACs to be made side by side, and for padding beyond the least.
        QTest::newRow("11 of 32, 1 MiB") << 11 << eleven << std::vector<int>{1 << 20};
        // Files hashed side by side with the stretching, at sizes that fall on no boundary, and
        // one empty among them.
        QTest::newRow("1 of 10, four files")
            << 1 << std::vector<int>{6} << std::vector<int>{(1 << 20) + 7, 0, 300'001, (2 << 20) - 5};
    }

    void pythonReadsTheFile()
    {
        QFETCH(int, n);
        QFETCH(std::vector<int>, positions);
        QFETCH(std::vector<int>, largeFiles);
        QList<seal::sealednote::Resource> resources = testing::smallResources();
        // Added after the small resources, with bytes that follow from the name, so the large ones
        // start at whatever offset the small ones leave.
        for (size_t i = 0; i < largeFiles.size(); ++i) {
            const QString number = QString::number(i);
            resources.append({QStringLiteral("large") + number, QStringLiteral("video/mp4"),
                              QStringLiteral("clip %1.mp4").arg(number),
                              testing::seededBytes("large " + number.toLatin1(), largeFiles[i])});
        }
        const Sealing s = sealFixed(n, positions, testing::testCost, resources);
        const int slotCount = n <= 10 ? 10 : 32;
        QJsonObject given;
        // The script gets the file together with the secrets behind it, the content key and the
        // private scalars, so it can work out each slot and the body on its own and compare them
        // with what the writer put there.
        given.insert(QStringLiteral("file"), QString::fromLatin1(s.file.toHex()));
        given.insert(QStringLiteral("contentKey"), QString::fromLatin1(s.randomness.contentKey.view().toByteArray().toHex()));
        given.insert(QStringLiteral("slots"), slotCount);
        given.insert(QStringLiteral("headerSize"), qint64(seal::readBigEndian32(s.file, 5)));
        given.insert(QStringLiteral("fileSize"), s.file.size());
        // The labels are passed from the C++ constants instead of being repeated in the script. A
        // changed label would therefore go unnoticed here; fixtureIsStable() is where it shows.
        given.insert(QStringLiteral("labels"),
                     QJsonObject{{QStringLiteral("senderKey"), QString::fromLatin1(seal::labels::senderKey)},
                                 {QStringLiteral("senderMac"), QString::fromLatin1(seal::labels::senderMac)},
                                 {QStringLiteral("tag"), QString::fromLatin1(seal::labels::slotTag)}});
        given.insert(QStringLiteral("sender"), knownKeyJson(s.sender.key));
        QJsonArray recipients;
        for (int i = 0; i < n; ++i) {
            QJsonObject recipient = knownKeyJson(s.devices[size_t(i)].key);
            recipient.insert(QStringLiteral("position"), positions[size_t(i)]);
            recipients.append(recipient);
        }
        given.insert(QStringLiteral("recipients"), recipients);
        QJsonArray decoys;
        // Decoys are stored without positions and fill the free slots in rising order. For
        // recipients at 7 and 2, decoys 0 and 1 go to slots 0 and 1, decoy 2 to slot 3 and decoy 6
        // to slot 8.
        size_t next = 0;
        for (int position = 0; position < slotCount; ++position) {
            if (std::find(positions.begin(), positions.end(), position) != positions.end())
                continue;
            const seal::SealingRandomness::Decoy &d = s.randomness.decoys[next++];
            decoys.append(QJsonObject{{QStringLiteral("position"), position},
                                      {QStringLiteral("tag"), QString::fromLatin1(d.tag.toHex())},
                                      {QStringLiteral("epk"), QString::fromLatin1(d.epk.toHex())},
                                      {QStringLiteral("mask"), QString::fromLatin1(d.mask.toHex())},
                                      {QStringLiteral("wrap"), QString::fromLatin1(d.wrap.toHex())},
                                      {QStringLiteral("mac"), QString::fromLatin1(d.mac.toHex())}});
        }
        given.insert(QStringLiteral("decoys"), decoys);
        QJsonArray expectedResources;
        // Id, size and SHA-256 stand in for the data, which keeps megabytes out of the JSON and
        // still pins down each byte.
        for (const seal::sealednote::Resource &resource : resources)
            expectedResources.append(QJsonArray{
                resource.id, resource.data.size(),
                QString::fromLatin1(QCryptographicHash::hash(resource.data, QCryptographicHash::Sha256).toHex())});
        given.insert(QStringLiteral("resources"), expectedResources);

        const testing::PythonRun run =
            testing::runPython(QString::fromUtf8(readFile(sealingFolder + QStringLiteral("/sealedoracle.py"))), {},
                               QJsonDocument(given).toJson(QJsonDocument::Compact));
        QVERIFY2(run.ok, qPrintable(run.error));

        // Python's body opens with the PIN, and its sender MAC verifies.
        const QByteArray fromPython = QByteArray::fromHex(run.output.trimmed());
        const seal::SealedFile file = seal::SealedFile::parse(fromPython);
        // The last recipient is taken, so its place in the list and its slot differ: in the first
        // row it is device 1 in slot 2.
        const Device &device = s.devices.back();
        seal::SealedNoteLimiter limiter(freshStore(), std::make_shared<FakeClock>());
        // Goes the whole way of a reader: find the slot, count the attempt, stretch the PIN,
        // unwrap the content key, open and check the body. The limiter is new, so no wait can get
        // in the way.
        const seal::SealedFile::Opened opened = file.open(device.identity, pin, limiter);
        QCOMPARE(opened.note.title, QStringLiteral("From Python"));
        QCOMPARE(opened.note.kind, 1);
        QCOMPARE(opened.note.document, QByteArray("{\"from\":\"python\"}"));
        QCOMPARE(opened.resources.size(), 1);
        QCOMPARE(opened.resources[0].data, QByteArray("written by python"));
        QCOMPARE(opened.sender.email, QStringLiteral("sender@example.org"));
        QCOMPARE(seal::verifySender(opened, {s.sender.recipient}), seal::SenderCheck::verified);
    }

    // The committed file is written byte for byte from fixed randomness, time and keys, and opens:
    // a changed label, member order or step shows here.
    void fixtureIsStable()
    {
        const Sealing s = sealFixed(2, {4, 8});
        const QString path = sealingFolder + QStringLiteral("/data/fixed.velmseal");
        // Setting this variable writes the fixture anew before the comparison, for a deliberate
        // change of the format. The comparison then passes by itself, so such a run proves nothing
        // about the old file.
        if (qEnvironmentVariableIsSet("VELMORA_WRITE_SEALED_FIXTURE")) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The file object ends with this block and is closed there, so the bytes are on disk
            // when they are read back below.
            out.write(s.file);
        }
        const QByteArray committed = readFile(path);
        QCOMPARE(committed.size(), s.file.size());
        QVERIFY(committed == s.file);
        const seal::SealedFile file = seal::SealedFile::parse(committed);
        seal::SealedNoteLimiter limiter(freshStore(), std::make_shared<FakeClock>());
        const seal::SealedFile::Opened opened = file.open(s.devices[1].identity, pin, limiter);
        QCOMPARE(opened.note.title, testing::smallNote().title);
        // The escape is still an escape: the document is carried as the bytes it was given and is
        // not parsed and written out again.
        QCOMPARE(opened.note.document, QByteArray("{\"blocks\":[{\"text\":\"Secret note text \\u00e9\"}],\"v\":1}"));
        QCOMPARE(opened.note.created, testing::smallNote().created);
        QCOMPARE(opened.note.updated, testing::smallNote().updated);
        QCOMPARE(opened.sent, testing::fixedSentMs);
        QCOMPARE(opened.sender.email, QStringLiteral("sender@example.org"));
        QCOMPARE(opened.sender.name, QStringLiteral("Ada \u202eLovelace"));
        // The file names the sender's key by its published id, and verifySender() needs the
        // matching key from elsewhere.
        QCOMPARE(opened.sender.key, s.sender.recipient.id);
        const QList<seal::sealednote::Resource> resources = testing::smallResources();
        QCOMPARE(opened.resources.size(), resources.size());
        for (qsizetype i = 0; i < resources.size(); ++i) {
            QCOMPARE(opened.resources[i].id, resources[i].id);
            QCOMPARE(opened.resources[i].mime, resources[i].mime);
            QCOMPARE(opened.resources[i].name, resources[i].name);
            QCOMPARE(opened.resources[i].data, resources[i].data);
        }
        // The key of another device comes first in the list, so the check has to look further than
        // the first entry.
        QCOMPARE(seal::verifySender(opened, {s.devices[0].recipient, s.sender.recipient}),
                 seal::SenderCheck::verified);
    }

    // The reader's checks on the header, in their order.
    void headerChecks_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("kind");
        const QByteArray good = sealFixed(1, {3}).file;
        const QByteArray header = headerOf(good);
        const QJsonObject parsed = QJsonDocument::fromJson(header).object();
        // Cuts a member out of the header as raw text, name and value together. Putting such
        // pieces together again changes only their order or number, without a JSON writer altering
        // the bytes in between.
        const auto member = [&](const char *name) {
            const QByteArray key = QByteArray("\"") + name + "\":";
            const qsizetype at = header.indexOf(key);
            const qsizetype end = seal::json::scanValue(header, at + key.size());
            return header.mid(at, end - at);
        };
        const auto object = [](const QList<QByteArray> &members) { return "{" + members.join(',') + "}"; };
        const QByteArray v = member("v"), id = member("id"), pinMember = member("pin"), nonce = member("nonce"),
                         to = member("to");
        const int ok = -1;
        const int malformed = SealedNoteError::Malformed;
        const int unsupported = SealedNoteError::Unsupported;
        const int bounds = SealedNoteError::ParametersOutOfBounds;

        // These rows only parse. An edited header would keep the body from opening, but parsing
        // doesn't decrypt, so "ok" here means that the header is accepted and nothing more.
        QTest::newRow("as written") << good << ok;
        QTest::newRow("members in another order") << withHeader(good, object({to, nonce, pinMember, id, v})) << ok;
        QTest::newRow("white space around") << withHeader(good, " \n" + header + "\t ") << ok;
        QTest::newRow("member missing") << withHeader(good, object({v, id, pinMember, nonce})) << malformed;
        QTest::newRow("extra member") << withHeader(good, object({v, id, pinMember, nonce, to, "\"x\":1"})) << malformed;
        QTest::newRow("member twice") << withHeader(good, object({v, id, pinMember, nonce, to, v})) << malformed;
        QTest::newRow("trailing value") << withHeader(good, header + "{}") << malformed;
        QTest::newRow("not UTF-8") << withHeader(good, replaced(header, "\"v\":3", "\"v\":3,\"\xff\":1")) << malformed;
        // JSON allows no leading zeros, so this isn't a number at all. Of the versions that are
        // well formed, 4 is told as unsupported, while a negative one counts as malformed.
        QTest::newRow("v 03") << withHeader(good, replaced(header, "\"v\":3", "\"v\":03")) << malformed;
        QTest::newRow("v \"3\"") << withHeader(good, replaced(header, "\"v\":3", "\"v\":\"3\"")) << malformed;
        QTest::newRow("v 4") << withHeader(good, replaced(header, "\"v\":3", "\"v\":4")) << unsupported;
        QTest::newRow("v -3") << withHeader(good, replaced(header, "\"v\":3", "\"v\":-3")) << malformed;
        QByteArray versionTwo = good;
        // The version byte follows the four bytes of magic. A file with another version is
        // unsupported even though the rest of it is intact.
        versionTwo[4] = 2;
        QTest::newRow("version byte 2") << versionTwo << unsupported;
        QTest::newRow("magic") << replaced(good, "VLSN", "VLSX") << malformed;
        // One byte less than the prefix of 9, so even the header length can't be read in full.
        QTest::newRow("8 bytes") << good.first(8) << malformed;
        QTest::newRow("empty") << QByteArray() << malformed;
        // Lengths outside the allowed range are refused as such; 16385 is one more than the most a
        // header may have.
        QTest::newRow("header length 1") << good.first(5) + seal::bigEndian32(1) + good.sliced(9) << malformed;
        QTest::newRow("header length 16385") << good.first(5) + seal::bigEndian32(16385) + good.sliced(9) << malformed;
        QTest::newRow("too short for the header")
            << good.first(9 + header.size() + 15) << malformed;
        // Sixteen bytes is the size of the AES-GCM tag, the least a body can be. With 15 the file
        // is refused; with 16 it parses, though it could not be opened.
        QTest::newRow("just long enough") << good.first(9 + header.size() + 16) << ok;
        // Twenty base64url characters carry 20 × 6 / 8 = 15 bytes, one short of the 16 an id has.
        // The same text serves as the nonce further down, where 15 bytes are too many.
        QTest::newRow("id short") << withHeader(good, replaced(header, id, "\"id\":\"AAAAAAAAAAAAAAAAAAAA\"")) << malformed;
        // The closing quote is taken off and put back after "==". The bytes would decode to the
        // same id, but only the form without padding is accepted, so an id has one way to be
        // written.
        QTest::newRow("id padded")
            << withHeader(good, replaced(header, id, id.first(id.size() - 1) + "==\"")) << malformed;
        QTest::newRow("nonce long")
            << withHeader(good, replaced(header, nonce, "\"nonce\":\"AAAAAAAAAAAAAAAAAAAA\"")) << malformed;
        // The cost exactly as the test files carry it. The rows move one number at a time past its
        // limit: m may be 65536 to 131072, t 3 to 6, and p only 1.
        const QByteArray costPart = "\"m\":65536,\"t\":3,\"p\":1";
        QTest::newRow("m 131072 t 6") << withHeader(good, replaced(header, costPart, "\"m\":131072,\"t\":6,\"p\":1")) << ok;
        QTest::newRow("m 131073") << withHeader(good, replaced(header, costPart, "\"m\":131073,\"t\":3,\"p\":1")) << bounds;
        QTest::newRow("m 65535") << withHeader(good, replaced(header, costPart, "\"m\":65535,\"t\":3,\"p\":1")) << bounds;
        QTest::newRow("t 7") << withHeader(good, replaced(header, costPart, "\"m\":65536,\"t\":7,\"p\":1")) << bounds;
        QTest::newRow("t 2") << withHeader(good, replaced(header, costPart, "\"m\":65536,\"t\":2,\"p\":1")) << bounds;
        QTest::newRow("p 2") << withHeader(good, replaced(header, costPart, "\"m\":65536,\"t\":3,\"p\":2")) << bounds;
        // Too large for 32 bits, and still reported as out of bounds: the number must not be cut
        // to a smaller type before it is compared. A string in the same place is malformed, so the
        // type is checked as well as the range.
        QTest::newRow("m huge") << withHeader(good, replaced(header, costPart, "\"m\":999999999999999,\"t\":3,\"p\":1"))
                                << bounds;
        QTest::newRow("m text") << withHeader(good, replaced(header, costPart, "\"m\":\"65536\",\"t\":3,\"p\":1"))
                                << malformed;
        QTest::newRow("pin member extra")
            << withHeader(good, replaced(header, costPart, costPart + ",\"q\":1")) << malformed;

        // Slots: count, sizes, form of the points, repeats.
        const QJsonArray slotArray = parsed.value(u"to").toArray();
        // The slots of the good file as separate texts. Qt writes the members of an object sorted
        // by name, so the rows that reuse them also show that this order is accepted.
        QList<QByteArray> slotTexts;
        for (const QJsonValue &slot : slotArray)
            slotTexts.append(QJsonDocument(slot.toObject()).toJson(QJsonDocument::Compact));
        // The seed fills each member, so slots with different seeds share neither a tag nor a
        // point. The last byte of the mask is \x01 to keep it apart from the epk within a slot,
        // since a repeated point is refused.
        const auto slotWith = [](char seed, QByteArrayView epk = {}) {
            const QByteArray point = epk.isEmpty() ? '\x04' + QByteArray(64, seed) : epk.toByteArray();
            return seal::slotJson(QByteArray(16, seed), point, '\x04' + QByteArray(63, seed) + '\x01',
                                  QByteArray(60, seed));
        };
        const auto withSlots = [&](const QList<QByteArray> &list) {
            return withHeader(good, replaced(header, to, "\"to\":[" + list.join(',') + "]"));
        };
        QTest::newRow("no slots") << withSlots({}) << malformed;
        // A reader takes any number of slots from 1 to 32, although the writer makes only 10 or
        // 32.
        QTest::newRow("one slot") << withSlots({slotTexts[3]}) << ok;
        QList<QByteArray> many;
        for (int i = 0; i < 32; ++i)
            many.append(slotWith(char(0x20 + i)));
        QTest::newRow("32 slots") << withSlots(many) << ok;
        many.append(slotWith('\x70'));
        QTest::newRow("33 slots") << withSlots(many) << malformed;
        QTest::newRow("repeated tag") << withSlots({slotTexts[0], slotTexts[0]}) << malformed;
        const QByteArray firstEpk = seal::SealedFile::parse(good).keySlots[0].epk;
        // The tags differ and only the epk is the same as in the first slot, so the refusal comes
        // from the point and not from the tag.
        QTest::newRow("repeated point") << withSlots({slotTexts[0], slotWith('\x21', firstEpk)}) << malformed;
        QTest::newRow("point not 0x04")
            << withSlots({slotWith('\x21', '\x02' + QByteArray(64, '\x21'))}) << malformed;
        // Parsing checks a point's length and first byte only. The slots made by slotWith() rely
        // on this, as their bytes are plain filler.
        QTest::newRow("point off the curve parses") << withSlots({slotWith('\x21')}) << ok;
        // The tag is replaced as a whole JSON string, quotes included, and the other members of
        // the slot stay as they were, so its length is the one thing wrong.
        QTest::newRow("tag 15 bytes")
            << withSlots({replaced(slotTexts[1], seal::json::writeString(seal::toBase64Url(
                                                      seal::SealedFile::parse(good).keySlots[1].tag)),
                                   seal::json::writeString(seal::toBase64Url(QByteArray(15, 'x'))))})
            << malformed;
        QTest::newRow("slot member missing")
            << withSlots({"{\"tag\":\"" + seal::toBase64Url(QByteArray(16, 'x')).toLatin1() + "\"}"}) << malformed;
        QTest::newRow("slot not an object") << withSlots({"1"}) << malformed;
        QTest::newRow("to not an array") << withHeader(good, replaced(header, to, "\"to\":{}")) << malformed;
    }

    void headerChecks()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, kind);
        QCOMPARE(kindOf([&] { seal::SealedFile::parse(file); }), kind);
    }

    // 52,428,800 bytes are read; one more is too large, and no more than that is read from disk.
    void sizeLimit()
    {
        const QByteArray good = sealFixed(1, {0}).file;
        QByteArray largest = good;
        // Filler after a good file counts as body. Parsing doesn't decrypt, so the largest size
        // can be tried without sealing 50 MiB.
        largest.append(QByteArray(seal::maxSealedFileSize - good.size(), '\x5a'));
        QCOMPARE(largest.size(), seal::maxSealedFileSize);
        QCOMPARE(kindOf([&] { seal::SealedFile::parse(largest); }), -1);
        largest.append('\x5a');
        QCOMPARE(kindOf([&] { seal::SealedFile::parse(largest); }), int(SealedNoteError::TooLarge));
        largest.append('\x5a');
        QBuffer buffer(&largest);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        // The buffer is two bytes over the limit and one over is returned: enough for parse() to
        // see that the file is too large, without reading on through a file of any size.
        QCOMPARE(seal::readSealedBytes(buffer).size(), seal::maxSealedFileSize + 1);
    }

    // The writer refuses before it stretches the PIN where it can.
    void writerRefuses_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<std::function<void(Sealing &, QList<seal::RecipientKey> &, seal::SealingSender &,
                                            seal::sealednote::Note &, QList<seal::sealednote::Resource> &,
                                            QString &)>>("change");
        using Change = std::function<void(Sealing &, QList<seal::RecipientKey> &, seal::SealingSender &,
                                          seal::sealednote::Note &, QList<seal::sealednote::Resource> &, QString &)>;
        // Each row carries a function that spoils one thing in otherwise good input.
        // writerRefuses() calls it just before sealing, so the kind and detail in a row belong to
        // that one change.
        const auto row = [](const char *name, int kind, const char *detail, Change change) {
            QTest::newRow(name) << kind << QString::fromLatin1(detail) << change;
        };
        const int recipientsKind = SealedNoteError::InvalidRecipients;
        const int noteKind = SealedNoteError::InvalidNote;
        row("as given", -1, "", [](auto &, auto &, auto &, auto &, auto &, auto &) {});
        row("weak PIN", SealedNoteError::InvalidPIN, "", [](auto &, auto &, auto &, auto &, auto &, QString &p) {
            p = QStringLiteral("1212");
        });
        row("PIN with a letter", SealedNoteError::InvalidPIN, "",
            [](auto &, auto &, auto &, auto &, auto &, QString &p) { p = QStringLiteral("4815162a"); });
        // Nine digits, one more than the eight of the right PIN.
        row("PIN too long", SealedNoteError::InvalidPIN, "",
            [](auto &, auto &, auto &, auto &, auto &, QString &p) { p = QStringLiteral("481516234"); });
        row("same id twice", recipientsKind, "", [](auto &, QList<seal::RecipientKey> &r, auto &, auto &, auto &, auto &) {
            r[1].id = r[0].id;
        });
        row("same key twice", recipientsKind, "",
            [](auto &, QList<seal::RecipientKey> &r, auto &, auto &, auto &, auto &) { r[1].agreement = r[0].agreement; });
        row("id of 15 bytes", recipientsKind, "",
            [](auto &, QList<seal::RecipientKey> &r, auto &, auto &, auto &, auto &) {
                // An id has to decode to 16 bytes, the same size as the file id.
                r[0].id = seal::toBase64Url(QByteArray(15, 'i'));
            });
        row("key off the curve", recipientsKind, "",
            [](auto &, QList<seal::RecipientKey> &r, auto &, auto &, auto &, auto &) {
                // In a point of 65 bytes, offset 40 lies in the second coordinate. The length and
                // the leading 0x04 stay right, so only a check against the curve can refuse this
                // key.
                r[0].agreement[40] = char(r[0].agreement[40] ^ 1);
            });
        row("positions repeated", recipientsKind, "",
            [](Sealing &s, auto &, auto &, auto &, auto &, auto &) { s.randomness.positions[1] = s.randomness.positions[0]; });
        // The three recipients get 10 slots, numbered 0 to 9, so 10 is the first number outside.
        row("position outside", recipientsKind, "",
            [](Sealing &s, auto &, auto &, auto &, auto &, auto &) { s.randomness.positions[0] = 10; });
        // Three recipients need 7 decoys. With 6 a slot would have nothing to hold, and the writer
        // refuses instead of leaving it out.
        row("a decoy short", recipientsKind, "",
            [](Sealing &s, auto &, auto &, auto &, auto &, auto &) { s.randomness.decoys.pop_back(); });
        row("a decoy of the wrong size", recipientsKind, "",
            [](Sealing &s, auto &, auto &, auto &, auto &, auto &) { s.randomness.decoys[3].wrap.chop(1); });
        row("resource id empty", noteKind, "a resource id missing or used twice",
            [](auto &, auto &, auto &, auto &, QList<seal::sealednote::Resource> &r, auto &) { r[1].id.clear(); });
        row("resource id twice", noteKind, "a resource id missing or used twice",
            [](auto &, auto &, auto &, auto &, QList<seal::sealednote::Resource> &r, auto &) { r[2].id = r[0].id; });
        row("sender address", noteKind, "sender",
            [](auto &, auto &, seal::SealingSender &s, auto &, auto &, auto &) { s.email = QStringLiteral("nobody"); });
        row("document an array", noteKind, "the document isn't a JSON object",
            [](auto &, auto &, auto &, seal::sealednote::Note &n, auto &, auto &) { n.document = "[1]"; });
        row("document cut", noteKind, "the document isn't a JSON object",
            [](auto &, auto &, auto &, seal::sealednote::Note &n, auto &, auto &) { n.document = "{\"a\":"; });
        // The byte 0xc3 opens a sequence of two bytes, but a quote follows it, so the text isn't
        // valid UTF-8 although its braces and quotes match.
        row("document not UTF-8", noteKind, "the document isn't a JSON object",
            [](auto &, auto &, auto &, seal::sealednote::Note &n, auto &, auto &) { n.document = "{\"\xc3\":1}"; });
        // This is the first millisecond of the year 10000, one past what a date with four digits
        // for the year can express.
        row("year 10000", noteKind, "a date out of range",
            [](auto &, auto &, auto &, seal::sealednote::Note &n, auto &, auto &) { n.updated = 253402300800000; });
        row("too large", SealedNoteError::TooLarge, "",
            [](auto &, auto &, auto &, auto &, QList<seal::sealednote::Resource> &r, auto &) {
                // The data alone is 40,000 bytes under the limit. The header, the MACs, the
                // padding and the tag take the finished file over it, so the limit has to be
                // applied to the file and not just to the resources.
                r[0].data = QByteArray(seal::maxSealedFileSize - 40000, 'z');
            });
    }

    void writerRefuses()
    {
        QFETCH(int, kind);
        QFETCH(QString, detail);
        using Change = std::function<void(Sealing &, QList<seal::RecipientKey> &, seal::SealingSender &,
                                          seal::sealednote::Note &, QList<seal::sealednote::Resource> &, QString &)>;
        QFETCH(Change, change);
        Sealing s;
        QList<seal::RecipientKey> recipients;
        for (int i = 0; i < 3; ++i) {
            s.devices.push_back(testing::device("device " + QByteArray::number(i)));
            recipients.append(s.devices.back().recipient);
        }
        s.randomness = testing::fixedRandomness("refuse", {1, 5, 9}, 10);
        seal::SealingSender sender{QStringLiteral("a@example.org"), QStringLiteral("A"), s.sender.identity};
        seal::sealednote::Note note = testing::smallNote();
        QList<seal::sealednote::Resource> resources = testing::smallResources();
        QString pinText = pin;
        // Runs after everything is set up and works on references, so the call below sees the
        // spoiled values.
        change(s, recipients, sender, note, resources, pinText);
        try {
            const QByteArray file = seal::sealNoteWith(note, resources, sender, recipients, pinText, s.randomness,
                                                       testing::fixedSentMs, testing::testCost);
            // Reached only when the writer didn't throw. For a row that expects a refusal the
            // comparison with -1 fails, so a missing check can't slip through.
            QCOMPARE(kind, -1);
            QCOMPARE(seal::SealedFile::parse(file).findSlot(s.devices[2].identity), std::optional<int>(9));
        } catch (const SealedNoteError &error) {
            QCOMPARE(error.kind(), kind);
            // The message is the name of the kind, followed by a colon and the detail when there
            // is one. Comparing all of it tells apart the causes that share a kind, such as the
            // several forms of an invalid note.
            QCOMPARE(QString::fromUtf8(error.what()),
                     QString::fromLatin1(SealedNoteError::kindName(kind)) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
        }
    }

    // One-bit changes: of the device's own slot, of another slot, of the body and its padding.
    void oneBitChanges_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("parseKind");
        QTest::addColumn<int>("openKind");
        // Device 0, which opens the files later, is in slot 6, and device 1 is in slot 1.
        const Sealing s = sealFixed(2, {6, 1});
        const int own = 6;
        const int other = 1;
        const int none = -1;
        QTest::newRow("unchanged") << s.file << none << none;
        // The tag and the epk are what a device recognises its slot by. With either changed, no
        // slot matches and the answer is that the note is for someone else, before any PIN is
        // counted.
        QTest::newRow("tag") << flipSlotMember(s.file, own, "tag", 5) << none << int(SealedNoteError::NotForThisDevice);
        QTest::newRow("epk") << flipSlotMember(s.file, own, "epk", 20) << none << int(SealedNoteError::NotForThisDevice);
        QTest::newRow("epk first byte") << flipSlotMember(s.file, own, "epk", 0) << int(SealedNoteError::Malformed)
                                        << none;
        // From here the slot is still found, but the content key can't be unwrapped. To the reader
        // that looks the same as a wrong PIN, so it is reported as one.
        QTest::newRow("mask") << flipSlotMember(s.file, own, "mask", 33) << none << int(SealedNoteError::IncorrectPIN);
        QTest::newRow("mask first byte") << flipSlotMember(s.file, own, "mask", 0)
                                         << int(SealedNoteError::Malformed) << none;
        QTest::newRow("wrap nonce") << flipSlotMember(s.file, own, "wrap", 3) << none << int(SealedNoteError::IncorrectPIN);
        QTest::newRow("wrap") << flipSlotMember(s.file, own, "wrap", 40) << none << int(SealedNoteError::IncorrectPIN);
        // The device's own slot works and gives the content key. The body then fails to open,
        // because the whole header, with everyone's slots, is its associated data.
        QTest::newRow("another slot") << flipSlotMember(s.file, other, "tag", 0) << none << int(SealedNoteError::Damaged);
        QByteArray body = s.file;
        // A hundred bytes from the end is ahead of the 16-byte tag, so the flipped bit lies in the
        // ciphertext.
        body[body.size() - 100] = char(body[body.size() - 100] ^ 0x01);
        QTest::newRow("body") << body << none << int(SealedNoteError::Damaged);
    }

    void oneBitChanges()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, parseKind);
        QFETCH(int, openKind);
        std::optional<seal::SealedFile> parsed;
        // A refused file leaves the optional empty. The test ends there, as those rows have
        // nothing to open.
        QCOMPARE(kindOf([&] { parsed = seal::SealedFile::parse(file); }), parseKind);
        if (!parsed)
            return;
        const Device device = testing::device("device 0");
        auto store = freshStore();
        seal::SealedNoteLimiter limiter(store, std::make_shared<FakeClock>());
        QCOMPARE(kindOf([&] { parsed->open(device.identity, pin, limiter); }), openKind);
    }

    // A padding byte added, removed or set; a resource changed under its hash; an unknown kind.
    void bodyChecks()
    {
        const Sealing s = sealFixed(1, {2});
        const seal::SealedFile file = seal::SealedFile::parse(s.file);
        const crypto::Key &key = s.randomness.contentKey;
        const seal::SealingIdentity &identity = s.devices[0].identity;
        const QByteArray plaintext = plaintextOf(file, key);
        // readBody() takes a plaintext that is already decrypted and openBody() the content key.
        // Both pass on the untouched body, so the refusals below come from the changes.
        QCOMPARE(kindOf([&] { file.readBody(plaintext, 2, identity); }), -1);
        QCOMPARE(kindOf([&] { file.openBody(key, 2, identity); }), -1);

        // Seals the changed plaintext again, so that it decrypts without fault, and tries both
        // ways in. readBody() gives the exact kind, while openBody() reports a malformed plaintext
        // as damaged; an unsupported one stays unsupported in both.
        const auto both = [&](const QByteArray &changed, int readKind, int openKind) {
            const seal::SealedFile resealed = seal::SealedFile::parse(withPlaintext(file, key, changed));
            return kindOf([&] { resealed.readBody(changed, 2, identity); }) == readKind &&
                   kindOf([&] { resealed.openBody(key, 2, identity); }) == openKind;
        };
        const int malformed = SealedNoteError::Malformed;
        const int damaged = SealedNoteError::Damaged;
        // The padded size has to be exactly the one that follows from the content. One zero byte
        // more or less is refused, as is a byte other than zero.
        QVERIFY(both(plaintext + '\0', malformed, damaged));
        QVERIFY(both(plaintext.chopped(1), malformed, damaged));
        QByteArray nonZero = plaintext;
        nonZero[nonZero.size() - 1] = 1;
        QVERIFY(both(nonZero, malformed, damaged));
        // The first resource's bytes start right after the note JSON.
        const qsizetype dataStart = 4 + seal::readBigEndian32(plaintext, 0);
        QByteArray resource = plaintext;
        // Only the resource's data is changed while the hash in the note JSON stays. The layout is
        // in order, so this is damaged and not malformed, in readBody() too.
        resource[dataStart + 10] = char(resource[dataStart + 10] ^ 1);
        QVERIFY(both(resource, damaged, damaged));
        // A kind this reader doesn't know is told apart from damage, so the message can be that
        // the note can't be shown here.
        QVERIFY(both(replaced(plaintext, "\"kind\":\"text\"", "\"kind\":\"rich\""), int(SealedNoteError::Unsupported),
                     int(SealedNoteError::Unsupported)));
        QVERIFY(both(replaced(plaintext, "\"sent\":", "\"Sent\":"), malformed, damaged));
        // The first resource has to start at offset 0; a gap in front of it is refused.
        QVERIFY(both(replaced(plaintext, "\"offset\":0", "\"offset\":1"), malformed, damaged));
        QVERIFY(both(replaced(plaintext, "\"id\":\"res-2\"", "\"id\":\"res-1\""), malformed, damaged));
        // The writer puts the address in lower case, and the reader insists on that form instead
        // of converting it.
        QVERIFY(both(replaced(plaintext, "\"email\":\"sender@example.org\"", "\"email\":\"Sender@example.org\""),
                     malformed, damaged));
        QVERIFY(both(replaced(plaintext, ".789Z", ".789z"), malformed, damaged));
        // The note JSON's length pointing past the data.
        QVERIFY(both(seal::bigEndian32(plaintext.size()) + plaintext.sliced(4), malformed, damaged));
        // A length of 1 leaves only the opening brace as note JSON. The line above goes the other
        // way: the whole plaintext's size, counted from offset 4, runs 4 bytes past the end.
        QVERIFY(both(seal::bigEndian32(1) + plaintext.sliced(4), malformed, damaged));
    }

    // Lengths inside the body come from the sender: a resource that claims more than the body holds,
    // or a note JSON that runs into the MACs, is refused before a byte past the body is read.
    void lengthsStayInsideTheBody_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("readKind");
        QTest::addColumn<int>("openKind");
        const int malformed = SealedNoteError::Malformed;
        const int damaged = SealedNoteError::Damaged;
        QTest::newRow("as sealed") << QString() << -1 << -1;
        QTest::newRow("resource past the end") << QStringLiteral("past the end") << malformed << damaged;
        QTest::newRow("resource of 2^50 bytes") << QStringLiteral("huge") << malformed << damaged;
        QTest::newRow("note into the MACs") << QStringLiteral("into the MACs") << malformed << damaged;
    }

    void lengthsStayInsideTheBody()
    {
        QFETCH(QString, change);
        QFETCH(int, readKind);
        QFETCH(int, openKind);
        const Sealing s = sealFixed(1, {2});
        const seal::SealedFile file = seal::SealedFile::parse(s.file);
        const crypto::Key &key = s.randomness.contentKey;
        const seal::SealingIdentity &identity = s.devices[0].identity;
        const QByteArray plaintext = plaintextOf(file, key);
        const qsizetype noteSize = seal::readBigEndian32(plaintext, 0);
        const QByteArray note = plaintext.sliced(4, noteSize);
        // One MAC of 32 bytes for each slot, decoys included, so 10 slots take 320 bytes.
        const qsizetype macs = 32 * qsizetype(file.keySlots.size());

        // The first resource's length set to the given number, the rest of the body as it was.
        const auto firstLength = [&](qint64 length) {
            // Finds the length by the offset 0 in front of it, which belongs to the first
            // resource. This depends on the writer putting "length" right after "offset"; if that
            // changes, qFatal below stops the run.
            static const QRegularExpression first(QStringLiteral("\"offset\":0,\"length\":[0-9]+"));
            QString text = QString::fromUtf8(note);
            const QRegularExpressionMatch match = first.match(text);
            if (!match.hasMatch())
                qFatal("the fixture's first resource has no length");
            text.replace(match.capturedStart(), match.capturedLength(),
                         QStringLiteral("\"offset\":0,\"length\":%1").arg(length));
            return text.toUtf8();
        };
        QByteArray changed = plaintext;
        if (change == u"past the end") {
            const QByteArray json = firstLength(plaintext.size());
            // The JSON may have grown by some digits, so its length prefix is written anew.
            // Without that the note JSON would be cut short, and the case would fail for that
            // reason and not for the claimed length.
            changed = seal::bigEndian32(int(json.size())) + json + plaintext.sliced(4 + noteSize);
        } else if (change == u"huge") {
            // A length of 2^50 doesn't fit in 32 bits, so it shows whether the sum of offset and
            // length is worked out in a wide enough type.
            const QByteArray json = firstLength(Q_INT64_C(1) << 50);
            changed = seal::bigEndian32(int(json.size())) + json + plaintext.sliced(4 + noteSize);
        } else if (change == u"into the MACs") {
            // The note's JSON ends 8 bytes before the body does, inside where the MACs belong.
            const QByteArray json = firstLength(1000000);
            changed = seal::bigEndian32(int(json.size())) + json + QByteArray(8, '\0');
            // Makes sure that the body as a whole has room for the 320 bytes of MACs. Only 8 bytes
            // follow the JSON, so the MACs would have to begin 312 bytes inside it, and that
            // overlap is what has to be noticed.
            QVERIFY(changed.size() >= macs + 6);
        }

        const testing::GuardedBytes guarded(changed);
        QCOMPARE(kindOf([&] { file.readBody(guarded.bytes(), 2, identity); }), readKind);
        // The same body again, this time sealed and decrypted on the way in, where the refusal
        // shows as damaged.
        const seal::SealedFile resealed = seal::SealedFile::parse(withPlaintext(file, key, changed));
        QCOMPARE(kindOf([&] { resealed.openBody(key, 2, identity); }), openKind);
    }

    // A wrong PIN is counted and leaves the slot as it was; the right one opens and clears the count.
    void limiterCountsAttempts()
    {
        const Sealing s = sealFixed(2, {0, 9});
        const seal::SealedFile file = seal::SealedFile::parse(s.file);
        const Device &device = s.devices[1];
        auto store = freshStore();
        seal::SealedNoteLimiter limiter(store, std::make_shared<FakeClock>());
        const QString fileKey = QString::fromLatin1(file.fileId.toHex());

        QCOMPARE(kindOf([&] { file.open(device.identity, wrongPin, limiter); }), int(SealedNoteError::IncorrectPIN));
        // Each wrong PIN adds one to the record, and the file id is entered in the index, which is
        // how a record can be found again without its file.
        QCOMPARE(recordOf(*store, file.fileId).value(u"failures").toInt(), 1);
        QVERIFY(indexOf(*store).contains(fileKey));
        QCOMPARE(file.findSlot(device.identity), std::optional<int>(9));
        // Not a PIN at all: counted just the same.
        QCOMPARE(kindOf([&] { file.open(device.identity, QStringLiteral("12"), limiter); }),
                 int(SealedNoteError::IncorrectPIN));
        QCOMPARE(recordOf(*store, file.fileId).value(u"failures").toInt(), 2);

        const seal::SealedFile::Opened opened = file.open(device.identity, pin, limiter);
        QCOMPARE(opened.note.title, testing::smallNote().title);
        // Success takes away both the record and its entry in the index, so a note that was opened
        // leaves no trace in the store.
        QCOMPARE(recordOf(*store, file.fileId), QJsonObject());
        QVERIFY(!indexOf(*store).contains(fileKey));

        // Someone else's device is told so before any PIN is counted.
        QCOMPARE(kindOf([&] { file.open(testing::device("stranger").identity, pin, limiter); }),
                 int(SealedNoteError::NotForThisDevice));
        QCOMPARE(recordOf(*store, file.fileId), QJsonObject());
    }

    // While the limiter says wait, nothing is counted and nothing is stretched.
    void waitRefusesWithoutCounting()
    {
        const Sealing s = sealFixed(1, {5});
        const seal::SealedFile file = seal::SealedFile::parse(s.file);
        auto store = freshStore();
        seal::SealedNoteLimiter limiter(store, std::make_shared<FakeClock>());
        for (int i = 0; i < 5; ++i) {
            auto counter = limiter.counterFor(file.fileId);
            // Each counter's check() adds an attempt before any PIN is tried, and nothing here
            // reports a success, so five calls leave five failures without any stretching. An
            // empty answer means that the attempt may go on.
            QCOMPARE(counter->check(), std::nullopt);
        }
        const QJsonObject before = recordOf(*store, file.fileId);
        QCOMPARE(before.value(u"failures").toInt(), 5);
        try {
            // The right PIN, and still refused: the wait is checked before the PIN is looked at,
            // so a guess made during it learns nothing.
            file.open(s.devices[0].identity, pin, limiter);
            QFAIL("opened");
        } catch (const SealedNoteError &error) {
            QCOMPARE(error.kind(), int(SealedNoteError::Wait));
            QVERIFY(error.waitSeconds() > 0);
        }
        // The whole record is compared, not only the count, so a refused attempt must not move the
        // start of the wait either.
        QCOMPARE(recordOf(*store, file.fileId), before);
    }

    // The largest cost a reader takes, with the device in the last of 32 slots; one more KiB is refused.
    void highestCostAndLastSlot()
    {
        // Device 0 goes to slot 31 and the other ten to slots 0 to 9. Eleven recipients are the
        // fewest that give a file 32 slots.
        std::vector<int> positions{31};
        for (int i = 0; i < 10; ++i)
            positions.push_back(i);
        // The memory and the passes are both at the most a reader accepts, as in the "m 131072 t
        // 6" row of headerChecks_data(). There are no resources, so the time goes into the
        // stretching.
        const Sealing s = sealFixed(11, positions, {131072, 6, 1, 19}, {});
        const seal::SealedFile file = seal::SealedFile::parse(s.file);
        QCOMPARE(file.findSlot(s.devices[0].identity), std::optional<int>(31));
        seal::SealedNoteLimiter limiter(freshStore(), std::make_shared<FakeClock>());
        QCOMPARE(file.open(s.devices[0].identity, pin, limiter).resources.size(), 0);
        // Python raises the memory by one KiB and writes the header back as it was otherwise.
        const testing::PythonRun run = testing::runPython(QStringLiteral(R"(
import json, struct, sys
data = bytes.fromhex(sys.stdin.read())
(length,) = struct.unpack(">I", data[5:9])
header = json.loads(data[9:9 + length])
assert header["pin"]["m"] == 131072 and header["pin"]["t"] == 6
header["pin"]["m"] = 131073
text = json.dumps(header, separators=(",", ":")).encode()
print((data[:5] + struct.pack(">I", len(text)) + text + data[9 + length:]).hex())
)"),
                                                          {}, s.file.toHex());
        QVERIFY2(run.ok, qPrintable(run.error));
        const QByteArray edited = QByteArray::fromHex(run.output.trimmed());
        // 131072 and 131073 have the same number of digits, so an equal size shows that Python
        // wrote the rest of the header as compactly as before and that the refusal is due to the
        // one changed number.
        QCOMPARE(edited.size(), s.file.size());
        QVERIFY(edited != s.file);
        QCOMPARE(kindOf([&] { seal::SealedFile::parse(edited); }), int(SealedNoteError::ParametersOutOfBounds));
    }

    void verifySender()
    {
        const Sealing s = sealFixed(2, {3, 4});
        const seal::SealedFile file = seal::SealedFile::parse(s.file);
        // Opened with the content key, so no PIN and no limiter are involved. The slot number
        // passed along decides which MAC in the list is this device's.
        const seal::SealedFile::Opened opened = file.openBody(s.randomness.contentKey, 4, s.devices[1].identity);
        const seal::RecipientKey senderKey = s.sender.recipient;
        // Without any published keys nothing can be said about the sender, which is a different
        // answer from a check that failed.
        QCOMPARE(seal::verifySender(opened, {}), seal::SenderCheck::noKeys);
        QCOMPARE(seal::verifySender(opened, {s.devices[0].recipient}), seal::SenderCheck::notVerified);
        QCOMPARE(seal::verifySender(opened, {s.devices[0].recipient, senderKey}), seal::SenderCheck::verified);
        // The sender's id with another device's key.
        seal::RecipientKey impostor = s.devices[0].recipient;
        // The id alone would match what the note says. The MAC depends on the key itself, so a
        // published entry that only borrows the id doesn't pass.
        impostor.id = senderKey.id;
        QCOMPARE(seal::verifySender(opened, {impostor}), seal::SenderCheck::notVerified);
        // The other recipient's MAC entry is not this device's.
        const seal::SealedFile::Opened asOther = file.openBody(s.randomness.contentKey, 3, s.devices[1].identity);
        // The MAC at position 3 was made for device 0. Checked with device 1's identity it doesn't
        // match, so a MAC can't be moved from one recipient to another.
        QCOMPARE(seal::verifySender(asOther, {senderKey}), seal::SenderCheck::notVerified);

        // One flipped bit of the MAC: the note still opens, the sender is not verified.
        const QByteArray plaintext = plaintextOf(file, s.randomness.contentKey);
        QByteArray flipped = plaintext;
        // The MAC list begins where the body proper ends.
        const qsizetype q = opened.signedRegion.size() - file.bodyOffset;
        // Slot 4's MAC starts 4 × 32 = 128 bytes into the list, so this is its byte 7, at q + 135.
        flipped[q + 32 * 4 + 7] = char(flipped[q + 32 * 4 + 7] ^ 0x04);
        const seal::SealedFile changed = seal::SealedFile::parse(withPlaintext(file, s.randomness.contentKey, flipped));
        // The changed body was sealed again under the content key, so decryption succeeds. A bad
        // MAC is not an error of openBody(); it shows only when verifySender() is asked.
        const seal::SealedFile::Opened stillOpens = changed.openBody(s.randomness.contentKey, 4, s.devices[1].identity);
        QCOMPARE(stillOpens.note.title, opened.note.title);
        QCOMPARE(seal::verifySender(stillOpens, {senderKey}), seal::SenderCheck::notVerified);
    }

    void displayText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("shown");
        QTest::newRow("spaces and tabs") << QStringLiteral(" \t Ada \t\t Lovelace \t ") << 50 << QStringLiteral("Ada Lovelace");
        // A run of line breaks, the Unicode ones included, becomes one space, as other white space
        // does. Other control characters go without leaving a space, as the next row shows.
        QTest::newRow("line breaks") << QStringLiteral("a\r\n\u2028\u2029b") << 50 << QStringLiteral("a b");
        QTest::newRow("controls dropped") << QStringLiteral("a\u0001b\u007fc") << 50 << QStringLiteral("abc");
        QTest::newRow("format dropped") << QStringLiteral("Ada \u202eLovelace\u200b") << 50 << QStringLiteral("Ada Lovelace");
        QTest::newRow("private use dropped") << QStringLiteral("a\ue000b") << 50 << QStringLiteral("ab");
        QTest::newRow("unassigned dropped") << QStringLiteral("a\u0378b") << 50 << QStringLiteral("ab");
        QTest::newRow("lone surrogate dropped") << QString(QChar(0xd800)) + QStringLiteral("x") << 50 << QStringLiteral("x");
        // With the invisible character gone, the spaces on both sides of it have to merge as well.
        // Merging spaces before dropping characters would leave two.
        QTest::newRow("dropped between spaces") << QStringLiteral("a \u200b b") << 50 << QStringLiteral("a b");
        QTest::newRow("emoji kept") << QStringLiteral("hi \U0001F600") << 50 << QStringLiteral("hi \U0001F600");
        // Six code units but three characters as a reader sees them. The limit of 2 keeps four
        // code units and doesn't part a letter from its accent.
        QTest::newRow("cut by graphemes") << QStringLiteral("e\u0301e\u0301e\u0301") << 2 << QStringLiteral("e\u0301e\u0301");
        QTest::newRow("limit 0") << QStringLiteral("abc") << 0 << QString();
        // A limit of zero or less gives an empty text, not an unlimited one.
        QTest::newRow("limit -1") << QStringLiteral("abc") << -1 << QString();
        QTest::newRow("only white space") << QStringLiteral(" \t\n") << 10 << QString();
    }

    void displayText()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, shown);
        QCOMPARE(seal::displayText(text, limit), shown);
    }

    void safeFileName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Plan") << QStringLiteral("Plan");
        // Separators are removed without a replacement, so the parts close up.
        QTest::newRow("separators") << QStringLiteral("a/b\\c:d") << QStringLiteral("abcd");
        QTest::newRow("leading dots") << QStringLiteral("..hidden.txt") << QStringLiteral("hidden.txt");
        // The dots come to the front only once the slash is gone, so leading dots have to be taken
        // off after the separators.
        QTest::newRow("dots after a slash") << QStringLiteral("/../x") << QStringLiteral("x");
        // When nothing usable is left, the caller's fallback is the name, so the result isn't
        // empty here.
        QTest::newRow("only dots") << QStringLiteral("...") << QStringLiteral("fallback");
        QTest::newRow("only separators") << QStringLiteral(" / : \\ ") << QStringLiteral("fallback");
        QTest::newRow("empty") << QString() << QStringLiteral("fallback");
        QTest::newRow("white space") << QStringLiteral("  two \t words  ") << QStringLiteral("two words");
        // The literal keeps its length, so the null character is really part of the title. It is
        // dropped, while the line break turns into a space.
        QTest::newRow("controls") << QStringLiteral("a\u0000b\nc") << QStringLiteral("ab c");
        QTest::newRow("long") << QString(300, u'x') << QString(120, u'x');
        // There are 121 characters; cutting at 120 leaves 119 and a space at the end, which is
        // trimmed off afterwards.
        QTest::newRow("cut then trimmed") << QString(119, u'x') + QStringLiteral(" y") << QString(119, u'x');
    }

    void safeFileName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(seal::safeFileName(title, QStringLiteral("fallback")), name);
    }

    // With every category on, nothing logged carries the PIN, a key or the note's text.
    void logsHoldNoSecrets()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*=true"));
        capturedMessages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        const Sealing s = sealFixed(1, {1});
        const seal::SealedFile file = seal::SealedFile::parse(s.file);
        seal::SealedNoteLimiter limiter(freshStore(), std::make_shared<FakeClock>());
        // A wrong PIN first and the right one next, so that the messages of both outcomes are
        // captured. The result isn't checked here, as other tests do that.
        kindOf([&] { file.open(s.devices[0].identity, wrongPin, limiter); });
        const seal::SealedFile::Opened opened = file.open(s.devices[0].identity, pin, limiter);
        seal::verifySender(opened, {s.sender.recipient});
        // The handler and the filter rules go back before the first check, so a failing check
        // doesn't leave later tests with their messages captured.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        const QString all = capturedMessages.join(u'\n');
        QVERIFY(!all.contains(pin));
        QVERIFY(!all.contains(wrongPin));
        QVERIFY(!all.contains(QStringLiteral("Secret note text")));
        const QByteArray contentKey = s.randomness.contentKey.view().toByteArray();
        // The key could appear in hex, in either base64 alphabet or as the device's scalar. Case
        // is ignored because hex may be written in capitals.
        for (const QString &form : {QString::fromLatin1(contentKey.toHex()), QString::fromLatin1(contentKey.toBase64()),
                                    seal::toBase64Url(contentKey), QString::fromLatin1(s.devices[0].key.scalar.toHex())})
            QVERIFY(!all.contains(form, Qt::CaseInsensitive));
    }

    // Over the real keyring: wrong PINs on sixty other notes sealed to this device, more than one
    // index entry lists, leave the four counted on the first note and its coming wait as they were.
    void otherNotesDoNotWashOutACount()
    {
        QString error;
        QVERIFY2(startKeyring(&error), qPrintable(error));
        auto store = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        auto clock = std::make_shared<testing::FakeLimiterClock>();
        seal::SealedNoteLimiter limiter(store, clock);
        const Device device = testing::device("device 0");
        // The name with n in it seeds the fixed randomness, so each n gives a note with an id of
        // its own for the same device, and the same one on each run.
        const auto sealed = [&](int n) {
            const seal::SealingSender sender{QStringLiteral("a@example.org"), QStringLiteral("A"),
                                             testing::device("sender").identity};
            return seal::SealedFile::parse(seal::sealNoteWith(
                testing::smallNote(), testing::smallResources(), sender, {device.recipient}, pin,
                testing::fixedRandomness("washout " + QByteArray::number(n), {0}, 10), testing::fixedSentMs,
                testing::testCost));
        };
        const seal::SealedFile target = sealed(0);
        // Four is one less than the count at which a wait begins, so the next wrong PIN on this
        // note has to be the one that brings it.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(kindOf([&] { target.open(device.identity, wrongPin, limiter); }),
                     int(SealedNoteError::IncorrectPIN));
        QStringList names{QStringLiteral("sealed.") + QString::fromLatin1(target.fileId.toHex())};
        for (int n = 1; n <= 60; ++n) {
            const seal::SealedFile other = sealed(n);
            names << QStringLiteral("sealed.") + QString::fromLatin1(other.fileId.toHex());
            // Not a PIN at all: counted as a wrong one without the stretching.
            QCOMPARE(kindOf([&] { other.open(device.identity, QStringLiteral("0"), limiter); }),
                     int(SealedNoteError::IncorrectPIN));
            // The clock moves on a minute after each note, an hour in all. The first note's record
            // thus becomes the oldest, the one that would go first if records were dropped to make
            // room.
            clock->wall += 60'000;
        }
        QCOMPARE(recordOf(*store, target.fileId).value(u"failures").toInt(), 4);
        // Four failures bring no wait yet. The fifth, on the next line, does, which shows that the
        // four still counted after the sixty others.
        QCOMPARE(limiter.waitFor(target.fileId), std::nullopt);
        QCOMPARE(kindOf([&] { target.open(device.identity, wrongPin, limiter); }), int(SealedNoteError::IncorrectPIN));
        try {
            target.open(device.identity, pin, limiter);
            QFAIL("opened during the wait");
        } catch (const SealedNoteError &error) {
            QCOMPARE(error.kind(), int(SealedNoteError::Wait));
            // Exactly 60 seconds, since the test's clock hasn't moved since the fifth failure.
            QCOMPARE(error.waitSeconds(), 60.0);
        }
        // Every record is listed in one part of the index or another.
        QStringList listed;
        for (const QString &part : store->names(QStringLiteral("sealed.index"))) {
            // The keyring takes values only up to this size, which is why the index is split. Each
            // part has to stay within it.
            QVERIFY(store->read(part)->size() <= seal::secretValueLimit);
            for (const QString &key : QJsonDocument::fromJson(*store->read(part)).object().keys())
                listed << QStringLiteral("sealed.") + key;
        }
        QVERIFY(store->names(QStringLiteral("sealed.index")).size() >= 2);
        listed.sort();
        names.sort();
        // Both lists are sorted and may hold repeats, so equality means that each record is listed
        // exactly once, over all parts together.
        QCOMPARE(listed, names);
        // Removes the records and the index parts alike, since both begin with "sealed.". The
        // tests that follow use the same prefix and expect to find nothing.
        for (const QString &name : store->names(QStringLiteral("sealed.")))
            store->remove(name);
    }

    // Children try wrong PINs on a handful of notes and are killed at random moments. Every record
    // they leave is listed in the index without any prune, no count is below the attempts a child
    // saw counted, and a prune a week on leaves nothing.
    void killedAttemptsLeaveNothingUnfound()
    {
        QString error;
        QVERIFY2(startKeyring(&error), qPrintable(error));
        QTemporaryDir folder;
        const Device device = testing::device("device 0");
        for (int n = 0; n < 12; ++n) {
            const seal::SealingSender sender{QStringLiteral("a@example.org"), QStringLiteral("A"),
                                             testing::device("sender").identity};
            // The number is padded to two digits, so note02 comes before note10 when the child
            // sorts the files by name.
            QFile out(folder.filePath(QStringLiteral("note%1.velmseal").arg(n, 2, 10, QChar(u'0'))));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(seal::sealNoteWith(testing::smallNote(), testing::smallResources(), sender, {device.recipient},
                                         pin, testing::fixedRandomness("killed " + QByteArray::number(n), {0}, 10),
                                         testing::fixedSentMs, testing::testCost));
        }
        const quint32 seed = QRandomGenerator::global()->generate();
        // Printed so that a failed run's draws can be repeated. The timing of the kills still
        // depends on the machine.
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        // For each file id, the attempts that children reported, added up over all runs. The
        // records have to keep pace with these sums.
        QMap<QString, int> acknowledged;
        auto store = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        for (int run = 0; run < 40; ++run) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), QStringLiteral("loop"));
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(),
                        {m_prefix, folder.path(), QString::number(random.generate())});
            QVERIFY(child.waitForStarted());
            // On a loaded machine a child can take longer than any of these delays to count its first
            // attempt; every fourth one is killed only once it has counted one, so some counts are always
            // there to be checked.
            const QByteArray awaited = run % 4 == 3 ? QByteArrayLiteral("counted ") : QByteArrayLiteral("ready\n");
            QByteArray output;
            // Output comes in pieces of any size, so it is gathered until the awaited text is in
            // it. A child that stays silent for 20 seconds ends the loop, and the checks below
            // then fail.
            while (!output.contains(awaited) && child.waitForReadyRead(20000))
                output += child.readAllStandardOutput();
            QVERIFY(output.contains("ready\n"));
            QVERIFY(output.contains(awaited));
            // Up to 60 ms more, so that the kill falls at a different point of the child's work
            // with the store each time.
            QThread::usleep(random.bounded(60'000));
            child.kill();
            QVERIFY(child.waitForFinished());
            // What the child printed before it died can still be in the pipe. These lines are
            // counted too, because the attempts behind them were already stored.
            output += child.readAllStandardOutput();
            for (const QByteArray &line : output.split('\n')) {
                if (line.startsWith("counted "))
                    ++acknowledged[QString::fromLatin1(line.mid(8))];
            }
            QStringList listed;
            // A part may be empty or cut off in an unfortunate moment, which gives no keys here; a
            // record that was listed only there then fails the check below.
            for (const QString &part : store->names(QStringLiteral("sealed.index")))
                listed << QJsonDocument::fromJson(store->read(part).value_or(QByteArray())).object().keys();
            for (const QString &name : store->names(QStringLiteral("sealed."))) {
                // Names with this prefix are records and index parts together, so the parts are
                // left out. mid(7) takes off "sealed." and leaves the file id, the form in which
                // the index lists it.
                if (!name.startsWith(QStringLiteral("sealed.index")))
                    QVERIFY2(listed.contains(name.mid(7)), qPrintable(name));
            }
            // At least, not exactly: a child can be killed after it has stored an attempt and
            // before it has printed the line, which leaves the record ahead of the sum.
            for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it)
                QVERIFY2(recordOf(*store, QByteArray::fromHex(it.key().toLatin1())).value(u"failures").toInt() >=
                             it.value(),
                         qPrintable(it.key()));
        }
        // Without a single counted attempt the comparison above would have had nothing to compare
        // and would pass for nothing.
        QVERIFY(!acknowledged.isEmpty());
        class Later : public seal::SystemLimiterClock {
        public:
            // Eight days ahead of the real clock, a day more than the week after which a record
            // may go. Only the wall time is moved.
            qint64 now() override { return SystemLimiterClock::now() + 8 * 86'400'000LL; }
        };
        seal::SealedNoteLimiter(store, std::make_shared<Later>()).prune();
        // The index parts are gone as well as the records, so the store is empty for the next
        // test.
        QCOMPARE(store->names(QStringLiteral("sealed.")), QStringList());
    }

    // Over the real keyring from here: an attempt killed during the stretching stays counted.
    void killedDuringStretchingStaysCounted()
    {
        QString error;
        QVERIFY2(startKeyring(&error), qPrintable(error));
        // The highest cost makes the stretching last as long as a reader allows, which gives the
        // parent time to see the record and kill the child while it runs.
        const Sealing s = sealFixed(1, {4}, {131072, 6, 1, 19}, {});
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("note.velmseal"));
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(s.file);
        }
        auto store = std::make_shared<seal::CredentialSecretStore>(m_prefix);
        const QByteArray fileId = seal::SealedFile::parse(s.file).fileId;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Any value other than "loop" sends the child to runChild().
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {m_prefix, path});
        QVERIFY(child.waitForStarted());
        // The record is written last before the stretching starts; kill the child as soon as it is.
        QDeadlineTimer deadline(60000);
        // Looks every 2 ms, and also stops when the child has ended or a minute has passed, so a
        // child that fails early doesn't hang the test.
        while (recordOf(*store, fileId).isEmpty() && !deadline.hasExpired() && child.state() == QProcess::Running)
            QThread::msleep(2);
        // If the child had already finished, the kill would prove nothing; this fails instead of
        // letting such a run pass.
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // No output means that open() had not returned, so the kill fell inside the attempt.
        QCOMPARE(child.readAllStandardOutput(), QByteArray());
        // The right PIN was given, and the attempt still stands as a failure. Counting comes
        // before the stretching and is taken back only on success, so ending the program early
        // gains no free guesses.
        QCOMPARE(recordOf(*store, fileId).value(u"failures").toInt(), 1);
        QVERIFY(indexOf(*store).contains(QString::fromLatin1(fileId.toHex())));
        // A run to the end with the right PIN removes both again.
        QProcess whole;
        whole.setProcessEnvironment(environment);
        whole.start(QCoreApplication::applicationFilePath(), {m_prefix, path});
        // The one failure left over is below the count that starts a wait, so this run may go on
        // at once and reach the end.
        QVERIFY(whole.waitForFinished(120000));
        QCOMPARE(whole.readAllStandardOutput(), QByteArray("opened\n"));
        QCOMPARE(recordOf(*store, fileId), QJsonObject());
        QVERIFY(!indexOf(*store).contains(QString::fromLatin1(fileId.toHex())));
    }
};

// The program plays three parts. Started plainly it runs the tests; started by a test with
// childVariable set, it becomes one of the two children and runs no tests at all.
static int sealedFileMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // This has to come before the check for any value, since "loop" is a set value too and would
    // otherwise end up in runChild(). mid(1) leaves out the program's own name, so the children
    // count their arguments from 0.
    if (qEnvironmentVariable(childVariable) == QStringLiteral("loop"))
        return runLoopChild(app.arguments().mid(1));
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app.arguments().mid(1));
    TestSealedFile test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(sealedFileMain)

#include "tst_sealedfile.moc"

} // namespace tst_sealedfile
