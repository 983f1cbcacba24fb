#include "platform/leavingthreads.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

// GCC says it builds with AddressSanitizer (and its leak checker) through a macro, Clang through a
// feature test.
#if defined(__SANITIZE_ADDRESS__)
#define VELM_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELM_LEAK_CHECKED 1
#endif
#endif

namespace velm::platform {

#if defined(VELM_LEAK_CHECKED)

namespace {

// The names as /proc shows them: QThread's object name cut to 15 bytes, "QThread" without one, and
// "Thread (pooled)" for the threads of Qt's pools.
const char *const leavingThreadNames[] = {"QtTest Watchdog", "QDBusConnection", "QNetworkAccessM", "QThread",
                                          "Thread (pooled)"};

// Whether a thread of this process still carries the name.
bool threadNamed(const std::string &name)
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            found = true;
            break;
        }
    }
    closedir(tasks);
    return found;
}

// The first of those threads still there, or null.
const char *threadLeaving()
{
    for (const char *name : leavingThreadNames) {
        if (threadNamed(name))
            return name;
    }
    return nullptr;
}

void waitForLeavingThreads()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (const char *name = threadLeaving()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Not leaving at all: whatever owns it was never destroyed.
            std::fprintf(stderr, "thread \"%s\" still runs 10 s after the program ended\n", name);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

void waitAtExitForLeavingThreads()
{
    // Handlers run in the reverse order of their registration, so this one runs after the
    // destructors of every global made later.
    std::atexit(waitForLeavingThreads);
}

#else

void waitAtExitForLeavingThreads() {}

#endif

} // namespace velm::platform
