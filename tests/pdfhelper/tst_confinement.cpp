#include "pdfhelper/confinement.h"
#include "tests/testmain.h"

#include <QTest>

#include <cerrno>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tst_confinement {

// The helper's seccomp filter, installed in a forked child of the test (a filter can't be taken
// off again): each call is made after the filter and the child reports the error it got.
class TestConfinement : public QObject {
    Q_OBJECT

private slots:
    void filterRefuses_data();
    void filterRefuses();
};

void TestConfinement::filterRefuses_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("error"); // 0: the call goes through
    QTest::newRow("socket") << 0 << EACCES;
    QTest::newRow("socketpair") << 1 << EACCES;
    QTest::newRow("io_uring_setup") << 2 << EACCES;
    QTest::newRow("execve") << 3 << EPERM;
    QTest::newRow("ptrace") << 4 << EPERM;
    QTest::newRow("pipe still works") << 5 << 0;
}

void TestConfinement::filterRefuses()
{
    QFETCH(int, call);
    QFETCH(int, error);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (!velm::pdf::installSyscallFilter())
            _exit(200);
        int fds[2] = {-1, -1};
        long result = 0;
        char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
        switch (call) {
        case 0:
            result = socket(AF_UNIX, SOCK_STREAM, 0);
            break;
        case 1:
            result = socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
            break;
        case 2:
            result = syscall(SYS_io_uring_setup, 1, nullptr);
            break;
        case 3:
            result = execve("/bin/true", arguments, nullptr);
            break;
        case 4:
            result = syscall(SYS_ptrace, 0, 0, nullptr, nullptr);
            break;
        default:
            result = pipe(fds);
            break;
        }
        _exit(result == -1 ? (errno & 0x7F) : 0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), error);
}

VELM_TEST_APPLESS_MAIN(TestConfinement)

#include "tst_confinement.moc"

} // namespace tst_confinement
