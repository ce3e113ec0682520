#pragma once

#include <functional>

namespace tastiro {

// When the connection to the window system breaks (the X server or the
// Wayland compositor has gone: a session that crashed, a remote connection
// dropped), Qt warns. Qt 6.4 then ends the process itself, with status 1:
// exit(1) on X11, from the main thread, and _exit(1) on Wayland, from the
// main thread or one of Qt's Wayland event threads; no event loop runs
// again. A Qt that reconnects to a restarted compositor (QT_WAYLAND_RECONNECT)
// goes on instead. While this watch lasts, `secure` runs at each such
// warning: on the main thread, which the warning thread hands it to, and on
// the warning thread only where the main thread does not take it within a
// second. It runs too at any exit() before the program's own shutdown.
// `secure` must leave the program able to go on, and be safe from any
// thread: it must never close the port for good.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(std::function<void()> secure);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;
};

}  // namespace tastiro
