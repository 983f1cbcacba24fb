#include "account/accountservice.h"
#include "apps/windows/instance.h"
#include "platform/shellrequests.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace tst_instance {

using namespace velm::app;

namespace {

// A receiving instance inside the test: a server on a data folder's channel, its queue and pointers.
struct Receiver {
    MainWindow *target = nullptr;
    AccountService *account = nullptr;
    QStringList queue;
    InstanceRequests requests{
        [this](const QString &line) { routeInstanceLine(line, target, account, queue); }};
    // Goes first, with the connections that hand their lines to the requests.
    QLocalServer server;

    bool listen(const QString &folder)
    {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(instanceServerName(folder));
        if (!server.listen(instanceServerName(folder)))
            return false;
        acceptInstanceConnections(&server, requests);
        return true;
    }
};

// Writes raw bytes on one connection, as a sender that does not follow the protocol might.
void sendRaw(const QString &folder, const QByteArray &bytes)
{
    QLocalSocket socket;
    socket.connectToServer(instanceServerName(folder));
    QVERIFY(socket.waitForConnected(1000));
    socket.write(bytes);
    QVERIFY(socket.waitForBytesWritten(1000));
    socket.disconnectFromServer();
}

void settle()
{
    QTest::qWait(100);
}

} // namespace

class TestInstance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;

    QString folder(const QString &name) const { return root.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(root.isValid()); }
    void cleanup() { qunsetenv("VELMORA_DATA_DIR"); }

    void dataFolderFromEnvironment_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dots and doubled separators") << "/a/./b//"
                                                     << "/a/b";
        QTest::newRow("parent part") << "/a/b/../c"
                                     << "/a/c";
        QTest::newRow("relative stays relative") << "data/./velm"
                                                 << "data/velm";
    }

    void dataFolderFromEnvironment()
    {
        QFETCH(QString, variable);
        QFETCH(QString, expected);
        qputenv("VELMORA_DATA_DIR", variable.toUtf8());
        QCOMPARE(dataFolder(), expected);
    }

    void dataFolderDefault()
    {
        qputenv("VELMORA_DATA_DIR", QByteArray());
        const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QCOMPARE(dataFolder(), QDir(generic).filePath(QStringLiteral("Velmora")));
    }

    void channelName()
    {
        const QString name = instanceServerName(QStringLiteral("/srv/notes"));
        QVERIFY2(QRegularExpression(QStringLiteral("^Velmora-[0-9a-f]{24}$")).match(name).hasMatch(),
                 qPrintable(name));
        QCOMPARE(instanceServerName(QStringLiteral("/srv/./other/../notes/")), name);
        QVERIFY(instanceServerName(QStringLiteral("/srv/notes2")) != name);
    }

    // The name comes from the absolute path, so a relative spelling of the same folder shares it.
    void channelNameOfRelativeFolder()
    {
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(root.path()));
        const QString relative = instanceServerName(QStringLiteral("sub"));
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(relative, instanceServerName(root.filePath(QStringLiteral("sub"))));
    }

    // Folders that differ only in case are one folder only where the file system says so.
    void channelNameFollowsFileSystemCase()
    {
        const bool same =
            instanceServerName(QStringLiteral("/Data/V")) == instanceServerName(QStringLiteral("/data/v"));
        QCOMPARE(same, velm::platform::fileNamesIgnoreCase());
    }

    void sendWithoutReceiver()
    {
        velm::platform::clearShellRequests();
        QVERIFY(!sendToRunningInstance(folder(QStringLiteral("nobody")), QStringLiteral("velmora://note/x")));
        QVERIFY(velm::platform::shellRequests().contains(QStringLiteral("allowSetForegroundWindow:any")));
    }

    void linesReachTheQueue_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one line") << QByteArray("velmora://note/abc\n") << QStringList{"velmora://note/abc"};
        QTest::newRow("trimmed") << QByteArray("  velmora://clip \r\n") << QStringList{"velmora://clip"};
        QTest::newRow("only a line feed") << QByteArray("\n") << QStringList{};
        QTest::newRow("second line dropped") << QByteArray("first\nsecond\n") << QStringList{"first"};
        QTest::newRow("no line end") << QByteArray("incomplete") << QStringList{};
        QTest::newRow("bad UTF-8") << QByteArray("a\xff\xfe"
                                                 "b\n")
                                   << QStringList{QStringLiteral("a\ufffd\ufffdb")};
        QTest::newRow("longest line") << QByteArray(instanceLineLimit - 2, 'x') + '\n'
                                      << QStringList{QString(instanceLineLimit - 2, QLatin1Char('x'))};
        QTest::newRow("one byte too long") << QByteArray(instanceLineLimit - 1, 'y') + '\n' << QStringList{};
        QTest::newRow("too long, no line end") << QByteArray(3 * instanceLineLimit, 'z') << QStringList{};
    }

    void linesReachTheQueue()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        const QString data = folder(QStringLiteral("queue"));
        Receiver receiver;
        QVERIFY(receiver.listen(data));
        sendRaw(data, bytes);
        settle();
        QCOMPARE(receiver.queue, expected);
        // Whatever came before, the channel keeps working.
        QVERIFY(sendToRunningInstance(data, QStringLiteral("after")));
        QTRY_COMPARE(receiver.queue.value(receiver.queue.size() - 1), QStringLiteral("after"));
    }

    void sendReachesReceiver()
    {
        const QString data = folder(QStringLiteral("send"));
        Receiver receiver;
        QVERIFY(receiver.listen(data));
        const QString line = QStringLiteral("velmora-send-to:/home/user/Été notes.txt");
        QVERIFY(sendToRunningInstance(data, line));
        QTRY_COMPARE(receiver.queue, QStringList{line});
    }

    // While start-up runs, the queue keeps the first eight lines and drops the rest.
    void queueHoldsEight()
    {
        const QString data = folder(QStringLiteral("eight"));
        Receiver receiver;
        QVERIFY(receiver.listen(data));
        QStringList sent;
        for (int i = 1; i <= 9; ++i) {
            sent << QStringLiteral("velmora://note/%1").arg(i);
            QVERIFY(sendToRunningInstance(data, sent.last()));
            settle();
        }
        QCOMPARE(receiver.queue, sent.mid(0, startupQueueLimit));
    }

    // A sign-in callback goes to the account service while start-up runs; other lines still queue.
    void accountCallbackBypassesQueue()
    {
        QTemporaryDir settingsDir;
        QSettings settings(settingsDir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        auto account = AccountService::offline(settings, std::nullopt);
        QStringList queue;
        routeInstanceLine(QStringLiteral("velmora://account/callback?code=1&state=2"), nullptr, account.get(),
                          queue);
        QVERIFY(queue.isEmpty());
        routeInstanceLine(QStringLiteral("velmora://note/1"), nullptr, account.get(), queue);
        QCOMPARE(queue, QStringList{QStringLiteral("velmora://note/1")});
        // Without an account service the callback waits in the queue like any other line.
        routeInstanceLine(QStringLiteral("velmora://account/callback?code=1"), nullptr, nullptr, queue);
        QCOMPARE(queue.size(), 2);
    }

    // A request that opens a box (a modal loop, which serves the channel) holds back the requests that
    // arrive meanwhile; they run after it, in the order they came, none inside another.
    void requestsRunOneAtATime()
    {
        const QString data = folder(QStringLiteral("order"));
        QStringList handled;
        QStringList handledUnderTheBox;
        int depth = 0;
        int deepest = 0;
        InstanceRequests requests([&](const QString &line) {
            handled << line;
            deepest = std::max(deepest, ++depth);
            if (line == QLatin1String("first")) {
                for (const char *later : {"second", "third"})
                    QVERIFY(sendToRunningInstance(data, QString::fromLatin1(later)));
                QTest::qWait(300);
                handledUnderTheBox = handled;
            }
            --depth;
        });
        QLocalServer server;
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(instanceServerName(data));
        QVERIFY(server.listen(instanceServerName(data)));
        acceptInstanceConnections(&server, requests);

        QVERIFY(sendToRunningInstance(data, QStringLiteral("first")));
        QTRY_COMPARE(handled, (QStringList{"first", "second", "third"}));
        QCOMPARE(handledUnderTheBox, QStringList{"first"});
        QCOMPARE(deepest, 1);
    }

    // Lines are carried out once the current event is done, so lines not carried out yet can still be
    // taken back (start-up does, to queue them behind its own).
    void requestsWaitForTheEventLoop()
    {
        QStringList handled;
        InstanceRequests requests([&](const QString &line) { handled << line; });
        requests.append({QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(handled.isEmpty());
        QCOMPARE(requests.takeWaiting(), (QStringList{"a", "b"}));
        requests.append({QStringLiteral("c")});
        QTRY_COMPARE(handled, QStringList{"c"});
        QCOMPARE(requests.takeWaiting(), QStringList());
    }

    // A line without its line end is taken only once the limit's worth of bytes is waiting.
    void incompleteLineWaits()
    {
        QByteArray bytes(100, 'a');
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QVERIFY(!takeInstanceLine(buffer));
        QCOMPARE(buffer.bytesAvailable(), qint64(100));
    }
};

VELM_TEST_MAIN(TestInstance)

#include "tst_instance.moc"

} // namespace tst_instance
