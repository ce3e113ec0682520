#pragma once

#include "name_table.h"

namespace tastiro {

// Percussion sounds (channel 10 note numbers) of the drum pad dialog's lists.
extern const NameTable DrumSoundNames;

}  // namespace tastiro
