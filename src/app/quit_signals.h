#pragma once

#include <functional>

namespace tastiro {

// Calls `quit` on the event loop when the process gets SIGTERM, SIGINT or
// SIGHUP, so that logging out or a kill from a terminal still saves the
// settings. Does nothing on platforms without those signals.
void QuitOnTerminationSignals(std::function<void()> quit);

}  // namespace tastiro
