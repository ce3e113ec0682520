#include "builtin_synth.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <thread>

#include "heap_pages.h"
#include "midi_log.h"
#include "pipewire_audio.h"
#include "startup_trace.h"

#if defined(__linux__)
#include <alsa/asoundlib.h>
#endif

namespace tastiro {
namespace {

constexpr double kSampleRate = 48000;
// FluidSynth makes channel 10 a drum channel, whose program changes pick the
// kits of bank 128; channel 1 plays bank 0.
constexpr int kMelodyBank = 0;
constexpr int kDrumBank = 128;

// Debian's choice of General MIDI soundfont (an alternatives link), tried
// before any other file when FluidSynth's default soundfont is missing.
constexpr std::array kSystemDefaultSoundFonts = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

// Folders searched, in order, when neither of those exists.
constexpr std::array kSoundFontFolders = {
    "/usr/share/sounds/sf2",
    "/usr/share/soundfonts",
    "/usr/local/share/soundfonts",
    "/usr/share/sounds/sf3",
};

// A failed ALSA open leaves the configuration it parsed cached for the rest
// of the run (some 140 KiB); nothing else the synthesizer does needs it, and
// ALSA reads it afresh when it is wanted again.
void ForgetAlsaConfiguration() {
#if defined(__linux__)
    snd_config_update_free_global();
#endif
}

// FluidSynth's audio drivers tried in turn after PipeWire, with their
// buffering: PulseAudio's target latency is one period (the periods only
// bound its buffer), ALSA's is the whole ring of periods; JACK renders in
// the server's own period. A driver that failed may leave something to free.
struct FluidSynthDriver {
    const char* driver;
    int periodSize;
    int periods;
    void (*afterFailure)() = nullptr;
};
constexpr std::array kFluidSynthDrivers = {
    FluidSynthDriver{"pulseaudio", 256, 2},                      // 5.3 ms target, 10.7 ms at most
    FluidSynthDriver{"alsa", 128, 3, &ForgetAlsaConfiguration},  // 8 ms
    FluidSynthDriver{"jack", 128, 2},                            // ignored by the driver
};

fluid_audio_driver_t* StartFluidSynthDriver(const FluidSynthDriver& output, SynthEngine& engine) {
    const FluidSynthLibrary& fluid = engine.fluid();
    fluid.fluid_settings_setstr(engine.settings(), "audio.driver", output.driver);
    fluid.fluid_settings_setint(engine.settings(), "audio.period-size", output.periodSize);
    fluid.fluid_settings_setint(engine.settings(), "audio.periods", output.periods);
    return fluid.new_fluid_audio_driver(engine.settings(), engine.synth());
}

bool IsSoundFontFile(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".sf2" || ext == ".sf3";
}

std::optional<std::string> FirstSoundFontIn(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (IsSoundFontFile(entry.path()) && entry.is_regular_file(error))
            found.push_back(entry.path());
    if (found.empty()) return std::nullopt;
    return std::min_element(found.begin(), found.end())->string();
}

fluid_settings_t* NewSynthSettings(const FluidSynthLibrary& fluid) {
    fluid_settings_t* settings = fluid.new_fluid_settings();
    fluid.fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
    // Every note-on scans the whole voice table several times, so its cost
    // grows with the polyphony: FluidSynth's 256 voices make a key press
    // cost some 20 µs, 64 a third of that. One player's keys, with their
    // release tails, stay well within 64 voices.
    fluid.fluid_settings_setint(settings, "synth.polyphony", 64);
    // A General MIDI soundfont can hold well over 100 MB of samples, of
    // which one instrument and a few kits are played.
    fluid.fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid.fluid_settings_setint(settings, "audio.pulseaudio.adjust-latency", 0);
    fluid.fluid_settings_setstr(settings, "audio.pulseaudio.media-role", "music");
    fluid.fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    fluid.fluid_settings_setstr(settings, "audio.jack.id", "Tastiro");
    return settings;
}

// One of FluidSynth's own audio drivers.
class FluidSynthOutput : public AudioOutput {
public:
    FluidSynthOutput(const FluidSynthLibrary& fluid, fluid_audio_driver_t* driver)
        : fluid_(fluid), driver_(driver) {}
    ~FluidSynthOutput() override { fluid_.delete_fluid_audio_driver(driver_); }

private:
    const FluidSynthLibrary& fluid_;
    fluid_audio_driver_t* driver_;
};

class SynthConnection : public OutputConnection {
public:
    SynthConnection(SynthEngine& engine, std::unique_ptr<AudioOutput> output)
        : engine_(engine), output_(std::move(output)) {}
    ~SynthConnection() override {
        output_.reset();
        // Tails of released notes would otherwise resume at the next open.
        engine_.Silence();
    }
    void Send(std::span<const uint8_t> bytes) override { engine_.Play(bytes); }
    void Prepare(const ProgramsInUse& programs) override { engine_.Prepare(programs); }

private:
    SynthEngine& engine_;
    std::unique_ptr<AudioOutput> output_;
};

// A stream of our own on PipeWire, where there is one, plays with less
// delay than PipeWire's PulseAudio service; FluidSynth's drivers follow.
std::unique_ptr<AudioOutput> StartAudioOutput(SynthEngine& engine) {
    if (auto pipewire = StartPipeWireOutput(engine)) {
        qCInfo(midiLog, "built-in synthesizer plays through PipeWire");
        return pipewire;
    }
    qCInfo(midiLog, "built-in synthesizer: no PipeWire output");
    const FluidSynthLibrary& fluid = engine.fluid();
    for (const FluidSynthDriver& output : kFluidSynthDrivers) {
        if (fluid_audio_driver_t* driver = StartFluidSynthDriver(output, engine)) {
            qCInfo(midiLog, "built-in synthesizer plays through %s (%d x %d frames at %g Hz)",
                   output.driver, output.periods, output.periodSize, engine.SampleRate());
            return std::make_unique<FluidSynthOutput>(fluid, driver);
        }
        qCInfo(midiLog, "built-in synthesizer: no %s output", output.driver);
        if (output.afterFailure) output.afterFailure();
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> FindSoundFont(fluid_settings_t* settings) {
    // FluidSynth is loaded: the settings come from it.
    const FluidSynthLibrary& fluid = *LoadFluidSynth();
    char* configured = nullptr;
    if (fluid.fluid_settings_getstr_default(settings, "synth.default-soundfont", &configured) ==
            FLUID_OK &&
        configured && std::filesystem::is_regular_file(configured))
        return std::string(configured);
    for (const char* file : kSystemDefaultSoundFonts)
        if (std::filesystem::is_regular_file(file)) return std::string(file);
    for (const char* folder : kSoundFontFolders)
        if (auto found = FirstSoundFontIn(folder)) return found;
    return std::nullopt;
}

std::unique_ptr<SynthEngine> SynthEngine::Create(std::optional<std::string> soundFont) {
    std::unique_ptr<SynthEngine> engine = WithoutSoundFont();
    if (!engine || !engine->LoadSoundFont(std::move(soundFont))) return nullptr;
    return engine;
}

std::unique_ptr<SynthEngine> SynthEngine::WithoutSoundFont() {
    PrepareMidiLibraries();
    const FluidSynthLibrary* fluid = LoadFluidSynth();
    if (!fluid) return nullptr;
    fluid_settings_t* settings = NewSynthSettings(*fluid);
    fluid_synth_t* synth = fluid->new_fluid_synth(settings);
    if (!synth) {
        fluid->delete_fluid_settings(settings);
        return nullptr;
    }
    return std::unique_ptr<SynthEngine>(new SynthEngine(*fluid, settings, synth));
}

bool SynthEngine::LoadSoundFont(std::optional<std::string> soundFont) {
    if (!soundFont) soundFont = FindSoundFont(settings_);
    if (!soundFont) {
        qCWarning(midiLog, "built-in synthesizer: no General MIDI soundfont found");
        return false;
    }
    soundFontId_ = fluid_.fluid_synth_sfload(synth_, soundFont->c_str(), 1);
    if (soundFontId_ == FLUID_FAILED) {
        qCWarning(midiLog, "built-in synthesizer: cannot load soundfont %s", soundFont->c_str());
        return false;
    }
    soundFont_ = std::move(*soundFont);
    ReturnFreedHeapPages();
    TraceStartup("soundfont loaded");
    return true;
}

SynthEngine::SynthEngine(const FluidSynthLibrary& fluid, fluid_settings_t* settings,
                         fluid_synth_t* synth)
    : fluid_(fluid), settings_(settings), synth_(synth) {}

SynthEngine::~SynthEngine() {
    fluid_.delete_fluid_synth(synth_);
    fluid_.delete_fluid_settings(settings_);
}

void SynthEngine::Play(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2) return;
    int channel = bytes[0] & 0x0F;
    int data1 = bytes[1] & 0x7F;
    int data2 = bytes.size() > 2 ? bytes[2] & 0x7F : 0;
    // The program sends notes and program changes only; a note-on with
    // velocity 0 (a drum's release) is a note-off to FluidSynth, as in MIDI.
    switch (bytes[0] & 0xF0) {
        case 0x80: fluid_.fluid_synth_noteoff(synth_, channel, data1); break;
        case 0x90: fluid_.fluid_synth_noteon(synth_, channel, data1, data2); break;
        case 0xC0: fluid_.fluid_synth_program_change(synth_, channel, data1); break;
        default: break;
    }
}

void SynthEngine::Render(std::span<float> left, std::span<float> right) {
    int frames = static_cast<int>(std::min(left.size(), right.size()));
    fluid_.fluid_synth_write_float(synth_, frames, left.data(), 0, 1, right.data(), 0, 1);
}

void SynthEngine::Silence() {
    fluid_.fluid_synth_all_sounds_off(synth_, -1);
}

double SynthEngine::SampleRate() const {
    double rate = 0;
    fluid_.fluid_settings_getnum(settings_, "synth.sample-rate", &rate);
    return rate;
}

// The preset that a program change selects, with FluidSynth's fallback for a
// program the soundfont lacks: program 0 of the same bank.
std::optional<SynthEngine::Preset> SynthEngine::PresetFor(int bank, int program) const {
    fluid_sfont_t* sfont = fluid_.fluid_synth_get_sfont_by_id(synth_, soundFontId_);
    for (int candidate : {program, 0})
        if (sfont && fluid_.fluid_sfont_get_preset(sfont, bank, candidate))
            return Preset{bank, candidate};
    return std::nullopt;
}

void SynthEngine::Prepare(const ProgramsInUse& programs) {
    std::vector<Preset> wanted;
    auto want = [&](int bank, int program) {
        std::optional<Preset> preset = PresetFor(bank, program & 0x7F);
        if (preset && std::find(wanted.begin(), wanted.end(), *preset) == wanted.end())
            wanted.push_back(*preset);
    };
    want(kMelodyBank, programs.melody);
    for (int kit : programs.kits) want(kDrumBank, kit);
    // Pinning first keeps the samples that old and new presets share.
    for (const Preset& preset : wanted)
        if (std::find(prepared_.begin(), prepared_.end(), preset) == prepared_.end())
            fluid_.fluid_synth_pin_preset(synth_, soundFontId_, preset.first, preset.second);
    for (const Preset& preset : prepared_)
        if (std::find(wanted.begin(), wanted.end(), preset) == wanted.end())
            fluid_.fluid_synth_unpin_preset(synth_, soundFontId_, preset.first, preset.second);
    prepared_ = std::move(wanted);
}

BuiltinSynthProvider::BuiltinSynthProvider(std::optional<std::string> soundFont)
    : soundFont_(std::move(soundFont)) {}

std::vector<std::string> BuiltinSynthProvider::ListDevices() {
    return {kBuiltinSynthName};
}

std::unique_ptr<AudioOutput> BuiltinSynthProvider::LoadEngine() {
    std::unique_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
    if (!engine) return nullptr;
    bool loaded = false;
    std::unique_ptr<AudioOutput> output;
    {
        std::jthread loader([&] { loaded = engine->LoadSoundFont(soundFont_); });
        output = StartAudioOutput(*engine);
    }
    if (!loaded) return nullptr;  // the output stops before the engine goes
    engine_ = std::move(engine);
    return output;
}

// A failed load is tried again at every open (the soundfont may have been
// installed since).
std::unique_ptr<OutputConnection> BuiltinSynthProvider::Open(std::size_t index) {
    if (index != 0) return nullptr;
    std::unique_ptr<AudioOutput> output = engine_ ? StartAudioOutput(*engine_) : LoadEngine();
    if (!output) return nullptr;
    TraceStartup("audio output started");
    return std::make_unique<SynthConnection>(*engine_, std::move(output));
}

}  // namespace tastiro
