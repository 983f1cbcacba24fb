#pragma once

// Work over the pages of a long paper shared among a few short-lived threads: the parser's check
// of the pages and the reading of their records split them the same way.

#include <QtGlobal>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace velm::doc {

// The threads worth starting for that many pages. A thread pays for itself from a few dozen pages
// on; more than four leave little to gain beside the work the program's other threads do. A
// table's rows, lighter than pages, are shared out with more to each thread (perReader).
inline int automaticPageReaders(qsizetype pages, qsizetype perReader = 16)
{
    const int processors = int(std::max(1u, std::thread::hardware_concurrency()));
    return int(std::min<qsizetype>({4, processors, pages / perReader}));
}

// Calls read(from, to) over count items cut into `readers` runs in order: the first run on the
// calling thread, each other on a thread of its own, and a run whose thread can't be started on
// the calling thread as well. Returns once every run is done. read must not throw.
template <typename Read>
void readInRuns(qsizetype count, int readers, const Read &read)
{
    readers = std::max(1, readers);
    const auto runStart = [&](int run) { return count * run / readers; };
    std::vector<std::thread> threads;
    threads.reserve(size_t(readers - 1));
    std::vector<int> runsHere{0};
    for (int run = 1; run < readers; ++run) {
        try {
            threads.emplace_back(read, runStart(run), runStart(run + 1));
        } catch (const std::system_error &) {
            runsHere.push_back(run);
        }
    }
    for (const int run : runsHere)
        read(runStart(run), runStart(run + 1));
    for (std::thread &thread : threads)
        thread.join();
}

} // namespace velm::doc
