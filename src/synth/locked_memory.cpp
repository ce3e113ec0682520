#include "locked_memory.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace tastiro {

#if defined(_WIN32)
// Windows has no such limit for FluidSynth's sample locking to exhaust.
bool LockedMemoryHolds(std::uintmax_t) {
    return true;
}
#else
namespace {

// Left to libjack: a page for each of hundreds of JACK clients.
constexpr std::uintmax_t kLeftForOthers = 1024 * 1024;

}  // namespace

bool LockedMemoryHolds(std::uintmax_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    // Compared without adding to `bytes`, which is the largest number for a
    // size that no limit holds.
    return limit.rlim_cur >= kLeftForOthers && bytes <= limit.rlim_cur - kLeftForOthers;
}
#endif

}  // namespace tastiro
