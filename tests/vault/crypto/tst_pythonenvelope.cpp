/*
 * Checks the C++ envelope code against a Python implementation in both directions: one side seals,
 * the other opens, and the content must come back unchanged. Both sides get the same fixed keys,
 * object MAC and type number, passed to the script as hex and decimal arguments, while content and
 * sealed bytes travel through stdin and stdout. Two further checks compare padded lengths and the
 * error raised for damaged padding.
 */
#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/vault/crypto/pythonreaders.h"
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

// The body calls padme, open_envelope and seal, which the text in front has to define first. The
// padme branch exits before the keys are decoded, because its arguments are plain lengths. A
// seventh argument, if present, goes to seal as its last parameter, which is otherwise an empty
// string.
const QString envelopeScript = velm::testing::envelopePython() + QStringLiteral(R"PY(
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
    // The script reads these by position as sys.argv[1] to sys.argv[6], so a change of order here
    // needs the same change there.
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
    // The size seeds the generator, so a failing size can be repeated with the same bytes. The
    // high bits choose the character, since the low bits of this kind of generator repeat quickly.
    // For size 17 the state goes from 18 to 2683417571, the shift gives 2559, and 2559 % 19 = 13
    // picks 'd'.
    quint32 state = quint32(size) + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        content[i] = char("0123456789abcdef, \n"[(state >> 20) % 19]);
    }
    return content;
}

void addSizes()
{
    // Qt Test requires the type of each value to match its column, hence the qsizetype casts in
    // the rows.
    QTest::addColumn<int>("type");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty item") << 1 << qsizetype(0);
    QTest::newRow("journal entry") << 3 << qsizetype(5000);
    QTest::newRow("empty snapshot") << 2 << qsizetype(0);
    QTest::newRow("small snapshot") << 2 << qsizetype(17);
    // 1048576 and 1048577 lie on either side of a chunk boundary, and the last row runs 4242 bytes
    // into a third chunk.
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
        // The step grows with the length: 17 rounds up to a multiple of 2, 100 of 8, 1025 of 64
        // and 1048596 of 32768. Python is held to literal values before the C++ results are held
        // to Python, so an error common to both would still show.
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
        // The random UUID is not handed to the script, which has to open the envelope without
        // being told it.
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
        // Type 2 must be reported as packed even when the content is empty, and types 1 and 3 must
        // not be.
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
        // Comparing the detail as well as the kind keeps some other malformed-input error from
        // passing as the padding one.
        QCOMPARE(caught.detail, QStringLiteral("padding"));
    }
};

VELM_TEST_GUILESS_MAIN(PythonEnvelopeTest)

} // namespace tst_pythonenvelope

#include "tst_pythonenvelope.moc"
