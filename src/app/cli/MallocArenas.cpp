#include "app/cli/MallocArenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qxt::cli {

void limitMallocArenas()
{
#if defined(__GLIBC__)
    // Only a tuning: when it fails, everything works as before.
    (void)mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace qxt::cli
