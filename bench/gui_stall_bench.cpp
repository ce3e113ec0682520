// How long the window's thread waits on the built-in synthesizer while its
// sound server restarts and the device is switched. The main thread plays
// notes through the real output port every few milliseconds, as key presses
// do, and closes and reopens the device at a random moment after each
// restart, as the settings dialog's device switch does, while the watcher
// of the audio output is reconnecting. Another thread restarts the server:
// a private PipeWire stack, which first comes back as a server that takes
// connections and never answers (one that hangs as it starts, so that each
// of the watcher's starts waits for its time-out), then a private
// PulseAudio daemon.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "builtin_synth_provider.h"
#include "general_midi_soundfonts.h"
#include "listening_socket.h"
#include "midi_out_port.h"
#include "pipewire_server.h"
#include "pulse_daemon.h"
#include "stats.h"
#include "temporary_directory.h"

namespace tastiro::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kNoteInterval = 5ms;
constexpr int kRestarts = 12;
constexpr uint32_t kNoteOn = 0x7F3790;  // G3 on channel 1
constexpr uint32_t kNoteOff = 0x003780;

// How long the PipeWire server hangs after it went away.
constexpr auto kHanging = 2500ms;

struct Stalls {
    double firstOpen = 0;        // the first open, which loads the soundfont
    std::vector<double> notes;   // each note-on and note-off call
    std::vector<double> closes;  // closing the device
    std::vector<double> opens;   // opening it again, its output starting meanwhile
};

template <typename Call>
double MillisOf(Call call) {
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Plays and switches on this thread while `restart` runs kRestarts times on
// another, each after a pause; it calls its argument once the server is
// away or hangs, the moment after which the device is switched.
Stalls Session(const std::function<void(const std::function<void()>&)>& restart) {
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(
        std::make_unique<BuiltinSynthProvider>(testing::kGeneralMidiSoundFonts[0].path));
    MidiOutPort port(std::move(providers));
    Stalls stalls;
    int opened = 1;
    stalls.firstOpen = MillisOf([&] { opened = port.OpenDevice(0); });
    // The session begins with the synthesizer playing, as after the start.
    if (opened != 0 || port.AwaitStart() != 0)
        throw std::runtime_error("the synthesizer does not play");

    std::atomic<int> restarts = 0;
    std::atomic<bool> done = false;
    std::thread server([&] {
        std::mt19937 random(31);
        std::uniform_int_distribution<int> pause(800, 1600);
        for (int i = 0; i < kRestarts; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            restart([&] { ++restarts; });
        }
        done = true;
    });

    std::mt19937 random(29);
    // Within the watcher's first retries after the server went away.
    std::uniform_int_distribution<int> switchAfter(0, 300);
    int switched = 0;
    auto switchAt = std::chrono::steady_clock::time_point::max();
    bool on = false;
    while (!done) {
        on = !on;
        stalls.notes.push_back(MillisOf([&] { port.SendShortMessage(on ? kNoteOn : kNoteOff); }));
        std::this_thread::sleep_for(kNoteInterval);
        if (restarts > switched && switchAt == std::chrono::steady_clock::time_point::max())
            switchAt = std::chrono::steady_clock::now() + switchAfter(random) * kNoteInterval;
        if (std::chrono::steady_clock::now() < switchAt) continue;
        ++switched;
        switchAt = std::chrono::steady_clock::time_point::max();
        stalls.closes.push_back(MillisOf([&] { port.CloseDevice(); }));
        stalls.opens.push_back(MillisOf([&] { port.OpenDevice(0); }));
    }
    server.join();
    return stalls;
}

void Report(const std::string& server, const Stalls& stalls) {
    const std::string target = "longest < 16 ms";
    PrintRow("GUI thread in a note-on/off during restarts, " + server, Summarize(stalls.notes),
             "ms", target);
    PrintRow("GUI thread in closing the synthesizer after a restart, " + server,
             Summarize(stalls.closes), "ms", target);
    PrintRow("GUI thread in opening it again, " + server, Summarize(stalls.opens), "ms", target);
    PrintRow("GUI thread in the first open (loads the soundfont), " + server,
             Summarize({stalls.firstOpen}), "ms", "");
}

int Run() {
    {
        testing::ScopedPipeWireServer pipewire;
        pipewire.UseInThisProcess();
        const std::filesystem::path socket = std::getenv("PIPEWIRE_REMOTE");
        Report("PipeWire", Session([&](const std::function<void()>& away) {
                   kill(pipewire.ServerPid(), SIGKILL);
                   {
                       testing::ListeningSocket hanging(socket);
                       away();
                       std::this_thread::sleep_for(kHanging);
                   }
                   pipewire.Restart();
               }));
    }
    {
        testing::TemporaryDirectory folder;
        testing::PulseDaemon pulse(folder.path());
        for (const auto& [name, value] : pulse.Environment())
            setenv(name.c_str(), value.c_str(), 1);
        setenv("JACK_DEFAULT_SERVER", "tastiro-bench-no-jack", 1);
        Report("PulseAudio", Session([&](const std::function<void()>& away) {
                   pulse.Restart();
                   away();
               }));
    }
    return 0;
}

}  // namespace
}  // namespace tastiro::bench

int main() {
    return tastiro::bench::Run();
}
