#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "pulse_daemon.h"
#include "x_window_driver.h"
#include "xvfb.h"

namespace tastiro::testing {

using Bytes = std::vector<uint8_t>;

// The real Windows program, tastiro.exe, run under Wine the way a user runs a
// portable copy: the exe in a folder of its own with its settings file beside
// it. Each run has its own X server, whose keyboard layout is set before Wine
// starts (Wine reads it once), its own Wine prefix (a copy of the prepared
// one, so its own wineserver) and its own MIDI output devices: the recording
// winmm.dll beside the exe, which writes what each device receives to a log.
// It is driven only from outside: xdotool for keys and the mouse, Wine's own
// tools for the ways Windows tells a program to end.
class WineProgram {
public:
    struct Options {
        // setxkbmap's arguments.
        std::vector<std::string> layout{"-model", "jp106", "-layout", "jp"};
        // The recording devices' names, device 0 first; none: no MIDI device.
        std::vector<std::string> devices{"Tastiro Recorder"};
        // The settings file's content before the start; nothing: no file (a
        // first run, which chooses the built-in synthesizer).
        std::optional<std::string> settings{};
        // In a Wine virtual desktop (Wine's explorer draws a desktop into one
        // X window, and the program's windows get Windows' title bars).
        bool virtualDesktop = false;
        // The built-in synthesizer can play: its soundfont lies beside the
        // exe, as the installer and the zip put it, and Wine plays into a
        // PulseAudio daemon of the run's own. Without, neither is there.
        bool synthesizer = false;
        // Wine's X input method, on by default in Wine. Off, a dead key
        // reaches the program as key messages, as on Windows; with it on,
        // Wine gives no program a dead key's press and drops the key after.
        bool xInputMethod = true;
        // The locale Wine runs in, which sets its ANSI code page: Japanese,
        // as the program's users. Wine gives some keys of European layouts
        // wrong scan codes under a UTF-8 locale, and right ones under "C".
        std::string locale = "ja_JP.UTF-8";
    };

    explicit WineProgram(Options options);
    WineProgram() : WineProgram(Options{}) {}
    ~WineProgram();
    WineProgram(const WineProgram&) = delete;
    WineProgram& operator=(const WineProgram&) = delete;

    // Starts the program; with `waitForMainWindow` returns once the main
    // window is visible and has the keyboard focus (throws when it never
    // shows).
    void Start(bool waitForMainWindow = true);
    // The devices of the next start (a restart after the program ended).
    void SetDevices(std::vector<std::string> devices) { options_.devices = std::move(devices); }
    const std::string& display() const { return xvfb_.display(); }
    // Input and windows on that X server.
    const XWindowDriver& driver() const { return driver_; }
    std::filesystem::path ScratchDir() const { return scratch_; }
    // The settings file beside the exe.
    std::filesystem::path SettingsFile() const;
    // The file the program keeps in %APPDATA%\tastiro when none lay beside
    // the exe at its start; empty when there is none.
    std::filesystem::path AppDataSettingsFile() const;
    // The settings file's content; empty when it does not exist.
    std::string ReadSettings() const;
    // What Wine and the program printed.
    std::string Output() const;

    // The recording devices' log, one call a line (recording_winmm.cpp).
    std::vector<std::string> CallLog() const;
    // What device `device` received since the last ClearMidi.
    std::vector<Bytes> Midi(int device = 0) const;
    // Waits until the device has received at least `count` messages.
    std::vector<Bytes> WaitForMidi(std::size_t count, int device = 0,
                                   std::chrono::milliseconds timeout = kTimeout);
    void ClearMidi();
    // Waits until no call has come for a while: the program sends at once,
    // so nothing more is on its way.
    void Settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

    // Windows: xdotool's decimal ids of Wine's X windows, which hold the
    // frame Wine draws (title bar and border) around the client area.
    const std::string& mainWindow() const { return mainWindow_; }
    std::string WaitForMainWindow();
    // Visible windows with this caption other than the main window.
    std::vector<std::string> VisibleWindows(const std::string& caption) const;
    std::optional<std::string> WaitForWindow(const std::string& caption,
                                             std::chrono::milliseconds timeout = kTimeout);
    // A dialog of the program, under the Linux harness's name.
    std::optional<std::string> WaitForDialog(const std::string& caption) {
        return WaitForWindow(caption);
    }
    bool WaitUntilGone(const std::string& window, std::chrono::milliseconds timeout = kTimeout);
    bool IsVisible(const std::string& window) const;
    // The window's outer place and size on the screen, frame included.
    using Box = XWindowDriver::Box;
    Box Frame(const std::string& window) const;
    // Where the client area of a window of that client size lies on the
    // screen: the frame's borders are alike left, right and below.
    std::pair<int, int> ClientOrigin(const std::string& window, int clientWidth,
                                     int clientHeight) const;
    void Focus(const std::string& window);
    // Another X client takes the keyboard focus, until GiveFocusBack.
    void TakeFocusAway();
    void GiveFocusBack();

    // Input through xdotool: a key is an X keysym name or an X keycode of
    // two or more digits.
    int Xdo(std::vector<std::string> args, std::string* output = nullptr) const;
    void KeyDown(const std::string& key);
    void KeyUp(const std::string& key);
    void Tap(const std::string& key);
    void MovePointer(int x, int y);
    // The middle of a key's face on the screen (below the black keys for a
    // white one).
    std::pair<int, int> KeyPoint(int keyIndex) const;
    void MoveToKey(int keyIndex);
    void MouseDown(int button = 1);
    void MouseUp(int button = 1);
    // Clicks a dialog's control at its place in twips of the client area.
    void ClickAtTwips(const std::string& dialog, int clientWidth, int clientHeight, int leftTwips,
                      int topTwips, int widthTwips, int heightTwips);
    // Right-clicks key 6 and waits for the popup menu.
    void OpenMenu();
    // Chooses entry 0 "設定変更", 1 "ドラムの割り当て" or 2 "終了" of the menu
    // with the keyboard.
    void ChooseMenuEntry(int entry);
    // True while a popup of the program is open: the menu or a list's list.
    bool PopupIsOpen() const;
    bool WaitForPopup(bool open = true);

    // A screenshot of the whole screen as PNG.
    void Screenshot(const std::filesystem::path& file) const;

    // Ways Windows tells a program to end, as Wine delivers them.
    // taskkill without /f: WM_CLOSE to each of the process's top-level
    // windows.
    void TaskKill();
    // WM_CLOSE posted to each top-level window of the program's process of
    // that window class, as another program may post it; throws when there
    // is none.
    void PostClose(const std::string& windowClass);
    // wineboot's end of session: WM_QUERYENDSESSION and WM_ENDSESSION, after
    // which Wine kills the process (its status is then SIGKILL's).
    void EndSession();
    // A click on the close button of the main window's title bar.
    void ClickCloseButton();

    // The wine process's status (as waitpid gives it) once it has ended.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kTimeout);
    // The process that runs the exe: Wine's loader becomes it.
    pid_t pid() const { return program_ ? program_->pid() : -1; }
    // The PulseAudio daemon the synthesizer plays into (with `synthesizer`).
    PulseDaemon& pulse() const { return *pulse_; }
    // For a failure message: the visible windows, the call log and the
    // output.
    std::string Diagnosis() const;

    static constexpr std::chrono::milliseconds kTimeout{20000};

private:
    ChildProcess::Environment WineEnvironment() const;
    // Runs one of Wine's own programs to its end; its output goes to a file
    // (Wine's helpers linger and would hold a pipe); gives its exit code.
    int RunWine(std::vector<std::string> argv, std::string* output = nullptr);
    // The program's process id, as Windows gives it.
    std::string WindowsProcessId();
    void MakePrefix();
    void MakeProgramFolder();

    Options options_;
    std::filesystem::path scratch_;
    ScopedXvfb xvfb_;
    std::unique_ptr<PulseDaemon> pulse_;
    XWindowDriver driver_;
    std::unique_ptr<ChildProcess> otherClient_;
    std::unique_ptr<ChildProcess> program_;
    std::string mainWindow_;
    std::size_t logLinesCleared_ = 0;
    int commands_ = 0;
};

// The program ended by itself with status 0.
bool ExitedNormally(std::optional<int> status);

}  // namespace tastiro::testing
