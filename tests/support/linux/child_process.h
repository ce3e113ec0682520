#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tastiro::testing {

// A child process for the tests: started with extra environment variables,
// killed (SIGKILL) and reaped when it goes out of scope.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Standard output and standard error go to `outputFile`, standard error
    // to `errorFile` instead when one is given.
    ChildProcess(std::vector<std::string> argv, Environment extraEnv = {},
                 const std::string& outputFile = "/dev/null",
                 const std::optional<std::string>& errorFile = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();
    void Signal(int signal);
    // The exit status (as waitpid gives it) once the child has ended within
    // the timeout; nothing while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The direct children of `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent);
// The program `process` runs: the first word of its command line.
std::string ProgramOf(pid_t process);

// What RunCommand's `output` collects. Queries whose output is parsed take
// standard output alone: an error message (xdotool's X error for a window
// that went away during a search) must never read as a result.
enum class Streams { kOutputAndErrors, kOutputOnly };

// Runs a command to its end and gives its exit code (-1 when it did not end
// normally within the timeout); what it printed goes to `output` if given.
int RunCommand(std::vector<std::string> argv, ChildProcess::Environment extraEnv = {},
               std::string* output = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(30),
               Streams streams = Streams::kOutputAndErrors);

}  // namespace tastiro::testing
