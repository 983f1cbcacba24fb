// The folder provider's writes under kill -9: another device reads the shared folder at any moment,
// so an item file there is always the whole of one version a writer finished or began, never a
// cut-short one.

#include "sync/providers/folderprovider.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace tst_folderproviderkill {

using namespace velm::sync;

namespace {

const char childVariable[] = "VELMORA_FOLDER_PROVIDER_CHILD";
const QString item = QStringLiteral("items/note/0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d.json");

// The k-th version the child writes: a line naming k, then bytes that differ from the last
// version's in value and in length. Large enough that a write takes a good share of each round.
QByteArray versionFor(int k)
{
    const QByteArray head = "version " + QByteArray::number(k) + '\n';
    const qsizetype size = 3 * 1024 * 1024 + (k % 7) * 131071;
    return head + QByteArray(size - head.size(), char('a' + k % 26));
}

// The version a file holds, or -1 when it is not the whole of any version.
int versionOf(const QByteArray &bytes)
{
    if (!bytes.startsWith("version "))
        return -1;
    const qsizetype end = bytes.indexOf('\n');
    bool isNumber = false;
    const int k = bytes.mid(8, end - 8).toInt(&isNumber);
    return isNumber && k >= 0 && bytes == versionFor(k) ? k : -1;
}

// Writes version after version until it is killed, going on from the version it finds; prints
// the number of its first version once that is written.
int writeForever(const QString &folder)
{
    FolderStorageProvider provider(folder);
    int first = 0;
    if (const std::optional<RemoteFile> found = provider.read(item))
        first = versionOf(found->bytes) + 1;
    for (int k = first;; ++k) {
        provider.write(item, versionFor(k), WriteCondition{WriteCondition::overwrite, {}});
        if (k == first) {
            std::printf("%d\n", k);
            std::fflush(stdout);
        }
    }
}

} // namespace

class FolderProviderKillTest : public QObject {
    Q_OBJECT

private slots:
    // Killed at any moment of a write, the item file reads back as the whole of one version, no
    // earlier than the one the writer had finished when it said so.
    void killedWhileWriting()
    {
        QTemporaryDir dir;
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int latest = -1;
        for (int round = 0; round < 30; ++round) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), dir.path());
            child.setProcessEnvironment(environment);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            QVERIFY2(child.waitForReadyRead(60000), child.readAllStandardError().constData());
            QTest::qWait(int(random.bounded(1, 80)));
            QCOMPARE(child.state(), QProcess::Running);
            child.kill();
            QVERIFY(child.waitForFinished());
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            bool isNumber = false;
            const int firstWritten = child.readAllStandardOutput().trimmed().toInt(&isNumber);
            QVERIFY(isNumber);
            QCOMPARE(firstWritten, latest + 1);

            // Read as another device would: straight from the folder, and through a provider.
            QFile file(dir.filePath(item));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const int k = versionOf(file.readAll());
            QVERIFY2(k >= firstWritten, qPrintable(QStringLiteral("round %1: the item file holds %2 after %3 was written")
                                                       .arg(round)
                                                       .arg(k < 0 ? QStringLiteral("a cut-short version")
                                                                  : QString::number(k))
                                                       .arg(firstWritten)));
            FolderStorageProvider reader(dir.path());
            const std::optional<RemoteFile> read = reader.read(item);
            QVERIFY(read);
            QCOMPARE(versionOf(read->bytes), k);
            latest = k;
        }
        qInfo("%d versions written", latest + 1);
    }
};

static int folderproviderkillMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return writeForever(qEnvironmentVariable(childVariable));
    FolderProviderKillTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(folderproviderkillMain)

#include "tst_folderproviderkill.moc"

} // namespace tst_folderproviderkill
