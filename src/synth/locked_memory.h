#pragma once

#include <cstdint>

namespace tastiro {

// Whether `bytes` more can be locked into memory with room to spare for the
// libraries that lock their own: libjack locks a page for every client that
// joins the server, and a client whose page it cannot lock never runs in
// the graph again.
bool LockedMemoryHolds(std::uintmax_t bytes);

}  // namespace tastiro
