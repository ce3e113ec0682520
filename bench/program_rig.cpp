/*
 * Sets up what a benchmark needs to run the program on a private display: a throwaway
 * configuration, an environment, desktop-like limits and an X connection that injects keys.
 * ConfigHome writes the device number that DeviceNumberOf finds, and ProgramEnvironment points the
 * program to that folder. An XClient must exist before the program starts, because it reports only
 * windows mapped after it connected.
 */
#include "program_rig.h"

#include <X11/extensions/XTest.h>
#include <linux/capability.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "midi_out_port.h"
#include "stats.h"
#include "system_devices.h"

namespace tastiro::bench {

ConfigHome::ConfigHome(int deviceNumber) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tastiro-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    std::filesystem::create_directories(path_ / "tastiro");
    std::ofstream(path_ / "tastiro" / "midiConf.ini")
        << "[Device]\nDevice=" << deviceNumber << "\n";
}

ConfigHome::~ConfigHome() {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

testing::ChildProcess::Environment ProgramEnvironment(
    const std::string& display, const std::string& jackServer, const ConfigHome& config,
    const testing::ChildProcess::Environment& soundServer) {
    testing::ChildProcess::Environment env = {
        {"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"JACK_DEFAULT_SERVER", jackServer}};
    // The sound server's own XDG_CONFIG_HOME is left out, so that the program reads the device
    // number from `config`.
    for (const auto& entry : soundServer)
        if (entry.first != "XDG_CONFIG_HOME") env.push_back(entry);
    env.emplace_back("XDG_CONFIG_HOME", config.path().string());
    return env;
}

testing::ChildProcess::Environment ProgramEnvironment(const std::string& display,
                                                      const std::string& jackServer,
                                                      const ConfigHome& config,
                                                      const std::string& pulseServer) {
    return ProgramEnvironment(display, jackServer, config,
                              {{"PULSE_SERVER", pulseServer},
                               {"PIPEWIRE_REMOTE", "/nonexistent/tastiro-bench-no-pipewire"}});
}

// The number is an index into the list as it stands now, so the port must already exist and the
// devices must not change before the program starts. Of equal names the first wins.
std::optional<int> DeviceNumberOf(const std::string& portName) {
    MidiOutPort port(SystemDeviceProviders());
    for (int i = 0; i < port.DeviceCount(); ++i)
        if (port.DeviceName(i) == portName) return i;
    return std::nullopt;
}

void StartProgramsAsADesktopUser() {
    constexpr rlim_t kDefaultLimit = 8 * 1024 * 1024;
    // CAP_IPC_LOCK exempts a process from the locked-memory limit, so programs started as root
    // would ignore it. Dropping it from the bounding set keeps it from programs executed later;
    // this process keeps what it holds.
    if (::getuid() == 0 && ::prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0) != 0)
        throw std::runtime_error("cannot drop CAP_IPC_LOCK from the bounding set");
    // The hard limit is set too, so an unprivileged child cannot raise it again. Without
    // privileges this call fails if the hard limit is already below 8 MiB.
    const rlimit limit{kDefaultLimit, kDefaultLimit};
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0)
        throw std::runtime_error("cannot set the locked-memory limit");
}

double CpuSecondsOf(pid_t pid) {
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The name in parentheses may itself contain spaces or parentheses, so the fields are counted
    // from the last one; the 2 skips it and the space after it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14; ++i) fields >> field;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    // Both are in clock ticks: 250 ticks at 100 per second are 2.5 s.
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    int event, error, major, minor;
    if (!display_) throw std::runtime_error("cannot open display " + display);
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        throw std::runtime_error("no XTest on " + display);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

XClient::~XClient() {
    XCloseDisplay(display_);
}

std::optional<MappedWindow> XClient::WaitForMap(std::chrono::milliseconds timeout, bool unmanaged) {
    const int64_t deadline = MonotonicMicros() + timeout.count() * 1000;
    for (;;) {
        // Events that Xlib has already queued do not make the socket readable, so the queue is
        // emptied before polling.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != MapNotify || (event.xmap.override_redirect && !unmanaged)) continue;
            MappedWindow mapped{event.xmap.window, MonotonicMicros(), {}};
            char* name = nullptr;
            if (XFetchName(display_, mapped.window, &name) && name) {
                mapped.name = name;
                XFree(name);
            }
            return mapped;
        }
        int64_t left = deadline - MonotonicMicros();
        if (left <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        // Rounded up, so that the last 400 µs wait 1 ms instead of spinning with a zero time-out.
        poll(&fd, 1, int(left / 1000) + 1);
    }
}

void XClient::Focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

int64_t XClient::Key(unsigned long keysym, bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), press ? True : False,
                      CurrentTime);
    // Taken while the request is still in Xlib's buffer, so the measured latency includes its way
    // to the X server.
    int64_t sent = MonotonicMicros();
    XFlush(display_);
    return sent;
}

}  // namespace tastiro::bench
