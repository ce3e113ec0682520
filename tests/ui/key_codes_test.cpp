#include "key_codes.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "key_map.h"

namespace tastiro {
namespace {

struct Position {
    quint32 x11Keycode;
    int virtualKey;
    int16_t baseNote;   // 0: a key without a note
    const char* where;  // the key's label on a JIS board / on an ANSI board
};

// Every melody key, the keys beside them without a note, and the keypad.
// ANSI boards have the same keycodes at the shared positions; they lack yen
// and ro.
const Position kPositions[] = {
    {38, 'A', 54, "A"},
    {52, 'Z', 55, "Z"},
    {39, 'S', 56, "S"},
    {53, 'X', 57, "X"},
    {40, 'D', 58, "D"},
    {54, 'C', 59, "C"},
    {55, 'V', 60, "V"},
    {42, 'G', 61, "G"},
    {56, 'B', 62, "B"},
    {43, 'H', 63, "H"},
    {57, 'N', 64, "N"},
    {58, 'M', 65, "M"},
    {45, 'K', 66, "K"},
    {59, 188, 67, "comma / comma"},
    {46, 'L', 68, "L"},
    {60, 190, 69, "period / period"},
    {47, 187, 70, "semicolon / semicolon"},
    {61, 191, 71, "slash / slash"},
    {97, 226, 72, "ro (backslash) / none"},
    {51, 221, 73, "right bracket left of Enter / backslash above Enter"},
    {24, 'Q', 72, "Q"},
    {11, '2', 73, "2"},
    {25, 'W', 74, "W"},
    {12, '3', 75, "3"},
    {26, 'E', 76, "E"},
    {27, 'R', 77, "R"},
    {14, '5', 78, "5"},
    {28, 'T', 79, "T"},
    {15, '6', 80, "6"},
    {29, 'Y', 81, "Y"},
    {16, '7', 82, "7"},
    {30, 'U', 83, "U"},
    {31, 'I', 84, "I"},
    {18, '9', 85, "9"},
    {32, 'O', 86, "O"},
    {19, '0', 87, "0"},
    {33, 'P', 88, "P"},
    {34, 192, 89, "at-sign / left bracket"},
    {21, 222, 90, "caret / equals"},
    {35, 219, 91, "left bracket / right bracket"},
    {132, 220, 92, "yen / none"},
    // beside the melody keys, without a note
    {10, '1', 0, "1"},
    {13, '4', 0, "4"},
    {17, '8', 0, "8"},
    {41, 'F', 0, "F"},
    {44, 'J', 0, "J"},
    {20, 189, 0, "minus / minus"},
    {48, 186, 0, "colon / apostrophe"},
    {65, 32, 0, "space"},
    {50, 16, 0, "left Shift"},
    {62, 16, 0, "right Shift"},
    // keypad digits
    {90, 96, 0, "keypad 0"},
    {87, 97, 0, "keypad 1"},
    {88, 98, 0, "keypad 2"},
    {89, 99, 0, "keypad 3"},
    {83, 100, 0, "keypad 4"},
    {84, 101, 0, "keypad 5"},
    {85, 102, 0, "keypad 6"},
    {79, 103, 0, "keypad 7"},
    {80, 104, 0, "keypad 8"},
    {81, 105, 0, "keypad 9"},
    // keys the program has no code for
    {0, 0, 0, "no keycode"},
    {49, 0, 0, "hankaku/zenkaku / grave"},
    {94, 0, 0, "ISO key left of Z"},
    {91, 0, 0, "keypad decimal point"},
    {300, 0, 0, "beyond the keyboard"},
};

TEST(KeyCodes, X11KeycodesGiveTheJapaneseCodesOfTheirPositions) {
    for (const Position& p : kPositions) {
        SCOPED_TRACE(p.where);
        EXPECT_EQ(VirtualKeyForX11Keycode(p.x11Keycode), p.virtualKey);
        EXPECT_EQ(NoteForKey(VirtualKeyForX11Keycode(p.x11Keycode)), p.baseNote);
    }
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// The event's own key (the character of the layout, the NumLock state) has no
// say: only the scan code counts.
TEST(KeyCodes, EventsTranslateByScanCodeWhateverTheirKey) {
    struct Case {
        quint32 scanCode;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int virtualKey;
        const char* what;
    };
    const Case cases[] = {
        {52, Qt::Key_Z, Qt::NoModifier, 'Z', "Z on QWERTY"},
        {52, Qt::Key_Y, Qt::NoModifier, 'Z', "Y on QWERTZ at Z's place"},
        {52, Qt::Key_W, Qt::ShiftModifier, 'Z', "W on AZERTY with Shift"},
        {47, Qt::Key_S, Qt::NoModifier, 187, "S on Dvorak right of L"},
        {79, Qt::Key_7, Qt::KeypadModifier, 103, "keypad 7, NumLock on"},
        {79, Qt::Key_Home, Qt::KeypadModifier, 103, "keypad 7, NumLock off"},
        {90, Qt::Key_0, Qt::KeypadModifier, 96, "keypad 0, NumLock on"},
        {90, Qt::Key_Insert, Qt::KeypadModifier, 96, "keypad 0, NumLock off"},
        {84, Qt::Key_Clear, Qt::KeypadModifier, 101, "keypad 5, NumLock off"},
        {88, Qt::Key_Down, Qt::KeypadModifier, 98, "keypad 2, NumLock off"},
        {116, Qt::Key_Down, Qt::NoModifier, 0, "the arrow key proper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers, c.scanCode, 0, 0);
        EXPECT_EQ(VirtualKeyForEvent(event), c.virtualKey);
    }
}
#endif

}  // namespace
}  // namespace tastiro
