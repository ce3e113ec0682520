#pragma once

#include <fluidsynth.h>

namespace tastiro {

// Every FluidSynth function the program calls. On Linux the program does
// not link FluidSynth: loading it and its own dependencies would slow every
// start, also when the output is a MIDI port. So it is loaded when the
// built-in synthesizer first needs it, and a direct call that bypasses this
// list fails to link. On Windows FluidSynth is linked statically, so that
// the program stays one file, and the list holds the linked functions.
#define TASTIRO_FLUIDSYNTH_FUNCTIONS(X)   \
    X(fluid_set_log_function)             \
    X(new_fluid_settings)                 \
    X(delete_fluid_settings)              \
    X(fluid_settings_setnum)              \
    X(fluid_settings_setint)              \
    X(fluid_settings_setstr)              \
    X(fluid_settings_getnum)              \
    X(fluid_settings_getstr_default)      \
    X(new_fluid_synth)                    \
    X(delete_fluid_synth)                 \
    X(new_fluid_defsfloader)              \
    X(delete_fluid_sfloader)              \
    X(fluid_sfloader_set_callbacks)       \
    X(fluid_synth_add_sfloader)           \
    X(fluid_synth_sfload)                 \
    X(fluid_synth_pin_preset)             \
    X(fluid_synth_unpin_preset)           \
    X(fluid_synth_noteon)                 \
    X(fluid_synth_noteoff)                \
    X(fluid_synth_program_change)         \
    X(fluid_synth_all_sounds_off)         \
    X(fluid_synth_write_float)            \
    X(fluid_synth_get_active_voice_count) \
    X(new_fluid_audio_driver2)            \
    X(delete_fluid_audio_driver)

// FluidSynth's functions, each of the type <fluidsynth.h> declares.
struct FluidSynthLibrary {
#define TASTIRO_FLUIDSYNTH_POINTER(name) decltype(&::name) name = nullptr;
    TASTIRO_FLUIDSYNTH_FUNCTIONS(TASTIRO_FLUIDSYNTH_POINTER)
#undef TASTIRO_FLUIDSYNTH_POINTER
};

// Loads FluidSynth (where it is not linked) at the first call, from
// whichever thread makes it, and routes its messages into midiLog; later
// calls give the same table. Nothing when the library cannot be loaded or
// lacks one of the functions: that is logged once, and the built-in
// synthesizer cannot open.
const FluidSynthLibrary* LoadFluidSynth();

}  // namespace tastiro
