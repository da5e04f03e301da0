#pragma once

namespace qxt::cli {

// Every controller brings three threads that allocate (its session and its
// two readers). glibc gives each thread an arena of its own and keeps freed
// memory resident in each up to its trim threshold, which made the arenas
// about half of each controller's memory; a few thousand allocations a
// second across all of them need no more than one. Call before the first
// session starts; a no-op where the C library is not glibc.
void limitMallocArenas();

} // namespace qxt::cli
