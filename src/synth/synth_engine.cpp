#include "synth_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "device_log.h"
#include "heap_pages.h"
#include "locked_memory.h"
#include "startup_trace.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tastiro {
namespace {

constexpr double kSampleRate = 48000;
// FluidSynth makes channel 10 a drum channel, whose program changes pick the
// kits of bank 128; channel 1 plays bank 0.
constexpr int kMelodyBank = 0;
constexpr int kDrumBank = 128;
constexpr int kMelodyChannel = 0;
constexpr int kDrumChannel = 9;
// A rendered period whose every sample stays below this level (-100 dB,
// under half the step of 16-bit audio) is silence to the ear.
constexpr float kInaudible = 1e-5f;

bool Inaudible(std::span<const float> samples) {
    return std::all_of(samples.begin(), samples.end(),
                       [](float sample) { return std::abs(sample) < kInaudible; });
}

#if defined(_WIN32)
// The program's own folder, where the installer and the zip put the
// soundfont they carry.
std::vector<std::filesystem::path> SoundFontFolders() {
    std::wstring file(MAX_PATH, L'\0');
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, file.data(), DWORD(file.size()))) == file.size())
        file.resize(file.size() * 2);
    if (length == 0) return {};
    file.resize(length);
    return {std::filesystem::path(file).parent_path()};
}
#else
// Debian's choice of General MIDI soundfont (an alternatives link), tried
// before any other file when FluidSynth's default soundfont is missing.
constexpr std::array kSystemDefaultSoundFonts = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf3/default-GM.sf3",
};

// Folders searched, in order, when neither of those exists.
std::vector<std::filesystem::path> SoundFontFolders() {
    return {"/usr/share/sounds/sf2", "/usr/share/soundfonts", "/usr/local/share/soundfonts",
            "/usr/share/sounds/sf3"};
}
#endif

// FluidSynth takes file names in UTF-8, as std::filesystem gives them.
std::string Utf8Path(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string LowerCaseExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool IsSoundFontFile(const std::filesystem::path& path) {
    std::string ext = LowerCaseExtension(path);
    return ext == ".sf2" || ext == ".sf3";
}

std::optional<std::string> FirstSoundFontIn(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (IsSoundFontFile(entry.path()) && entry.is_regular_file(error))
            found.push_back(entry.path());
    if (found.empty()) return std::nullopt;
    return Utf8Path(*std::min_element(found.begin(), found.end()));
}

// At most the memory that the samples of `soundFont` take once read: an
// SF2 file holds them as they are played, an SF3 file compressed, so that
// only no limit at all is sure to hold those.
std::uintmax_t SampleBytesAtMost(const std::filesystem::path& soundFont) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(soundFont, error);
    if (error || LowerCaseExtension(soundFont) == ".sf3")
        return std::numeric_limits<std::uintmax_t>::max();
    return size;
}

fluid_settings_t* NewSynthSettings(const FluidSynthLibrary& fluid) {
    fluid_settings_t* settings = fluid.new_fluid_settings();
    fluid.fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
    // Every note-on scans the whole voice table several times, so its cost
    // grows with the polyphony: a quarter of FluidSynth's 256 voices makes a
    // key press far cheaper, and one player's keys, with their release
    // tails, stay well within 64 voices.
    fluid.fluid_settings_setint(settings, "synth.polyphony", 64);
    // A General MIDI soundfont can hold well over 100 MB of samples, of
    // which one instrument and a few kits are played.
    fluid.fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    return settings;
}

}  // namespace

std::optional<std::string> FindSoundFont(fluid_settings_t* settings) {
    // FluidSynth is loaded: the settings come from it.
    const FluidSynthLibrary& fluid = *LoadFluidSynth();
    char* configured = nullptr;
    if (fluid.fluid_settings_getstr_default(settings, "synth.default-soundfont", &configured) ==
            FLUID_OK &&
        configured && std::filesystem::is_regular_file(PathFromUtf8(configured)))
        return std::string(configured);
#if !defined(_WIN32)
    for (const char* file : kSystemDefaultSoundFonts)
        if (std::filesystem::is_regular_file(file)) return std::string(file);
#endif
    for (const std::filesystem::path& folder : SoundFontFolders())
        if (auto found = FirstSoundFontIn(folder)) return found;
    return std::nullopt;
}

std::unique_ptr<SynthEngine> SynthEngine::WithoutSoundFont() {
    const FluidSynthLibrary* fluid = LoadFluidSynth();
    if (!fluid) return nullptr;
    fluid_settings_t* settings = NewSynthSettings(*fluid);
    fluid_synth_t* synth = fluid->new_fluid_synth(settings);
    if (!synth) {
        fluid->delete_fluid_settings(settings);
        return nullptr;
    }
    auto engine = std::unique_ptr<SynthEngine>(new SynthEngine(*fluid, settings, synth));
    // FluidSynth's own soundfont loader, reading through held files; loaders
    // added later are tried first, and the synthesizer frees them.
    fluid_sfloader_t* loader = fluid->new_fluid_defsfloader(settings);
    if (!loader) return nullptr;
    if (!UseHeldSoundFonts(*fluid, loader)) {
        fluid->delete_fluid_sfloader(loader);
        return nullptr;
    }
    fluid->fluid_synth_add_sfloader(synth, loader);
    return engine;
}

bool SynthEngine::LoadSoundFont(std::optional<std::string> soundFont) {
    if (!soundFont) soundFont = FindSoundFont(settings_);
    if (!soundFont) {
        qCWarning(midiLog, "built-in synthesizer: no General MIDI soundfont found");
        return false;
    }
    // FluidSynth locks the samples it reads into memory, up to the process's
    // limit: where they could fill it, nothing else could lock memory, and
    // every JACK client that joins later would never run in the graph.
    fluid_.fluid_settings_setint(settings_, "synth.lock-memory",
                                 LockedMemoryHolds(SampleBytesAtMost(*soundFont)));
    held_ = HeldSoundFont::Open(*soundFont);
    if (held_) index_ = held_->ReadIndex();
    // The first view holds the presets that the channels start with, chosen
    // below, whose samples are read as a program change reads them.
    std::vector<Preset> first;
    for (int bank : {kMelodyBank, kDrumBank})
        if (std::optional<Preset> preset = PresetFor(bank, 0)) first.push_back(*preset);
    if (!index_ || !LoadPresets(first)) {
        qCWarning(midiLog, "built-in synthesizer: cannot load soundfont %s", soundFont->c_str());
        held_.reset();
        index_.reset();
        return false;
    }
    for (int channel : {kMelodyChannel, kDrumChannel}) SelectProgram(channel, 0);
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
        case 0xC0: SelectProgram(channel, data1); break;
        default: break;
    }
    // Counted once FluidSynth holds the message, so that a render that sees
    // the count also renders the message.
    played_.fetch_add(1, std::memory_order_release);
}

void SynthEngine::Render(std::span<float> left, std::span<float> right) {
    std::size_t frames = std::min(left.size(), right.size());
    left = left.first(frames);
    right = right.first(frames);
    uint64_t played = played_.load(std::memory_order_acquire);
    if (quiet_ && played == playedWhenQuiet_) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        return;
    }
    fluid_.fluid_synth_write_float(synth_, static_cast<int>(frames), left.data(), 0, 1,
                                   right.data(), 0, 1);
    // Voices that end leave the reverb's and chorus's tails sounding.
    quiet_ = !Sounding() && Inaudible(left) && Inaudible(right);
    playedWhenQuiet_ = played;
}

bool SynthEngine::Sounding() const {
    return fluid_.fluid_synth_get_active_voice_count(synth_) > 0;
}

void SynthEngine::Silence() {
    fluid_.fluid_synth_all_sounds_off(synth_, -1);
}

const std::vector<SoundFontPreset>& SynthEngine::Presets() const {
    static const std::vector<SoundFontPreset> none;
    return index_ ? index_->presets() : none;
}

double SynthEngine::SampleRate() const {
    double rate = 0;
    fluid_.fluid_settings_getnum(settings_, "synth.sample-rate", &rate);
    return rate;
}

// The preset that a program change selects, with FluidSynth's fallback for a
// program the soundfont lacks: program 0 of the same bank.
std::optional<SynthEngine::Preset> SynthEngine::PresetFor(int bank, int program) const {
    for (int candidate : {program, 0})
        if (index_ && index_->Has(bank, candidate)) return Preset{bank, candidate};
    return std::nullopt;
}

int SynthEngine::SoundFontOf(const Preset& preset) const {
    for (const LoadedView& view : views_)
        if (std::find(view.presets.begin(), view.presets.end(), preset) != view.presets.end())
            return view.soundFontId;
    return FLUID_FAILED;
}

bool SynthEngine::LoadPresets(const std::vector<Preset>& presets) {
    std::vector<Preset> missing;
    for (const Preset& preset : presets)
        if (SoundFontOf(preset) == FLUID_FAILED &&
            std::find(missing.begin(), missing.end(), preset) == missing.end())
            missing.push_back(preset);
    if (missing.empty()) return true;
    if (readFailed_) return false;
    std::unique_ptr<HeldSoundFont> file = held_->Through(index_->ViewOf(missing));
    // Loaded on top, where the program changes of the channels find them.
    const int id = fluid_.fluid_synth_sfload(synth_, file->name().c_str(), 0);
    if (id == FLUID_FAILED) return false;
    views_.push_back({id, std::move(file), std::move(missing)});
    return true;
}

bool SynthEngine::Pin(const Preset& preset) {
    if (readFailed_) return false;
    if (LoadPresets({preset}) &&
        fluid_.fluid_synth_pin_preset(synth_, SoundFontOf(preset), preset.first, preset.second) ==
            FLUID_OK)
        return true;
    ReadingFailed();
    return false;
}

void SynthEngine::Unpin(const Preset& preset) {
    fluid_.fluid_synth_unpin_preset(synth_, SoundFontOf(preset), preset.first, preset.second);
}

void SynthEngine::ReadingFailed() {
    if (readFailed_) return;
    readFailed_ = true;
    qCWarning(midiLog,
              "built-in synthesizer: cannot read soundfont %s again; only the sounds read "
              "so far play",
              held_->path().c_str());
}

// FluidSynth reads a preset's samples when a program change selects it, but
// does not tell when that fails, and then plays a sample it never read. So
// the preset is pinned first, which reads it and tells; it stays loaded as
// long as the channel plays it.
void SynthEngine::SelectProgram(int channel, int program) {
    std::optional<Preset> preset =
        PresetFor(channel == kDrumChannel ? kDrumBank : kMelodyBank, program);
    // With no preset to fall back on, FluidSynth selects none and reads nothing.
    bool pinHere =
        preset && std::find(prepared_.begin(), prepared_.end(), *preset) == prepared_.end();
    if (pinHere && !Pin(*preset)) return;
    fluid_.fluid_synth_program_change(synth_, channel, program);
    if (pinHere) Unpin(*preset);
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
    // In one view, however many are new.
    if (!LoadPresets(wanted)) ReadingFailed();
    // Pinning first keeps the samples that old and new presets share.
    std::vector<Preset> pinned;
    for (const Preset& preset : wanted) {
        bool kept = std::find(prepared_.begin(), prepared_.end(), preset) != prepared_.end();
        if (kept || Pin(preset)) pinned.push_back(preset);
    }
    for (const Preset& preset : prepared_)
        if (std::find(pinned.begin(), pinned.end(), preset) == pinned.end()) Unpin(preset);
    prepared_ = std::move(pinned);
}

}  // namespace tastiro
