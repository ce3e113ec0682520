#pragma once

namespace tastiro {

// libjack locks the server's whole shared graph into memory for every client
// it opens (about 107 MB with the server's default port table) whenever the
// process may lock that much: as root, or with a realtime group's unlimited
// locked memory. Filling in the page tables of that region takes some 15 ms,
// during which no other thread of the program can map memory: the window's
// start and the soundfont's load wait for it. The server keeps the graph
// resident itself, and the program's process callbacks touch only a few
// pages of it. So while this scope lasts, every mlock() its own thread makes
// fails at once, as a desktop user's does at the default limit; libjack goes
// on without the lock. Other threads' locks (FluidSynth pinning the samples
// it loads) and libjack's locked mappings of its semaphores are untouched.
//
// The program defines mlock() itself on Linux (jack_graph_lock.cpp), so that
// libjack's calls, and FluidSynth's, reach it before the C library's.
#if defined(__linux__)
class JackGraphUnlocked {
public:
    JackGraphUnlocked();
    ~JackGraphUnlocked();
    JackGraphUnlocked(const JackGraphUnlocked&) = delete;
    JackGraphUnlocked& operator=(const JackGraphUnlocked&) = delete;

private:
    bool outer_;
};
#else
class JackGraphUnlocked {};
#endif

}  // namespace tastiro
