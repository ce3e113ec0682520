#pragma once

#include <array>
#include <ostream>
#include <string>

namespace tastiro::testing {

// The soundfonts that the synthesizer tests play: Debian's two General MIDI
// soundfonts, a small one and the large one that most MIDI packages
// recommend. Each test finds what it needs (a kit, say) in the soundfont
// itself.
struct GeneralMidiSoundFont {
    const char* name;  // for test names
    const char* path;
    const char* package;
};

inline void PrintTo(const GeneralMidiSoundFont& soundFont, std::ostream* out) {
    *out << soundFont.name;
}

inline constexpr std::array kGeneralMidiSoundFonts = {
    GeneralMidiSoundFont{"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2", "timgm6mb-soundfont"},
    GeneralMidiSoundFont{"FluidR3_GM", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                         "fluid-soundfont-gm"},
};

}  // namespace tastiro::testing
