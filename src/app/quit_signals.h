#pragma once

#include <functional>

namespace tastiro {

// The termination signals SIGTERM, SIGINT and SIGHUP: a logout, a kill or
// Ctrl+C from a terminal, a closed terminal. Does nothing on platforms
// without them.

// Installs the handlers. Called first thing in main, so that a signal at any
// moment takes the program's shutdown instead of killing it outright.
void InstallTerminationHandlers();

// True once one of the signals has arrived.
bool TerminationRequested();

// Calls `shutdown` on the event loop when a signal arrives; a signal that
// came before this call is answered at the first event loop that runs.
void OnTerminationSignal(std::function<void()> shutdown);

// From now on a termination signal ends the process at once: the shutdown
// has begun, and whoever signals again will not wait for it. The first
// signal counts as the beginning too.
void EndAtOnceOnTerminationSignal();

}  // namespace tastiro
