#include <gtest/gtest.h>
#include <windows.h>

#include <QByteArray>
#include <QKeyEvent>
#include <map>
#include <optional>

#include "key_codes.h"
#include "key_map.h"

namespace tastiro {
namespace {

// Key events as Windows delivers them: the set-1 scan code with the extended
// bit as bit 8 (Qt's nativeScanCode), and the layout's virtual key. The scan
// code names the position, so every layout plays the Japanese keyboard's
// places and the virtual key has no say; the keypad digits stay drum pads
// whatever the NumLock state, and the grey navigation keys are no pads.
TEST(WindowsKeyCodes, EventsGiveTheJapaneseCodeOfTheirScanCodesPosition) {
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
        {0x2c, 'Y', Qt::Key_Y, Qt::NoModifier, 'Z', 55, "Y on QWERTZ at Z's place"},
        {0x2c, 'W', Qt::Key_W, Qt::ShiftModifier, 'Z', 55, "W on AZERTY with Shift"},
        {0x27, 'S', Qt::Key_S, Qt::NoModifier, 187, 70, "S on Dvorak right of L"},
        // JIS
        {0x7d, 0xdc, Qt::Key_yen, Qt::NoModifier, 0xdc, 92, "yen"},
        {0x73, 0xe2, Qt::Key_Backslash, Qt::NoModifier, 0xe2, 72, "ro"},
        {0x0d, 0xde, Qt::Key_AsciiCircum, Qt::NoModifier, 0xde, 90, "caret"},
        {0x1a, 0xc0, Qt::Key_At, Qt::NoModifier, 0xc0, 89, "at"},
        {0x1b, 0xdb, Qt::Key_BracketLeft, Qt::NoModifier, 0xdb, 91, "left bracket"},
        {0x27, 0xbb, Qt::Key_Semicolon, Qt::NoModifier, 0xbb, 70, "semicolon"},
        {0x28, 0xba, Qt::Key_Colon, Qt::NoModifier, 0xba, 0, "colon"},
        {0x2b, 0xdd, Qt::Key_BracketRight, Qt::NoModifier, 0xdd, 73, "right bracket"},
        // the same places under a US layout, whose virtual keys differ
        {0x27, 0xba, Qt::Key_Semicolon, Qt::NoModifier, 0xbb, 70, "US semicolon"},
        {0x2b, 0xdc, Qt::Key_Backslash, Qt::NoModifier, 0xdd, 73, "US backslash"},
        {0x1a, 0xdb, Qt::Key_BracketLeft, Qt::NoModifier, 0xc0, 89, "US left bracket"},
        {0x0d, 0xbb, Qt::Key_Equal, Qt::NoModifier, 0xde, 90, "US equal"},
        {0x1b, 0xdd, Qt::Key_BracketRight, Qt::NoModifier, 0xdb, 91, "US right bracket"},
        {0x28, 0xde, Qt::Key_Apostrophe, Qt::NoModifier, 0xba, 0, "US apostrophe"},
        // keypad
        {0x52, 96, Qt::Key_0, Qt::KeypadModifier, 96, 0, "keypad 0, NumLock on"},
        {0x52, 45, Qt::Key_Insert, Qt::KeypadModifier, 96, 0, "keypad 0, NumLock off"},
        {0x4f, 97, Qt::Key_1, Qt::KeypadModifier, 97, 0, "keypad 1, NumLock on"},
        {0x4f, 35, Qt::Key_End, Qt::KeypadModifier, 97, 0, "keypad 1, NumLock off"},
        {0x50, 40, Qt::Key_Down, Qt::KeypadModifier, 98, 0, "keypad 2, NumLock off"},
        {0x51, 34, Qt::Key_PageDown, Qt::KeypadModifier, 99, 0, "keypad 3, NumLock off"},
        {0x4b, 37, Qt::Key_Left, Qt::KeypadModifier, 100, 0, "keypad 4, NumLock off"},
        {0x4c, 12, Qt::Key_Clear, Qt::KeypadModifier, 101, 0, "keypad 5, NumLock off"},
        {0x4d, 39, Qt::Key_Right, Qt::KeypadModifier, 102, 0, "keypad 6, NumLock off"},
        {0x47, 36, Qt::Key_Home, Qt::KeypadModifier, 103, 0, "keypad 7, NumLock off"},
        {0x48, 38, Qt::Key_Up, Qt::KeypadModifier, 104, 0, "keypad 8, NumLock off"},
        {0x49, 105, Qt::Key_9, Qt::KeypadModifier, 105, 0, "keypad 9, NumLock on"},
        {0x49, 33, Qt::Key_PageUp, Qt::KeypadModifier, 105, 0, "keypad 9, NumLock off"},
        // the grey keys share the keypad's scan codes, with the extended bit
        {0x152, 45, Qt::Key_Insert, Qt::NoModifier, 0, 0, "grey Insert"},
        {0x150, 40, Qt::Key_Down, Qt::NoModifier, 0, 0, "grey Down"},
        {0x149, 33, Qt::Key_PageUp, Qt::NoModifier, 0, 0, "grey Page Up"},
        // keys without a note
        {0x39, 32, Qt::Key_Space, Qt::NoModifier, 32, 0, "space"},
        {0x2a, 16, Qt::Key_Shift, Qt::NoModifier, 16, 0, "left Shift"},
        {0x36, 16, Qt::Key_Shift, Qt::NoModifier, 16, 0, "right Shift"},
        {0x1c, 13, Qt::Key_Return, Qt::NoModifier, 13, 0, "Enter"},
        {0x11c, 13, Qt::Key_Enter, Qt::KeypadModifier, 0, 0, "keypad Enter"},
        {0x11d, 17, Qt::Key_Control, Qt::NoModifier, 17, 0, "right Control"},
        {0x29, 0xf3, Qt::Key_Zenkaku_Hankaku, Qt::NoModifier, 0, 0, "Zenkaku/Hankaku"},
        {0, 'Z', Qt::Key_Z, Qt::NoModifier, 0, 0, "no scan code, only a virtual key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers, c.scanCode, c.virtualKey, 0);
        EXPECT_EQ(VirtualKeyForEvent(event), c.code);
        EXPECT_EQ(NoteForKey(VirtualKeyForEvent(event)), c.baseNote);
    }
}

// The 41 melody positions by their scan codes, in the order of the notes; no
// other scan code, extended or not, plays a note.
TEST(WindowsKeyCodes, OnlyTheMelodyPositionsPlayNotes) {
    const std::map<quint32, int16_t> melody{
        {0x1e, 54}, {0x2c, 55}, {0x1f, 56}, {0x2d, 57}, {0x20, 58}, {0x2e, 59}, {0x2f, 60},
        {0x22, 61}, {0x30, 62}, {0x23, 63}, {0x31, 64}, {0x32, 65}, {0x25, 66}, {0x33, 67},
        {0x26, 68}, {0x34, 69}, {0x27, 70}, {0x35, 71}, {0x73, 72}, {0x2b, 73}, {0x10, 72},
        {0x03, 73}, {0x11, 74}, {0x04, 75}, {0x12, 76}, {0x13, 77}, {0x06, 78}, {0x14, 79},
        {0x07, 80}, {0x15, 81}, {0x08, 82}, {0x16, 83}, {0x17, 84}, {0x0a, 85}, {0x18, 86},
        {0x0b, 87}, {0x19, 88}, {0x1a, 89}, {0x0d, 90}, {0x1b, 91}, {0x7d, 92}};
    ASSERT_EQ(melody.size(), 41u);
    for (quint32 scanCode = 0; scanCode <= 0x1ff; ++scanCode) {
        SCOPED_TRACE(scanCode);
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, scanCode, 0, 0);
        auto found = melody.find(scanCode);
        EXPECT_EQ(NoteForKey(VirtualKeyForEvent(event)), found == melody.end() ? 0 : found->second);
    }
}

// The window system's own key messages, read before Qt translates them: the
// scan code and the extended bit of lParam name the key, whatever virtual
// key the layout gives it (a dead key's included); other messages, unknown
// keys and the grey keys are left to Qt.
TEST(WindowsKeyCodes, KeyMessagesGiveTheKeyOfTheirScanCodeAndWhetherItWentDown) {
    constexpr LPARAM kExtended = 1 << 24;
    constexpr LPARAM kRepeat = LPARAM{1} << 30;  // previous state: down
    constexpr LPARAM kRelease = LPARAM{3} << 30;
    auto lParam = [](quint32 scanCode) { return static_cast<LPARAM>(scanCode) << 16 | 1; };
    struct Case {
        UINT message;
        WPARAM virtualKey;
        LPARAM lParam;
        std::optional<NativeKeyMessage> expected;
        const char* what;
    };
    auto key = [](int virtualKey, bool down) {
        return std::optional<NativeKeyMessage>(NativeKeyMessage{nullptr, virtualKey, down});
    };
    const Case cases[] = {
        {WM_KEYDOWN, 'Z', lParam(0x2c), key('Z', true), "Z down"},
        {WM_KEYDOWN, 'Z', lParam(0x2c) | kRepeat, key('Z', true), "Z repeated"},
        {WM_KEYUP, 'Z', lParam(0x2c) | kRelease, key('Z', false), "Z up"},
        {WM_KEYDOWN, VK_OEM_6, lParam(0x1a), key(vk::Oem3, true), "AZERTY's dead ^"},
        {WM_KEYDOWN, VK_OEM_6, lParam(0x0d), key(vk::Oem7, true), "QWERTZ's dead acute"},
        {WM_KEYDOWN, VK_OEM_3, lParam(0x27), key(vk::OemPlus, true), "QWERTZ's o umlaut"},
        {WM_SYSKEYDOWN, 'Z', lParam(0x2c) | 1 << 29, key('Z', true), "Z with Alt"},
        {WM_SYSKEYUP, 'Z', lParam(0x2c) | 1 << 29 | kRelease, key('Z', false), "Z up, Alt"},
        {WM_KEYDOWN, VK_PROCESSKEY, lParam(0x2c), key('Z', true), "Z taken by an input method"},
        {WM_KEYDOWN, VK_LEFT, lParam(0x4b), key(vk::Numpad0 + 4, true), "keypad 4, NumLock off"},
        {WM_KEYDOWN, VK_LEFT, lParam(0x4b) | kExtended, std::nullopt, "grey Left"},
        {WM_KEYDOWN, VK_RMENU, lParam(0x38) | kExtended, key(18, true), "AltGr's right Alt"},
        {WM_KEYDOWN, VK_F4, lParam(0x3e), std::nullopt, "F4"},
        {WM_KEYDOWN, 'Z', lParam(0), std::nullopt, "no scan code"},
        {WM_CHAR, 'z', lParam(0x2c), std::nullopt, "a character"},
        {WM_DEADCHAR, '^', lParam(0x1a), std::nullopt, "a dead character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HWND window = reinterpret_cast<HWND>(0x1234);
        MSG msg{window, c.message, c.virtualKey, c.lParam, 0, {}};
        const auto found = KeyOfNativeMessage("windows_generic_MSG", &msg);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->window, window);
        EXPECT_EQ(found->virtualKey, c.expected->virtualKey);
        EXPECT_EQ(found->down, c.expected->down);
    }
    MSG msg{nullptr, WM_KEYDOWN, 'Z', lParam(0x2c), 0, {}};
    EXPECT_FALSE(KeyOfNativeMessage("windows_dispatcher_MSG", &msg)) << "another kind of event";
}

}  // namespace
}  // namespace tastiro
