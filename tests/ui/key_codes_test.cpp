#include "key_codes.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <QKeyEvent>
#include <memory>
#include <set>
#include <string>

#include "key_map.h"

namespace tastiro {
namespace {

// The keycodes of the standard XKB key position names, taken from the
// keyboard description of a Japanese 106-key board that the system's XKB
// data gives, so that no table of ours checks another table of ours.
class JisKeymap {
public:
    JisKeymap() {
        const xkb_rule_names names{"evdev", "jp106", "jp", "", ""};
        keymap_.reset(
            xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    bool ok() const { return keymap_ != nullptr; }

    // The keycode of a position name such as "AE01"; 0 for an unknown name.
    quint32 Keycode(const char* name) const {
        xkb_keycode_t code = xkb_keymap_key_by_name(keymap_.get(), name);
        return code == XKB_KEYCODE_INVALID ? 0 : code;
    }

    // The name of the symbol the key types without modifiers on this layout.
    std::string Label(const char* name) const {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_.get(), Keycode(name), 0, 0, &symbols) < 1)
            return {};
        char text[64] = {};
        xkb_keysym_get_name(symbols[0], text, sizeof text);
        return text;
    }

private:
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context_{
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap_{nullptr, &xkb_keymap_unref};
};

struct Position {
    const char* xkbName;
    const char* jisLabel;  // what the key types on the JIS layout; nullptr: not checked
    int virtualKey;
    int16_t baseNote;  // 0: a key without a note
};

// The 41 melody keys by row, as a Japanese 106/109 keyboard has them.
const Position kMelodyKeys[] = {
    // digit row: the black keys of the upper range
    {"AE02", "2", '2', 73},
    {"AE03", "3", '3', 75},
    {"AE05", "5", '5', 78},
    {"AE06", "6", '6', 80},
    {"AE07", "7", '7', 82},
    {"AE09", "9", '9', 85},
    {"AE10", "0", '0', 87},
    {"AE12", "asciicircum", 222, 90},
    {"AE13", "backslash", 220, 92},  // yen
    // top letter row: the white keys of the upper range
    {"AD01", "q", 'Q', 72},
    {"AD02", "w", 'W', 74},
    {"AD03", "e", 'E', 76},
    {"AD04", "r", 'R', 77},
    {"AD05", "t", 'T', 79},
    {"AD06", "y", 'Y', 81},
    {"AD07", "u", 'U', 83},
    {"AD08", "i", 'I', 84},
    {"AD09", "o", 'O', 86},
    {"AD10", "p", 'P', 88},
    {"AD11", "at", 192, 89},
    {"AD12", "bracketleft", 219, 91},
    // home row: the black keys of the lower range
    {"AC01", "a", 'A', 54},
    {"AC02", "s", 'S', 56},
    {"AC03", "d", 'D', 58},
    {"AC05", "g", 'G', 61},
    {"AC06", "h", 'H', 63},
    {"AC08", "k", 'K', 66},
    {"AC09", "l", 'L', 68},
    {"AC10", "semicolon", 187, 70},
    {"AC12", "bracketright", 221, 73},  // left of Enter
    // bottom letter row: the white keys of the lower range
    {"AB01", "z", 'Z', 55},
    {"AB02", "x", 'X', 57},
    {"AB03", "c", 'C', 59},
    {"AB04", "v", 'V', 60},
    {"AB05", "b", 'B', 62},
    {"AB06", "n", 'N', 64},
    {"AB07", "m", 'M', 65},
    {"AB08", "comma", 188, 67},
    {"AB09", "period", 190, 69},
    {"AB10", "slash", 191, 71},
    {"AB11", "backslash", 226, 72},  // ro
};

// Keys that give their own code but play no melody note: the gaps beside the
// melody keys, the keypad's drum pads whatever the NumLock state, and the
// keys around.
const Position kOtherKeys[] = {
    {"AE01", "1", '1', 0},
    {"AE04", "4", '4', 0},
    {"AE08", "8", '8', 0},
    {"AE11", "minus", 189, 0},
    {"AC04", "f", 'F', 0},
    {"AC07", "j", 'J', 0},
    {"AC11", "colon", 186, 0},
    {"KP0", nullptr, 96, 0},
    {"KP1", nullptr, 97, 0},
    {"KP2", nullptr, 98, 0},
    {"KP3", nullptr, 99, 0},
    {"KP4", nullptr, 100, 0},
    {"KP5", nullptr, 101, 0},
    {"KP6", nullptr, 102, 0},
    {"KP7", nullptr, 103, 0},
    {"KP8", nullptr, 104, 0},
    {"KP9", nullptr, 105, 0},
    {"SPCE", "space", 32, 0},
    {"LFSH", "Shift_L", 16, 0},
    {"RTSH", "Shift_R", 16, 0},
    {"ESC", "Escape", 27, 0},
    {"BKSP", "BackSpace", 8, 0},
    {"TAB", "Tab", 9, 0},
    {"RTRN", "Return", 13, 0},
    {"LCTL", "Control_L", 17, 0},
    {"RCTL", "Control_R", 17, 0},
    {"LALT", "Alt_L", 18, 0},
    {"RALT", "Alt_R", 18, 0},
    {"CAPS", nullptr, 20, 0},
    // positions the program has no code for
    {"TLDE", "Zenkaku_Hankaku", 0, 0},
    {"LSGT", nullptr, 0, 0},  // the ISO key left of Z, not on JIS boards
    {"KPDL", nullptr, 0, 0},
};

template <std::size_t N>
void CheckPositions(const JisKeymap& jis, const Position (&positions)[N]) {
    for (const Position& p : positions) {
        SCOPED_TRACE(p.xkbName);
        const quint32 keycode = jis.Keycode(p.xkbName);
        ASSERT_NE(keycode, 0u);
        if (p.jisLabel) {
            EXPECT_EQ(jis.Label(p.xkbName), p.jisLabel);
        }
        EXPECT_EQ(VirtualKeyForX11Keycode(keycode), p.virtualKey);
        EXPECT_EQ(NoteForKey(VirtualKeyForX11Keycode(keycode)), p.baseNote);
    }
}

TEST(KeyCodes, X11KeycodesGiveTheJapaneseCodesOfTheirPositions) {
    JisKeymap jis;
    ASSERT_TRUE(jis.ok()) << "no XKB keyboard description for evdev/jp106/jp";
    CheckPositions(jis, kMelodyKeys);
    CheckPositions(jis, kOtherKeys);
}

// No keycode beyond the 41 positions plays a note, so no stray row can add
// another key for a note; codes outside the keyboard give nothing.
TEST(KeyCodes, OnlyTheMelodyPositionsPlayNotes) {
    JisKeymap jis;
    ASSERT_TRUE(jis.ok());
    std::set<quint32> melody;
    for (const Position& p : kMelodyKeys) melody.insert(jis.Keycode(p.xkbName));
    EXPECT_EQ(melody.size(), std::size(kMelodyKeys));
    for (quint32 keycode = 0; keycode <= 300; ++keycode) {
        SCOPED_TRACE(keycode);
        EXPECT_EQ(NoteForKey(VirtualKeyForX11Keycode(keycode)) != 0, melody.count(keycode) == 1);
    }
    EXPECT_EQ(VirtualKeyForX11Keycode(0), 0);
    EXPECT_EQ(VirtualKeyForX11Keycode(300), 0);
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// The event's own key (the character of the layout, the NumLock state) has no
// say: only the scan code counts.
TEST(KeyCodes, EventsTranslateByScanCodeWhateverTheirKey) {
    struct Case {
        const char* xkbName;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        int virtualKey;
        const char* what;
    };
    const Case cases[] = {
        {"AB01", Qt::Key_Z, Qt::NoModifier, 'Z', "Z on QWERTY"},
        {"AB01", Qt::Key_Y, Qt::NoModifier, 'Z', "Y on QWERTZ at Z's place"},
        {"AB01", Qt::Key_W, Qt::ShiftModifier, 'Z', "W on AZERTY with Shift"},
        {"AC10", Qt::Key_S, Qt::NoModifier, 187, "S on Dvorak right of L"},
        {"KP7", Qt::Key_7, Qt::KeypadModifier, 103, "keypad 7, NumLock on"},
        {"KP7", Qt::Key_Home, Qt::KeypadModifier, 103, "keypad 7, NumLock off"},
        {"KP0", Qt::Key_0, Qt::KeypadModifier, 96, "keypad 0, NumLock on"},
        {"KP0", Qt::Key_Insert, Qt::KeypadModifier, 96, "keypad 0, NumLock off"},
        {"KP5", Qt::Key_Clear, Qt::KeypadModifier, 101, "keypad 5, NumLock off"},
        {"KP2", Qt::Key_Down, Qt::KeypadModifier, 98, "keypad 2, NumLock off"},
        {"DOWN", Qt::Key_Down, Qt::NoModifier, 0, "the arrow key proper"},
    };
    JisKeymap jis;
    ASSERT_TRUE(jis.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const quint32 scanCode = jis.Keycode(c.xkbName);
        ASSERT_NE(scanCode, 0u);
        QKeyEvent event(QEvent::KeyPress, c.qtKey, c.modifiers, scanCode, 0, 0);
        EXPECT_EQ(VirtualKeyForEvent(event), c.virtualKey);
    }
}
#endif

}  // namespace
}  // namespace tastiro
