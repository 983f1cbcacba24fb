#pragma once

namespace velm::platform {

// Qt stops some threads of its own as the program ends: the D-Bus connection thread when its global
// manager is destroyed after main() returns, the HTTP thread of the main thread's network access
// manager, which the HTTP transport deletes with the application object, the threads of Qt's pools
// (Qt GUI scales and converts large pictures on one) and Qt Test's watchdog. Their QThread::wait()
// returns once run() is over, while the thread itself is still leaving and holds the last reference
// to its thread data. A leak checker that looks at exit (registered before any of this) can catch
// one there and report that data as lost.
//
// In a build with the leak checker, makes the program wait at its exit, after Qt's globals are gone,
// until those threads have left (10 s at most), so that the check sees only what the program itself
// left. Called first thing in main(), before any of Qt's global objects exist. Does nothing in any
// other build.
void waitAtExitForLeavingThreads();

} // namespace velm::platform
