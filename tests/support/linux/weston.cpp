#include "weston.h"

#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "temporary_directory.h"
#include "wait.h"

namespace tastiro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Smaller than the X screen, so that the pointer can leave weston's window
// (which lies at the screen's corner).
constexpr int kOutputWidth = 960;
constexpr int kOutputHeight = 720;

// The kiosk shell places every window centred, so the tests know where it
// is; idle-time 0 keeps the output from blanking in a long test.
std::string Config() {
    return "[core]\nshell=kiosk-shell.so\nidle-time=0\n"
           "[output]\nname=X1\nmode=" +
           std::to_string(kOutputWidth) + "x" + std::to_string(kOutputHeight) +
           "\n[keyboard]\nrepeat-rate=40\nrepeat-delay=400\n";
}

// Qt's decoration (bradient) in Qt 6.4: the close button's place in the
// title bar, from the frame's right edge and top.
constexpr int kCloseButtonSize = 18;
constexpr int kCloseButtonRightMargin = 8;
constexpr int kTitleBarHeight = 30;

// One line of the protocol log:
// [time][proto] client 0x5580... rq xdg_toplevel@19.set_title("Tastiro")
const std::regex kMessage(
    R"(^\[[^\]]*\]\[proto\] client (0x[0-9a-f]+) (rq|ev) ([a-z_0-9]+@[0-9]+)\.([a-z_0-9]+)\((.*)\)$)");

std::vector<std::string> Arguments(const std::string& text) {
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(", ", start);
        if (comma == std::string::npos) comma = text.size();
        arguments.push_back(text.substr(start, comma - start));
        start = comma + 2;
    }
    return arguments;
}

// "new id xdg_surface@42" or "wl_surface@40": the object.
std::string ObjectOf(const std::string& argument) {
    return argument.substr(argument.rfind(' ') + 1);
}

}  // namespace

ScopedWeston::ScopedWeston(const std::string& xDisplay, const fs::path& dir,
                           const fs::path& runtimeDir)
    : runtimeDir_(runtimeDir), socket_("tastiro-weston"), log_(dir / "weston.log") {
    const fs::path config = dir / "weston.ini";
    std::ofstream(config) << Config();
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"weston", "--backend=x11-backend.so", "--socket=" + socket_,
                                 "--use-pixman", "-c", config.string(), "--log=" + log_.string(),
                                 "--logger-scopes=log,proto"},
        ChildProcess::Environment{{"DISPLAY", xDisplay},
                                  {"XDG_RUNTIME_DIR", runtimeDir_.string()},
                                  {"WAYLAND_DISPLAY", ""}},
        (dir / "weston-output.txt").string());
    // The socket comes last in weston's start, after its output window.
    if (!WaitFor([&] { return fs::exists(runtimeDir_ / socket_) || !server_->Running(); }, 10s) ||
        !server_->Running())
        throw std::runtime_error("weston did not start:\n" + ReadFile(log_));
    // Keys typed into the X server go to weston's window. Its X11 backend
    // follows the pointer by relative motion from where the pointer entered
    // the window: the pointer enters once from outside, so that weston's
    // pointer is where the X server's is.
    if (RunCommand({"xdotool", "search", "--sync", "--classname", "^weston-", "windowfocus",
                    "--sync", "mousemove", "--sync", std::to_string(kOutputWidth + 10),
                    std::to_string(kOutputHeight + 10), "mousemove", "--sync", "1", "1"},
                   {{"DISPLAY", xDisplay}}, nullptr, 10s) != 0)
        throw std::runtime_error("weston's window cannot take the X focus and the pointer");
}

void ScopedWeston::Kill() {
    server_->Signal(SIGKILL);
    server_->Wait(5s);
}

ScopedWeston::~ScopedWeston() {
    server_->Signal(SIGTERM);
    server_->Wait(5s);
}

std::vector<ScopedWeston::Window> ScopedWeston::Windows() {
    Update();
    std::vector<Window> windows;
    for (const std::string& id : toplevelOrder_) {
        auto found = toplevels_.find(id);
        if (found != toplevels_.end() && found->second.mapped) windows.push_back(found->second);
    }
    return windows;
}

std::optional<ScopedWeston::Window> ScopedWeston::FindWindow(const std::string& id) {
    for (const Window& window : Windows())
        if (window.id == id) return window;
    return std::nullopt;
}

bool ScopedWeston::PopupIsOpen() {
    Update();
    return !popups_.empty();
}

std::optional<std::string> ScopedWeston::KeyboardFocus() {
    Update();
    if (!focusedSurface_) return std::nullopt;
    for (const auto& [toplevel, xdgSurface] : xdgSurfaceOfToplevel_)
        if (surfaceOfXdgSurface_[xdgSurface] == *focusedSurface_) return toplevel;
    return std::nullopt;
}

int ScopedWeston::KeymapsSent() {
    Update();
    return keymaps_;
}

std::pair<int, int> ScopedWeston::PointOutside() const {
    return {kOutputWidth + 20, kOutputHeight + 20};
}

std::pair<int, int> ScopedWeston::ClientOrigin(const Window& window) const {
    // Qt's decoration has borders of one width left, right and below, and
    // the title bar above; an undecorated window's frame is its client area.
    const int border = (window.frameWidth - window.width) / 2;
    const int titleBar = window.frameHeight - window.height - border;
    return {(kOutputWidth - window.frameWidth) / 2 + border,
            (kOutputHeight - window.frameHeight) / 2 + titleBar};
}

std::vector<int> ScopedWeston::CloseButton(const Window& window) const {
    const int frameLeft = (kOutputWidth - window.frameWidth) / 2;
    const int frameTop = (kOutputHeight - window.frameHeight) / 2;
    return {frameLeft + window.frameWidth - kCloseButtonSize - kCloseButtonRightMargin,
            frameTop + (kTitleBarHeight - kCloseButtonSize) / 2, kCloseButtonSize,
            kCloseButtonSize};
}

void ScopedWeston::Update() {
    std::ifstream in(log_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logRead_));
    std::stringstream text;
    text << in.rdbuf();
    const std::string added = text.str();
    // Only whole lines: weston may be half-way through writing the last one.
    std::size_t start = 0;
    for (std::size_t end; (end = added.find('\n', start)) != std::string::npos; start = end + 1)
        Take(added.substr(start, end - start));
    logRead_ += start;
}

void ScopedWeston::Take(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, kMessage)) return;
    const std::string client = match[1].str() + "/";
    const bool request = match[2] == "rq";
    const std::string object = client + match[3].str();
    const std::string method = match[4];
    const std::vector<std::string> arguments = Arguments(match[5]);
    const std::string interface = match[3].str().substr(0, match[3].str().find('@'));
    auto argumentObject = [&](std::size_t i) { return client + ObjectOf(arguments.at(i)); };

    if (!request) {
        if (interface == "wl_keyboard" && method == "enter") focusedSurface_ = argumentObject(1);
        if (interface == "wl_keyboard" && method == "leave" && focusedSurface_ == argumentObject(1))
            focusedSurface_.reset();
        if (interface == "wl_keyboard" && method == "keymap") ++keymaps_;
        return;
    }
    if (interface == "xdg_wm_base" && method == "get_xdg_surface") {
        surfaceOfXdgSurface_[argumentObject(0)] = argumentObject(1);
    } else if (interface == "xdg_surface" && method == "get_toplevel") {
        const std::string toplevel = argumentObject(0);
        toplevels_[toplevel] = Window{};
        toplevels_[toplevel].id = toplevel;
        toplevelOrder_.push_back(toplevel);
        xdgSurfaceOfToplevel_[toplevel] = object;
    } else if (interface == "xdg_surface" && method == "get_popup") {
        popups_.insert(argumentObject(0));
    } else if (interface == "xdg_popup" && method == "destroy") {
        popups_.erase(object);
    } else if (interface == "xdg_toplevel" && method == "set_title") {
        const std::string quoted = match[5];
        toplevels_[object].title = quoted.substr(1, quoted.size() - 2);
    } else if (interface == "xdg_toplevel" && method == "set_min_size") {
        toplevels_[object].width = std::stoi(arguments.at(0));
        toplevels_[object].height = std::stoi(arguments.at(1));
    } else if (interface == "xdg_toplevel" && method == "destroy") {
        toplevels_.erase(object);
        xdgSurfaceOfToplevel_.erase(object);
    } else if (interface == "xdg_surface" && method == "set_window_geometry") {
        for (auto& [toplevel, xdgSurface] : xdgSurfaceOfToplevel_) {
            if (xdgSurface != object) continue;
            toplevels_[toplevel].frameWidth = std::stoi(arguments.at(2));
            toplevels_[toplevel].frameHeight = std::stoi(arguments.at(3));
        }
    } else if (interface == "wl_surface" && method == "attach") {
        if (arguments.at(0) == "nil")
            attached_.erase(object);
        else
            attached_.insert(object);
    } else if (interface == "wl_surface" && method == "commit" && attached_.count(object)) {
        for (auto& [toplevel, xdgSurface] : xdgSurfaceOfToplevel_)
            if (surfaceOfXdgSurface_[xdgSurface] == object) toplevels_[toplevel].mapped = true;
    }
}

}  // namespace tastiro::testing
