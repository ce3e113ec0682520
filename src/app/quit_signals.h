#pragma once

#include <functional>

namespace tastiro {

// The termination signals SIGTERM, SIGINT and SIGHUP: a logout, a kill or
// Ctrl+C from a terminal, a closed terminal. Does nothing on platforms
// without them.

// Installs the handlers, and ignores SIGPIPE. Called first thing in main,
// before any thread starts, so that a signal at any moment takes the
// program's shutdown instead of killing it outright.
void InstallTerminationHandlers();

// True once one of the signals has arrived.
bool TerminationRequested();

// Calls `shutdown` on the event loop when a signal arrives; a signal that
// came before this call is answered at the first event loop that runs.
void OnTerminationSignal(std::function<void()> shutdown);

// The shutdown has begun: from a second on, a termination signal ends the
// process at once, as whoever signals again then will not wait for it;
// sooner, it is part of the same request. The first signal counts as the
// beginning too.
void EndAtOnceOnTerminationSignal();

}  // namespace tastiro
