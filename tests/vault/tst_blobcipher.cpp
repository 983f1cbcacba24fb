/*
 * Checks that the blob cipher's piecewise calls on a file agree with its whole-bytes calls, and
 * that damaged or mislabelled input is refused. Content is generated from a seed and named by its
 * SHA-256 digest, and that name goes into each seal and open call. In-memory buffers stand in for
 * files, and a collecting writer gathers what the cipher hands out. The size tests share one table
 * of lengths around the 65536-byte chunk, while the refusal tests compare the type of the error
 * that was thrown.
 */
#include "vaultfixture.h"

#include "tests/testmain.h"
#include "vault/blobcipher.h"
#include "vault/crypto/primitives.h"
#include "vault/vaulterror.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

namespace tst_blobcipher {

using namespace velm;
using namespace velm::crypto;
using namespace velm::vault;
using namespace velm::vault::testing;

namespace {

// The same size and seed give the same bytes on each run, so a failing row can be repeated. The
// bound of 256 is exclusive, which yields the values 0 to 255.
QByteArray contentOf(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

QString shaOf(const QByteArray &content)
{
    return QString::fromLatin1(sha256(content).toHex());
}

// What a call that writes in pieces wrote, and the largest piece it handed over.
struct Written {
    QByteArray bytes;
    qsizetype largest = 0;
    // The returned writer holds a pointer to this object, so the object must stay in place and
    // outlive the call that uses it. Pieces are appended at once because a view doesn't own its
    // bytes.
    crypto::stream::Writer writer()
    {
        return [this](QByteArrayView piece) {
            bytes.append(piece);
            largest = qMax(largest, piece.size());
        };
    }
};

// The length is passed apart from the content so that a test can claim a wrong one. The content is
// taken by value because QBuffer needs a non-const array to point at.
QByteArray sealInPieces(VaultBlobCipher &cipher, const QString &sha, QByteArray plain, qint64 length)
{
    QBuffer source(&plain);
    source.open(QIODevice::ReadOnly);
    Written written;
    cipher.sealFile(sha, source, length, written.writer());
    return written.bytes;
}

} // namespace

class BlobCipherTest : public QObject {
    Q_OBJECT

private slots:
    void sizes_data()
    {
        QTest::addColumn<qsizetype>("size");
        // Empty, a single byte, one below, at and one above a chunk, then five full chunks with a
        // remainder of 999, 328679 bytes in all.
        for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(65535), qsizetype(65536), qsizetype(65537),
                                     qsizetype(5 * 65536 + 999)})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    // Sealed from a file in pieces, an attachment is the stream the whole-bytes seal makes: it
    // opens both ways, piece by piece never more than a chunk at a time, to every byte.
    void sealsAndOpensInPieces_data() { sizes_data(); }
    void sealsAndOpensInPieces()
    {
        QFETCH(qsizetype, size);
        VaultBlobCipher cipher(slotlessVault().keys);
        const QByteArray content = contentOf(size, quint32(size) + 1);
        const QString sha = shaOf(content);
        const QByteArray sealed = sealInPieces(cipher, sha, content, size);
        QCOMPARE(qint64(sealed.size()), cipher.sealedSize(size));
        QCOMPARE(cipher.open(sha, sealed), content);

        // The other direction: sealed whole, then opened in pieces.
        QByteArray stored = cipher.seal(sha, content);
        QBuffer file(&stored);
        file.open(QIODevice::ReadOnly);
        Written opened;
        cipher.openFile(sha, file, opened.writer());
        QVERIFY(opened.bytes == content);
        QVERIFY(opened.largest <= 65536);
        // Opening moved the buffer's position, so it is rewound before the check. The check passes
        // by not throwing.
        file.seek(0);
        cipher.checkFile(sha, file);
    }

    // New keys: the attachment opens under the new cipher alone, to the same bytes.
    void resealsUnderOtherKeys_data() { sizes_data(); }
    void resealsUnderOtherKeys()
    {
        QFETCH(qsizetype, size);
        VaultBlobCipher before(slotlessVault().keys);
        VaultBlobCipher after(slotlessVault().keys);
        const QByteArray content = contentOf(size, quint32(size) + 7);
        const QString sha = shaOf(content);
        QByteArray stored = before.seal(sha, content);
        QBuffer file(&stored);
        file.open(QIODevice::ReadOnly);
        Written resealed;
        after.resealFile(sha, before, file, resealed.writer());
        QCOMPARE(qint64(resealed.bytes.size()), after.sealedSize(size));
        QCOMPARE(after.open(sha, resealed.bytes), content);
        // Shows that the two fixtures hold different keys; with equal keys the old cipher would
        // open the result too.
        QCOMPARE(catchError([&] { before.open(sha, resealed.bytes); }).type, QStringLiteral("CryptoError"));
    }

    // Whatever is wrong with a sealed file, opening, checking or sealing it again fails; a plain
    // file shorter or longer than its length is never sealed.
    void refusals_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("type");
        QTest::newRow("a changed byte") << "flip" << "CryptoError";
        QTest::newRow("the last chunk cut off") << "cut" << "CryptoError";
        QTest::newRow("one byte more") << "append" << "CryptoError";
        QTest::newRow("another attachment's name") << "name" << "CryptoError";
        QTest::newRow("content that isn't its name") << "content" << "VaultError";
    }
    void refusals()
    {
        QFETCH(QString, fault);
        QFETCH(QString, type);
        VaultBlobCipher cipher(slotlessVault().keys);
        VaultBlobCipher other(slotlessVault().keys);
        // Three full chunks and a last one with 10 bytes of content, which is why the cut below
        // takes 10 + 17 bytes: what remains ends exactly where a chunk ends.
        const QByteArray content = contentOf(3 * 65536 + 10, 3);
        QString sha = shaOf(content);
        // The name used for opening, which differs from the content's digest in the last two rows
        // alone.
        QString opening = sha;
        QByteArray stored = cipher.seal(sha, content);
        if (fault == QLatin1String("flip"))
            stored[stored.size() / 2] = char(stored[stored.size() / 2] ^ 1);
        else if (fault == QLatin1String("cut"))
            stored.chop(10 + 17);
        else if (fault == QLatin1String("append"))
            stored.append('\0');
        else if (fault == QLatin1String("name"))
            opening = shaOf("another");
        else if (fault == QLatin1String("content")) {
            // Sealed under the name of other content: the stream opens, the digest doesn't match.
            opening = shaOf("another");
            stored = cipher.seal(opening, content);
        }
        QBuffer file(&stored);
        file.open(QIODevice::ReadOnly);
        QCOMPARE(catchError([&] { cipher.openFile(opening, file, [](QByteArrayView) {}); }).type, type);
        // Without the rewind the next call would start where the last one stopped and could fail
        // for a reason other than the row's fault.
        file.seek(0);
        QCOMPARE(catchError([&] { cipher.checkFile(opening, file); }).type, type);
        file.seek(0);
        QCOMPARE(catchError([&] { other.resealFile(opening, cipher, file, [](QByteArrayView) {}); }).type, type);
    }

    void aPlainFileOfAnotherLengthIsNotSealed()
    {
        VaultBlobCipher cipher(slotlessVault().keys);
        const QByteArray content = contentOf(65536 + 5, 4);
        const QString sha = shaOf(content);
        // The content has 65541 bytes, so the claims are 65542 and 65540; a negative length gives
        // a different error type.
        QCOMPARE(catchError([&] { sealInPieces(cipher, sha, content, content.size() + 1); }).type, QStringLiteral("CryptoError"));
        QCOMPARE(catchError([&] { sealInPieces(cipher, sha, content, content.size() - 1); }).type, QStringLiteral("CryptoError"));
        QCOMPARE(catchError([&] { sealInPieces(cipher, sha, content, -1); }).type, QStringLiteral("VaultError"));
    }
};

VELM_TEST_GUILESS_MAIN(BlobCipherTest)

} // namespace tst_blobcipher

#include "tst_blobcipher.moc"
