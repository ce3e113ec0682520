// The built-in synthesizer on PulseAudio and on PipeWire, each a private
// server with a null sink. On PulseAudio: the buffer the synthesizer's
// stream asks for (from the daemon's log and pactl), and an attempt to time
// the onset of a key press's sound by recording the null sink's monitor with
// parec. On PipeWire, with the synthesizer's own stream and through
// pipewire-pulse in turn: the onset timed on the graph clock, dropouts in
// the held notes, and the CPU the program uses while idle; with the own
// stream also the first notes after a silence, with nothing else playing
// and while another program keeps the sink running, in turn.
//
//     pulse_bench [presses] [first notes after a silence, of each kind]
//                 [another build's tastiro]
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio_analysis.h"
#include "monitor_recorder.h"
#include "pipewire_capture.h"
#include "pipewire_server.h"
#include "program_rig.h"
#include "pulse_daemon.h"
#include "stats.h"
#include "wait.h"
#include "xvfb.h"

namespace tastiro::bench {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;

constexpr float kOnsetThreshold = 0.01f;

// The last value of `pattern`'s first group in `text`, or "?".
std::string LastMatch(const std::string& text, const std::string& pattern) {
    std::regex re(pattern);
    std::string last = "?";
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        last = (*it)[1];
    return last;
}

// The program that plays: this build's, or another build's to judge a
// change against.
std::string programPath = TASTIRO_PATH;

// The program on the built-in synthesizer, with its main window focused.
std::unique_ptr<ChildProcess> StartProgram(const testing::ScopedXvfb& xvfb, XClient& x,
                                           const ConfigHome& config,
                                           const ChildProcess::Environment& soundServer) {
    auto program = std::make_unique<ChildProcess>(
        std::vector<std::string>{programPath},
        ProgramEnvironment(xvfb.display(), "tastiro-bench-no-jack-" + std::to_string(getpid()),
                           config, soundServer));
    auto mapped = x.WaitForMap(milliseconds(10000));
    if (!mapped || mapped->name != "Tastiro")
        throw std::runtime_error("the main window did not come first");
    x.Focus(mapped->window);
    std::this_thread::sleep_for(milliseconds(500));
    return program;
}

// The program's CPU use over 10 s of idling with its audio output open.
// The CPU use of each process over the same 10 s, after a second's rest.
std::vector<double> IdleCpuPercents(const std::vector<pid_t>& processes) {
    constexpr int kSeconds = 10;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> before;
    for (pid_t process : processes) before.push_back(CpuSecondsOf(process));
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    std::vector<double> percents;
    for (std::size_t i = 0; i < processes.size(); ++i)
        percents.push_back(100 * (CpuSecondsOf(processes[i]) - before[i]) / kSeconds);
    return percents;
}

double IdleCpuPercent(const ChildProcess& program) {
    return IdleCpuPercents({program.pid()})[0];
}

void RunPulseAudio(int presses, const testing::ScopedXvfb& xvfb, XClient& x) {
    ConfigHome config(0);
    std::filesystem::path runtime = config.path() / "pulse";
    std::filesystem::create_directories(runtime);
    testing::PulseDaemon pulse(runtime);
    auto program = StartProgram(xvfb, x, config, pulse.Environment());

    std::string sinkInputs;
    testing::RunCommand({"pactl", "list", "sink-inputs"}, pulse.Environment(), &sinkInputs);
    std::string log = pulse.Log();
    std::printf(
        "PulseAudio stream of the synthesizer: requested tlength %s ms, minreq %s ms;"
        " final latency %s; pactl: buffer latency %s µs, sink latency %s µs\n",
        LastMatch(log, R"(Requested tlength=([0-9.]+) ms)").c_str(),
        LastMatch(log, R"(minreq=([0-9.]+) ms)").c_str(),
        LastMatch(log, R"(Final latency ([^\n]+))").c_str(),
        LastMatch(sinkInputs, R"(Buffer Latency: (\d+) usec)").c_str(),
        LastMatch(sinkInputs, R"(Sink Latency: (\d+) usec)").c_str());
    std::string tlength = LastMatch(log, R"(Requested tlength=([0-9.]+) ms)");
    PrintRow("PulseAudio buffer the synth requests (tlength)",
             Summarize({tlength == "?" ? -1 : std::stod(tlength)}), "ms", "≤ 10 ms");

    MonitorRecorder recorder(pulse.server());
    std::this_thread::sleep_for(milliseconds(500));
    std::mt19937 random(6);
    std::uniform_int_distribution<int> pause(300, 500);
    std::vector<double> onsets;
    int missed = 0;
    for (int i = 0; i < presses; ++i) {
        std::this_thread::sleep_for(milliseconds(pause(random)));
        std::size_t from = recorder.SampleCount();
        int64_t down = x.Key(XK_z, true);
        auto onset = recorder.OnsetFrom(from, milliseconds(1000), kOnsetThreshold);
        std::this_thread::sleep_for(milliseconds(100));
        x.Key(XK_z, false);
        if (onset)
            onsets.push_back((*onset - down) / 1000.0);
        else
            ++missed;
    }
    PrintRow("XTest key press to onset in parec of the null sink's monitor (" +
                 std::to_string(missed) + " missed)",
             Summarize(onsets), "ms", "—");
    PrintRow("CPU while idle 10 s, synth on PulseAudio", Summarize({IdleCpuPercent(*program)}), "%",
             "—");
}

// A kind of silence before a first note.
struct Silence {
    std::string what;
    int minMs, maxMs;
    // Another program, a recorder that is not passive, keeps the sink
    // running through it.
    bool sinkHeld;
};

// Each after a silence longer than the stream keeps its small latency for.
// The wait for the tail ends at a cycle of the graph, so the silence varies
// by more than a cycle of its own quantum: a fixed one would press at the
// same point of a cycle. WirePlumber suspends a sink that has been idle for
// 5 s, so the longer silence finds it suspended.
const std::vector<Silence> kSilences = {
    {"12 s of silence, nothing else playing", 12000, 12050, false},
    {"20 s of silence, nothing else playing", 20000, 20050, false},
    {"12 s of silence, another program keeps the sink running", 12000, 12050, true},
};

// The first notes after one kind of silence.
struct AfterSilence {
    std::vector<double> onsetMs;
    // From the key press to the start of the cycle that mixed the note's
    // onset, and from there to the next cycle, in which the sink plays it;
    // for the notes whose mixing cycle was recorded.
    std::vector<double> waitMs;
    std::vector<double> nextCycleMs;
    int missed = 0;
    std::map<std::string, int> sinkStates;  // a second before the press
};

// What one way of playing on PipeWire gave.
struct PipeWireFigures {
    std::vector<double> onsetMs;
    int missed = 0;
    int dropouts = 0;
    std::size_t quantum = 0;  // while playing
    std::string nodeLatency;
    double idleCpuPercent = 0;        // the 11 s after the last note
    double serverIdleCpuPercent = 0;  // pipewire's, at the same time
    // After a silence long enough for the own stream to leave the graph.
    double leftCpuPercent = 0;
    double serverLeftCpuPercent = 0;
    double leftCyclesPerSecond = 0;  // the graph's, with nothing else playing
    std::size_t leftQuantum = 0;     // of the last of those cycles
    std::string leftSinkState;
    std::vector<AfterSilence> afterSilence;  // of each of kSilences
};

// Runs of at least 32 samples of exact silence: what the graph mixes in
// for a stream that had nothing ready in time.
int CountDropouts(std::span<const float> sound) {
    constexpr std::size_t kGap = 32;
    int gaps = 0;
    std::size_t zeros = 0;
    for (float sample : sound) {
        zeros = sample == 0.0f ? zeros + 1 : 0;
        if (zeros == kGap) ++gaps;
    }
    return gaps;
}

// The node latency the synthesizer's playback stream asks for, from pw-dump.
std::string StreamLatency(const testing::ScopedPipeWireServer& server) {
    std::string dump;
    server.Run({"pw-dump"}, &dump);
    return LastMatch(dump, R"re("node.latency": "([^"]+)")re");
}

// Key presses on PipeWire, each timed from the XTest event to the first
// sample above 1 % of the note's peak, at the moment the sink plays it; and
// the silence inside the held notes. The recorder is passive, so that the
// sink runs only while the program plays, as on a desktop where nothing
// else does.
PipeWireFigures PlayOnPipeWire(int presses, int afterSilence, const testing::ScopedXvfb& xvfb,
                               XClient& x, const testing::ScopedPipeWireServer& server,
                               const ChildProcess::Environment& soundServer) {
    using testing::PipeWireCapture;
    ConfigHome config(0);
    auto record = [&] {
        return std::make_unique<PipeWireCapture>(server.kSinkName,
                                                 PipeWireCapture::Presence::kPassive);
    };
    // A capture records two minutes at most: each press after a silence gets
    // a fresh one.
    auto capture = record();
    auto program = StartProgram(xvfb, x, config, soundServer);
    PipeWireFigures figures;
    figures.nodeLatency = StreamLatency(server);
    const std::size_t held = std::size_t(0.3 * PipeWireCapture::kSampleRate);
    const std::size_t quiet = std::size_t(0.02 * PipeWireCapture::kSampleRate);
    // The last note's tail must have died away, or it would be the onset.
    auto waitForTail = [&] {
        testing::WaitFor(
            [&] {
                auto sound = capture->Samples();
                if (sound.size() < quiet) return false;
                auto last = sound.last(quiet);
                return std::all_of(last.begin(), last.end(),
                                   [](float s) { return std::abs(s) < 1e-3f; });
            },
            std::chrono::seconds(5));
    };
    struct Onset {
        double ms;
        // To the start of the cycle that mixed it, and from there to the
        // cycle where the sink plays it, where that cycle was recorded.
        std::optional<std::pair<double, double>> cycles;
    };
    // One press of Z after `pause`, timed; nothing when it was not heard.
    auto press = [&](milliseconds pause) -> std::optional<Onset> {
        std::this_thread::sleep_for(pause);
        std::size_t from = capture->SampleCount();
        int64_t down = x.Key(XK_z, true);
        bool recorded = capture->WaitForFrames(from + held, std::chrono::seconds(5));
        x.Key(XK_z, false);
        auto note = capture->Samples().subspan(from, recorded ? held : 0);
        float peak = 0;
        for (float s : note) peak = std::max(peak, std::abs(s));
        auto onset = testing::FindOnset(note, 0.01f * peak);
        if (!onset || peak < kOnsetThreshold) return std::nullopt;
        figures.dropouts += CountDropouts(note.subspan(*onset));
        Onset found{(*capture->PlayedAt(from + *onset) - down) / 1000.0, std::nullopt};
        if (auto cycles = capture->CyclesOf(from + *onset))
            found.cycles = {(cycles->mixing - down) / 1000.0,
                            (cycles->recording - cycles->mixing) / 1000.0};
        return found;
    };
    std::mt19937 random(6);
    std::uniform_int_distribution<int> pause(50, 150);
    for (int i = 0; i < presses; ++i) {
        waitForTail();
        if (std::optional<Onset> onset = press(milliseconds(pause(random))))
            figures.onsetMs.push_back(onset->ms);
        else
            ++figures.missed;
    }
    figures.quantum = capture->LastCycleFrames();
    std::vector<double> idle = IdleCpuPercents({program->pid(), server.ServerPid()});
    figures.idleCpuPercent = idle[0];
    figures.serverIdleCpuPercent = idle[1];
    std::size_t cyclesBefore = capture->CycleCount();
    std::vector<double> left = IdleCpuPercents({program->pid(), server.ServerPid()});
    figures.leftCpuPercent = left[0];
    figures.serverLeftCpuPercent = left[1];
    figures.leftCyclesPerSecond = double(capture->CycleCount() - cyclesBefore) / 10;
    figures.leftQuantum = capture->LastCycleFrames();
    figures.leftSinkState = server.SinkState();
    // Each with a capture of its own, the kinds in turn.
    figures.afterSilence.resize(kSilences.size());
    for (int i = 0; i < afterSilence * int(kSilences.size()); ++i) {
        const Silence& silence = kSilences[i % kSilences.size()];
        AfterSilence& kind = figures.afterSilence[i % kSilences.size()];
        waitForTail();
        std::unique_ptr<PipeWireCapture> other;
        if (silence.sinkHeld) other = std::make_unique<PipeWireCapture>(server.kSinkName);
        capture = record();
        int ms = std::uniform_int_distribution<int>(silence.minMs, silence.maxMs)(random);
        std::this_thread::sleep_for(milliseconds(ms - 1000));
        ++kind.sinkStates[server.SinkState()];
        if (std::optional<Onset> onset = press(milliseconds(1000))) {
            kind.onsetMs.push_back(onset->ms);
            if (onset->cycles) {
                kind.waitMs.push_back(onset->cycles->first);
                kind.nextCycleMs.push_back(onset->cycles->second);
            }
        } else {
            ++kind.missed;
        }
    }
    return figures;
}

void PrintAfterSilence(const AfterSilence& figures, const Silence& silence) {
    std::string states;
    for (const auto& [state, count] : figures.sinkStates)
        states += (states.empty() ? "" : ", ") + std::to_string(count) + " " + state;
    PrintRow("XTest key press to sound on PipeWire, own stream, first note after " + silence.what +
                 " (" + std::to_string(figures.missed) +
                 " missed; sink a second before: " + states + ")",
             Summarize(figures.onsetMs), "ms", silence.sinkHeld ? "—" : "≤ 15 ms");
    // Not where the graph had stopped: the recorder misses the cycles in
    // which it starts again.
    if (figures.waitMs.empty()) return;
    PrintRow("  of which: press to the cycle that mixed it", Summarize(figures.waitMs), "ms", "—");
    PrintRow("  of which: that cycle to the next, where the sink plays it",
             Summarize(figures.nextCycleMs), "ms", "—");
}

void RunPipeWire(int presses, int afterSilence, const testing::ScopedXvfb& xvfb, XClient& x) {
    testing::ScopedPipeWireServer server;
    server.UseInThisProcess();
    ChildProcess::Environment native = server.Environment();
    // The same server with its native socket hidden: the synthesizer then
    // plays through pipewire-pulse, as FluidSynth's PulseAudio driver.
    ChildProcess::Environment pulseOnly = native;
    for (auto& [name, value] : pulseOnly)
        if (name == "PIPEWIRE_REMOTE") value = "/nonexistent/tastiro-bench-no-pipewire";

    PipeWireFigures own = PlayOnPipeWire(presses, afterSilence, xvfb, x, server, native);
    PipeWireFigures viaPulse = PlayOnPipeWire(presses, 0, xvfb, x, server, pulseOnly);
    Figures ownOnsets = Summarize(own.onsetMs), pulseOnsets = Summarize(viaPulse.onsetMs);
    std::printf(
        "PipeWire: the synth's own stream asks for node latency %s, graph quantum %zu frames;"
        " through pipewire-pulse %s, quantum %zu frames\n",
        own.nodeLatency.c_str(), own.quantum, viaPulse.nodeLatency.c_str(), viaPulse.quantum);
    char target[64];
    std::snprintf(target, sizeof target, "≤ 8 ms and ≤ %.1f ms", pulseOnsets.median / 3);
    PrintRow("XTest key press to sound (1 % of peak) on PipeWire, own stream (" +
                 std::to_string(own.missed) + " missed, " + std::to_string(own.dropouts) +
                 " dropouts)",
             ownOnsets, "ms", target);
    PrintRow("XTest key press to sound (1 % of peak) on PipeWire via pipewire-pulse (" +
                 std::to_string(viaPulse.missed) + " missed, " + std::to_string(viaPulse.dropouts) +
                 " dropouts)",
             pulseOnsets, "ms", "—");
    PrintRow("CPU while idle 10 s, synth on PipeWire, own stream", Summarize({own.idleCpuPercent}),
             "%", "≤ via pipewire-pulse");
    PrintRow("CPU while idle 10 s, synth on PipeWire via pipewire-pulse",
             Summarize({viaPulse.idleCpuPercent}), "%", "—");
    for (std::size_t i = 0; i < kSilences.size(); ++i)
        PrintAfterSilence(own.afterSilence[i], kSilences[i]);
    std::printf(
        "PipeWire graph quantum: %zu frames while the own stream plays; 12-22 s after the last"
        " note %.1f cycles a second (the last of %zu frames), sink %s (the server's default"
        " quantum: %d)\n"
        "CPU over 10 s, 1-11 s after the last note (own stream still in the graph): program %.2f "
        "%%,"
        " pipewire %.2f %%; 12-22 s after (stream idle): program %.2f %%, pipewire %.2f %%;"
        " via pipewire-pulse, 1-11 s after: program %.2f %%, pipewire %.2f %%\n",
        own.quantum, own.leftCyclesPerSecond, own.leftQuantum, own.leftSinkState.c_str(),
        server.DefaultQuantum(), own.idleCpuPercent, own.serverIdleCpuPercent, own.leftCpuPercent,
        own.serverLeftCpuPercent, viaPulse.idleCpuPercent, viaPulse.serverIdleCpuPercent);
}

int Run(int presses, int afterSilence) {
    testing::ScopedXvfb xvfb;
    // The sound servers start after this, as a desktop user's do.
    StartProgramsAsADesktopUser();
    XClient x(xvfb.display());
    RunPulseAudio(presses, xvfb, x);
    RunPipeWire(presses, afterSilence, xvfb, x);
    return 0;
}

}  // namespace
}  // namespace tastiro::bench

int main(int argc, char* argv[]) {
    try {
        int presses = argc > 1 ? std::atoi(argv[1]) : 60;
        if (argc > 3) tastiro::bench::programPath = argv[3];
        return tastiro::bench::Run(presses,
                                   argc > 2 ? std::atoi(argv[2]) : std::max(5, presses / 12));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pulse_bench: %s\n", error.what());
        return 1;
    }
}
