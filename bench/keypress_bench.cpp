// A key press injected with XTest into the running program under Xvfb, to
// the MIDI arriving at a JACK receiver ("midi") or to the onset of the
// built-in synthesizer's sound on JACK ("synth").
#include <X11/keysym.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio_analysis.h"
#include "jack_midi_receiver.h"
#include "jack_server.h"
#include "loaded_synth_engine.h"
#include "program_rig.h"
#include "stats.h"
#include "synth_engine.h"
#include "xvfb.h"

namespace tastiro::bench {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr unsigned long kKey = XK_z;  // a melody key, note 55
// One JACK cycle in microseconds; 240 frames at 48000 Hz, for instance, would give 5000. The
// targets and the search margin in SynthOnset are built on it.
constexpr double kPeriodMicros =
    1e6 * testing::ScopedJackServer::kPeriodFrames / testing::ScopedJackServer::kSampleRate;
// Linear amplitude. The live capture and AttackMillis must use the same value, or subtracting the
// attack from the measured onset would mean nothing.
constexpr float kOnsetThreshold = 0.01f;

// libjack's clock is CLOCK_MONOTONIC_RAW; this turns its times into ours.
int64_t MonotonicMinusJackMicros() {
    // Taken anew at each call because the raw clock is not slewed as CLOCK_MONOTONIC is, so the
    // two drift apart. The result is off by at most the time between the two readings.
    return MonotonicMicros() - int64_t(jack_get_time());
}

// Records one audio port with the CLOCK_MONOTONIC time of every period's
// first frame, so that a sample's index gives the time it was rendered for.
class TimedCapture {
public:
    // The callback is set before activation, as JACK demands, and the ports are connected after
    // it, since only an active client can be connected. The reserve holds 600 s of sound, 28.8
    // million samples at 48 kHz, so that samples_ need not grow on JACK's thread.
    TimedCapture(const std::string& server, const std::string& source)
        : client_(testing::OpenJackClient(server, "tastiro-bench-capture")) {
        rate_ = jack_get_sample_rate(client_);
        samples_.reserve(std::size_t(rate_ * 600));
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!port_ || jack_set_process_callback(client_, &TimedCapture::Process, this) != 0 ||
            jack_activate(client_) != 0 ||
            jack_connect(client_, source.c_str(), jack_port_name(port_)) != 0)
            throw std::runtime_error("cannot record " + source);
    }
    ~TimedCapture() { jack_client_close(client_); }

    // The time of the first sample above the threshold that was rendered for
    // a moment after `from`, within the timeout.
    std::optional<int64_t> OnsetAfter(int64_t from, milliseconds timeout) {
        // Polls the recording, scanning the periods from the oldest on and leaving out those that
        // ended before `from`. A period that straddles `from` is searched whole. The lock is
        // released before each sleep so that Process can append.
        int64_t deadline = MonotonicMicros() + timeout.count() * 1000;
        while (MonotonicMicros() < deadline) {
            {
                std::lock_guard lock(mutex_);
                for (const Period& period : periods_) {
                    int64_t end = period.startMicros + int64_t(kPeriodMicros);
                    if (end < from) continue;
                    auto frames = std::span(samples_).subspan(period.firstSample, period.frames);
                    // The index counts from the period's own first sample, so only the offset
                    // within the period is added to its start: sample 48 at 48000 Hz adds 1000 µs.
                    if (auto onset = testing::FindOnset(frames, kOnsetThreshold))
                        return period.startMicros + int64_t(double(*onset) * 1e6 / rate_);
                }
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return std::nullopt;
    }
    // True once the last 20 ms were silent, within the timeout.
    bool WaitForSilence(milliseconds timeout) {
        int64_t deadline = MonotonicMicros() + timeout.count() * 1000;
        // At 48 kHz the window is 960 samples; a recording shorter than that does not count as
        // silent. The RMS must lie below 0.001, a tenth of the onset threshold, so that a fading
        // note does not pass for silence too early.
        std::size_t window = std::size_t(0.02 * rate_);
        while (MonotonicMicros() < deadline) {
            std::this_thread::sleep_for(milliseconds(20));
            std::lock_guard lock(mutex_);
            if (samples_.size() >= window &&
                testing::Rms(std::span(samples_).last(window)) < kOnsetThreshold / 10)
                return true;
        }
        return false;
    }

private:
    // Locates one process cycle in samples_ by index, with its start on the CLOCK_MONOTONIC scale.
    struct Period {
        std::size_t firstSample;
        std::size_t frames;
        int64_t startMicros;
    };
    // Runs on JACK's thread once per cycle. The cycle's first frame is turned into JACK's
    // microseconds and then into CLOCK_MONOTONIC, so the stamp does not depend on how late the
    // callback runs.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<TimedCapture*>(arg);
        auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, frames));
        int64_t start =
            int64_t(jack_frames_to_time(self->client_, jack_last_frame_time(self->client_))) +
            MonotonicMinusJackMicros();
        std::lock_guard lock(self->mutex_);
        // When the reserve is used up, further periods are dropped instead of reallocating the
        // samples. It still returns 0, because any other value tells JACK that the client has
        // failed.
        if (self->samples_.size() + frames > self->samples_.capacity()) return 0;
        // The index is taken before the samples are appended. Both steps happen under one lock, so
        // a reader finds no period whose samples are still to come.
        self->periods_.push_back({self->samples_.size(), frames, start});
        self->samples_.insert(self->samples_.end(), in, in + frames);
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* port_ = nullptr;
    double rate_ = 0;
    // Guards samples_ and periods_, which JACK's thread fills while the benchmark's thread
    // searches them.
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Period> periods_;
};

// Finds the first three-byte message at or after index `from` with this status whose last byte is
// non-zero exactly if `sounding`. A two-byte program change is passed over, and so is a note-on of
// velocity 0, which MIDI treats as a note-off. Callers take `from` before sending the key, so
// earlier notes cannot match.
std::optional<int64_t> ArrivalOf(const testing::JackMidiReceiver& receiver, std::size_t from,
                                 uint8_t status, bool sounding, milliseconds timeout) {
    int64_t deadline = MonotonicMicros() + timeout.count() * 1000;
    while (MonotonicMicros() < deadline) {
        auto messages = receiver.Messages();
        for (std::size_t i = from; i < messages.size(); ++i)
            if (messages[i].bytes.size() == 3 && messages[i].bytes[0] == status &&
                (messages[i].bytes[2] != 0) == sounding)
                return messages[i].arrivalMicros;
        // Waits for one message more than the copy held, in slices of 5 ms so that the deadline is
        // checked again.
        receiver.WaitForMessages(messages.size() + 1, milliseconds(5));
    }
    return std::nullopt;
}

// The program may register its ports some time after its window appears, so the search is repeated
// up to 100 times, 20 ms apart, about 2 s in all. The result is empty if none turned up.
std::vector<std::string> SynthOutputs(const std::string& server) {
    jack_client_t* client = testing::OpenJackClient(server, "tastiro-bench-lister");
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 100 && names.empty(); ++attempt) {
        const char** ports =
            jack_get_ports(client, "^Tastiro", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        // jack_get_ports returns null when nothing matches. The names are copied because the list
        // is freed right after.
        for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
        jack_free(ports);
        if (names.empty()) std::this_thread::sleep_for(milliseconds(20));
    }
    jack_client_close(client);
    return names;
}

// How long the note the benchmark plays takes, from its first frame, to
// cross the onset threshold.
double AttackMillis() {
    // Renders a tenth of a second offline and searches the left channel. Program, note and
    // velocity must stay those that the pressed key produces, or the wrong attack is subtracted.
    // An onset at frame 96 of 48000 per second gives 2 ms.
    auto engine = testing::LoadedSynthEngine();
    if (!engine) throw std::runtime_error("no soundfont");
    const uint8_t program[] = {0xC0, 0};
    const uint8_t noteOn[] = {0x90, 55, 127};
    engine->Play(program);
    engine->Play(noteOn);
    std::vector<float> left(std::size_t(engine->SampleRate() / 10)), right(left.size());
    engine->Render(left, right);
    auto onset = testing::FindOnset(left, kOnsetThreshold);
    if (!onset) throw std::runtime_error("the note is silent offline");
    return double(*onset) * 1000 / engine->SampleRate();
}

// Members are constructed before the constructor's body runs, so both servers start with the
// process's original limits and only later children get the reduced ones. Callers declare the rig
// first so that it outlives the clients and the program.
struct Rig {
    // The servers are up; the program starts as a desktop user's does.
    Rig() { StartProgramsAsADesktopUser(); }
    testing::ScopedXvfb xvfb;
    testing::ScopedJackServer jack;
};

// `x` must be connected before this call: it selects map events as it connects, and a window
// mapped earlier would go unnoticed. The first window has to be the main one; a message box with
// another title ends the run here.
std::unique_ptr<ChildProcess> StartProgram(Rig& rig, const ConfigHome& config, XClient& x) {
    auto program = std::make_unique<ChildProcess>(
        std::vector<std::string>{TASTIRO_PATH},
        ProgramEnvironment(rig.xvfb.display(), rig.jack.name(), config,
                           "unix:/nonexistent/tastiro-bench-no-pulse"));
    auto mapped = x.WaitForMap(milliseconds(10000));
    if (!mapped) throw std::runtime_error("the window did not appear");
    if (mapped->name != "Tastiro")
        throw std::runtime_error("first window mapped is \"" + mapped->name + "\"");
    // XTest keys go to the focused window, and a bare Xvfb has no window manager to give the
    // focus. The window must be mapped already, since X refuses to focus one that is not viewable.
    x.Focus(mapped->window);
    std::this_thread::sleep_for(milliseconds(500));
    return program;
}

int MidiArrival(int presses) {
    Rig rig;
    // libjack in this process reads the variable too, so it must be set before DeviceNumberOf
    // lists the devices. The receiver has to exist by then as well, or its port has no number.
    setenv("JACK_DEFAULT_SERVER", rig.jack.name().c_str(), 1);
    testing::JackMidiReceiver receiver(rig.jack.name());
    std::optional<int> device = DeviceNumberOf(receiver.PortName());
    if (!device) throw std::runtime_error("the receiver is not in the device list");
    ConfigHome config(*device);
    XClient x(rig.xvfb.display());
    auto program = StartProgram(rig, config, x);

    std::mt19937 random(6);
    std::uniform_int_distribution<int> pause(15, 45);  // ms; spreads the presses over the period
    std::vector<double> press, release;
    for (int i = 0; i < presses; ++i) {
        std::size_t before = receiver.Messages().size();
        int64_t down = x.Key(kKey, true);
        auto on = ArrivalOf(receiver, before, 0x90, true, milliseconds(2000));
        std::this_thread::sleep_for(milliseconds(pause(random)));
        // Counted again after the note-on, so that the search for the note-off begins with what
        // the release sends.
        before = receiver.Messages().size();
        int64_t up = x.Key(kKey, false);
        auto off = ArrivalOf(receiver, before, 0x80, false, milliseconds(2000));
        if (!on || !off)
            throw std::runtime_error("a note did not arrive (" +
                                     std::to_string(receiver.Messages().size()) +
                                     " messages so far)");
        press.push_back((*on - down) / 1000.0);
        release.push_back((*off - up) / 1000.0);
        std::this_thread::sleep_for(milliseconds(pause(random)));
    }
    // One period plus half a millisecond. to_string writes six decimals and the cut keeps four
    // characters: a period of 5 ms gives 5.500000 and so "5.50".
    std::string target = "< " + std::to_string(kPeriodMicros / 1000 + 0.5).substr(0, 4) + " ms";
    PrintRow("XTest key press to note-on at JACK receiver", Summarize(press), "ms", target);
    PrintRow("XTest key release to note-off at JACK receiver", Summarize(release), "ms", target);
    return 0;
}

// Each press comes `pauseMs` to 100 ms more after the last note fell silent.
int SynthOnset(int presses, int pauseMs) {
    Rig rig;
    setenv("JACK_DEFAULT_SERVER", rig.jack.name().c_str(), 1);
    // The run relies on device 0 being the built-in synthesizer; with a device that opens no JACK
    // audio output, SynthOutputs comes back empty and the run ends.
    ConfigHome config(0);
    XClient x(rig.xvfb.display());
    auto program = StartProgram(rig, config, x);
    std::vector<std::string> outputs = SynthOutputs(rig.jack.name());
    if (outputs.empty()) throw std::runtime_error("the synthesizer has no JACK output");
    TimedCapture capture(rig.jack.name(), outputs[0]);

    std::mt19937 random(6);
    std::uniform_int_distribution<int> pause(pauseMs, pauseMs + 100);
    std::vector<double> onsets;
    for (int i = 0; i < presses; ++i) {
        if (!capture.WaitForSilence(milliseconds(3000)))
            throw std::runtime_error("the synthesizer does not fall silent");
        std::this_thread::sleep_for(milliseconds(pause(random)));
        int64_t down = x.Key(kKey, true);
        // The search reaches two periods back because samples are dated from the start of their
        // cycle, which can precede the press. The silence and the pause before the press keep the
        // last note out of that margin.
        auto onset = capture.OnsetAfter(down - int64_t(2 * kPeriodMicros), milliseconds(2000));
        std::this_thread::sleep_for(milliseconds(100));
        // The key is released before the missing onset is reported, so it is not left held down on
        // the display.
        x.Key(kKey, false);
        if (!onset) throw std::runtime_error("no sound after a key press");
        onsets.push_back((*onset - down) / 1000.0);
    }
    std::string target = "< " + std::to_string(2 * kPeriodMicros / 1000 + 1).substr(0, 4) + " ms";
    PrintRow("XTest key press to synth audio onset on JACK", Summarize(onsets), "ms", target);
    // The same note rendered offline crosses the threshold only some frames
    // after it starts: that much of the onset is the sound's own attack.
    double attack = AttackMillis();
    for (double& onset : onsets) onset -= attack;
    PrintRow("XTest key press to synth note start on JACK (onset less " +
                 std::to_string(attack).substr(0, 4) + " ms attack)",
             Summarize(onsets), "ms", target);
    return 0;
}

}  // namespace
}  // namespace tastiro::bench

// Returns 0 after a run, 1 when a step throws, and 2 with the usage line when the mode is missing
// or unknown.
int main(int argc, char* argv[]) {
    std::string mode = argc > 1 ? argv[1] : "";
    int presses = argc > 2 ? std::atoi(argv[2]) : 300;
    try {
        if (mode == "midi") return tastiro::bench::MidiArrival(presses);
        if (mode == "synth")
            return tastiro::bench::SynthOnset(presses, argc > 3 ? std::atoi(argv[3]) : 50);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "keypress_bench: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s midi|synth [PRESSES] [synth: PAUSE_MS]\n", argv[0]);
    return 2;
}
