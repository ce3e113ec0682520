#include "locked_memory.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace tastiro {

#if defined(_WIN32)
// Windows has no such limit for FluidSynth's sample locking to exhaust.
bool SamplesMayBeLocked() {
    return true;
}
#else
bool SamplesMayBeLocked() {
    rlimit limit{};
    return getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}
#endif

}  // namespace tastiro
