/*
 * Fills two fixed states from constants and simple per-pad formulas, so a given sample has the
 * same content on every call.
 */
#include "settings_test_files.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tastiro::testing {

PerformanceState SampleStateA() {
    PerformanceState state;
    state.Instrument = 19;
    state.OctaveShift = -24;
    state.DeviceIndex = 2;
    state.DeviceName = "receiver-2:midi_in";
    state.TestPlay = 1;
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        state.DrumKit[pad] = 8 * pad;
        state.DrumNote[pad] = std::to_string(35 + pad);
    }
    return state;
}

PerformanceState SampleStateB() {
    PerformanceState state;
    state.Instrument = 127;
    state.OctaveShift = 36;
    state.DeviceIndex = 0;
    state.DeviceName = "内蔵シンセサイザー";
    state.TestPlay = 0;
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        // Kits 8 * pad and 127 - pad would meet at 9 * pad = 127, notes at 2 * pad = 45; neither
        // has a whole solution, so no pad matches state A.
        state.DrumKit[pad] = 127 - pad;
        state.DrumNote[pad] = std::to_string(80 - pad);
    }
    return state;
}

}  // namespace tastiro::testing
