#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tastiro::testing {
namespace {

constexpr int kStartTimeoutMs = 10000;

// Reads the display number Xvfb writes to the pipe once it accepts clients.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;  // Xvfb ended without a display
        if (c == '\n') return number;
        number += c;
    }
    return {};
}

}  // namespace

ScopedXvfb::ScopedXvfb() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // only the write end goes to Xvfb
    try {
        // -noreset: a bare X server resets whenever its last client leaves,
        // and drops a connection that arrives meanwhile (a program starting
        // just as an xdotool query ends could not connect, about once in a
        // hundred starts on a loaded machine). A desktop's server, with its
        // session's clients always there, never does.
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp", "-noreset"});
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    std::string number = ReadDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    display_ = ":" + number;
}

void ScopedXvfb::Kill() {
    // Terminated rather than killed, so that it removes its socket and lock
    // file; its clients' connections break all the same.
    server_->Signal(SIGTERM);
    server_->Wait(std::chrono::seconds(5));
}

ScopedXvfb::~ScopedXvfb() {
    // A terminated server removes its socket and lock file; a killed one
    // would leave them behind.
    server_->Signal(SIGTERM);
    server_->Wait(std::chrono::seconds(5));
}

}  // namespace tastiro::testing
