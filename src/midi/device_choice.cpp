/*
 * Updates the state's device index and name through the port; ChooseDevice only records the
 * choice.
 */
#include "device_choice.h"

namespace tastiro {

void OpenChosenDeviceOrWarn(MidiOutPort& port, PerformanceState& state) {
    state.DeviceIndex = port.DeviceForChoice(state.DeviceIndex, state.DeviceName);
    // Only an empty name is filled in, from the index just resolved.
    if (state.DeviceName.empty()) state.DeviceName = port.DeviceName(state.DeviceIndex);
    port.OpenDeviceOrWarn(state.DeviceIndex);
}

void ChooseDevice(MidiOutPort& port, PerformanceState& state, int16_t position) {
    state.DeviceIndex = position;
    state.DeviceName = port.DeviceName(position);
}

}  // namespace tastiro
