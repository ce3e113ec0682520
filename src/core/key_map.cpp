#include "key_map.h"

#include <array>

namespace tastiro {
namespace {

struct KeyNote {
    int keyCode;
    int16_t baseNote;
};

// Laid out for the Japanese 106/109 keyboard: the lower octaves on the
// bottom letter row (white) and home row (black), the upper ones on the top
// letter row (white) and digit row (black).
constexpr std::array<KeyNote, 41> kKeyNotes{{
    {'A', 54},           {'Z', 55},         {'S', 56},      {'X', 57},          {'D', 58},
    {'C', 59},           {'V', 60},         {'G', 61},      {'B', 62},          {'H', 63},
    {'N', 64},           {'M', 65},         {'K', 66},      {vk::OemComma, 67}, {'L', 68},
    {vk::OemPeriod, 69}, {vk::OemPlus, 70}, {vk::Oem2, 71}, {vk::Oem102, 72},   {vk::Oem6, 73},
    {'Q', 72},           {'2', 73},         {'W', 74},      {'3', 75},          {'E', 76},
    {'R', 77},           {'5', 78},         {'T', 79},      {'6', 80},          {'Y', 81},
    {'7', 82},           {'U', 83},         {'I', 84},      {'9', 85},          {'O', 86},
    {'0', 87},           {'P', 88},         {vk::Oem3, 89}, {vk::Oem7, 90},     {vk::Oem4, 91},
    {vk::Oem5, 92},
}};

}  // namespace

int16_t NoteForKey(int keyCode) {
    for (const KeyNote& entry : kKeyNotes) {
        if (entry.keyCode == keyCode) return entry.baseNote;
    }
    return 0;
}

int DrumPadForKey(int keyCode) {
    if (keyCode >= vk::Numpad0 && keyCode <= vk::Numpad9) return keyCode - vk::Numpad0;
    return -1;
}

}  // namespace tastiro
