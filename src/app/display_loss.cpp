#include "display_loss.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log.h"

namespace tastiro {
namespace {

std::mutex endLock;
std::function<void()> endAction;  // while a watch lasts, until it has run
std::atomic<bool> ended{false};
std::thread::id mainThread;
QtMessageHandler nextHandler = nullptr;

// The warnings Qt's window-system plugins give just before they end the
// process.
bool IsDisplayLossExitWarning(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                                    message.startsWith(QLatin1String("The Wayland connection")));
}

void EndOnce() {
    std::lock_guard lock(endLock);
    if (!endAction) return;
    const std::function<void()> end = std::move(endAction);
    endAction = nullptr;
    end();
    ended = true;
}

// Runs the end on the main thread, which uses the port and the settings;
// another thread that saw the loss leaves it the main thread's, which meets
// the same broken connection at its next event, and takes it over only when
// the main thread is held up elsewhere.
void EndWithoutTheDisplay() {
    if (std::this_thread::get_id() != mainThread) {
        constexpr auto kMainThreadsTurn = std::chrono::seconds(1);
        const auto deadline = std::chrono::steady_clock::now() + kMainThreadsTurn;
        while (!ended && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EndOnce();
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (nextHandler) nextHandler(type, context, message);  // the log keeps why the program ended
    if (IsDisplayLossExitWarning(type, message)) EndWithoutTheDisplay();
}

// At exit() Qt may have destroyed its logging already: the log goes to
// standard error.
void OnExit() {
    SetLogHandler(nullptr);
    EndOnce();
}

}  // namespace

EndOnDisplayLoss::EndOnDisplayLoss(std::function<void()> end) {
    {
        std::lock_guard lock(endLock);
        endAction = std::move(end);
        mainThread = std::this_thread::get_id();
    }
    static const bool registered = std::atexit(OnExit) == 0;
    if (!registered) qWarning("Cannot watch for an exit");
    nextHandler = qInstallMessageHandler(OnQtMessage);
}

EndOnDisplayLoss::~EndOnDisplayLoss() {
    qInstallMessageHandler(nextHandler);
    std::lock_guard lock(endLock);
    endAction = nullptr;
}

}  // namespace tastiro
