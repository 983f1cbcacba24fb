// A program kept private is closed to every other process of its user: its memory, open files,
// environment and mappings can't be read through /proc. It still reads its own mappings, and its
// lock files are still made through its own /proc/self/fd.

#include "platform/heldfiles.h"
#include "platform/processprivacy.h"
#include "tests/testmain.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tst_processprivacy {

namespace {

char secret[] = "SECRET-in-memory";

// An ordinary user's process: a test run as root turns into one, without the right to trace any
// process; such a change of user leaves a process undumpable until it says otherwise.
bool becomeOrdinaryUser()
{
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
        return false;
    return prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) == 0;
}

// 0 when `path` opens and gives at least one byte, else the errno.
int readsSomething(const QByteArray &path, char *buffer, std::size_t size, off_t offset = 0)
{
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno & 0x7F;
    const ssize_t got = pread(fd, buffer, size, offset);
    const int error = errno;
    close(fd);
    return got > 0 ? 0 : got == 0 ? 125 : (error & 0x7F);
}

// Runs `body` in a forked child; its exit code, or -1 when it didn't end by itself.
template <typename Body>
int inChild(Body body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        _exit(body());
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

enum Entry { memory, openFile, environment, maps };

} // namespace

class TestProcessPrivacy : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void othersReadNothing_data();
    void othersReadNothing();
    void itReadsItsOwn();
};

void TestProcessPrivacy::othersReadNothing_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<bool>("kept");
    const std::pair<const char *, Entry> entries[] = {
        {"mem", memory}, {"fd/N", openFile}, {"environ", environment}, {"maps", maps}};
    for (const auto &[name, entry] : entries) {
        QTest::addRow("%s of a private process", name) << int(entry) << true;
        // What the call stands for: the same user's process reads an ordinary one.
        QTest::addRow("%s of an ordinary process", name) << int(entry) << false;
    }
}

// A second process of the same user, such as a helper the program started, tries the program's
// entries in /proc.
void TestProcessPrivacy::othersReadNothing()
{
    QFETCH(int, entry);
    QFETCH(bool, kept);
    QFile yama(QStringLiteral("/proc/sys/kernel/yama/ptrace_scope"));
    if (!kept && yama.open(QIODevice::ReadOnly) && yama.readAll().trimmed() != "0")
        QSKIP("Yama keeps every process from reading its parent here.");
    const QByteArray path = QFile::encodeName(folder.filePath(QStringLiteral("open.txt")));
    QFile file(folder.filePath(QStringLiteral("open.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("SECRET-in-a-file\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    const int result = inChild([&] {
        const int fd = open(path.constData(), O_RDONLY);
        if (fd < 0 || !becomeOrdinaryUser())
            return 201;
        if (kept && !velm::platform::keepProcessPrivate())
            return 202;
        const QByteArray proc = "/proc/" + QByteArray::number(getpid()) + "/";
        return inChild([&] {
            char buffer[256] = {};
            switch (Entry(entry)) {
            case memory: {
                const int error = readsSomething(proc + "mem", buffer, sizeof(secret),
                                                 off_t(reinterpret_cast<std::uintptr_t>(secret)));
                return error == 0 && std::memcmp(buffer, secret, sizeof(secret)) != 0 ? 124 : error;
            }
            case openFile: {
                const int error = readsSomething(proc + "fd/" + QByteArray::number(fd), buffer, sizeof(buffer) - 1);
                return error == 0 && !QByteArray(buffer).startsWith("SECRET-in-a-file") ? 124 : error;
            }
            case environment:
                return readsSomething(proc + "environ", buffer, sizeof(buffer));
            case maps:
                return readsSomething(proc + "maps", buffer, sizeof(buffer));
            }
            return 123;
        });
    });
    QVERIFY2(result != 124, "read something other than it aimed at");
    QVERIFY(result != -1 && result < 120);
    if (kept)
        QVERIFY2(result == EACCES || result == EPERM, qPrintable(QString::number(result)));
    else
        QCOMPARE(result, 0);
}

// After the call the process still reads its own mappings, follows its own descriptors and makes a
// held file, which it links into place through /proc/self/fd; and it is undumpable, so a crash
// writes no core file. (Its /proc/self/mem is closed to it as well: nothing reads it there.)
void TestProcessPrivacy::itReadsItsOwn()
{
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                     QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    const QByteArray openPath = QFile::encodeName(folder.filePath(QStringLiteral("own.txt")));
    {
        QFile file(folder.filePath(QStringLiteral("own.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("its own file\n");
    }
    const QString lock = folder.filePath(QStringLiteral("held.lock"));
    const int result = inChild([&] {
        const int fd = open(openPath.constData(), O_RDONLY);
        if (fd < 0 || !becomeOrdinaryUser() || !velm::platform::keepProcessPrivate())
            return 101;
        rlimit core{};
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0 || getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0)
            return 102;
        char buffer[256] = {};
        if (readsSomething("/proc/self/maps", buffer, sizeof(buffer)) != 0)
            return 104;
        std::memset(buffer, 0, sizeof(buffer));
        if (readsSomething("/proc/self/fd/" + QByteArray::number(fd), buffer, sizeof(buffer) - 1) != 0 ||
            !QByteArray(buffer).startsWith("its own file"))
            return 105;
        velm::platform::HeldFile held;
        if (held.create(lock, "12345\n") != velm::platform::HeldFile::held)
            return 106;
        QFile made(lock);
        if (!made.open(QIODevice::ReadOnly) || made.readAll() != "12345\n")
            return 107;
        held.release();
        return 0;
    });
    QCOMPARE(result, 0);
}

VELM_TEST_APPLESS_MAIN(TestProcessPrivacy)

#include "tst_processprivacy.moc"

} // namespace tst_processprivacy
