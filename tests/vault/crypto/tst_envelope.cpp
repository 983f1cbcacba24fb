/*
 * Tests the vault envelope: sealing whole, in pieces or from a reader, and opening or checking it
 * by the matching routes. Small helpers wrap each route so that the tests can hold their results
 * against one another. The tests cover round trips and sizes, the refusal of changed envelopes,
 * content and keys, and which error each bad input gives. Fixed defaults for root key, workspace,
 * epoch and object ID make separately built keys agree unless a test changes one on purpose.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/vaultkeys.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <functional>

namespace tst_envelope {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

const QUuid workspace = QUuid::fromString(QStringLiteral("{6f1c2a4e-33b0-4c8e-9d1a-5b7e2f0a9c31}"));

// The root key is one character repeated 32 times. Calls with equal arguments describe the same
// vault, so a test can seal with keysOf() and open with a set that differs in a single argument.
VaultKeys keysOf(char root = 'r', const QUuid &id = workspace, quint32 epoch = 3)
{
    return VaultKeys(Key::fromBytes(QByteArray(32, root)), id, epoch);
}

// 32 bytes is the one length sealing accepts for an object ID; sealRefuses tries 31 and 33.
QByteArray objectOf(char fill)
{
    return QByteArray(32, fill);
}

// The form that decrypts in the envelope's own bytes, given bytes of its own to work in.
envelope::Opened openOwned(const QByteArray &sealed, quint8 type, QByteArrayView object, const VaultKeys &keys)
{
    // Building from pointer and size copies the bytes at once, so this array shares them with
    // nobody. A plain copy would still share its buffer with the caller's.
    QByteArray owned(sealed.constData(), sealed.size());
    return envelope::open(std::move(owned), type, object, keys);
}

// The caller gives the envelope ID, so the header of the result can be compared with that of a
// whole seal made under the same ID.
QByteArray sealedInPieces(QByteArrayView content, quint8 type, QByteArrayView object, const VaultKeys &keys,
                          const QUuid &envelopeId)
{
    QByteArray joined;
    envelope::sealTo(content, type, object, keys, envelopeId, [&](QByteArrayView piece) { joined.append(piece); });
    return joined;
}

// Each call reads through a new buffer, so the check starts at the first byte however often the
// same envelope is tested.
bool bufferHolds(const QByteArray &sealed, quint8 type, QByteArrayView object, const VaultKeys &keys,
                 QByteArrayView content)
{
    QByteArray copy = sealed;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return envelope::holds(buffer, type, object, keys, content);
}

// The reader keeps a reference to the content, not a copy, so the content must outlive it.
packing::ContentReader readerOver(const QByteArray &content)
{
    return {quint64(content.size()), [&content](quint64 offset, char *into, qsizetype size) {
                // A request that runs past the end is refused whole, with nothing copied. With 10
                // bytes of content, 2 bytes at offset 8 are served and 3 bytes there return false.
                if (offset + quint64(size) > quint64(content.size()))
                    return false;
                std::memcpy(into, content.constData() + offset, size_t(size));
                return true;
            }};
}

// The envelope ID is random, so compare such an envelope with another by size and opened content,
// not byte for byte.
QByteArray sealedFromReader(const QByteArray &content, quint8 type, QByteArrayView object, const VaultKeys &keys)
{
    QByteArray joined;
    envelope::sealTo(readerOver(content), type, object, keys, randomUuid(),
                     [&](QByteArrayView piece) { joined.append(piece); });
    return joined;
}

bool bufferHoldsRead(const QByteArray &sealed, quint8 type, QByteArrayView object, const VaultKeys &keys,
                     const QByteArray &content)
{
    QByteArray copy = sealed;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return envelope::holds(buffer, type, object, keys, readerOver(content));
}

// What openTo hands over, joined; throws as openTo does.
QByteArray openedInPieces(const QByteArray &sealed, quint8 type, QByteArrayView object, const VaultKeys &keys)
{
    QByteArray copy = sealed;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    // Pieces gathered before openTo throws are lost with this local array, so the caller gets
    // either the joined content or the exception.
    QByteArray joined;
    envelope::openTo(buffer, type, object, keys, [&](QByteArrayView piece) { joined.append(piece); });
    return joined;
}

// Fills the content in one of three ways, for packing to meet different data: random bytes, runs
// of 4096 equal letters (a, b, c, then a again from byte 12288), or random picks from a few text
// characters. Everything is drawn from the given generator, so the same seed gives the same
// content, and the generator moves on for the caller.
QByteArray seededContent(QRandomGenerator &random, qsizetype size)
{
    QByteArray content(size, Qt::Uninitialized);
    const int kind = int(random.bounded(3));
    // The literal holds 11 characters, so bounded(11) picks indexes 0 to 10 and stays clear of its
    // closing zero.
    for (qsizetype i = 0; i < size; ++i)
        content[i] = kind == 0 ? char(random.bounded(256)) : kind == 1 ? char('a' + (i / 4096) % 3) : char("note text \n"[random.bounded(11)]);
    return content;
}

} // namespace

class EnvelopeTest : public QObject {
    Q_OBJECT

private slots:
    void sealsAndOpens_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("sealedSize"); // -1: not fixed
        // An unpacked envelope is 164 bytes longer than its content, as in 1000 + 164 = 1164.
        // Snapshots are packed: an empty one takes 180 bytes, and the size of a larger one depends
        // on how well its content packs, hence -1.
        QTest::newRow("empty item") << 1 << qsizetype(0) << qsizetype(164);
        QTest::newRow("empty journal entry") << 3 << qsizetype(0) << qsizetype(164);
        QTest::newRow("empty snapshot") << 2 << qsizetype(0) << qsizetype(180);
        QTest::newRow("item") << 1 << qsizetype(1000) << qsizetype(1164);
        QTest::newRow("snapshot of 1 MiB") << 2 << qsizetype(1048576) << qsizetype(-1);
        QTest::newRow("snapshot of 1 MiB and a byte") << 2 << qsizetype(1048577) << qsizetype(-1);
        QTest::newRow("journal entry of 1 MiB and a byte") << 3 << qsizetype(1048577) << qsizetype(1048577 + 164);
    }
    void sealsAndOpens()
    {
        QFETCH(int, type);
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, sealedSize);
        QByteArray content(size, Qt::Uninitialized);
        // A fixed pattern that depends on the position, so moved or swapped bytes show up: index 1
        // gives 7919 >> 5 = 247, index 2 gives 494, which the cast cuts to 238.
        for (qsizetype i = 0; i < size; ++i)
            content[i] = char((i * 7919) >> 5);
        const VaultKeys keys = keysOf();
        const QUuid envelopeId = randomUuid();
        const QByteArray sealed = envelope::seal(content, quint8(type), objectOf('o'), keys, envelopeId);
        if (sealedSize >= 0)
            QCOMPARE(sealed.size(), sealedSize);
        // Four bytes of magic, then version, suite, type and flags. Only type 2, the snapshot, has
        // flag bit 0 set, which the header reports as packed.
        const QByteArray head = QByteArray("VLVE\x01\x01", 6) + char(type) + char(type == 2 ? 1 : 0);
        QCOMPARE(sealed.first(8), head);

        const envelope::Header header = envelope::readHeader(sealed);
        QCOMPARE(int(header.type), type);
        QCOMPARE(header.workspaceId, workspace);
        QCOMPARE(header.objectId, objectOf('o'));
        QCOMPARE(header.envelopeId, envelopeId);
        QCOMPARE(header.epoch, 3u);
        QCOMPARE(header.packed, type == 2);

        const QByteArray before = sealed;
        // Three ways in: a const envelope, bytes held by nobody else, and a temporary that still
        // shares its buffer with sealed. All must give the same fields and content.
        for (const envelope::Opened &opened :
             {envelope::open(sealed, quint8(type), objectOf('o'), keys), openOwned(sealed, quint8(type), objectOf('o'), keys),
              envelope::open(QByteArray(sealed), quint8(type), objectOf('o'), keys)}) {
            QCOMPARE(opened.content.size(), content.size());
            QVERIFY(opened.content == content);
            QCOMPARE(int(opened.type), type);
            QCOMPARE(opened.workspaceId, workspace);
            QCOMPARE(opened.objectId, objectOf('o'));
            QCOMPARE(opened.envelopeId, envelopeId);
            QCOMPARE(opened.epoch, 3u);
            QCOMPARE(opened.packed, type == 2);
        }
        // Opening a shared copy in place leaves the other holders' bytes alone.
        QVERIFY(sealed == before);

        // Sealed in pieces: the same form and size, and it opens to the same content.
        const QByteArray streamed = sealedInPieces(content, quint8(type), objectOf('o'), keys, envelopeId);
        // Beyond the header the two envelopes are not compared byte for byte; the rest is judged
        // by opening it and by holds.
        QCOMPARE(streamed.size(), sealed.size());
        QCOMPARE(streamed.first(envelope::headerSize), sealed.first(envelope::headerSize));
        QVERIFY(envelope::open(streamed, quint8(type), objectOf('o'), keys).content == content);
        QVERIFY(bufferHolds(streamed, quint8(type), objectOf('o'), keys, content));
        QVERIFY(bufferHolds(sealed, quint8(type), objectOf('o'), keys, content));
    }

    // Seeded: snapshots and journal entries of any size sealed in pieces open to every byte they
    // were given and nothing more, and are read back in pieces as holding exactly that.
    void sealToKeepsEveryByte_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed = 1; seed <= 10; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void sealToKeepsEveryByte()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        const VaultKeys keys = keysOf();
        // Seeds 3, 6 and 9 make journal entries, the others snapshots, so both the unpacked and
        // the packed form are covered.
        const quint8 type = seed % 3 == 0 ? envelope::journalEntry : envelope::snapshot;
        // Odd seeds allow sizes up to just under 5 MiB, even ones under 70000 bytes. The size is
        // drawn before seededContent draws its kind, so reordering these draws changes what every
        // seed tests.
        const QByteArray content = seededContent(random, qsizetype(random.bounded(seed % 2 ? 5 * 1048576 : 70000)));
        const QByteArray streamed = sealedInPieces(content, type, objectOf('s'), keys, randomUuid());
        const envelope::Opened opened = envelope::open(streamed, type, objectOf('s'), keys);
        QCOMPARE(opened.content.size(), content.size());
        QVERIFY(opened.content == content);
        QCOMPARE(opened.packed, type == envelope::snapshot);
        QVERIFY(bufferHolds(streamed, type, objectOf('s'), keys, content));

        // Read through a reader: an envelope of the same size that opens to the same bytes, whole
        // or in pieces, and is found to hold them through a reader as well.
        const QByteArray read = sealedFromReader(content, type, objectOf('s'), keys);
        // The two envelopes have different random IDs, yet equal content must still give equal
        // size, whether it came as one view or through a reader.
        QCOMPARE(read.size(), streamed.size());
        QVERIFY(envelope::open(read, type, objectOf('s'), keys).content == content);
        QVERIFY(openedInPieces(read, type, objectOf('s'), keys) == content);
        QVERIFY(openedInPieces(streamed, type, objectOf('s'), keys) == content);
        QVERIFY(bufferHoldsRead(streamed, type, objectOf('s'), keys, content));
    }

    void holdsRefuses_data()
    {
        // Each string selects one branch in holdsRefuses. A row whose string matches no branch
        // changes nothing and so fails, because holds then rightly says yes.
        QTest::addColumn<QString>("change");
        QTest::newRow("a byte of the header") << "header";
        QTest::newRow("a byte of the wrapped key") << "key";
        QTest::newRow("a byte of the body") << "body";
        QTest::newRow("a byte of the tag") << "tag";
        QTest::newRow("cut by a byte") << "chop";
        QTest::newRow("cut in the body") << "half";
        QTest::newRow("cut to the header") << "header only";
        QTest::newRow("a byte more") << "append";
        QTest::newRow("other content, one byte changed") << "content";
        QTest::newRow("content one byte shorter") << "shorter";
        QTest::newRow("content one byte longer") << "longer";
        QTest::newRow("another object") << "object";
        QTest::newRow("another type") << "type";
        QTest::newRow("other keys") << "keys";
    }
    void holdsRefuses()
    {
        QFETCH(QString, change);
        const VaultKeys keys = keysOf();
        QRandomGenerator random(99);
        QByteArray content = seededContent(random, 3 * 1048576 + 17);
        QByteArray sealed = sealedInPieces(content, envelope::snapshot, objectOf('o'), keys, randomUuid());
        // The untouched envelope must be accepted first; otherwise the refusals below could have
        // some cause other than the change.
        QVERIFY(bufferHolds(sealed, envelope::snapshot, objectOf('o'), keys, content));
        QByteArray object = objectOf('o');
        quint8 type = envelope::snapshot;
        VaultKeys opening = keys;
        // Exactly one of envelope, content, object, type or keys changes per row. Flipping a bit
        // with ^ 1 is sure to alter the byte, whatever it held, which writing a fixed value would
        // not be.
        if (change == QLatin1String("header"))
            sealed[40] = char(sealed[40] ^ 1);
        else if (change == QLatin1String("key"))
            sealed[100] = char(sealed[100] ^ 1);
        else if (change == QLatin1String("body"))
            sealed[sealed.size() / 2] = char(sealed[sealed.size() / 2] ^ 1);
        else if (change == QLatin1String("tag"))
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
        else if (change == QLatin1String("chop"))
            sealed.chop(1);
        else if (change == QLatin1String("half"))
            sealed.truncate(sealed.size() / 2);
        else if (change == QLatin1String("header only"))
            sealed.truncate(148);
        else if (change == QLatin1String("append"))
            sealed.append('\0');
        else if (change == QLatin1String("content"))
            content[content.size() - 5] = char(content[content.size() - 5] ^ 1);
        else if (change == QLatin1String("shorter"))
            content.chop(1);
        else if (change == QLatin1String("longer"))
            content.append('x');
        else if (change == QLatin1String("object"))
            object = objectOf('p');
        else if (change == QLatin1String("type"))
            type = envelope::journalEntry;
        else if (change == QLatin1String("keys"))
            opening = keysOf('q');
        QVERIFY(!bufferHolds(sealed, type, object, opening, content));
        QVERIFY(!bufferHoldsRead(sealed, type, object, opening, content));
        // Opened in pieces, an envelope that isn't this one whole is refused at the latest at its end.
        const bool envelopeChanged = change != QLatin1String("content") && change != QLatin1String("shorter") &&
                                     change != QLatin1String("longer");
        // This branch also takes the rows with another object, type or keys: the bytes are intact
        // there, but they are opened as something they are not.
        if (envelopeChanged) {
            const auto caught = catchCryptoError([&] { openedInPieces(sealed, type, object, opening); });
            QVERIFY(caught.thrown);
        } else {
            // Only the expected content was edited here, so the envelope must still open without
            // an error and give the original, which differs from the edited copy.
            QVERIFY(openedInPieces(sealed, type, object, opening) != content);
        }
    }

    void sealRefuses_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("objectSize");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        // The attachment row has a valid 32-byte ID, so its type alone is at fault. The other two
        // use accepted types with IDs one byte either side of 32.
        QTest::newRow("attachment type") << 5 << 32 << int(CryptoError::Unsupported) << "attachments use the stream envelope";
        QTest::newRow("short object id") << 1 << 31 << int(CryptoError::Malformed) << "object ID";
        QTest::newRow("long object id") << 3 << 33 << int(CryptoError::Malformed) << "object ID";
    }
    void sealRefuses()
    {
        QFETCH(int, type);
        QFETCH(int, objectSize);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        const auto caught = catchCryptoError(
            [&] { envelope::seal("x", quint8(type), QByteArray(objectSize, 'o'), keysOf(), randomUuid()); });
        QCOMPARE(caught.kind, kind);
        QCOMPARE(caught.detail, detail);
    }

    void bindings_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QUuid>("vault");
        QTest::addColumn<quint32>("epoch");
        QTest::addColumn<char>("root");
        // The envelope is sealed as type 3 for object 'o' in the fixed workspace, epoch 3, root
        // 'r'. Each row departs from that in one value, so a failure names the binding that was
        // not enforced.
        QTest::newRow("another type") << 1 << objectOf('o') << workspace << 3u << 'r';
        QTest::newRow("another object") << 3 << objectOf('p') << workspace << 3u << 'r';
        QTest::newRow("a shorter object id") << 3 << QByteArray(31, 'o') << workspace << 3u << 'r';
        QTest::newRow("another vault") << 3 << objectOf('o') << QUuid::createUuid() << 3u << 'r';
        QTest::newRow("another epoch") << 3 << objectOf('o') << workspace << 4u << 'r';
        QTest::newRow("another root key") << 3 << objectOf('o') << workspace << 3u << 's';
    }
    void bindings()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, object);
        QFETCH(QUuid, vault);
        QFETCH(quint32, epoch);
        QFETCH(char, root);
        const QByteArray sealed = envelope::seal("journal", envelope::journalEntry, objectOf('o'), keysOf(), randomUuid());
        // std::function gives both lambdas one type, which the braced list needs. They capture by
        // reference and run within this loop, while the locals still live.
        for (const auto &call :
             {std::function<void()>([&] { envelope::open(sealed, quint8(type), object, keysOf(root, vault, epoch)); }),
              std::function<void()>([&] { openOwned(sealed, quint8(type), object, keysOf(root, vault, epoch)); })}) {
            const auto caught = catchCryptoError(call);
            // Every mismatch must give the same kind and message, so the error does not tell which
            // value was wrong. Even the 31-byte object ID, which sealing reports as malformed,
            // counts here as a failed authentication.
            QCOMPARE(caught.kind, int(CryptoError::AuthenticationFailed));
            QCOMPARE(caught.message, QStringLiteral("authenticationFailed"));
        }
    }

    void headerErrors_data()
    {
        QTest::addColumn<int>("at"); // -1: cut the envelope to 163 bytes
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        const int unsupported = CryptoError::Unsupported;
        QTest::newRow("short") << -1 << 0 << int(CryptoError::Malformed) << "short envelope";
        // Byte 3 is the E of VLVE, so this envelope starts with VLVA.
        QTest::newRow("magic") << 3 << int('A') << int(CryptoError::Malformed) << "not an envelope";
        QTest::newRow("version 2") << 4 << 2 << unsupported << "envelope version 2";
        QTest::newRow("version 0") << 4 << 0 << unsupported << "envelope version 0";
        QTest::newRow("suite 2") << 5 << 2 << unsupported << "algorithm suite 2";
        QTest::newRow("type 0") << 6 << 0 << unsupported << "envelope type";
        QTest::newRow("type 4") << 6 << 4 << unsupported << "envelope type";
        QTest::newRow("type 5") << 6 << 5 << unsupported << "envelope type";
        QTest::newRow("flag bit 1") << 7 << 2 << unsupported << "envelope flags";
        // 0x81 sets bit 7 together with the known bit 0, so an unknown flag must be refused even
        // beside a valid one.
        QTest::newRow("flag bit 7") << 7 << 0x81 << unsupported << "envelope flags";
    }
    void headerErrors()
    {
        QFETCH(int, at);
        QFETCH(int, value);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        // An empty journal entry seals to 164 bytes, the smallest size, so cutting one byte gives
        // the 163 of the short row.
        QByteArray sealed = envelope::seal({}, envelope::journalEntry, objectOf('o'), keysOf(), randomUuid());
        if (at < 0)
            sealed.chop(1);
        else
            sealed[at] = char(value);
        // Opening must report the same kind and detail as readHeader, so header faults have to be
        // found before authentication, which would otherwise hide them behind its own error.
        for (const auto &call : {std::function<void()>([&] { envelope::readHeader(sealed); }),
                                 std::function<void()>([&] { envelope::open(sealed, envelope::journalEntry, objectOf('o'), keysOf()); })}) {
            const auto caught = catchCryptoError(call);
            QCOMPARE(caught.kind, kind);
            QCOMPARE(caught.detail, detail);
        }
    }

    void everyChangedByteFailsToOpen_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("snapshot") << int(envelope::snapshot) << false;
        QTest::newRow("snapshot in place") << int(envelope::snapshot) << true;
        QTest::newRow("journal entry in place") << int(envelope::journalEntry) << true;
    }
    void everyChangedByteFailsToOpen()
    {
        QFETCH(int, type);
        QFETCH(bool, inPlace);
        const VaultKeys keys = keysOf();
        const QByteArray sealed = envelope::seal("a small journal entry", quint8(type), objectOf('o'), keys, randomUuid());
        // Each round starts from an intact copy and flips one bit in one byte, so every position
        // is tested alone. The index is the failure message and shows which byte went unnoticed.
        for (qsizetype i = 0; i < sealed.size(); ++i) {
            QByteArray changed = sealed;
            changed[i] = char(changed[i] ^ 0x01);
            const auto caught = catchCryptoError([&] {
                if (inPlace)
                    openOwned(changed, quint8(type), objectOf('o'), keys);
                else
                    envelope::open(changed, quint8(type), objectOf('o'), keys);
            });
            QVERIFY2(caught.thrown, qPrintable(QString::number(i)));
            // The first eight bytes may fail with another kind, since the header is judged first:
            // flipping byte 4 turns version 1 into 0, which is unsupported. From byte 8 on, only a
            // failed authentication will do.
            if (i >= 8)
                QVERIFY2(caught.kind == CryptoError::AuthenticationFailed, qPrintable(QString::number(i)));
        }
    }
};

VELM_TEST_GUILESS_MAIN(EnvelopeTest)

} // namespace tst_envelope

#include "tst_envelope.moc"
