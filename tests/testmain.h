#pragma once

// Each test folder builds one program that holds all of its test classes; CTest runs that program
// once per class, naming the class's source ("store/core/tst_connections"), so every class still
// passes or fails on its own. A test source registers its main here in place of defining main().
//
// A folder's test sources are compiled a few at a time as one unit, so each keeps its helpers and
// test class in a namespace named after the source ("namespace tst_color"), where two sources'
// helpers of the same name, and their using-directives, stay apart.

#include <QTest>

namespace velm::testing {

using TestMain = int (*)(int argc, char **argv);

// Files main under the source's path below tests/, without ".cpp", taken from sourceFile
// (the registering file's __FILE__).
struct TestRegistration {
    TestRegistration(const char *sourceFile, TestMain main);
};

} // namespace velm::testing

#define VELM_TEST_CONCAT_(a, b) a##b
#define VELM_TEST_CONCAT(a, b) VELM_TEST_CONCAT_(a, b)

// The same main as Qt Test's own macros write, as a registered function.
#define VELM_TEST_MAIN_WRAPPER(TestObject, ...)                                                                 \
    static const ::velm::testing::TestRegistration VELM_TEST_CONCAT(velmTestRegistration_, __COUNTER__)(     \
        __FILE__, [](int argc, char *argv[]) -> int {                                                           \
            QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                  \
            __VA_ARGS__                                                                                         \
            TestObject tc;                                                                                      \
            QTEST_SET_MAIN_SOURCE_PATH                                                                          \
            return QTest::qExec(&tc, argc, argv);                                                               \
        });

#define VELM_TEST_MAIN(TestObject) VELM_TEST_MAIN_WRAPPER(TestObject, QTEST_MAIN_SETUP())
#define VELM_TEST_GUILESS_MAIN(TestObject) VELM_TEST_MAIN_WRAPPER(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define VELM_TEST_APPLESS_MAIN(TestObject) VELM_TEST_MAIN_WRAPPER(TestObject)

// For a test with a main of its own (one that runs a child, or starts a server first).
#define VELM_TEST_OWN_MAIN(function)                                                                            \
    static const ::velm::testing::TestRegistration VELM_TEST_CONCAT(velmTestRegistration_, __COUNTER__)(     \
        __FILE__, function);
