/*
 * Checks p256::hashToCurve and p256::expandMessageXmd byte for byte against answers computed
 * outside the program. Before the other tests, initTestCase loads one JSON object of cases, either
 * made on the spot by a node script or read from a kept file. The two comparison tests then walk
 * its "points" and "expansions" arrays. The last test needs none of these cases, because it gets
 * its answers from a Python script.
 */
#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/p256.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace tst_noblecurves {

using namespace velm;
using namespace velm::crypto;
using velm::testing::hexBytes;

namespace {

// The macro has to be a string literal set at compile time, naming the folder that holds both
// cases.cjs and cases.json.
const QString nobleFolder = QStringLiteral(VELMORA_NOBLE_CASES);

// Fresh random cases from @noble/curves when npm can fetch it, else the ones its script wrote
// beside it.
QJsonObject nobleCases(QString *source)
{
    // The package is installed here and deleted on return, so node must have finished before this
    // goes out of scope.
    QTemporaryDir folder;
    QProcess npm;
    npm.start(QStringLiteral("npm"), {QStringLiteral("install"), QStringLiteral("--prefix"), folder.path(),
                                      QStringLiteral("--no-save"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                                      QStringLiteral("@noble/curves@1.9.6")});
    // A machine without npm lands in the else branch too, since waitForFinished returns false when
    // the process never started.
    if (npm.waitForFinished(180000) && npm.exitStatus() == QProcess::NormalExit && npm.exitCode() == 0) {
        QProcess node;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The script lies in another folder, so node would not find the package without this
        // search path.
        environment.insert(QStringLiteral("NODE_PATH"), folder.filePath(QStringLiteral("node_modules")));
        node.setProcessEnvironment(environment);
        node.start(QStringLiteral("node"), {nobleFolder + QStringLiteral("/cases.cjs")});
        if (node.waitForFinished(120000) && node.exitCode() == 0) {
            *source = QStringLiteral("@noble/curves fetched with npm");
            return QJsonDocument::fromJson(node.readAllStandardOutput()).object();
        }
        qWarning("node failed: %s", node.readAllStandardError().constData());
    } else {
        // Matters after a timeout: npm has to be gone before its temporary folder is removed.
        npm.kill();
        npm.waitForFinished();
    }
    *source = QStringLiteral("the cases kept beside the script");
    QFile file(nobleFolder + QStringLiteral("/cases.json"));
    // An empty object makes the size checks in initTestCase fail, so an unreadable file cannot
    // pass as success.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class NobleCurvesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        cases = nobleCases(&source);
        qInfo("comparing with %s", qPrintable(source));
        // A missing key reads as an empty array, over which the loops below would pass without
        // comparing anything.
        QVERIFY(cases.value(QStringLiteral("points")).toArray().size() >= 40);
        QVERIFY(cases.value(QStringLiteral("expansions")).toArray().size() >= 20);
    }

    void hashToCurveAgrees()
    {
        int tagOfOne = 0, tagOf255 = 0;
        for (const QJsonValue &value : cases.value(QStringLiteral("points")).toArray()) {
            const QJsonObject c = value.toObject();
            const QByteArray message = hexBytes(c.value(QStringLiteral("message")).toString());
            const QByteArray dst = hexBytes(c.value(QStringLiteral("dst")).toString());
            tagOfOne += dst.size() == 1;
            tagOf255 += dst.size() == 255;
            QCOMPARE(p256::hashToCurve(message, dst).toHex(), c.value(QStringLiteral("point")).toString().toLatin1());
        }
        // Tags of 1 and 255 bytes are the shortest and longest allowed, so the cases must contain
        // both.
        QVERIFY(tagOfOne > 0 && tagOf255 > 0);
    }

    void expandMessageAgrees()
    {
        int longest = 0;
        for (const QJsonValue &value : cases.value(QStringLiteral("expansions")).toArray()) {
            const QJsonObject c = value.toObject();
            const int length = c.value(QStringLiteral("length")).toInt();
            longest = qMax(longest, length);
            const QByteArray uniform = p256::expandMessageXmd(hexBytes(c.value(QStringLiteral("message")).toString()),
                                                              hexBytes(c.value(QStringLiteral("dst")).toString()), length);
            QCOMPARE(uniform.size(), length);
            QCOMPARE(uniform.toHex(), c.value(QStringLiteral("uniform")).toString().toLatin1());
        }
        // 8128 is 254 blocks of 32 bytes; the next test takes over from 8129.
        QCOMPARE(longest, 8128);
    }

    // noble 1.x cannot make the lengths of 255 blocks; hashlib and the RFC's steps can.
    void theLongestLengthsAgreeWithHashlib()
    {
        // In the script -(-length // 32) rounds up, so 8129 gives 255 blocks, the last number that
        // fits the one-byte counter.
        const auto run = velm::testing::runPython(QStringLiteral(R"PY(
import hashlib, sys
msg, dst = b"velmora", bytes(range(1, 256))
for length in (8129, 8150, 8160):
    dst_prime = dst + bytes([len(dst)])
    b0 = hashlib.sha256(bytes(64) + msg + length.to_bytes(2, "big") + b"\0" + dst_prime).digest()
    blocks = [hashlib.sha256(b0 + b"\1" + dst_prime).digest()]
    for i in range(2, -(-length // 32) + 1):
        blocks.append(hashlib.sha256(bytes(x ^ y for x, y in zip(b0, blocks[-1])) + bytes([i]) + dst_prime).digest())
    print(b"".join(blocks)[:length].hex())
)PY"));
        QVERIFY2(run.ok, qPrintable(run.error));
        // Without trimming, the final newline would add an empty fourth entry.
        const QList<QByteArray> expected = run.output.trimmed().split('\n');
        QCOMPARE(expected.size(), 3);
        QByteArray dst;
        // The same 255 bytes as bytes(range(1, 256)) in the script.
        for (int i = 1; i < 256; ++i)
            dst.append(char(i));
        // Same order as in the script, since results are matched by index.
        const int lengths[] = {8129, 8150, 8160};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(p256::expandMessageXmd("velmora", dst, lengths[i]).toHex(), expected[i]);
    }

private:
    QJsonObject cases;
    QString source;
};

VELM_TEST_GUILESS_MAIN(NobleCurvesTest)

} // namespace tst_noblecurves

#include "tst_noblecurves.moc"
