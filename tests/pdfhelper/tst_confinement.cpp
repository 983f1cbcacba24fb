#include "pdfhelper/confinement.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tst_confinement {

namespace {

enum Call {
    openSocket,
    openSocketPair,
    ioUring,
    startProgram,
    trace,
    openForWriting,
    createFile,
    openForAppending,
    truncateFile,
    removeFile,
    renameFile,
    makeFolder,
    changeMode,
    linkFile,
    signalParent,
    writeParentMemory,
    readParentMemory,
    forkProcess,
    changeLimit,
    readFile,
    listFolder,
    makePipe,
    startThread,
    mapMemory,
    signalItself,
};

// A string in the test's own memory that a confined child tries to overwrite.
char parentText[] = "the parent's own words";

void *threadBody(void *)
{
    return nullptr;
}

// Runs in the child after the filter: the call's errno, 0 when it went through.
int makeCall(Call call, const QByteArray &folder, pid_t parent)
{
    const QByteArray existing = folder + "/existing.pdf";
    const QByteArray fresh = folder + "/fresh.txt";
    int fds[2] = {-1, -1};
    long result = 0;
    char *const arguments[] = {const_cast<char *>("/bin/true"), nullptr};
    switch (call) {
    case openSocket:
        result = socket(AF_UNIX, SOCK_STREAM, 0);
        break;
    case openSocketPair:
        result = socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        break;
    case ioUring:
        result = syscall(SYS_io_uring_setup, 1, nullptr);
        break;
    case startProgram:
        result = execve("/bin/true", arguments, nullptr);
        break;
    case trace:
        result = syscall(SYS_ptrace, 0, 0, nullptr, nullptr);
        break;
    case openForWriting:
        result = open(existing.constData(), O_WRONLY);
        break;
    case createFile:
        result = open(fresh.constData(), O_RDONLY | O_CREAT, 0600);
        break;
    case openForAppending:
        result = syscall(SYS_openat, AT_FDCWD, existing.constData(), O_RDWR | O_APPEND);
        break;
    case truncateFile:
        result = truncate(existing.constData(), 0);
        break;
    case removeFile:
        result = unlink(existing.constData());
        break;
    case renameFile:
        result = rename(existing.constData(), fresh.constData());
        break;
    case makeFolder:
        result = mkdir((folder + "/folder").constData(), 0700);
        break;
    case changeMode:
        result = chmod(existing.constData(), 0777);
        break;
    case linkFile:
        result = symlink(existing.constData(), fresh.constData());
        break;
    case signalParent:
        result = kill(parent, SIGCONT);
        break;
    case writeParentMemory:
    case readParentMemory: {
        char here[] = "a confined child's words";
        iovec local{here, sizeof(here) - 1};
        iovec remote{parentText, sizeof(here) - 1};
        result = call == writeParentMemory ? process_vm_writev(parent, &local, 1, &remote, 1, 0)
                                           : process_vm_readv(parent, &local, 1, &remote, 1, 0);
        break;
    }
    case forkProcess: {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        result = child;
        break;
    }
    case changeLimit: {
        // Lowering is what any process may do; even that is not the helper's to do.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_cur, 64);
        result = setrlimit(RLIMIT_NOFILE, &files);
        break;
    }
    case readFile: {
        const int fd = open(existing.constData(), O_RDONLY | O_CLOEXEC);
        char byte = 0;
        result = fd < 0 || read(fd, &byte, 1) != 1 || byte != '%' ? -1 : 0;
        break;
    }
    case listFolder: {
        // Font folders are read this way.
        DIR *listing = opendir(folder.constData());
        int names = 0;
        while (listing && readdir(listing))
            ++names;
        result = listing && names >= 3 ? closedir(listing) : -1;
        break;
    }
    case makePipe:
        result = pipe(fds);
        break;
    case startThread: {
        pthread_t thread{};
        const int error = pthread_create(&thread, nullptr, threadBody, nullptr);
        if (error != 0)
            return error & 0x7F;
        result = pthread_join(thread, nullptr) == 0 ? 0 : -1;
        break;
    }
    case mapMemory: {
        void *memory = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        result = memory == MAP_FAILED ? -1 : munmap(memory, 1 << 20);
        break;
    }
    case signalItself:
        signal(SIGUSR1, SIG_IGN);
        result = raise(SIGUSR1);
        break;
    }
    return result == -1 ? (errno & 0x7F) : 0;
}

} // namespace

// The helper's confinement, installed in a forked child of the test (neither part can be taken
// off again): each call is made after it and the child reports the error it got.
class TestConfinement : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void init();
    void filterRefuses_data();
    void filterRefuses();
    void fileAccessIsReadOnly_data();
    void fileAccessIsReadOnly();
};

void TestConfinement::init()
{
    QVERIFY(folder.isValid());
    QFile::remove(folder.filePath(QStringLiteral("fresh.txt")));
    QDir(folder.path()).rmdir(QStringLiteral("folder"));
    QFile file(folder.filePath(QStringLiteral("existing.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write("%PDF-1.7\n") > 0);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

void TestConfinement::filterRefuses_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("error"); // 0: the call goes through
    QTest::newRow("socket") << int(openSocket) << EACCES;
    QTest::newRow("socketpair") << int(openSocketPair) << EACCES;
    QTest::newRow("io_uring_setup") << int(ioUring) << EACCES;
    QTest::newRow("execve") << int(startProgram) << EPERM;
    QTest::newRow("ptrace") << int(trace) << EPERM;
    QTest::newRow("open for writing") << int(openForWriting) << EPERM;
    QTest::newRow("open creating") << int(createFile) << EPERM;
    QTest::newRow("openat for appending") << int(openForAppending) << EPERM;
    QTest::newRow("truncate") << int(truncateFile) << EPERM;
    QTest::newRow("unlink") << int(removeFile) << EPERM;
    QTest::newRow("rename") << int(renameFile) << EPERM;
    QTest::newRow("mkdir") << int(makeFolder) << EPERM;
    QTest::newRow("chmod") << int(changeMode) << EPERM;
    QTest::newRow("symlink") << int(linkFile) << EPERM;
    QTest::newRow("kill another process") << int(signalParent) << EPERM;
    QTest::newRow("process_vm_writev") << int(writeParentMemory) << EPERM;
    QTest::newRow("process_vm_readv") << int(readParentMemory) << EPERM;
    QTest::newRow("fork") << int(forkProcess) << EPERM;
    QTest::newRow("setrlimit") << int(changeLimit) << EPERM;
    QTest::newRow("reading a file still works") << int(readFile) << 0;
    QTest::newRow("listing a folder still works") << int(listFolder) << 0;
    QTest::newRow("pipe still works") << int(makePipe) << 0;
    QTest::newRow("a thread still starts") << int(startThread) << 0;
    QTest::newRow("mmap still works") << int(mapMemory) << 0;
    QTest::newRow("a signal to itself still goes") << int(signalItself) << 0;
}

void TestConfinement::filterRefuses()
{
    QFETCH(int, call);
    QFETCH(int, error);
    const QByteArray path = QFile::encodeName(folder.path());
    const pid_t parent = getpid();
    const QByteArray before(parentText);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (!velm::pdf::installSyscallFilter())
            _exit(200);
        _exit(makeCall(Call(call), path, parent));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), error);
    // Nothing the refused calls aimed at changed.
    QCOMPARE(QByteArray(parentText), before);
    QFile file(folder.filePath(QStringLiteral("existing.pdf")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("%PDF-1.7\n"));
    QCOMPARE(file.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("fresh.txt"))));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("folder"))));
}

// Landlock alone, where the kernel has it: files are read, never written or made.
void TestConfinement::fileAccessIsReadOnly_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("error");
    QTest::newRow("open for writing") << int(openForWriting) << EACCES;
    QTest::newRow("open creating") << int(createFile) << EACCES;
    QTest::newRow("unlink") << int(removeFile) << EACCES;
    QTest::newRow("mkdir") << int(makeFolder) << EACCES;
    QTest::newRow("execve") << int(startProgram) << EACCES;
    QTest::newRow("reading a file still works") << int(readFile) << 0;
    QTest::newRow("listing a folder still works") << int(listFolder) << 0;
}

void TestConfinement::fileAccessIsReadOnly()
{
    QFETCH(int, call);
    QFETCH(int, error);
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
        QSKIP("This kernel has no Landlock; the system-call filter stands alone.");
    const QByteArray path = QFile::encodeName(folder.path());
    const pid_t parent = getpid();
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (!velm::pdf::restrictFileAccess())
            _exit(200);
        _exit(makeCall(Call(call), path, parent));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), error);
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("existing.pdf"))));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("fresh.txt"))));
}

VELM_TEST_APPLESS_MAIN(TestConfinement)

#include "tst_confinement.moc"

} // namespace tst_confinement
