#pragma once

#include <functional>

namespace tastiro {

// When the connection to the window system breaks (the X server or the
// Wayland compositor has gone: a session that crashed, a remote connection
// dropped), Qt warns and ends the process itself, with status 1: exit(1) on
// X11, from the main thread, and _exit(1) on Wayland, from the main thread
// or one of Qt's Wayland event threads. No event loop runs again, and no
// window may be touched. While this watch lasts, `end` runs then, once,
// before the process ends: the part of the shutdown that needs no window.
// It runs too for any other exit() before the program's own shutdown.
class EndOnDisplayLoss {
public:
    explicit EndOnDisplayLoss(std::function<void()> end);
    ~EndOnDisplayLoss();
    EndOnDisplayLoss(const EndOnDisplayLoss&) = delete;
    EndOnDisplayLoss& operator=(const EndOnDisplayLoss&) = delete;
};

}  // namespace tastiro
