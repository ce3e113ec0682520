// From a key event entering the core to the send returning, with the real
// output port on our JACK MIDI output and on the built-in synthesizer (on
// JACK), against a private dummy JACK server.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "builtin_synth_provider.h"
#include "jack_midi_provider.h"
#include "jack_midi_receiver.h"
#include "jack_server.h"
#include "midi_out_port.h"
#include "performer.h"
#include "stats.h"

namespace tastiro::bench {
namespace {

constexpr int kKeyZ = 90;  // a melody key: program change and note-on, then note-off
constexpr int kRuns = 5000;
// Longer than the send itself and short against a period, so that the ring
// buffer to the JACK thread never fills and every message is really sent.
constexpr auto kPause = std::chrono::microseconds(300);

class NoLights : public KeyView {
public:
    void HighlightKey(int) override {}
    void RestoreKey(int) override {}
};

struct Timings {
    std::vector<double> down;
    std::vector<double> up;
};

template <typename Call>
double MicrosOf(Call call) {
    auto start = std::chrono::steady_clock::now();
    call();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

Timings TimeKeys(MidiOutPort& port) {
    PerformanceState state;
    state.Velocity = 127;
    NoLights view;
    Performer performer(state, port, view);
    Timings timings;
    for (int i = 0; i < kRuns; ++i) {
        timings.down.push_back(MicrosOf([&] { performer.KeyDown(kKeyZ); }));
        std::this_thread::sleep_for(kPause);
        timings.up.push_back(MicrosOf([&] { performer.KeyUp(kKeyZ); }));
        std::this_thread::sleep_for(kPause);
    }
    return timings;
}

void Report(const std::string& output, const Timings& timings) {
    PrintRow("in-process key-down to send returned, " + output, Summarize(timings.down), "µs",
             "median < 20 µs");
    PrintRow("in-process key-up to send returned, " + output, Summarize(timings.up), "µs",
             "median < 20 µs");
}

int Run() {
    testing::ScopedJackServer server;
    setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    // No PipeWire or PulseAudio here, so that the synthesizer plays on JACK.
    setenv("PIPEWIRE_REMOTE", "/nonexistent/tastiro-bench-no-pipewire", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/tastiro-bench-no-pulse", 1);

    {
        testing::JackMidiReceiver receiver(server.name());
        std::vector<std::unique_ptr<DeviceProvider>> providers;
        providers.push_back(std::make_unique<JackMidiProvider>());
        MidiOutPort port(std::move(providers));
        int index = -1;
        for (int i = 0; i < port.DeviceCount(); ++i)
            if (port.DeviceName(i) == receiver.PortName()) index = i;
        if (index < 0 || port.OpenDevice(int16_t(index)) != 0) {
            std::fprintf(stderr, "cannot open the JACK MIDI receiver as a device\n");
            return 1;
        }
        Timings timings = TimeKeys(port);
        const std::size_t expected = 3 * kRuns;
        if (!receiver.WaitForMessages(expected, std::chrono::seconds(5)))
            std::fprintf(stderr, "only %zu of %zu messages reached the receiver\n",
                         receiver.Messages().size(), expected);
        Report("JACK MIDI output", timings);
    }
    {
        std::vector<std::unique_ptr<DeviceProvider>> providers;
        providers.push_back(std::make_unique<BuiltinSynthProvider>());
        MidiOutPort port(std::move(providers));
        // Timed once it plays, as after the program's start.
        if (port.OpenDevice(0) != 0 || port.AwaitStart() != 0) {
            std::fprintf(stderr, "cannot open the built-in synthesizer on JACK\n");
            return 1;
        }
        Report("built-in synth on JACK", TimeKeys(port));
    }
    return 0;
}

}  // namespace
}  // namespace tastiro::bench

int main() {
    return tastiro::bench::Run();
}
