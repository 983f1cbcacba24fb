#pragma once

namespace velm::store {

// SQLite appends each page to the write-ahead log in two write calls: the frame's 24-byte header,
// then the page. Every library connection goes through a file layer that hands the two to the
// system as one call; the bytes, their order on disk, the syncs and what a kill leaves are the
// same. Installed once per process, before the first connection opens; true when in place.
bool installFrameWrites();

} // namespace velm::store
