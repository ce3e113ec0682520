#include "quit_signals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdint>
#endif

namespace tastiro {

#ifdef Q_OS_UNIX
namespace {

int signalPipe[2] = {-1, -1};
// Shared with the handler, so lock-free.
std::atomic<bool> requested{false};
// When the shutdown began, in nanoseconds of CLOCK_MONOTONIC; 0 before.
std::atomic<int64_t> shutdownBegan{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

// A closing terminal sends two SIGHUPs microseconds apart (one passed on by
// the shell, one from the kernel), and a desktop may repeat its SIGTERM:
// a signal this soon after the shutdown began is the same request.
constexpr int64_t kSameRequestNanoseconds = 1'000'000'000;

int64_t MonotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Marks the shutdown as begun, unless it had; when it began.
int64_t BeginShutdown(int64_t now) {
    int64_t began = 0;
    return shutdownBegan.compare_exchange_strong(began, now) ? now : began;
}

// Only async-signal-safe work here: the event loop picks the byte up.
void OnSignal(int signal) {
    const int savedErrno = errno;
    const int64_t now = MonotonicNanoseconds();
    // Someone who signals again a while after the shutdown began will not
    // wait for it.
    if (now - BeginShutdown(now) >= kSameRequestNanoseconds) ::_exit(128 + signal);
    if (!requested.exchange(true)) {
        const char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

void InstallTerminationHandlers(int, char*[]) {
    // A write to a socket whose other end has gone (a sound server that has
    // just ended) then fails instead of ending the program, in every thread:
    // libjack blocks SIGPIPE only in the thread that opens its first client.
    ::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning("Cannot watch for termination signals");
        return;
    }
    // The handler must never block on a full pipe.
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

bool TerminationRequested() {
    return requested.load();
}

void OnTerminationSignal(std::function<void()> shutdown) {
    if (signalPipe[0] < 0) return;
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, shutdown] {
        char byte;
        [[maybe_unused]] ssize_t got = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        shutdown();
    });
}

void EndAtOnceOnTerminationSignal() {
    BeginShutdown(MonotonicNanoseconds());
}
#else
void InstallTerminationHandlers(int, char*[]) {}
bool TerminationRequested() {
    return false;
}
void OnTerminationSignal(std::function<void()>) {}
void EndAtOnceOnTerminationSignal() {}
#endif

}  // namespace tastiro
