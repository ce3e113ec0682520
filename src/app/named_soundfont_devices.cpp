// The program's build for benchmarks and tests differs from the program in
// this function alone: the built-in synthesizer loads the soundfont named by
// TASTIRO_SOUNDFONT (the system's when unset), so that one run measures every
// soundfont, or a test plays one of its own, without touching the system's
// choice.
#include <cstdlib>

#include "program_devices.h"
#include "system_devices.h"

namespace tastiro {

std::vector<std::unique_ptr<DeviceProvider>> ProgramDeviceProviders() {
    const char* soundFont = std::getenv("TASTIRO_SOUNDFONT");
    return SystemDeviceProviders(soundFont ? std::optional<std::string>(soundFont) : std::nullopt);
}

}  // namespace tastiro
