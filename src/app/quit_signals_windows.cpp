// Windows: the console's Ctrl+C, Ctrl+Break and close, when the program was
// started from a console with kJoinConsoleOption. The program has no console
// of its own; with the option it joins its parent's (unless one was handed
// down to it), so that those keys reach it there as they reach a console
// program.

#include <windows.h>

#include <QCoreApplication>
#include <QWinEventNotifier>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "quit_signals.h"

namespace tastiro {
namespace {

std::atomic<bool> requested{false};
std::atomic<bool> endAtOnce{false};
// Set by the handler, waited for on the event loop.
HANDLE requestEvent = nullptr;

// Windows runs this on a thread of its own. The shutdown belongs to the
// user-interface thread, so it is only asked for here. After a console's
// close Windows ends the process as soon as this returns, with a status of
// its own: so this never returns, and the program ends from its main thread
// once the shutdown has run, with status 0 (Windows ends it anyway if that
// takes more than a few seconds).
BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // A second request while the program ends: the default handler
            // ends the process at once.
            if (requested.exchange(true) || endAtOnce) return FALSE;
            SetEvent(requestEvent);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            requested = true;
            SetEvent(requestEvent);
            Sleep(INFINITE);
            return TRUE;
        default:
            // Logoff and shutdown reach the windows as WM_ENDSESSION.
            return FALSE;
    }
}

}  // namespace

void InstallTerminationHandlers(int argc, char* argv[]) {
    const bool joinConsole = std::any_of(argv + 1, argv + argc, [](const char* argument) {
        return std::strcmp(argument, kJoinConsoleOption) == 0;
    });
    if (!joinConsole) return;
    // Already attached (a console was handed down) or not started from a
    // console at all.
    const bool attached =
        AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;
    if (!attached) return;
    requestEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A program started in a process group of its own inherits Ctrl+C as
    // ignored; it is taken here.
    SetConsoleCtrlHandler(nullptr, FALSE);
    if (!requestEvent || !SetConsoleCtrlHandler(OnConsoleControl, TRUE))
        qWarning("Cannot watch for the console's Ctrl+C and close");
}

bool TerminationRequested() {
    return requested;
}

void OnTerminationSignal(std::function<void()> shutdown) {
    if (!requestEvent) return;
    auto* notifier = new QWinEventNotifier(requestEvent, QCoreApplication::instance());
    QObject::connect(notifier, &QWinEventNotifier::activated, notifier, [notifier, shutdown] {
        notifier->setEnabled(false);
        shutdown();
    });
}

void EndAtOnceOnTerminationSignal() {
    endAtOnce = true;
}

}  // namespace tastiro
