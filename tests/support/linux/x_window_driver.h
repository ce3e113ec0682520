#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace tastiro::testing {

// Drives the windows of an X server from outside, as a user's hands and eyes
// do: xdotool's XTEST input for keys and the pointer, and the X server's own
// answers for what windows show and where. It knows nothing of the program
// behind the windows nor of how it was started, so the Linux harness and the
// Wine harness drive their windows alike. Window ids are decimal, as
// xdotool's.
class XWindowDriver {
public:
    explicit XWindowDriver(std::string display) : display_(std::move(display)) {}

    const std::string& display() const { return display_; }

    // xdotool with these arguments; its exit code. A key is an X keysym name
    // ("z", "KP_1") or an X keycode as a number of two or more digits ("52").
    int Xdo(std::vector<std::string> args, std::string* output = nullptr) const;
    void KeyDown(const std::string& key) const;
    void KeyUp(const std::string& key) const;
    void Tap(const std::string& key) const;
    // Taps the keys one after the other.
    void TapInTurn(const std::vector<std::string>& keys) const;
    // Types the text key by key, slowly enough for a list that searches as
    // it is typed into.
    void Type(const std::string& text) const;
    // Moves the pointer to a point of the screen.
    void MovePointer(int x, int y) const;
    void MouseDown(int button = 1) const;
    void MouseUp(int button = 1) const;
    void Click(int button = 1) const;
    // Moves the pointer to a point of the screen and clicks there, in one
    // go (xdotool's one connection keeps the order).
    void ClickAt(int x, int y, int button = 1) const;
    // The X keyboard focus, as a window manager sets it on activation.
    void SetFocus(const std::string& window) const;
    bool NumLockIsOn() const;
    // Whether setxkbmap's query names this layout.
    bool HasKeyboardLayout(const std::string& layout) const;
    // Switches the keyboard layout (setxkbmap's arguments) and waits until
    // the server has installed it; false when it ignores it.
    bool SetKeyboardLayout(const std::vector<std::string>& setxkbmap) const;

    // What windows show is read straight from the X server, each time
    // afresh: a window may have moved since the last look (Wine moves one
    // when arrow keys come during a click on its title bar).
    bool IsVisible(const std::string& window) const;
    // Not managed by a window manager, as popups are.
    bool IsOverrideRedirect(const std::string& window) const;
    // The window's place on the screen (its border's outer corner) and its
    // size inside the border; nothing when it has gone.
    struct Box {
        int x, y, width, height;
    };
    std::optional<Box> Geometry(const std::string& window) const;
    std::string WindowName(const std::string& window) const;
    // The visible windows with their names, parents before their children.
    struct NamedWindow {
        std::string id, name;
    };
    std::vector<NamedWindow> VisibleWindows() const;
    // Visible windows whose name is exactly `caption`.
    std::vector<std::string> VisibleWindowsNamed(const std::string& caption) const;
    // Visible windows of a WM_CLASS.
    std::vector<std::string> VisibleWindowsOfClass(const std::string& windowClass) const;
    bool WaitUntilGone(const std::string& window, std::chrono::milliseconds timeout) const;
    // The visible windows' ids and names, one a line, for a failure message.
    std::string VisibleWindowNames() const;
    std::string RootWindow() const;
    // Another X client, a small window that takes the keyboard focus as it
    // shows; it ends with the value.
    std::unique_ptr<ChildProcess> StartOtherClient() const;

    // A screenshot of the whole screen as PNG.
    void Screenshot(const std::filesystem::path& file) const;

private:
    // A query whose output is parsed: standard output alone.
    std::string Query(std::vector<std::string> command) const;

    std::string display_;
};

// Waits until `windows` gives a window that `wanted` accepts (any, without
// it); the first, nothing on timeout.
std::optional<std::string> WaitForAnyWindow(
    const std::function<std::vector<std::string>()>& windows, std::chrono::milliseconds timeout,
    const std::function<bool(const std::string&)>& wanted = nullptr);

}  // namespace tastiro::testing
