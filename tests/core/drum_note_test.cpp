/*
 * Checks that DrumNoteNumber reads a text only when the whole of it is a decimal number that fits
 * int32_t, and gives no value otherwise. One sign and leading zeros are accepted, so "035" is 35.
 */
#include "drum_note.h"

#include <gtest/gtest.h>

#include <limits>

namespace tastiro {
namespace {

TEST(DrumNoteNumber, ReadsWholeDecimalTextOnly) {
    struct Case {
        const char* text;
        std::optional<int32_t> number;
    };
    // Both ends of int32_t must be read, while 2147483648, one above the maximum, must give no
    // value instead of wrapping round to a negative one.
    const Case cases[] = {
        {"0", 0},
        {"38", 38},
        {"035", 35},
        {"-1", -1},
        {"+7", 7},
        {"128", 128},  // a number, though no MIDI note: the users decide
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {" 38", std::nullopt},
        {"38 ", std::nullopt},
        {"38x", std::nullopt},
        {"12 extra", std::nullopt},
        {"36.6", std::nullopt},
        {"1e1", std::nullopt},
        {"0x10", std::nullopt},
        {"snare", std::nullopt},
        {"5\n[Inst]", std::nullopt},
    };
    // The text is printed in quotes so that a failing case with spaces or no characters can be
    // recognised.
    for (const Case& c : cases) EXPECT_EQ(DrumNoteNumber(c.text), c.number) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tastiro
