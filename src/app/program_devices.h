#pragma once

#include <memory>
#include <vector>

#include "device_provider.h"

namespace tastiro {

// The output devices the program offers: the system's. The start-up
// benchmark builds the program with its own version of this function, which
// names the soundfont of the built-in synthesizer.
std::vector<std::unique_ptr<DeviceProvider>> ProgramDeviceProviders();

}  // namespace tastiro
