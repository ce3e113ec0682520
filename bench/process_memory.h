#pragma once

#include <sys/types.h>

namespace tastiro::bench {

// A process's memory from /proc/PID/smaps, in MiB. `anonymous` is the sum of
// the mappings' `Anonymous:` fields: pages backed by no file, and a file's
// pages once the process has written to its private copy (a library's
// relocated data). The rest of a process's private pages are file pages that
// no other process maps at that moment (a library only this process has
// loaded), which come and go with what else runs.
struct ProcessMemory {
    double anonymous = 0;
    double privatePages = 0;  // Private_Clean + Private_Dirty
    double sharedPages = 0;   // Shared_Clean + Shared_Dirty

    // Where the anonymous pages lie, told apart by the mappings' shapes:
    double mainHeap = 0;       // [heap], the main thread's malloc arena
    double threadArenas = 0;   // glibc's arenas of other threads, 64 MiB-aligned
    double threadStacks = 0;   // [stack] and mappings above a one-page guard
    double libraryData = 0;    // written pages of mapped files
    double otherMappings = 0;  // large allocations and other mmaps
};

ProcessMemory MemoryOf(pid_t pid);

}  // namespace tastiro::bench
