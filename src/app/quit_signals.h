#pragma once

#include <functional>

namespace tastiro {

// The termination signals SIGTERM, SIGINT and SIGHUP: a logout, a kill or
// Ctrl+C from a terminal, a closed terminal. On Windows, with the option
// below, the console's Ctrl+C, Ctrl+Break and close. Does nothing on other
// platforms.

// The Windows program's command-line option to join the console it was
// started from, so that Ctrl+C, Ctrl+Break and closing that console end it.
// Without it the program stays a windowed one: the console is left to its
// shell, and nothing typed there or done to it reaches the program.
inline constexpr char kJoinConsoleOption[] = "--console";

// Installs the handlers, and ignores SIGPIPE. Called first thing in main,
// with main's arguments, before any thread starts, so that a signal at any
// moment takes the program's shutdown instead of killing it outright.
void InstallTerminationHandlers(int argc, char* argv[]);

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
