/*
 * Checks that the C++ stream code and a Python implementation can open what the other seals. Both
 * tests use the same fixed keys and object MAC, send keys as arguments and data through stdin, and
 * run once for each size from addSizes. When Python seals, the length of its output is also held
 * to the size the C++ side predicts.
 */
#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "tests/vault/crypto/pythonreaders.h"
#include "vault/crypto/stream.h"
#include "vault/crypto/vaultkeys.h"

#include <QTest>

namespace tst_pythonstream {

using namespace velm;
using namespace velm::crypto;

namespace {

// Any command other than "open" seals. Unlike the envelope script, this one takes no type number,
// so the object is the last argument.
const QString streamScript = velm::testing::streamPython() + QStringLiteral(R"PY(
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
    // The order must stay that of sys.argv[1] to sys.argv[5] in the script.
    return {command, QString::fromLatin1(keys.wrap.view().toByteArray().toHex()),
            QString::fromLatin1(uuidBytes(keys.workspaceId).toHex()), QString::number(keys.epoch),
            QString::fromLatin1(object.toHex())};
}

void addSizes()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one byte") << qsizetype(1);
    // The sizes fall on and just past the 65536-byte chunk boundary, then end with a partly filled
    // sixth chunk.
    QTest::newRow("one chunk") << qsizetype(65536);
    QTest::newRow("one chunk and a byte") << qsizetype(65537);
    QTest::newRow("five chunks and a half") << qsizetype(5 * 65536 + 32768);
}

QByteArray contentOf(qsizetype size)
{
    // The multiplier alone would repeat after 256 bytes and make all chunks alike. The shifted
    // term adds one every 2048 bytes, so the chunks start with 0, 32, 64 and so on, and swapped or
    // repeated chunks change the result. The whole pattern repeats after 524288 bytes, beyond the
    // largest size used here.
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
        // Checked before opening, so a disagreement about the layout shows as a wrong length
        // rather than as a failed open.
        QCOMPARE(run.output.size(), qsizetype(stream::sealedSize(quint64(size))));
        QCOMPARE(stream::openBytes(run.output, object, keys), content);
    }
};

VELM_TEST_GUILESS_MAIN(PythonStreamTest)

} // namespace tst_pythonstream

#include "tst_pythonstream.moc"
