#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "child_process.h"

namespace tastiro::bench {

// A private configuration folder whose midiConf.ini picks one output device.
class ConfigHome {
public:
    explicit ConfigHome(int deviceNumber);
    ~ConfigHome();
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where the program under measurement finds its X display, JACK server,
// settings and sound server: `soundServer` is the environment of a private
// PulseAudio or PipeWire server, and the only one the program can reach.
testing::ChildProcess::Environment ProgramEnvironment(
    const std::string& display, const std::string& jackServer, const ConfigHome& config,
    const testing::ChildProcess::Environment& soundServer);
// The same with a PulseAudio server's address alone (an unusable address
// keeps PulseAudio out) and no PipeWire.
testing::ChildProcess::Environment ProgramEnvironment(const std::string& display,
                                                      const std::string& jackServer,
                                                      const ConfigHome& config,
                                                      const std::string& pulseServer);

// The number the program gives a JACK MIDI input port in its device list;
// nothing when it does not list it. Needs JACK_DEFAULT_SERVER set.
std::optional<int> DeviceNumberOf(const std::string& portName);

// From here on, programs start the way a desktop user's start on Debian:
// without the right to lock memory beyond the limit (CAP_IPC_LOCK, which
// root has), and with the default limit of 8 MiB on locked memory. What
// already runs keeps its own.
void StartProgramsAsADesktopUser();

// User plus system CPU time of a process so far, in seconds.
double CpuSecondsOf(pid_t pid);

struct MappedWindow {
    Window window = 0;
    int64_t mappedMicros = 0;  // when the map reached us, CLOCK_MONOTONIC
    std::string name;
};

// A client of the X server that watches top-level windows being mapped and
// injects key events through XTest.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The next top-level window mapped within the timeout; with
    // `unmanaged`, also one that bypasses the window manager (as Wine's
    // windows do when Wine manages them itself).
    std::optional<MappedWindow> WaitForMap(std::chrono::milliseconds timeout,
                                           bool unmanaged = false);
    void Focus(Window window);
    // Presses or releases the key of `keysym`; gives the time taken right
    // before the event leaves for the server.
    int64_t Key(unsigned long keysym, bool press);

private:
    Display* display_;
};

}  // namespace tastiro::bench
