#pragma once

#include <fluidsynth.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "synth_engine.h"

namespace tastiro::testing {

// An engine with `soundFont` loaded (the system's when none is named), as
// the built-in synthesizer makes it in two steps; nothing when either fails.
inline std::unique_ptr<SynthEngine> LoadedSynthEngine(std::optional<std::string> soundFont = {}) {
    std::unique_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
    if (!engine || !engine->LoadSoundFont(std::move(soundFont))) return nullptr;
    return engine;
}

// A preset as the lists below name it: bank, program and name, which tell
// General MIDI soundfonts apart.
inline std::string PresetText(int bank, int program, const std::string& name) {
    return std::to_string(bank) + ":" + std::to_string(program) + " " + name;
}

// Every preset of a soundfont as FluidSynth lists it, in order.
inline std::vector<std::string> PresetsOf(fluid_sfont_t* sfont) {
    std::vector<std::string> presets;
    if (!sfont) return presets;
    fluid_sfont_iteration_start(sfont);
    while (fluid_preset_t* preset = fluid_sfont_iteration_next(sfont))
        presets.push_back(PresetText(fluid_preset_get_banknum(preset), fluid_preset_get_num(preset),
                                     fluid_preset_get_name(preset)));
    std::sort(presets.begin(), presets.end());
    return presets;
}

// The presets of the soundfont that `engine` loaded, in order, of which it
// gives FluidSynth those that are played.
inline std::vector<std::string> LoadedPresets(const SynthEngine& engine) {
    std::vector<std::string> presets;
    for (const SoundFontPreset& preset : engine.Presets())
        presets.push_back(PresetText(preset.bank, preset.program, preset.name));
    std::sort(presets.begin(), presets.end());
    return presets;
}

// The presets of the soundfont file at `path` as FluidSynth loads it on its
// own; empty when it cannot.
inline std::vector<std::string> PresetsInFile(const std::string& path) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);  // no samples read
    fluid_synth_t* synth = new_fluid_synth(settings);
    int id = fluid_synth_sfload(synth, path.c_str(), 0);
    std::vector<std::string> presets = id == FLUID_FAILED
                                           ? std::vector<std::string>{}
                                           : PresetsOf(fluid_synth_get_sfont_by_id(synth, id));
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return presets;
}

}  // namespace tastiro::testing
