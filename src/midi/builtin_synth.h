#pragma once

#include <fluidsynth.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_provider.h"

namespace tastiro {

inline constexpr char kBuiltinSynthName[] = "内蔵シンセサイザー";

// The built-in synthesizer's sound engine: FluidSynth with a General MIDI
// soundfont, set up the same way whether it plays to an audio output or is
// rendered offline.
class SynthEngine {
public:
    // Nothing when no soundfont can be found or loaded.
    static std::unique_ptr<SynthEngine> Create();
    ~SynthEngine();
    SynthEngine(const SynthEngine&) = delete;
    SynthEngine& operator=(const SynthEngine&) = delete;

    // Plays one MIDI channel message at once.
    void Play(std::span<const uint8_t> bytes);
    // Renders the next frames into two channels of equal length.
    void Render(std::span<float> left, std::span<float> right);
    // Ends every voice at once, release tails included.
    void Silence();

    double SampleRate() const;
    const std::string& SoundFontPath() const { return soundFont_; }
    fluid_settings_t* settings() const { return settings_; }
    fluid_synth_t* synth() const { return synth_; }

private:
    SynthEngine(fluid_settings_t* settings, fluid_synth_t* synth, std::string soundFont);
    fluid_settings_t* settings_;
    fluid_synth_t* synth_;
    std::string soundFont_;
};

// The soundfont the synthesizer loads: FluidSynth's default soundfont when
// that file exists, else the first .sf2/.sf3 file in the usual system
// folders (in name order within a folder).
std::optional<std::string> FindSoundFont(fluid_settings_t* settings);

// Device provider for the built-in synthesizer: one device, always listed.
// The engine is made at the first open and kept, so reopening does not load
// the soundfont again; each open starts an audio output of its own and
// closing stops it.
class BuiltinSynthProvider : public DeviceProvider {
public:
    BuiltinSynthProvider();
    ~BuiltinSynthProvider() override;
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;

private:
    std::unique_ptr<SynthEngine> engine_;
};

}  // namespace tastiro
