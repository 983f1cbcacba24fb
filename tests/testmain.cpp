#include "testmain.h"

#include "platform/leavingthreads.h"

#include <QCoreApplication>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace velm::testing {

namespace {

// The variable a test's child processes find their test by: a test that runs its own program
// again (to kill it, or to take a lock from another process) starts it without the test's name.
constexpr const char *testCaseVariable = "VELMORA_TEST_CASE";

std::map<std::string, TestMain> &registry()
{
    static std::map<std::string, TestMain> tests;
    return tests;
}

// "…/tests/store/core/tst_connections.cpp" -> "store/core/tst_connections".
std::string testName(const char *sourceFile)
{
    std::string path(sourceFile);
    std::string::size_type start = std::string::npos;
    for (std::string::size_type at = path.find("tests/"); at != std::string::npos; at = path.find("tests/", at + 1)) {
        if (at == 0 || path[at - 1] == '/')
            start = at + 6;
    }
    const std::string::size_type dot = path.rfind(".cpp");
    if (start == std::string::npos || dot == std::string::npos || dot < start)
        return std::string();
    return path.substr(start, dot - start);
}

void listTests(const char *program)
{
    std::fprintf(stderr, "usage: %s TEST [Qt Test arguments]\nTESTs here:\n", program);
    for (const auto &entry : registry())
        std::fprintf(stderr, "  %s\n", entry.first.c_str());
}

} // namespace

TestRegistration::TestRegistration(const char *sourceFile, TestMain main)
{
    const std::string name = testName(sourceFile);
    if (name.empty()) {
        std::fprintf(stderr, "%s is not a test source below tests/\n", sourceFile);
        std::abort();
    }
    if (!registry().emplace(name, main).second) {
        std::fprintf(stderr, "two test mains are registered as %s\n", name.c_str());
        std::abort();
    }
}

} // namespace velm::testing

int main(int argc, char **argv)
{
    using velm::testing::registry;
    // OpenSSL frees every thread's state from an exit handler of its own, while Qt's network thread
    // may still be leaving; that thread then frees its state a second time as it goes, which
    // AddressSanitizer reports as a double free after the test has passed. At exit there is nothing
    // OpenSSL needs to clean up.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::vector<char *> arguments(argv, argv + argc);
    std::string name;
    if (argc > 1 && registry().count(argv[1])) {
        name = argv[1];
        arguments.erase(arguments.begin() + 1);
        setenv(velm::testing::testCaseVariable, name.c_str(), 1);
    } else if (const char *inherited = std::getenv(velm::testing::testCaseVariable)) {
        name = inherited;
    }
    const auto test = registry().find(name);
    if (test == registry().end()) {
        if (!name.empty())
            std::fprintf(stderr, "no test %s in this program\n", name.c_str());
        velm::testing::listTests(argv[0]);
        return 2;
    }
    // The application is named as the test's own program was ("store_core_tst_connections"): tests
    // that run at once must not share the names Qt gives their temporary files and settings.
    std::string application;
    for (char c : name)
        application += (c == '/' ? '_' : c);
    QCoreApplication::setApplicationName(QString::fromStdString(application));
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    // Before any of Qt's global objects, so that it waits after their destructors.
    velm::platform::waitAtExitForLeavingThreads();
    return test->second(count, arguments.data());
}
