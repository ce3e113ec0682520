// The built-in synthesizer: rendered offline with the set-up it plays with,
// and played through a real (dummy) JACK server, each with every General
// MIDI soundfont of the test set.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <tuple>

#include "audio_analysis.h"
#include "builtin_synth_provider.h"
#include "general_midi_soundfonts.h"
#include "installed_soundfont.h"
#include "jack_audio_capture.h"
#include "jack_server.h"
#include "loaded_synth_engine.h"
#include "midi_out_port.h"
#include "performer.h"
#include "pulse_daemon.h"
#include "recording_devices.h"
#include "started_device.h"
#include "synth_engine.h"
#include "temporary_directory.h"
#include "wait.h"

namespace tastiro {
namespace {

using testing::FindOnset;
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

// The other soundfont of the test set.
const GeneralMidiSoundFont& OtherThan(const GeneralMidiSoundFont& soundFont) {
    for (const GeneralMidiSoundFont& other : testing::kGeneralMidiSoundFonts)
        if (std::string_view(other.path) != soundFont.path) return other;
    return soundFont;
}

bool HasPreset(SynthEngine& engine, int bank, int program) {
    const std::vector<SoundFontPreset>& presets = engine.Presets();
    return std::any_of(presets.begin(), presets.end(), [&](const SoundFontPreset& preset) {
        return preset.bank == bank && preset.program == program;
    });
}

// The kits of bank 128 in the engine's soundfont, standard kit 0 first.
std::vector<int> KitsIn(SynthEngine& engine) {
    std::vector<int> kits;
    for (int program = 0; program < 128; ++program)
        if (HasPreset(engine, kDrumBank, program)) kits.push_back(program);
    return kits;
}

// Counts the warnings of the built-in synthesizer while it lives.
class SynthWarnings {
public:
    SynthWarnings() { previous_ = qInstallMessageHandler(&SynthWarnings::Handle); }
    ~SynthWarnings() { qInstallMessageHandler(previous_); }
    static int count() { return count_; }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && std::string_view(context.category) == "tastiro.midi" &&
            text.startsWith("built-in synthesizer:"))
            ++count_;
        previous_(type, context, text);
    }
    static inline QtMessageHandler previous_ = nullptr;
    static inline int count_ = 0;
};

TEST(SystemSoundFontTest, LoadsTheSystemsGeneralMidiSoundFont) {
    std::unique_ptr<SynthEngine> engine = testing::LoadedSynthEngine();
    ASSERT_NE(engine, nullptr) << "no General MIDI soundfont installed";
    std::filesystem::path path = FindSoundFont(engine->settings()).value_or("");
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_TRUE(path.extension() == ".sf2" || path.extension() == ".sf3") << path;
    EXPECT_FALSE(testing::LoadedPresets(*engine).empty());
    EXPECT_EQ(testing::LoadedPresets(*engine), testing::PresetsInFile(path));
}

// Renders an engine offline, left plus right, in the small blocks an audio
// output asks for.
std::vector<float> Render(SynthEngine& engine, double seconds) {
    std::size_t frames = static_cast<std::size_t>(seconds * engine.SampleRate());
    std::vector<float> mono(frames), left(128), right(128);
    for (std::size_t at = 0; at < frames; at += left.size()) {
        engine.Render(left, right);
        for (std::size_t i = 0; i < left.size() && at + i < frames; ++i)
            mono[at + i] = left[i] + right[i];
    }
    return mono;
}

std::vector<float> Strike(SynthEngine& engine, int channel, int note) {
    engine.Play(std::vector<uint8_t>{uint8_t(0x90 | channel), uint8_t(note), 127});
    return Render(engine, 0.4);
}

class OfflineEngineTest : public ::testing::Test {
protected:
    void Play(std::vector<uint8_t> bytes) { engine->Play(bytes); }
    std::vector<float> Render(double seconds) { return tastiro::Render(*engine, seconds); }
    std::span<const float> Steady(const std::vector<float>& sound) {
        std::size_t from = static_cast<std::size_t>(0.1 * engine->SampleRate());
        return std::span(sound).subspan(from, static_cast<std::size_t>(0.2 * engine->SampleRate()));
    }
    std::vector<float> Strike(int channel, int note) {
        return tastiro::Strike(*engine, channel, note);
    }
    // The note's steady part is at its pitch.
    void ExpectPitch(const std::vector<float>& sound, int note) {
        auto measured = MeasurePeriodicity(Steady(sound), engine->SampleRate());
        EXPECT_NEAR(measured.frequency, NoteFrequency(note), NoteFrequency(note) * 0.03);
        EXPECT_GT(measured.strength, 0.8);
    }
    // The program that `channel` plays now, or -1.
    int ChannelProgram(int channel) {
        fluid_preset_t* preset = fluid_synth_get_channel_preset(engine->synth(), channel);
        if (!preset) return -1;
        EXPECT_EQ(fluid_preset_get_banknum(preset), channel == kDrums ? kDrumBank : 0);
        return fluid_preset_get_num(preset);
    }
    // The kit that channel 10 plays now.
    int ChannelTenKit() { return ChannelProgram(kDrums); }

    std::unique_ptr<SynthEngine> engine;
};

class OfflineSynthTest : public OfflineEngineTest,
                         public ::testing::WithParamInterface<GeneralMidiSoundFont> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_regular_file(GetParam().path))
            << GetParam().path << " is missing: install " << GetParam().package;
        engine = testing::LoadedSynthEngine(GetParam().path);
        ASSERT_NE(engine, nullptr);
    }
};

TEST_P(OfflineSynthTest, LoadsTheSoundFontItIsGiven) {
    EXPECT_FALSE(testing::LoadedPresets(*engine).empty());
    EXPECT_EQ(testing::LoadedPresets(*engine), testing::PresetsInFile(GetParam().path));
    EXPECT_NE(testing::LoadedPresets(*engine), testing::PresetsInFile(OtherThan(GetParam()).path))
        << "the soundfonts of the test set are not told apart";
}

// The presets that FluidSynth holds for `engine`, over every soundfont it
// was given, as bank and program.
std::vector<std::pair<int, int>> PresetsGivenToFluidSynth(const SynthEngine& engine) {
    std::vector<std::pair<int, int>> presets;
    for (int i = 0; i < fluid_synth_sfcount(engine.synth()); ++i) {
        fluid_sfont_t* sfont = fluid_synth_get_sfont(engine.synth(), i);
        fluid_sfont_iteration_start(sfont);
        while (fluid_preset_t* preset = fluid_sfont_iteration_next(sfont))
            presets.emplace_back(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset));
    }
    std::sort(presets.begin(), presets.end());
    return presets;
}

// FluidSynth builds tables for every zone of every preset it is given,
// which for all of a General MIDI soundfont's take most of the engine's
// memory and load time. It holds the presets that are played or prepared,
// each once, and no other.
TEST_P(OfflineSynthTest, FluidSynthHoldsOnlyThePresetsPlayedOrPrepared) {
    const int kit = KitsIn(*engine).back();
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::pair<int, int>> held;
    };
    const Step steps[] = {
        {"loaded", [] {}, {{0, 0}, {kDrumBank, 0}}},
        {"prepared",
         [&] {
             engine->Prepare({kViolin, {0, kit}});
         },
         {{0, 0}, {0, kViolin}, {kDrumBank, 0}, {kDrumBank, kit}}},
        {"played",
         [&] {
             Play({0xC0, kFlute});
         },
         {{0, 0}, {0, kViolin}, {0, kFlute}, {kDrumBank, 0}, {kDrumBank, kit}}},
        {"played again",
         [&] {
             Play({0xC0, kViolin});
             Play({0xC9, uint8_t(kit)});
         },
         {{0, 0}, {0, kViolin}, {0, kFlute}, {kDrumBank, 0}, {kDrumBank, kit}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(PresetsGivenToFluidSynth(*engine), step.held);
    }
}

// What the engine plays from its views of the file is what FluidSynth plays
// from the whole file, sample for sample: instruments early and late in the
// file, the standard kit and the file's last kit.
TEST_P(OfflineSynthTest, PlaysEachPresetAsFluidSynthPlaysItFromTheWholeFile) {
    fluid_synth_t* whole = new_fluid_synth(engine->settings());
    ASSERT_NE(fluid_synth_sfload(whole, GetParam().path, 1), FLUID_FAILED);
    int lastInstrument = 0;
    for (const SoundFontPreset& preset : engine->Presets())
        if (preset.bank == 0) lastInstrument = std::max(lastInstrument, preset.program);
    struct Case {
        int channel;
        int program;
        int note;
    };
    const Case cases[] = {
        {kMelody, 0, 60},
        {kMelody, kViolin, 69},
        {kMelody, lastInstrument, 64},
        {kDrums, 0, kSnare},
        {kDrums, KitsIn(*engine).back(), kSnare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "channel " << c.channel + 1 << " program " << c.program);
        engine->Silence();
        fluid_synth_all_sounds_off(whole, -1);
        for (const std::vector<uint8_t>& message :
             {std::vector<uint8_t>{uint8_t(0xC0 | c.channel), uint8_t(c.program)},
              {uint8_t(0x90 | c.channel), uint8_t(c.note), 127}}) {
            Play(message);
            if (message.size() == 2)
                fluid_synth_program_change(whole, c.channel, c.program);
            else
                fluid_synth_noteon(whole, c.channel, c.note, 127);
        }
        std::vector<float> left(128), right(128), wholeLeft(128), wholeRight(128);
        float loudest = 0, largestDifference = 0;
        for (int block = 0; block < 100; ++block) {
            engine->Render(left, right);
            fluid_synth_write_float(whole, 128, wholeLeft.data(), 0, 1, wholeRight.data(), 0, 1);
            for (std::size_t i = 0; i < left.size(); ++i) {
                loudest = std::max(loudest, std::abs(wholeLeft[i]));
                largestDifference = std::max({largestDifference, std::abs(left[i] - wholeLeft[i]),
                                              std::abs(right[i] - wholeRight[i])});
            }
        }
        EXPECT_GT(loudest, 10 * kSilence);
        EXPECT_LT(largestDifference, 1e-6f);
    }
    delete_fluid_synth(whole);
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

// Once the last note and the effects' tails have died away, the engine
// writes exact silence; the next note still starts in the period of its
// note-on, where it starts in an engine that never went quiet.
TEST_P(OfflineSynthTest, TheFirstNoteAfterTheTailsDiedAwayKeepsItsAttack) {
    struct Case {
        const char* what;
        int channel;
        int note;
    };
    const Case cases[] = {{"tone", kMelody, 69}, {"drum", kDrums, kSnare}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Strike(c.channel, c.note);
        Play({uint8_t(0x80 | c.channel), uint8_t(c.note), 0});
        Render(4.0);  // the release, the reverb and the chorus
        std::vector<float> quiet = Render(0.2);
        EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float s) { return s == 0.0f; }))
            << "the silence is still rendered";

        std::vector<float> sound = Strike(c.channel, c.note);
        Play({uint8_t(0x80 | c.channel), uint8_t(c.note), 0});
        std::unique_ptr<SynthEngine> fresh = testing::LoadedSynthEngine(GetParam().path);
        ASSERT_NE(fresh, nullptr);
        std::vector<float> expected = tastiro::Strike(*fresh, c.channel, c.note);
        auto onset = FindOnset(sound, 0.01f);
        auto expectedOnset = FindOnset(expected, 0.01f);
        ASSERT_TRUE(onset && expectedOnset);
        // The effects' leftover state moves it by a frame or so; a period
        // not rendered would move it by the whole period.
        EXPECT_NEAR(double(*onset), double(*expectedOnset), 4.0);
        if (c.channel == kMelody) ExpectPitch(sound, c.note);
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
// plays after nothing can be read from the file any more, and nothing tries
// to, so no key press reads the file.
TEST_P(OfflineSynthTest, PreparedProgramsPlayWithoutReadingTheSoundFontAgain) {
    testing::InstalledSoundFont installed(GetParam().path);
    engine = testing::LoadedSynthEngine(installed.DefaultName().string());
    ASSERT_NE(engine, nullptr);
    std::vector<int> kits = KitsIn(*engine);
    ASSERT_GE(kits.size(), 2u);
    const int otherKit = kits[1];
    std::optional<int> missingKit;
    for (int program = 1; program < 128 && !missingKit; ++program)
        if (!HasPreset(*engine, kDrumBank, program)) missingKit = program;

    engine->Prepare({kFlute, {0}});  // an earlier choice, replaced below
    engine->Prepare({kViolin, {otherKit, missingKit.value_or(0)}});
    SynthWarnings warnings;
    const int before = warnings.count();
    installed.Empty();

    struct Case {
        const char* what;
        int channel;
        int program;
        int note;
        int plays;  // the program the channel then plays
    };
    const Case cases[] = {
        {"instrument", kMelody, kViolin, 69, kViolin},
        {"kit", kDrums, otherKit, kSnare, otherKit},
        {"kit the soundfont lacks", kDrums, missingKit.value_or(0), kSnare, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->Silence();
        Play({uint8_t(0xC0 | c.channel), uint8_t(c.program)});
        EXPECT_EQ(ChannelProgram(c.channel), c.plays);
        std::vector<float> sound = Strike(c.channel, c.note);
        EXPECT_GT(Rms(std::span(sound).first(std::size_t(0.05 * engine->SampleRate()))),
                  10 * kSilence);
        if (c.channel == kMelody) ExpectPitch(sound, c.note);
    }
    EXPECT_EQ(warnings.count(), before) << "a program change read the file";
}

// The file cannot be read again at all (it was emptied where it lies): the
// engine says so once and plays on with what it has loaded; a program
// change to a sound that would have to be read keeps the channel's sound.
TEST_P(OfflineSynthTest, AFileThatCannotBeReadAgainLeavesTheLoadedSoundsPlaying) {
    testing::InstalledSoundFont installed(GetParam().path);
    engine = testing::LoadedSynthEngine(installed.DefaultName().string());
    ASSERT_NE(engine, nullptr);
    const int kit = KitsIn(*engine).back();
    ASSERT_NE(kit, 0);
    engine->Prepare({kViolin, {0}});
    Play({0xC0, kViolin});
    Play({0xC9, 0});
    SynthWarnings warnings;
    const int before = warnings.count();
    installed.Empty();

    struct Case {
        const char* what;
        int channel;
        std::vector<int> unloaded;  // programs chosen in turn
        int kept;
        int note;
    };
    const Case cases[] = {
        {"instrument", kMelody, {kFlute, 25}, kViolin, 69},
        {"kit", kDrums, {kit}, 0, kSnare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int program : c.unloaded) Play({uint8_t(0xC0 | c.channel), uint8_t(program)});
        EXPECT_EQ(ChannelProgram(c.channel), c.kept);
        engine->Silence();
        std::vector<float> sound = Strike(c.channel, c.note);
        EXPECT_GT(Rms(std::span(sound).first(std::size_t(0.05 * engine->SampleRate()))),
                  10 * kSilence);
        if (c.channel == kMelody) ExpectPitch(sound, c.note);
    }
    engine->Prepare({kFlute, {kit}});
    EXPECT_EQ(warnings.count() - before, 1);
}

INSTANTIATE_TEST_SUITE_P(GeneralMidiSoundFonts, OfflineSynthTest,
                         ::testing::ValuesIn(testing::kGeneralMidiSoundFonts), SoundFontName);

using testing::SoundFontChange;

// While the engine plays, the system changes what the soundfont's names
// hold. The engine goes on reading the file it loaded: an instrument and a
// kit not used before are read from it and sound as they do from that file.
// (Were the file read by its name again, its removal would end the test with
// a crash, and another file under the name would play silence or noise.)
class ChangedSoundFontTest
    : public OfflineEngineTest,
      public ::testing::WithParamInterface<std::tuple<GeneralMidiSoundFont, SoundFontChange>> {};

TEST_P(ChangedSoundFontTest, UnusedInstrumentAndKitPlayFromTheFileLoadedAtOpen) {
    const auto& [soundFont, change] = GetParam();
    ASSERT_TRUE(std::filesystem::is_regular_file(OtherThan(soundFont).path))
        << OtherThan(soundFont).path << " is missing: install " << OtherThan(soundFont).package;
    testing::InstalledSoundFont installed(soundFont.path);
    engine = testing::LoadedSynthEngine(installed.DefaultName().string());
    ASSERT_NE(engine, nullptr);
    std::unique_ptr<SynthEngine> reference = testing::LoadedSynthEngine(soundFont.path);
    ASSERT_NE(reference, nullptr);
    // Without the effects, whose state follows from all that was played,
    // both engines play a note from silence alike.
    for (SynthEngine* synth : {engine.get(), reference.get()}) {
        fluid_synth_reverb_on(synth->synth(), -1, 0);
        fluid_synth_chorus_on(synth->synth(), -1, 0);
    }
    const int kit = KitsIn(*engine).back();  // not the standard kit, which is in use
    ASSERT_NE(kit, 0);
    engine->Prepare({kViolin, {0}});
    Play({0xC0, kViolin});
    Strike(kMelody, 69);
    Play({0x80, 69, 0});

    installed.Change(change, OtherThan(soundFont).path);

    struct Case {
        const char* what;
        int channel;
        int program;
        int note;
    };
    const Case cases[] = {
        {"instrument", kMelody, kFlute, 69},
        {"kit", kDrums, kit, kSnare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto strike = [&](SynthEngine& synth) {
            synth.Silence();
            tastiro::Render(synth, 0.1);
            synth.Play(std::vector<uint8_t>{uint8_t(0xC0 | c.channel), uint8_t(c.program)});
            return tastiro::Strike(synth, c.channel, c.note);
        };
        std::vector<float> sound = strike(*engine);
        EXPECT_EQ(ChannelProgram(c.channel), c.program);
        std::vector<float> expected = strike(*reference);
        if (c.channel == kMelody) ExpectPitch(sound, c.note);
        std::vector<float> difference(expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) difference[i] = sound[i] - expected[i];
        EXPECT_GT(Rms(expected), 10 * kSilence);
        EXPECT_LT(Rms(difference), 0.05 * Rms(expected))
            << "not the sound of the file loaded: " << Rms(sound) << " vs " << Rms(expected);
    }
}

INSTANTIATE_TEST_SUITE_P(GeneralMidiSoundFonts, ChangedSoundFontTest,
                         ::testing::Combine(::testing::ValuesIn(testing::kGeneralMidiSoundFonts),
                                            ::testing::ValuesIn(testing::kSoundFontChanges)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    testing::SoundFontChangeName(std::get<1>(info.param));
                         });

// Played through the port into a private JACK server, the built-in
// synthesizer's output is recorded at its JACK port.
class JackSynthTest : public ::testing::TestWithParam<GeneralMidiSoundFont> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_regular_file(GetParam().path))
            << GetParam().path << " is missing: install " << GetParam().package;
        setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
        // No PipeWire, no PulseAudio (and none started on demand), no ALSA
        // device here: JACK alone can take it.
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
    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    std::vector<std::string> outputs = SynthPorts();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(ConnectionsOf(outputs[0]), std::vector<std::string>{"system:playback_1"});
    EXPECT_EQ(ConnectionsOf(outputs[1]), std::vector<std::string>{"system:playback_2"});

    ExpectMouseA4At440(outputs[0]);
}

// The configured instrument and a pad's kit are read when the device opens:
// both play, and nothing is read, after nothing can be read from the file.
TEST_P(JackSynthTest, ConfiguredInstrumentAndKitAreReadyWhenTheDeviceOpens) {
    testing::InstalledSoundFont installed(GetParam().path);
    UseSoundFont(installed.DefaultName().string());
    std::unique_ptr<SynthEngine> probe = testing::LoadedSynthEngine(GetParam().path);
    ASSERT_NE(probe, nullptr);
    std::vector<int> kits = KitsIn(*probe);
    ASSERT_GE(kits.size(), 2u);
    state.Instrument = kViolin;
    constexpr int kPad = 1;
    state.DrumKit[kPad] = kits[1];
    state.DrumNote[kPad] = std::to_string(kSnare);

    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    SynthWarnings warnings;
    const int before = warnings.count();
    installed.Empty();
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
    EXPECT_EQ(warnings.count(), before) << "a key press read the file";
}

TEST_P(JackSynthTest, ClosingLeavesJackAndReopeningReturns) {
    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    EXPECT_EQ(SynthPorts().size(), 2u);
    port->CloseDevice();
    // The output stops on a thread of its own.
    EXPECT_TRUE(testing::WaitFor([&] { return SynthPorts().empty(); }));
    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    EXPECT_EQ(SynthPorts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(GeneralMidiSoundFonts, JackSynthTest,
                         ::testing::ValuesIn(testing::kGeneralMidiSoundFonts), SoundFontName);

// Which sound server the synthesizer plays on when more than one runs: a
// JACK server that runs was started for low latency, so it comes before a
// PulseAudio daemon; without one the daemon plays.
struct ServersRunning {
    const char* name;
    bool jack;
    bool playsOnJack;
};

void PrintTo(const ServersRunning& servers, std::ostream* out) {
    *out << servers.name;
}

constexpr std::chrono::seconds kWait{10};

class AudioOutputOrderTest : public ::testing::TestWithParam<ServersRunning> {};

TEST_P(AudioOutputOrderTest, PlaysOnARunningJackServerBeforePulseAudio) {
    testing::TemporaryDirectory folder;
    testing::PulseDaemon pulse(folder.path());
    for (const auto& [name, value] : pulse.Environment()) setenv(name.c_str(), value.c_str(), 1);
    std::optional<testing::ScopedJackServer> jack;
    if (GetParam().jack) jack.emplace();
    setenv("JACK_DEFAULT_SERVER", jack ? jack->name().c_str() : "tastiro-no-jack", 1);
    MidiOutPort port([] {
        std::vector<std::unique_ptr<DeviceProvider>> providers;
        providers.push_back(
            std::make_unique<BuiltinSynthProvider>(testing::kGeneralMidiSoundFonts[0].path));
        return providers;
    }());
    ASSERT_EQ(testing::OpenAndAwaitStart(port, 0), 0);

    std::string inputs;
    testing::RunCommand({"pactl", "list", "short", "sink-inputs"}, pulse.Environment(), &inputs);
    EXPECT_EQ(inputs.empty(), GetParam().playsOnJack) << inputs;
    if (!jack) return;
    jack_client_t* client = testing::OpenJackClient(jack->name(), "tastiro-inspector");
    const char** ports =
        jack_get_ports(client, "^Tastiro", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    std::string left = ports && ports[0] ? ports[0] : "";
    jack_free(ports);
    jack_client_close(client);
    ASSERT_EQ(!left.empty(), GetParam().playsOnJack);
    testing::JackAudioCapture capture(jack->name(), left);
    ASSERT_TRUE(capture.WaitForFrames(std::size_t(0.1 * capture.SampleRate()), kWait));
    const std::size_t pressedAt = capture.Samples().size();
    port.SendShortMessage(0x7F4590);  // A4 on channel 1
    ASSERT_TRUE(capture.WaitForFrames(pressedAt + std::size_t(0.5 * capture.SampleRate()), kWait));
    std::vector<float> recorded = capture.Samples();
    EXPECT_TRUE(testing::FindOnset(std::span(recorded).subspan(pressedAt), 0.01f))
        << "silence on JACK";
}

INSTANTIATE_TEST_SUITE_P(Servers, AudioOutputOrderTest,
                         ::testing::Values(ServersRunning{"PulseAudioAndJack", true, true},
                                           ServersRunning{"PulseAudioAlone", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tastiro
