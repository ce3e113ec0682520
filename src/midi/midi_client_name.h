#pragma once

namespace tastiro {

// The name the program's MIDI clients go by in ALSA's and JACK's listings.
inline constexpr char kMidiClientName[] = "Tastiro";

}  // namespace tastiro
