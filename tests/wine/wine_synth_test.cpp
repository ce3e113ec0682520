// The real Windows program on its built-in synthesizer under Wine: it plays
// through WASAPI into a PulseAudio daemon of the test's own (Wine's audio
// driver plays into it), whose null sink's monitor is recorded and analysed.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio_analysis.h"
#include "dialog_controls.h"
#include "pulse_monitor_recording.h"
#include "temporary_directory.h"
#include "wait.h"
#include "wine_dialog_steps.h"
#include "wine_program.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = PulseMonitorRecording::kRate;
constexpr float kLoud = 0.01f;
// With no WinMM device the synthesizer is device 0.
constexpr char kOnSynth[] = "[Device]\nDevice=0\n";
// Z plays G3 on the piano.
constexpr double kZHz = 196;
// The test note of the settings dialog is note 70.
constexpr double kTestNoteHz = 466.16;

std::size_t Frames(std::chrono::milliseconds duration) {
    return std::size_t(kRate * double(duration.count()) / 1000);
}

std::span<const float> Window(const std::vector<float>& sound, std::chrono::milliseconds from,
                              std::chrono::milliseconds length) {
    return std::span(sound).subspan(
        std::min(sound.size(), Frames(from)),
        std::min(sound.size() - std::min(sound.size(), Frames(from)), Frames(length)));
}

// The share of a tone's energy in its 6th to 8th harmonics, of its first
// eight: what tells a bowed string from a piano at the same pitch (the
// piano's upper harmonics have died away a tenth of a second in). A Hann
// window keeps each harmonic's measure from leaking into its neighbours'.
double UpperHarmonicShare(std::span<const float> sound, double fundamentalHz) {
    double total = 0, upper = 0;
    const double n = double(sound.size());
    for (int harmonic = 1; harmonic <= 8; ++harmonic) {
        const double w = 2 * std::numbers::pi * fundamentalHz * harmonic / kRate;
        double re = 0, im = 0;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / n);
            re += hann * sound[i] * std::cos(w * double(i));
            im -= hann * sound[i] * std::sin(w * double(i));
        }
        const double energy = re * re + im * im;
        total += energy;
        if (harmonic >= 6) upper += energy;
    }
    return upper / total;
}

class WineSynth : public ::testing::Test {
protected:
    void Start(const std::string& settings) {
        program_ = std::make_unique<WineProgram>(
            WineProgram::Options{.devices = {}, .settings = settings, .synthesizer = true});
        program_->Start();
        ASSERT_TRUE(WaitFor([&] { return Playing(); }, 10s))
            << "the synthesizer never played on PulseAudio\n"
            << program_->Diagnosis();
        Record();
    }
    // Whether a stream plays on the daemon.
    bool Playing() const {
        std::string inputs;
        RunCommand({"pactl", "list", "short", "sink-inputs"}, program_->pulse().Environment(),
                   &inputs);
        return !inputs.empty();
    }
    // Records from now on; returns once the recording runs.
    void Record() {
        recording_ = std::make_unique<PulseMonitorRecording>(
            program_->pulse().Environment(),
            folder_.path() / ("monitor-" + std::to_string(++recordings_)));
        ASSERT_TRUE(WaitFor([&] { return !recording_->Samples().empty(); }, 10s))
            << "the recording does not start";
    }
    // The sound that starts after everything recorded so far, within
    // `within`, `length` of it from its onset; empty when none starts.
    std::vector<float> NextSound(const std::function<void()>& play,
                                 std::chrono::milliseconds length = 500ms,
                                 std::chrono::milliseconds within = 2s) {
        const std::size_t from = recording_->Samples().size();
        play();
        std::optional<std::size_t> onset;
        WaitFor(
            [&] {
                std::vector<float> samples = recording_->Samples();
                if (samples.size() <= from) return false;
                if (!onset) {
                    onset = FindOnset(std::span(samples).subspan(from), kLoud);
                    if (onset) *onset += from;
                }
                return (onset && samples.size() >= *onset + Frames(length)) ||
                       samples.size() >= from + Frames(within + length);
            },
            within + length + 5s);
        if (!onset) return {};
        std::vector<float> samples = recording_->Samples();
        auto end = std::min(samples.size(), *onset + Frames(length));
        return {samples.begin() + std::ptrdiff_t(*onset), samples.begin() + std::ptrdiff_t(end)};
    }
    // The key held long enough to be heard whole.
    std::vector<float> Press(const std::string& key) {
        std::vector<float> sound = NextSound([&] { program_->KeyDown(key); });
        program_->KeyUp(key);
        return sound;
    }
    // Waits until what is recorded from now on is quiet.
    void WaitForSilence() {
        WaitFor(
            [&] {
                std::vector<float> samples = recording_->Samples();
                return samples.size() > Frames(200ms) &&
                       Rms(std::span(samples).last(Frames(200ms))) < kLoud / 10;
            },
            10s);
    }

    TemporaryDirectory folder_;
    std::unique_ptr<WineProgram> program_;
    std::unique_ptr<PulseMonitorRecording> recording_;
    int recordings_ = 0;
};

TEST_F(WineSynth, ZSoundsAt196HzAndAKeypadPadSounds) {
    Start(std::string(kOnSynth) + "[Drums]\nDrums(5)=38\n");
    std::vector<float> z = Press("z");
    ASSERT_FALSE(z.empty()) << "Z made no sound\n" << program_->Diagnosis();
    Periodicity tone = MeasurePeriodicity(Window(z, 50ms, 300ms), kRate, 100, 1000);
    EXPECT_NEAR(tone.frequency, kZHz, kZHz * 0.02);
    EXPECT_GT(tone.strength, 0.8);

    WaitForSilence();
    std::vector<float> pad = Press("KP_Begin");
    ASSERT_FALSE(pad.empty()) << "the pad made no sound";
    EXPECT_GT(Rms(Window(pad, 0ms, 100ms)), kLoud);
}

TEST_F(WineSynth, TheSettingsDialogsInstrumentChangesTheTimbreAndItsTestNoteSounds) {
    Start(kOnSynth);
    // Two piano notes, for how much one differs from the next.
    double piano = 0;
    for (int i = 0; i < 2; ++i) {
        std::vector<float> z = Press("z");
        ASSERT_FALSE(z.empty()) << "Z made no sound";
        piano = std::max(piano, UpperHarmonicShare(Window(z, 100ms, 300ms), kZHz));
        WaitForSilence();
    }

    const std::string dialog = OpenDialog(*program_, kConfigEntry, kConfigCaption);
    std::vector<float> testNote =
        NextSound([&] { ChooseInList(*program_, dialog, kConfigInstrumentList, "040"); });
    ASSERT_FALSE(testNote.empty()) << "the test note made no sound";
    Periodicity tone = MeasurePeriodicity(Window(testNote, 100ms, 300ms), kRate, 100, 1000);
    EXPECT_NEAR(tone.frequency, kTestNoteHz, kTestNoteHz * 0.02);
    Click(*program_, dialog, kConfigOk);
    ASSERT_TRUE(program_->WaitUntilGone(dialog));
    WaitForSilence();

    program_->Focus(program_->mainWindow());
    std::vector<float> bowed = Press("z");
    ASSERT_FALSE(bowed.empty()) << "Z made no sound on the new instrument";
    const double violin = UpperHarmonicShare(Window(bowed, 100ms, 300ms), kZHz);
    EXPECT_GT(violin, 10 * piano) << "the piano's upper harmonics: " << piano;
}

TEST_F(WineSynth, QuittingWithAKeyHeldLeavesNoSound) {
    Start(kOnSynth);
    std::vector<float> held = NextSound([&] { program_->KeyDown("z"); });
    ASSERT_FALSE(held.empty()) << "Z made no sound";
    program_->ChooseMenuEntry(2);
    ASSERT_TRUE(ExitedNormally(program_->WaitForExit())) << program_->Diagnosis();
    program_->KeyUp("z");
    EXPECT_TRUE(WaitFor([&] { return !Playing(); }, 5s)) << "the stream stays after the end";
    const std::size_t atEnd = recording_->Samples().size();
    std::this_thread::sleep_for(500ms);
    std::vector<float> after = recording_->Samples();
    ASSERT_GT(after.size(), atEnd) << "the recording stalled";
    EXPECT_LT(Rms(std::span(after).subspan(atEnd)), kLoud / 10);
}

// When the server restarts: while the stream plays, or once it has closed
// after a silence of more than 10 s (the release's tail included), when the
// next note opens it again.
struct Restart {
    const char* name;
    std::chrono::seconds silenceBefore;
    bool streamOpen;
};
void PrintTo(const Restart& restart, std::ostream* out) {
    *out << restart.name;
}
const Restart kRestarts[] = {{"WhilePlaying", 0s, true}, {"AfterTheStreamClosed", 14s, false}};

class WineSynthRestart : public WineSynth, public ::testing::WithParamInterface<Restart> {};

TEST_P(WineSynthRestart, TheSoundComesBackWithinASecondWithNoMessage) {
    Start(kOnSynth);
    ASSERT_FALSE(Press("z").empty()) << "Z made no sound";
    std::this_thread::sleep_for(GetParam().silenceBefore);
    ASSERT_EQ(Playing(), GetParam().streamOpen);
    recording_.reset();
    program_->pulse().Restart();
    if (GetParam().streamOpen) {
        const auto restarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitFor([&] { return Playing(); }, 5s)) << "the synthesizer did not come back\n"
                                                            << program_->Diagnosis();
        EXPECT_LT(std::chrono::steady_clock::now() - restarted, 1s);
    }
    Record();
    EXPECT_FALSE(Press("z").empty()) << "Z made no sound after the restart";
    EXPECT_TRUE(program_->VisibleWindows("Tastiro").empty()) << "a message was shown";
}

INSTANTIATE_TEST_SUITE_P(Wine, WineSynthRestart, ::testing::ValuesIn(kRestarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tastiro::testing
