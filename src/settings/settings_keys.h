#pragma once

#include "performance_state.h"
#include "profile_file.h"

namespace tastiro {

// The 24 keys of the settings file and how they map onto the performance
// state. Numbers that do not fit their field read as 0, like missing keys.
void ReadSettingsKeys(const ProfileFile& file, PerformanceState& state);

// Writes all 24 keys in the file's own order of creation ("Drums", "Inst",
// "Device", "Oct", "Check", "DrumInst"), each as plain decimal text.
void WriteSettingsKeys(const PerformanceState& state, ProfileFile& file);

}  // namespace tastiro
