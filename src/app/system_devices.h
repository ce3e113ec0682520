#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_provider.h"

namespace tastiro {

// The output devices of this platform, in the order the port numbers them.
// On Windows the system's own come first, as WinMM numbers them, so that
// the numbers in settings files keep their meaning, then the built-in
// synthesizer; elsewhere the built-in synthesizer comes first, then the
// system's MIDI ports. The built-in synthesizer loads the system's
// soundfont unless one is named.
std::vector<std::unique_ptr<DeviceProvider>> SystemDeviceProviders(
    std::optional<std::string> soundFont = {});

}  // namespace tastiro
