/*
 * Checks argon2id against the reference implementation, reached through its Python binding and its
 * command-line tool. One data-driven test sends random passphrases of 1 to 127 bytes with text
 * salts to both, since the tool takes its salt as an argument. The other sends binary salts and
 * less ordinary passphrases to Python alone, where hex carries them unharmed.
 */
#include "cryptofixture.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "vault/crypto/primitives.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace tst_argon2 {

using namespace velm;
using namespace velm::crypto;

namespace {

// The reference implementation through its Python binding.
QByteArray pythonArgon2id(const QByteArray &passphrase, const QByteArray &salt, const Argon2Parameters &cost)
{
    // hash_secret_raw takes iterations before memory, so the script reads argv[4] before argv[3].
    // One lane, 32 bytes and version 19 are fixed here.
    const auto run = velm::testing::runPython(QStringLiteral(R"(
import sys
import argon2.low_level as a
secret, salt = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
print(a.hash_secret_raw(secret, salt, int(sys.argv[4]), int(sys.argv[3]), 1, 32, a.Type.ID, 19).hex())
)"),
                                              {QString::fromLatin1(passphrase.toHex()), QString::fromLatin1(salt.toHex()),
                                               QString::number(cost.memoryKiB), QString::number(cost.iterations)});
    // A failed run only warns here; its output then fails the caller's comparison.
    if (!run.ok)
        qWarning("%s", qPrintable(run.error));
    return QByteArray::fromHex(run.output.trimmed());
}

// The reference implementation's own command-line tool: the passphrase on standard input, the
// salt as an argument (so it must be text).
QByteArray cliArgon2id(const QByteArray &passphrase, const QByteArray &salt, const Argon2Parameters &cost)
{
    QProcess argon2;
    // Version 13 is hexadecimal for the 19 used elsewhere, and -r prints the bare hash as hex.
    argon2.start(QStringLiteral("argon2"), {QString::fromLatin1(salt), QStringLiteral("-id"), QStringLiteral("-t"),
                                            QString::number(cost.iterations), QStringLiteral("-k"),
                                            QString::number(cost.memoryKiB), QStringLiteral("-p"), QStringLiteral("1"),
                                            QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r"), QStringLiteral("-v"),
                                            QStringLiteral("13")});
    if (!argon2.waitForStarted(10000))
        return {};
    // The tool reads its input to the end, so the channel must be closed before the wait.
    argon2.write(passphrase);
    argon2.closeWriteChannel();
    if (!argon2.waitForFinished(240000) || argon2.exitCode() != 0)
        return {};
    return QByteArray::fromHex(argon2.readAllStandardOutput().trimmed());
}

// Characters run from '!' (33) to '~' (33 + 93 = 126): no space, and no zero byte that would cut
// the argument short.
QByteArray printableSalt()
{
    QByteArray salt;
    for (int i = 0; i < 16; ++i)
        salt.append(char('!' + QRandomGenerator::global()->bounded(94)));
    return salt;
}

} // namespace

class Argon2Test : public QObject {
    Q_OBJECT

private slots:
    void againstTheReference_data()
    {
        QTest::addColumn<int>("memory");
        QTest::addColumn<uint>("iterations");
        // Memory is in KiB: 64 MiB with 3 passes, then 1 GiB with 16.
        QTest::newRow("cheapest") << 65536 << 3u;
        QTest::newRow("dearest") << 1048576 << 16u;
    }
    void againstTheReference()
    {
        QFETCH(int, memory);
        QFETCH(uint, iterations);
        // Both helpers hard-code the last two values, so a change here must be made there too.
        const Argon2Parameters cost{memory, iterations, 1, 19};
        // The command-line tool reads at most 127 bytes of passphrase.
        const QByteArray passphrase = randomBytes(1 + QRandomGenerator::global()->bounded(127));
        const QByteArray salt = printableSalt();
        const QByteArray ours = argon2id(passphrase, salt, cost).view().toByteArray();
        QCOMPARE(pythonArgon2id(passphrase, salt, cost).toHex(), ours.toHex());
        QCOMPARE(cliArgon2id(passphrase, salt, cost).toHex(), ours.toHex());
    }

    // Binary salts, a long passphrase with every byte value and the empty passphrase.
    void binaryInputs()
    {
        const Argon2Parameters cost{65536, 3, 1, 19};
        QByteArray everyByte;
        // The cast wraps at 256, so each byte value appears twice.
        for (int i = 0; i < 512; ++i)
            everyByte.append(char(i));
        for (const QByteArray &passphrase : {everyByte, randomBytes(33), QByteArray()}) {
            const QByteArray salt = randomBytes(16);
            QCOMPARE(pythonArgon2id(passphrase, salt, cost).toHex(), argon2id(passphrase, salt, cost).view().toByteArray().toHex());
        }
    }
};

VELM_TEST_GUILESS_MAIN(Argon2Test)

} // namespace tst_argon2

#include "tst_argon2.moc"
