#pragma once

#include "store/library.h"

#include <QTemporaryDir>
#include <memory>

namespace velm::app::testbed {

// Settings go to an INI file in the test's folder, so a test never reads or writes the user's.
void keepSettingsIn(const QTemporaryDir &dir);

// A new library file in the test's folder for each test, with the settings cleared; null when it
// can't be opened.
std::unique_ptr<store::Library> freshLibrary(const QTemporaryDir &dir, int &opened);

} // namespace velm::app::testbed
