#pragma once

#include <fluidsynth.h>

#include <memory>
#include <optional>
#include <string>

#include "synth_engine.h"

namespace tastiro::testing {

// An engine with `soundFont` loaded (the system's when none is named), as
// the built-in synthesizer makes it in two steps; nothing when either fails.
inline std::unique_ptr<SynthEngine> LoadedSynthEngine(std::optional<std::string> soundFont = {}) {
    std::unique_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
    if (!engine || !engine->LoadSoundFont(std::move(soundFont))) return nullptr;
    return engine;
}

// The file of the soundfont FluidSynth holds for `engine`, as FluidSynth
// names it; empty when it holds none.
inline std::string LoadedSoundFontFile(const SynthEngine& engine) {
    fluid_sfont_t* sfont = fluid_synth_get_sfont(engine.synth(), 0);
    const char* name = sfont ? fluid_sfont_get_name(sfont) : nullptr;
    return name ? name : "";
}

}  // namespace tastiro::testing
