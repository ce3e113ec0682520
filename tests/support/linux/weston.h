#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace tastiro::testing {

// A weston compositor of its own, nested in an X server through weston's X11
// backend, on a private socket in a private runtime directory; stopped when
// it goes out of scope. Input injected into the X server (XTest) reaches the
// Wayland client that has weston's focus; the X server's keyboard layout is
// weston's.
//
// Wayland tells clients nothing of other windows, so the tests learn what the
// clients do from weston's protocol log: which windows exist under which
// title and size, whether a popup is open, who has the keyboard. The kiosk
// shell puts every window at a known place: centred on the one output.
class ScopedWeston {
public:
    // A top-level window as its client described it. Ids are the client's
    // and its xdg_toplevel's: "0x55d0c2a4b0/xdg_toplevel@19".
    struct Window {
        std::string id;
        std::string title;
        int width = 0, height = 0;            // the client area (min = max size)
        int frameWidth = 0, frameHeight = 0;  // with the client's decorations
        bool mapped = false;                  // a buffer has been committed
    };

    // Its configuration and log go to `dir`, its socket to `runtimeDir`.
    ScopedWeston(const std::string& xDisplay, const std::filesystem::path& dir,
                 const std::filesystem::path& runtimeDir);
    ~ScopedWeston();
    ScopedWeston(const ScopedWeston&) = delete;
    ScopedWeston& operator=(const ScopedWeston&) = delete;

    // Ends the compositor at once under its clients, as a crash would.
    void Kill();

    // For WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
    const std::string& socket() const { return socket_; }
    const std::filesystem::path& runtimeDir() const { return runtimeDir_; }

    // The mapped top-level windows, oldest first.
    std::vector<Window> Windows();
    std::optional<Window> FindWindow(const std::string& id);
    bool PopupIsOpen();
    // The window whose surface has the keyboard; nothing when none has.
    std::optional<std::string> KeyboardFocus();
    // How often weston has handed a keymap to a client: each change of the X
    // server's layout hands it again.
    int KeymapsSent();
    // A point of the X screen outside weston's window.
    std::pair<int, int> PointOutside() const;
    // The screen position of a window's client area.
    std::pair<int, int> ClientOrigin(const Window& window) const;
    // The screen rectangle of the close button that Qt's decoration draws
    // in a decorated window's title bar: left, top, width, height.
    std::vector<int> CloseButton(const Window& window) const;

private:
    // Reads the protocol log's new complete lines into the state below.
    void Update();
    void Take(const std::string& line);

    std::filesystem::path runtimeDir_;
    std::string socket_;
    std::filesystem::path log_;
    std::unique_ptr<ChildProcess> server_;

    std::size_t logRead_ = 0;
    std::vector<std::string> toplevelOrder_;
    std::map<std::string, Window> toplevels_;
    std::map<std::string, std::string> surfaceOfXdgSurface_;  // xdg_surface -> wl_surface
    std::map<std::string, std::string> xdgSurfaceOfToplevel_;
    std::set<std::string> attached_;  // surfaces with a buffer attached, to commit
    std::set<std::string> popups_;
    std::optional<std::string> focusedSurface_;
    int keymaps_ = 0;
};

}  // namespace tastiro::testing
