/*
 * Runs bash on the far side of a pseudo-terminal and drives it from the near side. A reader thread
 * collects the output while Run types commands and looks for the resulting process among the
 * shell's children. Hangup closes the near side, which also ends the reader. The mutex guards the
 * collected text and keeps the descriptor from being closed during a read.
 */
#include "terminal_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

// Single quotes keep the shell from expanding anything; an inner quote closes, escapes and reopens
// them, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

TerminalShell::TerminalShell(const ChildProcess::Environment& extraEnv) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    const std::string side = ::ptsname(terminal_);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto& [key, value] : extraEnv) env.push_back(key + "=" + value);
    env.push_back("PS1=$ ");
    std::vector<char*> envPointers;
    // The pointers are taken only once env is complete, because further growth could move the
    // strings they point to.
    for (std::string& entry : env) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);
    const pid_t parent = ::getpid();
    shell_ = ::fork();
    if (shell_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the death signal was set up, no signal would come; a changed
        // parent id reveals that.
        if (::getppid() != parent) ::_exit(127);
        ::setsid();
        const int fd = ::open(side.c_str(), O_RDWR);  // the session's controlling terminal
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(127);
        for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(fd, stream);
        // A descriptor numbered 0 to 2 is itself one of the standard streams and has to stay open.
        if (fd > STDERR_FILENO) ::close(fd);
        const char* argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
        ::execve("/bin/bash", const_cast<char**>(argv), envPointers.data());
        ::_exit(127);
    }
    if (shell_ < 0) throw std::runtime_error("cannot start bash");
    reader_ = std::thread([this] { Read(); });
}

TerminalShell::~TerminalShell() {
    // Closing the terminal comes before the join: the reader stops once it sees the descriptor at
    // -1, after at most one poll timeout.
    Hangup();
    if (reader_.joinable()) reader_.join();
    if (::kill(shell_, 0) == 0) ::kill(shell_, SIGKILL);
    ::waitpid(shell_, nullptr, 0);
}

void TerminalShell::Read() {
    char buffer[4096];
    for (;;) {
        pollfd p{terminal_, POLLIN, 0};
        if (::poll(&p, 1, 100) < 0) return;
        // The lock is taken only after the poll, so Output and Hangup need not wait it out; the
        // descriptor is then checked again because Hangup may have closed it meanwhile.
        std::lock_guard lock(mutex_);
        if (terminal_ < 0) return;
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
        if (got <= 0) return;  // the shell has gone
        output_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Needs at least one word, and the first must equal what ProgramOf reports for the running
// program. Comparing programs skips a child that has been forked but is still bash.
pid_t TerminalShell::Run(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) line += Quoted(word) + " ";
    line.back() = '\n';
    if (::write(terminal_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot type into the terminal");
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        for (pid_t child : ChildrenOf(shell_))
            if (ProgramOf(child) == argv.front()) return child;
    }
    throw std::runtime_error("the shell did not start " + argv.front() + ":\n" + Output());
}

void TerminalShell::Hangup() {
    std::lock_guard lock(mutex_);
    if (terminal_ < 0) return;
    ::close(terminal_);
    terminal_ = -1;
}

std::optional<int> TerminalShell::WaitForExit(pid_t process, std::chrono::milliseconds timeout) {
    for (auto deadline = std::chrono::steady_clock::now() + timeout;;
         std::this_thread::sleep_for(5ms)) {
        int status = 0;
        // While the process still belongs to the shell, waitpid fails here, which counts as not
        // yet ended. The check precedes the deadline test, so a zero timeout still gets one look.
        if (::waitpid(process, &status, WNOHANG) == process) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
}

std::string TerminalShell::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

}  // namespace tastiro::testing
