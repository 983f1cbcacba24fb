#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace velm::app::highrisk {

// Twenty everyday notes (title, body with lines joined by line feeds) that come with the program,
// so that the other set of notes can start out looking lived in. Built once on first use, from
// any thread, and never changed: callers copy what they need. The order is fixed.
const std::vector<std::pair<QString, QString>> &sampleNotes();

} // namespace velm::app::highrisk
