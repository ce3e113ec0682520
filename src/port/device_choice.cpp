#include "device_choice.h"

namespace tastiro {

void FollowChosenDevice(MidiOutPort& port, PerformanceState& state) {
    state.DeviceIndex = port.DeviceForChoice(state.DeviceIndex, state.DeviceName);
    if (state.DeviceName.empty()) state.DeviceName = port.DeviceName(state.DeviceIndex);
}

int OpenChosenDevice(MidiOutPort& port, PerformanceState& state) {
    FollowChosenDevice(port, state);
    return port.OpenDevice(state.DeviceIndex);
}

void OpenChosenDeviceOrWarn(MidiOutPort& port, PerformanceState& state) {
    if (OpenChosenDevice(port, state) != 0) port.WarnOpenFailed();
}

void ChooseDevice(MidiOutPort& port, PerformanceState& state, int16_t position) {
    state.DeviceIndex = position;
    state.DeviceName = port.DeviceName(position);
}

}  // namespace tastiro
