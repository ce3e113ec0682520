#pragma once

#include "performance_state.h"
#include "profile_file.h"

namespace tastiro {

// The keys of the settings file and how they map onto the performance state:
// 24 numbers, and the name of the chosen output device. Numbers that do not
// fit their field read as 0, like missing keys; a missing name reads as "".
// True when the file holds a choice of output (a number or a name).
bool ReadSettingsKeys(const ProfileFile& file, PerformanceState& state);

// Writes all keys: the 24 numbers in the file's own order of creation
// ("Drums", "Inst", "Device", "Oct", "Check", "DrumInst"), each as plain
// decimal text, then the device name ("DeviceName").
void WriteSettingsKeys(const PerformanceState& state, ProfileFile& file);

}  // namespace tastiro
