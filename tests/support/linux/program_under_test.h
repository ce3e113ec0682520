#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "first_run_settings.h"
#include "jack_midi_receiver.h"
#include "jack_server.h"
#include "temporary_directory.h"
#include "weston.h"
#include "x_window_driver.h"
#include "xvfb.h"

namespace tastiro::testing {

using Bytes = std::vector<uint8_t>;

// The window system the program runs on: its own X server, or weston nested
// in its own X server (input and screenshots go through the X server either
// way).
enum class Platform { kX11, kWayland };
std::string PlatformName(Platform platform);
void PrintTo(Platform platform, std::ostream* out);

// The real program, build/bin/tastiro, run the way a user runs it and driven
// only from outside: its own X server, its own JACK server with MIDI
// receivers, a private settings directory, xdotool for input and signals for
// the ends a desktop sends.
//
// The receivers are registered before the program starts, so with the
// built-in synthesizer as device 0 and no ALSA ports, receiver i is device
// i + 1.
class ProgramUnderTest {
public:
    struct Options {
        Platform platform = Platform::kX11;
        bool jackServer = true;
        // See ScopedJackServer: exact tests want every message delivered.
        bool synchronousJack = true;
        int receivers = 1;
        // The receivers' JACK client names in the order they register; when
        // set, in place of `receivers` receivers named "receiver-1", ...
        std::vector<std::string> receiverNames{};
        // The settings file's content before the start; nothing: no file.
        std::optional<std::string> settings{};
        // Put in front of the program's command line (e.g. setpriv).
        std::vector<std::string> wrapper{};
        // The built-in synthesizer's soundfont in place of the system's:
        // the program's build that takes it from its environment runs.
        std::optional<std::filesystem::path> soundFont{};
        // Replaces the private XDG_CONFIG_HOME when set.
        std::optional<std::filesystem::path> configHome{};
        // The environment of a private PipeWire or PulseAudio server for
        // the built-in synthesizer (ScopedPipeWireServer::Environment());
        // without one no desktop sound server is reachable.
        ChildProcess::Environment soundServer{};
        // More variables for the program, set after all others.
        ChildProcess::Environment environment{};
    };

    // Starts the servers and receivers and writes the settings; the program
    // itself starts with Start().
    explicit ProgramUnderTest(Options options);
    ProgramUnderTest() : ProgramUnderTest(Options{}) {}
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    // Starts the program; with `waitForMainWindow` returns once its main
    // window is visible and has the keyboard focus (throws when it never
    // shows).
    void Start(bool waitForMainWindow = true);

    // How Start runs the program, for a test that runs it another way (from
    // a terminal's shell): its command line and what it adds to the
    // environment.
    std::vector<std::string> CommandLine() const;
    ChildProcess::Environment Environment() const;

    // The X server's display, for input, layouts and screenshots.
    const std::string& display() const { return xvfb_.display(); }
    // Input and windows on that X server.
    const XWindowDriver& driver() const { return driver_; }
    ScopedJackServer& jack() { return *jack_; }
    // Restarts the JACK server without the receivers, which end with it
    // (libjack cannot close a client whose server has gone).
    void RestartJackWithoutReceivers();
    // Kills the JACK server as a crash would and closes the receivers, whose
    // client died with it.
    void KillJack();
    // Starts the killed server again with receivers of the same names.
    void RestartJack();
    // Receiver `index` ends and a new one registers under its name while the
    // server runs on, as a synthesizer restarted by its user does.
    void RestartReceiver(int index = 0);
    // A receiver of this client name registers while the program runs; its
    // index is the next one.
    JackMidiReceiver& AddReceiver(const std::string& clientName);
    JackMidiReceiver& receiver(int index = 0) { return *receivers_.at(index); }
    ChildProcess& process() { return *program_; }
    std::filesystem::path ConfigHome() const;
    std::filesystem::path SettingsFile() const;
    // The settings file's content; empty when it does not exist.
    std::string ReadSettings() const;
    // What the program printed.
    std::string Output() const;
    std::filesystem::path ScratchDir() const { return scratch_; }

    // Windows. Ids are xdotool's decimal window ids.
    const std::string& mainWindow() const { return mainWindow_; }
    std::string WaitForMainWindow();
    // Visible windows with exactly this caption, the main window left out.
    std::vector<std::string> VisibleWindows(const std::string& caption) const;
    // Waits for a visible window with the caption other than the main
    // window: a dialog or the failure message box; nothing on timeout.
    std::optional<std::string> WaitForDialog(const std::string& caption,
                                             std::chrono::milliseconds timeout = kTimeout);
    bool WaitUntilGone(const std::string& window, std::chrono::milliseconds timeout = kTimeout);
    bool IsVisible(const std::string& window) const;
    // The window's size in pixels.
    std::pair<int, int> WindowSize(const std::string& window) const;
    // Where the window's client area lies on the screen.
    std::pair<int, int> WindowOrigin(const std::string& window) const;
    // Gives the window the keyboard focus, as activation by a window manager
    // would (none runs on the X server). On Wayland only the compositor can:
    // this waits until weston has given it (throws when it never does).
    void Focus(const std::string& window);
    // Asks the window to close the way a window manager's close button
    // does: a WM_DELETE_WINDOW client message; on Wayland a click on the
    // close button of the window's own title bar.
    void RequestClose(const std::string& window);
    // Another client takes the keyboard focus (an X client, or a Wayland
    // client that weston activates), until GiveFocusBack.
    void TakeFocusAway();
    void GiveFocusBack();
    // Switches the X server's keyboard layout (setxkbmap arguments) and
    // waits until the program has it; false when the server ignores it.
    bool SetKeyboardLayout(const std::vector<std::string>& setxkbmap);
    // The window system goes away under the program: the X server, or on
    // Wayland the compositor.
    void KillDisplay();
    // A screenshot of the whole screen as PNG.
    void Screenshot(const std::filesystem::path& file) const;

    // Input through xdotool. A key is an X keysym name ("z", "KP_1") or an
    // X keycode as a number of two or more digits ("52").
    int Xdo(std::vector<std::string> args, std::string* output = nullptr) const;
    void KeyDown(const std::string& key);
    void KeyUp(const std::string& key);
    void Tap(const std::string& key);
    // Moves the pointer to a point of a window, in pixels.
    void MoveTo(const std::string& window, int x, int y);
    // Moves the pointer onto a key of the main window: the middle of the
    // face, below the black keys for a white key.
    void MoveToKey(int keyIndex);
    void MouseDown(int button = 1);
    void MouseUp(int button = 1);
    void ClickKey(int keyIndex, int button = 1);
    // Clicks a dialog control at its place in twips (relative to the
    // dialog's client area).
    void ClickAtTwips(const std::string& window, int leftTwips, int topTwips, int widthTwips,
                      int heightTwips);
    // Right-clicks the main window and waits for the popup menu.
    void OpenMenu();
    // Opens the popup menu and chooses entry 0 "設定変更", 1 "ドラムの割り当て"
    // or 2 "終了" with the keyboard.
    void ChooseMenuEntry(int entry);
    // True while a popup of the program is open: the menu, or a drop-down
    // list's list.
    bool MenuIsOpen() const;
    // Waits until a popup is open (or, with false, until none is).
    bool WaitForPopup(bool open = true);

    // The program's exit status once it has ended within the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kTimeout);
    // For a failure message when the program hangs: its visible windows, what
    // it printed and, where gdb is installed, every thread's stack.
    std::string Diagnosis() const;
    // What receiver `index` got since the last ClearMidi.
    std::vector<Bytes> Midi(int index = 0) const { return receivers_.at(index)->Bytes(); }
    // Forgets what every receiver got.
    void ClearMidi();
    // Waits until receiver `index` holds at least `count` messages and gives
    // all of them.
    std::vector<Bytes> WaitForMidi(std::size_t count, int index = 0,
                                   std::chrono::milliseconds timeout = kTimeout);
    // Lets messages in flight arrive: the program sends at once and JACK
    // delivers within a period, so a short quiet time means nothing more comes.
    void Settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));

    static constexpr std::chrono::milliseconds kTimeout{10000};

private:
    std::filesystem::path RuntimeDir() const;
    // Visible windows with exactly this caption, the main window included.
    std::vector<std::string> WindowsNamed(const std::string& caption) const;
    bool IsMainWindowSized(const std::string& window) const;

    // The Wayland window a window id names; throws when it is gone.
    ScopedWeston::Window WaylandWindow(const std::string& window) const;
    // Moves the pointer to a point of the screen.
    void MovePointer(int x, int y);
    // A click that makes weston give the window the keyboard.
    void ClickToActivate(const ScopedWeston::Window& window);

    Options options_;
    TemporaryDirectory scratchDir_;
    std::filesystem::path scratch_;
    ScopedXvfb xvfb_;
    XWindowDriver driver_;
    std::unique_ptr<ScopedWeston> weston_;
    int buttonsHeld_ = 0;  // by MouseDown, not yet released
    std::unique_ptr<ChildProcess> otherClient_;
    void RegisterReceivers();

    std::unique_ptr<ScopedJackServer> jack_;
    std::vector<std::unique_ptr<JackMidiReceiver>> receivers_;
    std::unique_ptr<ChildProcess> program_;
    std::string mainWindow_;
};

}  // namespace tastiro::testing
