#pragma once

#include <QByteArray>

namespace velm::bench {

// A classic file: catalog, a two-level page tree (groups of 100 pages) and `pages` pages, each
// with a content stream of `streamBytes` random bytes.
QByteArray makePdfFile(int pages, int streamBytes);

} // namespace velm::bench
