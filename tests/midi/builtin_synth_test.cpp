// The built-in synthesizer: rendered offline with the set-up it plays with,
// and played through a real (dummy) JACK server.
#include "builtin_synth.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "audio_analysis.h"
#include "jack_audio_capture.h"
#include "jack_server.h"
#include "midi_out_port.h"
#include "performer.h"
#include "recording_devices.h"

namespace tastiro {
namespace {

using testing::MeasurePeriodicity;
using testing::Rms;

// Channels count from zero as in a MIDI status byte: 0 is channel 1 and 9 is channel 10. ORed into
// a note-on they give 0x90 and 0x99.
constexpr int kMelody = 0;
constexpr int kDrums = 9;
// An RMS level, 60 dB below an amplitude of 1.0. Quiet is tested against this limit rather than
// exact zero.
constexpr float kSilence = 1e-3f;

// Equal temperament around A4, note 69: each 12 notes double the frequency, so note 57 gives 220
// Hz and note 38 about 73.4 Hz.
double NoteFrequency(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

class OfflineSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = SynthEngine::Create();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use the
        // engine without checking it.
        ASSERT_NE(engine, nullptr) << "no General MIDI soundfont installed";
    }
    void Play(std::vector<uint8_t> bytes) { engine->Play(bytes); }
    // Left plus right, rendered in the small blocks an audio output asks for.
    std::vector<float> Render(double seconds) {
        // Whole blocks are rendered even when fewer frames are wanted, so the engine can run
        // slightly ahead of the returned sound. At 44100 Hz, 0.4 s is 17640 frames: 138 blocks
        // render 17664 and the last 24 are dropped.
        std::size_t frames = static_cast<std::size_t>(seconds * engine->SampleRate());
        std::vector<float> mono(frames), left(128), right(128);
        for (std::size_t at = 0; at < frames; at += left.size()) {
            engine->Render(left, right);
            for (std::size_t i = 0; i < left.size() && at + i < frames; ++i)
                mono[at + i] = left[i] + right[i];
        }
        return mono;
    }
    // Skips the attack and returns the stretch from 0.1 s to 0.3 s. The sound must be at least 0.3
    // s long, and the span points into the caller's vector, which has to outlive it.
    std::span<const float> Steady(const std::vector<float>& sound) {
        std::size_t from = static_cast<std::size_t>(0.1 * engine->SampleRate());
        return std::span(sound).subspan(from, static_cast<std::size_t>(0.2 * engine->SampleRate()));
    }
    // Leaves the note held: the caller ends it with a note-off or Silence(). The 0.4 s returned
    // cover the 0.3 s that Steady() needs.
    std::vector<float> Strike(int channel, int note) {
        Play({uint8_t(0x90 | channel), uint8_t(note), 127});
        return Render(0.4);
    }

    std::unique_ptr<SynthEngine> engine;
};

TEST_F(OfflineSynthTest, LoadsAGeneralMidiSoundFontFromTheSystem) {
    std::filesystem::path path = engine->SoundFontPath();
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_TRUE(path.extension() == ".sf2" || path.extension() == ".sf3") << path;
    EXPECT_EQ(FindSoundFont(engine->settings()), engine->SoundFontPath());
}

TEST_F(OfflineSynthTest, IsSilentUntilANoteStarts) {
    EXPECT_LT(Rms(Render(0.2)), kSilence);
}

TEST_F(OfflineSynthTest, MelodyNotesSoundAtTheirPitch) {
    // Organs are left out: their sub-octave ranks make the lower octave the
    // true period.
    for (int program : {0, 40, 73}) {    // piano, violin, flute
        for (int note : {57, 69, 81}) {  // 220, 440 and 880 Hz
            SCOPED_TRACE(::testing::Message() << "program " << program << " note " << note);
            // Cuts off whatever still sounds from the previous pass, which would otherwise mix
            // into this measurement.
            engine->Silence();
            Play({0xC0, uint8_t(program)});
            std::vector<float> sound = Strike(kMelody, note);
            auto measured = MeasurePeriodicity(Steady(sound), engine->SampleRate());
            // Three percent is about half a semitone, so a neighbouring note fails: for 440 Hz the
            // limit is 13.2 Hz, while the next semitone lies 26 Hz away.
            EXPECT_NEAR(measured.frequency, NoteFrequency(note), NoteFrequency(note) * 0.03);
            EXPECT_GT(measured.strength, 0.8);
            Play({0x80, uint8_t(note), 0});
        }
    }
}

TEST_F(OfflineSynthTest, NoteOffAndVelocityZeroBothEndTheNote) {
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
TEST_F(OfflineSynthTest, ChannelTenPlaysADrumWhereChannelOneHasATone) {
    struct Sound {
        bool pitched;
        double sustain;  // loudness 200 ms after the strike relative to its attack
    };
    // Compares the first 50 ms with the 50 ms starting at 0.2 s, while the note is still held, so
    // any decay comes from the sound itself and not from a release.
    auto examine = [&](int channel) {
        engine->Silence();
        std::vector<float> sound = Strike(channel, 38);
        const double rate = engine->SampleRate();
        const auto window = std::size_t(0.05 * rate);
        auto attack = std::span(sound).first(window);
        auto later = std::span(sound).subspan(std::size_t(0.2 * rate), window);
        auto shape =
            MeasurePeriodicity(std::span(sound).first(std::size_t(0.3 * rate)), rate, 40, 500);
        // The attack is the divisor of the sustain ratio below, so it has to be clearly audible
        // for that ratio to mean anything. ASSERT cannot be used here because the lambda returns a
        // value.
        EXPECT_GT(Rms(attack), 10 * kSilence) << "channel " << channel + 1 << " is silent";
        // Both conditions are needed: a drum may show a weak periodicity that happens to lie near
        // the note's frequency.
        bool atNotePitch = std::abs(shape.frequency - NoteFrequency(38)) < NoteFrequency(38) * 0.03;
        return Sound{atNotePitch && shape.strength > 0.8, Rms(later) / Rms(attack)};
    };
    Sound tone = examine(kMelody);
    Sound drum = examine(kDrums);
    EXPECT_TRUE(tone.pitched);
    EXPECT_GT(tone.sustain, 0.5);
    EXPECT_FALSE(drum.pitched);
    EXPECT_LT(drum.sustain, 0.1);
}

TEST_F(OfflineSynthTest, ProgramChangesOnChannelTenPickKitsOfBank128) {
    struct Case {
        int program;
        int kit;  // the kit the soundfont gives for it
    };
    // Kit 1 is not in a GM soundfont: the synthesizer falls back to kit 0.
    for (Case c : {Case{25, 25}, Case{0, 0}, Case{1, 0}}) {
        SCOPED_TRACE(c.program);
        Play({0xC9, uint8_t(c.program)});
        fluid_preset_t* preset = fluid_synth_get_channel_preset(engine->synth(), kDrums);
        ASSERT_NE(preset, nullptr);
        EXPECT_EQ(fluid_preset_get_banknum(preset), 128);
        EXPECT_EQ(fluid_preset_get_num(preset), c.kit);
    }
    // The same number 25 on channel 1 must select from bank 0, which shows that the drum bank
    // depends on the channel and not on the program number.
    Play({0xC0, 25});
    fluid_preset_t* melody = fluid_synth_get_channel_preset(engine->synth(), kMelody);
    ASSERT_NE(melody, nullptr);
    EXPECT_EQ(fluid_preset_get_banknum(melody), 0);
}

TEST_F(OfflineSynthTest, AnotherKitSoundsDifferent) {
    Play({0xC9, 0});
    std::vector<float> standard = Strike(kDrums, 38);
    engine->Silence();
    Play({0xC9, 25});
    std::vector<float> tr808 = Strike(kDrums, 38);
    // Both strikes have the same length, so they can be subtracted sample by sample. Had the
    // program change been ignored, the two would nearly cancel.
    std::vector<float> difference(standard.size());
    for (std::size_t i = 0; i < standard.size(); ++i) difference[i] = standard[i] - tr808[i];
    EXPECT_GT(Rms(difference), 0.3 * Rms(standard));
}

// Played through the port into a private JACK server, the built-in
// synthesizer's output is recorded at its JACK port.
class JackSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment must be in place before the device is opened, since the JACK client
        // library reads the default server's name from it.
        setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        // No PipeWire, no PulseAudio (and none started on demand), no ALSA
        // device here: the synthesizer's last choice, JACK, must take it.
        setenv("PIPEWIRE_REMOTE", "/nonexistent/tastiro-no-pipewire", 1);
        setenv("PULSE_SERVER", "unix:/nonexistent/tastiro-no-pulse", 1);
        std::vector<std::unique_ptr<DeviceProvider>> providers;
        providers.push_back(std::make_unique<BuiltinSynthProvider>());
        port = std::make_unique<MidiOutPort>(std::move(providers));
        client = testing::OpenJackClient(server.name(), "tastiro-inspector");
    }
    // The port goes first, so the synthesizer leaves while the server still runs; the server is a
    // member and is destroyed only after TearDown.
    void TearDown() override {
        port.reset();
        if (client) jack_client_close(client);
    }
    // Output ports of the synthesizer's JACK client.
    std::vector<std::string> SynthPorts() {
        // The pattern is case-sensitive, so the fixture's own "tastiro-inspector" client does not
        // match. JACK returns null when nothing matches, hence the check of the pointer itself in
        // the loop.
        std::vector<std::string> names;
        const char** ports =
            jack_get_ports(client, "^Tastiro", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
        jack_free(ports);
        return names;
    }
    std::vector<std::string> ConnectionsOf(const std::string& name) {
        // The variant taking a client is required because the port belongs to another client.
        // Names are copied before the array is freed.
        std::vector<std::string> names;
        const char** ports =
            jack_port_get_all_connections(client, jack_port_by_name(client, name.c_str()));
        for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
        jack_free(ports);
        return names;
    }

    testing::ScopedJackServer server;
    std::unique_ptr<MidiOutPort> port;
    jack_client_t* client = nullptr;
};

TEST_F(JackSynthTest, KeyPressSoundsAtItsPitchOnJack) {
    ASSERT_EQ(port->DeviceName(0), kBuiltinSynthName);
    ASSERT_EQ(port->OpenDevice(0), 0);
    std::vector<std::string> outputs = SynthPorts();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(ConnectionsOf(outputs[0]), std::vector<std::string>{"system:playback_1"});
    EXPECT_EQ(ConnectionsOf(outputs[1]), std::vector<std::string>{"system:playback_2"});

    testing::JackAudioCapture capture(server.name(), outputs[0]);
    const double rate = capture.SampleRate();
    // Records a stretch before the key press, which serves below as the proof of silence.
    ASSERT_TRUE(capture.WaitForFrames(std::size_t(0.2 * rate), std::chrono::seconds(5)));

    PerformanceState state;
    state.Velocity = 127;
    testing::RecordingView view;
    Performer performer(state, *port, view);
    // Key index 0 stands for note 54, so A4 has index 15.
    constexpr int kKeyIndexA4 = 69 - 54;
    performer.MouseDown(kKeyIndexA4, MouseButton::Left);
    // Splits the recording into the part that must be silent and the part searched for the onset.
    std::size_t pressedAt = capture.Samples().size();
    ASSERT_TRUE(
        capture.WaitForFrames(pressedAt + std::size_t(0.6 * rate), std::chrono::seconds(10)));
    performer.MouseUp(kKeyIndexA4, MouseButton::Left);

    std::vector<float> recorded = capture.Samples();
    EXPECT_LT(Rms(std::span(recorded).first(pressedAt)), kSilence) << "sound before the press";
    auto onset = testing::FindOnset(std::span(recorded).subspan(pressedAt), 0.01f);
    ASSERT_TRUE(onset.has_value()) << "no sound after the press";
    // The onset counts from the press, so pressedAt is added back. Skipping 0.1 s and measuring
    // 0.2 s leaves about 0.3 s of the 0.6 s recorded for output delay.
    std::size_t steadyFrom = pressedAt + *onset + std::size_t(0.1 * rate);
    ASSERT_LE(steadyFrom + std::size_t(0.2 * rate), recorded.size());
    auto measured =
        MeasurePeriodicity(std::span(recorded).subspan(steadyFrom, std::size_t(0.2 * rate)), rate);
    EXPECT_NEAR(measured.frequency, 440.0, 440.0 * 0.03);
    EXPECT_GT(measured.strength, 0.8);
}

TEST_F(JackSynthTest, ClosingLeavesJackAndReopeningReturns) {
    ASSERT_EQ(port->OpenDevice(0), 0);
    EXPECT_EQ(SynthPorts().size(), 2u);
    port->CloseDevice();
    // Checked without waiting: the client must be gone by the time CloseDevice returns.
    EXPECT_TRUE(SynthPorts().empty());
    ASSERT_EQ(port->OpenDevice(0), 0);
    EXPECT_EQ(SynthPorts().size(), 2u);
}

}  // namespace
}  // namespace tastiro
