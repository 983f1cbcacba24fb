// What a working copy over a real vault store reports when its changes can't be written: on a
// full file system (a small tmpfs, mounted in a user and mount namespace of a child's own) the
// disk is named, and for a failure that isn't the disk's it isn't.

#include "vaultfixture.h"
#include "workingcopyfixture.h"
#include "tests/testmain.h"
#include "store/workingcopy/workingcopy.h"
#include "vault/vaultstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <sys/mount.h>

namespace tst_fulldisk {

using namespace velm;
using namespace velm::vault;
using namespace velm::vault::testing;
using velm::store::testing::DriverConnection;

namespace {

constexpr char childVariable[] = "VELMORA_FULL_DISK_CHILD";

// The vault in the folder, one note of incompressible bytes added and written as a snapshot;
// what the store's write state was told, one per line.
QStringList writeBigNote(const QString &folder, int bytes, bool snapshotsBlocked = false)
{
    QStringList reports;
    const auto vault = slotlessVault();
    createVault(folder, vault, libraryImage());
    // Every snapshot name the vault could take next is a folder already.
    for (int n = 2; snapshotsBlocked && n <= 8; ++n)
        QDir().mkpath(QDir(folder).filePath(QStringLiteral("snapshot-%1.vlv/x").arg(n, 16, 10, QChar(u'0'))));
    ReopenedVault opened = openVault(folder, vault.keys);
    opened.store->setOnWriteState([&](const std::optional<QString> &problem) {
        reports << problem.value_or(QStringLiteral("(written again)"));
    });
    QByteArray body(bytes, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(body.data()), body.size() / 4);
    DriverConnection connection(opened.copy->name());
    if (!connection.exec(QStringLiteral("INSERT INTO notes (title, body) VALUES ('big', ?)"), {body}).isEmpty())
        reports << QStringLiteral("(the commit failed)");
    try {
        opened.copy->requestSnapshot();
    } catch (const std::exception &) {
    }
    return reports;
}

// The child, root of its own namespaces: a tmpfs too small for the note, and the reports printed.
int runChild(const QStringList &arguments)
{
    const QString mountPoint = arguments.value(0);
    if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=600k") != 0) {
        std::printf("no mount\n");
        return 0;
    }
    for (const QString &report : writeBigNote(QDir(mountPoint).filePath(QStringLiteral("vault")), 1 << 20))
        std::printf("%s\n", report.toUtf8().constData());
    std::fflush(stdout);
    umount(QFile::encodeName(mountPoint).constData());
    return 0;
}

} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

private slots:
    void aFullDiskIsNamed()
    {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare");
        QTemporaryDir mountPoint;
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(unshare, {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                              QCoreApplication::applicationFilePath(), mountPoint.path()});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput();
        if (child.exitCode() != 0 && output.isEmpty())
            QSKIP("this machine makes no user namespaces");
        if (output == "no mount\n")
            QSKIP("no tmpfs in a user namespace here");
        QCOMPARE(output, QByteArray(store::kDiskFullText) + '\n');
    }

    // The same write where the snapshot can't be put in place: not the disk's fault, not said to be.
    void anotherFailureDoesNotBlameTheDisk()
    {
        QTemporaryDir folder;
        const QStringList reports = writeBigNote(folder.filePath(QStringLiteral("vault")), 4096, true);
        QCOMPARE(reports, QStringList{QStringLiteral("a vault file couldn't be written")});
    }
};

static int fullDiskMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app.arguments().mid(1));
    TestFullDisk test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(fullDiskMain)

#include "tst_fulldisk.moc"

} // namespace tst_fulldisk
