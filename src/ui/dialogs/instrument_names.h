#pragma once

#include "name_table.h"

namespace tastiro {

// General MIDI program names of the settings dialog's instrument list.
extern const NameTable InstrumentNames;

}  // namespace tastiro
