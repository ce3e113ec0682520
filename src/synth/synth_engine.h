#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "builtin_synth_name.h"
#include "device_provider.h"
#include "fluidsynth_library.h"
#include "held_soundfont.h"

namespace tastiro {

// The built-in synthesizer's sound engine: FluidSynth with a General MIDI
// soundfont, set up the same way whether it plays to an audio output or is
// rendered offline. Presets are loaded, and their samples read, from the
// soundfont when a preset is first selected or prepared, so a large
// soundfont costs only the memory and time of the sounds in use. They are read from the file that
// was loaded, held open, whatever later becomes of its name. Should it fail to read all the same,
// that is logged once and the engine plays on with the presets it has: a program change to one it
// would have to read keeps the channel's preset.
class SynthEngine {
public:
    // Made in two steps, so that an audio output can start while the
    // soundfont loads: FluidSynth's synthesizer (nothing when FluidSynth
    // cannot be loaded), then `soundFont`, or the system's (FindSoundFont)
    // when none is given (false when none can be found or loaded).
    static std::unique_ptr<SynthEngine> WithoutSoundFont();
    bool LoadSoundFont(std::optional<std::string> soundFont);
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // Plays one MIDI channel message at once.
    void Play(std::span<const uint8_t> bytes);
    // Renders the next frames into two channels of equal length. Once no
    // voice sounds and the effects' tails have died away, it writes silence
    // without running the synthesizer, until the next message is played.
    void Render(std::span<float> left, std::span<float> right);
    // Whether any voice sounds, release tails included.
    bool Sounding() const;
    // Ends every voice at once, release tails included.
    void Silence();
    // Reads the samples of the presets that program changes to `programs`
    // select and keeps them until a later call no longer names them, so that
    // selecting these programs reads nothing from the soundfont.
    void Prepare(const ProgramsInUse& programs);

    // The presets of the loaded soundfont file, in its order.
    const std::vector<SoundFontPreset>& Presets() const;

    double SampleRate() const;
    const FluidSynthLibrary& fluid() const { return fluid_; }
    fluid_settings_t* settings() const { return settings_; }
    fluid_synth_t* synth() const { return synth_; }

private:
    using Preset = std::pair<int, int>;  // bank, program
    SynthEngine(const FluidSynthLibrary& fluid, fluid_settings_t* settings, fluid_synth_t* synth);
    std::optional<Preset> PresetFor(int bank, int program) const;
    // Makes these presets known to FluidSynth, those not yet known as one
    // view of the file; false when it cannot load them.
    bool LoadPresets(const std::vector<Preset>& presets);
    // The FluidSynth soundfont that holds the preset, FLUID_FAILED for none.
    int SoundFontOf(const Preset& preset) const;
    // Reads the preset's samples and keeps them until Unpin; false when they
    // cannot be read.
    bool Pin(const Preset& preset);
    void Unpin(const Preset& preset);
    void ReadingFailed();
    // A program change whose preset is read first.
    void SelectProgram(int channel, int program);

    const FluidSynthLibrary& fluid_;
    fluid_settings_t* settings_;
    fluid_synth_t* synth_;
    std::unique_ptr<HeldSoundFont> held_;
    std::optional<SoundFontIndex> index_;
    // FluidSynth builds the tables of every preset of a soundfont it loads,
    // which for a General MIDI soundfont take most of the engine's memory and
    // load time. So it is given views of the file that hold only presets
    // that are played, one more view for each set of presets first played
    // later; each preset is in one view only.
    struct LoadedView {
        int soundFontId;
        std::unique_ptr<HeldSoundFont> file;
        std::vector<Preset> presets;
    };
    std::vector<LoadedView> views_;
    std::vector<Preset> prepared_;  // pinned
    // Counts the messages played, so that the thread that renders sees a
    // new one after it went quiet.
    std::atomic<uint64_t> played_ = 0;
    bool quiet_ = false;            // render thread
    uint64_t playedWhenQuiet_ = 0;  // render thread
    // Once reading fails, FluidSynth's count of the samples in use can be
    // wrong, so nothing more is read.
    bool readFailed_ = false;
};

// The soundfont the synthesizer loads (its path in UTF-8): FluidSynth's
// default soundfont when that file exists, else the first .sf2/.sf3 file in
// name order in the usual system folders on Linux, in the program's own
// folder on Windows.
std::optional<std::string> FindSoundFont(fluid_settings_t* settings);

}  // namespace tastiro
