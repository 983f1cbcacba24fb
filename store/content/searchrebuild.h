#pragma once

namespace velm::store {

class Library;

// The most notes one step of the search rebuild indexes.
inline constexpr int kRebuildStepNotes = 400;

// The rebuild inside prepareBackgroundWork goes in short steps, each its own transaction holding
// the write lock briefly: the search rows are rewritten in place a few hundred notes at a time,
// so search keeps working meanwhile and a save on another connection waits little, and a rebuild
// cut off goes on from where it stopped at the next call.
//
// One step: at most noteLimit notes, fewer once about 100 ms of work is done; answers whether
// more steps remain. The first step of a new rebuild checks that both search tables still have
// their definitions (StoreError notFound) and changes nothing else.
bool rebuildSearchStep(Library &library, int noteLimit = kRebuildStepNotes);
// Whether a rebuild has begun and not finished.
bool rebuildSearchPending(const Library &library);

} // namespace velm::store
