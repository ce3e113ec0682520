#include "key_map.h"

#include <gtest/gtest.h>

#include <set>

#include "keyboard_layout.h"

namespace tastiro {
namespace {

struct KeyCase {
    int keyCode;
    int16_t baseNote;
};

// Every mapped key with its note, as laid out on a JIS keyboard.
constexpr KeyCase kMapped[] = {
    {65, 54}, {90, 55},  {83, 56},  {88, 57},  {68, 58},  {67, 59},  {86, 60},
    {71, 61}, {66, 62},  {72, 63},  {78, 64},  {77, 65},  {75, 66},  {188, 67},
    {76, 68}, {190, 69}, {187, 70}, {191, 71}, {226, 72}, {221, 73}, {81, 72},
    {50, 73}, {87, 74},  {51, 75},  {69, 76},  {82, 77},  {53, 78},  {84, 79},
    {54, 80}, {89, 81},  {55, 82},  {85, 83},  {73, 84},  {57, 85},  {79, 86},
    {48, 87}, {80, 88},  {192, 89}, {222, 90}, {219, 91}, {220, 92},
};

TEST(KeyMap, EveryMappedKeyGivesItsNote) {
    std::set<int> codes;
    for (const KeyCase& c : kMapped) {
        EXPECT_EQ(NoteForKey(c.keyCode), c.baseNote) << "key code " << c.keyCode;
        codes.insert(c.keyCode);
    }
    EXPECT_EQ(codes.size(), 41u) << "key codes must be distinct";
}

TEST(KeyMap, BlackNotesSitOnTheHomeAndDigitRows) {
    // The key colour follows from the note; the home and digit rows hold the
    // black keys, so every black note comes from a letter of A S D G H K L,
    // a digit, or an OEM key of those rows.
    const std::set<int> blackRowCodes = {'A', 'S', 'D', 'G', 'H', 'K', 'L', 187, 221,
                                         '2', '3', '5', '6', '7', '9', '0', 222, 220};
    for (const KeyCase& c : kMapped)
        EXPECT_EQ(IsBlackKey(c.baseNote - kLowestBaseNote), blackRowCodes.count(c.keyCode) == 1)
            << "key code " << c.keyCode;
}

TEST(KeyMap, KeysWithoutNoteGiveZero) {
    for (int code : {49, 52, 56, 70, 74, 189, 186, 16, 32, 0, -1, 300, 13})
        EXPECT_EQ(NoteForKey(code), 0) << "key code " << code;
    for (int code = vk::Numpad0; code <= vk::Numpad9; ++code) {
        EXPECT_EQ(NoteForKey(code), 0);
        EXPECT_EQ(DrumPadForKey(code), code - vk::Numpad0);
    }
    EXPECT_EQ(DrumPadForKey(95), -1);
    EXPECT_EQ(DrumPadForKey(106), -1);
}

}  // namespace
}  // namespace tastiro
