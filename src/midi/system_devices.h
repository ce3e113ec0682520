#pragma once

#include <memory>
#include <vector>

#include "device_provider.h"

namespace tastiro {

// The output devices of this platform, in the order the port numbers them:
// the built-in synthesizer first, then the system's MIDI ports.
std::vector<std::unique_ptr<DeviceProvider>> SystemDeviceProviders();

}  // namespace tastiro
