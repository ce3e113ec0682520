/*
 * Starts a program with posix_spawnp, its output going to a file, and follows it by polling
 * waitpid. Running() is the one place that reaps the child and stores its status in status_;
 * Signal, Wait and the destructor all go through it. RunCommand wraps one such child around a
 * temporary file and returns the exit code.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
        // The "=" belongs to the prefix, so an extra PATH replaces "PATH=..." but leaves
        // "PATHEXT=..." alone.
        for (const auto& [key, value] : extra) replaced |= entry.rfind(key + "=", 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
    return env;
}

// The pointers borrow the strings' buffers, so the vector must stay alive and unchanged until the
// spawn. The closing null ends the list, as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, Environment extraEnv,
                           const std::string& outputFile) {
    std::vector<std::string> env = MergedEnvironment(extraEnv);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of standard output. Sharing that descriptor also shares its file
    // offset, so the two streams append to each other instead of overwriting.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int error = posix_spawnp(&pid_, argvPointers[0], &actions, nullptr, argvPointers.data(),
                             envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
    if (Running()) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(10));
    }
}

bool ChildProcess::Running() {
    // Once reaped, the pid may be given to another process, so it must not be waited for or
    // signalled again.
    if (status_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
}

void ChildProcess::Signal(int signal) {
    // Running() has just found the child unreaped, so its pid still belongs to it.
    if (Running()) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Running() comes first, so even a zero timeout checks the child once.
    while (Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status_;
}

int RunCommand(std::vector<std::string> argv, ChildProcess::Environment extraEnv,
               std::string* output, std::chrono::milliseconds timeout) {
    char path[] = "/tmp/tastiro-run-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    std::optional<int> status;
    {
        // The scope ends before the file is read: a child that timed out is killed by then and
        // writes no more.
        ChildProcess child(std::move(argv), std::move(extraEnv), path);
        status = child.Wait(timeout);
    }
    if (output) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    std::remove(path);
    // A timeout leaves status empty, and death by a signal is not a normal exit; both give -1.
    if (!status || !WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
}

}  // namespace tastiro::testing
