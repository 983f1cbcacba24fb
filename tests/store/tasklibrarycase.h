#pragma once

#include "clockedlibrary.h"

#include <QObject>
#include <memory>

namespace velm::testing {

// The task tests' set-up: a fresh clocked library for each test function, holding the notes "A",
// "B" and "C" (ids from noteOf), each with an empty document.
class TaskLibraryCase : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<ClockedLibrary> fixture;
    store::Library &library() { return fixture->library(); }

private slots:
    void init();
    void cleanup();
};

} // namespace velm::testing
