#include "builtin_synth.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

#include "heap_pages.h"
#include "midi_log.h"
#include "pipewire_audio.h"
#include "recovering_audio_output.h"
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

// One of FluidSynth's own audio drivers. They give no notice when their
// server goes away: PulseAudio's (and ALSA's) ends its thread at the first
// failed write; JACK's is no longer called, though its thread lives on. So
// the output renders the engine itself and notes both: its thread's end, and
// where the server calls it in every period, a silence over two looks of its
// watcher.
class FluidSynthOutput : public AudioOutput {
public:
    FluidSynthOutput(SynthEngine& engine, bool calledEveryPeriod)
        : engine_(engine), calledEveryPeriod_(calledEveryPeriod) {}
    ~FluidSynthOutput() override {
        if (driver_) engine_.fluid().delete_fluid_audio_driver(driver_);
    }
    bool Start() {
        driver_ = engine_.fluid().new_fluid_audio_driver2(engine_.settings(), &Render, this);
        return driver_ != nullptr;
    }
    bool Lost() override {
        uint64_t rendered = rendered_.load(std::memory_order_relaxed);
        silentLooks_ = rendered == renderedAtLastLook_ ? silentLooks_ + 1 : 0;
        renderedAtLastLook_ = rendered;
        return threadEnded_ || (calledEveryPeriod_ && silentLooks_ >= kSilentLooksWhenLost);
    }

private:
    static constexpr int kSilentLooksWhenLost = 2;
    // Lives as long as the thread that renders, one driver's thread.
    struct ThreadEnd {
        FluidSynthOutput* output;
        ~ThreadEnd() { output->threadEnded_ = true; }
    };
    // Runs on the driver's thread; FluidSynth's drivers hand over two
    // channels.
    static int Render(void* self, int frames, int, float*[], int channels, float* out[]) {
        auto* output = static_cast<FluidSynthOutput*>(self);
        thread_local ThreadEnd end{output};
        output->rendered_.fetch_add(1, std::memory_order_relaxed);
        if (channels < 2) return FLUID_FAILED;
        auto size = static_cast<std::size_t>(frames);
        output->engine_.Render(std::span(out[0], size), std::span(out[1], size));
        return FLUID_OK;
    }

    SynthEngine& engine_;
    const bool calledEveryPeriod_;
    fluid_audio_driver_t* driver_ = nullptr;
    std::atomic<uint64_t> rendered_ = 0;
    std::atomic<bool> threadEnded_ = false;
    uint64_t renderedAtLastLook_ = 0;
    int silentLooks_ = 0;
};

// A way for the synthesizer to play: FluidSynth's drivers by FluidSynth's
// names, with their buffering; our own PipeWire stream keeps its own (no
// periods). A driver that failed may leave something to free.
struct AudioOutputRow {
    const char* name;
    std::unique_ptr<AudioOutput> (*start)(const AudioOutputRow&, SynthEngine&);
    int periodSize = 0;
    int periods = 0;
    void (*afterFailure)() = nullptr;
    bool calledEveryPeriod = false;  // by a server that runs as long as it lives
};

std::unique_ptr<AudioOutput> StartPipeWire(const AudioOutputRow&, SynthEngine& engine) {
    return StartPipeWireOutput(engine);
}

std::unique_ptr<AudioOutput> StartFluidSynthDriver(const AudioOutputRow& row, SynthEngine& engine) {
    const FluidSynthLibrary& fluid = engine.fluid();
    fluid.fluid_settings_setstr(engine.settings(), "audio.driver", row.name);
    fluid.fluid_settings_setint(engine.settings(), "audio.period-size", row.periodSize);
    fluid.fluid_settings_setint(engine.settings(), "audio.periods", row.periods);
    auto output = std::make_unique<FluidSynthOutput>(engine, row.calledEveryPeriod);
    if (!output->Start()) return nullptr;
    return output;
}

// Tried in turn. A stream of our own on PipeWire, where there is one, plays
// with less delay than PipeWire's PulseAudio service. A running JACK server
// comes before ALSA, whose default device it holds or goes around.
// PulseAudio's target latency is one period (the periods only bound its
// buffer), ALSA's is the whole ring of periods; JACK renders in the server's
// own period. FluidSynth's JACK driver never starts a server
// (PrepareMidiLibraries).
constexpr std::array kAudioOutputs = {
    AudioOutputRow{"PipeWire", &StartPipeWire},
    // 5.3 ms target, 10.7 ms at most
    AudioOutputRow{"pulseaudio", &StartFluidSynthDriver, 256, 2},
    // the period size is ignored by the driver
    AudioOutputRow{"jack", &StartFluidSynthDriver, 128, 2, nullptr, true},
    // 8 ms
    AudioOutputRow{"alsa", &StartFluidSynthDriver, 128, 3, &ForgetAlsaConfiguration},
};

// The first output that starts, kept playing across its server's restarts.
std::unique_ptr<RecoveringAudioOutput> StartAudioOutput(SynthEngine& engine) {
    for (const AudioOutputRow& row : kAudioOutputs) {
        if (std::unique_ptr<AudioOutput> started = row.start(row, engine)) {
            if (row.periods == 0)
                qCInfo(midiLog, "built-in synthesizer plays through %s", row.name);
            else
                qCInfo(midiLog, "built-in synthesizer plays through %s (%d x %d frames at %g Hz)",
                       row.name, row.periods, row.periodSize, engine.SampleRate());
            return std::make_unique<RecoveringAudioOutput>(
                row.name, [&row, &engine] { return row.start(row, engine); },
                [&engine] { engine.Silence(); }, std::move(started));
        }
        qCInfo(midiLog, "built-in synthesizer: no %s output", row.name);
        if (row.afterFailure) row.afterFailure();
    }
    return nullptr;
}

class SynthConnection : public OutputConnection {
public:
    SynthConnection(SynthEngine& engine, std::unique_ptr<RecoveringAudioOutput> output)
        : engine_(engine), output_(std::move(output)) {}
    ~SynthConnection() override {
        output_.reset();
        // Tails of released notes would otherwise resume at the next open.
        engine_.Silence();
    }
    void Send(std::span<const uint8_t> bytes) override {
        engine_.Play(bytes);
        if (bytes.size() > 2 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0) output_->Wake();
    }
    void Prepare(const ProgramsInUse& programs) override { engine_.Prepare(programs); }

private:
    SynthEngine& engine_;
    std::unique_ptr<RecoveringAudioOutput> output_;
};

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

std::unique_ptr<RecoveringAudioOutput> BuiltinSynthProvider::LoadEngine() {
    std::unique_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
    if (!engine) return nullptr;
    bool loaded = false;
    std::unique_ptr<RecoveringAudioOutput> output;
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
    std::unique_ptr<RecoveringAudioOutput> output =
        engine_ ? StartAudioOutput(*engine_) : LoadEngine();
    if (!output) return nullptr;
    TraceStartup("audio output started");
    return std::make_unique<SynthConnection>(*engine_, std::move(output));
}

}  // namespace tastiro
