#include "display_loss.h"

#include <QCoreApplication>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "log.h"

namespace tastiro {
namespace {

constexpr auto kMainThreadsTurn = std::chrono::seconds(1);

std::mutex secureLock;         // one run of `secure` at a time
std::function<void()> secure;  // while a watch lasts
std::thread::id mainThread;
QtMessageHandler nextHandler = nullptr;

// The warnings Qt's window-system plugins give when the connection breaks,
// just before they end the process or reconnect.
bool IsDisplayLossExitWarning(QtMsgType type, const QString& message) {
    return type == QtWarningMsg && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                                    message.startsWith(QLatin1String("The Wayland connection")));
}

void Secure() {
    std::lock_guard lock(secureLock);
    if (secure) secure();
}

// One hand-over of the work to the main thread: whichever thread claims it
// first runs it, and the warning thread returns only once it has run.
struct HandOver {
    std::mutex lock;
    std::condition_variable done;
    bool claimed = false;
    bool ran = false;

    bool Claim() {
        std::lock_guard guard(lock);
        return !std::exchange(claimed, true);
    }
    void Run() {
        Secure();
        std::lock_guard guard(lock);
        ran = true;
        done.notify_all();
    }
};

void SecureOnTheMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    if (std::this_thread::get_id() == mainThread || !app) {
        Secure();
        return;
    }
    auto handOver = std::make_shared<HandOver>();
    QMetaObject::invokeMethod(
        app,
        [handOver] {
            if (handOver->Claim()) handOver->Run();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(handOver->lock);
    if (handOver->done.wait_for(lock, kMainThreadsTurn, [&] { return handOver->ran; })) return;
    if (handOver->claimed) {
        // The main thread has begun: Qt may end the process once this
        // returns.
        handOver->done.wait(lock, [&] { return handOver->ran; });
        return;
    }
    handOver->claimed = true;
    lock.unlock();
    handOver->Run();
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (nextHandler) nextHandler(type, context, message);  // the log keeps why the program ended
    if (IsDisplayLossExitWarning(type, message)) SecureOnTheMainThread();
}

// At exit() Qt may have destroyed its logging already: the log goes to
// standard error.
void OnExit() {
    SetLogHandler(nullptr);
    Secure();
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> secureAction) {
    {
        std::lock_guard lock(secureLock);
        secure = std::move(secureAction);
        mainThread = std::this_thread::get_id();
    }
    static const bool registered = std::atexit(OnExit) == 0;
    if (!registered) qWarning("Cannot watch for an exit");
    nextHandler = qInstallMessageHandler(OnQtMessage);
}

DisplayLossWatch::~DisplayLossWatch() {
    qInstallMessageHandler(nextHandler);
    std::lock_guard lock(secureLock);
    secure = nullptr;
}

}  // namespace tastiro
