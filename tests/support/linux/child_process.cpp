/*
 * Starts a program by fork and exec with its streams redirected to files, then follows it by
 * polling waitpid. Running() does the reaping and keeps the status in status_, which the other
 * methods rely on. RunCommand uses one child for a complete run, while ChildrenOf and ProgramOf
 * look up other processes in /proc.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tastiro::testing {
namespace {

std::vector<std::string> MergedEnvironment(const ChildProcess::Environment& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // Matching from position 0 with the "=" included compares whole variable names, so HOME
        // does not replace HOMEDIR.
        for (const auto& [key, value] : extra) replaced |= entry.rfind(key + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Environment extraEnv,
                           const std::string& outputFile,
                           const std::optional<std::string>& errorFile) {
    // All strings and pointer lists are built before the fork, because the child of a threaded
    // process may not safely allocate memory.
    std::vector<std::string> env = MergedEnvironment(extraEnv);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);

    // fork rather than posix_spawn, so that the child dies with the test
    // process even when that crashes: a left-over jackd or Xvfb would hold
    // on to a server slot or display.
    int outputFd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Without an error file, the duplicate shares outputFd's offset, so both streams append to one
    // file. Close-on-exec keeps these extra descriptors out of the started program.
    int errorFd = errorFile
                      ? ::open(errorFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                      : ::fcntl(outputFd, F_DUPFD_CLOEXEC, 0);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = ::getpid();
    pid_ = ::fork();
    // The child never leaves this branch. If exec fails it exits with 127, so a missing program
    // shows up in the status from Wait, not as an exception. The death signal follows the thread
    // that forked, so that thread should outlive the child.
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would come; the changed parent
        // pid reveals that, and the child ends itself.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(outputFd, STDOUT_FILENO);
        ::dup2(errorFd, STDERR_FILENO);
        ::execvpe(argvPointers[0], argvPointers.data(), envPointers.data());
        ::_exit(127);
    }
    bool failed = pid_ < 0 || outputFd < 0 || errorFd < 0 || nullFd < 0;
    for (int fd : {outputFd, errorFd, nullFd})
        if (fd >= 0) ::close(fd);
    if (failed) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
}

bool ChildProcess::Running() {
    if (status_) return false;
    int status = 0;
    // waitpid gives 0 while the child runs, which leaves status_ empty.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

void ChildProcess::Signal(int signal) {
    // Signals only an unreaped child, whose pid cannot have been reused yet.
    if (Running()) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status_;
}

int RunCommand(std::vector<std::string> argv, ChildProcess::Environment extraEnv,
               std::string* output, std::chrono::milliseconds timeout, Streams streams) {
    char path[] = "/tmp/tastiro-run-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    std::optional<int> status;
    {
        // An empty errorFile merges both streams into the output. Leaving this scope kills a child
        // that timed out, before its output is read.
        ChildProcess child(std::move(argv), std::move(extraEnv), path,
                           streams == Streams::kOutputOnly ? std::optional<std::string>("/dev/null")
                                                           : std::nullopt);
        status = child.Wait(timeout);
    }
    if (output) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    std::remove(path);
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
}

// The kernel lists children per thread, and this reads the main thread's list. If the process is
// gone, the file does not open and the result is empty.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    const std::string id = std::to_string(parent);
    std::ifstream in("/proc/" + id + "/task/" + id + "/children");
    std::vector<pid_t> children;
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

std::string ProgramOf(pid_t process) {
    std::string program;
    // Arguments in cmdline are separated by null characters, so reading up to the first one yields
    // argv[0], spaces included.
    std::getline(std::ifstream("/proc/" + std::to_string(process) + "/cmdline"), program, '\0');
    return program;
}

}  // namespace tastiro::testing
