// The Windows program, tastiro.exe, under Wine on its built-in synthesizer,
// which plays through WASAPI into a PulseAudio daemon of the benchmark's own
// (Wine's winepulse plays into it): an XTest key press to the onset of its
// sound at the null sink's monitor, dropouts in the held notes, the
// program's CPU once the stream has stopped after 10 s of silence, and the
// start-up to the main window's map with the synthesizer and with a WinMM
// device.
// Usage: wine_synth_bench [notes] [starts]
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The harness before Xlib, whose macros clash with its names.
#include "wine_program.h"
// clang-format off
#include "audio_analysis.h"
#include "monitor_recorder.h"
#include "program_rig.h"
#include "stats.h"
#include "wait.h"
// clang-format on

namespace tastiro::bench {
namespace {

using namespace std::chrono_literals;
using testing::WineProgram;

constexpr float kOnsetThreshold = 0.01f;
constexpr auto kHeld = 300ms;

std::size_t Frames(std::chrono::milliseconds duration) {
    return std::size_t(MonitorRecorder::kRate * double(duration.count()) / 1000);
}

// A held note with a gap: a 5 ms stretch, after the attack and before the
// release, far quieter than the note around it.
bool HasDropout(const std::vector<float>& note) {
    const std::size_t window = Frames(5ms);
    std::vector<double> levels;
    for (std::size_t at = Frames(20ms); at + window <= note.size(); at += window)
        levels.push_back(testing::Rms(std::span(note).subspan(at, window)));
    if (levels.empty()) return false;
    const double typical = Summarize(levels).median;
    return std::any_of(levels.begin(), levels.end(),
                       [&](double level) { return level < typical / 10; });
}

const WineProgram::Options kOnSynth{
    .devices = {}, .settings = "[Device]\nDevice=0\n", .synthesizer = true};

// The program's CPU use over the next 10 s.
double IdleCpuPercent(const WineProgram& program) {
    constexpr int kSeconds = 10;
    const double before = CpuSecondsOf(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    return 100 * (CpuSecondsOf(program.pid()) - before) / kSeconds;
}

void KeyToSound(int notes) {
    WineProgram program(kOnSynth);
    program.Start();
    XClient x(program.display());
    MonitorRecorder recorder(program.pulse().server());
    std::this_thread::sleep_for(1s);  // the soundfont loads beside the window

    std::vector<double> latencies;
    int unheard = 0, dropouts = 0;
    for (int i = 0; i < notes; ++i) {
        const std::size_t from = recorder.SampleCount();
        const int64_t pressed = x.Key(XK_z, true);
        std::optional<int64_t> onset = recorder.OnsetFrom(from, 1s, kOnsetThreshold);
        std::this_thread::sleep_for(kHeld);
        x.Key(XK_z, false);
        if (!onset) {
            ++unheard;
            continue;
        }
        latencies.push_back(double(*onset - pressed) / 1000);
        // The note from its onset to well before its release.
        std::vector<float> recorded = recorder.Samples(from, Frames(1s));
        std::optional<std::size_t> at = testing::FindOnset(recorded, kOnsetThreshold);
        std::vector<float> note;
        if (at)
            note.assign(
                recorded.begin() + std::ptrdiff_t(*at),
                recorded.begin() + std::ptrdiff_t(std::min(recorded.size(), *at + Frames(200ms))));
        if (HasDropout(note)) ++dropouts;
        // A pause whose length varies, so that presses fall at every point
        // of the audio engine's period.
        std::this_thread::sleep_for(400ms + std::chrono::milliseconds(7 * (i % 10)));
    }
    PrintRow("Wine: XTest key press to synth sound at the PulseAudio monitor (WASAPI)",
             Summarize(latencies), "ms", "<= 25 ms");
    std::printf("Wine: %d of %d notes unheard, %d with a dropout\n", unheard, notes, dropouts);

    // The stream stops after 10 s of silence; then the program idles.
    std::this_thread::sleep_for(12s);
    PrintRow("Wine: CPU of the program over 10 s after 12 s of silence, synth",
             Summarize({IdleCpuPercent(program)}), "%", "< 1 %");
    // The stream opens again at the next note.
    const std::size_t from = recorder.SampleCount();
    const int64_t pressed = x.Key(XK_z, true);
    std::optional<int64_t> onset = recorder.OnsetFrom(from, 1s, kOnsetThreshold);
    x.Key(XK_z, false);
    if (onset)
        std::printf("Wine: the first note after the silence sounded after %.1f ms\n",
                    double(*onset - pressed) / 1000);
    else
        std::printf("Wine: the first note after the silence was not heard\n");
}

// The same program on a WinMM device, for what Wine and the window cost.
void IdleCpuOnWinmm() {
    WineProgram program({.settings = "[Device]\nDevice=0\n"});
    program.Start();
    program.Tap("z");
    std::this_thread::sleep_for(12s);
    PrintRow("Wine: CPU of the program over 10 s after 12 s of silence, WinMM device",
             Summarize({IdleCpuPercent(program)}), "%", "");
}

// From the start to the main window's map, each start in a fresh prefix.
double StartUpMs(const WineProgram::Options& options) {
    WineProgram program(options);
    XClient x(program.display());
    const int64_t started = MonotonicMicros();
    program.Start(false);
    for (;;) {
        std::optional<MappedWindow> mapped = x.WaitForMap(20s, true);
        if (!mapped) throw std::runtime_error("no window mapped\n" + program.Diagnosis());
        if (mapped->name == "Tastiro") return double(mapped->mappedMicros - started) / 1000;
    }
}

void StartUp(int starts) {
    const WineProgram::Options winmm{.settings = "[Device]\nDevice=0\n"};
    std::vector<double> synth, midi;
    for (int i = 0; i < starts; ++i) {
        synth.push_back(StartUpMs(kOnSynth));
        midi.push_back(StartUpMs(winmm));
    }
    const Figures withSynth = Summarize(synth), withWinmm = Summarize(midi);
    PrintRow("Wine: start-up to the main window mapped, synth", withSynth, "ms", "<= 1.1 x WinMM");
    PrintRow("Wine: start-up to the main window mapped, WinMM device", withWinmm, "ms", "");
    std::printf("Wine: start-up with the synth / with WinMM: %.3f x\n",
                withSynth.median / withWinmm.median);
}

}  // namespace
}  // namespace tastiro::bench

int main(int argc, char** argv) {
    const int notes = argc > 1 ? std::atoi(argv[1]) : 25;
    const int starts = argc > 2 ? std::atoi(argv[2]) : 7;
    if (tastiro::testing::RunCommand({MAKE_WINE_PREFIX, WINE_PREFIX_TEMPLATE}) != 0) {
        std::fprintf(stderr, "cannot make the Wine prefix\n");
        return 1;
    }
    if (notes > 0) tastiro::bench::KeyToSound(notes);
    tastiro::bench::IdleCpuOnWinmm();
    tastiro::bench::StartUp(starts);
}
