/*
 * Logs start-up phases with a steady-clock time in microseconds, and catches a window's first
 * paint with a one-shot event filter. With debug logging off, no time is read and no filter
 * installed.
 */
#include "startup_trace.h"

#include <QEvent>
#include <QObject>
#include <chrono>

namespace tastiro {

Q_LOGGING_CATEGORY(startupLog, "tastiro.startup", QtWarningMsg)

namespace {

class FirstPaintTrace : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        // Marked once the window has painted, from the event loop's next turn.
        watched->removeEventFilter(this);
        // The filter runs before the window handles the event, so a direct call would log too
        // early.
        QMetaObject::invokeMethod(
            this,
            [this] {
                TraceStartup("first paint");
                deleteLater();
            },
            Qt::QueuedConnection);
        return false;
    }
};

}  // namespace

void TraceStartup(const char* phase) {
    if (!startupLog().isDebugEnabled()) return;
    auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    qCDebug(startupLog, "%s %lld", phase, static_cast<long long>(now.count()));
}

void TraceFirstPaint(QObject* window) {
    if (!startupLog().isDebugEnabled()) return;
    // The window is the filter's parent, so it frees a filter that never saw a paint.
    window->installEventFilter(new FirstPaintTrace(window));
}

}  // namespace tastiro
