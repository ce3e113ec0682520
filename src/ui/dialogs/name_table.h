#pragma once

#include <array>
#include <cstddef>

namespace tastiro {

// A list of the dialogs holds one entry per MIDI data byte value, and the
// entry's position is the value it stands for.
constexpr std::size_t kListEntryCount = 128;
using NameTable = std::array<const char*, kListEntryCount>;

}  // namespace tastiro
