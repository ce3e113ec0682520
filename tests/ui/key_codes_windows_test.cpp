#include <gtest/gtest.h>

#include <QKeyEvent>

#include "key_codes.h"
#include "key_map.h"

namespace tastiro {
namespace {

// Key events as Windows delivers them under the Japanese 106/109 layout:
// the virtual key is the code, whatever Qt makes of the key, and the keypad
// digits stay drum pads with NumLock off, when they arrive as navigation
// keys marked as keypad keys. The grey navigation keys are no pads.
TEST(WindowsKeyCodes, EventsGiveTheirVirtualKeyAndTheKeypadItsPads) {
    struct Case {
        quint32 scanCode;
        quint32 virtualKey;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int code;
        int16_t baseNote;
        const char* what;
    };
    const Case cases[] = {
        {0x2c, 'Z', Qt::Key_Z, Qt::NoModifier, 'Z', 55, "Z"},
        {0x2c, 'Z', Qt::Key_Z, Qt::ShiftModifier, 'Z', 55, "Z with Shift"},
        {0x7d, 0xdc, Qt::Key_yen, Qt::NoModifier, 0xdc, 92, "yen"},
        {0x73, 0xe2, Qt::Key_Backslash, Qt::NoModifier, 0xe2, 72, "ro"},
        {0x0d, 0xde, Qt::Key_AsciiCircum, Qt::NoModifier, 0xde, 90, "caret"},
        {0x1a, 0xc0, Qt::Key_At, Qt::NoModifier, 0xc0, 89, "at"},
        {0x2b, 0xdd, Qt::Key_BracketRight, Qt::NoModifier, 0xdd, 73, "right bracket"},
        {0x52, 96, Qt::Key_0, Qt::KeypadModifier, 96, 0, "keypad 0, NumLock on"},
        {0x52, 45, Qt::Key_Insert, Qt::KeypadModifier, 96, 0, "keypad 0, NumLock off"},
        {0x4f, 35, Qt::Key_End, Qt::KeypadModifier, 97, 0, "keypad 1, NumLock off"},
        {0x50, 40, Qt::Key_Down, Qt::KeypadModifier, 98, 0, "keypad 2, NumLock off"},
        {0x51, 34, Qt::Key_PageDown, Qt::KeypadModifier, 99, 0, "keypad 3, NumLock off"},
        {0x4b, 37, Qt::Key_Left, Qt::KeypadModifier, 100, 0, "keypad 4, NumLock off"},
        {0x4c, 12, Qt::Key_Clear, Qt::KeypadModifier, 101, 0, "keypad 5, NumLock off"},
        {0x4d, 39, Qt::Key_Right, Qt::KeypadModifier, 102, 0, "keypad 6, NumLock off"},
        {0x47, 36, Qt::Key_Home, Qt::KeypadModifier, 103, 0, "keypad 7, NumLock off"},
        {0x48, 38, Qt::Key_Up, Qt::KeypadModifier, 104, 0, "keypad 8, NumLock off"},
        {0x49, 33, Qt::Key_PageUp, Qt::KeypadModifier, 105, 0, "keypad 9, NumLock off"},
        {0x152, 45, Qt::Key_Insert, Qt::NoModifier, 45, 0, "grey Insert"},
        {0x150, 40, Qt::Key_Down, Qt::NoModifier, 40, 0, "grey Down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers, c.scanCode, c.virtualKey, 0);
        EXPECT_EQ(VirtualKeyForEvent(event), c.code);
        EXPECT_EQ(NoteForKey(VirtualKeyForEvent(event)), c.baseNote);
    }
}

}  // namespace
}  // namespace tastiro
