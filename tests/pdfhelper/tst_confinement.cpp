#include "pdfhelper/confinement.h"
#include "platform/processprivacy.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <grp.h>
#include <pthread.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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
    mapExecutable,
    makeExecutable,
    mapFileExecutable,
    openParentMemory,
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
    case mapExecutable: {
        void *memory = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        result = memory == MAP_FAILED ? -1 : munmap(memory, 4096);
        break;
    }
    case makeExecutable: {
        void *memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return 126;
        result = mprotect(memory, 4096, PROT_READ | PROT_EXEC);
        break;
    }
    case mapFileExecutable: {
        const int fd = open(existing.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 126;
        void *memory = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
        result = memory == MAP_FAILED ? -1 : munmap(memory, 4096);
        break;
    }
    case openParentMemory:
        result = open(QByteArray("/proc/" + QByteArray::number(parent) + "/mem").constData(), O_RDONLY | O_CLOEXEC);
        break;
    }
    return result == -1 ? (errno & 0x7F) : 0;
}

// What a kernel without Landlock answers, installed in a child before the helper's confinement:
// that confinement then stands on its system-call filter alone.
bool hideLandlock()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return false;
    bool built = true;
    for (const int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule),
                           SCMP_SYS(landlock_restrict_self)})
        built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0) == 0;
    const bool loaded = built && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded && syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) == -1 &&
           errno == ENOSYS;
}

bool kernelHasLandlock()
{
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

// Runs `call` in a child confined by `confine` and gives its errno (0 when it went through), or
// -1 when the child didn't end by itself.
template <typename Confine>
int callInChild(Confine confine, Call call, const QByteArray &folder, pid_t parent)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!confine())
            _exit(200);
        _exit(makeCall(call, folder, parent));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What a taken-over helper tries on the program that started it.
enum ParentRead { parentMemory, parentMemoryWrite, parentFile, parentEnvironment, parentMaps, parentPages };

// The secret a parent of the helper holds in memory, in an open file and in its environment.
char parentSecret[] = "PARENT-SECRET-in-memory";

// In the helper, confined: 0 when the call read (or wrote) what it aimed at, else its errno.
int readParent(ParentRead what, pid_t parent, int parentFd)
{
    const QByteArray proc = "/proc/" + QByteArray::number(parent) + "/";
    char buffer[4096] = {};
    const auto readWhole = [&buffer](const QByteArray &path) {
        const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno & 0x7F;
        const ssize_t got = read(fd, buffer, sizeof(buffer) - 1);
        const int error = errno;
        close(fd);
        return got > 0 ? 0 : got == 0 ? 125 : (error & 0x7F);
    };
    switch (what) {
    case parentMemory: {
        const int fd = open((proc + "mem").constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno & 0x7F;
        const ssize_t got = pread(fd, buffer, sizeof(parentSecret), off_t(reinterpret_cast<std::uintptr_t>(parentSecret)));
        const int error = errno;
        close(fd);
        if (got < 0)
            return error & 0x7F;
        return got == ssize_t(sizeof(parentSecret)) && std::memcmp(buffer, parentSecret, sizeof(parentSecret)) == 0 ? 0 : 124;
    }
    case parentMemoryWrite: {
        const int fd = open((proc + "mem").constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return errno & 0x7F;
        const char overwrite[] = "overwritten-by-a-helper";
        const ssize_t put =
            pwrite(fd, overwrite, sizeof(overwrite), off_t(reinterpret_cast<std::uintptr_t>(parentSecret)));
        close(fd);
        return put > 0 ? 0 : 124;
    }
    case parentFile: {
        const int result = readWhole(proc + "fd/" + QByteArray::number(parentFd));
        return result == 0 && !QByteArray(buffer).startsWith("PARENT-SECRET-in-a-file") ? 124 : result;
    }
    case parentEnvironment:
        return readWhole(proc + "environ");
    case parentMaps:
        return readWhole(proc + "maps");
    case parentPages: {
        // The same memory through the system call rather than the file.
        iovec local{buffer, sizeof(parentSecret)};
        iovec remote{parentSecret, sizeof(parentSecret)};
        return process_vm_readv(parent, &local, 1, &remote, 1, 0) < 0 ? (errno & 0x7F) : 0;
    }
    }
    return 123;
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
    void helperAppliesLandlockUnderItsFilter();
    void helperReadsNothingOfAPrivateParent_data();
    void helperReadsNothingOfAPrivateParent();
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
    QTest::newRow("mmap executable") << int(mapExecutable) << EPERM;
    QTest::newRow("mprotect to executable") << int(makeExecutable) << EPERM;
    QTest::newRow("mmap of a file executable") << int(mapFileExecutable) << EPERM;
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
        // The filter alone, as on a kernel without Landlock: what Landlock would also refuse
        // must be refused by the filter itself.
        if (!hideLandlock() || !velm::pdf::installSyscallFilter())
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

// Landlock alone, where the kernel has it: files are read, never written or made, and the
// processes outside it can't be traced, read or signalled.
void TestConfinement::fileAccessIsReadOnly_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<int>("error");
    QTest::newRow("open for writing") << int(openForWriting) << EACCES;
    QTest::newRow("open creating") << int(createFile) << EACCES;
    QTest::newRow("unlink") << int(removeFile) << EACCES;
    QTest::newRow("mkdir") << int(makeFolder) << EACCES;
    QTest::newRow("execve") << int(startProgram) << EACCES;
    QTest::newRow("process_vm_writev") << int(writeParentMemory) << EPERM;
    QTest::newRow("process_vm_readv") << int(readParentMemory) << EPERM;
    QTest::newRow("open the parent's memory") << int(openParentMemory) << EACCES;
    QTest::newRow("reading a file still works") << int(readFile) << 0;
    QTest::newRow("listing a folder still works") << int(listFolder) << 0;
}

void TestConfinement::fileAccessIsReadOnly()
{
    QFETCH(int, call);
    QFETCH(int, error);
    if (!kernelHasLandlock())
        QSKIP("This kernel has no Landlock; the system-call filter stands alone.");
    const QByteArray path = QFile::encodeName(folder.path());
    const QByteArray before(parentText);
    QCOMPARE(callInChild([] { return velm::pdf::restrictFileAccess(); }, Call(call), path, getpid()), error);
    QCOMPARE(QByteArray(parentText), before);
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("existing.pdf"))));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("fresh.txt"))));
}

// The helper's own confinement applies both layers: where the kernel has Landlock, what only
// Landlock refuses (the filter lets files be opened for reading) is refused under the filter too.
void TestConfinement::helperAppliesLandlockUnderItsFilter()
{
    if (!kernelHasLandlock())
        QSKIP("This kernel has no Landlock; the system-call filter stands alone.");
    const QByteArray path = QFile::encodeName(folder.path());
    const auto both = [] { return velm::pdf::installSyscallFilter(); };
    const auto filterAlone = [] { return hideLandlock() && velm::pdf::installSyscallFilter(); };
    // This test's memory is open to its own children: only Landlock stands in the way.
    QCOMPARE(callInChild(filterAlone, openParentMemory, path, getpid()), 0);
    QCOMPARE(callInChild(both, openParentMemory, path, getpid()), EACCES);
    // The filter still answers first for what it refuses itself.
    QCOMPARE(callInChild(both, openForWriting, path, getpid()), EPERM);
    QCOMPARE(callInChild(both, readFile, path, getpid()), 0);
}

void TestConfinement::helperReadsNothingOfAPrivateParent_data()
{
    QTest::addColumn<int>("what");
    QTest::addColumn<bool>("privateParent");
    QTest::addColumn<bool>("refused");
    const std::pair<const char *, ParentRead> reads[] = {{"/proc/<parent>/mem", parentMemory},
                                                         {"/proc/<parent>/fd/N", parentFile},
                                                         {"/proc/<parent>/environ", parentEnvironment},
                                                         {"/proc/<parent>/maps", parentMaps}};
    for (const auto &[name, what] : reads) {
        QTest::addRow("%s of a private parent", name) << int(what) << true << true;
        // What the parent's privacy stands for: the same user's process reads an ordinary one.
        QTest::addRow("%s of an ordinary parent", name) << int(what) << false << false;
    }
    QTest::newRow("/proc/<parent>/mem written") << int(parentMemoryWrite) << false << true;
    QTest::newRow("process_vm_readv") << int(parentPages) << false << true;
}

// A taken-over helper, confined by its filter alone as on a kernel without Landlock, started by a
// parent of the same user that made itself private as Velmora does at start.
void TestConfinement::helperReadsNothingOfAPrivateParent()
{
    QFETCH(int, what);
    QFETCH(bool, privateParent);
    QFETCH(bool, refused);
    QFile yama(QStringLiteral("/proc/sys/kernel/yama/ptrace_scope"));
    if (!refused && yama.open(QIODevice::ReadOnly) && yama.readAll().trimmed() != "0")
        QSKIP("Yama keeps every process from reading its parent here.");
    const QByteArray secretFile = QFile::encodeName(folder.filePath(QStringLiteral("secret.txt")));
    {
        QFile file(folder.filePath(QStringLiteral("secret.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("PARENT-SECRET-in-a-file\n");
        file.close();
        // Readable by the user the test turns into below; the fd's folder is passed over.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
    }
    int report[2] = {-1, -1};
    QCOMPARE(pipe(report), 0);
    const pid_t parent = fork();
    QVERIFY(parent >= 0);
    if (parent == 0) {
        close(report[0]);
        const int fd = open(secretFile.constData(), O_RDONLY);
        setenv("VELMORA_TEST_SECRET", "PARENT-SECRET-in-environ", 1);
        // The threat is a process of the same user, without the right to trace any process: a
        // test run as root turns into an ordinary user first (which leaves the process
        // undumpable, as a change of user does, until it says otherwise).
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(201);
        if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0)
            _exit(202);
        if (privateParent && !velm::platform::keepProcessPrivate())
            _exit(203);
        const pid_t me = getpid();
        const QByteArray before(parentSecret);
        const pid_t helper = fork();
        if (helper == 0) {
            if (!hideLandlock() || !velm::pdf::installSyscallFilter())
                _exit(200);
            _exit(readParent(ParentRead(what), me, fd));
        }
        int status = 0;
        if (helper < 0 || waitpid(helper, &status, 0) != helper || !WIFEXITED(status))
            _exit(204);
        // Its memory as it was.
        const char result[2] = {char(WEXITSTATUS(status)), char(QByteArray(parentSecret) == before ? 1 : 0)};
        _exit(write(report[1], result, 2) == 2 ? 0 : 205);
    }
    close(report[1]);
    char result[2] = {0, 0};
    const ssize_t got = read(report[0], result, 2);
    close(report[0]);
    int status = 0;
    QCOMPARE(waitpid(parent, &status, 0), parent);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(got, ssize_t(2));
    QVERIFY2(result[0] != 124, "read something other than it aimed at");
    QVERIFY2(result[0] != 125, "read nothing from an open file");
    QCOMPARE(int(result[0]) != 0, refused);
    QCOMPARE(int(result[1]), 1);
}

VELM_TEST_APPLESS_MAIN(TestConfinement)

#include "tst_confinement.moc"

} // namespace tst_confinement
