/*
 * Builds the list of output device providers for the platform compiled for; where no branch
 * matches, it holds just the built-in synthesizer.
 */
#include "system_devices.h"

#include "builtin_synth.h"
#include "midi_log.h"
#include "rtmidi_provider.h"

#if defined(__linux__)
#include "jack_midi_output.h"
#endif

namespace tastiro {

std::vector<std::unique_ptr<DeviceProvider>> SystemDeviceProviders(
    std::optional<std::string> soundFont) {
    // Runs before any provider exists; StartApi calls it again before each RtMidi start.
    PrepareMidiLibraries();
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    // The order of these calls is the order of the returned list.
    providers.push_back(std::make_unique<BuiltinSynthProvider>(std::move(soundFont)));
#if defined(__linux__)
    providers.push_back(std::make_unique<RtMidiProvider>(RtMidi::LINUX_ALSA));
    providers.push_back(std::make_unique<JackMidiProvider>());
#elif defined(_WIN32)
    providers.push_back(std::make_unique<RtMidiProvider>(RtMidi::WINDOWS_MM));
#elif defined(__APPLE__)
    providers.push_back(std::make_unique<RtMidiProvider>(RtMidi::MACOSX_CORE));
#endif
    return providers;
}

}  // namespace tastiro
