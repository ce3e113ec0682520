/*
 * Names no soundfont, so the built-in synthesizer loads the system's own.
 */
#include "program_devices.h"

#include "system_devices.h"

namespace tastiro {

std::vector<std::unique_ptr<DeviceProvider>> ProgramDeviceProviders() {
    return SystemDeviceProviders();
}

}  // namespace tastiro
