#include "pdfhelper/confinement.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

// The kernel headers of older systems lack the newer Landlock rights; the kernel is asked which
// version it speaks before any of them is used.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif

namespace velm::pdf {

namespace {

// The ruleset as the newest kernels read it; older ones are given only the part they know.
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

constexpr std::uint64_t netBindTcp = 1ULL << 0;
constexpr std::uint64_t netConnectTcp = 1ULL << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;
constexpr std::uint64_t scopeSignal = 1ULL << 1;

// One condition on a call's argument; the macros of seccomp.h leave the second operand unset.
scmp_arg_cmp argument(unsigned index, scmp_compare op, scmp_datum_t first, scmp_datum_t second = 0)
{
    return scmp_arg_cmp{index, op, first, second};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

} // namespace

bool restrictFileAccess()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1)
        return false;
    RulesetAttributes attributes;
    attributes.handledAccessFs =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
        LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
        LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
        LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
        LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2)
        attributes.handledAccessFs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        attributes.handledAccessFs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        attributes.handledAccessFs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    std::size_t size = sizeof(std::uint64_t);
    if (abi >= 4) {
        attributes.handledAccessNet = netBindTcp | netConnectTcp;
        size += sizeof(std::uint64_t);
    }
    if (abi >= 6) {
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
        size += sizeof(std::uint64_t);
    }
    const Descriptor ruleset(int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    if (ruleset.fd < 0)
        return false;
    // The documents come by any path and the fonts poppler falls back on live under /usr and
    // /etc: reading stays allowed everywhere, and only reading.
    const Descriptor root(::open("/", O_PATH | O_CLOEXEC | O_DIRECTORY));
    if (root.fd < 0)
        return false;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    beneath.parent_fd = root.fd;
    if (::syscall(SYS_landlock_add_rule, ruleset.fd, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0)
        return false;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    return ::syscall(SYS_landlock_restrict_self, ruleset.fd, 0) == 0;
}

bool installSyscallFilter()
{
    // Where the kernel has no Landlock the system-call filter below still refuses every write.
    restrictFileAccess();

    // Anything not listed fails with EPERM: the helper reads its requests and files, draws and
    // answers, and none of that needs to change a file, reach another process or start one.
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter)
        return false;
    bool built = true;
    const auto allow = [&filter, &built](int call) {
        built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
    };
    for (int call :
         {// Requests in, answers out; the file read whole at each "open".
          SCMP_SYS(read), SCMP_SYS(readv), SCMP_SYS(pread64), SCMP_SYS(write), SCMP_SYS(writev),
          SCMP_SYS(close), SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(statx),
          SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(fstatfs), SCMP_SYS(statfs), SCMP_SYS(getdents64),
          SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(access), SCMP_SYS(faccessat),
          SCMP_SYS(faccessat2), SCMP_SYS(getcwd), SCMP_SYS(dup), SCMP_SYS(pipe), SCMP_SYS(pipe2),
          SCMP_SYS(eventfd2), SCMP_SYS(poll), SCMP_SYS(ppoll), SCMP_SYS(select), SCMP_SYS(pselect6),
          // Memory, threads and time.
          SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(mremap),
          SCMP_SYS(madvise), SCMP_SYS(mincore), SCMP_SYS(membarrier), SCMP_SYS(futex), SCMP_SYS(futex_waitv),
          SCMP_SYS(set_robust_list), SCMP_SYS(get_robust_list), SCMP_SYS(set_tid_address), SCMP_SYS(rseq),
          SCMP_SYS(sched_yield), SCMP_SYS(sched_getaffinity), SCMP_SYS(sched_getparam),
          SCMP_SYS(sched_getscheduler), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
          SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep), SCMP_SYS(gettimeofday), SCMP_SYS(getrandom),
          SCMP_SYS(sysinfo), SCMP_SYS(uname),
          // Who it is, its own signals and its end.
          SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getppid), SCMP_SYS(getuid), SCMP_SYS(geteuid),
          SCMP_SYS(getgid), SCMP_SYS(getegid), SCMP_SYS(getresuid), SCMP_SYS(getresgid), SCMP_SYS(getrlimit),
          SCMP_SYS(getrusage), SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
          SCMP_SYS(sigaltstack), SCMP_SYS(exit), SCMP_SYS(exit_group)})
        allow(call);

    // Memory, but none made executable once the helper runs: its code is mapped by then, and
    // neither Qt Pdf nor poppler makes code of its own. Code a flaw lets in can't be given a page
    // to run from (mremap keeps a mapping's rights).
    for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
        built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                          argument(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)) == 0;

    // Files open for reading only: no write, no creation, no truncation.
    // O_TMPFILE holds O_DIRECTORY's bit as well, which reading a folder needs: only its own is taken.
    const scmp_datum_t writing =
        O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                                      argument(2, SCMP_CMP_MASKED_EQ, writing, 0)) == 0;
    built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                                      argument(1, SCMP_CMP_MASKED_EQ, writing, 0)) == 0;
    // openat2's flags lie behind a pointer the filter can't follow; the C library falls back.
    built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0) == 0;
    // Descriptor flags, not locks or leases on files.
    for (const scmp_datum_t command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_DUPFD_CLOEXEC})
        built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1,
                                          argument(1, SCMP_CMP_EQ, command)) == 0;
    // Whether a standard handle is a terminal, and how much waits in a pipe.
    for (const scmp_datum_t request : {scmp_datum_t(TCGETS), scmp_datum_t(FIONREAD)})
        built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1,
                                          argument(1, SCMP_CMP_EQ, request)) == 0;
    // Its own limits are read, never raised.
    built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2,
                                      argument(0, SCMP_CMP_EQ, 0), argument(2, SCMP_CMP_EQ, 0)) == 0;
    // Threads of its own (Qt's image work may use a pool), never a new process: clone only with
    // CLONE_THREAD, and clone3, whose flags the filter can't read, answers that it isn't there so
    // that the C library uses clone.
    built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                                      argument(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)) == 0;
    built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
    // Signals only to itself (abort raises one).
    const scmp_datum_t self = scmp_datum_t(::getpid());
    built = built && seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1,
                                      argument(0, SCMP_CMP_EQ, self)) == 0;
    built = built &&
            seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, argument(0, SCMP_CMP_EQ, self)) == 0;
    // A network or a ring of kernel requests could reach past the filter: refused with EACCES,
    // the error callers of socket() are ready for.
    for (int call : {SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(io_uring_setup)})
        built = built && seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), call, 0) == 0;

    const bool loaded = built && seccomp_load(filter) == 0;
    seccomp_release(filter);
    return loaded;
}

} // namespace velm::pdf
