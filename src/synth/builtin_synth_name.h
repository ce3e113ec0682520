#pragma once

namespace tastiro {

// The built-in synthesizer's name in the output list and in the settings
// file.
inline constexpr char kBuiltinSynthName[] = "内蔵シンセサイザー";

}  // namespace tastiro
