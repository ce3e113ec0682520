/*
 * Settles a stored number and name against the listing, then opens the device or has the port wait
 * for it. The port's change handler leads back here through OpenAwaitedChoice, which runs the same
 * steps on a fresh listing.
 */
#include "device_choice.h"

namespace tastiro {

void FollowChosenDevice(MidiOutPort& port, PerformanceState& state) {
    state.DeviceIndex = port.DeviceForChoice(state.DeviceIndex, state.DeviceName);
    if (state.DeviceName.empty()) state.DeviceName = port.DeviceName(state.DeviceIndex);
}

int OpenChosenDevice(MidiOutPort& port, PerformanceState& state) {
    FollowChosenDevice(port, state);
    if (port.DeviceName(state.DeviceIndex) != state.DeviceName) {
        port.AwaitDevice(state.DeviceName);
        return 1;
    }
    return port.OpenDevice(state.DeviceIndex);
}

void OpenAwaitedChoice(MidiOutPort& port, PerformanceState& state) {
    if (state.DeviceName.empty() || port.AwaitedDevice() != state.DeviceName) return;
    // Called only because it renews the listing; without that, the name would be looked for among
    // the old devices.
    port.DeviceCount();
    OpenChosenDevice(port, state);
}

void OpenChosenDeviceOrWarn(MidiOutPort& port, PerformanceState& state) {
    port.WarnIfFailed(OpenChosenDevice(port, state));
}

void ChooseDevice(MidiOutPort& port, PerformanceState& state, int16_t position) {
    state.DeviceIndex = position;
    state.DeviceName = port.DeviceName(position);
}

}  // namespace tastiro
