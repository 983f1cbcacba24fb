// The network coming back starts a pass: NetworkManager is python3-dbusmock's template on a
// private system bus, which this process reaches through DBUS_SYSTEM_BUS_ADDRESS, and Qt's
// NetworkManager backend tells the service what the mock says.

#include "sync/service/synchost.h"
#include "sync/service/syncservice.h"

#include "storage/credentials.h"
#include "store/core/library.h"
#include "sync/providers/folderprovider.h"
#include "tests/sync/service/synctesthost.h"
#include "tests/testmain.h"

#include <QNetworkInformation>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace tst_syncreachability {

using namespace velm;

namespace {

using Host = testing::SyncTestHost;

} // namespace

// The bus and the mock are members because they have to outlive single methods: initTestCase
// starts them, the test talks to them and cleanupTestCase ends them. The order in initTestCase
// matters, since the mock can connect only once the bus runs and its address is in the
// environment.
class TestSyncReachability : public QObject {
    Q_OBJECT

    QProcess bus;
    QProcess networkManager;
    QString busAddress;

    // NetworkManager's global state through the mock: 20 disconnected, 70 connected to the world.
    bool setState(uint state)
    {
        QProcess send;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With this variable set, "--system" makes dbus-send call the private bus instead of the
        // machine's own.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        send.setProcessEnvironment(env);
        send.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--system"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
                    QStringLiteral("org.freedesktop.DBus.Mock.SetGlobalConnectionState"),
                    QStringLiteral("uint32:%1").arg(state)});
        // Because of "--print-reply" dbus-send waits for the answer, so an error, such as the mock
        // not owning its name yet, gives a non-zero exit code and false here. Taking over 10
        // seconds gives false too.
        return send.waitForFinished(10000) && send.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"dbus-daemon", "dbus-send"})
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        // "--nofork" keeps the daemon this object's direct child, so that kill reaches it, and
        // "--print-address=1" writes the address to standard output, which is read below.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(10000));
        busAddress = QString::fromLatin1(bus.readLine().trimmed());
        // Before anything in this process reaches the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress.toLatin1());
        // Taken after qputenv, so the mock inherits the private bus's address.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        networkManager.setProcessEnvironment(env);
        networkManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        networkManager.start(QStringLiteral("/usr/bin/python3"),
                             {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                              QStringLiteral("--template"), QStringLiteral("networkmanager")});
        QVERIFY2(networkManager.waitForStarted(), "python3-dbusmock is missing");
        // A started process may not own its bus name yet. Repeating the call until it succeeds
        // waits for that and leaves the network disconnected, the state the test begins from.
        QTRY_VERIFY_WITH_TIMEOUT(setState(20), 10000);
    }

    void cleanupTestCase()
    {
        networkManager.kill();
        networkManager.waitForFinished();
        bus.kill();
        bus.waitForFinished();
    }

    // Going online starts one automatic pass, also after a second start.
    void goingOnlineStartsOnePass()
    {
        QTemporaryDir dir;
        QTemporaryDir repository;
        Host host(dir.filePath(QStringLiteral("velmora.sqlite3")));
        // Creates the library file and closes it before the service has to open it.
        store::Library::open(host.path).reset();
        storage::ProviderConfiguration folder;
        folder.kind = sync::ProviderKind::folder;
        storage::saveStorageSettings(storage::storageSettingsPath(dir.path()), storage::makeStorageSettings(folder));
        storage::SyncService service(dir.path());
        service.tokenVault = std::make_shared<storage::MemoryVault>();
        const QString root = repository.path();
        service.providerOverride = [root](const storage::ProviderConfiguration &configuration) {
            return std::make_shared<sync::FolderStorageProvider>(root, configuration.kind);
        };
        service.start(&host);
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing, 20000);
        // The stop and second start are the point here: a network watcher left over from the first
        // start would add a second pass below.
        service.stop();
        service.start(&host);
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing, 20000);
        QVERIFY2(QNetworkInformation::instance(), "Qt's NetworkManager backend didn't load");
        QCOMPARE(QNetworkInformation::instance()->backendName(), QStringLiteral("networkmanager"));
        // The mock's state arrives asynchronously over D-Bus. Without this wait, setState(70)
        // might not be seen as a change from offline to online.
        QTRY_COMPARE_WITH_TIMEOUT(QNetworkInformation::instance()->reachability(),
                                  QNetworkInformation::Reachability::Disconnected, 10000);
        const int before = host.flushes;
        // Gives a stray pass time to show, so the count below belongs to the network's return.
        QTest::qWait(300);
        QCOMPARE(host.flushes, before);

        QVERIFY(setState(70));
        QTRY_COMPARE_WITH_TIMEOUT(host.flushes, before + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!service.syncing, 20000);
        // The wait above ends at the first flush; a second one would raise the count to before + 2
        // during this pause.
        QTest::qWait(300);
        QCOMPARE(host.flushes, before + 1);
        service.stop();
    }
};

VELM_TEST_GUILESS_MAIN(TestSyncReachability)

#include "tst_syncreachability.moc"

} // namespace tst_syncreachability
