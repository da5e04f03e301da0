#include "app/cli/MallocArenas.h"

// Any header of the C library defines __GLIBC__ where that is glibc; without
// one the test below never holds and the arenas stay unlimited.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qxt::cli {

void limitMallocArenas()
{
#if defined(__GLIBC__)
    // Only a tuning: when it fails, the allocator keeps its default arenas,
    // which cost memory, never correctness.
    (void)mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace qxt::cli
