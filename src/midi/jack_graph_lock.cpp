#include "jack_graph_lock.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tastiro {
namespace {

thread_local bool refuseLocks = false;

}  // namespace

JackGraphUnlocked::JackGraphUnlocked() : outer_(!refuseLocks) {
    refuseLocks = true;
}

JackGraphUnlocked::~JackGraphUnlocked() {
    if (outer_) refuseLocks = false;
}

}  // namespace tastiro

// Takes the place of the C library's mlock() for the whole program (exported
// by the link, src/midi/CMakeLists.txt). Outside a JackGraphUnlocked scope it
// is the same system call.
extern "C" int mlock(const void* address, std::size_t length) noexcept {
    if (tastiro::refuseLocks) {
        errno = ENOMEM;  // what the kernel answers a lock beyond the limit
        return -1;
    }
    return static_cast<int>(syscall(SYS_mlock, address, length));
}
