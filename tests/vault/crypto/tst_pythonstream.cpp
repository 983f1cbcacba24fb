#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/stream.h"
#include "vault/crypto/vaultkeys.h"

#include <QTest>

namespace tst_pythonstream {

using namespace velm;
using namespace velm::crypto;

namespace {

// A second reader and writer of attachment streams, written from the format's description with
// python3-nacl's secret stream and python3-cryptography's AESGCM. The reader insists on the
// MESSAGE tag for every chunk but the last and FINAL on the last.
const QString streamScript = QStringLiteral(R"PY(
import os, struct, sys, uuid
import nacl.bindings as nb
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHUNK = 65536
MESSAGE, FINAL = nb.crypto_secretstream_xchacha20poly1305_TAG_MESSAGE, nb.crypto_secretstream_xchacha20poly1305_TAG_FINAL
assert (MESSAGE, FINAL) == (0, 3)

def pieces(length):
    return max(1, -(-length // CHUNK))

def open_stream(data, wrap, ws, epoch, obj):
    head = data[:172]
    assert head[:8] == b"VLVA\x01\x02\x05\x00" and head[8:24] == ws and head[24:56] == obj
    e, chunk, length = struct.unpack(">IIQ", head[72:88])
    assert e == epoch and chunk == CHUNK
    assert len(data) == 172 + length + 17 * pieces(length)
    key = AESGCM(wrap).decrypt(head[88:100], head[100:148], head[:88])
    state = nb.crypto_secretstream_xchacha20poly1305_state()
    nb.crypto_secretstream_xchacha20poly1305_init_pull(state, head[148:172], key)
    out, at = b"", 172
    for i in range(pieces(length)):
        size = min(CHUNK, length - i * CHUNK) + 17
        m, tag = nb.crypto_secretstream_xchacha20poly1305_pull(state, data[at:at + size], head + struct.pack(">Q", i))
        assert tag == (FINAL if i == pieces(length) - 1 else MESSAGE)
        out += m
        at += size
    assert at == len(data)
    return out

def seal_stream(content, wrap, ws, epoch, obj):
    head = b"VLVA\x01\x02\x05\x00" + ws + obj + uuid.uuid4().bytes + struct.pack(">IIQ", epoch, CHUNK, len(content))
    key, nonce = os.urandom(32), os.urandom(12)
    head += nonce + AESGCM(wrap).encrypt(nonce, key, head)
    state = nb.crypto_secretstream_xchacha20poly1305_state()
    head += nb.crypto_secretstream_xchacha20poly1305_init_push(state, key)
    out = head
    n = pieces(len(content))
    for i in range(n):
        tag = FINAL if i == n - 1 else MESSAGE
        out += nb.crypto_secretstream_xchacha20poly1305_push(state, content[i * CHUNK:(i + 1) * CHUNK], head + struct.pack(">Q", i), tag)
    return out

wrap, ws, epoch, obj = bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4]), bytes.fromhex(sys.argv[5])
data = sys.stdin.buffer.read()
if sys.argv[1] == "open":
    sys.stdout.buffer.write(open_stream(data, wrap, ws, epoch, obj))
else:
    sys.stdout.buffer.write(seal_stream(data, wrap, ws, epoch, obj))
)PY");

VaultKeys testKeys()
{
    return VaultKeys(Key::fromBytes(QByteArray(32, 'z')), QUuid::fromString(QStringLiteral("{94c1e7d2-05ab-4f38-8e6d-1a2b3c4d5e6f}")), 4);
}

QStringList argumentsFor(const QString &command, const VaultKeys &keys, const QByteArray &object)
{
    return {command, QString::fromLatin1(keys.wrap.view().toByteArray().toHex()),
            QString::fromLatin1(uuidBytes(keys.workspaceId).toHex()), QString::number(keys.epoch),
            QString::fromLatin1(object.toHex())};
}

void addSizes()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("one chunk") << qsizetype(65536);
    QTest::newRow("one chunk and a byte") << qsizetype(65537);
    QTest::newRow("five chunks and a half") << qsizetype(5 * 65536 + 32768);
}

QByteArray contentOf(qsizetype size)
{
    QByteArray content(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        content[i] = char(i * 37 + (i >> 11));
    return content;
}

} // namespace

class PythonStreamTest : public QObject {
    Q_OBJECT

private slots:
    void pythonOpensWhatWeSeal_data() { addSizes(); }
    void pythonOpensWhatWeSeal()
    {
        QFETCH(qsizetype, size);
        const VaultKeys keys = testKeys();
        const QByteArray object = keys.nameMac(QStringLiteral("attachment"));
        const QByteArray content = contentOf(size);
        const auto run = velm::testing::runPython(streamScript, argumentsFor(QStringLiteral("open"), keys, object),
                                                  stream::sealBytes(content, object, keys));
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output, content);
    }

    void weOpenWhatPythonSeals_data() { addSizes(); }
    void weOpenWhatPythonSeals()
    {
        QFETCH(qsizetype, size);
        const VaultKeys keys = testKeys();
        const QByteArray object = keys.nameMac(QStringLiteral("attachment"));
        const QByteArray content = contentOf(size);
        const auto run = velm::testing::runPython(streamScript, argumentsFor(QStringLiteral("seal"), keys, object), content);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output.size(), qsizetype(stream::sealedSize(quint64(size))));
        QCOMPARE(stream::openBytes(run.output, object, keys), content);
    }
};

VELM_TEST_GUILESS_MAIN(PythonStreamTest)

} // namespace tst_pythonstream

#include "tst_pythonstream.moc"
