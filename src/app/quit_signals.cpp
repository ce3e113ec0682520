#include "quit_signals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#endif

namespace tastiro {

#ifdef Q_OS_UNIX
namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t requested = 0;
volatile sig_atomic_t endAtOnce = 0;

// Only async-signal-safe work here: the event loop picks the byte up.
void OnSignal(int signal) {
    if (requested || endAtOnce) ::_exit(128 + signal);
    requested = 1;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void InstallTerminationHandlers() {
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
    return requested != 0;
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
    endAtOnce = 1;
}
#else
void InstallTerminationHandlers() {}
bool TerminationRequested() {
    return false;
}
void OnTerminationSignal(std::function<void()>) {}
void EndAtOnceOnTerminationSignal() {}
#endif

}  // namespace tastiro
