#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace tastiro::testing {

// An interactive bash on a terminal of its own (a pseudo-terminal whose
// other end the test holds), as a user's terminal window runs it. Closing
// the terminal hangs it up the way closing the window does: the kernel sends
// SIGHUP to the shell, which passes it on to its jobs, and to the
// foreground job once the shell has gone.
//
// The test process becomes a subreaper, so that the commands the shell
// started come to it once the shell has gone, and their exit status with
// them.
class TerminalShell {
public:
    explicit TerminalShell(const ChildProcess::Environment& extraEnv);
    ~TerminalShell();
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    // Types a command line (each word quoted) and Enter; gives the process
    // that runs it, once it does (throws when none does).
    pid_t Run(const std::vector<std::string>& argv);
    // Closes the terminal.
    void Hangup();
    // The exit status (as waitpid gives it) of a process that Run started,
    // once it has ended within the timeout and come to the test process;
    // nothing else.
    std::optional<int> WaitForExit(pid_t process, std::chrono::milliseconds timeout);
    // What the terminal showed.
    std::string Output() const;

private:
    void Read();

    int terminal_ = -1;  // the pseudo-terminal's master side
    pid_t shell_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::string output_;
};

}  // namespace tastiro::testing
