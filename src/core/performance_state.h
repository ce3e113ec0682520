#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tastiro {

constexpr int kDrumPadCount = 10;
constexpr int kKeyCodeCount = 301;  // key codes 0..300

// The program-wide record of settings and run-time state. One instance lives
// from start-up to exit; its owner hands references to whoever needs it.
struct PerformanceState {
    int16_t OctaveShift = 0;  // semitones added to every melody note
    int32_t LastNote = 0;     // note last started by a melody key or the mouse
    int32_t Instrument = 0;   // GM program for channel 1
    int32_t Velocity = 0;     // note-on velocity of melody and drum notes
    std::array<int16_t, kKeyCodeCount> KeyIsDown{};  // -1 while held, else 0
    int16_t DeviceIndex = 0;                         // MIDI output to open
    // The name the output list gave DeviceIndex when it was chosen, so that
    // the choice survives devices moving in the list; "" when not known.
    std::string DeviceName{};
    std::array<std::string, kDrumPadCount> DrumNote;  // decimal text per pad
    uint8_t TestPlay = 0;                             // test-playback switch
    std::array<int32_t, kDrumPadCount> DrumKit{};     // channel-10 program per pad
};

}  // namespace tastiro
