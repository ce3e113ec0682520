#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_provider.h"

namespace tastiro {

// The output devices of this platform, in the order the port numbers them:
// the built-in synthesizer first, then the system's MIDI ports. The
// synthesizer loads the system's soundfont unless one is named.
std::vector<std::unique_ptr<DeviceProvider>> SystemDeviceProviders(
    std::optional<std::string> soundFont = {});

}  // namespace tastiro
