#pragma once

#include <cstdint>

namespace tastiro {

// Windows virtual-key codes the program uses beyond letters and digits.
namespace vk {
constexpr int Numpad0 = 96;
constexpr int Numpad9 = 105;
constexpr int OemPlus = 187;  // semicolon key on a JIS keyboard
constexpr int OemComma = 188;
constexpr int OemMinus = 189;
constexpr int OemPeriod = 190;
constexpr int Oem1 = 186;    // colon key on a JIS keyboard
constexpr int Oem2 = 191;    // slash
constexpr int Oem3 = 192;    // at-sign key on a JIS keyboard
constexpr int Oem4 = 219;    // left bracket
constexpr int Oem5 = 220;    // yen key
constexpr int Oem6 = 221;    // right bracket
constexpr int Oem7 = 222;    // caret key
constexpr int Oem102 = 226;  // backslash (ro) key
}  // namespace vk

constexpr int kLowestBaseNote = 54;

// Base note (54..92) of a typing key, 0 for a key without a note.
int16_t NoteForKey(int keyCode);

// Pad number 0..9 of a keypad digit, -1 for every other key code.
int DrumPadForKey(int keyCode);

}  // namespace tastiro
