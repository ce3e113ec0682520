#include "heap_pages.h"

#include <cstdlib>  // defines __GLIBC__ with glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tastiro {

void ReturnFreedHeapPages() {
#if defined(__GLIBC__)
    // glibc gives back on its own only the free memory at the top of an
    // arena; this also releases the whole free pages within every arena.
    malloc_trim(0);
#endif
}

}  // namespace tastiro
