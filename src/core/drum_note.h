#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tastiro {

// A pad's drum note is kept as decimal text, the form the settings file
// stores. This is the one reading of that text: an optional sign and decimal
// digits, nothing else, within 32 bits. Any other text holds no number.
std::optional<int32_t> DrumNoteNumber(std::string_view text);

}  // namespace tastiro
