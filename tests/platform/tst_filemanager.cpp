// Showing a file in the file manager against a mock org.freedesktop.FileManager1 on a private bus:
// the file's URI reaches ShowItems, also for a name that needs escaping.
#include "platform/filemanager.h"
#include "tests/testmain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QTest>
#include <QUrl>

namespace tst_filemanager {

using namespace velm;

namespace {

// Runs a private session bus with an empty python-dbusmock object under the file manager's name,
// gives it a ShowItems method, and lets the platform layer call it. The mock logs its calls, and
// shownItems() reads that log back over the bus so that the test can compare the URI received with
// the path given. The bus address has to be in the environment before Qt first opens its session
// connection.
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

QDBusMessage mockCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kMock, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

// The first argument of every ShowItems call the mock received.
QList<QStringList> shownItems()
{
    // An error or an empty reply gives an empty list, so a caller can keep polling until a call
    // turns up.
    QList<QStringList> out;
    const QDBusMessage reply = mockCall(QStringLiteral("GetMethodCalls"), {QStringLiteral("ShowItems")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    // a(tav): the time and the call's arguments.
    const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        calls.beginStructure();
        // The time isn't used, but it has to be read to move on to the arguments: a QDBusArgument
        // is read strictly in order, and each begin needs its matching end.
        qulonglong time = 0;
        calls >> time;
        QList<QVariant> arguments;
        calls.beginArray();
        while (!calls.atEnd()) {
            // Arguments of differing types are each wrapped in a variant, which is taken off here.
            QDBusVariant value;
            calls >> value;
            arguments.append(value.variant());
        }
        calls.endArray();
        calls.endStructure();
        if (!arguments.isEmpty())
            out.append(arguments.first().toStringList());
    }
    calls.endArray();
    return out;
}

} // namespace

class TestFileManager : public QObject {
    Q_OBJECT

    QProcess bus;
    QProcess mock;

private slots:
    void initTestCase()
    {
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY2(bus.waitForStarted(), "dbus-daemon is missing");
        QVERIFY(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Without a template the mock starts with a name, a path and an interface but no methods,
        // hence the AddMethod below.
        mock.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), kService,
                                                        kPath, kService});
        QVERIFY2(mock.waitForStarted(), "python3-dbusmock is missing");
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(kService).value(),
                                 10000);
        // The signature "ass" is a list of URIs followed by a startup id. The empty strings mean
        // no return value and no body; the call is logged all the same.
        QCOMPARE(mockCall(QStringLiteral("AddMethod"),
                          {kService, QStringLiteral("ShowItems"), QStringLiteral("ass"), QString(), QString()})
                     .type(),
                 QDBusMessage::ReplyMessage);
    }

    void cleanupTestCase()
    {
        // The mock stops before the bus it is connected to.
        mock.kill();
        mock.waitForFinished();
        bus.kill();
        bus.waitForFinished();
    }

    void showsTheFileByItsUri()
    {
        const QString path = QStringLiteral("/tmp/Velmora Sealed/a b#c/Sealed note.velmseal");
        platform::showFileInFolder(path);
        // Polls the mock's log, so the test doesn't depend on the call having arrived when
        // showFileInFolder() returns.
        QTRY_COMPARE_WITH_TIMEOUT(shownItems().size(), 1, 5000);
        const QStringList items = shownItems().first();
        QCOMPARE(items.size(), 1);
        // Decoding must give back the exact path. An unescaped # would start a fragment and cut it
        // down to "/tmp/Velmora Sealed/a b".
        QCOMPARE(QUrl(items.first()).toLocalFile(), path);
        // Checks the raw text as well: "a b#c" has to travel as "a%20b%23c", since QUrl's tolerant
        // parsing would also accept a plain space.
        QVERIFY(items.first().startsWith(QStringLiteral("file:///tmp/Velmora%20Sealed/a%20b%23c/")));
    }
};

VELM_TEST_GUILESS_MAIN(TestFileManager)

#include "tst_filemanager.moc"

} // namespace tst_filemanager
