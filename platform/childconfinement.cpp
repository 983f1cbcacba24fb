#include "platform/childconfinement.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace velm::platform {

namespace {

[[noreturn]] void refuse()
{
    _exit(1);
}

bool closeOnExecFrom(int first)
{
    if (syscall(SYS_close_range, unsigned(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    // Kernels before 5.11: mark each descriptor the limit allows.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return false;
    const rlim_t last = files.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : files.rlim_cur;
    for (rlim_t fd = rlim_t(first); fd < last; ++fd) {
        const int flags = fcntl(int(fd), F_GETFD);
        if (flags != -1 && fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC) != 0)
            return false;
    }
    return true;
}

} // namespace

void confineChild(pid_t parent, qint64 memoryLimit)
{
    // The signal comes when the starting thread ends; a starter that is already gone would never send it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        refuse();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        refuse();
    if (memoryLimit <= 0)
        refuse();
    const struct rlimit memory {rlim_t(memoryLimit), rlim_t(memoryLimit)};
    const struct rlimit noCore {0, 0};
    if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CORE, &noCore) != 0)
        refuse();
    if (!closeOnExecFrom(3))
        refuse();
}

} // namespace velm::platform
