/*
 * Builds a private desktop around the program, runs it there as a child process and drives it with
 * simulated input, reading back its windows, MIDI and printed output. The constructor brings up
 * the servers and receivers; Start launches the program, and WaitForMainWindow stores the window
 * id that key clicks and focus changes rely on. Window queries branch on weston_: when it is set
 * they ask the compositor, otherwise the X server through driver_. Pointer and key input goes
 * through driver_ on both platforms, since weston itself runs inside that X server.
 */
#include "program_under_test.h"

#include <stdlib.h>
#include <xcb/xcb.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "keyboard_layout.h"
#include "program_windows.h"
#include "text_files.h"
#include "wait.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()), nullptr);
    // A failed request yields no reply and so XCB_ATOM_NONE. The reply is allocated by xcb and
    // belongs to the caller, hence the free; free accepts null.
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
}

}  // namespace

std::string PlatformName(Platform platform) {
    return platform == Platform::kWayland ? "Wayland" : "X11";
}

void PrintTo(Platform platform, std::ostream* out) {
    *out << PlatformName(platform);
}

// The initializers depend on the declaration order in the header: scratchDir_ before scratch_, and
// xvfb_ before driver_, which needs the display name. weston_ comes next because it opens its
// window on that display.
ProgramUnderTest::ProgramUnderTest(Options options)
    : options_(std::move(options)), scratch_(scratchDir_.path()), driver_(xvfb_.display()) {
    if (options_.platform == Platform::kWayland)
        weston_ = std::make_unique<ScopedWeston>(display(), scratch_, RuntimeDir());
    if (options_.jackServer) {
        jack_ = std::make_unique<ScopedJackServer>(options_.synchronousJack);
        RegisterReceivers();
    }
    // Without settings no file is written, which differs from an empty string: that creates an
    // empty file.
    if (options_.settings) {
        fs::create_directories(SettingsFile().parent_path());
        std::ofstream(SettingsFile(), std::ios::binary) << *options_.settings;
    }
}

// Appends to receivers_, so whoever registers again has to empty the list first, as KillJack does
// for RestartJack. The names come from options_ alone: a receiver added by AddReceiver does not
// come back here.
void ProgramUnderTest::RegisterReceivers() {
    std::vector<std::string> names = options_.receiverNames;
    if (names.empty())
        for (int i = 1; i <= options_.receivers; ++i)
            names.push_back("receiver-" + std::to_string(i));
    for (const std::string& name : names)
        receivers_.push_back(std::make_unique<JackMidiReceiver>(jack_->name(), name));
}

void ProgramUnderTest::KillJack() {
    jack_->Kill();
    receivers_.clear();
}

void ProgramUnderTest::RestartJack() {
    jack_->Restart();
    RegisterReceivers();
}

// Replaces the receiver in its slot, so the indexes of the others stay as they are. An index out
// of range throws.
void ProgramUnderTest::RestartReceiver(int index) {
    std::unique_ptr<JackMidiReceiver>& receiver = receivers_.at(index);
    const std::string port = receiver->PortName();
    // The old client has to go before the new one registers, because JACK client names are unique
    // within a server. The port name was copied above, as it is gone with the receiver.
    receiver.reset();
    // A JACK port's full name is "client:port", so the part before the colon is the client name:
    // "receiver-1:in" would give "receiver-1".
    receiver = std::make_unique<JackMidiReceiver>(jack_->name(), port.substr(0, port.find(':')));
}

JackMidiReceiver& ProgramUnderTest::AddReceiver(const std::string& clientName) {
    return *receivers_.emplace_back(std::make_unique<JackMidiReceiver>(jack_->name(), clientName));
}

ProgramUnderTest::~ProgramUnderTest() {
    // The program ends first, while its servers still run, and then the other client. The
    // remaining members go in reverse order of declaration: receivers before the JACK server,
    // weston before the X server it runs in, and the scratch directory last.
    program_.reset();
    otherClient_.reset();
}

fs::path ProgramUnderTest::ConfigHome() const {
    return options_.configHome.value_or(scratch_ / "config");
}

fs::path ProgramUnderTest::SettingsFile() const {
    return ConfigHome() / "tastiro" / "midiConf.ini";
}

std::string ProgramUnderTest::ReadSettings() const {
    return ReadWholeFile(SettingsFile());
}

std::string ProgramUnderTest::Output() const {
    return ReadWholeFile(scratch_ / "output.txt");
}

fs::path ProgramUnderTest::RuntimeDir() const {
    fs::path dir = scratch_ / "runtime";
    fs::create_directories(dir);
    // The XDG base directory rules want a runtime directory that its owner alone can access, mode
    // 0700. Calling this again for an existing directory does no harm.
    fs::permissions(dir, fs::perms::owner_all);
    return dir;
}

std::vector<std::string> ProgramUnderTest::CommandLine() const {
    // The wrapper's words come first and the program's path last, so a wrapper such as setpriv
    // receives the program as the command to run.
    std::vector<std::string> argv = options_.wrapper;
    argv.push_back(options_.soundFont ? TASTIRO_NAMED_SOUNDFONT_PROGRAM_PATH
                                      : TASTIRO_PROGRAM_PATH);
    return argv;
}

ChildProcess::Environment ProgramUnderTest::Environment() const {
    // Without a server of its own the program must find none: a name no
    // server uses.
    std::string server =
        jack_ ? jack_->name() : "tastiro-no-server-" + scratch_.filename().string();
    // DISPLAY and QT_QPA_PLATFORM must stay entries 0 and 1: the Wayland branch below overwrites
    // them by index.
    ChildProcess::Environment env{{"DISPLAY", display()},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"JACK_DEFAULT_SERVER", server},
                                  {"XDG_CONFIG_HOME", ConfigHome().string()}};
    if (options_.soundServer.empty()) {
        // No desktop's sound server: JACK is the only audio.
        env.insert(env.end(), {{"XDG_RUNTIME_DIR", RuntimeDir().string()},
                               {"PIPEWIRE_REMOTE", (scratch_ / "no-pipewire").string()},
                               {"PULSE_SERVER", "unix:" + (scratch_ / "no-pulse").string()}});
    } else {
        // The sound server brings its own runtime directory, so none is set here. Its
        // XDG_CONFIG_HOME is left out, or it would compete with the one above that leads the
        // program to the settings file under test.
        for (const auto& entry : options_.soundServer)
            if (entry.first != "XDG_CONFIG_HOME") env.push_back(entry);
    }
    if (options_.soundFont) env.push_back({"TASTIRO_SOUNDFONT", options_.soundFont->string()});
    if (weston_) {
        // A Wayland client alone: no X server to fall back on. The socket by
        // its full path, whatever runtime directory a sound server brings.
        env[0].second = "";
        env[1].second = "wayland";
        env.push_back({"WAYLAND_DISPLAY", (weston_->runtimeDir() / weston_->socket()).string()});
    }
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    return env;
}

void ProgramUnderTest::Start(bool waitForMainWindow) {
    // Output() reads the file named here. Without waiting, mainWindow_ is not set by this call, so
    // a caller that goes on to use the main window calls WaitForMainWindow itself.
    program_ = std::make_unique<ChildProcess>(CommandLine(), Environment(),
                                              (scratch_ / "output.txt").string());
    if (waitForMainWindow) WaitForMainWindow();
}

int ProgramUnderTest::Xdo(std::vector<std::string> args, std::string* output) const {
    return driver_.Xdo(std::move(args), output);
}

ScopedWeston::Window ProgramUnderTest::WaylandWindow(const std::string& window) const {
    std::optional<ScopedWeston::Window> found = weston_->FindWindow(window);
    if (!found) throw std::runtime_error("no Wayland window " + window);
    return *found;
}

// A window that is gone gives 0 by 0 instead of throwing, so that polling code can ask about one
// that closes in the meantime; that size never matches the main window's.
std::pair<int, int> ProgramUnderTest::WindowSize(const std::string& window) const {
    if (weston_) {
        std::optional<ScopedWeston::Window> found = weston_->FindWindow(window);
        return found ? std::pair{found->width, found->height} : std::pair{0, 0};
    }
    const std::optional<XWindowDriver::Box> box = driver_.Geometry(window);
    return box ? std::pair{box->width, box->height} : std::pair{0, 0};
}

// Throws for a missing window, unlike WindowSize: callers aim the pointer by the result, and a
// made-up origin would send the click somewhere else.
std::pair<int, int> ProgramUnderTest::WindowOrigin(const std::string& window) const {
    if (weston_) return weston_->ClientOrigin(WaylandWindow(window));
    const std::optional<XWindowDriver::Box> box = driver_.Geometry(window);
    if (!box) throw std::runtime_error("no position for window " + window);
    return {box->x, box->y};
}

bool ProgramUnderTest::IsVisible(const std::string& window) const {
    if (weston_) return weston_->FindWindow(window).has_value();
    return driver_.IsVisible(window);
}

std::vector<std::string> ProgramUnderTest::WindowsNamed(const std::string& caption) const {
    if (!weston_) return driver_.VisibleWindowsNamed(caption);
    std::vector<std::string> windows;
    for (const ScopedWeston::Window& window : weston_->Windows())
        if (window.title == caption) windows.push_back(window.id);
    return windows;
}

bool ProgramUnderTest::IsMainWindowSized(const std::string& window) const {
    return WindowSize(window) == std::pair{kMainWidth, kMainHeight};
}

std::string ProgramUnderTest::WaitForMainWindow() {
    // The failure message box has the same caption: the main window is the
    // one of the keyboard's size.
    const std::optional<std::string> found =
        WaitForAnyWindow([&] { return WindowsNamed(kMainCaption); }, kTimeout,
                         [&](const std::string& window) { return IsMainWindowSized(window); });
    if (!found) throw std::runtime_error("the main window did not appear:\n" + Output());
    mainWindow_ = *found;
    Focus(mainWindow_);
    return mainWindow_;
}

std::vector<std::string> ProgramUnderTest::VisibleWindows(const std::string& caption) const {
    std::vector<std::string> windows = WindowsNamed(caption);
    std::erase_if(windows, [&](const std::string& window) {
        // The size test recognizes the main window even before WaitForMainWindow has stored its
        // id. It applies under the main caption alone, so a dialog with another caption is kept
        // whatever its size.
        return window == mainWindow_ || (caption == kMainCaption && IsMainWindowSized(window));
    });
    return windows;
}

std::optional<std::string> ProgramUnderTest::WaitForDialog(const std::string& caption,
                                                           std::chrono::milliseconds timeout) {
    return WaitForAnyWindow([&] { return VisibleWindows(caption); }, timeout);
}

bool ProgramUnderTest::WaitUntilGone(const std::string& window, std::chrono::milliseconds timeout) {
    if (!weston_) return driver_.WaitUntilGone(window, timeout);
    return WaitFor([&] { return !IsVisible(window); }, timeout);
}

void ProgramUnderTest::Focus(const std::string& window) {
    if (weston_) {
        // Compares the id of the window that weston reports as having the keyboard, so a focus
        // that is already right returns without a click.
        auto focused = [&] { return weston_->KeyboardFocus() == window; };
        // weston 10's kiosk shell gives a new window the keyboard, but not
        // the main window back when a dialog closes: a user clicks it.
        if (!WaitFor(focused, 500ms)) ClickToActivate(WaylandWindow(window));
        if (!WaitFor(focused, kTimeout))
            throw std::runtime_error("weston did not give window " + window + " the keyboard");
        return;
    }
    driver_.SetFocus(window);
}

void ProgramUnderTest::ClickToActivate(const ScopedWeston::Window& window) {
    auto [left, top] = weston_->ClientOrigin(window);
    // A frame higher than the client area means the window has a title bar. The client origin lies
    // below that bar, so 10 pixels above it is on the bar, where a click reaches no control of the
    // program.
    if (window.frameHeight > window.height) {  // on the title bar
        MovePointer(left + window.width / 2, top - 10);
        driver_.Click();
        return;
    }
    // Every click on the keys plays but the right one, which opens the menu.
    MovePointer(left + window.width / 2, top + window.height / 2);
    driver_.Click(3);
    // The menu has to be open before Escape is sent, or the key could reach the window ahead of
    // it. Waiting for it to close keeps later input from landing in the menu.
    if (!WaitForPopup()) throw std::runtime_error("the menu did not open");
    Tap("Escape");
    if (!WaitForPopup(false)) throw std::runtime_error("the menu did not close");
}

void ProgramUnderTest::RequestClose(const std::string& window) {
    if (weston_) {
        const ScopedWeston::Window wayland = WaylandWindow(window);
        // Equal heights mean there is no frame around the client area, and so no close button to
        // click.
        if (wayland.frameHeight == wayland.height)
            throw std::runtime_error("window " + window + " has no title bar");
        const std::vector<int> button = weston_->CloseButton(wayland);
        // The button is left, top, width and height: {500, 20, 24, 24} is clicked at its middle,
        // 512, 32.
        MovePointer(button[0] + button[2] / 2, button[1] + button[3] / 2);
        driver_.Click();
        return;
    }
    xcb_connection_t* connection = xcb_connect(display().c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        // xcb_connect returns an object even when it fails, and that still has to be released.
        xcb_disconnect(connection);
        throw std::runtime_error("cannot connect to " + display());
    }
    // Zeroed, so the data words not set below go out as 0.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    // The id is xdotool's decimal text; stoul throws when it is not a number.
    message.window = static_cast<xcb_window_t>(std::stoul(window));
    message.type = InternAtom(connection, "WM_PROTOCOLS");
    // By the ICCCM convention the message type is WM_PROTOCOLS, the first data word names the
    // protocol and the second carries a timestamp.
    message.data.data32[0] = InternAtom(connection, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so that the server has carried the message out before the
    // connection closes: a busy X server may drop the requests still unread
    // from a client that has gone.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&message)));
    // Closed before the error is looked at, so that both outcomes release the connection.
    xcb_disconnect(connection);
    if (error) {
        free(error);
        throw std::runtime_error("cannot send WM_DELETE_WINDOW to window " + window);
    }
}

void ProgramUnderTest::TakeFocusAway() {
    if (weston_) {
        // The socket is given by its bare name here, which the Wayland client library looks up in
        // XDG_RUNTIME_DIR; the two variables therefore have to belong together.
        otherClient_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"weston-simple-shm"},
            ChildProcess::Environment{{"WAYLAND_DISPLAY", weston_->socket()},
                                      {"XDG_RUNTIME_DIR", weston_->runtimeDir().string()}});
        // It takes no keyboard input itself: weston takes the keyboard from
        // the program when it activates the new window.
        bool taken = WaitFor(
            [&] {
                bool shown = false;
                for (const ScopedWeston::Window& window : weston_->Windows())
                    shown |= window.title == "simple-shm";
                // Both conditions count: the keyboard may be away from the main window for another
                // reason before the new window has appeared.
                return shown && weston_->KeyboardFocus() != mainWindow_;
            },
            kTimeout);
        if (!taken) throw std::runtime_error("weston-simple-shm did not take the keyboard");
        return;
    }
    otherClient_ = driver_.StartOtherClient();
}

void ProgramUnderTest::GiveFocusBack() {
    // The other client ends first, so that it no longer competes for the focus when the main
    // window asks for it.
    otherClient_.reset();
    Focus(mainWindow_);
}

bool ProgramUnderTest::SetKeyboardLayout(const std::vector<std::string>& setxkbmap) {
    // The layout is the last argument. Both this and the keymap count are read before the change;
    // a count taken afterwards could already include the new keymap, and the wait would run out. A
    // layout already in place is not waited for, as no new keymap need follow.
    const bool alreadySet = driver_.HasKeyboardLayout(setxkbmap.back());
    const int keymapsBefore = weston_ ? weston_->KeymapsSent() : 0;
    if (!driver_.SetKeyboardLayout(setxkbmap)) return false;
    // weston hands the X server's new keymap on to its clients.
    return !weston_ || alreadySet ||
           WaitFor([&] { return weston_->KeymapsSent() > keymapsBefore; }, kTimeout);
}

void ProgramUnderTest::RestartJackWithoutReceivers() {
    receivers_.clear();
    jack_->Restart();
}

void ProgramUnderTest::KillDisplay() {
    // On Wayland the X server underneath stays up, so the driver still has its display.
    weston_ ? weston_->Kill() : xvfb_.Kill();
}

void ProgramUnderTest::Screenshot(const fs::path& file) const {
    driver_.Screenshot(file);
}

void ProgramUnderTest::KeyDown(const std::string& key) {
    driver_.KeyDown(key);
}
void ProgramUnderTest::KeyUp(const std::string& key) {
    driver_.KeyUp(key);
}
void ProgramUnderTest::Tap(const std::string& key) {
    driver_.Tap(key);
}

void ProgramUnderTest::MovePointer(int x, int y) {
    // weston's X11 backend follows the pointer by its moves since it last
    // came into weston's window, and a busy weston can lose that track, so
    // that a click lands elsewhere (the program then gets no pointer event
    // at all). With no button held, the pointer leaves the window first and
    // comes in where it is going, which sets weston's track afresh.
    if (weston_ && buttonsHeld_ == 0) {
        auto [outsideX, outsideY] = weston_->PointOutside();
        driver_.MovePointer(outsideX, outsideY);
    }
    driver_.MovePointer(x, y);
}

void ProgramUnderTest::MoveTo(const std::string& window, int x, int y) {
    // The origin is read anew for each move, so a window that has moved since is still hit.
    auto [left, top] = WindowOrigin(window);
    MovePointer(left + x, top + y);
}

void ProgramUnderTest::MoveToKey(int keyIndex) {
    auto [x, y] = KeyPointInClient(keyIndex);
    MoveTo(mainWindow_, x, y);
}

void ProgramUnderTest::MouseDown(int button) {
    driver_.MouseDown(button);
    // MovePointer reads this count: while a button is held it moves straight to the target, so
    // that a drag does not pass outside weston's window. Each MouseDown therefore needs its
    // MouseUp. Single clicks go directly to driver_ and do not change the count.
    ++buttonsHeld_;
}
void ProgramUnderTest::MouseUp(int button) {
    driver_.MouseUp(button);
    --buttonsHeld_;
}

void ProgramUnderTest::ClickKey(int keyIndex, int button) {
    MoveToKey(keyIndex);
    driver_.Click(button);
}

void ProgramUnderTest::ClickAtTwips(const std::string& window, int leftTwips, int topTwips,
                                    int widthTwips, int heightTwips) {
    // Aims at the control's middle, worked out in twips and only then turned into pixels: left 300
    // and width 100 give 350 twips to divide.
    MoveTo(window, (leftTwips + widthTwips / 2) / kTwipsPerPixel,
           (topTwips + heightTwips / 2) / kTwipsPerPixel);
    driver_.Click();
}

bool ProgramUnderTest::MenuIsOpen() const {
    if (weston_) return weston_->PopupIsOpen();
    // The popup is a visible window of the program that the window manager
    // would not manage (override-redirect), as popups are.
    for (const std::string& window : driver_.VisibleWindowsOfClass("Tastiro")) {
        // The main window is passed over without asking for its attributes, as it is not a popup.
        if (window == mainWindow_) continue;
        if (driver_.IsOverrideRedirect(window)) return true;
    }
    return false;
}

bool ProgramUnderTest::WaitForPopup(bool open) {
    return WaitFor([&] { return MenuIsOpen() == open; }, kTimeout);
}

void ProgramUnderTest::OpenMenu() {
    MoveToKey(6);
    // The right button opens the menu without playing the key under the pointer.
    driver_.Click(3);
    if (!WaitForPopup()) throw std::runtime_error("the popup menu did not open");
}

void ProgramUnderTest::ChooseMenuEntry(int entry) {
    // Returns once the menu is open; keys sent earlier would go to the main window.
    OpenMenu();
    driver_.TapInTurn(MenuEntryKeys(entry));
}

std::optional<int> ProgramUnderTest::WaitForExit(std::chrono::milliseconds timeout) {
    return program_->Wait(timeout);
}

std::string ProgramUnderTest::Diagnosis() const {
    std::string windows;
    if (weston_) {
        for (const ScopedWeston::Window& window : weston_->Windows())
            windows += window.id + " " + window.title + "\n";
    } else {
        windows = driver_.VisibleWindowNames();
    }
    std::string stacks = "(no gdb)";
    // gdb attaches to the running process, prints the stacks and leaves. The time limit keeps a
    // stuck gdb from hanging the test in its turn. The program must have been started, as its pid
    // is needed.
    if (fs::exists("/usr/bin/gdb"))
        RunCommand({"/usr/bin/gdb", "-p", std::to_string(program_->pid()), "-batch", "-nx", "-ex",
                    "thread apply all bt"},
                   {}, &stacks, std::chrono::seconds(60));
    constexpr std::size_t kOutputShown = 8000;  // its end, where the trouble is
    const std::string output = Output();
    return "visible windows:\n" + windows + "\nprogram output:\n" +
           output.substr(output.size() > kOutputShown ? output.size() - kOutputShown : 0) +
           "\nstacks:\n" + stacks;
}

std::vector<Bytes> ProgramUnderTest::WaitForMidi(std::size_t count, int index,
                                                 std::chrono::milliseconds timeout) {
    // Running out of time is not reported here: the messages that did arrive are returned, and the
    // caller's comparison shows what is lacking.
    receiver(index).WaitForMessages(count, timeout);
    return receiver(index).Bytes();
}

void ProgramUnderTest::ClearMidi() {
    for (const auto& receiver : receivers_) receiver->Clear();
}

void ProgramUnderTest::Settle(std::chrono::milliseconds quiet) {
    auto total = [&] {
        std::size_t count = 0;
        for (const auto& receiver : receivers_) count += receiver->Messages().size();
        return count;
    };
    std::size_t before = total();
    // Returns after a whole quiet interval in which the total over the receivers did not change.
    // Totals of 3, 5 and 5 take two sleeps, 300 ms with the default.
    for (;;) {
        std::this_thread::sleep_for(quiet);
        std::size_t now = total();
        if (now == before) return;
        before = now;
    }
}

}  // namespace tastiro::testing
