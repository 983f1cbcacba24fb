/*
 * Seals content into the chunked attachment stream, opens it again, and checks that damaged
 * streams, bad headers and misbehaving sources are refused with the right error. Sealing pulls
 * content from a reader callback and pushes the header and sealed chunks to a writer callback;
 * opening pulls by offset and returns the content or hands it on in pieces. The sealBytes and
 * openBytes calls do the same on whole byte arrays. Errors are collected by catchCryptoError, so
 * that a test can compare their kind, message and detail. The object ID and default keys are
 * shared constants, and tests change one of them at a time.
 */
#include "cryptofixture.h"
#include "tests/testmain.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/stream.h"
#include "vault/crypto/vaultkeys.h"

#include <QTest>

namespace tst_stream {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

const QUuid workspace = QUuid::fromString(QStringLiteral("{2b9d4f61-7a3c-4e85-b1d0-c6e8a2f4905b}"));

// Each argument changes one input of the keys, so a test can open with another root, vault or
// epoch while the rest still matches.
VaultKeys keysOf(char root = 'r', const QUuid &id = workspace, quint32 epoch = 2)
{
    return VaultKeys(Key::fromBytes(QByteArray(32, root)), id, epoch);
}

// An object ID is 32 bytes long; sealRefuses shows that 31 are refused.
const QByteArray object(32, 'a');

QByteArray contentOf(qsizetype size)
{
    QByteArray content(size, Qt::Uninitialized);
    // The product alone repeats every 256 bytes and would make all full chunks alike. The shifted
    // index sets neighbouring chunks apart: byte 0 is 0 while byte 65536 is 128. Without that, a
    // swap of the first two chunks would not change the content.
    for (qsizetype i = 0; i < size; ++i)
        content[i] = char((i * 131) ^ (i >> 9));
    return content;
}

// Seals through a reader that hands out at most pieceSize bytes at a time.
void sealInPieces(const QByteArray &source, quint64 declared, qsizetype pieceSize, QList<qsizetype> *written = nullptr)
{
    qsizetype at = 0;
    stream::seal(
        declared, object, keysOf(),
        [&](qsizetype maximum) {
            // Past the end mid() gives an empty array, which is how this reader reports that the
            // source is used up.
            const QByteArray piece = source.mid(at, qMin(maximum, pieceSize));
            at += piece.size();
            return piece;
        },
        [&](QByteArrayView piece) {
            if (written)
                written->append(piece.size());
        },
        randomUuid());
}

} // namespace

// The numbers in these tests come from the layout: a header of 172 bytes, then chunks of up to
// 65536 content bytes, each 17 bytes longer once sealed. A full sealed chunk is therefore 65553
// bytes, and the last one may be shorter.
class StreamTest : public QObject {
    Q_OBJECT

private slots:
    void sealsAndOpens_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<qsizetype>("sealedSize");
        QTest::addColumn<QList<qsizetype>>("pieces");
        // Empty content still has one chunk, with no content in it: 172 + 17 = 189.
        QTest::newRow("empty") << qsizetype(0) << qsizetype(189) << QList<qsizetype>{172, 17};
        QTest::newRow("one byte") << qsizetype(1) << qsizetype(190) << QList<qsizetype>{172, 18};
        QTest::newRow("one chunk") << qsizetype(65536) << qsizetype(65725) << QList<qsizetype>{172, 65553};
        // Two chunks cost 2 × 17 = 34 bytes on top of the content, and the second holds a single
        // byte: 1 + 17 = 18.
        QTest::newRow("one chunk and a byte") << qsizetype(65537) << qsizetype(172 + 65537 + 34)
                                              << QList<qsizetype>{172, 65553, 18};
        // Content that ends on a chunk boundary gets no empty chunk after it.
        QTest::newRow("three chunks") << qsizetype(3 * 65536) << qsizetype(172 + 3 * 65553)
                                      << QList<qsizetype>{172, 65553, 65553, 65553};
    }
    void sealsAndOpens()
    {
        QFETCH(qsizetype, size);
        QFETCH(qsizetype, sealedSize);
        QFETCH(QList<qsizetype>, pieces);
        const QByteArray content = contentOf(size);
        const VaultKeys keys = keysOf();
        const QByteArray sealed = stream::sealBytes(content, object, keys);
        QCOMPARE(sealed.size(), sealedSize);
        QCOMPARE(quint64(sealed.size()), stream::sealedSize(quint64(size)));
        // The length is given because the last byte is zero, and a plain C string would end before
        // it. After the four letters come version 1, suite 2, type 5 and flags 0, the bytes that
        // headerErrors alters one by one.
        QCOMPARE(sealed.first(8), QByteArray("VLVA\x01\x02\x05\x00", 8));
        const stream::Header header = stream::readHeader(sealed);
        QCOMPARE(header.workspaceId, workspace);
        QCOMPARE(header.objectId, object);
        QCOMPARE(header.epoch, 2u);
        QCOMPARE(header.length, quint64(size));
        QCOMPARE(stream::openBytes(sealed, object, keys), content);

        QList<qsizetype> written;
        // Sealing again through callbacks shows the size of each write: the header in one piece,
        // then one piece for each chunk.
        sealInPieces(content, quint64(size), 65536, &written);
        QCOMPARE(written, pieces);
    }

    void damagedStreamsFail_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("last chunk dropped") << "drop";
        QTest::newRow("chunks swapped") << "swap";
        QTest::newRow("a byte appended") << "append";
        QTest::newRow("a chunk appended") << "append chunk";
        QTest::newRow("size one byte more") << "size+1";
        QTest::newRow("size one byte less") << "size-1";
        QTest::newRow("length changed with the chunk dropped") << "length";
        QTest::newRow("a chunk byte changed") << "flip";
        QTest::newRow("wrapped key changed") << "key";
        QTest::newRow("another vault") << "vault";
        QTest::newRow("another epoch") << "epoch";
        QTest::newRow("another object") << "object";
        QTest::newRow("another root key") << "root";
    }
    void damagedStreamsFail()
    {
        QFETCH(QString, damage);
        const qsizetype chunk = 65553;
        // Two full chunks and one of 100 bytes, sealed to 117, so that chunks can be swapped,
        // dropped or appended.
        const QByteArray content = contentOf(2 * 65536 + 100);
        QByteArray sealed = stream::sealBytes(content, object, keysOf());
        // The caller of stream::open states the size apart from the bytes. The size+1 and size-1
        // rows change only this number, while rows that cut or add bytes have to keep it in step.
        quint64 size = quint64(sealed.size());
        VaultKeys keys = keysOf();
        QByteArray expectedObject = object;
        if (damage == QLatin1String("drop")) {
            // The cut falls exactly between two chunks, so what is left consists of whole,
            // unaltered chunks.
            sealed.chop(117);
            size = quint64(sealed.size());
        } else if (damage == QLatin1String("swap")) {
            // Both chunks are full and equally long, so only their order changes. The first is
            // copied out before it is overwritten.
            const QByteArray first = sealed.mid(172, chunk);
            sealed.replace(172, chunk, sealed.mid(172 + chunk, chunk));
            sealed.replace(172 + chunk, chunk, first);
        } else if (damage == QLatin1String("append")) {
            sealed.append('\0');
            size += 1;
        } else if (damage == QLatin1String("append chunk")) {
            // The added chunk is a genuine one of this very stream, only in the wrong place.
            sealed.append(sealed.mid(172, chunk));
            size = quint64(sealed.size());
        } else if (damage == QLatin1String("size+1")) {
            size += 1;
        } else if (damage == QLatin1String("size-1")) {
            size -= 1;
        } else if (damage == QLatin1String("length")) {
            // Dropping the chunk and correcting the length makes header and size agree again, so a
            // comparison of lengths alone would not notice. The length is stored with its highest
            // byte first: 131172 ends in the bytes 02 00 64 and becomes 02 00 00.
            sealed.chop(117);
            // 2 × 65536 bytes: the size of a stream that ends at the second chunk.
            sealed[85] = char(2);
            sealed[86] = char(0);
            sealed[87] = char(0);
            size = quint64(sealed.size());
        } else if (damage == QLatin1String("flip")) {
            // The sixth byte of the second chunk, so the first chunk is still intact when opening
            // reaches the damage.
            sealed[172 + chunk + 5] = char(sealed[172 + chunk + 5] ^ 1);
        } else if (damage == QLatin1String("key")) {
            // This byte is in the header, behind the length that ends at byte 87. The header can
            // still be read, and the damage shows only as a failed authentication.
            sealed[120] = char(sealed[120] ^ 1);
        } else if (damage == QLatin1String("vault")) {
            keys = keysOf('r', QUuid::createUuid());
        } else if (damage == QLatin1String("epoch")) {
            keys = keysOf('r', workspace, 3);
        } else if (damage == QLatin1String("object")) {
            expectedObject = QByteArray(32, 'b');
        } else if (damage == QLatin1String("root")) {
            keys = keysOf('s');
        }
        // Comparing before the cast keeps an offset beyond the bytes from reaching mid(). A
        // request that runs over the end gets fewer bytes than it asked for, as in the size+1 row.
        const auto read = [&](quint64 offset, qsizetype count) {
            return offset >= quint64(sealed.size()) ? QByteArray() : sealed.mid(qsizetype(offset), count);
        };
        const auto caught = catchCryptoError([&] { stream::open(size, expectedObject, keys, read); });
        QCOMPARE(caught.kind, int(CryptoError::AuthenticationFailed));
        QCOMPARE(caught.message, QStringLiteral("authenticationFailed"));
        // Opened piece by piece, the same stream fails the same way, never having given more than
        // a chunk's content at a time.
        qsizetype largest = 0;
        // The same damage must not give another error when content is handed out chunk by chunk.
        // Pieces before the damage may have been delivered, so only their size is bounded; largest
        // stays 0 if none was.
        const auto inPieces = catchCryptoError([&] {
            stream::open(size, expectedObject, keys, read, [&](QByteArrayView piece) { largest = qMax(largest, piece.size()); });
        });
        QCOMPARE(inPieces.kind, int(CryptoError::AuthenticationFailed));
        QVERIFY(largest <= 65536);
    }

    // Opened piece by piece, every size of stream gives back each byte in order and nothing more.
    void opensInPieces_data()
    {
        QTest::addColumn<qsizetype>("size");
        // The sizes lie on both sides of a chunk boundary, where an off-by-one in the chunk count
        // would show.
        for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(65535), qsizetype(65536), qsizetype(65537),
                                     qsizetype(5 * 65536 + 321)})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void opensInPieces()
    {
        QFETCH(qsizetype, size);
        const QByteArray content = contentOf(size);
        const QByteArray sealed = stream::sealBytes(content, object, keysOf());
        QByteArray joined;
        int pieces = 0;
        stream::open(quint64(sealed.size()), object, keysOf(),
                     [&](quint64 offset, qsizetype count) { return sealed.mid(qsizetype(offset), count); },
                     [&](QByteArrayView piece) {
                         QVERIFY(piece.size() <= 65536);
                         joined.append(piece);
                         ++pieces;
                     });
        QCOMPARE(joined.size(), content.size());
        QVERIFY(joined == content);
        // The division rounds up: 65537 + 65535 is 131072, which gives 2 chunks. The minimum of 1
        // covers empty content, for which the sink is called once with an empty piece.
        QCOMPARE(pieces, int(qMax<qsizetype>(1, (size + 65535) / 65536)));
        QCOMPARE(stream::openBytes(sealed, object, keysOf()), content);
    }

    void headerErrors_data()
    {
        QTest::addColumn<int>("at"); // -1: cut to 171 bytes
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        const int unsupported = CryptoError::Unsupported;
        QTest::newRow("short") << -1 << 0 << int(CryptoError::Malformed) << "short attachment";
        QTest::newRow("magic") << 3 << int('E') << int(CryptoError::Malformed) << "not an attachment envelope";
        QTest::newRow("version") << 4 << 2 << unsupported << "attachment version 2";
        QTest::newRow("suite") << 5 << 1 << unsupported << "algorithm suite 1";
        QTest::newRow("type") << 6 << 3 << unsupported << "type";
        QTest::newRow("flags") << 7 << 1 << unsupported << "flags";
        QTest::newRow("chunk size") << 78 << 2 << unsupported << "chunk size";
        // Byte 85 counts units of 65536, so byte 83, two places higher, counts units of 2^32, and
        // 0x40 there is far above the limit.
        QTest::newRow("length over 1 GiB") << 83 << 0x40 << int(CryptoError::ParametersOutOfBounds) << "attachment length";
    }
    void headerErrors()
    {
        QFETCH(int, at);
        QFETCH(int, value);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        // Empty content seals to 189 bytes; cut to 171 it is one byte short of a whole header.
        QByteArray sealed = stream::sealBytes({}, object, keysOf());
        if (at < 0)
            sealed.truncate(171);
        else
            sealed[at] = char(value);
        // Opening must report the same header error as reading the header alone, not a failed
        // authentication. std::function gives the two lambdas one type, so they fit in one list.
        for (const auto &call : {std::function<void()>([&] { stream::readHeader(sealed); }),
                                 std::function<void()>([&] { stream::openBytes(sealed, object, keysOf()); })}) {
            const auto caught = catchCryptoError(call);
            QCOMPARE(caught.kind, kind);
            QCOMPARE(caught.detail, detail);
        }
    }

    void envelopesAndStreamsDoNotMix()
    {
        const QByteArray small = envelope::seal({}, envelope::journalEntry, object, keysOf(), randomUuid());
        QCOMPARE(small.size(), 164);
        // 164 bytes are fewer than a stream header has, so the length check answers before the
        // magic is compared.
        QCOMPARE(catchCryptoError([&] { stream::readHeader(small); }).detail, QStringLiteral("short attachment"));
        const QByteArray larger = envelope::seal("0123456789", envelope::journalEntry, object, keysOf(), randomUuid());
        // Ten bytes of content bring the envelope past the length check, and now the magic has to
        // refuse it.
        QCOMPARE(catchCryptoError([&] { stream::readHeader(larger); }).detail, QStringLiteral("not an attachment envelope"));
        const QByteArray attachment = stream::sealBytes({}, object, keysOf());
        QCOMPARE(catchCryptoError([&] { envelope::readHeader(attachment); }).detail, QStringLiteral("not an envelope"));
    }

    void sourcesThatDisagreeWithTheirLength_data()
    {
        QTest::addColumn<qsizetype>("sourceSize");
        QTest::addColumn<quint64>("declared");
        QTest::addColumn<qsizetype>("piece");
        QTest::addColumn<QString>("detail"); // empty: seals
        QTest::newRow("1000-byte pieces of 1000 bytes") << qsizetype(1000) << quint64(1000) << qsizetype(1000) << QString();
        // A reader must fill each request unless the source ends there. Here the first piece has
        // 1000 of 1001 bytes and one more byte follows, so the total is right but the seal still
        // fails.
        QTest::newRow("1000-byte pieces of 1001 bytes") << qsizetype(1001) << quint64(1001) << qsizetype(1000)
                                                        << "a short read before the end";
        QTest::newRow("1000-byte pieces of 200000 bytes") << qsizetype(200000) << quint64(200000) << qsizetype(1000)
                                                          << "a short read before the end";
        // The reader never gives more than it is asked for, so this is noticed only because
        // sealing asks beyond the declared length.
        QTest::newRow("10 declared, 11 given") << qsizetype(11) << quint64(10) << qsizetype(65536)
                                               << "the source is longer than its length";
        QTest::newRow("10 declared, 9 given") << qsizetype(9) << quint64(10) << qsizetype(65536)
                                              << "the source is shorter than its length";
        // Even a declared length of 0 needs a read, or the extra byte would go unseen.
        QTest::newRow("nothing declared, a byte given") << qsizetype(1) << quint64(0) << qsizetype(65536)
                                                        << "the source is longer than its length";
        QTest::newRow("a chunk declared, more given") << qsizetype(65537) << quint64(65536) << qsizetype(65536)
                                                      << "the source is longer than its length";
    }
    void sourcesThatDisagreeWithTheirLength()
    {
        QFETCH(qsizetype, sourceSize);
        QFETCH(quint64, declared);
        QFETCH(qsizetype, piece);
        QFETCH(QString, detail);
        const auto caught = catchCryptoError([&] { sealInPieces(contentOf(sourceSize), declared, piece); });
        // An empty detail marks the row that has to seal without an error.
        QCOMPARE(caught.thrown, !detail.isEmpty());
        if (caught.thrown) {
            QCOMPARE(caught.kind, int(CryptoError::Malformed));
            QCOMPARE(caught.detail, detail);
        }
    }

    void aReaderThatGivesTooMuchIsRefused()
    {
        const QByteArray source = contentOf(70000);
        const auto caught = catchCryptoError([&] {
            // The reader ignores the maximum and returns all 70000 bytes at each call. The
            // declared length is right, so the error comes from that behaviour alone.
            stream::seal(70000, object, keysOf(), [&](qsizetype) { return source; }, [](QByteArrayView) {}, randomUuid());
        });
        QCOMPARE(caught.detail, QStringLiteral("the source is longer than its length"));
    }

    void sealRefuses_data()
    {
        QTest::addColumn<int>("objectSize");
        QTest::addColumn<quint64>("length");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("short object id") << 31 << quint64(0) << int(CryptoError::Malformed) << "object ID";
        // One byte over 2^30. The reader has nothing to give, so a check made only after reading
        // would report a short source instead.
        QTest::newRow("over 1 GiB") << 32 << quint64(1073741825) << int(CryptoError::ParametersOutOfBounds)
                                    << "attachment too large";
    }
    void sealRefuses()
    {
        QFETCH(int, objectSize);
        QFETCH(quint64, length);
        QFETCH(int, kind);
        QFETCH(QString, detail);
        bool wrote = false;
        const auto caught = catchCryptoError([&] {
            stream::seal(length, QByteArray(objectSize, 'o'), keysOf(), [](qsizetype) { return QByteArray(); },
                         [&](QByteArrayView) { wrote = true; }, randomUuid());
        });
        QCOMPARE(caught.kind, kind);
        QCOMPARE(caught.detail, detail);
        // Arguments are refused before the header goes out, so the receiver is not left with the
        // beginning of a stream.
        QVERIFY(!wrote);
    }
};

VELM_TEST_GUILESS_MAIN(StreamTest)

} // namespace tst_stream

#include "tst_stream.moc"
