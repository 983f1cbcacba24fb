#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/envelope.h"
#include "vault/crypto/packing.h"
#include "vault/crypto/vaultkeys.h"

#include <QTest>

namespace tst_pythonenvelope {

using namespace velm;
using namespace velm::crypto;
using velm::testing::catchCryptoError;

namespace {

// A second reader and writer of content envelopes, written from the format's description with
// python3-cryptography's AESGCM and zlib's raw deflate; Padmé comes from its formula.
const QString envelopeScript = QStringLiteral(R"PY(
import os, struct, sys, uuid, zlib
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHUNK = 1048576

def padme(x):
    if x <= 1:
        return x
    e = x.bit_length() - 1
    s = e.bit_length()
    mask = (1 << (e - s)) - 1
    return (x + mask) & ~mask

def unpack(body):
    length, chunk, count = struct.unpack(">QII", body[:16])
    assert chunk == CHUNK and count == -(-length // CHUNK)
    sizes = struct.unpack(">%dI" % count, body[16:16 + 4 * count])
    at, out = 16 + 4 * count, b""
    for size in sizes:
        d = zlib.decompressobj(-15)
        out += d.decompress(body[at:at + size])
        assert d.eof and not d.unused_data
        at += size
    assert len(body) == padme(at) and body[at:] == bytes(len(body) - at)
    assert len(out) == length
    return out

def pack(content, damage):
    chunks = [content[i:i + CHUNK] for i in range(0, len(content), CHUNK)]
    packed = []
    for c in chunks:
        z = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed.append(z.compress(c) + z.flush())
    body = struct.pack(">QII", len(content), CHUNK, len(chunks)) + b"".join(struct.pack(">I", len(p)) for p in packed)
    body += b"".join(packed)
    body += bytes(padme(len(body)) - len(body))
    if damage == "padding":
        body += b"\0"
    return body

def open_envelope(data, wrap, ws, epoch, obj, kind):
    head = data[:76]
    assert head[:4] == b"VLVE" and head[4] == 1 and head[5] == 1 and head[6] == kind
    assert head[8:24] == ws and head[24:56] == obj and struct.unpack(">I", head[72:76])[0] == epoch
    key = AESGCM(wrap).decrypt(data[76:88], data[88:136], head)
    body = AESGCM(key).decrypt(data[136:148], data[148:], data[:148])
    assert head[7] == (1 if kind == 2 else 0)
    return unpack(body) if head[7] & 1 else body

def seal(content, wrap, ws, epoch, obj, kind, damage):
    body = pack(content, damage) if kind == 2 else content
    head = b"VLVE" + bytes([1, 1, kind, 1 if kind == 2 else 0]) + ws + obj + uuid.uuid4().bytes + struct.pack(">I", epoch)
    key, kn, cn = os.urandom(32), os.urandom(12), os.urandom(12)
    prefix = head + kn + AESGCM(wrap).encrypt(kn, key, head) + cn
    return prefix + AESGCM(key).encrypt(cn, body, prefix)

if sys.argv[1] == "padme":
    print(" ".join(str(padme(int(x))) for x in sys.argv[2:]))
    sys.exit(0)
wrap, ws, epoch, obj, kind = bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), int(sys.argv[4]), bytes.fromhex(sys.argv[5]), int(sys.argv[6])
data = sys.stdin.buffer.read()
if sys.argv[1] == "open":
    sys.stdout.buffer.write(open_envelope(data, wrap, ws, epoch, obj, kind))
else:
    sys.stdout.buffer.write(seal(data, wrap, ws, epoch, obj, kind, sys.argv[7] if len(sys.argv) > 7 else ""))
)PY");

const QUuid workspace = QUuid::fromString(QStringLiteral("{0d5e3b7a-8c21-4f6e-a9b4-3e1f7c2d6a58}"));

VaultKeys testKeys()
{
    return VaultKeys(Key::fromBytes(QByteArray(32, 'k')), workspace, 7);
}

QStringList argumentsFor(const QString &command, const VaultKeys &keys, const QByteArray &object, int type)
{
    return {command,
            QString::fromLatin1(keys.wrap.view().toByteArray().toHex()),
            QString::fromLatin1(uuidBytes(keys.workspaceId).toHex()),
            QString::number(keys.epoch),
            QString::fromLatin1(object.toHex()),
            QString::number(type)};
}

QByteArray contentOf(qsizetype size)
{
    QByteArray content(size, Qt::Uninitialized);
    quint32 state = quint32(size) + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        content[i] = char("0123456789abcdef, \n"[(state >> 20) % 19]);
    }
    return content;
}

void addSizes()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty item") << 1 << qsizetype(0);
    QTest::newRow("journal entry") << 3 << qsizetype(5000);
    QTest::newRow("empty snapshot") << 2 << qsizetype(0);
    QTest::newRow("small snapshot") << 2 << qsizetype(17);
    QTest::newRow("snapshot of 1 MiB") << 2 << qsizetype(1048576);
    QTest::newRow("snapshot of 1 MiB and one byte") << 2 << qsizetype(1048577);
    QTest::newRow("snapshot of three chunks") << 2 << qsizetype(2 * 1048576 + 4242);
}

} // namespace

class PythonEnvelopeTest : public QObject {
    Q_OBJECT

private slots:
    void padmeAgreesWithTheFormula()
    {
        const QList<quint64> lengths{17, 100, 1025, 1048596};
        QStringList arguments{QStringLiteral("padme")};
        for (quint64 length : lengths)
            arguments << QString::number(length);
        const auto run = velm::testing::runPython(envelopeScript, arguments);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output.trimmed(), QByteArray("18 104 1088 1081344"));
        QStringList ours;
        for (quint64 length : lengths)
            ours << QString::number(packing::padmeLength(length));
        QCOMPARE(ours.join(QLatin1Char(' ')).toLatin1(), run.output.trimmed());
    }

    void pythonOpensWhatWeSeal_data() { addSizes(); }
    void pythonOpensWhatWeSeal()
    {
        QFETCH(int, type);
        QFETCH(qsizetype, size);
        const VaultKeys keys = testKeys();
        const QByteArray object = keys.nameMac(QStringLiteral("journal/0001"));
        const QByteArray content = contentOf(size);
        const QByteArray sealed = envelope::seal(content, quint8(type), object, keys, randomUuid());
        const auto run = velm::testing::runPython(envelopeScript, argumentsFor(QStringLiteral("open"), keys, object, type), sealed);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output, content);
    }

    void weOpenWhatPythonSeals_data() { addSizes(); }
    void weOpenWhatPythonSeals()
    {
        QFETCH(int, type);
        QFETCH(qsizetype, size);
        const VaultKeys keys = testKeys();
        const QByteArray object = keys.nameMac(QStringLiteral("snapshot"));
        const QByteArray content = contentOf(size);
        const auto run = velm::testing::runPython(envelopeScript, argumentsFor(QStringLiteral("seal"), keys, object, type), content);
        QVERIFY2(run.ok, qPrintable(run.error));
        const envelope::Opened opened = envelope::open(run.output, quint8(type), object, keys);
        QCOMPARE(opened.content, content);
        QCOMPARE(opened.packed, type == 2);
    }

    // The tag verifies, so the damage is in the packing itself and shows as its form error.
    void aVerifiedEnvelopeWithBadPaddingIsRefused()
    {
        const VaultKeys keys = testKeys();
        const QByteArray object = keys.nameMac(QStringLiteral("snapshot"));
        QStringList arguments = argumentsFor(QStringLiteral("seal"), keys, object, 2);
        arguments << QStringLiteral("padding");
        const auto run = velm::testing::runPython(envelopeScript, arguments, contentOf(3000));
        QVERIFY2(run.ok, qPrintable(run.error));
        const auto caught = catchCryptoError([&] { envelope::open(run.output, envelope::snapshot, object, keys); });
        QCOMPARE(caught.kind, int(CryptoError::Malformed));
        QCOMPARE(caught.detail, QStringLiteral("padding"));
    }
};

VELM_TEST_GUILESS_MAIN(PythonEnvelopeTest)

} // namespace tst_pythonenvelope

#include "tst_pythonenvelope.moc"
