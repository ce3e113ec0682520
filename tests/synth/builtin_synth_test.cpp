// The built-in synthesizer: rendered offline with the set-up it plays with,
// and played through a real (dummy) JACK server, each with every General
// MIDI soundfont of the test set.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "audio_analysis.h"
#include "builtin_synth_provider.h"
#include "general_midi_soundfonts.h"
#include "jack_audio_capture.h"
#include "jack_server.h"
#include "loaded_synth_engine.h"
#include "midi_out_port.h"
#include "performer.h"
#include "recording_devices.h"
#include "synth_engine.h"
#include "temporary_directory.h"

namespace tastiro {
namespace {

using testing::GeneralMidiSoundFont;
using testing::MeasurePeriodicity;
using testing::Rms;

constexpr int kMelody = 0;
constexpr int kDrums = 9;
constexpr int kDrumBank = 128;
constexpr float kSilence = 1e-3f;
constexpr int kViolin = 40;
constexpr int kFlute = 73;
constexpr int kSnare = 38;

double NoteFrequency(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

std::string SoundFontName(const ::testing::TestParamInfo<GeneralMidiSoundFont>& info) {
    return info.param.name;
}

bool HasPreset(SynthEngine& engine, int bank, int program) {
    fluid_sfont_t* sfont = fluid_synth_get_sfont(engine.synth(), 0);
    return sfont && fluid_sfont_get_preset(sfont, bank, program);
}

// The kits of bank 128 in the engine's soundfont, standard kit 0 first.
std::vector<int> KitsIn(SynthEngine& engine) {
    std::vector<int> kits;
    for (int program = 0; program < 128; ++program)
        if (HasPreset(engine, kDrumBank, program)) kits.push_back(program);
    return kits;
}

// The soundfont, reachable through a link that a test can take away to see
// what the engine still has without reading the file again.
class SoundFontLink {
public:
    explicit SoundFontLink(const std::filesystem::path& target)
        : path_(directory_.path() / target.filename()) {
        std::filesystem::create_symlink(target, path_);
    }
    std::string path() const { return path_.string(); }
    void Remove() { std::filesystem::remove(path_); }

private:
    testing::TemporaryDirectory directory_;
    std::filesystem::path path_;
};

TEST(SystemSoundFontTest, LoadsTheSystemsGeneralMidiSoundFont) {
    std::unique_ptr<SynthEngine> engine = testing::LoadedSynthEngine();
    ASSERT_NE(engine, nullptr) << "no General MIDI soundfont installed";
    std::filesystem::path path = testing::LoadedSoundFontFile(*engine);
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_TRUE(path.extension() == ".sf2" || path.extension() == ".sf3") << path;
    EXPECT_EQ(FindSoundFont(engine->settings()), testing::LoadedSoundFontFile(*engine));
}

class OfflineSynthTest : public ::testing::TestWithParam<GeneralMidiSoundFont> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_regular_file(GetParam().path))
            << GetParam().path << " is missing: install " << GetParam().package;
        engine = testing::LoadedSynthEngine(GetParam().path);
        ASSERT_NE(engine, nullptr);
    }
    void Play(std::vector<uint8_t> bytes) { engine->Play(bytes); }
    // Left plus right, rendered in the small blocks an audio output asks for.
    std::vector<float> Render(double seconds) {
        std::size_t frames = static_cast<std::size_t>(seconds * engine->SampleRate());
        std::vector<float> mono(frames), left(128), right(128);
        for (std::size_t at = 0; at < frames; at += left.size()) {
            engine->Render(left, right);
            for (std::size_t i = 0; i < left.size() && at + i < frames; ++i)
                mono[at + i] = left[i] + right[i];
        }
        return mono;
    }
    std::span<const float> Steady(const std::vector<float>& sound) {
        std::size_t from = static_cast<std::size_t>(0.1 * engine->SampleRate());
        return std::span(sound).subspan(from, static_cast<std::size_t>(0.2 * engine->SampleRate()));
    }
    std::vector<float> Strike(int channel, int note) {
        Play({uint8_t(0x90 | channel), uint8_t(note), 127});
        return Render(0.4);
    }
    // The note's steady part is at its pitch.
    void ExpectPitch(const std::vector<float>& sound, int note) {
        auto measured = MeasurePeriodicity(Steady(sound), engine->SampleRate());
        EXPECT_NEAR(measured.frequency, NoteFrequency(note), NoteFrequency(note) * 0.03);
        EXPECT_GT(measured.strength, 0.8);
    }
    // The kit that channel 10 plays now.
    int ChannelTenKit() {
        fluid_preset_t* preset = fluid_synth_get_channel_preset(engine->synth(), kDrums);
        if (!preset) return -1;
        EXPECT_EQ(fluid_preset_get_banknum(preset), kDrumBank);
        return fluid_preset_get_num(preset);
    }

    std::unique_ptr<SynthEngine> engine;
};

TEST_P(OfflineSynthTest, LoadsTheSoundFontItIsGiven) {
    EXPECT_EQ(testing::LoadedSoundFontFile(*engine), GetParam().path);
}

TEST_P(OfflineSynthTest, IsSilentUntilANoteStarts) {
    EXPECT_LT(Rms(Render(0.2)), kSilence);
}

TEST_P(OfflineSynthTest, MelodyNotesSoundAtTheirPitch) {
    // Organs are left out: their sub-octave ranks make the lower octave the
    // true period.
    for (int program : {0, kViolin, kFlute}) {
        for (int note : {57, 69, 81}) {  // 220, 440 and 880 Hz
            SCOPED_TRACE(::testing::Message() << "program " << program << " note " << note);
            engine->Silence();
            Play({0xC0, uint8_t(program)});
            ExpectPitch(Strike(kMelody, note), note);
            Play({0x80, uint8_t(note), 0});
        }
    }
}

TEST_P(OfflineSynthTest, NoteOffAndVelocityZeroBothEndTheNote) {
    for (std::vector<uint8_t> release : {std::vector<uint8_t>{0x80, 69, 0}, {0x90, 69, 0}}) {
        engine->Silence();
        Strike(kMelody, 69);
        Play(release);
        Render(1.5);  // the release tail
        EXPECT_LT(Rms(Render(0.2)), kSilence);
    }
}

// The same note number is a tone on channel 1 and a snare drum on channel
// 10: the snare has no steady pitch at the note's frequency and dies away
// within a fifth of a second, where the tone sustains.
TEST_P(OfflineSynthTest, ChannelTenPlaysADrumWhereChannelOneHasATone) {
    struct Sound {
        bool pitched;
        double sustain;  // loudness 200 ms after the strike relative to its attack
    };
    auto examine = [&](int channel) {
        engine->Silence();
        std::vector<float> sound = Strike(channel, kSnare);
        const double rate = engine->SampleRate();
        const auto window = std::size_t(0.05 * rate);
        auto attack = std::span(sound).first(window);
        auto later = std::span(sound).subspan(std::size_t(0.2 * rate), window);
        auto shape =
            MeasurePeriodicity(std::span(sound).first(std::size_t(0.3 * rate)), rate, 40, 500);
        EXPECT_GT(Rms(attack), 10 * kSilence) << "channel " << channel + 1 << " is silent";
        bool atNotePitch =
            std::abs(shape.frequency - NoteFrequency(kSnare)) < NoteFrequency(kSnare) * 0.03;
        return Sound{atNotePitch && shape.strength > 0.8, Rms(later) / Rms(attack)};
    };
    Sound tone = examine(kMelody);
    Sound drum = examine(kDrums);
    EXPECT_TRUE(tone.pitched);
    EXPECT_GT(tone.sustain, 0.5);
    EXPECT_FALSE(drum.pitched);
    EXPECT_LT(drum.sustain, 0.1);
}

// Every program number on channel 10 picks that kit of bank 128 when the
// soundfont has it, and the standard kit 0 when it has not.
TEST_P(OfflineSynthTest, ProgramChangesOnChannelTenPickKitsOfBank128) {
    ASSERT_TRUE(HasPreset(*engine, kDrumBank, 0)) << "no standard kit";
    for (int program = 127; program >= 0; --program) {
        SCOPED_TRACE(::testing::Message() << "program " << program);
        Play({0xC9, uint8_t(program)});
        EXPECT_EQ(ChannelTenKit(), HasPreset(*engine, kDrumBank, program) ? program : 0);
    }
    Play({0xC0, 25});
    fluid_preset_t* melody = fluid_synth_get_channel_preset(engine->synth(), kMelody);
    ASSERT_NE(melody, nullptr);
    EXPECT_EQ(fluid_preset_get_banknum(melody), 0);
    EXPECT_EQ(fluid_preset_get_num(melody), 25);
}

TEST_P(OfflineSynthTest, AnotherKitSoundsDifferent) {
    std::vector<int> kits = KitsIn(*engine);
    ASSERT_GE(kits.size(), 2u) << "the soundfont has one kit only";
    Play({0xC9, 0});
    std::vector<float> standard = Strike(kDrums, kSnare);
    engine->Silence();
    Play({0xC9, uint8_t(kits[1])});
    std::vector<float> other = Strike(kDrums, kSnare);
    std::vector<float> difference(standard.size());
    for (std::size_t i = 0; i < standard.size(); ++i) difference[i] = standard[i] - other[i];
    EXPECT_GT(Rms(difference), 0.3 * Rms(standard)) << "kit " << kits[1];
}

// Samples are read per preset. What Prepare names is read at once and kept,
// also for a kit the soundfont lacks (the standard kit plays instead): it
// plays after the soundfont file is gone, so no key press reads the file.
// (Were the samples not read, FluidSynth 2.3 would crash on the missing
// file: a failing test ends this way.)
TEST_P(OfflineSynthTest, PreparedProgramsPlayWithoutReadingTheSoundFontAgain) {
    SoundFontLink link(GetParam().path);
    engine = testing::LoadedSynthEngine(link.path());
    ASSERT_NE(engine, nullptr);
    std::vector<int> kits = KitsIn(*engine);
    ASSERT_GE(kits.size(), 2u);
    const int otherKit = kits[1];
    std::optional<int> missingKit;
    for (int program = 1; program < 128 && !missingKit; ++program)
        if (!HasPreset(*engine, kDrumBank, program)) missingKit = program;

    engine->Prepare({kFlute, {0}});  // an earlier choice, replaced below
    engine->Prepare({kViolin, {otherKit, missingKit.value_or(0)}});
    link.Remove();

    struct Case {
        const char* what;
        int channel;
        int program;
        int note;
        int kit;  // the kit that channel 10 plays, or -1
    };
    const Case cases[] = {
        {"instrument", kMelody, kViolin, 69, -1},
        {"kit", kDrums, otherKit, kSnare, otherKit},
        {"kit the soundfont lacks", kDrums, missingKit.value_or(0), kSnare, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->Silence();
        Play({uint8_t(0xC0 | c.channel), uint8_t(c.program)});
        std::vector<float> sound = Strike(c.channel, c.note);
        EXPECT_GT(Rms(std::span(sound).first(std::size_t(0.05 * engine->SampleRate()))),
                  10 * kSilence);
        if (c.channel == kMelody)
            ExpectPitch(sound, c.note);
        else
            EXPECT_EQ(ChannelTenKit(), c.kit);
    }
}

INSTANTIATE_TEST_SUITE_P(GeneralMidiSoundFonts, OfflineSynthTest,
                         ::testing::ValuesIn(testing::kGeneralMidiSoundFonts), SoundFontName);

// Played through the port into a private JACK server, the built-in
// synthesizer's output is recorded at its JACK port.
class JackSynthTest : public ::testing::TestWithParam<GeneralMidiSoundFont> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_regular_file(GetParam().path))
            << GetParam().path << " is missing: install " << GetParam().package;
        setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        // No PipeWire, no PulseAudio (and none started on demand), no ALSA
        // device here: the synthesizer's last choice, JACK, must take it.
        setenv("PIPEWIRE_REMOTE", "/nonexistent/tastiro-no-pipewire", 1);
        setenv("PULSE_SERVER", "unix:/nonexistent/tastiro-no-pulse", 1);
        client = testing::OpenJackClient(server.name(), "tastiro-inspector");
        state.Velocity = 127;
        UseSoundFont(GetParam().path);
    }
    void TearDown() override {
        port.reset();
        if (client) jack_client_close(client);
    }
    void UseSoundFont(const std::string& path) {
        std::vector<std::unique_ptr<DeviceProvider>> providers;
        providers.push_back(std::make_unique<BuiltinSynthProvider>(path));
        port = std::make_unique<MidiOutPort>(std::move(providers));
        port->SetProgramsInUse([this] { return ProgramsOf(state); });
    }
    // Output ports of the synthesizer's JACK client.
    std::vector<std::string> SynthPorts() {
        std::vector<std::string> names;
        const char** ports =
            jack_get_ports(client, "^Tastiro", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
        jack_free(ports);
        return names;
    }
    std::vector<std::string> ConnectionsOf(const std::string& name) {
        std::vector<std::string> names;
        const char** ports =
            jack_port_get_all_connections(client, jack_port_by_name(client, name.c_str()));
        for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
        jack_free(ports);
        return names;
    }
    // What the synthesizer's left output plays for 0.6 s after `press`,
    // from the sound's onset on; empty when it stays silent. The press comes
    // once the output has been silent for 0.2 s.
    std::vector<float> RecordAfter(testing::JackAudioCapture& capture,
                                   const std::function<void()>& press) {
        const double rate = capture.SampleRate();
        const std::size_t quiet = std::size_t(0.2 * rate);
        auto silentLately = [&] {
            std::vector<float> recorded = capture.Samples();
            return recorded.size() >= quiet && Rms(std::span(recorded).last(quiet)) < kSilence;
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!silentLately() && std::chrono::steady_clock::now() < deadline)
            capture.WaitForFrames(capture.Samples().size() + quiet / 4, std::chrono::seconds(1));
        EXPECT_TRUE(silentLately()) << "sound before the press";
        std::size_t pressedAt = capture.Samples().size();
        press();
        EXPECT_TRUE(
            capture.WaitForFrames(pressedAt + std::size_t(0.6 * rate), std::chrono::seconds(10)));
        std::vector<float> recorded = capture.Samples();
        auto onset = testing::FindOnset(std::span(recorded).subspan(pressedAt), 0.01f);
        if (!onset) return {};
        return {recorded.begin() + pressedAt + *onset, recorded.end()};
    }
    void ExpectPitch(const std::vector<float>& sound, double rate, double frequency) {
        ASSERT_GE(sound.size(), std::size_t(0.3 * rate)) << "no sound after the press";
        auto measured = MeasurePeriodicity(
            std::span(sound).subspan(std::size_t(0.1 * rate), std::size_t(0.2 * rate)), rate);
        EXPECT_NEAR(measured.frequency, frequency, frequency * 0.03);
        EXPECT_GT(measured.strength, 0.8);
    }
    // Plays A4 with the mouse and hears 440 Hz at the synthesizer's output.
    void ExpectMouseA4At440(const std::string& output) {
        testing::JackAudioCapture capture(server.name(), output);
        testing::RecordingView view;
        Performer performer(state, *port, view);
        constexpr int kKeyIndexA4 = 69 - 54;
        std::vector<float> sound =
            RecordAfter(capture, [&] { performer.MouseDown(kKeyIndexA4, MouseButton::Left); });
        performer.MouseUp(kKeyIndexA4, MouseButton::Left);
        ExpectPitch(sound, capture.SampleRate(), 440.0);
    }

    testing::ScopedJackServer server;
    PerformanceState state;
    std::unique_ptr<MidiOutPort> port;
    jack_client_t* client = nullptr;
};

TEST_P(JackSynthTest, KeyPressSoundsAtItsPitchOnJack) {
    ASSERT_EQ(port->DeviceName(0), kBuiltinSynthName);
    ASSERT_EQ(port->OpenDevice(0), 0);
    std::vector<std::string> outputs = SynthPorts();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(ConnectionsOf(outputs[0]), std::vector<std::string>{"system:playback_1"});
    EXPECT_EQ(ConnectionsOf(outputs[1]), std::vector<std::string>{"system:playback_2"});

    ExpectMouseA4At440(outputs[0]);
}

// The configured instrument and a pad's kit are read when the device opens:
// both play after the soundfont file is gone.
TEST_P(JackSynthTest, ConfiguredInstrumentAndKitAreReadyWhenTheDeviceOpens) {
    SoundFontLink link(GetParam().path);
    UseSoundFont(link.path());
    std::unique_ptr<SynthEngine> probe = testing::LoadedSynthEngine(GetParam().path);
    ASSERT_NE(probe, nullptr);
    std::vector<int> kits = KitsIn(*probe);
    ASSERT_GE(kits.size(), 2u);
    state.Instrument = kViolin;
    constexpr int kPad = 1;
    state.DrumKit[kPad] = kits[1];
    state.DrumNote[kPad] = std::to_string(kSnare);

    ASSERT_EQ(port->OpenDevice(0), 0);
    link.Remove();
    std::vector<std::string> outputs = SynthPorts();
    ASSERT_EQ(outputs.size(), 2u);
    testing::JackAudioCapture capture(server.name(), outputs[0]);
    const double rate = capture.SampleRate();
    testing::RecordingView view;
    Performer performer(state, *port, view);

    constexpr int kKeyCodeX = 'X';  // A3 with no octave shift
    std::vector<float> tone = RecordAfter(capture, [&] { performer.KeyDown(kKeyCodeX); });
    performer.KeyUp(kKeyCodeX);
    ExpectPitch(tone, rate, NoteFrequency(57));

    constexpr int kKeyCodeKeypad0 = 96;
    std::vector<float> drum =
        RecordAfter(capture, [&] { performer.KeyDown(kKeyCodeKeypad0 + kPad); });
    performer.KeyUp(kKeyCodeKeypad0 + kPad);
    ASSERT_GE(drum.size(), std::size_t(0.05 * rate)) << "the pad is silent";
    EXPECT_GT(Rms(std::span(drum).first(std::size_t(0.05 * rate))), 10 * kSilence);
}

TEST_P(JackSynthTest, ClosingLeavesJackAndReopeningReturns) {
    ASSERT_EQ(port->OpenDevice(0), 0);
    EXPECT_EQ(SynthPorts().size(), 2u);
    port->CloseDevice();
    EXPECT_TRUE(SynthPorts().empty());
    ASSERT_EQ(port->OpenDevice(0), 0);
    EXPECT_EQ(SynthPorts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(GeneralMidiSoundFonts, JackSynthTest,
                         ::testing::ValuesIn(testing::kGeneralMidiSoundFonts), SoundFontName);

}  // namespace
}  // namespace tastiro
