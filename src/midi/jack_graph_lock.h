#pragma once

namespace tastiro {

// libjack locks the server's whole shared graph into memory for every client
// it opens (about 107 MB with the server's default port table) whenever the
// process may lock that much. Filling in the page tables of that region takes
// some 15 ms, during which no other thread of the program can map memory:
// the window's start and the soundfont's load wait for it. The server keeps
// the graph resident itself, and the program's process callbacks touch only
// a few pages of it. So while this scope lasts, its thread gives up the right
// to lock memory beyond the limit (CAP_IPC_LOCK, which root has), and libjack
// fails its lock at once as for a desktop user. Threads started meanwhile
// (the client's own) start without that right too; the other threads keep
// it (FluidSynth still locks the samples it loads). Where the limit itself
// allows the lock (a realtime group with unlimited locked memory), libjack
// still takes it.
#if defined(__linux__)
class JackGraphUnlocked {
public:
    JackGraphUnlocked();
    ~JackGraphUnlocked();
    JackGraphUnlocked(const JackGraphUnlocked&) = delete;
    JackGraphUnlocked& operator=(const JackGraphUnlocked&) = delete;

private:
    bool dropped_ = false;
};
#else
class JackGraphUnlocked {};
#endif

}  // namespace tastiro
