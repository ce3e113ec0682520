#pragma once

#include <cstdint>

#include "midi_out_port.h"
#include "performance_state.h"

namespace tastiro {

// The stored output choice is `DeviceIndex`, a position in the output list,
// with `DeviceName`, the name that position had when the user chose it. The
// list is built afresh at every start and every settings dialog, so the
// position alone may have moved to another device; the name finds it again.

// Lets `DeviceIndex` follow the device the stored choice stands for in the
// last listing (MidiOutPort::DeviceForChoice). A name that is not listed
// leaves both fields as they are, kept for the day its device is back: a
// device that is missing or fails never replaces the choice. A choice
// without a name takes the name of the device at its number.
void FollowChosenDevice(MidiOutPort& port, PerformanceState& state);
// Follows the choice and opens its number; 0 when it opened. A stored name
// that is not listed opens nothing in its place: the port awaits a device of
// that name (MidiOutPort::AwaitDevice) and this gives 1.
int OpenChosenDevice(MidiOutPort& port, PerformanceState& state);
// Lists the devices afresh and opens the chosen one if the port awaits it
// and it is now there; for the port's handler of device changes.
void OpenAwaitedChoice(MidiOutPort& port, PerformanceState& state);
// The same, where a failed open shows the failure message.
void OpenChosenDeviceOrWarn(MidiOutPort& port, PerformanceState& state);

// Makes the device at `position` of the last listing the stored choice.
void ChooseDevice(MidiOutPort& port, PerformanceState& state, int16_t position);

}  // namespace tastiro
