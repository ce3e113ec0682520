/*
 * Runs the Windows program under Wine on an X display of its own, works it as a user would and
 * reads back the MIDI it sent. The constructor prepares a scratch folder with a Wine prefix and a
 * program folder; Start then launches the program from there. Input goes through the X driver at
 * points worked out from window frames, and MIDI returns through the log that the recording
 * winmm.dll appends to, which is polled. WaitForMainWindow sets mainWindow_, on which the key,
 * popup and close button steps rely, so it must come before them.
 */
#include "wine_program.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "general_midi_soundfonts.h"
#include "keyboard_layout.h"
#include "program_windows.h"
#include "text_files.h"
#include "wait.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder of its own under the build tree's runs folder: the prefix copy
// below it is made of hard links, which need the same file system.
fs::path MakeScratch() {
    // mkdtemp makes just the last folder of its path, so the parents must exist first.
    fs::create_directories(WINE_TEST_RUNS);
    std::string pattern = (fs::path(WINE_TEST_RUNS) / "run-XXXXXX").string();
    // Replaces the X's in place: afterwards `pattern` holds the real folder name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// A file of the build tree in the run's folder: a hard link where possible.
void LinkOrCopy(const fs::path& from, const fs::path& to) {
    // The error_code overload turns a failed link, as across file systems, into a plain copy
    // instead of an exception. A linked file shares its contents with the build tree, so nothing
    // may write to it in the run's folder.
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Reads on from where the stream stands to its end: after "short 0" has been taken from "short 0
// 90 3c 64", the result is 0x90, 0x3c, 0x64.
Bytes ParseHex(std::istringstream& in) {
    Bytes bytes;
    for (std::string hex; in >> hex;) bytes.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
    return bytes;
}

}  // namespace

// False too when there is no status at all or a signal ended the process.
bool ExitedNormally(std::optional<int> status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

WineProgram::WineProgram(Options options)
    : options_(std::move(options)), scratch_(MakeScratch()), driver_(xvfb_.display()) {
    // Wine takes the keyboard layout from the X server when it starts: it
    // must be in place before the first Wine process.
    if (!driver_.SetKeyboardLayout(options_.layout))
        throw std::runtime_error("the X server did not take the layout");
    MakePrefix();
    MakeProgramFolder();
}

// Takes things down in order of use: the program, what else runs in the prefix, the sound server,
// whose folder lies in the scratch folder, and the files last.
WineProgram::~WineProgram() {
    program_.reset();
    // Every process of the prefix, the wineserver last.
    ChildProcess killer({"wineserver", "-k"}, {{"WINEPREFIX", (scratch_ / "prefix").string()}},
                        (scratch_ / "wineserver-k.txt").string());
    killer.Wait(10s);
    pulse_.reset();
    std::error_code ignored;
    // An exception leaving a destructor would end the whole test run, so errors are dropped here.
    // Removing hard links leaves the template's files in place.
    fs::remove_all(scratch_, ignored);
}

void WineProgram::MakePrefix() {
    // Hard links to the prepared prefix, but the registry: the wineserver
    // rewrites those files (and a virtual desktop is one more entry).
    const fs::path prefix = scratch_ / "prefix";
    // Symbolic links are copied as links: Wine's drive letters are such links, and following the
    // one for the root would copy the machine's file system.
    fs::copy(WINE_PREFIX_TEMPLATE, prefix,
             fs::copy_options::recursive | fs::copy_options::create_hard_links |
                 fs::copy_options::copy_symlinks);
    for (const char* hive : {"system.reg", "user.reg", "userdef.reg"}) {
        // The link has to go first: copy_file refuses an existing target, and overwriting it would
        // write through to the template's own registry.
        fs::remove(prefix / hive);
        fs::copy_file(fs::path(WINE_PREFIX_TEMPLATE) / hive, prefix / hive);
    }
    // The registry text is appended before any Wine process starts in this prefix, since the
    // wineserver loads these files when it starts. The four backslashes in the source become two
    // in the file, the way it writes one key separator.
    if (options_.virtualDesktop) {
        std::ofstream(prefix / "user.reg", std::ios::app)
            << "\n[Software\\\\Wine\\\\Explorer] 1798230000\n\"Desktop\"=\"Default\"\n"
            << "\n[Software\\\\Wine\\\\Explorer\\\\Desktops] 1798230000\n"
            << "\"Default\"=\"1024x768\"\n";
    }
    if (!options_.xInputMethod) {
        std::ofstream(prefix / "user.reg", std::ios::app)
            << "\n[Software\\\\Wine\\\\X11 Driver] 1798230000\n\"UseXIM\"=\"N\"\n";
    }
}

// Puts the recording winmm.dll beside the exe, where the override in WineEnvironment makes Wine
// load it, with Wine's own as wine_winmm.dll for the functions it forwards. Without `settings` no
// settings file is written.
void WineProgram::MakeProgramFolder() {
    if (!fs::exists(WINDOWS_PROGRAM) || !fs::exists(fs::path(RECORDING_WINMM_DIR) / "winmm.dll"))
        throw std::runtime_error(std::string("no ") + WINDOWS_PROGRAM +
                                 " or recording winmm.dll in " + RECORDING_WINMM_DIR +
                                 ": scripts/setup windows builds them");
    const fs::path folder = scratch_ / "Tastiro";
    fs::create_directories(folder);
    LinkOrCopy(WINDOWS_PROGRAM, folder / "tastiro.exe");
    LinkOrCopy(fs::path(RECORDING_WINMM_DIR) / "winmm.dll", folder / "winmm.dll");
    LinkOrCopy(fs::path(RECORDING_WINMM_DIR) / "wine_winmm.dll", folder / "wine_winmm.dll");
    if (options_.settings) std::ofstream(SettingsFile(), std::ios::binary) << *options_.settings;
    // Only a run with the synthesizer gets a sound server; WineEnvironment points the others at a
    // socket that does not exist.
    if (options_.synthesizer) {
        LinkOrCopy(kGeneralMidiSoundFonts[0].path, folder / "TimGM6mb.sf2");
        fs::create_directories(scratch_ / "pulse");
        pulse_ = std::make_unique<PulseDaemon>(scratch_ / "pulse");
    }
}

fs::path WineProgram::SettingsFile() const {
    return scratch_ / "Tastiro" / "midiConf.ini";
}

// Looks through the users' folders because the user's name depends on who runs the test. Returns
// an empty path when no user has the file.
fs::path WineProgram::AppDataSettingsFile() const {
    const fs::path users = scratch_ / "prefix" / "drive_c" / "users";
    for (const auto& user : fs::directory_iterator(users)) {
        const fs::path file = user.path() / "AppData" / "Roaming" / "tastiro" / "midiConf.ini";
        if (fs::exists(file)) return file;
    }
    return {};
}

std::string WineProgram::ReadSettings() const {
    return ReadWholeFile(SettingsFile());
}

std::string WineProgram::Output() const {
    return ReadWholeFile(scratch_ / "output.txt");
}

// Shared by Start and RunWine, so that helper commands reach the same prefix, and with it the same
// wineserver, as the program under test.
ChildProcess::Environment WineProgram::WineEnvironment() const {
    // The run's own sound server, or none: never the machine's.
    const std::string pulseServer =
        pulse_ ? pulse_->server() : "unix:" + (scratch_ / "no-pulse").string();
    return {{"DISPLAY", display()},
            {"WINEPREFIX", (scratch_ / "prefix").string()},
            {"WINEDEBUG", "-all"},
            // No Mono or Gecko installers; the recording winmm beside the exe
            // before Wine's own.
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winmm=n,b"},
            {"RECORDING_WINMM_DEVICES", (scratch_ / "midi-devices.txt").string()},
            {"RECORDING_WINMM_LOG", (scratch_ / "midi-calls.txt").string()},
            {"LC_ALL", options_.locale},
            {"PULSE_SERVER", pulseServer}};
}

// Runs a command to its end and returns its exit code, or -1 when it did not finish within
// kTimeout or a signal ended it. Each command gets a numbered output file, so a later one does not
// overwrite it.
int WineProgram::RunWine(std::vector<std::string> argv, std::string* output) {
    const fs::path file = scratch_ / ("command-" + std::to_string(++commands_) + ".txt");
    ChildProcess command(std::move(argv), WineEnvironment(), file.string());
    std::optional<int> status = command.Wait(kTimeout);
    if (output) *output = ReadWholeFile(file);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

void WineProgram::Start(bool waitForMainWindow) {
    // A restart: the X server may give the new window the old one's id.
    mainWindow_.clear();
    std::ofstream names(scratch_ / "midi-devices.txt", std::ios::binary | std::ios::trunc);
    for (const std::string& name : options_.devices) names << name << "\n";
    // The recording winmm reads the names once, when it is loaded, so the list must be complete on
    // disk before the program starts. The call log is not emptied: a restart adds to it.
    names.close();
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"wine", (scratch_ / "Tastiro" / "tastiro.exe").string()},
        WineEnvironment(), (scratch_ / "output.txt").string());
    if (waitForMainWindow) WaitForMainWindow();
}

std::vector<std::string> WineProgram::CallLog() const {
    return Lines(ReadWholeFile(scratch_ / "midi-calls.txt"));
}

// The short messages one device received since the last ClearMidi. Other lines are passed over,
// "refused short 5" among them, because its first word is "refused".
std::vector<Bytes> WineProgram::Midi(int device) const {
    const std::vector<std::string> lines = CallLog();
    std::vector<Bytes> messages;
    for (std::size_t i = logLinesCleared_; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string call;
        int number = -1;
        in >> call >> number;
        if (call == "short" && number == device) messages.push_back(ParseHex(in));
    }
    return messages;
}

std::vector<Bytes> WineProgram::WaitForMidi(std::size_t count, int device,
                                            std::chrono::milliseconds timeout) {
    // The result is dropped on purpose of the return value: after a timeout the caller gets what
    // did arrive, which may be fewer than `count`, and it can also be more.
    WaitFor([&] { return Midi(device).size() >= count; }, timeout);
    return Midi(device);
}

// Only moves the mark from which Midi reads; the file stays whole for CallLog and Diagnosis.
void WineProgram::ClearMidi() {
    logLinesCleared_ = CallLog().size();
}

// Returns once a whole `quiet` period adds no line to the log, whatever the call or device. With
// counts of 10, 12 and 12 it returns after the second pause; while calls keep coming it goes on
// waiting.
void WineProgram::Settle(std::chrono::milliseconds quiet) {
    std::size_t before = CallLog().size();
    for (;;) {
        std::this_thread::sleep_for(quiet);
        const std::size_t now = CallLog().size();
        if (now == before) return;
        before = now;
    }
}

int WineProgram::Xdo(std::vector<std::string> args, std::string* output) const {
    return driver_.Xdo(std::move(args), output);
}

bool WineProgram::IsVisible(const std::string& window) const {
    return driver_.IsVisible(window);
}

WineProgram::Box WineProgram::Frame(const std::string& window) const {
    const std::optional<Box> frame = driver_.Geometry(window);
    if (!frame) throw std::runtime_error("no place for window " + window);
    return *frame;
}

// Takes the frame to be equally thick at the sides and the bottom, with the title bar making up
// the rest at the top. A 317 by 234 frame at (100, 50) around a 309 by 203 client area has a
// border of 4, so the origin is (104, 77).
std::pair<int, int> WineProgram::ClientOrigin(const std::string& window, int clientWidth,
                                              int clientHeight) const {
    const Box frame = Frame(window);
    const int border = (frame.width - clientWidth) / 2;
    return {frame.x + border, frame.y + frame.height - clientHeight - border};
}

std::string WineProgram::WaitForMainWindow() {
    // The failure message box has the same caption: the main window is the
    // one of the keyboard's size.
    auto isMain = [&](const std::string& window) {
        const std::optional<Box> frame = driver_.Geometry(window);
        // A window can vanish between being listed and being measured.
        if (!frame) return false;
        const int border = (frame->width - kMainWidth) / 2;
        // The frame must be wider than the keyboard, and the height left above the client area
        // must exceed the border, which leaves room for a title bar.
        return border > 0 && frame->height - kMainHeight - border > border;
    };
    // VisibleWindows leaves out mainWindow_, which is why Start clears it: a reused id would
    // otherwise hide the new window from this search.
    const std::optional<std::string> found =
        WaitForAnyWindow([&] { return VisibleWindows(kMainCaption); }, kTimeout, isMain);
    if (!found) throw std::runtime_error("the main window did not appear\n" + Diagnosis());
    mainWindow_ = *found;
    Focus(mainWindow_);
    return mainWindow_;
}

std::vector<std::string> WineProgram::VisibleWindows(const std::string& caption) const {
    std::vector<std::string> windows = driver_.VisibleWindowsNamed(caption);
    // Callers see only the other windows of that caption; PopupIsOpen depends on this, as popups
    // share the main window's caption.
    std::erase(windows, mainWindow_);
    return windows;
}

std::optional<std::string> WineProgram::WaitForWindow(const std::string& caption,
                                                      std::chrono::milliseconds timeout) {
    return WaitForAnyWindow([&] { return VisibleWindows(caption); }, timeout);
}

bool WineProgram::WaitUntilGone(const std::string& window, std::chrono::milliseconds timeout) {
    return driver_.WaitUntilGone(window, timeout);
}

void WineProgram::Focus(const std::string& window) {
    // The X focus alone does not make Wine activate an unmanaged window
    // again once another client had it: a click on the title bar does, as a
    // user gives a window the keyboard (also inside a virtual desktop).
    if (!options_.virtualDesktop) driver_.SetFocus(window);
    const Box frame = Frame(window);
    // A third of the way across and ten pixels down: on the title bar, well away from the buttons
    // at its right end.
    driver_.ClickAt(frame.x + frame.width / 3, frame.y + 10);
}

void WineProgram::TakeFocusAway() {
    otherClient_ = driver_.StartOtherClient();
}

void WineProgram::GiveFocusBack() {
    // The other client goes first, so that it no longer holds the focus when the main window is
    // clicked.
    otherClient_.reset();
    Focus(mainWindow_);
}

void WineProgram::KeyDown(const std::string& key) {
    driver_.KeyDown(key);
}
void WineProgram::KeyUp(const std::string& key) {
    driver_.KeyUp(key);
}
void WineProgram::Tap(const std::string& key) {
    driver_.Tap(key);
}

void WineProgram::MovePointer(int x, int y) {
    driver_.MovePointer(x, y);
}

// The frame is measured anew on each call, so the point stays right after the window has moved.
std::pair<int, int> WineProgram::KeyPoint(int keyIndex) const {
    auto [left, top] = ClientOrigin(mainWindow_, kMainWidth, kMainHeight);
    auto [x, y] = KeyPointInClient(keyIndex);
    return {left + x, top + y};
}

void WineProgram::MoveToKey(int keyIndex) {
    auto [x, y] = KeyPoint(keyIndex);
    MovePointer(x, y);
}

void WineProgram::MouseDown(int button) {
    driver_.MouseDown(button);
}
void WineProgram::MouseUp(int button) {
    driver_.MouseUp(button);
}

// Clicks the middle of a control given in twips. Half the size is added before dividing, so
// rounding happens once: at 15 twips to the pixel, left 300 and width 900 give (300 + 450) / 15 =
// 50 pixels.
void WineProgram::ClickAtTwips(const std::string& dialog, int clientWidth, int clientHeight,
                               int leftTwips, int topTwips, int widthTwips, int heightTwips) {
    auto [left, top] = ClientOrigin(dialog, clientWidth, clientHeight);
    driver_.ClickAt(left + (leftTwips + widthTwips / 2) / kTwipsPerPixel,
                    top + (topTwips + heightTwips / 2) / kTwipsPerPixel);
}

bool WineProgram::PopupIsOpen() const {
    // Wine's windows are all unmanaged here, so popups look like any other
    // window: a popup is a visible window named like the main window that
    // is not the main window (while the main window shows, the failure
    // message is not open).
    return !VisibleWindows(kMainCaption).empty();
}

// Waits for the popup to open or, with `open` false, to close; returns whether that happened
// within kTimeout.
bool WineProgram::WaitForPopup(bool open) {
    return WaitFor([&] { return PopupIsOpen() == open; }, kTimeout);
}

void WineProgram::OpenMenu() {
    auto [x, y] = KeyPoint(6);
    // X button 3 is the right one.
    driver_.ClickAt(x, y, 3);
    if (!WaitForPopup()) throw std::runtime_error("the popup menu did not open\n" + Diagnosis());
}

void WineProgram::ChooseMenuEntry(int entry) {
    OpenMenu();
    // OpenMenu returns only once the popup shows, so these keys do not go to the main window.
    driver_.TapInTurn(MenuEntryKeys(entry));
}

void WineProgram::Screenshot(const fs::path& file) const {
    driver_.Screenshot(file);
}

std::string WineProgram::WindowsProcessId() {
    // From Wine's debugger's list.
    std::string processes;
    RunWine({"winedbg", "--command", "info proc"}, &processes);
    std::smatch match;
    // The list gives ids in hexadecimal, while taskkill and post_close take decimal: 00000020
    // becomes "32".
    if (!std::regex_search(processes, match, std::regex(R"(([0-9a-f]{8}) +\d+ +'tastiro\.exe')")))
        throw std::runtime_error("tastiro.exe not in Wine's process list:\n" + processes);
    return std::to_string(std::stoul(match[1], nullptr, 16));
}

void WineProgram::TaskKill() {
    std::string output;
    // Without /f, taskkill asks the program to close instead of terminating it.
    if (RunWine({"wine", "taskkill", "/pid", WindowsProcessId()}, &output) != 0)
        throw std::runtime_error("taskkill failed: " + output);
}

void WineProgram::PostClose(const std::string& windowClass) {
    const std::string tool = (fs::path(RECORDING_WINMM_DIR) / "post_close.exe").string();
    std::string output;
    // post_close exits with 1 when it posted to no window, so a wrong class name fails here and
    // not in a later wait.
    if (RunWine({"wine", tool, WindowsProcessId(), windowClass}, &output) != 0)
        throw std::runtime_error("no " + windowClass + " window to close: " + output);
}

void WineProgram::EndSession() {
    RunWine({"wineboot", "--end-session", "--shutdown"});
}

void WineProgram::ClickCloseButton() {
    // The rightmost of the title bar's buttons, in the frame Wine draws.
    const Box frame = Frame(mainWindow_);
    const int border = (frame.width - kMainWidth) / 2;
    driver_.ClickAt(frame.x + frame.width - border - 12, frame.y + border + 9);
}

// Needs an earlier Start, which creates program_. ExitedNormally can judge the result.
std::optional<int> WineProgram::WaitForExit(std::chrono::milliseconds timeout) {
    return program_->Wait(timeout);
}

// Goes into the exceptions of failed waits. It shows the whole call log, including what ClearMidi
// has passed.
std::string WineProgram::Diagnosis() const {
    const std::string windows = driver_.VisibleWindowNames();
    std::string calls;
    for (const std::string& line : CallLog()) calls += line + "\n";
    return "visible windows:\n" + windows + "\nMIDI calls:\n" + calls + "\noutput:\n" + Output();
}

}  // namespace tastiro::testing
