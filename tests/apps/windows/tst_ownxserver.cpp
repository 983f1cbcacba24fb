// The X server the program's flow tests start the program on. A test polls it with short clients
// (xdotool, xdpyinfo) while the program connects; the program's connection must survive the moment
// the last of those clients leaves, also when the server has accepted it and not yet read its
// setup (where a loaded machine often catches it). Without that the program fails at once with
// "could not connect to display". The connection here is a raw socket that sends its setup late on
// purpose; the server's answer is read as the X protocol defines it.
#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tst_ownxserver {

// A connection to the display's local socket that has sent nothing yet; -1 when none was made.
int connectTo(const QString &display)
{
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1).toLatin1();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the connection setup (little-endian, protocol 11.0, no authorization) and reads the first
// byte of the answer: 1 when the server took the client, 0 when it refused it, -1 when the
// connection was closed or nothing came within ten seconds.
int setUp(int fd)
{
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd, setup, sizeof(setup), MSG_NOSIGNAL) != ssize_t(sizeof(setup)))
        return -1;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1)
        return -1;
    unsigned char status = 0;
    if (::recv(fd, &status, 1, 0) != 1)
        return -1;
    return status;
}

class TestOwnXServer : public QObject {
    Q_OBJECT

private slots:
    void aConnectionBeingSetUpOutlivesTheLastClient()
    {
        const QString probe = QStandardPaths::findExecutable(QStringLiteral("xdpyinfo"));
        QVERIFY2(!probe.isEmpty(), "scripts/install-deps installs x11-utils");
        velm::testing::XServer server;
        QVERIFY2(server.running(), qPrintable(server.error()));
        for (int round = 0; round < 3; ++round) {
            const int late = connectTo(server.display());
            QVERIFY2(late >= 0, qPrintable(QString::fromLatin1(strerror(errno))));
            // A whole client comes and goes while the late one has not sent its setup; it is the
            // last client to leave.
            QProcess client;
            client.setStandardOutputFile(QProcess::nullDevice());
            client.start(probe, {QStringLiteral("-display"), server.display()});
            const bool ran = client.waitForFinished(30000) && client.exitStatus() == QProcess::NormalExit &&
                             client.exitCode() == 0;
            const int answer = setUp(late);
            ::close(late);
            QVERIFY2(ran, "xdpyinfo found no display");
            QVERIFY2(answer == 1, qPrintable(QStringLiteral("round %1: the server answered the late client's setup "
                                                            "with %2 (1 takes it, -1: the connection was dropped)")
                                                 .arg(round)
                                                 .arg(answer)));
        }
    }
};

} // namespace tst_ownxserver

VELM_TEST_GUILESS_MAIN(tst_ownxserver::TestOwnXServer)
#include "tst_ownxserver.moc"
