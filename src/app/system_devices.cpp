/*
 * Builds the list of output providers at run time from a set fixed at compile time by the platform
 * macros, and gives the caller sole ownership of each.
 */
#include "system_devices.h"

#include "builtin_synth_provider.h"

#if defined(_WIN32)
#include "winmm_provider.h"
#else
#include "rtmidi_provider.h"
#endif

#if defined(__linux__)
#include "jack_midi_provider.h"
#endif

namespace tastiro {

std::vector<std::unique_ptr<DeviceProvider>> SystemDeviceProviders(
    std::optional<std::string> soundFont) {
    std::vector<std::unique_ptr<DeviceProvider>> providers;
#if defined(_WIN32)
    // After WinMM's devices, whose numbers stay Windows' own.
    providers.push_back(std::make_unique<WinMmProvider>());
    providers.push_back(std::make_unique<BuiltinSynthProvider>(std::move(soundFont)));
#else
    // The name is moved out here, so soundFont must not be read afterwards.
    providers.push_back(std::make_unique<BuiltinSynthProvider>(std::move(soundFont)));
#if defined(__linux__)
    // Linux yields synthesizer, ALSA, JACK; a provider inserted earlier would shift the numbers of
    // those after it.
    providers.push_back(std::make_unique<RtMidiProvider>(RtMidi::LINUX_ALSA));
    providers.push_back(std::make_unique<JackMidiProvider>());
#elif defined(__APPLE__)
    providers.push_back(std::make_unique<RtMidiProvider>(RtMidi::MACOSX_CORE));
#endif
#endif
    return providers;
}

}  // namespace tastiro
