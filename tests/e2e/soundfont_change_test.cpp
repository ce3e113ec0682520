// The real program's built-in synthesizer while the system changes what its
// soundfont's names hold (installed_soundfont.h): an instrument chosen in the
// settings dialog and a kit chosen in the drum pad dialog, neither used
// before, sound as the file loaded at the start plays them, and the program
// ends as usual with both stored.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_analysis.h"
#include "dialog_steps.h"
#include "general_midi_soundfonts.h"
#include "installed_soundfont.h"
#include "jack_audio_capture.h"
#include "loaded_synth_engine.h"
#include "program_under_test.h"
#include "wait.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kFlute = 73;
constexpr int kTestNote = 70;      // the settings dialog's test note, at velocity 127
constexpr int kOrchestraKit = 48;  // in both soundfonts, with timpani of its own
constexpr int kTimpani = 41;
constexpr float kSilence = 1e-3f;

const GeneralMidiSoundFont& kLoaded = kGeneralMidiSoundFonts[0];
const GeneralMidiSoundFont& kOther = kGeneralMidiSoundFonts[1];

// The built-in synthesizer's JACK client on the program's server: its uuid
// (another for each output started) and its left output; empty when it has
// none.
struct SynthClient {
    std::string uuid;
    std::string left;
};

SynthClient FindSynthClient(ProgramUnderTest& program) {
    jack_client_t* client = OpenJackClient(program.jack().name(), "tastiro-inspector");
    const char** ports =
        jack_get_ports(client, "^Tastiro", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    SynthClient found;
    if (ports && ports[0]) {
        found.left = ports[0];
        char* uuid = jack_get_uuid_for_client_name(client, "Tastiro");
        if (uuid) found.uuid = uuid;
        jack_free(uuid);
    }
    jack_free(ports);
    jack_client_close(client);
    return found;
}

// Records the built-in synthesizer's left output on the program's JACK
// server, of an output other than `before` (each open starts its output on
// a thread of its own, after the one before it has stopped); nothing when
// none comes.
std::unique_ptr<JackAudioCapture> CaptureSynthesizer(ProgramUnderTest& program,
                                                     const SynthClient& before = {}) {
    SynthClient found;
    WaitFor([&] {
        found = FindSynthClient(program);
        return !found.left.empty() && found.uuid != before.uuid;
    });
    if (found.left.empty() || found.uuid == before.uuid) return nullptr;
    return std::make_unique<JackAudioCapture>(program.jack().name(), found.left);
}

// What the output plays from the first sound after `act` on, for a second.
std::vector<float> SoundAfter(JackAudioCapture& capture, const std::function<void()>& act) {
    const std::size_t from = capture.Samples().size();
    act();
    const std::size_t second = std::size_t(capture.SampleRate());
    EXPECT_TRUE(capture.WaitForFrames(capture.Samples().size() + second, 20s));
    std::vector<float> recorded = capture.Samples();
    std::optional<std::size_t> onset = FindOnset(std::span(recorded).subspan(from), 0.01f);
    if (!onset) return {};
    return {recorded.begin() + std::ptrdiff_t(from + *onset), recorded.end()};
}

// The pitch of a sound from 50 to 250 ms after its onset.
Periodicity PitchOf(const std::vector<float>& sound, double rate) {
    const std::size_t from = std::size_t(0.05 * rate), length = std::size_t(0.2 * rate);
    if (sound.size() < from + length) return {};
    return MeasurePeriodicity(std::span(sound).subspan(from, length), rate);
}

// The same strike rendered offline from the soundfont the program loaded.
Periodicity ReferencePitch(int channel, int program, int note) {
    std::unique_ptr<SynthEngine> engine = LoadedSynthEngine(kLoaded.path);
    if (!engine) return {};
    engine->Play(std::vector<uint8_t>{uint8_t(0xC0 | channel), uint8_t(program)});
    engine->Play(std::vector<uint8_t>{uint8_t(0x90 | channel), uint8_t(note), 127});
    const std::size_t frames = std::size_t(engine->SampleRate());
    std::vector<float> left(frames), right(frames);
    engine->Render(left, right);
    std::optional<std::size_t> onset = FindOnset(left, 0.01f);
    if (!onset) return {};
    return PitchOf({left.begin() + std::ptrdiff_t(*onset), left.end()}, engine->SampleRate());
}

void ExpectPitch(const std::vector<float>& sound, double rate, Periodicity expected) {
    ASSERT_GT(expected.strength, 0.8) << "the reference has no steady pitch";
    ASSERT_FALSE(sound.empty()) << "silent";
    EXPECT_GT(Rms(sound), 10 * kSilence);
    Periodicity measured = PitchOf(sound, rate);
    EXPECT_NEAR(measured.frequency, expected.frequency, expected.frequency * 0.03);
    EXPECT_GT(measured.strength, 0.8);
}

class ProgramSoundFontChange : public ::testing::TestWithParam<SoundFontChange> {};

TEST_P(ProgramSoundFontChange, UnusedInstrumentAndKitSoundFromTheFileLoadedAtStart) {
    for (const GeneralMidiSoundFont& soundFont : {kLoaded, kOther})
        ASSERT_TRUE(std::filesystem::is_regular_file(soundFont.path))
            << soundFont.path << " is missing: install " << soundFont.package;
    InstalledSoundFont installed(kLoaded.path);
    ProgramUnderTest program({.receivers = 0, .soundFont = installed.DefaultName()});
    program.Start();
    installed.Change(GetParam(), kOther.path);

    // Each open of the device starts an output of its own: it is recorded
    // once the dialog has opened the device again.
    const SynthClient atStart = FindSynthClient(program);
    std::string dialog = OpenConfig(program);
    {
        SCOPED_TRACE("the instrument's test note");
        std::unique_ptr<JackAudioCapture> capture = CaptureSynthesizer(program, atStart);
        ASSERT_NE(capture, nullptr) << program.Output();
        std::vector<float> testNote = SoundAfter(*capture, [&] {
            ChooseInList(program, dialog, kConfigInstrumentList, "0" + std::to_string(kFlute));
        });
        const double rate = capture->SampleRate();
        ExpectPitch(testNote, rate, {440.0 * std::pow(2.0, (kTestNote - 69) / 12.0), 1.0});
        ExpectPitch(testNote, rate, ReferencePitch(0, kFlute, kTestNote));
    }
    Click(program, dialog, kConfigOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog)) << program.Diagnosis();

    dialog = OpenDrums(program);
    ChooseInList(program, dialog, kDrumPad5Sound, "0" + std::to_string(kTimpani));
    ChooseInList(program, dialog, kDrumPad5Kit, std::to_string(kOrchestraKit));
    Click(program, dialog, kDrumOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog)) << program.Diagnosis();
    {
        SCOPED_TRACE("pad 5 with the kit");
        std::unique_ptr<JackAudioCapture> capture = CaptureSynthesizer(program);
        ASSERT_NE(capture, nullptr) << program.Output();
        program.Focus(program.mainWindow());
        std::vector<float> pad = SoundAfter(*capture, [&] { program.Tap("KP_Begin"); });
        ExpectPitch(pad, capture->SampleRate(), ReferencePitch(9, kOrchestraKit, kTimpani));
    }

    program.ChooseMenuEntry(2);
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Diagnosis();
    const std::string settings = program.ReadSettings();
    for (const std::string& stored :
         {"Inst=" + std::to_string(kFlute) + "\n", "Drums(5)=" + std::to_string(kTimpani) + "\n",
          "DrumInst(5)=" + std::to_string(kOrchestraKit) + "\n"})
        EXPECT_NE(settings.find(stored), std::string::npos) << stored << " in\n" << settings;
}

INSTANTIATE_TEST_SUITE_P(Changes, ProgramSoundFontChange, ::testing::ValuesIn(kSoundFontChanges),
                         [](const auto& info) { return SoundFontChangeName(info.param); });

}  // namespace
}  // namespace tastiro::testing
